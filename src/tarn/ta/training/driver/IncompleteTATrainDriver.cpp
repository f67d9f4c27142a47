/*
 * Trains an approximation for samples that fill a grid of single inputs wholly or partly, and
 * classifies how close a sample is to such a grid. Training first looks at categorical inputs: if
 * there are some, the job goes to a spline driver or a class-wise driver. Otherwise it validates
 * the data and options, lets a count-based classification refuse unsuitable samples, and builds
 * and reports the model. A second, stricter classification takes tensor factors into account and
 * compares actual points. Grid sizes come from a guarded product in which 0 stands for too large.
 */
#include "tarn/ta/training/driver/IncompleteTATrainDriver.h"

#include "tarn/common/input/EncodingOptions.h"
#include "tarn/spline/training/TSplineTrainDriver.h"
#include "tarn/ta/training/IncompleteTensorApproximatorFactory.h"
#include "tarn/ta/training/TensorStructure.h"
#include "tarn/model/SampleValidation.h"
#include "tarn/train/classes/DiscreteClassesTrainDriver.h"
#include "tarn/train/framework/TrainedModelReport.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"

#include <boost/format.hpp>

#include <cmath>
#include <new>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
namespace to = training_options;
namespace tao = ta_options;
using linalg::IndexVector;
using linalg::Matrix;
using C = IncompleteTATrainDriver::CartesianStructureEstimation;

namespace {

using RealDetails =
    TrainDriverRealDetails<IncompleteTATrainDriver, IncompleteTATrainDriver::IncompleteTATrainDriverDetails>;

// The largest product that guardedProduct returns, 2^62 - 1.
const uint64_t kGuard = (uint64_t(1) << 62) - 1;

void logLine(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& text) {
  if (log) log->log(level, text.c_str());
}

// Being noreturn, it can end a catch block in functions that must return a value.
[[noreturn]] void outOfMemory() {
  QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage(
               "Out of memory error: please consider reducing training dataset size."));
}

// The product of the counts, 0 when it would reach 2^62.
uint64_t guardedProduct(const IndexVector& counts) {
  // guard holds the limit divided by the counts so far and drops to 0 once their product exceeds
  // it. The test comes before the multiplication, so product cannot overflow. A count of 0 also
  // gives 0, and an empty list gives 1.
  uint64_t product = 1, guard = kGuard;
  for (int64_t i = 0; i < counts.size; ++i) {
    const uint64_t c = static_cast<uint64_t>(counts[i]);
    if (c == 0) return 0;
    guard /= c;
    if (guard == 0) return 0;
    product *= c;
  }
  return product;
}

}  // namespace

// train casts details to RealDetails without a check, so the object created here must keep that
// type.
IncompleteTATrainDriver::IncompleteTATrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : LoggedTraining(log, progress), details(new RealDetails()) {}

IncompleteTATrainDriver::~IncompleteTATrainDriver() = default;

// No columns give the empty product 1. A result of 0 means either no rows or a product beyond the
// guard, so callers must handle it before comparing sizes.
uint64_t IncompleteTATrainDriver::fullFactorialSize(const Matrix& X) {
  if (X.cols == 0) return 1;
  if (X.rows == 0) return 0;
  return guardedProduct(TA::countUniqueColumnValues(X));
}

// Judges by counts alone and does not look at which combinations are present. With 5 rows and
// counts 3 and 2, P is 6: an incomplete factorial if D is above 6, otherwise no product, since 5 <
// 3 * 2.
C IncompleteTATrainDriver::feasibleCartesianStructure(const Matrix& X, const opt::OptionsMap& settings) {
  try {
    if (X.rows == 0 || X.cols == 0) return C::NoCartesianProduct;
    const IndexVector counts = TA::countUniqueColumnValues(X);
    const uint64_t P = guardedProduct(counts);
    if (P == 0) return C::NoCartesianProduct;
    int64_t largest = 0, smallest = counts[0];
    for (int64_t i = 0; i < counts.size; ++i) {
      largest = std::max(largest, counts[i]);
      smallest = std::min(smallest, counts[i]);
    }
    const uint64_t N = static_cast<uint64_t>(X.rows), D = tao::MaximalDictionarySize.readAndValidate(settings);
    // Tested before the dictionary limit, so a grid with as many points as combinations is
    // accepted whatever its size.
    if (P == N) return C::FullFactorial;
    if (P < D) return C::IncompleteFullFactorial;
    if (N < static_cast<uint64_t>(largest) * static_cast<uint64_t>(smallest)) return C::NoCartesianProduct;
    return C::FeasibleCartesianProduct;
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
}

// Without factors the sample is measured against the grid of single columns. With factors, each
// one of several columns is measured against the grid of its own columns.
C IncompleteTATrainDriver::checkCartesianStructure(const Matrix& X, const TATrainDriver::TensorFactors& factors,
                                                   const opt::OptionsMap& settings) {
  if (X.rows == 0 || X.cols == 0) return C::NoCartesianProduct;
  const uint64_t N = static_cast<uint64_t>(X.rows), D = tao::MaximalDictionarySize.readAndValidate(settings);
  try {
    if (factors.empty()) {
      const uint64_t c = fullFactorialSize(X);
      // No grid at all, or several points of one combination (every input constant).
      if (c == 0 || (c == 1 && N > 1)) return C::NoCartesianProduct;
      // Equal numbers do not prove a full grid, since a repeated point can hide a missing one. The
      // validation compares the points, and on failure the proximity test below decides.
      if (c == N) {
        std::vector<IndexVector> single;
        for (int64_t j = 0; j < X.cols; ++j) {
          IndexVector one(1);
          one[0] = j;
          single.push_back(one);
        }
        if (TA::validateTensorStructure(X, single, false, IndexVector()).first) return C::FullFactorial;
      }
      // F is the excess exponent in c = N^(1 + F): 0 when the grid has as many combinations as
      // there are points, 0.5 for 100 points in a grid of 1000.
      const double F = std::log(static_cast<double>(c)) / std::log(static_cast<double>(N)) - 1.0;
      if (F < tao::ProximityTresholdMain.readAndValidate(settings) && c < D) return C::IncompleteFullFactorial;
      return C::NoCartesianProduct;
    }
    bool multi = false;
    for (const auto& f : factors) multi = multi || f.indices.size() > 1;
    // With single-column factors only, the answer rests on the factors given and not on the points
    // of X.
    if (!multi) return C::FullFactorial;
    const uint64_t full = fullFactorialSize(X);
    for (std::size_t i = 0; i < factors.size(); ++i) {
      const auto& f = factors[i];
      if (f.indices.size() == 1) continue;
      std::vector<int64_t> others;
      for (std::size_t k = 0; k < factors.size(); ++k)
        if (k != i)
          for (const auto j : factors[k].indices) others.push_back(static_cast<int64_t>(j));
      std::vector<int64_t> rows;
      // Keeps the rows that agree with row 0 on all columns outside the factor. In a product these
      // rows run through the factor's own points, and row 0 is among them, so the slice is not
      // empty.
      for (int64_t r = 0; r < X.rows; ++r) {
        bool same = true;
        for (const int64_t j : others) same = same && X(r, j) == X(0, j);
        if (same) rows.push_back(r);
      }
      Matrix slice(static_cast<int64_t>(rows.size()), static_cast<int64_t>(f.indices.size()));
      for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t j = 0; j < f.indices.size(); ++j)
          slice(static_cast<int64_t>(r), static_cast<int64_t>(j)) = X(rows[r], static_cast<int64_t>(f.indices[j]));
      const uint64_t m = guardedProduct(TA::countUniqueColumnValues(slice));
      if (m != 0) {
        // The same measure inside the factor: 4 points whose two columns have 3 values each give m
        // = 9 and F of about 0.585.
        const double F = std::log(static_cast<double>(m)) / std::log(static_cast<double>(slice.rows)) - 1.0;
        if (F < tao::ProximityTresholdInner.readAndValidate(settings)) continue;
        // full is 0 when the whole grid exceeds the guard, so it must be tested before the
        // comparison with D. The first factor far from its own grid settles the answer.
        if (m < D && full > 0 && full < D) return C::IncompleteMultidimensionalFactorial;
      }
      return C::MultidimensionalFactorial;
    }
    // Reached when each factor of several columns is close to its own grid, so only the size of
    // the whole grid decides.
    return full > 0 && full < D ? C::IncompleteMultidimensionalFactorial : C::MultidimensionalFactorial;
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
}

// The caller owns the returned function. Until release a unique_ptr holds it, so an exception on
// the way frees it.
SomeFunction* IncompleteTATrainDriver::train(const Matrix& X, const Matrix& Y, const SupplementaryData& supplementary,
                                             opt::OptionsMap& results) {
  beforeTrain(X, Y, results);
  // The options are validated as a whole before any single one is read below.
  opt::Registry::instance()->validate(options);
  RealDetails& own = static_cast<RealDetails&>(*details);
  const std::shared_ptr<ProgressCallback> callback = trainingCallback(own.progress, *this, options);
  vex::qx::ILog* log = callback->rootLog();
  const vex::qx::ILog::ELogLevel level = encoding_options::trainingLogLevel().readAndValidate(options);
  const IndexVector discrete = DiscreteClassesTrainDriver::readDiscreteVariables(options);
  // This branch returns before the data, regularization and structure checks below, so those apply
  // only to samples without categorical inputs.
  if (discrete.size > 0) {
    std::unique_ptr<SomeFunction> model;
    // One continuous input is left, so the task goes to the one-dimensional spline driver instead
    // of a tensor model.
    if (discrete.size + 1 == X.cols) {
      logLine(log, level,
              "All tensor factors except one are categorical. Switching to 'Splines with Tension' approximation...");
      model.reset(trainWithSubDriver(
          std::unique_ptr<BasicTrainDriver>(new TSplineTrainDriver(callback->rootLog(), callback->rootProgress())),
          options, X, Y, results));
    } else {
      // The class-wise training keeps the caller's weights and noise variances.
      DiscreteClassesTrainDriver classes(callback, own.generator, &own);
      logLine(log, level, "Creating tensor approximation with respect to categorical variables");
      classes.setOptions(options);
      model.reset(classes.train(X, Y, supplementary, results));
      // The seed is read from the class-wise driver's own options after training and copied to the
      // results only if it is set there.
      if (to::SeedValue.findValue(classes.options) != classes.options.end())
        results[to::SeedValue.name()] = opt::OptionValue(to::SeedValue.readAndValidate(classes.options));
    }
    return model.release();
  }
  std::string reasons;
  if (!validateSupplementaryData(X, Y, supplementary, reasons, false))
    QV_THROW(ex::WrongDataException() << ex::ErrMessage(reasons));
  const std::string why = TA::validateRegularization(X.cols, options);
  if (!why.empty()) QV_THROW(ex::WrongOptionException() << ex::ErrMessage(why));
  // Both refused kinds throw, including the one where a product of wider factors is still
  // possible, because this technique works on one-dimensional factors only.
  switch (feasibleCartesianStructure(X, options)) {
    case C::NoCartesianProduct:
    case C::FeasibleCartesianProduct:
      QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage(
                   "The input dataset given is not incomplete Cartesian product of 1-dimensional subsets"));
    case C::FullFactorial:
    case C::IncompleteFullFactorial:
      break;
    // The count-based check does not return the multidimensional kinds, so a value arriving here
    // is treated as unknown.
    default: {
      ex::UnknownEnumerator e;
      QV_THROW(e << ex::ErrName("kind of the input dataset structure"));
    }
  }
  logLine(log, level, "Creating incomplete tensor approximation");
  // A request for error predictors only causes a warning, and training goes on without them.
  if (to::ErrorPredictors.readAndValidate(options))
    logLine(log, vex::qx::ILog::Warn, "No accuracy evaluation available for incomplete tensor approximation");
  std::unique_ptr<SomeFunction> model;
  try {
    Sample sample{X, Y, supplementary};
    ApproximationProblemDefinition problem(unsplitDataset(sample), options, emptyRandomGenerator(), callback,
                                           makeMatrixCache());
    model.reset(TA::IncompleteTensorApproximatorFactory::train(problem));
    reportTrainedModel(
        model.get(), X, Y, problem.results, *callback, options, log,
        {"Finalizing incomplete tensor approximator creation...", "Incomplete tensor approximator successfully created",
         "Failed to create incomplete tensor approximator"},
        results);
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
  return model.release();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
