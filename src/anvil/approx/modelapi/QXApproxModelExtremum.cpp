// The exported search for the extremes of every output of a model over an exploration
// domain: a space-filling design (a Faure sequence over the continuous inputs crossed
// with the combinations of the discrete levels) evaluated on the worker pool, then a
// local refinement of each output's best points over the continuous inputs, by
// conjugate gradients where the output has gradients and by simulated annealing
// otherwise. Every evaluation of either phase may improve the recorded extremes; of equal
// values the one of the lower evaluation number stays (the design points in order, then
// each output's refinement), so the result is the same on any number of threads.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/utilities/UtilityArguments.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/ConjugateGradient1D.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SimulatedAnnealing.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/statistics/StatisticsType.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/numbers/Primes.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace details {

namespace par = qv::toolbox::parallel;
using linalg::Matrix;
using linalg::Vector;
using model::SomeFunction;
using utilities::throwWrongArgument;
using Kind = SomeFunction::VariableVariability;
using Causality = SomeFunction::VariableCausality;

namespace {

std::string indexed(const char* head, uint64_t i, const char* tail) { return head + std::to_string(i) + tail; }

// An empty vector gives an empty result, which create reads as "no known values".
std::vector<double> valuesOf(const Vector& v) {
  std::vector<double> out(static_cast<std::size_t>(v.size));
  for (int64_t i = 0; i < v.size; ++i) out[static_cast<std::size_t>(i)] = v[i];
  return out;
}

// "Min" and "Max" of the stored training-input statistics (the last of equal names),
// empty when absent.
void trainingInputBounds(const QXApproxModelImpl& model, std::vector<double>& lower, std::vector<double>& upper) {
  // When the statistics are absent, both output vectors stay as the caller passed them, so create
  // sees empty vectors and cannot auto-detect a range from them.
  const auto it = model.validationResults.find(TrainingInputStatistics);
  if (it == model.validationResults.end() || !it->second) return;
  for (const auto& entry : *it->second) {
    if (entry.first == "Min") lower = valuesOf(std::get<Vector>(entry.second));
    if (entry.first == "Max") upper = valuesOf(std::get<Vector>(entry.second));
  }
}

}  // namespace

// The exploration domain and the source of the design points.
class DesignGenerator {
 public:
  // addContinuous guarantees finite bounds with lower < upper, and start relies on that when it
  // divides by their difference. The fields are filled by position, upper first, so their order
  // matters.
  struct Continuous {
    double upper, lower;
    int64_t position;
  };
  // Holds at least two levels; an input with fewer is only an entry in base.
  struct Discrete {
    int64_t position;
    std::vector<double> levels;
  };

  // One value per input, in input order: each branch of create must push exactly one entry, or the
  // values of later inputs shift. Entries of continuous and discrete inputs are overwritten in
  // point.
  std::vector<double> base;
  std::vector<Continuous> continuous;
  std::vector<Discrete> discrete;
  // Product of the level counts of the discrete inputs, or the largest int64_t once overflow is
  // set.
  int64_t combinations = 1;
  bool overflow = false;
  uint32_t faureBase = 1;
  // Binomial coefficients modulo faureBase, read as [m][l]. The 30 rows match the digit limit in
  // writeFaure.
  uint32_t binomial[30][30] = {};

  // Sorts each input into fixed, continuous or discrete. The bounds of input i are
  // bounds[offsets[i]] up to, but not including, bounds[offsets[i + 1]], so offsets needs X + 1
  // entries; with either pointer null every input counts as having no bounds.
  static std::unique_ptr<DesignGenerator> create(const QXApproxModelImpl& model, const double* bounds,
                                                 const uint64_t* offsets) {
    std::unique_ptr<DesignGenerator> g(new DesignGenerator());
    const SomeFunction& f = *model.function;
    const int64_t X = f.sizeX();
    std::vector<double> lower, upper;
    trainingInputBounds(model, lower, upper);
    // On a missing entry it returns false and leaves out unchanged, which the default branch below
    // uses to keep its NaN.
    const auto statistic = [](const std::vector<double>& s, int64_t i, double& out) {
      if (static_cast<std::size_t>(i) >= s.size()) return false;
      out = s[static_cast<std::size_t>(i)];
      return true;
    };
    for (int64_t i = 0; i < X; ++i) {
      const uint64_t n = bounds && offsets ? offsets[i + 1] - offsets[i] : 0;
      const double* v = n > 0 ? bounds + offsets[i] : nullptr;
      const SomeFunction::VariableInfo info = f.variableInfo(Causality::Input, i);
      const std::vector<double> known = valuesOf(info.values);
      const auto ui = static_cast<uint64_t>(i);
      double low = 0.0, high = 0.0;
      switch (info.variability) {
        case Kind::Enumeration:
        case Kind::Set: {
          std::vector<double> levels;
          if (n == 0) {
            if (known.empty())
              throwWrongArgument(
                  indexed("Cannot auto-detect exploration bounds for discrete or categorical input #", ui, "."));
            levels = known;
          } else if (!known.empty()) {
            // set_intersection needs both ranges sorted, and removing duplicates keeps a repeated
            // level from being explored twice. Given 3, 1, 3 and known 1, 2, 3, the levels become
            // 1, 3.
            std::vector<double> given(v, v + n), sortedKnown = known;
            std::sort(given.begin(), given.end());
            given.erase(std::unique(given.begin(), given.end()), given.end());
            std::sort(sortedKnown.begin(), sortedKnown.end());
            std::set_intersection(given.begin(), given.end(), sortedKnown.begin(), sortedKnown.end(),
                                  std::back_inserter(levels));
            if (levels.empty())
              throwWrongArgument(indexed("Invalid values are given for discrete or categorical input #", ui, "."));
          } else {
            // Without known values there is nothing to check against: the given levels are taken
            // as they are, in the caller's order.
            levels.assign(v, v + n);
          }
          g->addDiscrete(i, std::move(levels));
          break;
        }
        case Kind::Continuous:
          if (n == 0) {
            if (!statistic(lower, i, low) || !statistic(upper, i, high))
              throwWrongArgument(indexed("Cannot auto-detect exploration bounds for continuous input #", ui, "."));
            g->addContinuous(i, low, high);
          } else if (n == 1) {
            // A single bound fixes the input at that value, so it adds nothing to the design.
            g->base.push_back(v[0]);
          } else if (n == 2) {
            g->addContinuous(i, v[0], v[1]);
          } else {
            // Three or more values for a continuous input are a list of levels, not a range. The
            // input then counts as discrete, and the refinement does not move it.
            g->addDiscrete(i, std::vector<double>(v, v + n));
          }
          break;
        default: {
          // Constant or without information: fixed.
          double fixed = std::numeric_limits<double>::quiet_NaN();
          // A given bound goes before a known value, and that before the training minimum. If all
          // are missing, a constant input is an error, while an input of another kind here stays
          // NaN.
          if (n > 0)
            fixed = v[0];
          else if (!known.empty())
            fixed = known.front();
          else if (!statistic(lower, i, fixed) && info.variability == Kind::Constant)
            throwWrongArgument(indexed("Cannot auto-detect exploration bounds for constant input #", ui, "."));
          g->base.push_back(fixed);
        }
      }
    }
    if (!g->continuous.empty()) {
      // A Faure sequence needs a prime base that is not below its dimension, here the number of
      // continuous inputs.
      g->faureBase = qv::toolbox::numbers::nextPrime(static_cast<uint32_t>(g->continuous.size()));
      // Pascal's triangle, reduced at every step so that the entries stay small; the rest of row 0
      // is zero from the initializer. In base 3, entry [4][2] is 6 mod 3 = 0.
      for (int i = 0; i < 30; ++i) g->binomial[i][0] = 1;
      for (int i = 1; i < 30; ++i)
        for (int j = 1; j < 30; ++j)
          g->binomial[i][j] = (g->binomial[i - 1][j - 1] + g->binomial[i - 1][j]) % g->faureBase;
    }
    return g;
  }

  // Design point k into x (X values at stride inc); safe on several threads at once. Beyond
  // 2^63 - 1 combinations the level counters count the points and the Faure index counts
  // with them; otherwise each Faure point is crossed with every combination of levels.
  void point(int64_t k, double* x, int64_t inc) const {
    // Writes all inputs first, so fixed ones are done and the steps below replace only the
    // continuous and discrete positions.
    for (std::size_t i = 0; i < base.size(); ++i) x[static_cast<int64_t>(i) * inc] = base[i];
    auto r = static_cast<uint64_t>(k);
    if (overflow) {
      writeFaure(k, x, inc);
    } else if (combinations == 1) {
      writeFaure(k, x, inc);
      return;
    } else {
      // With 6 combinations, k = 13 takes Faure point 2 and combination 1.
      writeFaure(k / combinations, x, inc);
      r = static_cast<uint64_t>(k % combinations);
    }
    // Reads r as a mixed-radix number whose first discrete input changes fastest. For level counts
    // 2 and 3, r = 1 picks level index 1 for the first input and 0 for the second.
    for (const Discrete& d : discrete) {
      const uint64_t m = d.levels.size();
      x[d.position * inc] = d.levels[static_cast<std::size_t>(r % m)];
      r /= m;
    }
  }

 private:
  DesignGenerator() = default;

  void addContinuous(int64_t position, double a, double b) {
    // Bounds may come in either order. Equal or non-finite bounds span no usable range, so the
    // input stays fixed at a.
    if (a != b && std::isfinite(a) && std::isfinite(b))
      continuous.push_back({std::max(a, b), std::min(a, b), position});
    base.push_back(a);
  }

  void addDiscrete(int64_t position, std::vector<double> levels) {
    const std::size_t m = levels.size();
    // The first level has to be read before levels is moved into discrete below. An empty list
    // leaves NaN.
    base.push_back(m > 0 ? levels.front() : std::numeric_limits<double>::quiet_NaN());
    if (m <= 1) return;
    discrete.push_back({position, std::move(levels)});
    // The input is already listed, so point still varies it; only the product stops growing after
    // an overflow.
    if (overflow) return;
    const int64_t top = std::numeric_limits<int64_t>::max();
    // Dividing instead of multiplying tests for overflow without causing one.
    if (static_cast<int64_t>(m) < top / combinations) {
      combinations *= static_cast<int64_t>(m);
    } else {
      combinations = top;
      overflow = true;
    }
  }

  // Maps the base-b digits of k, lowest first, to a fraction t by mirroring them at the point,
  // then scales t to the input's range. In base 2, k = 3 has digits 1, 1: the first coordinate is
  // 1/2 + 1/4 = 0.75, and the second, with digits turned into 0, 1, is 0.25. k = 0 gives the lower
  // bounds.
  void writeFaure(int64_t k, double* x, int64_t inc) const {
    if (continuous.empty()) return;
    const uint64_t b = faureBase;
    uint64_t digits[30] = {}, next[30];
    int count = 0;
    // Stops at 30 digits, the size of the arrays and of the binomial table; higher digits are
    // ignored.
    for (auto r = static_cast<uint64_t>(k); r > 0 && count < 30; r /= b) digits[count++] = r % b;
    for (std::size_t q = 0; q < continuous.size(); ++q) {
      // Each further coordinate multiplies the digits of the previous one by the Pascal matrix, so
      // the inputs must be handled in sequence. The inner sum starts at m = l because the
      // coefficients below that are zero.
      if (q > 0)
        for (int l = 0; l < count; ++l) {
          uint64_t s = 0;
          for (int m = l; m < count; ++m) s = (s + binomial[m][l] * digits[m]) % b;
          next[l] = s;
        }
      if (q > 0) std::copy(next, next + count, digits);
      double t = 0.0, scale = 1.0 / static_cast<double>(b);
      for (int l = 0; l < count; ++l, scale /= static_cast<double>(b)) t += static_cast<double>(digits[l]) * scale;
      const Continuous& c = continuous[q];
      x[c.position * inc] = (1.0 - t) * c.lower + t * c.upper;
    }
  }
};

// The extremes found so far, each with the number of the evaluation that found it.
struct ModelMinmax {
  // Row j of each matrix is the input point that gave output j its extreme.
  Matrix argmin, argmax;
  Vector min, max;
  std::vector<int64_t> minAt, maxAt;

  // The infinite starting values make max < min until something is recorded, which refine and the
  // exported function use as the test for "nothing found".
  ModelMinmax(int64_t F, int64_t X)
      : argmin(F, X, 0.0),
        argmax(F, X, 0.0),
        min(F, kInf),
        max(F, -kInf),
        minAt(static_cast<std::size_t>(F), kNever),
        maxAt(static_cast<std::size_t>(F), kNever) {}

  // Fills freshly built matrices and vectors, so that each refinement can write to its copy
  // without changing the search's record.
  ModelMinmax copy() const {
    ModelMinmax c(min.size, argmin.cols);
    c.argmin.inject(argmin);
    c.argmax.inject(argmax);
    for (int64_t j = 0; j < min.size; ++j) {
      c.min[j] = min[j];
      c.max[j] = max[j];
    }
    c.minAt = minAt;
    c.maxAt = maxAt;
    return c;
  }

  // Of equal values the one of the lower evaluation number stays, whatever the order of
  // the updates; NaN is never recorded.
  void update(int64_t j, double f, const double* x, int64_t at) {
    updateMin(j, f, x, at);
    updateMax(j, f, x, at);
  }

  // Outputs for which other has found nothing change nothing: their infinite values win no strict
  // comparison, and their number kNever wins no tie.
  void merge(const ModelMinmax& other) {
    for (int64_t j = 0; j < min.size; ++j) {
      const auto u = static_cast<std::size_t>(j);
      updateMin(j, other.min[j], other.argmin.rowPtr(j), other.minAt[u]);
      updateMax(j, other.max[j], other.argmax.rowPtr(j), other.maxAt[u]);
    }
  }

  // x must hold one value per input, contiguously. Comparisons with NaN are false, which rejects a
  // NaN f and also locks an entry whose min is NaN. With 2.0 recorded at evaluation 7, another 2.0
  // at 4 replaces it and one at 9 does not.
  void updateMin(int64_t j, double f, const double* x, int64_t at) {
    const auto u = static_cast<std::size_t>(j);
    if (f < min[j] || (f == min[j] && at < minAt[u])) {
      min[j] = f;
      minAt[u] = at;
      std::copy(x, x + argmin.cols, argmin.rowPtr(j));
    }
  }

  void updateMax(int64_t j, double f, const double* x, int64_t at) {
    const auto u = static_cast<std::size_t>(j);
    if (f > max[j] || (f == max[j] && at < maxAt[u])) {
      max[j] = f;
      maxAt[u] = at;
      std::copy(x, x + argmax.cols, argmax.rowPtr(j));
    }
  }

  static constexpr double kInf = std::numeric_limits<double>::infinity();
  // Larger than the evaluation numbers in use, so even an infinite output value wins the tie
  // against the starting value and is recorded.
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
};

// Runs the two phases on one shared record: the search fills it and sets the evaluation count, and
// the refinement starts from both.
class ModelMinmaxSolver {
 public:
  // The search must come first, since the refinement needs its best points. Without continuous
  // inputs there is no coordinate to refine, and the search's record is the result.
  static ModelMinmax solve(const QXApproxModelImpl& model, const double* bounds, const uint64_t* offsets) {
    if (!model.function) throwWrongArgument("The approximation model was not initialized.");
    ModelMinmaxSolver s(*model.function, DesignGenerator::create(model, bounds, offsets));
    s.search();
    if (!s.generator_->continuous.empty()) s.refine();
    // A member is not moved implicitly on return, so the move is spelled out to avoid a copy.
    return std::move(s.record_);
  }

 private:
  ModelMinmaxSolver(const SomeFunction& f, std::unique_ptr<DesignGenerator> g)
      : function_(f),
        generator_(std::move(g)),
        X_(f.sizeX()),
        F_(f.sizeF()),
        kinds_(static_cast<std::size_t>(F_), Kind::Neglected),
        record_(F_, X_) {
    // Enumeration outputs get the NaN marker in place of the infinities. Since no value compares
    // below or above NaN, later updates and merges leave these rows alone.
    const double marker = statistics::missingValueNaN();
    for (int64_t j = 0; j < F_; ++j) {
      kinds_[static_cast<std::size_t>(j)] = f.variableInfo(Causality::Output, j).variability;
      if (kinds_[static_cast<std::size_t>(j)] != Kind::Enumeration) continue;
      record_.min[j] = record_.max[j] = marker;
      std::fill(record_.argmin.rowPtr(j), record_.argmin.rowPtr(j) + X_, marker);
      std::fill(record_.argmax.rowPtr(j), record_.argmax.rowPtr(j) + X_, marker);
    }
  }

  // Evaluates the whole model at x into f (NaN where it gives nothing).
  void evaluate(const double* x, double* f) const {
    // Filled before the call for entries calc does not write, and again after a failure in case it
    // wrote some of them.
    std::fill(f, f + F_, std::numeric_limits<double>::quiet_NaN());
    if (!function_.calc(x, 1, f, 1, nullptr, 0, model::GradientFMajor))
      std::fill(f, f + F_, std::numeric_limits<double>::quiet_NaN());
  }

  void search() {
    DesignGenerator& g = *generator_;
    bool searched = false;
    // Stays false when each output is an enumeration; one evaluation is then enough, as nothing
    // could be recorded.
    for (int64_t j = 0; j < F_; ++j) searched = searched || !std::isnan(record_.min[j]) || !std::isnan(record_.max[j]);
    int64_t N = 1;
    if (searched) {
      const auto c = static_cast<int64_t>(g.continuous.size());
      const auto d = static_cast<int64_t>(g.discrete.size());
      // 1000 points per continuous input, plus 1000 per discrete input but no more than there are
      // combinations. Two continuous inputs and one with 5 levels give 2000 + 5 = 2005 points,
      // which is 401 Faure points at all 5 levels. Discrete inputs with 3 and 4 levels alone give
      // just their 12 combinations.
      N = std::max<int64_t>(1, 1000 * c + std::min(1000 * d, g.combinations));
    }
    // Point p is design point p; the blocks' records join under the lock in any order and
    // the evaluation numbers settle ties, so the record does not depend on the threads.
    par::parallelFor(
        N,
        [&](int64_t begin, int64_t end) {
          // Each block collects into a record of its own, so the lock is taken once per block and
          // not for each point.
          ModelMinmax local(F_, X_);
          std::vector<double> x(static_cast<std::size_t>(X_)), f(static_cast<std::size_t>(F_));
          for (int64_t p = begin; p < end; ++p) {
            g.point(p, x.data(), 1);
            evaluate(x.data(), f.data());
            for (int64_t j = 0; j < F_; ++j) local.update(j, f[static_cast<std::size_t>(j)], x.data(), p);
          }
          std::lock_guard<std::mutex> lock(mutex_);
          record_.merge(local);
        },
        par::planGuidedParFor(N, 0));
    // The search used the numbers 0 to N - 1, so the refinement continues at N and loses every tie
    // against a design point.
    evaluations_ = N;
  }

  void refine() {
    // Models that compute a single output, where the function can be split; a null entry makes
    // objective evaluate the whole model.
    std::vector<std::shared_ptr<SomeFunction>> single(static_cast<std::size_t>(F_));
    if (const auto* d = dynamic_cast<const model::DissolvableFunction*>(&function_)) {
      std::vector<int64_t> listed;
      for (int64_t j = 0; j < F_; ++j) {
        const Kind k = kinds_[static_cast<std::size_t>(j)];
        if (k == Kind::Continuous || k == Kind::Set) listed.push_back(j);
      }
      if (!listed.empty()) {
        const std::vector<std::shared_ptr<SomeFunction>> parts = d->decomposeModelOutputs(listed, false);
        // The parts are matched to the listed outputs by position; outputs beyond the end of a
        // shorter result keep their null entry.
        for (std::size_t i = 0; i < listed.size() && i < parts.size(); ++i)
          single[static_cast<std::size_t>(listed[i])] = parts[i];
      }
    }
    // Each output is refined from the search's record into a record of its own, numbering
    // its evaluations from the search's count on; the records join in output order.
    std::vector<ModelMinmax> refined;
    refined.reserve(static_cast<std::size_t>(F_));
    // All copies are made before any refinement starts, so no output's start point depends on what
    // another refinement finds.
    for (int64_t j = 0; j < F_; ++j) refined.push_back(record_.copy());
    par::iterateOver(F_, [&](int64_t j) {
      const Kind kind = kinds_[static_cast<std::size_t>(j)];
      Refinement r{refined[static_cast<std::size_t>(j)], evaluations_};
      // An output without a recorded value has no start point: not refined.
      if (!(r.record.max[j] >= r.record.min[j])) return;
      const SomeFunction* own = single[static_cast<std::size_t>(j)].get();
      if (kind == Kind::Continuous) {
        // The attempt at the minimum also tells whether gradients exist. If it saw none, both
        // extremes are annealed; otherwise the maximum gets its own gradient attempt, with
        // annealing as its fallback.
        if (!refineByGradient(r, j, own, false)) {
          refineByAnnealing(r, j, own, false);
          refineByAnnealing(r, j, own, true);
        } else if (!refineByGradient(r, j, own, true)) {
          refineByAnnealing(r, j, own, true);
        }
      } else if (kind == Kind::Set) {
        refineByAnnealing(r, j, own, false);
        refineByAnnealing(r, j, own, true);
      }
    });
    // The outputs number their evaluations from the same start, so equal numbers can meet here.
    // The tie test is strict, so the lower output's point stays, and this loop must keep its
    // order.
    for (const ModelMinmax& r : refined) record_.merge(r);
  }

  // The record one output's refinement writes and the number of its next evaluation.
  struct Refinement {
    // Refers to an element of refined, which must not be resized while refinements run.
    ModelMinmax& record;
    int64_t next;
  };

  // The start of a refinement: the recorded best point and its continuous coordinates
  // normalized to [0, 1].
  void start(const Refinement& r, int64_t j, bool maximum, std::vector<double>& x, Vector& z) const {
    // The point is copied into x, so later improvements of the record do not shift the start. In a
    // range from 10 to 30, the value 15 becomes z = 0.25, and place turns it back into 15.
    const double* best = maximum ? r.record.argmax.rowPtr(j) : r.record.argmin.rowPtr(j);
    x.assign(best, best + X_);
    const auto& c = generator_->continuous;
    z = Vector(static_cast<int64_t>(c.size()));
    for (std::size_t q = 0; q < c.size(); ++q)
      z[static_cast<int64_t>(q)] =
          (x[static_cast<std::size_t>(c[q].position)] - c[q].lower) / (c[q].upper - c[q].lower);
  }

  // Writes the continuous inputs only; discrete and fixed ones keep the values of the start point
  // throughout a refinement.
  void place(const Vector& z, std::vector<double>& x) const {
    const auto& c = generator_->continuous;
    for (std::size_t q = 0; q < c.size(); ++q)
      x[static_cast<std::size_t>(c[q].position)] = (c[q].upper - c[q].lower) * z[static_cast<int64_t>(q)] + c[q].lower;
  }

  // Evaluates output j at x (with its gradient row when gradient is given) through its own
  // model, or the whole model, recording what it finds; returns f_j.
  double objective(Refinement& r, int64_t j, const SomeFunction* own, const std::vector<double>& x,
                   double* gradient) const {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (own) {
      double f = nan;
      if (gradient) std::fill(gradient, gradient + X_, nan);
      if (!own->calc(x.data(), 1, &f, 1, gradient, X_, model::GradientFMajor)) {
        f = nan;
        if (gradient) std::fill(gradient, gradient + X_, nan);
      }
      // Recording happens inside the objective, so each point a minimizer tries can count, not
      // just the one it ends at.
      r.record.update(j, f, x.data(), r.next++);
      return f;
    }
    std::vector<double> f(static_cast<std::size_t>(F_), nan);
    // The whole model yields gradients for all outputs, so it needs F * X values, of which only
    // row j is handed on.
    std::vector<double> all(gradient ? static_cast<std::size_t>(F_ * X_) : 0, nan);
    if (!function_.calc(x.data(), 1, f.data(), 1, gradient ? all.data() : nullptr, X_, model::GradientFMajor)) {
      std::fill(f.begin(), f.end(), nan);
      std::fill(all.begin(), all.end(), nan);
    }
    if (gradient) std::copy(all.begin() + j * X_, all.begin() + (j + 1) * X_, gradient);
    // One evaluation gets one number, shared by all outputs. A point tried for output j may thus
    // improve the extremes of others too.
    const int64_t at = r.next++;
    for (int64_t k = 0; k < F_; ++k) r.record.update(k, f[static_cast<std::size_t>(k)], x.data(), at);
    return f[static_cast<std::size_t>(j)];
  }

  // True when some gradient computed had a component that is not NaN.
  bool refineByGradient(Refinement& r, int64_t j, const SomeFunction* own, bool maximum) const {
    std::vector<double> x;
    Vector z;
    start(r, j, maximum, x, z);
    const auto& c = generator_->continuous;
    // The minimizer only goes down, so for a maximum both the value and the gradient change sign.
    const double sign = maximum ? -1.0 : 1.0;
    bool usable = false;
    std::vector<double> gradient(static_cast<std::size_t>(X_));
    const model::ConjugateGradient1D::Objective goal = [&](const Vector& at, Vector& g) {
      place(at, x);
      const double f = objective(r, j, own, x, gradient.data());
      for (std::size_t q = 0; q < c.size(); ++q) {
        const double d = gradient[static_cast<std::size_t>(c[q].position)];
        usable = usable || !std::isnan(d);
        // Chain rule for the normalized coordinate: a range from 10 to 30 turns a derivative of
        // 0.5 in x into 10 in z.
        g[static_cast<int64_t>(q)] = sign * d * (c[q].upper - c[q].lower);
      }
      return sign * f;
    };
    const auto n = static_cast<int64_t>(c.size());
    // The box from 0 to 1 stands for the exploration range of each input. The minimizer's result
    // is not read, because objective has already recorded its evaluations.
    model::ConjugateGradient1D(200, 30, 1).minimize(goal, z, nullptr, Vector(n, 0.0), Vector(n, 1.0));
    return usable;
  }

  void refineByAnnealing(Refinement& r, int64_t j, const SomeFunction* own, bool maximum) const {
    std::vector<double> x;
    Vector z;
    start(r, j, maximum, x, z);
    const int64_t n = z.size;
    Vector lower(n), upper(n);
    for (int64_t q = 0; q < n; ++q) {
      // The search box is 0.2 to either side of the start, moved inward at the edges so that its
      // width stays 0.4 or shrinks to 0.2: z = 0.5 gives 0.3 to 0.7, z = 0.1 gives 0 to 0.2, and z
      // = 0.95 gives 0.8 to 1.
      if (z[q] - 0.2 < 0.0) {
        lower[q] = 0.0;
        upper[q] = 0.2;
      } else if (z[q] + 0.2 > 1.0) {
        lower[q] = 0.8;
        upper[q] = 1.0;
      } else {
        lower[q] = z[q] - 0.2;
        upper[q] = z[q] + 0.2;
      }
    }
    const double sign = maximum ? -1.0 : 1.0;
    // The seed depends only on the output index, so repeated runs draw the same random numbers
    // whichever thread handles the output.
    model::SimulatedAnnealing annealing(-1, -1, static_cast<int>(15313 + j));
    annealing.minimize(
        [&](const Vector& at) {
          place(at, x);
          return sign * objective(r, j, own, x, nullptr);
        },
        z, lower, upper);
  }

  // Held by reference: the model's function must outlive the solver.
  const SomeFunction& function_;
  std::shared_ptr<DesignGenerator> generator_;
  // Must stay declared before kinds_ and record_, because members are initialized in declaration
  // order and those two are sized from these.
  int64_t X_, F_;
  std::vector<Kind> kinds_;
  ModelMinmax record_;
  int64_t evaluations_ = 0;
  // Guards record_ while the search's blocks merge into it; the refinement works on separate
  // records and does not take it.
  std::mutex mutex_;
};

}  // namespace details
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

namespace ut = qv::k4core::qxapprox::utilities;

// Fills 2 * F rows of X + 1 values: row j has the input point and value of output j's minimum, row
// F + j those of its maximum. Entry (row, column) is at row * resultRowStride + column *
// resultStride. With F = 2 and X = 3, the maximum of output 0 is in row 2, column 3.
QX_API short QXApproxFindModelExtrema(const QXApproxModelImpl* model, const double* bounds,
                                      const uint64_t* boundOffsets, double* const result,
                                      const uint64_t resultRowStride, const uint64_t resultStride,
                                      QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    if (!result) ut::throwNullPointer("NULL pointer to output data.");
    if (!model || !model->function) ut::throwNullPointer("NULL pointer to the model.");
    const uint64_t X = model->getSizeX(), F = model->getSizeF();
    // Bounds count only when both pointers are given. The offsets are checked first, because
    // create subtracts neighbours as unsigned numbers and a decrease would wrap to a huge count.
    if (bounds && boundOffsets) {
      for (uint64_t i = 0; i < X; ++i)
        if (boundOffsets[i + 1] < boundOffsets[i])
          ut::throwWrongArgument("The bound offsets decrease at input #" + std::to_string(i) + ".");
      for (uint64_t k = 0; k < boundOffsets[X]; ++k)
        if (std::isnan(bounds[k])) ut::throwWrongArgument("NaN must not be used as bound value.");
    }
    const qv::k4core::qxapprox::details::ModelMinmax found = qv::k4core::qxapprox::details::ModelMinmaxSolver::solve(
        *model, bounds && boundOffsets ? bounds : nullptr, bounds && boundOffsets ? boundOffsets : nullptr);
    const double marker = qv::k4core::statistics::missingValueNaN();
    for (uint64_t j = 0; j < F; ++j) {
      const auto r = static_cast<int64_t>(j);
      // False for the NaN marker of an enumeration output and for untouched starting values, so
      // the internal infinities reach the caller as missing values.
      const bool found_j = found.max[r] >= found.min[r];
      double* low = result + j * resultRowStride;
      double* high = result + (F + j) * resultRowStride;
      for (uint64_t k = 0; k < X; ++k) {
        low[k * resultStride] = found_j ? found.argmin(r, static_cast<int64_t>(k)) : marker;
        high[k * resultStride] = found_j ? found.argmax(r, static_cast<int64_t>(k)) : marker;
      }
      low[X * resultStride] = found_j ? found.min[r] : marker;
      high[X * resultStride] = found_j ? found.max[r] : marker;
    }
    return 1;
  });
}
