// The exported queries of a model handle (sizes, features, parameters, stored sample),
// its save into the caller's memory, the sections of stored bytes, and the read-only
// views of the stored sample arrays.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/QXApproxModelImpl.h"

#include <cstdint>

namespace qx = qv::k4core::qx;
using qv::k4core::linalg::Matrix;
using qv::k4core::linalg::Vector;
using qv::k4core::qxapprox::modelCall;

QX_API short QXApproxModelGetSizeX(const QXApproxModelImpl* model, size_t* sizeX, QXErrorDescriptionImpl** error) {
  if (!model || !sizeX) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { *sizeX = static_cast<size_t>(model->getSizeX()); });
}

QX_API short QXApproxModelGetSizeF(const QXApproxModelImpl* model, size_t* sizeF, QXErrorDescriptionImpl** error) {
  if (!model || !sizeF) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { *sizeF = static_cast<size_t>(model->getSizeF()); });
}

QX_API short QXApproxModelGetSizeP(const QXApproxModelImpl* model, size_t output, size_t* sizeP,
                                   QXErrorDescriptionImpl** error) {
  if (!model || !sizeP) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { *sizeP = static_cast<size_t>(model->getSizeP(output)); });
}

QX_API short QXApproxModelHasFeature(const QXApproxModelImpl* model, QXApproxModelFeature feature, short* present,
                                     QXErrorDescriptionImpl** error) {
  if (!model || !present) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { *present = model->hasFeature(feature) ? 1 : 0; });
}

QX_API short QXApproxModelGetParameters(const QXApproxModelImpl* model, QXParametersManagerImpl** parameters,
                                        QXErrorDescriptionImpl** error) {
  if (!model || !parameters) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { *parameters = model->function ? model->getParametersHandle() : nullptr; });
}

QX_API short QXApproxModelGetTrainSampleCount(const QXApproxModelImpl* model, size_t* count,
                                              QXErrorDescriptionImpl** error) {
  if (!model || !count) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { *count = model->trainingDetails.trainingDataset.empty() ? 0 : 1; });
}

QX_API short QXApproxModelSelectiveSave(const QXApproxModelImpl* model, unsigned char* buffer, size_t* size,
                                        uint32_t mask, QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    if (!size) {
      uint64_t* none = nullptr;
      model->save(buffer, none, mask);
      return;
    }
    uint64_t bytes = *size;
    *size = 0;
    model->save(buffer, &bytes, mask);
    *size = static_cast<size_t>(bytes);
  });
}

QX_API short QXApproxModelSave(const QXApproxModelImpl* model, unsigned char* buffer, size_t* size,
                               QXErrorDescriptionImpl** error) {
  return QXApproxModelSelectiveSave(model, buffer, size, 0, error);
}

QX_API short QXApproxModelAvailableSaveSections(const QXApproxModelImpl* model, uint32_t* mask,
                                                QXErrorDescriptionImpl** error) {
  if (!model || !mask) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { *mask = model->availableSaveSections(); });
}

QX_API short QXApproxModelAvailableLoadSections(const unsigned char* data, size_t size, short validate, uint32_t* mask,
                                                QXErrorDescriptionImpl** error) {
  if (!mask) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { *mask = QXApproxModelImpl::availableChunks(data, size, validate != 0); });
}

namespace {

// The array of a kind, as a matrix or (kinds 3 and 10) a vector.
struct SampleArray {
  const Matrix* matrix = nullptr;
  const Vector* vector = nullptr;
};

SampleArray sampleArray(const QXApproxModelImpl& model, int32_t kind) {
  const auto& d = model.trainingDetails;
  switch (kind) {
    case 1:
      return {&d.trainingDataset.inputs, nullptr};
    case 2:
      return {&d.trainingDataset.outputs, nullptr};
    case 3:
      return {nullptr, &d.trainingDataset.pointsWeights};
    case 4:
      return {&d.trainingDataset.outputNoiseVariance, nullptr};
    case 5:
      return {&d.overfittingControlDataset.inputs, nullptr};
    case 6:
      return {&d.overfittingControlDataset.outputs, nullptr};
    case 7:
      return {&d.smartSelectionValidation.inputs, nullptr};
    case 8:
      return {&d.smartSelectionValidation.outputs, nullptr};
    case 9:
      return {&d.smartSelectionValidation.outputNoiseVariance, nullptr};
    case 10:
      return {nullptr, &d.smartSelectionValidation.pointsWeights};
    default:
      return {&d.smartSelectionValidation.predictedProbabilities, nullptr};
  }
}

}  // namespace

QX_API short QXApproxModelGetTrainSample(const QXApproxModelImpl* model, size_t sampleIndex, int32_t kind, size_t* ndim,
                                         size_t* shape, size_t* strides, const double** data,
                                         QXErrorDescriptionImpl** error) {
  if (!model || sampleIndex != 0 || !ndim || (data && (!shape || !strides)) || kind < 1 || kind > 11)
    return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    const SampleArray a = sampleArray(*model, kind);
    if (a.vector) {
      if (a.vector->size == 0) {
        *ndim = 0;
        return;
      }
      *ndim = 1;
      if (shape) shape[0] = static_cast<size_t>(a.vector->size);
      if (strides) strides[0] = static_cast<size_t>(a.vector->stride);
      if (data) *data = a.vector->data;
      return;
    }
    if (a.matrix->rows == 0 || a.matrix->cols == 0) {
      *ndim = 0;
      return;
    }
    *ndim = 2;
    if (shape) {
      shape[0] = static_cast<size_t>(a.matrix->rows);
      shape[1] = static_cast<size_t>(a.matrix->cols);
    }
    if (strides) {
      strides[0] = static_cast<size_t>(a.matrix->ld);
      strides[1] = 1;
    }
    if (data) *data = a.matrix->data;
  });
}
