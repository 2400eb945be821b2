// What a token of a Daytime answer may stand for.
#include "components/time/detail/Token.h"

namespace kv::timeclient::daytime {

bool Token::Fits(char cls) const {
  switch (cls) {
    case kDay:
      return number && text.size() <= 2;
    case kYear:
      return number && (text.size() == 2 || text.size() == 4);
    case kMonth:
      return month;
    case kWeekday:
      return weekday;
    case kTime:
      return time;
    case kDate:
      return date;
    case kZone:
      return zone;
    case kBareZone:
      return bareZone;
    default:
      return false;
  }
}

}  // namespace kv::timeclient::daytime
