# Shared build rules: warnings, static runtime, the source globbing convention
# and the test registration used by every folder.
#
# Source convention: every *.cpp of a folder belongs to its library; files
# named *_win32.cpp (tests: *_win32_test.cpp) build only for Windows,
# *_posix.cpp only elsewhere.  A
# folder may list further Windows-only files in KQ_WINDOWS_ONLY before calling
# kq_collect_sources.

add_compile_options(-Wall -Wextra)
if(WIN32)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
if(KQ_SANITIZE AND NOT WIN32)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(kq_collect_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(kept)
  foreach(f IN LISTS all)
    get_filename_component(name "${f}" NAME)
    if(name MATCHES "_win32(_test)?\\.cpp$" AND NOT WIN32)
      continue()
    endif()
    if(name MATCHES "_posix(_test)?\\.cpp$" AND WIN32)
      continue()
    endif()
    if(NOT WIN32 AND name IN_LIST KQ_WINDOWS_ONLY)
      continue()
    endif()
    list(APPEND kept "${f}")
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# kq_library(NAME DIR [DEPS ...]): a static library of a source folder.
function(kq_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  kq_collect_sources(sources "${dir}")
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()
