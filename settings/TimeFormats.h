#pragma once
// The time formats the programs share where they show a time to a person: the displays of
// the panel, the tray-clock preview and the notification mails all show the clock's time in
// the system's long time format, without the time zone's name.
#include <QLocale>
#include <QString>

// The locale's long time format with its zone mark ("t") taken out; the blank the mark leaves
// is dropped too, so "h:mm:ss t AP" shows as "h:mm:ss AP" and "t HH:mm:ss" as "HH:mm:ss".
// Marks inside quotes are literal text and stay.
QString LongTimeFormat(const QLocale& locale);
// A time format with its zone mark taken out the same way.
QString TimeFormatWithoutZone(const QString& format);

// The standard date-time text: the date in the locale's short date format, a blank and the
// time in its long time format (without the zone), the time left out when withTime is false.
// The same text as QLocale::toString gives for these formats, written without the calendar
// and time-zone machinery a long-running program would otherwise keep in memory for it; a
// format with marks other than numbers, AM/PM and names of months and days, or with digits
// other than ASCII ones, goes to QLocale.
QString StandardDateTimeText(const QLocale& locale, int year, int month, int day, int hour,
                             int minute, int second, bool withTime);
