# Processing units, block framing, filter units and the adaptive FIR.
list(APPEND NV_FOUNDATION_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/NvAssert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProUnitBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DynamicFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DelayBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FirstOrderIIR.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DFIRFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChannelCount.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AdaptFIR.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LinearPhaseIIR.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioApp.cpp
)
