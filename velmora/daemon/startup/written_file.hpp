#pragma once
// A file velmorad writes in its working folder for its clients at every start and removes at
// exit: written whole under a temporary name, renamed onto its own, and removed only while that
// name still stands for the file written. One thread at a time.

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <utility>

#include "velmora/utils/file_identity.hpp"

namespace velmora::daemon {

// A file this process wrote: its name, and the file it put under that name.
struct WrittenFile {
  std::filesystem::path path;
  utils::FileIdentity identity;
};

// The file, owned: removed when the owner goes while its name still stands for the file written.
// A file found missing or replaced then is left alone, with a warning on standard error.
class OwnedFile {
 public:
  explicit OwnedFile(WrittenFile file) : file_(std::move(file)) {}
  OwnedFile(OwnedFile&& other) noexcept : file_(std::exchange(other.file_, {})) {}
  OwnedFile& operator=(OwnedFile&&) = delete;
  ~OwnedFile();

  const std::filesystem::path& path() const noexcept { return file_.path; }
  const utils::FileIdentity& identity() const noexcept { return file_.identity; }

 private:
  WrittenFile file_;  // an empty path once moved from
};

// text written whole to a fresh temporary file in folder with mode, which is then renamed onto
// name, replacing a file of that name; owned. OSError on a failure, and then no file of this call
// is left.
OwnedFile write_owned(const std::filesystem::path& folder, std::string_view name,
                      std::string_view text, mode_t mode = 0600);

}  // namespace velmora::daemon
