#pragma once
// An exclusive lock of a file (flock) that one process holds at a time, for as long as the
// descriptor it was taken on stays open; the system lets it go when the process ends, however it
// ends. lock_file may be called from any thread; a FileLock has one owner at a time.

#include <filesystem>

#include "velmora/utils/file_descriptor.hpp"

namespace velmora::utils {

// The file a lock was asked of, and whether it was taken.
struct FileLock {
  FileDescriptor file;  // open for reading and writing; the lock goes when it closes
  bool taken = false;   // false: another open file of the file holds it
};

// Opens the file at path for reading and writing, made (mode 0600) when missing and never
// through a link, and takes its exclusive lock without waiting. OSError when the file cannot be
// opened, or the lock fails for another reason than another's hold.
FileLock lock_file(const std::filesystem::path& path);

}  // namespace velmora::utils
