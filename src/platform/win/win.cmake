# COM layer, base APO class, media types, APO registry writer, registrar and trace provider (Windows only).
list(APPEND NV_PLATFORM_WIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AudioMediaType.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseAudioProcessingObject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegisterApo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Registrar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceProvider.cpp
)
# The library target is made after this fragment runs: attach its system libraries then.
cmake_language(DEFER CALL target_link_libraries nv_platform_win PUBLIC ole32 oleaut32 advapi32 uuid propsys)
