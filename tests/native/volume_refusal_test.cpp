#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/folders/private.h"

namespace velmo {
namespace {

struct VolumeCase {
  const char* name;
  VolumeTraits volume;
  std::optional<std::string> refusal;  // the words after the folder's name
};

class VolumeRefusalTest : public testing::TestWithParam<VolumeCase> {};

TEST_P(VolumeRefusalTest, RefusesWhatKeepsNothingPrivate) {
  const std::optional<std::string> text = volume_refusal(GetParam().volume, u"D:\\L\\VelmoOffice");
  ASSERT_EQ(text.has_value(), GetParam().refusal.has_value());
  if (text) EXPECT_EQ(*text, "The folder D:\\L\\VelmoOffice " + *GetParam().refusal);
}

const std::string kNoAcls =
    "is on a volume that keeps no file permissions (FAT or exFAT, say); setup does not run there as administrator";
const std::string kRemote =
    "is on a network drive, whose server decides what the files hold; setup does not run there as administrator";

// Flags as Windows reports them: NTFS 0x03E706FF, ReFS 0x03E707AF, FAT32
// and exFAT 0x00020206 (case preserved, Unicode, no ACLs).
INSTANTIATE_TEST_SUITE_P(
    Volumes, VolumeRefusalTest,
    testing::Values(VolumeCase{"LocalNtfs", {0x03E706FF, kDeviceDisk, 0}, std::nullopt},
                    VolumeCase{"LocalRefs", {0x03E707AF, kDeviceDisk, 0}, std::nullopt},
                    VolumeCase{"RemovableNtfs", {0x03E706FF, kDeviceDisk, 0x1}, std::nullopt},
                    VolumeCase{"Fat32OrExFat", {0x00020206, kDeviceDisk, 0}, kNoAcls},
                    VolumeCase{"NoFlagsAtAll", {0, kDeviceDisk, 0}, kNoAcls},
                    VolumeCase{"ShareWithAcls", {0x03E706FF, kDeviceNetworkFileSystem, kRemoteDevice}, kRemote},
                    VolumeCase{"RemoteCharacteristicAlone", {0x03E706FF, kDeviceDisk, kRemoteDevice}, kRemote},
                    VolumeCase{"NetworkFileSystemAlone", {0x03E706FF, kDeviceNetworkFileSystem, 0}, kRemote},
                    VolumeCase{"Dfs", {0x03E706FF, kDeviceDfs, 0}, kRemote},
                    VolumeCase{"RemoteFatLooksRemote", {0x00020206, kDeviceNetworkFileSystem, kRemoteDevice},
                               kRemote}),
    [](const testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo
