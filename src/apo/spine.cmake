list(APPEND NV_CHAINS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/EffectLibFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConvertChannelsInterleaved.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AreSystemEffectsEnabled.cpp)
