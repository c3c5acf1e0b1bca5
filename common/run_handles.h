#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "common/os_string.h"
#include "common/process_identity.h"
#include "common/relative_file.h"
#include "common/unique_handle.h"

namespace velmo {

// What one run holds open from the creation of its folders until the
// removal of what it staged: the product's folders, each opened without
// following a link and held without delete sharing so that nobody can
// rename or replace it meanwhile, and the staged files.

struct HeldFolder {
  OsString path;                       // as the run context spells it
  OsString name;                       // its name in `parent`
  const HeldFolder* parent = nullptr;  // null for the product folder
  UniqueHandle handle;                 // the folder itself
  UniqueHandle link;                   // an administrator's link in its place, held too
  std::optional<FileIdentity> identity;   // of the folders the run made new, to remove them
  std::optional<OsString> nt_final_path;  // as nt_final_path gives it, where the run read it
};

struct StagedFile {
  OsString name;                         // in the run folder
  std::optional<FileIdentity> created;   // the file this run created there
  std::uint64_t written = 0;             // bytes written into it
  UniqueHandle hold;                     // read sharing only, from staging to removal
};

// A log the run created itself in the logs folder, held with read and write
// sharing but no delete sharing: the engine can open and write it, nobody can
// rename, replace or delete it, and the run reads it back through `hold`.
struct OwnLog {
  OsString name;                        // in the logs folder
  std::optional<FileIdentity> created;  // the file this run created there
  UniqueHandle hold;                    // read access, from creation to the removal
};

struct RunHandles {
  // The folders above the product folder, from the volume root down, each
  // opened in the one before without following a link, held from the
  // creation of the run's folders until the engine is started. Empty when
  // they could not be held so (a final path Wine does not give).
  std::vector<UniqueHandle> above_product;
  std::deque<HeldFolder> folders;  // parents first; a deque keeps `parent` valid
  StagedFile engine;
  StagedFile slice;
  OwnLog engine_log;     // the default engine log, when no /LOG= named another
  OwnLog companion_log;  // and its silent companion
  // The engine's group still running once the engine had ended (a program
  // the setup started without waiting): its TEMP stays for them.
  std::vector<ProcessIdentity> engine_group_left;
  // Elevated: the run made its folders private, Administrators their owner.
  bool elevated = false;

  // The held folder whose path is exactly `path`, if the run holds it.
  const HeldFolder* find(OsStringView path) const {
    for (const HeldFolder& folder : folders) {
      if (folder.path == path) return &folder;
    }
    return nullptr;
  }
  HeldFolder* find(OsStringView path) {
    return const_cast<HeldFolder*>(static_cast<const RunHandles*>(this)->find(path));
  }

  // Lets go of everything, children before their parents.
  void release() {
    engine.hold.reset();
    slice.hold.reset();
    engine_log.hold.reset();
    companion_log.hold.reset();
    while (!folders.empty()) folders.pop_back();
    release_above_product();
  }
  void release_above_product() {
    while (!above_product.empty()) above_product.pop_back();
  }
};

}  // namespace velmo
