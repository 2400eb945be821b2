#pragma once
#include <string>

// What the mail components publish alike: the login data and StopOnError.
class TAMailSettings {
 public:
  const std::string& UserName() const { return userName_; }
  void SetUserName(const std::string& v) { userName_ = v; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& v) { password_ = v; }
  // POP3 ends the dialogue at a failed transfer; the SMTP components only keep it.
  bool StopOnError() const { return stopOnError_; }
  void SetStopOnError(bool v) { stopOnError_ = v; }

 protected:
  std::string userName_, password_;
  bool stopOnError_ = false;
};
