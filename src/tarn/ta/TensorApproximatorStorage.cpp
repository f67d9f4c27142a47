// The stored record of the tensor approximator (four versions, the newest written) and
// its loader, which checks every invariant before computing the coefficients.

#include "tarn/ta/TensorApproximator.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using linalg::FNDArray;
using linalg::IndexVector;
using linalg::Matrix;

namespace {

// The four loaders tie each signature to the same function and differ only in the version number
// passed, which decides the optional fields that are read.
const FunctionLoader version1(signatures::TA_TensorApproximator_V1,
                              &loadLayout<SomeFunction, &TensorApproximator::loadVersionXX, 1>);
const FunctionLoader version2(signatures::TA_TensorApproximator_V2,
                              &loadLayout<SomeFunction, &TensorApproximator::loadVersionXX, 2>);
const FunctionLoader version3(signatures::TA_TensorApproximator_V3,
                              &loadLayout<SomeFunction, &TensorApproximator::loadVersionXX, 3>);
const FunctionLoader version4(signatures::TA_TensorApproximator_V4,
                              &loadLayout<SomeFunction, &TensorApproximator::loadVersionXX, 4>);

// Reports a malformed record as a stream read error. Being noreturn, it lets the checks below go
// on as if the tested condition held.
[[noreturn]] void damaged(const char* why) { QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(why)); }

void writeCount(vex::qx::IFile* file, uint64_t value) {
  // Counts are stored as unsigned int, so a value must fit that type to be read back unchanged.
  const unsigned int v = static_cast<unsigned int>(value);
  vex::qx::ifile::raw_save<unsigned int>(file, 1, &v);
}

uint64_t readCount(vex::qx::IFile* file) {
  unsigned int v = 0;
  vex::qx::ifile::raw_load<unsigned int>(file, 1, &v);
  return v;
}

}  // namespace

// The order of the writes is the record format and must match the reads of loadVersionXX step by
// step. A new field needs a new version there.
void TensorApproximator::save(vex::qx::IFile* file) const {
  // Checked before the header is written, so an inconsistent object leaves no partial record.
  if (!isConsistent())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Tensor approximator is in invalid state"));
  beginObjectSave(file, version4.signature);
  writeCount(file, static_cast<uint64_t>(inputCount_));
  writeCount(file, static_cast<uint64_t>(outputCount_));
  writeCount(file, componentwise_ ? 1 : 0);
  writeCount(file, separateSmoothedFactors_ ? 1 : 0);
  writeCount(file, factorInputs_.size());
  for (const IndexVector& axis : factorInputs_) linalg::saveIndexVector(file, axis);
  writeCount(file, trainingValues_.size());
  for (const FNDArray& values : trainingValues_) {
    linalg::saveIndexVector(file, values.shape);
    const int64_t lead = values.shape[0];
    // One row per combination of the other modes, one column per point of mode 0: a shape of {5,
    // 4, 3} is stored as 12 rows of 5 values.
    Matrix unfolded(values.totalElements() / lead, lead);
    values.unfold(true, unfolded);
    linalg::saveMatrix(file, unfolded);
  }
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  // Shared factors are written once per axis, from the slot of block 0; the loader copies the
  // pointer to the other blocks.
  for (int64_t a = 0; a < d; ++a)
    for (int64_t b = 0; b < (ownFactorsPerBlock() ? blockCount_ : 1); ++b) factors_[factorSlot(a, b)]->save(file);
  // Written as a signed int, unlike the other counts, and read back as one.
  const int groups = static_cast<int>(discreteGroups_.size());
  vex::qx::ifile::raw_save<int>(file, 1, &groups);
  for (const DiscreteGroup& group : discreteGroups_) {
    linalg::saveIndexVector(file, group.inputs);
    linalg::saveMatrix(file, group.levels);
  }
  linalg::saveMatrix(file, regularization_);
}

// Version 2 added the categorical groups, version 3 the flag for separate factors and version 4
// the regularization; older records keep what the constructor set. The unique_ptr frees the partly
// built model whenever a check throws.
SomeFunction* TensorApproximator::loadVersionXX(vex::qx::IFile* file, int version) {
  beginObjectLoad(file);
  std::unique_ptr<TensorApproximator> model(new TensorApproximator());
  model->inputCount_ = static_cast<int64_t>(readCount(file));
  model->outputCount_ = static_cast<int64_t>(readCount(file));
  model->componentwise_ = readCount(file) != 0;
  if (version >= 3) model->separateSmoothedFactors_ = readCount(file) != 0;
  // Counts are only trusted as far as the records they announce are read: every entry is
  // read before the next is made.
  const uint64_t d = readCount(file);
  if (d == 0) damaged("A tensor approximator record without axes");
  for (uint64_t a = 0; a < d; ++a) {
    IndexVector axis;
    linalg::loadIndexVector(file, axis);
    model->factorInputs_.push_back(axis);
  }
  const uint64_t B = readCount(file);
  if (B == 0) damaged("A tensor approximator record without blocks");
  for (uint64_t b = 0; b < B; ++b) {
    IndexVector shape;
    Matrix unfolded;
    linalg::loadIndexVector(file, shape);
    linalg::loadMatrix(file, unfolded);
    if (shape.size != static_cast<int64_t>(d)) damaged("Training values without one mode per axis");
    int64_t rest = 1;
    for (int64_t k = 0; k < shape.size; ++k) {
      // Must come before the division below, which would otherwise meet a zero length.
      if (shape[k] < 1) damaged("Training values of an empty grid");
      if (k > 0) {
        // Dividing first keeps the product from overflowing, as rest never exceeds the number of
        // stored rows. With 12 rows, {5, 4, 3} passes with 4 <= 12 / 3, while {5, 4, 4} fails
        // because 4 > 12 / 4 = 3.
        if (rest > unfolded.rows / shape[k]) damaged("Training values that do not fit their grid");
        rest *= shape[k];
      }
    }
    if (unfolded.rows != rest || unfolded.cols != shape[0]) damaged("Training values that do not fit their grid");
    model->trainingValues_.push_back(FNDArray(shape, true, unfolded));
  }
  model->blockCount_ = static_cast<int64_t>(B);
  // Asked only after the flags and the block count are set, so that the answer matches the one
  // save had when it chose how many factors to write.
  const bool own = model->ownFactorsPerBlock();
  // The table is sized only now, when d axes and B blocks have really been read, so a false count
  // cannot cause a huge allocation.
  model->factors_.resize(static_cast<std::size_t>(d * B));
  for (uint64_t a = 0; a < d; ++a)
    for (uint64_t b = 0; b < (own ? B : 1); ++b) {
      std::shared_ptr<TensorFactor> factor(ObjectLoader<TensorFactor>::load(file));
      // The slot of axis a and block b is a * B + b. A shared factor fills the B slots of its axis
      // with the same pointer.
      if (own)
        model->factors_[static_cast<std::size_t>(a * B + b)] = factor;
      else
        for (uint64_t k = 0; k < B; ++k) model->factors_[static_cast<std::size_t>(a * B + k)] = factor;
    }
  if (version >= 2) {
    int groups = 0;
    vex::qx::ifile::raw_load<int>(file, 1, &groups);
    if (groups < 0) damaged("A negative number of categorical groups");
    for (int g = 0; g < groups; ++g) {
      DiscreteGroup group;
      linalg::loadIndexVector(file, group.inputs);
      linalg::loadMatrix(file, group.levels);
      model->discreteGroups_.push_back(group);
    }
  }
  if (version >= 4) linalg::loadMatrix(file, model->regularization_);
  // An empty string means that no invariant is broken. This has to precede the work estimate and
  // the fits, which use the factors.
  const std::string why = model->invariantViolation();
  if (!why.empty()) damaged(why.c_str());
  // The coefficients come from the factors' fits, which the stored values must justify.
  double stored = 0.0, work = 0.0;
  // Summed as doubles, so large totals cannot wrap around as integers would.
  for (const FNDArray& values : model->trainingValues_) stored += static_cast<double>(values.totalElements());
  for (uint64_t a = 0; a < d; ++a)
    for (uint64_t b = 0; b < (own ? B : 1); ++b)
      work += model->factors_[static_cast<std::size_t>(a * B + b)]->weightsWork();
  model::details::requireJustifiedWork(
      work, model::details::kJustifiedWorkRatio * stored,
      "The tensor factors' fits are larger than the stored training values can justify");
  try {
    // Stream errors pass unchanged, while other toolbox exceptions from the fit become a read
    // error, so the caller learns that the record is unusable. Exceptions outside that hierarchy,
    // such as std::bad_alloc, are not converted.
    if (!model->calculateCoefficients()) damaged("Failed to compute the tensor approximator coefficients");
  } catch (const ex::IOStreamError&) {
    throw;
  } catch (const ex::Exception&) {
    damaged("Failed to compute the tensor approximator coefficients");
  }
  model->updateWorkspaceSizes();
  // The same condition that save demands, so a model that was loaded can also be written again.
  if (!model->isConsistent()) damaged("Tensor approximator is in invalid state");
  return model.release();
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
