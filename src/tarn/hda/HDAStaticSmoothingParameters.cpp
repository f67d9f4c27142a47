// The static smoothing data of an HDA output layer: its check against the model's sizes,
// its stored form in four versions, and the calculator of the variability of the output
// layer solved again under a smoothing penalty.

#include "tarn/hda/HDAStaticSmoothingParameters.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/ObjectHeader.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
namespace io = ::vex::qx::ifile;
using linalg::Matrix;
using linalg::SparseMatrix;
using linalg::Vector;

namespace {

// Checks, stores and restores the matrices from which an output layer can be solved again, and
// measures how rough that solution is for a given penalty strength. Saving writes the newest
// layout, while loading accepts versions 1 to 4 and brings the older ones to the same in-memory
// form. A calculator made from a record sums the weighted smoothing matrices into one penalty H
// when it is built; each calculation then adds lambda H to the covariance, solves for the weights
// and reduces them to one number. Loading does not compare sizes with the model; that is left to
// validate.
constexpr uint32_t kVersion = 4;

[[noreturn]] void invalid(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// A matrix without nonzeros counts as no penalty: the calculator skips it and validate does not
// check its shape.
bool stored(const SparseMatrix& s) { return s.rows > 0 && s.cols > 0 && s.nnz() > 0; }

void checkStream(vex::qx::IFile* file) {
  if (!file) QV_THROW(ex::NullPointerException());
  if (!file->isBinary()) QV_THROW(ex::BinaryModeRequired());
}

// A stored lower triangle made symmetric. Only a square one has an upper triangle to fill:
// any other shape is damaged data (its mirror would run past the matrix).
void mirrorStoredTriangle(Matrix& m) {
  if (m.rows != m.cols)
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "HDAStaticSmoothingParameters load error: a stored symmetric matrix is %1%-by-%2%") %
                  m.rows % m.cols)
                     .str()));
  linalg::copyLowerToUpper(m.rows, m.data, m.ld);
}

// The sparse form of a stored dense matrix. One of no elements is the empty matrix, as
// training makes it: the row starts of its shape would take what a header of many rows and
// no columns asks for, not what the record holds.
SparseMatrix sparseOf(const Matrix& dense) {
  if (dense.rows == 0 || dense.cols == 0) return SparseMatrix();
  SparseMatrix s(dense.rows, dense.cols, SparseMatrix::CompressedRows);
  s.init(dense);
  return s;
}

// The variability of an output layer solved again from the static smoothing data with
// the penalty lambda H: V = sum over i, j of H(i, j) (W_i . W_j), W the weights.
class HDAVariabilityCalculator : public TA::VariabilityCalculator {
 public:
  HDAVariabilityCalculator(int64_t output, const Vector& weights, const HDAStaticSmoothingParameters& record)
      : penalty_(record.penalizedCovariance.rows, record.penalizedCovariance.cols, 0.0),
        covariance_(record.penalizedCovariance),
        cross_(output < 0 ? record.crossCovariance
                          : record.crossCovariance.subarray(0, record.crossCovariance.rows - 1, output, output)),
        mode_(record.mode),
        elasticNet_(record.elasticNetParameters) {
    // One output keeps the elastic-net settings of that output only.
    if (elasticNet_ && output >= 0) {
      // Marks exactly the requested output. An index past the stored penalties marks nothing,
      // output_subarray then returns null, and calculate falls back to the pseudo-inverse.
      std::vector<bool> marks(elasticNet_->penalties.size(), false);
      if (static_cast<std::size_t>(output) < marks.size()) marks[static_cast<std::size_t>(output)] = true;
      elasticNet_.reset(elasticNet_->output_subarray(marks));
    }
    const std::size_t count = record.smoothingMatrices.size();
    // One weight per matrix when the counts agree, otherwise the first weight for all of them.
    // With three matrices, weights (1, 2, 3) give S0 + 2 S1 + 3 S2, while the single weight (2)
    // gives 2 (S0 + S1 + S2).
    const bool perMatrix = static_cast<std::size_t>(weights.size) == count;
    for (std::size_t k = 0; k < count; ++k) {
      const SparseMatrix& s = record.smoothingMatrices[k];
      // The index k still counts a skipped matrix, so the remaining weights stay with their own
      // matrices.
      if (!stored(s)) continue;
      SparseMatrix::daxpy(false, perMatrix ? weights[static_cast<int64_t>(k)] : weights[0], s, penalty_);
    }
  }

  // Solves (covariance + lambda H) W = cross covariance by the method the mode names, with lambda
  // in input[0], and writes a single value made from V to output[0].
  void calculate(const Vector& input, Vector& output, VariabilityCalculationMode kind) override {
    const int64_t q = covariance_.rows, c = cross_.cols;
    // The penalty is added into Q and the factorisation overwrites it, so a clone keeps the
    // covariance intact for the next lambda.
    Matrix Q = covariance_.clone();
    const double lambda = input[0];
    if (lambda != 0.0) linalg::_cblas_daxpy(false, lambda, penalty_, Q);
    Matrix W;
    if (mode_ == HDAStaticSmoothingParameters::ExtendedCholesky ||
        mode_ == HDAStaticSmoothingParameters::CenteredCholesky) {
      bool factored = false;
      try {
        // Failure can show as a false return or as an exception; both mean that Q is not positive
        // definite.
        factored = linalg::dpotrf_l(Q, false);
      } catch (const linalg::NonSPDMatrix&) {
        factored = false;
      }
      if (!factored) {
        // Without a factor there are no weights to measure. Infinity is returned for every kind,
        // before the switch below looks at it.
        output[0] = std::numeric_limits<double>::infinity();
        return;
      }
      W = cross_.clone();
      for (int64_t j = 0; j < c; ++j) {
        // The column has to refer to W's own storage, since the solves work in place and nothing
        // copies the result back.
        Vector column = W.col(j);
        // Forward then back substitution with Q = L L'. For Q = {{4, 2}, {2, 5}}, L is {{2, 0},
        // {1, 2}}; a right side (8, 12) first becomes (4, 4) and then the solution (1, 2).
        linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, Q, column);
        linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, Q, column);
      }
    } else {
      if (mode_ == HDAStaticSmoothingParameters::ElasticNet && elasticNet_) {
        W = Matrix(q, c, 0.0);
        // Needed only to satisfy the call: V depends on the weights alone.
        Vector intercepts(c, 0.0);
        // The stored L1 and L2 penalties act on top of lambda H, which is already in Q. The
        // CblasNoTrans layout gives one row per regressor, as energy expects.
        ElasticNetCV::fit(*elasticNet_, Q, cross_, linalg::CblasNoTrans, W, intercepts);
      } else {
        // Serves both pseudo-inverse modes, and also the elastic-net mode when no settings are
        // left for it.
        symmetricPseudoInverse(Q, cross_, linalg::CblasNoTrans, W);
      }
    }
    // The chunk arithmetic in energy divides by the row count, so an empty system must not reach
    // it.
    const double V = q == 0 ? 0.0 : energy(W);
    double value = 0.0;
    switch (static_cast<int>(kind)) {
      case 0:
        // Rounding can leave V slightly below zero, hence the clamp. fmax also returns 0 when V is
        // NaN.
        value = std::fmax(V, 0.0);
        break;
      case 1:
        // Values up to 1e-5 count as no variability, which keeps the logarithm away from zero and
        // negative arguments.
        value = V <= 1e-5 ? -std::numeric_limits<double>::infinity() : std::log(V);
        break;
      case 2:
        // Unlike the plain logarithm this stays finite at V = 0, where it gives 0.
        value = std::log1p(std::fmax(V, 0.0));
        break;
      default:
        QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid or unsupported variability calculation mode"));
    }
    output[0] = value;
  }

 private:
  // sum over i, j of H(i, j) (W_i . W_j), rows in chunks whose sums are added in order.
  double energy(const Matrix& W) const {
    const int64_t q = W.rows, c = W.cols;
    const int64_t l1 = std::max<int64_t>(toolbox::parallel::l1CacheSize(), 64);
    // Rows per unit follow from the L1 size and q. With 32768 bytes and q = 100 this is 8 * (512 /
    // 100) = 40 rows; the inner max keeps the unit above zero when q exceeds 512.
    const int64_t unit = std::min<int64_t>(q, 8 * std::max<int64_t>(1, (l1 / 64) / q));
    // A fixed share count keeps the chunks, and so the sum, the same on any pool.
    const int64_t shares = 32, k = (q + shares - 1) / shares;
    // Rounds the share up to whole units. For q = 100 and a unit of 40, k is 4 and the candidate
    // 40, so the rows split into 40, 40 and 20.
    const int64_t candidate = (k + unit - 1) / unit * unit;
    // A candidate above two thirds of q would leave only a small remainder, so all rows then form
    // one chunk. For q = 50 and a candidate of 50, 100 >= 150 fails and the chunk is 50.
    const int64_t chunk = 2 * q >= 3 * candidate ? candidate : q;
    const int64_t chunks = (q + chunk - 1) / chunk;
    std::vector<double> partial(static_cast<std::size_t>(chunks), 0.0);
    toolbox::parallel::parallelFor(
        chunks,
        [&](int64_t b, int64_t e) {
          for (int64_t t = b; t < e; ++t) {
            double sum = 0.0;
            for (int64_t i = t * chunk; i < std::min(q, (t + 1) * chunk); ++i)
              for (int64_t j = 0; j < q; ++j) {
                // The dot product runs over the outputs. All pairs (i, j) are visited, so H is not
                // assumed symmetric here.
                double dot = 0.0;
                for (int64_t l = 0; l < c; ++l) dot += W(i, l) * W(j, l);
                sum += penalty_(i, j) * dot;
              }
            // Each chunk writes only its own slot, so the threads need no lock.
            partial[static_cast<std::size_t>(t)] = sum;
          }
        },
        toolbox::parallel::planStaticParFor(chunks, chunk * q * c));
    double V = 0.0;
    for (double p : partial) V += p;
    return V;
  }

  // H, the weighted sum of the smoothing matrices, dense and not yet scaled by lambda. It does not
  // change after construction.
  Matrix penalty_;
  Matrix covariance_;
  // All outputs' columns when the requested output is negative, otherwise just that one.
  Matrix cross_;
  int32_t mode_;
  std::shared_ptr<const ElasticNetCV::ElasticNetParameters> elasticNet_;
};

}  // namespace

// Rows that a mode's matrices must have: 10 regressors need 11 in the extended modes and 10 in the
// others. The -1 for an unknown mode is what validate turns into a refusal.
int64_t HDAStaticSmoothingParameters::coefficientCount(int32_t mode, int64_t regressors) {
  switch (mode) {
    case ExtendedCholesky:
    case ExtendedPseudoInverse:
      return regressors + 1;
    case CenteredCholesky:
    case CenteredPseudoInverse:
    case ElasticNet:
      return regressors;
    default:
      return -1;
  }
}

void HDAStaticSmoothingParameters::validate(int64_t sizeX, int64_t sizeF, int64_t regressors) const {
  const bool noMatrices =
      penalizedCovariance.rows * penalizedCovariance.cols == 0 && crossCovariance.rows * crossCovariance.cols == 0;
  // A record without any matrices passes before its mode or regularization levels are looked at.
  if (noMatrices && smoothingMatrices.empty()) return;
  const int64_t q = coefficientCount(mode, regressors);
  if (q < 0) invalid("Invalid or unsupported mode of linear regression weights calculation.");
  if (penalizedCovariance.rows != q || penalizedCovariance.cols != q)
    invalid((qv::toolbox::text::classicFormat(
                 "Invalid penalized covariance matrix dimensionality: %1%-by-%2% (%3%-by-%3% expected)") %
             penalizedCovariance.rows % penalizedCovariance.cols % q)
                .str());
  if (crossCovariance.rows != q || crossCovariance.cols != sizeF)
    invalid((qv::toolbox::text::classicFormat(
                 "Invalid cross covariance matrix dimensionality: %1%-by-%2% (%3%-by-%4% expected)") %
             crossCovariance.rows % crossCovariance.cols % q % sizeF)
                .str());
  // One smoothing matrix is expected per model input, counting empty ones, which hold the place of
  // an input without a penalty.
  if (static_cast<int64_t>(smoothingMatrices.size()) != sizeX)
    invalid((qv::toolbox::text::classicFormat("Invalid number of smoothing matrices: %1% (%2% expected)") %
             smoothingMatrices.size() % sizeX)
                .str());
  for (std::size_t k = 0; k < smoothingMatrices.size(); ++k) {
    const SparseMatrix& s = smoothingMatrices[k];
    if (stored(s) && (s.rows != q || s.cols != q))
      invalid((qv::toolbox::text::classicFormat(
                   "Invalid dimensionality of smoothing matrix #%4%: %1%-by-%2% (%3%-by-%3% expected)") %
               s.rows % s.cols % q % k)
                  .str());
  }
  // Only NaN is refused; negative and infinite levels pass.
  if (std::isnan(zeroSmoothingRegularization)) invalid("Zero-smoothing regularization level is NaN");
  if (outputwiseSmoothingRegularization.size != sizeF)
    invalid((qv::toolbox::text::classicFormat(
                 "Invalid dimensionality of outputwise smoothing regularization: %1% (%2% expected)") %
             outputwiseSmoothingRegularization.size % sizeF)
                .str());
  for (int64_t i = 0; i < outputwiseSmoothingRegularization.size; ++i)
    if (std::isnan(outputwiseSmoothingRegularization[i])) invalid("Smoothing regularization contains NaN value(s)");
}

void HDAStaticSmoothingParameters::save(vex::qx::IFile* file) const {
  checkStream(file);
  const uint32_t version = kVersion, count = static_cast<uint32_t>(smoothingMatrices.size());
  io::raw_save<uint32_t>(file, 1, &version);
  io::raw_save<uint32_t>(file, 1, &count);
  // Without smoothing matrices the covariances and levels are left out as well; the mode and the
  // elastic-net record follow in either case.
  if (count > 0) {
    // Only the lower triangle is written, so the covariance must be symmetric to survive a round
    // trip.
    linalg::saveTriMatrix(file, linalg::CblasLower, penalizedCovariance);
    linalg::saveMatrix(file, crossCovariance);
    for (const SparseMatrix& s : smoothingMatrices) linalg::saveSparseMatrix(file, s);
    io::raw_save<double>(file, 1, &zeroSmoothingRegularization);
    linalg::saveVector(file, outputwiseSmoothingRegularization);
  }
  // The stream holds the mode as 64 bits, so it is widened here and narrowed again in load.
  const int64_t storedMode = mode;
  io::raw_save<int64_t>(file, 1, &storedMode);
  ElasticNetCV::ElasticNetParameters::save(file, elasticNetParameters.get());
}

HDAStaticSmoothingParameters HDAStaticSmoothingParameters::load(vex::qx::IFile* file) {
  checkStream(file);
  uint32_t version = 0, count = 0;
  io::raw_load<uint32_t>(file, 1, &version);
  if (version < 1 || version > kVersion)
    QV_THROW(
        ex::IOStreamReadError() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("HDAStaticSmoothingParameters load error: invalid version number: %1%") %
             version)
                .str()));
  io::raw_load<uint32_t>(file, 1, &count);
  HDAStaticSmoothingParameters r;
  if (count > 0) {
    // Versions 1 and 2 hold full dense matrices. Version 3 holds lower triangles, whose upper
    // halves must be filled in before use. Version 4 keeps the covariance triangle but stores the
    // smoothing matrices as sparse ones.
    if (version >= 3) {
      linalg::loadTriMatrix(file, linalg::CblasLower, r.penalizedCovariance);
      mirrorStoredTriangle(r.penalizedCovariance);
    } else {
      linalg::loadMatrix(file, r.penalizedCovariance);
    }
    linalg::loadMatrix(file, r.crossCovariance);
    // One matrix after another: a count larger than the stream holds fails at its end.
    for (uint32_t k = 0; k < count; ++k) {
      if (version == 4) {
        SparseMatrix s;
        linalg::loadSparseMatrix(file, s);
        r.smoothingMatrices.push_back(s);
        continue;
      }
      Matrix dense;
      if (version == 3) {
        linalg::loadSparseTriMatrix(file, linalg::CblasLower, dense);
        mirrorStoredTriangle(dense);
      } else {
        linalg::loadMatrix(file, dense);
      }
      r.smoothingMatrices.push_back(sparseOf(dense));
    }
    io::raw_load<double>(file, 1, &r.zeroSmoothingRegularization);
    if (version == 1) {
      double level = 0.0;
      io::raw_load<double>(file, 1, &level);
      // One level per output, made from the stored cross covariance's column count: a
      // matrix without rows stores none of its columns, which justify no such vector.
      const Matrix& cross = r.crossCovariance;
      model::details::requireJustifiedWork(
          static_cast<double>(cross.cols),
          model::details::kJustifiedWorkRatio * static_cast<double>(cross.rows) * static_cast<double>(cross.cols),
          "HDAStaticSmoothingParameters load error: the smoothing levels exceed what the record holds");
      // Version 1 knew a single level for all outputs: with three columns, 0.1 becomes (0.1, 0.1,
      // 0.1).
      r.outputwiseSmoothingRegularization = Vector(cross.cols, level);
    } else {
      linalg::loadVector(file, r.outputwiseSmoothingRegularization);
    }
  }
  // Older records name no mode, so theirs stays the default of a new record.
  if (version >= 3) {
    int64_t storedMode = 0;
    io::raw_load<int64_t>(file, 1, &storedMode);
    // An unknown mode is not refused here but later by validate.
    r.mode = static_cast<int32_t>(storedMode);
  }
  // Takes ownership of the loaded record; the empty one leaves the pointer null.
  if (version == 4) r.elasticNetParameters.reset(ElasticNetCV::ElasticNetParameters::load(file));
  return r;
}

// A negative output selects all outputs together. The weights need at least one entry, because the
// first serves every matrix when the counts differ. The result is a new object, or null when there
// is nothing to penalise.
TA::VariabilityCalculator* HDAStaticSmoothingParameters::createVariabilityCalculator(int64_t output,
                                                                                     const Vector& weights) const {
  if (smoothingMatrices.empty()) return nullptr;
  return new HDAVariabilityCalculator(output, weights, *this);
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
