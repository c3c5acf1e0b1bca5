#include <windows.h>
#include <winternl.h>

#include <deque>
#include <vector>

#include "common/buffer_fill.h"
#include "common/link_rules.h"
#include "common/path.h"
#include "common/phase_marks.h"
#include "common/relative_file.h"
#include "common/test_pause.h"
#include "common/unique_handle.h"
#include "common/win32.h"
#include "engine/folders/held_access.h"
#include "engine/folders/hold.h"
#include "engine/folders/local_app_data.h"
#include "engine/folders/path_hold.h"

// ntdll exports that the SDK's user-mode headers leave out.
extern "C" {
NTSTATUS NTAPI NtOpenProcessToken(HANDLE process, ACCESS_MASK access, PHANDLE token);
NTSTATUS NTAPI NtQueryInformationToken(HANDLE token, TOKEN_INFORMATION_CLASS kind, PVOID data, ULONG length,
                                       PULONG returned);
NTSTATUS NTAPI RtlCreateAcl(PACL acl, ULONG length, ULONG revision);
NTSTATUS NTAPI RtlAddAccessAllowedAceEx(PACL acl, ULONG revision, ULONG flags, ACCESS_MASK mask, PSID sid);
NTSTATUS NTAPI RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, ULONG revision);
NTSTATUS NTAPI RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, BOOLEAN present, PACL dacl,
                                            BOOLEAN defaulted);
NTSTATUS NTAPI RtlSetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOLEAN defaulted);
NTSTATUS NTAPI NtQueryVolumeInformationFile(HANDLE handle, PIO_STATUS_BLOCK io, PVOID data, ULONG length,
                                            FS_INFORMATION_CLASS kind);
NTSTATUS NTAPI RtlSetControlSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL mask,
                                               SECURITY_DESCRIPTOR_CONTROL bits);
}

namespace velmo {
namespace {

constexpr ACCESS_MASK kFolderAccess = kHeldFolderAccess;
constexpr ULONG kFolderShare = kHeldFolderShare;
constexpr ULONG kFolderOptions = FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;

enum class FolderMode { create_or_open, open_only, create_new };

Error status_error(NTSTATUS status) { return Error::os(RtlNtStatusToDosError(status)); }

// Test builds only: with VELMO_TEST_VOLUME=no-acls or =remote, the traits
// claimed for every volume a run checks (Wine shows every volume as a local
// one that keeps ACLs); with "<kind>@<folder>", only for that folder and
// what is below it, by its final path in the plain form.
std::optional<VolumeTraits> volume_traits_for_test(HANDLE folder) {
  const std::optional<OsString> setting = test_setting(u"VELMO_TEST_VOLUME");
  if (!setting) return std::nullopt;
  const std::size_t at = setting->find(u'@');
  if (at != OsString::npos) {
    Result<OsString> place = final_path_name(folder);
    if (!place || !plain_final_path(*place).starts_with(OsStringView(*setting).substr(at + 1))) return std::nullopt;
  }
  const OsStringView kind = OsStringView(*setting).substr(0, at);
  if (kind == u"no-acls") return VolumeTraits{0, kDeviceDisk, 0};
  if (kind == u"remote") return VolumeTraits{kPersistentAcls, kDeviceNetworkFileSystem, kRemoteDevice};
  return std::nullopt;
}

Result<VolumeTraits> volume_traits(HANDLE folder) {
  if (std::optional<VolumeTraits> claimed = volume_traits_for_test(folder)) return *claimed;
  VolumeTraits traits;
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return last_error();
  traits.file_system_flags = flags;
  FILE_FS_DEVICE_INFORMATION device{};
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtQueryVolumeInformationFile(folder, &io, &device, sizeof(device), FileFsDeviceInformation);
  if (status < 0) return status_error(status);
  traits.device_type = device.DeviceType;
  traits.device_characteristics = device.Characteristics;
  return traits;
}

// Elevated, every folder the run lands in must be on a volume where what
// it makes private stays so, before anything is made there: where
// LOCALAPPDATA leads, and every folder reached through a link the run
// follows (a folder it makes, or finds as a plain folder, is on the volume
// of the folder that holds it). `named` is the folder as the refusal names it.
Status check_volume(HANDLE folder, OsStringView named) {
  Result<VolumeTraits> traits = volume_traits(folder);
  if (!traits) return traits.error();
  if (std::optional<std::string> refusal = volume_refusal(*traits, named)) {
    return Error::message(ErrorKind::other, std::move(*refusal));
  }
  return {};
}

Result<HeldFolder> held_folder(const PathStep& step, const HeldFolder* parent, UniqueHandle handle,
                               UniqueHandle link = {}, std::optional<OsString> nt_final_path = std::nullopt) {
  return HeldFolder{step.path, step.name, parent, std::move(handle), std::move(link), std::nullopt,
                    std::move(nt_final_path)};
}

// A folder this run made, and removes at the end: known by its identity.
Result<HeldFolder> made_folder(const PathStep& step, const HeldFolder* parent, UniqueHandle handle) {
  Result<FileIdentity> identity = file_identity(handle.get());
  if (!identity) return identity.error();
  Result<HeldFolder> folder = held_folder(step, parent, std::move(handle));
  if (folder) folder->identity = *identity;
  return folder;
}

Error refused(const PathStep& step) { return Error::message(ErrorKind::other, refused_link_text(step.path)); }

// Whatever is at the name, opened as itself, is a link.
bool is_link_at(HANDLE parent, const PathStep& step) {
  Result<UniqueHandle> entry = open_in_folder(parent, step.name, {FILE_READ_ATTRIBUTES, kFolderShare | FILE_SHARE_DELETE,
                                                                  FILE_OPEN, FILE_OPEN_REPARSE_POINT});
  return entry && is_link(parent, entry->get(), step.name);
}

// `check_volumes`: an elevated run checks the volume of a folder reached
// through a link before anything is made in it.
Result<HeldFolder> open_checked_folder(const HeldFolder* parent_folder, HANDLE parent, const PathStep& step,
                                       FolderMode mode, PSECURITY_DESCRIPTOR security, bool check_volumes) {
  std::optional<Error> creation;
  if (mode != FolderMode::open_only) {
    Result<UniqueHandle> made =
        open_in_folder(parent, step.name, {kFolderAccess, kFolderShare, FILE_CREATE, kFolderOptions, security});
    if (made) {
      if (mode == FolderMode::create_new) return made_folder(step, parent_folder, std::move(*made));
      return held_folder(step, parent_folder, std::move(*made));
    }
    if (made.error().os_code() != ERROR_ALREADY_EXISTS) return made.error();
    if (mode == FolderMode::create_new) return is_link_at(parent, step) ? refused(step) : made.error();
    creation = made.error();
  }
  Result<UniqueHandle> opened = open_in_folder(parent, step.name, {kFolderAccess, kFolderShare, FILE_OPEN, kFolderOptions});
  if (!opened) {
    // A file in the folder's place: the creation's error, as CreateDirectoryW gives it.
    if (creation && opened.error().os_code() == ERROR_DIRECTORY) return *creation;
    return opened.error();
  }
  // The parent's final path is read once, where the one above did not read it.
  std::optional<OsString> parent_final = parent_folder ? parent_folder->nt_final_path : std::nullopt;
  if (!parent_final) {
    if (Result<OsString> found = nt_final_path(parent)) parent_final = std::move(*found);
  }
  std::optional<OsString> entry_final;
  if (!is_link_below(parent_final.value_or(OsString()), opened->get(), step.name, entry_final)) {
    return held_folder(step, parent_folder, std::move(*opened), {}, std::move(entry_final));
  }

  const std::optional<std::vector<std::uint8_t>> claimed = link_owner_for_test();
  Result<std::vector<std::uint8_t>> owner = claimed ? Result(*claimed) : owner_sid(opened->get());
  if (!owner || !is_trusted_link_owner(*owner)) return refused(step);
  // An administrator's link: hold it, and the folder it leads to.
  Result<UniqueHandle> target =
      open_in_folder(parent, step.name, {kFolderAccess, kFolderShare, FILE_OPEN, FILE_DIRECTORY_FILE});
  if (!target) return target.error();
  if (check_volumes) {
    if (Status volume = check_volume(target->get(), step.path); !volume) return volume.error();
  }
  return held_folder(step, parent_folder, std::move(*target), std::move(*opened));
}

// Holds every folder from the product folder down to `target`; the last one
// is made as `last_mode` says, the ones on the way are created unless
// nothing may be.
Status hold_down_to(RunHandles& handles, const HeldFolder& product, OsStringView target, FolderMode last_mode,
                    PSECURITY_DESCRIPTOR last_security, bool check_volumes) {
  const std::optional<std::vector<PathStep>> steps = steps_below(product.path, target);
  if (!steps) return Error::os(ERROR_BAD_PATHNAME);
  const HeldFolder* parent = &product;
  for (std::size_t i = 0; i < steps->size(); ++i) {
    const PathStep& step = (*steps)[i];
    if (const HeldFolder* held = handles.find(step.path)) {
      parent = held;
      continue;
    }
    const bool last = i + 1 == steps->size();
    const FolderMode mode =
        last ? last_mode : (last_mode == FolderMode::open_only ? FolderMode::open_only : FolderMode::create_or_open);
    if (mode == FolderMode::create_new) pause_for_test(u"run-folder", step.name);
    Result<HeldFolder> folder =
        open_checked_folder(parent, parent->handle.get(), step, mode, last ? last_security : nullptr, check_volumes);
    if (!folder) return folder.error();
    handles.folders.push_back(std::move(*folder));
    parent = &handles.folders.back();
  }
  return {};
}

// The engine's TEMP, new in the new run folder: nobody else has had a
// handle to it, so nobody can hand it back to the user.
Status hold_temp_folder(const RunContext& context, RunHandles& handles, PSECURITY_DESCRIPTOR security,
                        bool check_volumes) {
  const HeldFolder* run_folder = handles.find(context.run_folder);
  const std::optional<OsString> name = file_name(context.engine_temp_folder);
  if (run_folder == nullptr || !name || parent_path(context.engine_temp_folder) != context.run_folder) {
    return Error::os(ERROR_BAD_PATHNAME);
  }
  Result<HeldFolder> folder =
      open_checked_folder(run_folder, run_folder->handle.get(), {*name, context.engine_temp_folder},
                          FolderMode::create_new, security, check_volumes);
  if (!folder) return folder.error();
  handles.folders.push_back(std::move(*folder));
  return {};
}

// The folders from the volume root to the one `folder` is open on, by its
// final path.
Result<PathHold> hold_from_root(HANDLE folder) {
  Result<OsString> place = final_path_name(folder);
  if (!place) return place.error();
  Result<FileIdentity> identity = file_identity(folder);
  if (!identity) return identity.error();
  return hold_path_from_root(*place, *identity);
}

// With `check_volumes`, the volume of the folder LOCALAPPDATA leads to is
// checked before anything is made there; refused, the product folder is
// still held when it is there already, made nothing, for the results line.
Status hold_product_folder(const OsString& product, RunHandles& handles, bool check_volumes) {
  const std::optional<OsString> base = parent_path(product);
  const std::optional<OsString> name = file_name(product);
  if (!base || base->empty() || !name) return Error::os(ERROR_BAD_PATHNAME);
  // LOCALAPPDATA is the user's choice of place and is taken as it is, links
  // and all, once checked: what the engine is given comes from the held
  // folders' final paths. What is missing of it is made through the handle
  // that was checked.
  Result<HeldLocalAppData> local_app_data = hold_local_app_data(*base);
  if (!local_app_data) return local_app_data.error();
  mark_phase("local-app-data-held");
  pause_for_test(u"local-app-data-held");
  const Status volume =
      check_volumes ? check_volume(local_app_data->existing.get(), local_app_data->existing_path) : Status();
  if (!volume && !local_app_data->missing.empty()) return volume;
  const FolderMode mode = volume ? FolderMode::create_or_open : FolderMode::open_only;
  // Held from the volume root down, each folder in the one before, to where
  // LOCALAPPDATA leads: the start holds and checks this chain instead of
  // walking the path again. Where it cannot be had, the start walks.
  HANDLE base_folder = local_app_data->existing.get();
  if (Result<PathHold> chain = hold_from_root(base_folder)) {
    handles.above_product = std::move(chain->folders);
    base_folder = handles.above_product.back().get();
  }
  mark_phase("chain-from-root-held");
  std::deque<HeldFolder> made;
  OsString made_path = local_app_data->existing_path;
  for (const OsString& missing : local_app_data->missing) {
    made_path = join_path(made_path, missing);
    Result<HeldFolder> folder = open_checked_folder(made.empty() ? nullptr : &made.back(), base_folder,
                                                    {missing, made_path}, mode, nullptr, check_volumes);
    if (!folder) return folder.error();
    made.push_back(std::move(*folder));
    base_folder = made.back().handle.get();
  }
  Result<HeldFolder> folder =
      open_checked_folder(nullptr, base_folder, {*name, product}, mode, nullptr, check_volumes);
  if (!folder) return volume ? folder.error() : volume;
  handles.folders.push_back(std::move(*folder));
  // The folders made on the way are links of the chain too; an
  // administrator's link among them breaks it.
  for (HeldFolder& on_the_way : made) {
    if (on_the_way.link.valid()) handles.release_above_product();
    if (handles.above_product.empty()) break;
    handles.above_product.push_back(std::move(on_the_way.handle));
  }
  return volume;
}

Result<std::vector<std::uint8_t>> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  return fill_growing<std::uint8_t>(64, [&](std::uint8_t* data, std::size_t size) -> FillStep {
    ULONG returned = 0;
    const NTSTATUS status = NtQueryInformationToken(token, kind, data, static_cast<ULONG>(size), &returned);
    if (status >= 0) return Filled{size};
    if (returned <= size) return status_error(status);
    return TooSmall{returned};
  });
}

}  // namespace

Result<std::optional<PrivateSecurity>> private_security(PrivateObject object) {
  HANDLE raw_token = nullptr;
  NTSTATUS status = NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token);
  if (status < 0) return status_error(status);
  const UniqueHandle token(raw_token);
  Result<std::vector<std::uint8_t>> elevation = token_information(token.get(), TokenElevation);
  if (!elevation) return elevation.error();
  if (reinterpret_cast<const TOKEN_ELEVATION*>(elevation->data())->TokenIsElevated == 0) {
    return std::optional<PrivateSecurity>();
  }
  Result<std::vector<std::uint8_t>> user = token_information(token.get(), TokenUser);
  if (!user) return user.error();
  const auto* user_sid = static_cast<const std::uint8_t*>(reinterpret_cast<const TOKEN_USER*>(user->data())->User.Sid);

  const auto sid_of = [&](Trustee trustee) -> const std::uint8_t* {
    switch (trustee) {
      case Trustee::administrators: return kAdministratorsSid.data();
      case Trustee::local_system: return kLocalSystemSid.data();
      case Trustee::user: return user_sid;
    }
    return nullptr;
  };
  const std::vector<AccessGrant> grants = private_grants(object);
  std::size_t size = sizeof(ACL);
  for (const AccessGrant& grant : grants) {
    size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sid_length(sid_of(grant.trustee));
  }

  std::optional<PrivateSecurity> security(std::in_place);
  security->acl.resize((size + 3) & ~std::size_t{3});
  auto* acl = reinterpret_cast<PACL>(security->acl.data());
  if ((status = RtlCreateAcl(acl, static_cast<ULONG>(security->acl.size()), ACL_REVISION)) < 0) {
    return status_error(status);
  }
  for (const AccessGrant& grant : grants) {
    const ULONG flags = grant.inherited ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    status = RtlAddAccessAllowedAceEx(acl, ACL_REVISION, flags, grant.mask,
                                      const_cast<std::uint8_t*>(sid_of(grant.trustee)));
    if (status < 0) return status_error(status);
  }
  // The owner may always rewrite the DACL: Administrators, whatever the
  // token's default owner is.
  if ((status = RtlCreateSecurityDescriptor(&security->descriptor, SECURITY_DESCRIPTOR_REVISION)) < 0 ||
      (status = RtlSetOwnerSecurityDescriptor(&security->descriptor,
                                              const_cast<std::uint8_t*>(kAdministratorsSid.data()), FALSE)) < 0 ||
      (status = RtlSetDaclSecurityDescriptor(&security->descriptor, TRUE, acl, FALSE)) < 0 ||
      (status = RtlSetControlSecurityDescriptor(&security->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) < 0) {
    return status_error(status);
  }
  return security;
}

Status set_private_dacl(HANDLE handle, const PrivateSecurity& security, const FileCalls& calls) {
  Result<UniqueHandle> writable = reopen(handle, {WRITE_DAC | READ_CONTROL, kShareAll, FILE_OPEN, 0}, calls);
  if (!writable) return writable.error();
  const NTSTATUS status =
      calls.set_security(writable->get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                         const_cast<SECURITY_DESCRIPTOR*>(&security.descriptor));
  if (status < 0) return status_error(status);
  return {};
}

Status hold_run_folders(const RunContext& context, RunHandles& handles) {
  const std::optional<OsString> product = parent_path(context.logs_folder);
  if (!product) return Error::os(ERROR_BAD_PATHNAME);
  Result<std::optional<PrivateSecurity>> security = private_security(PrivateObject::run_folder);
  if (!security) return security.error();
  mark_phase("security-read");
  handles.elevated = security->has_value();
  // Elevated, what the run makes private must stay so wherever it lands.
  const bool check_volumes = handles.elevated;
  Status held = hold_product_folder(*product, handles, check_volumes);
  if (handles.folders.empty()) return held;
  mark_phase("product-folder-held");
  const HeldFolder& product_folder = handles.folders.front();
  pause_for_test(u"product-held", file_name(context.run_folder).value_or(OsString()));

  if (held) {
    held = hold_down_to(handles, product_folder, context.logs_folder, FolderMode::create_or_open, nullptr,
                        check_volumes);
  }
  mark_phase("logs-folder-held");
  if (held) {
    PSECURITY_DESCRIPTOR descriptor = *security ? &(*security)->descriptor : nullptr;
    held = hold_down_to(handles, product_folder, context.run_folder, FolderMode::create_new, descriptor,
                        check_volumes);
    mark_phase("run-folder-held");
    if (held) held = hold_temp_folder(context, handles, descriptor, check_volumes);
  }
  if (!held && handles.find(context.logs_folder) == nullptr) {
    (void)hold_down_to(handles, product_folder, context.logs_folder, FolderMode::open_only, nullptr, check_volumes);
  }
  return held;
}

}  // namespace velmo
