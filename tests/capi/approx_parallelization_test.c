/* The library's thread settings through the public header: a setup and its cleanup (read
   back through the system information), the build stamp and the hardware information.
   They change process-wide state, so they have a process of their own. */
#define _POSIX_C_SOURCE 200809L
#include <regex.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "anvil/QXApprox.h"
#include "anvil/QXSDA.h"
#include "check.h"

static uint64_t threads_now(void) {
  uint64_t threads = 0;
  CHECK_EQ_INT(QXApproxSystemInfo(&threads, NULL, NULL), 0); /* no length: result 0 */
  return threads;
}

static void test_setup_and_cleanup(void) {
  uint64_t defaults = 0, processors = 0;
  uint64_t before;
  QXParallelizationSetup* outer;
  QXParallelizationSetup* inner;
  CHECK_EQ_INT(QXApproxUtilitiesHardwareConfiguration(&defaults, &processors, NULL, NULL), 1);
  CHECK(defaults >= 1 && processors >= 1);
  before = threads_now();
  /* Nested setups are undone in reverse order. */
  outer = QXApproxSetupParallelization(3, 0, NULL);
  CHECK(outer != NULL);
  CHECK_EQ_INT(threads_now(), 3);
  inner = QXApproxSetupParallelization(2, 2, "[0.5, 2]");
  CHECK(inner != NULL);
  CHECK_EQ_INT(threads_now(), 2);
  CHECK_EQ_INT(QXApproxCleanupParallelization(inner), 1);
  CHECK_EQ_INT(threads_now(), 3);
  CHECK_EQ_INT(QXSDACleanupParallelization(outer), 1);
  CHECK_EQ_INT(threads_now(), before);
  /* The sensitivity tool's setup is undone by either tool's cleanup. */
  outer = QXSDASetupParallelization(2);
  CHECK(outer != NULL);
  CHECK_EQ_INT(threads_now(), 2);
  CHECK_EQ_INT(QXApproxCleanupParallelization(outer), 1);
  CHECK_EQ_INT(threads_now(), before);
  /* 0 and negative counts take the default thread count. */
  {
    static const int32_t counts[] = {0, -4};
    size_t i;
    for (i = 0; i < 2; ++i) {
      QXParallelizationSetup* s = QXApproxSetupParallelization(counts[i], -1, "");
      CHECK(s != NULL);
      CHECK_EQ_INT(threads_now(), defaults);
      CHECK_EQ_INT(QXApproxCleanupParallelization(s), 1);
      CHECK_EQ_INT(threads_now(), before);
    }
  }
  /* Penalty texts of one, three or negative numbers are ignored; a text that is not a
     vector of numbers fails and changes nothing. */
  {
    static const char* const ignored[] = {"[1]", "[1, 2, 3]", "[-1, 2]", "[]"};
    size_t i;
    for (i = 0; i < sizeof(ignored) / sizeof(ignored[0]); ++i) {
      QXParallelizationSetup* s = QXApproxSetupParallelization(2, 0, ignored[i]);
      CHECK(s != NULL);
      CHECK_EQ_INT(QXApproxCleanupParallelization(s), 1);
    }
    CHECK(QXApproxSetupParallelization(2, 0, "[fast, slow]") == NULL);
    CHECK_EQ_INT(threads_now(), before);
  }
  CHECK_EQ_INT(QXApproxCleanupParallelization(NULL), 0);
  CHECK_EQ_INT(QXSDACleanupParallelization(NULL), 0);
}

static void test_build_stamp(void) {
  char buffer[1024];
  uint64_t length = 0;
  regex_t pattern;
  CHECK_EQ_INT(QXApproxSystemInfo(NULL, NULL, &length), 1);
  CHECK(length > 1 && length < sizeof(buffer));
  memset(buffer, 'x', sizeof(buffer));
  CHECK_EQ_INT(QXApproxSystemInfo(NULL, buffer, &length), 1);
  CHECK_EQ_INT(strlen(buffer) + 1, length);
  CHECK_EQ_INT(regcomp(&pattern,
                       "^BuildStamp: builder_info=[^;]*; build_type=[^;]*; date=[0-9]{4}\\.[0-9]{2}\\.[0-9]{2}; "
                       "hash=([^;]*); hash=\\1; public_version=v[0-9]{4}\\.[0-9]{2}; version=[^;]+; $",
                       REG_EXTENDED),
               0);
  CHECK_EQ_INT(regexec(&pattern, buffer, 0, NULL, 0), 0);
  if (regexec(&pattern, buffer, 0, NULL, 0) != 0) fprintf(stderr, "stamp: %s\n", buffer);
  regfree(&pattern);
  /* Too small a capacity: the size only; enough capacity without a buffer: 0. */
  length = 5;
  CHECK_EQ_INT(QXApproxSystemInfo(NULL, buffer, &length), 1);
  CHECK_EQ_INT(length, strlen(buffer) + 1);
  CHECK_EQ_INT(QXApproxSystemInfo(NULL, NULL, &length), 0);
  CHECK_EQ_INT(QXApproxUtilitiesHardwareConfiguration(NULL, NULL, NULL, NULL), 1);
}

int main(void) {
  test_setup_and_cleanup();
  test_build_stamp();
  return check_summary();
}
