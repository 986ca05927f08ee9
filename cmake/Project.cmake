# Shared build settings and helpers for every target of the project.

set(NV_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
set(NV_DIST_DIR ${NV_ROOT}/dist)

# The one version number (project() in CMakeLists.txt), as a header for the DLL's resources and the tools.
configure_file(${NV_ROOT}/cmake/NvVersion.h.in ${CMAKE_BINARY_DIR}/generated/NvVersion.h @ONLY)

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# SSE2 is the x86-64 baseline; wider kernels opt in per source file (nv_avx2_sources).
add_compile_options(-msse2 -mfpmath=sse)

if(WIN32)
  add_compile_definitions(NV_WINDOWS=1 UNICODE _UNICODE NOMINMAX _USE_MATH_DEFINES WINVER=0x0A00 _WIN32_WINNT=0x0A00)
  # Static runtime: the DLL and the test programs import only Windows system DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
  set(NV_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
else()
  add_compile_definitions(NV_NATIVE=1)
  if(NV_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(NV_FUZZ)
    # Every library carries the fuzzer's coverage hooks; only the targets link its main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(NV_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  endif()
endif()

# Compiles the given sources with AVX2 and FMA enabled (callers choose them at run time by CPUID).
function(nv_avx2_sources)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
endfunction()

macro(nv_setup_gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE -w)
    endif()
  endforeach()
  if(WIN32)
    # The first program started in a new prefix creates it; do that once before any test runs.
    add_test(NAME WinePrefixSetup COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${NV_WINE_PREFIX}
             WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" wineboot -i)
    set_tests_properties(WinePrefixSetup PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  endif()
endmacro()

# nv_library(NAME <name> SOURCES <files...> DEPS <targets...>)
# A static library of one folder, its sources named relative to that folder; an
# interface library while the folder has no sources yet. Every library sees the
# include root (headers are included as "platform/...", "foundation/...", ...).
function(nv_library)
  cmake_parse_arguments(L "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "nv_library(${L_NAME}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  if(L_SOURCES)
    add_library(${L_NAME} STATIC ${L_SOURCES})
    target_link_libraries(${L_NAME} PUBLIC ${L_DEPS} nv_platform)
  else()
    add_library(${L_NAME} INTERFACE)
    target_link_libraries(${L_NAME} INTERFACE ${L_DEPS} nv_platform)
  endif()
endfunction()

# nv_test(NAME <name> SOURCES <files...> DEPS <targets...>)
# One test program and one ctest entry of the same name, named after what it checks
# (e.g. "RecordingChainsTest"); on Windows it runs under Wine in the build's own prefix.
function(nv_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "nv_test(${T_NAME}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} nv_platform GTest::gmock GTest::gtest_main)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(WIN32)
    set_tests_properties(${T_NAME} PROPERTIES
      FIXTURES_REQUIRED wine
      ENVIRONMENT "WINEPREFIX=${NV_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;NV_DIST_DIR=${NV_DIST_DIR}"
      TIMEOUT 600)
  else()
    set_tests_properties(${T_NAME} PROPERTIES
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1"
      TIMEOUT 600)
  endif()
endfunction()
