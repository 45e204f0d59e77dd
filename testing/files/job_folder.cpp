/*
 * Makes job folders whose image builds start from the host's /bin/busybox. make_job_folder copies
 * the binary beside the caller's Dockerfile in a fresh temporary folder. write_busybox_tar_job
 * instead packs busybox into a tar entry with mode 0755 and writes a Dockerfile that ADDs that
 * tar.
 */
#include "testing/files/job_folder.hpp"

#include <fstream>
#include <string>

#include "testing/files/file_tree.hpp"
#include "testing/files/tar_writer.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::testing {
namespace {

// Binary mode keeps the bytes as given. Checking the flush turns a failed open or a failed write
// into an exception, instead of leaving a short file behind.
void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out.flush()) throw utils::RuntimeError("cannot write " + path.string());
}

}  // namespace

ScopedFolder make_job_folder(std::string_view dockerfile) {
  ScopedFolder folder("velmora-job-");
  // copy_file throws std::filesystem::filesystem_error when the host has no /bin/busybox.
  std::filesystem::copy_file("/bin/busybox", folder.path() / "busybox");
  write_file(folder.path() / "Dockerfile", dockerfile);
  // Moving the ScopedFolder out leaves the local object with an empty path, so its destructor
  // removes nothing.
  return folder;
}

std::filesystem::path write_busybox_tar_job(const std::filesystem::path& folder,
                                            std::string_view labels, std::string_view steps) {
  std::filesystem::create_directories(folder);
  // The entry is stored with mode 0755, and ADD keeps that mode when it unpacks the tar.
  write_file(folder / "busybox.tar",
             TarWriter().file("bin/busybox", file_content("/bin/busybox"), 0755).bytes());
  write_file(folder / "Dockerfile", "FROM scratch\nLABEL " + std::string(labels) +
                                        "\nADD busybox.tar /\n" + std::string(steps));
  return folder;
}

}  // namespace velmora::testing
