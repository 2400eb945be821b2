#include "components/controls/AOptionFocus.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QFocusEvent>
#include <QRadioButton>
#include <QWidget>

namespace {

// The chosen option of the group an option belongs to, where it can take the focus.
QAbstractButton* chosenOf(QRadioButton* option) {
  QList<QAbstractButton*> members;
  if (QButtonGroup* group = option->group()) {
    if (!group->exclusive()) return nullptr;
    members = group->buttons();
  } else if (option->autoExclusive() && option->parentWidget()) {
    for (QRadioButton* b :
         option->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
      if (b->autoExclusive() && !b->group()) members << b;
  }
  for (QAbstractButton* b : members)
    if (b != option && b->isChecked() && b->isVisible() && b->isEnabled()) return b;
  return nullptr;
}

class OptionFocus : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::FocusIn) return false;
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    auto* option = qobject_cast<QRadioButton*>(watched);
    if (!option || option->isChecked() || reason == Qt::MouseFocusReason ||
        reason == Qt::ShortcutFocusReason)
      return false;
    if (QAbstractButton* chosen = chosenOf(option)) chosen->setFocus(reason);
    return false;
  }
};

}  // namespace

namespace TAOptionFocus {

void Watch(QWidget* root) {
  auto* filter = new OptionFocus(root);
  for (QRadioButton* b : root->findChildren<QRadioButton*>()) b->installEventFilter(filter);
}

}  // namespace TAOptionFocus
