#pragma once

#include "common/os_string.h"

namespace velmo {

// Test builds only (VELMO_TEST_HOOKS): where VELMO_TEST_PAUSE names this
// point, write `note` to "<VELMO_TEST_PAUSE_DIR>\<point>.reached" and wait
// for "<dir>\<point>.go", so a test can act at a moment that otherwise lasts
// microseconds. Does nothing in the shipped launcher.
void pause_for_test(OsStringView point, OsStringView note = {});

}  // namespace velmo
