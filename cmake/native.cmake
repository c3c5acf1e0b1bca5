# Host build: the rules and their unit tests under AddressSanitizer and UBSan.
option(VELMO_SANITIZE "Build the host tests with AddressSanitizer and UBSan" ON)
if(VELMO_SANITIZE)
  set(VELMO_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(velmo_rules PUBLIC ${VELMO_SANITIZERS})
  target_link_options(velmo_rules PUBLIC ${VELMO_SANITIZERS})
endif()

find_package(GTest REQUIRED)
add_executable(rules_tests ${VELMO_NATIVE_TESTS})
target_link_libraries(rules_tests PRIVATE velmo_rules GTest::gtest GTest::gtest_main)
# One process for the whole suite: a process per test costs more than the
# tests themselves under the sanitizers, and a failure still names its test.
add_test(NAME rules_tests COMMAND rules_tests)

# Every relative link of the README and the guides leads to a file and heading.
add_test(NAME docs_links COMMAND ${VELMO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/docs/check_links.py ${PROJECT_SOURCE_DIR})
# The deployment entries of docs/deployment hold every exit code the launcher
# can return, as each tool must read it; the guide's table says what they give.
add_test(NAME docs_deployment COMMAND ${VELMO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/docs/check_deployment.py ${PROJECT_SOURCE_DIR})

# Every program a script calls is one that scripts/install-deps.sh installs.
add_test(NAME deps_programs COMMAND ${VELMO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/deps/check_programs.py ${PROJECT_SOURCE_DIR})
