#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/command_line/limit.h"
#include "launcher/command_line.h"

namespace velmo {
namespace {

std::size_t caller_units(const OsString& line) {
  return caller_text_units(line, read_launcher_command_line(line).ranges);
}

TEST(CallerLine, CountsFromTheFirstArgumentToTheLineEnd) {
  EXPECT_EQ(caller_units(u"\"C:\\Setup Dir\\setup.exe\""), 0u);
  EXPECT_EQ(caller_units(u"\"C:\\Setup Dir\\setup.exe\"   "), 0u);
  EXPECT_EQ(caller_units(u"setup.exe /VERYSILENT"), 11u);
  // The blanks before the first argument are not the caller's text; those
  // after it, and between, are.
  EXPECT_EQ(caller_units(u"setup.exe    /S  /DIR=\"C:\\a b\"  "), 19u);
  // The line ends at its first zero unit.
  EXPECT_EQ(caller_units(OsString(u"setup.exe /S\0/X", 15)), 2u);
}

// The engines' second stage got 31,995 units of the caller's text whole at
// the longest engine path the run takes; the launcher passes on 31,900.
constexpr std::size_t kLongest = 31900;

TEST(CallerLine, FitsUpTo31900Units) {
  const OsString program = u"\"C:\\Program Files\\VelmoOffice-Setup.exe\" ";
  const OsString at_limit = program + u"/X=" + OsString(kLongest - 3, u'a');
  const LauncherReading reading = read_launcher_command_line(at_limit);
  EXPECT_EQ(caller_text_units(at_limit, reading.ranges), kLongest);
  EXPECT_TRUE(caller_text_fits(at_limit, reading.ranges));

  const OsString over = at_limit + u"a";
  EXPECT_FALSE(caller_text_fits(over, read_launcher_command_line(over).ranges));
  // Blanks count like any other unit.
  const OsString spaced = at_limit + u" ";
  EXPECT_FALSE(caller_text_fits(spaced, read_launcher_command_line(spaced).ranges));
  EXPECT_EQ(kCallerLineTooLongText,
            "The command line is too long: setup passes on at most 31900 characters after the program name");
}

}  // namespace
}  // namespace velmo
