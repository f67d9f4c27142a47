// The placement criteria of the adaptive design and the searches that place one point.

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "anvil/doe/options/Options.h"
#include "anvil/doe/techniques/adaptive/AdaptiveDoe.h"
#include "anvil/doe/techniques/adaptive/GridAnnealing.h"
#include "tarn/common/gpcomponents/GPComponents.h"
#include "tarn/common/gpcomponents/IntegratedMSEGain.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;
namespace par = qv::toolbox::parallel;

namespace {

// The spacing of doubles at 1, used as a floor for temperatures, slopes and ratios that are
// divided by or passed to a logarithm.
constexpr double kEpsilon = 2.220446049250313e-16;

std::string criterionName(AdaptiveCriterion c) { return option::InternalAdaptive_Criterion.getEnumeratorName(c); }

// The gain of a candidate in the integrated mean squared error of the model, over the
// stored points and the free bounds.
CriterionFunction integratedGain(const linalg::Matrix& points, const model::SomeFunction& model,
                                 const std::vector<std::pair<double, double>>& bounds) {
  // The calculator gets its own copy of the points but a plain pointer to the model, so the model
  // must outlive the returned function. Copies of the function share one calculator. Creation may
  // throw, which createLocalCriterionCalculator catches.
  std::shared_ptr<const model::details::IntegratedMSEGainCalculator> calculator(
      model::details::IntegratedMSEGainCalculator::create(points.clone(), &model, bounds));
  // The gain is negated because the searches here minimize.
  return [calculator](const double* x, int64_t stride) { return -calculator->calculateGain(x, stride); };
}

// The values of a criterion at count points (point p at x + p * ld, unit stride) to values.
using BatchCriterion = std::function<void(int64_t count, const double* x, int64_t ld, double* values)>;

// The maximum variance criterion over a batch of points from one batch of the model's
// error predictor, each point the bits of the point criterion; empty without a predictor.
BatchCriterion maximumVarianceBatch(const model::SomeFunction* model) {
  const auto* withErrors = dynamic_cast<const model::SomeFunctionWithErrorPrediction*>(model);
  // The empty function tells annealDiscreteCandidates to use the point criterion instead.
  if (!withErrors || withErrors->size() != 1) return BatchCriterion();
  // Points into the model, so the returned function is valid only while the model lives.
  const model::SomeErrorPredictor* predictor = &withErrors->getErrorPredictor(0);
  const int64_t outputs = model->sizeF();
  // The output is picked once, when the function is built, and then serves all its batches.
  const int64_t j =
      outputs > 1 ? static_cast<int64_t>(model::details::maximumVarianceFindMaxCovarianceMagnitude(model)) : 0;
  return [predictor, outputs, j](int64_t count, const double* x, int64_t ld, double* values) {
    const int64_t width = std::max<int64_t>(outputs, 1);
    // An entry the predictor leaves unwritten stays NaN, and the finite test in bestNodeByBatches
    // then passes over it.
    std::vector<double> e(static_cast<std::size_t>(count * width), std::numeric_limits<double>::quiet_NaN());
    predictor->calcBatch(count, x, ld, 1, e.data(), width, 1);
    // Row p holds the outputs of point p. With 3 outputs and j = 1, point 2 reads e[7]. The sign
    // turns the largest error into the smallest value.
    for (int64_t p = 0; p < count; ++p) values[p] = -e[static_cast<std::size_t>(p * width + j)];
  };
}

// The free node of the grid with the lowest finite value of the criterion (the first such
// node among equal values), the nodes in blocks whose values come from one batch each; n
// when no free node has a finite value.
uint64_t bestNodeByBatches(const adaptive::GridState& grid, const BatchCriterion& criterion) {
  constexpr uint64_t kNodes = 4096;
  const uint64_t n = grid.nodesCount();
  const int64_t d = static_cast<int64_t>(grid.dimension());
  linalg::Matrix block(static_cast<int64_t>(kNodes), std::max<int64_t>(d, 1), 0.0);
  linalg::Vector point(d);
  std::vector<uint64_t> nodes;
  std::vector<double> values(kNodes);
  double bestValue = std::numeric_limits<double>::infinity();
  uint64_t bestNode = n;
  for (uint64_t first = 0; first < n; first += kNodes) {
    nodes.clear();
    for (uint64_t i = first; i < std::min(n, first + kNodes); ++i) {
      if (grid.getNode(i, point) != 1) continue;
      // Free nodes are packed at the front of the block, and nodes keeps their grid indices. If
      // nodes 0 and 2 are free and node 1 is taken, row 1 holds node 2.
      double* row = block.rowPtr(static_cast<int64_t>(nodes.size()));
      for (int64_t c = 0; c < d; ++c) row[c] = point[c];
      nodes.push_back(i);
    }
    // A block without free nodes must not reach the predictor as an empty batch.
    if (nodes.empty()) continue;
    criterion(static_cast<int64_t>(nodes.size()), block.data, block.ld, values.data());
    for (std::size_t k = 0; k < nodes.size(); ++k)
      if (std::isfinite(values[k]) && values[k] < bestValue) {
        bestValue = values[k];
        bestNode = nodes[k];
      }
  }
  return bestNode;
}

// When no free node gives a finite value: the first free node, so that no point repeats.
uint64_t firstFreeNode(const adaptive::GridState& grid) {
  const uint64_t n = grid.nodesCount();
  linalg::Vector point(static_cast<int64_t>(grid.dimension()));
  // Ends at n on a full grid. annealDiscreteCandidates calls this after checking that free points
  // remain.
  uint64_t node = 0;
  while (node < n && grid.getNode(node, point) != 1) ++node;
  return node;
}

}  // namespace

// With responses, from a callback or the initial sample, an explicit choice stands and Auto
// becomes the integrated gain. Without them no model can be trained, so Auto and Uniform give
// Uniform and an explicit model-based choice ends in InvalidProblem.
AdaptiveCriterion AdaptiveDoe::selectOptimizationCriterion() {
  const AdaptiveCriterion c = option::InternalAdaptive_Criterion.readAndValidate(options());
  const bool responses =
      blackbox_ || (initialX_.rows > 0 && initialX_.cols > 0 && initialY_.rows > 0 && initialY_.cols > 0);
  if (responses) {
    if (c != AdaptiveCriterion::Auto) return c;
    log(0, (qv::toolbox::text::classicFormat("The optimization criterion is set to %2% (was %1%).") % criterionName(c) %
            criterionName(AdaptiveCriterion::IntegratedMseGainMaxVar))
               .str());
    return AdaptiveCriterion::IntegratedMseGainMaxVar;
  }
  if (c == AdaptiveCriterion::Auto || c == AdaptiveCriterion::Uniform) return AdaptiveCriterion::Uniform;
  QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
               (qv::toolbox::text::classicFormat(
                    "The optimization criterion is reset to %2% (was %1%) because neither the response "
                    "callback nor responses part of the initial sample were given.") %
                criterionName(c) % criterionName(AdaptiveCriterion::Uniform))
                   .str()));
}

// True when there is neither a blackbox nor a sample with responses. Internal validation is
// refused before that answer is given, so a caller that receives true knows the option is off.
bool AdaptiveDoe::detectInputOnlyMode(AdaptiveCriterion) const {
  if (blackbox_ || (initialX_.rows > 0 && initialY_.rows > 0)) return false;
  if (option::InternalAdaptive_InternalValidation.readAndValidate(options()))
    QV_THROW(ex::InvalidProblem() << ex::ErrMessage("Internal validation requires either blackbox or output values!"));
  return true;
}

// Returns a function to minimize, or an empty one when the criterion cannot be set up, which
// callers must test before use. The function keeps plain pointers to the problem or the model and
// must not outlive them.
CriterionFunction AdaptiveDoe::createLocalCriterionCalculator(const adaptive::AdaptiveProblem& problem,
                                                              const model::SomeFunction* model,
                                                              AdaptiveCriterion criterion) {
  // After this fallback the model-based cases below can dereference the model without a test of
  // their own.
  if (!model && criterion != AdaptiveCriterion::Uniform) {
    log(0, (qv::toolbox::text::classicFormat(
                "Cannot use `%1%` optimization criterion because no approximation model exists. Instead, "
                "`%2%` criterion is used.") %
            criterionName(criterion) % criterionName(AdaptiveCriterion::Uniform))
               .str());
    criterion = AdaptiveCriterion::Uniform;
  }
  switch (criterion) {
    case AdaptiveCriterion::MaximumVariance: {
      const auto* withErrors = dynamic_cast<const model::SomeFunctionWithErrorPrediction*>(model);
      // A model without a single error predictor is not refused here; the first evaluation throws
      // instead.
      const model::SomeErrorPredictor* predictor =
          withErrors && withErrors->size() == 1 ? &withErrors->getErrorPredictor(0) : nullptr;
      const int64_t outputs = model->sizeF();
      // Several outputs: the one whose Gaussian process has the largest covariance magnitude.
      const int64_t j =
          outputs > 1 ? static_cast<int64_t>(model::details::maximumVarianceFindMaxCovarianceMagnitude(model)) : 0;
      return [predictor, outputs, j](const double* x, int64_t stride) {
        if (!predictor)
          QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Cannot evaluate the maximum variance criterion."));
        // The buffer is local to the call because the discrete search evaluates the function from
        // several threads at once. An unwritten entry stays NaN, which loses every "less than"
        // comparison.
        std::vector<double> e(static_cast<std::size_t>(std::max<int64_t>(outputs, 1)),
                              std::numeric_limits<double>::quiet_NaN());
        predictor->calc(x, stride, e.data(), 1, nullptr, 0, model::GradientFMajor);
        return -e[static_cast<std::size_t>(j)];
      };
    }
    case AdaptiveCriterion::IntegratedMseGainMaxVar:
      // A failed setup becomes an empty function, and the annealing methods then place a random
      // point instead of ending the run.
      try {
        return integratedGain(problem.pointsView(0), *model, problem.freeBounds());
      } catch (const std::exception& e) {
        log(0, (qv::toolbox::text::classicFormat("Cannot evaluate objective: %1%") % e.what()).str());
        return CriterionFunction();
      } catch (...) {
        return CriterionFunction();
      }
    // Minimizing the negated distance to the nearest point pushes the new point as far from the
    // others as possible.
    default: {
      const adaptive::AdaptiveProblem* p = &problem;
      return [p](const double* x, int64_t stride) { return -p->minimumDistance(x, stride, 0.0); };
    }
  }
}

// The problem expands the compressed point into the full vector, which points_ then stores, so
// both grow by the same point.
void AdaptiveDoe::appendPoint(adaptive::AdaptiveProblem& problem, const double* compressed) {
  std::vector<double> full(dimension());
  problem.appendCompressedVector(compressed, full.data());
  points_.append(full.data());
}

// Resets the temperatures from the sensitivity of the criterion at the current point. It costs one
// evaluation of f per variable, and value must be exactly f at current, since the slopes are
// differences from it.
void AdaptiveDoe::reannealTemperatures(const std::vector<std::pair<double, double>>& bounds,
                                       const std::vector<double>& current, double value,
                                       std::vector<double>& temperatures, const CriterionFunction& f) {
  const std::size_t k = current.size();
  std::vector<double> slope(k);
  double largest = 0.0;
  for (std::size_t j = 0; j < k; ++j) {
    // The step is a ten-thousandth of the variable's range, so variables of different scale are
    // probed alike.
    const double h = 1e-4 * (bounds[j].second - bounds[j].first);
    std::vector<double> shifted = current;
    shifted[j] += h;
    slope[j] = std::fabs(f(shifted.data(), 1) - value) / h;
    largest = std::max(largest, slope[j]);
  }
  for (std::size_t j = 0; j < k; ++j) {
    const double range = bounds[j].second - bounds[j].first;
    // The flatter a variable, the higher its new temperature. With range 1 and temperature 0.1,
    // the steepest variable has ratio 10 and gets 0.95^2.303 = 0.889, while one with a tenth of
    // that slope has ratio 1 and gets 1. The outer floor keeps the logarithm's argument positive.
    const double ratio =
        std::max((range / std::max(temperatures[j], kEpsilon)) / (largest / std::max(slope[j], kEpsilon)), kEpsilon);
    temperatures[j] = range * std::pow(0.95, std::log(ratio));
  }
}

// Places one point by simulated annealing over the free variables. The walk moves through current,
// while best is kept apart and is what gets appended, so accepting worse points never loses the
// best one found.
void AdaptiveDoe::annealContinuousCandidates(adaptive::ContinuousProblem& problem, const model::SomeFunction* model,
                                             AdaptiveCriterion criterion) {
  const int64_t N = problem.pointsCount(), k = problem.freeVariablesCount();
  // Without stored points there is no distance to maximize, and without free variables nothing to
  // search.
  if (N == 0 || k == 0) {
    appendPoint(problem, problem.randomSpacedPoint().data());
    return;
  }
  // createLocalCriterionCalculator changes its own copy of the criterion, so it is set here too;
  // the uniform shortcuts below must match the function that comes back.
  if (!model) criterion = AdaptiveCriterion::Uniform;
  uint64_t iterations = option::InternalAdaptive_AnnealingCount.readAndValidate(options());
  // Four free variables give 900 iterations, and 25 or more give the cap of 3000.
  if (iterations == 0) iterations = std::min<uint64_t>(100 * static_cast<uint64_t>(k) + 500, 3000);
  iterations = std::max<uint64_t>(iterations, 1);
  const double minChange = option::InternalAdaptive_MinTargetChange2.readAndValidate(options());
  const uint32_t half = static_cast<uint32_t>(iterations / 2);
  // The convergence window is at most half of the iterations, and 0 selects that half: 900
  // iterations give 450. The minimum of 2 below keeps an older value to compare with even for a
  // single iteration.
  uint32_t w = std::min<uint32_t>(option::InternalAdaptive_TargetChangeCount2.readAndValidate(options()), half);
  if (w == 0) w = half;
  const std::size_t window = std::max<uint32_t>(w, 2);
  uint64_t reanneal = option::InternalAdaptive_ReannealCount2.readAndValidate(options());
  if (reanneal == 0) reanneal = 100;
  reanneal = std::max<uint64_t>(reanneal, 2);
  // Half the edge of a cube of volume 0.9 / (N + 1). With N = 8 and k = 2 that is 0.5 * sqrt(0.1)
  // = 0.158. The spacing required shrinks as points are added.
  const double threshold = 0.5 * std::pow(0.9 / static_cast<double>(N + 1), 1.0 / static_cast<double>(k));

  const CriterionFunction f = createLocalCriterionCalculator(problem, model, criterion);
  if (!f) {
    log(2, "Cannot evaluate objective: return random point.");
    appendPoint(problem, problem.randomSpacedPoint().data());
    return;
  }
  const bool uniform = criterion == AdaptiveCriterion::Uniform;
  // Model-based criteria may favour a spot next to an existing point, so they need this spacing
  // test. The Uniform criterion maximizes the distance itself and passes without one.
  auto keepsDistance = [&](const std::vector<double>& x) {
    return uniform || problem.minimumDistance(x.data(), 1, threshold) >= threshold;
  };
  // The Uniform criterion is the distance itself: called directly, it saves the indirect call.
  auto value = [&](const double* x) { return uniform ? -problem.minimumDistance(x, 1, 0.0) : f(x, 1); };
  std::vector<double> current = problem.randomSpacedPoint();
  double currentValue = value(current.data());
  std::vector<double> best = current, candidate(current.size());
  double bestValue = currentValue;
  // The random start may violate the spacing. While this is false, best is provisional and the
  // first candidate that keeps the distance replaces it.
  bool feasible = keepsDistance(best);
  // The last window best values, oldest first, in a ring.
  std::vector<double> history(window);
  std::size_t oldest = 0, held = 1;
  history[0] = currentValue;
  std::vector<double> temperatures(static_cast<std::size_t>(k), 1.0);
  const auto& bounds = problem.freeBounds();
  bool converged = false;
  // The current value is also known within bounds until a comparison or a re-annealing
  // needs its bits; its distance refers to the buffer that the swap below makes current's.
  adaptive::AdaptiveProblem::NearestDistance currentDistance;
  double currentLow = currentValue, currentHigh = currentValue;
  // Refines the current value at most once: afterwards both bounds equal it and later calls return
  // it directly.
  auto exactCurrent = [&]() {
    if (!currentDistance.known()) currentValue = currentLow = currentHigh = -currentDistance.exact();
    return currentValue;
  };
  uint64_t i = 1, untilReanneal = reanneal - 1;  // i % reanneal == 0 when it reaches 0
  // The problem's lock for the run's draws, released before the point is appended.
  std::optional<adaptive::ContinuousProblem::HeldDraws> draws;
  draws.emplace(problem);
  for (; i <= iterations; ++i) {
    // With a period of 100 this fires at iterations 100, 200 and so on.
    if (untilReanneal-- == 0) {
      untilReanneal = reanneal - 1;
      reannealTemperatures(bounds, current, exactCurrent(), temperatures, f);
    }
    draws->perturbPoint(temperatures.data(), current.data(), candidate.data());
    // The Uniform criterion's value is first known within the bounds of its distance, which
    // decide most comparisons; its bits are taken where a comparison needs them or it is
    // kept. Any other criterion's value is known at once.
    adaptive::AdaptiveProblem::NearestDistance distance;
    double v = 0.0, vLow = 0.0, vHigh = 0.0;
    if (uniform) {
      distance = problem.nearestDistance(candidate.data());
      // Negation swaps the bounds: a distance within 0.30 to 0.32 is a value within -0.32 to
      // -0.30.
      vLow = -distance.upper();
      vHigh = -distance.lower();
      v = vLow;
    } else {
      v = vLow = vHigh = f(candidate.data(), 1);
    }
    auto exactValue = [&]() {
      if (uniform && !distance.known()) v = vLow = vHigh = -distance.exact();
      return v;
    };
    if (vLow == vHigh) exactValue();
    // Whether the value is below a bound, with its bits only when the bounds straddle it.
    auto below = [&](double bound) {
      if (vHigh < bound) return true;
      // The negated test makes a NaN value answer false, so it cannot become the best.
      if (!(vLow < bound)) return false;
      return exactValue() < bound;
    };
    if (below(bestValue)) {
      // v may still be just the lower bound here, and bestValue needs the exact number.
      exactValue();
      const bool ok = keepsDistance(candidate);
      // A better candidate that breaks the spacing is taken only while best breaks it too; a best
      // that keeps the distance is never given up for one that does not.
      if (!feasible || ok) {
        best = candidate;
        bestValue = v;
        feasible = ok;
      }
    } else if (!feasible && keepsDistance(candidate)) {
      // The first point that keeps the distance wins even with a worse value.
      best = candidate;
      bestValue = exactValue();
      feasible = true;
    }
    // With window 4, oldest 3 and held 2 the slot is 5, which wraps to 1.
    const std::size_t slot = oldest + held;  // below 2 * window
    history[slot >= window ? slot - window : slot] = bestValue;
    if (++held >= window) {
      const double front = history[oldest];
      double rel = front - bestValue;
      // The improvement over the window is relative to its oldest value: from -0.500 to -0.505 it
      // is 0.01. When the oldest value is too near zero to divide by, the ratio is set to
      // minChange, which the strict test below does not count as converged.
      if (rel != 0.0) rel = std::fabs(front) > kEpsilon * std::fabs(rel) ? rel / std::fabs(front) : minChange;
      if (rel < minChange) {
        converged = true;
        break;
      }
      // Dropping the oldest value frees the slot that the next iteration writes.
      if (++oldest == window) oldest = 0;
      --held;
    }
    bool accept;
    // Disjoint intervals settle the comparison without exact distances. A candidate within -0.40
    // to -0.38 beats a current value within -0.35 to -0.33 at once; overlapping intervals need
    // both exact values.
    if (vHigh < currentLow)
      accept = true;
    else if (!(vLow < currentHigh))
      accept = false;
    else
      accept = exactValue() < exactCurrent();
    if (!accept) {
      const double t = *std::max_element(temperatures.begin(), temperatures.end());
      // Drawn once, before the bounds are tried, so the quick decision and the exact one judge the
      // same number and the random sequence does not depend on which of them is used.
      const double u = draws->drawUniform();
      // Passes the smallest and largest possible increase, and a callback for when they do not
      // decide. An increase equal to t is accepted with probability 1 / (1 + e) = 0.27, and the
      // chance falls as t cools.
      accept = adaptive::acceptsWorse(u, vLow - currentHigh, vHigh - currentLow, t, [&]() {
        return u < 1.0 / (1.0 + std::exp((exactValue() - exactCurrent()) / t));
      });
    }
    if (accept) {
      current.swap(candidate);
      currentValue = v;
      // The bounds and the distance travel with the point, so a later iteration can still refine
      // it.
      currentLow = vLow;
      currentHigh = vHigh;
      currentDistance = distance;
    }
    // Cooling by 5 percent takes a temperature of 1 to about 0.006 in 100 iterations. The floor
    // keeps the division by t in the acceptance test defined.
    for (double& t : temperatures) t = std::max(0.95 * t, kEpsilon);
  }
  draws.reset();
  // After a full run i is one past the last iteration, so the message takes iterations then and i
  // only after an early stop.
  if (logs(0))
    log(0, (qv::toolbox::text::classicFormat(
                converged ? "Simulated annealing is stopped after %2% iterations on reaching the minimum ratio "
                            "of improvement, the value of the optimal point criterion (%3%) is %1%"
                          : "Simulated annealing is stopped after %2% iterations on reaching the maximum number "
                            "of iterations, the value of the optimal point criterion (%3%) is %1%") %
            bestValue % (converged ? i : iterations) % criterionName(criterion))
               .str());
  appendPoint(problem, best.data());
}

// Places one node of the grid. Small or nearly full grids are scanned completely, in batches when
// the model allows it and otherwise in parallel point by point; larger ones are annealed.
void AdaptiveDoe::annealDiscreteCandidates(adaptive::DiscreteProblem& problem, const model::SomeFunction* model,
                                           AdaptiveCriterion criterion) {
  // A full grid adds nothing, so a caller cannot count on one new point per call.
  if (problem.freePointsCount() == 0) return;
  std::vector<double> full(dimension());
  const CriterionFunction f = createLocalCriterionCalculator(problem, model, criterion);
  if (!f) {
    log(2, "Cannot evaluate objective: return random point.");
    problem.appendRandomNode(full.data());
    points_.append(full.data());
    return;
  }
  const adaptive::GridState& grid = problem.grid();
  const uint64_t o = grid.occupiedCount(), n = grid.nodesCount();
  const BatchCriterion batch =
      model && criterion == AdaptiveCriterion::MaximumVariance ? maximumVarianceBatch(model) : BatchCriterion();
  // Of a million nodes with 850000 taken, the 150000 free ones are scanned because more than 80
  // percent are occupied. With 700000 taken neither condition holds and annealing is used.
  if (batch && (static_cast<double>(o) / static_cast<double>(n) > 0.8 || n - o <= 100000)) {
    uint64_t bestNode = bestNodeByBatches(grid, batch);
    // The value n means that no free node had a finite value.
    if (bestNode == n) bestNode = firstFreeNode(grid);
    problem.appendNode(bestNode, full.data());
    points_.append(full.data());
    return;
  }
  if (static_cast<double>(o) / static_cast<double>(n) > 0.8 || n - o <= 100000) {
    std::mutex mutex;
    double bestValue = std::numeric_limits<double>::infinity();
    uint64_t bestNode = n;
    par::parallelFor(
        static_cast<int64_t>(n),
        [&](int64_t begin, int64_t end) {
          // Each chunk has its own point buffer and its own best, so the lock is taken at most
          // once per chunk and not per node.
          linalg::Vector point(static_cast<int64_t>(grid.dimension()));
          double chunkValue = std::numeric_limits<double>::infinity();
          uint64_t chunkNode = n;
          for (int64_t i = begin; i < end; ++i) {
            if (grid.getNode(static_cast<uint64_t>(i), point) != 1) continue;
            const double v = f(point.data, 1);
            if (v < chunkValue) {
              chunkValue = v;
              chunkNode = static_cast<uint64_t>(i);
            }
          }
          // Nothing usable was found in this chunk, so the shared best stays as it is.
          if (!std::isfinite(chunkValue)) return;
          std::lock_guard<std::mutex> lock(mutex);
          // Chunks finish in any order. Giving ties to the lower index makes the choice the same
          // as in a serial scan.
          if (chunkValue < bestValue || (chunkValue == bestValue && chunkNode < bestNode)) {
            bestValue = chunkValue;
            bestNode = chunkNode;
          }
        },
        par::planStaticParFor(static_cast<int64_t>(n), 0));
    if (bestNode == n) bestNode = firstFreeNode(grid);
    problem.appendNode(bestNode, full.data());
    points_.append(full.data());
    return;
  }
  // The rows come back as compressed points, so they go through appendPoint, unlike the scans,
  // which append by node index.
  const linalg::Matrix rows = adaptive::gridAnnealing(grid, *generator_, 1, f, nullptr);
  for (int64_t r = 0; r < rows.rows; ++r) appendPoint(problem, rows.rowPtr(r));
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
