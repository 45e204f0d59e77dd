#pragma once
// A job's Dockerfile with labels set right after its last FROM. The engine's build cache serves
// such a LABEL step to every build of the same base, where the build's labels parameter appends a
// step at the end that no fresh build finds cached. A plain function of text; any thread may call
// it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/utils/value.hpp"

namespace velmora::boxwright {

// The largest Dockerfile that is labelled this way.
inline constexpr std::size_t kMaxLabelledDockerfileBytes = std::size_t{1} << 20;

// dockerfile with one line `LABEL "key"="value" ...` of labels (a mapping of texts) after the end
// of its last FROM instruction, in the file's own line ends, read as the engine reads it (parser
// directives, the escape character, continued lines with comment and blank lines inside them,
// any letter case). Nothing when that cannot be done safely: no FROM, a FROM continued to the end
// of the text, a heredoc, parser directives the engine refuses, a label key or value of other
// characters than [A-Za-z0-9._-] or a key the text already names, no labels, or text larger than
// kMaxLabelledDockerfileBytes.
std::optional<std::string> label_after_last_from(std::string_view dockerfile,
                                                 const utils::Value& labels);

}  // namespace velmora::boxwright
