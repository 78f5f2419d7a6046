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
if(KV_LLD AND NOT WIN32)
  find_program(KV_LLD_PROGRAM NAMES ld.lld)
  if(KV_LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

add_compile_options(-Wall -Wextra)

# Unity builds: each target's sources are compiled a batch at a time, one translation unit including several
# source files, so that the headers and the templates they share are parsed, instantiated and compiled once a
# batch rather than once a file (about half the build's time). The files of one target therefore share one
# scope: two of them never define the same name in an anonymous namespace or as static (a constant, type or
# function used by several files lives in a header; scripts/unity-names.sh lists functions of the same name).
# A file that cannot share a translation unit is marked SKIP_UNITY_BUILD_INCLUSION where its target is made,
# with the reason. KV_UNITY_SKIP takes files out of their batches without touching a list (scripts/mutate.sh
# rebuilds one file a mutant that way).
option(KV_UNITY "Compile each target's sources in batches (unity builds)" ON)
set(KV_UNITY_BATCH 24 CACHE STRING "Source files in one unity batch (0: a whole target in one)")
set(KV_UNITY_SKIP "" CACHE STRING "Source files (full paths) compiled on their own, outside the unity batches")
set(CMAKE_UNITY_BUILD ${KV_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KV_UNITY_BATCH})

# kv_unity_skip_listed(): marks the files of KV_UNITY_SKIP in this folder and every folder below it (source file
# properties belong to the folder that made the target). Called once at the end of the top-level list.
function(kv_unity_skip_listed)
  if(NOT KV_UNITY_SKIP)
    return()
  endif()
  set(dirs ${CMAKE_SOURCE_DIR})
  set(all)
  while(dirs)
    list(POP_FRONT dirs dir)
    list(APPEND all ${dir})
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${children})
  endwhile()
  set_source_files_properties(${KV_UNITY_SKIP} DIRECTORY ${all} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The standard library's own bounds checks (operator[] of std::array, std::vector and std::span, front/back of an
# empty container, and the like) in every build that tests, fuzzes or soaks: an index past a fixed array inside
# one object writes over its neighbour field, which AddressSanitizer cannot see. Off in the release build.
option(KV_CHECKED_CONTAINERS "Build with the standard library's assertions (_GLIBCXX_ASSERTIONS)" OFF)
if(KV_SANITIZE OR KV_FUZZ OR KV_CHECKED_CONTAINERS)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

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
  add_compile_options(-fsanitize=fuzzer-no-link -fno-omit-frame-pointer
                      -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/fuzz/coverage_ignorelist.txt)
  if(NOT KV_SANITIZE)
    add_compile_options(-fsanitize=address,undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

find_package(Threads REQUIRED)

# Windows (mingw-w64): SDL does not take over main (both programs read their UTF-16 command line themselves);
# windows.h keeps its hands off std::min and std::max; Windows 7 is the oldest system; websocketpp uses the C++
# threads of the posix-thread toolchain (it assumes boost under MinGW otherwise). Programs link the C and
# C++ runtimes and every library that has a static archive into themselves, so only SDL3.dll travels with them.
# The sockets and certificate-store libraries asio and OpenSSL use come after every library on the link line.
if(WIN32)
  add_compile_definitions(SDL_MAIN_HANDLED NOMINMAX _WIN32_WINNT=0x0601 _WEBSOCKETPP_CPP11_THREAD_)
  add_link_options(-static)
  # Files that include asio and websocketpp need more than the 32,768 sections of a plain COFF object.
  add_compile_options(-Wa,-mbig-obj)
  foreach(lang C CXX)
    string(APPEND CMAKE_${lang}_STANDARD_LIBRARIES " -lws2_32 -lmswsock -lcrypt32 -lbcrypt -ldwmapi")
  endforeach()
endif()

# kv_windows_program(target NAME name DESCRIPTION text): on Windows, makes `target` a GUI program (it attaches
# to its parent's console itself) with the application manifest, the icon and the version information.
function(kv_windows_program target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME;DESCRIPTION" "" ${ARGN})
  set(KV_RC_NAME "${ARG_NAME}")
  set(KV_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(KV_RC_DIR "${CMAKE_SOURCE_DIR}/resources/windows")
  set(manifest "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file(${KV_RC_DIR}/program.manifest.in ${manifest} @ONLY)
  set(KV_RC_MANIFEST "${manifest}")
  configure_file(${KV_RC_DIR}/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${manifest};${KV_RC_DIR}/korvane.ico")
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()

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
