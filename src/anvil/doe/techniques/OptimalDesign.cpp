#include "anvil/doe/techniques/OptimalDesign.h"

#include <algorithm>
#include <atomic>
#include <boost/format.hpp>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <unistd.h>

#include "anvil/doe/options/Options.h"
#include "anvil/doe/framework/RangeMap.h"
#include "anvil/doe/techniques/DesignInputs.h"
#include "anvil/doe/techniques/LatinHypercube.h"
#include "anvil/doe/techniques/RegressionTerms.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;

namespace {

// Double precision epsilon, used both as the relative tolerance for coinciding bounds and to keep
// a categorical axis just below its level count.
const double kEps = 2.220446049250313e-16;

// Each step is invertible on 64 bits (xor-shifts and multiplication by an odd constant), so
// distinct inputs never collide. Zero maps to zero, so the caller has to add something nonzero
// first.
uint64_t mix(uint64_t x) {
  x ^= x >> 32;
  x *= 0xe9846af9b1a615dULL;
  x ^= x >> 32;
  x *= 0xe9846af9b1a615dULL;
  x ^= x >> 28;
  return x;
}

// Each value is folded into the hash of the previous ones. Two calls in one process within the
// same second differ only through std::rand(). The low 32 bits are kept.
uint32_t drawSeed() {
  uint64_t h = 0;
  for (uint64_t value :
       {static_cast<uint64_t>(std::time(nullptr)), static_cast<uint64_t>(getpid()), static_cast<uint64_t>(std::rand())})
    h = mix(h + 0x9e3779b9u + value);
  return static_cast<uint32_t>(h);
}

std::string modelName(OptimalDesignModel model) { return option::OptimalDesign_Model.getEnumeratorName(model); }

}  // namespace

// A squared term needs three distinct values to be told apart from the constant and linear terms;
// models without squares manage with two.
int64_t XOptimalDesign::getNumberOfLevels() const {
  const ModelType model = option::OptimalDesign_Model.readAndValidate(options());
  return model == ModelType::Linear || model == ModelType::Interaction ? 2 : 3;
}

void XOptimalDesign::createFactorialLevels() {
  const std::size_t d = dimension();
  factorialLevels_.assign(d, {});
  categoricalLevels_.clear();
  const CategoricalMap listed = option::InternalCategoricalVariables.readAndValidate(options());
  std::vector<VariableType> kinds = option::InternalVariablesType2.read(options());
  // An unset type list means that all variables are continuous, while a list of the wrong length
  // is rejected below.
  if (kinds.empty()) kinds.assign(d, VariableType::Continuous);
  if (kinds.size() != d) {
    QV_THROW(toolbox::options::optionFailure(option::InternalVariablesType2.name())
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "Invalid numer of variables in the %1% option vector: %2% (%3% expected)") %
                                "VariablesType" % kinds.size() % d)
                                   .str()));
  }
  const int64_t n = getNumberOfLevels();
  const std::string model = modelName(option::OptimalDesign_Model.readAndValidate(options()));
  for (std::size_t k = 0; k < d; ++k) {
    const double lo = bounds()[k].first, hi = bounds()[k].second;
    const std::string kindName = variableKindName(kinds[k]);
    std::vector<double>& levels = factorialLevels_[k];
    // Adding one keeps the tolerance positive when a bound is zero. This test comes first, so a
    // constant input ignores its declared kind and any listed values.
    if (std::fabs(hi - lo) <= (std::min(std::fabs(lo), std::fabs(hi)) + 1) * kEps) {
      levels = {lo};
      // A one-level categorical variable has no level beyond its baseline and so adds no
      // regression column. Treated as numeric, it would give a column proportional to the constant
      // term and make the model singular.
      categoricalLevels_[static_cast<int64_t>(k)] = {lo};
      continue;
    }
    const auto it = listed.find(static_cast<int64_t>(k));
    if (it == listed.end()) {
      if (kinds[k] == VariableType::Continuous) {
        const RangeMap steps(lo, hi, double(n - 1));
        for (int64_t i = 0; i + 1 < n; ++i) levels.push_back(steps.atProduct(static_cast<double>(i)));
        // The last level is the bound itself rather than a computed value, so rounding cannot move
        // it off hi.
        levels.push_back(hi);
      } else if (kinds[k] == VariableType::Integer) {
        // Only integers inside the bounds count: 0.5 to 2.4 shrinks to 1 to 2, which gives c = 2
        // and fails when n = 3.
        const double a = std::ceil(lo), b = std::floor(hi);
        const double c = b - a + 1;
        if (c < static_cast<double>(n)) {
          illFormulated((qv::toolbox::text::classicFormat(
                             "The range of `%2%` variable #%1% is insufficient to reconstruct the `%3%` "
                             "dependency: %4% < %5%.") %
                         k % kindName % model % c % n)
                            .str());
        }
        const RangeMap steps(a, b, double(n - 1));
        // Because c >= n, the spacing is at least one and the rounded levels stay distinct. For 0
        // to 9 with n = 3 the middle 4.5 becomes 5; for -9 to 0 it becomes -5, as std::round moves
        // halves away from zero.
        for (int64_t i = 0; i < n; ++i) levels.push_back(std::round(steps.atProduct(static_cast<double>(i))));
      } else {
        QV_THROW(toolbox::options::optionFailure(option::InternalCategoricalVariables.name()) << ex::ErrMessage(
                     (qv::toolbox::text::classicFormat("Option %1% does not specify levels for `%3%` variable #%2%") %
                      "CategoricalVariables" % k % kindName)
                         .str()));
      }
      continue;
    }
    const std::vector<double>& values = it->second;
    // Categories keep every listed value in the given order and need no minimum count, since they
    // enter the model as indicators rather than powers.
    if (kinds[k] == VariableType::Categorical) {
      levels = values;
      categoricalLevels_[static_cast<int64_t>(k)] = values;
      continue;
    }
    if (static_cast<int64_t>(values.size()) < n) {
      illFormulated(
          (qv::toolbox::text::classicFormat("The number of acceptable values of `%2%` variable #%1% is insufficient to "
                                            "reconstruct the `%3%` dependency: %4% < %5%.") %
           k % kindName % model % values.size() % n)
              .str());
    }
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (int64_t i = 0; i < n; ++i) {
      // Picks n evenly spaced positions in the sorted list, both ends included. For 0.1, 0.2, 0.3,
      // 0.5 and n = 3 the positions are 0, 1.5 rounded to 2, and 3, giving 0.1, 0.3 and 0.5.
      const double position = std::round(static_cast<double>(sorted.size() - 1) * double(i) / double(n - 1));
      levels.push_back(sorted[static_cast<std::size_t>(position)]);
    }
  }
}

// A candidate costs d coordinates plus t regression values, and t is found by evaluating one
// sample row. With 20 continuous variables and a full quadratic model t is 231, so the first limit
// is 67108864 / 251 = 267365 candidates; the option can lower it further. Needs factorialLevels_
// to be filled.
int64_t XOptimalDesign::maxCandidates() const {
  const std::size_t d = dimension();
  std::vector<double> first(d);
  // The first level is used because a categorical variable accepts only its listed values; an
  // arbitrary number would be rejected.
  for (std::size_t k = 0; k < d; ++k) first[k] = factorialLevels_[k].front();
  std::size_t t = 0;
  evaluateDesignMatrix(first, d, static_cast<int>(option::OptimalDesign_Model.readAndValidate(options())),
                       categoricalLevels_, t);
  const int64_t byMemory = static_cast<int64_t>(67108864u / (d + t));
  return std::min<int64_t>(byMemory, option::InternalOptimalDesign_MaxCandidates.readAndValidate(options()));
}

void XOptimalDesign::createCandidates(IdleLoop* idle) {
  const std::size_t d = dimension();
  const int64_t M = maxCandidates();
  int64_t quotient = M;
  // Dividing the limit instead of multiplying the level counts avoids overflow, and the quotient
  // stays nonzero exactly when the full product fits. With M = 10, two variables of three levels
  // leave 1, while a third one leaves 0.
  for (const auto& levels : factorialLevels_) quotient = quotient / static_cast<int64_t>(levels.size());
  candidates_.clear();
  if (quotient != 0) {
    uint64_t count = 1;
    for (const auto& levels : factorialLevels_) count *= levels.size();
    // With a requested size the answer is known from the counts alone. Without one, the run goes
    // on to the design matrix, because the default size is the number of terms.
    if (idle && sampleSize() != 0) {
      idle->nDoe = std::min<uint64_t>(sampleSize(), count);
      return;
    }
    candidates_.resize(static_cast<std::size_t>(count * d));
    // Reads j as a mixed-radix number with the first variable changing fastest. Two variables with
    // levels 0 and 1 give (0,0), (1,0), (0,1), (1,1).
    for (uint64_t j = 0; j < count; ++j) {
      uint64_t stride = 1;
      for (std::size_t k = 0; k < d; ++k) {
        const auto& levels = factorialLevels_[k];
        candidates_[j * d + k] = levels[(j / stride) % levels.size()];
        stride *= levels.size();
      }
    }
  } else {
    log(0, (qv::toolbox::text::classicFormat("Using LHS technique for generation of %1% candidate points") % M).str());
    LHSDoe lhs;
    lhs.setOption(option::InternalSeed.name(), std::to_string(option::InternalSeed.readAndValidate(options())));
    lhs.setOption(option::InternalLHS_smooth.name(), "OFF");
    BoxDefinition box = bounds();
    // Categorical axes are sampled as a level index in [0, count). The upper edge sits just below
    // count, so the floor taken later stays at count - 1 or less.
    for (const auto& entry : categoricalLevels_)
      box[static_cast<std::size_t>(entry.first)] = {0.0, static_cast<double>(entry.second.size()) * (1 - kEps)};
    lhs.setBounds(box);
    lhs.setSampleSize(static_cast<uint32_t>(M));
    if (idle) {
      *idle = lhs.estimateBudget();
      if (sampleSize() != 0) {
        idle->nDoe = std::min<uint64_t>(sampleSize(), idle->nDoe);
        return;
      }
    } else {
      const PointTablePtr points = lhs.generate();
      for (auto p : *points) candidates_.insert(candidates_.end(), p.begin(), p.end());
      for (const auto& entry : categoricalLevels_) {
        const std::size_t k = static_cast<std::size_t>(entry.first);
        for (std::size_t j = 0; j < points->size(); ++j) {
          double& x = candidates_[j * d + k];
          // Turns the sampled index back into the level value; this must happen before the design
          // matrix is evaluated. The min guards the index if rounding ever reaches the count.
          x = entry.second[std::min(entry.second.size() - 1, static_cast<std::size_t>(std::floor(x)))];
        }
      }
    }
  }
  // Sets terms_ as a side effect. The matrix is held by shared pointer so that parallel tries read
  // one copy.
  regressors_ = std::make_shared<std::vector<double>>(
      evaluateDesignMatrix(candidates_, d, static_cast<int>(option::OptimalDesign_Model.readAndValidate(options())),
                           categoricalLevels_, terms_));
  // A dry run gets here only when no size was requested, and then reports the same default that
  // generateOptimal uses.
  if (idle) idle->nDoe = terms_;
}

// Requires createFactorialLevels to have run. An input with equal bounds is mentioned twice, as a
// constant and as a categorical variable with one value.
std::string XOptimalDesign::modelDescription() const {
  std::size_t constants = 0;
  for (const auto& levels : factorialLevels_) constants += levels.size() < 2;
  std::string text = std::to_string(dimension()) + "-dimensional '" +
                     modelName(option::OptimalDesign_Model.readAndValidate(options())) + "' model";
  if (constants > 0) text += " with " + std::to_string(constants) + " constant inputs";
  if (!categoricalLevels_.empty()) {
    text += constants > 0 ? " and " : " with ";
    text += categoricalLevels_.size() == 1 ? "categorical variable #" : "categorical variables #";
    bool first = true;
    for (const auto& entry : categoricalLevels_) {
      if (!first) text += ", #";
      first = false;
      text += std::to_string(entry.first) + " (" + std::to_string(entry.second.size()) + " values)";
    }
  }
  return text;
}

bool XOptimalDesign::reportProgress(double progress, const std::string& message) {
  log(0, message);
  return observe(progress);
}

std::vector<int64_t> XOptimalDesign::generateOptimal(const Factory& factory, const std::string& letter) {
  const uint32_t T = option::OptimalDesign_Tries.readAndValidate(options());
  const uint32_t passes = option::InternalOptimalDesign_MaxIter.readAndValidate(options());
  const int64_t N = static_cast<int64_t>(candidateCount()), p = static_cast<int64_t>(terms_);
  const int64_t b = sampleSize() != 0 ? static_cast<int64_t>(sampleSize()) : p;
  // With no more candidates than requested points there is nothing to choose, so the whole set is
  // returned unoptimized. Equality counts too: 4 points out of 4 also logs this warning.
  if (b >= N) {
    log(2, (qv::toolbox::text::classicFormat(
                "Only %1% %2%-optimal unique points can be generated for %3%, %4% points were requested.") %
            N % letter % modelDescription() % b)
               .str());
    std::vector<int64_t> all(static_cast<std::size_t>(N));
    for (int64_t i = 0; i < N; ++i) all[static_cast<std::size_t>(i)] = i;
    return all;
  }
  if (b < p)
    log(2, (qv::toolbox::text::classicFormat("At least %1% points required for reconstruction of %2%.") % p %
            modelDescription())
               .str());
  // Starting designs are drawn here, before the parallel loop, because the tries share one engine.
  // The starts therefore depend on the seed and not on thread timing.
  std::vector<std::vector<int64_t>> starts(T);
  for (uint32_t t = 0; t < T; ++t) {
    std::vector<bool> taken(static_cast<std::size_t>(N), false);
    for (int64_t k = 0; k < b; ++k) {
      const double u = static_cast<double>((*randomSource_)()) * (1.0 / 4294967296.0);
      // A 32-bit draw scaled by 2^-32 lies in [0, 1), which keeps i below N. A taken index moves
      // on to the next free one, wrapping at the end; the search terminates because b < N here.
      int64_t i = static_cast<int64_t>(std::floor(static_cast<double>(N) * u));
      while (taken[static_cast<std::size_t>(i)]) i = (i + 1) % N;
      taken[static_cast<std::size_t>(i)] = true;
      starts[t].push_back(i);
    }
  }
  double best = std::numeric_limits<double>::infinity();
  std::vector<int64_t> bestIndices;
  uint32_t bestTry = 2147483647u;
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> done{0};
  std::mutex mutex;
  toolbox::parallel::iterateOver(T, [&](int64_t tt) {
    // After a stop request, tries that have not begun are skipped, while running ones finish and
    // may still win.
    if (stop.load()) return;
    const uint32_t t = static_cast<uint32_t>(tt);
    std::unique_ptr<optimaldesign::OptimalityX> x = factory();
    x->candidates = regressors_;
    x->terms = p;
    x->maxIterations = passes;
    x->design.clear();
    for (int64_t i : starts[t])
      x->design.insert(x->design.end(), regressors_->begin() + i * p, regressors_->begin() + (i + 1) * p);
    x->fixedCount = 0;
    x->freeCount = b;
    // Progress inside the optimizer is forwarded only for a single try. With several, progress is
    // the share of finished tries.
    if (T < 2) x->progress = [this](double f, const std::string& m) { return reportProgress(f, m); };
    x->optimize();
    // The lock covers the comparison, the log and the observer call, so tries report one at a
    // time.
    std::lock_guard<std::mutex> lock(mutex);
    const double v = x->criterion();
    // The tie rules make the winner independent of the order in which tries finish. They also let
    // a try with an infinite criterion replace the empty initial result, since it equals the
    // starting best and has more indices.
    if (v < best || (v == best && (x->freeIndices.size() > bestIndices.size() ||
                                   (x->freeIndices.size() == bestIndices.size() && t < bestTry)))) {
      bestIndices = x->freeIndices;
      bestTry = t;
      best = v;
    }
    log(1, (qv::toolbox::text::classicFormat("Another try done. Objective criterion: %1% (optimal %2%)") % v % best)
               .str());
    const uint32_t finished = ++done;
    // When the observer declines, the best design found so far is still returned.
    if (!observe(static_cast<double>(finished) / static_cast<double>(T))) stop.exchange(true);
  });
  return bestIndices;
}

void XOptimalDesign::initialize(IdleLoop* idle) {
  uint32_t seed = option::InternalSeed.readAndValidate(options());
  // A zero seed asks for a fresh one, so such runs are not repeatable.
  if (seed == 0) seed = drawSeed();
  randomSource_.reset(new Engine(seed));
  const OptimalityType type = option::OptimalDesign_Type.readAndValidate(options());
  if (type == OptimalityType::D) {
    factory_ = [] { return std::unique_ptr<optimaldesign::OptimalityX>(new optimaldesign::OptimalityD()); };
    letter_ = "D";
  } else {
    factory_ = [] { return std::unique_ptr<optimaldesign::OptimalityX>(new optimaldesign::OptimalityV()); };
    letter_ = "I";
  }
  createFactorialLevels();
  createCandidates(idle);
}

PointTablePtr XOptimalDesign::getPoints(IdleLoop* idle) {
  const std::string letter =
      option::OptimalDesign_Type.getEnumeratorName(option::OptimalDesign_Type.readAndValidate(options()));
  log(1, (qv::toolbox::text::classicFormat("Generating candidate set for %1%-optimal design") % letter).str());
  initialize(idle);
  // The dry run's answer is already in the record.
  if (idle) return nullptr;
  log(1, (qv::toolbox::text::classicFormat("Candidate set generated. Generating %1%-optimal design") % letter).str());
  const std::vector<int64_t> indices = generateOptimal(factory_, letter_);
  const std::size_t d = dimension();
  PointTablePtr points(new PointTable(d));
  points->reserve(indices.size());
  for (int64_t i : indices) points->appendRow(candidates_.data() + static_cast<std::size_t>(i) * d);
  log(1, (qv::toolbox::text::classicFormat("Done. %1% points generated") % points->size()).str());
  return points;
}

namespace {
// The initializer is run for its side effect of registering the technique; nothing reads the
// variable itself.
[[maybe_unused]] const bool kRegistered =
    TechniqueFactory::add(TechniqueType::OptimalDesign,
                          [](const TechniqueArguments&) { return std::unique_ptr<Technique>(new XOptimalDesign()); });
}  // namespace

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
