# The notification mails: template, message file, SMTP sender, and the log lines of each mail.
add_library(kv_notification STATIC ${CMAKE_CURRENT_LIST_DIR}/Notification.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/Notification.h)
target_link_libraries(kv_notification PUBLIC kv_smtpsender kv_rfc822 kv_templatehandler
                      kv_settings kv_files kv_clock kv_core Qt6::Core PRIVATE PkgConfig::NETTLE)

# The service object is the notification's host; its library is described by a fragment read
# after this one, so the link is made once the whole folder has been read.
function(kv_notification_into_service)
  if(TARGET kv_service)
    target_sources(kv_service PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/NotificationHost.cpp)
    # The service also reads its own version through the file information.
    target_link_libraries(kv_service PUBLIC kv_notification kv_fileinfo)
  endif()
endfunction()
cmake_language(DEFER CALL kv_notification_into_service)
