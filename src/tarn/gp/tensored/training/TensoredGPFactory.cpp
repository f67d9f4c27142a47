// Training of the tensored GP: data preparation, tensor structure and categorical classes,
// the outputs per class on the grid, initial points and the multi-start learning.

#include "tarn/gp/tensored/training/TensoredGPFactory.h"

#include "core/ILog.h"
#include "linalg/Exceptions.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/gp/tensored/DiscreteClassSelector.h"
#include "tarn/gp/tensored/TensoredGPFunction.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/model/ConjugateGradient1D.h"
#include "tarn/ta/TensorGrid.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/ta/training/TensorStructure.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
namespace go = gp_options;
namespace par = ::qv::toolbox::parallel;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;
using toolbox::options::OptionsMap;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// The distance from 1 to the next larger double; the rounding floors of the nugget below are
// multiples of it.
constexpr double kEps = 2.220446049250313e-16;

std::string thetaText(const Vector& v) {
  qv::toolbox::text::ClassicStringStream s;
  s << "[";
  for (int64_t i = 0; i < v.size; ++i) s << (i ? "," : "") << v[i];
  s << "]";
  return s.str();
}

std::string indexText(const IndexVector& v) {
  qv::toolbox::text::ClassicStringStream s;
  s << "[";
  for (int64_t i = 0; i < v.size; ++i) s << (i ? "," : "") << v[i];
  s << "]";
  return s.str();
}

// Under the default rounding mode a tie goes to the even neighbour, so 2.5 gives 2 and 3.5 gives
// 4. learnCalculator relies on this for its range and step of decades.
double roundHalfEven(double x) { return std::nearbyint(x); }

// The smallest and the largest distance between consecutive values of a sorted grid
// (+inf and -inf for a single value).
void gridSpacings(const Vector& g, double& hmin, double& hmax) {
  hmin = kInf;
  hmax = -kInf;
  for (int64_t k = 1; k < g.size; ++k) {
    const double h = std::fabs(g[k] - g[k - 1]);
    hmin = std::min(hmin, h);
    hmax = std::max(hmax, h);
  }
}

// Lowers a to v unless it is already as small. A failed exchange reloads cur, so the loop ends
// either with v stored or with a smaller value that another thread has put there.
void atomicMin(std::atomic<double>& a, double v) {
  double cur = a.load();
  while (v < cur && !a.compare_exchange_weak(cur, v)) {
  }
}

void atomicMax(std::atomic<double>& a, double v) {
  double cur = a.load();
  while (v > cur && !a.compare_exchange_weak(cur, v)) {
  }
}

}  // namespace

// The covariance power stays 2 for the Mahalanobis and periodic types, whatever the option says,
// and also when the option reads as NaN. The bounds and the starting thetas are powers of grid
// distances with this exponent, so it has to be settled before any of them is computed.
TensoredGPFactory::TensoredGPFactory(ApproximationProblemDefinition& p)
    : problem(&p),
      defaultLogLevel(go::DefaultLoggingLevel.readAndValidate(p.options)),
      warningsLogLevel(go::WarningsLevel.readAndValidate(p.options)),
      covariancePower(2.0),
      exactFit(training_options::ExactFitMode.readAndValidate(p.options)) {
  const go::GPType type = go::Type.readAndValidate(p.options);
  if (type != go::GPType::Mahalanobis && type != go::GPType::Periodic) {
    go::CovariancePower.validate(p.options);
    const double power = go::CovariancePower._readAndValidate(go::CovariancePower.readValue(p.options));
    if (!std::isnan(power)) covariancePower = power;
  }
}

// Without a progress object or a root log the message is dropped silently, so callers need no
// check of their own.
void TensoredGPFactory::log(int32_t level, const std::string& text) const {
  vex::qx::ILog* sink = problem->progress ? problem->progress->rootLog() : nullptr;
  if (sink) sink->log(static_cast<vex::qx::ILog::ELogLevel>(level), text.c_str());
}

// Turns an internal index, which counts the used components of the input normalizer, into a column
// of the dataset. The result depends on the current normalizer: readDiscreteClasses replaces it
// and renumbers the factors, so internal indices from before that step must not be passed here
// afterwards.
int64_t TensoredGPFactory::inputColumn(int64_t internal) const { return inputNormalizer->usedComponents()[internal]; }

// The steps build on each other: the normalizer made first defines the internal numbering, the
// tensor structure and the classes need that numbering, the outputs are arranged along both, and
// learning reads the result. The caller owns the returned model, constant or tensored.
SomeFunction* TensoredGPFactory::create(ApproximationProblemDefinition& problem) {
  TensoredGPFactory factory(problem);
  if (SomeFunction* constant = factory.preprocessLearningDataset()) return constant;
  if (factory.readInputStructure())
    QV_THROW(ex::NotImplementedException()
             << ex::ErrMessage("The model with all categorical inputs has not been implemented yet"));
  factory.arrangeOutputs();
  const std::size_t classes = factory.outputNormalizers.size();
  TensoredGPFunction::Calculators calculators(classes);
  // A class whose outputs are all dropped by its normalizer keeps a null calculator and is not
  // learned. With several classes the null entry is passed on to the model; with a single class
  // the whole model becomes a constant one.
  for (std::size_t i = 0; i < classes; ++i)
    if (factory.outputNormalizers[i]->usedSize() > 0)
      calculators[i].reset(factory.learnCalculator(static_cast<int64_t>(i)));
  if (classes == 1 && !calculators[0]) return createConstantModel(factory.sample(), problem.options, 0);
  problem.results[training_options::tensorFactors().name()] = toolbox::options::OptionValue(factory.structureText());
  return TensoredGPFunction::create(factory.discreteClassSelector, calculators, factory.inputNormalizer,
                                    factory.outputNormalizers, 0);
}

// Returns a constant model, which ends the training, when there is a single row or no varying
// input column. Otherwise it returns null and leaves the input normalizer and the output
// normalization flag set for the later steps.
SomeFunction* TensoredGPFactory::preprocessLearningDataset() {
  const Sample& s = sample();
  if (s.inputs.rows != s.outputs.rows)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of vectors in the input dataset %1$d doesn't match number of vectors in "
                      "the output dataset %2$d") %
                  s.inputs.rows % s.outputs.rows)
                     .str()));
  if (s.inputs.rows == 1) {
    log(vex::qx::ILog::Warn,
        "Train dataset contains one point only. Constant model will be created and approximation accuracy "
        "wouldn't be evaluated");
    return createConstantModel(s, problem->options, 0);
  }
  const Vector mean = inputMeanOption(problem->options);
  inputNormalizer.reset(StdDataNormalizer::create(s.inputs, Vector(), mean, IndexVector()));
  if (inputNormalizer->usedSize() == 0) {
    log(vex::qx::ILog::Warn,
        "All input columns are constants. Constant model will be created and approximation accuracy wouldn't be "
        "evaluated");
    return createConstantModel(s, problem->options, 0);
  }
  const OptionsMap& o = problem->options;
  const bool g = go::DontNormalizeOutput.readAndValidate(o), t = ta_options::DontNormalizeOutput.readAndValidate(o);
  const bool gGiven = o.count(go::DontNormalizeOutput.name()) > 0,
             tGiven = o.count(ta_options::DontNormalizeOutput.name()) > 0;
  // Two options can switch off the output normalization. Equal values need no decision. If they
  // differ, the one given explicitly wins over the default of the other: with one explicitly true
  // and the other left at false, the outputs are not normalized. Two explicit values that differ
  // are an error.
  if (g == t) {
    normalizeOutput = !g;
  } else if (gGiven == tGiven) {
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Options collision detected: %1%=%2% while %3%=%4%") %
                  go::DontNormalizeOutput.name() % (g ? "true" : "false") % ta_options::DontNormalizeOutput.name() %
                  (t ? "true" : "false"))
                     .str()));
  } else {
    normalizeOutput = !(gGiven ? g : t);
  }
  return nullptr;
}

// Returns true when all remaining factors are categorical, which create refuses. Otherwise it
// leaves the continuous factors in tensorFactors, their scaled points in factorPoints and the
// distinct coordinates in inputGrids. The factor indices read or detected here are dataset columns
// and become internal ones in setTensorFactors.
bool TensoredGPFactory::readInputStructure() {
  const Matrix& X = sample().inputs;
  const training_options::TensorFactorsOption::Decomposition given =
      training_options::tensorFactors().get(problem->options);
  std::vector<unsigned int> categorical = training_options::readDiscreteVariables(problem->options);
  std::vector<IndexVector> factors;
  if (given.empty()) {
    log(vex::qx::ILog::Info, "Finding tensor structure of the input dataset...");
    if (!TA::detectTensorStructure(X, factors, problem->options))
      QV_THROW(ex::WrongDataException() << ex::ErrMessage("The dataset given doesn't have tensor structure"));
  } else {
    for (std::size_t t = 0; t < given.size(); ++t) {
      const auto& f = given[t];
      IndexVector idx(static_cast<int64_t>(f.indices.size()));
      for (std::size_t k = 0; k < f.indices.size(); ++k)
        idx[static_cast<int64_t>(k)] = static_cast<int64_t>(f.indices[k]);
      factors.push_back(idx);
      // A factor marked DV adds its inputs to those of the discrete variables option, so either
      // way of naming them works. The other techniques are no error here: they only cause a
      // warning and the factor is treated as if it had no hint.
      if (f.technique == TensorApproximationTechnique::DV) {
        for (std::uint64_t c : f.indices) categorical.push_back(static_cast<unsigned int>(c));
      } else if (f.technique != TensorApproximationTechnique::Auto && f.technique != TensorApproximationTechnique::GP) {
        log(vex::qx::ILog::Warn,
            (qv::toolbox::text::classicFormat("The TGP technique ignores '%1%' hint for the tensor factor #%2% "
                                              "(zero-based)") %
             training_options::tensorFactors().getEnumeratorName(f.technique) % t)
                .str());
      }
    }
    log(vex::qx::ILog::Info, "Validating proposed tensor structure...");
    if (!TA::validateTensorStructure(X, factors, true, IndexVector()).first)
      QV_THROW(ex::WrongDataException() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat("Invalid tensor factors given: %s") %
                    training_options::tensorFactors().toString(given))
                       .str()));
  }
  setTensorFactors(factors);
  // readDiscreteClasses looks inputs up by binary search, which needs the list sorted; an input
  // named both by the option and by a DV factor would otherwise occur twice.
  std::sort(categorical.begin(), categorical.end());
  categorical.erase(std::unique(categorical.begin(), categorical.end()), categorical.end());
  // This must come before the points and grids are built, because it removes the categorical
  // factors, renumbers the remaining inputs and replaces the normalizer that scales them.
  if (readDiscreteClasses(categorical)) return true;
  buildFactorPoints();
  buildInputGrids();
  // A selection sort that puts the factors with the most points first, so sizes 3 and 4 become 4
  // and 3. Points and index lists are swapped together because they are matched by position. The
  // grids stay as they are, since they are indexed by internal input and not by factor.
  // arrangeOutputs uses the final order, so it has to run later.
  for (std::size_t i = 0; i < factorPoints.size(); ++i) {
    std::size_t best = i;
    for (std::size_t j = i + 1; j < factorPoints.size(); ++j)
      if (factorPoints[j].rows > factorPoints[best].rows) best = j;
    std::swap(factorPoints[i], factorPoints[best]);
    std::swap(tensorFactors[i], tensorFactors[best]);
  }
  return false;
}

// Replaces dataset columns by internal indices and drops the columns the normalizer does not use.
// With columns 0 to 3 and column 1 constant, the used ones are 0, 2 and 3: the factor [1,2]
// becomes [1], and a factor [1] disappears because it spans a single point.
void TensoredGPFactory::setTensorFactors(const std::vector<IndexVector>& factors) {
  tensorFactors.clear();
  const int64_t columns = inputNormalizer->size();
  std::vector<int64_t> internal(static_cast<std::size_t>(columns), -1);
  const IndexVector& used = inputNormalizer->usedComponents();
  for (int64_t k = 0; k < used.size; ++k) internal[static_cast<std::size_t>(used[k])] = k;
  for (const IndexVector& f : factors) {
    std::vector<int64_t> kept;
    for (int64_t k = 0; k < f.size; ++k)
      if (f[k] >= 0 && f[k] < columns && internal[static_cast<std::size_t>(f[k])] >= 0)
        kept.push_back(internal[static_cast<std::size_t>(f[k])]);
    if (kept.empty()) continue;
    IndexVector v(static_cast<int64_t>(kept.size()));
    for (std::size_t k = 0; k < kept.size(); ++k) v[static_cast<int64_t>(k)] = kept[k];
    tensorFactors.push_back(v);
  }
}

// Moves the categorical factors from tensorFactors into the class selector and returns true if no
// continuous factor is left. It expects a sorted list of dataset columns. Constant categorical
// columns are ignored, since setTensorFactors has already removed them.
bool TensoredGPFactory::readDiscreteClasses(const std::vector<unsigned int>& categorical) {
  // An empty selector is installed first so that arrangeOutputs and structureText can query it on
  // the early returns as well.
  discreteClassSelector.reset(TA::DiscreteClassSelector::create({}, {}));
  if (categorical.empty()) return false;
  std::vector<int64_t> internalCategorical;
  const IndexVector& used = inputNormalizer->usedComponents();
  for (int64_t k = 0; k < used.size; ++k)
    if (std::binary_search(categorical.begin(), categorical.end(), static_cast<unsigned int>(used[k])))
      internalCategorical.push_back(k);
  if (internalCategorical.empty()) return false;
  std::vector<IndexVector> inputs;
  std::vector<Matrix> levels;
  const Matrix& X = sample().inputs;
  // The index moves on only when a factor is kept; after an erase the next factor has moved into
  // the same place.
  for (std::size_t at = 0; at < tensorFactors.size();) {
    const IndexVector& f = tensorFactors[at];
    int64_t count = 0;
    for (int64_t k = 0; k < f.size; ++k)
      if (std::binary_search(internalCategorical.begin(), internalCategorical.end(), f[k])) ++count;
    if (count == 0) {
      ++at;
      continue;
    }
    IndexVector columns(f.size);
    for (int64_t k = 0; k < f.size; ++k) columns[k] = inputColumn(f[k]);
    // A factor must be categorical as a whole, because its distinct points become the levels of
    // the selector. A mixed factor cannot be split here, as its inputs need not form a full grid
    // among themselves.
    if (count < f.size) {
      IndexVector cat(static_cast<int64_t>(categorical.size()));
      for (std::size_t k = 0; k < categorical.size(); ++k) cat[static_cast<int64_t>(k)] = categorical[k];
      QV_THROW(
          ex::WrongOptionException() << ex::ErrMessage(
              (qv::toolbox::text::classicFormat("The categorical inputs %1% can not be used with tensor factor %2%") %
               indexText(cat) % indexText(columns))
                  .str()));
    }
    inputs.push_back(columns);
    // The levels are taken from the raw dataset, not from scaled values, and the selector is given
    // dataset columns to go with them.
    levels.push_back(TA::getTensorFactor(columns, X));
    tensorFactors.erase(tensorFactors.begin() + static_cast<std::ptrdiff_t>(at));
  }
  discreteClassSelector.reset(TA::DiscreteClassSelector::create(inputs, levels));
  // Without continuous factors nothing is left to normalize (and one point per class would
  // make the deviation correction divide by zero).
  if (tensorFactors.empty()) return true;
  if (!inputs.empty()) {
    // Both vectors are cloned because they are changed below while the old normalizer is still in
    // use.
    Vector mean = inputNormalizer->mean().clone(), deviation = inputNormalizer->deviation().clone();
    // A zero deviation marks a column as constant, which takes the categorical inputs out of the
    // used components of the rebuilt normalizer. The renumbering below counts on exactly these
    // columns going away.
    for (unsigned int c : categorical)
      if (static_cast<int64_t>(c) < deviation.size) deviation[c] = 0.0;
    const double n = static_cast<double>(X.rows),
                 m = static_cast<double>(discreteClassSelector->discreteClassesCount());
    // Changes a divisor of n - 1 in the variance into n - m for m classes. With 24 rows and 2
    // classes the factor is sqrt(23/22), about 1.022. The divisor stays positive because a
    // continuous factor is left, and so there are at least two points per class.
    const double factor = std::sqrt((n - 1.0) / (n - m));
    for (int64_t k = 0; k < deviation.size; ++k) deviation[k] *= factor;
    // Each internal index drops by the number of categorical inputs before it, to match the
    // rebuilt normalizer. If internal input 1 of 0, 1 and 2 is categorical, the factor [2] becomes
    // [1] and the factor [0] stays.
    for (IndexVector& f : tensorFactors)
      for (int64_t k = 0; k < f.size; ++k) {
        int64_t below = 0;
        for (int64_t c : internalCategorical)
          if (c < f[k]) ++below;
        f[k] -= below;
      }
    std::shared_ptr<StdDataNormalizer> rebuilt(new StdDataNormalizer());
    rebuilt->initialize(mean, deviation);
    inputNormalizer = rebuilt;
  }
  return tensorFactors.empty();
}

// Stores for each continuous factor its distinct points, shifted and scaled by the input
// normalizer. Grids, bounds and thetas are therefore in normalized units. The clone keeps the
// scaling away from whatever storage the extracted points use.
void TensoredGPFactory::buildFactorPoints() {
  factorPoints.clear();
  const Matrix& X = sample().inputs;
  const Vector& mean = inputNormalizer->mean();
  const Vector& scale = inputNormalizer->scale();
  for (const IndexVector& f : tensorFactors) {
    IndexVector columns(f.size);
    for (int64_t k = 0; k < f.size; ++k) columns[k] = inputColumn(f[k]);
    Matrix points = TA::getTensorFactor(columns, X).clone();
    for (int64_t r = 0; r < points.rows; ++r)
      for (int64_t k = 0; k < f.size; ++k) points(r, k) = (points(r, k) - mean[columns[k]]) * scale[columns[k]];
    factorPoints.push_back(points);
  }
}

// Collects the sorted distinct coordinates of each input, stored under its internal index. In a
// factor with several inputs a coordinate recurs in many points, so duplicates must go: a repeated
// value would give a spacing of zero and an infinite upper bound for the theta.
void TensoredGPFactory::buildInputGrids() {
  inputGrids.assign(static_cast<std::size_t>(inputNormalizer->usedSize()), Vector());
  for (std::size_t j = 0; j < tensorFactors.size(); ++j)
    for (int64_t c = 0; c < tensorFactors[j].size; ++c) {
      std::vector<double> v;
      for (int64_t r = 0; r < factorPoints[j].rows; ++r) v.push_back(factorPoints[j](r, c));
      std::sort(v.begin(), v.end());
      v.erase(std::unique(v.begin(), v.end()), v.end());
      Vector g(static_cast<int64_t>(v.size()));
      for (std::size_t k = 0; k < v.size(); ++k) g[static_cast<int64_t>(k)] = v[k];
      inputGrids[static_cast<std::size_t>(tensorFactors[j][c])] = g;
    }
}

// Cuts the outputs into one block per categorical class, each with G rows in the common order of
// the continuous grid, and normalizes each block on its own. G is the product of the point counts
// of the factors.
void TensoredGPFactory::arrangeOutputs() {
  const Sample& s = sample();
  const int64_t m = static_cast<int64_t>(discreteClassSelector->discreteClassesCount());
  const IndexVector categorical = discreteClassSelector->discreteInputIndices();
  std::vector<int64_t> order;
  for (const IndexVector& f : tensorFactors)
    for (int64_t k = 0; k < f.size; ++k) order.push_back(inputColumn(f[k]));
  // The categorical columns go last in the sort list. The code below reads the sorted rows as
  // consecutive blocks of G rows per class, so the class has to vary slowest and the points of the
  // first factor fastest.
  for (int64_t k = 0; k < categorical.size; ++k) order.push_back(categorical[k]);
  IndexVector columns(static_cast<int64_t>(order.size()));
  for (std::size_t k = 0; k < order.size(); ++k) columns[static_cast<int64_t>(k)] = order[k];
  int64_t G = 1;
  for (const Matrix& p : factorPoints) G *= p.rows;
  IndexVector P;
  TA::sortRowIndices(false, s.inputs, columns, P);
  categoriaOutputs.assign(static_cast<std::size_t>(m), Matrix());
  outputNormalizers.assign(static_cast<std::size_t>(m), nullptr);
  const int64_t n = s.inputs.rows, q = s.outputs.cols;
  // With a complete grid, more rows than m * G mean repeated input points. Then rows can no longer
  // be addressed as l * G + i, and the sorted rows are walked instead, with one grid row filled
  // per distinct point.
  if (n > m * G) {
    log(vex::qx::ILog::Info,
        (qv::toolbox::text::classicFormat("Some duplicated input points found: %1% input points given, whereas "
                                          "effective number of points is %2%") %
         n % G)
            .str());
    Matrix B(G, q);
    std::vector<int64_t> group;
    int64_t E = 0;
    // Replaces the row of the latest distinct point by the column-wise median of its duplicates. E
    // has already been advanced past that point, hence E - 1. A single row needs nothing, as its
    // outputs were copied when the point was met.
    auto reduce = [&]() {
      if (group.size() < 2) return;
      const int64_t count = static_cast<int64_t>(group.size());
      Matrix work(count, q);
      for (int64_t r = 0; r < count; ++r)
        for (int64_t c = 0; c < q; ++c) work(r, c) = s.outputs(group[static_cast<std::size_t>(r)], c);
      const int64_t row = (E - 1) % G;
      TA::medianOfDuplicates(q, count, work.data, work.ld, B.rowPtr(row), 1, linalg::CblasRowMajor);
    };
    for (int64_t k = 0; k < n; ++k) {
      const int64_t r = P[k];
      // Sorting has made equal points neighbours, so comparing with the previous row is enough.
      // All input columns are compared exactly, not just those in the sort list.
      bool duplicate = k > 0;
      if (duplicate)
        for (int64_t c = 0; c < s.inputs.cols && duplicate; ++c) duplicate = s.inputs(r, c) == s.inputs(P[k - 1], c);
      if (duplicate) {
        group.push_back(r);
        continue;
      }
      // The order matters: the previous point is reduced first, as it may be the last row of a
      // full block; then the block is handed over, and only then is the new row written. With G =
      // 12, the 13th distinct point is met while E is 12, which closes block 0 and starts block 1
      // at row 0.
      reduce();
      if (E > 0 && E % G == 0) normalizeCategoriaOutputs(E / G - 1, B);
      if (E > 0 && E % G == 0) B = Matrix(G, q);
      for (int64_t c = 0; c < q; ++c) B(E % G, c) = s.outputs(r, c);
      group.assign(1, r);
      ++E;
    }
    // No further distinct point follows to trigger these two steps, so the last group and the last
    // class are finished after the loop.
    reduce();
    normalizeCategoriaOutputs(m - 1, B);
    return;
  }
  for (int64_t l = 0; l < m; ++l) {
    Matrix B(G, q);
    for (int64_t i = 0; i < G; ++i)
      for (int64_t c = 0; c < q; ++c) B(i, c) = s.outputs(P[l * G + i], c);
    normalizeCategoriaOutputs(l, B);
  }
}

// Builds the normalizer of class l and stores its scaled outputs transposed, one row per used
// output and one column per grid point. The learning code therefore takes the number of grid
// points from the columns. If no output is used, the class keeps an empty matrix and create gives
// it no calculator.
void TensoredGPFactory::normalizeCategoriaOutputs(int64_t l, const Matrix& B) {
  std::shared_ptr<StdDataNormalizer> normalizer;
  if (normalizeOutput) {
    const Vector mean = outputMeanOption(problem->options);
    normalizer.reset(StdDataNormalizer::create(B, Vector(), mean, IndexVector()));
  } else {
    normalizer.reset(StdDataNormalizer::identity(B.cols));
  }
  outputNormalizers[static_cast<std::size_t>(l)] = normalizer;
  const IndexVector& used = normalizer->usedComponents();
  if (used.size == 0) return;
  Matrix out(used.size, B.rows);
  for (int64_t j = 0; j < used.size; ++j) {
    const int64_t c = used[j];
    for (int64_t i = 0; i < B.rows; ++i) out(j, i) = (B(i, c) - normalizer->mean()[c]) * normalizer->scale()[c];
  }
  categoriaOutputs[static_cast<std::size_t>(l)] = out;
}

// Writes the structure in dataset columns, with the categorical factors first. The selector
// already holds dataset columns, while the continuous factors must be mapped back from internal
// indices. Constant inputs are absent, as setTensorFactors dropped them.
std::string TensoredGPFactory::structureText() const {
  training_options::TensorFactorsOption::Decomposition d;
  for (const IndexVector& inputs : discreteClassSelector->inputs()) {
    training_options::TensorFactorsOption::TensorFactor f;
    for (int64_t k = 0; k < inputs.size; ++k) f.indices.push_back(static_cast<std::uint64_t>(inputs[k]));
    f.technique = TensorApproximationTechnique::DV;
    d.push_back(f);
  }
  for (const IndexVector& factor : tensorFactors) {
    training_options::TensorFactorsOption::TensorFactor f;
    for (int64_t k = 0; k < factor.size; ++k) f.indices.push_back(static_cast<std::uint64_t>(inputColumn(factor[k])));
    std::sort(f.indices.begin(), f.indices.end());
    f.technique = TensorApproximationTechnique::GP;
    d.push_back(f);
  }
  return training_options::tensorFactors().toString(d);
}

// ---- initial points ----------------------------------------------------------------------

TensoredGPCalculator* TensoredGPFactory::calculatorFor(const Parameters& p) const {
  std::unique_ptr<TensoredGPCalculator> c(
      TensoredGPCalculator::create(tensorFactors, factorPoints, currentOutputs, covariancePower));
  c->setModelParameters(p, false);
  return c.release();
}

// The bounds are kept as plain values, while covarianceVariance holds half their logarithm, so
// every comparison goes through 0.5 * log(bound). For a grid 0, 0.5, 1 and the power 2 the lower
// bound is 0.01 / 1 = 0.01 and the upper one is 2 / 0.25 = 8.
void TensoredGPFactory::initializeCovarianceBounds(Parameters& p) const {
  const int64_t d = static_cast<int64_t>(inputGrids.size());
  p.variancePriorA = p.variancePriorB = 2.0;
  p.lowerCovarianceVariance = Vector(d);
  p.upperCovarianceVariance = Vector(d);
  for (int64_t i = 0; i < d; ++i) {
    const Vector& g = inputGrids[static_cast<std::size_t>(i)];
    double hmin = 0.0, hmax = 0.0;
    gridSpacings(g, hmin, hmax);
    // The longest length scale allowed follows the extent of the grid, not its spacing: a
    // bound of a few spacings would forbid, on a fine grid, the long length scales that a
    // smooth response along that input needs.
    const double extent = g.size > 1 ? std::fabs(g[g.size - 1] - g[0]) : hmax;
    p.lowerCovarianceVariance[i] = 0.01 * std::pow(extent, -covariancePower);
    p.upperCovarianceVariance[i] = 2.0 * std::pow(hmin, -covariancePower);
  }
}

// Fills the bounds and the starting thetas, and returns true when the thetas come from the option.
// The result matters to makeInitialPoints, which tries no alternatives to given values.
bool TensoredGPFactory::initializeCovarianceVariance(Parameters& p) const {
  initializeCovarianceBounds(p);
  const int64_t d = static_cast<int64_t>(inputGrids.size());
  const std::vector<double> v = go::InitialTheta.parse(go::InitialTheta.effectiveText(problem->options));
  const std::string name = go::InitialTheta.name();
  const auto valueText = [&] { return toolbox::options::valueToString(problem->options.at(name)); };
  // A single value applies to all inputs, through the modulo below; a longer vector needs one
  // entry per internal input. Constant and categorical inputs do not count here, because they have
  // no grid.
  if (v.size() >= 2 && static_cast<int64_t>(v.size()) != d)
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Invalid dimensionality of the '%3%' vector given (%1% != %2%)") %
                  v.size() % d % name)
                     .str()));
  for (double x : v)
    if (!std::isfinite(x))
      QV_THROW(
          ex::WrongOptionException() << ex::ErrMessage(
              (qv::toolbox::text::classicFormat("Invalid value found in vector %1%=%2% ") % name % valueText()).str()));
  p.covarianceVariance = Vector(d);
  if (!v.empty()) {
    for (int64_t i = 0; i < d; ++i) {
      const double x = v[static_cast<std::size_t>(i) % v.size()];
      const double lo = 0.5 * std::log(p.lowerCovarianceVariance[i]), hi = 0.5 * std::log(p.upperCovarianceVariance[i]);
      if (x < lo || x > hi)
        QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                     (qv::toolbox::text::classicFormat(
                          "Invalid value found in vector %1%=%2%: the theta parameter for input #%3% should "
                          "be in range [%4%, %5%]") %
                      name % valueText() % i % lo % hi)
                         .str()));
      p.covarianceVariance[i] = x;
    }
    return true;
  }
  for (std::size_t j = 0; j < tensorFactors.size(); ++j)
    for (int64_t c = 0; c < tensorFactors[j].size; ++c) {
      const int64_t i = tensorFactors[j][c];
      const Vector& g = inputGrids[static_cast<std::size_t>(i)];
      const double k = static_cast<double>(tensorFactors[j].size), n = static_cast<double>(g.size);
      const double delta = std::fabs(g[g.size - 1] - g[0]);
      // Starts from the mean grid spacing to the power -p, shared among the k inputs of the
      // factor, and clamps it to the bounds. For the grid 0, 0.5, 1 with k = 1 and p = 2 this is
      // 4, stored as 0.5 * log(4), about 0.693.
      double theta = std::pow(delta / (n - 1.0), -covariancePower) / k;
      theta = std::min(std::max(theta, p.lowerCovarianceVariance[i]), p.upperCovarianceVariance[i]);
      p.covarianceVariance[i] = 0.5 * std::log(theta);
    }
  return false;
}

// Prepares a full parameter set for the current class. The magnitudes start at 0, which is a
// variance of 1, with one entry per output row. The nugget comes last, since finding it builds a
// calculator from everything set before.
bool TensoredGPFactory::initializeModelParameters(double kappa, Parameters& p) const {
  const bool given = initializeCovarianceVariance(p);
  p.covarianceMagnitude = Vector(currentOutputs.rows, 0.0);
  if (go::CoefficientsRegularization.readAndValidate(problem->options)) {
    double mean = 0.0;
    // A running mean of the output variances. With all magnitudes at 0 it is 1, so the rate
    // becomes -log(0.5), about 0.693. The cap stays just below 50, the value from which
    // checkOptimizationStep rejects a coordinate.
    for (int64_t i = 0; i < p.covarianceMagnitude.size; ++i)
      mean += (std::exp(2.0 * p.covarianceMagnitude[i]) - mean) / static_cast<double>(i + 1);
    p.magnitudePriorShape = 0.0;
    p.magnitudePriorRate = std::min(49.999999999999986, -std::log(0.5 * mean));
  }
  // A preliminary value of 0, because minimalRegularization can only build its calculator from a
  // complete set.
  p.regularization = Vector(1, 0.0);
  p.regularization[0] = minimalRegularization(kappa, p);
  return given;
}

// Without given thetas this yields six candidates, or one if no input has room to move. The clones
// keep the candidates independent of p.
void TensoredGPFactory::makeInitialPoints(const Parameters& p, bool given, std::vector<Vector>& points) const {
  points.clear();
  const Vector& t = p.covarianceVariance;
  if (given) {
    points.push_back(t.clone());
    return;
  }
  // The candidates span the length scales of up to a few grid spacings (0.01 h^-p with h
  // the largest spacing, never below the lower bound); longer ones are left to the
  // optimizer. Candidates spread out to the bound of the grid's extent would land the
  // noisy grids' searches, which start from the smallest nugget, in the basin that
  // interpolates the noise.
  Vector w(t.size);
  bool any = false;
  for (int64_t i = 0; i < t.size; ++i) {
    double hmin = 0.0, hmax = 0.0;
    gridSpacings(inputGrids[static_cast<std::size_t>(i)], hmin, hmax);
    const double span = std::max(p.lowerCovarianceVariance[i], 0.01 * std::pow(hmax, -covariancePower));
    // One sixth of the way from the start down to the span limit. For the grid 0, 0.5, 1 and the
    // power 2 the span is 0.01 / 0.25 = 0.04, so the step is (0.693 + 1.609) / 6, about 0.384.
    w[i] = (t[i] - 0.5 * std::log(span)) / 6.0;
    // A negative step, one of rounding size or a NaN becomes 0, which holds that input fixed over
    // the candidates. If that happens to all inputs, the six candidates would be identical and one
    // is enough.
    if (!(w[i] > t[i] * kEps)) w[i] = 0.0;
    any = any || w[i] != 0.0;
  }
  if (!any) {
    points.push_back(t.clone());
    return;
  }
  // Runs from the longest length scales to the starting theta itself, which comes last. With the
  // step 0.384 the values go from about -1.226 up to 0.693. searchInitialCovariance treats the
  // last candidate in a special way, so the order matters.
  for (int k = 0; k < 6; ++k) {
    Vector v(t.size);
    for (int64_t i = 0; i < t.size; ++i) v[i] = t[i] - static_cast<double>(5 - k) * w[i];
    points.push_back(v);
  }
}

// Returns half the logarithm of the nugget that lifts the smallest eigenvalue of the grid
// covariance to the largest divided by kappa, but no less than a floor that grows with the grid
// size. With a largest eigenvalue of 10, a smallest of 0 and kappa = 1e6 the nugget is 1e-5 and
// the result about -5.76.
double TensoredGPFactory::minimalRegularization(double kappa, const Parameters& p) const {
  std::unique_ptr<TensoredGPCalculator> c(calculatorFor(p));
  const int64_t N = currentOutputs.cols;
  std::atomic<double> lo(kInf), hi(0.0);
  const std::vector<Vector>& eigenvalues = c->posterior.factorEigenvalues;
  // The eigenvalues of the grid covariance are products of factor eigenvalues, so they are
  // enumerated without forming the matrix. Each chunk moves its own iterator to its first index
  // and merges its extremes once at the end, which keeps the atomics out of the inner loop.
  par::parallelFor(
      N,
      [&](int64_t first, int64_t last) {
        TA::TensorGridIterator it(eigenvalues);
        it.advance(first);
        double a = kInf, b = 0.0;
        for (int64_t k = first; k < last; ++k) {
          const double v = it.next();
          a = std::min(a, v);
          b = std::max(b, v);
        }
        atomicMin(lo, a);
        atomicMax(hi, b);
      },
      par::planStaticParFor(N, 0));
  // Rounding can push a zero eigenvalue slightly below zero; it is counted as zero.
  const double lambdaMin = std::max(lo.load(), 0.0), lambdaMax = hi.load();
  const double floor = std::log((static_cast<double>(N) * static_cast<double>(N) + 10.0) * kEps);
  const double level = std::log(std::max(kEps, lambdaMax / std::max(kappa, 1.01) - lambdaMin));
  return 0.5 * std::max(level, floor);
}

double TensoredGPFactory::roundingFloor() const {
  // The model never factors the covariance of the whole grid: it solves in the eigenbasis
  // of the factors, and it cannot break down as the nugget shrinks (rounded eigenvalues
  // below zero count as zero, so every divisor stays at least the nugget). The nugget only
  // has to dominate the rounding of that covariance. A symmetric eigendecomposition is
  // exact for its matrix perturbed by about eps times its norm; a factor of n points and
  // unit variance has a norm of at most n, so through the Kronecker product each factor
  // adds at most eps N, and the floor is eps N times the number of factors. The floor
  // (N^2 + 10) eps of minimalRegularization, the margin of a Cholesky factorization of all
  // N points, stays the base of the starts' nuggets.
  const double N = static_cast<double>(currentOutputs.cols);
  // For 12 grid points and two factors this is 0.5 * log(24 eps), about -16.4, while the floor of
  // minimalRegularization is 0.5 * log(154 eps), about -15.5. The optimizer can therefore go below
  // the nugget of the starts.
  return 0.5 * std::log(static_cast<double>(factorPoints.size()) * N * kEps);
}

// Returns the negative log-likelihood, so smaller is better. A numerical failure becomes NaN,
// which callers test with isfinite; the training error is then possibly not written, so they
// preset it or look at the likelihood first. Running out of memory is rethrown, and its handlers
// must stand before the general one.
double TensoredGPFactory::calculateLikelihood(const Parameters& p, double* error) const {
  try {
    std::unique_ptr<TensoredGPCalculator> c(calculatorFor(p));
    const double l = c->calculateLikelihood();
    if (error) *error = c->calculateTrainingError();
    return l;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ex::OutOfMemoryException&) {
    throw;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    log(vex::qx::ILog::Debug,
        "Likelihood calculation failed: " + (what.empty() ? std::string("no reason given") : what));
    return std::numeric_limits<double>::quiet_NaN();
  }
}

// Tries the candidate thetas and writes the best one to out, returning its negative
// log-likelihood. If no candidate passes, it returns infinity and leaves out untouched. A stop
// request ends the search after the current candidate, with the best result so far.
double TensoredGPFactory::searchInitialCovariance(double s, Parameters& out) const {
  const double epsilon = go::WellConditionedErrorLevel.readAndValidate(problem->options);
  // Each unit of s lowers the allowed condition number by a factor of ten, down to 10 at the
  // least: a limit of 1e10 with s = 5 gives 1e5. In exact fit mode s has no effect here.
  const double kappa = std::max(10.0, readMaxConditionNumber(problem->options) * (exactFit ? 1.0 : std::pow(0.1, s)));
  Parameters R;
  const bool given = initializeModelParameters(kappa, R);
  std::vector<Vector> candidates;
  makeInitialPoints(R, given, candidates);
  double best = kInf;
  Parameters W = R.clone();
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    W.covarianceVariance.inject(candidates[k]);
    const std::string T = (qv::toolbox::text::classicFormat("theta=%1%") % thetaText(W.covarianceVariance)).str();
    // The added constant is half of log(10), so s multiplies the nugget by 10^s, in addition to
    // the effect of the smaller kappa. The nugget is computed anew for each candidate because the
    // eigenvalues depend on the thetas.
    const double r = minimalRegularization(kappa, W) + s * 1.151292546497023;
    for (int64_t i = 0; i < W.regularization.size; ++i) W.regularization[i] = r;
    try {
      log(vex::qx::ILog::Debug, (qv::toolbox::text::classicFormat("Testing covariance parameter value %1%") % T).str());
      // A last resort in exact fit mode: if nothing has passed before the last candidate, its
      // thetas are replaced by a value derived from the closest pair of distinct points within any
      // factor. Pairs closer than eps in squared distance are skipped, as they would make the
      // value explode.
      if (exactFit && k + 1 == candidates.size() && !std::isfinite(best)) {
        log(warningsLogLevel, "Covariance matrix for train dataset is degenerate, interpolation quality can be low");
        double q = kInf;
        for (const Matrix& points : factorPoints)
          for (int64_t a = 0; a < points.rows; ++a)
            for (int64_t b = a + 1; b < points.rows; ++b) {
              double d2 = 0.0;
              for (int64_t c = 0; c < points.cols; ++c)
                d2 += (points(a, c) - points(b, c)) * (points(a, c) - points(b, c));
              if (d2 > kEps) q = std::min(q, d2);
            }
        // With a smallest squared distance of 0.25 this is log(40), about 3.69, which an upper
        // bound of 8 cuts to about 1.04. If no pair was found, q is infinite and the clamp gives
        // the lower bound.
        const double rr = std::log(10.0 / q);
        // The half-log value clamped to the half-log bounds.
        for (int64_t i = 0; i < W.covarianceVariance.size; ++i)
          W.covarianceVariance[i] = std::min(std::max(rr, 0.5 * std::log(W.lowerCovarianceVariance[i])),
                                             0.5 * std::log(W.upperCovarianceVariance[i]));
      }
      double e = 0.0;
      const double L = calculateLikelihood(W, exactFit ? &e : nullptr);
      // The error test is written so that a NaN error fails it. The error is computed in exact fit
      // mode only; elsewhere it stays 0 and is not looked at.
      if (std::isfinite(L) && (!exactFit || epsilon > e)) {
        if (L < best) {
          best = L;
          R = W.clone();
        }
        log(vex::qx::ILog::Debug,
            (qv::toolbox::text::classicFormat("current log(likelihood)=%.10g (optimal %.10g)") % L % best).str());
      } else {
        log(vex::qx::ILog::Debug,
            (qv::toolbox::text::classicFormat("Covariance matrix for parameter %1% is ill conditioned") % T).str());
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const ex::OutOfMemoryException&) {
      throw;
    } catch (const std::exception& e) {
      log(warningsLogLevel,
          (qv::toolbox::text::classicFormat("Initialization for the covariance parameter %1% failed: %2%") % T %
           e.what())
              .str());
    }
    // Asked after the candidate has been evaluated, so a stop still leaves at least one candidate
    // tried.
    if (!problem->progress->watch(true)) break;
  }
  if (std::isfinite(best)) out = R.clone();
  return best;
}

// ---- learning ----------------------------------------------------------------------------

TensoredGPCalculator* TensoredGPFactory::learnCalculator(int64_t index) {
  const OptionsMap& o = problem->options;
  const double L = std::log10(readMaxConditionNumber(o));
  const int acceleration = go::Acceleration.readAndValidate(o);
  // g is the range of decades by which the starts relax the conditioning and f is the step between
  // them. With a limit of 1e10, an acceleration of 1 and neither modifier set, g is 9 and f is 5.
  double g = 0.0, f = 1.0;
  if (!exactFit) {
    const double M = go::MaxCovarianceConditionalityModifier.readAndValidate(o);
    if (!std::isnan(M))
      g = std::min(L, M);
    else
      g = std::max(acceleration <= 2 ? L - 1.0 : roundHalfEven(L / 2.0), 1.0);
    const double S = go::CovarianceConditionalityModifierStep.readAndValidate(o);
    f = !std::isnan(S) ? std::min(L, S) : std::max(roundHalfEven(L / 2.0), 1.0);
  }
  // For g = 9 and f = 5 this gives ceil(1.8) + 1 = 3 starts, at 0, 5 and 10 decades. In exact fit
  // mode a single start is made, since a larger nugget would work against interpolation.
  const int64_t n = exactFit ? 1 : static_cast<int64_t>(std::ceil(g / f)) + 1;
  // The methods below read the outputs from this member, so it must be set before any of them is
  // called, and two classes cannot be learned at the same time with one factory.
  currentOutputs = categoriaOutputs[static_cast<std::size_t>(index)];
  if (categoriaOutputs.size() > 1)
    log(defaultLogLevel, (qv::toolbox::text::classicFormat("Learning tensored GP model for the categoria #%1% of %2%") %
                          (index + 1) % categoriaOutputs.size())
                             .str());
  double best = kInf;
  Parameters B;
  for (int64_t i = 0; i < n; ++i) {
    log(defaultLogLevel,
        (qv::toolbox::text::classicFormat("Creating TGP model initial point #%1% of %2%") % (i + 1) % n).str());
    Parameters P;
    double v = searchInitialCovariance(static_cast<double>(i) * f, P);
    if (std::isfinite(v)) {
      bool changed = false;
      // At acceleration 5 the optimizer is skipped and the start is used as found;
      // optimizeLikelihood also has no budget entry for that level.
      if (acceleration < 5 && problem->progress->watch(true)) {
        log(defaultLogLevel,
            (qv::toolbox::text::classicFormat("Optimizing TGP model initial point #%1% of %2%") % (i + 1) % n).str());
        optimizeLikelihood(P);
        changed = true;
      }
      if (go::ApplyConstraint.readAndValidate(o) && problem->progress->watch(true)) {
        applyCovarianceConstraint(P);
        changed = true;
      }
      // The value from the search belongs to the old parameters, so it is recomputed after any
      // change. This may turn out NaN, and then the start is discarded.
      if (changed) v = calculateLikelihood(P, nullptr);
      if (std::isfinite(v) && v < best) {
        best = v;
        B = P.clone();
      }
    }
    if (!std::isfinite(v))
      log(defaultLogLevel,
          (qv::toolbox::text::classicFormat("TGP model cannot use initial point #%1% of %2%") % (i + 1) % n).str());
    else
      log(defaultLogLevel,
          (qv::toolbox::text::classicFormat("TGP model negative log(likelihood) is %.10g (optimal %.10g)") % v % best)
              .str());
    if (!problem->progress->watch(true)) break;
  }
  log(defaultLogLevel, "Finalizing TGP approximator creation...");
  if (!std::isfinite(best))
    QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage(
                 std::string("The TGP technique failed to create a reliable approximation of the training dataset.") +
                 (exactFit ? " Try setting the exact fit mode option off." : "")));
  if (go::TuneRegularization.readAndValidate(o) && (problem->progress->watch(true) || problem->progress->interrupted()))
    tuneRegularization(B);
  return calculatorFor(B);
}

// Minimizes the negative log-likelihood over the serialized parameters and writes the final point
// back to P. The acceleration must lie between 1 and 4, as it indexes the budget tables; higher
// levels get fewer evaluations.
void TensoredGPFactory::optimizeLikelihood(Parameters& P) const {
  const int a = go::Acceleration.readAndValidate(problem->options);
  static const int evaluations[] = {100, 75, 50, 25}, lineSearch[] = {30, 24, 18, 12};
  ConjugateGradient1D minimizer(evaluations[a - 1], lineSearch[a - 1], a);
  if (problem->progress) minimizer.log = problem->progress->rootLog();
  minimizer.objectiveName = "-log(likelihood)";
  Vector x;
  TensoredGPCalculator::serializeModelVariables(P, x);
  const Parameters base = P.clone();
  const auto objective = [&](const Vector& point, Vector& gradient) {
    double value = std::numeric_limits<double>::quiet_NaN();
    try {
      // A point is unpacked into a fresh clone of the starting set, so that whatever the
      // serialized vector does not carry, such as the bounds, keeps its value.
      Parameters q = base.clone();
      TensoredGPCalculator::deserializeModelVariables(point, q);
      std::unique_ptr<TensoredGPCalculator> c(calculatorFor(q));
      value = c->calculateLikelihood();
      Parameters g;
      c->calculateLikelihoodGradient(g);
      // The likelihood gradient leaves the prior's entries unset (NaN): the prior's
      // parameters are not trained, so with a prior their slope is 0, and the gradient
      // takes the layout of x.
      if (q.hasMagnitudePrior()) g.magnitudePriorShape = g.magnitudePriorRate = 0.0;
      Vector out;
      TensoredGPCalculator::serializeModelVariables(g, out);
      if (out.size != gradient.size) return std::numeric_limits<double>::quiet_NaN();
      for (int64_t k = 0; k < gradient.size; ++k) gradient[k] = out[k];
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const ex::OutOfMemoryException&) {
      throw;
    } catch (const std::exception&) {
    }
    return value;
  };
  const auto check = [&](double value, const Vector& point, const Vector& gradient) {
    return checkOptimizationStep(base, value, point, gradient);
  };
  // The covariance variances stay within their a priori bounds (outside them the model
  // refuses the parameters, and an unbounded step there is only a failed evaluation that
  // stalls the line search) and the regularization above the rounding floor: the
  // likelihood of a noise-free grid keeps rising as the nugget falls, and below that floor
  // its rise is rounding.
  Vector lower(x.size, -kInf), upper(x.size, kInf);
  // The serialized vector holds the thetas first, then the magnitudes, then the nuggets. This
  // index depends on that layout and must follow any change to the serialization. The magnitudes
  // get no limits.
  const int64_t d = P.covarianceVariance.size, regularizationAt = d + P.covarianceMagnitude.size;
  for (int64_t q = 0; q < d; ++q) {
    lower[q] = 0.5 * std::log(P.lowerCovarianceVariance[q]);
    upper[q] = 0.5 * std::log(P.upperCovarianceVariance[q]);
  }
  const double floor = roundingFloor();
  for (int64_t r = 0; r < P.regularization.size; ++r) lower[regularizationAt + r] = floor;
  minimizer.minimize(objective, x, check, lower, upper);
  TensoredGPCalculator::deserializeModelVariables(x, P);
}

// Decides whether the optimizer may accept a point. The cheap tests on the numbers come first,
// before any calculator is built. An exception from building or checking the model counts as a
// rejection, except for lack of memory.
bool TensoredGPFactory::checkOptimizationStep(const Parameters& base, double value, const Vector& x,
                                              const Vector& gradient) const {
  if (!std::isfinite(value)) return false;
  for (int64_t i = 0; i < x.size; ++i)
    if (!std::isfinite(x[i]) || x[i] >= 50.0 || !std::isfinite(gradient[i])) return false;
  try {
    const OptionsMap& o = problem->options;
    Parameters q = base.clone();
    TensoredGPCalculator::deserializeModelVariables(x, q);
    std::unique_ptr<TensoredGPCalculator> c(
        TensoredGPCalculator::create(tensorFactors, factorPoints, currentOutputs, covariancePower));
    // Records whether the parameters are already in the calculator, so that the eigenvalue test
    // below does not repeat the decomposition done for the training error.
    bool installed = false;
    if (exactFit) {
      c->setModelParameters(q, false);
      installed = true;
      if (c->calculateTrainingError() >= go::WellConditionedErrorLevel.readAndValidate(o)) return false;
    } else {
      c->validateModelParameters(q);
    }
    const auto check = readRegularizationAlgorithm(o);
    if (check == go::CovarianceMatrixRegularizationAlgorithm::CheckMinRegularization) {
      const double rmin = minimalRegularization(readMaxConditionNumber(o), q);
      for (int64_t i = 0; i < q.regularization.size; ++i) {
        const double h = q.regularization[i];
        // The nugget may fall short of the required minimum by up to a tenth: half of log(1.1),
        // about 0.048, is the tolerance on the half-log scale.
        if (rmin - 0.5 * std::log(1.1) > h) {
          log(vex::qx::ILog::Debug,
              (qv::toolbox::text::classicFormat(
                   "covariance matrix is ill conditioned, regularization level %1% < %2% (delta %3%)") %
               h % rmin % (rmin - h))
                  .str());
          return false;
        }
      }
    } else if (check == go::CovarianceMatrixRegularizationAlgorithm::CheckMinEigenvalue) {
      const double e = go::MinEigenvalue.readAndValidate(o);
      // A limit of 0 switches this test off and saves the decomposition.
      if (e != 0.0) {
        if (!installed) c->setModelParameters(q, false);
        double lambda = kInf;
        // This looks at the eigenvalues of the individual factors, not at their products and
        // without the nugget.
        for (const Vector& l : c->posterior.factorEigenvalues)
          for (int64_t k = 0; k < l.size; ++k) lambda = std::min(lambda, l[k]);
        if (lambda < e) {
          log(vex::qx::ILog::Debug,
              (qv::toolbox::text::classicFormat(
                   "minimal eigenvalue of the covariance matrix is too small %1% < %2% (delta %3%)") %
               lambda % e % (e - lambda))
                  .str());
          return false;
        }
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ex::OutOfMemoryException&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

// Lists the factors whose covariance leaves too many points with too few correlated neighbours,
// and returns their number. Type 0 compares the sum of a row with a bound; type 1 counts the
// entries above exp(-multiplier). The calculator must already have its parameters installed, since
// the factor covariances are read from its posterior.
int64_t TensoredGPFactory::findConstraintViolations(const TensoredGPCalculator& c,
                                                    std::vector<int64_t>& violations) const {
  violations.clear();
  const OptionsMap& o = problem->options;
  const double ratio = go::MaxConstraintFailRatio.readAndValidate(o);
  const auto type = go::ConstraintType.readAndValidate(o);
  for (std::size_t j = 0; j < c.posterior.factorCovariances.size(); ++j) {
    const Matrix& K = c.posterior.factorCovariances[j];
    int64_t failing = 0;
    for (int64_t r = 0; r < K.rows; ++r) {
      if (static_cast<int>(type) == 0) {
        double sum = 0.0;
        for (int64_t s = 0; s < K.cols; ++s) sum += K(r, s);
        if (sum < go::MinExponentialBound.readAndValidate(o)) ++failing;
      } else if (static_cast<int>(type) == 1) {
        int64_t count = 0;
        for (int64_t s = 0; s < K.cols; ++s)
          if (K(r, s) > std::exp(-go::SigmaSquaredMultiplier.readAndValidate(o))) ++count;
        if (count < go::MinNumberPointsInKernel.readAndValidate(o)) ++failing;
      }
    }
    // The allowed number of failing rows is rounded down: with 10 rows and a ratio of 0.25 two may
    // fail, and the third makes the factor a violation.
    if (failing > static_cast<int64_t>(std::floor(static_cast<double>(K.rows) * ratio)))
      violations.push_back(static_cast<int64_t>(j));
  }
  return static_cast<int64_t>(violations.size());
}

// Moves the thetas step by step to relieve the violated factors, as long as the likelihood stays
// close to its starting value. P is left alone if nothing is violated at the start.
void TensoredGPFactory::applyCovarianceConstraint(Parameters& P) const {
  std::vector<int64_t> violations;
  std::unique_ptr<TensoredGPCalculator> c(calculatorFor(P));
  if (findConstraintViolations(*c, violations) == 0) return;
  const double l0 = c->calculateLikelihood();
  Parameters W = P.clone();
  const Vector& t = P.covarianceVariance;
  int64_t mIdx = 0, tIdx = 0;
  for (int64_t i = 1; i < t.size; ++i) {
    if (t[i] > t[mIdx]) mIdx = i;
    if (t[i] < t[tIdx]) tIdx = i;
  }
  // The first step is a fifth of the spread of the thetas and at least 0.2: thetas between 0 and 3
  // give 0.6.
  double J = std::max(std::fabs(t[mIdx] - t[tIdx]) / 5.0, 0.2);
  const double limit = go::WellConditionedErrorLevel.readAndValidate(problem->options);
  int64_t k = 0;
  for (int iteration = 0; iteration < 100; ++iteration) {
    bool violated = false, near = false;
    try {
      std::unique_ptr<TensoredGPCalculator> w(calculatorFor(W));
      const double e = exactFit ? w->calculateTrainingError() : 0.0;
      violated = findConstraintViolations(*w, violations) > 0;
      // In exact fit mode a trial whose error exceeds the limit, or is NaN, is not taken over into
      // P. Other trials replace P, so P ends as the last one taken over. It gets a clone because W
      // goes on changing.
      if (!(exactFit && !(e <= limit))) {
        const double l = w->calculateLikelihood();
        // True while the constraint is still violated and the likelihood has moved by less than a
        // tenth of its starting value, which means there is room for a further step downwards.
        near = violated && std::fabs((l - l0) / l0) < 0.1;
        P = W.clone();
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const ex::OutOfMemoryException&) {
      throw;
    } catch (const std::exception&) {
      break;
    }
    int64_t b = -1;
    const Vector& v = W.covarianceVariance;
    // Picks the input with the largest theta, that is the shortest length scale: among the
    // violated factors if there are any, otherwise among all inputs.
    if (violated) {
      for (int64_t f : violations)
        for (int64_t q = 0; q < tensorFactors[static_cast<std::size_t>(f)].size; ++q) {
          const int64_t i = tensorFactors[static_cast<std::size_t>(f)][q];
          if (b < 0 || v[i] > v[b]) b = i;
        }
    } else {
      b = 0;
      for (int64_t i = 1; i < v.size; ++i)
        if (v[i] > v[b]) b = i;
    }
    const double lo = 0.5 * std::log(W.lowerCovarianceVariance[b]), hi = 0.5 * std::log(W.upperCovarianceVariance[b]);
    // Lowering the theta lengthens the correlation and works against the violation, so the step
    // grows by 1.2 up to 2. If a full step would cross the lower bound, the theta goes up instead,
    // by at most half the distance to the upper bound. The writes through v change W itself.
    if (near) {
      J = std::min(1.2 * J, 2.0);
      if (v[b] >= lo + J) {
        v[b] -= J;
      } else {
        v[b] += std::min(0.3 * J, (hi - v[b]) / 2.0);
        ++k;
      }
    } else {
      // Otherwise the search backs up with a shorter step, never under 0.2. Together with the
      // upward moves above these turns are counted, and the search ends here once the count
      // reaches ten.
      if (++k >= 10) break;
      J = std::max(0.3 * J, 0.2);
      if (v[b] <= hi - J)
        v[b] += J;
      else
        v[b] -= std::min(0.3 * J, (v[b] - lo) / 2.0);
    }
  }
}

// Compares the parameters q with a reference likelihood l and training error e. A reference that
// is not finite switches its own comparison off. The error may grow by a relative tolerance: with
// 0.1 and e = 0.02 up to 0.022 passes. The likelihood may not move beyond its tolerance in either
// direction, so a large improvement is refused as well.
bool TensoredGPFactory::isAcceptableModel(const Parameters& q, double l, double e) const {
  const OptionsMap& o = problem->options;
  double e2 = std::numeric_limits<double>::quiet_NaN();
  const double l2 = calculateLikelihood(q, &e2);
  if (!std::isfinite(l2) || !std::isfinite(e2)) return false;
  if (exactFit && e2 > go::WellConditionedErrorLevel.readAndValidate(o)) return false;
  if (std::isfinite(e) && e2 - e > go::TrainErrorAccuracy.readAndValidate(o) * e) return false;
  if (!std::isfinite(l)) return true;
  return !(std::fabs(l - l2) > go::LikelihoodAccuracy.readAndValidate(o) * std::fabs(l));
}

// Looks for a larger nugget that leaves the error and the likelihood of the model nearly
// unchanged. Nothing is done if a nugget already exceeds 1, that is 0 on the half-log scale.
void TensoredGPFactory::tuneRegularization(Parameters& B) const {
  for (int64_t i = 0; i < B.regularization.size; ++i)
    if (B.regularization[i] > 0.0) return;
  double e = std::numeric_limits<double>::quiet_NaN();
  const double l = calculateLikelihood(B, &e);
  Vector R = B.regularization.clone();
  // The largest value considered, a nugget of 1, is tried first; if it passes, no search is
  // needed.
  B.regularization.fill(0.0);
  if (isAcceptableModel(B, l, e)) return;
  Vector D(R.size);
  // The first step goes half the way from the current value to 0 and is halved each time. From -16
  // the first trial is -8; if it passes and -4 is refused, the next is -6.
  for (int64_t i = 0; i < R.size; ++i) D[i] = -R[i] / 2.0;
  const double minChange = go::MinHyperparametersChange.readAndValidate(problem->options);
  for (int iteration = 0; iteration < 100; ++iteration) {
    for (int64_t i = 0; i < R.size; ++i) B.regularization[i] = R[i] + D[i];
    // R holds the largest value accepted so far, and a refused trial leaves it in place. The clone
    // is needed because the next trial overwrites the elements of B.
    if (isAcceptableModel(B, l, e)) R = B.regularization.clone();
    bool small = true;
    for (int64_t i = 0; i < R.size; ++i) {
      D[i] /= 2.0;
      small = small && std::fabs(D[i]) < (std::fabs(B.regularization[i]) + 1.0) * minChange;
    }
    if (small) break;
  }
  // B may still hold a refused trial, so the last accepted value, or the original one if none
  // passed, is put back.
  B.regularization = R;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
