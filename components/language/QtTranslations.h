#pragma once
// Qt's own translations for the language of a language file, so that the standard dialogs
// (the buttons of message boxes, the colour, file and folder dialogs) speak the language the
// program's own texts are in. Language files are named by Windows locale ids ("00000407");
// the id's primary language picks Qt's catalogue.
#include <QLocale>
#include <QString>

// Qt's name of the language of a locale id such as "00000407" ("de"); empty when the id names
// no language known here.
QString QtLanguageOfLocaleId(const QString& localeId);

// The language of a locale id named in that language ("Deutsch" for "00000407"); empty when
// the id names no language known here.
QString NativeLanguageName(const QString& localeId);

// The conventions (decimal mark, dates) of the language of a locale id; English for an id
// that names no language known here.
QLocale LocaleOfLocaleId(const QString& localeId);

// Puts Qt's catalogue for the locale id in effect for the whole program, in place of the one
// loaded before; an id without a catalogue (English among them: Qt's texts are English)
// removes it. True when a catalogue is now in effect.
bool LoadQtTranslations(const QString& localeId);
