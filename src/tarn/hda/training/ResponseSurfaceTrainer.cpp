/*
 * Builds the polynomial terms of a response surface from the whole sample, decides which of them
 * stay and fits their coefficients. One flag per term carries that decision from the selection
 * algorithm to the step that cuts the design matrix down, and weights are packed in the same term
 * order so that they still match their regressors. Fits work on an unsplit problem that shares the
 * caller's generator, progress and matrix cache. If no term survives, the constant model of the
 * means takes the surface's place. Smoothing data are computed from the regressors that go into
 * the finished model, so both have the same size.
 */
#include "tarn/hda/training/ResponseSurfaceTrainer.h"

#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/DesignMatrix.h"
#include "tarn/hda/DesignMatrixFactory.h"
#include "tarn/hda/HDAStaticSmoothingParameters.h"
#include "tarn/hda/training/BasicApproximatorFactory.h"
#include "tarn/hda/training/ElasticNetCV.h"
#include "tarn/hda/training/LinearModel.h"
#include "tarn/hda/training/LinearRegressionTrainer.h"
#include "tarn/hda/training/RegressorsMatrix.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/RearrangableOutputs.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/model/WeightedStatistics.h"
#include "tarn/statistics/AprioryStatistics.h"
#include "tarn/model/ModelError.h"
#include "tarn/train/framework/RSMOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = qv::toolbox::exception;
namespace la = linalg;
namespace opt = qv::toolbox::options;
namespace ro = rsm_options;
namespace to = training_options;
using la::Matrix;
using la::Vector;

namespace {

// Noise variances with no rows or no columns count as not given, and so do weights of size 0. With
// 10 points and 3 outputs, noise must therefore be 10 x 3 or empty, and weights 10 or none.
bool conformed(const Sample& s, bool requireNonEmpty) {
  const Matrix& noise = s.supplementary.outputNoiseVariance;
  const bool consistent =
      s.outputs.rows == s.inputs.rows &&
      (noise.rows == 0 || noise.cols == 0 || (noise.rows == s.inputs.rows && noise.cols == s.outputs.cols)) &&
      (s.supplementary.weights.size == 0 || s.supplementary.weights.size == s.inputs.rows);
  // Testing the inputs for rows is enough for the outputs too, because their row counts have
  // already been found equal.
  return consistent && (!requireNonEmpty || (s.inputs.rows > 0 && s.inputs.cols > 0));
}

// Comparing with the first weight is enough to find a difference. No weights or a single one count
// as equal, while a NaN among several counts as unequal because it equals nothing.
bool unequalWeights(const Vector& w) {
  for (int64_t i = 1; i < w.size; ++i)
    if (!(w[i] == w[0])) return true;
  return false;
}

// Without a progress object or a root log the line is dropped silently, so callers need no check
// of their own.
void logLine(const ApproximationProblemDefinition& problem, vex::qx::ILog::ELogLevel level, const std::string& text) {
  vex::qx::ILog* log = problem.progress ? problem.progress->rootLog() : nullptr;
  if (log) log->log(level, text.c_str());
}

// Each surface is a union of term groups, and the linear group belongs to every type listed. The
// constant type has no flags and ends in the exception, so callers must deal with it before they
// ask.
int termFlags(ro::ResponseSurfaceType type) {
  switch (type) {
    case ro::ResponseSurfaceType::Linear:
      return DesignMatrixFactory::kLinear;
    case ro::ResponseSurfaceType::Interaction:
      return DesignMatrixFactory::kLinear | DesignMatrixFactory::kInteraction;
    case ro::ResponseSurfaceType::Quadratic:
      return DesignMatrixFactory::kLinear | DesignMatrixFactory::kInteraction | DesignMatrixFactory::kSquared;
    case ro::ResponseSurfaceType::PureQuadratic:
      return DesignMatrixFactory::kLinear | DesignMatrixFactory::kSquared;
    default:
      break;
  }
  ex::UnknownEnumerator e;
  QV_THROW(e << ex::ErrName(ro::SurfaceType.name()) << ex::ErrValue(std::to_string(static_cast<int>(type))));
}

// The levels of each categorical input: its observed values together with the declared
// ones, ascending and without repeats.
std::map<int64_t, Vector> categoricalLevels(const Matrix& inputs, const std::vector<unsigned int>& categorical,
                                            const std::vector<std::vector<double>>& declared) {
  // Observed values 3, 1, 3 with declared values 1, 2 give the levels 1, 2, 3: the set removes the
  // repeats and sorts. Including the observed values ensures that each training point finds its
  // own level.
  std::map<int64_t, Vector> levels;
  for (const unsigned int k : categorical) {
    std::set<double> values;
    for (int64_t i = 0; i < inputs.rows; ++i) values.insert(inputs(i, k));
    // Declared values are looked up by input column, and the list may be shorter than the number
    // of inputs. A categorical input beyond its end keeps its observed values alone.
    if (k < declared.size()) values.insert(declared[k].begin(), declared[k].end());
    Vector v(static_cast<int64_t>(values.size()));
    int64_t j = 0;
    for (const double x : values) v[j++] = x;
    levels[k] = v;
  }
  return levels;
}

// The static smoothing record of the regressors over the problem's training sample, or an
// empty one when the training was stopped.
HDAStaticSmoothingParameters smoothingParameters(HDAStaticSmoothingParameters::LinearRegressionMode mode,
                                                 const ApproximationProblemDefinition& problem,
                                                 const SomeFunction& regressors) {
  // A stopped training yields the empty record, the same one that is used when no smoothing is
  // asked for, so callers can still finish their model. A null progress never stops the
  // calculation.
  if (problem.progress && !problem.progress->watch(false)) return HDAStaticSmoothingParameters();
  return LinearRegressionTrainer::calculateStaticSmoothingParameters(mode, problem.samples.trainSample, &regressors,
                                                                     problem.options, problem.matrixCache.get());
}

}  // namespace

// Weights that are all equal, such as 2 for every point, are not reported. An entry already in the
// results is left alone in that case, not removed.
void reportPointsWeight(const Sample& sample, opt::OptionsMap& results) {
  if (unequalWeights(sample.supplementary.weights))
    results[to::SupplementaryDataUsed.name()] = opt::OptionValue(std::string("PointsWeight"));
}

void copyResults(const opt::OptionsMap& from, opt::OptionsMap& to) {
  for (const auto& [name, value] : from) to[name] = value;
}

// Each part is checked for itself; the numbers of columns are not compared between the two.
bool isConformed(const ApproximationProblemDefinition& problem, bool requireNonEmpty) {
  return conformed(problem.samples.trainSample, requireNonEmpty) &&
         conformed(problem.samples.testSample, requireNonEmpty);
}

double calculateTestError(const SomeFunction* model, const Sample& test, const Sample& reference) {
  // Samples are recognised as the same by address, not by content. An equal copy takes the longer
  // way below, where the statistics are computed from the reference first.
  if (&test == &reference) return calculateModelError(*model, test);
  statistics::AprioryStatistics apriori;
  const Vector& w = reference.supplementary.weights;
  // The reference's statistics set the scale, so errors measured on different parts of one sample
  // can be compared. Empty weights are passed as null.
  statistics::calculateAprioryStatistics(apriori, reference.outputs, w.size > 0 ? &w : nullptr);
  return calculateModelError(*model, test, &apriori);
}

double calculateRelativeError(const SomeFunction& model, const Sample& sample,
                              const ApproximationProblemDefinition& problem) {
  return calculateTestError(&model, sample, problem.samples.wholeSample);
}

// An empty or inconsistent problem is refused first, since an empty sample has no mean.
SomeFunction* createMeanBFC(ApproximationProblemDefinition& problem) {
  if (!isConformed(problem, true))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Unconformed train dataset"));
  const Sample& S = problem.samples.wholeSample;
  const Vector& w = S.supplementary.weights;
  Vector means(S.outputs.cols);
  calculateWeightedMean(w, S.outputs, means, std::numeric_limits<double>::quiet_NaN());
  reportPointsWeight(S, problem.results);
  // The deviations are only an accuracy estimate, so a library exception while computing them
  // leaves the vector empty and the model is still built. Exceptions of other kinds pass through.
  Vector deviations;
  try {
    // The deviations get their own clone of the means, so the values used for the model below
    // cannot be changed by that call.
    Vector centre = means.clone();
    deviations = calculateWeightedStandardDeviation(w, S.outputs, centre, la::CblasRowwise);
  } catch (const ex::Exception&) {
    deviations = Vector();
  }
  // A mean that is infinite or NaN would be returned for every input, so it ends in an error
  // instead. The flag tells the error whether weights were involved.
  for (int64_t j = 0; j < means.size; ++j)
    if (!std::isfinite(means[j])) throwOverflowError(w.size > 0);
  // The model receives a clone of the sample rather than the problem's own. The smart pointer
  // frees the model if the error calculation below throws.
  std::unique_ptr<SomeFunction> f(
      ConstantFunction::create(S.inputs.cols, means, ConstantFunction::Smoothable, deviations, S.clone()));
  problem.results[to::OptimalError.name()] =
      opt::OptionValue(calculateTestError(f.get(), problem.samples.testSample, S));
  return f.release();
}

BasicApproximator* trainOutputLayer(ApproximationProblemDefinition& problem,
                                    const std::shared_ptr<SomeFunction>& regressors, double* err) {
  // The constructor fits the layer on fixed regressors, and both the approximator and the
  // regularization level are then taken from this one trainer, so they belong to the same fit.
  LinearRegressionTrainer trainer(problem, regressors, true);
  std::unique_ptr<BasicApproximator> model(trainer.createApproximator());
  if (err) *err = calculateTestError(model.get(), problem.samples.testSample, problem.samples.wholeSample);
  // The level is a decimal exponent while the entry holds the factor itself: a level of -3 is
  // recorded as 0.001.
  problem.results[to::BasicApproximatorRegularization.name()] =
      opt::OptionValue(std::pow(10.0, trainer.regularizationLevel()));
  return model.release();
}

SomeFunction* withStaticSmoothing(ApproximationProblemDefinition& problem, std::unique_ptr<BasicApproximator> model) {
  const std::shared_ptr<SomeFunction>& regressors = model->regressors();
  const HDAStaticSmoothingParameters sp =
      smoothingParameters(HDAStaticSmoothingParameters::ExtendedCholesky, problem, *regressors);
  // The model is handed back unchanged only if all three parts of the record are empty. This
  // covers a stopped training as well as regressors without smoothing data.
  if (sp.penalizedCovariance.rows == 0 && sp.crossCovariance.rows == 0 && !sp.hasSmoothingData())
    return model.release();
  // The record must fit the model's inputs, outputs and terms before the two are joined.
  sp.validate(model->sizeX(), model->sizeF(), regressors->sizeF());
  // A second approximator is built from the same regressors, weights and bias, this time with the
  // record. The model passed in stays alive as the fallback if the result turns out not to be
  // smoothable.
  std::unique_ptr<BasicApproximator> smoothable(
      BasicApproximator::create(regressors, model->weights(), model->bias(), sp));
  const auto* interface = dynamic_cast<const StaticallySmoothableFunction*>(smoothable.get());
  if (!interface) return model.release();
  // The factors have one row per output and one column per input. Zeros prepare the model for
  // smoothing without asking for any yet.
  return interface->createSmoothClone(Matrix(model->sizeF(), model->sizeX(), 0.0), true);
}

// The mask runs through the outputs of all functions in one sequence. For functions with 3 and 2
// outputs, the mask 0 1 0 1 1 takes output 1 of the first and the whole second one.
SomeFunction* applyOptimalModel(const std::vector<std::shared_ptr<SomeFunction>>& functions,
                                const std::vector<bool>& mask) {
  ConcatenatedFunction::Components taken;
  std::size_t index = 0;
  for (const auto& f : functions) {
    // Every function must be able to rearrange its outputs, even one that is then taken whole or
    // left out; otherwise the call throws.
    const auto* rearrangable = dynamic_cast<const RearrangableOutputs*>(f.get());
    if (!rearrangable) QV_THROW(ex::NullPointerException());
    std::vector<int64_t> kept;
    // The index advances for unmarked outputs too, which keeps it aligned with the mask across
    // functions. Outputs beyond the end of the mask count as unmarked.
    for (int64_t o = 0; o < f->sizeF(); ++o, ++index)
      if (index < mask.size() && mask[index]) kept.push_back(o);
    if (kept.empty()) continue;
    if (static_cast<int64_t>(kept.size()) == f->sizeF())
      taken.push_back(f);
    else
      taken.emplace_back(rearrangable->rearrangeOutputs(static_cast<int64_t>(kept.size()), kept.data()));
  }
  if (taken.empty()) return nullptr;
  // The component may still be shared with the caller's list, so a clone is returned that the
  // caller can own and delete.
  if (taken.size() == 1) return taken.front()->clone();
  return ConcatenatedFunction::create(taken);
}

// A function that is neither a design matrix nor constant leaves the results untouched.
void reportSurfaceType(const SomeFunction& function, opt::OptionsMap& results) {
  if (const auto* design = dynamic_cast<const DesignMatrix*>(&function))
    results[ro::SurfaceType.name()] =
        opt::OptionValue(DesignMatrixFactory::surfaceTypeName(DesignMatrixFactory::surfaceType(*design)));
  else if (dynamic_cast<const ConstantFunction*>(&function))
    results[ro::SurfaceType.name()] = opt::OptionValue(std::string("constant"));
}

SomeFunction* trainResponseSurfaceModel(ApproximationProblemDefinition& problem) {
  const Sample& whole = problem.samples.wholeSample;
  ApproximationProblemDefinition W(unsplitDataset(whole), problem.options, problem.generator, problem.progress,
                                   problem.matrixCache);
  const ro::ResponseSurfaceType type = ro::SurfaceType.readAndValidate(W.options);
  // The constant type has to leave here, because termFlags throws for it.
  if (type == ro::ResponseSurfaceType::Constant) {
    problem.results[ro::SurfaceType.name()] = opt::OptionValue(std::string("constant"));
    return createMeanBFC(W);
  }
  const int flags = termFlags(type);
  const std::vector<unsigned int> categorical =
      ro::CategoricalVariables.parse(opt::valueToString(ro::CategoricalVariables.readValue(W.options)));
  const auto& enumeratorsOption = encoding_options::inputsEnumerators();
  const std::vector<std::vector<double>> declared =
      enumeratorsOption.parse(opt::valueToString(enumeratorsOption.readValue(W.options)));

  // The categorical inputs are set up before createModel, so that the terms are created with them
  // known. If enumerators are declared, the levels are the union with the observed values;
  // otherwise the factory receives only the column numbers.
  DesignMatrixFactory factory(whole.inputs);
  if (declared.empty()) {
    if (!categorical.empty()) factory.initCategoricalVariables(categorical);
  } else if (!categorical.empty()) {
    factory.initCategoricalVariables(categoricalLevels(whole.inputs, categorical, declared));
  }
  factory.createModel(flags, problem.results);
  const std::shared_ptr<SomeFunction> design(DesignMatrix::create(factory.terms(), factory.categoricalVariables()));
  const std::vector<std::shared_ptr<SomeFunction>> pool = {design};
  // All terms start as kept. Plain least squares and ridge regression leave it so, while the other
  // algorithms overwrite the flags.
  std::vector<bool> selection(static_cast<std::size_t>(design->sizeF()), true);

  // This only warns and training goes on. The intercept is not counted: five inputs with a
  // quadratic surface give 5 + 10 + 5 = 20 terms, so 10 points warn and 20 do not.
  if (whole.inputs.rows < design->sizeF())
    logLine(problem, vex::qx::ILog::Warn,
            (qv::toolbox::text::classicFormat("The dataset size is too small: %1% < %2%") % whole.inputs.rows %
             design->sizeF())
                .str());
  const ro::FeatureSelectionAlgorithm algorithm = ro::FeatureSelection.readAndValidate(problem.options);
  logLine(problem, encoding_options::trainingLogLevel().readAndValidate(problem.options),
          (qv::toolbox::text::classicFormat("Regularization and term selection algorithm: %1%") %
           ro::FeatureSelection.getEnumeratorName(algorithm))
              .str());
  reportPointsWeight(whole, problem.results);
  const bool smooth = ro::SmoothingRequired.readAndValidate(problem.options);
  using Mode = HDAStaticSmoothingParameters;

  switch (algorithm) {
    case ro::FeatureSelectionAlgorithm::LS: {
      // All terms are fitted here without selection. The statistics are centred, so the intercept
      // comes back separately as the bias, and the recorded regularization is 0.
      RegressorsMatrix statistics(whole, design->sizeF(), *W.matrixCache, W.options, W.generator);
      statistics.init(RegressorsMatrix::Centered, *design, nullptr);
      Matrix weights;
      Vector bias;
      statistics.calcLS(weights, bias);
      problem.results[to::BasicApproximatorRegularization.name()] = opt::OptionValue(0.0);
      return BasicApproximator::create(
          design, weights, bias,
          smooth ? smoothingParameters(Mode::CenteredPseudoInverse, W, *design) : HDAStaticSmoothingParameters());
    }
    case ro::FeatureSelectionAlgorithm::MultipleRidgeLS: {
      RegressorsMatrix statistics(whole, design->sizeF(), *W.matrixCache, W.options, W.generator);
      statistics.init(RegressorsMatrix::Centered, *design, nullptr);
      // This call marks the terms to keep in the shared flags. It must run before the ridge case
      // below, which fits whatever the flags say at that moment.
      statistics.optimizeModel(selection, nullptr, problem.progress);
      // The kept terms are fitted as by ridge regression.
      [[fallthrough]];
    }
    case ro::FeatureSelectionAlgorithm::RidgeLS: {
      // The flags refer to the outputs of the pool, so the pool is set before the selection. The
      // case is entered either with all flags set or with those the penalty selection left.
      BasicApproximatorFactory fit(problem);
      fit.resetPool(pool);
      fit.select(selection);
      return fit.trainSelectedModel(W, false, smooth);
    }
    case ro::FeatureSelectionAlgorithm::StepwiseFit: {
      // There is one coefficient per term and one intercept, so this branch serves a single
      // output. Several outputs must be trained one at a time.
      Vector all;
      double intercept = 0;
      LinearModel::optimize(design.get(), W, selection, all, intercept);
      // Coefficients are packed in term order, the order in which applyOptimalModel keeps the
      // columns. Flags 1 0 1 with coefficients 4, 0, -2 give the weights 4, -2 for two remaining
      // regressors.
      std::vector<double> kept;
      for (std::size_t c = 0; c < selection.size(); ++c)
        if (selection[c]) kept.push_back(all[static_cast<int64_t>(c)]);
      problem.results[to::BasicApproximatorRegularization.name()] = opt::OptionValue(0.0);
      std::unique_ptr<SomeFunction> reduced(applyOptimalModel(pool, selection));
      // Null means that no flag was left set. The constant model is then trained on the caller's
      // problem, so its error is recorded in the caller's results.
      if (!reduced) {
        problem.results[ro::SurfaceType.name()] = opt::OptionValue(std::string("constant"));
        return createMeanBFC(problem);
      }
      // The type is read from the terms that remain, so the entry describes the model built and
      // may differ from the type requested.
      reportSurfaceType(*reduced, problem.results);
      Matrix weights(1, static_cast<int64_t>(kept.size()));
      for (std::size_t k = 0; k < kept.size(); ++k) weights(0, static_cast<int64_t>(k)) = kept[k];
      Vector bias(1);
      bias[0] = intercept;
      // Ownership becomes shared because the approximator takes the regressors by shared pointer,
      // and the smoothing data must come from this same reduced matrix.
      const std::shared_ptr<SomeFunction> regressors(reduced.release());
      return BasicApproximator::create(
          regressors, weights, bias,
          smooth ? smoothingParameters(Mode::CenteredCholesky, W, *regressors) : HDAStaticSmoothingParameters());
    }
    case ro::FeatureSelectionAlgorithm::ElasticNet: {
      const int64_t m = whole.outputs.cols, terms = design->sizeF();
      // One row per output and one column per term: all outputs are fitted together and share one
      // set of regressors.
      Matrix all(m, terms, 0.0);
      Vector bias(m, 0.0);
      auto parameters = std::make_shared<ElasticNetCV::ElasticNetParameters>();
      ElasticNetCV::optimize(design.get(), W, all, &bias, parameters.get());
      // Terms whose coefficients are zero for every output leave the model.
      std::vector<int64_t> kept;
      for (int64_t c = 0; c < terms; ++c) {
        bool used = false;
        // The test against exact zero works because the elastic net sets dropped coefficients to
        // zero rather than merely making them small. A term with coefficients 0 and 0.5 for two
        // outputs stays, for both of them.
        for (int64_t o = 0; o < m; ++o) used = used || all(o, c) != 0;
        selection[static_cast<std::size_t>(c)] = used;
        if (used) kept.push_back(c);
      }
      problem.results[to::BasicApproximatorRegularization.name()] = opt::OptionValue(0.0);
      std::unique_ptr<SomeFunction> reduced(applyOptimalModel(pool, selection));
      if (!reduced) {
        problem.results[ro::SurfaceType.name()] = opt::OptionValue(std::string("constant"));
        return createMeanBFC(problem);
      }
      reportSurfaceType(*reduced, problem.results);
      // The column numbers in kept ascend as the reduced matrix's columns do, so column k of the
      // weights belongs to regressor k in every row.
      Matrix weights(m, static_cast<int64_t>(kept.size()));
      for (int64_t o = 0; o < m; ++o)
        for (std::size_t k = 0; k < kept.size(); ++k) weights(o, static_cast<int64_t>(k)) = all(o, kept[k]);
      const std::shared_ptr<SomeFunction> regressors(reduced.release());
      HDAStaticSmoothingParameters sp;
      // The number of points caps the option's value. With 20 points and an option of 50 the limit
      // is 20, and a model of 21 terms is returned without smoothing data and without an error.
      const uint64_t limit = std::min<uint64_t>(static_cast<uint64_t>(whole.inputs.rows),
                                                ro::ElasticNetMaxSmoothableTerms.readAndValidate(problem.options));
      if (smooth && !parameters->penalties.empty() && static_cast<uint64_t>(regressors->sizeF()) <= limit) {
        sp = smoothingParameters(Mode::ElasticNet, W, *regressors);
        // The penalties are cut to the kept terms to match the reduced regressors. They are
        // attached after the record is computed, since that assignment replaces the whole record.
        sp.elasticNetParameters.reset(parameters->input_subarray(selection));
      }
      return BasicApproximator::create(regressors, weights, bias, sp);
    }
  }
  // Every case above returns, so this is reached only by a value outside the listed algorithms.
  ex::UnknownEnumerator e;
  QV_THROW(e << ex::ErrName(ro::FeatureSelection.name()) << ex::ErrValue(std::to_string(static_cast<int>(algorithm))));
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
