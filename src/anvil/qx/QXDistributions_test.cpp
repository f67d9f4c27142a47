#include "anvil/QXUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

// Allocation failure on demand: while armed, the allocation that brings the countdown of
// the calling thread to zero throws std::bad_alloc. Unarmed (the default), allocation is
// plain malloc.
namespace {
thread_local long allocationsBeforeFailure = -1;
}

// The replacements pair malloc with free; the compiler, seeing the global operator new and
// the inlined delete, would otherwise warn about a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Case {
  const char* text;
  QXBasicDistribution* (*create)();
};

const Case kCases[] = {
    {"Fisher F-distribution with 0.5 numerator degrees of freedom and 1.23457e+06 denominator degrees of freedom",
     [] { return QXUtilsCreateFisherFDistribution(0.5, 1234567); }},
    {"Scaled inverse-chi-squared distribution. Chi-squared degrees of freedom is 4, scaling parameter is -0.25.",
     [] { return QXUtilsCreateInverseChiSquaredDistribution(4, -0.25); }},
    {"Normal distribution with mean -inf and standard deviation 1e-300",
     [] { return QXUtilsCreateNormalDistribution(-HUGE_VAL, 1e-300); }},
    {"Chi-squared distribution with 123456 degrees of freedom",
     [] { return QXUtilsCreateChiSquaredDistribution(123456); }},
    {"Student's t-distribution with 1e+22 degrees of freedom", [] { return QXUtilsCreateStudentsTDistribution(1e22); }},
};

// Whichever allocation of a creation fails, the creation gives null; a handle that comes
// back always carries its whole description.
TEST(QXDistributions, AllocationFailureDuringCreationGivesNull) {
  for (const Case& c : kCases) {
    int refused = 0;
    bool created = false;
    for (long n = 0; n < 100 && !created; ++n) {
      allocationsBeforeFailure = n;
      QXBasicDistribution* d = c.create();
      allocationsBeforeFailure = -1;
      if (!d) {
        ++refused;
        continue;
      }
      created = true;
      EXPECT_EQ(std::string(QXUtilsDistributionDescription(d)), c.text) << "failure at allocation " << n;
      QXUtilsDeleteDistribution(d);
    }
    EXPECT_TRUE(created) << c.text;
    EXPECT_GE(refused, 2) << c.text;  // the description and the distribution both allocate
  }
}

}  // namespace
