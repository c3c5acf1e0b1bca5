#pragma once

// Shared by the fuzz targets: turning fuzz bytes into UTF-16 units, and
// independently written readers of command lines: the Windows convention the
// launcher splits by, and the installer engine's own rules.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/os_string.h"
#include "common/unit_range.h"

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

struct ReferenceSplit {
  OsString program;
  std::size_t arguments_start = 0;  // first unit after the program name's blanks
  std::vector<OsString> arguments;
  std::vector<UnitRange> ranges;  // where each argument stood
};

// The Windows convention, written as one pass that keeps a count of pending
// backslashes instead of looking ahead. Every argument that was begun (by
// any unit other than a blank) is kept, so "" anywhere gives "".
inline ReferenceSplit reference_split(OsStringView line) {
  ReferenceSplit result;
  auto blank = [](char16_t u) { return u == u' ' || u == u'\t'; };
  enum class Mode { program, between, argument } mode = Mode::program;
  bool quoting = false;
  std::size_t pending_backslashes = 0;
  OsString current;
  std::size_t begin = 0;
  const std::size_t n = line.size();
  std::size_t i = 0;
  for (; i < n; ++i) {
    const char16_t u = line[i];
    if (mode == Mode::program) {
      if (u == u'"') {
        quoting = !quoting;
      } else if (blank(u) && !quoting) {
        mode = Mode::between;
        quoting = false;
      } else {
        result.program.push_back(u);
      }
      continue;
    }
    if (mode == Mode::between) {
      if (blank(u)) continue;
      if (result.arguments_start == 0) result.arguments_start = i;
      begin = i;
      mode = Mode::argument;
    }
    if (u == u'\\') {
      ++pending_backslashes;
      continue;
    }
    if (u == u'"') {
      current.append(pending_backslashes / 2, u'\\');
      const bool escaped = pending_backslashes % 2 == 1;
      pending_backslashes = 0;
      if (escaped) {
        current.push_back(u'"');
      } else if (!quoting) {
        quoting = true;
      } else if (i + 1 < n && line[i + 1] == u'"') {
        current.push_back(u'"');
        ++i;
      } else {
        quoting = false;
      }
      continue;
    }
    current.append(pending_backslashes, u'\\');
    pending_backslashes = 0;
    if (blank(u) && !quoting) {
      result.arguments.push_back(current);
      result.ranges.push_back({begin, i});
      current.clear();
      mode = Mode::between;
      continue;
    }
    current.push_back(u);
  }
  if (result.arguments_start == 0) result.arguments_start = n;
  if (mode == Mode::argument) {
    current.append(pending_backslashes, u'\\');
    result.arguments.push_back(current);
    result.ranges.push_back({begin, n});
  }
  return result;
}

// The C runtime's quoting: what the Windows convention splits back into
// exactly `arguments`, each after one space.
inline OsString quoted_for_c_runtime(const std::vector<OsString>& arguments) {
  OsString line;
  for (const OsString& argument : arguments) {
    line.push_back(u' ');
    const bool quoted = argument.empty() || argument.find_first_of(u" \t") != OsString::npos;
    if (quoted) line.push_back(u'"');
    std::size_t backslashes = 0;
    for (char16_t u : argument) {
      if (u == u'"') line.append(backslashes + 1, u'\\');
      line.push_back(u);
      backslashes = u == u'\\' ? backslashes + 1 : 0;
    }
    if (quoted) line.append(backslashes, u'\\').push_back(u'"');
  }
  return line;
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
