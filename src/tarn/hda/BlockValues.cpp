/*
 * Evaluates a batch of points by passing runs of consecutive points to a block evaluator from a
 * parallel loop, after sending the calls without values, points or inputs elsewhere.
 */
#include "tarn/hda/BlockValues.h"

#include "toolbox/parallel/ThreadJobs.h"

#include <atomic>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace par = ::qv::toolbox::parallel;

bool calcInRuns(const SomeFunction& function, const BlockValues& runs, int64_t count, const double* x, int64_t ldX,
                int64_t incX, double* f, int64_t ldF, int64_t incF) {
  // The qualified call bypasses virtual dispatch, so an override of calcBatch that calls
  // calcInRuns is not entered again.
  if (!f || count <= 0) return function.SomeFunction::calcBatch(count, x, ldX, incX, f, ldF, incF);
  if (!x) return function.calc(x, incX, f, incF, nullptr, 0, GradientFMajor);
  // Runs only ever clear the flag, so one invalid run makes the batch false in whatever order they
  // finish.
  std::atomic<bool> valid(true);
  par::parallelFor(
      count,
      [&](int64_t begin, int64_t end) {
        if (!runs.blockValues(end - begin, x + begin * ldX, ldX, incX, f + begin * ldF, ldF, incF))
          valid.store(false, std::memory_order_relaxed);
      },
      par::planStaticParFor(count, 0));
  return valid.load();
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
