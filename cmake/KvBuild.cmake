# Project-wide compiler settings: warnings, sanitizers, ccache, and the helpers every folder uses.

find_program(KV_CCACHE ccache)
if(KV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${KV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KV_CCACHE})
endif()

add_compile_options(-Wall -Wextra)

if(KV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KV_FUZZ needs clang (use the 'fuzz' preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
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
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()
