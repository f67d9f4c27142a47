/* Running a table of library calls in the C locale and again in a decimal-comma locale
   (de_DE.UTF-8, as a host program on a German system sets it with setlocale), recording
   what the library gives back in a transcript, and comparing the two transcripts byte for
   byte. The program changes the process's locale: it runs in a process of its own and
   carries the "concurrency" label. Include after check.h. Compiled as C++ it sets the
   locale as a C++ host does (std::locale::global), which the streams follow too.

   Where the decimal-comma locale is not installed the program fails (scripts/install-deps.sh
   generates it): a machine without it never passes such a test unchecked. The transcript
   takes texts and integers only; a double goes in by its bits (transcript_bits), since the
   test's own printf would write it in the locale under test. */
#ifndef ANVIL_TESTS_CAPI_DECIMAL_COMMA_H
#define ANVIL_TESTS_CAPI_DECIMAL_COMMA_H

#include <locale.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
#include <locale>
#include <stdexcept>
#endif

#define DECIMAL_COMMA_LOCALE "de_DE.UTF-8"

/* Sets the process's locale by name (NULL when it is missing): with setlocale in C, and in
   C++ as a C++ host does, with std::locale::global, which sets the C library's locale too
   and makes every stream created afterwards use it. */
static inline const char* set_process_locale(const char* name) {
#ifdef __cplusplus
  try {
    std::locale::global(std::locale(name));
  } catch (const std::runtime_error&) {
    return NULL;
  }
  return setlocale(LC_ALL, NULL);
#else
  return setlocale(LC_ALL, name);
#endif
}

/* Switches the whole process to the decimal-comma locale; exits with a failure when the
   locale is missing or does not write a decimal comma. */
static inline void use_decimal_comma_locale(void) {
  const struct lconv* numbers;
  if (!set_process_locale(DECIMAL_COMMA_LOCALE)) {
    fprintf(stderr, "FAILED: the locale %s is not installed (scripts/install-deps.sh generates it)\n",
            DECIMAL_COMMA_LOCALE);
    exit(1);
  }
  numbers = localeconv();
  if (!numbers || strcmp(numbers->decimal_point, ",") != 0) {
    fprintf(stderr, "FAILED: the locale %s does not use a decimal comma\n", DECIMAL_COMMA_LOCALE);
    exit(1);
  }
}

/* Switches the whole process back to the C locale. */
static inline void use_c_locale(void) { set_process_locale("C"); }

/* A growing text of lines. */
typedef struct {
  char* text;
  size_t length;
  size_t capacity;
} Transcript;

/* Appends a printf-formatted piece (texts and integers only: see above). */
static inline void transcript_add(Transcript* t, const char* format, ...) {
  va_list args;
  int n;
  va_start(args, format);
  n = vsnprintf(NULL, 0, format, args);
  va_end(args);
  if (n < 0) return;
  if (t->length + (size_t)n + 1 > t->capacity) {
    size_t capacity = t->capacity ? t->capacity : 4096;
    char* grown;
    while (t->length + (size_t)n + 1 > capacity) capacity *= 2;
    grown = (char*)realloc(t->text, capacity);
    if (!grown) {
      fprintf(stderr, "FAILED: out of memory for the transcript\n");
      exit(1);
    }
    t->text = grown;
    t->capacity = capacity;
  }
  va_start(args, format);
  vsnprintf(t->text + t->length, t->capacity - t->length, format, args);
  va_end(args);
  t->length += (size_t)n;
}

/* Appends the bits of a double as 16 hexadecimal digits. */
static inline void transcript_bits(Transcript* t, double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  transcript_add(t, "%016llx", (unsigned long long)bits);
}

/* Replaces the value of every "<key>": "<value>" pair in the bytes by x characters (the
   time a model was trained, which differs between the runs). */
static inline void mask_json_text_values(char* bytes, size_t size, const char* key) {
  char pattern[128];
  size_t n, k;
  snprintf(pattern, sizeof pattern, "\"%s\": \"", key);
  n = strlen(pattern);
  for (k = 0; k + n <= size; ++k) {
    if (memcmp(bytes + k, pattern, n) != 0) continue;
    for (k += n; k < size && bytes[k] != '"'; ++k) bytes[k] = 'x';
  }
}

static inline void transcript_free(Transcript* t) {
  free(t->text);
  t->text = NULL;
  t->length = t->capacity = 0;
}

/* Checks that the two transcripts are the same bytes; prints the first line that differs
   (with its number and the labels of the two) otherwise. */
static inline void check_same_texts(const char* what, const char* first, const Transcript* c, const char* second,
                                    const Transcript* comma) {
  const char* a = c->text ? c->text : "";
  const char* b = comma->text ? comma->text : "";
  size_t line = 1, start = 0, k = 0;
  CHECK(c->length > 0);
  if (c->length == comma->length && memcmp(a, b, c->length) == 0) {
    CHECK(1);
    return;
  }
  while (k < c->length && k < comma->length && a[k] == b[k]) {
    if (a[k] == '\n') {
      ++line;
      start = k + 1;
    }
    ++k;
  }
  {
    const char* ea = strchr(a + start, '\n');
    const char* eb = strchr(b + start, '\n');
    int la = ea ? (int)(ea - (a + start)) : (int)strlen(a + start);
    int lb = eb ? (int)(eb - (b + start)) : (int)strlen(b + start);
    fprintf(stderr, "%s: %s differs from %s at line %lu:\n  %s: %.*s\n  %s: %.*s\n", what, second, first,
            (unsigned long)line, first, la > 400 ? 400 : la, a + start, second, lb > 400 ? 400 : lb, b + start);
  }
  CHECK(!"the two transcripts are the same bytes");
}

/* The same for a transcript of the C locale and one of the decimal-comma locale. */
static inline void check_same_transcripts(const char* what, const Transcript* c, const Transcript* comma) {
  check_same_texts(what, "the C locale", c, "the decimal-comma locale", comma);
}

#endif
