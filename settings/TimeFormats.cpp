/*
 * StandardDateTimeText writes the date and then the time through WriteNumeric, which walks a
 * format's marks by Qt's letters. QLocale::toString makes any part that WriteNumeric refuses. It
 * also makes both parts when the digits are not ASCII or the year falls outside 1 to 9999.
 * ShowsAmPm and TimeFormatWithoutZone read quotes the same way: each quote toggles literal text.
 */
#include "settings/TimeFormats.h"

#include <QDate>
#include <QTime>

QString LongTimeFormat(const QLocale& locale) {
  return TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
}

QString TimeFormatWithoutZone(const QString& format) {
  QString out;
  bool quoted = false;
  for (QChar c : format) {
    if (c == u'\'') quoted = !quoted;
    // The quote is tested first, so the quote itself is copied and a "t" between quotes stays;
    // "h:mm:ss t AP" becomes "h:mm:ss  AP" here.
    if (!quoted && c == u't') continue;
    out += c;
  }
  // Trimming alone would keep the two blanks around a mark in the middle of the format.
  return out.simplified();
}

namespace {

struct Fields {
  int year, month, day, hour, minute, second;
};

// Whether the format shows AM/PM, so that "h" counts the hours from 1 to 12.
bool ShowsAmPm(const QString& format) {
  bool quoted = false;
  for (QChar c : format) {
    if (c == u'\'')
      quoted = !quoted;
    else if (!quoted && (c == u'a' || c == u'A'))
      return true;
  }
  return false;
}

void AppendNumber(QString& out, int value, int digits) {
  out += QString::number(value).rightJustified(digits, u'0');
}

// The format written for the fields when it uses only numeric marks and AM/PM; false for a
// mark this does not write (the caller then asks QLocale).
bool WriteNumeric(const QString& format, const QLocale& locale, const Fields& f, QString& out) {
  // Asked over the whole format first, since "h" is written before the AP mark it depends on is
  // reached.
  const bool ampm = ShowsAmPm(format);
  for (qsizetype i = 0; i < format.size();) {
    const QChar c = format[i];
    if (c == u'\'') {  // quoted text; '' stands for a quote, inside quotes too
      // Outside quotes, '' writes one quote; inside them, the loop below does the same.
      if (i + 1 < format.size() && format[i + 1] == u'\'') {
        out += u'\'';
        i += 2;
        continue;
      }
      for (++i; i < format.size(); ++i) {
        if (format[i] != u'\'')
          out += format[i];
        else if (i + 1 < format.size() && format[i + 1] == u'\'')
          out += format[i++];
        else
          break;
      }
      // Steps past the closing quote; an unclosed quote runs to the end of the format.
      ++i;
      continue;
    }
    qsizetype n = 1;
    while (i + n < format.size() && format[i + n] == c) ++n;
    const char16_t k = c.unicode();
    if (k == u'A' || k == u'a') {
      // Only the pairs "AP" and "ap" are written; "A" alone or "Ap" returns false and goes to
      // QLocale.
      const QString mark = QStringView(format).mid(i, 2).toString();
      if (mark != QLatin1String("AP") && mark != QLatin1String("ap")) return false;
      const QString text = f.hour < 12 ? locale.amText() : locale.pmText();
      out += k == u'A' ? text.toUpper() : text.toLower();
      i += 2;
      continue;
    }
    const bool isLetter = (k >= u'a' && k <= u'z') || (k >= u'A' && k <= u'Z');
    if (!isLetter) {
      out += c;
      ++i;
      continue;
    }
    // For yy, year 2024 gives "24"; for yyyy, year 987 gives "0987"; y or yyy is refused. With AP
    // shown, h writes hour 0 as 12 and hour 13 as 1.
    if (k == u'y' && (n == 2 || n == 4))
      AppendNumber(out, n == 2 ? f.year % 100 : f.year, n);
    else if ((k == u'M' || k == u'd') && (n == 3 || n == 4)) {
      // MMM and ddd use the short names, MMMM and dddd the long ones; the day's name comes from
      // the weekday of the fields' date.
      const QLocale::FormatType form = n == 3 ? QLocale::ShortFormat : QLocale::LongFormat;
      out += k == u'M' ? locale.monthName(f.month, form)
                       : locale.dayName(QDate(f.year, f.month, f.day).dayOfWeek(), form);
    } else if (n > 2)
      return false;  // a mark this does not know
    else if (k == u'M')
      AppendNumber(out, f.month, n);
    else if (k == u'd')
      AppendNumber(out, f.day, n);
    else if (k == u'H')
      AppendNumber(out, f.hour, n);
    else if (k == u'h')
      AppendNumber(out, ampm ? (f.hour + 11) % 12 + 1 : f.hour, n);
    else if (k == u'm')
      AppendNumber(out, f.minute, n);
    else if (k == u's')
      AppendNumber(out, f.second, n);
    else
      return false;
    i += n;
  }
  return true;
}

}  // namespace

QString StandardDateTimeText(const QLocale& locale, int year, int month, int day, int hour,
                             int minute, int second, bool withTime) {
  const Fields f{year, month, day, hour, minute, second};
  const bool asciiDigits = locale.zeroDigit() == QLatin1String("0") && year >= 1 && year <= 9999;
  const QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
  QString text;
  // The assignment replaces whatever WriteNumeric wrote before it refused.
  if (!asciiDigits || !WriteNumeric(dateFormat, locale, f, text))
    text = locale.toString(QDate(year, month, day), dateFormat);
  if (!withTime) return text;
  const QString timeFormat = LongTimeFormat(locale);
  QString time;
  if (!asciiDigits || !WriteNumeric(timeFormat, locale, f, time))
    time = locale.toString(QTime(hour, minute, second), timeFormat);
  return text + u' ' + time;
}
