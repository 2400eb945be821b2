# The subnet calculator: network, broadcast address, prefix length and address list.
add_library(kv_subnetinfo STATIC ${CMAKE_CURRENT_LIST_DIR}/ASubnetInfo.cpp)
target_link_libraries(kv_subnetinfo PUBLIC Qt6::Core)
