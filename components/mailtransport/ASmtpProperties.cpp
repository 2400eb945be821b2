/*
 * Sets the host name from the computer's own name at construction.
 */
#include "components/mailtransport/ASmtpProperties.h"

#include <unistd.h>

#include <climits>

TASmtpProperties::TASmtpProperties() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero, so a cut-off name still ends; on failure the host name stays empty.
  if (gethostname(name, sizeof name - 1) == 0) hostName_ = name;
}
