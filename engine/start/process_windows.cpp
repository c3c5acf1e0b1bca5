#include <windows.h>

#include <array>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "common/phase_marks.h"
#include "common/test_pause.h"
#include "common/win32.h"
#include "engine/start/image_check.h"
#include "engine/start/inherited_handles.h"
#include "engine/folders/path_hold.h"
#include "engine/start/process.h"

namespace velmo {
namespace {

// Inheritable duplicates of the launcher's standard handles, where it has them.
Result<std::array<UniqueHandle, 3>> inheritable_standard_handles() {
  std::array<UniqueHandle, 3> duplicates;
  const std::array<DWORD, 3> ids = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    HANDLE own = GetStdHandle(ids[i]);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &duplicate, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      return last_error();
    }
    duplicates[i].reset(duplicate);
  }
  return duplicates;
}

struct DeleteAttributeList {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const { DeleteProcThreadAttributeList(list); }
};

// A process-thread attribute list naming the handles to inherit, deleted
// with its owner once it has been initialized.
class HandleListAttribute {
 public:
  static Result<HandleListAttribute> make(std::vector<HANDLE> handles) {
    HandleListAttribute attribute;
    attribute.handles_ = std::move(handles);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute.storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute.storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return last_error();
    attribute.list_.reset(list);
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, attribute.handles_.data(),
                                   attribute.handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return last_error();
    }
    return attribute;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_.get(); }

 private:
  // Moved, both keep their storage, which the list points into.
  std::vector<HANDLE> handles_;
  std::vector<std::uint8_t> storage_;
  std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, DeleteAttributeList> list_;
};

}  // namespace

void end_unstarted(HANDLE process, const ProcessEnding& calls) {
  calls.terminate(process, 1603);
  calls.wait(process, INFINITE);
}

void end_unstarted(HANDLE process) {
  end_unstarted(process, {[](HANDLE p, UINT code) { return TerminateProcess(p, code); },
                          [](HANDLE p, DWORD time) { return WaitForSingleObject(p, time); }});
}

Result<EngineProcess> start_engine(EngineStartRequest request) {
  const EngineStartPaths& paths = request.paths;
  const HeldFolder& run_folder = request.run_folder;
  const StagedFile& engine_file = request.engine_file;
  if (!engine_file.created || !engine_file.hold.valid()) return Error::os(ERROR_INVALID_HANDLE);
  // 1. The path: every folder from the volume root to the run folder held
  //    and the last one the run folder the run holds; the engine file in it
  //    is held since staging. Held since the folders were made, the path
  //    only has to still lead there; otherwise it is held here until return.
  if (!run_folder.identity) return Error::os(ERROR_INVALID_HANDLE);
  const FileIdentity& run_folder_identity = *run_folder.identity;
  PathHold path;
  if (request.path_held_from_root) {
    if (Status same = check_start_path(paths.run_folder, run_folder_identity); !same) return same.error();
  } else {
    Result<PathHold> walked = hold_path_from_root(paths.run_folder, run_folder_identity);
    if (!walked) return walked.error();
    path = std::move(*walked);
  }
  mark_phase("start-path-checked");

  // 2. Inherited: the standard handles' duplicates, named in a list, and no
  //    other handle; with none, nothing.
  Result<std::array<UniqueHandle, 3>> standard = inheritable_standard_handles();
  if (!standard) return standard.error();
  std::array<std::uintptr_t, 3> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    numbers[i] = reinterpret_cast<std::uintptr_t>((*standard)[i].valid() ? (*standard)[i].get() : nullptr);
  }
  const Inheritance inheritance = plan_inheritance(numbers);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  std::optional<HandleListAttribute> attribute;
  if (inheritance.inherit_handles) {
    std::vector<HANDLE> list;
    for (const std::uintptr_t handle : inheritance.list) list.push_back(reinterpret_cast<HANDLE>(handle));
    Result<HandleListAttribute> made = HandleListAttribute::make(std::move(list));
    if (!made) return made.error();
    attribute = std::move(*made);
    startup.lpAttributeList = attribute->list();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  if (inheritance.use_standard_handles) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = (*standard)[0].get();
    startup.StartupInfo.hStdOutput = (*standard)[1].get();
    startup.StartupInfo.hStdError = (*standard)[2].get();
  }
  mark_phase("inheritance-set");
  pause_for_test(u"starting");

  // 3. Started suspended, from the held path. CreateProcessW takes no
  //    extended-length name (Wine refuses the prefixed form of a path that
  //    fits without it), so the engine path is in its plain form.
  PROCESS_INFORMATION started{};
  const BOOL created =
      CreateProcessW(wide(paths.engine_path), reinterpret_cast<wchar_t*>(request.command_line.data()), nullptr,
                     nullptr, inheritance.inherit_handles, flags, const_cast<char16_t*>(request.environment_block.data()),
                     wide(paths.working_folder), &startup.StartupInfo, &started);
  if (!created) return last_error();
  for (UniqueHandle& duplicate : *standard) duplicate.reset();
  EngineProcess engine{UniqueHandle(started.hProcess), UniqueHandle(started.hThread), UniqueHandle()};
  mark_phase("engine-created-suspended");

  // 4. Its image is the held engine, or it never runs.
  pause_for_test(u"engine-created");
  if (Status same = check_process_image(engine.process.get(), *engine_file.created); !same) {
    end_unstarted(engine.process.get());
    return same.error();
  }
  // 5. Tracked before it runs, so that every process it starts is in the
  //    job too. The job has no limits: closing it ends nothing, and what the
  //    setup leaves running (a program started with nowait) lives on.
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job.valid() && AssignProcessToJobObject(job.get(), engine.process.get())) engine.job = std::move(job);
  // 6. Let it run.
  if (ResumeThread(engine.thread.get()) == static_cast<DWORD>(-1)) {
    const Error failure = last_error();
    end_unstarted(engine.process.get());
    return failure;
  }
  return engine;
}

}  // namespace velmo
