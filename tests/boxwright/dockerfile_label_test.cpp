/*
 * Tests label_after_last_from, which inserts a LABEL line directly after the last FROM instruction
 * of a Dockerfile text, or answers nothing when it will not. Each case pairs an input with the
 * expected text: the input with kLabel and a line end spliced in after the final physical line of
 * that FROM. The cases follow the engine's reading of the file: parser directives, the escape
 * character, continuations across comments and blank lines, CRLF ends, heredocs, and a size bound.
 * A second test checks which labels are accepted and how several are written.
 */
#include "velmora/boxwright/dockerfile_label.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora::boxwright {
namespace {

using utils::Value;

// The one label every case adds; kLabel is the exact line it must become, with key and value both
// double-quoted.
const Value kNode = {{"velmora.node", "n1"}};
constexpr const char* kLabel = "LABEL \"velmora.node\"=\"n1\"";

// One case: a name printed on failure, the input text, and the expected output.
struct Case {
  const char* name;
  std::string dockerfile;
  std::optional<std::string> labelled;  // nothing: refused
};

TEST(DockerfileLabel, FollowsTheEnginesSyntaxToTheEndOfTheLastFrom) {
  const std::string l = kLabel;
  // "FROM a\n" is 7 bytes, so the bound case's input is exactly kMaxLabelledDockerfileBytes long
  // and is labelled, while the over-bound case is one byte longer and refused. The bound therefore
  // applies to the input, since the labelled output here is longer. The label's line end copies
  // the file's own, and a file with no final newline gets one before the label.
  const Case cases[] = {
      {"plain", "FROM scratch\nCOPY a /a\n", "FROM scratch\n" + l + "\nCOPY a /a\n"},
      {"any letter case, a tab", "from\tscratch\nCMD x\n", "from\tscratch\n" + l + "\nCMD x\n"},
      {"the last of several stages", "FROM a AS b\nRUN x\nFroM scratch\nCOPY --from=b /x /x\n",
       "FROM a AS b\nRUN x\nFroM scratch\n" + l + "\nCOPY --from=b /x /x\n"},
      {"a continued FROM, blanks after the escape", "FROM \\  \n  scratch\nCMD x\n",
       "FROM \\  \n  scratch\n" + l + "\nCMD x\n"},
      {"the keyword itself continued", "FROM\\\n scratch\nCMD x\n",
       "FROM\\\n scratch\n" + l + "\nCMD x\n"},
      {"comment and blank lines inside the continuation",
       "FROM scratch \\\n  # note \\\n\n \t\n  AS last\n# after\nCMD x\n",
       "FROM scratch \\\n  # note \\\n\n \t\n  AS last\n" + l + "\n# after\nCMD x\n"},
      {"the escape directive sets a backtick", "# escape=`\nFROM scratch `\n AS x\nCMD c:\\\n",
       "# escape=`\nFROM scratch `\n AS x\n" + l + "\nCMD c:\\\n"},
      {"a backslash continues nothing then", "# escape=`\nFROM c:\\\nRUN x\n",
       "# escape=`\nFROM c:\\\n" + l + "\nRUN x\n"},
      {"directives in any case, after syntax",
       "# syntax=docker/dockerfile:1\n  #  ESCAPE = ` \nFROM scratch `\n AS x\n",
       "# syntax=docker/dockerfile:1\n  #  ESCAPE = ` \nFROM scratch `\n AS x\n" + l + "\n"},
      {"an escape directive after a comment is a comment", "# hi\n# escape=`\nFROM \\\n a\n",
       "# hi\n# escape=`\nFROM \\\n a\n" + l + "\n"},
      {"a comment's escape continues nothing", "# a \\\nFROM scratch\nCMD x\n",
       "# a \\\nFROM scratch\n" + l + "\nCMD x\n"},
      {"FROM among arguments is no instruction", "ARG FROM=x\nFROM a\nRUN echo FROM b\n",
       "ARG FROM=x\nFROM a\n" + l + "\nRUN echo FROM b\n"},
      {"CRLF line ends kept", "FROM a \\\r\n\r\n AS b\r\nCMD x\r\n",
       "FROM a \\\r\n\r\n AS b\r\n" + l + "\r\nCMD x\r\n"},
      {"CRLF after the escape", "# escape=`\r\nFROM `\r\n a\r\n",
       "# escape=`\r\nFROM `\r\n a\r\n" + l + "\r\n"},
      {"no newline at the end", "FROM scratch", "FROM scratch\n" + l + "\n"},
      {"no newline at the end of a CRLF file", "# c\r\nFROM scratch",
       "# c\r\nFROM scratch\r\n" + l + "\r\n"},
      {"a byte order mark before the directives", "\xEF\xBB\xBF# escape=`\nFROM a `\n b\n",
       "\xEF\xBB\xBF# escape=`\nFROM a `\n b\n" + l + "\n"},
      {"text at the bound",
       "FROM a\n" + std::string(kMaxLabelledDockerfileBytes - 7, '#'),
       "FROM a\n" + l + "\n" + std::string(kMaxLabelledDockerfileBytes - 7, '#')},
      {"no FROM", "RUN x\n", std::nullopt},
      {"nothing", "", std::nullopt},
      {"FROM in a comment only", "# FROM scratch\n", std::nullopt},
      {"FROM continued to the end", "FROM scratch \\\n", std::nullopt},
      {"FROM continued into comments to the end", "FROM a\nFROM b \\\n# c\n\n", std::nullopt},
      {"a heredoc", "FROM a\nRUN <<EOF\nFROM b\nEOF\n", std::nullopt},
      {"an escape directive the engine refuses", "# escape=x\nFROM a\n", std::nullopt},
      {"a repeated directive", "# escape=`\n# escape=\\\nFROM a\n", std::nullopt},
      {"an escape after check, which older engines do not read",
       "# check=skip=all\n# escape=`\nFROM a\n", std::nullopt},
      {"a key the text names", "FROM a\nLABEL velmora.node=other\n", std::nullopt},
      {"text over the bound", "FROM a\n" + std::string(kMaxLabelledDockerfileBytes - 6, '#'),
       std::nullopt},
  };
  // The results are compared as optionals, so a refused case passes only when nothing at all comes
  // back.
  for (const Case& c : cases)
    EXPECT_EQ(label_after_last_from(c.dockerfile, kNode), c.labelled) << c.name;
}

TEST(DockerfileLabel, TakesPlainLabelsOnly) {
  // Several labels share one LABEL line as blank-separated quoted pairs, and an empty value is
  // accepted.
  EXPECT_EQ(label_after_last_from("FROM a\n", {{"a.b-c_1", "X.y-z_9"}, {"k", ""}}),
            "FROM a\nLABEL \"a.b-c_1\"=\"X.y-z_9\" \"k\"=\"\"\n");
  // Refused: an empty mapping, a null, an empty key or one with a blank, a value holding a quote,
  // a newline or a dollar sign, a non-text value, and a key ending in a backslash.
  const Value refused[] = {Value::object(),      Value(nullptr),      {{"", "x"}},
                           {{"a b", "x"}},       {{"k", "x\"y"}},     {{"k", "x\ny"}},
                           {{"k", "$HOME"}},     {{"k", 1}},          {{"k\\", "x"}}};
  for (const Value& labels : refused)
    EXPECT_EQ(label_after_last_from("FROM a\n", labels), std::nullopt) << labels.dump();
}

}  // namespace
}  // namespace velmora::boxwright
