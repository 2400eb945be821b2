/*
 * Works out where the special folders are on a Linux system that follows the XDG conventions.
 * GatherSpecialFolders finds HOME, derives the four XDG base directories from it and reads
 * user-dirs.dirs once. It then walks kFolders and turns each row's Source into a path: a
 * sub-folder of a base directory, an entry of user-dirs.dirs, or a fixed machine path kept only
 * when it is a directory. Folders with no counterpart stay empty. Nothing is cached, so each call
 * reads the environment and the file again.
 */
#include "components/system/ASystemInfoFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cstdlib>

namespace {

using TS = TASystemInfo;

// Where a folder comes from.
enum class Source {
  None,        // no counterpart on this system
  ConfigHome,  // XDG_CONFIG_HOME, then `below`
  DataHome,
  CacheHome,
  StateHome,
  UserDir,  // the XDG user directory named `below` in user-dirs.dirs
  Machine,  // the fixed place `below`, where it exists
  Temp,     // TMPDIR when absolute, else /tmp, where it exists
};

struct FolderSource {
  TS::Folder folder;
  Source source;
  const char* below;
};

// Each row's folder is used as the index into the result, so row order does not matter. A folder
// missing from the table stays empty, and a repeated folder takes its last row's path.
constexpr FolderSource kFolders[] = {
    {TS::fAppData, Source::ConfigHome, ""},
    {TS::fCache, Source::CacheHome, ""},
    {TS::fCookies, Source::None, ""},
    {TS::fDeskTop, Source::UserDir, "DESKTOP"},
    {TS::fFavorites, Source::None, ""},
    {TS::fFonts, Source::DataHome, "fonts"},
    {TS::fHistory, Source::None, ""},
    {TS::fNetHood, Source::None, ""},
    {TS::fPersonal, Source::UserDir, "DOCUMENTS"},
    {TS::fPrintHood, Source::None, ""},
    {TS::fPrograms, Source::DataHome, "applications"},
    {TS::fRecent, Source::None, ""},
    {TS::fSendTo, Source::None, ""},
    {TS::fStartMenu, Source::ConfigHome, "menus"},
    {TS::fStartUp, Source::ConfigHome, "autostart"},
    {TS::fTemplates, Source::UserDir, "TEMPLATES"},
    {TS::fWindows, Source::Machine, "/usr"},
    {TS::fSystem, Source::Machine, "/usr/lib"},
    {TS::fTemp, Source::Temp, ""},
    {TS::fCommonFiles, Source::Machine, "/usr/share"},
    {TS::fConfig, Source::Machine, "/etc"},
    {TS::fDevice, Source::Machine, "/lib/modules"},
    {TS::fMedia, Source::Machine, "/usr/share/sounds"},
    {TS::fOtherDevice, Source::Machine, "/lib/firmware"},
    {TS::fProgramFiles, Source::Machine, "/opt"},
    {TS::fSystemRoot, Source::Machine, "/usr"},
    {TS::fWallPaper, Source::Machine, "/usr/share/backgrounds"},
    {TS::fMyPictures, Source::UserDir, "PICTURES"},
    {TS::fLocalSettings, Source::StateHome, ""},
    {TS::fLocalAppData, Source::DataHome, ""},
    {TS::fContent, Source::None, ""},
    {TS::fCommonStartMenu, Source::Machine, "/etc/xdg/menus"},
    {TS::fCommonStartUp, Source::Machine, "/etc/xdg/autostart"},
    {TS::fCommonCommonStartUp, Source::Machine, "/etc/xdg/autostart"},
    {TS::fCommonCommonTemplates, Source::None, ""},
    {TS::fCommonAppData, Source::Machine, "/var/lib"},
    {TS::fCommonDeskTop, Source::None, ""},
    {TS::fCommonFavorites, Source::None, ""},
    {TS::fCommonPrograms, Source::Machine, "/usr/share/applications"},
};
// This catches a row added or removed without changing FolderCount. It does not check that each
// folder appears exactly once.
static_assert(std::size(kFolders) == TS::FolderCount);

// user-dirs.dirs is a few lines; anything much larger is not one.
constexpr qint64 kMaxUserDirsFile = 64 * 1024;

QString Env(const char* name) {
  return QString::fromLocal8Bit(std::getenv(name));
}

// Uses HOME when it is non-empty, else the effective user's home from the password database.
// Returns empty when both fail, including when the record does not fit the 4096-byte buffer.
QString Home() {
  const QString home = Env("HOME");
  if (!home.isEmpty()) return home;
  passwd pw{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found)
    return QString::fromLocal8Bit(found->pw_dir);
  return QString();
}

// An XDG base directory: the variable when it holds an absolute path, else the default below
// HOME (a relative value is invalid and ignored).
QString BaseDir(const char* variable, const QString& home, const char* fallback) {
  const QString value = Env(variable);
  // With XDG_CONFIG_HOME unset and HOME=/home/u, this gives /home/u/.config. With an empty HOME it
  // gives empty, which later leaves every folder built on this base empty.
  if (value.startsWith(u'/')) return value;
  return home.isEmpty() ? QString() : home + u'/' + QLatin1String(fallback);
}

// The value of XDG_<name>_DIR in user-dirs.dirs: a quoted path that is absolute or begins with
// "$HOME"; backslash escapes the next character. Empty when missing, malformed, or HOME itself
// (which is how a directory is switched off).
QString UserDir(const QByteArray& file, const char* name, const QString& home) {
  // For name "DESKTOP" with HOME=/home/u, the line XDG_DESKTOP_DIR="$HOME/Desktop" gives
  // /home/u/Desktop. A malformed matching line is skipped and later lines are tried; the first
  // well-formed one decides.
  const QByteArray key = QByteArray("XDG_") + name + "_DIR=";
  for (const QByteArray& raw : file.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (!line.startsWith(key)) continue;
    const QByteArray quoted = line.mid(key.size());
    if (quoted.size() < 2 || !quoted.startsWith('"')) continue;
    QByteArray value;
    bool closed = false;
    for (qsizetype i = 1; i < quoted.size(); ++i) {
      const char c = quoted[i];
      if (c == '\\' && i + 1 < quoted.size()) {
        value += quoted[++i];
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        value += c;
      }
    }
    if (!closed) continue;
    QString path = QString::fromUtf8(value);
    if (path.startsWith(u"$HOME")) {
      if (home.isEmpty()) continue;
      const QString rest = path.mid(5);
      // This rejects values such as "$HOMEX", where the text after $HOME is not a path below it.
      if (!rest.isEmpty() && !rest.startsWith(u'/')) continue;
      path = home + rest;
    } else if (!path.startsWith(u'/')) {
      continue;
    }
    // Comparing without trailing separators makes "/home/u/" and "/home/u" count as HOME, which
    // yields empty.
    if (WithoutTrailingSeparators(path) == WithoutTrailingSeparators(home)) return QString();
    return path;
  }
  return QString();
}

QByteArray ReadUserDirsFile(const QString& configHome) {
  QFile f(configHome + QStringLiteral("/user-dirs.dirs"));
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  // The read stops at the cap, so any lines beyond 64 KiB are never seen.
  return f.read(kMaxUserDirsFile);
}

QString ExistingFolder(const QString& path) {
  // Machine and Temp paths are kept only when a directory exists there at the time of the call.
  return QFileInfo(path).isDir() ? path : QString();
}

}  // namespace

QString WithoutTrailingSeparators(QString path) {
  while (!path.isEmpty() && (path.back() == u'/' || path.back() == u'\\')) path.chop(1);
  return path;
}

TASpecialFolders GatherSpecialFolders() {
  const QString home = Home();
  const QString configHome = BaseDir("XDG_CONFIG_HOME", home, ".config");
  const QString dataHome = BaseDir("XDG_DATA_HOME", home, ".local/share");
  const QString cacheHome = BaseDir("XDG_CACHE_HOME", home, ".cache");
  const QString stateHome = BaseDir("XDG_STATE_HOME", home, ".local/state");
  const QByteArray userDirs = ReadUserDirsFile(configHome);

  // An empty base stays empty, so no folder ever becomes a path relative to the working directory.
  // An empty sub returns the base unchanged.
  auto below = [](const QString& base, const char* sub) {
    if (base.isEmpty() || !*sub) return base;
    return WithoutTrailingSeparators(base) + u'/' + QLatin1String(sub);
  };
  TASpecialFolders folders;
  for (const FolderSource& f : kFolders) {
    QString path;
    switch (f.source) {
      case Source::None:
        break;
      case Source::ConfigHome:
        path = below(configHome, f.below);
        break;
      case Source::DataHome:
        path = below(dataHome, f.below);
        break;
      case Source::CacheHome:
        path = below(cacheHome, f.below);
        break;
      case Source::StateHome:
        path = below(stateHome, f.below);
        break;
      case Source::UserDir:
        path = UserDir(userDirs, f.below, home);
        break;
      case Source::Machine:
        path = ExistingFolder(QLatin1String(f.below));
        break;
      case Source::Temp: {
        const QString tmp = Env("TMPDIR");
        // TMPDIR counts only when it is absolute. If the directory it names is missing, the result
        // is empty; it does not fall back to /tmp.
        path = ExistingFolder(tmp.startsWith(u'/') ? tmp : QStringLiteral("/tmp"));
        break;
      }
    }
    // Stripping here gives every table path the same form, so "/tmp/" from TMPDIR is stored as
    // "/tmp".
    folders[f.folder] = WithoutTrailingSeparators(path);
  }
  // Where their places are missing, the environment may still name them.
  if (folders[TS::fSystemRoot].isEmpty()) folders[TS::fSystemRoot] = Env("SystemRoot");
  if (folders[TS::fProgramFiles].isEmpty()) folders[TS::fProgramFiles] = Env("ProgramFiles");
  return folders;
}
