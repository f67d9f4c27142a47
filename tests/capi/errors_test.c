/* Error descriptions and version texts through the public header. */
#include "anvil/QXCore.h"
#include "anvil/QXUtils.h"
#include "check.h"

#include <stdlib.h>

static void test_error_description_protocol(void) {
  QXErrorDescriptionImpl* d = QXErrorDescriptionCreate(3, "abcde");
  char buf[16];
  size_t size;
  short code = 0;
  CHECK(d != NULL);
  CHECK_EQ_INT(QXErrorDescriptionGetErrorCode(d, &code), 1);
  CHECK_EQ_INT(code, 3);
  CHECK_EQ_INT(QXErrorDescriptionGetErrorCode(d, NULL), 0);
  CHECK_EQ_INT(QXErrorDescriptionGetErrorCode(NULL, &code), 0);

  /* Too small: only the size is reported, nothing is written even with a buffer. */
  memset(buf, 'x', sizeof buf);
  size = 0;
  CHECK_EQ_INT(QXErrorDescriptionGetMessage(d, buf, &size), 1);
  CHECK_EQ_INT(size, 6);
  CHECK_EQ_INT(buf[0], 'x');
  size = 5;
  CHECK_EQ_INT(QXErrorDescriptionGetMessage(d, buf, &size), 1);
  CHECK_EQ_INT(size, 6);
  CHECK_EQ_INT(buf[0], 'x');

  /* Large enough but no buffer. */
  size = 6;
  CHECK_EQ_INT(QXErrorDescriptionGetMessage(d, NULL, &size), 0);
  CHECK_EQ_INT(size, 6);

  /* Exact size copies the text and its terminating zero. */
  size = 6;
  CHECK_EQ_INT(QXErrorDescriptionGetMessage(d, buf, &size), 1);
  CHECK_EQ_STR(buf, "abcde");
  CHECK_EQ_INT(buf[6], 'x');

  CHECK_EQ_INT(QXErrorDescriptionGetMessage(d, buf, NULL), 0);
  size = 16;
  CHECK_EQ_INT(QXErrorDescriptionGetMessage(NULL, buf, &size), 0);
  CHECK_EQ_INT(QXErrorDescriptionFree(d), 1);
  CHECK_EQ_INT(QXErrorDescriptionFree(NULL), 0);
}

static void test_error_description_empty_message(void) {
  QXErrorDescriptionImpl* d = QXErrorDescriptionCreate(7, NULL);
  char buf[4] = {'x', 'x', 'x', 'x'};
  size_t size = 0;
  short code = 0;
  CHECK(d != NULL);
  CHECK_EQ_INT(QXErrorDescriptionGetErrorCode(d, &code), 1);
  CHECK_EQ_INT(code, 7);
  CHECK_EQ_INT(QXErrorDescriptionGetMessage(d, NULL, &size), 1);
  CHECK_EQ_INT(size, 1);
  CHECK_EQ_INT(QXErrorDescriptionGetMessage(d, buf, &size), 1);
  CHECK_EQ_INT(buf[0], 0);
  CHECK_EQ_INT(buf[1], 'x');
  QXErrorDescriptionFree(d);
}

static void test_version(void) {
  char buf[32];
  size_t size = 9;
  memset(buf, 'x', sizeof buf);
  CHECK_EQ_INT(QXUtilsGetVersion(buf, &size), 1);
  CHECK_EQ_INT(size, 10);
  CHECK_EQ_INT(buf[0], 'x');
  size = sizeof buf;
  CHECK_EQ_INT(QXUtilsGetVersion(buf, &size), 1);
  CHECK_EQ_INT(size, 10);
  CHECK_EQ_STR(buf, "2026.9.23");
  CHECK_EQ_INT(QXUtilsGetVersion(buf, NULL), 0);
}

/* Checks one line of the document against a prefix and a suffix. */
static const char* expect_line(const char* p, const char* prefix, const char* suffix, int last) {
  const char* end = strchr(p, '\n');
  size_t len = end ? (size_t)(end - p) : strlen(p);
  size_t np = strlen(prefix), ns = strlen(suffix);
  CHECK(len >= np && len >= ns);
  CHECK(strncmp(p, prefix, np) == 0);
  CHECK(len >= ns && strncmp(p + len - ns, suffix, ns) == 0);
  if (last) {
    CHECK(end == NULL);
    return p + len;
  }
  CHECK(end != NULL);
  return end ? end + 1 : p + len;
}

static void test_build_info(void) {
  size_t size = 0;
  char* text;
  const char* p;
  CHECK_EQ_INT(QXUtilsGetBuildInfo(NULL, &size), 1);
  CHECK(size > 100);
  text = (char*)malloc(size);
  CHECK_EQ_INT(QXUtilsGetBuildInfo(text, &size), 1);
  CHECK_EQ_INT(strlen(text) + 1, size);

  p = expect_line(text, "{", "{", 0);
  p = expect_line(p, "  \"Build\": {", "{", 0);
  p = expect_line(p, "    \"Stamp\": \"BuildStamp: builder_info=", "; version=2026.9.23; \",", 0);
  p = expect_line(p, "    \"Version\": \"2026.9.23\",", ",", 0);
  p = expect_line(p, "    \"LongVersion\": \"v2026.09\",", ",", 0);
  p = expect_line(p, "    \"ShortVersion\": \"2026.9.23\"", "\"", 0);
  p = expect_line(p, "  }", "}", 0);
  p = expect_line(p, "}", "}", 1);
  CHECK(*p == 0);

  /* The stamp's fields in their order, the hash twice. */
  {
    const char* stamp = strstr(text, "BuildStamp: ");
    const char* keys[] = {"builder_info=", "; build_type=Release; date=", "; hash=", "; hash=",
                          "; public_version=v2026.09; version=2026.9.23; "};
    const char* at = stamp;
    size_t i;
    char hash1[32] = {0}, hash2[32] = {0};
    for (i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
      const char* next = at ? strstr(at, keys[i]) : NULL;
      CHECK(next != NULL);
      at = next ? next + strlen(keys[i]) : NULL;
      if (at && (i == 2 || i == 3)) {
        CHECK(sscanf(at, "%8[0-9a-f]", i == 2 ? hash1 : hash2) == 1);
      }
    }
    CHECK_EQ_INT(strlen(hash1), 8);
    CHECK_EQ_STR(hash1, hash2);
    CHECK(strstr(text, "date=") != NULL);
    {
      int y = 0, m = 0, d = 0;
      CHECK(sscanf(strstr(text, "date=") + 5, "%4d.%2d.%2d;", &y, &m, &d) == 3);
      CHECK(y >= 2026 && m >= 1 && m <= 12 && d >= 1 && d <= 31);
    }
  }
  free(text);
}

int main(void) {
  test_error_description_protocol();
  test_error_description_empty_message();
  test_version();
  test_build_info();
  return check_summary();
}
