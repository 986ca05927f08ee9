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
  ${CMAKE_CURRENT_LIST_DIR}/AmbioKumoraLib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HRTFLib.cpp)
