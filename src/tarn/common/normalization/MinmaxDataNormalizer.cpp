/*
 * Maps data columns linearly onto a target interval and back, for points, derivatives, regressor
 * models and parameter collections. The factories and loaders all end in build, which calls
 * initialize to derive the gains, the retained columns and the replicator flag; the maps only read
 * these members. Normalized vectors are indexed by retained position k, but minimum_, gain_ and
 * inverseGain_ by data column c, and nonconstantColumns_ leads from k to c. Gains are not stored,
 * so loading computes them again from the bounds.
 */
#include "tarn/common/normalization/MinmaxDataNormalizer.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "tarn/common/normalization/NormalizerMaps.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/RegressorsModel.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/WeightedStatistics.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace la = ::qv::k4core::linalg;
namespace ifile = ::vex::qx::ifile;

namespace {

MinmaxDataNormalizer* loadFirst(vex::qx::IFile* stream) { return MinmaxDataNormalizer::loadVersion1(stream); }
MinmaxDataNormalizer* loadSecond(vex::qx::IFile* stream) { return MinmaxDataNormalizer::loadVersion2(stream); }
MinmaxDataNormalizer* loadThird(vex::qx::IFile* stream) { return MinmaxDataNormalizer::loadVersion3(stream); }

// Registered while the library loads; save writes the signature of the third version.
const ObjectLoader<MinmaxDataNormalizer> firstRegistration(signatures::MinmaxDataNormalizer_V1, &loadFirst);
const ObjectLoader<MinmaxDataNormalizer> secondRegistration(signatures::MinmaxDataNormalizer_V2, &loadSecond);
// save writes this object's signature, so a new stored layout needs a new registration and loader
// together with the change in save; the older registrations keep earlier streams readable.
const ObjectLoader<MinmaxDataNormalizer> currentRegistration(signatures::MinmaxDataNormalizer_V3, &loadThird);

// Relative limit for a constant column. For bounds 1 and 1 + 2^-52 the range 2^-52 does not exceed
// 2^-52 * (1 + 2^-52), so the column is constant; for 1 and 1 + 2^-51 it is not.
constexpr double kRelativeRange = 0x1p-52;
// The replicator form stores the dimension in 16 bits.
constexpr int64_t kMaxReplicatorDimension = 0xFFFF;

// The legacy headers: 8 bytes with the kind letter at position 3, then an identifier.
constexpr std::size_t kLegacyHeaderSize = 24;
// The index of the matching entry selects the layout in loadOldVersion: 0 has the bounds in
// matrices, 1 in vectors, 2 in vectors after an upper and a lower limit. Reordering the entries
// would change how legacy streams are read.
const unsigned char kLegacyHeaders[3][kLegacyHeaderSize] = {
    {0x89, 0x4D, 0x4D, 0x4D, 0x0D, 0x0A, 0x1A, 0x0A, 0x7e, 0x14, 0xef, 0x23,
     0xf8, 0x19, 0x43, 0x63, 0x8f, 0x1c, 0x1c, 0x49, 0x0f, 0xab, 0xa4, 0xad},
    {0x89, 0x4D, 0x4D, 0x4D, 0x0D, 0x0A, 0x1A, 0x0A, 0x86, 0xaa, 0x29, 0xe2,
     0xed, 0xa0, 0x4c, 0x07, 0x93, 0x3c, 0xe2, 0x30, 0xba, 0xfe, 0x8b, 0x0f},
    {0x89, 0x4D, 0x4D, 0x33, 0x0D, 0x0A, 0x1A, 0x0A, 0xcd, 0xc2, 0xf2, 0xdf,
     0xdb, 0xf2, 0x49, 0xb0, 0xac, 0x0e, 0x8d, 0x4e, 0x8a, 0x29, 0xf8, 0x44},
};

// Raw bytes of the legacy form, read without a check: a short read is the stream read
// error.
void readRaw(vex::qx::IFile* stream, void* data, int32_t bytes) {
  if (stream->read(data, 1, bytes) != bytes) QV_THROW(ex::IOStreamReadError());
}

double readRawDouble(vex::qx::IFile* stream) {
  double value = 0.0;
  readRaw(stream, &value, static_cast<int32_t>(sizeof value));
  return value;
}

double loadDouble(vex::qx::IFile* stream) {
  double value = 0.0;
  ifile::raw_load<double>(stream, 1, &value);
  return value;
}

unsigned short loadShort(vex::qx::IFile* stream) {
  unsigned short value = 0;
  ifile::raw_load<unsigned short>(stream, 1, &value);
  return value;
}

void saveShort(vex::qx::IFile* stream, unsigned short value) { ifile::raw_save<unsigned short>(stream, 1, &value); }
void saveDouble(vex::qx::IFile* stream, double value) { ifile::raw_save<double>(stream, 1, &value); }

// The first row of a stored matrix, empty when it has none.
la::Vector loadFirstRow(vex::qx::IFile* stream) {
  la::Matrix m;
  la::loadMatrix(stream, m);
  if (m.rows == 0 || m.cols == 0) return la::Vector();
  return m.row(0).clone();
}

MinmaxDataNormalizer* build(double lowerBound, double rangeWidth, const la::Vector& minimum, const la::Vector& maximum,
                            bool removeConstantColumns) {
  // The unique_ptr frees the object when initialize throws on bad bounds; release hands it over
  // only once it is complete.
  std::unique_ptr<MinmaxDataNormalizer> result(new MinmaxDataNormalizer(lowerBound, rangeWidth));
  result->initialize(minimum, maximum, removeConstantColumns);
  return result.release();
}

la::Vector repeated(int64_t n, double value) { return la::Vector(n, value); }

// A copy of a regressor model that owns every array an operation may change.
RegressorsModel ownedCopy(const RegressorsModel& model) {
  // The shift and scale steps change the copy, and a step that fails midway must leave the
  // caller's model as it was, so the arrays are cloned. The categorical variables sit behind a
  // pointer and need a new map as well.
  RegressorsModel copy = model;
  copy.terms = model.terms.clone();
  copy.weights = model.weights.clone();
  copy.lowerBounds = model.lowerBounds.clone();
  copy.upperBounds = model.upperBounds.clone();
  copy.formula = model.formula.clone();
  if (model.categoricalVariables) {
    copy.categoricalVariables = std::make_shared<CategoricalVariablesMap>();
    for (const auto& entry : *model.categoricalVariables)
      copy.categoricalVariables->emplace(entry.first, entry.second.clone());
  }
  return copy;
}

}  // namespace

MinmaxDataNormalizer::MinmaxDataNormalizer(double lowerBound, double rangeWidth)
    : lowerBound_(lowerBound), rangeWidth_(rangeWidth) {}

// Going from data to normalized input multiplies by gain_, from normalized output to data by
// inverseGain_. The offsets are left out because they vanish in a derivative.
details::NormalizedSide MinmaxDataNormalizer::inputSide() const { return {size(), nonconstantColumns_, gain_}; }
details::NormalizedSide MinmaxDataNormalizer::outputSide() const { return {size(), nonconstantColumns_, inverseGain_}; }

MinmaxDataNormalizer* MinmaxDataNormalizer::create(bool removeConstantColumns, const la::Matrix& sample,
                                                   const la::Vector& weights, la::IndexVector keepDenormalized) {
  if (sample.rows < 1 || sample.cols < 1) QV_THROW(la::UnconformedDimensions());
  la::Vector minimum, maximum;
  calculateWeightedMinmax(weights, sample, minimum, maximum, la::CblasRowwise, 0.0);
  for (int64_t k = 0; k < keepDenormalized.size; ++k) {
    const int64_t c = keepDenormalized[k];
    if (c < 0 || c >= sample.cols) details::invalidKeptColumn(c, sample.cols);
    // Must follow the computation of the ranges, which fills these entries. With W = 2 and L = -1
    // the gain is 2 / (1 - (-1)) = 1, so x maps to (x + 1) * 1 - 1 = x.
    minimum[c] = -1.0;
    maximum[c] = 1.0;
  }
  return build(-1.0, 2.0, minimum, maximum, removeConstantColumns);
}

MinmaxDataNormalizer* MinmaxDataNormalizer::identity(int64_t n) { return createIdentityMinmaxNormalizer(n); }

MinmaxDataNormalizer* createIdentityMinmaxNormalizer(int64_t n) {
  if (n <= 0) QV_THROW(la::EmptyMatrixGiven());
  return build(0.0, 1.0, la::Vector(n, 0.0), la::Vector(n, 1.0), false);
}

// Works on local vectors and assigns the members last, so rejected bounds leave the object as it
// was.
void MinmaxDataNormalizer::initialize(const la::Vector& minimum, const la::Vector& maximum,
                                      bool removeConstantColumns) {
  if (minimum.size != maximum.size) QV_THROW(la::UnconformedDimensions());
  const int64_t n = minimum.size;
  if (n == 0) QV_THROW(la::EmptyMatrixGiven());
  // A target interval that is not a finite, non-empty range would turn every value into
  // NaN or infinity.
  if (!std::isfinite(lowerBound_) || !std::isfinite(rangeWidth_) || rangeWidth_ == 0.0)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid target interval of the min-max normalization."));
  la::Vector lo = minimum.clone(), hi = maximum.clone();
  la::Vector gain(n, 0.0), inverseGain(n, 0.0);
  la::IndexVector columns(n);
  int64_t count = 0;
  for (int64_t c = 0; c < n; ++c) {
    if (!std::isfinite(lo[c]) || !std::isfinite(hi[c])) QV_THROW(ex::WrongArgumentException());
    const double range = hi[c] - lo[c];
    const double magnitude = std::max(std::fabs(hi[c]), std::fabs(lo[c]));
    // For bounds 0 and 10 onto [-1, 1], g = 2 / 10 = 0.2 and inverse = 10 / 2 = 5. Equal bounds
    // make g infinite, and bounds of -1e308 and 1e308 overflow the range; the test below keeps
    // both out of the gains.
    const double g = rangeWidth_ / range, inverse = range / rangeWidth_;
    // A range too narrow or too wide for finite gains counts as constant too.
    if (std::fabs(range) > magnitude * kRelativeRange && std::isfinite(g) && std::isfinite(inverse) && g != 0.0 &&
        inverse != 0.0) {
      gain[c] = g;
      inverseGain[c] = inverse;
      columns[count++] = c;
    } else if (!removeConstantColumns) {
      // A constant column kept here has gains of 0, so apply yields L for it and reverse yields
      // its minimum.
      columns[count++] = c;
    }
  }
  // count == n alone does not prove an identity, as a kept constant column also counts; its gain
  // of 0 fails the loop. The comparisons are exact because the transforms do nothing at all when
  // this flag is set.
  bool replicator = lowerBound_ == 0.0 && count == n;
  for (int64_t c = 0; c < n && replicator; ++c) replicator = lo[c] == 0.0 && gain[c] == 1.0 && inverseGain[c] == 1.0;

  // The end index of subarray is inclusive, so count = 0 would ask for index -1; an empty vector
  // is used instead.
  nonconstantColumns_ = count > 0 ? columns.subarray(0, count - 1).clone() : la::IndexVector();
  minimum_ = lo;
  maximum_ = hi;
  gain_ = gain;
  inverseGain_ = inverseGain;
  replicator_ = replicator;
}

void MinmaxDataNormalizer::apply(const double* x, int64_t incX, double* y, int64_t incY) const {
  for (int64_t k = 0; k < nonconstantColumns_.size; ++k) {
    const int64_t c = nonconstantColumns_[k];
    y[k * incY] = (x[c * incX] - minimum_[c]) * gain_[c] + lowerBound_;
  }
}

void MinmaxDataNormalizer::reverse(const double* y, int64_t incY, double* x, int64_t incX) const {
  // Dropped columns get their value only here; the second loop overwrites the retained ones. x is
  // written before y is read, so the two must not overlap. With minimum 0, inverse gain 5 and L =
  // -1, y = 0 gives 0 + 5 * (0 + 1) = 5.
  for (int64_t c = 0; c < minimum_.size; ++c) x[c * incX] = minimum_[c];
  for (int64_t k = 0; k < nonconstantColumns_.size; ++k) {
    const int64_t c = nonconstantColumns_[k];
    x[c * incX] = minimum_[c] + inverseGain_[c] * (y[k * incY] - lowerBound_);
  }
}

void MinmaxDataNormalizer::applyPoints(int64_t count, const double* x, int64_t ldX, int64_t incX, double* y,
                                       int64_t ldY, int64_t incY) const {
  const double* const minimum = minimum_.data;
  const double* const gain = gain_.data;
  const double lower = lowerBound_;
  const int64_t n = minimum_.size;
  // Writes to[c] from from[c], which agrees with apply only when every column is retained, so that
  // k equals c. It indexes the raw data pointers without a stride and is therefore passed on only
  // when both vectors have stride 1.
  const auto densePoint = [minimum, gain, lower, n](const double* __restrict from, double* __restrict to) {
    for (int64_t c = 0; c < n; ++c) to[c] = (from[c] - minimum[c]) * gain[c] + lower;
  };
  details::mapPoints(
      count, n, nonconstantColumns_, x, ldX, incX, y, ldY, incY,
      [this](int64_t c) {
        const double m = minimum_[c], g = gain_[c], l = lowerBound_;
        return [m, g, l](double v) { return (v - m) * g + l; };
      },
      minimum_.stride == 1 && gain_.stride == 1 ? &densePoint : nullptr);
}

void MinmaxDataNormalizer::reversePoints(int64_t count, const double* y, int64_t ldY, int64_t incY, double* x,
                                         int64_t ldX, int64_t incX) const {
  details::unmapPoints(
      count, minimum_.size, nonconstantColumns_, y, ldY, incY, x, ldX, incX, [this](int64_t c) { return minimum_[c]; },
      [this](int64_t c) {
        const double minimum = minimum_[c], inverse = inverseGain_[c], lower = lowerBound_;
        return [minimum, inverse, lower](double v) { return minimum + inverse * (v - lower); };
      });
}

void MinmaxDataNormalizer::reverseDerivative(const MinmaxDataNormalizer& input, const MinmaxDataNormalizer& output,
                                             const la::Matrix& gradient, GradientOutputOrder gradientOrder,
                                             la::Matrix& result, GradientOutputOrder resultOrder) {
  // An output inverse gain of 4 and an input gain of 0.5 turn a normalized derivative of 3 into 4
  // * 3 * 0.5 = 6 on the data scale.
  details::reverseJacobian(input.inputSide(), output.outputSide(), gradient, gradientOrder, result, resultOrder,
                           "gradient matrix order (in)", "gradient matrix order (out)", 0.0);
}

void MinmaxDataNormalizer::reverseHessian(HessianCalculationMode mode, const MinmaxDataNormalizer& input,
                                          const MinmaxDataNormalizer& output, const double* hessian,
                                          int64_t hessianOutputStride, int64_t hessianRowStride, double* result,
                                          int64_t resultOutputStride, int64_t resultRowStride) {
  // By the chain rule a second derivative takes an input gain for each of its two variables and
  // the output's inverse gain once.
  details::reverseHessianBlocks(mode, input.inputSide(), output.outputSide(), hessian, hessianOutputStride,
                                hessianRowStride, result, resultOutputStride, resultRowStride);
}

SomeFunction::VariableInfo MinmaxDataNormalizer::variableInfo(SomeFunction::VariableCausality causality, int64_t index,
                                                              bool outputSide, const SomeFunction* model) const {
  return details::normalizedVariableInfo(
      causality, index, outputSide, model, size(), nonconstantColumns_,
      [this](int64_t k) { return !(inverseGain_[k] == 0.0); }, [this](int64_t k) { return minimum_[k]; },
      [this](int64_t k, double v) { return (v - lowerBound_) * inverseGain_[k] + minimum_[k]; });
}

bool MinmaxDataNormalizer::transformRegressorsModel(RegressorsModel& model, bool inputSide) const {
  if (model.kind == RegressorsModel::Empty || !model.isValid()) return false;
  if (replicator_) return true;
  const la::Vector bounds = repeated(usedSize(), lowerBound_);
  RegressorsModel copy = ownedCopy(model);
  // The map z = (x - minimum) * gain + L is substituted from its last step back to its first: z =
  // u + L, u = gain * v, v = x - minimum. The output side undoes the map instead: subtract L,
  // multiply by the inverse gain, add the minimum. The first failing step stops the chain.
  const bool done =
      inputSide
          ? copy.shiftVariables(1.0, bounds) && copy.scaleVariables(gain_) && copy.shiftVariables(-1.0, minimum_)
          : copy.shiftOutputs(-1.0, bounds) && copy.scaleOutputs(inverseGain_) && copy.shiftOutputs(1.0, minimum_);
  if (done) model = copy;
  return done;
}

bool MinmaxDataNormalizer::transformModelParameters(GeneralModelParameters* collection, bool inputSide) const {
  if (!collection || collection->isEmpty()) return false;
  if (replicator_) return true;
  // The steps and their order match transformRegressorsModel, but they act on the collection
  // itself and not on a copy, so a false result does not mean it is unchanged.
  const la::Vector bounds = repeated(usedSize(), lowerBound_);
  if (inputSide)
    return collection->shiftInputs(1.0, bounds) && collection->scaleInputs(gain_) &&
           collection->shiftInputs(-1.0, minimum_);
  return collection->shiftOutputs(-1.0, bounds) && collection->scaleOutputs(inverseGain_) &&
         collection->shiftOutputs(1.0, minimum_);
}

void MinmaxDataNormalizer::save(vex::qx::IFile* stream) const {
  beginObjectSave(stream, currentRegistration.signature);
  // The short replicator form holds the dimension in 16 bits; a larger identity is stored
  // in the full form, which loads back into replicator mode as well.
  const bool shortForm = replicator_ && size() <= kMaxReplicatorDimension;
  saveShort(stream, shortForm ? 1 : 0);
  if (shortForm) {
    saveShort(stream, static_cast<unsigned short>(size()));
    return;
  }
  // The flag records whether columns were dropped, not what was asked for at creation. If none
  // were, loading keeps all columns; if some were, the same bounds mark the same columns as
  // constant again.
  saveShort(stream, usedSize() != size() ? 1 : 0);
  saveDouble(stream, lowerBound_);
  saveDouble(stream, rangeWidth_);
  la::saveVector(stream, minimum_);
  la::saveVector(stream, maximum_);
}

MinmaxDataNormalizer* MinmaxDataNormalizer::loadVersion1(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  const double lowerBound = loadDouble(stream);
  const double rangeWidth = loadDouble(stream);
  la::Vector minimum, maximum;
  la::loadVector(stream, minimum);
  la::loadVector(stream, maximum);
  // This version stores no flag: constant columns are dropped on loading.
  return build(lowerBound, rangeWidth, minimum, maximum, true);
}

MinmaxDataNormalizer* MinmaxDataNormalizer::loadVersion2(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  unsigned int flag = 0;
  ifile::raw_load<unsigned int>(stream, 1, &flag);
  const double lowerBound = loadDouble(stream);
  const double rangeWidth = loadDouble(stream);
  la::Vector minimum, maximum;
  la::loadVector(stream, minimum);
  la::loadVector(stream, maximum);
  return build(lowerBound, rangeWidth, minimum, maximum, flag != 0);
}

MinmaxDataNormalizer* MinmaxDataNormalizer::loadVersion3(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  // A nonzero first value marks the short form, and the next is then the dimension, up to 65535; 0
  // raises EmptyMatrixGiven. In the full form the second value is the drop flag.
  if (loadShort(stream) != 0) return createIdentityMinmaxNormalizer(loadShort(stream));
  const bool dropped = loadShort(stream) != 0;
  const double lowerBound = loadDouble(stream);
  const double rangeWidth = loadDouble(stream);
  la::Vector minimum, maximum;
  la::loadVector(stream, minimum);
  la::loadVector(stream, maximum);
  return build(lowerBound, rangeWidth, minimum, maximum, dropped);
}

MinmaxDataNormalizer* MinmaxDataNormalizer::loadOldVersion(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  unsigned char header[kLegacyHeaderSize];
  readRaw(stream, header, static_cast<int32_t>(kLegacyHeaderSize));
  int kind = -1;
  for (int k = 0; k < 3 && kind < 0; ++k)
    if (std::memcmp(header, kLegacyHeaders[k], kLegacyHeaderSize) == 0) kind = k;
  if (kind < 0) QV_THROW(ex::InvalidSignature());
  int32_t ignored[3];
  double lowerBound = 0.0, rangeWidth = 0.0;
  la::Vector minimum, maximum;
  if (kind == 2) {
    readRaw(stream, ignored, 4);
    const double upper = readRawDouble(stream);
    lowerBound = readRawDouble(stream);
    // An upper limit of 1 and a lower one of -1 give the width 2. The legacy layouts hold the
    // maxima before the minima, the reverse of the versioned ones.
    rangeWidth = upper - lowerBound;
    la::loadVector(stream, maximum);
    la::loadVector(stream, minimum);
  } else {
    readRaw(stream, ignored, 12);
    readRawDouble(stream);
    lowerBound = readRawDouble(stream);
    rangeWidth = readRawDouble(stream);
    if (kind == 0) {
      maximum = loadFirstRow(stream);
      minimum = loadFirstRow(stream);
      la::Matrix unused;
      // These two matrices are not used but must be read, or the stream would still stand before
      // them when loadParts reads the next object.
      la::loadMatrix(stream, unused);
      la::loadMatrix(stream, unused);
    } else {
      la::loadVector(stream, maximum);
      la::loadVector(stream, minimum);
    }
  }
  // Legacy normalizers keep their constant columns, so usedSize() equals size().
  return build(lowerBound, rangeWidth, minimum, maximum, false);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
