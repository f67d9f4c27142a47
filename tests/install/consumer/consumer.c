/* A program of a library user: prints the library's version text and checks that an error
 * description round-trips, through the installed header and library only. */
#include <anvil/QXCore.h>
#include <anvil/QXUtils.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  char version[64];
  size_t size = sizeof version;
  QXErrorDescriptionImpl* description;
  short code = 0;
  if (!QXUtilsGetVersion(version, &size)) {
    fprintf(stderr, "QXUtilsGetVersion failed\n");
    return 1;
  }
  description = QXErrorDescriptionCreate(7, "interrupted");
  if (!description || !QXErrorDescriptionGetErrorCode(description, &code) || code != 7) {
    fprintf(stderr, "error description lost its code\n");
    return 1;
  }
  QXErrorDescriptionFree(description);
  printf("%s\n", version);
  return 0;
}
