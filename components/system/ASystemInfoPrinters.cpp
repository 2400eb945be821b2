#include "components/system/ASystemInfoPrinters.h"

#include <cups/cups.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "components/system/detail/Destinations.h"

namespace {

using kv::systeminfo::Destinations;

// CUPS names an instance of a destination (its own set of options) "name/instance".
QString DestinationName(const cups_dest_t& d) {
  QString name = QString::fromUtf8(d.name);
  if (d.instance) name += u'/' + QString::fromUtf8(d.instance);
  return name;
}

// libcups keeps the server, the user's home folder and options per thread once it has read
// them; on a thread of its own each use sees the environment and configuration of its moment.
template <typename Work>
auto OnOwnThread(Work work) {
  decltype(work()) result{};
  std::thread([&] { result = work(); }).join();
  return result;
}

TAPrinterList ReadPrintersNow() {
  TAPrinterList list;
  const Destinations dests;
  for (const cups_dest_t& d : dests) {
    const QString name = DestinationName(d);
    // The spooler and the port, as a printer's entry names its driver and port.
    const char* uri = cupsGetOption("device-uri", d.num_options, d.options);
    const QString entry = QStringLiteral("cups,") + QString::fromUtf8(uri ? uri : "");
    list.Lines << name + u'=' + name + u',' + entry;
    if (d.is_default) list.Default = name;
  }
  return list;
}

bool MakeDefaultPrinterNow(const QString& name) {
  Destinations dests;
  bool found = false;
  for (cups_dest_t& d : dests) {
    d.is_default = DestinationName(d) == name;
    found = found || d.is_default;
  }
  if (!found) return false;
  // The user's options live in ~/.cups/lpoptions; CUPS does not make the folder itself.
  const char* home = std::getenv("HOME");
  if (home && *home) mkdir((std::string(home) + "/.cups").c_str(), 0700);
  return cupsSetDests2(CUPS_HTTP_DEFAULT, dests.count(), dests.begin()) == 0;
}

}  // namespace

TAPrinterList ReadPrinters() {
  return OnOwnThread(ReadPrintersNow);
}

bool MakeDefaultPrinter(const QString& name) {
  return OnOwnThread([&] { return MakeDefaultPrinterNow(name); });
}
