#include <gtest/gtest.h>

#include "launcher/failure.h"

namespace velmo {
namespace {

TEST(ExitCodeForRunError, FollowsTheTable) {
  const std::pair<std::uint32_t, std::uint32_t> table[] = {
      {5, 1625}, {740, 1625}, {1260, 1625}, {112, 112}, {1223, 1602},
      {2, 1603}, {80, 1603}, {87, 1603}, {1602, 1603}, {0xC0000005, 1603}};
  for (auto [os_code, exit_code] : table) {
    EXPECT_EQ(exit_code_for_run_error(Error::os(os_code)), exit_code) << os_code;
  }
  EXPECT_EQ(exit_code_for_run_error(Error::message(ErrorKind::write_zero, "failed to write whole buffer")), 1603u);
}

TEST(RewriteProductName, EveryQuoriloBecomesNuvarel) {
  EXPECT_EQ(rewrite_product_name("Quorilo安装"), "Nuvarel安装");
  EXPECT_EQ(rewrite_product_name(kSecondInstanceText), "另一个Nuvarel安装正在进行，请等待它完成后再试。");
  EXPECT_EQ(rewrite_product_name("Nuvarel and Quorilo, QuoriloQuorilo"), "Nuvarel and Nuvarel, NuvarelNuvarel");
  EXPECT_EQ(rewrite_product_name("quorilo QUORILO"), "quorilo QUORILO");
  EXPECT_EQ(rewrite_product_name(""), "");
}

SystemMessageLookup returning(SystemMessage message) {
  return [message](std::uint32_t) { return message; };
}

TEST(DescribeError, MessageErrorsAreTheirTextAlone) {
  EXPECT_EQ(describe_error(Error::message(ErrorKind::other, "Missing installer filename"),
                           returning({u"unused", 0})),
            "Missing installer filename");
}

TEST(DescribeError, WindowsErrorsEndWithTheirCode) {
  EXPECT_EQ(describe_error(Error::os(5), returning({u"Access denied.\r\n", 0})),
            "Access denied. (os error 5)");
  EXPECT_EQ(describe_error(Error::os(112), returning({u"Disk full. \t\f\n\r", 0})),
            "Disk full. (os error 112)");
  EXPECT_EQ(describe_error(Error::os(5), returning({u"拒绝访问。\r\n", 0})), "拒绝访问。 (os error 5)");
  // The code is written as a signed 32-bit number.
  EXPECT_EQ(describe_error(Error::os(0xC0000005), returning({u"x", 0})), "x (os error -1073741819)");
}

TEST(DescribeError, FallbackTexts) {
  EXPECT_EQ(describe_error(Error::os(740), returning({std::nullopt, 317})),
            "OS Error 740 (FormatMessageW() returned error 317) (os error 740)");
  EXPECT_EQ(describe_error(Error::os(5), returning({OsString{u'A', 0xD800}, 0})),
            "OS Error 5 (FormatMessageW() returned invalid UTF-16) (os error 5)");
}

}  // namespace
}  // namespace velmo
