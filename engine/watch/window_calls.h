#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/watch/boxes.h"

namespace velmo {

// The user32 side of the watch of the engine's windows. user32 is loaded
// from the system folder when the watch first looks, never by search, and
// only then: imported, it would cost every run its start-up time. Another
// process's controls are read with messages that give up on a hung window.
class EngineWindows {
 public:
  EngineWindows();
  EngineWindows(const EngineWindows&) = delete;
  EngineWindows& operator=(const EngineWindows&) = delete;
  ~EngineWindows();


  // The visible top-level windows of `processes` that the watch acts on:
  // dialog boxes (#32770) and the engine's disk window, each read.
  std::vector<WatchedWindow> list(const std::vector<DWORD>& processes) const;
  // Clicks the box's button `button`, as the button itself reports a click.
  void press(std::uint64_t window, int button) const;
  // Escape on a window, as a person cancels it.
  void cancel(std::uint64_t window) const;

 private:
  struct Calls;
  HMODULE module_ = nullptr;
  std::unique_ptr<Calls> calls_;  // all of them, or none
};

}  // namespace velmo
