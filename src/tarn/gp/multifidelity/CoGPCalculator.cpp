/*
 * Validates, copies, stores and reads back the state of a co-kriging calculator. isValid is the
 * gate on both sides: save refuses to write a state that fails it, and loadVersionXX turns such a
 * record into a read error. The registrations tie each stored signature to loadVersionXX with its
 * version number. The record has no markers for optional parts; their presence follows from the
 * lengths of the rho and fine-only index vectors, so writer and reader must keep the same order of
 * fields. clone depends on the stored form of the GP parts as well.
 */
#include "tarn/gp/multifidelity/CoGPCalculator.h"

#include "core/ByteVectorFile.h"
#include "core/PortableComPtr.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <set>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
namespace io = ::vex::qx::ifile;
using linalg::Matrix;

namespace {

// The version is a template argument so that each instance is a plain function taking only the
// file, the form in which the registrations receive it.
template <int Version>
CoGPCalculator* loadVersion(vex::qx::IFile* file) {
  return CoGPCalculator::loadVersionXX(file, Version);
}

// Kept for reading alone: save picks between the signatures of versions 2 and 3.
const ObjectLoader<CoGPCalculator> registrationV1(signatures::GP_CoGPCalculator_V1, &loadVersion<1>);
// save writes the signature of version 2, or of version 3 (the same layout) when the
// difference model has a trend, which readers of version 2 alone would not apply.
const ObjectLoader<CoGPCalculator> registrationV2(signatures::GP_CoGPCalculator_V2, &loadVersion<2>);
const ObjectLoader<CoGPCalculator> registrationV3(signatures::GP_CoGPCalculator_V3, &loadVersion<3>);


// A GP with both normalizers whose weights cover its used outputs.
bool complete(const GPCalculator& gp) {
  // The normalizers are tested before they are dereferenced, and sameSizes relies on that: it may
  // be called only for models that have passed this check.
  return gp.inputNormalizer && gp.outputNormalizer && gp.outputNormalizer->usedSize() == gp.posteriorAlpha.cols;
}

bool sameSizes(const GPCalculator& a, const GPCalculator& b) {
  return a.inputNormalizer->size() == b.inputNormalizer->size() &&
         a.outputNormalizer->size() == b.outputNormalizer->size();
}

// A copy of the GP that shares nothing with it, made through its stored form; null when it
// cannot be stored or read back.
std::shared_ptr<GPCalculator> copyOf(const GPCalculator& gp) {
  try {
    std::vector<uint8_t> bytes;
    {
      // The inner scope releases the writer before the bytes are read back.
      vex::qx::PortableComPtr<vex::qx::IFile> out;
      out.attach(qv::toolbox::ByteVectorWriter::create(bytes));
      if (!out) return nullptr;
      gp.save(out.get());
    }
    vex::qx::PortableComPtr<vex::qx::IFile> in;
    in.attach(qv::toolbox::ByteVectorReader::create(bytes));
    if (!in) return nullptr;
    return std::shared_ptr<GPCalculator>(ObjectLoader<GPCalculator>::load(in.get()));
  } catch (const ex::Exception&) {
    return nullptr;
  }
}

[[noreturn]] void readError() { QV_THROW(ex::IOStreamReadError()); }

std::shared_ptr<GPCalculator> loadPart(vex::qx::IFile* file) {
  std::shared_ptr<GPCalculator> part(ObjectLoader<GPCalculator>::load(file));
  if (!part) readError();
  return part;
}

}  // namespace

// With 5 coarse and 3 fine points L10 is 5 x 3 when transposed and 3 x 5 otherwise; the diagonal
// blocks are 5 x 5 and 3 x 3 either way.
CoGPCalculator::BlockLTMatrix::BlockLTMatrix(int64_t coarsePoints, int64_t finePoints, bool transposed)
    : L00(coarsePoints, coarsePoints),
      L10(transposed ? Matrix(coarsePoints, finePoints) : Matrix(finePoints, coarsePoints)),
      L11(finePoints, finePoints),
      transposedL10(transposed) {}

CoGPCalculator::~CoGPCalculator() = default;

bool CoGPCalculator::isValid() const {
  if (coarseModel) {
    if (!differenceModel || !complete(*coarseModel) || !complete(*differenceModel)) return false;
    const int64_t m = coarseModel->outputNormalizer->usedSize();
    if (coarseCoefficient.size != m || differenceModel->outputNormalizer->usedSize() != m) return false;
    if (!sameSizes(*coarseModel, *differenceModel) ||
        coarseModel->inputNormalizer->usedSize() != differenceModel->inputNormalizer->usedSize())
      return false;
    // A difference trend belongs to a dense difference model only.
    const GPCalculator& difference = *differenceModel;
    if (hasDifferenceTrend() &&
        (dynamic_cast<const SparseGPCalculator*>(&difference) ||
         difference.covarianceParameters.logTrendMagnitude.size != m ||
         difference.trendFunction->sizeX() != difference.inputNormalizer->size()))
      return false;
    if (coarseModel->trendFunction) {
      const int64_t p = coarseModel->trendFunction->sizeF();
      for (const Matrix* alpha : {&coarseModelPosteriorAlphaHDA, &differenceModelPosteriorAlphaHDA})
        if (alpha->rows != m || alpha->cols != p) return false;
    }
  } else if (differenceModel || coarseCoefficient.size != 0) {
    return false;
  }
  // Without a fine-only model the pair must exist and no output may be listed, so an empty
  // calculator is invalid.
  if (!fineOnlyModel) return differenceModel && fineOnlyOutputs.size == 0;
  if (!complete(*fineOnlyModel) || fineOnlyOutputs.size == 0) return false;
  if (differenceModel && !sameSizes(*fineOnlyModel, *differenceModel)) return false;
  const int64_t outputs = fineOnlyModel->outputNormalizer->size();
  std::set<int64_t> seen;
  for (int64_t i = 0; i < fineOnlyOutputs.size; ++i) {
    const int64_t o = fineOnlyOutputs[i];
    // insert reports false for an index already seen. With two outputs, {1, 1} fails as a
    // duplicate and {0, 2} as out of range.
    if (o < 0 || o >= outputs || !seen.insert(o).second) return false;
  }
  return true;
}

// A trend in the difference model is not enough: records before version 3 may hold one that must
// stay unused, which the flag records.
bool CoGPCalculator::hasDifferenceTrend() const {
  return differenceTrend && differenceModel && differenceModel->trendFunction;
}

bool CoGPCalculator::isSparse() const {
  // A cast of a null pointer gives null, so a missing model counts as not sparse.
  return dynamic_cast<const SparseGPCalculator*>(coarseModel.get()) ||
         dynamic_cast<const SparseGPCalculator*>(differenceModel.get());
}

int64_t CoGPCalculator::sizeF() const {
  const GPCalculator* gp = differenceModel ? differenceModel.get() : fineOnlyModel.get();
  return gp && gp->outputNormalizer ? gp->outputNormalizer->size() : 0;
}

int64_t CoGPCalculator::sizeX() const {
  const GPCalculator* gp = differenceModel ? differenceModel.get() : fineOnlyModel.get();
  return gp && gp->inputNormalizer ? gp->inputNormalizer->size() : 0;
}

CoGPCalculator* CoGPCalculator::clone() const {
  std::unique_ptr<CoGPCalculator> copy(new CoGPCalculator(*this));
  // The copy constructor has only shared the parts, so each one present is replaced by a copy of
  // its own. If one cannot be copied, the unfinished clone is freed and null is returned.
  for (std::shared_ptr<GPCalculator>* part : {&copy->coarseModel, &copy->differenceModel, &copy->fineOnlyModel}) {
    if (!*part) continue;
    *part = copyOf(**part);
    if (!*part) return nullptr;
  }
  copy->coarseCoefficient = coarseCoefficient.clone();
  copy->coarseModelPosteriorAlphaHDA = coarseModelPosteriorAlphaHDA.clone();
  copy->differenceModelPosteriorAlphaHDA = differenceModelPosteriorAlphaHDA.clone();
  copy->fineOnlyOutputs = fineOnlyOutputs.clone();
  copy->errorPredictionMutex = std::make_shared<std::mutex>();
  // The copied vectors still refer to the source's matrices. Dropping them keeps the clone
  // independent, and they can be built again from the models.
  copy->posteriorFactors.clear();
  copy->baseCovarianceInverseFactors.clear();
  copy->fineHdaRegressors = Matrix();
  return copy.release();
}

void CoGPCalculator::save(vex::qx::IFile* file) const {
  if (!isValid())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Object can't be saved because it's now in invalid state"));
  beginObjectSave(file, hasDifferenceTrend() ? registrationV3.signature : registrationV2.signature);
  const uint16_t flag = regularizeFineCovariance ? 1 : 0;
  io::raw_save<uint16_t>(file, 1, &flag);
  linalg::saveVector(file, coarseCoefficient);
  // The reader decides by the length of rho instead. The two agree because isValid, checked above,
  // allows no rho without the pair and asks for one per used output with it.
  if (differenceModel) {
    coarseModel->save(file);
    differenceModel->save(file);
    linalg::saveMatrix(file, coarseModelPosteriorAlphaHDA);
    linalg::saveMatrix(file, differenceModelPosteriorAlphaHDA);
  }
  linalg::saveIndexVector(file, fineOnlyOutputs);
  if (fineOnlyOutputs.size != 0) fineOnlyModel->save(file);
}

CoGPCalculator* CoGPCalculator::loadVersionXX(vex::qx::IFile* file, int version) {
  beginObjectLoad(file);
  // Version 1 has no such field, so its records are read with the fine regularization switched on.
  uint16_t flag = 1;
  if (version >= 2) io::raw_load<uint16_t>(file, 1, &flag);
  std::unique_ptr<CoGPCalculator> c(new CoGPCalculator());
  c->regularizeFineCovariance = flag != 0;
  c->differenceTrend = version >= 3;
  linalg::loadVector(file, c->coarseCoefficient);
  if (c->coarseCoefficient.size != 0) {
    c->coarseModel = loadPart(file);
    c->differenceModel = loadPart(file);
    linalg::loadMatrix(file, c->coarseModelPosteriorAlphaHDA);
    linalg::loadMatrix(file, c->differenceModelPosteriorAlphaHDA);
  }
  linalg::loadIndexVector(file, c->fineOnlyOutputs);
  if (c->fineOnlyOutputs.size != 0) c->fineOnlyModel = loadPart(file);
  // Below version 3 the flag is false and the second test cannot fail. It matters for version 3,
  // where a difference model without a trend contradicts the signature and is refused.
  if (!c->isValid() || c->hasDifferenceTrend() != (version >= 3)) readError();
  return c.release();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
