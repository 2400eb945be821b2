// One entry of the help-context file.
#include "components/controls/detail/Entry.h"

#include "platform/files/recordfields.h"

namespace kv::helpcontext {

using namespace platform::record;

QString Entry::app() const {
  return QString::fromStdString(GetText(header, kAppAt, kNameWidth));
}

QString Entry::form() const {
  return QString::fromStdString(GetText(header, kFormAt, kNameWidth));
}

}  // namespace kv::helpcontext
