# The payload given to the build: the engine (resource 101), its slice
# (resource 104) and the name it is staged under (resource 103), or an
# engine that carries its own files and no slice. Checked when configuring,
# so that a launcher to ship cannot be built around the test stand-ins, a
# program that is not an Inno Setup 6 setup, a slice that is not the one its
# engine reads, one slice of several or an engine name the launcher refuses:
# such a launcher would "install" nothing, fail every run on the engine's
# own checks of its slice, or wait on its "Setup Needs the Next Disk" window.

set(VELMO_ENGINE_FILE "" CACHE FILEPATH
    "Installer engine to embed as resource 101; empty embeds the stand-in engine")
set(VELMO_SLICE_FILE "" CACHE FILEPATH
    "Engine slice to embed as resource 104; empty embeds a small generated slice; NONE for an engine that carries its own files")
set(VELMO_DEFAULT_ENGINE_NAME "VelmoOffice-${PROJECT_VERSION}-win-x86_64-parvik.exe")
set(VELMO_ENGINE_NAME "" CACHE STRING
    "File name under which the engine is staged and run (resource 103); empty gives ${VELMO_DEFAULT_ENGINE_NAME}, except in a launcher to ship, which needs it given")
# A FILEPATH given on the command line is made absolute: -DVELMO_SLICE_FILE=NONE
# arrives as <working folder>/NONE.
get_filename_component(slice_file_name "${VELMO_SLICE_FILE}" NAME)
if(slice_file_name STREQUAL "NONE" AND NOT EXISTS "${VELMO_SLICE_FILE}")
  set_property(CACHE VELMO_SLICE_FILE PROPERTY VALUE NONE)
  set(VELMO_SLICE_FILE NONE)
endif()
option(VELMO_RELEASE "A launcher to ship (the release preset): needs VELMO_ENGINE_FILE, VELMO_SLICE_FILE (or NONE) and VELMO_ENGINE_NAME" OFF)

# The launcher and the release record of an earlier build go first: a
# configure that is refused leaves neither where a release step would pick
# them up, and the build makes both anew.
set(VELMO_LAUNCHER_FILE ${CMAKE_BINARY_DIR}/VelmoOffice-Setup.exe)
set(VELMO_RELEASE_RECORD_FILE ${CMAKE_BINARY_DIR}/VelmoOffice-Setup.release.json)
file(REMOVE ${VELMO_LAUNCHER_FILE} ${VELMO_RELEASE_RECORD_FILE})

set(VELMO_ONE_SLICE_SETTINGS
    "compile the setup script with DiskSpanning=yes and DiskSliceSize=max in its [Setup] section (SlicesPerDisk left at 1, its default), which gives <OutputBaseFilename>.exe and one slice, <OutputBaseFilename>-1.bin")

# Reads `length` bytes at `offset` of `file` as lower-case hex, or "" past its end.
function(velmo_read_hex file offset length out)
  file(SIZE "${file}" size)
  if(size LESS offset)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  file(READ "${file}" hex OFFSET ${offset} LIMIT ${length} HEX)
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

function(velmo_refuse_input variable file problem)
  message(FATAL_ERROR "${variable} ${file} ${problem}")
endfunction()

# A launcher to ship stops on what only makes a launcher for trying things;
# any other build says so and goes on.
function(velmo_refuse_or_warn ship text)
  if(ship)
    message(FATAL_ERROR "${text}")
  endif()
  message(WARNING "${text}: not a launcher to ship")
endfunction()

# A Windows program: "MZ", and at the offset its DOS header names, "PE\0\0".
# A file with "MZ" alone would be run as a DOS program by a 32-bit Wine and
# refused by 64-bit Windows.
function(velmo_check_engine_file file)
  set(what "give the setup program the Inno Setup compiler wrote; ${VELMO_ONE_SLICE_SETTINGS}")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    velmo_refuse_input(VELMO_ENGINE_FILE "${file}" "is not a file: ${what}")
  endif()
  velmo_read_hex("${file}" 0 2 mz)
  velmo_read_hex("${file}" 60 4 lfanew)
  set(pe "")
  if(mz STREQUAL "4d5a" AND lfanew MATCHES "^(..)(..)(..)(..)$")
    math(EXPR offset "0x${CMAKE_MATCH_4}${CMAKE_MATCH_3}${CMAKE_MATCH_2}${CMAKE_MATCH_1}")
    velmo_read_hex("${file}" ${offset} 4 pe)
  endif()
  if(NOT pe STREQUAL "50450000")
    velmo_refuse_input(VELMO_ENGINE_FILE "${file}" "is not a Windows program (no MZ and PE header): ${what}")
  endif()
endfunction()

# A slice begins with "idska32" and 0x1A (every Inno Setup 6 compiler from
# 6.0.2 to 6.4.1), or "idskb32" and 0x1A (the stand-in's). In a launcher to
# ship it is the one the compiler wrote for this engine: <engine stem>-1.bin
# beside it (other builds, such as the benchmarks', are told). What it holds
# is checked against the engine's setup data (velmo_read_engine).
function(velmo_check_slice_file file engine ship)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    velmo_refuse_input(VELMO_SLICE_FILE "${file}" "is not a file: give the -1.bin the Inno Setup compiler wrote beside the engine; ${VELMO_ONE_SLICE_SETTINGS}")
  endif()
  velmo_read_hex("${file}" 0 8 signature)
  if(NOT signature MATCHES "^6964736b(61|62)33321a$")
    velmo_refuse_input(VELMO_SLICE_FILE "${file}"
      "does not begin with a slice signature (\"idska32\" and the byte 0x1A): give the -1.bin the Inno Setup compiler wrote beside the engine; ${VELMO_ONE_SLICE_SETTINGS}")
  endif()
  if(NOT engine)
    return()
  endif()
  get_filename_component(engine_folder "${engine}" REALPATH)
  get_filename_component(engine_folder "${engine_folder}" DIRECTORY)
  get_filename_component(folder "${file}" REALPATH)
  get_filename_component(folder "${folder}" DIRECTORY)
  get_filename_component(name "${file}" NAME)
  get_filename_component(engine_name "${engine}" NAME)
  string(REGEX REPLACE "\\.exe$" "" stem "${engine_name}")
  if(NOT folder STREQUAL engine_folder OR NOT name STREQUAL "${stem}-1.bin")
    velmo_refuse_or_warn(${ship} "VELMO_SLICE_FILE ${file} is not the slice of VELMO_ENGINE_FILE ${engine}: the compiler writes that engine's slice beside it as ${engine_folder}/${stem}-1.bin; give the engine and the slice of one compile, from one folder (${VELMO_ONE_SLICE_SETTINGS})")
  endif()
endfunction()

# What the engine's own setup data says (cmake/setup_data.py): whether this
# is an Inno Setup 6 setup, its data version, whether its files are in a
# slice, how many slices it asks for, and, given its slice, whether the
# slice holds its files where it places them. A launcher to ship refuses an
# engine that is not such a setup, or of a format this build does not read;
# a build for trying things (the benchmarks' filled stand-in) is told that
# it is not one. What it found of the slice is left for
# velmo_judge_slice, once the slice's place is checked.
function(velmo_read_engine file slice ship)
  set(inputs "${file}")
  if(slice)
    list(APPEND inputs "${slice}")
  endif()
  execute_process(COMMAND ${VELMO_PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/setup_data.py ${inputs}
                  RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE problem
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  set(VELMO_ENGINE_DATA_VERSION "" PARENT_SCOPE)
  set(VELMO_ENGINE_NEEDS_SLICE "" PARENT_SCOPE)
  set(VELMO_SLICE_READING "" PARENT_SCOPE)
  foreach(key data_version setup_id needs_slice files hash checked checked_bytes encrypted seconds)
    set(${key} "")
    if(found MATCHES "(^|\n)${key}=([^\n]*)")
      set(${key} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(status STREQUAL "1" OR setup_id STREQUAL "")
    velmo_refuse_or_warn(${ship} "VELMO_ENGINE_FILE ${file} is not an Inno Setup 6 setup: it ${problem}; give the setup program <OutputBaseFilename>.exe that the Inno Setup compiler wrote")
    return()
  endif()
  set(VELMO_ENGINE_DATA_VERSION "${data_version}" PARENT_SCOPE)
  set(VELMO_ENGINE_NEEDS_SLICE "${needs_slice}" PARENT_SCOPE)
  if(needs_slice)
    set(where "its files are in a slice (DiskSpanning=yes): it needs VELMO_SLICE_FILE")
  else()
    set(where "it carries its own files (no DiskSpanning): it takes VELMO_SLICE_FILE=NONE")
  endif()
  message(STATUS "Engine ${file}: Inno Setup setup data ${data_version} (\"${setup_id}\"); ${where}")
  if(status STREQUAL "3")
    velmo_refuse_or_warn(${ship} "VELMO_ENGINE_FILE ${file} ${problem}, so nothing proves that its slice is the one it reads, or that it needs no other: compile the setup with one of those compilers")
  elseif(status MATCHES "^[45]$")
    set(VELMO_SLICE_READING "${status};${problem}" PARENT_SCOPE)
  elseif(NOT status STREQUAL "0")
    message(FATAL_ERROR "cmake/setup_data.py failed on VELMO_ENGINE_FILE ${file} (exit status ${status}): ${problem}")
  elseif(checked OR encrypted)
    set(how "")
    if(encrypted)
      set(how "; ${encrypted} of them encrypted (Encryption=yes), found in place but not decompressed")
    endif()
    set(VELMO_SLICE_READING "0;it holds the ${files} files the engine's setup data places in it, each at its place with the ${hash} the setup data gives (${checked_bytes} bytes checked in ${seconds} s)${how}" PARENT_SCOPE)
  endif()
endfunction()

# A setup of several slices is refused for any launcher: the engine would
# ask for the next. A slice that does not hold what the setup data says
# makes no launcher to ship.
function(velmo_judge_slice engine slice ship)
  if(NOT VELMO_SLICE_READING)
    return()
  endif()
  list(POP_FRONT VELMO_SLICE_READING status)
  list(JOIN VELMO_SLICE_READING ";" text)
  if(status STREQUAL "4")
    message(FATAL_ERROR "VELMO_ENGINE_FILE ${engine} ${text}; ${VELMO_ONE_SLICE_SETTINGS}, then compile into an empty folder")
  elseif(status STREQUAL "5")
    velmo_refuse_or_warn(${ship} "VELMO_SLICE_FILE ${slice} is not the slice of VELMO_ENGINE_FILE ${engine}: it ${text}; give the engine and the slice of one compile, as the compiler wrote them (another compile's slice, another compiler's, or a copy cut short or changed makes every run end with 1603)")
  else()
    message(STATUS "Slice ${slice}: ${text}")
  endif()
endfunction()

# The launcher's own rule for its engine-name resource (launcher/engine_name.cpp,
# with the UTF-8 check of common/os_string.cpp), built for this machine
# once for the build folder and run on the name.
function(velmo_check_engine_name name)
  set(sources ${PROJECT_SOURCE_DIR}/cmake/engine_name_check.cpp ${PROJECT_SOURCE_DIR}/launcher/engine_name.cpp
              ${PROJECT_SOURCE_DIR}/common/os_string.cpp)
  set(headers ${PROJECT_SOURCE_DIR}/launcher/engine_name.h ${PROJECT_SOURCE_DIR}/common/os_string.h
              ${PROJECT_SOURCE_DIR}/common/run_context.h ${PROJECT_SOURCE_DIR}/engine/start/paths.h)
  set(tool ${CMAKE_BINARY_DIR}/host/engine_name_check)
  set(stale OFF)
  if(NOT EXISTS ${tool})
    set(stale ON)
  endif()
  foreach(input ${sources} ${headers})
    if(${input} IS_NEWER_THAN ${tool})
      set(stale ON)
    endif()
  endforeach()
  if(stale)
    find_program(VELMO_HOST_CXX NAMES g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host)
    execute_process(COMMAND ${VELMO_HOST_CXX} -std=c++20 -O1 -I${PROJECT_SOURCE_DIR} ${sources} -o ${tool}.new
                    RESULT_VARIABLE failed ERROR_VARIABLE problem)
    if(failed)
      message(FATAL_ERROR "Building the engine-name check for this machine failed: ${problem}")
    endif()
    file(RENAME ${tool}.new ${tool})
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/host/engine-name.txt "${name}")
  execute_process(COMMAND ${tool} ${CMAKE_BINARY_DIR}/host/engine-name.txt
                  RESULT_VARIABLE refused OUTPUT_VARIABLE reason OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(refused)
    message(FATAL_ERROR "VELMO_ENGINE_NAME \"${name}\" is a name the launcher refuses at run time (\"Invalid installer engine name\", exit code 1603): ${reason}")
  endif()
endfunction()

set(VELMO_SHIP OFF)
if(VELMO_RELEASE OR VELMO_SIGN)
  set(VELMO_SHIP ON)
  set(missing "")
  if(NOT VELMO_ENGINE_FILE)
    list(APPEND missing "-DVELMO_ENGINE_FILE=<the setup program the Inno Setup compiler wrote, <OutputBaseFilename>.exe>")
  endif()
  if(NOT VELMO_SLICE_FILE)
    list(APPEND missing "-DVELMO_SLICE_FILE=<its slice, <OutputBaseFilename>-1.bin beside it, or NONE for a setup compiled without DiskSpanning>")
  endif()
  if(NOT VELMO_ENGINE_NAME AND NOT VELMO_SLICE_FILE STREQUAL "NONE")
    list(APPEND missing "-DVELMO_ENGINE_NAME=<the name the launcher stages the engine under, such as ${VELMO_DEFAULT_ENGINE_NAME}>")
  endif()
  if(missing)
    if(VELMO_SIGN)
      set(kind "A signed launcher (VELMO_SIGN=ON)")
    else()
      set(kind "A release build (VELMO_RELEASE=ON, the release preset)")
    endif()
    list(JOIN missing " and " missing_text)
    message(FATAL_ERROR "${kind} must carry a real engine, its slice and the engine's name, not the test stand-ins or an earlier product's, given at every configure (a build folder configured before keeps none of them): give ${missing_text} (see the release recipe in docs/release-engineers.md)")
  endif()
endif()
if(NOT VELMO_ENGINE_NAME)
  set(VELMO_ENGINE_NAME "${VELMO_DEFAULT_ENGINE_NAME}")
endif()

if(VELMO_SLICE_FILE STREQUAL "NONE" AND NOT VELMO_ENGINE_FILE)
  message(FATAL_ERROR "VELMO_SLICE_FILE=NONE is for an engine that carries its own files, and the stand-in engine needs its slice: give VELMO_ENGINE_FILE too")
endif()
set(VELMO_ENGINE_DATA_VERSION "")
set(VELMO_ENGINE_NEEDS_SLICE "")
if(VELMO_ENGINE_FILE)
  velmo_check_engine_file("${VELMO_ENGINE_FILE}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELMO_ENGINE_FILE}")
  set(slice_to_read "")
  if(VELMO_SLICE_FILE AND NOT VELMO_SLICE_FILE STREQUAL "NONE" AND EXISTS "${VELMO_SLICE_FILE}"
     AND NOT IS_DIRECTORY "${VELMO_SLICE_FILE}")
    set(slice_to_read "${VELMO_SLICE_FILE}")
  endif()
  velmo_read_engine("${VELMO_ENGINE_FILE}" "${slice_to_read}" ${VELMO_SHIP})
else()
  message(WARNING "VelmoOffice-Setup.exe embeds the stand-in engine of tests/windows, which installs nothing: "
                  "not a launcher to ship; give VELMO_ENGINE_FILE and VELMO_SLICE_FILE for one")
endif()
if(VELMO_SLICE_FILE STREQUAL "NONE")
  if(VELMO_ENGINE_NEEDS_SLICE)
    message(FATAL_ERROR "VELMO_SLICE_FILE=NONE, but VELMO_ENGINE_FILE ${VELMO_ENGINE_FILE} keeps its files in a slice (it was compiled with DiskSpanning=yes): "
                        "give -DVELMO_SLICE_FILE=<its -1.bin>, or compile the setup without DiskSpanning for a one-file setup")
  endif()
  message(STATUS "No slice: the launcher carries no engine-name resource either, and stages the engine as setup.exe")
elseif(VELMO_SLICE_FILE)
  velmo_check_slice_file("${VELMO_SLICE_FILE}" "${VELMO_ENGINE_FILE}" ${VELMO_SHIP})
  velmo_judge_slice("${VELMO_ENGINE_FILE}" "${VELMO_SLICE_FILE}" ${VELMO_SHIP})
  if(VELMO_ENGINE_NEEDS_SLICE STREQUAL "0")
    velmo_refuse_input(VELMO_SLICE_FILE "${VELMO_SLICE_FILE}"
      "is given, but VELMO_ENGINE_FILE ${VELMO_ENGINE_FILE} carries its own files (it was compiled without DiskSpanning) and would never read it: give -DVELMO_SLICE_FILE=NONE, or compile with ${VELMO_ONE_SLICE_SETTINGS}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELMO_SLICE_FILE}")
else()
  message(WARNING "VelmoOffice-Setup.exe embeds the stand-in slice, which no real engine can read: "
                  "not a launcher to ship; give VELMO_SLICE_FILE with VELMO_ENGINE_FILE for one")
endif()
if(NOT VELMO_SLICE_FILE STREQUAL "NONE")
  velmo_check_engine_name("${VELMO_ENGINE_NAME}")
endif()
