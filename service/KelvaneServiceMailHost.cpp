/*
 * Gives the notification mails the service's current settings and passes their client and server
 * log lines, unchanged, to the service's two logs.
 */
#include "service/KelvaneServiceMailHost.h"

#include "service/KelvaneService.h"

std::shared_ptr<const TAKelvaneSettings> TKelvaneServiceMailHost::MailSettings() {
  // Reads the service's Settings, where the adjust host reads SettingsInForce instead.
  return service_.Settings();
}

void TKelvaneServiceMailHost::LogClient(int Level, const std::string& Service,
                                        const std::string& Host, const std::string& Topic,
                                        const std::string& Text) {
  service_.LogClient(Level, Service, Host, Topic, Text);
}

void TKelvaneServiceMailHost::LogServer(int Level, const std::string& Service,
                                        const std::string& Host, const std::string& Topic,
                                        const std::string& Text) {
  service_.LogServer(Level, Service, Host, Topic, Text);
}
