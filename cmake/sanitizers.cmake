# Sanitizer and fuzzing builds. Each applies to every target of the project
# (library, server, sandbox, tests), so nothing links an instrumented object
# with an uninstrumented one of ours.
#
#   ORVANE_SANITIZE=ON  AddressSanitizer + UndefinedBehaviorSanitizer, any
#                       report fatal (scripts/sanitize.sh, folder build-asan).
#   ORVANE_FUZZ=ON      clang only: the same sanitizers plus libFuzzer's
#                       coverage, and the targets in fuzz/ (scripts/fuzz.sh,
#                       folder build-fuzz).
#   ORVANE_SANITIZE_THREAD=ON  ThreadSanitizer, for the unit tests of what
#                       many threads share (scripts/thread-sanitize.sh,
#                       folder build-tsan); it cannot be combined with the
#                       others.
option(ORVANE_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ORVANE_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)
option(ORVANE_SANITIZE_THREAD "Build everything with ThreadSanitizer" OFF)

set(ORVANE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)

if(ORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVANE_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link ${ORVANE_SANITIZER_FLAGS})
  add_link_options(${ORVANE_SANITIZER_FLAGS})
elseif(ORVANE_SANITIZE)
  add_compile_options(${ORVANE_SANITIZER_FLAGS})
  add_link_options(${ORVANE_SANITIZER_FLAGS})
endif()
if(ORVANE_SANITIZE_THREAD)
  if(ORVANE_SANITIZE OR ORVANE_FUZZ)
    message(FATAL_ERROR "ORVANE_SANITIZE_THREAD cannot be combined with ORVANE_SANITIZE or ORVANE_FUZZ")
  endif()
  # -Wno-tsan: g++ warns that ThreadSanitizer does not model the standalone
  # fences Boost.Asio's handlers use; the warning is about the tool, not the
  # code, and would fail a build with warnings as errors.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

# The programs that tests start as child processes (the server, the sandbox)
# get no sanitizer settings from the environment: the tests pass them an
# exact environment. Their settings are built in instead, and their reports
# go to files in this folder, which the test suite checks at its end (a
# report in a child whose test passed anyway still fails the run).
set(ORVANE_SANITIZER_REPORT_DIR ${CMAKE_BINARY_DIR}/sanitizer-reports)

# Links the built-in sanitizer settings into the program |target|.
function(orvane_sanitizer_defaults target)
  if(NOT ORVANE_SANITIZE)
    return()
  endif()
  file(MAKE_DIRECTORY ${ORVANE_SANITIZER_REPORT_DIR})
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
  target_compile_definitions(${target} PRIVATE
    ORVANE_SANITIZER_LOG_PATH="${ORVANE_SANITIZER_REPORT_DIR}/${target}")
endfunction()

# GCC's flow analysis sees through the sanitizers' instrumentation poorly and
# reports uninitialised values that are not (std::regex, std::function): its
# manual advises against -Werror with that warning in sanitizer builds.
if((ORVANE_SANITIZE OR ORVANE_FUZZ OR ORVANE_SANITIZE_THREAD) AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(orvane_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
