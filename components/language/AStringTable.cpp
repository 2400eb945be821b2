#include "components/language/AStringTable.h"

#include <algorithm>

namespace {

// The key of a line: the text before its first "="; false for a line without one.
bool lineKey(const QString& line, QString& key) {
  const qsizetype eq = line.indexOf(u'=');
  if (eq < 0) return false;
  key = line.left(eq);
  return true;
}

bool isIntegral(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

bool isText(const QVariant& v) {
  return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray;
}

}  // namespace

TAStringTable::TAStringTable(QObject* owner) : QObject(owner) {}

TAStringTable::~TAStringTable() = default;

int TAStringTable::findLine(const QString& line, bool& found) const {
  // Binary search in the case-insensitive order the list is kept in.
  int lo = 0, hi = int(data_.size()) - 1;
  found = false;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = QString::compare(data_[mid], line, Qt::CaseInsensitive);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  return lo;
}

void TAStringTable::Add(const QString& line) {
  bool found = false;
  const int at = findLine(line, found);
  if (!found) data_.insert(at, line);
}

void TAStringTable::SetStrings(const QStringList& lines) {
  if (&lines == &data_) return;
  // What adding each line in turn gives, in one sort: the lines in order, and of lines equal
  // without regard to case the first. A table of a million lines inserted one by one into
  // the middle of the list took minutes.
  const auto less = [](const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  };
  data_ = lines;
  std::stable_sort(data_.begin(), data_.end(), less);
  data_.erase(std::unique(data_.begin(), data_.end(),
                          [](const QString& a, const QString& b) {
                            return QString::compare(a, b, Qt::CaseInsensitive) == 0;
                          }),
              data_.end());
}

QString TAStringTable::Values(const QString& key) const {
  QString k;
  for (const QString& line : data_) {
    if (lineKey(line, k) && QString::compare(k, key, Qt::CaseInsensitive) == 0)
      return line.mid(k.size() + 1);
  }
  return QString();
}

QString TAStringTable::GetValue(const QString& key) const {
  QString k;
  for (const QString& line : data_) {
    if (lineKey(line, k) && QString::compare(k, key, Qt::CaseInsensitive) == 0)
      return Convert(line.mid(k.size() + 1));
  }
  return ShowFieldOnError ? key : QString();
}

QString TAStringTable::Convert(const QString& text) {
  QString out;
  out.reserve(text.size());
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n) {
    const QChar c = text[i];
    if (c != u'\\') {
      out += c;
      ++i;
      continue;
    }
    ++i;  // the backslash itself is dropped ...
    if (i == n) {
      out += u'\\';  // ... unless it ends the text
      break;
    }
    // ... and the character after it is either a known escape or taken up again as text,
    // which may itself be a backslash starting the next escape.
    switch (text[i].unicode()) {
      case 'n':
        out += u'\n';
        ++i;
        break;
      case 'r':
        out += u'\r';
        ++i;
        break;
      case 't':
        out += u'\t';
        ++i;
        break;
      default:
        break;
    }
  }
  return out;
}

QString LocalTextOf(const TAStringTable* table, const platform::LocalText& text) {
  const QString line =
      table && !text.id.empty() ? table->Values(QString::fromStdString(text.id)) : QString();
  if (line.isEmpty()) return QString::fromStdString(text.text);
  QVariantList args;
  for (const platform::LocalText& a : text.args) args << LocalTextOf(table, a);
  return FormatText(line, args);
}

QString FormatText(const QString& text, const QVariantList& args) {
  QString out;
  out.reserve(text.size() + 32);
  auto next = args.begin();
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n) {
    const QChar c = text[i];
    if (c != u'%' || i + 1 >= n) {
      out += c;
      ++i;
      continue;
    }
    const QChar spec = text[i + 1];
    if (spec == u'%') {
      out += u'%';
      i += 2;
    } else if (spec == u'd' && next != args.end() && isIntegral(*next)) {
      out += next->toString();
      ++next;
      i += 2;
    } else if (spec == u's' && next != args.end() && isText(*next)) {
      out += next->toString();
      ++next;
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}
