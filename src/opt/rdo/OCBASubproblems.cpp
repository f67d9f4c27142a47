/*
 * Divides a budget into fractions between a best design at index 0 and its competitors, making the
 * smallest of the pair rates and the best design's own weighted rate as large as possible.
 * ProblemOCBA obtains the rates through pairRateTask, which interpolates for one level and runs a
 * nested solve for two. Results are taken from the best values recorded during evaluation, not
 * from solver statuses, and the records are locked because evaluations may run on several threads.
 * With scores, the competitors' shares are fixed and one variable remains. Values that cannot be
 * computed travel as NaN.
 */
#include "opt/rdo/OCBASubproblems.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/WorkerThreads.h"
#include "opt/rdo/NestedSolve.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx {
namespace opt {
namespace ocba {
namespace {

// The largest finite float, used as the open bound. isDefined also rejects doubles beyond it.
const double kInfinity = 3.4028234663852886e38;
constexpr int32_t LINEAR = ExternalUserProblemEnums::LINEAR;
constexpr int32_t GENERIC = ExternalUserProblemEnums::GENERIC;
constexpr int32_t CHEAP = ExternalUserProblemEnums::CHEAP;
constexpr int32_t EXPENSIVE = ExternalUserProblemEnums::EXPENSIVE;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kMinimalScore = 1.1920928955078125e-7;

bool isDefined(double v) { return std::isfinite(v) && std::fabs(v) <= kInfinity; }

// Records the smallest defined value met, from any thread.
class MinimumRecord {
 public:
  void offer(double v) {
    if (!isDefined(v)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // best_ starts as NaN, so the first defined offer is taken without a comparison.
    if (!isDefined(best_) || best_ > v) best_ = v;
  }
  double value() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return best_;
  }

 private:
  double best_ = kNaN;
  mutable std::mutex mutex_;
};

// The smallest rate of a competitor where its level is at most the given one (and its
// constraint level at most 0).
class ProblemScore : public UserProblemInterface {
 public:
  ProblemScore(OCBARateFunctionPtr surrogate, double level) : surrogate_(std::move(surrogate)), level_(level) {}

  int32_t variablesCount() override { return surrogate_->dimension(); }
  void defineBounds(double* lower, double* upper) override {
    const int d = surrogate_->dimension();
    for (int k = 0; k < d; ++k) {
      lower[k] = surrogate_->lower(k);
      upper[k] = surrogate_->upper(k);
    }
    // The level replaces the surrogate's own upper bound; the lower bounds stay those of the
    // surrogate.
    upper[0] = level_;
    if (d == 2) upper[1] = 0.0;
  }
  bool defineInitialGuess(double* x) override {
    x[0] = level_;
    if (surrogate_->dimension() == 2) x[1] = 0.0;
    return true;
  }
  bool querySupport() override { return true; }
  int32_t objectivesCount() override { return 1; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = surrogate_->value(x);
    best_.offer(out[0]);
  }
  double bestValue() const { return best_.value(); }

 private:
  OCBARateFunctionPtr surrogate_;
  double level_;
  MinimumRecord best_;
};

// The pair rate of a one-level best design (level x_0) and a two-level competitor (levels
// x_1, x_2) where the competitor looks at least as good: x_1 <= x_0, x_2 <= 0.
class ProblemTypeII : public UserProblemInterface {
 public:
  ProblemTypeII(double weightBest, OCBARateFunctionPtr best, double weightOther, OCBARateFunctionPtr other)
      : weightBest_(weightBest), best_(std::move(best)), weightOther_(weightOther), other_(std::move(other)) {}

  int32_t variablesCount() override { return 3; }
  void defineBounds(double* lower, double* upper) override {
    lower[0] = best_->lower(0);
    lower[1] = other_->lower(0);
    lower[2] = other_->lower(1);
    upper[0] = best_->upper(0);
    upper[1] = other_->upper(0);
    upper[2] = 0.0;
  }
  bool defineInitialGuess(double* x) override {
    // Both levels start at the best design's nominal value, so the constraint x_1 <= x_0 holds
    // with equality from the start.
    x[0] = best_->nominal(0);
    x[1] = best_->nominal(0);
    x[2] = 0.0;
    return true;
  }
  bool querySupport() override { return true; }
  int32_t objectivesCount() override { return 1; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    // The variables are laid out as one level of the best design followed by two of the
    // competitor, hence the offset of 1.
    out[0] = weightBest_ * best_->value(x) + weightOther_ * other_->value(x + 1);
    // The solver may also evaluate infeasible points. Their smaller rates must not enter the
    // record, because the record is the result.
    if (x[0] >= x[1]) record_.offer(out[0]);
  }
  int32_t constraintsCount() override { return 1; }
  void defineConstraintsBounds(double* lower, double* upper) override {
    lower[0] = -kInfinity;
    upper[0] = 0.0;
  }
  void defineConstraintsLinearity(int32_t* linearity) override { linearity[0] = LINEAR; }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = x[1] - x[0];
  }
  double bestValue() const { return record_.value(); }

 private:
  double weightBest_;
  OCBARateFunctionPtr best_;
  double weightOther_;
  OCBARateFunctionPtr other_;
  MinimumRecord record_;
};

NestedSolveSettings nestedSettings(const OCBA::Config& config) {
  NestedSolveSettings settings;
  settings.gradientTolerance = config.absolute_gradient_tolerance;
  settings.objectiveTolerance = config.objective_tolerance;
  settings.coordinateTolerance = config.coordinate_tolerance;
  settings.maximalIterations = config.maximal_iterations;
  settings.globalPhaseIntensity = 0.0;
  settings.flavor = config.flavor;
  return settings;
}

// The nested solve of a score or pair-rate problem; its status is not inspected, the
// recorded minimum is the result.
void solveTask(const std::shared_ptr<UserProblemInterface>& problem, std::shared_ptr<OCBA::Config> config) {
  // A missing configuration is replaced by a default one, so callers may pass null.
  if (!config) config = std::make_shared<OCBA::Config>();
  solveNested(problem, nullptr, config->options, config->loggerData, nestedSettings(*config), false);
}

// Width below which an interval counts as closed, scaled by its smaller end: 1e-5 for [0, 100] but
// 1.01e-3 for [100, 101].
double gap(double lo, double hi) { return (std::min(std::fabs(lo), std::fabs(hi)) + 1) * 1e-5; }

}  // namespace

// Minimizes the weighted sum of two rates over a common level by repeated parabolic interpolation.
// Returns the position and value, or NaN for both when the weights are zero or an end or the
// middle stays undefined.
PairRate1D pairRate1D(double ab, const OCBARateFunction& b, double ai, const OCBARateFunction& i) {
  if (ab == 0 && ai == 0) return {kNaN, kNaN};
  const auto f = [&](double x) { return ab * b.value(&x) + ai * i.value(&x); };
  // The search covers the stretch between the two nominal levels, cut to both domains. Nominals 1
  // and 3 with domains [0, 2.5] and [0.5, 4] give [1, 2.5].
  double lo = std::max(std::max(b.lower(0), i.lower(0)), std::min(b.nominal(0), i.nominal(0)));
  double hi = std::min(std::min(b.upper(0), i.upper(0)), std::max(b.nominal(0), i.nominal(0)));
  if (std::fabs(lo - hi) <= gap(lo, hi)) {
    const double m = (lo + hi) / 2;
    return {m, f(m)};
  }
  double flo = f(lo);
  // A rate may be undefined right at the edge of its domain, so the end is moved inwards up to six
  // times by 1e-5 of the remaining width.
  for (int k = 0; k < 6 && !isDefined(flo); ++k) {
    lo += 1e-5 * (hi - lo);
    flo = f(lo);
  }
  if (!isDefined(flo)) return {kNaN, kNaN};
  double fhi = f(hi);
  for (int k = 0; k < 6 && !isDefined(fhi); ++k) {
    hi += 1e-5 * (lo - hi);
    fhi = f(hi);
  }
  if (!isDefined(fhi)) return {kNaN, kNaN};
  double mid = (lo + hi) / 2, fmid = f(mid);
  if (!isDefined(fmid)) return {kNaN, kNaN};
  for (int step = 0; step < 20 && std::fabs(lo - hi) > gap(lo, hi); ++step) {
    double x = 0;
    bool found = false;
    try {
      found = Numerics::threePointInterpolationMinimum(&x, lo, flo, mid, fmid, hi, fhi, lo, hi);
    } catch (const Exception&) {
      // Two of the three points coincide: nothing more to learn.
      break;
    }
    // Without an interior minimum the better end is the answer; a tie goes to the upper end.
    if (!found) return fhi <= flo ? PairRate1D{hi, fhi} : PairRate1D{lo, flo};
    const double fx = f(x);
    if (!isDefined(fx)) break;
    // The old middle becomes the end on the side away from x, and x the new middle, so the three
    // points stay ordered.
    if (mid <= x) {
      lo = mid;
      flo = fmid;
    } else {
      hi = mid;
      fhi = fmid;
    }
    mid = x;
    fmid = fx;
  }
  return {mid, fmid};
}

double pairRate2D(double ab, const OCBARateFunctionPtr& b, double ai, const OCBARateFunctionPtr& i,
                  std::shared_ptr<OCBA::Config> config) {
  if (ab == 0 && ai == 0) return 0.0;
  auto problem = std::make_shared<ProblemTypeII>(ab, b, ai, i);
  solveTask(problem, std::move(config));
  return problem->bestValue();
}

// Chooses the method by the number of levels and turns every unusable result into NaN, so callers
// need a single test.
double pairRateTask(double ab, const OCBARateFunctionPtr& b, double ai, const OCBARateFunctionPtr& i,
                    bool oneDimensional, const std::shared_ptr<OCBA::Config>& config) {
  const double value = oneDimensional ? pairRate1D(ab, *b, ai, *i).value : pairRate2D(ab, b, ai, i, config);
  return isDefined(value) ? value : kNaN;
}

double scoreTask(const OCBARateFunctionPtr& function, double level, double* out,
                 const std::shared_ptr<OCBA::Config>& config) {
  auto problem = std::make_shared<ProblemScore>(function, level);
  solveTask(problem, config);
  const double value = problem->bestValue();
  if (out) *out = value;
  return value;
}

// Turns scores into shares that sum to 1, in place; index 0, the best design, is left alone. Low
// scores earn large shares: 0.5, 0.25 and NaN become 0.2, 0.4 and 0.4, since an undefined score
// counts as the smallest defined one.
void scoresToWeights(std::vector<double>& scores) {
  if (scores.size() < 2) return;
  double smallest = kNaN;
  for (size_t i = 1; i < scores.size(); ++i) {
    if (isDefined(scores[i]) && !(smallest <= scores[i])) smallest = scores[i];
  }
  if (!isDefined(smallest)) smallest = kMinimalScore;
  double sum = 0;
  for (size_t i = 1; i < scores.size(); ++i) {
    const double s = isDefined(scores[i]) ? scores[i] : smallest;
    // The floor keeps a zero score from causing a division by zero.
    scores[i] = 1 / std::max(s, kMinimalScore);
    sum += scores[i];
  }
  for (size_t i = 1; i < scores.size(); ++i) scores[i] /= sum;
}

// ---- the budget sub-problem ----

ProblemOCBA::ProblemOCBA(std::vector<OCBARateFunctionPtr> rates, std::vector<double>* fractions,
                         double alphaBestMinimal, double bestRate, std::shared_ptr<OCBA::Config> config, bool cheap,
                         int threadCount, std::vector<double>* scores)
    : rates_(std::move(rates)),
      fractions_(fractions),
      alphaBestMinimal_(alphaBestMinimal),
      bestRate_(bestRate),
      config_(std::move(config)),
      cheap_(cheap),
      threadCount_(threadCount),
      scores_(scores),
      oneDimensional_(rates_.size() > 1 && rates_[1]->dimension() == 1),
      bestObjective_(kNaN) {
  if (rates_.empty() || !fractions_ || fractions_->size() != rates_.size() ||
      (scores_ && scores_->size() != rates_.size())) {
    throw Exception("Inconsistent OCBA candidates");
  }
  // Overwrites the caller's vector, so it must hold raw scores on entry and holds weights
  // afterwards. Passing the same vector to a second problem would convert it twice.
  if (scores_) scoresToWeights(*scores_);
}

// Three forms: with scores only the best design's fraction varies; the cheap form has all
// fractions plus a bound z; the expensive form has the fractions alone.
int32_t ProblemOCBA::variablesCount() { return scores_ ? 1 : cheap_ ? size() + 1 : size(); }

void ProblemOCBA::defineBounds(double* lower, double* upper) {
  lower[0] = alphaBestMinimal_;
  upper[0] = 1.0;
  if (scores_) return;
  for (int i = 1; i < size(); ++i) {
    lower[i] = 0.0;
    upper[i] = 1.0;
  }
  if (cheap_) {
    // z stands for the negated smallest rate. Minimizing it under rate + z >= 0 maximizes that
    // rate while keeping the objective linear.
    lower[size()] = -kInfinity;
    upper[size()] = 0.0;
  }
}

bool ProblemOCBA::defineInitialGuess(double* x) {
  if (scores_ || !cheap_) return false;
  const int n = size();
  double sum = 0;
  // Fractions fall with the inverse square of the rank: two designs get 0.8 and 0.2. If the best
  // design needs at least 0.9, the other is scaled by 0.1 / 0.2 to 0.1 and the sum stays 1.
  for (int i = 0; i < n; ++i) sum += 1.0 / ((i + 1.0) * (i + 1.0));
  for (int i = 0; i < n; ++i) x[i] = 1.0 / ((i + 1.0) * (i + 1.0)) / sum;
  if (alphaBestMinimal_ > x[0]) {
    const double scale = (1 - alphaBestMinimal_) / (1 - x[0]);
    for (int i = 1; i < n; ++i) x[i] *= scale;
    x[0] = alphaBestMinimal_;
  }
  x[n] = 0.0;
  return true;
}

void ProblemOCBA::defineObjectivesLinearity(int32_t* linearity) {
  linearity[0] = cheap_ && !scores_ ? LINEAR : GENERIC;
}

void ProblemOCBA::defineObjectivesCosts(int32_t* costs) { costs[0] = !cheap_ && !scores_ ? EXPENSIVE : CHEAP; }

// In the cheap form, index 0 is the sum of fractions, 1 to n - 1 are the competitors and n is the
// best design's own rate. Bounds, linearity and evaluation all rely on this order.
int32_t ProblemOCBA::constraintsCount() { return scores_ ? 0 : cheap_ ? size() + 1 : 1; }

void ProblemOCBA::defineConstraintsBounds(double* lower, double* upper) {
  if (scores_) return;
  lower[0] = upper[0] = 1.0;
  if (!cheap_) return;
  for (int i = 1; i <= size(); ++i) {
    lower[i] = 0.0;
    upper[i] = kInfinity;
  }
}

void ProblemOCBA::defineConstraintsLinearity(int32_t* linearity) {
  if (scores_) return;
  linearity[0] = LINEAR;
  if (!cheap_) return;
  for (int i = 1; i < size(); ++i) linearity[i] = GENERIC;
  linearity[size()] = LINEAR;
}

std::vector<double> ProblemOCBA::fractionsAt(const double* x) const {
  const int n = size();
  std::vector<double> a(static_cast<size_t>(n));
  if (scores_) {
    a[0] = x[0];
    for (int i = 1; i < n; ++i) a[size_t(i)] = (1 - x[0]) * (*scores_)[size_t(i)];
    return a;
  }
  double s = 0;
  for (int i = 0; i < n; ++i) s += x[i];
  // Sums within 0.25 of 1 are normalized, so 0.55 and 0.55 become 0.5 and 0.5. Further away the
  // raw values are used, which also avoids dividing by a sum near zero.
  if (std::fabs(s - 1) > 0.25) s = 1;
  for (int i = 0; i < n; ++i) a[size_t(i)] = x[i] / s;
  return a;
}

std::vector<double> ProblemOCBA::pairRates(const std::vector<double>& a) const {
  const int n = size();
  std::vector<double> g(static_cast<size_t>(n), 0.0);
  const auto rate = [&](int i) {
    g[size_t(i)] = pairRateTask(a[0], rates_[0], a[size_t(i)], rates_[size_t(i)], oneDimensional_, config_);
  };
  if (threadCount_ > 1) {
    // Competitors are handled in batches of at most threadCount_: with eight designs and three
    // threads, 1 to 3, 4 to 6, then 7. Each task writes its own element, so g needs no lock.
    for (int start = 1; start < n; start += threadCount_) {
      const int count = std::min(threadCount_, n - start);
      WorkerThreads(count).run([&](int k) { rate(start + k); });
    }
  } else {
    for (int i = 1; i < n; ++i) rate(i);
  }
  return g;
}

void ProblemOCBA::record(double objective, const std::vector<double>& a) {
  // Objective and fractions change under one lock, so they belong to the same point even with
  // concurrent evaluations.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!std::isfinite(bestObjective_) || bestObjective_ > objective) {
    bestObjective_ = objective;
    *fractions_ = a;
  }
}

double ProblemOCBA::bestObjective() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bestObjective_;
}

void ProblemOCBA::evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) {
  // The cheap form computes rates in evaluateConstraints only, and its incumbent is recorded
  // there.
  if (cheap_ && !scores_) {
    out[0] = x[size()];
    return;
  }
  const std::vector<double> a = fractionsAt(x);
  const std::vector<double> g = pairRates(a);
  double e = bestRate_ * a[0];
  for (int i = 1; i < size(); ++i) {
    // One undefined rate spoils the whole point: it yields NaN and is not recorded.
    if (!isDefined(g[size_t(i)])) {
      out[0] = kNaN;
      return;
    }
    e = std::min(e, g[size_t(i)]);
  }
  out[0] = -e;
  record(out[0], a);
}

void ProblemOCBA::evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) {
  if (scores_) return;
  const int n = size();
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += x[i];
  out[0] = sum;
  if (!cheap_) return;
  const double z = x[n];
  const std::vector<double> a = fractionsAt(x);
  const std::vector<double> g = pairRates(a);
  double d = kInfinity;
  bool undefined = false;
  for (int i = 1; i < n; ++i) {
    out[i] = g[size_t(i)] + z;
    if (isDefined(g[size_t(i)])) {
      d = std::min(d, out[i]);
    } else {
      undefined = true;
    }
  }
  // Makes the test below fail, so a point with an undefined rate cannot become the incumbent.
  if (undefined) d = -kInfinity;
  out[n] = bestRate_ * a[0] + z;
  const double last = isDefined(out[n]) ? out[n] : -kInfinity;
  // The incumbent is the best point feasible within 0.001, whatever the solver reports.
  if (std::min(d, last) + 0.001 >= 0) record(z, a);
}

// Derivative-free search over a one-variable problem such as the scores form. Returns the position
// of the best point, not its value, or NaN if an end stays undefined. The problem must accept a
// null mask and a null sample iterator.
double minimizeOneVariable(const std::shared_ptr<UserProblemInterface>& problem, double tolerance,
                           int maximalIterations) {
  const auto f = [&](double x) {
    double value = kNaN;
    problem->evaluateObjectives(&x, &value, nullptr, nullptr);
    return value;
  };
  double lo = 0, hi = 0;
  problem->defineBounds(&lo, &hi);
  double flo = f(lo);
  // Each retry gives up 1% of the remaining width: on [0, 1] the lower end moves to 0.01, then to
  // 0.0199.
  for (int k = 0; k < 6 && !isDefined(flo); ++k) {
    lo += 0.01 * (hi - lo);
    flo = f(lo);
  }
  if (!isDefined(flo)) return kNaN;
  double fhi = f(hi);
  for (int k = 0; k < 6 && !isDefined(fhi); ++k) {
    hi += 0.01 * (lo - hi);
    fhi = f(hi);
  }
  if (!isDefined(fhi)) return kNaN;
  double best = fhi < flo ? hi : lo, fbest = std::min(flo, fhi);
  double mid = (lo + hi) / 2, fmid = f(mid);
  if (!isDefined(fmid)) return best;
  for (int iteration = 0; iteration < maximalIterations; ++iteration) {
    if (hi - lo < tolerance) break;
    double x = 0;
    if (!Numerics::threePointInterpolationMinimum(&x, lo, flo, mid, fmid, hi, fhi, lo, hi)) break;
    // A trial almost on a known point would add no information. The middle of a neighbouring part
    // is used instead: with points 0, 0.5, 1 and a trial at 0.5, the next one is 0.75.
    if (std::fabs(x - lo) < tolerance || std::fabs(x - mid) < tolerance || std::fabs(x - hi) < tolerance) {
      x = x < mid ? (mid + lo) / 2 : (mid + hi) / 2;
    }
    const double fx = f(x);
    if (fx < fbest) {
      fbest = fx;
      best = x;
    }
    if (mid <= x) {
      // A trial no better than the middle or the upper end becomes the new upper end. A better one
      // becomes the middle, and the old middle the lower end. The branch below mirrors this.
      if (std::min(fmid, fhi) <= fx) {
        hi = x;
        fhi = fx;
      } else {
        lo = mid;
        flo = fmid;
        mid = x;
        fmid = fx;
      }
    } else {
      if (std::min(fmid, flo) <= fx) {
        lo = x;
        flo = fx;
      } else {
        hi = mid;
        fhi = fmid;
        mid = x;
        fmid = fx;
      }
    }
  }
  return best;
}

}  // namespace ocba
}  // namespace opt
}  // namespace qx
