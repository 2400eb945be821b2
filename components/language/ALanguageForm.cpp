/*
 * Builds the dialog of the language edit mode with fixed pixel geometry. Small helpers make each
 * named label, memo and button at its place, and the constructor lays them out inside a group box
 * of fixed size. The three buttons end exec() with 1, 2 and 6, the codes EditControl tests to
 * apply the texts, change nothing or save the profile.
 */
#include "components/language/ALanguageForm.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

QLabel* label(QWidget* parent, const char* name, int x, int y, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  l->move(x, y);
  // Only a position is given, so the label is sized to fit its text.
  l->adjustSize();
  return l;
}

// A label that shows a value: fixed size, navy and bold.
QLabel* valueLabel(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* l = new QLabel(parent);
  l->setObjectName(QLatin1String(name));
  l->setGeometry(x, y, w, h);
  l->setStyleSheet(QStringLiteral("color: navy; font-weight: bold;"));
  return l;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, int x, int y) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QLatin1String(name));
  // Every button gets the same 75 by 25 size; only the position differs.
  b->setGeometry(x, y, 75, 25);
  return b;
}

QPlainTextEdit* memo(QWidget* parent, const char* name, int x, int y) {
  auto* m = new QPlainTextEdit(parent);
  m->setObjectName(QLatin1String(name));
  // The caption and hint memos share one 300 by 54 size.
  m->setGeometry(x, y, 300, 54);
  return m;
}

}  // namespace

TALanguageForm::TALanguageForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("LanguageForm"));
  setWindowTitle(QStringLiteral("Language"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  // The dialog cannot be resized, and the children's absolute positions assume this size.
  setFixedSize(384, 213);

  GroupBox1 = new QGroupBox(QStringLiteral("Control Properties"), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(8, 8, 372, 169);
  Label3 = label(GroupBox1, "Label3", 12, 24, QStringLiteral("Name:"));
  NameLabel = valueLabel(GroupBox1, "NameLabel", 60, 24, 130, 13);
  Label4 = label(GroupBox1, "Label4", 204, 24, QStringLiteral("Class:"));
  ClassLabel = valueLabel(GroupBox1, "ClassLabel", 240, 24, 118, 13);
  Label1 = label(GroupBox1, "Label1", 12, 48, QStringLiteral("Caption:"));
  CaptionMemo = memo(GroupBox1, "CaptionMemo", 60, 44);
  Label2 = label(GroupBox1, "Label2", 12, 108, QStringLiteral("Hint:"));
  HintMemo = memo(GroupBox1, "HintMemo", 60, 104);

  OBtn = button(this, "OBtn", QStringLiteral("OK"), 224, 184);
  CancelBtn = button(this, "CancelBtn", QStringLiteral("Cancel"), 304, 184);
  SaveBtn = button(this, "SaveBtn", QStringLiteral("Save Profile"), 8, 184);
  // OK is the default button, the one Enter presses when the focus is not on a widget that takes
  // Enter itself.
  OBtn->setDefault(true);
  // Closing the window through its title bar ends the dialog with 0 (rejected), which EditControl
  // treats like Cancel.
  connect(OBtn, &QPushButton::clicked, this, [this] { done(1); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { done(2); });
  connect(SaveBtn, &QPushButton::clicked, this, [this] { done(6); });

  // Tab order: OK, Cancel, the group (caption, then hint), Save Profile.
  setTabOrder(OBtn, CancelBtn);
  setTabOrder(CancelBtn, CaptionMemo);
  setTabOrder(CaptionMemo, HintMemo);
  setTabOrder(HintMemo, SaveBtn);
}
