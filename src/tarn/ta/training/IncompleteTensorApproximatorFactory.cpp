/*
 * Trains a model of cubic-spline factors, one per varying input, on a sample that may cover only
 * part of the full grid of its input values. The static entry point builds a factory, runs the fit
 * and wraps a copy of the result in normalizers. Grid preparation comes first: it finds the axes,
 * spreads the outputs over the flat grid, lists the known or absent nodes, then builds factors and
 * first coefficients. The later fits rely on that state, above all on flat grid indices in which
 * the first axis varies fastest. Regularization is settled between the first refit and the last.
 */
#include "tarn/ta/training/IncompleteTensorApproximatorFactory.h"

#include "core/ILog.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/normalization/MinmaxApplicator.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"
#include "tarn/model/WeightedStatistics.h"
#include "tarn/ta/CubicSplineTensorFactor.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/ta/training/TensorStructure.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionVector.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
namespace to = training_options;
namespace tao = ta_options;
using linalg::FNDArray;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;

namespace {

void logAt(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& text) {
  if (log) log->log(level, text.c_str());
}

std::string regularizationText(const opt::OptionsMap& settings) {
  return opt::valueToString(tao::Regularization.readValue(settings));
}

}  // namespace

std::vector<double> readRegularization(const opt::OptionsMap& settings, int64_t inputs) {
  std::vector<double> values = tao::Regularization.parse(regularizationText(settings));
  // An empty vector or a single value is not tied to particular inputs, so there is no entry to
  // drop for a categorical one.
  if (values.size() < 2) return values;
  const auto it = settings.find("//CategoriaModelTraining/CategoricalVariables");
  if (it == settings.end()) return values;
  std::vector<unsigned int> categorical = to::discreteVariables().parse(opt::valueToString(it->second));
  // Sorting and removing repeats lets the size test below count distinct inputs, and makes a
  // categorical index listed twice erase one entry, not two.
  std::sort(categorical.begin(), categorical.end());
  categorical.erase(std::unique(categorical.begin(), categorical.end()), categorical.end());
  // Only a vector of one value per input of the whole sample (these inputs and the
  // categorical ones) has entries to remove.
  if (inputs >= 0 && values.size() != static_cast<std::size_t>(inputs) + categorical.size()) return values;
  // Erasing from the highest index down keeps the lower indices valid. With values [1,2,3] and
  // categorical inputs 1 and 7, index 7 is past the end and skipped, then index 1 goes, leaving
  // [1,3].
  for (auto k = categorical.rbegin(); k != categorical.rend(); ++k)
    if (*k < values.size()) values.erase(values.begin() + static_cast<std::ptrdiff_t>(*k));
  return values;
}

// The values are read with the same categorical removal as in training, so the size tested here is
// the size the fit will use. The result is a message and not an exception; initialize() turns a
// non-empty one into a throw.
std::string validateRegularization(int64_t n, const opt::OptionsMap& settings) {
  const std::string name = tao::Regularization.name();
  try {
    const std::vector<double> values = readRegularization(settings, n);
    const int64_t size = static_cast<int64_t>(values.size());
    if (size != 0 && size != 1 && size != n)
      return (qv::toolbox::text::classicFormat(
                  "The vector option %1%=%2% has invalid size %3%. Valid sizes are: 0, 1, %4%.") %
              name % regularizationText(settings) % size % n)
          .str();
    // NaN needs its own test because its comparisons are false. The upper bound rejects infinity,
    // while zero is accepted.
    for (const double v : values)
      if (std::isnan(v) || v < 0 || v > std::numeric_limits<double>::max())
        return (qv::toolbox::text::classicFormat("The vector option %1%=%2% contains invalid value %3%") % name %
                regularizationText(settings) % v)
            .str();
  } catch (const std::exception& e) {
    // A text that cannot be parsed ends up here, so callers handle it like a wrong size or value.
    return "Can't read option " + name + ": " + e.what();
  }
  return std::string();
}

IncompleteTensorApproximatorFactory::IncompleteTensorApproximatorFactory(const opt::OptionsMap* options)
    : TensorApproximatorFactoryBase<IncompleteTensorApproximator>(options) {
  // The options pointer is dereferenced here, so it must not be null.
  logLevel = encoding_options::trainingLogLevel().readAndValidate(*options);
}

// Dispatches on incompleteFit. prepareGrid() clears the flag around its call so that the grid,
// with its holes filled, is solved as a complete one; otherwise the iterative fit runs without a
// FitControl.
bool IncompleteTensorApproximatorFactory::calculateCoefficients() {
  if (!incompleteFit) return TensorApproximator::calculateCoefficients();
  return optimizeRegressionCoefficients(nullptr, vex::qx::ILog::Info);
}

IncompleteTensorApproximator::FitControl IncompleteTensorApproximatorFactory::fitControl() const {
  FitControl control;
  control.log = log();
  // The lambdas hold this local shared pointer and not the factory, so the callback stays alive as
  // long as any copy of the control does.
  const std::shared_ptr<ProgressCallback> callback = progressCallback;
  control.proceed = [callback](bool force) { return callback->watch(force); };
  control.stopMessage = [callback]() { return callback->stopMessage(); };
  control.training = true;
  return control;
}

// Makes one axis per column of xv, with the sorted distinct values of the column as its nodes. A
// column 0.5, 0, 0.5, 1 gives the nodes 0, 0.5, 1. Values are compared exactly, so two that differ
// in the last bit become two nodes.
void IncompleteTensorApproximatorFactory::buildAxes(const Matrix& xv) {
  factorInputs_.clear();
  factorPoints.clear();
  for (int64_t m = 0; m < xv.cols; ++m) {
    IndexVector axis(1);
    // The index counts columns of xv, which holds the varying inputs only, not columns of the
    // original sample.
    axis[0] = m;
    factorInputs_.push_back(axis);
    std::vector<double> values(static_cast<std::size_t>(xv.rows));
    for (int64_t i = 0; i < xv.rows; ++i) values[static_cast<std::size_t>(i)] = xv(i, m);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    Vector points(static_cast<int64_t>(values.size()));
    for (std::size_t k = 0; k < values.size(); ++k) points[static_cast<int64_t>(k)] = values[k];
    factorPoints.push_back(points);
  }
}

// Walks the flat grid and the sorted sample rows together, as in a merge. A node that matches the
// current row takes its output, or the combined output of its repeats; a node without a match is a
// hole. It needs factorPoints from buildAxes() and the output normalizer to be ready.
void IncompleteTensorApproximatorFactory::fillGridOutputs(const Matrix& xv, const Matrix& y, const Vector& w) {
  const int64_t d = xv.cols, N = xv.rows, R = outputCount_;
  int64_t G = 1;
  for (const Vector& p : factorPoints) G *= p.size;
  IndexVector columns(d);
  for (int64_t m = 0; m < d; ++m) columns[m] = m;
  IndexVector order;
  // The walk below advances through the rows only on a match, so they have to come in flat grid
  // order: the last column is the main key and the first varies fastest.
  sortRowIndices(false, xv, columns, order);
  auto same = [&](int64_t a, int64_t b) {
    for (int64_t j = 0; j < d; ++j)
      if (!(xv(a, j) == xv(b, j))) return false;
    return true;
  };
  // Repeats are adjacent after sorting, so the distinct points number one plus the changes between
  // neighbours. Ten rows with one point given three times count as 8; an empty sample counts as 0.
  int64_t D = N > 0 ? 1 : 0;
  for (int64_t i = 1; i < N; ++i) D += !same(order[i - 1], order[i]);
  if (D < N)
    logAt(log(), vex::qx::ILog::Info,
          (qv::toolbox::text::classicFormat(
               "Some duplicated input points found: %1% input points given, whereas effective number of "
               "points is %2%") %
           N % D)
              .str());
  logAt(
      log(), logLevel,
      (qv::toolbox::text::classicFormat("There are known observations for the %1% out of %2% full factorial points.") %
       D % G)
          .str());
  Matrix normalized(N, R);
  for (int64_t r = 0; r < N; ++r) outputNormalizer->apply(y.rowPtr(r), 1, normalized.rowPtr(r), 1);
  outputValues = Matrix(R, G, 0.0);
  std::vector<int64_t> learning, holes;
  std::vector<double> pointWeights;
  std::vector<double> mean(static_cast<std::size_t>(R), 0.0);
  // Position in the sorted order of the first row not yet assigned to a node.
  int64_t cursor = 0;
  std::vector<double> coordinate(static_cast<std::size_t>(d));
  for (int64_t g = 0; g < G; ++g) {
    // Decodes g as a mixed-radix number, first axis as the lowest digit. On a 3 x 3 grid g = 5
    // gives node 5 % 3 = 2 on axis 0 and node 5 / 3 = 1 on axis 1.
    int64_t rest = g;
    for (int64_t m = 0; m < d; ++m) {
      const int64_t n = factorPoints[static_cast<std::size_t>(m)].size;
      coordinate[static_cast<std::size_t>(m)] = factorPoints[static_cast<std::size_t>(m)][rest % n];
      rest /= n;
    }
    // Once the rows are used up the remaining nodes are holes, and the comparison below must not
    // read past the order. Exact equality works because the nodes were copied from these same
    // columns.
    bool match = cursor < N;
    for (int64_t m = 0; m < d && match; ++m) match = coordinate[static_cast<std::size_t>(m)] == xv(order[cursor], m);
    if (!match) {
      holes.push_back(g);
      continue;
    }
    int64_t end = cursor + 1;
    while (end < N && same(order[cursor], order[end])) ++end;
    const int64_t count = end - cursor;
    double weight = 0.0;
    // Weighted repeats are merged into their weighted mean, and the node carries the sum of their
    // weights.
    if (w.size > 0) {
      for (int64_t i = cursor; i < end; ++i) weight += w[order[i]];
      for (int64_t k = 0; k < R; ++k) {
        double s = 0.0;
        for (int64_t i = cursor; i < end; ++i) s += w[order[i]] * normalized(order[i], k);
        // A lone row is taken as it is, since multiplying and dividing by its weight could round
        // the value, or give 0/0 for a zero weight.
        outputValues(k, g) = count == 1 ? normalized(order[cursor], k) : s / weight;
      }
    } else {
      weight = 1.0;
      if (count == 1) {
        for (int64_t k = 0; k < R; ++k) outputValues(k, g) = normalized(order[cursor], k);
      } else {
        // Without weights, repeats are reduced to a median for each output separately. The rows
        // are gathered into a contiguous row-major block first, because the sorted order may
        // scatter them over the sample.
        Matrix work(count, R);
        std::vector<double> target(static_cast<std::size_t>(R));
        for (int64_t i = 0; i < count; ++i)
          for (int64_t k = 0; k < R; ++k) work(i, k) = normalized(order[cursor + i], k);
        for (int64_t k = 0; k < R; ++k) target[static_cast<std::size_t>(k)] = work(0, k);
        medianOfDuplicates(R, count, work.data, work.ld, target.data(), 1, linalg::CblasRowMajor);
        for (int64_t k = 0; k < R; ++k) outputValues(k, g) = target[static_cast<std::size_t>(k)];
      }
    }
    // The node must be listed before the mean is updated, as the update divides by the list's new
    // length.
    learning.push_back(g);
    // Stays in step with the learning list: entry i is the weight of the i-th listed node.
    pointWeights.push_back(weight);
    // Running mean over the known nodes, where a node counts once whatever its repeats or weight.
    // Values 2, 4, 9 take it through 2, 3 and 5.
    for (int64_t k = 0; k < R; ++k)
      mean[static_cast<std::size_t>(k)] +=
          (outputValues(k, g) - mean[static_cast<std::size_t>(k)]) / static_cast<double>(learning.size());
    cursor = end;
  }
  // The holes are filled in a second pass because the mean is complete only after the last known
  // node.
  for (const int64_t g : holes)
    for (int64_t k = 0; k < R; ++k) outputValues(k, g) = mean[static_cast<std::size_t>(k)];
  auto indices = [](const std::vector<int64_t>& v) {
    IndexVector out(static_cast<int64_t>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) out[static_cast<int64_t>(i)] = v[i];
    return out;
  };
  // Weighted samples list the known nodes even on a full grid, since each needs its weight.
  // Otherwise the shorter list is stored and a tie goes to the holes. A full grid without weights
  // therefore leaves both lists empty, which later code takes as the sign of a complete grid.
  if (w.size > 0) {
    Vector weights(static_cast<int64_t>(pointWeights.size()));
    for (std::size_t i = 0; i < pointWeights.size(); ++i) weights[static_cast<int64_t>(i)] = pointWeights[i];
    setHolesAndWeights(WeightedLearningPointsList, IndexVector(), indices(learning), weights);
  } else if (learning.size() < holes.size()) {
    setHolesAndWeights(LearningPointsList, IndexVector(), indices(learning), Vector());
  } else {
    setHolesAndWeights(HolesList, indices(holes), IndexVector(), Vector());
  }
}

// Builds the spline for one axis from a matrix with a row per node. The block number serves the
// log message only. The caller takes ownership of the returned pointer and treats null as a failed
// run.
TensorFactor* IncompleteTensorApproximatorFactory::createSplineFactor(int64_t axis, int64_t block,
                                                                      const Matrix& values) {
  if (vex::qx::ILog* sink = log())
    logAt(sink, logLevel,
          (qv::toolbox::text::classicFormat("Creating %1% approximation for %2%input #%3%") %
           techniqueName(TensorApproximationTechnique::BSPL) %
           (componentwise_ ? (qv::toolbox::text::classicFormat("output #%1%, ") % block).str() : std::string()) % axis)
              .str());
  const Vector& nodes = factorPoints[static_cast<std::size_t>(axis)];
  Matrix points(nodes.size, 1);
  for (int64_t i = 0; i < nodes.size; ++i) points(i, 0) = nodes[i];
  // A local copy, so the settings forced below apply to this factor and leave the training options
  // as they were.
  opt::OptionsMap settings = *options;
  // Either list being non-empty means that the grid has holes or weights. Those grids get
  // exact-fit factors, and complete ones get the extra-knots setting instead.
  if (holes_.size > 0 || learningPoints_.size > 0)
    settings[to::ExactFitMode.name()] = opt::OptionValue(true);
  else
    settings["/BSpline/NumberExtraKnots"] = opt::OptionValue(3u);
  return CubicSplineTensorFactor::create(points, values, settings, progressCallback);
}

// Fills the factor table, with a slot for each pair of axis and output block, from outputValues.
// Componentwise training makes a separate factor per slot; otherwise the blocks of an axis share
// one. It returns false when a factor comes back null or the progress callback asks to stop.
bool IncompleteTensorApproximatorFactory::createSplineFactors() {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  const int64_t B = outputValues.rows, P = outputValues.cols;
  blockCount_ = B;
  factors_.assign(static_cast<std::size_t>(d * B), nullptr);
  trainingValues_.clear();
  IndexVector shape(d);
  for (int64_t a = 0; a < d; ++a) shape[a] = factorPoints[static_cast<std::size_t>(a)].size;
  // The row is cloned so that each block's tensor has storage of its own, apart from outputValues.
  for (int64_t b = 0; b < B; ++b) trainingValues_.emplace_back(shape, outputValues.row(b).clone());
  // Lays block b out with the nodes of axis j as rows and the combinations of the other axes as
  // columns. A 3 x 4 grid gives a 3 x 4 matrix for axis 0 and a 4 x 3 one for axis 1.
  auto unfolding = [&](int64_t b, int64_t j) {
    const int64_t n = shape[j];
    Matrix m(n, P / n);
    trainingValues_[static_cast<std::size_t>(b)].shiftDimensions(j).unfold(false, m);
    return m;
  };
  // Returns true to go on, despite its name; on a stop the message is logged once as a warning.
  auto stopCheck = [&]() {
    if (progressCallback->watch(true)) return true;
    logAt(log(), vex::qx::ILog::Warn, progressCallback->stopMessage());
    return false;
  };
  if (componentwise_) {
    for (int64_t i = 0; i < d; ++i)
      for (int64_t j = 0; j < B; ++j) {
        std::shared_ptr<TensorFactor> factor(createSplineFactor(i, j, unfolding(j, i)));
        if (!factor) return false;
        factors_[factorSlot(i, j)] = factor;
        // Checked between factors only, so a finished set is not thrown away by a stop after the
        // last one.
        if (!(i + 1 == d && j + 1 == B) && !stopCheck()) return false;
      }
  } else {
    for (int64_t i = 0; i < d; ++i) {
      const int64_t n = shape[i], cols = P / n;
      Matrix values(n, cols * B);
      // The blocks stand side by side with inclusive column bounds. For a 3 x 4 grid, axis 0 and
      // two outputs, cols is 4 and block 1 fills columns 4 to 7.
      for (int64_t b = 0; b < B; ++b) values.subarray(0, n - 1, b * cols, (b + 1) * cols - 1).inject(unfolding(b, i));
      std::shared_ptr<TensorFactor> factor(createSplineFactor(i, 0, values));
      if (!factor) return false;
      // The shared pointer goes into consecutive blocks of the axis; initialize() relies on this
      // to adjust a shared factor once.
      for (int64_t b = 0; b < B; ++b) factors_[factorSlot(i, b)] = factor;
      if (i + 1 < d && !stopCheck()) return false;
    }
  }
  reduceSplineFactors();
  return true;
}

// Does the work that precedes the incomplete fit. Both normalizers are set before any early
// return, and constant outputs are reported ahead of constant inputs when both hold.
IncompleteTensorApproximatorFactory::InitializationResult IncompleteTensorApproximatorFactory::prepareGrid(
    const Matrix& x, const Matrix& y, const Vector& w) {
  Vector lo, hi;
  calculateWeightedMinmax(w, x, lo, hi, linalg::CblasRowwise, std::numeric_limits<double>::quiet_NaN());
  std::vector<int64_t> varying;
  for (int64_t j = 0; j < x.cols; ++j) {
    // The spread is measured relative to the larger bound, so an input that differs only by
    // rounding is taken as constant. Bounds 1 and 3 give 2/3. Two zero bounds give NaN, but they
    // are equal and already fail the first test.
    const double ratio = std::fabs(lo[j] - hi[j]) / std::max(std::fabs(lo[j]), std::fabs(hi[j]));
    if (lo[j] != hi[j] && ratio > 2.220446049250313e-16) varying.push_back(j);
  }
  // Varying inputs get the bounds 0 and 1, equal to the target range, so they pass through
  // unscaled. This matters because the axis nodes are raw sample values. Constant inputs keep
  // equal bounds.
  Vector lower(x.cols, 0.0), upper(x.cols, 0.0);
  for (const int64_t j : varying) upper[j] = 1.0;
  inputNormalizer = std::make_shared<MinmaxDataNormalizer>(0.0, 1.0);
  inputNormalizer->initialize(lower, upper, true);
  outputNormalizer.reset(MinmaxDataNormalizer::create(true, y, w, IndexVector()));
  outputCount_ = outputNormalizer->usedSize();
  inputCount_ = static_cast<int64_t>(varying.size());
  if (outputCount_ == 0) return ConstantOutputs;
  if (inputCount_ == 0) return ConstantInputs;
  Matrix xv(x.rows, inputCount_);
  for (int64_t i = 0; i < x.rows; ++i)
    for (int64_t m = 0; m < inputCount_; ++m) xv(i, m) = x(i, varying[static_cast<std::size_t>(m)]);
  coefficients_.clear();
  buildAxes(xv);
  fillGridOutputs(xv, y, w);
  // With a single output the option is not even read, as there is nothing to separate.
  componentwise_ = outputValues.rows >= 2 && to::Componentwise.readAndValidate(*options);
  const bool saved = incompleteFit;
  // Sends the virtual calculateCoefficients() to the complete-grid solution. The saved value is
  // put back on the normal path and on an exception alike, or later calls would skip the
  // incomplete fit.
  incompleteFit = false;
  bool ok = false;
  try {
    ok = createSplineFactors() && calculateCoefficients();
  } catch (...) {
    incompleteFit = saved;
    throw;
  }
  incompleteFit = saved;
  if (!ok) return Failed;
  updateWorkspaceSizes();
  return Trained;
}

// Runs the whole training in order: settings, grid preparation, regularization of the factors,
// first fit and, when the regularization is left open, cross-validation followed by a second fit.
// Constant data and a stop during preparation return early.
IncompleteTensorApproximatorFactory::InitializationResult IncompleteTensorApproximatorFactory::initialize(
    const Matrix& x, const Matrix& y, const Vector& w) {
  Settings s;
  s.gradientConvergenceThreshold = tao::GradientConvergenceThreshold.readAndValidate(*options);
  s.objectiveConvergenceThreshold = tao::ObjectiveConvergenceThreshold.readAndValidate(*options);
  s.gradientMaximumIterations = tao::GradientMaximumIterations.readAndValidate(*options);
  s.gradientMinimumIterations = tao::GradientMinimumIterations.readAndValidate(*options);
  s.gradientTimeout = tao::GradientTimeout.readAndValidate(*options);
  s.relativeImprovementThreshold = tao::RelativeImprovementThreshold.readAndValidate(*options);
  s.objectiveConvergenceWindow = tao::ObjectiveConvergenceWindow.readAndValidate(*options);
  setSettings(s);
  const InitializationResult prepared = prepareGrid(x, y, w);
  if (prepared != Trained) return prepared;
  const bool exact = to::ExactFitMode.readAndValidate(*options);
  // Stays true only if neither an exact fit nor user values have fixed the regularization.
  bool automatic = !exact;
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  if (holes_.size > 0 || learningPoints_.size > 0) {
    const std::string why = validateRegularization(d, *options);
    if (!why.empty()) QV_THROW(ex::WrongOptionException() << ex::ErrMessage(why));
    const double factor = tao::RegularizationFactor.readAndValidate(*options);
    const std::vector<double> U = readRegularization(*options, d);
    if (!U.empty()) automatic = false;
    for (int64_t e = 0; e < d; ++e) {
      // Blocks that share a factor follow each other, so comparing with the last pointer handles
      // it once and avoids repeated warnings.
      const TensorFactor* previous = nullptr;
      for (int64_t b = 0; b < blockCount_; ++b) {
        TensorFactor* f = factors_[factorSlot(e, b)].get();
        if (f == previous) continue;
        previous = f;
        auto* spline = dynamic_cast<CubicSplineTensorFactor*>(f);
        if (!spline) continue;
        const double base = spline->regressors().baseRegularization();
        if (!U.empty()) {
          // Validation left a size of 1 or d, so the remainder gives a single value to every axis
          // and a full vector entry e to axis e.
          const double u = U[static_cast<std::size_t>(e) % U.size()];
          // A value below the calculated minimum is reported but still applied.
          if (u < base)
            logAt(log(), vex::qx::ILog::Warn,
                  (qv::toolbox::text::classicFormat(
                       "The user-defined regularization for input #%1% is less than the calculated minimal "
                       "regularization: %2$.15g < %3$.15g") %
                   e % u % base)
                      .str());
          spline->setBaseRegularization(u);
        } else if (exact) {
          // An exact fit without user values scales the regularization with the number of nodes
          // and does not go below the calculated one.
          const auto& r = spline->regressors();
          // If the points are not stored, their number follows from the knots less the extra ones
          // at both ends: 11 knots with an extra count of 3 mean 5 points.
          const int64_t n = r.points().size > 0 ? r.points().size : r.knots().size - 2 * r.extraKnotsCount();
          spline->setBaseRegularization(std::max(static_cast<double>(n) * factor, base));
        }
      }
    }
  }
  const FitControl control = fitControl();
  // Cross-validation needs this fit first, because its predictions fill the holes below.
  optimizeRegressionCoefficients(&control, logLevel);
  if (!automatic) {
    updateWorkspaceSizes();
    return Trained;
  }
  try {
    // One row per block and one column per axis, holding the starting values of the search. An
    // axis of 50 nodes starts at 5e-6.
    regularization_ = Matrix(blockCount_, d);
    for (int64_t b = 0; b < blockCount_; ++b)
      for (int64_t a = 0; a < d; ++a)
        regularization_(b, a) = 1e-7 * static_cast<double>(factorPoints[static_cast<std::size_t>(a)].size);
    Factorizations factorizations;
    // Built once ahead of the loop, since the criterion of each block uses the same
    // factorizations.
    buildFactorizations(factorizations);
    for (int64_t i = 0; i < blockCount_; ++i) {
      const Vector predictions = calculateLearningDatasetPredictions(i);
      const FNDArray& own = trainingValues_[static_cast<std::size_t>(i)];
      Vector values(own.totalElements());
      own.unfold(values);
      Vector completed;
      // Both branches give the same mix, known values at known nodes and predictions elsewhere;
      // they differ in which list is at hand. If the holes are {4}, only element 4 is replaced.
      switch (storageScheme_) {
        case HolesList:
          completed = values;
          for (int64_t k = 0; k < holes_.size; ++k) completed[holes_[k]] = predictions[holes_[k]];
          break;
        case LearningPointsList:
        case WeightedLearningPointsList:
          completed = predictions.clone();
          for (int64_t k = 0; k < learningPoints_.size; ++k) completed[learningPoints_[k]] = values[learningPoints_[k]];
          break;
        default: {
          ex::UnknownEnumerator e;
          QV_THROW(
              e << ex::ErrName("storage scheme of incomplete tensor approximator's 'holes-and-weights' information"));
        }
      }
      // The completed grid becomes the block's training values: the criterion filters
      // these, and the refit starts from them, so both see the model's values at the holes
      // rather than the mean that filled them before the first fit.
      const FNDArray prepared(own.shape.clone(), completed);
      // The name own refers to this element, so the old shape had to be read before the
      // assignment.
      trainingValues_[static_cast<std::size_t>(i)] = prepared;
      // Captures by reference the tensor of this iteration, so it must not outlive the loop body.
      // The gradient and Hessian pointers are passed on to the criterion.
      const RegularizationObjective objective = [&](int64_t block, const Vector& point, Vector* g, Matrix* h) {
        return weightedRegularizedGcv(*this, block, prepared, factorizations, point, g, h);
      };
      optimizeRegularization(i, blockCount_, regularization_.row(i), objective, log());
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory gives up the search, not the training. The empty matrix makes train()
    // report the splines' own base regularization.
    regularization_ = Matrix();
  }
  // The coefficients so far belong to the earlier regularization, so they are fitted again under
  // the chosen one.
  optimizeRegressionCoefficients(&control, logLevel);
  updateWorkspaceSizes();
  return Trained;
}

SomeFunction* IncompleteTensorApproximatorFactory::train(ApproximationProblemDefinition& problem) {
  const Sample& sample = problem.samples.trainSample;
  const Matrix x = sample.inputs, y = sample.outputs;
  const Vector& w = sample.supplementary.weights;
  std::unique_ptr<IncompleteTensorApproximatorFactory> factory(
      new IncompleteTensorApproximatorFactory(&problem.options));
  if (problem.progress) factory->progressCallback = problem.progress;
  const InitializationResult result = factory->initialize(x, y, w);
  // A stop leaves before anything is written to the problem's results; the constant models below
  // do so too.
  if (result == Failed) return nullptr;
  if (result == ConstantOutputs || result == ConstantInputs) return HDA2::createMeanBFC(problem);
  // Each axis is reported as a group of one input, for example [[0,"BSPL"],[1,"BSPL"]] for two.
  to::TensorFactorsOption::Decomposition axes;
  for (const IndexVector& axis : factory->factorInputs_)
    axes.push_back({{static_cast<std::uint64_t>(axis[0])}, TensorApproximationTechnique::BSPL});
  problem.results[to::tensorFactors().name()] = opt::OptionValue(to::tensorFactors().toString(axes));
  // Each output block has its own row of regularizations, so a single vector can describe the
  // model only when there is one output.
  if (factory->outputCount_ == 1) {
    const int64_t d = static_cast<int64_t>(factory->factorInputs_.size());
    std::string text = "[";
    for (int64_t a = 0; a < d; ++a) {
      // Takes the value found by cross-validation if there is one, else the spline's base
      // regularization, and NaN if the factor is not a cubic spline.
      double v = std::numeric_limits<double>::quiet_NaN();
      if (factory->regularization_.rows > 0 && factory->regularization_.cols > 0)
        v = factory->regularization_(0, a);
      else if (const auto* spline = dynamic_cast<const CubicSplineTensorFactor*>(&factory->factor(a, 0)))
        v = spline->regressors().baseRegularization();
      text += (a ? "," : "") + opt::valueToString(opt::OptionValue(v));
    }
    problem.results[tao::Regularization.name()] = opt::OptionValue(text + "]");
  }
  bool uniform = true;
  // Missing weights and equal weights both count as uniform, and then no use of weights is
  // reported.
  for (int64_t i = 1; i < w.size && uniform; ++i) uniform = w[i] == w[0];
  if (!uniform) problem.results[to::SupplementaryDataUsed.name()] = opt::OptionValue(std::string("PointsWeight"));
  // The factory is destroyed on return, so the model must be a separate object.
  std::shared_ptr<SomeFunction> model(factory->clone());
  // The fit was made on normalized outputs; the wrapper brings results back to the sample's units.
  return MinmaxApplicator::create(model, factory->inputNormalizer, factory->outputNormalizer);
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
