// The internal Gaussian-process model of the adaptive design (its options, its training
// and its leave-one-out score) and the result of a run: the responses completed within
// the budget left, the final model refitted on all data and validated by leave-one-out.

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>
#include <boost/optional.hpp>
#include <cmath>
#include <limits>

#include "anvil/approx/builder/ModelInfo.h"
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/AccelerationPresets.h"
#include "anvil/approx/model/SampleData.h"
#include "anvil/approx/technique/TechniqueGP.h"
#include "anvil/doe/options/Options.h"
#include "anvil/doe/random/RandomDraws.h"
#include "anvil/doe/techniques/adaptive/AdaptiveDoe.h"
#include "anvil/qx/callback/Blackbox.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "tarn/common/gpcomponents/GPComponents.h"
#include "tarn/common/surgery/ModelSurgery.h"
#include "tarn/gp/training/driver/GPTrainDriver.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/statistics/AprioryStatistics.h"
#include "tarn/statistics/ErrorCalculators.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace ao = qv::k4core::qxapprox::option;
using adaptive::nearlyEqual;

namespace {

// The prefix is compared without regard to case, and whatever follows it is appended to
// "QXApprox/GP".
const char* const kInternalPrefix = "/QXDOE/Adaptive/GP";
// This must equal the character count of kInternalPrefix, because it both cuts the name for the
// comparison and marks where the remainder starts.
const std::size_t kInternalPrefixLength = 18;

// The rows of x and y whose value in column j of y is finite.
void validRows(const linalg::Matrix& x, const linalg::Matrix& y, int64_t j, linalg::Matrix& xj, linalg::Matrix& yj) {
  // A first pass counts the finite rows so that both matrices are allocated at their exact size.
  // Other columns of y play no part: with rows (1, NaN) and (2, 3), column 0 keeps two rows and
  // column 1 keeps one.
  int64_t n = 0;
  for (int64_t r = 0; r < y.rows; ++r) n += std::isfinite(y(r, j)) ? 1 : 0;
  xj = linalg::Matrix(n, x.cols);
  yj = linalg::Matrix(n, 1);
  int64_t k = 0;
  for (int64_t r = 0; r < y.rows; ++r) {
    if (!std::isfinite(y(r, j))) continue;
    std::copy(x.rowPtr(r), x.rowPtr(r) + x.cols, xj.rowPtr(k));
    yj(k, 0) = y(r, j);
    ++k;
  }
}

}  // namespace

// Deleting needs the complete model type, which this source file includes, so the deleter is
// defined here.
void AdaptiveDoe::ModelDeleter::operator()(QXApproxModelImpl* model) const { delete model; }

// Copies the stored responses row by row into a new table. An empty store, with no rows or no
// columns, gives a default table instead.
PointTable AdaptiveDoe::responsesTable() const {
  const int64_t rows = responses_.size(), w = responses_.width();
  if (rows == 0 || w == 0) return PointTable();
  PointTable table(static_cast<std::size_t>(w));
  table.reserve(static_cast<std::size_t>(rows));
  for (int64_t r = 0; r < rows; ++r) table.appendRow(responses_.row(r));
  return table;
}

// Brings responses and points to the same row count, then returns a copy of the points. The
// argument left is the number of evaluations still allowed. With 20 points, 12 responses and left
// = 5, b is 5, the points are cut to 17 and rows 12 to 16 are evaluated. With inputOnly the
// responses are not touched at all.
PointTablePtr AdaptiveDoe::collectFinalResult(bool inputOnly, uint64_t left) {
  status_ = 0;
  if (!inputOnly) {
    const int64_t d = responses_.size(), n = points_.size();
    if (d < n && blackbox_) {
      // The minimum is taken in unsigned 64-bit, so a very large budget is clamped to the missing
      // rows before it is narrowed to a signed count.
      const int64_t b = static_cast<int64_t>(std::min<uint64_t>(left, static_cast<uint64_t>(n - d)));
      // The budget does not cover the missing rows. With no response at all this is an error;
      // otherwise the tail that cannot be evaluated is cut off, so that points and responses still
      // end at the same row.
      if (d + b < n) {
        if (d == 0)
          QV_THROW(ex::WrongOptionException()
                   << ex::ErrMessage("The number of requested points exceeds budget of the black-box evaluations!"));
        log(2, "Generation aborted because black-box evaluations limit is reached.");
        points_.truncate(d + b);
      }
      if (b > 0) {
        // The rows are filled with the marker before the call, so those the callback does not
        // write, because generation was stopped or an exception came first, still read as not
        // evaluated.
        responses_.appendFilled(b, adaptive::notEvaluatedMarker());
        if (continueGeneration()) {
          try {
            // Points and responses are passed as pointers to row d with their strides, so the
            // callback writes straight into the stored responses. This relies on the append above
            // having made room for b rows.
            blackbox_->defineFunctions(static_cast<uint64_t>(b), points_.row(d),
                                       static_cast<uint64_t>(points_.stride()), responses_.row(d),
                                       static_cast<uint64_t>(responses_.stride()));
          } catch (...) {
            proceedResponseException(std::current_exception());
          }
        }
      }
    } else if (d < n && d > 0) {
      // This branch is reached without a black box, when responses exist for the leading points
      // only. The option silences the warning but not the padding below.
      if (!option::InternalSuppressResultWarning.readAndValidate(options()))
        log(2, (qv::toolbox::text::classicFormat(
                    "No blackbox is given so returning responses for %2% of %1% generated points only.") %
                n % d)
                   .str());
      responses_.appendFilled(n - d, adaptive::notEvaluatedMarker());
    }
    // The scan only decides which warnings to log; it changes neither the points nor the
    // responses.
    const int64_t rows = responses_.size(), w = responses_.width();
    if (rows > 0) {
      bool invalid = false, constant = true;
      for (int64_t j = 0; j < w; ++j) {
        int64_t finite = 0;
        // Starting from an inverted range lets the first valid value set both bounds.
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (int64_t r = 0; r < rows; ++r) {
          const double v = responses_.row(r)[j];
          if (adaptive::isInvalid(v)) continue;
          ++finite;
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
        invalid = invalid || finite < rows;
        // One varying column is enough to clear the flag, and lo and hi are compared only when at
        // least two valid values have set them.
        if (finite > 1 && !nearlyEqual(lo, hi)) constant = false;
      }
      if (invalid) log(2, "Specified function values contain NaN or Inf's.");
      if (rows > 1 && constant)
        log(2, "All the function values evaluated are constant. Adaptive DoE process couldn't be performed!");
    }
  }
  PointTablePtr result(new PointTable(static_cast<std::size_t>(points_.width())));
  result->reserve(static_cast<std::size_t>(points_.size()));
  for (int64_t r = 0; r < points_.size(); ++r) result->appendRow(points_.row(r));
  log(1, "Adaptive generation complete.");
  return result;
}

// Builds the options of the internal model in layers: the user's prefixed options first, then the
// values this design imposes, so for a shared name the imposed one is set last. The resulting
// snapshot goes to the caller in out, while the driver receives its translated form.
void AdaptiveDoe::configureInternalModel(opt::OptionsMap& out, AdaptiveCriterion criterion,
                                         model::GPTrainDriver& driver) {
  QXOptionsManagerImpl manager("QXApprox/");
  for (const auto& entry : options()) {
    const std::string& name = entry.first;
    if (name.size() < kInternalPrefixLength ||
        !boost::algorithm::iequals(name.substr(0, kInternalPrefixLength), kInternalPrefix))
      continue;
    try {
      // For example, "/QXDOE/Adaptive/GPPower" is handed on as "QXApprox/GPPower".
      manager.setOptionValue("QXApprox/GP" + name.substr(kInternalPrefixLength), entry.second);
    } catch (const ex::WrongOptionException&) {
      // An option the approximation tool does not take is skipped.
    }
  }
  if (option::Deterministic.readAndValidate(options())) {
    manager.setOptionValue(ao::Deterministic.name(), opt::OptionValue(true));
    // The seed is drawn from the run's own generator, so it follows from that generator's state,
    // and the added 1 keeps it from being zero. The draw advances the generator, so moving it
    // relative to other draws changes the results that follow.
    manager.setOptionValue(ao::Seed.name(), opt::OptionValue(1u + uniformBelow(*generator_, 2147483647u)));
  }
  manager.setOptionValue("QXApprox/DependentOutputs", opt::OptionValue(true));
  manager.setOptionValue(ao::ExactFitRequired.name(),
                         opt::OptionValue(option::InternalAdaptive_ExactFitRequired.readAndValidate(options())));
  manager.setOptionValue(ao::Accelerator.name(),
                         opt::OptionValue(option::InternalAdaptive_Accelerator.readAndValidate(options())));
  // This criterion fixes the trend and the power and turns accuracy evaluation off, whereas
  // maximum variance turns it on. Other criteria leave these options as set so far.
  if (criterion == AdaptiveCriterion::IntegratedMseGainMaxVar) {
    manager.setOptionValue(ao::AccuracyEvaluation.name(), opt::OptionValue(false));
    manager.setOptionValue(ao::GPTrendType.name(), opt::OptionValue(std::string("None")));
    manager.setOptionValue(ao::GPPower.name(), opt::OptionValue(2.0));
  } else if (criterion == AdaptiveCriterion::MaximumVariance) {
    manager.setOptionValue(ao::AccuracyEvaluation.name(), opt::OptionValue(true));
  }
  out = manager.snapshot();
  log(0, "Using the following options for internal GP model:");
  for (const auto& entry : out) log(0, "  " + entry.first + "=" + opt::valueToString(entry.second));
  // The presets work on both maps and may still alter the translated options, so the driver is
  // given them only afterwards.
  opt::OptionsMap internal;
  qxapprox::TechniqueGP::translateExplicitOptions(out, internal);
  // The acceleration level takes effect as it does for the approximation tool's GP.
  qxapprox::AccelerationPresets(out, internal).applyGPAcceleration();
  driver.setOptions(internal);
}

// Trains on the given sample, starting from the initial model if there is one. The caller owns the
// returned model; the options the driver reports back are dropped.
std::unique_ptr<model::SomeFunction> AdaptiveDoe::trainInternalModel(model::GPTrainDriver& driver,
                                                                     const linalg::Matrix& inputs,
                                                                     const linalg::Matrix& outputs,
                                                                     const model::SomeFunction* initial) {
  model::Sample sample;
  sample.inputs = inputs;
  sample.outputs = outputs;
  if (initial) {
    std::string reason;
    // An initial model the driver rejects for this sample is replaced by null, so training goes on
    // without it instead of failing. The reason is not logged.
    if (!driver.checkInitialModel(initial, sample, reason)) initial = nullptr;
  }
  opt::OptionsMap results;
  return std::unique_ptr<model::SomeFunction>(driver.train(initial, sample, results));
}

// Returns the leave-one-out error averaged over the entries with their counts as weights; lower is
// better. A missing model, an entry without points or a non-finite mean scores infinity, so such a
// model loses any comparison with a finite score.
double AdaptiveDoe::modelScore(const model::SomeFunction* model, const model::Sample* sample) {
  const double inf = std::numeric_limits<double>::infinity();
  if (!model) return inf;
  const std::vector<std::pair<double, int64_t>> errors = model::estimateModelLOOCV(model, true, sample, nullptr);
  double mean = 0.0;
  int64_t count = 0;
  for (const auto& e : errors) {
    if (e.second <= 0) return inf;
    count += e.second;
    // This is a running weighted mean, which avoids building a large sum. Errors 2 and 4 with
    // counts 1 and 3 give first 2, then 2 + 2 * 3 / 4 = 3.5.
    mean += (e.first - mean) * static_cast<double>(e.second) / static_cast<double>(count);
    if (!std::isfinite(mean)) return inf;
  }
  return mean;
}

// Refits the given model on the whole training sample with its parameters held, validates the
// refit by leave-one-out, and passes it to createFinalModel. A failed refit is logged and ends the
// method, leaving any earlier final model in place. A failed validation is only logged, and the
// model is still built.
void AdaptiveDoe::postprocessFinalModel(const opt::OptionsMap& modelOptions, adaptive::AdaptiveProblem& problem,
                                        const model::SomeFunction* model) {
  if (!model) return;
  const std::size_t dim = dimension();
  const std::vector<int64_t>& free = problem.freeIndices();
  std::vector<boost::optional<double>> fixed;
  // When every input is free, fixed stays empty, and that emptiness is what tells the widening
  // below to return its argument unchanged.
  if (free.size() != dim) {
    fixed.assign(dim, boost::none);
    std::vector<bool> isFree(dim, false);
    for (const int64_t i : free) isFree[static_cast<std::size_t>(i)] = true;
    for (std::size_t i = 0; i < dim; ++i)
      if (!isFree[i]) fixed[i] = problem.basePoint()[i];
  }
  linalg::Matrix X, Y;
  const bool allValid = problem.extractTrainingSample(X, Y);
  // The free inputs of the rows widened to the design space, the fixed columns holding
  // their values: the refit takes these with the fixed inputs held.
  auto widened = [&](const linalg::Matrix& compressed) {
    if (fixed.empty()) return compressed;
    linalg::Matrix full(compressed.rows, static_cast<int64_t>(dim));
    for (int64_t r = 0; r < compressed.rows; ++r) {
      // With three inputs, free indices 0 and 2 and a base value of 5 for input 1, the row (1, 2)
      // becomes (1, 5, 2).
      for (std::size_t i = 0; i < dim; ++i)
        if (fixed[i]) full(r, static_cast<int64_t>(i)) = *fixed[i];
      for (std::size_t k = 0; k < free.size(); ++k) full(r, free[k]) = compressed(r, static_cast<int64_t>(k));
    }
    return full;
  };
  std::unique_ptr<model::SomeFunction> refit;
  try {
    // Only a model that can be split by output lets each output be refitted on its own rows. The
    // cast gives null for the others.
    const auto* dissolvable = dynamic_cast<const model::DissolvableFunction*>(model);
    if (allValid) {
      refit.reset(model::details::gpTrainFixedParameters(model, true, widened(X), Y, fixed, false));
    } else if (dissolvable) {
      std::vector<int64_t> outputs(static_cast<std::size_t>(model->sizeF()));
      for (std::size_t j = 0; j < outputs.size(); ++j) outputs[j] = static_cast<int64_t>(j);
      // One part per output is requested, in output order, so part j belongs to column j of Y.
      const std::vector<std::shared_ptr<model::SomeFunction>> parts =
          dissolvable->decomposeModelOutputs(outputs, false);
      model::ModelList components;
      for (std::size_t j = 0; j < parts.size(); ++j) {
        linalg::Matrix xj, yj;
        // A point missing a value in one output still serves the outputs where it is finite, so
        // the parts may be trained on different numbers of rows.
        validRows(X, Y, static_cast<int64_t>(j), xj, yj);
        components.emplace_back(
            model::details::gpTrainFixedParameters(parts[j].get(), true, widened(xj), yj, fixed, false));
      }
      refit.reset(model::concatenateComponentModels(components));
      // If the parts cannot be joined into one model, the whole model is refitted on the full
      // sample instead.
      if (!refit) refit.reset(model::details::gpTrainFixedParameters(model, true, widened(X), Y, fixed, false));
    } else {
      // A model that cannot be split takes the problem's own points and responses. X and Y are
      // replaced, so the validation and the final model below use the same data as this refit.
      X = problem.pointsView(0).clone();
      Y = problem.responsesView(0).clone();
      refit.reset(model::details::gpTrainFixedParameters(model, true, widened(X), Y, fixed, false));
    }
    // The refit must accept points of the full design space, fixed inputs included. The exception
    // is caught just below, so it ends in the log message and not in the caller.
    if (!refit || static_cast<std::size_t>(refit->sizeX()) != dim)
      QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Failed to refit final model."));
  } catch (...) {
    log(2, "Failed to refit final model...");
    return;
  }
  // Widened only now, because a branch above may have replaced X.
  const linalg::Matrix full = widened(X);
  try {
    log(1, "Performing Leave-One-Out Cross-Validation...");
    std::vector<linalg::Vector> predictions;
    // Here the predictions are wanted rather than the errors: one vector per output, with one
    // value per row of Y. Both sizes are checked before they are copied into P.
    model::estimateModelLOOCV(refit.get(), true, nullptr, &predictions);
    const int64_t n = Y.rows, k = Y.cols;
    if (static_cast<int64_t>(predictions.size()) != k)
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Unconformed operands' dimensions"));
    linalg::Matrix P(n, k);
    for (int64_t j = 0; j < k; ++j) {
      const linalg::Vector& v = predictions[static_cast<std::size_t>(j)];
      if (v.size != n) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Unconformed operands' dimensions"));
      for (int64_t r = 0; r < n; ++r) P(r, j) = v[r];
    }
    const std::vector<statistics::StatisticsType>& codes = model::CrossValidation::defaultStatisticsCodes();
    statistics::AprioryStatistics reference;
    // The reference statistics come from the true outputs and are given to the error calculation
    // together with the predictions.
    statistics::calculateAprioryStatistics(reference, Y, nullptr);
    std::vector<linalg::Vector> values;
    statistics::calculateWeightedComponentwiseError(codes, Y, P, linalg::Vector(), values, &reference);
    model::ErrorStatistics errors;
    // Codes and values are paired by position, stopping at the shorter of the two lists.
    for (std::size_t c = 0; c < codes.size() && c < values.size(); ++c) errors.emplace_back(codes[c], values[c]);
    model::ValidationData data;
    data.inputs = full;
    data.validationOutputs = Y;
    data.predictedOutputs = P;
    std::unique_ptr<model::ValidationResult> results = model::CrossValidation::createValidationResult(errors, data);
    internalValidation_.results = results ? *results : model::ValidationResult();
    internalValidation_.performed = true;
    // Leaving out one row at a time makes as many subsets as there are rows, and since no random
    // split is involved the seed is recorded as 0.
    internalValidation_.subsetCount = static_cast<int32_t>(n);
    internalValidation_.trainingCount = static_cast<int32_t>(n);
    internalValidation_.randomSeed = 0;
    log(1, model::CrossValidation::formatReport(internalValidation_.results, true));
  } catch (...) {
    log(2, "Internal Validation failed...");
  }
  // Ownership of the refit passes on here. The call stands outside the try block so that a model
  // without validation results is still stored.
  createFinalModel(std::move(refit), full, Y, modelOptions);
}

// Gives the stored validation results as JSON, using the model info's own formatter, or an empty
// string if no validation was performed.
std::string AdaptiveDoe::internalValidationSummary() const {
  if (!internalValidation_.performed) return std::string();
  qxapprox::ModelInfo info;
  info.ivSubsetCount = internalValidation_.subsetCount;
  info.ivTrainingCount = internalValidation_.trainingCount;
  info.ivRandomSeed = internalValidation_.randomSeed;
  info.ivAccuracy = internalValidation_.results;
  return info.internalValidationJson();
}

// Wraps the trained function, its sample and its error figures into the final model object, taking
// ownership of the function. The old model is dropped first, so after any early return or
// exception there is no final model rather than an outdated one.
void AdaptiveDoe::createFinalModel(std::unique_ptr<model::SomeFunction> function, const linalg::Matrix& inputs,
                                   const linalg::Matrix& outputs, const opt::OptionsMap& modelOptions) {
  finalModel_.reset();
  if (!function) return;
  // The model must have the same numbers of inputs and outputs as the black box; otherwise it is
  // discarded with a warning.
  if (blackbox_ && (static_cast<int64_t>(blackbox_->defineNumberOfVariables()) != function->sizeX() ||
                    static_cast<int64_t>(blackbox_->defineNumberOfFunctions()) != function->sizeF())) {
    log(2, "The internal model have different dimensionality than the external callback function.");
    return;
  }
  try {
    const qxapprox::SampleData sample = qxapprox::SampleData::create(inputs, outputs, model::SupplementaryData(),
                                                                     qxapprox::DuplicatePointsFilteringMode::Ignore);
    // The change goes into a copy, so the caller's options keep their own setting for storing the
    // training sample.
    opt::OptionsMap stored = modelOptions;
    stored[ao::StoreTrainingSample.name()] = ao::StoreTrainingSample.makeValue(opt::OptionAutoBool::On);
    qxapprox::ModelInfo info;
    info.options = stored;
    // The errors are written into info while the function is still owned here; the release further
    // down comes after this last use.
    qxapprox::QXApproxBuilderDriverImpl::calculateApproximationErrors(function.get(), {sample}, stored, info, nullptr);
    info.internalValidation = internalValidation_.performed;
    info.ivSubsetCount = internalValidation_.subsetCount;
    info.ivTrainingCount = internalValidation_.trainingCount;
    info.ivRandomSeed = internalValidation_.randomSeed;
    info.ivAccuracy = internalValidation_.results;
    // The builder's assembly of the model object (its seed is the one given to the
    // internal model), then this tool's names.
    const qxapprox::QXApproxBuilderDriverImpl builder;
    finalModel_.reset(builder.fillModelInfo(function.release(), stored, sample, info));
    const std::string technique = techniqueName(static_cast<int>(TechniqueType::Adaptive));
    // The names are changed after the builder has used info, and the JSON is then generated again,
    // so the stored text carries this tool's names and an empty comment.
    info.interfaceName = "QXDoEGeneratorAPI";
    info.technique = technique;
    info.comment.clear();
    finalModel_->trainingDetails.technique = technique;
    finalModel_->info = info.toJson();
  } catch (...) {
    finalModel_.reset();
  }
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
