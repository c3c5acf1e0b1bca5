#include <windows.h>

#include <memory>
#include <utility>

#include "common/phase_marks.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "engine/run_engine.h"
#include "launcher/launch_sequence.h"
#include "launcher/system_message.h"
#include "payload/resources.h"

namespace velmo {
namespace {

// The named mutex, owned from its creation until its release.
class WindowsInstanceLock final : public InstanceLock {
 public:
  explicit WindowsInstanceLock(UniqueHandle mutex) : mutex_(std::move(mutex)) { mark_phase("lock-taken"); }

  void release() override {
    if (!mutex_.valid()) return;
    ReleaseMutex(mutex_.get());
    mutex_.reset();
    mark_phase("lock-released");
  }

 private:
  UniqueHandle mutex_;
};

class WindowsSystem final : public LauncherSystem {
 public:
  OsString command_line() override {
    const wchar_t* line = GetCommandLineW();
    return line ? from_wide(line, wcslen(line)) : OsString();
  }

  MonotonicInstant monotonic_now() override { return velmo::monotonic_now(); }

  Result<std::unique_ptr<InstanceLock>> acquire_instance_lock() override {
    const OsString name(kInstanceLockName);
    UniqueHandle mutex(CreateMutexW(nullptr, TRUE, wide(name)));
    if (!mutex.valid()) return last_error();
    if (GetLastError() == ERROR_ALREADY_EXISTS) return std::unique_ptr<InstanceLock>();
    return std::unique_ptr<InstanceLock>(std::make_unique<WindowsInstanceLock>(std::move(mutex)));
  }

  std::optional<OsString> environment_variable(OsStringView name) override {
    return velmo::environment_variable(name);
  }

  Result<OsString> full_path(OsStringView path) override { return full_path_name(path); }

  std::uint64_t system_time() override {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  }

  std::uint32_t process_id() override { return GetCurrentProcessId(); }

  Result<ResourceView> load_resource(std::uint16_t id) override { return velmo::load_resource(id); }

  EngineRun run_engine(const RunContext& context) override {
    mark_phase("workspace-ready");
    return velmo::run_engine(context);
  }

  SystemMessage system_message(std::uint32_t code) override {
    return velmo::system_message(code);
  }

  // user32 is loaded only here, when a box is shown: as a load-time import it
  // would cost every run its start-up, and a run shows a box only on a
  // failure of its own. From the system folder alone, never by search; if it
  // cannot be had, no box is shown and the exit code stays what it is.
  void show_message_box(std::string_view text, std::string_view caption) override {
    HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (user32 == nullptr) return;
    using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    // Through void (*)(), which GCC takes as the generic function pointer
    // type, to the real signature.
    const auto message_box = reinterpret_cast<MessageBoxWFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "MessageBoxW")));
    if (message_box == nullptr) return;
    const OsString wide_text = to_os_string(text);
    const OsString wide_caption = to_os_string(caption);
    message_box(nullptr, wide(wide_text), wide(wide_caption), MB_ICONERROR);
  }
};

}  // namespace
}  // namespace velmo

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  velmo::mark_phase("entry");
  // Only the system folder is searched for DLLs: the launcher is started
  // elevated from download folders that may hold planted DLLs.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Junctions that a non-administrator made are ignored where Windows knows
  // how (redirection trust); elsewhere, Wine included, the call fails or
  // does nothing and the run goes on without it.
  PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY redirection_trust{};
  redirection_trust.EnforceRedirectionTrust = 1;
  SetProcessMitigationPolicy(ProcessRedirectionTrustPolicy, &redirection_trust, sizeof(redirection_trust));
  velmo::WindowsSystem system;
  const UINT exit_code = velmo::run_launch_sequence(system);
  velmo::mark_phase("exit");
  velmo::write_phase_marks();
  ExitProcess(exit_code);
}
