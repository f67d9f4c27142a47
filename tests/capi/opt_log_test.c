/* Every log line of a solver also reaches the diagnostic log file named by
   QUORVEL_LUMEN_LOG_FILENAME, with the prefix "QXOptC", below the logger's threshold as
   well. Its own process: the file is opened once per process. */
#define _XOPEN_SOURCE 700
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "anvil/QXOpt.h"
#include "check.h"

/* A run without initial designs. */
static const QXOptSampleRecord no_designs = {NULL, NULL, NULL, NULL, NULL, 0};

static int lines = 0;

static short count_lines(int level, const char* text, void* userData) {
  (void)level;
  (void)text;
  (void)userData;
  ++lines;
  return 1;
}

int main(void) {
  char path[] = "/tmp/qxopt_log_XXXXXX";
  static char contents[1 << 16];
  static const double box[2] = {0.0, 1.0};
  const double* bounds[1] = {box};
  const unsigned hv[1] = {0};
  const char* hn[1] = {"@QXOpt/Tolerance"};
  const char* hvals[1] = {"0.5"};
  size_t n;
  FILE* f;
  QXOptSolverImpl* s;
  const int fd = mkstemp(path);
  CHECK(fd >= 0);
  close(fd);
  setenv("QUORVEL_LUMEN_LOG_FILENAME", path, 1);

  s = QXOptSolverNew(NULL);
  CHECK_EQ_INT(QXOptSolverSetCallbacks(s, count_lines, NULL), 1);
  /* The Debug lines of the hints stay below the default threshold (Info). */
  CHECK_EQ_INT(QXOptSolverSetVariables(s, 1, NULL, NULL, bounds, 1, hv, hn, hvals, 0, NULL, NULL, NULL), 1);
  CHECK_EQ_INT(QXOptSolverExecute(s, 7, &no_designs), 0);
  QXOptSolverFree(s);

  f = fopen(path, "rb");
  CHECK(f != NULL);
  n = f ? fread(contents, 1, sizeof(contents) - 1, f) : 0;
  contents[n] = 0;
  if (f) fclose(f);
  remove(path);
  CHECK(strstr(contents, "[QXOptC ") != NULL);
  CHECK(strstr(contents, "Checking hints for variables.") != NULL);
  CHECK(strstr(contents, "Variable[0] Tolerance = '0.5'") != NULL);
  CHECK(strstr(contents,
               "Hint name `@QXOpt/Tolerance` is deprecated. Use `@QX/Tolerance` instead. First encounter "
               "is variable[0].") != NULL);
  CHECK(strstr(contents, "Number of variables: 1") != NULL);
  CHECK(strstr(contents, "Invalid or unsupported solver operation mode!") != NULL);
  CHECK(lines > 0);
  return check_summary();
}
