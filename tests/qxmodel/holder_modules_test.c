/* The error holder across modules: two copies of libqxmodel and two copies of a probe
   module built from the same sources, opened under different names with RTLD_LOCAL, share
   one holder: a code registered in one module reads in another, the attachment count
   follows every module that attaches or unloads, and the named object is gone once the
   process that made it has ended. A process that ends by _exit leaves its object; a
   leftover of the process id (made here, whatever /dev/shm held) is replaced on the first
   use. */
#define _POSIX_C_SOURCE 200809L
#include "check.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

typedef void (*AnyFunction)(void);
typedef void* (*QxLoad)(const char*, void**);
typedef const char* (*QxErrorText)(const void*);
typedef int (*QxErrorFree)(void*);
typedef int (*ProbeRegister)(const char*);
typedef const char* (*ProbeText)(int);
typedef int (*ProbeRelease)(int);

static AnyFunction symbol(void* library, const char* name) {
  void* p = dlsym(library, name);
  AnyFunction f = NULL;
  if (p)
    memcpy(&f, &p, sizeof f);
  else
    fprintf(stderr, "missing %s\n", name);
  return f;
}

/* The name of the holder's object of process pid in /dev/shm, or "" when there is none. */
static void holderObject(long pid, char* name, size_t size) {
  char suffix[64];
  DIR* d = opendir("/dev/shm");
  struct dirent* e;
  name[0] = '\0';
  snprintf(suffix, sizeof suffix, "_pid_%ld", pid);
  if (!d) return;
  while ((e = readdir(d)) != NULL) {
    const size_t n = strlen(e->d_name), s = strlen(suffix);
    if (strncmp(e->d_name, "vex_qx_qxerrors_", 16) == 0 && n > s && strcmp(e->d_name + n - s, suffix) == 0) {
      snprintf(name, size, "%s", e->d_name);
      break;
    }
  }
  closedir(d);
}

/* The attachment count and holder address of this process's segment (0 when absent). */
static uint32_t attachments(uint64_t* holder) {
  char name[512], path[600];
  unsigned char bytes[40];
  FILE* f;
  uint32_t count = 0;
  holderObject((long)getpid(), name, sizeof name);
  if (!name[0]) return 0;
  snprintf(path, sizeof path, "/dev/shm/%s", name);
  f = fopen(path, "rb");
  if (!f) return 0;
  if (fread(bytes, 1, sizeof bytes, f) == sizeof bytes) {
    memcpy(&count, bytes + 24, 4);
    if (holder) memcpy(holder, bytes + 32, 8);
  }
  fclose(f);
  return count;
}

static int copyFile(const char* from, const char* to) {
  FILE* in = fopen(from, "rb");
  FILE* out = fopen(to, "wb");
  char buffer[1 << 16];
  size_t n;
  int ok = in && out;
  while (ok && (n = fread(buffer, 1, sizeof buffer, in)) > 0) ok = fwrite(buffer, 1, n, out) == n;
  if (in) fclose(in);
  if (out) fclose(out);
  return ok;
}

static void* openCopy(const char* library, const char* dir, const char* name) {
  char path[700];
  void* handle;
  snprintf(path, sizeof path, "%s/%s", dir, name);
  if (!copyFile(library, path)) return NULL;
  handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) fprintf(stderr, "%s\n", dlerror());
  return handle;
}

/* The opening message of a missing file through one copy of libqxmodel. */
static void missingFile(void* qx, const char* dir) {
  char path[700], expected[1000];
  void* error = NULL;
  snprintf(path, sizeof path, "%s/missing.bin", dir);
  snprintf(expected, sizeof expected, "Opening \"%s\" in \"rb\" mode has failed:\n    %s", path, strerror(ENOENT));
  CHECK(((QxLoad)symbol(qx, "QXApproxModelLoad"))(path, &error) == NULL);
  CHECK_EQ_STR(expected, ((QxErrorText)symbol(qx, "QXModelErrorDescription"))(error));
  ((QxErrorFree)symbol(qx, "QXModelErrorFree"))(error);
}

/* A process that uses the holder once and ends by _exit, without its exit handlers. */
static int scout(const char* qxmodel, const char* dir) {
  void* qx = openCopy(qxmodel, dir, "libqxmodel-scout.so");
  if (!qx) return 1;
  missingFile(qx, dir);
  return 0;
}

/* Every leftover's bytes: a start time no process of this boot has (tick 1), three
   attachments and a holder address of no process. */
static const uint64_t leftoverTime = 1, leftoverHolder = 0x5eed5eed5eed5eedull;
static const uint32_t leftoverAttachments = 3;

/* The bytes of the holder's object: creation time, attachment count, holder address. */
static int readObject(const char* name, uint64_t* time, uint32_t* count, uint64_t* holder) {
  char path[700];
  unsigned char bytes[40];
  FILE* f;
  int ok;
  snprintf(path, sizeof path, "/dev/shm/%s", name);
  f = fopen(path, "rb");
  if (!f) return 0;
  ok = fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
  fclose(f);
  if (!ok) return 0;
  memcpy(time, bytes, 8);
  memcpy(count, bytes + 24, 4);
  memcpy(holder, bytes + 32, 8);
  return 1;
}

/* Makes (or overwrites) the object of that name as a dead process of this id would have left
   it; 0 when it cannot (an object of another user). */
static int makeLeftover(const char* name) {
  char path[700];
  unsigned char bytes[40];
  int fd;
  snprintf(path, sizeof path, "/%s", name);
  fd = shm_open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 0;
  memset(bytes, 0, sizeof bytes);
  memcpy(bytes, &leftoverTime, 8);
  memcpy(bytes + 24, &leftoverAttachments, 4);
  memcpy(bytes + 32, &leftoverHolder, 8);
  if (pwrite(fd, bytes, sizeof bytes, 0) != (ssize_t)sizeof bytes) {
    close(fd);
    return 0;
  }
  close(fd);
  return 1;
}

/* The child's exit code when the object of its id is another user's: the parent tries again. */
enum { CHILD_TRY_AGAIN = 3 };

static int child(const char* qxmodel, const char* probe, const char* dir, const char* prefix) {
  void *qxA, *qxB, *probeA, *probeB;
  uint64_t holderA = 0, holderB = 0, time = 0, holder = 0;
  uint32_t count = 0;
  char name[600];
  int code;
  qxA = openCopy(qxmodel, dir, "libqxmodel-a.so");
  qxB = openCopy(qxmodel, dir, "libqxmodel-b.so");
  CHECK(qxA && qxB && qxA != qxB);
  if (!qxA || !qxB) return check_summary();
  CHECK(symbol(qxA, "QXApproxModelLoad") != symbol(qxB, "QXApproxModelLoad"));
  /* Before the first use the object of this id, if any, is a dead process's (nothing here has
     used the holder yet): one is made whatever was there, and the first use replaces it. */
  snprintf(name, sizeof name, "%s_pid_%ld", prefix, (long)getpid());
  if (!makeLeftover(name)) return CHILD_TRY_AGAIN;
  CHECK_EQ_INT(leftoverAttachments, attachments(NULL));
  missingFile(qxA, dir);
  CHECK(readObject(name, &time, &count, &holder));
  CHECK(time != leftoverTime);
  CHECK(holder != leftoverHolder && holder != 0);
  CHECK_EQ_INT(1, attachments(&holderA));
  missingFile(qxB, dir);
  CHECK_EQ_INT(2, attachments(&holderB));
  CHECK(holderA != 0 && holderA == holderB);

  probeA = openCopy(probe, dir, "probe-a.so");
  probeB = openCopy(probe, dir, "probe-b.so");
  CHECK(probeA && probeB && probeA != probeB);
  if (!probeA || !probeB) return check_summary();
  code = ((ProbeRegister)symbol(probeA, "probeRegister"))("registered in the first module");
  CHECK(code != -1 && code != 0);
  CHECK_EQ_INT(3, attachments(NULL));
  CHECK_EQ_STR("registered in the first module", ((ProbeText)symbol(probeB, "probeText"))(code));
  CHECK_EQ_INT(4, attachments(NULL));
  CHECK_EQ_INT(1, ((ProbeRelease)symbol(probeB, "probeRelease"))(code));
  CHECK_EQ_STR("Unknown error (error code is invalid)", ((ProbeText)symbol(probeA, "probeText"))(code));
  CHECK_EQ_INT(0, dlclose(probeB));
  CHECK_EQ_INT(3, attachments(NULL));
  CHECK_EQ_INT(0, dlclose(probeA));
  CHECK_EQ_INT(2, attachments(NULL));
  missingFile(qxA, dir); /* the holder still answers */
  return check_summary();
}

int main(int argc, char** argv) {
  char dir[] = "/tmp/qxmodel_holder_XXXXXX";
  char name[512], prefix[512], path[600], command[600];
  char* cut;
  pid_t pid;
  int status = 0, tries;
  if (argc < 3) {
    fprintf(stderr, "usage: %s <libqxmodel> <probe module>\n", argv[0]);
    return 2;
  }
  if (!mkdtemp(dir)) return 2;
  fflush(stdout);
  /* A process ending by _exit leaves its object, which gives the objects' name. */
  pid = fork();
  if (pid == 0) _exit(scout(argv[1], dir));
  CHECK(pid > 0);
  waitpid(pid, &status, 0);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  holderObject((long)pid, name, sizeof name);
  CHECK(name[0] != '\0');
  if (!name[0]) return check_summary();
  snprintf(path, sizeof path, "/%s", name);
  CHECK_EQ_INT(0, shm_unlink(path));
  snprintf(prefix, sizeof prefix, "%s", name);
  cut = strstr(prefix, "_pid_");
  CHECK(cut != NULL);
  if (!cut) return check_summary();
  *cut = '\0';
  for (tries = 0; tries < 5; ++tries) {
    pid = fork();
    if (pid == 0) exit(child(argv[1], argv[2], dir, prefix)); /* exit: the modules' links let go */
    CHECK(pid > 0);
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != CHILD_TRY_AGAIN) break;
  }
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  /* The last module of the child let go at its exit: the object is gone. */
  holderObject((long)pid, name, sizeof name);
  CHECK_EQ_STR("", name);
  snprintf(command, sizeof command, "rm -rf %s", dir);
  if (system(command) != 0) fprintf(stderr, "could not remove %s\n", dir);
  return check_summary();
}
