#include "engine/outcome/echoed_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/outcome/log_scan.h"

namespace velmo {
namespace {

constexpr std::string_view kStamp = "2027-01-03 14:42:56.158   ";
constexpr std::string_view kIndent = "                          ";

std::string entry(std::string_view text) { return std::string(kStamp) + std::string(text) + "\r\n"; }
std::string further(std::string_view text) { return std::string(kIndent) + std::string(text) + "\r\n"; }

// A folder the user named after a marker, in LOCALAPPDATA or in /DIR=, as
// the engines wrote it (6.0.5, 6.2.0, 6.3.1 and 6.4.1 alike, but for the
// temporary folder's wording).
const std::string kLocal = "C:\\Users\\u\\newer-installed-version\\AppData\\Local\\VelmoOffice";
const std::string kDir = "D:\\not enough space on the disk\\restart-required error 112";

struct EchoCase {
  std::string name;
  std::string log_text;
  std::uint32_t expected;  // for engine exit code 1
};

class EchoedLinesTest : public testing::TestWithParam<EchoCase> {};

TEST_P(EchoedLinesTest, ClassifiesWhatTheEngineReports) {
  EXPECT_EQ(classify_outcome(1, GetParam().log_text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EchoedLinesTest,
    testing::Values(
        EchoCase{"OwnPath", entry("Original Setup EXE: " + kLocal + "\\work\\setup-launcher\\1-100\\setup.exe"), 1603},
        EchoCase{"CommandLine", entry("Setup command line: /SL5=\"$D0044,1,0," + kLocal + "\" /DIR=\"" + kDir + "\""),
                 1603},
        EchoCase{"TemporaryFolder", entry("Created temporary directory: " + kLocal + "\\temp\\is-J0KM1.tmp"), 1603},
        EchoCase{"ProtectedTemporaryFolder",
                 entry("Created protected temporary directory: " + kLocal + "\\temp\\is-6GF46.tmp"), 1603},
        EchoCase{"InstallFolder",
                 entry("Creating directory: " + kDir) + entry("Directory for uninstall files: " + kDir) +
                     entry("Creating new uninstall log: " + kDir + "\\unins000.dat"),
                 1603},
        EchoCase{"Files", entry("-- File entry --") + entry("Dest filename: " + kDir + "\\readme.txt") +
                              entry("Deleting file: " + kDir + "\\readme.txt") + entry("Deleting directory: " + kDir),
                 1603},
        // A reinstall names the uninstall log it reuses; a [Run] entry its
        // program and what it is given.
        EchoCase{"Reinstall",
                 entry("Will append to existing uninstall log: " + kDir + "\\unins000.dat") +
                     entry("Will overwrite existing uninstall log: " + kDir + "\\unins000.dat"),
                 1603},
        EchoCase{"RunEntry",
                 entry("-- Run entry --") + entry("Filename: " + kDir + "\\tool.exe") +
                     entry("Parameters: /quiet \"" + kDir + "\""),
                 1603},
        // Another program that has a file of ours open is named by its
        // maker, or after its file; a pending rename by the file's path.
        EchoCase{"ProgramUsingOurFile",
                 entry("RestartManager found an application using one of our files: newer-installed-version error 112"),
                 1603},
        EchoCase{"PendingRename",
                 entry("Found pending rename or delete that matches one of our files: " + kDir + "\\velmo.dat"), 1603},
        EchoCase{"EntryThatBeginsWithAPath", entry(kDir + "\\velmo.dat: in use"), 1603},
        EchoCase{"RestartManagerReportCounts",
                 entry("RestartManager found an application using one of our files: Velmo Helper") +
                     entry("restart-required: Velmo Helper keeps a file"),
                 3017},
        // A line feed in a caller's argument: the rest of the command line
        // is still the command line.
        EchoCase{"CommandLineOfTwoLines", entry("Setup command line: /X=\"a\n" + further("newer-installed-version\"")),
                 1603},
        // A box names its file on a line of its own; its message still counts.
        EchoCase{"BoxNamesTheFile",
                 entry("Defaulting to Abort for suppressed message box (Abort/Retry/Ignore):") + further(kDir + "\\velmo.dat") +
                     further("") + further("An error occurred while trying to copy a file:") +
                     further("There is not enough space on the disk."),
                 112},
        EchoCase{"BoxNamesANetworkFile",
                 entry("Message box (OK):") + further("\\\\server\\newer-installed-version\\a.txt"), 1603},
        // The setup's own report counts wherever it stands.
        EchoCase{"ReportedByTheScript", entry("Fixture: newer-installed-version 9.9.9 found, refusing to install"),
                 1638},
        EchoCase{"ReportAfterEchoedEntries",
                 entry("Dest filename: " + kDir + "\\a.txt") + entry("PrepareToInstall failed: error 112"), 112},
        EchoCase{"EchoedWordingLaterInALine", entry("Note: Dest filename: restart-required"), 3017},
        EchoCase{"ByteOrderMarkFirst", "\xEF\xBB\xBF" + entry("Original Setup EXE: " + kLocal), 1603},
        EchoCase{"ByteOrderMarkThenReport", "\xEF\xBB\xBF" + entry("restart-required"), 3017},
        // Text without the engine's timestamps (not its log) is read as before.
        EchoCase{"PlainText", "Dest filename: x\nerror 112\n", 112},
        EchoCase{"PlainPathLine", "C:\\newer-installed-version\n", 1603},
        EchoCase{"LastLineWithoutLineFeed", entry("Dest filename: a") + std::string(kStamp) + "restart-required", 3017}),
    [](const testing::TestParamInfo<EchoCase>& info) { return info.param.name; });

TEST(EchoedLines, EachEchoedLineLeavesItsLineFeed) {
  EXPECT_EQ(without_echoed_lines(entry("Report one") + entry("Dest filename: x") + entry("Report two")),
            entry("Report one") + "\n" + entry("Report two"));
}

// A very long echoed line is left out whole, however it is cut.
TEST(EchoedLines, ChunksOfAnySizeGiveTheSameText) {
  const std::string text = entry("Setup command line: " + std::string(5000, 'x') + "restart-required") +
                           entry("newer-installed-version") + further(kDir) + "tail";
  const std::string whole = without_echoed_lines(text);
  EXPECT_EQ(whole, "\n" + entry("newer-installed-version") + "\ntail");
  for (std::size_t size : {1u, 2u, 7u, 79u, 80u, 81u, 4096u}) {
    std::string kept;
    const auto keep = [&](std::string_view bytes) { kept.append(bytes); };
    EchoedLineFilter filter;
    for (std::size_t at = 0; at < text.size(); at += size) filter.feed(std::string_view(text).substr(at, size), keep);
    filter.finish(keep);
    EXPECT_EQ(kept, whole) << size;
  }
}

}  // namespace
}  // namespace velmo
