// Reads a file's or folder's DACL back, for the tests of the run folder.
//
// security_probe PATH
//   prints "dacl=<the DACL in SDDL>" and "user=<this process's user SID>",
//   or "error=<GetLastError>". Exits 0 either way; usage errors exit 100.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: security_probe PATH\n", stderr);
    return 100;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = GetNamedSecurityInfoW(argv[1], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                           nullptr, nullptr, &descriptor);
  wchar_t* sddl = nullptr;
  if (read != ERROR_SUCCESS) {
    std::printf("error=%lu\n", read);
    return 0;
  }
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                            &sddl, nullptr)) {
    std::printf("error=%lu\n", GetLastError());
    return 0;
  }
  std::printf("dacl=%ls\n", sddl);
  HANDLE token = nullptr;
  BYTE user[256];
  DWORD size = 0;
  wchar_t* sid = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
      GetTokenInformation(token, TokenUser, user, sizeof(user), &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
    std::printf("user=%ls\n", sid);
  }
  std::fflush(stdout);
  return 0;
}
