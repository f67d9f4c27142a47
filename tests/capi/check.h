/* A minimal check harness for the plain-C tests of the public interface. */
#ifndef ANVIL_TESTS_CAPI_CHECK_H
#define ANVIL_TESTS_CAPI_CHECK_H

#include <math.h>
#include <stdio.h>
#include <string.h>

/* Counts passed and failed checks and turns the totals into a program's exit status. Each check
   macro adds to one of the two counters; a failing one also prints its place and expression to
   stderr, and the test then runs on, so code after a failed check must still be able to run. The
   counters are static, so every source file that includes this header has its own pair, and
   check_summary sees only the checks made in its own file. */
static int check_passed = 0;
static int check_failed = 0;

/* The do/while (0) makes the macro one statement, so it can stand with its semicolon in an
   unbraced if, as check_error.h uses it. The expression's text goes through %s, so a % inside it
   is printed as it is. */
#define CHECK(cond)                                                   \
  do {                                                                \
    if (cond) {                                                       \
      ++check_passed;                                                 \
    } else {                                                          \
      ++check_failed;                                                 \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                 \
  } while (0)

/* For integer arguments only: both are converted to long long once, and the copies are compared
   and printed. A uint64_t above the long long range usually turns negative, so 0xFFFFFFFFFFFFFFFF
   would equal -1; compare such values with CHECK. */
#define CHECK_EQ_INT(a, b)                                                             \
  do {                                                                                 \
    long long check_a_ = (long long)(a), check_b_ = (long long)(b);                    \
    if (check_a_ == check_b_) {                                                        \
      ++check_passed;                                                                  \
    } else {                                                                           \
      ++check_failed;                                                                  \
      fprintf(stderr, "%s:%d: %s == %s failed: %lld vs %lld\n", __FILE__, __LINE__, #a, #b, \
              check_a_, check_b_);                                                     \
    }                                                                                  \
  } while (0)

/* A null string fails the check, even when both are null, and is printed as "(null)" because %s
   must not be given a null pointer. */
#define CHECK_EQ_STR(a, b)                                                                          \
  do {                                                                                              \
    const char* check_a_ = (a);                                                                     \
    const char* check_b_ = (b);                                                                     \
    if (check_a_ && check_b_ && strcmp(check_a_, check_b_) == 0) {                                  \
      ++check_passed;                                                                               \
    } else {                                                                                        \
      ++check_failed;                                                                               \
      fprintf(stderr, "%s:%d: %s == %s failed:\n  \"%s\"\n  \"%s\"\n", __FILE__, __LINE__, #a, #b, \
              check_a_ ? check_a_ : "(null)", check_b_ ? check_b_ : "(null)");                      \
    }                                                                                               \
  } while (0)

/* Equal within a relative tolerance, or both NaN, or the same infinity. */
#define CHECK_NEAR(a, b, rel)                                                                   \
  do {                                                                                          \
    double check_a_ = (a), check_b_ = (b);                                                      \
    int check_ok_ = (isnan(check_a_) && isnan(check_b_)) || check_a_ == check_b_ ||             \
                    fabs(check_a_ - check_b_) <= (rel) * fabs(check_b_);                        \
    if (check_ok_) {                                                                            \
      ++check_passed;                                                                           \
    } else {                                                                                    \
      ++check_failed;                                                                           \
      fprintf(stderr, "%s:%d: %s ~ %s failed: %.17g vs %.17g\n", __FILE__, __LINE__, #a, #b,    \
              check_a_, check_b_);                                                              \
    }                                                                                           \
  } while (0)

/* NaN is unequal even to itself, so no equality check could test for it. */
#define CHECK_NAN(a) CHECK(isnan(a))

/* Call it last and return its result from main. It gives 1 for any number of failures: a raw count
   of 256 would become 0 where exit statuses keep eight bits. */
static int check_summary(void) {
  printf("%d passed, %d failed\n", check_passed, check_failed);
  return check_failed == 0 ? 0 : 1;
}

#endif
