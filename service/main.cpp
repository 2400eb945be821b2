// KelvaneSync, the time service.
#include "service/ServMain.h"

int main(int argc, char** argv) {
  return KelvaneSyncMain(argc, argv);
}
