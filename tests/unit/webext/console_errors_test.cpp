#include "base/webext/console_errors.h"

#include <gtest/gtest.h>

#include <string>

namespace vimo::extensions {
namespace {

using Verdict = ConsoleErrorLog::Verdict;

TEST(ConsoleErrorLine, IsOneBoundedLineNamingTheExtension) {
  // 499 ASCII bytes and a two-byte "é" across the limit: the cut falls before the character.
  const std::string long_message = std::string(499, 'a') + "\xC3\xA9" + "tail";
  struct Case {
    const char* name;
    ConsoleError error;
    Verdict verdict;
    std::string line;
  } cases[] = {
      {"with its place",
       {"debian-buttons", "TypeError: x is undefined", "webkit-extension://d/bg.js", 12},
       Verdict::Show,
       "The extension debian-buttons reported an error: TypeError: x is undefined "
       "(webkit-extension://d/bg.js:12)"},
      {"without a line",
       {"e", "boom", "webkit-extension://e/bg.js", 0},
       Verdict::Show,
       "The extension e reported an error: boom (webkit-extension://e/bg.js)"},
      {"without a place",
       {"e", "boom", "", 3},
       Verdict::Show,
       "The extension e reported an error: boom"},
      // A page cannot make the log show a line of its own, nor a broken character.
      {"control characters",
       {"e", "one\n[Vimo] forged\r\x1b[2Jline\t\x7f", "", 0},
       Verdict::Show,
       "The extension e reported an error: one [Vimo] forged  [2Jline  "},
      {"ill-formed bytes",
       {"e", "bad \xFF byte", "", 0},
       Verdict::Show,
       "The extension e reported an error: bad \xEF\xBF\xBD byte"},
      {"too long",
       {"e", long_message, "", 0},
       Verdict::Show,
       "The extension e reported an error: " + std::string(499, 'a') + "…"},
      {"left out",
       {"e", "boom", "", 0},
       Verdict::ShowLeftOut,
       "The extension e reports more errors; the others of this minute are left out"},
      {"dropped", {"e", "boom", "", 0}, Verdict::Drop, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConsoleErrorLog::line(c.error, c.verdict), c.line);
  }
  const std::string long_source(1000, 's');
  EXPECT_EQ(ConsoleErrorLog::line({"e", "m", long_source, 7}, Verdict::Show),
            "The extension e reported an error: m (" + std::string(200, 's') + "…:7)");
}

TEST(ConsoleErrorLog, GivesEachExtensionAFewLinesAMinute) {
  ConsoleErrorLog log;
  for (int i = 0; i < ConsoleErrorLog::kLinesPerMinute; ++i) {
    EXPECT_EQ(log.take("busy", 1000 + i), Verdict::Show) << i;
  }
  EXPECT_EQ(log.take("busy", 2000), Verdict::ShowLeftOut);
  EXPECT_EQ(log.take("busy", 3000), Verdict::Drop);
  EXPECT_EQ(log.take("busy", 60'999), Verdict::Drop);
  // Another extension has its own minute.
  EXPECT_EQ(log.take("quiet", 3000), Verdict::Show);
  // A minute after the first line, the busy one is heard again.
  EXPECT_EQ(log.take("busy", 61'000), Verdict::Show);
  // A clock that went back starts a fresh minute rather than silencing the extension for good.
  ConsoleErrorLog back;
  for (int i = 0; i <= ConsoleErrorLog::kLinesPerMinute; ++i)
    (void)back.take("e", 100'000);
  EXPECT_EQ(back.take("e", 5), Verdict::Show);
}

}  // namespace
}  // namespace vimo::extensions
