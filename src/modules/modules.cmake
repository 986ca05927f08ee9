# Modules with algorithms of their own: equalisers, key shifter, voice changer,
# vocal cancellation, speaker shifter, bass management, vocal compressor.
list(APPEND NV_MODULES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/EQDesign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EQ15BandLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyShifterLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SylvethLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VocalCancellationLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SpeakerShifterLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BassManagerLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VocalDRCLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VocalDRCKernel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VocalDRCKernel_avx2.cpp)
nv_avx2_sources(${CMAKE_CURRENT_LIST_DIR}/VocalDRCKernel_avx2.cpp)
if(WIN32)
  # The Windows stack is only 16-byte aligned: let the assembler make 32-byte moves unaligned.
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/VocalDRCKernel_avx2.cpp
               APPEND PROPERTY COMPILE_OPTIONS "-Wa,-muse-unaligned-vector-move")
endif()
