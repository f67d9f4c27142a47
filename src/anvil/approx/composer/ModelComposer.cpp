/*
 * Finishes a joined function into a model for the composers and holds the helpers they share. A
 * composer's sample, options and comment are filled beforehand. composedModel then puts the
 * details text into the information and passes the function to postprocessComposedModel, which
 * adds sample statistics, lets the derived class merge its validation results through
 * mergeIVStatistics, wraps the function in a model and serialises the information last. Ownership
 * of the function moves along this path, so a caller must not use it afterwards. optimizeModelSize
 * and partDetails stand apart and keep no composer state.
 */
#include "anvil/approx/composer/ModelComposer.h"

#include "anvil/approx/builder/BuilderReaders.h"
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/approx/options/Options.h"
#include "anvil/qx/BuildInfo.h"
#include "core/BufferBasedFile.h"
#include "core/PortableComPtr.h"
#include "tarn/statistics/ValidationValues.h"
#include "toolbox/exception/Exception.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = toolbox::exception;
namespace opt = toolbox::options;

namespace {

// The size test comes first so that a name of zero or one character is never indexed past its end.
// "//a" is hidden, "/a" is not.
bool hidden(const std::string& name) { return name.size() >= 2 && name[0] == '/' && name[1] == '/'; }

bool hasRowsAndColumns(const linalg::Matrix& m) { return m.rows > 0 && m.cols > 0; }

// Data without rows or columns gives default-constructed statistics, so callers may pass an absent
// sample component without testing it.
SampleStatistics statisticsOf(const linalg::Matrix& data, const linalg::Vector& weights,
                              const linalg::IndexVector& categorical) {
  SampleStatistics result;
  if (hasRowsAndColumns(data))
    ModelInfo::calculateDefaultSampleStatistics({data}, {weights}, result, true, categorical);
  return result;
}

}  // namespace

namespace {

// The bytes the functions take in their stored form, written one after another.
uint64_t storedSize(const std::vector<const model::SomeFunction*>& functions) {
  vex::qx::PortableComPtr<vex::qx::IFile> counter;
  counter.attach(toolbox::BufferBasedFile::create(nullptr, 0, false));
  if (!counter) throw std::bad_alloc();
  // The functions go into the same file one after another, so the final position is the sum of
  // their sizes.
  for (const model::SomeFunction* f : functions) f->save(counter.get());
  uint64_t position = 0;
  if (counter->getPosition(&position) != 0) throw std::runtime_error("position");
  return position;
}

}  // namespace

// Null tells the caller to keep composed, which is left untouched either way. A non-null result is
// a separate function that the caller owns.
model::SomeFunction* optimizeModelSize(const model::SomeFunction* composed, const model::ModelList& parts,
                                       double ratio) noexcept {
  if (!composed || parts.size() < 2) return nullptr;
  try {
    const uint64_t joined = storedSize({composed});
    std::vector<const model::SomeFunction*> list;
    for (const auto& p : parts) list.push_back(p.get());
    // The comparison is strict: with joined = 1000 and ratio = 1.5 the parts must take more than
    // 1500 bytes, and exactly 1500 returns null. Negating "greater" also makes a NaN ratio return
    // null.
    if (!(static_cast<double>(storedSize(list)) > static_cast<double>(joined) * ratio)) return nullptr;
    // Sized by the measuring pass, so the second save of the same function has to produce the same
    // number of bytes. The buffer is declared before the file that uses it and therefore outlives
    // it.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(joined));
    vex::qx::PortableComPtr<vex::qx::IFile> file;
    file.attach(toolbox::BufferBasedFile::create(buffer.data(), buffer.size(), false));
    if (!file) return nullptr;
    composed->save(file.get());
    // Saving leaves the position behind the last byte written, so loading needs the file rewound
    // first.
    if (file->seek(0, 0) != 0) return nullptr;
    return model::SomeFunction::load(file.get());
  } catch (...) {
    // The function is noexcept, so an exception that escaped, such as a failed allocation, would
    // end the process.
    return nullptr;
  }
}

void ApproximationModelComposerImpl::appendTrainingSampleComponent(int component, const linalg::Matrix& data) {
  switch (component) {
    case ModelInfo::Input:
      sample.inputs = data;
      return;
    case ModelInfo::Output:
      sample.outputs = data;
      return;
    case ModelInfo::PointsWeights:
      // Weights arrive as a matrix but are kept as a vector over its first column, with ld as the
      // step: for ld = 3 the entries are data[0], data[3], data[6]. An empty matrix clears earlier
      // weights.
      sample.supplementary.weights =
          data.rows > 0 && data.cols > 0 ? linalg::Vector(data.rows, data.data, data.ld) : linalg::Vector();
      // The vector was built from a bare pointer, so the matrix's storage is handed over
      // separately to go with it.
      if (data.rows > 0 && data.cols > 0) sample.supplementary.weights.storage = data.storage;
      return;
    case ModelInfo::OutputNoiseVariance:
      sample.supplementary.outputNoiseVariance = data;
      return;
    default:
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid or unknown type of training sample is given"));
  }
}

void ApproximationModelComposerImpl::logInfo(const std::string& message) const {
  if (logCallback) logCallback("info", message.c_str());
}

void ApproximationModelComposerImpl::logWarning(const std::string& message) const {
  if (logCallback) logCallback("warn", message.c_str());
}

std::vector<model::OutputTransformation> ApproximationModelComposerImpl::outputTransformations(uint64_t outputs) const {
  if (!options.count(option::OutputTransformation.name())) return {};
  return readOutputTransformations(options, outputs);
}

// Replaces the option in its formatted form, so later reads see the new choice. Call it before
// postprocessComposedModel, which copies the options into the model.
void ApproximationModelComposerImpl::storeOutputTransformations(const std::vector<model::OutputTransformation>& kinds) {
  opt::VectorWithDefault<model::OutputTransformation> value;
  value.values = std::make_shared<std::vector<model::OutputTransformation>>(kinds);
  options[option::OutputTransformation.name()] = option::OutputTransformation.formatValue(value);
}

bool ApproximationModelComposerImpl::recordIVOptions(ModelInfo& info) const {
  // A negative point count is raised to 0 before the cast; -1 would otherwise become
  // 18446744073709551615 points.
  const qx::IVCommonOptions iv =
      qx::readIVOptions(static_cast<uint64_t>(std::max(info.samplePointsNumber, 0)), options, option::IVSubsetCount,
                        option::IVSubsetSize, option::IVTrainingCount, option::IVSavePredictions);
  info.ivSubsetCount = static_cast<int32_t>(iv.subsetCount);
  info.ivTrainingCount = static_cast<int32_t>(iv.trainingCount);
  info.ivRandomSeed = static_cast<int32_t>(option::IVSeed.readAndValidate(options));
  return iv.savePredictions;
}

QXApproxModelImpl* ApproximationModelComposerImpl::postprocessComposedModel(model::SomeFunction* composedFunction,
                                                                            ModelInfo& info) {
  // Taken over before anything can throw, so the function is freed on every failure below.
  std::unique_ptr<model::SomeFunction> composed(composedFunction);
  if (!composed) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Failed to compose model."));
  info.builderId = qx::buildStamp();
  info.comment = comment;
  info.interfaceName = "Python";
  info.timestamp = localTimestamp();
  info.randomSeed = static_cast<int32_t>(option::Seed.readAndValidate(options));
  // An option already present in the information wins over the composer's value of the same name.
  for (const auto& entry : options)
    if (!hidden(entry.first) && !info.options.count(entry.first)) info.options[entry.first] = entry.second;
  if (info.technique.empty()) info.technique = option::Technique.getEnumeratorName(static_cast<Options::Technique>(0));

  const linalg::Vector& weights = sample.supplementary.weights;
  if (hasRowsAndColumns(sample.inputs)) {
    info.inputStatistics =
        statisticsOf(sample.inputs, weights, QXApproxModelImpl::getCategoricalInputSizes(composed.get()));
    info.outputStatistics =
        statisticsOf(sample.outputs, weights, QXApproxModelImpl::getCategoricalOutputSizes(composed.get()));
    // The weights become a one-column matrix to go through the same statistics helper; with no
    // weights it has no rows and the statistics stay at their defaults.
    linalg::Matrix column(weights.size, 1);
    for (int64_t i = 0; i < weights.size; ++i) column(i, 0) = weights[i];
    info.weightsStatistics = statisticsOf(column, linalg::Vector(), linalg::IndexVector());
    info.noiseVarianceStatistics =
        statisticsOf(sample.supplementary.outputNoiseVariance, linalg::Vector(), linalg::IndexVector());
    // Uses the statistics filled in just above, so it must follow them. Without sample inputs the
    // full widths of the function stand in.
    info.effectiveInputSize = static_cast<int32_t>(model::countVaryingOutputs(sample.inputs, info.inputStatistics));
    info.effectiveOutputSize = static_cast<int32_t>(model::countVaryingOutputs(sample.outputs, info.outputStatistics));
  } else {
    info.effectiveInputSize = static_cast<int32_t>(composed->sizeX());
    info.effectiveOutputSize = static_cast<int32_t>(composed->sizeF());
  }
  // A failed merge costs only validation information: the warning is logged and the model is still
  // built.
  try {
    mergeIVStatistics(*composed, info);
  } catch (...) {
    logWarning("Failed to compose Internal Validation information.");
  }

  std::unique_ptr<QXApproxModelImpl> m(new QXApproxModelImpl());
  // From here the model owns the function and composed is null, so work that needs composed, such
  // as the merge above, has to come earlier.
  m->setFunction(composed.release(), nullptr, true);
  m->comment = std::make_shared<const std::string>(comment);
  const auto stored = option::StoreTrainingSample.findValue(options);
  const bool store =
      option::StoreTrainingSample.readAndValidate(stored == options.end() ? option::StoreTrainingSample.defaultValue()
                                                                          : stored->second) == opt::OptionAutoBool::On;
  // Only On stores the sample; any other outcome leaves the model without it.
  if (store) {
    if (!hasRowsAndColumns(sample.inputs)) logWarning("The training dataset cannot be saved with the model created.");
    // The sample may only view the caller's memory, while the model can outlive it, hence the deep
    // copy.
    const model::Sample owned = sample.clone();
    DatasetRecord& d = m->trainingDetails.trainingDataset;
    d.inputs = owned.inputs;
    d.outputs = owned.outputs;
    d.outputNoiseVariance = owned.supplementary.outputNoiseVariance;
    d.pointsWeights = owned.supplementary.weights;
  }
  // Features and sizes are asked of the finished model, so this must follow setFunction.
  info.aeAvailable = m->hasFeature(FeatureAccuracyEvaluation);
  info.peAvailable = m->hasFeature(FeatureProbabilities);
  info.staticSmoothnessAvailable = m->hasFeature(FeatureStaticSmoothing);
  info.outputsRearrangementAvailable = m->hasFeature(FeatureOutputsRearrangement);
  info.inputSize = static_cast<int32_t>(m->getSizeX());
  info.outputSize = static_cast<int32_t>(m->getSizeF());
  info.smoothnessFactor = linalg::Matrix(info.outputSize, info.inputSize, 0.0);
  // Cleared first because the information may arrive already filled; afterwards there is one entry
  // per output.
  info.peSizes.clear();
  for (uint64_t o = 0; o < m->getSizeF(); ++o) info.peSizes.push_back(static_cast<int32_t>(m->getSizeP(o)));
  if (!info.ivAccuracy.empty()) m->setValidationResults(InternalValidation, &info.ivAccuracy, false);
  if (!info.trainingAccuracy.empty()) m->setValidationResults(TrainingSetAccuracy, &info.trainingAccuracy, false);
  // Adds the component index to the first type, so the four statistics types must stay consecutive
  // and in the order trainingDatasetStatistics uses.
  for (int component = 0; component < 4; ++component)
    setValidationStatistics(m.get(), TrainingInputStatistics + component, info.trainingDatasetStatistics(component));
  auto& d = m->trainingDetails;
  d.technique = info.technique;
  d.samplePointsNumber = info.samplePointsNumber;
  d.duplicateSamplePoints = info.duplicatePoints;
  d.ambiguousPoints = info.ambiguousPoints;
  // Unlike the information, these details take just the composer's own visible options, with no
  // precedence for earlier entries.
  d.options = std::make_shared<opt::OptionsMap>();
  for (const auto& entry : options)
    if (!hidden(entry.first)) (*d.options)[entry.first] = entry.second;
  // Serialised last: a change made to info after this line would not reach the model.
  m->info = info.toJson();
  return m.release();
}

// Without sample inputs the answer is true, whatever the other components hold. For inputs = 3 and
// outputs = 2, a 100 x 3 input matrix needs 100 x 2 outputs, noise that is empty or 100 x 2, and
// either no weights or 100 of them; 99 weights give false.
bool ApproximationModelComposerImpl::sampleFits(uint64_t inputs, uint64_t outputs) const {
  const linalg::Matrix& x = sample.inputs;
  if (!hasRowsAndColumns(x)) return true;
  const linalg::Matrix& noise = sample.supplementary.outputNoiseVariance;
  return sample.outputs.rows == x.rows &&
         (noise.rows == 0 || noise.cols == 0 ||
          (noise.rows == sample.outputs.rows && noise.cols == sample.outputs.cols)) &&
         (sample.supplementary.weights.size == 0 || sample.supplementary.weights.size == x.rows) &&
         static_cast<uint64_t>(x.cols) == inputs && static_cast<uint64_t>(sample.outputs.cols) == outputs;
}

std::unique_ptr<QXApproxModelImpl> ApproximationModelComposerImpl::composedModel(model::SomeFunction* composed,
                                                                                 ModelInfo& info,
                                                                                 const std::string& details,
                                                                                 const char* failure) {
  // Has to happen before postprocessComposedModel, which turns the information into text.
  if (!details.empty())
    info.details[std::string("/QX/ExternalTrainDriverModelDetails")] = toolbox::options::OptionValue(details);
  std::unique_ptr<QXApproxModelImpl> result(postprocessComposedModel(composed, info));
  if (!result) logWarning(failure);
  return result;
}

QXApproxModelImpl::SubmodelTrainingDetails partDetails(const QXApproxModelImpl& part) {
  QXApproxModelImpl::SubmodelTrainingDetails s;
  // Assigns only the base part of the record, so submodelResults stays unset until the end.
  static_cast<QXApproxModelImpl::ModelTrainingBasicDetails&>(s) = part.trainingDetails;
  auto results = std::make_shared<ValidationResults>();
  // Walks the types by number, skipping absent and null entries. Each value is copied, so the
  // record does not depend on the part's own results.
  for (int32_t type = TrainingInputStatistics; type <= TestWeightsStatistics; ++type) {
    const auto it = part.validationResults.find(type);
    if (it != part.validationResults.end() && it->second)
      (*results)[type] = std::make_shared<const ValidationValues>(*it->second);
  }
  // With nothing copied the pointer stays null instead of pointing to an empty set.
  if (!results->empty()) s.submodelResults = results;
  return s;
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
