#pragma once
// The settings dialog's building blocks, shared by the form and its pages: control factories
// that name each control (the language file finds controls by name), the radio rule that
// allows "none", the numbers that a spin edit shows with a unit combo, the file picker, and
// how the dialog reads colours, lists and numbers the way the settings store them.
#include <QColor>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "settings/Protocols.h"
#include "settings/gui/NamedObject.h"

// Colours as the settings store them (0x00BBGGRR) and back.
QColor ColorFromTColor(int32_t color);
int32_t TColorFromColor(const QColor& color);

// The text of a list of entries separated by delimiter, split the way the class library's
// delimited text does: blanks and control characters end an entry as well, unless the entry
// is enclosed in double quotes (where two quotes stand for one).
QStringList SplitDelimitedText(const QString& text, QChar delimiter);

// A decimal number as the class library reads one: leading blanks, an optional sign, digits
// and nothing else, within 32 bits. False when the text is none.
bool ReadDecimal(const QString& text, int& value);

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;

namespace settingsform {

// The form as designed: its client area, the page bar and the bottom panel.
inline constexpr int kClientWidth = 579;
inline constexpr int kClientHeight = 418;
inline constexpr int kButtonsBarWidth = 150;
inline constexpr int kButtonsBarItemHeight = 50;
inline constexpr int kBottomPanelHeight = 41;
// How far a dependent control stands in under the one it depends on.
inline constexpr int kIndent = 18;

// The row role that carries a time-source row's protocol index.
inline constexpr int kProtocolRole = Qt::UserRole;
// The row role that carries the stored line a time-source row was loaded from.
inline constexpr int kStoredLineRole = Qt::UserRole + 1;

QCheckBox* makeCheck(QWidget* parent, const char* name, const char* text);
QRadioButton* makeRadio(QWidget* parent, const char* name, const char* text, QButtonGroup* group);
QLabel* makeLabel(QWidget* parent, const char* name, const char* text);
// A page's notice: a wrapped label above its controls, hidden until showNotice gives it a text
// (what the page shows as stored that the service would refuse or pass over).
QLabel* makeNotice(QWidget* page, const char* name);
void showNotice(QLabel* notice, const QString& text);
QSpinBox* makeSpin(QWidget* parent, const char* name, int min, int max, int step = 1);
QComboBox* makeCombo(QWidget* parent, const char* name, const QStringList& items = {});
QLineEdit* makeEdit(QWidget* parent, const char* name, bool password = false);
QPushButton* makeButton(QWidget* parent, const char* name, const char* text);
QGroupBox* makeGroup(QWidget* parent, const char* name, const char* title);

// The built-in unit texts; a language file replaces them.
QStringList largeUnits();
QStringList smallUnits();

// A row of widgets with the stretch behind them.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, int indent = 0);

// Places a login name and its password typed twice on two rows of a group's grid from row
// on, below the choice that enables them: the dial-up, proxy and SMTP logins look alike.
// The grid's column 0 is the indent; the password's confirmation stands beside it.
void placeLoginRows(QGridLayout* grid, int row, QWidget* loginLabel, QWidget* login,
                    QWidget* passwordLabel, QWidget* password, QWidget* confirmLabel,
                    QWidget* confirm);

// Checks or unchecks a radio button; unchecking leaves its group with no choice.
void setRadio(QRadioButton* button, bool checked);

// Enables or disables the widgets together.
void enable(std::initializer_list<QWidget*> widgets, bool on);

// The dynamic properties in which makeSpin keeps a spin edit's designed range.
inline constexpr const char* kDesignedMin = "designedMinimum";
inline constexpr const char* kDesignedMax = "designedMaximum";

// Shows a stored number in its spin edit as it is: the edit's designed range, widened to hold
// the number where it lies beyond it, so that an OK stores it back unchanged (the service
// takes every number; the designed range is what the arrows offer).
void showStoredValue(QSpinBox* edit, int value);

// Shows a stored number in its spin edit and unit combo: three units (milliseconds,
// seconds, minutes) store milliseconds, two (minutes, hours) minutes. A number is shown in
// the largest unit it is a whole multiple of, by showStoredValue, so 61500 ms shows as 61500
// milliseconds. storedUnitValue is the number the edit and combo show, in the stored unit.
void showUnitValue(QSpinBox* edit, QComboBox* combo, int value, bool threeUnits);
int storedUnitValue(const QSpinBox* edit, const QComboBox* combo, bool threeUnits);

inline QString fromStd(const std::string& s) {
  return QString::fromStdString(s);
}
inline std::string toStd(const QString& s) {
  return s.toStdString();
}

// Lets the user pick an existing file for edit, in a dialog made at its first use under
// parent and kept in dialog: WAV files when sounds, text files otherwise. True when a file was
// chosen (and put into edit).
bool pickFile(QWidget* parent, QFileDialog*& dialog, bool sounds, const QString& kind,
              QLineEdit* edit);

// The protocol of the time-source list with this index; nullptr for none.
const TKelvaneProtocol* sourceProtocol(int index);

}  // namespace settingsform
