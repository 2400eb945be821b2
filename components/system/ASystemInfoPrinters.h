#pragma once
// The printers of the system information: the destinations of CUPS as lines of the printer
// list, and the user's default destination. Without CUPS there are none.
#include <QString>
#include <QStringList>

struct TAPrinterList {
  QStringList Lines;  // name "=" name "," "cups" "," device URI
  QString Default;    // the user's default destination; empty when there is none
};

TAPrinterList ReadPrinters();

// Makes a destination the user's default (in the user's CUPS options, as lpoptions -d does);
// false when CUPS does not know it or the options cannot be written.
bool MakeDefaultPrinter(const QString& name);
