#pragma once

// What several tests of the Windows layer need: a folder of their own and
// the token's user.

#include <windows.h>
#include <sddl.h>

#include <string>

#include "common/unique_handle.h"

namespace velmo {

// "<TEMP><name>-<process id>", made; empty when it cannot be.
inline std::wstring make_test_folder(const std::wstring& name) {
  wchar_t temp[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, temp) == 0) return {};
  const std::wstring folder = std::wstring(temp) + name + L"-" + std::to_wstring(GetCurrentProcessId());
  return CreateDirectoryW(folder.c_str(), nullptr) ? folder : std::wstring();
}

// This process's user as a SID string, or empty.
inline std::wstring token_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  UniqueHandle token(raw);
  BYTE data[256];
  DWORD size = 0;
  wchar_t* text = nullptr;
  if (!GetTokenInformation(token.get(), TokenUser, data, sizeof(data), &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(data)->User.Sid, &text)) {
    return {};
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

}  // namespace velmo
