// main() of the peer tables: one QCoreApplication for the whole run, so that every row's
// thread has an event loop for the modes whose events come there.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
