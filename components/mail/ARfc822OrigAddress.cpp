/*
 * Resets the encoded address, then hands the new full address to the owned address.
 */
#include "components/mail/ARfc822OrigAddress.h"

void TARfc822OrigAddress::SetFullAddress(const std::string& v) {
  address_.SetEncodedAddress(std::string());
  address_.SetFullAddress(v);
}
