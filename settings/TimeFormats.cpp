#include "settings/TimeFormats.h"

QString LongTimeFormat(const QLocale& locale) {
  return TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
}

QString TimeFormatWithoutZone(const QString& format) {
  QString out;
  bool quoted = false;
  for (QChar c : format) {
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u't') continue;
    out += c;
  }
  // Trimming alone would keep the two blanks around a mark in the middle of the format.
  return out.simplified();
}
