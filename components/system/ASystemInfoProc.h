#pragma once
// What the kernel reports of the processor and the memory (/proc/cpuinfo, /proc/meminfo), and
// how the machine name maps onto the processor texts of the system information. The report
// files are read from /proc, or from the folder that KELVANE_PROC names, where a test puts
// prepared files in their place.
#include <QString>
#include <cstdint>

// The memory figures in KiB; 0 where the kernel does not report one.
struct TAMemoryFigures {
  int64_t TotalPhys = 0, AvailPhys = 0, TotalSwap = 0, AvailSwap = 0;
};
TAMemoryFigures ReadMemoryFigures();

struct TACpuFacts {
  int Processors = 0;  // processor entries
  int Family = -1;     // x86 "cpu family" of the first processor; -1 when not reported
};
TACpuFacts ReadCpuFacts();

// The texts of the architecture and of the processor type for a machine name of uname
// ("x86_64", "aarch64") and an x86 family (-1 when unknown).
QString ArchitectureText(const QString& machine);
QString ProcessorTypeText(const QString& machine, int family);
