#pragma once
// The panel's own texts: the lines its string table starts with. Every window of the panel
// reads its messages from the main window's table; a language file replaces these lines.
#include <QString>
#include <cstddef>

class TAStringTable;

struct TPanelText {
  const char* key;
  const char* text;
};

extern const TPanelText kPanelStringTable[];
extern const std::size_t kPanelStringTableCount;

// The built-in text of key; empty for a key the table lacks.
const char* BuiltInText(const char* key);

// What the panel shows of a name that comes in English from a file (a country of the host
// file, a skin), in the language of table: the text of prefix followed by the name in capitals
// with "_" for every character but a letter or a digit ("COUNTRY_" and "United Kingdom": key
// COUNTRY_UNITED_KINGDOM); the name itself where the table has no such text.
QString LocalName(const TAStringTable* table, const char* prefix, const QString& name);

// What keeps a sound file from being played, as the key of the text that says so (its "%s"
// the file's name): it does not exist, is no file (a folder, a device) or cannot be read.
// nullptr for a file that can be handed to the player. The settings dialog refuses such a
// file on OK and the player says it on Play, in the same words.
const char* SoundFileFault(const QString& fileName);

// A command's caption as the title of a box about what the command did, in the words the
// user chose it by: without its mnemonic mark ("&&" shows one "&"), a shortcut after a tab,
// and a closing ellipsis or exclamation mark ("St&op Service" gives "Stop Service", "&Update
// now!" gives "Update now").
QString CommandTitle(const QString& caption);
