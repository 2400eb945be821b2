#pragma once
// What the parts of the language-profile component share: the texts of the kinds of
// components it translates, the string-list rules of the class library, and the open forms.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "components/language/ASimpleLanguage.h"

class TALanguage;

namespace alang {

// Profile bytes to text (UTF-8, or Windows-1252 where not valid UTF-8) and back (UTF-8).
QString fromProfile(const std::string& bytes);
std::string toProfile(const QString& text);

// The components a form (or a component that owns others) owns, in order.
QList<QObject*> owned(QObject* owner);
std::string classNameOf(const QObject* o);

// Kind numbers of the component kinds.
enum Kind {
  kNone = 0,
  kControl = 1,
  kStringTable = 2,
  kMenuItem = 3,
  kComboBox = 4,
  kListBox = 5,
  kListView = 6
};
// The kind a class name stands for in a profile (the Qt classes and the class library's own
// names for lists); kControl for any other non-empty name.
int kindOfClassName(const std::string& className);

QString menuCaption(QObject* o);  // "-" for a separator
void setMenuCaption(QObject* o, const QString& caption);
QString menuHint(QObject* o);
void setMenuHint(QObject* o, const QString& hint);

// Items of combo and list boxes.
QStringList items(QObject* o);
void setItems(QObject* o, const QStringList& items);
int itemIndex(QObject* o);
void setItemIndex(QObject* o, int index);
QString comboText(QObject* o);
void setComboText(QObject* o, const QString& text);

// Columns and rows of list views.
inline int columnCount(QObject* o) {
  return ListColumnCount(o);
}
inline QString columnCaption(QObject* o, int col) {
  return ListColumnCaption(o, col);
}
inline void setColumnCaption(QObject* o, int col, const QString& text) {
  SetListColumnCaption(o, col, text);
}
int rowCount(QObject* o);

// Lines of a string table.
QStringList tableLines(QObject* o);
void setTableLines(QObject* o, const QStringList& lines);

// The class library's string-list rules: Text is each line followed by CR LF; setting a text
// cuts it at CR LF, LF or CR; a name is the text before the first "=", and a value is looked
// up by name without regard to case.
QString linesText(const QStringList& lines);
QStringList textLines(const QString& text);
QString nameOf(const QString& line);
QString valueOf(const QStringList& lines, const QString& name);
// The forms that carry a language component, in the order their components were made.
QList<QObject*> openForms();
// The live language components, in creation order.
std::vector<TALanguage*>& liveLanguages();

}  // namespace alang
