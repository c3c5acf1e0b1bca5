#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/run_outcome.h"

namespace velmo {

// What a silent run does about the windows the engine's processes show:
// nobody is there to answer them, and /SUPPRESSMSGBOXES leaves some of them
// waiting (a [Code] MsgBox or TaskDialogMsgBox, the loader's own error
// boxes, the disk window). Decided on the windows alone, never on text that
// another process can write: the engine log is not read for it.

// A child window of a box, as the system shows it.
struct WindowChild {
  int id = 0;
  std::string class_name;  // UTF-8
  std::string text;        // UTF-8
  std::uint32_t style = 0;
  bool visible = false;
};

struct BoxButton {
  int id = 0;
  std::string text;  // as it shows, without its access-key "&"
  friend bool operator==(const BoxButton&, const BoxButton&) = default;
};

// A box read from its children: the texts of its static controls, one a
// line, and its push buttons in their order.
struct BoxReading {
  std::string text;
  std::vector<BoxButton> buttons;
  std::optional<int> default_button;  // the button its default answer presses
  friend bool operator==(const BoxReading&, const BoxReading&) = default;
};

// `dialog_default` is the dialog's own default (DM_GETDEFID), when it has
// one. The default answer is that button; else the one drawn as the
// default; else the only button. A box whose default cannot be told has none.
BoxReading read_box(const std::vector<WindowChild>& children, std::optional<int> dialog_default);

// The button id a message box gives for Yes.
inline constexpr int kYesButton = 6;

// A top-level window of the engine's processes that the watch acts on.
struct WatchedWindow {
  enum class Kind : std::uint8_t {
    box,          // a dialog box (#32770): a message box or a task dialog
    disk_prompt,  // the engine's "Setup Needs the Next Disk" window
  };
  std::uint64_t handle = 0;
  std::uint32_t thread = 0;
  Kind kind = Kind::box;
  bool enabled = true;  // a window behind a modal one is disabled
  std::string title;
  BoxReading reading;
};

// What the watch does now.
struct WatchStep {
  struct Press {
    std::uint64_t window = 0;
    int button = 0;
    friend bool operator==(const Press&, const Press&) = default;
  };
  std::vector<Press> presses;           // a box's button
  std::vector<std::uint64_t> cancels;   // Escape on a disk window
  std::vector<AnsweredBox> answered;    // to record
  bool end_processes = false;           // the engine's processes, all of them
};

// Follows the engine's windows from one look at them to the next, given
// the milliseconds of a monotonic clock at each look:
// - a box or disk window that has been there, visible and enabled, for
//   kShownMilliseconds is answered: a box with its default button, a disk
//   window cancelled (Escape), and a box of the same thread that comes while
//   a cancelled disk window is still there (the engine's "Exit Setup?") with
//   Yes;
// - a window still there kAnswerMilliseconds after its answer, a box shown
//   again after it was answered kMostAnswers times, or a box whose default
//   cannot be told, ends the engine's processes. The watch then does
//   nothing more.
class BoxWatch {
 public:
  static constexpr std::uint64_t kShownMilliseconds = 1000;
  static constexpr std::uint64_t kAnswerMilliseconds = 10000;
  static constexpr int kMostAnswers = 3;

  WatchStep look(std::uint64_t now_ms, const std::vector<WatchedWindow>& windows);

  // The window that made the watch end the processes.
  const std::optional<AnsweredBox>& ended_by() const { return ended_by_; }
  // Why: shown again after its answers (else: still there, or unanswerable).
  bool ended_by_repeat() const { return ended_by_repeat_; }
  // Whether a disk window was cancelled, and whether any box was answered.
  bool disk_prompt_cancelled() const { return disk_prompt_cancelled_; }
  bool answered_any() const { return answered_any_; }

 private:
  struct Seen {
    std::optional<std::uint64_t> first_seen_ms;  // while it is in front
    std::optional<std::uint64_t> answered_ms;
  };
  void end(const WatchedWindow& window, bool repeat, WatchStep& step);

  std::map<std::uint64_t, Seen> seen_;                      // by window handle
  std::map<std::pair<std::string, std::string>, int> answers_;  // by title and text
  std::map<std::uint64_t, std::uint32_t> cancelled_prompts_;   // handle, thread
  std::optional<AnsweredBox> ended_by_;
  bool ended_by_repeat_ = false;
  bool disk_prompt_cancelled_ = false;
  bool answered_any_ = false;
};

}  // namespace velmo
