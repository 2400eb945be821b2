# File information: times, size, attributes, program type and version of a file, and the
# comparison of dotted version numbers.
add_library(kv_fileinfo STATIC ${CMAKE_CURRENT_LIST_DIR}/AFileInfo.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/AFileInfo.h)
target_link_libraries(kv_fileinfo PUBLIC kv_core PRIVATE kv_clock)
