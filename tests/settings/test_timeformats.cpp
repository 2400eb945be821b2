// The long time format the displays, the tray-clock preview and the mails share.
#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>
#include <QTime>

#include "settings/TimeFormats.h"

namespace {

TEST(LongTimeFormat, TheZoneGoesWithItsBlankAndTheSecondsStay) {
  for (const char* name : {"en_US", "de_DE", "fr_FR", "ja_JP", "ar_EG", "fi_FI", "C"}) {
    const QLocale locale{QString::fromLatin1(name)};
    const QString format = LongTimeFormat(locale);
    SCOPED_TRACE(name);
    EXPECT_FALSE(format.contains(u't')) << format.toStdString();
    EXPECT_TRUE(format.contains(u's')) << format.toStdString();
    EXPECT_FALSE(format.contains(QStringLiteral("  "))) << format.toStdString();
    EXPECT_EQ(format, format.trimmed());
  }
}

TEST(LongTimeFormat, FormatsWithTheMarkAnywhere) {
  const std::pair<const char*, const char*> cases[] = {
      {"HH:mm:ss t", "HH:mm:ss"},
      {"t HH:mm:ss", "HH:mm:ss"},
      {"h:mm:ss t AP", "h:mm:ss AP"},  // no doubled blank in the middle
      {"HH:mm:ss", "HH:mm:ss"},
      {"HH' heures 't", "HH' heures '"},  // a "t" inside quotes is text
  };
  for (const auto& [format, shown] : cases)
    EXPECT_EQ(TimeFormatWithoutZone(QString::fromUtf8(format)), QString::fromUtf8(shown)) << format;
}

// Every locale Qt knows, at times that tell its marks apart (one and two digits, the hours
// around noon and midnight, a year below 1000): the text written by hand is Qt's own.
TEST(StandardDateTimeText, EveryLocaleGetsQtsOwnText) {
  struct When {
    int year, month, day, hour, minute, second;
  };
  const When whens[] = {{2026, 3, 7, 13, 5, 9},   {2026, 12, 31, 0, 0, 1}, {2026, 11, 10, 12, 0, 0},
                        {2009, 1, 1, 23, 59, 59}, {987, 6, 15, 11, 30, 0}, {2000, 2, 29, 1, 2, 3}};
  const auto locales =
      QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
  ASSERT_GT(locales.size(), 100);
  for (const QLocale& locale : locales) {
    for (const When& w : whens) {
      const QDate date(w.year, w.month, w.day);
      const QTime time(w.hour, w.minute, w.second);
      const QString qtDate = locale.toString(date, QLocale::ShortFormat);
      const QString qtBoth = qtDate + u' ' + locale.toString(time, LongTimeFormat(locale));
      ASSERT_EQ(
          StandardDateTimeText(locale, w.year, w.month, w.day, w.hour, w.minute, w.second, true),
          qtBoth)
          << locale.name().toStdString() << " " << w.year << "-" << w.month << "-" << w.day;
      ASSERT_EQ(StandardDateTimeText(locale, w.year, w.month, w.day, 0, 0, 0, false), qtDate)
          << locale.name().toStdString();
    }
  }
}

}  // namespace
