#pragma once

// Shared by the fuzz targets: turning fuzz bytes into UTF-16 units, and
// independently written readers of command lines: the launcher's and the
// installer engine's, and of the launcher's switches.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/os_string.h"
#include "common/unit_range.h"
#include "engine/command_line/switches.h"

namespace velmo::fuzz {

// Units that random bytes would almost never form: surrogate halves, blanks
// that are not the Windows argument separators, letters that fold outside
// ASCII, zero.
constexpr char16_t kNotableUnits[] = {
    0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00, 0x00A0, 0x3000, 0x2028, 0xFEFF,
    0xFFFD, 0xFFFF, 0x00E9, 0x00C9, 0x0131, 0xFF33, 0x4E2D, 0x65E5, 0x5FD7, 0x00FF,
    0x0178, 0x03B1, 0x0391, 0x0430, 0x0410, 0x000B, 0x000C, 0x0085, 0x000A, 0x0000,
};

// Byte 0x00-0x7F: that ASCII unit. 0x80-0xEF: a unit of kNotableUnits.
// 0xF0-0xFF: the next two bytes as one little-endian unit.
inline OsString decode_units(const std::uint8_t* data, std::size_t size) {
  OsString units;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b < 0x80) {
      units.push_back(b);
    } else if (b < 0xF0) {
      units.push_back(kNotableUnits[(b - 0x80) % std::size(kNotableUnits)]);
    } else if (i + 2 < size) {
      units.push_back(static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8)));
      i += 2;
    } else {
      break;
    }
  }
  return units;
}

// Pieces separated by zero units; an empty input gives one empty piece.
inline std::vector<OsString> split_at_zero(const OsString& units) {
  std::vector<OsString> pieces(1);
  for (char16_t u : units) {
    if (u == 0) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(u);
    }
  }
  return pieces;
}

inline std::string hex_units(OsStringView units) {
  std::string out;
  char buffer[8];
  for (char16_t u : units) {
    std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(u));
    out += buffer;
  }
  return out;
}

// Reports a broken property with the units involved, then aborts so that
// libFuzzer keeps the input as a crash artefact.
[[noreturn]] inline void fail(const char* what, OsStringView a = {}, OsStringView b = {}) {
  std::fprintf(stderr, "property broken: %s\n  a: %s\n  b: %s\n", what, hex_units(a).c_str(),
               hex_units(b).c_str());
  std::abort();
}

inline void check(bool ok, const char* what, OsStringView a = {}, OsStringView b = {}) {
  if (!ok) fail(what, a, b);
}

inline OsString joined(const std::vector<OsString>& list) {
  OsString out;
  for (const OsString& item : list) out += item + u'|';
  return out;
}

// The lists are joined with "|" only for the report.
inline void check(bool ok, const char* what, const std::vector<OsString>& a,
                  const std::vector<OsString>& b) {
  if (!ok) fail(what, joined(a), joined(b));
}

struct ReferenceLauncherReading {
  std::size_t program_end = 0;  // the unit after the program name
  std::vector<OsString> arguments;
  std::vector<UnitRange> ranges;  // where each argument stood
};

// The launcher's reading as one pass: the program name as Windows delimits
// it (quotes toggle, only a space or a tab outside quotes ends it), then the
// engine's rules (units 1 to 32 separate outside quotes, quotes toggle and
// vanish, all else is kept); the line ends at a zero unit.
inline ReferenceLauncherReading reference_launcher_reading(OsStringView line) {
  ReferenceLauncherReading result;
  enum class Mode { program, between, argument } mode = Mode::program;
  bool quoting = false;
  OsString current;
  std::size_t begin = 0;
  std::size_t i = 0;
  for (; i < line.size() && line[i] != 0; ++i) {
    const char16_t u = line[i];
    if (mode == Mode::program) {
      if (u == u'"') {
        quoting = !quoting;
      } else if ((u == u' ' || u == u'\t') && !quoting) {
        result.program_end = i;
        mode = Mode::between;
        quoting = false;
      }
      continue;
    }
    const bool separator = u <= 0x20;
    if (mode == Mode::between) {
      if (separator) continue;
      begin = i;
      mode = Mode::argument;
    }
    if (separator && !quoting) {
      result.arguments.push_back(current);
      result.ranges.push_back({begin, i});
      current.clear();
      mode = Mode::between;
    } else if (u == u'"') {
      quoting = !quoting;
    } else {
      current.push_back(u);
    }
  }
  if (mode == Mode::program) result.program_end = i;
  if (mode == Mode::argument) {
    result.arguments.push_back(current);
    result.ranges.push_back({begin, i});
  }
  return result;
}

// The row of the launcher's switches that `argument` is, the first it
// matches, if any. Only the rows are the product's: an argument matches a
// row's text whole or as its beginning, as the row's form says, its letters
// in either case, and a unit outside ASCII matches no letter.
inline const LauncherSwitch* reference_switch(OsStringView argument) {
  const auto fold = [](char16_t u) { return u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + (u'a' - u'A')) : u; };
  for (const LauncherSwitch& row : kLauncherSwitches) {
    bool fits = false;
    switch (row.form) {
      case SwitchForm::whole: fits = argument.size() == row.text.size(); break;
      case SwitchForm::prefix: fits = argument.size() >= row.text.size(); break;
    }
    for (std::size_t i = 0; fits && i < row.text.size(); ++i) {
      fits = fold(argument[i]) == fold(static_cast<unsigned char>(row.text[i]));
    }
    if (fits) return &row;
  }
  return nullptr;
}

struct ReferenceEngineReading {
  OsString program;
  std::vector<OsString> parameters;
};

// The installer engine's reading, as one scan that knows whether it is in
// the program name, between parameters or in one: units 1 to 32 separate
// outside quotes, quotes toggle and vanish, all else is kept; the line ends
// at a zero unit.
inline ReferenceEngineReading reference_engine_reading(OsStringView line) {
  ReferenceEngineReading reading;
  enum class Where { program, gap, parameter } where = Where::program;
  bool quoting = false;
  OsString current;
  for (char16_t u : line) {
    if (u == 0) break;
    const bool separator = u <= 0x20;
    if (where == Where::gap) {
      if (separator) continue;
      where = Where::parameter;
    }
    if (separator && !quoting) {
      if (where == Where::program) {
        reading.program = current;
      } else {
        reading.parameters.push_back(current);
      }
      current.clear();
      where = Where::gap;
    } else if (u == u'"') {
      quoting = !quoting;
    } else {
      current.push_back(u);
    }
  }
  if (where == Where::program) reading.program = current;
  if (where == Where::parameter) reading.parameters.push_back(current);
  return reading;
}

}  // namespace velmo::fuzz
