#pragma once
// The edit mode of the primary language component: while Shift and Ctrl are held the pointer
// becomes a hand, and a left click opens the dialog for the control under it instead of
// reaching the control. The hook sits on the application's messages while the mode is on and
// gives the handler it replaced back when the mode ends or the component goes.
#include <QPoint>

#include "components/language/ALanguage.h"

class QEvent;
class QObject;
class QWidget;

class TALanguageEdit {
 public:
  explicit TALanguageEdit(TALanguage& Language) : lang_(Language) {}
  ~TALanguageEdit();
  TALanguageEdit(const TALanguageEdit&) = delete;
  TALanguageEdit& operator=(const TALanguageEdit&) = delete;

  // Installs the hook when the component is primary and in edit mode, removes it otherwise.
  void EnableHook();
  void OnWindowHook(QObject* Receiver, QEvent* Msg, bool& Handled);
  bool HookInstalled() const { return hookInstalled_; }

  // Window: the widget clicked; Point: the click in screen coordinates. The dialog edits the
  // control of Language's form under the click and may save Language's profile.
  static void EditControl(TALanguage& Language, QWidget* Window, const QPoint& Point);

 private:
  TALanguage& lang_;
  bool handCursor_ = false;
  bool hookInstalled_ = false;
  TMessageEvent keptHandler_;
};
