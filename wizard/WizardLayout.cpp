/*
 * Creates the labels and options of the wizard pages at fixed designed rectangles. Each one is
 * parented to the given widget, so the page owns and deletes it.
 */
#include "wizard/WizardLayout.h"

#include <QLabel>
#include <QRadioButton>

QLabel* MakeWizardLabel(QWidget* parent, const char* name, const QString& text, QRect geometry,
                        bool wrap) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setGeometry(geometry);
  label->setWordWrap(wrap);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QRadioButton* MakeWizardOption(QWidget* parent, const char* name, const QString& text,
                               QRect geometry) {
  auto* button = new QRadioButton(text, parent);
  button->setObjectName(QLatin1String(name));
  button->setGeometry(geometry);
  // font() returns a copy, so the bold copy has to be set back on the button.
  QFont f = button->font();
  f.setBold(true);
  button->setFont(f);
  return button;
}
