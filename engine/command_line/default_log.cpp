#include "engine/command_line/default_log.h"

namespace velmo {

bool uses_default_engine_log(const EngineArguments& arguments) {
  return !arguments.switches.empty() && arguments.switches.front().starts_with(u"/LOG=");
}

}  // namespace velmo
