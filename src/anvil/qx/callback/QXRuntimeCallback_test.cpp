// Tests of the caller's response served as a model function.

#include "anvil/qx/callback/QXRuntimeCallback.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {
namespace {

namespace ex = qv::toolbox::exception;
using model::SomeFunction;

// One call as the response received it, with the thread it ran on, kept so that the checks can
// follow after the run.
struct ResponseCall {
  const double* x;
  uint64_t ldx;
  double* f;
  uint64_t ldf;
  double* dfdx;
  uint64_t responseStride;
  uint64_t variableStride;
  std::thread::id thread;
};

// Checks that calc hands the buffers through unchanged and turns the leading dimension and order
// into two strides. The leading dimension 5 differs from both sizes, 2 and 3, so a stride derived
// from a size would show up.
TEST(BlackboxResponse, PassesBuffersAndGradientStridesToTheResponse) {
  double x[4] = {1, 2, 3, 4};
  double f[4] = {};
  double g[12] = {};
  struct Case {
    double* f;
    double* dfdx;
    model::GradientOutputOrder order;
    bool called;
    uint64_t responseStride, variableStride;
  };
  // Order 7 takes the same branch as GradientXMajor, because calc compares with GradientFMajor
  // alone. Without a derivative buffer both strides stay 0, whatever the order and leading
  // dimension.
  const std::vector<Case> cases = {
      {nullptr, nullptr, model::GradientFMajor, false, 0, 0},  // nothing asked: nothing called
      {f, nullptr, model::GradientXMajor, true, 0, 0},
      {nullptr, g, model::GradientFMajor, true, 5, 1},
      {f, g, model::GradientFMajor, true, 5, 1},
      {f, g, model::GradientXMajor, true, 1, 5},
      {f, g, static_cast<model::GradientOutputOrder>(7), true, 1, 5},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::vector<ResponseCall> calls;
    bool result = false;
    withSingleResponseCallback(
        2, 3,
        [&](const double* px, uint64_t ldx, double* pf, uint64_t ldf, double* pg, uint64_t rs, uint64_t vs) {
          calls.push_back({px, ldx, pf, ldf, pg, rs, vs, std::this_thread::get_id()});
          return true;
        },
        [&](const SomeFunction* fn) {
          // A failed ASSERT leaves only this lambda; result then stays false and the check after
          // the run fails too.
          ASSERT_NE(fn, nullptr);
          result = fn->calc(x, 2, c.f, 1, c.dfdx, 5, c.order);
        });
    // Also holds for the case that asks for nothing: calc reports success without posting a call.
    EXPECT_TRUE(result) << "case " << i;
    ASSERT_EQ(calls.size(), c.called ? 1u : 0u) << "case " << i;
    if (!c.called) continue;
    const ResponseCall& r = calls[0];
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.ldx, 2u);
    EXPECT_EQ(r.f, c.f) << "case " << i;
    EXPECT_EQ(r.ldf, 1u);
    EXPECT_EQ(r.dfdx, c.dfdx) << "case " << i;
    EXPECT_EQ(r.responseStride, c.responseStride) << "case " << i;
    EXPECT_EQ(r.variableStride, c.variableStride) << "case " << i;
    // The body ran on a worker, yet the response ran on the thread of this test.
    EXPECT_EQ(r.thread, std::this_thread::get_id());
  }
}

TEST(BlackboxResponse, DescribesItselfAndRefusesExport) {
  withSingleResponseCallback(
      4, 2, [](const double*, uint64_t, double*, uint64_t, double*, uint64_t, uint64_t) { return true; },
      [](const SomeFunction* fn) {
        EXPECT_EQ(fn->sizeX(), 4);
        EXPECT_EQ(fn->sizeF(), 2);
        const SomeFunction::VariableInfo info = fn->variableInfo(SomeFunction::VariableCausality::Output, 1);
        EXPECT_EQ(info.causality, SomeFunction::VariableCausality::Output);
        EXPECT_EQ(info.index, 1);
        EXPECT_EQ(info.variability, SomeFunction::VariableVariability::Continuous);
        // variableInfo sets the causality, index and variability; values keeps its default, which
        // is empty.
        EXPECT_EQ(info.values.size, 0);
        const std::string noExport = "The response callback wrapper does not support any kind of export.";
        try {
          // The override throws without looking at its argument, so a null file is enough.
          fn->save(nullptr);
          ADD_FAILURE();
        } catch (const ex::NotImplementedException& e) {
          EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e), noExport);
        }
        alignas(64) char writerStorage[256] = {};  // never used: the call fails first
        try {
          fn->writeHRF(*reinterpret_cast<model::HRFWriter*>(writerStorage));
          ADD_FAILURE();
        } catch (const ex::NotImplementedException& e) {
          EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e), noExport);
        }
      });
}

// Three calls share one run, which shows that a failed call does not end it. The false result
// becomes an exception on the serving thread and is carried back to the body on the worker,
// whereas the null input is refused on the worker before anything is posted.
TEST(BlackboxResponse, FailuresOfTheResponseAndOfTheArguments) {
  double x[2] = {0, 0};
  double f[1];
  std::string falseResult, nullInput;
  bool afterwards = false;
  withSingleResponseCallback(
      2, 1, [](const double*, uint64_t, double*, uint64_t, double*, uint64_t, uint64_t) { return false; },
      [&](const SomeFunction* fn) {
        try {
          fn->calc(x, 1, f, 1, nullptr, 0, model::GradientFMajor);
        } catch (const ex::InterruptedException& e) {
          falseResult = e.what();
        }
        try {
          fn->calc(nullptr, 1, f, 1, nullptr, 0, model::GradientFMajor);
        } catch (const ex::WrongArgumentException& e) {
          nullInput = e.what();
        }
        // Succeeds although this response returns false each time: with neither values nor
        // derivatives asked for, it is not called.
        afterwards = fn->calc(x, 1, nullptr, 1, nullptr, 0, model::GradientFMajor);
      });
  EXPECT_EQ(falseResult, "An unidentified error has occurred in the external response function.");
  EXPECT_EQ(nullInput, "NULL pointer to the input vectors is given");
  EXPECT_TRUE(afterwards);
}

// A clone copies the weak reference to the callback, so it works during the run and fails once
// withSingleResponseCallback has released the callback.
TEST(BlackboxResponse, CloneKeptPastTheCallReportsTheResponseGone) {
  int calls = 0;
  std::unique_ptr<SomeFunction> kept;
  double x[1] = {2};
  double f[1] = {0};
  withSingleResponseCallback(
      1, 1,
      [&](const double* px, uint64_t, double* pf, uint64_t, double*, uint64_t, uint64_t) {
        ++calls;
        pf[0] = px[0] * 10;
        return true;
      },
      [&](const SomeFunction* fn) {
        kept.reset(fn->clone());
        EXPECT_TRUE(kept->calc(x, 1, f, 1, nullptr, 0, model::GradientFMajor));  // the clone works meanwhile
      });
  EXPECT_EQ(f[0], 20.0);
  ASSERT_TRUE(kept);
  // The sizes are stored in the clone itself and can still be read after the run.
  EXPECT_EQ(kept->sizeX(), 1);
  try {
    // The weak reference has expired, so calc throws before it reaches the response. The count of
    // calls therefore stays at 1, from the evaluation inside the body that turned 2 into 20.
    kept->calc(x, 1, f, 1, nullptr, 0, model::GradientFMajor);
    ADD_FAILURE();
  } catch (const ex::InterruptedException& e) {
    EXPECT_STREQ(e.what(), "The external response function has gone.");
  }
  EXPECT_EQ(calls, 1);
}

TEST(WithSingleResponseCallback, WithoutResponseTheBodyRunsHereWithNull) {
  std::thread::id ranOn;
  // Starts as a non-null pointer that is never dereferenced, so finding null afterwards proves
  // that the body was called with null.
  const SomeFunction* given = reinterpret_cast<const SomeFunction*>(&ranOn);
  withSingleResponseCallback(1, 1, ResponseFunction(), [&](const SomeFunction* fn) {
    given = fn;
    ranOn = std::this_thread::get_id();
  });
  EXPECT_EQ(given, nullptr);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  try {
    // Both functions are empty here. The body is checked first, so this throws instead of quietly
    // returning.
    withSingleResponseCallback(1, 1, ResponseFunction(), std::function<void(const SomeFunction*)>());
    ADD_FAILURE();
  } catch (const ex::NullPointerException& e) {
    EXPECT_STREQ(e.what(), "NULL pointer to the procedure.");
  }
}

// The exception leaves the body on the worker thread, is kept there as the run's error, and is
// rethrown by invoke on this thread after the join.
TEST(WithSingleResponseCallback, BodyFailureReachesTheCaller) {
  EXPECT_THROW(withSingleResponseCallback(
                   1, 1, [](const double*, uint64_t, double*, uint64_t, double*, uint64_t, uint64_t) { return true; },
                   [](const SomeFunction*) { QV_THROW(ex::WrongDataException()); }),
               ex::WrongDataException);
}

// The model code evaluates the response from every pool worker at once; each call still
// runs on the caller's thread, one at a time.
TEST(WithSingleResponseCallback, ParallelEvaluationsRunOnTheCallersThread) {
  constexpr int64_t kPoints = 2000;
  const std::thread::id caller = std::this_thread::get_id();
  // Plain counters are enough, since only the response touches them during the run and it runs on
  // one thread. The counter failures is atomic because the pool's threads increment it.
  int offThread = 0;
  int inside = 0;
  int overlaps = 0;
  std::vector<double> values(kPoints, -1);
  std::atomic<int64_t> failures{0};
  withSingleResponseCallback(
      2, 1,
      [&](const double* x, uint64_t ldx, double* f, uint64_t, double*, uint64_t, uint64_t) {
        // Adds 1 when another call is still inside: a second call entering before the first has
        // left would see inside become 2.
        overlaps += ++inside != 1;
        offThread += std::this_thread::get_id() != caller;
        // The second input lies ldx after the first. With ldx 1, point 5 gives 5 * 3 = 15.
        f[0] = x[0] * x[ldx];
        --inside;
        return true;
      },
      [&](const SomeFunction* fn) {
        toolbox::parallel::iterateOver(kPoints, [&](int64_t i) {
          const double x[2] = {static_cast<double>(i), 3.0};
          // Each point writes its own element of values, so the parallel calls share no output.
          if (!fn->calc(x, 1, &values[i], 1, nullptr, 0, model::GradientFMajor)) ++failures;
        });
      });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(offThread, 0);
  EXPECT_EQ(overlaps, 0);
  // Exact comparison is valid: the products are whole numbers up to 3 * 1999 = 5997, which a
  // double holds exactly. The initial -1 matches none of them, so a skipped point would be
  // noticed.
  for (int64_t i = 0; i < kPoints; ++i) ASSERT_EQ(values[i], 3.0 * i);
}

}  // namespace
}  // namespace qx
}  // namespace k4core
}  // namespace qv
