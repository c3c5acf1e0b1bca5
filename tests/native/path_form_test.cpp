#include <gtest/gtest.h>

#include "common/path_form.h"

namespace velmo {
namespace {

// A stand-in for GetFullPathNameW with the current directory C:\cwd.
Result<OsString> fake_full_path(OsStringView path) {
  OsString out;
  if (path.starts_with(u"\\\\") || (path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/'))) {
    out = OsString(path);
  } else if (path.starts_with(u"\\") || path.starts_with(u"/")) {
    out = u"C:" + OsString(path);
  } else {
    out = u"C:\\cwd\\" + OsString(path);
  }
  for (char16_t& u : out) if (u == u'/') u = u'\\';
  return out;
}

struct PathCase {
  OsString path;
  OsString expected;  // without the terminating zero
};

class PathFormTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathFormTest, GivesTheFormWindowsCallsTake) {
  Result<OsString> form = win32_file_path(GetParam().path, fake_full_path);
  ASSERT_TRUE(form);
  EXPECT_EQ(*form, GetParam().expected + u'\0');
}

const OsString k246(246 - 3, u'a');  // with "C:\" 246 units, 247 with the zero

INSTANTIATE_TEST_SUITE_P(
    Cases, PathFormTest,
    testing::Values(
        PathCase{u"C:\\Users\\u\\AppData\\Local\\VelmoOffice\\work/temp", u"C:\\Users\\u\\AppData\\Local\\VelmoOffice\\work/temp"},
        PathCase{u"C:/x", u"C:/x"},
        PathCase{u"C:", u"C:"},
        PathCase{u"\\\\server\\share\\x", u"\\\\server\\share\\x"},
        PathCase{u"\\\\?\\C:\\x/y", u"\\\\?\\C:\\x/y"},
        PathCase{u"\\??\\C:\\x", u"\\??\\C:\\x"},
        PathCase{u"", u""},
        PathCase{u"rel\\x", u"\\\\?\\C:\\cwd\\rel\\x"},
        PathCase{u"\\rooted\\x", u"\\\\?\\C:\\rooted\\x"},
        PathCase{u"C:rel", u"\\\\?\\C:\\cwd\\C:rel"},
        PathCase{u"\\\\.\\C:\\x", u"\\\\.\\C:\\x"},
        PathCase{u"\\\\.\\C:\\" + k246, u"\\\\?\\C:\\" + k246},
        PathCase{u"C:\\" + k246, u"C:\\" + k246},
        PathCase{u"C:\\" + k246 + u"b", u"\\\\?\\C:\\" + k246 + u"b"},
        PathCase{u"C:\\" + k246 + u"/work/temp", u"\\\\?\\C:\\" + k246 + u"\\work\\temp"},
        PathCase{u"\\\\server\\share\\" + k246, u"\\\\?\\UNC\\server\\share\\" + k246}));

TEST(PathForm, FullPathFailureIsPassedOn) {
  Result<OsString> form = win32_file_path(u"rel", [](OsStringView) -> Result<OsString> { return Error::os(206); });
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error(), Error::os(206));
}

TEST(ParentPath, StopsAtTheRoot) {
  EXPECT_EQ(parent_path(u"C:\\a\\work/temp"), u"C:\\a\\work");
  EXPECT_EQ(parent_path(u"C:\\a\\work"), u"C:\\a");
  EXPECT_EQ(parent_path(u"C:\\a\\"), u"C:\\");
  EXPECT_EQ(parent_path(u"C:\\"), std::nullopt);
  EXPECT_EQ(parent_path(u"rel"), u"");
  EXPECT_EQ(parent_path(u"\\\\?\\C:\\a\\b"), u"\\\\?\\C:\\a");
  EXPECT_EQ(parent_path(u"\\\\?\\C:\\a"), u"\\\\?\\C:\\");
  EXPECT_EQ(parent_path(u"\\\\?\\C:\\"), std::nullopt);
  EXPECT_EQ(parent_path(u"\\\\server\\share\\a"), u"\\\\server\\share\\");
  EXPECT_EQ(parent_path(u"\\\\server\\share\\"), std::nullopt);
}

}  // namespace
}  // namespace velmo
