#pragma once
// The texts a load of the settings says of a value it cannot use, by key: their English is
// what the logs write and what a window says where its language file lacks the key; the
// panel and the wizard carry them in their built-in texts, the language files translate them.
// Each fills its "%s" with the value's name and key first.
#include <string_view>
#include <utility>

#include "platform/registry/registry.h"

inline constexpr const char* kNoPortNote = "'%s' in %s holds no port: its default is used";
inline constexpr const char* kNoTimeNote = "'%s' in %s holds no time: its default is used";
inline constexpr const char* kSecretNotBase64Note =
    "'%s' in %s is no stored password (not Base64 text): it reads as empty and stays stored "
    "until a new password is saved";
// The third "%s" is the key file.
inline constexpr const char* kSecretOtherKeyNote =
    "'%s' in %s was not stored under this machine's key (%s), or is damaged: it reads as empty "
    "and stays stored until a new password is saved";
// The third "%s" says why the key cannot be had, in the system's words.
inline constexpr const char* kSecretNoKeyNote =
    "'%s' in %s cannot be read without the key (%s): it reads as empty and stays stored until "
    "a new password is saved";
// The "%s" is the hive's problem, in the registry's words.
inline constexpr const char* kUserHiveNote = "%s: the user's own settings are the defaults";

// Every text of a load, by key, the registry's own among them.
inline constexpr std::pair<const char*, const char*> kLoadNoteTexts[] = {
    {"STORED_AS_SIZED", platform::kStoredAsSizedText},
    {"STORED_AS_TYPE", platform::kStoredAsTypeText},
    {"NOTE_WRONG_TYPE", platform::kWrongTypeText},
    {"NOTE_NO_PORT", kNoPortNote},
    {"NOTE_NO_TIME", kNoTimeNote},
    {"NOTE_SECRET_NOT_BASE64", kSecretNotBase64Note},
    {"NOTE_SECRET_OTHER_KEY", kSecretOtherKeyNote},
    {"NOTE_SECRET_NO_KEY", kSecretNoKeyNote},
    {"NOTE_USER_HIVE", kUserHiveNote},
};
