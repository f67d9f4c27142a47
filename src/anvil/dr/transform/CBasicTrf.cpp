/*
 * Builds, applies, stores and loads a transform between full vectors and shorter compact ones.
 * Compressing drops the constant columns, normalizes the rest if asked and projects them on a PCA
 * basis. Decompressing predicts further components from the compact vector with the nonlinear
 * models, if there are some, goes back through the basis and puts the dropped columns back as
 * their means. A zero in dispersion_ marks a dropped column, and the methods share that rule. The
 * apply operations require the Valid flag, which a build sets as its last change of state; a
 * failed build or load resets the transform.
 */
#include "anvil/dr/transform/CBasicTrf.h"

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/dr/options/Options.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "linalg/lapack/Lapack.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/pca/BasicPca.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qv {
namespace k4core {
namespace DR {

namespace la = qv::k4core::linalg;
namespace par = qv::toolbox::parallel;
namespace ex = qv::toolbox::exception;
using qv::toolbox::options::OptionsMap;

namespace {

const char* const kUsage = "The library cannot solve the problem given by the method requested.";
// 2^-52: the largest range, relative to the largest magnitude, of a constant column.
constexpr double kRelativeRange = 2.220446049250313e-16;

[[noreturn]] void invalidProcedure() {
  QV_THROW(ex::WrongUsageException(kUsage) << ex::ErrMessage("Invalid DR procedure"));
}
[[noreturn]] void invalidBasis() { QV_THROW(ex::WrongUsageException(kUsage) << ex::ErrMessage("Invalid PCA basis")); }
[[noreturn]] void nullPointer(const char* message) { QV_THROW(ex::NullPointerException() << ex::ErrMessage(message)); }
[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException("Invalid argument is given") << ex::ErrMessage(message));
}
[[noreturn]] void wrongData(const char* message) { QV_THROW(ex::WrongDataException() << ex::ErrMessage(message)); }
[[noreturn]] void damaged() { QV_THROW(ex::IOStreamReadError()); }

// sqrt(a^2 + b^2) for a, b >= 0 without overflow; NaN when either is NaN, so that a
// deviation that is not a number is never dropped from a norm.
double hypotenuse(double a, double b) {
  // std::max and std::min return their first argument when a comparison with NaN fails, so without
  // this test hypotenuse(3, NaN) would come out as an ordinary number.
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  const double hi = std::max(a, b), lo = std::min(a, b);
  // Two zeros would give 0 / 0 in the quotient below.
  if (hi == 0) return 0;
  // Squares the quotient, which is at most 1, and not the values. For 3 and 4: 4 * sqrt(1 +
  // 0.75^2) = 5. For 1e200 twice the result is about 1.41e200, although the square of 1e200 is
  // beyond the doubles.
  return hi * std::sqrt(1 + (lo / hi) * (lo / hi));
}

// h[l] = hypotenuse(h[l], dev[l][j]) for j < d in order, the four chains in the lanes of the
// 4-wide unit with the operations of hypotenuse (max and min as it takes them, NaN the
// same quiet NaN).
__attribute__((target("avx"))) void hypotenusesFour(double* h, const double* const dev[4], int64_t d) {
  const __m256d nan = _mm256_set1_pd(std::numeric_limits<double>::quiet_NaN()), one = _mm256_set1_pd(1.0);
  __m256d a = _mm256_loadu_pd(h);
  for (int64_t j = 0; j < d; ++j) {
    // _mm256_set_pd takes the highest lane first; the reversed order puts dev[0] in lane 0, next
    // to h[0].
    const __m256d b = _mm256_set_pd(dev[3][j], dev[2][j], dev[1][j], dev[0][j]);
    const __m256d unordered = _mm256_cmp_pd(a, b, _CMP_UNORD_Q);
    // The operand order matters: on a tie the instructions return their second operand, here a,
    // just as std::max(a, b) and std::min(a, b) do.
    const __m256d hi = _mm256_max_pd(b, a), lo = _mm256_min_pd(b, a), t = _mm256_div_pd(lo, hi);
    // A lane with hi = 0 has computed 0 / 0; clearing it to zero stands in for the early return of
    // the scalar function.
    const __m256d r = _mm256_andnot_pd(_mm256_cmp_pd(hi, _mm256_setzero_pd(), _CMP_EQ_OQ),
                                       _mm256_mul_pd(hi, _mm256_sqrt_pd(_mm256_add_pd(one, _mm256_mul_pd(t, t)))));
    // Lanes where either operand was NaN take the quiet NaN, the others the computed value. The
    // result is the a of the next step, so a NaN stays in its lane to the end.
    a = _mm256_or_pd(_mm256_and_pd(unordered, nan), _mm256_andnot_pd(unordered, r));
  }
  _mm256_storeu_pd(h, a);
}

// Save writes these 24 bytes first and Load compares all of them; a change to one byte makes the
// records stored so far unreadable.
const unsigned char kSignature[24] = {0x89, 0x44, 0x52, 0x31, 0x0D, 0x0A, 0x1A, 0x0A, 0xB0, 0x10, 0x29, 0x32,
                                      0x34, 0x70, 0x49, 0x49, 0x9C, 0x15, 0x0F, 0x7F, 0xD6, 0x94, 0x33, 0x10};

// The caller supplies the message for a null stream, so Save can name the output and Load the
// input. A stream in text mode is refused before a byte is moved.
void checkStream(vex::qx::IFile* file, const char* nullMessage) {
  if (!file) nullPointer(nullMessage);
  if (!file->isBinary()) QV_THROW(ex::BinaryModeRequired());
}

void writeI32(vex::qx::IFile* file, int32_t value) {
  if (file->write(&value, 4, 1) != 1) QV_THROW(ex::IOStreamWriteError());
}
int32_t readI32(vex::qx::IFile* file) {
  int32_t value = 0;
  if (file->read(&value, 4, 1) != 1) QV_THROW(ex::IOStreamReadError());
  return value;
}

// The one output of a nonlinear model at the compact vector y.
double evaluate(const QXApproxModelImpl& model, const double* y, uint64_t incY) {
  double f = 0;
  model.function->calc(y, static_cast<int64_t>(incY), &f, 1, nullptr, 0, model::GradientFMajor);
  return f;
}

// Resets the transform when a build or load fails.
template <class F>
void resettingOnFailure(CBasicTrf& trf, F&& work) {
  try {
    work();
  } catch (const std::exception&) {
    // Clears the Valid flag before the exception goes on, so that a caller who catches it finds an
    // empty transform and not a half-built one. The bare throw keeps the exception's type.
    trf.Reset();
    throw;
  }
}

}  // namespace

CBasicTrf::CBasicTrf() = default;
CBasicTrf::~CBasicTrf() = default;

// Logger and watcher are left alone, so a build can still report after resetting. Basis and models
// are held by shared pointers: a clone that shares them keeps its own hold.
void CBasicTrf::Reset() {
  flags_ = 0;
  nInput_ = 0;
  nCompressed_ = 0;
  models_.clear();
  basis_.reset();
  mean_ = la::Vector();
  dispersion_ = la::Vector();
}

// The number of columns that were not dropped, read from the basis. It is 0 until a basis exists,
// also during a build.
int64_t CBasicTrf::effectiveSize() const { return basis_ ? basis_->mean.size : 0; }

// True when reduce would merely copy: no normalization and no dropped column. The batch operations
// then hand rows to the basis without an intermediate buffer.
bool CBasicTrf::reducesToItself() const { return !(flags_ & Normalized) && effectiveSize() == nInput_; }

void CBasicTrf::checkValid() const {
  if (!(flags_ & Valid)) invalidProcedure();
}

void CBasicTrf::log(int level, const std::string& text) const {
  if (logger_) logger_->log(level, text);
}

// Writes effectiveSize() values to r without gaps; k counts the columns kept so far. With
// dispersions {2, 0, 4}, means {1, 5, 3} and x = {5, 5, 11}, a normalized transform gives r = {2,
// 2}.
void CBasicTrf::reduce(const double* x, uint64_t incX, double* r) const {
  const bool normalized = (flags_ & Normalized) != 0;
  int64_t k = 0;
  for (int64_t j = 0; j < nInput_; ++j) {
    // Skipping also keeps the division below away from zero.
    if (dispersion_[j] == 0) continue;
    const double v = x[static_cast<uint64_t>(j) * incX];
    r[k++] = normalized ? (v - mean_[j]) / dispersion_[j] : v;
  }
}

// Apply operations.

void CBasicTrf::Compress(const double* src, uint64_t srcInc, double* dst, uint64_t dstInc) const {
  // Sized before the validity check, which is made in compressWith. A transform without a basis
  // reports size 0, hence the minimum of one element.
  std::vector<double> r(static_cast<std::size_t>(std::max<int64_t>(effectiveSize(), 1)));
  compressWith(src, srcInc, r.data(), dst, dstInc);
}

// The variant for loops: the caller owns scratch, which must hold effectiveSize() values, and can
// reuse it from point to point. Compress allocates it for each call.
void CBasicTrf::compressWith(const double* src, uint64_t srcInc, double* scratch, double* dst, uint64_t dstInc) const {
  checkValid();
  if (!src) nullPointer("NULL pointer to the source vector is given.");
  reduce(src, srcInc, scratch);
  // Without a basis there is no compact vector to write, so dst stays untouched and may be null.
  if (!basis_) return;
  if (!dst) nullPointer("NULL pointer to the destination vector is given.");
  ImplCompress(scratch, 1, dst, dstInc, nCompressed_);
}

void CBasicTrf::DeCompress(const double* src, uint64_t srcInc, double* dst, uint64_t dstInc) const {
  std::vector<double> r(static_cast<std::size_t>(std::max<int64_t>(effectiveSize(), 1)));
  decompressWith(src, srcInc, r.data(), dst, dstInc);
}

// The counterpart of compressWith with the same demand on scratch, which here receives the
// restored reduced vector before expand spreads it over the columns. The source is needed, and
// checked, when there is a basis.
void CBasicTrf::decompressWith(const double* src, uint64_t srcInc, double* scratch, double* dst,
                               uint64_t dstInc) const {
  checkValid();
  if (!dst) nullPointer("NULL pointer to the destination vector is given.");
  if (basis_) {
    if (!src) nullPointer("NULL pointer to the source vector is given.");
    ImplRestore(src, srcInc, scratch, 1, nCompressed_, models_);
  }
  expand(scratch, dst, dstInc);
}

// Undoes reduce: with dispersions {2, 0, 4} and means {1, 5, 3}, a normalized r = {2, 2} becomes
// {5, 5, 11}.
void CBasicTrf::expand(const double* r, double* dst, uint64_t dstInc) const {
  const bool normalized = (flags_ & Normalized) != 0;
  std::size_t k = 0;
  for (int64_t j = 0; j < nInput_; ++j) {
    double& out = dst[static_cast<uint64_t>(j) * dstInc];
    if (dispersion_[j] == 0) {
      // The mean is what the transform knows of a dropped column. A column dropped for its zero
      // weight comes back as its mean too, even if it varied in the sample.
      out = mean_[j];
    } else {
      const double v = r[k++];
      out = normalized ? mean_[j] + dispersion_[j] * v : v;
    }
  }
}

namespace {
// The points a batch of the apply operations takes through the basis at once.
constexpr uint64_t kBatchPoints = 64;
}  // namespace

// srcPoint and dstPoint are the distances between points, srcInc and dstInc those between the
// values of one point. Both ends may need a packed buffer: the input if values have gaps or
// reducing changes them, the output if the destination has gaps. A count of 0 returns before the
// validity check.
void CBasicTrf::CompressBatch(uint64_t count, const double* src, uint64_t srcPoint, uint64_t srcInc, double* dst,
                              uint64_t dstPoint, uint64_t dstInc) const {
  if (count == 0) return;
  checkValid();
  if (!src) nullPointer("NULL pointer to the source vector is given.");
  if (!basis_) {
    for (uint64_t p = 0; p < count; ++p) Compress(src + p * srcPoint, srcInc, dst + p * dstPoint, dstInc);
    return;
  }
  if (!dst) nullPointer("NULL pointer to the destination vector is given.");
  const int64_t e = effectiveSize(), k = nCompressed_;
  // Rows of contiguous values go to the basis as they are where reducing copies them, and
  // its results straight to contiguous destinations.
  const bool directIn = srcInc == 1 && reducesToItself(), directOut = dstInc == 1;
  // A buffer that the direct path makes unnecessary is left empty; otherwise it holds one batch of
  // 64 points and is reused by the next.
  std::vector<double> reduced(directIn ? 0 : static_cast<std::size_t>(e * int64_t(kBatchPoints)));
  std::vector<double> y(directOut ? 0 : static_cast<std::size_t>(k * int64_t(kBatchPoints)));
  for (uint64_t p0 = 0; p0 < count; p0 += kBatchPoints) {
    // The last batch takes what is left: 150 points go as 64, 64 and 22.
    const uint64_t m = std::min(kBatchPoints, count - p0);
    for (uint64_t p = 0; p < m && !directIn; ++p)
      reduce(src + (p0 + p) * srcPoint, srcInc, reduced.data() + p * uint64_t(e));
    const double* in = directIn ? src + p0 * srcPoint : reduced.data();
    double* out = directOut ? dst + p0 * dstPoint : y.data();
    // The row distance follows the buffer chosen: the caller's spacing for direct rows, the packed
    // length e or k for the intermediate ones.
    basis_->compressRows(k, in, directIn ? int64_t(srcPoint) : e, static_cast<int64_t>(m), out,
                         directOut ? int64_t(dstPoint) : k);
    for (uint64_t p = 0; p < m && !directOut; ++p)
      for (int64_t j = 0; j < k; ++j)
        dst[(p0 + p) * dstPoint + uint64_t(j) * dstInc] = y[p * uint64_t(k) + uint64_t(j)];
  }
}

// Mirrors CompressBatch for a transform without models. With models, each point goes through
// DeCompress on its own, because its further components must be predicted first.
void CBasicTrf::DeCompressBatch(uint64_t count, const double* src, uint64_t srcPoint, uint64_t srcInc, double* dst,
                                uint64_t dstPoint, uint64_t dstInc) const {
  if (count == 0) return;
  checkValid();
  if (!dst) nullPointer("NULL pointer to the destination vector is given.");
  if (!basis_ || !models_.empty()) {
    for (uint64_t p = 0; p < count; ++p) DeCompress(src + p * srcPoint, srcInc, dst + p * dstPoint, dstInc);
    return;
  }
  if (!src) nullPointer("NULL pointer to the source vector is given.");
  const int64_t e = effectiveSize(), k = nCompressed_;
  // The input needs contiguous values alone. The output can go straight to the destination only if
  // expand would have nothing to scale and no dropped column to fill in.
  const bool directIn = srcInc == 1, directOut = dstInc == 1 && reducesToItself();
  std::vector<double> y(directIn ? 0 : static_cast<std::size_t>(k * int64_t(kBatchPoints)));
  std::vector<double> restored(directOut ? 0 : static_cast<std::size_t>(e * int64_t(kBatchPoints)));
  for (uint64_t p0 = 0; p0 < count; p0 += kBatchPoints) {
    const uint64_t m = std::min(kBatchPoints, count - p0);
    for (uint64_t p = 0; p < m && !directIn; ++p)
      for (int64_t j = 0; j < k; ++j)
        y[p * uint64_t(k) + uint64_t(j)] = src[(p0 + p) * srcPoint + uint64_t(j) * srcInc];
    const double* in = directIn ? src + p0 * srcPoint : y.data();
    double* out = directOut ? dst + p0 * dstPoint : restored.data();
    basis_->decompressRows(k, in, directIn ? int64_t(srcPoint) : k, static_cast<int64_t>(m), out,
                           directOut ? int64_t(dstPoint) : e);
    for (uint64_t p = 0; p < m && !directOut; ++p)
      expand(restored.data() + p * uint64_t(e), dst + (p0 + p) * dstPoint, dstInc);
  }
}

// Takes rows to their restored form in one step of the basis, without handing out compact vectors.
// The models are not consulted, so it fits a transform that has none, which restoreNorm makes sure
// of. The buffers reduced and restored each need count * effectiveSize() values; they stay
// untouched when reducing is a plain copy.
void CBasicTrf::restoreBatch(const double* src, uint64_t ld, int64_t count, double* reduced, double* restored,
                             double* dst) const {
  checkValid();
  if (reducesToItself()) return basis_->reconstruct(nCompressed_, src, int64_t(ld), count, dst, nInput_);
  const int64_t e = effectiveSize();
  for (int64_t p = 0; p < count; ++p) reduce(src + static_cast<uint64_t>(p) * ld, 1, reduced + p * e);
  basis_->reconstruct(nCompressed_, reduced, e, count, restored, e);
  for (int64_t p = 0; p < count; ++p) expand(restored + p * e, dst + p * nInput_, 1);
}

// Works on vectors already reduced. The number of components is a parameter and not nCompressed_,
// so a build can measure a size before it settles on one.
long CBasicTrf::ImplCompress(const double* src, uint64_t srcInc, double* dst, uint64_t dstInc, long k) const {
  if (!basis_) invalidBasis();
  basis_->compress(k, src, static_cast<int64_t>(srcInc), dst, static_cast<int64_t>(dstInc));
  return k;
}

// Turns a compact vector back into a reduced one. With models the linear part is extended by one
// predicted component per model: for 2 linear components and 3 models, z = {y0, y1, f0(y), f1(y),
// f2(y)}, and the basis restores from 5 components.
long CBasicTrf::ImplRestore(const double* src, uint64_t srcInc, double* dst, uint64_t dstInc, long k,
                            const ModelList& models) const {
  if (!basis_) invalidBasis();
  if (models.empty()) {
    basis_->decompress(k, src, static_cast<int64_t>(srcInc), dst, static_cast<int64_t>(dstInc));
  } else {
    // With models the number of linear components is their input size; the argument k is used in
    // the purely linear case alone.
    const int64_t nLin = models.front()->function->sizeX();
    const int64_t m = static_cast<int64_t>(models.size());
    std::vector<double> z(static_cast<std::size_t>(nLin + m));
    for (int64_t i = 0; i < nLin; ++i) z[std::size_t(i)] = src[static_cast<uint64_t>(i) * srcInc];
    // Each task writes its own elements of z, so no lock is needed. The linear part is filled
    // before the loop starts.
    par::parallelFor(
        m,
        [&](int64_t begin, int64_t end) {
          for (int64_t i = begin; i < end; ++i)
            z[std::size_t(nLin + i)] = evaluate(*models[std::size_t(i)], src, srcInc);
        },
        par::planStaticParFor(m, nLin * 64));
    basis_->decompress(static_cast<long>(nLin + m), z.data(), 1, dst, static_cast<int64_t>(dstInc));
  }
  return static_cast<long>(effectiveSize());
}

// Compression is linear, so its derivatives are the same at each point; x is checked for null but
// its values are not read. The result is the basis matrix, spread over the original columns and
// divided by the dispersions when the transform normalizes.
void CBasicTrf::gradCompress(const double* x, uint64_t incX, double* dF, uint64_t ldF, int32_t order) const {
  (void)incX;
  checkValid();
  if (flags_ & Projection) QV_THROW(ex::NotImplementedException());
  if (!x) nullPointer("NULL pointer to the source vector is given.");
  if (!dF) nullPointer("NULL pointer to the destination vector is given.");
  const int64_t e = effectiveSize(), nc = nCompressed_;
  std::vector<double> b(static_cast<std::size_t>(std::max<int64_t>(e * nc, 1)));
  if (basis_) basis_->gradCompress(nc, b.data(), 1, b.data(), 1, nc);  // B(k, i) at k * nc + i
  const bool normalized = (flags_ & Normalized) != 0;
  for (int64_t i = 0; i < nc; ++i) {
    int64_t k = 0;
    for (int64_t j = 0; j < nInput_; ++j) {
      double v = 0;
      // A dropped column does not influence the compact vector: its derivative is 0, and k, the
      // row in the basis, does not advance.
      if (dispersion_[j] != 0) {
        v = b[std::size_t(k * nc + i)];
        // The chain rule for reduce, which divides by the same dispersion.
        if (normalized) v /= dispersion_[j];
        ++k;
      }
      // Order 0 keeps the derivatives of one output together, the other order those of one input.
      // With ldF = 10, output 1 and input 2 are stored at 12 and at 21 respectively.
      const uint64_t at = order == 0 ? ldF * uint64_t(i) + uint64_t(j) : uint64_t(i) + ldF * uint64_t(j);
      dF[at] = v;
    }
  }
}

// The restored vector is Q * (y, f(y)), so its derivative by y is the linear columns of Q plus,
// for each model, its column of Q times the model's gradient. If Q has 0.5 for y0 and 2 for the
// model, and the model's gradient by y0 is 0.1, the entry is 0.5 + 2 * 0.1 = 0.7.
void CBasicTrf::gradDecompress(const double* y, uint64_t incY, double* dX, uint64_t ldX, int32_t order) const {
  checkValid();
  if (!y) nullPointer("NULL pointer to the source vector is given.");
  if (!dX) nullPointer("NULL pointer to the destination vector is given.");
  const int64_t e = effectiveSize(), nc = nCompressed_, m = static_cast<int64_t>(models_.size());
  // Q has one column per compact component, followed by one per model, in the same order in which
  // ImplRestore fills z.
  const int64_t cols = nc + m;
  std::vector<double> q(static_cast<std::size_t>(std::max<int64_t>(e * cols, 1)));
  if (basis_) basis_->gradDecompress(static_cast<long>(cols), q.data(), 1, q.data(), cols, 1);  // Q(k, i)
  std::vector<double> values(static_cast<std::size_t>(std::max<int64_t>(e * nc, 1)), 0.0);      // (k, i)
  for (int64_t k = 0; k < e; ++k)
    for (int64_t i = 0; i < nc; ++i) values[std::size_t(k * nc + i)] = q[std::size_t(k * cols + i)];
  std::vector<double> g(static_cast<std::size_t>(std::max<int64_t>(nc, 1)));
  for (int64_t mi = 0; mi < m; ++mi) {
    const QXApproxModelImpl& model = *models_[std::size_t(mi)];
    double f = 0;
    model.function->calc(y, static_cast<int64_t>(incY), &f, 1, g.data(), nc, model::GradientFMajor);
    for (int64_t k = 0; k < e; ++k) {
      // Column nc + mi of Q tells how strongly the prediction of model mi enters the reduced
      // component k.
      const double factor = q[std::size_t(k * cols + nc + mi)];
      for (int64_t i = 0; i < nc; ++i) values[std::size_t(k * nc + i)] += factor * g[std::size_t(i)];
    }
  }
  const bool normalized = (flags_ & Normalized) != 0;
  int64_t k = 0;
  for (int64_t j = 0; j < nInput_; ++j) {
    const bool effective = dispersion_[j] != 0;
    for (int64_t i = 0; i < nc; ++i) {
      double v = 0;
      if (effective) {
        v = values[std::size_t(k * nc + i)];
        // Multiplied here and divided in gradCompress, because expand multiplies by the dispersion
        // where reduce divides by it.
        if (normalized) v *= dispersion_[j];
      }
      const uint64_t at = order == 0 ? ldX * uint64_t(j) + uint64_t(i) : uint64_t(j) + ldX * uint64_t(i);
      dX[at] = v;
    }
    // Advanced after the whole row is written, and for kept columns alone; a dropped column is
    // restored as a constant, so its row is zero.
    if (effective) ++k;
  }
}

// The root mean square of the round trip error per entry, in the units of the original data, with
// the models taking part. CalcSampleRestoreError measures the same kind of error on reduced
// vectors and so in their units.
double CBasicTrf::CalcRestoreError(const la::Matrix& sample) const {
  if (sample.cols != nInput_)
    wrongArgument(
        (qv::toolbox::text::classicFormat("Invalid dimension of vectors %d (%d expected)") % sample.cols % nInput_)
            .str());
  // The norm of the deviations in the data's units, unless it lies beyond the doubles (the
  // deviations of a sample near the largest doubles) or so close to zero that the
  // deviations were summed as subnormal numbers (a sample near the smallest normal
  // numbers): then again in units of 2^-exponent, which bring it near 1.
  int exponent = 0;
  double h = restoreNorm(sample, 0);
  if (std::isinf(h)) {
    exponent = -64;
    h = restoreNorm(sample, exponent);
  } else if (h > 0 && h < 0x1p-960) {
    // Brings the second norm close to 1: a first norm of about 2^-1000 gives the exponent 1000.
    exponent = -std::ilogb(h);
    h = restoreNorm(sample, exponent);
  }
  // The RMS per entry, its square taken of the norm scaled by a power of two near 1 and
  // scaled back: exactly sqrt(h^2 / N / nInput) wherever that neither overflows nor
  // underflows, and the true figure where it would.
  const int t = h > 0 && std::isfinite(h) ? std::ilogb(h) : 0;
  const double u = std::ldexp(h, -t);
  // The shift undoes both scalings, the one by t and the one the deviations were measured in. For
  // h = 8 with 4 rows and 4 columns: t = 3, u = 1, sqrt(1 / 16) = 0.25, and 0.25 * 2^3 = 2, the
  // same as sqrt(64 / 16).
  return std::ldexp(std::sqrt(u * u / static_cast<double>(sample.rows) / static_cast<double>(nInput_)), t - exponent);
}

double CBasicTrf::restoreNorm(const la::Matrix& sample, int exponent) const {
  // The deviation |a - b| times 2^exponent: scaled after the difference when the units are
  // smaller (it is exact where it is subnormal), the values before it when they are larger,
  // so that it cannot overflow.
  const auto apart = [exponent](double a, double b) {
    if (exponent == 0) return std::fabs(a - b);
    if (exponent > 0) return std::ldexp(std::fabs(a - b), exponent);
    return std::fabs(std::ldexp(a, exponent) - std::ldexp(b, exponent));
  };
  // Fixed blocks of rows, each one partial norm, combined in row order: the result does
  // not depend on the number of threads nor on their timing.
  const int64_t n = sample.rows, d = nInput_;
  constexpr int64_t kBlock = 256;
  // Rounded up, so a short last block counts: 600 rows make 3 blocks of 256, 256 and 88 rows.
  const int64_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<double> partial(static_cast<std::size_t>(blocks), 0.0);
  par::parallelFor(
      blocks,
      [&](int64_t begin, int64_t end) {
        // Up to four blocks side by side, so that their chains of hypotenuses, each one
        // long chain of divisions and square roots, overlap.
        // Without models each block's round trips go through the basis a batch of rows at
        // a time.
        constexpr int64_t kSide = 4, kBatch = 16;
        // Batches need a transform without models, since restoreBatch leaves them out. The
        // processor is asked once per task for AVX.
        const bool batched = models_.empty() && basis_, wide = par::hasAvx();
        const int64_t e = std::max<int64_t>(effectiveSize(), 1), rows = batched ? kBatch : 1;
        std::vector<double> c(static_cast<std::size_t>(std::max<int32_t>(nCompressed_, 1)));
        std::vector<double> scratch(static_cast<std::size_t>(e * rows)), x(static_cast<std::size_t>(d * rows));
        std::vector<double> restored(batched ? scratch.size() : 0);
        // Laid out by lane, then by row in the batch, then by column: entry j of row at in lane l
        // is at (l * rows + at) * d + j. The reads below use the same index.
        std::vector<double> deviation(static_cast<std::size_t>(kSide * d * rows));
        for (int64_t b0 = begin; b0 < end; b0 += kSide) {
          const int64_t side = std::min(kSide, end - b0);
          double h[kSide] = {0, 0, 0, 0};
          for (int64_t t = 0; t < kBlock; ++t) {
            int64_t lanes[kSide], count = 0;
            const int64_t at = t % rows;
            for (int64_t l = 0; l < side; ++l) {
              const int64_t p = (b0 + l) * kBlock + t;
              // Rows run out in the last block first: with 600 rows, its lane has nothing from t =
              // 88 on while the full blocks go on. The lanes that still have a row are collected
              // in lanes.
              if (p >= n) continue;
              const double* row = sample.rowPtr(p);
              double* dev = deviation.data() + (l * rows + at) * d;
              if (!batched) {
                compressWith(row, 1, scratch.data(), c.data(), 1);
                decompressWith(c.data(), 1, scratch.data(), x.data(), 1);
                for (int64_t j = 0; j < d; ++j) dev[j] = apart(row[j], x[std::size_t(j)]);
              } else if (at == 0) {
                // The first row of a batch restores up to 16 rows ahead; the next passes find
                // their deviations already stored. The count is cut at the end of the sample.
                const int64_t m = std::min(rows, n - p);
                restoreBatch(row, sample.ld, m, scratch.data(), restored.data(), x.data());
                for (int64_t r = 0; r < m; ++r)
                  for (int64_t j = 0; j < d; ++j)
                    dev[r * d + j] = apart(row[r * sample.ld + j], x[std::size_t(r * d + j)]);
              }
              lanes[count++] = l;
            }
            if (count == 0) break;
            if (count == kSide) {
              const double *d0 = deviation.data() + at * d, *d1 = d0 + rows * d, *d2 = d1 + rows * d,
                           *d3 = d2 + rows * d;
              // Both paths apply the same operations in the same order, so the result does not
              // depend on which one the processor allows.
              if (wide) {
                const double* const dev[kSide] = {d0, d1, d2, d3};
                hypotenusesFour(h, dev, d);
                continue;
              }
              for (int64_t j = 0; j < d; ++j) {
                h[0] = hypotenuse(h[0], d0[j]);
                h[1] = hypotenuse(h[1], d1[j]);
                h[2] = hypotenuse(h[2], d2[j]);
                h[3] = hypotenuse(h[3], d3[j]);
              }
            } else {
              for (int64_t j = 0; j < d; ++j)
                for (int64_t q = 0; q < count; ++q)
                  h[lanes[q]] = hypotenuse(h[lanes[q]], deviation[std::size_t((lanes[q] * rows + at) * d + j)]);
            }
          }
          // Each block has its own slot, so tasks write without a lock, and the slots are combined
          // in block order after the loop.
          for (int64_t l = 0; l < side; ++l) partial[std::size_t(b0 + l)] = h[l];
        }
      },
      par::planStaticParFor(blocks, kBlock * 8 * (nInput_ + 1)));
  double h = 0;
  for (double part : partial) h = hypotenuse(h, part);
  return h;
}

// The error per entry of reduced rows for k components and the given models. It needs a basis but
// not the Valid flag, so a build can call it for a choice it has not stored. If rowSquares is
// given, it receives the squared error of each row.
double CBasicTrf::CalcSampleRestoreError(const la::Matrix& reduced, long k, const ModelList& models,
                                         std::vector<double>* rowSquares) const {
  const int64_t n = reduced.rows, p = reduced.cols;
  if (rowSquares) rowSquares->assign(static_cast<std::size_t>(n), 0.0);
  if (n == 0 || p == 0) return 0;
  const int64_t w = k + 2 * p;
  // The last argument depends on the default number of threads, so the cut into chunks may change
  // with it, unlike the fixed blocks of restoreNorm.
  const int64_t chunk = par::selectBlockSize(n, w, std::max<int64_t>(2 * par::defaultThreadsNumber(), 32));
  const int64_t chunks = (n + chunk - 1) / chunk;
  std::vector<double> values(static_cast<std::size_t>(chunks), 0.0);
  const int64_t e = effectiveSize();
  par::parallelFor(
      chunks,
      [&](int64_t begin, int64_t end) {
        // Without models the rows' round trips go through the basis a batch at a time.
        constexpr int64_t kBatch = 32;
        // The rows of a batch are written p values apart, which fits only if the basis has the
        // same number of components as the rows.
        const bool batched = models.empty() && basis_ && e == p;
        std::vector<double> y(static_cast<std::size_t>(std::max<long>(k, 1)) + models.size());
        std::vector<double> r(static_cast<std::size_t>(std::max<int64_t>(e, p) * (batched ? kBatch : 1)));
        std::vector<double> d(static_cast<std::size_t>(p));
        for (int64_t b = begin; b < end; ++b) {
          double h = 0;
          const int64_t last = std::min(n, (b + 1) * chunk);
          for (int64_t i = b * chunk; i < last; ++i) {
            const double* row = reduced.rowPtr(i);
            const double* restored = r.data();
            if (!batched) {
              ImplCompress(row, 1, y.data(), 1, k);
              ImplRestore(y.data(), 1, r.data(), 1, k, models);
            } else {
              const int64_t at = (i - b * chunk) % kBatch;
              // Restores the next 32 rows, or as many as the chunk still has: a chunk of 100 rows
              // is done as 32, 32, 32 and 4.
              if (at == 0) basis_->reconstruct(k, row, reduced.ld, std::min(kBatch, last - i), r.data(), p);
              restored += at * p;
            }
            for (int64_t j = 0; j < p; ++j) d[std::size_t(j)] = row[j] - restored[j];
            double scale = 0, sum = 1;
            // dlassq keeps the sum of squares as scale^2 * sum, which avoids overflow on the way.
            // For {3, 4} it ends with scale 4 and sum 1.5625: 16 * 1.5625 = 25, a norm of 5.
            la::details::dlassq(p, d.data(), 1, scale, sum);
            if (rowSquares) (*rowSquares)[std::size_t(i)] = scale * scale * sum;
            h = hypotenuse(h, scale * std::sqrt(sum));
          }
          values[std::size_t(b)] = h;
        }
      },
      par::planStaticParFor(chunks, chunk * w));
  double scale = 0, sum = 1;
  la::details::dlassq(chunks, values.data(), 1, scale, sum);
  // The two sizes become doubles before they are multiplied, so their product cannot overflow an
  // integer.
  return scale * std::sqrt(sum) / std::sqrt(static_cast<double>(n) * static_cast<double>(p));
}

// The basis and the models are shared with the other transform through their pointers. The logger
// and the watcher are not taken over. The source must be valid; otherwise this throws before a
// field is changed.
void CBasicTrf::clone(const CBasicTrf& other) {
  other.checkValid();
  flags_ = other.flags_;
  nInput_ = other.nInput_;
  nCompressed_ = other.nCompressed_;
  mean_ = other.mean_;
  dispersion_ = other.dispersion_;
  basis_ = other.basis_;
  models_ = other.models_;
}

// An empty result means that no column was dropped, so a caller must not read it as "none".
// Otherwise it lists the kept columns, shifted by offset: dispersions {2, 0, 4} give {0, 2} for
// offset 0 and {1, 3} for offset 1.
la::IndexVector CBasicTrf::NonConstantComponents(int64_t offset) const {
  const int64_t e = effectiveSize();
  if (e == nInput_) return la::IndexVector();
  la::IndexVector result(e);
  int64_t k = 0;
  for (int64_t j = 0; j < nInput_ && k < e; ++j)
    if (dispersion_[j] != 0) result[k++] = offset + j;
  return result;
}

// Storage.

void CBasicTrf::Save(vex::qx::IFile* file) const {
  // The order of the writes is the format, and Load reads in the same order: signature, flags, the
  // two sizes, means, dispersions, the basis if flagged, the number of models, then each model as
  // a length and its bytes.
  checkValid();
  checkStream(file, "NULL pointer to the output stream is given.");
  if (file->write(kSignature, 24, 1) != 1) QV_THROW(ex::IOStreamWriteError());
  writeI32(file, flags_);
  writeI32(file, nInput_);
  writeI32(file, nCompressed_);
  la::saveVector(file, mean_);
  la::saveVector(file, dispersion_);
  if (flags_ & HasBasis) basis_->save(file, static_cast<long>(basis_->basis.cols > 0 ? basis_->basis.cols : 1));
  writeI32(file, static_cast<int32_t>(models_.size()));
  for (const auto& model : models_) {
    uint64_t size = 0;
    // Called twice: with a null buffer to learn the size, then with a buffer of that size. The
    // length is stored in 32 bits, so a larger model is refused.
    model->save(nullptr, &size, 1);
    if (size > std::numeric_limits<uint32_t>::max()) QV_THROW(ex::IOStreamWriteError());
    std::vector<unsigned char> blob(static_cast<std::size_t>(size));
    model->save(blob.data(), &size, 1);
    const uint32_t s = static_cast<uint32_t>(size);
    vex::qx::ifile::raw_save<uint32_t>(file, 1, &s);
    vex::qx::ifile::raw_save<unsigned char>(file, static_cast<int32_t>(s), blob.data());
  }
}

// Reads into local variables and moves them into the fields after the last check. signatureRead
// tells that the caller has already consumed the 24 signature bytes. A null or text stream is
// refused before the reset and leaves the present transform as it is.
void CBasicTrf::Load(vex::qx::IFile* file, bool signatureRead) {
  checkStream(file, "NULL pointer to the input stream is given.");
  Reset();
  resettingOnFailure(*this, [&] {
    if (!signatureRead) {
      unsigned char signature[24];
      if (file->read(signature, 24, 1) != 1) QV_THROW(ex::IOStreamReadError());
      if (std::memcmp(signature, kSignature, 24) != 0)
        QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("Invalid data signature"));
    }
    const int32_t flags = readI32(file);
    const int32_t nInput = readI32(file);
    const int32_t nCompressed = readI32(file);
    la::Vector mean, dispersion;
    la::loadVector(file, mean);
    la::loadVector(file, dispersion);
    // A valid record has a basis; its sizes agree with each other.
    if ((flags & Valid) && !(flags & HasBasis)) damaged();
    if (nInput < 1 || mean.size != nInput || dispersion.size != nInput) damaged();
    int64_t effective = 0;
    for (int64_t j = 0; j < nInput; ++j) {
      // Written as a negation so that NaN fails too. Zero is allowed, as it marks a dropped
      // column.
      if (!(dispersion[j] >= 0) || std::isinf(dispersion[j])) damaged();
      if (dispersion[j] != 0) ++effective;
    }
    std::shared_ptr<pca::basic_pca> basis;
    if (flags & HasBasis) {
      basis.reset(pca::createBasicPca());
      basis->load(file, 0);
      const int64_t d = basis->mean.size;
      // The basis must cover exactly the columns whose dispersion is not zero. reduce and expand
      // count those columns, and their buffers are sized from the basis, so a mismatch would run
      // past a buffer.
      if (d != effective || d < 1 || basis->basis.rows != d || basis->basis.cols > d ||
          (basis->scales.size != 0 && basis->scales.size != d) || basis->inverseScales.size != basis->scales.size ||
          basis->eigenvalues.size > basis->basis.cols)
        damaged();
      if (nCompressed < 1 || nCompressed > d) damaged();
    }
    const int32_t m = readI32(file);
    // The linear and the predicted components together cannot exceed the reduced size: with 5
    // effective columns and 2 compact components, at most 3 models fit. The flag must agree with
    // the count, and models without a basis make no sense.
    if (m < 0 || m > effective - nCompressed || ((flags & HasModels) != 0) != (m > 0) || (m > 0 && !basis)) damaged();
    ModelList models;
    for (int32_t i = 0; i < m; ++i) {
      uint32_t size = 0;
      vex::qx::ifile::raw_load<uint32_t>(file, 1, &size);
      // The read below takes a signed 32-bit count, so a larger length would turn negative in the
      // cast.
      if (size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) damaged();
      vex::qx::ifile::requireStored(file, size, 1, 2);
      std::vector<unsigned char> blob(size);
      vex::qx::ifile::raw_load<unsigned char>(file, static_cast<int32_t>(size), blob.data());
      auto model = std::make_shared<QXApproxModelImpl>();
      model->load(blob.data(), size, 1);
      // A model must take the compact vector and return one value: evaluate gives it room for a
      // single output.
      if (!model->function || model->function->sizeX() != nCompressed || model->function->sizeF() != 1) damaged();
      models.push_back(std::move(model));
    }
    // From here on the record has passed the checks, so the fields are replaced together.
    flags_ = flags;
    nInput_ = nInput;
    nCompressed_ = nCompressed;
    mean_ = mean;
    dispersion_ = dispersion;
    basis_ = std::move(basis);
    models_ = std::move(models);
  });
}

// Building.

void columnStatistics(const la::Matrix& m, la::Vector& mean, la::Vector& deviation) {
  const int64_t rows = m.rows, cols = m.cols;
  mean = la::Vector(cols);
  deviation = la::Vector(cols);
  // Each column is summed scaled by the power of two that brings its largest magnitude to
  // [1, 2), and its statistics are scaled back: the squares of the deviations neither
  // overflow nor underflow at any scale of the values, and at ordinary scales the scaling
  // is exact, so the statistics are those of the plain sums. A column that holds a value
  // that is not finite is summed as it is.
  std::vector<double> largest(static_cast<std::size_t>(cols), 0.0);
  for (int64_t i = 0; i < rows; ++i) {
    const double* row = m.rowPtr(i);
    for (int64_t j = 0; j < cols; ++j) {
      const double a = std::fabs(row[j]);
      if (!(a <= largest[std::size_t(j)])) largest[std::size_t(j)] = a;
    }
  }
  // The power 2^-e is a double unless the largest magnitude is far below the normal
  // numbers; then the values are scaled one by one (factor 0).
  std::vector<int> exponent(static_cast<std::size_t>(cols), 0);
  std::vector<double> factor(static_cast<std::size_t>(cols), 1.0);
  for (int64_t j = 0; j < cols; ++j) {
    const double a = largest[std::size_t(j)];
    // Such a column keeps exponent 0 and factor 1, which leaves its values unscaled.
    if (!std::isfinite(a) || a == 0) continue;
    const int e = std::ilogb(a);
    exponent[std::size_t(j)] = e;
    // 2^1023 is the largest power of two a double holds, hence the limit. For a largest magnitude
    // of 12: e = 3, factor 0.125, and 12 becomes 1.5.
    factor[std::size_t(j)] = e >= -1023 ? std::ldexp(1.0, -e) : 0.0;
  }
  const auto scaled = [&](double x, int64_t j) {
    const double f = factor[std::size_t(j)];
    return f != 0 ? x * f : std::ldexp(x, -exponent[std::size_t(j)]);
  };
  // Row by row, one sum per column: each column's sums add its entries in row order.
  std::vector<double> s(static_cast<std::size_t>(cols), 0.0), q(static_cast<std::size_t>(cols), 0.0),
      scaledMean(static_cast<std::size_t>(cols), 0.0);
  for (int64_t i = 0; i < rows; ++i) {
    const double* row = m.rowPtr(i);
    for (int64_t j = 0; j < cols; ++j) s[std::size_t(j)] += scaled(row[j], j);
  }
  for (int64_t j = 0; j < cols; ++j) scaledMean[std::size_t(j)] = s[std::size_t(j)] / static_cast<double>(rows);
  for (int64_t i = 0; i < rows; ++i) {
    const double* row = m.rowPtr(i);
    for (int64_t j = 0; j < cols; ++j) {
      // Taken from the finished mean in a second pass, so values that are large but close together
      // do not lose their spread in a difference of big sums.
      const double d = scaled(row[j], j) - scaledMean[std::size_t(j)];
      q[std::size_t(j)] += d * d;
    }
  }
  for (int64_t j = 0; j < cols; ++j) {
    const int e = exponent[std::size_t(j)];
    mean[j] = std::ldexp(scaledMean[std::size_t(j)], e);
    // Divides by rows - 1, and a single row gives 0 instead of 0 / 0. For the column {8, 12}:
    // scaled to 1 and 1.5, mean 1.25, q = 0.125, sqrt(0.125) * 8 = 2.83, while the mean returns to
    // 10.
    deviation[j] = rows > 1 ? std::ldexp(std::sqrt(q[std::size_t(j)] / static_cast<double>(rows - 1)), e) : 0.0;
  }
}

// Fills mean_ and dispersion_, sets the dispersion of dropped columns to zero, refuses spreads the
// basis cannot handle and builds the reduced sample. The Normalized flag must be set beforehand.
// weights, if given, is changed: it ends with one entry per kept column.
void CBasicTrf::CalcMeanDispAndGetNewData(const la::Matrix& sample, std::vector<double>* weights, la::Matrix& reduced) {
  const int64_t n = sample.rows, d = sample.cols;
  columnStatistics(sample, mean_, dispersion_);
  // Turns the deviation over n - 1 into the one over n: for {8, 12}, 2.83 * sqrt(1 / 2) = 2.
  for (int64_t j = 0; j < d; ++j)
    dispersion_[j] = dispersion_[j] * std::sqrt(static_cast<double>(n - 1) / static_cast<double>(n));
  // A column is constant when its values differ by no more than the rounding of its
  // largest magnitude: the test scales with the data, so a sample in any units keeps the
  // same columns.
  std::vector<double> lowest(static_cast<std::size_t>(d), std::numeric_limits<double>::infinity()),
      highest(static_cast<std::size_t>(d), -std::numeric_limits<double>::infinity());
  for (int64_t i = 0; i < n; ++i) {
    const double* row = sample.rowPtr(i);
    for (int64_t j = 0; j < d; ++j) {
      lowest[std::size_t(j)] = std::min(lowest[std::size_t(j)], row[j]);
      highest[std::size_t(j)] = std::max(highest[std::size_t(j)], row[j]);
    }
  }
  // The effective components: those that vary and weigh.
  std::vector<int64_t> effective;
  for (int64_t j = 0; j < d; ++j) {
    const double lo = lowest[std::size_t(j)], hi = highest[std::size_t(j)];
    // A column holding 3 and the next double above it spans 4.4e-16, less than 3 * 2^-52 =
    // 6.7e-16, and counts as constant. So does a column of zeros, since the comparison includes
    // equality. A zero weight drops a column however much it varies.
    if (hi - lo <= kRelativeRange * std::max(std::fabs(lo), std::fabs(hi)) ||
        (weights && (*weights)[std::size_t(j)] == 0))
      dispersion_[j] = 0;
    else
      effective.push_back(j);
  }
  const int64_t e = static_cast<int64_t>(effective.size()), excluded = d - e;
  // Also keeps the division by e below away from zero.
  if (e == 0) wrongData("Effective dimensionality of input data is zero!");
  // The basis sums products of the reduced values over the points and components: without
  // normalization those are the raw deviations from the mean, which must neither overflow
  // nor, for the widest component, fall below the normal numbers. A component that varies
  // has a dispersion that is a normal number, so that it stays effective when stored.
  const bool scaled = (flags_ & Normalized) != 0;
  // With each dispersion at most this limit, the n * e squared deviations sum to at most a quarter
  // of the largest double. For n = 100 and e = 10 the limit is about 2.1e152.
  const double limit =
      std::sqrt(std::numeric_limits<double>::max() / (4.0 * static_cast<double>(n) * static_cast<double>(e)));
  const char* const normalizeHint = "; switching \"QXDR/Normalize\" on scales the components";
  double widest = 0;
  for (int64_t j : effective) {
    // A normalized sample has its spread divided out, so a finite dispersion is enough there; the
    // limit applies to raw values.
    if (!std::isfinite(dispersion_[j]) || (!scaled && dispersion_[j] > limit))
      QV_THROW(ex::NanInfDataException("Invalid (NaN or Infinite) value encountered.") << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat("The spread of component %1% (0-based) of the sample, standard "
                                                     "deviation %2%, is too large for the principal components to be "
                                                     "computed without overflow%3%.") %
                    j % dispersion_[j] % (scaled ? "" : normalizeHint))
                       .str()));
    // Keeps the reciprocal taken below finite: 1 / 2.2e-308 is still a double, whereas for the
    // smallest subnormal numbers it would be infinite.
    if (!(dispersion_[j] >= std::numeric_limits<double>::min()))
      QV_THROW(
          ex::WrongDataException() << ex::ErrMessage(
              (qv::toolbox::text::classicFormat("The spread of component %1% (0-based) of the sample, standard "
                                                "deviation %2%, is below the smallest normal number: its statistics "
                                                "cannot be computed.") %
               j % dispersion_[j])
                  .str()));
    widest = std::max(widest, dispersion_[j]);
  }
  // The bound is about 1.5e-154, whose square is the smallest normal number. One component above
  // it is enough, so the widest is tested.
  if (!scaled && widest < std::sqrt(std::numeric_limits<double>::min()))
    QV_THROW(
        ex::WrongDataException() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("The spread of the sample, largest standard deviation %1%, is too small "
                                              "for the principal components to be computed without underflow%2%.") %
             widest % normalizeHint)
                .str()));
  if (excluded > 0) {
    log(QX_LOG_LEVEL_WARN, (qv::toolbox::text::classicFormat("Effective input dimension is %d") % e).str());
    // The weights must line up with the columns of the reduced sample: {1, 0, 2} with the middle
    // column dropped becomes {1, 2}.
    if (weights) {
      std::vector<double> compact;
      for (int64_t j : effective) compact.push_back((*weights)[std::size_t(j)]);
      *weights = compact;
    }
  }
  const bool normalized = (flags_ & Normalized) != 0;
  if (excluded == 0 && !normalized) {
    reduced = sample;
    return;
  }
  std::vector<double> reciprocal(static_cast<std::size_t>(e));
  // One division per column instead of one per entry; the checks above have ruled out a zero
  // dispersion here.
  for (int64_t k = 0; k < e; ++k) reciprocal[std::size_t(k)] = 1.0 / dispersion_[effective[std::size_t(k)]];
  reduced = la::Matrix(n, e);
  par::parallelFor(
      n,
      [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i)
          for (int64_t k = 0; k < e; ++k) {
            const int64_t j = effective[std::size_t(k)];
            reduced(i, k) = normalized ? (sample(i, j) - mean_[j]) * reciprocal[std::size_t(k)] : sample(i, j);
          }
      },
      par::planStaticParFor(n, e));
}

// Compares the number of rows n with the number of kept columns m and may switch linearOnly on,
// but does not switch it off. A dim of 0 stands for a build by error, where the compact size is
// not known yet.
void CBasicTrf::CheckSampleDimensionality(const la::Matrix& reduced, long dim, bool& linearOnly) const {
  const int64_t n = reduced.rows, m = reduced.cols;
  const char* const kOnlyLinear = "Only linear DR procedure can be constructed due to small sample size";
  // With m = 5, up to 6 rows allow a linear procedure only. The longer message appears when n also
  // exceeds 2 * dim + 2, for example 6 rows with dim = 1.
  if (!linearOnly && n <= m + 1) {
    log(QX_LOG_LEVEL_WARN,
        n > 2 * dim + 2 ? std::string(kOnlyLinear) + " and most likely it is unreliable" : std::string(kOnlyLinear));
    linearOnly = true;
  } else if (n <= 2 * m + 2) {
    log(QX_LOG_LEVEL_WARN, "Size of training sample is too small for reconstruction of reliable DR procedure");
    // With m = 5 and dim = 4, 10 rows still force a linear procedure, while 11 or 12 rows bring
    // the warning alone.
    if (!linearOnly && n <= 2 * dim + 2) {
      log(QX_LOG_LEVEL_WARN, kOnlyLinear);
      linearOnly = true;
    }
  }
  // A build by error needs at least two varying columns, since with a single one there is nothing
  // to reduce.
  if (dim == 0) {
    if (m == 0)
      wrongData("Data sample matrix contains only constant columns. ErrorBased DR procedure will not be constructed");
    if (m == 1)
      wrongData(
          "All columns except one of data sample matrix contain only constant values. ErrorBased DR procedure will "
          "not be constructed");
    return;
  }
  // With the compact size equal to the number of kept columns, no component is left for a model to
  // predict.
  if (dim > 1 && dim == m && !linearOnly) {
    log(QX_LOG_LEVEL_WARN, "Only linear DimensionBased DR procedure can be constructed");
    linearOnly = true;
  }
  // A warning and no failure: buildByDim lowers the compressed size to what the basis offers.
  if (m > 0 && m < dim)
    log(QX_LOG_LEVEL_WARN,
        (qv::toolbox::text::classicFormat("Sample data matrix contains %d columns each with only constant values. "
                                          "Dimension can be reduced to dim <= %d instead of using the given value of "
                                          "compressed dimension dim = %d") %
         (nInput_ - m) % m % dim)
            .str());
}

// basis_ is set after create has succeeded, and effectiveSize() gives the real size from then on.
// The flags are set earlier; if create throws, the build around this call resets them.
void CBasicTrf::createBasis(const la::Matrix& reduced, const std::vector<double>* weights, bool projection) {
  flags_ |= HasBasis;
  if (projection) flags_ |= Projection;
  std::shared_ptr<pca::basic_pca> basis(pca::createBasicPca());
  basis->create(reduced, weights ? weights->data() : nullptr, 1);
  basis_ = basis;
  LogEigenvalues();
}

// Computes all e components of each row, not just the compact ones, for the training of the
// models. projection must already have the shape of reduced.
void CBasicTrf::ProjectSample(const la::Matrix& reduced, la::Matrix& projection) const {
  const int64_t n = reduced.rows, e = reduced.cols;
  par::parallelFor(
      n,
      [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i)
          basis_->compress(static_cast<long>(e), reduced.rowPtr(i), 1, projection.rowPtr(i), 1);
      },
      par::planStaticParFor(n, e * e));
}

void CBasicTrf::LogEigenvalues() const {
  // Leaves early without a logger, so the text is not put together for nobody.
  if (!logger_ || !basis_) return;
  const int64_t r = basis_->eigenvalues.size;
  if (r == 0) return;
  log(QX_LOG_LEVEL_INFO, (qv::toolbox::text::classicFormat("The rank of the original dataset is %1%.") % r).str());
  std::string text = "Non-zero eigenvalues of the original dataset (RMS error of reconstruction): ";
  for (int64_t i = 0; i < r; ++i) {
    // Starts a new line after each five values and labels it with the 1-based number of its first
    // one: #1, #6, #11.
    if (i % 5 == 0) text += "\n" + (qv::toolbox::text::classicFormat("  #%1$-5d") % (i + 1)).str();
    text += (qv::toolbox::text::classicFormat(" | ev=%1$-12.5g") % basis_->eigenvalues[i]).str();
    if (basis_->sampleReconstructionErrors.size != 0)
      text += (qv::toolbox::text::classicFormat(" rmse=%1$-12.5g") % basis_->sampleReconstructionErrors[i]).str();
  }
  log(QX_LOG_LEVEL_INFO, text);
}

// Used where the training of models fails: the failure is logged as an error but not passed on,
// and the build goes on with the linear procedure. An exception without a text gets a substitute.
void CBasicTrf::LogImprovementFailure(const std::exception& e) const {
  const std::string what = e.what();
  log(QX_LOG_LEVEL_ERROR, (qv::toolbox::text::classicFormat("Cannot improve DR procedure: %1%") %
                           (what.empty() ? std::string("no particular reason given.") : what))
                              .str());
}

namespace {

// The options a build needs, read and validated together up front, so that the later steps do not
// go back to the option map.
struct BuildSettings {
  double minImprove;
  bool projection;
  bool normalize;
  bool linearOnly;
  unsigned accelerator;
  double validationRatio;
};

BuildSettings readSettings(const OptionsMap& options) {
  namespace o = qv::k4core::qxdr::option;
  BuildSettings s;
  s.minImprove = o::MinImprove.readAndValidate(options);
  s.projection = o::UseProjection.readAndValidate(options);
  s.normalize =
      o::Normalize.readAndValidate(o::Normalize.readValue(options)) == qv::toolbox::options::OptionAutoBool::On;
  s.linearOnly = o::Technique.readAndValidate(options) == qxdr::Options::DRTechnique::PCA;
  s.accelerator = o::Accelerator.readAndValidate(options);
  s.validationRatio = o::NLPCAValidationRatio.readAndValidate(options);
  return s;
}

// Null means no weights. A zero is accepted and later drops its column; a negative number or NaN
// is refused with its index.
void checkWeights(const double* weights, int64_t count) {
  if (!weights) return;
  for (int64_t j = 0; j < count; ++j)
    if (std::isnan(weights[j]) || weights[j] < 0)
      wrongArgument((qv::toolbox::text::classicFormat("Invalid weight[%d] = %g") % j % weights[j]).str());
}

std::string linNonLin(long lin, long nonLin, double error, const std::string& tail) {
  return (qv::toolbox::text::classicFormat("Lin(%1$d)+NonLin(%2$d) error %3$g %4$s") % lin % nonLin % error % tail)
      .str();
}

}  // namespace

// The part both builds share, from the raw sample to a finished basis; it returns the reduced
// sample. nInput_ must be set before, as the weights are copied by it. linearOnly is passed
// through and may come back switched on.
la::Matrix CBasicTrf::prepare(const la::Matrix& sample, const double* weights, bool normalize, bool projection,
                              long dim, bool& linearOnly) {
  std::vector<double> weightCopy(static_cast<std::size_t>(nInput_), 1.0);
  // A copy, because the caller's weights are constant while the next step shortens them to the
  // kept columns.
  if (weights) std::copy(weights, weights + nInput_, weightCopy.begin());
  // Must come before the statistics, which read this flag to decide on the scaling and on the
  // limits of the spread.
  if (normalize) flags_ |= Normalized;
  la::Matrix reduced;
  CalcMeanDispAndGetNewData(sample, weights ? &weightCopy : nullptr, reduced);
  CheckSampleDimensionality(reduced, dim, linearOnly);
  log(QX_LOG_LEVEL_INFO,
      (qv::toolbox::text::classicFormat("Training dataset size is [%d, %d]") % sample.rows % nInput_).str());
  createBasis(reduced, weights ? &weightCopy : nullptr, projection);
  return reduced;
}

// Builds for a given compact size: basis first, then the linear error for the log, then models for
// the remaining components if a nonlinear procedure is allowed.
void CBasicTrf::buildByDim(const la::Matrix& sample, const double* weights, long compressedSize,
                           const OptionsMap& options) {
  // Read before the reset, so an invalid option throws while the previous transform is still
  // intact.
  const BuildSettings s = readSettings(options);
  Reset();
  resettingOnFailure(*this, [&] {
    if (compressedSize < 1)
      wrongArgument(
          (qv::toolbox::text::classicFormat("Invalid compressed size is given: %1%.") % compressedSize).str());
    if (std::isnan(s.minImprove) || s.minImprove <= 0)
      wrongArgument(
          (qv::toolbox::text::classicFormat("Invalid minimal improvement threshold is given: %1%.") % s.minImprove)
              .str());
    checkWeights(weights, sample.cols);
    nInput_ = static_cast<int32_t>(sample.cols);
    log(QX_LOG_LEVEL_INFO,
        "\n" + (qv::toolbox::text::classicFormat("Start training dimension based DR with CompressedSize=%d") %
                compressedSize)
                   .str());
    // A local copy, since a small sample may force the linear procedure against the settings.
    bool linearOnly = s.linearOnly;
    const la::Matrix reduced = prepare(sample, weights, s.normalize, s.projection, compressedSize, linearOnly);
    const int64_t e = reduced.cols;
    // The basis may have fewer columns than requested; with a request for 5 and a basis of 3
    // columns, the compact size is 3 and a warning tells so.
    nCompressed_ = static_cast<int32_t>(std::min<int64_t>(compressedSize, basis_->basis.cols));
    if (nCompressed_ < compressedSize)
      log(QX_LOG_LEVEL_WARN,
          (qv::toolbox::text::classicFormat(
               "The compressed dimension is %1% instead of the %2% requested: the sample varies in %1% "
               "independent directions only.") %
           nCompressed_ % compressedSize)
              .str());
    const double err = CalcSampleRestoreError(reduced, nCompressed_, ModelList());
    log(QX_LOG_LEVEL_INFO, linNonLin(nCompressed_, 0, err, ""));
    // If the compact vector already holds all kept components, there is nothing left to predict
    // and no training is tried.
    if (nCompressed_ < e) {
      models_.clear();
      if (!linearOnly) {
        la::Matrix projection(reduced.rows, e);
        ProjectSample(reduced, projection);
        try {
          buildVecApx(*this, nCompressed_, reduced, projection, s.minImprove, 0.0, s.accelerator, s.validationRatio,
                      models_);
        } catch (const std::exception& failure) {
          // The linear procedure is complete at this point, so a failed training does not fail the
          // build.
          LogImprovementFailure(failure);
        }
      }
      // The flag has to match the list: Load refuses a record in which the two disagree.
      if (!models_.empty()) flags_ |= HasModels;
    }
    // Set last, so that the apply operations reject a transform that is still being built.
    flags_ |= Valid;
    log(QX_LOG_LEVEL_INFO, "DR procedure created");
  });
}

// Takes the smallest number of PCA components that meets the target error, then tries whether
// fewer components together with models meet it as well. An error of 0 is a legal target; a
// negative one or NaN is refused.
void CBasicTrf::buildByErr(const la::Matrix& sample, const double* weights, double error, const OptionsMap& options) {
  const BuildSettings s = readSettings(options);
  Reset();
  resettingOnFailure(*this, [&] {
    if (std::isnan(error) || error < 0)
      wrongArgument((qv::toolbox::text::classicFormat("Invalid error value %g") % error).str());
    checkWeights(weights, sample.cols);
    nInput_ = static_cast<int32_t>(sample.cols);
    log(QX_LOG_LEVEL_INFO,
        "\n" + (qv::toolbox::text::classicFormat("Start training error based DR with Error=%g") % error).str());
    bool linearOnly = s.linearOnly;
    // The 0 in place of a compact size marks a build by error for CheckSampleDimensionality.
    const la::Matrix reduced = prepare(sample, weights, s.normalize, s.projection, 0, linearOnly);
    // A stop request at this point throws. Later ones do not: after the choice of h they merely
    // prevent the nonlinear attempt, because a usable linear result exists by then.
    if (watcher_ && !watcher_->watch()) QV_THROW(ex::InterruptedException());
    const int64_t e = reduced.cols;
    const la::Vector& rmse = basis_->sampleReconstructionErrors;
    // Stays at e, the full size, if no smaller number of components meets the target. For errors
    // {0.5, 0.2, 0.05, 0} and a target of 0.1, h becomes 3.
    long h = static_cast<long>(e);
    for (int64_t k = 1; k <= e; ++k)
      if (rmse[k - 1] <= error) {
        h = static_cast<long>(k);
        break;
      }
    // Stored before models are tried, so the linear result stands if the training fails or does
    // not meet the target.
    nCompressed_ = static_cast<int32_t>(h);
    if (watcher_ && !watcher_->watch()) linearOnly = true;
    log(QX_LOG_LEVEL_INFO, (qv::toolbox::text::classicFormat("The target error was achieved by PCA(%1$d)") % h).str());
    // With h = 1 there is no smaller compact vector that still has a component.
    if (h >= 2 && !linearOnly) {
      try {
        la::Matrix projection(reduced.rows, e);
        ProjectSample(reduced, projection);
        long hi = h, lo = h - 1, cand = h - 1;
        do {
          if (watcher_ && !watcher_->watch()) break;
          log(QX_LOG_LEVEL_INFO, (qv::toolbox::text::classicFormat(
                                      "Trying to create a nonlinear DR procedure based on %1% linear components...") %
                                  cand)
                                     .str());
          ModelList trial;
          const double err = buildVecApx(*this, cand, reduced, projection, s.minImprove, error, s.accelerator,
                                         s.validationRatio, trial);
          // A trial without models cannot count: h is the smallest size at which PCA alone meets
          // the target, so a smaller one depends on its models.
          const bool success = !trial.empty() && err <= error;
          const char* const format =
              success ? "Success: For %1%-dimensional compact vector combined with %2% nonlinear models, the "
                        "reconstruction error of the full vector is less than the target error: %3$g <= %4$g"
                      : "Failed to reduce compact vector size to %1% because in combination with %2% nonlinear "
                        "models the reconstruction error of the full vector is greater than the target error: "
                        "%3$g > %4$g";
          log(QX_LOG_LEVEL_INFO, (qv::toolbox::text::classicFormat(format) % cand % trial.size() % err % error).str());
          if (success) {
            if (models_.empty() || cand < models_.front()->function->sizeX()) models_.swap(trial);
            if (cand == lo) lo = std::max<long>(2 * lo - hi, 0);
            hi = cand;
          } else {
            lo = cand;
          }
          cand = (hi + lo) / 2;
        } while (cand > lo);
      } catch (const std::exception& failure) {
        LogImprovementFailure(failure);
      }
    }
    if (!models_.empty()) {
      // The compact size is now the input size of the models, as ImplRestore assumes when it fills
      // the linear part.
      nCompressed_ = static_cast<int32_t>(models_.front()->function->sizeX());
      flags_ |= HasModels;
    }
    flags_ |= Valid;
    log(QX_LOG_LEVEL_INFO, "DR procedure created");
  });
}

}  // namespace DR
}  // namespace k4core
}  // namespace qv
