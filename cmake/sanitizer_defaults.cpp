// Built-in sanitizer settings for the programs that tests start as child
// processes. Linked only into sanitizer builds (cmake/sanitizers.cmake). The
// environment's ASAN_OPTIONS / UBSAN_OPTIONS still apply on top of these.
//
// Any report is fatal and ends the program with SIGABRT, so the test that
// started it sees a crash; the report itself goes to a file named after the
// program and its process id in the build's report folder, where the suite's
// last test finds it.

#ifndef ORVANE_SANITIZER_LOG_PATH
#error "ORVANE_SANITIZER_LOG_PATH must name the report file prefix"
#endif

#define ORVANE_SANITIZER_COMMON \
  "halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=" ORVANE_SANITIZER_LOG_PATH

extern "C" {

// Read by AddressSanitizer (and LeakSanitizer) before main.
const char* __asan_default_options() {
  return ORVANE_SANITIZER_COMMON ":detect_leaks=1:strict_string_checks=1";
}

// Read by UndefinedBehaviorSanitizer before main.
const char* __ubsan_default_options() { return ORVANE_SANITIZER_COMMON; }

}  // extern "C"
