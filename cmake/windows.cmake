# Windows build: the launcher, its test variants, the test tools, and the
# tests that run under Wine.

option(VELMO_SIGN "Sign VelmoOffice-Setup.exe after linking" OFF)
include(${CMAKE_CURRENT_LIST_DIR}/payload_inputs.cmake)

set(VELMO_WINDOWS_DEFINITIONS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_compile_definitions(velmo_rules PUBLIC ${VELMO_WINDOWS_DEFINITIONS})
# Statically linked: nothing beyond kernel32 and msvcrt at load time (user32
# is loaded only to show a message box).
set(VELMO_STATIC_LINK -static -static-libgcc -static-libstdc++)

set(VELMO_WINDOWS_SOURCES
  common/phase_marks_windows.cpp
  common/relative_file_windows.cpp
  common/test_pause_windows.cpp
  common/win32.cpp
  engine/folders/hold_windows.cpp
  engine/folders/local_app_data_windows.cpp
  engine/folders/path_hold_windows.cpp
  engine/held_run_windows.cpp
  engine/run_engine_windows.cpp
  engine/start/image_check_windows.cpp
  engine/start/logs_windows.cpp
  engine/start/paths_windows.cpp
  engine/start/process_windows.cpp
  engine/start/wait_windows.cpp
  engine/watch/window_calls_windows.cpp
  payload/file_removal_windows.cpp
  launcher/system_message_windows.cpp
  payload/resources_windows.cpp
  payload/staging_windows.cpp
  payload/stale_runs_windows.cpp
  records/append_line_windows.cpp
)
add_library(velmo_windows STATIC ${VELMO_WINDOWS_SOURCES})
# The same code with pause points that tests use to act between staging and
# the engine start, and with the phase marks of the profile; never linked
# into the shipped launcher.
add_library(velmo_windows_test_hooks STATIC ${VELMO_WINDOWS_SOURCES})
target_compile_definitions(velmo_windows_test_hooks PRIVATE VELMO_TEST_HOOKS)
foreach(library velmo_windows velmo_windows_test_hooks)
  # ntdll: opens relative to a held folder, tokens and security descriptors.
  target_link_libraries(${library} PUBLIC velmo_rules ntdll)
  target_compile_options(${library} PRIVATE -Wall -Wextra)
endforeach()

# Test tools.
add_executable(runner tests/windows/runner.cpp)
target_link_options(runner PRIVATE -municode ${VELMO_STATIC_LINK})
add_executable(standin_engine WIN32 tests/windows/standin_engine.cpp)
target_link_options(standin_engine PRIVATE -municode ${VELMO_STATIC_LINK} -Wl,--no-insert-timestamp -s)
target_link_libraries(standin_engine PRIVATE bcrypt)
# The output base name the stand-in is "made with", as an Inno Setup program
# is: its slice name, whatever name the launcher stages it under. Written out
# rather than taken from VELMO_ENGINE_NAME, so that a changed default engine
# name shows up as a missing slice.
target_compile_definitions(standin_engine PRIVATE
  "STANDIN_BASE_NAME=L\"VelmoOffice-${PROJECT_VERSION}-win-x86_64-parvik\"")
# Another process trying to change a file or folder, a loader probe, a DLL
# to plant beside a program and a reader of DACLs: the tests of the held
# files and folders, the DLL search and the private run folder.
foreach(tool tamper dll_search_probe security_probe)
  add_executable(${tool} tests/windows/${tool}.cpp)
  target_link_options(${tool} PRIVATE -municode ${VELMO_STATIC_LINK})
endforeach()
target_link_libraries(tamper PRIVATE advapi32)
add_library(planted_dll SHARED tests/windows/planted_dll.cpp)
target_link_options(planted_dll PRIVATE ${VELMO_STATIC_LINK})
set_target_properties(planted_dll PROPERTIES PREFIX "" OUTPUT_NAME planted)
set_target_properties(runner standin_engine tamper dll_search_probe security_probe planted_dll PROPERTIES
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(VELMO_STANDIN_ENGINE ${CMAKE_BINARY_DIR}/tools/standin_engine.exe)
# Ends a running engine from outside and reads a message box's text, for
# the fault matrix.
add_executable(fault_helper tests/windows/fault_helper.cpp)
target_link_options(fault_helper PRIVATE -municode ${VELMO_STATIC_LINK})
set_target_properties(fault_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# A small slice for the stand-in engine: its signature, then filler.
string(ASCII 26 VELMO_SLICE_SIGNATURE_END)
set(VELMO_TEST_SLICE ${CMAKE_BINARY_DIR}/payload/test-slice.bin)
file(WRITE ${CMAKE_BINARY_DIR}/payload/test-slice.bin.new
     "idskb32${VELMO_SLICE_SIGNATURE_END}stand-in slice data\n")
configure_file(${CMAKE_BINARY_DIR}/payload/test-slice.bin.new ${VELMO_TEST_SLICE} COPYONLY)

file(WRITE ${CMAKE_BINARY_DIR}/payload/engine-name.txt.new "${VELMO_ENGINE_NAME}")
configure_file(${CMAKE_BINARY_DIR}/payload/engine-name.txt.new
               ${CMAKE_BINARY_DIR}/payload/engine-name.txt COPYONLY)

# velmo_add_launcher(TARGET [OUTPUT_NAME name] [OUTPUT_DIRECTORY dir]
#                    [ENGINE file|NONE] [SLICE file|NONE] [NAME_FILE file|NONE] [MARKER file|NONE])
# builds a launcher with the given payload resources; NONE leaves one out.
function(velmo_add_launcher target)
  cmake_parse_arguments(PARSE_ARGV 1 L "TEST_HOOKS" "OUTPUT_NAME;OUTPUT_DIRECTORY;ENGINE;SLICE;NAME_FILE;MARKER" "")
  foreach(part ENGINE SLICE NAME_FILE MARKER)
    if(NOT DEFINED L_${part})
      set(L_${part} DEFAULT)
    endif()
  endforeach()
  if(L_ENGINE STREQUAL DEFAULT)
    set(L_ENGINE ${VELMO_STANDIN_ENGINE})
    if(VELMO_ENGINE_FILE)
      set(L_ENGINE ${VELMO_ENGINE_FILE})
    endif()
  endif()
  if(L_SLICE STREQUAL DEFAULT)
    set(L_SLICE ${VELMO_TEST_SLICE})
    if(VELMO_SLICE_FILE)
      set(L_SLICE ${VELMO_SLICE_FILE})
    endif()
  endif()
  if(L_NAME_FILE STREQUAL DEFAULT)
    set(L_NAME_FILE ${CMAKE_BINARY_DIR}/payload/engine-name.txt)
    # Without the engine-name resource the launcher stages no slice, and
    # stages the engine as setup.exe.
    if(VELMO_SLICE_FILE STREQUAL "NONE")
      set(L_NAME_FILE NONE)
    endif()
  endif()
  if(L_MARKER STREQUAL DEFAULT)
    set(L_MARKER ${PROJECT_SOURCE_DIR}/resources/installer-marker.txt)
  endif()

  set(rc_text "#include \"resources/launcher.rc\"\n\nLANGUAGE 0x09, 0x01\n")
  set(payload_files "")
  foreach(entry "IDR_ENGINE;${L_ENGINE}" "IDR_INSTALLER_MARKER;${L_MARKER}"
                "IDR_ENGINE_NAME;${L_NAME_FILE}" "IDR_ENGINE_SLICE;${L_SLICE}")
    list(GET entry 0 id)
    list(GET entry 1 file)
    if(NOT file STREQUAL NONE)
      string(APPEND rc_text "${id} RCDATA \"${file}\"\n")
      list(APPEND payload_files ${file})
    endif()
  endforeach()
  set(rc ${CMAKE_BINARY_DIR}/payload/${target}.rc)
  file(WRITE ${rc}.new "${rc_text}")
  configure_file(${rc}.new ${rc} COPYONLY)
  set_source_files_properties(${rc} PROPERTIES
    COMPILE_DEFINITIONS "VELMO_VERSION_MAJOR=${PROJECT_VERSION_MAJOR};VELMO_VERSION_MINOR=${PROJECT_VERSION_MINOR};VELMO_VERSION_PATCH=${PROJECT_VERSION_PATCH}"
    OBJECT_DEPENDS
    "${payload_files};${PROJECT_SOURCE_DIR}/resources/launcher.rc;${PROJECT_SOURCE_DIR}/resources/launcher.manifest;${PROJECT_SOURCE_DIR}/resources/velmo.ico")

  add_executable(${target} WIN32 launcher/main_windows.cpp ${rc})
  if(L_TEST_HOOKS)
    target_link_libraries(${target} PRIVATE velmo_windows_test_hooks)
    target_compile_definitions(${target} PRIVATE VELMO_TEST_HOOKS)
  else()
    target_link_libraries(${target} PRIVATE velmo_windows)
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  # File alignment 4096 lets the loader map the payload on demand instead
  # of reading it into private memory; no time stamp keeps builds repeatable.
  target_link_options(${target} PRIVATE -municode ${VELMO_STATIC_LINK}
                      -Wl,--file-alignment=4096 -Wl,--no-insert-timestamp -s)
  add_dependencies(${target} standin_engine)
  if(L_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${L_OUTPUT_NAME})
  endif()
  if(L_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${L_OUTPUT_DIRECTORY})
  endif()
endfunction()

set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")

velmo_add_launcher(launcher OUTPUT_NAME VelmoOffice-Setup OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Authenticode signing once the payload is embedded, with the certificate,
# key and time-stamp server of this configure: each is read at every
# configure, from its -D setting or else the environment variable of its
# name, and kept for the build of that configure only. The key's password
# is read only from the environment at build time (VELMO_SIGN_KEY_PASSWORD),
# so it is never on a logged command line or in the cache. A signed launcher
# takes its signing time from SOURCE_DATE_EPOCH, which it needs at configure.
set(VELMO_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate (chain); read at every configure, else from the environment")
set(VELMO_SIGN_KEY "" CACHE FILEPATH "Code-signing private key; read at every configure, else from the environment")
set(VELMO_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server (optional); read at every configure, else from the environment")
foreach(setting VELMO_SIGN_CERT VELMO_SIGN_KEY VELMO_SIGN_TIMESTAMP_URL)
  set(value "${${setting}}")
  if(value STREQUAL "")
    set(value "$ENV{${setting}}")
  endif()
  set_property(CACHE ${setting} PROPERTY VALUE "")
  set(${setting} "${value}")
endforeach()
set(VELMO_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
set(epoch_rule "SOURCE_DATE_EPOCH, the release's time in whole seconds since 1970 (a run of digits, such as $(git log -1 --format=%ct) gives in a checkout, or the time of the release's tag for a source tarball)")
if(VELMO_SIGN)
  if(NOT VELMO_SIGN_CERT OR NOT VELMO_SIGN_KEY)
    message(FATAL_ERROR "VELMO_SIGN needs VELMO_SIGN_CERT and VELMO_SIGN_KEY, given at every configure (-D or the environment)")
  endif()
  if(NOT VELMO_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
      set(found "is not set")
    elseif(VELMO_SOURCE_DATE_EPOCH STREQUAL "")
      set(found "is empty")
    else()
      set(found "is \"${VELMO_SOURCE_DATE_EPOCH}\"")
    endif()
    message(FATAL_ERROR "A signed launcher (VELMO_SIGN=ON) takes its signing time from SOURCE_DATE_EPOCH, which ${found}: "
                        "export ${epoch_rule}, then configure again")
  endif()
elseif(VELMO_SHIP AND NOT VELMO_SOURCE_DATE_EPOCH MATCHES "^([0-9]+)?$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${VELMO_SOURCE_DATE_EPOCH}\", and the release record keeps it: export ${epoch_rule}, or unset it")
endif()

# A launcher to ship is signed (when it is to be) and gets its release
# record once it is linked, by one step that leaves neither behind when it
# fails; and every build of it starts by removing the ones of the build
# before, so that a failed build leaves none. Other launchers get no record.
if(VELMO_SHIP)
  add_custom_target(velmo_unpublish
    COMMAND ${CMAKE_COMMAND} -E rm -f ${VELMO_LAUNCHER_FILE} ${VELMO_RELEASE_RECORD_FILE} VERBATIM)
  add_dependencies(launcher velmo_unpublish)
  set(record_slice NONE)
  set(record_name setup.exe)
  if(NOT VELMO_SLICE_FILE STREQUAL "NONE")
    set(record_slice ${VELMO_SLICE_FILE})
    set(record_name ${VELMO_ENGINE_NAME})
  endif()
  set(sign_options "")
  if(VELMO_SIGN)
    set(sign_options --sign ${PROJECT_SOURCE_DIR}/scripts/sign.sh --certificate ${VELMO_SIGN_CERT})
  endif()
  add_custom_command(TARGET launcher POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env VELMO_SIGN_CERT=${VELMO_SIGN_CERT} VELMO_SIGN_KEY=${VELMO_SIGN_KEY}
            VELMO_SIGN_TIMESTAMP_URL=${VELMO_SIGN_TIMESTAMP_URL} SOURCE_DATE_EPOCH=${VELMO_SOURCE_DATE_EPOCH}
            ${VELMO_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/release_record.py
            --record ${VELMO_RELEASE_RECORD_FILE} --launcher $<TARGET_FILE:launcher>
            --engine ${VELMO_ENGINE_FILE} --slice ${record_slice} --engine-name ${record_name}
            --data-version "${VELMO_ENGINE_DATA_VERSION}" --product-version ${PROJECT_VERSION}
            --source ${PROJECT_SOURCE_DIR} --compiler ${CMAKE_CXX_COMPILER} --linker ${CMAKE_LINKER}
            ${sign_options}
    VERBATIM)

  # The real engine as the last judge of the payload: the built launcher
  # installed silently under Wine, in a prefix and a folder of its own, and
  # uninstalled again (scripts/release-check.sh).
  add_custom_target(release_check
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/release-check.sh $<TARGET_FILE:launcher> $<TARGET_FILE:runner>
    DEPENDS launcher runner USES_TERMINAL VERBATIM)
endif()

# Variants that the end-to-end tests need.
set(VELMO_VARIANTS_DIR ${CMAKE_BINARY_DIR}/variants)
set(fixtures ${PROJECT_SOURCE_DIR}/tests/fixtures)
velmo_add_launcher(variant_no_engine_name OUTPUT_NAME no-engine-name OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR} NAME_FILE NONE)
velmo_add_launcher(variant_bad_utf8_name OUTPUT_NAME bad-utf8-name OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR} NAME_FILE ${fixtures}/engine-name-bad-utf8.bin)
velmo_add_launcher(variant_invalid_name OUTPUT_NAME invalid-name OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR} NAME_FILE ${fixtures}/engine-name-invalid.txt)
velmo_add_launcher(variant_no_slice OUTPUT_NAME no-slice OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR} SLICE NONE)
velmo_add_launcher(variant_no_engine OUTPUT_NAME no-engine OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR} ENGINE NONE)
velmo_add_launcher(variant_empty_engine OUTPUT_NAME empty-engine OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR} ENGINE ${fixtures}/empty.bin)
velmo_add_launcher(variant_not_executable OUTPUT_NAME not-executable OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR} ENGINE ${fixtures}/not-an-executable.bin)
velmo_add_launcher(variant_test_hooks OUTPUT_NAME test-hooks OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR} TEST_HOOKS)
velmo_add_launcher(variant_no_marker OUTPUT_NAME no-marker OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR} MARKER NONE)
# A 4 MiB slice, too large for the small disk of the disk-full test while
# the engine still fits; generated here rather than kept in the tree.
string(REPEAT "stand-in slice filler, 64 bytes to a line, to fill a small disk\n"
       65536 VELMO_BIG_SLICE_FILLER)
file(WRITE ${CMAKE_BINARY_DIR}/payload/big-slice.bin.new
     "idskb32${VELMO_SLICE_SIGNATURE_END}${VELMO_BIG_SLICE_FILLER}")
unset(VELMO_BIG_SLICE_FILLER)
configure_file(${CMAKE_BINARY_DIR}/payload/big-slice.bin.new ${CMAKE_BINARY_DIR}/payload/big-slice.bin COPYONLY)
velmo_add_launcher(variant_big_slice OUTPUT_NAME big-slice OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR}
                   SLICE ${CMAKE_BINARY_DIR}/payload/big-slice.bin)

# The real engine: an Inno Setup compiler, fetched once into the build
# folder, compiles the fixture of tests/engine into an engine and its slice,
# and launcher variants carry them. The build's own engine is the newest
# (innosetup/, fixture/, variants/real-engine*/: the release recipe and the
# demo use it); each older Inno Setup 6 compiler the npm registry has gets
# folders and targets of its own, named with its version, for the
# real-engine tests.
# Stored uncompressed by the spanning fixtures, larger than their slice size.
set(VELMO_SPANNING_FILLER ${CMAKE_BINARY_DIR}/payload/spanning-filler.bin)
string(REPEAT "filler of the spanning fixtures, stored as it is, 64 to a line.\n" 16384 VELMO_FILLER_TEXT)
file(WRITE ${VELMO_SPANNING_FILLER}.new "${VELMO_FILLER_TEXT}")
unset(VELMO_FILLER_TEXT)
configure_file(${VELMO_SPANNING_FILLER}.new ${VELMO_SPANNING_FILLER} COPYONLY)
# As the compiler under Wine names it.
string(REPLACE "/" "\\" VELMO_SPANNING_FILLER_WINDOWS "Z:${VELMO_SPANNING_FILLER}")
set(VELMO_BUILD_ENGINE_VERSION 6.4.1)
set(VELMO_ENGINE_VERSIONS ${VELMO_BUILD_ENGINE_VERSION} 6.3.1 6.2.0 6.0.5)
string(REGEX REPLACE "\\.exe$" "" VELMO_ENGINE_STEM "${VELMO_ENGINE_NAME}")
file(GLOB_RECURSE VELMO_FIXTURE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/engine/files/*)
# Every Wine prefix of the build and its tests is a copy of one made here,
# which shares its 1.3 GB of Wine's program files (scripts/wine-prefix.sh).
# Made again when Wine changes.
set(VELMO_WINE_DIR ${CMAKE_BINARY_DIR}/wine)
set(VELMO_WINE_TEMPLATE ${VELMO_WINE_DIR}/template-prefix)
add_custom_command(OUTPUT ${VELMO_WINE_TEMPLATE}/velmo-wine-version
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh template ${VELMO_WINE_TEMPLATE}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh /usr/lib/wine/wine64
  COMMENT "Making the Wine prefix that the compiles and the tests copy"
  VERBATIM)
add_custom_target(wine_template ALL DEPENDS ${VELMO_WINE_TEMPLATE}/velmo-wine-version)
set(VELMO_ISCC ${CMAKE_COMMAND} -E env VELMO_WINE_TEMPLATE=${VELMO_WINE_TEMPLATE} ${PROJECT_SOURCE_DIR}/scripts/iscc.sh)

# All compilers run in one Wine prefix, and iscc.sh ends that prefix's
# processes when it is done: each version's target waits for the one before.
set(VELMO_INNOSETUP_PREFIX ${CMAKE_BINARY_DIR}/innosetup/prefix)
# The compiles wait for the template through its target: a rule listed by
# several targets would run once for each, side by side.
set(previous_fixture_target wine_template)
foreach(version ${VELMO_ENGINE_VERSIONS})
  if(version STREQUAL VELMO_BUILD_ENGINE_VERSION)
    set(folder_suffix "")
    set(target_suffix "")
  else()
    set(folder_suffix "-${version}")
    string(REPLACE "." "_" target_suffix "_${version}")
  endif()
  set(compiler ${CMAKE_BINARY_DIR}/innosetup${folder_suffix})
  add_custom_command(OUTPUT ${compiler}/innosetup-${version}.verified
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-innosetup.sh ${compiler} ${version}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/fetch-innosetup.sh
    COMMENT "Fetching the Inno Setup compiler ${version} through npm"
    VERBATIM)
  set(fixture ${CMAKE_BINARY_DIR}/fixture${folder_suffix})
  set(engine ${fixture}/${VELMO_ENGINE_STEM}.exe)
  set(slice ${fixture}/${VELMO_ENGINE_STEM}-1.bin)
  add_custom_command(OUTPUT ${engine} ${slice}
    COMMAND ${VELMO_ISCC} ${VELMO_INNOSETUP_PREFIX}
            ${compiler}/package/bin/ISCC.exe ${fixture}
            ${PROJECT_SOURCE_DIR}/tests/engine/fixture.iss
            /DEngineStem=${VELMO_ENGINE_STEM} /DAppVersion=${PROJECT_VERSION}
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/engine/fixture.iss ${VELMO_FIXTURE_FILES}
            ${PROJECT_SOURCE_DIR}/scripts/iscc.sh ${compiler}/innosetup-${version}.verified
    COMMENT "Compiling the engine fixture with Inno Setup ${version} under Wine"
    VERBATIM)
  # The same slice with one byte changed, for the engine's own check of it.
  set(changed_slice ${fixture}/changed-byte/${VELMO_ENGINE_STEM}-1.bin)
  add_custom_command(OUTPUT ${changed_slice}
    COMMAND ${VELMO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/engine/change_byte.py ${slice} ${changed_slice}
    DEPENDS ${slice} ${PROJECT_SOURCE_DIR}/tests/engine/change_byte.py
    VERBATIM)
  # Spanning setups whose slices the launcher cannot all carry: it embeds
  # one slice and stages it as -1.bin, so the engine asks for the next disk,
  # for -2.bin (two slices) or at once for -1a.bin (two slices a disk). Each
  # compile waits for the one before: they share the compiler's prefix.
  set(spanning ${CMAKE_BINARY_DIR}/fixture-spanning${folder_suffix})
  set(paired ${CMAKE_BINARY_DIR}/fixture-paired${folder_suffix})
  add_custom_command(OUTPUT ${spanning}/${VELMO_ENGINE_STEM}.exe ${spanning}/${VELMO_ENGINE_STEM}-1.bin
    COMMAND ${VELMO_ISCC} ${VELMO_INNOSETUP_PREFIX}
            ${compiler}/package/bin/ISCC.exe ${spanning}
            ${PROJECT_SOURCE_DIR}/tests/engine/fixture.iss
            /DEngineStem=${VELMO_ENGINE_STEM} /DAppVersion=${PROJECT_VERSION}
            /DSliceSize=2100000 /DFiller=${VELMO_SPANNING_FILLER_WINDOWS}
    DEPENDS ${engine} ${VELMO_SPANNING_FILLER}
    COMMENT "Compiling the two-slice engine fixture with Inno Setup ${version} under Wine"
    VERBATIM)
  add_custom_command(OUTPUT ${paired}/${VELMO_ENGINE_STEM}.exe ${paired}/${VELMO_ENGINE_STEM}-1a.bin
    COMMAND ${VELMO_ISCC} ${VELMO_INNOSETUP_PREFIX}
            ${compiler}/package/bin/ISCC.exe ${paired}
            ${PROJECT_SOURCE_DIR}/tests/engine/fixture.iss
            /DEngineStem=${VELMO_ENGINE_STEM} /DAppVersion=${PROJECT_VERSION}
            /DSliceSize=2100000 /DSlicesPerDisk=2 /DFiller=${VELMO_SPANNING_FILLER_WINDOWS}
    DEPENDS ${spanning}/${VELMO_ENGINE_STEM}.exe
    COMMENT "Compiling the engine fixture with two slices a disk with Inno Setup ${version} under Wine"
    VERBATIM)
  add_custom_target(engine_fixture${target_suffix} ALL DEPENDS ${engine} ${slice} ${changed_slice}
                    ${spanning}/${VELMO_ENGINE_STEM}.exe ${paired}/${VELMO_ENGINE_STEM}.exe)
  if(previous_fixture_target)
    add_dependencies(engine_fixture${target_suffix} ${previous_fixture_target})
  endif()
  set(previous_fixture_target engine_fixture${target_suffix})

  velmo_add_launcher(variant_real_engine${target_suffix} OUTPUT_NAME VelmoOffice-Setup
                     OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR}/real-engine${folder_suffix}
                     ENGINE ${engine} SLICE ${slice})
  velmo_add_launcher(variant_real_engine_changed_slice${target_suffix} OUTPUT_NAME VelmoOffice-Setup
                     OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR}/real-engine-changed-slice${folder_suffix}
                     ENGINE ${engine} SLICE ${changed_slice})
  add_dependencies(variant_real_engine${target_suffix} engine_fixture${target_suffix})
  add_dependencies(variant_real_engine_changed_slice${target_suffix} engine_fixture${target_suffix})
  velmo_add_launcher(variant_spanning${target_suffix} OUTPUT_NAME VelmoOffice-Setup
                     OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR}/spanning${folder_suffix}
                     ENGINE ${spanning}/${VELMO_ENGINE_STEM}.exe SLICE ${spanning}/${VELMO_ENGINE_STEM}-1.bin)
  velmo_add_launcher(variant_paired${target_suffix} OUTPUT_NAME VelmoOffice-Setup
                     OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR}/paired${folder_suffix}
                     ENGINE ${paired}/${VELMO_ENGINE_STEM}.exe SLICE ${paired}/${VELMO_ENGINE_STEM}-1a.bin)
  # With the test hooks: a prompt left unanswered, to be ended.
  velmo_add_launcher(variant_spanning_test_hooks${target_suffix} OUTPUT_NAME VelmoOffice-Setup
                     OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR}/spanning-test-hooks${folder_suffix}
                     ENGINE ${spanning}/${VELMO_ENGINE_STEM}.exe SLICE ${spanning}/${VELMO_ENGINE_STEM}-1.bin
                     TEST_HOOKS)
  add_dependencies(variant_spanning_test_hooks${target_suffix} engine_fixture${target_suffix})
  add_dependencies(variant_spanning${target_suffix} engine_fixture${target_suffix})
  add_dependencies(variant_paired${target_suffix} engine_fixture${target_suffix})
  # With the pause points, for acting on the engine logs at the right moment.
  velmo_add_launcher(variant_real_engine_test_hooks${target_suffix} OUTPUT_NAME VelmoOffice-Setup
                     OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR}/real-engine-test-hooks${folder_suffix}
                     ENGINE ${engine} SLICE ${slice} TEST_HOOKS)
  add_dependencies(variant_real_engine_test_hooks${target_suffix} engine_fixture${target_suffix})
endforeach()

# A setup that carries its own files (compiled without DiskSpanning), and
# the launcher that carries it as a release build given VELMO_SLICE_FILE=NONE
# makes it: no slice, no engine-name resource. After the other compiles, in
# the same prefix.
set(one_file_fixture ${CMAKE_BINARY_DIR}/fixture-one-file)
set(one_file_engine ${one_file_fixture}/${VELMO_ENGINE_STEM}.exe)
add_custom_command(OUTPUT ${one_file_engine}
  COMMAND ${VELMO_ISCC} ${VELMO_INNOSETUP_PREFIX}
          ${CMAKE_BINARY_DIR}/innosetup/package/bin/ISCC.exe ${one_file_fixture}
          ${PROJECT_SOURCE_DIR}/tests/engine/fixture.iss
          /DEngineStem=${VELMO_ENGINE_STEM} /DAppVersion=${PROJECT_VERSION} /DOneFile
  DEPENDS ${PROJECT_SOURCE_DIR}/tests/engine/fixture.iss ${VELMO_FIXTURE_FILES}
          ${PROJECT_SOURCE_DIR}/scripts/iscc.sh ${CMAKE_BINARY_DIR}/innosetup/innosetup-${VELMO_BUILD_ENGINE_VERSION}.verified
  COMMENT "Compiling the engine fixture into one file with Inno Setup ${VELMO_BUILD_ENGINE_VERSION} under Wine"
  VERBATIM)
add_custom_target(engine_fixture_one_file ALL DEPENDS ${one_file_engine})
add_dependencies(engine_fixture_one_file ${previous_fixture_target})
velmo_add_launcher(variant_real_engine_one_file OUTPUT_NAME VelmoOffice-Setup
                   OUTPUT_DIRECTORY ${VELMO_VARIANTS_DIR}/real-engine-one-file
                   ENGINE ${one_file_engine} SLICE NONE NAME_FILE NONE)
add_dependencies(variant_real_engine_one_file engine_fixture_one_file)

# Unit tests of the rules, built for Windows and run under Wine.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
add_executable(rules_tests ${VELMO_NATIVE_TESTS})
target_link_libraries(rules_tests PRIVATE velmo_rules gtest gtest_main)
target_link_options(rules_tests PRIVATE ${VELMO_STATIC_LINK})
# The rules under test are built as they ship; the test files themselves
# unoptimised, which halves their compile time.
target_compile_options(rules_tests PRIVATE -O0)

add_test(NAME wine_prefix_setup
         COMMAND ${CMAKE_COMMAND} -E env VELMO_WINE_TEMPLATE=${VELMO_WINE_TEMPLATE}
                 ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh create ${VELMO_WINE_DIR}/unit-prefix)
add_test(NAME wine_prefix_cleanup
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh destroy ${VELMO_WINE_DIR}/unit-prefix)
set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix)
set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix)

add_test(NAME rules_tests_under_wine COMMAND rules_tests)
set_tests_properties(rules_tests_under_wine PROPERTIES
  FIXTURES_REQUIRED wine_prefix ENVIRONMENT "WINEPREFIX=${VELMO_WINE_DIR}/unit-prefix")

# Unit tests of the Windows layer itself, under Wine: the run object with
# the stand-in engine (its report, and the steps after the engine), the removal primitive
# (its first route through a stand-in, which Wine cannot take), the end of a
# refused engine (its calls), the engine logs' grants and their moments, the
# opens and removals that wait on no oplock (the arguments of each, and
# Windows' answers where another process holds one, through a stand-in),
# the run folder's security, the held path from the volume root, the
# system message lookup and the owning handle.
# A resource for the staging of a slice whose pages are let go of: a few
# pages and a bit, so that it ends inside a page.
string(REPEAT "pages of a slice, 32 to a line.\n" 700 VELMO_PAGES_TEXT)
file(WRITE ${CMAKE_BINARY_DIR}/payload/pages.bin.new "${VELMO_PAGES_TEXT}")
unset(VELMO_PAGES_TEXT)
configure_file(${CMAKE_BINARY_DIR}/payload/pages.bin.new ${CMAKE_BINARY_DIR}/payload/pages.bin COPYONLY)
# The run object's test stages the stand-in engine under the build's engine
# name, from resources of this program, which carries no slice.
file(WRITE ${CMAKE_BINARY_DIR}/payload/windows_layer_tests.rc.new
     "900 RCDATA \"${CMAKE_BINARY_DIR}/payload/pages.bin\"\n"
     "101 RCDATA \"${VELMO_STANDIN_ENGINE}\"\n"
     "103 RCDATA \"${CMAKE_BINARY_DIR}/payload/engine-name.txt\"\n")
configure_file(${CMAKE_BINARY_DIR}/payload/windows_layer_tests.rc.new ${CMAKE_BINARY_DIR}/payload/windows_layer_tests.rc
               COPYONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/payload/windows_layer_tests.rc PROPERTIES
                            OBJECT_DEPENDS "${CMAKE_BINARY_DIR}/payload/pages.bin;${VELMO_STANDIN_ENGINE}")
add_executable(windows_layer_tests tests/windows/engine_run_test.cpp tests/windows/engine_start_test.cpp
               tests/windows/file_removal_test.cpp
               tests/windows/log_grant_test.cpp tests/windows/oplock_test.cpp tests/windows/path_hold_test.cpp
               tests/windows/private_folder_test.cpp tests/windows/staging_pages_test.cpp
               tests/windows/system_message_test.cpp tests/windows/unique_handle_test.cpp
               ${CMAKE_BINARY_DIR}/payload/windows_layer_tests.rc)
target_link_libraries(windows_layer_tests PRIVATE velmo_windows gtest gtest_main advapi32)
add_dependencies(windows_layer_tests standin_engine)
target_compile_options(windows_layer_tests PRIVATE -O0)
target_include_directories(windows_layer_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(windows_layer_tests PRIVATE ${VELMO_STATIC_LINK})
add_test(NAME windows_layer_tests_under_wine COMMAND windows_layer_tests)
set_tests_properties(windows_layer_tests_under_wine PROPERTIES
  FIXTURES_REQUIRED wine_prefix ENVIRONMENT "WINEPREFIX=${VELMO_WINE_DIR}/unit-prefix")

# The two tests that compile take half the cores of the machine that
# configured the build (its CPU affinity, so taskset counts), and as many
# CTest slots, so that tests beside them keep the other half.
execute_process(COMMAND nproc OUTPUT_VARIABLE VELMO_CORES OUTPUT_STRIP_TRAILING_WHITESPACE)
math(EXPR VELMO_BUILD_TEST_JOBS "${VELMO_CORES} / 2")
if(VELMO_BUILD_TEST_JOBS LESS 1)
  set(VELMO_BUILD_TEST_JOBS 1)
endif()
add_test(NAME reproducible_build COMMAND ${PROJECT_SOURCE_DIR}/tests/release/reproducible_build.sh)
set_tests_properties(reproducible_build PROPERTIES TIMEOUT 900 PROCESSORS ${VELMO_BUILD_TEST_JOBS}
  ENVIRONMENT "CMAKE_BUILD_PARALLEL_LEVEL=${VELMO_BUILD_TEST_JOBS}")
add_test(NAME signing COMMAND ${VELMO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/release/test_signing.py)
set_tests_properties(signing PROPERTIES TIMEOUT 600 PROCESSORS ${VELMO_BUILD_TEST_JOBS}
  ENVIRONMENT "VELMO_BUILD_DIR=${CMAKE_BINARY_DIR};VELMO_SOURCE_DIR=${PROJECT_SOURCE_DIR};CMAKE_BUILD_PARALLEL_LEVEL=${VELMO_BUILD_TEST_JOBS}")

# Configuring refuses a payload that cannot make a launcher to ship.
add_test(NAME payload_guards COMMAND ${VELMO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/release/test_payload_guards.py)
set_tests_properties(payload_guards PROPERTIES TIMEOUT 300
  ENVIRONMENT "VELMO_BUILD_DIR=${CMAKE_BINARY_DIR};VELMO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

# The commit a release record names, in checkouts and outside them.
add_test(NAME release_record COMMAND ${VELMO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/release/test_release_record.py)

# The release check installs and uninstalls the launcher of each engine
# version's fixture under Wine, five checks at once.
add_test(NAME release_check COMMAND ${VELMO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/release/test_release_check.py)
set_tests_properties(release_check PROPERTIES TIMEOUT 900 PROCESSORS 2
  ENVIRONMENT "VELMO_BUILD_DIR=${CMAKE_BINARY_DIR};VELMO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")

# The compiler's tarball is checked before it is unpacked.
add_test(NAME innosetup_fetch_check
         COMMAND ${PROJECT_SOURCE_DIR}/tests/release/fetch_innosetup_check.sh ${CMAKE_BINARY_DIR})

# The release engineers' recipe, run as written on a product of its own: it
# compiles that product and builds a launcher, so it takes build slots too.
add_test(NAME release_recipe COMMAND ${VELMO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/release/test_release_recipe.py)
set_tests_properties(release_recipe PROPERTIES TIMEOUT 900 PROCESSORS ${VELMO_BUILD_TEST_JOBS}
  ENVIRONMENT "VELMO_BUILD_DIR=${CMAKE_BINARY_DIR};VELMO_SOURCE_DIR=${PROJECT_SOURCE_DIR};CMAKE_BUILD_PARALLEL_LEVEL=${VELMO_BUILD_TEST_JOBS}")

add_test(NAME docs_version COMMAND ${PROJECT_SOURCE_DIR}/tests/release/check_docs_version.sh ${PROJECT_VERSION})

# The engine command line against the engine's reading of it, also through
# the command line of real child processes; and what the engine reads from
# a given command line, directly or as the launcher hands it on.
foreach(tool argv_roundtrip engine_reading)
  add_executable(${tool} tests/windows/${tool}.cpp)
  target_link_libraries(${tool} PRIVATE velmo_rules)
  target_link_options(${tool} PRIVATE -municode ${VELMO_STATIC_LINK})
  set_target_properties(${tool} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endforeach()
add_test(NAME argv_roundtrip_under_wine COMMAND argv_roundtrip)
# Up to 32 children at a time: two slots.
set_tests_properties(argv_roundtrip_under_wine PROPERTIES TIMEOUT 600 PROCESSORS 2
  FIXTURES_REQUIRED wine_prefix ENVIRONMENT "WINEPREFIX=${VELMO_WINE_DIR}/unit-prefix")

add_test(NAME executable_check
         COMMAND ${VELMO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/exe/check_executable.py
                 $<TARGET_FILE:launcher> --expect-payload --version ${PROJECT_VERSION})

# End-to-end runs of the real launcher, each script in a prefix of its own;
# the real-engine scripts once for each engine version, which they take
# from VELMO_ENGINE_VERSION.
set(VELMO_REAL_ENGINE_SCRIPTS test_real_engine test_real_engine_arguments test_disk_prompt)
file(GLOB VELMO_E2E_SCRIPTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/wine/test_*.py)
foreach(script ${VELMO_E2E_SCRIPTS})
  get_filename_component(name ${script} NAME_WE)
  set(environment "VELMO_BUILD_DIR=${CMAKE_BINARY_DIR};VELMO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(name IN_LIST VELMO_REAL_ENGINE_SCRIPTS)
    foreach(version ${VELMO_ENGINE_VERSIONS})
      add_test(NAME e2e_${name}_${version} COMMAND ${VELMO_PYTHON} ${script})
      set_tests_properties(e2e_${name}_${version} PROPERTIES
        ENVIRONMENT "${environment};VELMO_ENGINE_VERSION=${version}" TIMEOUT 900)
    endforeach()
  else()
    add_test(NAME e2e_${name} COMMAND ${VELMO_PYTHON} ${script})
    set_tests_properties(e2e_${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 900)
  endif()
endforeach()

# The administrators' guide, measured with the real engine: fails when a
# table of docs/administrators.md says otherwise.
add_test(NAME admin_lines COMMAND ${VELMO_PYTHON} ${PROJECT_SOURCE_DIR}/tests/wine/admin_lines.py)
set_tests_properties(admin_lines PROPERTIES
  ENVIRONMENT "VELMO_BUILD_DIR=${CMAKE_BINARY_DIR};VELMO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  TIMEOUT 900)

# What the benchmark and the profile read of a run: its stage log and marks.
add_test(NAME bench_readings COMMAND ${VELMO_PYTHON} ${PROJECT_SOURCE_DIR}/bench/test_readings.py)

# The benchmark and the profile, run once each at their smallest size, so
# that a change that stops them fails here; their figures are not judged.
# Both build and use the same tree under bench/, one after the other.
foreach(script benchmark profile)
  add_test(NAME bench_${script}_smallest
           COMMAND ${VELMO_PYTHON} ${PROJECT_SOURCE_DIR}/bench/smoke_test.py ${script} ${CMAKE_BINARY_DIR}/bench)
  set_tests_properties(bench_${script}_smallest PROPERTIES TIMEOUT 900 RESOURCE_LOCK bench_tree
    PROCESSORS ${VELMO_BUILD_TEST_JOBS}
    ENVIRONMENT "CMAKE_BUILD_PARALLEL_LEVEL=${VELMO_BUILD_TEST_JOBS};VELMO_WINE_TEMPLATE=${VELMO_WINE_TEMPLATE}")
endforeach()

# A launcher to ship carries the payload of the configure that was given it,
# and no other: the cache forgets the two files and the engine name, so that
# configuring again (by hand, or by the build itself because a payload or
# CMake file changed) needs them given again.
if(VELMO_SHIP)
  set_property(CACHE VELMO_ENGINE_FILE PROPERTY VALUE "")
  set_property(CACHE VELMO_SLICE_FILE PROPERTY VALUE "")
  set_property(CACHE VELMO_ENGINE_NAME PROPERTY VALUE "")
endif()
