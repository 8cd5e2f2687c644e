/*
 * Checks cleanErrorMessage against a table of raw error texts. Quoted absolute POSIX, Windows
 * drive and UNC paths shrink to their last name, while a relative quoted path stays as written. A
 * JSON parser's token complaint becomes a short malformed-JSON phrase that keeps any trailing
 * position. Only the first line of a multi-line message survives.
 */
#include <gtest/gtest.h>

#include "project/loader.hpp"

namespace quillet {
namespace {

TEST(CleanErrorMessage, ShortensPathsRewordsJsonTokensAndKeepsTheFirstLine) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"EACCES: permission denied, open '/home/ana/app/.quillet/metadata.yaml'",
       "EACCES: permission denied, open 'metadata.yaml'"},
      {"ENOENT: no such file, rename 'C:\\Users\\ana\\en.json' -> '\\\\server\\share\\de.json'",
       "ENOENT: no such file, rename 'en.json' -> 'de.json'"},
      {"kept 'relative/path.json' as it is", "kept 'relative/path.json' as it is"},
      {"en.arb: Unexpected token 'x', \"x{}\" is not valid JSON", "en.arb: malformed JSON (unexpected token)"},
      {"Unexpected token 'a', ...\"long text\"... is not valid JSON at 3",
       "malformed JSON (unexpected token) at 3"},
      {"first line '/abs/file.xml'\nsecond line", "first line 'file.xml'"},
  };
  // Streaming the input makes a failing row name itself in the test output.
  for (const auto& c : cases) EXPECT_EQ(cleanErrorMessage(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quillet
