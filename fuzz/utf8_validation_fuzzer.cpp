// Input: the bytes as UTF-8 to validate and convert; the same bytes read as little-endian UTF-16 units for to_utf8_lossy.
//
// find_utf8_error agrees with a table-driven decoder written from the
// RFC 3629 grammar on validity, on valid_up_to and on the error length or
// incompleteness; to_os_string replaces each faulty part by one U+FFFD;
// to_utf8_lossy always gives valid UTF-8 holding the units' code points.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/os_string.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace velmo;

// Byte classes of the grammar:
//   UTF8-1 = %x00-7F               UTF8-2 = %xC2-DF tail
//   UTF8-3 = %xE0 %xA0-BF tail / %xE1-EC 2tail / %xED %x80-9F tail / %xEE-EF 2tail
//   UTF8-4 = %xF0 %x90-BF 2tail / %xF1-F3 3tail / %xF4 %x80-8F 2tail
enum Class : std::uint8_t { kAscii, kTail80, kTail90, kTailA0, kNever, kLead2, kE0, kE1, kED, kF0, kF1, kF4 };

constexpr Class class_of(std::uint8_t b) {
  if (b <= 0x7F) return kAscii;
  if (b <= 0x8F) return kTail80;
  if (b <= 0x9F) return kTail90;
  if (b <= 0xBF) return kTailA0;
  if (b <= 0xC1) return kNever;
  if (b <= 0xDF) return kLead2;
  if (b == 0xE0) return kE0;
  if (b == 0xED) return kED;
  if (b <= 0xEF) return kE1;
  if (b == 0xF0) return kF0;
  if (b <= 0xF3) return kF1;
  if (b == 0xF4) return kF4;
  return kNever;
}

// States: between sequences, waiting for 1/2/3 plain tails, or for the
// restricted second byte after E0, ED, F0 and F4.
enum State : std::uint8_t { kStart, kNeed1, kNeed2, kNeed3, kAfterE0, kAfterED, kAfterF0, kAfterF4, kReject };

constexpr State kNext[8][12] = {
    //        Ascii    T80     T90     TA0     Never    Lead2   E0        E1      ED        F0        F1      F4
    /*Start*/ {kStart, kReject, kReject, kReject, kReject, kNeed1, kAfterE0, kNeed2, kAfterED, kAfterF0, kNeed3, kAfterF4},
    /*Need1*/ {kReject, kStart, kStart, kStart, kReject, kReject, kReject, kReject, kReject, kReject, kReject, kReject},
    /*Need2*/ {kReject, kNeed1, kNeed1, kNeed1, kReject, kReject, kReject, kReject, kReject, kReject, kReject, kReject},
    /*Need3*/ {kReject, kNeed2, kNeed2, kNeed2, kReject, kReject, kReject, kReject, kReject, kReject, kReject, kReject},
    /*E0*/    {kReject, kReject, kReject, kNeed1, kReject, kReject, kReject, kReject, kReject, kReject, kReject, kReject},
    /*ED*/    {kReject, kNeed1, kNeed1, kReject, kReject, kReject, kReject, kReject, kReject, kReject, kReject, kReject},
    /*F0*/    {kReject, kReject, kNeed2, kNeed2, kReject, kReject, kReject, kReject, kReject, kReject, kReject, kReject},
    /*F4*/    {kReject, kNeed2, kReject, kReject, kReject, kReject, kReject, kReject, kReject, kReject, kReject, kReject},
};

struct Scan {
  std::vector<char32_t> code_points;  // of the valid prefix
  std::optional<Utf8Error> error;
};

Scan scan(std::string_view bytes) {
  Scan result;
  State state = kStart;
  std::size_t sequence_start = 0;
  char32_t code_point = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (state == kStart) sequence_start = i;
    const State next = kNext[state][class_of(b)];
    if (next == kReject) {
      // A byte that cannot begin a sequence is a fault of one byte; otherwise
      // the fault is the part of the sequence before the rejected byte.
      const std::size_t length = state == kStart ? 1 : i - sequence_start;
      result.error = Utf8Error{sequence_start, length};
      return result;
    }
    if (state == kStart) {
      constexpr std::uint8_t kLeadMask[] = {0x7F, 0, 0, 0, 0, 0x1F, 0x0F, 0x0F, 0x0F, 0x07, 0x07, 0x07};
      code_point = b & kLeadMask[class_of(b)];
    } else {
      code_point = (code_point << 6) | (b & 0x3F);
    }
    state = next;
    if (state == kStart) result.code_points.push_back(code_point);
  }
  if (state != kStart) result.error = Utf8Error{sequence_start, std::nullopt};
  return result;
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// Conversion with one U+FFFD for each faulty part, by rescanning after it.
std::u16string expected_os_string(std::string_view bytes) {
  std::u16string out;
  while (true) {
    const Scan part = scan(bytes);
    for (char32_t cp : part.code_points) append_utf16(out, cp);
    if (!part.error) return out;
    out.push_back(0xFFFD);
    if (!part.error->error_length) return out;
    bytes.remove_prefix(part.error->valid_up_to + *part.error->error_length);
  }
}

std::vector<char32_t> code_points_of_units(std::u16string_view units) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00));
    } else {
      out.push_back(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
  }
  return out;
}

// Bytes widened one to a unit, for the failure report.
std::u16string as_units(std::string_view bytes) {
  std::u16string out;
  for (char c : bytes) out.push_back(static_cast<unsigned char>(c));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The report widens the bytes only when a property breaks.
  auto expect = [&](bool ok, const char* what, OsStringView other = {}) {
    if (!ok) fuzz::fail(what, as_units(bytes), other);
  };

  const std::optional<Utf8Error> found = find_utf8_error(bytes);
  const Scan reference = scan(bytes);
  expect(found.has_value() == reference.error.has_value(), "validity");
  if (found) {
    expect(found->valid_up_to == reference.error->valid_up_to, "valid_up_to");
    expect(found->error_length == reference.error->error_length, "error length or incompleteness");
    const std::string expected_text =
        found->error_length ? "invalid utf-8 sequence of " + std::to_string(*found->error_length) +
                                  " bytes from index " + std::to_string(found->valid_up_to)
                            : "incomplete utf-8 byte sequence from index " +
                                  std::to_string(found->valid_up_to);
    expect(describe_utf8_error(*found) == expected_text, "error text");
  }

  const OsString converted = to_os_string(bytes);
  expect(converted == expected_os_string(bytes), "to_os_string", converted);
  if (!found) expect(to_utf8_lossy(converted) == bytes, "valid UTF-8 survives a round trip", converted);

  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2) units.push_back(data[i] | (data[i + 1] << 8));
  const std::string lossy = to_utf8_lossy(units);
  const Scan of_lossy = scan(lossy);
  if (of_lossy.error || of_lossy.code_points != code_points_of_units(units)) {
    fuzz::fail(of_lossy.error ? "to_utf8_lossy gives invalid UTF-8" : "to_utf8_lossy code points", units,
               as_units(lossy));
  }
  return 0;
}
