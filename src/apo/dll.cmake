# The DLL: APO classes, entry points and resources (Windows only).
set(NV_DLL_GEN ${CMAKE_BINARY_DIR}/generated/apo)
file(MAKE_DIRECTORY ${NV_DLL_GEN})
find_program(NV_WIDL NAMES x86_64-w64-mingw32-widl widl REQUIRED)

# The type library NVEffectAPODLLlib, built from its IDL by widl.
add_custom_command(
  OUTPUT ${NV_DLL_GEN}/NVEffectAPO.tlb
  COMMAND ${NV_WIDL} -t -o ${NV_DLL_GEN}/NVEffectAPO.tlb ${CMAKE_CURRENT_LIST_DIR}/res/NVEffectAPO.idl
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/res/NVEffectAPO.idl
  COMMENT "widl NVEffectAPO.idl")
add_custom_target(nv_apo_typelib DEPENDS ${NV_DLL_GEN}/NVEffectAPO.tlb)

set(NV_DLL_RC ${CMAKE_CURRENT_LIST_DIR}/res/NVAPO_Effect.rc)
set_source_files_properties(${NV_DLL_RC} PROPERTIES
  OBJECT_DEPENDS "${NV_DLL_GEN}/NVEffectAPO.tlb;${CMAKE_BINARY_DIR}/generated/NvVersion.h;${CMAKE_CURRENT_LIST_DIR}/res/NVEffectAPO.rgs;${CMAKE_CURRENT_LIST_DIR}/res/NVEffectPlaybackEFX.rgs;${CMAKE_CURRENT_LIST_DIR}/res/NVEffectPlaybackMFX.rgs;${CMAKE_CURRENT_LIST_DIR}/res/NVEffectPlaybackSFX.rgs;${CMAKE_CURRENT_LIST_DIR}/res/NVEffectRecordingEFX.rgs;${CMAKE_CURRENT_LIST_DIR}/res/NVEffectRecordingMFX.rgs")

add_library(NVAPO_Effect SHARED
  ${CMAKE_CURRENT_LIST_DIR}/NVEffectAPO.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NVEffectClasses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NVEffectDLL.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NVAPO_Effect.def
  ${NV_DLL_RC})
add_dependencies(NVAPO_Effect nv_apo_typelib)
target_include_directories(NVAPO_Effect PRIVATE ${CMAKE_CURRENT_LIST_DIR}/res ${NV_DLL_GEN})
target_link_libraries(NVAPO_Effect PRIVATE nv_chains nv_platform_win ole32 oleaut32 propsys uuid advapi32)
set_target_properties(NVAPO_Effect PROPERTIES
  PREFIX ""
  OUTPUT_NAME NVAPO_Effect
  RUNTIME_OUTPUT_DIRECTORY ${NV_DIST_DIR}
  LIBRARY_OUTPUT_DIRECTORY ${NV_DIST_DIR}
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
foreach(cfg DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  set_target_properties(NVAPO_Effect PROPERTIES RUNTIME_OUTPUT_DIRECTORY_${cfg} ${NV_DIST_DIR})
endforeach()
