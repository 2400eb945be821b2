#pragma once
// The application's message handler and the one event filter that calls it.
#include <QObject>

#include "components/language/ALanguage.h"

class QEvent;

namespace alang {

class MessageHook : public QObject {
 public:
  TMessageEvent handler;
  bool eventFilter(QObject* receiver, QEvent* event) override;
};

}  // namespace alang
