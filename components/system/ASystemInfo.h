#pragma once
// Facts about this computer: the user's and the machine's special folders, the system's
// version, the processor, the memory, the printers, the registered user, and through Winsock
// the socket layer, the host name and the local IPv4 addresses. Everything is gathered once,
// when the component is made; the memory figures and the computer and user names are read
// afresh on each access. Nothing is reported: a source that is missing or fails leaves its
// value empty (or "Unknown" where that is said). Every property is published by name.
//
// Where each value comes from on this system:
// - The user's folders: the XDG base directories (XDG_CONFIG_HOME, XDG_DATA_HOME,
//   XDG_CACHE_HOME, XDG_STATE_HOME, each with its default below HOME when unset or not
//   absolute) and the XDG user directories of $XDG_CONFIG_HOME/user-dirs.dirs, a directory
//   that file does not name or points at HOME itself being missing:
//     AppData        XDG_CONFIG_HOME            DeskTop      user directory DESKTOP
//     Cache          XDG_CACHE_HOME             Personal     user directory DOCUMENTS
//     Fonts          XDG_DATA_HOME/fonts        Templates    user directory TEMPLATES
//     Programs       XDG_DATA_HOME/applications MyPictures   user directory PICTURES
//     StartMenu      XDG_CONFIG_HOME/menus      LocalAppData XDG_DATA_HOME
//     StartUp        XDG_CONFIG_HOME/autostart  LocalSettings XDG_STATE_HOME
//   Cookies, Favorites, History, NetHood, PrintHood, Recent, SendTo and Content have no
//   counterpart and are empty.
// - The machine's folders: their places in the file-system hierarchy, each only where it
//   exists on this machine:
//     Windows, SystemRoot /usr                   CommonStartMenu   /etc/xdg/menus
//     System       /usr/lib                      CommonStartUp,
//     Temp         TMPDIR when absolute, else /tmp   CommonCommonStartUp /etc/xdg/autostart
//     CommonFiles  /usr/share                    CommonAppData     /var/lib
//     Config       /etc                          CommonPrograms    /usr/share/applications
//     Device       /lib/modules                  WallPaper         /usr/share/backgrounds
//     OtherDevice  /lib/firmware                 Media             /usr/share/sounds
//     ProgramFiles /opt
//   CommonCommonTemplates, CommonDeskTop and CommonFavorites have no counterpart and are
//   empty. SystemRoot and ProgramFiles fall back to the environment variables of those names.
//   Every folder and both registration names lose their trailing slashes and backslashes.
// - The system's version: the kernel release ("6.1.0-13-amd64" gives MajorVersion "6",
//   MinorVersion "1" and BuildNumber "0-13-amd64"); Platform is the kernel's name ("Linux"),
//   OSName the distribution's PRETTY_NAME (else Platform). The kernel has no service packs:
//   ServicePackMajor and ServicePackMinor are "0". PlatformID is empty: the system is none of
//   the platforms those ids number.
// - The processor: NumberOfProcessors counts the processors of /proc/cpuinfo (else those
//   online). Architecture comes from the machine name of uname: x86 (32 and 64 bits) is the
//   Intel architecture, mips the MIPS, alpha the DEC ALPHA, ppc and powerpc the PPC one, any
//   other "Unknown Processor Architecture". ProcessorType, for the Intel architecture, from the
//   x86 family in /proc/cpuinfo (else the machine name): 3 "80386", 4 "80486", 5 and later
//   "Pentium"; "Unknown" otherwise.
// - The memory figures, in KiB, from /proc/meminfo: MemTotal, MemAvailable (MemFree on kernels
//   without it), SwapTotal and SwapFree.
// - The printers: the destinations of CUPS (its server as the user's CUPS configuration
//   names it), a line each: name "=" name "," "cups" "," device URI; CurrentPrinter is the
//   user's default destination. Without CUPS there are none.
// - RegUserName: the full name of the user's passwd entry (its first comment field);
//   RegCompanyName has no counterpart and is empty.
// - ComputerName: the host name; NetworkUserName: the effective user's login name.
// - Winsock: the kernel's socket layer: Version its release's "major.minor", Description
//   "<kernel name> sockets", Status "Running", when an IPv4 socket can be made; the address
//   table from the interfaces' addresses (getifaddrs).
//
// The kernel's report files are read from /proc, or from the folder that KELVANE_PROC names
// (a test's prepared stand-in for /proc); it is read afresh on each use.
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "components/system/AWinsockInfo.h"

class TASystemInfo : public QObject {
  Q_OBJECT
  // The user's folders.
  Q_PROPERTY(QString AppData READ AppData CONSTANT)
  Q_PROPERTY(QString Cache READ Cache CONSTANT)
  Q_PROPERTY(QString Cookies READ Cookies CONSTANT)
  Q_PROPERTY(QString DeskTop READ DeskTop CONSTANT)
  Q_PROPERTY(QString Favorites READ Favorites CONSTANT)
  Q_PROPERTY(QString Fonts READ Fonts CONSTANT)
  Q_PROPERTY(QString History READ History CONSTANT)
  Q_PROPERTY(QString NetHood READ NetHood CONSTANT)
  Q_PROPERTY(QString Personal READ Personal CONSTANT)
  Q_PROPERTY(QString PrintHood READ PrintHood CONSTANT)
  Q_PROPERTY(QString Programs READ Programs CONSTANT)
  Q_PROPERTY(QString Recent READ Recent CONSTANT)
  Q_PROPERTY(QString SendTo READ SendTo CONSTANT)
  Q_PROPERTY(QString StartMenu READ StartMenu CONSTANT)
  Q_PROPERTY(QString StartUp READ StartUp CONSTANT)
  Q_PROPERTY(QString Templates READ Templates CONSTANT)
  // The machine's folders.
  Q_PROPERTY(QString Windows READ Windows CONSTANT)
  Q_PROPERTY(QString System READ System CONSTANT)
  Q_PROPERTY(QString Temp READ Temp CONSTANT)
  Q_PROPERTY(QString CommonFiles READ CommonFiles CONSTANT)
  Q_PROPERTY(QString Config READ Config CONSTANT)
  Q_PROPERTY(QString Device READ Device CONSTANT)
  Q_PROPERTY(QString Media READ Media CONSTANT)
  Q_PROPERTY(QString OtherDevice READ OtherDevice CONSTANT)
  Q_PROPERTY(QString ProgramFiles READ ProgramFiles CONSTANT)
  Q_PROPERTY(QString SystemRoot READ SystemRoot CONSTANT)
  Q_PROPERTY(QString WallPaper READ WallPaper CONSTANT)
  Q_PROPERTY(QString MyPictures READ MyPictures CONSTANT)
  Q_PROPERTY(QString LocalSettings READ LocalSettings CONSTANT)
  Q_PROPERTY(QString LocalAppData READ LocalAppData CONSTANT)
  Q_PROPERTY(QString Content READ Content CONSTANT)
  Q_PROPERTY(QString CommonStartMenu READ CommonStartMenu CONSTANT)
  Q_PROPERTY(QString CommonStartUp READ CommonStartUp CONSTANT)
  Q_PROPERTY(QString CommonCommonStartUp READ CommonCommonStartUp CONSTANT)
  Q_PROPERTY(QString CommonCommonTemplates READ CommonCommonTemplates CONSTANT)
  Q_PROPERTY(QString CommonAppData READ CommonAppData CONSTANT)
  Q_PROPERTY(QString CommonDeskTop READ CommonDeskTop CONSTANT)
  Q_PROPERTY(QString CommonFavorites READ CommonFavorites CONSTANT)
  Q_PROPERTY(QString CommonPrograms READ CommonPrograms CONSTANT)
  // Processor, memory, user and computer.
  Q_PROPERTY(int NumberOfProcessors READ NumberOfProcessors CONSTANT)
  Q_PROPERTY(QString Architecture READ Architecture CONSTANT)
  Q_PROPERTY(QString ProcessorType READ ProcessorType CONSTANT)
  Q_PROPERTY(int TotalPhysMemory READ TotalPhysMemory)
  Q_PROPERTY(int AvailPhysMemory READ AvailPhysMemory)
  Q_PROPERTY(int TotalSwapMemory READ TotalSwapMemory)
  Q_PROPERTY(int AvailSwapMemory READ AvailSwapMemory)
  Q_PROPERTY(QString RegUserName READ RegUserName CONSTANT)
  Q_PROPERTY(QString RegCompanyName READ RegCompanyName CONSTANT)
  Q_PROPERTY(QString ComputerName READ ComputerName)
  Q_PROPERTY(QString NetworkUserName READ NetworkUserName)
  // The system's version.
  Q_PROPERTY(QString MajorVersion READ MajorVersion CONSTANT)
  Q_PROPERTY(QString MinorVersion READ MinorVersion CONSTANT)
  Q_PROPERTY(QString ServicePackMajor READ ServicePackMajor CONSTANT)
  Q_PROPERTY(QString ServicePackMinor READ ServicePackMinor CONSTANT)
  Q_PROPERTY(QString BuildNumber READ BuildNumber CONSTANT)
  Q_PROPERTY(QString Platform READ Platform CONSTANT)
  Q_PROPERTY(QString OSName READ OSName CONSTANT)
  Q_PROPERTY(QString PlatformID READ PlatformID CONSTANT)
  // Printers.
  Q_PROPERTY(QString CurrentPrinter READ CurrentPrinter WRITE SetCurrentPrinter)
  Q_PROPERTY(QStringList Printers READ Printers CONSTANT)

 public:
  // The special folders, in the order of their properties.
  enum Folder {
    fAppData,
    fCache,
    fCookies,
    fDeskTop,
    fFavorites,
    fFonts,
    fHistory,
    fNetHood,
    fPersonal,
    fPrintHood,
    fPrograms,
    fRecent,
    fSendTo,
    fStartMenu,
    fStartUp,
    fTemplates,
    fWindows,
    fSystem,
    fTemp,
    fCommonFiles,
    fConfig,
    fDevice,
    fMedia,
    fOtherDevice,
    fProgramFiles,
    fSystemRoot,
    fWallPaper,
    fMyPictures,
    fLocalSettings,
    fLocalAppData,
    fContent,
    fCommonStartMenu,
    fCommonStartUp,
    fCommonCommonStartUp,
    fCommonCommonTemplates,
    fCommonAppData,
    fCommonDeskTop,
    fCommonFavorites,
    fCommonPrograms,
    FolderCount
  };

  explicit TASystemInfo(QObject* owner = nullptr);
  ~TASystemInfo() override;

  const QString& AppData() const { return folders_[fAppData]; }
  const QString& Cache() const { return folders_[fCache]; }
  const QString& Cookies() const { return folders_[fCookies]; }
  const QString& DeskTop() const { return folders_[fDeskTop]; }
  const QString& Favorites() const { return folders_[fFavorites]; }
  const QString& Fonts() const { return folders_[fFonts]; }
  const QString& History() const { return folders_[fHistory]; }
  const QString& NetHood() const { return folders_[fNetHood]; }
  const QString& Personal() const { return folders_[fPersonal]; }
  const QString& PrintHood() const { return folders_[fPrintHood]; }
  const QString& Programs() const { return folders_[fPrograms]; }
  const QString& Recent() const { return folders_[fRecent]; }
  const QString& SendTo() const { return folders_[fSendTo]; }
  const QString& StartMenu() const { return folders_[fStartMenu]; }
  const QString& StartUp() const { return folders_[fStartUp]; }
  const QString& Templates() const { return folders_[fTemplates]; }
  const QString& Windows() const { return folders_[fWindows]; }
  const QString& System() const { return folders_[fSystem]; }
  const QString& Temp() const { return folders_[fTemp]; }
  const QString& CommonFiles() const { return folders_[fCommonFiles]; }
  const QString& Config() const { return folders_[fConfig]; }
  const QString& Device() const { return folders_[fDevice]; }
  const QString& Media() const { return folders_[fMedia]; }
  const QString& OtherDevice() const { return folders_[fOtherDevice]; }
  const QString& ProgramFiles() const { return folders_[fProgramFiles]; }
  const QString& SystemRoot() const { return folders_[fSystemRoot]; }
  const QString& WallPaper() const { return folders_[fWallPaper]; }
  const QString& MyPictures() const { return folders_[fMyPictures]; }
  const QString& LocalSettings() const { return folders_[fLocalSettings]; }
  const QString& LocalAppData() const { return folders_[fLocalAppData]; }
  const QString& Content() const { return folders_[fContent]; }
  const QString& CommonStartMenu() const { return folders_[fCommonStartMenu]; }
  const QString& CommonStartUp() const { return folders_[fCommonStartUp]; }
  const QString& CommonCommonStartUp() const { return folders_[fCommonCommonStartUp]; }
  const QString& CommonCommonTemplates() const { return folders_[fCommonCommonTemplates]; }
  const QString& CommonAppData() const { return folders_[fCommonAppData]; }
  const QString& CommonDeskTop() const { return folders_[fCommonDeskTop]; }
  const QString& CommonFavorites() const { return folders_[fCommonFavorites]; }
  const QString& CommonPrograms() const { return folders_[fCommonPrograms]; }

  int NumberOfProcessors() const { return processors_; }
  const QString& Architecture() const { return architecture_; }
  const QString& ProcessorType() const { return processorType_; }
  // Read on each access, in KiB; 0 when the system does not say.
  int TotalPhysMemory() const;
  int AvailPhysMemory() const;
  int TotalSwapMemory() const;
  int AvailSwapMemory() const;
  const QString& RegUserName() const { return regUserName_; }
  const QString& RegCompanyName() const { return regCompanyName_; }
  // Read on each access; "Unknown" when the system does not say.
  QString ComputerName() const;
  QString NetworkUserName() const;

  const QString& MajorVersion() const { return majorVersion_; }
  const QString& MinorVersion() const { return minorVersion_; }
  const QString& ServicePackMajor() const { return servicePackMajor_; }
  const QString& ServicePackMinor() const { return servicePackMinor_; }
  const QString& BuildNumber() const { return buildNumber_; }
  const QString& Platform() const { return platform_; }
  const QString& OSName() const { return osName_; }
  const QString& PlatformID() const { return platformId_; }

  const QString& CurrentPrinter() const { return currentPrinter_; }
  // Makes a listed printer (the name matched without regard to case) the user's default
  // destination; a name that is not listed, or a default the system refuses, changes nothing.
  void SetCurrentPrinter(const QString& name);
  const QStringList& Printers() const { return printers_; }
  TAWinsockInfo& Winsock() { return *winsock_; }

 private:
  QString folders_[FolderCount];
  int processors_ = 0;
  QString architecture_, processorType_, regUserName_, regCompanyName_;
  QString majorVersion_, minorVersion_, servicePackMajor_, servicePackMinor_, buildNumber_,
      platform_, osName_, platformId_;
  QString currentPrinter_;
  QStringList printers_;
  std::unique_ptr<TAWinsockInfo> winsock_;
};
