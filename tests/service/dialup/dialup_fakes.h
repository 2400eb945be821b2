#pragma once
// What the service's dial-up tests share beside the stand-in tools: a cycle's dial-up step
// that keeps its lines.
#include <string>
#include <vector>

#include "service/dialup/Dialup.h"
#include "tests/platform/dialup/dialup_fakes.h"

namespace dialupfake {

// A cycle's dial-up step with its log lines ("level topic text") and failures.
struct Cycle {
  TKelvaneDialup dialup;
  std::vector<std::string> lines;
  std::vector<std::string> failures;
  Cycle() {
    dialup.OnLog = [this](int level, const std::string& topic, const std::string& text) {
      lines.push_back(std::to_string(level) + " " + topic + " " + text);
    };
    dialup.OnFailure = [this](const std::string& text) { failures.push_back(text); };
  }
};

}  // namespace dialupfake
