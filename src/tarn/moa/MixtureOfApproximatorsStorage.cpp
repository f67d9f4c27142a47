// The mixture of approximators: the one construction entry (instantiate) with the choice
// of the wrapper class, and the stored form in its four layout versions.

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/layers/LayerStack.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/moa/MixtureDetails.h"
#include "tarn/moa/MixtureOfApproximatorsImpl.h"
#include "toolbox/exception/Exception.h"

#include <array>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using linalg::Vector;

namespace {

// Fixes the layout version at compile time, so that each signature below gets a plain function
// pointer while one reader, loadVersionX, handles the four layouts.
template <int Version>
SomeFunction* loadVersion(vex::qx::IFile* file) {
  return MixtureOfApproximatorsImpl::loadVersionX(file, Version);
}

// save() writes just the signatures of shortForm and fullForm. Versions 2 and 3 are still read but
// no longer written, so a change to the stored form has to keep their branches in loadVersionX
// working.
const FunctionLoader shortForm(signatures::MixtureOfApproximatorsImpl_V1, &loadVersion<1>);
const FunctionLoader version2(signatures::MixtureOfApproximatorsImpl_V2, &loadVersion<2>);
const FunctionLoader version3(signatures::MixtureOfApproximatorsImpl_V3, &loadVersion<3>);
const FunctionLoader fullForm(signatures::MixtureOfApproximatorsImpl_V4, &loadVersion<4>);

[[noreturn]] void refuse(const std::string& message) { QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(message)); }

// Flags go to the stream as an unsigned short holding 0 or 1, and loadFlag() must read the same
// width or every later field shifts.
void saveFlag(vex::qx::IFile* file, bool set) {
  const unsigned short flag = set ? 1 : 0;
  vex::qx::ifile::raw_save<unsigned short>(file, 1, &flag);
}

bool loadFlag(vex::qx::IFile* file) {
  unsigned short flag = 0;
  vex::qx::ifile::raw_load<unsigned short>(file, 1, &flag);
  return flag != 0;
}

uint32_t loadField(vex::qx::IFile* file) {
  uint32_t value = 0;
  vex::qx::ifile::raw_load<uint32_t>(file, 1, &value);
  return value;
}

}  // namespace

// Builds a provisional mixture first, because two questions have to be answered before the final
// class is known: whether some part can be smoothed statically, and whether an error predictor can
// be initialized on this mixture. The two answers pick the wrapper layers put around the
// implementation.
MixtureOfApproximatorsImpl* MixtureOfApproximatorsImpl::instantiate(
    const ModelType& type, const std::shared_ptr<SomeFunction>& inputsEncodingModel,
    const std::shared_ptr<StdDataNormalizer>& inputNormalizer, const Clusters& clusters,
    const Clusters& disabledClusters, const bool& withErrorPredictor,
    const std::shared_ptr<SomeFunction>& lowFidelityModel,
    const std::shared_ptr<SomeFunction>& smoothedLowFidelityModel, const unsigned int& lowFidelityUsage) {
  // The low-fidelity model counts only where it contributes as a function of its own: with the
  // Boost bit set, or when there are no active clusters. One smoothable active cluster model is
  // enough to turn the flag on, while disabled clusters are not looked at.
  bool smoothable = lowFidelityModel && ((lowFidelityUsage & MixtureOfApproximators::Boost) || clusters.empty()) &&
                    moa::as<StaticallySmoothableFunction>(lowFidelityModel);
  for (const Cluster& c : clusters) smoothable = smoothable || moa::as<StaticallySmoothableFunction>(c.model);

  MixtureOfApproximatorsImpl provisional(type);
  if (inputsEncodingModel) {
    const auto* encoding = moa::as<InputsEncodingWrapper>(inputsEncodingModel);
    if (!encoding)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("Given model does not perform categorical inputs encoding"));
    // The columns that the encoding leaves plain are recorded here, which is why any model other
    // than an encoding wrapper is refused.
    for (const auto& entry : encoding->plainColumns()) provisional.unencodedInputs_.insert(entry);
  }
  provisional.clusters_ = clusters;
  provisional.inputNormalizer_ = inputNormalizer;
  provisional.lowFidelityModel_ = lowFidelityModel;
  provisional.inputsEncodingModel_ = inputsEncodingModel;
  provisional.smoothedLowFidelityModel_ = smoothedLowFidelityModel;
  provisional.lowFidelityUsage_ = lowFidelityUsage;
  // The predictor is initialized from the provisional mixture, so the fields set above must be in
  // place by now. The disabled clusters are attached afterwards and are not yet in the mixture
  // when initialize() runs.
  const bool estimates = withErrorPredictor && provisional.errorPredictor_.initialize(&provisional);
  provisional.disabledClusters_ = disabledClusters;
  return details::makeLayerStack<MixtureOfApproximatorsImpl, StaticallySmoothableFunctionWrapper,
                                 SomeFunctionWithSingleErrorPredictorWrapper>({smoothable, estimates}, provisional);
}

// Writes the type, the normalizer, the cluster records and, in the full form, the optional parts.
// The order and the conditions must mirror loadVersionX, since the optional parts are marked only
// by flags and nothing else in the stream names a field.
void MixtureOfApproximatorsImpl::save(vex::qx::IFile* file) const {
  validate();
  // The short form has no activity vector: a mixture with disabled clusters takes the full
  // form, so that it loads with the same active clusters.
  const bool full = lowFidelityModel_ || inputsEncodingModel_ || !disabledClusters_.empty();
  beginObjectSave(file, full ? fullForm.signature : shortForm.signature);
  const uint32_t type = modelType_;
  vex::qx::ifile::raw_save<uint32_t>(file, 1, &type);
  inputNormalizer_->save(file);
  // Active and disabled clusters share one count and one run of records, active first. The
  // activity vector written later tells them apart by position.
  const uint32_t count = static_cast<uint32_t>(clusters_.size() + disabledClusters_.size());
  vex::qx::ifile::raw_save<uint32_t>(file, 1, &count);
  for (const Clusters* list : {&clusters_, &disabledClusters_})
    for (const Cluster& c : *list) {
      c.model->save(file);
      linalg::saveVector(file, c.mean);
      linalg::saveTriMatrix(file, linalg::CblasLower, c.covarianceFactor);
      vex::qx::ifile::raw_save<double>(file, 1, &c.weightParameters[0]);
      // The second weight parameter exists in the stream for the Sigmoid type only, and the reader
      // decides by the stored type in the same way.
      if (modelType_ == MixtureOfApproximators::Sigmoid)
        vex::qx::ifile::raw_save<double>(file, 1, &c.weightParameters[1]);
    }
  // The short form ends after the cluster records, which is exactly what a version 1 load reads.
  if (!full) return;
  saveFlag(file, lowFidelityModel_ != nullptr);
  if (lowFidelityModel_) {
    const uint32_t usage = lowFidelityUsage_;
    vex::qx::ifile::raw_save<uint32_t>(file, 1, &usage);
    lowFidelityModel_->save(file);
  }
  saveFlag(file, smoothedLowFidelityModel_ != nullptr);
  if (smoothedLowFidelityModel_) smoothedLowFidelityModel_->save(file);
  // One entry per record in the order written above: with 3 active and 2 disabled clusters count
  // is 5 and the vector is 1, 1, 1, 0, 0.
  Vector activity(static_cast<int64_t>(count), 1.0);
  for (int64_t i = static_cast<int64_t>(clusters_.size()); i < activity.size; ++i) activity[i] = 0.0;
  linalg::saveVector(file, activity);
  saveFlag(file, inputsEncodingModel_ != nullptr);
  if (inputsEncodingModel_) inputsEncodingModel_->save(file);
}

// Reads the common part, then the parts each version added: the low-fidelity models from 2, the
// activity vector from 3, the inputs encoding from 4. Parts that a version lacks stay null, and
// without an activity vector all clusters are active. The caller owns the result.
SomeFunction* MixtureOfApproximatorsImpl::loadVersionX(vex::qx::IFile* file, int version) {
  beginObjectLoad(file);
  const uint32_t type = loadField(file);
  if (type != MixtureOfApproximators::Probability && type != MixtureOfApproximators::Sigmoid)
    refuse("MoA data read erorr: invalid model type");
  std::shared_ptr<StdDataNormalizer> normalizer(ObjectLoader<StdDataNormalizer>::load(file));
  // Records one after the other: a count larger than the stream holds fails at its end.
  const uint32_t count = loadField(file);
  Clusters records;
  for (uint32_t k = 0; k < count; ++k) {
    Cluster c;
    c.model.reset(SomeFunction::load(file));
    linalg::loadVector(file, c.mean);
    linalg::loadTriMatrix(file, linalg::CblasLower, c.covarianceFactor);
    vex::qx::ifile::raw_load<double>(file, 1, &c.weightParameters[0]);
    if (type == MixtureOfApproximators::Sigmoid) vex::qx::ifile::raw_load<double>(file, 1, &c.weightParameters[1]);
    records.push_back(std::move(c));
  }
  std::shared_ptr<SomeFunction> lowFidelity, smoothed, encoding;
  uint32_t usage = 0;
  if (version >= 2) {
    if (loadFlag(file)) {
      usage = loadField(file);
      lowFidelity.reset(SomeFunction::load(file));
    }
    if (loadFlag(file)) smoothed.reset(SomeFunction::load(file));
  }
  Clusters active, disabled;
  if (version >= 3) {
    Vector activity;
    linalg::loadVector(file, activity);
    if (activity.size != static_cast<int64_t>(records.size()))
      refuse("MoA data read error: the activity vector does not conform to the number of clusters");
    // Records are split by their activity entry and keep their relative order within both lists.
    // The size check above keeps the index inside the vector.
    for (std::size_t k = 0; k < records.size(); ++k)
      (activity[static_cast<int64_t>(k)] != 0.0 ? active : disabled).push_back(records[k]);
  } else {
    active = records;
  }
  if (version >= 4 && loadFlag(file)) encoding.reset(SomeFunction::load(file));
  std::unique_ptr<MixtureOfApproximatorsImpl> model;
  try {
    // The error predictor is asked for on every load, as the stream holds no flag for it;
    // instantiate() adds its layer only when the initialization succeeds. The cast is valid
    // because the type was checked above.
    model.reset(instantiate(static_cast<ModelType>(type), encoding, normalizer, active, disabled, true, lowFidelity,
                            smoothed, usage));
    model->validate();
  } catch (const ex::IOStreamReadError&) {
    throw;
  } catch (const ex::Exception& e) {
    // Stored data that instantiate() or validate() rejects is reported as a read error with the
    // original message, or with the what-text when no message is attached. Read errors pass
    // through unchanged.
    const std::string* message = ex::attached<ex::TagMessage>(e);
    refuse(message ? *message : std::string(e.what()));
  }
  return model.release();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
