# The help-context manager: a form's help contexts numbered and kept in a context file.
if(KELVANE_GUI)
  add_library(kv_helpcontext STATIC ${CMAKE_CURRENT_LIST_DIR}/AHelpContextManager.cpp)
  target_link_libraries(kv_helpcontext PUBLIC Qt6::Widgets kv_language kv_files)
endif()
