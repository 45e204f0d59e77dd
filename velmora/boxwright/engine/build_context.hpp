#pragma once
// The build context that the engine's image build takes: a tar archive of a folder.

#include <filesystem>
#include <string>

namespace velmora::boxwright::engine {

// A file of the folder's top that the context carries with other content than the folder's.
struct ContextFile {
  std::string name;  // relative to the folder, without a "/"
  std::string content;
};

// Writes the tar archive of everything below folder to tar_file: names relative to folder, owner
// root, symbolic links stored as links (never followed), entries other than files, folders and
// links left out. With replaced, that file is written with its content in place of the folder's.
// Throws OSError when folder is no folder or cannot be read, RuntimeError when replaced names no
// regular file of the folder.
void write_build_context(const std::filesystem::path& folder,
                         const std::filesystem::path& tar_file,
                         const ContextFile* replaced = nullptr);

}  // namespace velmora::boxwright::engine
