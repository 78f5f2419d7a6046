# Project-wide compiler settings: warnings, sanitizers, ccache, and the helpers every folder uses.

find_program(KV_CCACHE ccache)
if(KV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${KV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KV_CCACHE})
  # Debug information names the sources relative to the source root, so a clone in another folder compiles to
  # the same objects and ccache (with its base directory at the clone's root) serves them again.
  add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)
endif()

option(KV_LLD "Link with lld when it is installed (much faster links of the sanitizer programs)" ON)
if(KV_LLD)
  find_program(KV_LLD_PROGRAM NAMES ld.lld)
  if(KV_LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

add_compile_options(-Wall -Wextra)

if(KV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# libFuzzer: every object carries the fuzzer's coverage instrumentation, so the fuzz targets and the tests share
# one build; only the fuzz programs link libFuzzer itself.
if(KV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KV_FUZZ needs clang (use the 'asan' or 'fuzz' preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link -fno-omit-frame-pointer)
  if(NOT KV_SANITIZE)
    add_compile_options(-fsanitize=address,undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

find_package(Threads REQUIRED)

# While several areas are written side by side, a list may name a file that is not there yet. Developer
# builds skip such a file with a warning; the presets used by the test script and CI make it an error.
option(KV_STRICT_SOURCES "A source file named in a list but missing is an error" OFF)
function(kv_existing_sources out_var)
  set(kept)
  foreach(src ${ARGN})
    if(IS_ABSOLUTE "${src}")
      set(full "${src}")
    else()
      set(full "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
    endif()
    if(EXISTS "${full}")
      list(APPEND kept "${src}")
    elseif(KV_STRICT_SOURCES)
      message(FATAL_ERROR "${full} is listed but missing")
    else()
      message(WARNING "skipping ${full}: listed but missing")
    endif()
  endforeach()
  set(${out_var} ${kept} PARENT_SCOPE)
endfunction()

# kv_library(name SOURCES ...): one static library for one source folder.
function(kv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  kv_existing_sources(ARG_SOURCES ${ARG_SOURCES})
  if(NOT ARG_SOURCES)
    message(WARNING "skipping library ${name}: none of its sources is there yet")
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()
