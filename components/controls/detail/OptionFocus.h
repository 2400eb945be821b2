#pragma once
// The event filter behind TAOptionFocus: a focus that enters a group of options at a member
// other than the chosen one moves on to the chosen one.
#include <QObject>

namespace kv::controls {

class OptionFocus : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace kv::controls
