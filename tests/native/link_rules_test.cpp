#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/link_rules.h"

namespace velmo {
namespace {

// "S-1-5-32-544" in the binary form Windows hands over.
std::vector<std::uint8_t> sid_bytes(const std::string& text) {
  std::istringstream in(text.substr(2));  // after "S-"
  std::vector<std::uint64_t> parts;
  for (std::string part; std::getline(in, part, '-');) parts.push_back(std::stoull(part));
  std::vector<std::uint8_t> sid = {static_cast<std::uint8_t>(parts[0]),
                                   static_cast<std::uint8_t>(parts.size() - 2)};
  for (int shift = 40; shift >= 0; shift -= 8) sid.push_back(static_cast<std::uint8_t>(parts[1] >> shift));
  for (std::size_t i = 2; i < parts.size(); ++i) {
    for (int shift = 0; shift < 32; shift += 8) sid.push_back(static_cast<std::uint8_t>(parts[i] >> shift));
  }
  return sid;
}

struct OwnerCase {
  const char* name;
  std::string sid;
  bool trusted;
};

class TrustedLinkOwnerTest : public testing::TestWithParam<OwnerCase> {};

TEST_P(TrustedLinkOwnerTest, OnlyAdministratorsSystemAndTrustedInstaller) {
  EXPECT_EQ(is_trusted_link_owner(sid_bytes(GetParam().sid)), GetParam().trusted) << GetParam().sid;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedLinkOwnerTest,
    testing::Values(
        OwnerCase{"Administrators", "S-1-5-32-544", true},
        OwnerCase{"LocalSystem", "S-1-5-18", true},
        OwnerCase{"TrustedInstaller", "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", true},
        OwnerCase{"Users", "S-1-5-32-545", false},
        OwnerCase{"LocalService", "S-1-5-19", false},
        OwnerCase{"AnotherService", "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478465", false},
        OwnerCase{"AUser", "S-1-5-21-3623811015-3361044348-30300820-1013", false},
        OwnerCase{"UserWithTheAdministratorsRid", "S-1-5-21-3623811015-3361044348-30300820-544", false},
        OwnerCase{"Everyone", "S-1-1-0", false},
        OwnerCase{"AdministratorsUnderAnotherAuthority", "S-1-16-32-544", false},
        OwnerCase{"AdministratorsWithAnExtraPart", "S-1-5-32-544-0", false},
        OwnerCase{"SystemUnderRevisionTwo", "S-2-5-18", false}),
    [](const testing::TestParamInfo<OwnerCase>& info) { return info.param.name; });

TEST(TrustedLinkOwner, TheNamedConstantsAreThoseSids) {
  EXPECT_EQ(std::vector<std::uint8_t>(kAdministratorsSid.begin(), kAdministratorsSid.end()),
            sid_bytes("S-1-5-32-544"));
  EXPECT_EQ(std::vector<std::uint8_t>(kLocalSystemSid.begin(), kLocalSystemSid.end()), sid_bytes("S-1-5-18"));
}

TEST(TrustedLinkOwner, CutOrEmptySidsAreNotTrusted) {
  std::vector<std::uint8_t> cut = sid_bytes("S-1-5-18");
  cut.pop_back();
  EXPECT_FALSE(is_trusted_link_owner(cut));
  EXPECT_FALSE(is_trusted_link_owner({}));
}

TEST(RefusedLinkText, NamesTheFolderAsText) {
  const OsString folder = u"C:\\Users\\\u00e4\xD800\\AppData\\Local\\VelmoOffice\\work/setup-launcher";
  EXPECT_EQ(refused_link_text(folder),
            "The folder C:\\Users\\\xC3\xA4\xEF\xBF\xBD\\AppData\\Local\\VelmoOffice\\work/setup-launcher"
            " is a link whose owner is not an administrator; setup does not follow it");
}

}  // namespace
}  // namespace velmo
