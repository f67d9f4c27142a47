// The mixture-of-approximators builder of the C interface: a caller that clustered its
// design space and trained one local model per cluster hands the pieces over one call at a
// time, each checked against the sizes fixed at creation, and QXApproxMixtureOfApproximatorsCreate
// assembles one model of them that describes itself like a model of the builder.

#include "anvil/QXApprox.h"
#include "anvil/approx/builder/ModelInfo.h"
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/options/Options.h"
#include "anvil/approx/model/SampleData.h"
#include "anvil/qx/BuildInfo.h"
#include "anvil/qx/CBoundary.h"
#include "anvil/qx/options/QXJsonUtilities.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/transformer/OutputTransformer.h"
#include "tarn/moa/MixtureOfApproximatorsImpl.h"
#include "tarn/model/Sample.h"
#include "tarn/statistics/ValidationValues.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace m = qv::k4core::model;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace qa = qv::k4core::qxapprox;
namespace qxo = qv::k4core::qxapprox::option;

using Moa = m::MixtureOfApproximators;

namespace {

// Thrown by the checks with the full text of the builder's last error.
struct Refusal {
  std::string text;
};

// One slot per cluster, filled by separate setter calls. An unset slot has a null approximator,
// which assemble refuses, and NaN parameters, which are passed on as they are.
struct Cluster {
  std::shared_ptr<QXApproxModelImpl> approximator;
  la::Vector mean;
  la::Matrix covariance;
  Moa::CovarianceType covarianceType = Moa::FullCovariance;
  // A Probability mixture puts its weight in the first element and leaves the second NaN; a
  // Sigmoid mixture uses both for its pair of confidences.
  double parameters[2] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
};

}  // namespace

// Everything the setters collect between creation and assembly. Several size checks are computed
// from the low-fidelity model, the encoder and the options held at that moment, so these three
// belong before the approximators and the normalization that depend on them.
struct QXApproxMixtureOfApproximatorsBuilderImpl {
  Moa::ModelType modelType = Moa::Probability;
  uint64_t inputSize = 0;
  // Length of a cluster mean and side of a covariance. It starts as inputSize, and
  // SetInputProperties replaces it, so the normalization has to be set before the means and
  // covariances; those already stored are not resized.
  uint64_t clusteringSize = 0;
  uint64_t outputSize = 0;
  std::vector<Cluster> clusters;
  std::string log;
  std::string comment;
  std::string info;
  opt::OptionsMap options;
  // When its inputs are empty, assemble falls back to the datasets kept inside the local models.
  m::Sample sample;
  std::string lastError;
  QXApproxMixtureOfApproximatorsLogCallback logCallback = nullptr;
  std::shared_ptr<m::SomeFunction> lowFidelity;
  std::shared_ptr<m::SomeFunction> encoder;
  // The normalization set last, handed to every assembly.
  bool normalized = false;
  la::Vector inputMean;
  la::Vector inputStd;
};

using Builder = QXApproxMixtureOfApproximatorsBuilderImpl;

namespace {

std::string format(boost::format f) { return f.str(); }

// Puts the public function's name in front of the reason, giving for example "SetX() error:
// reason". Being noreturn, it lets the checks below carry on without an else branch.
[[noreturn]] void refuse(const char* function, const std::string& what) {
  throw Refusal{std::string(function) + "() error: " + what};
}

// Why the function cannot encode the mixture's inputs, or nothing. An encoder is an
// inputs-encoding layer over the identity of the encoded inputs (the model
// QXApproxUtilitiesEncodeInputs makes), so that its outputs are the encoded inputs; a
// trained model that encodes its inputs gives its predictions instead. The inner model is
// probed at two points, which the identity returns bit for bit.
std::string encodingModelFault(const m::SomeFunction& function) {
  // The cast also yields null for a null pointer, so this one test covers both a plain model and a
  // missing one.
  const auto* wrapper = dynamic_cast<const m::InputsEncodingWrapper*>(&function);
  if (!wrapper) return "given model does not perform categorical inputs encoding";
  const m::SomeFunction* inner = wrapper->layerInnerModel().get();
  // An identity must be square and have at least one input; any other inner model is ruled out
  // before it is evaluated.
  bool identity = inner && inner->sizeX() == inner->sizeF() && inner->sizeX() > 0;
  if (identity) {
    const int64_t d = inner->sizeX();
    std::vector<double> x(static_cast<std::size_t>(d)), y(x.size());
    // Two scales are used so that a constant, or a function agreeing with the identity at one
    // point only, is caught. With d = 3 the points are (0.25, 0.5, 0.75) and (-0.75, -1.5, -2.25);
    // the components differ, so swapped outputs are caught too.
    for (const double scale : {1.0, -3.0}) {
      for (int64_t k = 0; k < d; ++k) x[static_cast<std::size_t>(k)] = scale * static_cast<double>(k + 1) / (d + 1);
      // NaN never equals anything, so an output that calc leaves unwritten fails the comparison
      // instead of passing with a value from the previous round.
      std::fill(y.begin(), y.end(), std::numeric_limits<double>::quiet_NaN());
      // Once one probe has failed, the short circuit skips further evaluation. The comparison is
      // exact on purpose: an approximation that is merely close to the identity does not count.
      identity = identity && inner->calc(x.data(), 1, y.data(), 1, nullptr, 0, m::GradientFMajor) && x == y;
    }
  }
  if (!identity)
    return "given model is a trained approximation, not an inputs encoding model: its outputs are not its encoded "
           "inputs (QXApproxUtilitiesEncodeInputs makes an inputs encoding model)";
  return std::string();
}

// Has to run before clusters[index] is touched. With three clusters 0 to 2 pass and 3 is refused;
// with none, every index is refused.
void checkIndex(const char* function, const Builder& b, size_t index) {
  if (index >= b.clusters.size())
    refuse(function,
           format(qv::toolbox::text::classicFormat("invalid cluster index (%1%) given. Valid range is [0, %2%).") %
                  index % b.clusters.size()));
}

// Throws Refusal directly rather than through refuse, because nullArgumentText already takes the
// function name and a second prefix would be added.
void checkPointer(const char* function, const void* p, const char* argument) {
  if (!p) throw Refusal{qv::k4core::qx::nullArgumentText(function, argument)};
}

// Runs a setter: a refusal or an exception becomes the last error and the result 0; a
// success empties the last error.
template <class F>
short setter(Builder* b, const char* function, F&& work) noexcept {
  // Without a builder there is nowhere to keep a message; the caller sees only the 0, and
  // GetLastError answers a null builder with its own fixed text.
  if (!b) return 0;
  // The inner catch deals with Refusal, which does not derive from std::exception and already
  // carries its final text. Other exceptions pass through to the frame, which knows the function
  // name and the string to fill.
  return qv::k4core::qx::objectLastErrorFrame(function, b->lastError, [&]() -> short {
    try {
      work();
    } catch (Refusal& r) {
      b->lastError = std::move(r.text);
      return 0;
    }
    // Reached only when work has returned normally, so a non-empty last error means that the
    // latest call through this wrapper failed.
    b->lastError.clear();
    return 1;
  });
}

// Parsed from the options on every call instead of being cached, so a later SetOptions takes
// effect in the next size check and in the next assembly.
std::vector<m::LowFidelityUsageFlags> lowFidelityUsage(const Builder& b) {
  return qxo::MoALowFidelityModel.parse(qxo::MoALowFidelityModel.effectiveText(b.options));
}

bool holds(const std::vector<m::LowFidelityUsageFlags>& usage, m::LowFidelityUsageFlags flag) {
  for (auto u : usage)
    if (u == flag) return true;
  return false;
}

// Number of inputs a local model must have. With Forward, the low-fidelity outputs are counted on
// top of the inputs: 5 inputs and 2 such outputs make 7. Without a low-fidelity model the options
// are not even parsed.
uint64_t localInputSize(const Builder& b) {
  uint64_t n = b.inputSize;
  if (b.lowFidelity && holds(lowFidelityUsage(b), m::LowFidelityUsageFlags::Forward))
    n += static_cast<uint64_t>(b.lowFidelity->sizeF());
  return n;
}

// Number of components the normalization covers. An encoder replaces the raw input count with its
// output count, and the low-fidelity outputs are added unless IgnoreClustering is set: 4 inputs
// encoded into 6, plus 1 low-fidelity output, make 7.
uint64_t normalizationSize(const Builder& b) {
  uint64_t n = b.encoder ? static_cast<uint64_t>(b.encoder->sizeF()) : b.inputSize;
  if (b.lowFidelity && !holds(lowFidelityUsage(b), m::LowFidelityUsageFlags::IgnoreClustering))
    n += static_cast<uint64_t>(b.lowFidelity->sizeF());
  return n;
}

// The increment counts doubles, not bytes: n = 3 with inc = 2 reads p[0], p[2] and p[4]. The
// caller's array must therefore reach (n - 1) * inc.
la::Vector copyVector(const double* p, size_t n, size_t inc) {
  la::Vector v(static_cast<int64_t>(n));
  for (size_t i = 0; i < n; ++i) v[static_cast<int64_t>(i)] = p[i * inc];
  return v;
}

// False for NaN, infinities, subnormal numbers and also for zero, which is why the callers have no
// separate test for zero.
bool normalDouble(double v) { return std::isnormal(v); }

// The caller must have ruled out a null model already. The pointer returned still belongs to that
// model, so the setters store a clone of it.
const m::SomeFunction* modelFunction(const char* function, const QXApproxModelImpl* model) {
  checkPointer(function, model->function.get(), "approximator->getApproximation()");
  return model->function.get();
}

// A negative count adds nothing, so it cannot lower the totals summed over the clusters.
int32_t count(int32_t n) { return n > 0 ? n : 0; }

bool emptyMatrix(const la::Matrix& a) { return a.rows == 0 || a.cols == 0; }

// The rows of the parts into one matrix of cols columns, in order; rows of an empty part
// (rowsOf gives their number) are NaN.
la::Matrix concatenate(const std::vector<la::Matrix>& parts, const std::vector<int64_t>& rowsOf, int64_t cols) {
  // The height comes from rowsOf and not from the parts, so an empty part still takes up its rows.
  // With rowsOf {2, 3} and the second part empty, the result has 5 rows and the last 3 stay NaN.
  int64_t total = 0;
  for (int64_t r : rowsOf) total += r;
  la::Matrix out(total, cols, std::numeric_limits<double>::quiet_NaN());
  int64_t at = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const la::Matrix& p = parts[k];
    if (!emptyMatrix(p)) {
      // A part that is present must match its announced size exactly; otherwise its copy would run
      // into the next part's rows or past the end.
      if (p.rows != rowsOf[k] || p.cols != cols) QV_THROW(la::UnconformedDimensions());
      for (int64_t i = 0; i < p.rows; ++i)
        for (int64_t j = 0; j < cols; ++j) out(at + i, j) = p(i, j);
    }
    // Advances for empty parts as well, which keeps every later part level with the rows of the
    // matrices joined beside it.
    at += rowsOf[k];
  }
  return out;
}

// Unlike the matrix version, this leaves no gap for an empty part. The result lines up with joined
// rows only if every part has one value per row, so assemble calls it only after checking that
// weights are complete.
la::Vector concatenate(const std::vector<la::Vector>& parts) {
  int64_t total = 0;
  for (const auto& p : parts) total += p.size;
  la::Vector out(total);
  int64_t at = 0;
  for (const auto& p : parts)
    for (int64_t i = 0; i < p.size; ++i) out[at++] = p[i];
  return out;
}

// The sample created is thrown away; the call is made for the exception it raises on data it does
// not accept, before that data reaches the statistics or the model.
void checkSample(const la::Matrix& inputs, const la::Matrix& outputs, const la::Matrix& noise,
                 const la::Vector& weights) {
  m::SupplementaryData data;
  data.outputNoiseVariance = noise;
  data.weights = weights;
  qa::SampleData::create(inputs, outputs, data, qa::DuplicatePointsFilteringMode::Ignore);
}

// If every block is empty, or there are none, the calculation is skipped and the
// default-constructed statistics are returned. Callers rely on this to pass absent noise or
// weights without a test of their own.
qa::SampleStatistics statisticsOf(const std::vector<la::Matrix>& blocks, const std::vector<la::Vector>& weights) {
  qa::SampleStatistics result;
  bool any = false;
  for (const auto& b : blocks) any = any || !emptyMatrix(b);
  if (any) qa::ModelInfo::calculateDefaultSampleStatistics(blocks, weights, result, false, la::IndexVector());
  return result;
}

// The sample the local models are filtered on: the (transformed) training sample; with a
// low-fidelity model and no point weights, or when it is boosted, the weights become the
// norms of the low-fidelity model's residuals (times the given weights).
m::Sample filteringSample(const Builder& b, const m::OutputTransformer* transformer, unsigned int lowFidelityFlags) {
  m::Sample s = transformer ? transformer->transformedSample() : b.sample;
  // Weights the caller gave are left alone unless Boost asks for the residuals to be multiplied
  // in; without a low-fidelity model there are no residuals to use.
  if (!b.lowFidelity || (s.supplementary.weights.size != 0 && !(lowFidelityFlags & Moa::Boost))) return s;
  s.supplementary.outputNoiseVariance = la::Matrix();
  // The loop below multiplies in place, so given weights are cloned first to keep the builder's
  // own sample out of it. Without weights each row starts at 1 and ends up as the plain residual
  // norm.
  s.supplementary.weights =
      s.supplementary.weights.size != 0 ? s.supplementary.weights.clone() : la::Vector(s.inputs.rows, 1.0);
  const m::SomeFunction& low = *b.lowFidelity;
  const int64_t n = low.sizeF();
  qv::toolbox::parallel::parallelFor(
      s.inputs.rows,
      [&](int64_t first, int64_t last) {
        // One buffer per range of rows, so parallel jobs do not overwrite each other's outputs.
        // The only shared array they write is weights, each at its own rows.
        std::vector<double> f(static_cast<std::size_t>(n));
        for (int64_t a = first; a < last; ++a) {
          low.calc(s.inputs.rowPtr(a), 1, f.data(), 1, nullptr, 0, m::GradientFMajor);
          double e = 0.0;
          for (int64_t i = 0; i < n; ++i) {
            const double t = std::fabs(f[static_cast<std::size_t>(i)] - s.outputs(a, i));
            // Accumulates a Euclidean norm by always dividing the smaller value by the larger, so
            // squares of very large or very small residuals neither overflow nor vanish. Residuals
            // 3 and 4 give e = 3, then 4 * sqrt(1 + 9/16) = 5. The zero case comes first because
            // two zeros would otherwise be divided by each other.
            if (e == 0.0)
              e = t;
            else if (e > t)
              e *= std::sqrt(1.0 + (t / e) * (t / e));
            else
              e = t * std::sqrt(1.0 + (e / t) * (e / t));
          }
          // A row with weight 2 and residual norm 5 gets 10; a row that the low-fidelity model
          // reproduces exactly gets 0.
          s.supplementary.weights[a] *= e;
        }
      },
      qv::toolbox::parallel::planStaticParFor(s.inputs.rows, n));
  return s;
}

// Leaves the builder unchanged, so it can be called again after further setter calls. Until the
// last line the pieces are held by unique_ptr, so an exception on the way frees them; the model
// returned belongs to the caller.
QXApproxModelImpl* assemble(const Builder& b, const char* transformation) {
  qa::ModelInfo info;
  info.technique = "MoA";
  info.details[std::string("/QX/ExternalTrainDriverModelDetails")] = opt::OptionValue(b.info);

  // An option missing from the map is read as its default. Only a result of On keeps the datasets
  // in the model; with any other value they serve the statistics alone.
  const auto storeIt = qxo::StoreTrainingSample.findValue(b.options);
  const bool store =
      qxo::StoreTrainingSample.readAndValidate(storeIt == b.options.end() ? qxo::StoreTrainingSample.defaultValue()
                                                                          : storeIt->second) == opt::OptionAutoBool::On;
  // Decided by the inputs alone. A builder sample takes precedence over the local models' training
  // data for the dataset, the statistics and the filtering.
  const bool ownSample = !emptyMatrix(b.sample.inputs);

  // A fresh assembler for every call, so that a second call does not hold the clusters twice.
  std::unique_ptr<Moa> mixture(Moa::create(b.modelType));
  unsigned int lowFidelityFlags = 0;
  if (b.lowFidelity) {
    // The usages are separate values in the parsed list and are combined into one bit mask, which
    // filteringSample later tests for Boost.
    for (auto u : lowFidelityUsage(b)) lowFidelityFlags |= static_cast<unsigned int>(u);
    mixture->setLowFidelityApproximator(b.lowFidelity.get(), lowFidelityFlags);
  }
  if (b.encoder) mixture->setInputsEncodingModel(b.encoder.get());
  if (b.normalized) mixture->setInputNormalization(b.inputMean, b.inputStd);

  // These start true and are cleared by the first cluster that lacks the data. They are read only
  // when the builder has no sample of its own, so the loop updates them only then.
  bool allSamples = true;
  bool allWeights = true;
  bool anyNoise = false;
  int64_t testRows = 0;
  for (std::size_t k = 0; k < b.clusters.size(); ++k) {
    const Cluster& c = b.clusters[k];
    // Called with a null pointer on purpose, to raise the same null-argument text as the setters
    // for a cluster whose approximator was never set.
    if (!c.approximator) checkPointer("QXApproxMixtureOfApproximatorsCreate", nullptr, "approximator");
    Moa::ModelBasedParameters parameters;
    parameters.confidence[0] = c.parameters[0];
    parameters.confidence[1] = c.parameters[1];
    mixture->appendCluster(c.approximator->function.get(), c.mean, c.covariance, c.covarianceType, parameters);
    const auto& details = c.approximator->trainingDetails;
    // The three totals add up what the local models report about their own training, even when the
    // builder has a sample; the size of that sample does not enter them.
    info.samplePointsNumber += count(details.samplePointsNumber);
    info.duplicatePoints += count(details.duplicateSamplePoints);
    info.ambiguousPoints += count(details.ambiguousPoints);
    if (!ownSample) {
      allSamples = allSamples && !details.trainingDataset.empty();
      allWeights = allWeights && details.trainingDataset.pointsWeights.size != 0;
      anyNoise = anyNoise || !emptyMatrix(details.trainingDataset.outputNoiseVariance);
    }
    // Counted whether or not the builder has a sample, because SetTrainingSample offers no control
    // sample and the local models are the only source of one.
    if (!details.overfittingControlDataset.empty()) testRows += details.overfittingControlDataset.inputs.rows;
  }
  // With no clusters the loop never ran and allSamples would still be true, which would send an
  // empty set of blocks down the joining path below.
  if (b.clusters.empty()) allSamples = false;

  std::unique_ptr<m::OutputTransformer> transformer;
  // A null or empty transformation text means none: transformer stays null, and later steps test
  // it before use.
  if (transformation && *transformation) {
    opt::OptionsMap transformationOptions;
    qv::k4core::qx::readJsonOptions(transformation, transformationOptions);
    const auto kinds = qa::readOutputTransformations(transformationOptions, b.outputSize);
    transformer.reset(m::OutputTransformer::create(kinds, ownSample ? &b.sample : nullptr, nullptr,
                                                   transformationOptions, nullptr, nullptr));
  }

  // Filtering needs points to judge the local models on, so it happens only with a builder sample.
  // NaNCount as the chosen statistic turns it off.
  if (ownSample) {
    const auto statistic = qxo::MoAPostfilterStatistics.readAndValidate(b.options);
    if (statistic != qv::k4core::statistics::NaNCount) {
      Moa::FilteringCallback progress;
      // Without a log callback, progress stays an empty function. The lambda returns true whatever
      // the callback does, so logging cannot influence the filtering.
      if (b.logCallback)
        progress = [&b](uint64_t, const std::string& line) {
          b.logCallback(1, line.c_str(), 1);
          return true;
        };
      mixture->filterApproximators(filteringSample(b, transformer.get(), lowFidelityFlags), progress, 0.0, statistic,
                                   qv::k4core::statistics::Max);
    }
  }

  // Comes after the filtering, so that the model is made from the mixture as filtered.
  std::unique_ptr<m::SomeFunction> function(mixture->createModel());
  // Ownership passes into wrapModel through release, and the wrapped model it returns takes the
  // old one's place in function.
  if (transformer) function.reset(transformer->wrapModel(function.release()));

  // Training dataset and statistics blocks.
  std::vector<la::Matrix> inputs, outputs, noise, weightBlocks;
  std::vector<la::Vector> weights;
  DatasetRecord trainingDataset;
  // Stays false when neither the builder nor the complete set of local models supplies training
  // data; the statistics are then left at their defaults and the effective sizes come from the
  // function itself.
  bool statisticsSource = false;
  if (ownSample) {
    statisticsSource = true;
    const m::Sample& s = b.sample;
    checkSample(s.inputs, s.outputs, s.supplementary.outputNoiseVariance, s.supplementary.weights);
    inputs.push_back(s.inputs);
    outputs.push_back(s.outputs);
    if (!emptyMatrix(s.supplementary.outputNoiseVariance)) noise.push_back(s.supplementary.outputNoiseVariance);
    if (s.supplementary.weights.size != 0) weights.push_back(s.supplementary.weights);
    if (store) {
      // A full clone gives the model its own arrays, independent of those the builder's sample
      // refers to.
      const m::Sample copy = s.clone();
      trainingDataset.inputs = copy.inputs;
      trainingDataset.outputs = copy.outputs;
      trainingDataset.outputNoiseVariance = copy.supplementary.outputNoiseVariance;
      trainingDataset.pointsWeights = copy.supplementary.weights;
    }
  } else if (allSamples) {
    statisticsSource = true;
    const int64_t nx = static_cast<int64_t>(b.inputSize);
    const int64_t nf = static_cast<int64_t>(b.outputSize);
    std::vector<la::Matrix> xs, fs, vs;
    std::vector<la::Vector> ws;
    std::vector<int64_t> rows;
    for (const Cluster& c : b.clusters) {
      const auto& d = c.approximator->trainingDetails.trainingDataset;
      // Each local dataset must have the mixture's input and output widths, with as many output
      // rows as input rows. Noise may be missing, but if present it needs one value per output.
      if (d.inputs.cols != nx || d.outputs.rows != d.inputs.rows || d.outputs.cols != nf ||
          (!emptyMatrix(d.outputNoiseVariance) &&
           (d.outputNoiseVariance.rows != d.inputs.rows || d.outputNoiseVariance.cols != nf)))
        QV_THROW(la::UnconformedDimensions());
      xs.push_back(d.inputs);
      fs.push_back(d.outputs);
      vs.push_back(d.outputNoiseVariance);
      ws.push_back(d.pointsWeights);
      rows.push_back(d.inputs.rows);
    }
    // When storing, the blocks are joined once, and the statistics use that same joined dataset.
    // Otherwise they stay separate, cluster by cluster, and no joined copy is made.
    if (store) {
      trainingDataset.inputs = concatenate(xs, rows, nx);
      trainingDataset.outputs = concatenate(fs, rows, nf);
      // One cluster with noise is enough to store a noise matrix; the rows of clusters without it
      // are NaN. Weights get no such filling and are stored only if every cluster has them.
      if (anyNoise) trainingDataset.outputNoiseVariance = concatenate(vs, rows, nf);
      if (allWeights) trainingDataset.pointsWeights = concatenate(ws);
      checkSample(trainingDataset.inputs, trainingDataset.outputs, trainingDataset.outputNoiseVariance,
                  trainingDataset.pointsWeights);
      inputs.push_back(trainingDataset.inputs);
      outputs.push_back(trainingDataset.outputs);
      if (anyNoise) noise.push_back(trainingDataset.outputNoiseVariance);
      if (allWeights) weights.push_back(trainingDataset.pointsWeights);
    } else {
      for (std::size_t k = 0; k < xs.size(); ++k) {
        checkSample(xs[k], fs[k], vs[k], ws[k]);
        inputs.push_back(xs[k]);
        outputs.push_back(fs[k]);
        if (!emptyMatrix(vs[k])) noise.push_back(vs[k]);
        // Pushed even when empty, so that weights[k] stays beside inputs[k]. Noise blocks need no
        // such pairing, because their statistics are computed on their own.
        weights.push_back(ws[k]);
      }
    }
  }

  // Overfitting-control sample.
  DatasetRecord testDataset;
  std::vector<la::Matrix> testInputs, testOutputs;
  std::vector<la::Vector> testWeights;
  if (testRows > 0) {
    std::vector<la::Matrix> xs, fs;
    std::vector<la::Vector> ws;
    std::vector<int64_t> rows;
    int64_t weightRows = 0;
    for (const Cluster& c : b.clusters) {
      const auto& d = c.approximator->trainingDetails.overfittingControlDataset;
      if (d.empty()) continue;
      xs.push_back(d.inputs);
      fs.push_back(d.outputs);
      ws.push_back(d.pointsWeights);
      rows.push_back(d.inputs.rows);
      weightRows += d.pointsWeights.size;
    }
    // Weights are used only if there are as many as there are control rows. Two clusters of 10 and
    // 20 rows with weights on the first alone give 10 against 30, so the weights are dropped.
    const bool withWeights = weightRows == testRows;
    if (store) {
      testDataset.inputs = concatenate(xs, rows, static_cast<int64_t>(b.inputSize));
      testDataset.outputs = concatenate(fs, rows, static_cast<int64_t>(b.outputSize));
      if (withWeights) testDataset.pointsWeights = concatenate(ws);
      testInputs.push_back(testDataset.inputs);
      testOutputs.push_back(testDataset.outputs);
      if (withWeights) testWeights.push_back(testDataset.pointsWeights);
    } else {
      testInputs = xs;
      testOutputs = fs;
      if (withWeights) testWeights = ws;
    }
  }

  // Statistics.
  if (statisticsSource) {
    info.inputStatistics = statisticsOf(inputs, weights);
    info.outputStatistics = statisticsOf(outputs, weights);
    bool anyWeights = false;
    // statisticsOf takes matrices, so each weight vector is turned into a matrix of one column.
    // Only a non-empty one sets anyWeights, as the list may consist of empty vectors.
    for (const auto& w : weights) {
      anyWeights = anyWeights || w.size != 0;
      la::Matrix column(w.size, 1);
      for (int64_t i = 0; i < w.size; ++i) column(i, 0) = w[i];
      weightBlocks.push_back(column);
    }
    if (anyWeights) info.weightsStatistics = statisticsOf(weightBlocks, {});
    info.noiseVarianceStatistics = statisticsOf(noise, {});
    // The matrix argument is empty, so the count rests on the statistics just computed. The same
    // function serves the input columns, despite its name.
    info.effectiveInputSize = static_cast<int32_t>(m::countVaryingOutputs(la::Matrix(), info.inputStatistics));
    info.effectiveOutputSize = static_cast<int32_t>(m::countVaryingOutputs(la::Matrix(), info.outputStatistics));
  } else {
    info.effectiveInputSize = static_cast<int32_t>(function->sizeX());
    info.effectiveOutputSize = static_cast<int32_t>(function->sizeF());
  }

  std::unique_ptr<QXApproxModelImpl> model(new QXApproxModelImpl());
  // After this call function is empty and the model holds it, so the sizes and features below are
  // asked of the model.
  model->setFunction(function.release(), nullptr, true);
  model->comment = std::make_shared<const std::string>(b.comment);
  model->trainingDetails.trainingDataset = trainingDataset;
  model->trainingDetails.overfittingControlDataset = testDataset;
  // Warns when storing was requested but no training data was found; the model is still created.
  if (store && trainingDataset.empty() && b.logCallback)
    b.logCallback(2, "The training dataset cannot be saved with the model created.", 0);

  info.builderId = qv::k4core::qx::buildStamp();
  info.comment = b.comment;
  info.interfaceName = "Python";
  info.timestamp = qa::localTimestamp();
  info.randomSeed = static_cast<int32_t>(qxo::Seed.readAndValidate(b.options));
  info.options = b.options;
  info.inputSize = static_cast<int32_t>(model->getSizeX());
  info.outputSize = static_cast<int32_t>(model->getSizeF());
  info.aeAvailable = model->hasFeature(FeatureAccuracyEvaluation);
  info.staticSmoothnessAvailable = model->hasFeature(FeatureStaticSmoothing);
  // One row per output and one column per input, all zero: 2 outputs and 3 inputs give a 2 by 3
  // matrix.
  info.smoothnessFactor =
      la::Matrix(static_cast<int64_t>(model->getSizeF()), static_cast<int64_t>(model->getSizeX()), 0.0);
  // Relies on the four training statistics constants being consecutive and in the same order as
  // the components of trainingDatasetStatistics.
  for (int component = 0; component < 4; ++component)
    qa::setValidationStatistics(model.get(), TrainingInputStatistics + component,
                                info.trainingDatasetStatistics(component));
  if (testRows > 0) {
    qa::setValidationStatistics(model.get(), TestInputStatistics, statisticsOf(testInputs, testWeights));
    qa::setValidationStatistics(model.get(), TestOutputStatistics, statisticsOf(testOutputs, testWeights));
    std::vector<la::Matrix> columns;
    for (const auto& w : testWeights) {
      la::Matrix column(w.size, 1);
      for (int64_t i = 0; i < w.size; ++i) column(i, 0) = w[i];
      columns.push_back(column);
    }
    // If the weights were dropped above, columns is empty and the default statistics are stored.
    qa::setValidationStatistics(model.get(), TestWeightsStatistics, statisticsOf(columns, {}));
  }
  model->trainingDetails.technique = info.technique;
  model->trainingDetails.samplePointsNumber = info.samplePointsNumber;
  model->trainingDetails.duplicateSamplePoints = info.duplicatePoints;
  model->trainingDetails.ambiguousPoints = info.ambiguousPoints;
  model->trainingDetails.options = std::make_shared<opt::OptionsMap>(b.options);
  // Must follow every assignment to info, since the text is made from its state at this moment.
  model->info = info.toJson();
  return model.release();
}

}  // namespace

extern "C" {

QXApproxMixtureOfApproximatorsBuilderImpl* QXApproxMixtureOfApproximatorsCreateBuilder(
    int modelType, size_t clusters, size_t inputSize, size_t outputSize,
    QXApproxMixtureOfApproximatorsLogCallback log) {
  // Tested before the cast below, so that modelType holds one of the two values the builder
  // accepts.
  if (modelType != 0 && modelType != 1) return nullptr;
  return qv::k4core::qx::catchAllFrame(static_cast<Builder*>(nullptr), [&]() {
    std::unique_ptr<Builder> b(new Builder());
    b->modelType = static_cast<Moa::ModelType>(modelType);
    b->inputSize = inputSize;
    b->clusteringSize = inputSize;
    b->outputSize = outputSize;
    b->logCallback = log;
    // Creates all slots at once; the number of clusters is fixed from here on, and checkIndex
    // measures against it.
    b->clusters.resize(clusters);
    return b.release();
  });
}

short QXApproxMixtureOfApproximatorsFreeBuilder(QXApproxMixtureOfApproximatorsBuilderImpl* builder) {
  if (!builder) return 0;
  delete builder;
  return 1;
}

// Meant to be called twice: first to learn the size, then to fetch the text. For an error of 3
// characters, a capacity of 0 sets *size to 4, the final null included, and a second call with 4
// bytes copies it. Too small a capacity also returns 1, so the caller has to compare the sizes.
short QXApproxMixtureOfApproximatorsGetLastError(QXApproxMixtureOfApproximatorsBuilderImpl* builder, char* buffer,
                                                 size_t* size) {
  static const std::string nullBuilder = "NULL pointer to the Mixture of Approximators builder given";
  if (!size) return 0;
  const std::string& text = builder ? builder->lastError : nullBuilder;
  const size_t n = text.size() + 1;
  // Read before *size is overwritten with the length needed, because the same variable carries
  // both numbers.
  const size_t capacity = *size;
  *size = n;
  if (capacity < n) return 1;
  if (!buffer) return 0;
  std::memcpy(buffer, text.c_str(), n);
  return 1;
}

short QXApproxMixtureOfApproximatorsSetApproximator(QXApproxMixtureOfApproximatorsBuilderImpl* builder, size_t index,
                                                    struct QXApproxModelImpl* model) {
  static const char* const f = "QXApproxMixtureOfApproximatorsSetApproximator";
  return setter(builder, f, [&] {
    checkIndex(f, *builder, index);
    checkPointer(f, model, "approximator");
    // Depends on the low-fidelity model and the options as they are now. An approximator already
    // stored is not measured again when these change.
    const uint64_t expected = localInputSize(*builder);
    if (model->getSizeX() != expected)
      refuse(f, format(qv::toolbox::text::classicFormat(
                           "invalid input dimensionality of the approximator given (%1% != %2%)") %
                       model->getSizeX() % expected));
    if (model->getSizeF() != builder->outputSize)
      refuse(f, format(qv::toolbox::text::classicFormat(
                           "invalid output dimensionality of the approximator given (%1% != %2%)") %
                       model->getSizeF() % builder->outputSize));
    // The slot keeps a clone, so the caller may change or free its model afterwards. If cloning
    // fails, the approximator set before stays in place.
    std::shared_ptr<QXApproxModelImpl> copy(model->clone());
    builder->clusters[index].approximator = copy;
  });
}

short QXApproxMixtureOfApproximatorsSetMean(QXApproxMixtureOfApproximatorsBuilderImpl* builder, size_t index,
                                            const double* mean, size_t increment) {
  static const char* const f = "QXApproxMixtureOfApproximatorsSetMean";
  return setter(builder, f, [&] {
    checkIndex(f, *builder, index);
    checkPointer(f, mean, "clusterMean");
    // Reads clusteringSize numbers; the caller passes no length, so its array must match the
    // normalization in force.
    builder->clusters[index].mean = copyVector(mean, builder->clusteringSize, increment);
  });
}

short QXApproxMixtureOfApproximatorsSetCovariance(QXApproxMixtureOfApproximatorsBuilderImpl* builder, size_t index,
                                                  const double* covariance, size_t stride, int type) {
  static const char* const f = "QXApproxMixtureOfApproximatorsSetCovariance";
  return setter(builder, f, [&] {
    checkIndex(f, *builder, index);
    checkPointer(f, covariance, "clusterCovariance");
    if (type < 0 || type > 2)
      refuse(f, format(qv::toolbox::text::classicFormat("unknown type of the covariance data (%1%)") % type));
    builder->clusters[index].covarianceType = static_cast<Moa::CovarianceType>(type);
    // All n by n numbers are read whatever the covariance type, with rows stride doubles apart.
    // For n = 2 and stride = 3 these are elements 0, 1, 3 and 4.
    const int64_t n = static_cast<int64_t>(builder->clusteringSize);
    la::Matrix c(n, n);
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) c(i, j) = covariance[static_cast<size_t>(i) * stride + static_cast<size_t>(j)];
    builder->clusters[index].covariance = c;
  });
}

short QXApproxMixtureOfApproximatorsSetWeight(QXApproxMixtureOfApproximatorsBuilderImpl* builder, size_t index,
                                              double weight) {
  static const char* const f = "QXApproxMixtureOfApproximatorsSetWeight";
  return setter(builder, f, [&] {
    checkIndex(f, *builder, index);
    if (builder->modelType != Moa::Probability) refuse(f, "MoA of this kind doesn't have 'weight' parameter");
    // Refuses zero, subnormal, infinite and NaN weights.
    if (!normalDouble(weight))
      refuse(f, format(qv::toolbox::text::classicFormat("invalid cluster weight %1$.15g") % weight));
    builder->clusters[index].parameters[0] = weight;
  });
}

short QXApproxMixtureOfApproximatorsSetConfidence(QXApproxMixtureOfApproximatorsBuilderImpl* builder, size_t index,
                                                  double first, double second) {
  static const char* const f = "QXApproxMixtureOfApproximatorsSetConfidence";
  return setter(builder, f, [&] {
    checkIndex(f, *builder, index);
    if (builder->modelType != Moa::Sigmoid) refuse(f, "MoA of this kind doesn't have 'weight' parameter");
    // Since normalDouble already refuses zero, both values must be strictly positive, and finite.
    if (!normalDouble(first) || first < 0.0 || !normalDouble(second) || second < 0.0)
      refuse(f, format(qv::toolbox::text::classicFormat("invalid confidence intervals (%1$.15g, %2$.15g)") % first %
                       second));
    builder->clusters[index].parameters[0] = first;
    builder->clusters[index].parameters[1] = second;
  });
}

short QXApproxMixtureOfApproximatorsSetInputProperties(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                       size_t meanSize, const double* inputMean, size_t meanIncrement,
                                                       size_t stdSize, const double* inputStd, size_t stdIncrement) {
  static const char* const f = "QXApproxMixtureOfApproximatorsSetInputProperties";
  return setter(builder, f, [&] {
    checkPointer(f, inputMean, "inputMean");
    checkPointer(f, inputStd, "inputStd");
    // Computed from the current encoder, low-fidelity model and options, so these must be set
    // first for the expected length to be right.
    const uint64_t expected = normalizationSize(*builder);
    la::Vector mean = copyVector(inputMean, meanSize, meanIncrement);
    la::Vector deviation = copyVector(inputStd, stdSize, stdIncrement);
    if (meanSize != expected)
      refuse(
          f,
          format(qv::toolbox::text::classicFormat("invalid normalization input mean vector size: %1% (%2% expected)") %
                 meanSize % expected));
    if (stdSize != expected)
      refuse(f, format(qv::toolbox::text::classicFormat(
                           "invalid normalization input standard deviation vector size: %1% (%2% "
                           "expected)") %
                       stdSize % expected));
    // The normalization is made once here, so that one that cannot be made is refused now.
    std::unique_ptr<Moa> probe(Moa::create(builder->modelType));
    // The probe is discarded at the end of the call. Everything that can be refused happens before
    // the first assignment to the builder, so a bad normalization leaves the previous one whole.
    probe->setInputNormalization(mean, deviation);
    // Components with zero deviation do not count towards the clustering space. Deviations (1, 0,
    // 2) give 2, so each mean set afterwards has 2 numbers and each covariance is 2 by 2.
    uint64_t spread = 0;
    for (int64_t i = 0; i < deviation.size; ++i)
      if (deviation[i] != 0.0) ++spread;
    builder->inputMean = mean;
    builder->inputStd = deviation;
    builder->normalized = true;
    builder->clusteringSize = spread;
  });
}

short QXApproxMixtureOfApproximatorsSetInputsEncodingModel(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                           struct QXApproxModelImpl* model) {
  static const char* const f = "QXApproxMixtureOfApproximatorsSetInputsEncodingModel";
  return setter(builder, f, [&] {
    // Null is a valid request here: it removes the encoder set earlier and counts as success.
    if (!model) {
      builder->encoder.reset();
      return;
    }
    const m::SomeFunction* function = modelFunction(f, model);
    const std::string fault = encodingModelFault(*function);
    if (!fault.empty()) refuse(f, fault);
    // The encoder is fed the mixture's raw inputs, so its input count must equal the builder's;
    // its output count is free and enters through normalizationSize.
    if (model->getSizeX() != builder->inputSize)
      refuse(f, format(qv::toolbox::text::classicFormat(
                           "invalid input dimensionality of the inputs encoder given (%1% != %2%)") %
                       model->getSizeX() % builder->inputSize));
    builder->encoder.reset(function->clone());
  });
}

short QXApproxMixtureOfApproximatorsSetLowFidelityApproximator(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                               struct QXApproxModelImpl* model) {
  static const char* const f = "QXApproxMixtureOfApproximatorsSetLowFidelityApproximator";
  return setter(builder, f, [&] {
    // As with the encoder, null removes the model and succeeds.
    if (!model) {
      builder->lowFidelity.reset();
      return;
    }
    const m::SomeFunction* function = modelFunction(f, model);
    if (model->getSizeX() != builder->inputSize)
      refuse(f, format(qv::toolbox::text::classicFormat(
                           "invalid input dimensionality of the low fidelity approximator given (%1% != "
                           "%2%)") %
                       model->getSizeX() % builder->inputSize));
    // Equal output counts let filteringSample subtract each low-fidelity output from the sample
    // output in the same column.
    if (model->getSizeF() != builder->outputSize)
      refuse(f, format(qv::toolbox::text::classicFormat(
                           "invalid output dimensionality of the approximator given (%1% != %2%)") %
                       model->getSizeF() % builder->outputSize));
    builder->lowFidelity.reset(function->clone());
  });
}

short QXApproxMixtureOfApproximatorsSetOptions(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                               const char* options) {
  static const char* const f = "QXApproxMixtureOfApproximatorsSetOptions";
  return setter(builder, f, [&] {
    checkPointer(f, options, "options");
    opt::OptionsMap map;
    // Parsed into a local map and swapped in only on success, so bad JSON leaves the old options
    // in force. The new map replaces the old one entirely, and an empty text clears all options.
    if (*options) qv::k4core::qx::readJsonOptions(options, map);
    builder->options.swap(map);
  });
}

short QXApproxMixtureOfApproximatorsSetComment(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                               const char* comment) {
  static const char* const f = "QXApproxMixtureOfApproximatorsSetComment";
  return setter(builder, f, [&] {
    checkPointer(f, comment, "comment");
    builder->comment = comment;
  });
}

short QXApproxMixtureOfApproximatorsSetInfo(QXApproxMixtureOfApproximatorsBuilderImpl* builder, const char* message) {
  static const char* const f = "QXApproxMixtureOfApproximatorsSetInfo";
  return setter(builder, f, [&] {
    checkPointer(f, message, "message");
    // Ends up among the details of the model's information, whereas the comment is kept as a field
    // of the model as well.
    builder->info = message;
  });
}

short QXApproxMixtureOfApproximatorsSetLog(QXApproxMixtureOfApproximatorsBuilderImpl* builder, const char* message) {
  static const char* const f = "QXApproxMixtureOfApproximatorsSetLog";
  return setter(builder, f, [&] {
    checkPointer(f, message, "message");
    builder->log = message;
  });
}

short QXApproxMixtureOfApproximatorsSetTrainingSample(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                      QXApproxCompositeModelSample kind, int dimensions,
                                                      const int* shape, const double* data, const int* strides) {
  static const char* const f = "QXApproxMixtureOfApproximatorsSetTrainingSample";
  return setter(builder, f, [&] {
    if (kind < 0 || kind > 3)
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid or unsupported sample type is given."));
    // The cast turns a negative number into a huge one, so -1 is refused along with 3. Zero
    // dimensions pass and mean an empty part.
    if (static_cast<unsigned int>(dimensions) > 2)
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(format(
                   qv::toolbox::text::classicFormat("%1%-dimensional samples are not supported.") % dimensions)));
    // Stays empty for zero dimensions, so such a call removes the part set before.
    la::Matrix part;
    if (dimensions > 0) {
      checkPointer(f, shape, "shape");
      checkPointer(f, strides, "strides");
      const int64_t rows = shape[0];
      // A one-dimensional array is taken as a single column, one value per row.
      const int64_t cols = dimensions == 2 ? shape[1] : 1;
      if (rows < 0 || cols < 0 || strides[0] < 0 || (dimensions == 2 && strides[1] < 0))
        refuse(f, "negative sample shape or stride given");
      // A null data pointer is accepted when the shape holds no elements, because nothing is read
      // from it.
      if (rows > 0 && cols > 0) checkPointer(f, data, "data");
      double* p = const_cast<double*>(data);
      // The matrix has a row stride but no column stride, so only rows with adjacent elements can
      // be described by the caller's pointer. The test for one dimension comes first because
      // strides[1] need not exist then.
      if (dimensions == 1 || strides[1] == 1) {
        part = la::Matrix(rows, cols, p, strides[0]);
      } else {
        part = la::Matrix(rows, cols);
        // Strides count doubles. Shape (2, 3) with strides (1, 2), a column-major array, reads
        // elements 0, 2, 4 for the first row and 1, 3, 5 for the second.
        for (int64_t i = 0; i < rows; ++i)
          for (int64_t j = 0; j < cols; ++j) part(i, j) = data[i * strides[0] + j * strides[1]];
      }
    }
    // Each part is stored without comparing it with the others, so they may arrive in any order;
    // whether they fit together is checked in assemble.
    switch (kind) {
      case 0:
        builder->sample.inputs = part;
        break;
      case 1:
        builder->sample.outputs = part;
        break;
      case 2:
        // The weights are the first column of the part, seen as a vector whose step is the row
        // stride.
        builder->sample.supplementary.weights =
            part.rows == 0 ? la::Vector() : la::Vector(part.rows, part.data, part.ld);
        // The vector was built from a bare pointer. Sharing the storage keeps the numbers alive
        // after part goes out of scope, which matters when they were copied into part's own memory
        // above.
        if (part.rows != 0) builder->sample.supplementary.weights.storage = part.storage;
        break;
      default:
        builder->sample.supplementary.outputNoiseVariance = part;
        break;
    }
  });
}

struct QXApproxModelImpl* QXApproxMixtureOfApproximatorsCreate(QXApproxMixtureOfApproximatorsBuilderImpl* builder,
                                                               const char* transformation) {
  static const char* const f = "QXApproxMixtureOfApproximatorsCreate";
  if (!builder) return nullptr;
  QXApproxModelImpl* result = nullptr;
  // Assembly runs in the same wrapper as the setters, so a failure sets the last error, result
  // stays null and the builder can be corrected and used again.
  const short ok = setter(builder, f, [&] { result = assemble(*builder, transformation); });
  return ok ? result : nullptr;
}

}  // extern "C"
