#pragma once
// What the notification mails see of the service: its settings of the moment and its two logs.
#include <memory>
#include <string>

#include "service/mail/Notification.h"

class TKelvaneService;

class TKelvaneServiceMailHost : public TKelvaneMailHost {
 public:
  explicit TKelvaneServiceMailHost(TKelvaneService& Service) : service_(Service) {}
  std::shared_ptr<const TAKelvaneSettings> MailSettings() override;
  void LogClient(int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text) override;
  void LogServer(int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text) override;

 private:
  TKelvaneService& service_;
};
