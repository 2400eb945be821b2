#include "components/language/detail/MessageHook.h"

namespace alang {

bool MessageHook::eventFilter(QObject* receiver, QEvent* event) {
  if (!handler) return false;
  bool handled = false;
  TMessageEvent h = handler;  // the handler may replace itself
  h(receiver, event, handled);
  return handled;
}

}  // namespace alang
