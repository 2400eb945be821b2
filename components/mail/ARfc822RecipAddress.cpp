/*
 * Each address setter writes to the owned address and then renames the recipient after its short
 * address. The display name therefore follows every change made through this class.
 */
#include "components/mail/ARfc822RecipAddress.h"

std::string TARfc822RecipAddress::GetDisplayName() const {
  return displayName_.empty() ? std::string("TARfc822RecipAddress") : displayName_;
}

void TARfc822RecipAddress::SetAlias(const std::string& v) {
  address_.SetAlias(v);
  // This runs after the write, so the name reads the short address as the new value left it.
  UpdateDisplayName();
}

void TARfc822RecipAddress::SetDomain(const std::string& v) {
  address_.SetDomain(v);
  UpdateDisplayName();
}

void TARfc822RecipAddress::SetFullName(const std::string& v) {
  address_.SetFullName(v);
  UpdateDisplayName();
}

void TARfc822RecipAddress::SetRoute(const std::string& v) {
  address_.SetRoute(v);
  UpdateDisplayName();
}

void TARfc822RecipAddress::SetComment(const std::string& v) {
  address_.SetComment(v);
  UpdateDisplayName();
}

void TARfc822RecipAddress::SetShortAddress(const std::string& v) {
  address_.SetShortAddress(v);
  UpdateDisplayName();
}

void TARfc822RecipAddress::SetFullAddress(const std::string& v) {
  address_.SetFullAddress(v);
  UpdateDisplayName();
}

void TARfc822RecipAddress::SetRouteAddress(const std::string& v) {
  address_.SetRouteAddress(v);
  UpdateDisplayName();
}
