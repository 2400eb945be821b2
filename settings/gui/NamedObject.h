#pragma once
// A window's part named as the language files, the skins and the tests find it. The panel's
// windows build their controls through this one helper.
#include <QString>

template <typename T>
T* named(T* object, const char* name) {
  object->setObjectName(QString::fromLatin1(name));
  return object;
}
