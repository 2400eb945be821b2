// KelvaneSync, the time service.
#include "service/KelvaneSync.h"

int main(int argc, char** argv) {
  return KelvaneSyncMain(argc, argv);
}
