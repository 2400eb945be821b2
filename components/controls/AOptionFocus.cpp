/*
 * Installs one shared OptionFocus filter on each radio button below root; buttons added later go
 * unwatched.
 */
#include "components/controls/AOptionFocus.h"

#include <QRadioButton>
#include <QWidget>

#include "components/controls/detail/OptionFocus.h"

namespace TAOptionFocus {

void Watch(QWidget* root) {
  auto* filter = new kv::controls::OptionFocus(root);
  for (QRadioButton* b : root->findChildren<QRadioButton*>()) b->installEventFilter(filter);
}

}  // namespace TAOptionFocus
