// The long time format the displays, the tray-clock preview and the mails share.
#include <gtest/gtest.h>

#include <QLocale>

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

}  // namespace
