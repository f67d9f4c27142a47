// Construction of wrapper stacks under failing allocations: every allocation of the
// factory fails in turn (the copies of the limit list, the stack, its error predictor),
// and each failure leaves no object and no extra reference behind.

#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/layers/TestVectors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers bring their own allocator, which a replaced operator new would mismatch.
#define ANVIL_SANITIZED 1
#endif

namespace {
// Allocations on this thread still to succeed before the next one fails; -1 when none is
// armed.
thread_local long allocationsBeforeFailure = -1;
}  // namespace

#ifndef ANVIL_SANITIZED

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
// The other forms that plain delete may release (temporary buffers of the standard
// algorithms come from the nothrow form) take the same path.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using LIF = LimitedInputFunction;

TEST(WrapperStackConstruction, EveryFailedAllocationLeavesNothingBehind) {
#ifdef ANVIL_SANITIZED
  GTEST_SKIP() << "allocations cannot be made to fail under the sanitizers' allocator";
#endif
  const double inf = std::numeric_limits<double>::infinity();
  auto log = std::make_shared<FakeLog>();
  auto inner = std::make_shared<FakeModel<kAll>>(log);
  const LIF::Limits limits = {std::shared_ptr<model_domain::InputLimit>(
                                  model_domain::InputLimit::createBox(vec({0, -inf, -inf}), vec({1, inf, inf}))),
                              std::shared_ptr<model_domain::InputLimit>(
                                  model_domain::InputLimit::createBox(vec({2, -inf, -inf}), vec({3, inf, inf})))};
  const linalg::IndexVector formula = ivec({0, 1, -2});
  const long innerCount = inner.use_count();
  const long limitCount = limits[0].use_count();
  const int32_t formulaRefs = formula.storage.refCount->load();

  int failures = 0;
  for (long allowed = 0;; ++allowed) {
    SomeFunction* stack = nullptr;
    allocationsBeforeFailure = allowed;
    try {
      stack = details::makeLimitedInputStack(inner, limits, formula, formula, linalg::IndexVector());
    } catch (const std::bad_alloc&) {
    }
    allocationsBeforeFailure = -1;
    if (stack) {
      EXPECT_NE(nullptr, dynamic_cast<SomeFunctionWithErrorPrediction*>(stack));
      delete stack;
      break;
    }
    ++failures;
    EXPECT_EQ(innerCount, inner.use_count()) << allowed;
    EXPECT_EQ(limitCount, limits[0].use_count()) << allowed;
    EXPECT_EQ(limitCount, limits[1].use_count()) << allowed;
    EXPECT_EQ(formulaRefs, formula.storage.refCount->load()) << allowed;
    EXPECT_EQ(1, log->alive) << allowed;
    ASSERT_LT(allowed, 1000);
  }
  // The stack, its predictor and a copy of the limit list per layer above the innermost.
  EXPECT_GE(failures, 8);
  EXPECT_EQ(innerCount, inner.use_count());
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
