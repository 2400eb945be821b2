#pragma once
// The special folders of the system information: the user's from the XDG base and user
// directories, the machine's from their places in the file-system hierarchy (the table of
// ASystemInfo.h says which is which). Read from the environment and user-dirs.dirs on each
// call.
#include <QString>
#include <array>

#include "components/system/ASystemInfo.h"

using TASpecialFolders = std::array<QString, TASystemInfo::FolderCount>;

TASpecialFolders GatherSpecialFolders();

// A path without its trailing slashes and backslashes.
QString WithoutTrailingSeparators(QString path);
