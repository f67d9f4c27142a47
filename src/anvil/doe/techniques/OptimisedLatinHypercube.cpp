/*
 * Builds a space-filling LHS design and improves it under a selectable criterion, where smaller is
 * better. getPoints makes a starting design, keeps the best of a series of random shuffles and can
 * then refine it by swapping one coordinate between two points, which leaves the set of values in
 * a column unchanged. The swap search relies on a distance cache that must stay in step with the
 * point table, so a rejected swap is undone in both. normalize_, read at the start of getPoints,
 * decides the coordinates in which the criterion is measured and whether the final mapping still
 * has to scale.
 */
#include "anvil/doe/techniques/OptimisedLatinHypercube.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>

#include "anvil/doe/discrepancy/Discrepancy.h"
#include "anvil/doe/options/Options.h"
#include "anvil/doe/framework/RangeMap.h"
#include "anvil/doe/techniques/DesignInputs.h"
#include "anvil/doe/techniques/SpaceFilling.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/Topology.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;

namespace {

// False for zero, subnormal, infinite and NaN values, so callers use it to spot a result lost to
// cancellation or overflow.
bool normal(double v) { return std::isnormal(v); }

// x (+) t and x (-) t of p-norms with the larger operand factored out; a term that is not
// a normal number leaves x unchanged, and a zero x yields the term.
double addNorm(double x, double t, double p) {
  if (!normal(t)) return x;
  if (x == 0) return t;
  return runningNorm(x, t, p);
}

// Dividing by the larger operand keeps the powers at or below 1. For x = 5, t = 3, p = 2 the
// result is 5 * sqrt(1 - 0.36) = 4. Equal operands give 0, which tryExchange treats as a reason to
// recompute in full.
double subtractNorm(double x, double t, double p) {
  if (!normal(t)) return x;
  if (x == 0) return t;
  const double m = std::max(x, t), s = std::min(x, t);
  return m * std::pow(std::fabs(1.0 - std::pow(s / m, p)), 1.0 / p);
}

}  // namespace

// Rescales by the number of points for the log only; comparisons between designs use the raw
// value. A potential energy of 0.02 with 10 points is shown as 2. n must not be 0, because one
// case divides by it.
double RndOLHS::displayValue(double value, uint64_t n, Criterion criterion) {
  const double dn = static_cast<double>(n);
  switch (criterion) {
    case Criterion::PhiP:
      return value * dn;
    case Criterion::PotentialEnergy:
      return value * dn * dn;
    case Criterion::MinimaxInterpoint:
      return value / dn;
    case Criterion::Discrepancy:
      break;
  }
  return value;
}

std::string RndOLHS::criterionName(Criterion criterion, unsigned p) {
  const std::string word = option::InternalOLHS_Criterion2.getEnumeratorName(criterion);
  return criterion == Criterion::PhiP ? (qv::toolbox::text::classicFormat("%1%(%2%)") % word % p).str() : word;
}

// The box has to use the same coordinates as the table being measured. Without normalisation the
// table was already scaled, so the real bounds apply, with a categorical variable of 3 listed
// values spanning 0 to 3. With normalisation a table of 20 points spans 0 to 20 in each variable.
BoxDefinition RndOLHS::criterionBox(std::size_t n) const {
  if (!normalize_) {
    BoxDefinition box = effectiveBounds();
    for (const auto& entry : option::InternalCategoricalVariables.readAndValidate(options()))
      if (static_cast<std::size_t>(entry.first) < box.size())
        box[static_cast<std::size_t>(entry.first)] = {0.0, static_cast<double>(entry.second.size())};
    return box;
  }
  return BoxDefinition(dimension(), {0.0, static_cast<double>(n)});
}

// Uses a throwaway cache, so the call depends on nothing from earlier designs.
double RndOLHS::evaluateCriterion(const PointTable& design, Criterion criterion, unsigned p) const {
  std::unique_ptr<DistanceCache> holder;
  return criterionValue(design, criterion, p, holder, {});
}

// changed must list the rows altered since the cache was last updated, and holder must belong to
// this same design. The cache is created for the discrepancy too, although that value is computed
// from the table, because the pairwise search asks it for close pairs.
double RndOLHS::criterionValue(const PointTable& design, Criterion criterion, unsigned p,
                               std::unique_ptr<DistanceCache>& holder, const std::vector<uint32_t>& changed) const {
  if (!holder) holder.reset(new DistanceCache(design));
  holder->updatePoints(changed);
  switch (criterion) {
    case Criterion::PhiP:
      return holder->phiP(p);
    case Criterion::PotentialEnergy:
      return holder->potentialEnergy();
    case Criterion::MinimaxInterpoint:
      return holder->minimaxInterpoint();
    case Criterion::Discrepancy:
      break;
  }
  if (design.empty()) return 0.0;
  return fastDiscrepancy(design, criterionBox(design.size()));
}

// Performs the swap and returns the new value, with true when it was computed in full and false
// when it was derived from current. The swap stays in place, so the caller has to undo it if it is
// unwanted. The cache is updated exactly once, which lets a single undoLastUpdate restore it.
std::pair<double, bool> RndOLHS::tryExchange(Criterion criterion, double current, PointTable& design,
                                             std::unique_ptr<DistanceCache>& holder, uint32_t a, uint32_t b, unsigned p,
                                             std::size_t k) const {
  if (!holder) holder.reset(new DistanceCache(design));
  const std::vector<uint32_t> changed = {a, b};
  if (criterion == Criterion::PhiP) {
    // The share of the two points has to be read before the swap, while the cache still holds
    // their old distances.
    const double before = holder->partialPhiP(p, changed);
    std::swap(design[a][k], design[b][k]);
    holder->updatePoints(changed);
    const double after = holder->partialPhiP(p, changed);
    // The new share is added before the old one is removed, so the subtraction starts from the
    // larger total. With p = 2, current 5, before 4 and after 3, the result is sqrt(25 + 9 - 16),
    // about 4.24.
    const double value = subtractNorm(addNorm(current, after, p), before, p);
    if (normal(value)) return {value, false};
    return {holder->phiP(p), true};
  }
  if (criterion == Criterion::PotentialEnergy) {
    const double before = std::pow(static_cast<double>(holder->partialPotential(changed)), 2);
    std::swap(design[a][k], design[b][k]);
    holder->updatePoints(changed);
    const double after = std::pow(static_cast<double>(holder->partialPotential(changed)), 2);
    // With current 10 and a partial sum falling from 2 to 1, the value is 10 + 1 - 4 = 7. A result
    // that is not positive can only come from rounding, so the full sum replaces it.
    const double value = current + after - before;
    if (normal(value) && value > 0) return {value, false};
    return {holder->potentialEnergy(), true};
  }
  // The remaining criteria have no incremental form here and are evaluated in full for each swap.
  std::swap(design[a][k], design[b][k]);
  return {criterionValue(design, criterion, p, holder, changed), true};
}

// Applies the same replacement of categorical bounds as criterionBox; the two must agree or the
// discrepancy would be measured in the wrong box.
void RndOLHS::scaleToDesignSpace(PointTable& design) const {
  BoxDefinition box = effectiveBounds();
  for (const auto& entry : option::InternalCategoricalVariables.readAndValidate(options()))
    if (static_cast<std::size_t>(entry.first) < box.size())
      box[static_cast<std::size_t>(entry.first)] = {0.0, static_cast<double>(entry.second.size())};
  const double n = static_cast<double>(design.size());
  std::vector<RangeMap> cells;
  cells.reserve(box.size());
  for (const auto& b : box) cells.emplace_back(b.first, b.second, n);
  for (auto x : design)
    for (std::size_t k = 0; k < box.size() && k < x.size(); ++k) x[k] = cells[k].at(x[k]);
}

// Each iteration first tries up to steps swaps that involve a point from the closest pairs,
// stopping at the first gain, and then one swap of two random points. Needs at least 3 points,
// since the random draw uses n - 2 as its range. Returns false when the observer stops it, with
// the swaps accepted so far kept in design.
bool RndOLHS::pairwiseOptimization(Engine& engine, PointTable& design, uint32_t iterations, uint32_t steps,
                                   Criterion criterion, unsigned p) {
  const uint32_t n = static_cast<uint32_t>(design.size());
  const uint32_t d = static_cast<uint32_t>(dimension());
  const std::string name = criterionName(criterion, p);
  std::unique_ptr<DistanceCache> holder;
  double current = criterionValue(design, criterion, p, holder, {});
  bool exact = true;
  const uint64_t limit = std::max<uint64_t>(steps, static_cast<uint64_t>(toolbox::parallel::l2CacheSize()) / 8);
  const auto attempt = [&](uint32_t a, uint32_t b, uint32_t k) {
    const auto result = tryExchange(criterion, current, design, holder, a, b, p, k);
    // Only a strict gain is accepted, so ties and NaN values are rolled back.
    if (current > result.first) {
      current = result.first;
      exact = result.second;
      return true;
    }
    // Table and cache are restored together; otherwise later incremental values would start from
    // distances of a design that no longer exists.
    std::swap(design[a][k], design[b][k]);
    holder->undoLastUpdate();
    return false;
  };
  for (uint32_t i = 0; i < iterations; ++i) {
    if (!observe(static_cast<double>(i + 1) / static_cast<double>(iterations))) {
      log(0,
          (qv::toolbox::text::classicFormat("Pairwise optimization of LHS interrupted by user on step %1% from %2%") %
           i % iterations)
              .str());
      return false;
    }
    // The list is taken once per iteration and stays valid during the steps, because rejected
    // swaps are undone and an accepted one ends the loop.
    const std::vector<uint32_t> list = holder->closestPairs(limit, 100.0);
    for (uint32_t s = 0; s < steps && !list.empty(); ++s) {
      const uint32_t a = list[uniformBelow(engine, static_cast<uint32_t>(list.size()))];
      const uint32_t b = uniformBelow(engine, n);
      const uint32_t k = uniformBelow(engine, d);
      // Such a swap would change nothing. It still uses up one of the steps.
      if (a == b || design[a][k] == design[b][k]) continue;
      if (attempt(a, b, k)) break;
    }
    const uint32_t a = uniformBelow(engine, n - 2);
    // b lies in a + 2 .. n - 1, so the two points always differ. With n = 5 and a = 2, the range
    // has one value and b is 4.
    const uint32_t b = a + 2 + uniformBelow(engine, n - 1 - (a + 2) + 1);
    const uint32_t k = uniformBelow(engine, d);
    if (design[a][k] != design[b][k]) attempt(a, b, k);
    // Values derived step by step gather rounding error, so every 16th iteration replaces such a
    // value with a full evaluation.
    if (!exact && (i + 1) % 16 == 0) {
      current = criterionValue(design, criterion, p, holder, {});
      exact = true;
    }
    log(0, (qv::toolbox::text::classicFormat("- iter. %1% of %2%:  %4% = %3%") % (i + 1) % iterations %
            displayValue(current, n, criterion) % name)
               .str());
  }
  return true;
}

// The work runs in a fixed order: read the options, seed the engine, build a starting design,
// compare shuffles, refine by swaps and map to the design space. An interruption does not discard
// the work; the best design so far is returned.
PointTablePtr RndOLHS::getPoints(IdleLoop* idle) {
  if (idle) return LHSDoe::getPoints(idle);
  const uint64_t n = sampleSize();
  const std::size_t d = dimension();
  const uint32_t iterations = option::InternalOLHS_iterations.readAndValidate(options());
  const Criterion criterion = option::InternalOLHS_Criterion2.readAndValidate(options());
  const unsigned p = option::InternalOLHS_PhiP2.readAndValidate(options());
  const uint32_t trials = option::InternalOLHS_InitialTrials.readAndValidate(options());
  const uint32_t steps = option::InternalOLHS_StepsPerIteration.readAndValidate(options());
  const bool pairwise = option::InternalOLHS_PairwiseOptimization.readAndValidate(options());
  normalize_ = option::InternalNormalizeInputs.readAndValidate(options());
  const bool smooth = option::InternalLHS_smooth.readAndValidate(option::InternalLHS_smooth.readValue(options())) ==
                      toolbox::options::OptionAutoBool::On;
  const std::string name = criterionName(criterion, p);
  const uint32_t given = option::InternalSeed.readAndValidate(options());
  const uint32_t seed = seedOrRandom(given);
  log(0, (qv::toolbox::text::classicFormat(given != 0 ? "Initializing random OLHS DoE with custom seed %u"
                                                      : "Initializing random OLHS DoE with random seed (%u)") %
          seed)
             .str());
  Engine engine(seed + 12345u);
  if (n == 0) illFormulated("Not enough points for LHS design");
  log(0, "Generating initial sequential LHS");

  PointTable best;
  bool interrupted = false;
  bool scale = true;
  // One variable or fewer than 3 points leaves nothing to tune, and the pairwise search could not
  // draw its points. scale stays true because these designs skip prepare and so have not been
  // scaled.
  if (d == 1 || n < 3) {
    best = getShuffle(engine, smooth);
    fitIntegerVariables(best);
  } else {
    if (n > 2000) {
      log(2, "The problem is too complex for the sophisticated algorithm for generating an initial guess.");
      best = getShuffle(engine, smooth);
    } else {
      best = getSequential(engine, trials, smooth);
    }
    // Reseeding makes the tuning independent of how many random numbers the starting design used
    // up.
    engine.seed(seed);
    // Changes the table as well as scoring it, so it must run once per design; a second call would
    // scale coordinates that are already scaled.
    const auto prepare = [&](PointTable& design) {
      fitIntegerVariables(design);
      if (!normalize_) scaleToDesignSpace(design);
      return evaluateCriterion(design, criterion, p);
    };
    double E = prepare(best);
    uint64_t attempts = iterations;
    // When swaps follow, only a few shuffles are compared. With 300 iterations and 32 points this
    // is 300 * 4 / 3 = 400, then 400 / 32 = 12. Integer division can give 0, as for 10 iterations
    // and 100 points, and the series is then skipped.
    if (pairwise) attempts = (uint64_t(iterations) * (n / 16 + 2) / 3) / n;
    log(0, (qv::toolbox::text::classicFormat("Generating series of LHS: Attempts = %1%. Initial %3% = %2%") % attempts %
            displayValue(E, n, criterion) % name)
               .str());
    const auto stopped = [&](uint64_t i) {
      log(0, (qv::toolbox::text::classicFormat("Initial tuning of LHS interrupted by user on step %1% from %2%") % i %
              attempts)
                 .str());
      interrupted = true;
    };
    for (uint64_t i = 0; i < attempts; ++i) {
      PointTable candidate;
      try {
        // A shuffle can be interrupted midway; the unfinished candidate is dropped and best stays
        // intact.
        candidate = getShuffle(engine, smooth);
      } catch (const ex::InterruptedException&) {
        stopped(i);
        break;
      }
      const double I = prepare(candidate);
      if (E > I) {
        best = std::move(candidate);
        E = I;
      }
      log(0, (qv::toolbox::text::classicFormat("- attempt %1% of %2%: %5% = %3% (optimal %4%)") % (i + 1) % attempts %
              displayValue(I, n, criterion) % displayValue(E, n, criterion) % name)
                 .str());
      if (!observe(static_cast<double>(i + 1) / static_cast<double>(iterations))) {
        stopped(i);
        break;
      }
    }
    if (pairwise && iterations != 0) {
      log(0, (qv::toolbox::text::classicFormat("Optimizing LHS: iterations = %1%. Steps = %2%. Criterion = %3%") %
              iterations % steps % name)
                 .str());
      interrupted = !pairwiseOptimization(engine, best, iterations, steps, criterion, p);
    }
    // Without normalisation prepare has already scaled the coordinates, so the final mapping must
    // not do it again.
    scale = normalize_;
  }
  log(0, interrupted ? "OLHS generation was interrupted by user, intermediate result is returned!"
                     : "OLHS generation complete!");
  mapToDesignSpace(best, scale);
  return PointTablePtr(new PointTable(std::move(best)));
}

namespace {
// The constant exists for its initialiser, which registers the technique with the factory during
// static initialisation.
[[maybe_unused]] const bool kRegistered = TechniqueFactory::add(
    TechniqueType::OLHS, [](const TechniqueArguments&) { return std::unique_ptr<Technique>(new RndOLHS()); });
}  // namespace

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
