#include "engine/watch/boxes.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

// Styles as the engines' boxes showed them under Wine.
constexpr std::uint32_t kPush = 0x50010000;
constexpr std::uint32_t kDefaultPush = 0x50010001;
constexpr std::uint32_t kMessageText = 0x50020080;  // SS_NOPREFIX
constexpr std::uint32_t kLabel = 0x5400010c;

WindowChild child(int id, std::string class_name, std::string text, std::uint32_t style, bool visible = true) {
  return {id, std::move(class_name), std::move(text), style, visible};
}

TEST(ReadBox, TextButtonsAndTheDefaultAnswerOfEachKindOfBox) {
  struct Case {
    const char* name;
    std::vector<WindowChild> children;
    std::optional<int> dialog_default;
    BoxReading expected;
  };
  const std::vector<Case> cases = {
      {"MsgBox OK",
       {child(1088, "Static", "", 0x50000003), child(1, "Button", "OK", 0x50030001),
        child(65535, "Static", "The runtime 4.8 is missing.", kMessageText)},
       1,
       {"The runtime 4.8 is missing.", {{1, "OK"}}, 1}},
      // Wine's message box names OK as its default whatever its buttons:
      // the button drawn as the default decides.
      {"MsgBox Yes/No, No the default",
       {child(6, "Button", "&Yes", 0x50030000), child(7, "Button", "&No", kDefaultPush),
        child(65535, "Static", "Install anyway?", kMessageText)},
       1,
       {"Install anyway?", {{6, "Yes"}, {7, "No"}}, 7}},
      {"TaskDialogMsgBox",
       {child(0, "Static", "Install the optional component?", 0x50000000),
        child(0, "Static", "It takes 1 MB more.", 0x50000000), child(6, "Button", "&Yes", kDefaultPush),
        child(7, "Button", "&No", kPush)},
       6,
       {"Install the optional component?\nIt takes 1 MB more.", {{6, "Yes"}, {7, "No"}}, 6}},
      {"the disk window",
       {child(65766, "TNewStaticText", "Please insert Disk 2 and click OK.", 0x54000180),
        child(65764, "TNewStaticText", "&Path:", kLabel), child(131292, "TEdit", "", 0x540100c0),
        child(65762, "TNewButton", "&Browse...", 0x54010000), child(65760, "TNewButton", "OK", 0x54010001),
        child(65758, "TNewButton", "Cancel", 0x54010000)},
       std::nullopt,
       {"Please insert Disk 2 and click OK.\nPath:", {{65762, "Browse..."}, {65760, "OK"}, {65758, "Cancel"}}, 65760}},
      {"one button, none drawn as the default",
       {child(2, "Button", "Close", kPush), child(3, "Static", "A && B", kLabel)},
       std::nullopt,
       {"A & B", {{2, "Close"}}, 2}},
      {"two buttons and no default",
       {child(2, "Button", "Close", kPush), child(3, "Button", "Help", kPush)},
       std::nullopt,
       {"", {{2, "Close"}, {3, "Help"}}, std::nullopt}},
      {"hidden controls and check boxes are no answers",
       {child(4, "Button", "Retry", kDefaultPush, false), child(5, "Button", "Do not ask again", 0x50010003),
        child(6, "Static", "hidden", kMessageText, false), child(65535, "Static", "Shown", kMessageText)},
       4,
       {"Shown", {}, std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_box(c.children, c.dialog_default), c.expected) << c.name;
  }
}

WatchedWindow box(std::uint64_t handle, std::string text, std::vector<BoxButton> buttons, std::optional<int> answer,
                  std::uint32_t thread = 10) {
  return {handle, thread, WatchedWindow::Kind::box, true, "Setup", {std::move(text), std::move(buttons), answer}};
}

const std::vector<BoxButton> kYesNo = {{6, "Yes"}, {7, "No"}};

TEST(BoxWatch, AnswersABoxWithItsDefaultOnceItHasShownForASecond) {
  BoxWatch watch;
  const std::vector<WatchedWindow> shown = {box(1, "Install anyway?", kYesNo, 7)};
  EXPECT_TRUE(watch.look(500, shown).presses.empty());
  EXPECT_TRUE(watch.look(1400, shown).presses.empty());
  const WatchStep step = watch.look(1500, shown);
  EXPECT_EQ(step.presses, (std::vector<WatchStep::Press>{{1, 7}}));
  EXPECT_EQ(step.answered, (std::vector<AnsweredBox>{{"Setup", "Install anyway?", "No"}}));
  EXPECT_FALSE(step.end_processes);
  // Answered once: while it goes, nothing more is pressed.
  EXPECT_TRUE(watch.look(2500, shown).presses.empty());
  EXPECT_TRUE(watch.look(3000, {}).presses.empty());
  EXPECT_TRUE(watch.answered_any());
  EXPECT_FALSE(watch.ended_by());
}

TEST(BoxWatch, ABoxBehindAModalOneWaitsUntilItIsInFront) {
  BoxWatch watch;
  WatchedWindow behind = box(1, "First", {{1, "OK"}}, 1);
  behind.enabled = false;
  EXPECT_TRUE(watch.look(0, {behind}).presses.empty());
  EXPECT_TRUE(watch.look(5000, {behind}).presses.empty());
  behind.enabled = true;
  EXPECT_TRUE(watch.look(5500, {behind}).presses.empty());
  EXPECT_EQ(watch.look(6500, {behind}).presses.size(), 1u);
}

TEST(BoxWatch, ABoxStillThereTenSecondsAfterItsAnswerEndsTheProcesses) {
  BoxWatch watch;
  const std::vector<WatchedWindow> shown = {box(1, "Stays", {{1, "OK"}}, 1)};
  watch.look(0, shown);
  ASSERT_EQ(watch.look(1000, shown).presses.size(), 1u);
  EXPECT_FALSE(watch.look(10999, shown).end_processes);
  EXPECT_TRUE(watch.look(11000, shown).end_processes);
  EXPECT_EQ(watch.ended_by(), (AnsweredBox{"Setup", "Stays", ""}));
  EXPECT_FALSE(watch.ended_by_repeat());
  // Ended: the watch does nothing more.
  const WatchStep after = watch.look(20000, {box(2, "Another", {{1, "OK"}}, 1)});
  EXPECT_TRUE(after.presses.empty());
  EXPECT_FALSE(after.end_processes);
}

TEST(BoxWatch, TheSameBoxShownAfterThreeAnswersEndsTheProcesses) {
  BoxWatch watch;
  const std::vector<BoxButton> retry = {{4, "Retry"}, {2, "Cancel"}};
  std::uint64_t now = 0;
  for (std::uint64_t handle = 1; handle <= 3; ++handle) {
    const std::vector<WatchedWindow> shown = {box(handle, "Close the product.", retry, 4)};
    watch.look(now, shown);
    now += 1000;
    ASSERT_EQ(watch.look(now, shown).presses, (std::vector<WatchStep::Press>{{handle, 4}})) << handle;
    now += 250;
    watch.look(now, {});  // answered: it goes, and comes back
  }
  const std::vector<WatchedWindow> fourth = {box(4, "Close the product.", retry, 4)};
  watch.look(now, fourth);
  const WatchStep step = watch.look(now + 1000, fourth);
  EXPECT_TRUE(step.presses.empty());
  EXPECT_TRUE(step.end_processes);
  EXPECT_TRUE(watch.ended_by_repeat());
  EXPECT_EQ(watch.ended_by()->text, "Close the product.");
}

TEST(BoxWatch, ABoxWhoseDefaultCannotBeToldEndsTheProcesses) {
  BoxWatch watch;
  const std::vector<WatchedWindow> shown = {box(1, "Pick one", {{2, "Close"}, {3, "Help"}}, std::nullopt)};
  watch.look(0, shown);
  EXPECT_TRUE(watch.look(1000, shown).end_processes);
  EXPECT_FALSE(watch.ended_by_repeat());
}

TEST(BoxWatch, TheDiskWindowIsCancelledAndTheEnginesExitSetupAnsweredYes) {
  BoxWatch watch;
  WatchedWindow prompt{20, 10, WatchedWindow::Kind::disk_prompt, true, "Setup Needs the Next Disk",
                       {"Please insert Disk 2 and click OK.", {{65760, "OK"}, {65758, "Cancel"}}, 65760}};
  watch.look(0, {prompt});
  const WatchStep cancel = watch.look(1000, {prompt});
  EXPECT_EQ(cancel.cancels, (std::vector<std::uint64_t>{20}));
  EXPECT_TRUE(cancel.presses.empty());
  EXPECT_EQ(cancel.answered, (std::vector<AnsweredBox>{{"Setup Needs the Next Disk", "Please insert Disk 2 and click OK.", "Cancel"}}));
  EXPECT_TRUE(watch.disk_prompt_cancelled());
  // The engine asks before it exits; No is that box's default. A box of
  // another thread keeps its own default.
  prompt.enabled = false;
  WatchedWindow confirm = box(21, "Exit Setup?", kYesNo, 7);
  confirm.title = "Exit Setup";
  const WatchedWindow other = box(22, "Unrelated", kYesNo, 7, 99);
  watch.look(1250, {prompt, confirm, other});
  const WatchStep yes = watch.look(2250, {prompt, confirm, other});
  EXPECT_EQ(yes.presses, (std::vector<WatchStep::Press>{{21, kYesButton}, {22, 7}}));
  EXPECT_EQ(yes.answered.front(), (AnsweredBox{"Exit Setup", "Exit Setup?", "Yes"}));
  // Once the disk window has gone, the same box is answered by its default.
  watch.look(2500, {});
  const WatchedWindow later = box(23, "Exit Setup?", kYesNo, 7);
  watch.look(3000, {later});
  EXPECT_EQ(watch.look(4000, {later}).presses, (std::vector<WatchStep::Press>{{23, 7}}));
}

TEST(BoxWatch, ACancelledDiskWindowThatStaysEndsTheProcesses) {
  BoxWatch watch;
  const WatchedWindow prompt{20, 10, WatchedWindow::Kind::disk_prompt, true, "Setup Needs the Next Disk", {}};
  watch.look(0, {prompt});
  watch.look(1000, {prompt});
  EXPECT_TRUE(watch.look(11000, {prompt}).end_processes);
  EXPECT_TRUE(watch.disk_prompt_cancelled());
}

}  // namespace
}  // namespace velmo
