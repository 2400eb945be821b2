/*
 * Keeps the output stream position inside that stream.
 */
#include "components/mail/ARfc822Converter.h"

#include <algorithm>

void TARfc822Converter::SetPosition(int v) {
  // With 10 bytes of output, 15 becomes 10 and -1 becomes 0.
  outputPosition_ = std::clamp(v, 0, Size());
}
