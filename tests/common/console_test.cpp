// Console lines: the tone's colour around the whole text, on the stream asked for.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"

namespace qel {
namespace {

// A printer of the caller's own: found once the line has its first value.
std::ostream& operator<<(std::ostream& os, const std::vector<int>& v) {
  // The index picks the separator: element 0 is preceded by "[" and later ones by ", ", so {1, 0}
  // prints as "[1, 0]".
  for (std::size_t i = 0; i < v.size(); ++i) os << (i ? ", " : "[") << v[i];
  return os << "]";
}

TEST(Console, EachToneColoursTheWholeLine) {
  struct Case {
    console::Line (*tone)(std::ostream&);
    const char* expected;
  };
  // The plain tone adds no escape codes at all. In the coloured ones the reset comes before the
  // newline, and success, which opens with two codes, still ends with a single reset.
  for (const Case& c : {Case{console::info, "mask [1, 0] of 2\n"},
                        Case{console::debug, "\33[36mmask [1, 0] of 2\33[0m\n"},
                        Case{console::notice, "\33[32mmask [1, 0] of 2\33[0m\n"},
                        Case{console::success, "\33[1m\33[32mmask [1, 0] of 2\33[0m\n"},
                        Case{console::warning, "\33[33mmask [1, 0] of 2\33[0m\n"},
                        Case{console::error, "\33[31mmask [1, 0] of 2\33[0m\n"}}) {
    std::ostringstream os;
    // The line is a temporary that ends with this full statement, so its text is complete in os
    // before the next statement reads it.
    c.tone(os) << "mask " << std::vector<int>{1, 0} << " of " << 2;
    EXPECT_EQ(os.str(), c.expected);
  }
}

TEST(Console, AKeptLineIsWrittenOnceWhenItEnds) {
  std::ostringstream os;
  {
    // Naming the line keeps it open until the inner block closes, so pieces can be added in a loop
    // and os stays empty meanwhile.
    auto line = console::warning(os);
    line << "ignored: a";
    for (const char* name : {"b", "c"}) line << "; " << name;
    EXPECT_EQ(os.str(), "");
  }
  EXPECT_EQ(os.str(), "\33[33mignored: a; b; c\33[0m\n");
}

TEST(Console, LinesGoToStandardOutputUnlessAStreamIsGiven) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  console::info() << "out";
  console::error(std::cerr) << "err";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "out\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\33[31merr\33[0m\n");
}

}  // namespace
}  // namespace qel
