#pragma once
// The keys reach a group of options at the one chosen, not at its first member: Tab and
// Shift+Tab, and the focus a window or page hands to its first control. Space there keeps the
// choice, and the arrows go on from it. A click or a mnemonic still goes to the option it
// names. A group is the options of one button group or, without one, the exclusive options of
// one parent.
class QWidget;

namespace TAOptionFocus {

// Watches every option below root that exists now.
void Watch(QWidget* root);

}  // namespace TAOptionFocus
