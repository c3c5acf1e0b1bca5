#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/relative_file.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "common/write_loop.h"
#include "payload/file_removal.h"
#include "payload/resources.h"
#include "payload/staging.h"
#include "payload/stale_runs.h"

namespace velmo {
namespace {

constexpr ULONG kFileOptions = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;

// A view of a file mapping, unmapped with its owner.
struct UnmapView {
  void operator()(const void* view) const { UnmapViewOfFile(view); }
};
using MappedView = std::unique_ptr<const void, UnmapView>;

Status compare_with_resource(HANDLE file, std::uint16_t id) {
  Result<ResourceView> resource = load_resource(id);
  if (!resource) return resource.error();
  const Error changed = Error::message(ErrorKind::invalid_data, std::string(kStagedFileChangedText));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return last_error();
  if (size.QuadPart != resource->size) return changed;
  UniqueHandle mapping(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) return last_error();
  const MappedView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (!view) return last_error();
  if (std::memcmp(view.get(), resource->data, resource->size) != 0) return changed;
  return {};
}

void remove_staged_file(const HeldFolder& run_folder, StagedFile& file) {
  file.hold.reset();  // it shares no deleting, not even with this process
  if (file.created) (void)remove_entry(run_folder.handle.get(), file.name, false, *file.created);
}

// The engine's TEMP and whatever the engine left in it, once more only when
// it is the folder this run created.
void remove_temp_folder(const HeldFolder& run_folder, HeldFolder* temp) {
  if (temp == nullptr || temp->parent != &run_folder || !temp->identity) return;
  temp->handle.reset();  // it shares no deleting
  (void)remove_tree(run_folder.handle.get(), temp->name, *temp->identity);
}

// Programs the setup started and left running use the engine's TEMP: it
// stays, with a note of them in the run folder for a later run's sweep.
void leave_temp_folder(const HeldFolder& run_folder, HeldFolder* temp, const std::vector<ProcessIdentity>& left) {
  if (temp != nullptr) temp->handle.reset();  // a later run removes it
  Result<UniqueHandle> note = open_in_folder(run_folder.handle.get(), kProcessesLeftName,
                                             {GENERIC_WRITE, 0, FILE_CREATE, kFileOptions});
  if (!note) return;
  const std::string text = format_processes_left(left);
  (void)write_in_chunks(reinterpret_cast<const std::byte*>(text.data()), text.size(), kStagingChunkSize,
                        [&](const std::byte* data, std::uint32_t size) { return write_file(note->get(), data, size); });
}

}  // namespace

Status stage_resource(std::uint16_t id, const HeldFolder& run_folder, StagedFile& file, SourcePages source) {
  Result<UniqueHandle> created = open_in_folder(
      run_folder.handle.get(), file.name,
      {GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, FILE_CREATE, kFileOptions | FILE_SEQUENTIAL_ONLY});
  if (!created) {
    // Anything already at the name, a file or a link, is never opened.
    if (created.error().os_code() == ERROR_ALREADY_EXISTS) return Error::os(ERROR_FILE_EXISTS);
    return created.error();
  }
  Result<FileIdentity> identity = file_identity(created->get());
  if (!identity) return identity.error();
  file.created = *identity;

  Result<ResourceView> resource = load_resource(id);
  if (!resource) return resource.error();

  Status written = write_in_chunks(resource->data, resource->size, kStagingChunkSize,
                                   [&](const std::byte* data, std::uint32_t size) {
                                     Result<std::uint32_t> accepted = write_file(created->get(), data, size);
                                     if (accepted) file.written += std::min(*accepted, size);
                                     return accepted;
                                   });
  if (source == SourcePages::released) release_resource_pages(*resource);
  return written;
}

Status hold_staged_file(const HeldFolder& run_folder, StagedFile& file,
                        std::optional<std::uint16_t> compare_with) {
  // Read sharing only: the loader and the engine can still read it, nobody
  // can change, rename or delete it. A link put in its place is not followed.
  Result<UniqueHandle> held =
      open_in_folder(run_folder.handle.get(), file.name, {GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, kFileOptions});
  if (!held) return held.error();
  Result<FileIdentity> identity = file_identity(held->get());
  if (!identity) return identity.error();
  if (!file.created || *identity != *file.created) {
    return Error::message(ErrorKind::invalid_data, std::string(kStagedFileChangedText));
  }
  if (compare_with) {
    if (Status same = compare_with_resource(held->get(), *compare_with); !same) return same;
  }
  file.hold = std::move(*held);
  return {};
}

void remove_staged_payload(const RunContext& context, RunHandles& handles) {
  if (HeldFolder* run_folder = handles.find(context.run_folder)) {
    remove_staged_file(*run_folder, handles.engine);
    if (context.slice_flag) remove_staged_file(*run_folder, handles.slice);
    if (handles.engine_group_left.empty()) {
      remove_temp_folder(*run_folder, handles.find(context.engine_temp_folder));
    } else {
      leave_temp_folder(*run_folder, handles.find(context.engine_temp_folder), handles.engine_group_left);
    }
    // Its own handle shares no deleting either: close it, then open the
    // folder again in its held parent and remove it if it is still the one
    // this run created and it is empty.
    const std::optional<FileIdentity> identity = run_folder->identity;
    run_folder->handle.reset();
    if (run_folder->parent != nullptr && identity) {
      (void)remove_entry(run_folder->parent->handle.get(), run_folder->name, true, *identity);
    }
  }
}

}  // namespace velmo
