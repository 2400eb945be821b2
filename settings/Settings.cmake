# The shared configuration: flags, settings, clock status and the stored-password cipher.
add_library(kv_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cipher.cpp)
target_link_libraries(kv_settings PUBLIC kv_core kv_registry kv_clock PRIVATE PkgConfig::NETTLE)
