/*
 * Implements what drivers need to take part in a common training: settling the seed and generator,
 * choosing the progress callback, checking a sample, running a sub-driver and merging what the
 * parts report. A driver built directly creates its own callback and generator, while a sub-driver
 * is handed its parent's and leaves them as they are. Settings must be stored before training, and
 * trainByNewDriver keeps that order for each driver it creates.
 */
#include "tarn/train/framework/TrainDriverDetails.h"

#include "tarn/common/training/DatasetSplitter.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

namespace qv {
namespace k4core {
namespace model {

namespace to = training_options;
namespace so = dataset_splitter_options;

namespace HDA2 {

BasicTrainDriverDetails::BasicTrainDriverDetails(vex::qx::ILog* log, vex::qx::IProgress* sink)
    : progress(std::make_shared<ProgressCallback>(log, sink)) {}

BasicTrainDriverDetails::BasicTrainDriverDetails(std::shared_ptr<ProgressCallback> shared,
                                                 std::shared_ptr<random_generator> sharedGenerator)
    : progress(std::move(shared)), generator(std::move(sharedGenerator)) {}

// The base call comes first because it overwrites the stored map, and the entries settled
// afterwards would be lost. Presence is tested in the incoming settings, so an explicit
// partitioning type is kept. For example, seed 0 may draw 77: that differs from the default 15313,
// so the partitioning becomes Random and 77 is stored, which lets the run be repeated.
void BasicTrainDriverDetails::setOptions(const toolbox::options::OptionsMap& settings) {
  TunableObject::setOptions(settings);
  const int defaultSeed = toolbox::options::valueAs<int>(to::SeedValue.defaultValue());
  int seed = to::SeedValue.readAndValidate(settings);
  if (seed == 0) seed = randomPositiveSeed();
  if (so::DatasetPartitioningType.findValue(settings) == settings.end())
    options[so::DatasetPartitioningType.name()] = toolbox::options::OptionValue(
        static_cast<int>(seed == defaultSeed ? DatasetSplitterOptions::Fixed : DatasetSplitterOptions::Random));
  // The partitioning type is already settled here even for a driver with a shared generator. A
  // generator made by an earlier call is kept too, so later calls do not reseed it.
  if (generator) return;
  generator = std::make_shared<random_generator>(static_cast<uint32_t>(seed));
  options[to::SeedValue.name()] = toolbox::options::OptionValue(seed);
}

}  // namespace HDA2

std::shared_ptr<ProgressCallback> trainingCallback(const std::shared_ptr<ProgressCallback>& shared,
                                                   const LoggedTraining& sinks,
                                                   const toolbox::options::OptionsMap& settings) {
  // A shared callback is returned without looking at the settings, so a sub-driver's own settings
  // cannot restart or change the limits of the training it belongs to.
  if (shared) return shared;
  auto own = std::make_shared<ProgressCallback>(sinks.log.get(), sinks.progress.get());
  own->readOptions(settings);
  return own;
}

// With 10x3 inputs and 10x2 outputs, the noise must be 10x2 and the weights 10 long. Noise counts
// as absent as soon as either dimension is 0, so a 0x2 matrix passes.
bool isConformantSample(const Sample& sample) {
  const linalg::Matrix& noise = sample.supplementary.outputNoiseVariance;
  if (sample.inputs.rows != sample.outputs.rows) return false;
  if (noise.rows > 0 && noise.cols > 0 && (noise.rows != sample.outputs.rows || noise.cols != sample.outputs.cols))
    return false;
  return sample.supplementary.weights.size == 0 || sample.supplementary.weights.size == sample.inputs.rows;
}

SomeFunction* trainByNewDriver(const HDA2::TrainDriverCreator& creator,
                               const std::shared_ptr<ProgressCallback>& progress,
                               const std::shared_ptr<random_generator>& generator, const SomeFunction* initialModel,
                               const Sample& sample, const toolbox::options::OptionsMap& settings,
                               toolbox::options::OptionsMap& results) {
  // Owned here so that the driver is deleted on every way out, including an exception from
  // setOptions or train; the model returned must therefore not depend on the driver.
  std::unique_ptr<BasicTrainDriver> driver(creator.create(progress, generator));
  driver->setOptions(settings);
  // Tested first because a driver may offer both interfaces, and only this one can take an initial
  // model. The cast works across unrelated bases since both are polymorphic. A null initial model
  // is passed on as it is.
  if (auto* incremental = dynamic_cast<IncrementalTrainingDriver*>(driver.get()))
    return incremental->train(initialModel, sample, results);
  if (initialModel)
    QV_THROW(toolbox::exception::WrongArgumentException() << toolbox::exception::ErrMessage(
                 "The model to use as an initial training point given while the current training driver does not "
                 "support initial training points!"));
  if (auto* extended = dynamic_cast<ExtendedSampleTrainDriver*>(driver.get()))
    return extended->train(sample.inputs, sample.outputs, sample.supplementary, results);
  return driver->train(sample.inputs, sample.outputs, results);
}

// Merged has to start as a copy of the first part's results, since entries are only removed, never
// added. With merged {a: 1, b: 2} and results {a: 1, b: 3, c: 4}, only a: 1 remains. The iterator
// returned by erase is used because the erased one is no longer valid.
void keepCommonResults(toolbox::options::OptionsMap& merged, const toolbox::options::OptionsMap& results) {
  for (auto it = merged.begin(); it != merged.end();) {
    const auto other = results.find(it->first);
    if (other == results.end() || !(other->second == it->second))
      it = merged.erase(it);
    else
      ++it;
  }
}

// The two checks are independent, so a model wrong in both sizes gives two reasons. Entries
// already in the list stay, which lets a caller collect reasons from several checks.
void appendInitialModelSizeReasons(const SomeFunction& initialModel, const Sample& sample,
                                   std::vector<std::string>& reasons) {
  if (initialModel.sizeX() != sample.inputs.cols)
    reasons.push_back((qv::toolbox::text::classicFormat(
                           "input vector size of the initial model given does not conform dimensionality "
                           "of the input dataset given: %1% != %2%") %
                       initialModel.sizeX() % sample.inputs.cols)
                          .str());
  if (initialModel.sizeF() != sample.outputs.cols)
    reasons.push_back(
        (qv::toolbox::text::classicFormat("output vector size of the initial model given does not conform "
                                          "dimensionality of the output dataset given: %1% != %2%") %
         initialModel.sizeF() % sample.outputs.cols)
            .str());
}

std::string formatInitialModelReasons(const std::vector<std::string>& reasons) {
  if (reasons.empty()) return std::string();
  std::string text = "The model given cannot be used as initial point due the following reason(s):";
  // The reasons "a" and "b;" become "\n- a;" and "\n- b;", and the last semicolon then turns into
  // a full stop. An empty reason still gets its own line, and testing for emptiness first keeps
  // back() from being called on an empty string.
  for (const std::string& reason : reasons)
    text += "\n- " + reason + (!reason.empty() && reason.back() == ';' ? "" : ";");
  if (text.back() == ';') text.back() = '.';
  return text;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
