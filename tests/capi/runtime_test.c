/* Warm-up and shut-down of the worker pool through the public header. */
#define _POSIX_C_SOURCE 200809L

#include "anvil/QXCore.h"
#include "check.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/* A child made by fork() has none of its parent's worker threads: warming up and
   shutting down there work as in a fresh process, and end in bounded time. (The thread
   sanitizer does not support threads started after fork().) */
#ifndef __SANITIZE_THREAD__
static void check_forked_child(void) {
  int status = 0;
  pid_t pid = fork();
  if (pid == 0) {
    int ok;
    alarm(30);
    ok = QXWarmUp() == 1;
    QXShutDown();
    QXShutDown();
    ok = ok && QXWarmUp() == 1;
    _exit(ok ? 0 : 1);
  }
  CHECK(pid > 0);
  CHECK(waitpid(pid, &status, 0) == pid);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#else
static void check_forked_child(void) {}
#endif

int main(void) {
  CHECK_EQ_INT(QXWarmUp(), 1);
  CHECK_EQ_INT(QXWarmUp(), 1);
  check_forked_child();
  /* Shut-down is final and may be repeated; warming up afterwards still answers. */
  QXShutDown();
  QXShutDown();
  CHECK_EQ_INT(QXWarmUp(), 1);
  check_forked_child();
  return check_summary();
}
