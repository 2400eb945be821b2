#pragma once
#include <memory>
#include <string>

class TAKelvaneSettings;

// What the notification needs from the service.
class TKelvaneMailHost {
 public:
  virtual ~TKelvaneMailHost() = default;
  // The settings in force (server, port, login, addresses, subject, templates).
  virtual std::shared_ptr<const TAKelvaneSettings> MailSettings() = 0;
  virtual void LogClient(int Level, const std::string& Service, const std::string& Host,
                         const std::string& Topic, const std::string& Text) = 0;
  virtual void LogServer(int Level, const std::string& Service, const std::string& Host,
                         const std::string& Topic, const std::string& Text) = 0;
};
