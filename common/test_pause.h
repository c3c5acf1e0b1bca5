#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/os_string.h"

namespace velmo {

// Test builds only (VELMO_TEST_HOOKS): where VELMO_TEST_PAUSE names this
// point (it may name several, separated by ";"), write `note` to "<VELMO_TEST_PAUSE_DIR>\<point>.reached" and wait
// for "<dir>\<point>.go", so a test can act at a moment that otherwise lasts
// microseconds. Does nothing in the shipped launcher.
void pause_for_test(OsStringView point, OsStringView note = {});

// Test builds only: with VELMO_TEST_LINK_OWNER=administrators, the owner
// claimed for every link found in the product's folders (Wine keeps no
// owner of its own for a link: it shows the user's). Nothing otherwise,
// and always nothing in the shipped launcher.
std::optional<std::vector<std::uint8_t>> link_owner_for_test();

// Test builds only: false with VELMO_TEST_PROMPT_ANSWERS=none, so that a
// disk prompt stays as one that cannot be answered would. Always true in
// the shipped launcher.
bool prompt_answers_for_test();

// Test builds only: the value of the environment variable `name`, for a
// test hook of the subsystem that reads it. Always nothing in the shipped
// launcher.
std::optional<OsString> test_setting(OsStringView name);

}  // namespace velmo
