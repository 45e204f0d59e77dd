#include "velmora/daemon/startup/written_file.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "velmora/utils/error.hpp"
#include "velmora/utils/file_descriptor.hpp"

namespace velmora::daemon {
namespace {

// text in a fresh temporary file in folder, with mode; none is left on a failure.
WrittenFile write_temporary(const std::filesystem::path& folder, std::string_view text, mode_t mode) {
  std::string name = (folder / "tmpXXXXXX").string();
  utils::FileDescriptor file(::mkstemp(name.data()));
  if (!file.is_open()) throw utils::OSError(errno, name);
  try {
    if (::fchmod(file.get(), mode) != 0) throw utils::OSError(errno, name);
    utils::write_all(file.get(), text, name);
    const utils::FileIdentity identity = utils::identity_of(file.get());
    file.close(name);
    return {name, identity};
  } catch (...) {
    ::unlink(name.c_str());
    throw;
  }
}

// from renamed onto to: the same file under its new name.
WrittenFile rename_onto(const WrittenFile& from, const std::filesystem::path& to) {
  if (std::rename(from.path.c_str(), to.c_str()) != 0) throw utils::OSError(errno, to);
  return {to, from.identity};
}

}  // namespace

// Said on standard error, where the serving line went: the log may be closed by now.
OwnedFile::~OwnedFile() {
  if (file_.path.empty()) return;  // moved from
  const std::string name = file_.path.string();
  try {
    switch (utils::remove_if_same(file_.path, file_.identity)) {
      case utils::Removal::removed:
        return;
      case utils::Removal::missing:
        std::cerr << "velmorad: warning: " << name << " was gone at exit: nothing to remove\n";
        return;
      case utils::Removal::replaced:
        std::cerr << "velmorad: warning: " << name
                  << " is no longer the file written at start: left in place\n";
        return;
    }
  } catch (const std::exception& error) {
    std::cerr << "velmorad: warning: " << name << " could not be removed at exit: "
              << error.what() << '\n';
  }
}

OwnedFile write_owned(const std::filesystem::path& folder, std::string_view name,
                      std::string_view text, mode_t mode) {
  const WrittenFile temporary = write_temporary(folder, text, mode);
  try {
    return OwnedFile(rename_onto(temporary, folder / name));
  } catch (...) {
    ::unlink(temporary.path.c_str());
    throw;
  }
}

}  // namespace velmora::daemon
