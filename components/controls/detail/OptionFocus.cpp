// The event filter behind TAOptionFocus.
#include "components/controls/detail/OptionFocus.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QFocusEvent>
#include <QRadioButton>
#include <QWidget>

namespace kv::controls {

namespace {

// The chosen option of the group an option belongs to, where it can take the focus.
QAbstractButton* chosenOf(QRadioButton* option) {
  QList<QAbstractButton*> members;
  if (QButtonGroup* group = option->group()) {
    // A group that is not exclusive has no single chosen option, so the focus stays where it
    // landed.
    if (!group->exclusive()) return nullptr;
    members = group->buttons();
  } else if (option->autoExclusive() && option->parentWidget()) {
    // Without a group, the set is formed by the auto-exclusive, ungrouped radio buttons that share
    // the option's parent.
    for (QRadioButton* b :
         option->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
      if (b->autoExclusive() && !b->group()) members << b;
  }
  for (QAbstractButton* b : members)
    if (b != option && b->isChecked() && b->isVisible() && b->isEnabled()) return b;
  return nullptr;
}

}  // namespace

bool OptionFocus::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::FocusIn) return false;
  const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
  auto* option = qobject_cast<QRadioButton*>(watched);
  // Focus from a mouse click or a shortcut stays where it lands, and a checked option is already
  // the chosen one.
  if (!option || option->isChecked() || reason == Qt::MouseFocusReason ||
      reason == Qt::ShortcutFocusReason)
    return false;
  if (QAbstractButton* chosen = chosenOf(option)) chosen->setFocus(reason);
  // The focus-in always passes on to the option; the move itself is a separate setFocus on the
  // chosen option, with the same reason.
  return false;
}

}  // namespace kv::controls
