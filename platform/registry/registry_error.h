#pragma once
#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

// Texts of the class library's registry exception. A refused write also carries its cause
// in words ("cannot write F: No space left on device", "the registry hive F is damaged: ..."),
// and what() then says it after the text ("Failed to set data for 'TimeStamp': cannot write
// F: No space left on device"), so that every program that shows the error shows why;
// text() is the class library's text alone.
class RegistryError : public std::runtime_error {
 public:
  explicit RegistryError(const std::string& text, std::string cause = "")
      : std::runtime_error(cause.empty() ? text : text + ": " + cause),
        text_(text),
        cause_(std::move(cause)) {}
  const std::string& text() const { return text_; }
  static RegistryError invalidType(const std::string& name);  // "Invalid data type for '%s'"
  static RegistryError getFailed(const std::string& name);    // "Failed to get data for '%s'"
  static RegistryError setFailed(const std::string& name,     // "Failed to set data for '%s'"
                                 const std::string& cause = "");
  const std::string& cause() const { return cause_; }

 private:
  std::string text_;
  std::string cause_;
};

}  // namespace platform
