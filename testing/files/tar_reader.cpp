/*
 * Reads a tar archive held in memory with libarchive and collects each entry's path and data into
 * a map sorted by path.
 */
#include "testing/files/tar_reader.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace velmora::testing {

std::map<std::string, std::string> tar_files(std::string_view tar) {
  std::map<std::string, std::string> files;
  const std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                       &archive_read_free);
  archive_read_support_format_tar(reader.get());
  archive_read_open_memory(reader.get(), tar.data(), tar.size());
  archive_entry* entry;
  // The loop ends at the first header that is not ARCHIVE_OK, whether that is the archive's end or
  // a damaged entry. An entry repeating an earlier name appends its data to that name's content.
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    std::string& content = files[archive_entry_pathname(entry)];
    char buffer[4096];
    // Reads in 4 KiB pieces until archive_read_data gives 0 at the entry's end, or a negative
    // value on error.
    for (la_ssize_t n; (n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0;)
      content.append(buffer, static_cast<std::size_t>(n));
  }
  return files;
}

}  // namespace velmora::testing
