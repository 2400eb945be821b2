# The template handler: placeholders of a text template filled from named fields.
add_library(kv_templatehandler STATIC ${CMAKE_CURRENT_LIST_DIR}/ATemplateHandler.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/ATemplateHandler.h)
target_link_libraries(kv_templatehandler PUBLIC Qt6::Core PRIVATE kv_files)
