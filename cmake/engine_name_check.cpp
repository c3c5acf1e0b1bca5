// engine_name_check FILE: whether the bytes of FILE are an engine name the
// launcher takes at run time, by the launcher's own rules (built for the
// host when a launcher is configured). Prints nothing and exits 0 for a
// name it takes; otherwise prints why not, and what it takes, and exits 1.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "common/os_string.h"
#include "launcher/engine_name.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: engine_name_check FILE\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "engine_name_check: cannot read %s\n", argv[1]);
    return 2;
  }
  const std::string name{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::string reason;
  if (auto fault = velmo::find_utf8_error(name)) {
    reason = "it is not UTF-8 text (" + velmo::describe_utf8_error(*fault) + ")";
  } else if (auto fault = velmo::engine_name_fault(name)) {
    reason = velmo::describe_engine_name_fault(*fault);
  } else {
    return 0;
  }
  std::printf(
      "%s; give a UTF-8 file name that ends in .exe (lower case), holds no /, :, \\, <, >, \", |, ?, * or control "
      "character, is no Windows device name before its first dot, and is at most %zu UTF-16 units long\n",
      reason.c_str(), velmo::kLongestEngineNameUnits);
  return 1;
}
