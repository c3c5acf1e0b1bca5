#include <windows.h>

#include <algorithm>
#include <string>

#include "common/os_string.h"
#include "engine/watch/window_calls.h"

namespace velmo {
namespace {

// How long a message to another process's window may take: a hung window
// is passed over, never waited for.
constexpr UINT kMessageMilliseconds = 200;
constexpr LRESULT kLongestText = 65536;

template <typename Function>
Function* load(HMODULE module, const char* name) {
  // Through void (*)(), which GCC takes as the generic function pointer type.
  return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

HWND as_window(std::uint64_t handle) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)); }

}  // namespace

struct EngineWindows::Calls {
  decltype(&EnumWindows) enum_windows;
  decltype(&EnumChildWindows) enum_children;
  decltype(&GetWindowThreadProcessId) window_thread;
  decltype(&IsWindowVisible) is_visible;
  decltype(&IsWindowEnabled) is_enabled;
  decltype(&GetClassNameW) class_name;
  decltype(&GetWindowTextW) window_text;
  decltype(&GetWindowLongW) window_long;
  decltype(&GetDlgCtrlID) control_id;
  decltype(&GetParent) parent;
  decltype(&SendMessageTimeoutW) send_message;
  decltype(&PostMessageW) post_message;

  std::string class_of(HWND window) const {
    wchar_t name[64] = {};
    const int length = class_name(window, name, static_cast<int>(std::size(name)));
    return to_utf8_lossy(OsStringView(reinterpret_cast<const char16_t*>(name), length > 0 ? length : 0));
  }

  // A top-level window's title needs no message, even in another process.
  std::string title_of(HWND window) const {
    std::wstring text(1024, L'\0');
    const int length = window_text(window, text.data(), static_cast<int>(text.size()));
    return to_utf8_lossy(OsStringView(reinterpret_cast<const char16_t*>(text.data()), length > 0 ? length : 0));
  }

  // A control of another process answers WM_GETTEXT itself.
  std::string text_of(HWND control) const {
    DWORD_PTR length = 0;
    if (!send_message(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kMessageMilliseconds, &length) ||
        length == 0) {
      return {};
    }
    std::wstring text(std::min<DWORD_PTR>(length, kLongestText) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!send_message(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                      kMessageMilliseconds, &copied)) {
      return {};
    }
    return to_utf8_lossy(OsStringView(reinterpret_cast<const char16_t*>(text.data()),
                                      std::min<std::size_t>(copied, text.size() - 1)));
  }

  std::vector<WindowChild> children_of(HWND window) const {
    struct Walk {
      const Calls* calls;
      std::vector<WindowChild> children;
    } walk{this, {}};
    enum_children(
        window,
        [](HWND child, LPARAM context) -> BOOL {
          auto& [calls, children] = *reinterpret_cast<Walk*>(context);
          children.push_back({calls->control_id(child), calls->class_of(child), calls->text_of(child),
                              static_cast<std::uint32_t>(calls->window_long(child, GWL_STYLE)),
                              calls->is_visible(child) != FALSE});
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&walk));
    return walk.children;
  }

  std::optional<int> dialog_default(HWND dialog) const {
    DWORD_PTR answer = 0;
    if (!send_message(dialog, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, kMessageMilliseconds, &answer)) return std::nullopt;
    if (HIWORD(answer) != DC_HASDEFID) return std::nullopt;
    return static_cast<int>(LOWORD(answer));
  }
};

EngineWindows::EngineWindows() {
  module_ = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module_ == nullptr) return;
  Calls calls{load<BOOL WINAPI(WNDENUMPROC, LPARAM)>(module_, "EnumWindows"),
              load<BOOL WINAPI(HWND, WNDENUMPROC, LPARAM)>(module_, "EnumChildWindows"),
              load<DWORD WINAPI(HWND, LPDWORD)>(module_, "GetWindowThreadProcessId"),
              load<BOOL WINAPI(HWND)>(module_, "IsWindowVisible"),
              load<BOOL WINAPI(HWND)>(module_, "IsWindowEnabled"),
              load<int WINAPI(HWND, LPWSTR, int)>(module_, "GetClassNameW"),
              load<int WINAPI(HWND, LPWSTR, int)>(module_, "GetWindowTextW"),
              load<LONG WINAPI(HWND, int)>(module_, "GetWindowLongW"),
              load<int WINAPI(HWND)>(module_, "GetDlgCtrlID"),
              load<HWND WINAPI(HWND)>(module_, "GetParent"),
              load<LRESULT WINAPI(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR)>(module_, "SendMessageTimeoutW"),
              load<BOOL WINAPI(HWND, UINT, WPARAM, LPARAM)>(module_, "PostMessageW")};
  if (calls.enum_windows && calls.enum_children && calls.window_thread && calls.is_visible && calls.is_enabled &&
      calls.class_name && calls.window_text && calls.window_long && calls.control_id && calls.parent &&
      calls.send_message && calls.post_message) {
    calls_ = std::make_unique<Calls>(calls);
  }
}

EngineWindows::~EngineWindows() {
  calls_.reset();
  if (module_ != nullptr) FreeLibrary(module_);
}


std::vector<WatchedWindow> EngineWindows::list(const std::vector<DWORD>& processes) const {
  if (!calls_) return {};
  struct Walk {
    const Calls* calls;
    const std::vector<DWORD>* processes;
    std::vector<HWND> found;
  } walk{calls_.get(), &processes, {}};
  calls_->enum_windows(
      [](HWND window, LPARAM context) -> BOOL {
        auto& [calls, processes, found] = *reinterpret_cast<Walk*>(context);
        DWORD process = 0;
        calls->window_thread(window, &process);
        if (calls->is_visible(window) && std::find(processes->begin(), processes->end(), process) != processes->end()) {
          found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
  std::vector<WatchedWindow> windows;
  for (HWND window : walk.found) {
    const std::string class_name = calls_->class_of(window);
    const bool box = class_name == "#32770";
    // The engine's disk window is a form of its own, TNewDiskForm in every
    // engine from 6.0 to 6.4.
    if (!box && class_name != "TNewDiskForm") continue;
    WatchedWindow watched;
    watched.handle = reinterpret_cast<std::uintptr_t>(window);
    watched.thread = calls_->window_thread(window, nullptr);
    watched.kind = box ? WatchedWindow::Kind::box : WatchedWindow::Kind::disk_prompt;
    watched.enabled = calls_->is_enabled(window) != FALSE;
    watched.title = calls_->title_of(window);
    watched.reading = read_box(calls_->children_of(window), box ? calls_->dialog_default(window) : std::nullopt);
    windows.push_back(std::move(watched));
  }
  return windows;
}

void EngineWindows::press(std::uint64_t window, int button) const {
  if (!calls_) return;
  struct Find {
    const Calls* calls;
    int id;
    HWND found;
  } find{calls_.get(), button, nullptr};
  calls_->enum_children(
      as_window(window),
      [](HWND child, LPARAM context) -> BOOL {
        auto& [calls, id, found] = *reinterpret_cast<Find*>(context);
        if (calls->control_id(child) != id) return TRUE;
        found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&find));
  // To the button's parent, which a click notifies (the box itself, or a
  // host window inside it).
  const HWND notified = find.found != nullptr ? calls_->parent(find.found) : as_window(window);
  calls_->post_message(notified, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(find.found));
}

void EngineWindows::cancel(std::uint64_t window) const {
  if (!calls_) return;
  calls_->post_message(as_window(window), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  calls_->post_message(as_window(window), WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0010001));
}

}  // namespace velmo
