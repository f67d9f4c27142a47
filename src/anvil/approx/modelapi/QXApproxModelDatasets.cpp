// The exported setters that attach the training and the test sample to a model after
// training: the samples are kept in the model (saved with its training-sample section),
// their per-column statistics and the model's errors on the training sample become
// validation results. Arrays come as a pointer and byte strides. Every new matrix and
// statistic is built before anything of the model changes, so a failed call leaves the
// model as it was. They take no lock; the caller gives each the model to itself.
// Also the filtering of a mixture of approximators against a dataset, which makes a new
// model whose stored sample statistics and errors are those of the dataset.

#include "anvil/QXApprox.h"
#include "anvil/approx/builder/ModelInfo.h"
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/modelapi/StridedArrays.h"
#include "anvil/approx/options/Options.h"
#include "anvil/approx/model/SampleData.h"
#include "anvil/qx/ParallelizationSetup.h"
#include "anvil/qx/options/QXJsonUtilities.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/moa/MixtureOfApproximatorsImpl.h"
#include "toolbox/exception/Exception.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace qx = qv::k4core::qx;
namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace linalg = qv::k4core::linalg;
namespace qxapprox = qv::k4core::qxapprox;
using qxapprox::modelCall;
using qxapprox::ModelInfo;
using qxapprox::SampleStatistics;
using qxapprox::stridedMatrix;
using qxapprox::stridedVector;

namespace {

// Throws and never returns, so a guard such as the check of x and f before the matrices are built
// needs no return after it. The exception leaves the lambda of the exported function and reaches
// the modelCall or standardFrame around it.
void refuseNull(const char* message) { QV_THROW(ex::NullPointerException() << ex::ErrMessage(message)); }

// The default statistics of one array (weighted, with the categorical sizes of its
// columns); empty for an empty array.
SampleStatistics arrayStatistics(const linalg::Matrix& array, const linalg::Vector& weights,
                                 const linalg::IndexVector& categoricalSizes) {
  SampleStatistics result;
  // The calculation takes lists of samples, hence the one-element lists. An empty weights vector
  // means an unweighted sample, which is how the statistics of the weights and of the noise are
  // requested below.
  ModelInfo::calculateDefaultSampleStatistics({array}, {weights}, result, false, categoricalSizes);
  return result;
}

// Presents the weights as a matrix of n rows and 1 column, so that arrayStatistics can treat them
// like any other array; the vector's stride becomes the row step. Without weights the matrix is
// empty, its statistics are empty too, and installStatistics then removes the weights kind from
// the model instead of leaving that of an earlier dataset.
linalg::Matrix weightsColumn(const linalg::Vector& weights) {
  return weights.size > 0 ? linalg::Matrix(weights.size, 1, weights.data, weights.stride) : linalg::Matrix();
}

// The statistics of a dataset's inputs and outputs (weighted, with the categorical sizes
// of the function) and of its weights.
struct DatasetStatistics {
  SampleStatistics inputs, outputs, weights;

  // The function supplies only the categorical sizes; it is not evaluated here. The weights are
  // summarised without weighting, since they are the data in that case.
  DatasetStatistics(const DatasetRecord& dataset, const qv::k4core::model::SomeFunction* function)
      : inputs(arrayStatistics(dataset.inputs, dataset.pointsWeights,
                               QXApproxModelImpl::getCategoricalInputSizes(function))),
        outputs(arrayStatistics(dataset.outputs, dataset.pointsWeights,
                                QXApproxModelImpl::getCategoricalOutputSizes(function))),
        weights(arrayStatistics(weightsColumn(dataset.pointsWeights), linalg::Vector(), linalg::IndexVector())) {}
};

// The training options with "QXApprox/StoreTrainingSample" set to true, as a new map (the
// current one may be shared with copies of the model).
std::shared_ptr<opt::OptionsMap> optionsStoringSample(const QXApproxModelImpl& model) {
  // The map can be null, in which case the new one starts empty. The model itself is only read:
  // the caller assigns the returned map once nothing else can fail.
  const auto& current = model.trainingDetails.options;
  auto map = current ? std::make_shared<opt::OptionsMap>(*current) : std::make_shared<opt::OptionsMap>();
  (*map)[qxapprox::option::StoreTrainingSample.name()] = true;
  return map;
}

// Replaces the validation results of the given kinds by the statistics (an empty list
// removes a kind); on a failure the model keeps the results it had.
void installStatistics(QXApproxModelImpl& model, const std::vector<std::pair<int32_t, const SampleStatistics*>>& kinds,
                       const ValidationValues* accuracy) {
  // A full copy taken before the first change, because the kinds are replaced one by one. If the
  // third of four throws, the first two are already new, and swapping the copy back undoes them
  // together before the exception goes on. The statistics are passed as plain pointers and have to
  // outlive the call.
  ValidationResults previous = model.validationResults;
  try {
    for (const auto& kind : kinds) qxapprox::setValidationStatistics(&model, kind.first, *kind.second);
    // A null accuracy argument leaves the stored training errors alone, as for a test dataset. An
    // accuracy that is given but empty is passed on as null instead.
    if (accuracy) model.setValidationResults(TrainingSetAccuracy, accuracy->empty() ? nullptr : accuracy, false);
  } catch (...) {
    model.validationResults.swap(previous);
    throw;
  }
}

}  // namespace

// The flags are bits: 1 keeps the dataset in the model, 2 computes statistics and errors from it.
// So 3 does both, 1 leaves the validation results as they are, and 2 leaves the stored dataset and
// the options as they are. With flags 0 the call returns before looking at the arrays.
QX_API short QXApproxModelUnsafeSetTrainDataset(QXApproxModelImpl* model, short flags, uint64_t count, uint64_t sizeX,
                                                uint64_t sizeF, const double* x, const uint64_t* xStrides,
                                                const double* f, const uint64_t* fStrides, const double* noise,
                                                const uint64_t* noiseStrides, const double* weights,
                                                const uint64_t* weightsStride,
                                                void (*log)(const char* level, const char* text),
                                                QXErrorDescriptionImpl** error) {
  // Checked outside modelCall because the lambda dereferences the model from its first steps on.
  if (!model) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    if (flags == 0) return;
    if (count == 0) {
      // An empty sample drops the stored dataset only; the statistics, the point counts and the
      // options stay. The array pointers are not examined, so they may be null here.
      model->trainingDetails.trainingDataset = DatasetRecord();
      return;
    }
    if (!x || !xStrides || !f || !fStrides) refuseNull("NULL pointer to the training dataset is given");
    if (noise && !noiseStrides) refuseNull("Incomplete output noise variance matrix specification");
    if (weights && !weightsStride) refuseNull("Incomplete points weights vector specification");

    const bool store = (flags & 1) != 0;
    DatasetRecord dataset;
    // The last argument asks for a copy of the values. A dataset that stays in the model needs its
    // own, because the caller's arrays may be gone after the call; one that is only measured is
    // used up before returning.
    dataset.inputs = stridedMatrix(count, sizeX, x, xStrides, store);
    dataset.outputs = stridedMatrix(count, sizeF, f, fStrides, store);
    if (noise) dataset.outputNoiseVariance = stridedMatrix(count, sizeF, noise, noiseStrides, store);
    if (weights) dataset.pointsWeights = stridedVector(count, weights, weightsStride, store);

    const bool measure = (flags & 2) != 0;
    // Declared outside the measuring block because they are filled there but installed further
    // down, after the options have been built as well.
    SampleStatistics inputs, outputs, weightStatistics, noiseStatistics;
    qxapprox::ModelInfo info;
    qxapprox::SampleData sample;
    if (measure) {
      const qv::k4core::model::SomeFunction* function = model->function.get();
      const linalg::Vector& w = dataset.pointsWeights;
      inputs = arrayStatistics(dataset.inputs, w, QXApproxModelImpl::getCategoricalInputSizes(function));
      outputs = arrayStatistics(dataset.outputs, w, QXApproxModelImpl::getCategoricalOutputSizes(function));
      weightStatistics = arrayStatistics(weightsColumn(w), linalg::Vector(), linalg::IndexVector());
      // Without noise the matrix is empty and so are its statistics, which makes installStatistics
      // remove noise statistics left from an earlier dataset.
      noiseStatistics = arrayStatistics(dataset.outputNoiseVariance, linalg::Vector(), linalg::IndexVector());
      if (log) log("info", "\nCalculating model errors on the training dataset...");
      sample = qxapprox::SampleData::create(
          dataset.inputs, dataset.outputs,
          qv::k4core::model::SupplementaryData{dataset.outputNoiseVariance, dataset.pointsWeights},
          qxapprox::DuplicatePointsFilteringMode::ForceWeights);
      // Stands in for a model without options, so that the error calculation gets a valid map in
      // either case. It has to live as long as the reference below.
      const opt::OptionsMap none;
      const opt::OptionsMap& options = model->trainingDetails.options ? *model->trainingDetails.options : none;
      // The errors are collected in info.trainingAccuracy and not in the model, which keeps this
      // step free of side effects on it. Warnings go to the caller's log at level "warn", or
      // nowhere when log is null.
      qxapprox::QXApproxBuilderDriverImpl::calculateApproximationErrors(function, {sample}, options, info,
                                                                        [log](const std::string& text) {
                                                                          if (log) log("warn", text.c_str());
                                                                        });
    }
    std::shared_ptr<opt::OptionsMap> options;
    if (store) options = optionsStoringSample(*model);

    // Everything is built: the model changes from here on.
    if (measure) {
      // Goes first among the changes because it can still throw, and it then restores the
      // validation results itself. What follows is number assignments and moves of finished
      // objects. Storing the dataset before this call would leave a new dataset beside old
      // statistics after a failure.
      installStatistics(*model,
                        {{TrainingInputStatistics, &inputs},
                         {TrainingOutputStatistics, &outputs},
                         {TrainingWeightsStatistics, &weightStatistics},
                         {TrainingNoiseStatistics, &noiseStatistics}},
                        &info.trainingAccuracy);
      // The three counts are taken from the sample that SampleData::create built, the same one the
      // errors were calculated on, and not from the count argument.
      model->trainingDetails.samplePointsNumber = static_cast<int32_t>(sample.size());
      model->trainingDetails.duplicateSamplePoints = static_cast<int32_t>(sample.duplicatesCount);
      model->trainingDetails.ambiguousPoints = static_cast<int32_t>(sample.ambiguousCount);
    }
    if (store) {
      model->trainingDetails.trainingDataset = std::move(dataset);
      model->trainingDetails.options = std::move(options);
    }
  });
}

// The statistics are computed and installed on every call with a non-empty dataset; store decides
// only whether the arrays are kept too. No model errors are calculated here.
QX_API short QXApproxModelUnsafeSetWeightedTestDataset(QXApproxModelImpl* model, short store, uint64_t count,
                                                       uint64_t sizeX, uint64_t sizeF, const double* x,
                                                       const uint64_t* xStrides, const double* f,
                                                       const uint64_t* fStrides, const double* weights,
                                                       const uint64_t* weightsStride, QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    if (count == 0) {
      // Clears the stored test dataset only; the test statistics and the options are not touched.
      model->trainingDetails.overfittingControlDataset = DatasetRecord();
      return;
    }
    if (!x || !xStrides || !f || !fStrides) refuseNull("NULL pointer to the test dataset is given");
    if (weights && !weightsStride) refuseNull("NULL pointer to the test dataset points weight strides is given");

    const bool keep = store != 0;
    DatasetRecord dataset;
    dataset.inputs = stridedMatrix(count, sizeX, x, xStrides, keep);
    dataset.outputs = stridedMatrix(count, sizeF, f, fStrides, keep);
    if (weights) dataset.pointsWeights = stridedVector(count, weights, weightsStride, keep);

    const DatasetStatistics statistics(dataset, model->function.get());
    std::shared_ptr<opt::OptionsMap> options;
    if (keep) options = optionsStoringSample(*model);

    // Everything is built: the model changes from here on.
    installStatistics(*model,
                      {{TestInputStatistics, &statistics.inputs},
                       {TestOutputStatistics, &statistics.outputs},
                       {TestWeightsStatistics, &statistics.weights}},
                      nullptr);
    if (keep) {
      model->trainingDetails.overfittingControlDataset = std::move(dataset);
      model->trainingDetails.options = std::move(options);
    } else {
      // The statistics now describe the new dataset, so a previously stored one is dropped rather
      // than left beside figures that belong to other data. The options keep their current value.
      model->trainingDetails.overfittingControlDataset = DatasetRecord();
    }
  });
}

// Replaces the whole record, always with copied arrays; neither validation results nor options
// change. A count of 0 skips the checks and installs an empty record, which clears the old one.
// Unlike the weights and the probabilities, the third array is required; it has sizeF columns and
// goes into outputNoiseVariance.
QX_API short QXApproxModelUnsafeSetSmartSelectionValidation(
    QXApproxModelImpl* model, uint64_t count, uint64_t sizeX, uint64_t sizeF, const double* x, const uint64_t* xStrides,
    const double* f, const uint64_t* fStrides, const double* third, const uint64_t* thirdStrides, const double* weights,
    const uint64_t* weightsStride, const double* probabilities, const uint64_t* probabilitiesStrides,
    QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    SmartSelectionRecord record;
    if (count != 0) {
      if (!x || !xStrides || !f || !fStrides || !third || !thirdStrides)
        refuseNull("NULL pointer to the test dataset is given");
      if (weights && !weightsStride) refuseNull("NULL pointer to the test dataset points weight strides is given");
      if (weights) record.pointsWeights = stridedVector(count, weights, weightsStride, true);
      if (probabilities) {
        if (!probabilitiesStrides)
          refuseNull("NULL pointer to the test dataset predicted probabilities strides is given");
        // The cast gives null both for a function of another kind and for a missing function, so
        // one check covers both. It is also needed for the width of the probabilities matrix,
        // which comes from totalSizeP() and not from an argument.
        const auto* p = dynamic_cast<const qv::k4core::model::ProbabilisticFunction*>(model->function.get());
        if (!p)
          QV_THROW(
              ex::WrongDataException() << ex::ErrMessage(
                  "Model does not support probabilistic predictions, but predicted probabilities matrix is given"));
        record.predictedProbabilities =
            stridedMatrix(count, static_cast<uint64_t>(p->totalSizeP()), probabilities, probabilitiesStrides, true);
      }
      record.inputs = stridedMatrix(count, sizeX, x, xStrides, true);
      record.outputs = stridedMatrix(count, sizeF, f, fStrides, true);
      record.outputNoiseVariance = stridedMatrix(count, sizeF, third, thirdStrides, true);
      // complete() is consulted only when the record is not empty and both the outputs and the
      // third matrix have rows and columns. A record with zero output columns is therefore
      // accepted without that check.
      const bool shaped = !record.empty() && record.outputs.rows != 0 && record.outputs.cols != 0 &&
                          record.outputNoiseVariance.rows != 0 && record.outputNoiseVariance.cols != 0;
      if (shaped && !record.complete())
        QV_THROW(ex::WrongDataException() << ex::ErrMessage("Invalid SmartSelection validation dataset is given"));
    }
    model->trainingDetails.smartSelectionValidation = std::move(record);
  });
}

// The source model is only read; the result is a separate model that the caller owns. Unlike in
// the setters, a count of 0 is an error here, and failures return null.
QX_API QXApproxModelImpl* QXApproxModelUnsafeFilterMoA(QXApproxModelImpl* model, const char* options, uint64_t count,
                                                       uint64_t inputCount, uint64_t outputCount, const double* inputs,
                                                       const uint64_t* inputStrides, const double* outputs,
                                                       const uint64_t* outputStrides, const double* weights,
                                                       const uint64_t* weightStrides,
                                                       short (*callback)(uint64_t, const char*),
                                                       QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<QXApproxModelImpl*>(error, nullptr);
  return qx::standardFrame<QXApproxModelImpl*>(error, nullptr, [&]() -> QXApproxModelImpl* {
    namespace option = qxapprox::option;
    namespace m = qv::k4core::model;
    if (count == 0) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Empty dataset is given"));
    opt::OptionsMap map;
    qx::readJsonOptions(options, map);
    // A named local, so that it exists until the lambda returns and spans both the filtering and
    // the error calculation.
    const qx::ParallelizationSetup parallel(
        static_cast<int32_t>(option::MaxParallel.readAndValidate(map)),
        static_cast<int32_t>(option::MaxNestedParallel.readAndValidate(map)), qx::ParallelizationSetup::Log(),
        option::ParallelizationPenalty.parse(option::ParallelizationPenalty.effectiveText(map)));
    if (!inputs || !inputStrides || !outputs || !outputStrides) refuseNull("NULL pointer to the test dataset is given");
    if (weights && !weightStrides) refuseNull("NULL pointer to the test dataset points weight strides is given");

    // With a stored test dataset the copy keeps this one instead, so it is copied.
    const bool keepData = !model->trainingDetails.overfittingControlDataset.empty();
    DatasetRecord dataset;
    dataset.inputs = stridedMatrix(count, inputCount, inputs, inputStrides, keepData);
    dataset.outputs = stridedMatrix(count, outputCount, outputs, outputStrides, keepData);
    if (weights) dataset.pointsWeights = stridedVector(count, weights, weightStrides, keepData);
    const auto statistic = option::MoAPostfilterStatistics.readAndValidate(map);

    const m::Sample sample{dataset.inputs, dataset.outputs, m::SupplementaryData{linalg::Matrix(), dataset.pointsWeights}};
    // A missing callback counts as consent. Otherwise a return of 0 becomes false and anything
    // else true. The text pointer belongs to the string of the current call, so a callback that
    // wants to keep the text has to copy it.
    const m::MixtureOfApproximators::FilteringCallback progress = [callback](uint64_t active, const std::string& text) {
      return !callback || callback(active, text.c_str()) != 0;
    };
    std::unique_ptr<m::SomeFunction> filtered(m::MixtureOfApproximators::filter(
        model->function.get(), sample, progress, 0.0, statistic, qv::k4core::statistics::Max));
    std::unique_ptr<QXApproxModelImpl> copy(model->clone());
    // A null result from the filter means there is no new function to install: the caller gets a
    // plain clone with its function, options and statistics unchanged, and the dataset leaves no
    // trace in it.
    if (!filtered) return copy.release();

    copy->setFunction(filtered.release(), nullptr, false);
    // A fresh map, because the clone may share its options with the source model, and writing into
    // the shared map would change both.
    auto trainingOptions = copy->trainingDetails.options
                               ? std::make_shared<opt::OptionsMap>(*copy->trainingDetails.options)
                               : std::make_shared<opt::OptionsMap>();
    (*trainingOptions)[option::MoAPostfilterStatistics.name()] =
        opt::OptionValue(option::MoAPostfilterStatistics.getEnumeratorName(statistic));
    copy->trainingDetails.options = trainingOptions;
    if (keepData) {
      DatasetRecord& stored = copy->trainingDetails.overfittingControlDataset;
      // Assigned, not moved, since the dataset is still read below for the statistics and errors.
      // All three parts are replaced: with no weights given, an empty vector overwrites the old
      // ones, which would not fit the new points.
      stored.inputs = dataset.inputs;
      stored.outputs = dataset.outputs;
      stored.pointsWeights = dataset.pointsWeights;
    }

    const DatasetStatistics statistics(dataset, copy->function.get());
    // Filtering takes no noise, so these empty statistics remove the noise kind that the clone
    // brought along from its original training sample.
    const SampleStatistics none;
    qxapprox::ModelInfo info;
    // Measures the filtered function, which is why it runs after setFunction. Warnings are
    // discarded, as this call has no log to send them to.
    qxapprox::QXApproxBuilderDriverImpl::calculateApproximationErrors(
        copy->function.get(),
        {qxapprox::SampleData::create(dataset.inputs, dataset.outputs,
                                      m::SupplementaryData{linalg::Matrix(), dataset.pointsWeights},
                                      qxapprox::DuplicatePointsFilteringMode::ForceWeights)},
        *trainingOptions, info, [](const std::string&) {});
    installStatistics(*copy,
                      {{TrainingInputStatistics, &statistics.inputs},
                       {TrainingOutputStatistics, &statistics.outputs},
                       {TrainingWeightsStatistics, &statistics.weights},
                       {TrainingNoiseStatistics, &none}},
                      &info.trainingAccuracy);
    // Ownership passes to the caller only here. Until then the unique_ptr destroys the copy if any
    // step throws.
    return copy.release();
  });
}
