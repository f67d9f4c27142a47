/*
 * Narrows where a model may be evaluated, given points it must keep and points it must avoid.
 * restrictFunctionValidityDomain dispatches on the dynamic type of the model: it recurses through
 * output clipping, filters the rows of a pure table, rebuilds AllInputs class models one by one,
 * and hands everything else to restrictByExcludedBalls. That function peels off an outer layer of
 * earlier balls, settles the cases of an empty set, and otherwise lets excludeBalls derive input
 * weights and radii from both sets. A null result travels up as "nothing changed", so a wrapper is
 * rebuilt only when its content was replaced.
 */
#include "tarn/common/surgery/ValidityDomain.h"

#include "linalg/Matrix.h"
#include "linalg/ScaledSquares.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/DiscreteClassesOnlyFunction.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/surgery/InputDomainEditing.h"
#include "tarn/common/surgery/SurgerySupport.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

using namespace surgery;

namespace {

namespace par = ::qv::toolbox::parallel;

const double kInf = std::numeric_limits<double>::infinity();

// Mean and population standard deviation of component k over the set.
void moments(const PointSet& s, int64_t k, double& mean, double& deviation) {
  // The set must not be empty, since both passes divide by its count; restrictByExcludedBalls
  // settles empty sets before this is reached. The mean has to be complete before the squares are
  // summed.
  double sum = 0.0;
  for (int64_t i = 0; i < s.count; ++i) sum += s.at(i, k);
  mean = sum / static_cast<double>(s.count);
  double squares = 0.0;
  for (int64_t i = 0; i < s.count; ++i) {
    const double d = s.at(i, k) - mean;
    squares += d * d;
  }
  deviation = std::sqrt(squares / static_cast<double>(s.count));
}

// Per input, 1 / the spread of both sets together (0 where they do not spread).
linalg::Vector inputWeights(const PointSet& valid, const PointSet& restricted, int64_t inputs) {
  linalg::Vector weights(inputs);
  const double nv = static_cast<double>(valid.count), nr = static_cast<double>(restricted.count), n = nv + nr;
  for (int64_t k = 0; k < inputs; ++k) {
    double mv, sv, mr, sr;
    moments(valid, k, mv, sv);
    moments(restricted, k, mr, sr);
    // sqrt((nv sv^2 + nr sr^2) / n + (mv - mr)^2 nv nr / n^2) by scaled steps.
    const double sigma = std::hypot(std::hypot(std::sqrt(nv / n) * sv, std::sqrt(nr / n) * sr),
                                    std::fabs(mv - mr) * std::sqrt(nv * nr) / n);
    // A spread of at most 2^-52 counts as none: weight 0 drops the input from the distances
    // instead of blowing it up by a division by almost zero. With valid values 0 and 2 and a
    // restricted value 4, mv = 1, sv = 1, mr = 4 and sr = 0, so sigma^2 = 2/3 + 9 * 2 / 9 = 8/3
    // and the weight is about 0.61.
    weights[k] = sigma > std::ldexp(1.0, -52) ? 1.0 / sigma : 0.0;
  }
  return weights;
}

// The squared weighted distance of valid point v to centre j, by scaled accumulation;
// stops (with some value not below bound) once the partial sum reaches bound.
double squaredDistance(const PointSet& valid, int64_t v, const linalg::Matrix& centres, int64_t j,
                       const linalg::Vector& weights, double bound) {
  // The running sum is represented as scale^2 * ssq, so these start values stand for a sum of 0,
  // which is also the result when no component differs.
  double scale = 0.0, ssq = 1.0;
  for (int64_t k = 0; k < centres.cols; ++k) {
    const double t = std::fabs(weights[k] * (valid.at(v, k) - centres(j, k)));
    if (t == 0.0) continue;
    linalg::details::foldScaledSquare(t, scale, ssq);
    // Further terms can only raise the sum, so the caller's test for a smaller value is already
    // lost. A partial sum is therefore never taken for a minimum.
    if (scale * scale * ssq >= bound) return scale * scale * ssq;
  }
  return scale * scale * ssq;
}

// Atomic minimum: a failed exchange reloads current, so the loop retries only while value is still
// the lower one and ends once another thread has stored something as low. Relaxed order is enough
// because no other data is published through the value.
void lowerTo(std::atomic<double>& shared, double value) {
  double current = shared.load(std::memory_order_relaxed);
  while (value < current && !shared.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
  }
}

// The balls around the restricted points: radius half the weighted distance to the
// nearest valid point that does not coincide with the centre.
SomeFunction* excludeBalls(const SomeFunction* model, const PointSet& valid, const PointSet& restricted,
                           const linalg::IndexVector& categorical) {
  const int64_t d = model->sizeX();
  // The strided points are copied into a dense matrix, which serves both the distance loops and
  // the final call.
  linalg::Matrix centres(restricted.count, d);
  for (int64_t j = 0; j < restricted.count; ++j)
    for (int64_t k = 0; k < d; ++k) centres(j, k) = restricted.at(j, k);
  const linalg::Vector weights = inputWeights(valid, restricted, d);
  bool anyWeight = false;
  for (int64_t k = 0; k < d; ++k) anyWeight = anyWeight || weights[k] != 0.0;
  // When no input has a weight, every weighted distance is 0 and no radius can be derived from it.
  // One ball of infinite radius about the first restricted point is passed instead.
  if (!anyWeight)
    return excludeBallsFromValidityDomain(model, centres.subarray(0, 0, 0, d - 1).clone(), linalg::Vector(1, kInf),
                                          weights, categorical);
  // This is the square of 2^-52, since it is compared with squared distances. A valid point this
  // close to a centre is passed over, as it would otherwise shrink the radius to practically
  // nothing.
  const double coincident = std::ldexp(1.0, -104);
  std::vector<std::atomic<double>> minima(static_cast<std::size_t>(restricted.count));
  // A centre whose valid points all coincide with it keeps this infinity and ends with an infinite
  // radius.
  for (auto& m : minima) m.store(kInf);
  par::parallelFor(
      valid.count,
      [&](int64_t begin, int64_t end) {
        // Each chunk collects its own minima and merges them once at its end, so the shared
        // atomics are not contended for in the inner loop.
        std::vector<double> local(static_cast<std::size_t>(restricted.count), kInf);
        for (int64_t v = begin; v < end; ++v)
          for (int64_t j = 0; j < restricted.count; ++j) {
            double& best = local[static_cast<std::size_t>(j)];
            const double s = squaredDistance(valid, v, centres, j, weights, best);
            if (s > coincident && s < best) best = s;
          }
        for (int64_t j = 0; j < restricted.count; ++j)
          lowerTo(minima[static_cast<std::size_t>(j)], local[static_cast<std::size_t>(j)]);
      },
      par::planStaticParFor(valid.count, restricted.count));
  linalg::Vector radii(restricted.count);
  // The minima are squared distances: a smallest value of 9 means distance 3 and radius 1.5.
  for (int64_t j = 0; j < restricted.count; ++j) radii[j] = 0.5 * std::sqrt(minima[static_cast<std::size_t>(j)].load());
  return excludeBallsFromValidityDomain(model, centres, radii, weights, categorical);
}

// The rows of the table that the sets keep: with valid points those among them, otherwise
// those not among the restricted points.
SomeFunction* restrictTable(const DiscreteClassesOnlyFunction& table, const PointSet& valid,
                            const PointSet& restricted) {
  const PointSet& named = valid.count > 0 ? valid : restricted;
  const int64_t d = table.signatures().cols;
  // Points match a class only when all components compare equal, without tolerance; repeated
  // points collapse.
  std::set<std::vector<double>> set;
  for (int64_t i = 0; i < named.count; ++i) {
    std::vector<double> p(static_cast<std::size_t>(d));
    for (int64_t k = 0; k < d; ++k) p[static_cast<std::size_t>(k)] = named.at(i, k);
    set.insert(p);
  }
  std::vector<int64_t> kept;
  for (int64_t r = 0; r < table.signatures().rows; ++r) {
    const double* row = table.signatures().rowPtr(r);
    const bool listed = set.count(std::vector<double>(row, row + d)) > 0;
    // Given valid points, the listed rows stay and the restricted set is not consulted; otherwise
    // the unlisted rows stay. For classes (0,0), (1,0), (1,1) and only (1,0) restricted, rows 0
    // and 2 are kept.
    if (listed == (valid.count > 0)) kept.push_back(r);
  }
  if (static_cast<int64_t>(kept.size()) == table.signatures().rows) return nullptr;
  linalg::Matrix x(static_cast<int64_t>(kept.size()), d), f(static_cast<int64_t>(kept.size()), table.values().cols);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    x.row(static_cast<int64_t>(i)).inject(table.signatures().row(kept[i]));
    f.row(static_cast<int64_t>(i)).inject(table.values().row(kept[i]));
  }
  return DiscreteClassesOnlyFunction::create(x, f, table.categoricalInputs(), table.categoricalOutputs(), nullptr);
}

}  // namespace

SomeFunction* restrictByExcludedBalls(const SomeFunction* model, const PointSet& valid, const PointSet& restricted,
                                      const linalg::IndexVector& categorical) {
  // Owns the clone of the inner model that model points to from here on, so it has to live until
  // the function returns.
  std::unique_ptr<SomeFunction> unpunctured;
  if (const auto* balls = dynamic_cast<const PuncturedBallsFunction*>(model)) {
    unpunctured.reset(balls->innerModel()->clone());
    // Dropping the old balls is itself the change, so the clone is returned rather than null. This
    // comes before the test for valid points and so also decides the case of two empty sets.
    if (restricted.count == 0) return unpunctured.release();
    model = unpunctured.get();
  }
  // Tested before the restricted set: a model without balls gets this all-covering ball about the
  // origin even when both sets are empty.
  if (valid.count == 0) {
    const int64_t d = model->sizeX();
    return excludeBallsFromValidityDomain(model, linalg::Matrix(1, d, 0.0),
                                          linalg::Vector(1, std::numeric_limits<double>::max()), linalg::Vector(d, 1.0),
                                          linalg::IndexVector());
  }
  if (restricted.count == 0) return nullptr;
  return excludeBalls(model, valid, restricted, categorical);
}

SomeFunction* restrictFunctionValidityDomain(const SomeFunction* model, const PointSet& valid,
                                             const PointSet& restricted) {
  if (!model) return nullptr;
  if (const auto* clipping = dynamic_cast<const ClippedOutputFunction*>(model)) {
    // The inner model is restricted first, and the clipping is put around it again only if it
    // changed.
    const Shared inner = share(restrictFunctionValidityDomain(clipping->innerModel().get(), valid, restricted));
    return inner ? reclip(*clipping, inner) : nullptr;
  }
  if (const auto* table = dynamic_cast<const DiscreteClassesOnlyFunction*>(model))
    return restrictTable(*table, valid, restricted);
  if (const auto* classes = dynamic_cast<const DiscreteClassesFunction*>(model)) {
    // Class models of another mode fall through to the last line and get balls around the model as
    // a whole.
    if (classes->mode() == DiscreteClassesFunction::AllInputs) {
      DiscreteClassesFunction::Models models = classes->classModels();
      // The lambda returns null for a class that stays as it is. The replacement works on a local
      // list, so the given model is not modified.
      const bool changed = replaceRebuilt(models, [&](const SomeFunction* m) {
        return restrictByExcludedBalls(m, valid, restricted, classes->categoricalInputs());
      });
      if (!changed) return nullptr;
      return DiscreteClassesFunction::create(classes->mode(), classes->categoricalInputs(), classes->signatures(),
                                             models);
    }
  }
  return restrictByExcludedBalls(model, valid, restricted, linalg::IndexVector());
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
