// The ThreadSanitizer build's options, built into every test program: they hold however the
// test is run (CTest, the binary whole, one test by hand) and in the children it forks, and
// the caller's TSAN_OPTIONS still come after them. The first report ends the process with
// ThreadSanitizer's exit code, so a report is a failed test, never a line in a passing one.
extern "C" const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:suppressions=" KVTEST_SOURCE_DIR
         "/tests/tsan.supp";
}
