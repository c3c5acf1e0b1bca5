#include <gtest/gtest.h>

#include "common/os_string.h"

namespace velmo {
namespace {

TEST(Utf16ToUtf8, ReplacesEachUnpairedSurrogate) {
  EXPECT_EQ(to_utf8_lossy(u"abc"), "abc");
  EXPECT_EQ(to_utf8_lossy(u"安装"), "安装");
  EXPECT_EQ(to_utf8_lossy(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(to_utf8_lossy(OsString{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(to_utf8_lossy(OsString{0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8_lossy(OsString{0xD800, 0xD800, 0xDC00}), "\xEF\xBF\xBD\xF0\x90\x80\x80");
}

TEST(Utf8ToUtf16, RoundTripsValidText) {
  for (const char* text : {"", "VelmoOffice-1.2.7-win-x86_64-parvik.exe", "安装 (x).exe", "\xF0\x9F\x98\x80"}) {
    EXPECT_EQ(to_utf8_lossy(to_os_string(text)), text);
  }
}

struct ValidationCase {
  std::string bytes;
  std::optional<Utf8Error> error;
  const char* message;
};

class Utf8ValidationTest : public testing::TestWithParam<ValidationCase> {};

TEST_P(Utf8ValidationTest, ReportsTheFirstFault) {
  const auto& c = GetParam();
  const std::optional<Utf8Error> found = find_utf8_error(c.bytes);
  EXPECT_EQ(found, c.error);
  if (found) EXPECT_EQ(describe_utf8_error(*found), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ValidationTest,
    testing::Values(
        ValidationCase{"setup.exe", std::nullopt, ""},
        ValidationCase{"安装.exe", std::nullopt, ""},
        ValidationCase{"ab\xFF", Utf8Error{2, 1}, "invalid utf-8 sequence of 1 bytes from index 2"},
        ValidationCase{"\x80", Utf8Error{0, 1}, "invalid utf-8 sequence of 1 bytes from index 0"},
        ValidationCase{"\xC0\x80", Utf8Error{0, 1}, "invalid utf-8 sequence of 1 bytes from index 0"},
        ValidationCase{"a\xC3(", Utf8Error{1, 1}, "invalid utf-8 sequence of 1 bytes from index 1"},
        ValidationCase{"\xE2\x82(", Utf8Error{0, 2}, "invalid utf-8 sequence of 2 bytes from index 0"},
        ValidationCase{"\xED\xA0\x80", Utf8Error{0, 1}, "invalid utf-8 sequence of 1 bytes from index 0"},
        ValidationCase{"\xE0\x80\x80", Utf8Error{0, 1}, "invalid utf-8 sequence of 1 bytes from index 0"},
        ValidationCase{"xy\xF0\x9F\x98(", Utf8Error{2, 3}, "invalid utf-8 sequence of 3 bytes from index 2"},
        ValidationCase{"\xF4\x90\x80\x80", Utf8Error{0, 1}, "invalid utf-8 sequence of 1 bytes from index 0"},
        ValidationCase{"\xF5", Utf8Error{0, 1}, "invalid utf-8 sequence of 1 bytes from index 0"},
        ValidationCase{"abc\xE5\xAE", Utf8Error{3, std::nullopt}, "incomplete utf-8 byte sequence from index 3"},
        ValidationCase{"\xF0\x9F\x98", Utf8Error{0, std::nullopt}, "incomplete utf-8 byte sequence from index 0"},
        ValidationCase{"ok\xC3", Utf8Error{2, std::nullopt}, "incomplete utf-8 byte sequence from index 2"}));

}  // namespace
}  // namespace velmo
