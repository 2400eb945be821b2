// The settings dialog's building blocks and the helpers its pages share.
#include "panel/settingsform/SettingsFormControls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVariant>
#include <algorithm>
#include <climits>
#include <cstdint>

namespace settingsform {

// The text is taken as UTF-8, so any language's characters come through as written.
QCheckBox* makeCheck(QWidget* parent, const char* name, const char* text) {
  return named(new QCheckBox(QString::fromUtf8(text), parent), name);
}

// The button joins group, which must not be null; setRadio later uses that same group to uncheck
// it.
QRadioButton* makeRadio(QWidget* parent, const char* name, const char* text, QButtonGroup* group) {
  auto* b = named(new QRadioButton(QString::fromUtf8(text), parent), name);
  group->addButton(b);
  return b;
}

// The notice starts hidden so that it takes no room until showNotice gives it a text.
QLabel* makeNotice(QWidget* page, const char* name) {
  auto* notice = named(new QLabel(page), name);
  notice->setWordWrap(true);
  notice->hide();
  return notice;
}

// An empty text hides the notice again; any other text shows it.
void showNotice(QLabel* notice, const QString& text) {
  notice->setText(text);
  notice->setVisible(!text.isEmpty());
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* text) {
  return named(new QLabel(QString::fromUtf8(text), parent), name);
}

QSpinBox* makeSpin(QWidget* parent, const char* name, int min, int max, int step) {
  auto* s = named(new QSpinBox(parent), name);
  s->setRange(min, max);
  // The range as designed: showStoredValue widens it for a stored value beyond it, and each
  // showing starts from it again.
  s->setProperty(kDesignedMin, min);
  s->setProperty(kDesignedMax, max);
  s->setSingleStep(step);
  s->setMinimumWidth(60);
  return s;
}

QComboBox* makeCombo(QWidget* parent, const char* name, const QStringList& items) {
  auto* c = named(new QComboBox(parent), name);
  // As wide as its longest entry in the language loaded.
  c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  c->addItems(items);
  return c;
}

// A password edit echoes masking characters instead of the typed text.
QLineEdit* makeEdit(QWidget* parent, const char* name, bool password) {
  auto* e = named(new QLineEdit(parent), name);
  if (password) e->setEchoMode(QLineEdit::Password);
  return e;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* text) {
  auto* b = named(new QPushButton(QString::fromUtf8(text), parent), name);
  // With auto-default off, focusing this button does not make it the dialog's default, so Enter
  // does not press it.
  b->setAutoDefault(false);
  return b;
}

QGroupBox* makeGroup(QWidget* parent, const char* name, const char* title) {
  return named(new QGroupBox(QString::fromUtf8(title), parent), name);
}

// The order is the combo index that showUnitValue and storedUnitValue use: 0 is minutes and 1 is
// hours.
QStringList largeUnits() {
  return {QStringLiteral("Minutes"), QStringLiteral("Hours")};
}

// Index 0 is milliseconds, 1 seconds and 2 minutes, matching the three-unit arithmetic.
QStringList smallUnits() {
  return {QStringLiteral("Milliseconds"), QStringLiteral("Seconds"), QStringLiteral("Minutes")};
}

// The indent becomes the row's left margin, and the trailing stretch keeps the widgets packed to
// the left; the caller adds the layout and so takes ownership of it.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, int indent) {
  auto* h = new QHBoxLayout;
  h->setContentsMargins(indent, 0, 0, 0);
  for (QWidget* w : widgets) h->addWidget(w);
  h->addStretch(1);
  return h;
}

void placeLoginRows(QGridLayout* grid, int row, QWidget* loginLabel, QWidget* login,
                    QWidget* passwordLabel, QWidget* password, QWidget* confirmLabel,
                    QWidget* confirm) {
  // The label sits in column 1, the login spans columns 2 to 4, and the next row holds the
  // password and its confirmation side by side.
  grid->addWidget(loginLabel, row, 1);
  grid->addWidget(login, row, 2, 1, 3);
  grid->addWidget(passwordLabel, row + 1, 1);
  grid->addWidget(password, row + 1, 2);
  grid->addWidget(confirmLabel, row + 1, 3);
  grid->addWidget(confirm, row + 1, 4);
}

// Returning early when the state already matches avoids toggling the button and firing its signals
// for nothing.
void setRadio(QRadioButton* button, bool checked) {
  if (button->isChecked() == checked) return;
  QButtonGroup* group = button->group();
  // An exclusive group ignores a request to uncheck its checked button, so exclusivity is lifted
  // just long enough to clear it.
  if (!checked && group && group->exclusive()) {
    group->setExclusive(false);
    button->setChecked(false);
    group->setExclusive(true);
  } else {
    button->setChecked(checked);
  }
}

void enable(std::initializer_list<QWidget*> widgets, bool on) {
  for (QWidget* w : widgets) w->setEnabled(on);
}

void showStoredValue(QSpinBox* edit, int value) {
  // With designed range 1..100, a value of 250 gives 1..250; a later value of 50 gives 1..100
  // again. Without the properties, the current range is used, so it only ever widens.
  const QVariant min = edit->property(kDesignedMin), max = edit->property(kDesignedMax);
  if (min.isValid() && max.isValid())
    edit->setRange(std::min(min.toInt(), value), std::max(max.toInt(), value));
  else
    edit->setRange(std::min(edit->minimum(), value), std::max(edit->maximum(), value));
  edit->setValue(value);
}

void showUnitValue(QSpinBox* edit, QComboBox* combo, int value, bool threeUnits) {
  // The combo starts at the smallest unit, so a value with no larger whole unit stays in it.
  combo->setCurrentIndex(0);
  if (threeUnits) {
    // Minutes only follow seconds: 120 ms is no whole number of seconds and stays in ms.
    if (value >= 1000 && value % 1000 == 0) {
      combo->setCurrentIndex(1);
      value /= 1000;
      // For example, 120000 ms becomes 120 s and then 2 minutes (index 2), while 90000 ms stops at
      // 90 seconds.
      if (value >= 60 && value % 60 == 0) {
        combo->setCurrentIndex(2);
        value /= 60;
      }
    }
  } else if (value >= 60 && value % 60 == 0) {
    combo->setCurrentIndex(1);
    value /= 60;
  }
  showStoredValue(edit, value);
}

int storedUnitValue(const QSpinBox* edit, const QComboBox* combo, bool threeUnits) {
  // The product is formed in 64 bits. For example, 40000 minutes is 2400000000 ms, which exceeds
  // INT32_MAX and is clamped to 2147483647.
  int64_t value = edit->value();
  const int unit = combo->currentIndex();
  if (threeUnits) {
    if (unit > 0) value *= 1000;
    if (unit > 1) value *= 60;
  } else if (unit > 0) {
    value *= 60;
  }
  // A widened edit put into a larger unit can name more than a stored number holds.
  return int(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

bool pickFile(QWidget* parent, QFileDialog*& dialog, bool sounds, const QString& kind,
              QLineEdit* edit) {
  // The dialog is built and configured once; later calls only refresh its filter and starting
  // file.
  if (!dialog) {
    dialog = new QFileDialog(parent);
    dialog->setObjectName(sounds ? QStringLiteral("OpenDialog") : QStringLiteral("TxtOpenDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setDefaultSuffix(sounds ? QStringLiteral("wav") : QStringLiteral("txt"));
  }
  // The kind of file listed is named in the language shown now, which may have changed.
  if (!kind.isEmpty()) {
    dialog->setNameFilter(kind);
  } else {
    dialog->setNameFilter(sounds ? QStringLiteral("WAV Files (*.wav)")
                                 : QStringLiteral("Text Files (*.txt)"));
  }
  const QString current = edit->text();
  if (!current.isEmpty()) {
    const QFileInfo info(current);
    // The folder is changed only when it exists; the file name is preselected either way.
    if (info.dir().exists()) dialog->setDirectory(info.absolutePath());
    dialog->selectFile(info.fileName());
  }
  if (dialog->exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog->selectedFiles();
  if (chosen.isEmpty()) return false;
  // The path from the dialog uses forward slashes, so it is converted to the platform's separators
  // before it is put in the edit.
  edit->setText(QDir::toNativeSeparators(chosen.first()));
  return true;
}

const TKelvaneProtocol* sourceProtocol(int index) {
  // An index outside the table yields nullptr instead of reading past it.
  return ValidProtocolIndex(index) ? &KelvaneProtocols[index] : nullptr;
}

}  // namespace settingsform

// ---------------------------------------------------------------------------------------------
// Helpers of the header

QColor ColorFromTColor(int32_t color) {
  const auto c = uint32_t(color);
  // The low byte is red and the third byte is blue, so 0x00FF0000 gives blue 255; the top byte is
  // ignored.
  return QColor(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff));
}

int32_t TColorFromColor(const QColor& color) {
  // Alpha is dropped, and each channel is packed back in the same byte order that ColorFromTColor
  // reads.
  return int32_t(uint32_t(color.red()) | uint32_t(color.green()) << 8 |
                 uint32_t(color.blue()) << 16);
}

QStringList SplitDelimitedText(const QString& text, QChar delimiter) {
  const QChar quote = u'"';
  // NUL is not a blank, because it ends the text.
  auto blank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= u' '; };
  QStringList out;
  qsizetype p = 0;
  const qsizetype n = text.size();
  // A NUL ends the text, as it ends the class library's.
  auto at = [&](qsizetype i) { return i < n ? text[i] : QChar(u'\0'); };
  while (blank(at(p))) ++p;
  // For example, a, "b ""c""", d splits into a, b "c" and d; an unquoted a b gives two entries as
  // well, and empty text gives an empty list.
  while (at(p) != u'\0') {
    QString entry;
    if (at(p) == quote) {
      ++p;
      while (at(p) != u'\0') {
        if (at(p) == quote) {
          if (at(p + 1) == quote) {
            entry += quote;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        entry += at(p++);
      }
    } else {
      const qsizetype start = p;
      while (at(p).unicode() > u' ' && at(p) != delimiter) ++p;
      entry = text.mid(start, p - start);
    }
    out.append(entry);
    while (blank(at(p))) ++p;
    if (at(p) == delimiter) {
      // A delimiter directly before the end adds an empty last entry, so "a," gives a and an empty
      // string.
      if (at(p + 1) == u'\0') out.append(QString());
      do {
        ++p;
      } while (blank(at(p)));
    }
  }
  return out;
}

bool ReadDecimal(const QString& text, int& value) {
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Empty text, or a sign with no digits after it, is rejected.
  if (i >= text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
    // The limit is one above INT_MAX so that -2147483648 passes here; 2147483648 is then rejected
    // by the check below. On any failure, value is left unchanged.
    if (v > 1LL + INT_MAX) return false;
  }
  if (negative) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  value = int(v);
  return true;
}
