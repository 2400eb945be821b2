#pragma once
// The named texts of a program: one line per text, "KEY=text", kept in a sorted list. A form
// carries one table; the language component replaces its lines from a language file, so every
// message the code shows can be translated without touching the code.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "platform/core/localtext.h"

class TAStringTable : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool ShowFieldOnError MEMBER ShowFieldOnError)

 public:
  explicit TAStringTable(QObject* owner = nullptr);
  ~TAStringTable() override;

  // The lines, in the case-insensitive order of whole lines.
  const QStringList& Data() const { return data_; }
  // Replaces the lines by copies of the given ones (sorted, case-insensitive duplicates dropped).
  void SetStrings(const QStringList& lines);
  // Adds one line at its sorted place; a line equal to one present (ignoring case) is dropped.
  void Add(const QString& line);
  void Clear() { data_.clear(); }
  int Count() const { return int(data_.size()); }

  // The list's own name lookup, which the windows use to read their texts: the part after the
  // first "=" of the first line whose key equals key without regard to case, unconverted;
  // empty when no line has that key.
  QString Values(const QString& key) const;

  // The escape-converted value of key; for a missing key the key itself when ShowFieldOnError,
  // else an empty text.
  QString GetValue(const QString& key) const;
  QString Value(const QString& key) const { return GetValue(key); }
  // "\n", "\r" and "\t" become control characters; a backslash before any other character
  // disappears; a backslash ending the text stays.
  static QString Convert(const QString& text);

  bool ShowFieldOnError = false;

 private:
  int findLine(const QString& line, bool& found) const;
  QStringList data_;
};

// Fills the arguments into a text that may come from a language file. The text is never used
// as a format string: "%d" takes the next argument if it is a number, "%s" the next argument if
// it is a text, "%%" gives "%"; any other specifier, one without a matching argument, and
// every extra one stay in the text as they are.
QString FormatText(const QString& text, const QVariantList& args);

// A text made where no window is (a load's note), in the language of table: the line of its
// key filled with its arguments, each in that language too; its English where the table has
// no such line (or there is no table).
QString LocalTextOf(const TAStringTable* table, const platform::LocalText& text);
