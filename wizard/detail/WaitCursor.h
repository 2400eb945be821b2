#pragma once
#include <QApplication>

namespace wizard_detail {

// The hourglass for as long as an operation runs, however it ends.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace wizard_detail
