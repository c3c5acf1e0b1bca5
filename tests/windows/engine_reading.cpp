// Prints what the installer engine would read from this program's command
// line (engine/command_line/reading.h), so that tests can set it beside what the
// real engine reports, and beside what the launcher hands it.
//
//   engine_reading ANY COMMAND LINE
//     one line: a JSON array of the parameters after the program name
//   VELMO_ENGINE_READING=launcher engine_reading ANY COMMAND LINE
//     one line: a JSON object, how the launcher started with this command
//     line would build the engine's:
//       {"command_line": "...", "command_line_units": [...], "parameters": [...]}
//     the line without its zero unit, as text and as UTF-16 units, and the
//     parameters the engine reads from it after the engine path.
//     VELMO_ENGINE_READING_ENGINE is the engine path (default
//     C:\run\setup.exe), VELMO_ENGINE_READING_LOG the default engine log
//     path (default C:\logs\setup.log).
//
// Text is UTF-8, each unpaired surrogate as U+FFFD. Exits 0, or 2 when the
// mode is unknown.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/os_string.h"
#include "engine/command_line/arguments.h"
#include "engine/command_line/building.h"
#include "engine/command_line/reading.h"
#include "launcher/command_line.h"

namespace {

using velmo::OsString;

std::optional<OsString> variable(const wchar_t* name) {
  std::vector<wchar_t> value(64);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (length < value.size()) return OsString(reinterpret_cast<const char16_t*>(value.data()), length);
    value.resize(length);
  }
}

std::string json_string(const OsString& units) {
  std::string out = "\"";
  for (const char c : velmo::to_utf8_lossy(units)) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string json_strings(const std::vector<OsString>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + json_string(list[i]);
  return out + "]";
}

std::string json_units(const OsString& units) {
  std::string out = "[";
  for (std::size_t i = 0; i < units.size(); ++i) {
    out += (i ? "," : "") + std::to_string(static_cast<unsigned>(units[i]));
  }
  return out + "]";
}

std::string launcher_built(const OsString& own_line) {
  const OsString engine = variable(L"VELMO_ENGINE_READING_ENGINE").value_or(u"C:\\run\\setup.exe");
  OsString log_path = variable(L"VELMO_ENGINE_READING_LOG").value_or(u"C:\\logs\\setup.log");
  const velmo::LauncherReading reading = velmo::read_launcher_command_line(own_line);
  const velmo::EngineArguments arguments = velmo::build_engine_arguments(reading.arguments, log_path);
  OsString line = velmo::build_engine_command_line(engine, own_line, reading.ranges, arguments);
  line.pop_back();
  return "{\"command_line\":" + json_string(line) + ",\"command_line_units\":" + json_units(line) +
         ",\"parameters\":" + json_strings(velmo::read_engine_command_line(line).parameters) + "}";
}

}  // namespace

int wmain(int, wchar_t**) {
  const OsString own_line(reinterpret_cast<const char16_t*>(GetCommandLineW()));
  const std::optional<OsString> mode = variable(L"VELMO_ENGINE_READING");
  std::string out;
  if (!mode) {
    out = json_strings(velmo::read_engine_command_line(own_line).parameters);
  } else if (*mode == u"launcher") {
    out = launcher_built(own_line);
  } else {
    std::fprintf(stderr, "engine_reading: VELMO_ENGINE_READING is launcher or unset\n");
    return 2;
  }
  out += '\n';
  _setmode(_fileno(stdout), _O_BINARY);  // one line feed, no carriage return
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}
