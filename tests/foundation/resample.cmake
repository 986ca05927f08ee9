# Resampler tests: the stage, the staged resampler and the fixed-ratio converters.
nv_add_test(NAME resample_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SRCTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SRCChainTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SRCKernelsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SrcFamilyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SrcConverterTest.cpp
  LIBS nv_foundation)

# The committed coefficient tables are the generator's output.
if(NOT WIN32)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(Python3_Interpreter_FOUND)
    add_test(NAME resample_tables_generated
             COMMAND ${Python3_EXECUTABLE} ${NV_ROOT}/tools/filter-design/design_src_tables.py
                     --check ${NV_ROOT}/src/foundation/tables/SRCTables.h)
    set_tests_properties(resample_tables_generated PROPERTIES TIMEOUT 300)
  endif()
endif()
