/*
 * Trains a model of several outputs by cutting the sample into one-column samples, training each
 * with a driver from the creator and joining the models. The options and the sample are validated
 * first, then the initial model is split into one start per output, then the loop runs, where
 * outputSample and outputOptions prepare what trainSingleComponent receives. Options must be set
 * before train or checkInitialModel, since both hand them to the drivers they make. With several
 * outputs checkInitialModel accepts a concatenation only, while train also splits other models by
 * outputs.
 */
#include "tarn/hda/training/ComponentwiseTrainDriver.h"

#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/common/surgery/ModelSurgery.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/model/ModelError.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/options/Registry.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/algorithm/string.hpp>
#include <boost/format.hpp>

#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace to = training_options;
using linalg::Matrix;

namespace {

[[noreturn]] void raiseArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// A null log is accepted, because a callback built without a log gives none; callers need no check
// of their own.
void logLine(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& text) {
  if (log) log->log(level, text.c_str());
}

// The components of a concatenation (looking through the input-side layers), or an empty
// list for any other model.
ModelList concatenationParts(const SomeFunction* model) {
  ModelList parts;
  // A failed collection leaves an empty list, which is what train tests to choose between pairing
  // parts and splitting by outputs.
  if (!collectConcatenatedComponents(model, parts)) parts.clear();
  return parts;
}

// The components of a concatenation with error predictors, else of a plain one.
bool directComponents(const SomeFunction* model, ConcatenatedFunction::Components& parts) {
  // Both branches replace the list; it is left untouched when the result is false.
  if (const auto* predicting = dynamic_cast<const ConcatenatedErrorPredictor*>(model)) {
    parts = predicting->function()->components();
    return true;
  }
  if (const auto* plain = dynamic_cast<const ConcatenatedFunction*>(model)) {
    parts = plain->components();
    return true;
  }
  return false;
}

// Used twice: to open the reason, and to recognise and drop the same heading inside the refusals
// of single-output drivers. The two uses must keep the same text.
const char kCheckHeader[] = "The model given cannot be used as initial point due the following reason(s):";

}  // namespace

ComponentwiseTrainDriver::ComponentwiseTrainDriver(std::shared_ptr<ProgressCallback> shared,
                                                   std::shared_ptr<random_generator> sharedGenerator,
                                                   const TrainDriverCreator* creator)
    : BasicTrainDriverDetails(std::move(shared), std::move(sharedGenerator)), creator_(creator) {
  // With a callback always present, train can use progress without null checks. A null generator
  // is not replaced and is passed on as it is.
  if (!progress) progress = std::make_shared<ProgressCallback>(nullptr, nullptr);
}

SomeFunction* ComponentwiseTrainDriver::train(const Matrix& X, const Matrix& Y, const SupplementaryData& supplementary,
                                              opt::OptionsMap& results) {
  return train(nullptr, Sample{X, Y, supplementary}, results);
}

Matrix& ComponentwiseTrainDriver::readColumn(int64_t index, const Matrix& matrix, Matrix& out) {
  if (index < 0 || index >= matrix.cols)
    raiseArgument(
        (qv::toolbox::text::classicFormat("Column index %1% is out of bounds [0, %2%)") % index % matrix.cols).str());
  // A column of the right shape is reused, and every element is overwritten below, so old contents
  // do not matter. The output must not be the source matrix itself, since reshaping would discard
  // the source before it is read.
  if (out.rows != matrix.rows || out.cols != 1) out = Matrix(matrix.rows, 1);
  for (int64_t i = 0; i < matrix.rows; ++i) out(i, 0) = matrix(i, index);
  return out;
}

opt::OptionsMap ComponentwiseTrainDriver::outputOptions(const opt::OptionsMap& settings, int64_t k) {
  opt::OptionsMap out;
  const auto registry = opt::Registry::instance();
  const std::vector<std::uint64_t> indices{static_cast<std::uint64_t>(k)};
  for (const auto& entry : settings) {
    const std::vector<opt::OptionBase*> found = registry->find(entry.first);
    // The first option registered under the name decides. An unregistered name or an option of
    // another kind is copied unchanged; a per-output option is cut down to the element of this
    // output, so "[1.5,2.5]" becomes "[2.5]" for k = 1.
    const auto* rearrangeable =
        found.empty() ? nullptr : dynamic_cast<const opt::RearrangeableOutputsOption*>(found.front());
    out[entry.first] = rearrangeable ? rearrangeable->rearrange(settings, indices) : entry.second;
  }
  return out;
}

Sample ComponentwiseTrainDriver::outputSample(const Sample& sample, int64_t k) {
  Sample part;
  part.inputs = sample.inputs;
  readColumn(k, sample.outputs, part.outputs);
  const Matrix& noise = sample.supplementary.outputNoiseVariance;
  // Noise variances are optional, and an empty matrix stays empty. A matrix that is not empty
  // needs a column k, or readColumn throws.
  if (noise.rows > 0 && noise.cols > 0) readColumn(k, noise, part.supplementary.outputNoiseVariance);
  part.supplementary.weights = sample.supplementary.weights;
  return part;
}

// Settings and callback come from the caller, which lets train pass the options reduced to one
// output; the creator and the generator are the driver's own. The caller owns the returned model.
SomeFunction* ComponentwiseTrainDriver::trainSingleComponent(const SomeFunction* initialModel, const Sample& sample,
                                                             const opt::OptionsMap& settings, opt::OptionsMap& results,
                                                             const std::shared_ptr<ProgressCallback>& callback) const {
  return trainByNewDriver(*creator_, callback, generator, initialModel, sample, settings, results);
}

SomeFunction* ComponentwiseTrainDriver::train(const SomeFunction* initialModel, const Sample& sample,
                                              opt::OptionsMap& results) {
  beforeTrain(sample.inputs, sample.outputs, results);
  opt::Registry::instance()->validate(options);
  progress->readOptions(options);
  if (!isConformantSample(sample)) raiseArgument("Invalid training dataset given!");

  const int64_t ny = sample.outputs.cols;
  // With fewer than two outputs nothing is split: the single driver gets the full options and
  // writes straight into the caller's results, and no joint error is added here.
  if (ny < 2) return trainSingleComponent(initialModel, sample, options, results, progress);

  const vex::qx::ILog::ELogLevel level = encoding_options::trainingLogLevel().readAndValidate(options);
  vex::qx::PortableComPtr<vex::qx::ILog> log(progress->rootLog());
  vex::qx::PortableComPtr<vex::qx::IProgress> sink(progress->rootProgress());

  // The initial model of every output, checked before anything is trained.
  ModelList initial(static_cast<size_t>(ny));
  // Without an initial model the list keeps its null entries, so each output starts with none.
  if (initialModel) {
    if (initialModel->sizeF() != ny)
      raiseArgument((qv::toolbox::text::classicFormat(
                         "The initial model output size does not conform dataset vector length: %1% != %2%") %
                     initialModel->sizeF() % ny)
                        .str());
    ModelList parts = concatenationParts(initialModel);
    // Equal output totals are not enough: components with 2 and 1 outputs match a sample of 3
    // outputs, yet give only 2 parts to pair.
    if (!parts.empty()) {
      // A concatenation whose parts are not one per output cannot be paired with them.
      if (static_cast<int64_t>(parts.size()) != ny)
        raiseArgument((qv::toolbox::text::classicFormat(
                           "The initial model output size does not conform dataset vector length: %1% != %2%") %
                       parts.size() % ny)
                          .str());
      initial = parts;
    } else {
      // The outputs are listed in their natural order, so entry k of the split model is the start
      // for output k.
      std::vector<int64_t> outputs(static_cast<size_t>(ny));
      for (int64_t k = 0; k < ny; ++k) outputs[static_cast<size_t>(k)] = k;
      initial = invasiveRearrangeApproximatorOutputs(initialModel, outputs, false);
    }
  }

  // Ends the stage on each way out: a normal return, an early null or an exception. The guard is
  // declared after the sink and so destroyed before it, while the raw pointer is still valid.
  struct StageGuard {
    vex::qx::IProgress* sink;
    ~StageGuard() {
      if (sink) sink->endStage();
    }
  } stage{sink.get()};
  if (sink) sink->beginStage("Componentwise training");

  ConcatenatedFunction::Components models;
  opt::OptionsMap merged;
  for (int64_t k = 0; k < ny; ++k) {
    const std::string text =
        (qv::toolbox::text::classicFormat("Training approximator for the output #%d...") % (k + 1)).str();
    if (sink) {
      sink->setTotal(static_cast<double>(ny));
      // Done counts finished outputs: while the second of four is trained, it shows 1 of 4.
      sink->setDone(static_cast<double>(k));
      sink->setStatus(text.c_str());
    }
    logLine(log.get(), level, text);

    const Sample part = outputSample(sample, k);
    const opt::OptionsMap settings = outputOptions(options, k);
    progress->restartTimer();
    // A new map for each output keeps entries of an earlier output from passing as results of this
    // one.
    opt::OptionsMap partResults;
    std::unique_ptr<SomeFunction> model(
        trainSingleComponent(initial[static_cast<size_t>(k)].get(), part, settings, partResults, progress));
    // Restarted once more, so that the training time just spent does not count in what follows.
    progress->restartTimer();

    // The first output supplies the starting set, and each later one reduces it to the entries
    // they share. An entry equal to 7 for both outputs stays; one that is 0 and then 1 is dropped.
    if (k == 0) {
      merged = partResults;
    } else {
      keepCommonResults(merged, partResults);
    }
    // A null model means the single driver stopped. The loop ends at once, and the models trained
    // so far are released with the list.
    if (!model) {
      logLine(log.get(), vex::qx::ILog::Warn, "Training is aborted");
      break;
    }
    models.emplace_back(model.release());
    // A stop matters only while outputs remain. After the last one the set is complete, so the
    // joined model is still built and returned.
    if (!progress->watch(true) && static_cast<int64_t>(models.size()) < ny) {
      logLine(log.get(), vex::qx::ILog::Warn, progress->stopMessage());
      break;
    }
  }
  // An incomplete set gives null, and the merged entries are then not copied to the caller's
  // results.
  if (static_cast<int64_t>(models.size()) < ny) return nullptr;

  std::unique_ptr<SomeFunction> result(ConcatenatedErrorPredictor::createWrapped(models, false));
  for (const auto& entry : merged) results[entry.first] = entry.second;
  // A stop during the last output's training leaves that output's model where it was.
  if (progress->interrupted()) results[to::TrainExplicitlyAbortedByUser.name()] = opt::OptionValue(true);
  // Written after the merged entries, so the error of the joined model on the whole sample
  // replaces an equal entry the parts may have shared.
  results[to::OptimalError.name()] = opt::OptionValue(calculateModelError(*result, sample));
  return result.release();
}

bool ComponentwiseTrainDriver::checkInitialModel(const SomeFunction* initialModel, const Sample& sample,
                                                 std::string& reason) {
  reason.clear();
  if (!initialModel) return true;
  std::string collected;
  // Both sizes are checked before giving up, so one reason can name both mismatches. The deeper
  // checks run only when the sizes fit, and no driver is created otherwise.
  if (initialModel->sizeX() != sample.inputs.cols)
    collected += (qv::toolbox::text::classicFormat(
                      "\n- input vector size of the initial model given does not conform dimensionality of "
                      "the input dataset given: %1% != %2%") %
                  initialModel->sizeX() % sample.inputs.cols)
                     .str();
  if (initialModel->sizeF() != sample.outputs.cols)
    collected += (qv::toolbox::text::classicFormat(
                      "\n- output vector size of the initial model given does not conform dimensionality "
                      "of the output dataset given: %1% != %2%") %
                  initialModel->sizeF() % sample.outputs.cols)
                     .str();
  if (collected.empty()) {
    // One driver serves the checks of all outputs. If it does not support initial models, only the
    // sizes and the componentwise structure are checked.
    std::unique_ptr<BasicTrainDriver> driver(creator_->create(progress, generator));
    driver->setOptions(options);
    auto* incremental = dynamic_cast<IncrementalTrainingDriver*>(driver.get());
    if (initialModel->sizeF() == 1) {
      std::string refusal;
      if (incremental && !incremental->checkInitialModel(initialModel, sample, refusal)) collected += refusal;
    } else {
      ConcatenatedFunction::Components parts;
      if (!directComponents(initialModel, parts)) {
        collected += "\n- the initial model given was not trained in a componentwise mode.";
      } else if (static_cast<int64_t>(parts.size()) != sample.outputs.cols) {
        collected += (qv::toolbox::text::classicFormat(
                          "\n- the initial model given has %1% componentwise outputs while the dataset "
                          "has %2% outputs.") %
                      parts.size() % sample.outputs.cols)
                         .str();
      } else if (incremental) {
        // The loop goes on after a refusal, so the reason lists each output that cannot be used.
        for (int64_t k = 0; k < sample.outputs.cols; ++k) {
          std::string refusal;
          if (incremental->checkInitialModel(parts[static_cast<size_t>(k)].get(), outputSample(sample, k), refusal))
            continue;
          // The number counts from zero here, unlike the log text of train: the second output is
          // #1 here and #2 there.
          collected += (qv::toolbox::text::classicFormat(
                            "\n- componentwise output #%1% of the initial model given cannot be used:") %
                        k)
                           .str();
          std::vector<std::string> lines;
          boost::split(lines, refusal, [](char c) { return c == '\n'; });
          bool appended = false;
          for (const std::string& line : lines) {
            // Blank lines and the nested heading are dropped, and the rest is indented under the
            // output's line: the heading followed by "- it is negative;" leaves only "  - it is
            // negative;". If nothing is left, a fixed phrase ends the output's line.
            if (line.empty() || boost::iequals(line, kCheckHeader)) continue;
            collected += "\n  " + line;
            appended = true;
          }
          if (!appended) collected += " no particular reason given.";
        }
      }
    }
  }
  if (collected.empty()) return true;
  // Each collected entry begins with a line break, so the heading needs no separator.
  reason = std::string(kCheckHeader) + collected;
  return false;
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
