// Runs a step of a test in a process of its own, started afresh from the
// test binary, so that process-wide state (the loggers, glog, the
// environment) starts clean whatever ran before in this process.
#ifndef VESK_TEST_FRESH_PROCESS_H
#define VESK_TEST_FRESH_PROCESS_H

#include <gtest/gtest.h>

#include <cstdlib>

// body is an expression giving an int; the fresh process exits with it
// through exit(), so the library's teardown at exit runs too.
#define EXPECT_IN_FRESH_PROCESS(body, expected_exit_code)                             \
  do {                                                                                \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                   \
    EXPECT_EXIT(std::exit(body), ::testing::ExitedWithCode(expected_exit_code), ".*"); \
  } while (0)

#endif  // VESK_TEST_FRESH_PROCESS_H
