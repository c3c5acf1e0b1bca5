#include "engine/watch/boxes.h"

#include <algorithm>
#include <string_view>

namespace velmo {
namespace {

// Button and static styles, as winuser.h has them.
constexpr std::uint32_t kButtonTypeMask = 0x0F;
constexpr std::uint32_t kPushButton = 0x00;
constexpr std::uint32_t kDefaultPushButton = 0x01;
constexpr std::uint32_t kCommandLink = 0x0E;
constexpr std::uint32_t kDefaultCommandLink = 0x0F;
constexpr std::uint32_t kStaticNoPrefix = 0x80;

bool ends_with_ignoring_case(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char a, char b) { return (a | 0x20) == (b | 0x20); });
}

// "Button", and the VCL's push buttons ("TButton", "TNewButton").
bool is_push_button(const WindowChild& child) {
  const std::uint32_t type = child.style & kButtonTypeMask;
  return ends_with_ignoring_case(child.class_name, "Button") &&
         (type == kPushButton || type == kDefaultPushButton || type == kCommandLink || type == kDefaultCommandLink);
}

bool is_default_style(const WindowChild& child) {
  const std::uint32_t type = child.style & kButtonTypeMask;
  return type == kDefaultPushButton || type == kDefaultCommandLink;
}

// "Static", and the VCL's labels ("TStaticText", "TNewStaticText").
bool is_static_text(const WindowChild& child) {
  return child.class_name == "Static" || ends_with_ignoring_case(child.class_name, "StaticText");
}

// A control's text as it shows: "&" marks the access key, "&&" is a "&".
std::string without_access_keys(std::string_view text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && ++i == text.size()) break;
    shown.push_back(text[i]);
  }
  return shown;
}

}  // namespace

BoxReading read_box(const std::vector<WindowChild>& children, std::optional<int> dialog_default) {
  BoxReading reading;
  std::optional<int> drawn_default;
  for (const WindowChild& child : children) {
    if (!child.visible || child.text.empty()) continue;
    if (is_push_button(child)) {
      reading.buttons.push_back({child.id, without_access_keys(child.text)});
      if (is_default_style(child) && !drawn_default) drawn_default = child.id;
    } else if (is_static_text(child)) {
      if (!reading.text.empty()) reading.text.push_back('\n');
      reading.text.append(child.style & kStaticNoPrefix ? child.text : without_access_keys(child.text));
    }
  }
  const auto has_button = [&](int id) {
    return std::any_of(reading.buttons.begin(), reading.buttons.end(), [&](const BoxButton& b) { return b.id == id; });
  };
  if (dialog_default && has_button(*dialog_default)) {
    reading.default_button = dialog_default;
  } else if (drawn_default) {
    reading.default_button = drawn_default;
  } else if (reading.buttons.size() == 1) {
    reading.default_button = reading.buttons.front().id;
  }
  return reading;
}

WatchStep BoxWatch::look(std::uint64_t now_ms, const std::vector<WatchedWindow>& windows) {
  WatchStep step;
  if (ended_by_) return step;
  const auto present = [&](std::uint64_t handle) {
    return std::any_of(windows.begin(), windows.end(), [&](const WatchedWindow& w) { return w.handle == handle; });
  };
  // A handle that is gone may come back as another window.
  std::erase_if(seen_, [&](const auto& entry) { return !present(entry.first); });
  std::erase_if(cancelled_prompts_, [&](const auto& entry) { return !present(entry.first); });

  for (const WatchedWindow& window : windows) {
    Seen& seen = seen_[window.handle];
    if (seen.answered_ms) {
      if (now_ms - *seen.answered_ms >= kAnswerMilliseconds) {
        end(window, false, step);
        return step;
      }
      continue;
    }
    // Shown for a while, and in front: a person would have seen it.
    if (!window.enabled) {
      seen.first_seen_ms.reset();
      continue;
    }
    if (!seen.first_seen_ms) seen.first_seen_ms = now_ms;
    if (now_ms - *seen.first_seen_ms < kShownMilliseconds) continue;

    int& answers = answers_[{window.title, window.reading.text}];
    if (answers >= kMostAnswers) {
      end(window, true, step);
      return step;
    }
    std::string answer;
    if (window.kind == WatchedWindow::Kind::disk_prompt) {
      step.cancels.push_back(window.handle);
      cancelled_prompts_[window.handle] = window.thread;
      disk_prompt_cancelled_ = true;
      answer = "Cancel";
    } else {
      std::optional<int> button = window.reading.default_button;
      const bool confirms_cancel =
          std::any_of(cancelled_prompts_.begin(), cancelled_prompts_.end(),
                      [&](const auto& prompt) { return prompt.second == window.thread; });
      const auto yes = std::find_if(window.reading.buttons.begin(), window.reading.buttons.end(),
                                    [](const BoxButton& b) { return b.id == kYesButton; });
      if (confirms_cancel && yes != window.reading.buttons.end()) button = kYesButton;
      if (!button) {
        end(window, false, step);
        return step;
      }
      step.presses.push_back({window.handle, *button});
      for (const BoxButton& b : window.reading.buttons) {
        if (b.id == *button) answer = b.text;
      }
    }
    ++answers;
    seen.answered_ms = now_ms;
    answered_any_ = true;
    step.answered.push_back({window.title, window.reading.text, answer});
  }
  return step;
}

void BoxWatch::end(const WatchedWindow& window, bool repeat, WatchStep& step) {
  ended_by_ = AnsweredBox{window.title, window.reading.text, {}};
  ended_by_repeat_ = repeat;
  step.end_processes = true;
}

}  // namespace velmo
