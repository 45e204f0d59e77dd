#pragma once
// A file system of a few MiB of its own (a tmpfs mounted on a fresh folder), for tests of what a
// full disk does; unmounted and removed when the object goes. Mounting needs the privilege to
// mount: where it is lacking, mounted() is false and the test is to be skipped.

#include <cstdint>
#include <filesystem>

#include "testing/files/scoped_folder.hpp"

namespace velmora::testing {

class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::uint64_t bytes);
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem();

  bool mounted() const noexcept { return mounted_; }
  const std::filesystem::path& path() const noexcept { return folder_.path(); }

 private:
  ScopedFolder folder_{"velmora-small-fs-"};
  bool mounted_ = false;
};

}  // namespace velmora::testing
