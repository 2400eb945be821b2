#pragma once
#include <string>

#include "platform/dialup/dial_connection.h"

namespace platform::dialup {

struct DialResult {
  DialConnection connection;  // set when the dial succeeded
  int error = 0;              // pppd's exit status (or an errno value); 0 on success
  std::string errorText;      // what went wrong, in words
};

}  // namespace platform::dialup
