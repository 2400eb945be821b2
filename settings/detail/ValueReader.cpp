/*
 * Reads one key's settings: each typed read first passes stored, which compares the registry's
 * type and size with the setting's StoredForm, and only then reads the value. A value it cannot
 * use is recorded twice, as a note in the caller's notes and as a key and name in the caller's
 * unused list, and its target keeps what it held, except a password, which is cleared. key_ comes
 * from open, so open must precede the reads.
 */
#include "settings/detail/ValueReader.h"

#include "platform/core/portnumber.h"
#include "settings/LoadNotes.h"
#include "settings/cipher.h"

namespace settings_detail {

namespace {

// What a password the cipher cannot read says: its name and key first, then why.
LocalText secretNote(const std::string& name, const std::string& place,
                     const cipher::CipherError& e) {
  // The name and the key's place lead every note; NotSealed adds the passphrase's path and the
  // last case the error's own text.
  std::vector<LocalText> args{LocalText::Plain(name), LocalText::Plain(place)};
  switch (e.fault()) {
    case cipher::CipherFault::NotBase64:
      return LocalText::Of("NOTE_SECRET_NOT_BASE64", kSecretNotBase64Note, std::move(args));
    case cipher::CipherFault::NotSealed:
      args.push_back(LocalText::Plain(cipher::passphrasePath()));
      return LocalText::Of("NOTE_SECRET_OTHER_KEY", kSecretOtherKeyNote, std::move(args));
    case cipher::CipherFault::KeyUnreadable:
      break;
  }
  args.push_back(LocalText::Plain(e.what()));
  return LocalText::Of("NOTE_SECRET_NO_KEY", kSecretNoKeyNote, std::move(args));
}

}  // namespace

void ValueReader::password(const char* name, std::string& target) {
  const auto v = value<std::string>(name);
  if (!v) return;
  // An empty stored password is an empty setting and never reaches the cipher.
  if (v->empty()) {
    target.clear();
    return;
  }
  try {
    target = cipher::decryptString(*v, cipher::keyFromPassphrase(cipher::passphrase()));
  } catch (const cipher::CipherError& e) {
    target.clear();
    notes_.push_back(secretNote(name, reg_.place(), e));
    unused_.push_back({key_, name});
  }
}

void ValueReader::port(const char* name, int32_t& target) {
  const auto v = value<int32_t>(name);
  if (!v) return;
  if (platform::IsPortNumber(*v))
    target = *v;
  else
    note(name, "NOTE_NO_PORT", kNoPortNote);
}

void ValueReader::note(const std::string& name, const char* id, const char* english) {
  notes_.push_back(
      LocalText::Of(id, english, {LocalText::Plain(name), LocalText::Plain(reg_.place())}));
  unused_.push_back({key_, name});
}

bool ValueReader::stored(const std::string& name, ValueType type, int size) {
  const auto info = reg_.valueInfo(name);
  if (!info) return false;
  // Example: an int32_t setting asks for DWord of size 4, so a 4-byte DWord passes and an 8-byte
  // Binary is noted; a string asks for size 0, so any String passes.
  if (info->type == type && (size == 0 || info->size == size)) return true;
  // The class library reads an empty value of any type as an empty text.
  if (type == ValueType::String && info->size == 0) return true;
  notes_.push_back(platform::wrongTypeNote(name, reg_.place(), *info, type, size == 0 ? 4 : size));
  unused_.push_back({key_, name});
  return false;
}

}  // namespace settings_detail
