// Gradient, Gauss-Newton matrix and trust-region steps of the second-order phase.

#include "tarn/hda/training/TrustRegion.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"
#include "linalg/ScaledSquares.h"
#include "linalg/TiledGemm.h"
#include "linalg/YMajorPseudoJacobCollector.h"
#include "linalg/lapack/Lapack.h"
#include "tarn/common/numerics/CART.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/training/LinearRegressionTrainer.h"
#include "tarn/hda/training/RPROPTrainer.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/train/framework/HDAOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Upper limit of points per summation block. It fixes where the gradient sums are cut, so changing
// it changes the rounding of the results, while the number of threads does not.
constexpr int64_t kBlockSize = 128;
// Edge of the tiles of the Gauss-Newton matrix's lower triangle.
constexpr int64_t kTriangleTile = 12;
// The shift is halved only while it is at least this large, which ends the search for a smaller
// one.
constexpr double kMinimalShift = 1e-14;
// Reciprocal condition estimates at or below this value make the triangular solutions go through
// one refinement.
constexpr double kConditionLimit = 1e-8;
// Shared budget of the boundary search: shift updates and failed factorizations both count against
// it.
constexpr int kBoundaryTries = 20;
// Parameters whose gradient component is not above this value, 2 to the power -52, are left out of
// the step norm.
constexpr double kGradientThreshold = 2.220446049250313e-16;

// Writes the derivatives of one point into a Jacobian row (when given) and multiplies the
// gradient terms by them; only the first row of a block is read.
class LocalPseudoJacobCollector : public linalg::SparseBlockMatrixCallback {
 public:
  // The accumulator must arrive filled with the residual-weighted output weights of the point, one
  // per parameter. Each reported derivative then multiplies its own entry. With residual 0.5,
  // weight 0.7 and derivative -2 the entry goes from 0.35 to -0.7. Every parameter has to be
  // reported exactly once: a second report would multiply twice, and a skipped one would leave the
  // bare weight term standing.
  LocalPseudoJacobCollector(int64_t rows, int64_t cols, double* jacobianRow, double* accumulator)
      : rows_(rows), cols_(cols), row_(jacobianRow), accumulator_(accumulator) {}
  int64_t rows() override { return rows_; }
  int64_t cols() override { return cols_; }
  void processBlock(int64_t, int64_t colOffset, int64_t blockRows, int64_t blockCols, const double* data,
                    int64_t) override {
    if (blockRows < 1) return;
    for (int64_t t = 0; t < blockCols; ++t) processElement(0, colOffset + t, data[t]);
  }
  void processElement(int64_t, int64_t col, double value) override {
    if (row_) row_[col] = value;
    accumulator_[col] *= value;
  }

 private:
  int64_t rows_, cols_;
  double* row_;
  double* accumulator_;
};

// The reference cast throws std::bad_cast when the regressors have no tunable parameters. Callers
// go here only after parameterCount() gave a positive number, which rules that out.
const SomeFunctionTunableParameters& tunable(const BasicApproximator& a) {
  return dynamic_cast<const SomeFunctionTunableParameters&>(*a.regressors());
}

double norm2(const Vector& v) { return linalg::cblas_dnrm2(v); }

// The sums of the absolute values above the diagonal of the columns of a, each over the
// rows in increasing order.
std::vector<double> columnSumsAbove(const Matrix& a) {
  const int64_t n = a.rows;
  std::vector<double> sums(static_cast<std::size_t>(n), 0.0);
  // Walking along the rows keeps the memory access sequential. For a 3 x 3 matrix with 2 and -3 in
  // the first row and 4 in the second above the diagonal, the sums are 0, 2 and 7.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i + 1; j < n; ++j) sums[static_cast<std::size_t>(j)] += std::fabs(a(i, j));
  return sums;
}

// The largest absolute row sum of the symmetric matrix whose strict upper triangle a holds
// and whose diagonal is d + shift; above holds columnSumsAbove(a). Row k is summed as the
// part above the diagonal, then the diagonal, then the part after it.
double symmetricNorm(const Matrix& a, const std::vector<double>& above, const Vector& d, double shift) {
  // Only the strict upper triangle of a is read, so the result is the same before and after a
  // factorization has overwritten the rest. For a symmetric matrix the largest row sum is also the
  // 1-norm that the condition estimate needs.
  const int64_t n = a.rows;
  double m = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    double s = above[static_cast<std::size_t>(i)];
    s += std::fabs(d[i] + shift);
    const double* row = a.rowPtr(i);
    for (int64_t j = i + 1; j < n; ++j) s += std::fabs(row[j]);
    m = std::max(m, s);
  }
  return m;
}

// A cache line aligned part of v with room for n doubles (v grows, its values are not
// initialised).
double* alignedPart(std::unique_ptr<double[]>& v, int64_t& size, int64_t n) {
  // Eight spare doubles cover the largest shift to a cache line. Growing replaces the buffer and
  // loses its contents, so callers have to fill it again after each call.
  if (size < n + 8) {
    v.reset(new double[static_cast<std::size_t>(n + 8)]);
    size = n + 8;
  }
  const auto a = reinterpret_cast<std::uintptr_t>(v.get());
  // An address 16 bytes past a cache line gives 48 bytes to skip, that is 6 doubles; an aligned
  // address gives 0 through the second remainder.
  return v.get() + ((64 - a % 64) % 64) / sizeof(double);
}

// C := alpha A'A + beta C on the lower triangle of the n x n matrix C, n the columns of A,
// in the bits cblas_dgemm(true, false, alpha, A, A, beta, C) gives these elements: the
// product engine's packs and kernels with the depth block of the whole product. The
// triangle is cut into square tiles of kTriangleTile; per depth block the column tiles are
// packed once, then each row of tiles packs its own lines and runs the kernels of the tiles
// up to the diagonal, the rows side by side on the pool. The elements above the diagonal
// within the diagonal tiles are written too, those beyond them are not touched.
void lowerGram(double alpha, const Matrix& A, double beta, Matrix& C) {
  namespace ld = linalg::details;
  const int64_t n = A.cols, k = A.rows;
  if (C.rows != n || C.cols != n) QV_THROW(linalg::UnconformedDimensions());
  if (n == 0) return;
  // With n = 125 there are 11 tiles, the last one 5 wide. All tile sizes below are cut with
  // std::min for that reason.
  const int64_t T = kTriangleTile, tiles = (n + T - 1) / T;
  // beta is applied once, before the depth blocks, because the kernels then add one block after
  // another to the same elements. Scaling inside that loop would scale the earlier blocks again.
  for (int64_t b = 0; b < tiles; ++b) {
    const int64_t r0 = b * T, r1 = std::min(n, r0 + T);
    ld::scaleBlock(beta, C.data, C.ld, r0, r1, 0, r1);
  }
  if (alpha == 0.0 || k == 0) return;
  const bool wide = ld::avxSupported();
  const int64_t kb = ld::gemmDepthBlock(true, false, n, n, k);
  const ld::PackedProduct product{wide, true, false, wide && ld::avx512Supported(), n, n, k, kb, alpha,
                                  A.data, A.ld, A.data, A.ld, C.data, C.ld};
  // Packed depth is rounded up to whole vector lanes: a depth of 10 takes 12 with four lanes. The
  // tile size is rounded to 8 doubles so that every packed column tile starts on a cache line,
  // like the first.
  const int64_t L = wide ? 4 : 2, kbp = (kb + L - 1) / L * L;
  const int64_t tileSize = (product.packedColumns(T) * kbp + 7) / 8 * 8, rowSize = product.packedRows(T) * kbp;
  // The caller's own buffer: its thread may run other work of the pool while it waits.
  std::unique_ptr<double[]> columns;
  int64_t columnsSize = 0;
  double* pb = alignedPart(columns, columnsSize, tiles * tileSize);
  const bool parallel = n * n * k / 2 > ld::kSerialWork;
  // Depth blocks run one after another since they all add to the same elements of C, and their
  // order decides the rounding. Within one block each row of tiles writes only its own lines of C,
  // which is what lets the rows run side by side.
  for (int64_t k0 = 0; k0 < k; k0 += kb) {
    const int64_t kc = std::min(kb, k - k0), kcp = (kc + L - 1) / L * L;
    const auto pack = [&](int64_t m) {
      product.packB(m * T, std::min(T, n - m * T), k0, kc, kcp, pb + m * tileSize);
    };
    const auto row = [&](int64_t b) {
      // One buffer per thread, kept between calls. Its contents matter only within a single row,
      // which packs it anew before its kernels read it.
      thread_local std::unique_ptr<double[]> lines;
      thread_local int64_t linesSize = 0;
      double* pa = alignedPart(lines, linesSize, rowSize);
      const int64_t r0 = b * T, h = std::min(T, n - r0);
      product.packA(r0, h, k0, kc, kcp, pa);
      for (int64_t m = 0; m <= b; ++m)
        product.kernels(h, std::min(T, n - m * T), kcp, pa, pb + m * tileSize, C.data + r0 * C.ld + m * T);
    };
    if (!parallel) {
      for (int64_t m = 0; m < tiles; ++m) pack(m);
      for (int64_t b = 0; b < tiles; ++b) row(b);
      continue;
    }
    // All column tiles have to be packed before any row starts, because row b reads the packed
    // tiles 0 to b.
    ld::parallelForDealt(tiles, pack, ld::planStatic(tiles, T * kc));
    ld::parallelForDealt(tiles, row, ld::planStatic(tiles, T * n * kc / 2));
  }
}

// (L L') x = b in place.
void choleskySolve(const Matrix& L, Vector& x) {
  // The first solve gives y from L y = b, the second x from L' x = y. Both read only the lower
  // triangle, so the upper one can go on holding the unfactored matrix.
  linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, L, x);
  linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, L, x);
}

}  // namespace

// Checks the shapes, then settles once how many points the Hessian uses. The references to the
// problem and the approximator are kept, so both have to outlive this object.
TrustRegion::TrustRegion(const ApproximationProblemDefinition& problem, BasicApproximator& approximator)
    : problem_(problem), approximator_(approximator) {
  const Sample& train = problem_.samples.trainSample;
  const int64_t N = train.inputs.rows;
  order_.resize(static_cast<std::size_t>(std::max<int64_t>(N, 0)));
  for (int64_t i = 0; i < N; ++i) order_[static_cast<std::size_t>(i)] = i;
  // selectHessianSampleSize() shuffles before it has a result, and the shuffle reads this member.
  // Setting it to N first makes that shuffle the plain one.
  hessianSize_ = N;
  if (!conformedSubsample(train) || !conformedSubsample(problem_.samples.testSample))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Unconformed train dataset"));
  const Sample& whole = problem_.samples.wholeSample;
  if (whole.outputs.cols != approximator_.sizeF() || whole.inputs.cols != approximator_.sizeX())
    QV_THROW(linalg::UnconformedDimensions());
  hessianSize_ = selectHessianSampleSize();
  if (hessianSize_ < N && problem_.progress)
    if (vex::qx::ILog* log = problem_.progress->rootLog())
      log->log(vex::qx::ILog::Debug,
               (qv::toolbox::text::classicFormat("Using reduced hessian calculation (%d / %d)") % hessianSize_ % N)
                   .str()
                   .c_str());
}

TrustRegion::~TrustRegion() = default;

// Regressors without tunable parameters count as 0 instead of failing; the calculations then give
// empty results.
int64_t TrustRegion::parameterCount() const {
  const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(approximator_.regressors().get());
  return t ? t->tunableParametersCount() : 0;
}

// Picks the smallest deviation among up to six sample sizes. Each size is judged by how closely
// the mean Hessian diagonal over its first points matches the mean over all N, relative to the sum
// of the latter. Returns N when reduction is not allowed.
int64_t TrustRegion::selectHessianSampleSize() {
  const int64_t N = static_cast<int64_t>(order_.size());
  // Runs even when no reduction follows, so it always advances the shared generator. Moving it
  // behind the check would change every random number drawn later.
  shuffleSample();
  double minimal = 1.0, ratio = 1.0;
  const Sample& whole = problem_.samples.wholeSample;
  if (!checkHessianReduction(problem_, *approximator_.regressors(), whole.inputs.cols, whole.outputs.cols, minimal,
                             ratio) ||
      minimal >= 1.0)
    return N;
  const double e = minimal, count = static_cast<double>(N);
  std::set<int64_t> candidates;
  // Six evenly spaced fractions from e to ratio. With e = 0.25, ratio = 0.875 and N = 800 they
  // give 200, 300, 400, 500, 600 and 700 points. The set removes equal sizes and sorts them, which
  // the running sum below relies on.
  for (int u = 0; u <= 5; ++u) candidates.insert(static_cast<int64_t>(std::ceil((u * (ratio - e) / 5 + e) * count)));
  Vector V = estimateHessianDiagonal(0, N);
  double S = 0.0;
  for (int64_t k = 0; k < V.size; ++k) {
    V[k] /= count;
    S += V[k];
  }
  // Only a deviation under one percent can choose a size. If none gets there, the largest
  // candidate stays.
  double best = 0.01;
  int64_t result = *candidates.rbegin();
  Vector D(V.size, 0.0);
  int64_t done = 0;
  for (const int64_t J : candidates) {
    // The estimate is a plain sum over points, so adding the range from done to J extends the
    // previous sum and no point is evaluated twice for the candidates.
    const Vector part = estimateHessianDiagonal(done, J);
    for (int64_t k = 0; k < D.size; ++k) D[k] += part[k];
    done = J;
    double deviation = 0.0;
    for (int64_t k = 0; k < D.size; ++k) deviation += std::fabs(D[k] / static_cast<double>(J) - V[k]);
    deviation /= S;
    // Each hit lowers the bar, so a larger size wins only if it is strictly closer. When S is 0
    // the deviation is not a number, the comparison is false and the largest candidate stays.
    if (deviation < best) {
      result = J;
      best = deviation;
    }
  }
  return result;
}

// Reorders order_ so that its first hessianSize_ positions are the Hessian points. Either the
// whole order is shuffled uniformly, or the rows are dealt out leaf by leaf from a regression
// tree, which spreads the chosen points over the regions of the input space.
void TrustRegion::shuffleSample() {
  const int64_t N = static_cast<int64_t>(order_.size());
  random_generator& g = *problem_.generator;
  if (hessianSize_ == 0 || hessianSize_ == N || hda_options::TRSimpleShuffling.readAndValidate(problem_.options)) {
    for (int64_t k = N; k >= 2; --k) {
      double u;
      // The index below must stay under k, so u has to be less than 1. With k = 10 and u = 0.37
      // positions 9 and 3 are swapped. The shuffle starts from the present order, not from the
      // identity.
      do u = static_cast<double>(g()) / 4294967296.0;
      while (u >= 1.0);
      std::swap(order_[static_cast<std::size_t>(k - 1)],
                order_[static_cast<std::size_t>(std::floor(static_cast<double>(k) * u))]);
    }
    return;
  }
  // The tree depends on the training sample and on hessianSize_, so it is built on first use and
  // its leaf order is kept for later shuffles.
  if (!cartOrder_) {
    const Sample& train = problem_.samples.trainSample;
    CartTreeBuilder::SETTINGS settings;
    // hessianSize_ is neither 0 nor N on this path, which keeps the divisor positive. N = 10000
    // with 500 Hessian points gives leaves of at least 21 points; N = 600 with 200 gives 4, raised
    // to 8.
    settings.minLeafSize =
        static_cast<uint64_t>(std::max<int64_t>(8, N / std::min(N - hessianSize_, hessianSize_) + 1));
    std::unique_ptr<CartTreeBuilder::PARTITION> partition(
        CartTreeBuilder::buildPartition(train.inputs, train.outputs, settings));
    cartOrder_ = std::make_shared<std::vector<int64_t>>();
    for (const auto& [begin, count] : partition->leaves)
      for (int64_t t = 0; t < count; ++t) cartOrder_->push_back(partition->order[static_cast<std::size_t>(begin + t)]);
  }
  // Rows go to the front with probability hessianSize_ / N and to the back otherwise. The number
  // sent to the front varies from call to call, but the first hessianSize_ positions are used
  // regardless, so the row at the border may come from either side. The two indices cannot cross
  // while cartOrder_ holds N rows.
  int64_t front = 0, back = N - 1;
  for (const int64_t e : *cartOrder_) {
    // Two draws make one 53-bit fraction: 21 bits from the first and 32 from the second, scaled
    // into the range from 0 to below 1. Swapping the draws would change the sequence for a given
    // seed.
    const uint32_t low = g() >> 11, high = g();
    const double u = (static_cast<double>(low) + static_cast<double>(high) * 2097152.0) / 9007199254740992.0;
    if (static_cast<double>(hessianSize_) >= u * static_cast<double>(N))
      order_[static_cast<std::size_t>(front++)] = e;
    else
      order_[static_cast<std::size_t>(back--)] = e;
  }
}

// Row k holds the output weights of the regressor that parameter k belongs to. An owner below 0
// gives a zero row, and that parameter then gets a zero gradient and zero Hessian entries.
Matrix TrustRegion::collectOutputWeights() const {
  const std::vector<int64_t> owner = parameterOwners(approximator_);
  const int64_t n = static_cast<int64_t>(owner.size()), ny = approximator_.sizeF();
  const Matrix& W = approximator_.weights();
  Matrix P(n, ny);
  for (int64_t k = 0; k < n; ++k)
    for (int64_t j = 0; j < ny; ++j) {
      const int64_t b = owner[static_cast<std::size_t>(k)];
      P(k, j) = b < 0 ? 0.0 : W(j, b);
    }
  return P;
}

// For parameter k the result is twice the sum of its squared derivatives over the points at
// positions first to last - 1, times the sum of its squared output weights. It is not divided by
// the number of points; the caller does that. An empty range gives zeros.
Vector TrustRegion::estimateHessianDiagonal(int64_t first, int64_t last) const {
  const int64_t n = parameterCount();
  Vector d(n, 0.0);
  if (n == 0 || first >= last) return d;
  const Matrix P = collectOutputWeights();
  const SomeFunction& inner = *approximator_.regressors();
  const auto& t = tunable(approximator_);
  const Matrix& X = problem_.samples.trainSample.inputs;
  const int64_t count = last - first, threads = linalg::details::threadsNumber();
  // Up to 16 threads the cut into chunks does not depend on the thread count, and neither does the
  // rounding. With 600 points the length is 19, rounded up to 24, which makes 25 chunks.
  const int64_t wanted = threads < 17 ? 32 : 2 * threads;
  int64_t length = (count + wanted - 1) / wanted;
  length = (length + 7) / 8 * 8;
  // Fewer than one and a half chunks of points are taken as one. Ten points would get length 8,
  // and since 20 is less than 24 they form a single chunk.
  if (2 * count < 3 * length) length = count;
  const int64_t chunks = (count + length - 1) / length;
  // Per chunk and parameter the scale and scaled sum of squares of the derivatives.
  Matrix scale(chunks, n, 0.0), sums(chunks, n, 1.0);
  linalg::details::parallelFor(
      chunks,
      [&](int64_t b, int64_t e) {
        std::vector<double> values(static_cast<std::size_t>(n)), phi(static_cast<std::size_t>(inner.sizeF()));
        for (int64_t c = b; c < e; ++c) {
          const int64_t i0 = first + c * length, i1 = std::min(last, i0 + length);
          for (int64_t i = i0; i < i1; ++i) {
            const double* x = X.rowPtr(order_[static_cast<std::size_t>(i)]);
            inner.calc(x, 1, phi.data(), 1, nullptr, 0, GradientFMajor);
            YMajorPseudoJacobCollector collector(inner.sizeF(), n, values.data(), 1, nullptr, 0, true);
            t.calculateParametersJacobian(x, 1, collector, GradientFMajor, phi.data(), 1);
            for (int64_t k = 0; k < n; ++k) {
              const double a = std::fabs(values[static_cast<std::size_t>(k)]);
              if (a != 0.0) linalg::details::foldScaledSquare(a, scale(c, k), sums(c, k));
            }
          }
        }
      },
      linalg::details::planStatic(chunks, length * n));
  // The chunk norms are joined in chunk order on the calling thread. Chunk norms 3 and 4 give tk =
  // 5, and output weights 0.6 and 0.8 give a squared sum of 1, so the entry is 50. Working with
  // scales avoids overflow while the squares are summed.
  for (int64_t k = 0; k < n; ++k) {
    double s = 0.0, q = 1.0, pn = 0.0;
    for (int64_t c = 0; c < chunks; ++c) {
      const double norm = scale(c, k) == 0.0 ? 0.0 : scale(c, k) * std::sqrt(sums(c, k));
      if (norm != 0.0) linalg::details::foldScaledSquare(norm, s, q);
    }
    const double tk = s == 0.0 ? 0.0 : s * std::sqrt(q);
    for (int64_t j = 0; j < P.cols; ++j) pn += P(k, j) * P(k, j);
    const double v = tk * std::sqrt(pn);
    d[k] = 2.0 * v * v;
  }
  return d;
}

// Fills gradient_ from all N points and hessian_ from the first hessianSize_ of the order. J'J is
// formed from unweighted regressor derivatives, reduced by the projection on Q when one is given,
// and then multiplied element by element by the products of output weights. values may hold
// regressor values per training row, which saves evaluating them again.
void TrustRegion::calculateHessian(const Matrix& Q, const Matrix* values) {
  const int64_t n = parameterCount(), N = static_cast<int64_t>(order_.size()), nH = hessianSize_;
  if (hessian_.rows != n || hessian_.cols != n) hessian_ = Matrix(n, n);
  // With Hessian points the lower triangle is overwritten and mirrored below.
  if (n == 0 || nH == 0) hessian_.fill(0.0);
  gradient_ = Vector(n, 0.0);
  // A reduced Hessian gets a new choice of points in every call, so two calls with the same model
  // can give different matrices.
  if (nH < N) shuffleSample();
  const Matrix P = collectOutputWeights();
  const SomeFunction& inner = *approximator_.regressors();
  const int64_t p = inner.sizeF(), ny = approximator_.sizeF();
  const bool project = Q.rows > 0 && Q.cols > 0;
  // Stored values of the wrong shape are ignored and the regressors are evaluated instead; a wrong
  // Q is refused in the next line.
  if (values && (values->rows != N || values->cols != p)) values = nullptr;
  if (project && Q.rows != p + 1) QV_THROW(linalg::UnconformedDimensions());
  if (n > 0) {
    const auto& t = tunable(approximator_);
    const Sample& train = problem_.samples.trainSample;
    const Matrix& W = approximator_.weights();
    const Vector& bias = approximator_.bias();
    // The block count depends on N and nH only. With N = 600 and nH = 200 there are 2 and 4 blocks
    // needed, so L = 4 with K = 50 Hessian points and K2 = 100 others in each.
    const int64_t L =
        std::max<int64_t>(1, std::max((nH + kBlockSize - 1) / kBlockSize, (N - nH + kBlockSize - 1) / kBlockSize));
    const int64_t K = (nH + L - 1) / L, K2 = (N - nH + L - 1) / L;
    // The Jacobian rows and the regressor rows of the Hessian points keep their storage
    // from one iteration to the next.
    if (jacobian_.rows != nH || jacobian_.cols != n) jacobian_ = Matrix(nH, n);
    // The collector writes only the derivatives it is given, so values of the previous call must
    // not remain.
    jacobian_.fill(0.0);
    if (project && (regressorRows_.rows != nH || regressorRows_.cols != p + 1)) regressorRows_ = Matrix(nH, p + 1);
    Matrix& J = jacobian_;
    Matrix& Phi = regressorRows_;
    Matrix blockSums(L, n, 0.0);
    // The gradient terms of the point at position i of the order into a, its Jacobian row
    // into J and its regressors into Phi when it is a Hessian point.
    const auto pointTerms = [&](int64_t i, std::vector<double>& phi, std::vector<double>& r, double* a) {
      // J, Phi and the point terms are indexed by the position i, the sample and the given values
      // by the row behind it. Mixing the two goes unnoticed until the order is shuffled.
      const int64_t row = order_[static_cast<std::size_t>(i)];
      const double* x = train.inputs.rowPtr(row);
      // The last regressor is the constant 1, which is why Q must have p + 1 rows.
      phi[static_cast<std::size_t>(p)] = 1.0;
      if (values)
        std::copy(values->rowPtr(row), values->rowPtr(row) + p, phi.begin());
      else
        inner.calc(x, 1, phi.data(), 1, nullptr, 0, GradientFMajor);
      if (project && i < nH) std::copy(phi.begin(), phi.end(), Phi.rowPtr(i));
      for (int64_t j = 0; j < ny; ++j) {
        double f = bias[j];
        for (int64_t c = 0; c < p; ++c) f += W(j, c) * phi[static_cast<std::size_t>(c)];
        r[static_cast<std::size_t>(j)] = f - train.outputs(row, j);
      }
      std::fill(a, a + n, 0.0);
      for (int64_t j = 0; j < ny; ++j) {
        const double rj = r[static_cast<std::size_t>(j)];
        if (rj == 0.0) continue;
        for (int64_t k = 0; k < n; ++k) a[k] += rj * P(k, j);
      }
      // Points after the first nH get no Jacobian row and contribute to the gradient only. The
      // collector turns the weighted residuals in a into gradient terms.
      LocalPseudoJacobCollector collector(p, n, i < nH ? J.rowPtr(i) : nullptr, a);
      t.calculateParametersJacobian(x, 1, collector, GradientFMajor, phi.data(), 1);
    };
    // Block l's points in their order: its Hessian points, then its others.
    const auto forBlock = [&](int64_t l, const auto& body) {
      // With the sizes 600 and 200 from above, block 1 takes positions 50 to 99 and 300 to 399.
      // The upper limits cut the last blocks, and a block beyond the end is empty.
      for (int64_t i = l * K; i < std::min((l + 1) * K, nH); ++i) body(i);
      for (int64_t i = nH + l * K2; i < std::min(nH + (l + 1) * K2, N); ++i) body(i);
    };
    const int64_t pointCost = n * std::max<int64_t>(1, train.inputs.cols);
    if (!spreadsPointTerms(N, pointCost, L)) {
      linalg::details::parallelFor(
          L,
          [&](int64_t b, int64_t e) {
            std::vector<double> phi(static_cast<std::size_t>(p + 1)), a(static_cast<std::size_t>(n)),
                r(static_cast<std::size_t>(ny));
            for (int64_t l = b; l < e; ++l) {
              double* sum = blockSums.rowPtr(l);
              forBlock(l, [&](int64_t i) {
                pointTerms(i, phi, r, a.data());
                for (int64_t k = 0; k < n; ++k) sum[k] += a[static_cast<std::size_t>(k)];
              });
            }
          },
          linalg::details::planStatic(L, kBlockSize * pointCost));
    } else {
      // Fewer blocks than threads: the terms of every point side by side, then the block
      // sums by pieces of columns, each adding the same terms in the same order as above.
      if (pointTerms_.rows != N || pointTerms_.cols != n) pointTerms_ = Matrix(N, n);
      spreadPointTerms(
          N, n, L, pointCost, kBlockSize,
          [&](int64_t b, int64_t e) {
            std::vector<double> phi(static_cast<std::size_t>(p + 1)), r(static_cast<std::size_t>(ny));
            for (int64_t i = b; i < e; ++i) pointTerms(i, phi, r, pointTerms_.rowPtr(i));
          },
          [&](int64_t l, int64_t c0, int64_t c1) {
            double* sum = blockSums.rowPtr(l);
            forBlock(l, [&](int64_t i) {
              const double* a = pointTerms_.rowPtr(i);
              for (int64_t k = c0; k < c1; ++k) sum[k] += a[k];
            });
          });
    }
    // Adding the blocks in index order on the calling thread makes the sum independent of which
    // thread finished first.
    for (int64_t l = 0; l < L; ++l)
      for (int64_t k = 0; k < n; ++k) gradient_[k] += blockSums(l, k);
    if (nH > 0) {
      // Only the lower triangle is formed: the scaling below reads it and mirrors it.
      lowerGram(1.0, J, 0.0, hessian_);
      // With R = Phi'J and U = Q'R this subtracts U'U from J'J. When the columns of Phi Q are
      // orthonormal, that removes the part of the derivatives which the regressors and the
      // constant can already represent. J itself stays unchanged.
      if (project) {
        Matrix R(p + 1, n), U(Q.cols, n);
        linalg::cblas_dgemm(true, false, 1.0, Phi, J, 0.0, R);
        linalg::cblas_dgemm(true, false, 1.0, Q, R, 0.0, U);
        lowerGram(-1.0, U, 1.0, hessian_);
      }
      const double scaleH = 2.0 / static_cast<double>(nH);
      linalg::details::parallelFor(
          n,
          [&](int64_t b, int64_t e) {
            for (int64_t k = b; k < e; ++k)
              for (int64_t l = 0; l <= k; ++l) {
                // The sum over the outputs enters here as a factor, so one matrix product serves
                // any number of outputs. Each task writes only its own rows of the lower triangle.
                double s = 0.0;
                for (int64_t j = 0; j < ny; ++j) s += P(k, j) * P(l, j);
                hessian_(k, l) = scaleH * hessian_(k, l) * s;
              }
          },
          linalg::details::planStatic(n, n * ny));
      linalg::copyLowerToUpper(n, hessian_.data, hessian_.ld);
    }
    linalg::scaleSafely(n, static_cast<double>(N) / 2.0, gradient_.data, gradient_.stride);
  }
  // The factorization overwrites the diagonal and the lower triangle. The upper triangle and this
  // copy are all that is needed to bring the matrix back.
  savedDiagonal_ = Vector(n);
  for (int64_t k = 0; k < n; ++k) savedDiagonal_[k] = hessian_(k, k);
  // The cached column sums belong to the previous matrix and have to go before the next solve.
  normColumns_.clear();
  // Status 0 means no matrix yet, 1 an intact symmetric Hessian, and 2 a Cholesky factor in the
  // lower triangle and diagonal with the Hessian still above it.
  status_ = 1;
}

// Rebuilds the diagonal from the saved copy and the lower triangle from the upper. This discards
// the factor, so anything that needs it must run first or solve again.
void TrustRegion::restoreHessian() {
  switch (status_) {
    case 1:
      return;
    case 2: {
      const int64_t n = hessian_.rows;
      for (int64_t i = 0; i < n; ++i) {
        hessian_(i, i) = savedDiagonal_[i];
        for (int64_t j = i + 1; j < n; ++j) hessian_(j, i) = hessian_(i, j);
      }
      status_ = 1;
      return;
    }
    case 0:
      QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Hessian matrix hasn't been initialized"));
    default: {
      ex::UnknownEnumerator e;
      QV_THROW(e << ex::ErrName("internal Hessian matrix status") << ex::ErrValue(std::to_string(status_)));
    }
  }
}

// Returns the member itself, not a copy. A later solve overwrites part of what the reference
// shows.
const Matrix& TrustRegion::hessian() {
  restoreHessian();
  return hessian_;
}

// Solves (H + mu I) s = -g by a Cholesky factorization. On success the factor stays in hessian_
// for fitStepToBoundary(). If the shifted matrix is not positive definite it returns false with
// the Hessian restored and step untouched.
bool TrustRegion::solveShifted(double mu, Vector& step) {
  restoreHessian();
  const int64_t n = hessian_.rows;
  if (normColumns_.size() != static_cast<std::size_t>(hessian_.rows)) normColumns_ = columnSumsAbove(hessian_);
  const double anorm = symmetricNorm(hessian_, normColumns_, savedDiagonal_, mu);
  for (int64_t i = 0; i < n; ++i) hessian_(i, i) += mu;
  // Set before the factorization, so that a failure halfway is still undone by restoreHessian().
  status_ = 2;
  bool ok = false;
  try {
    ok = linalg::dpotrf_l(hessian_, false);
  } catch (const linalg::NonSPDMatrix&) {
    ok = false;
  } catch (const linalg::SingularMatrix&) {
    ok = false;
  }
  // A factorization can finish with NaN or infinite pivots; these count as failure too.
  if (ok)
    for (int64_t i = 0; i < n && ok; ++i) ok = std::isfinite(hessian_(i, i)) && hessian_(i, i) > 0.0;
  if (!ok) {
    restoreHessian();
    return false;
  }
  Vector s(n);
  for (int64_t k = 0; k < n; ++k) s[k] = -gradient_[k];
  choleskySolve(hessian_, s);
  const double rc = n > 0 ? linalg::dpocon(linalg::CblasLower, hessian_, anorm) : 1.0;
  // Kept with its shift so that fitStepToBoundary() can reuse the condition estimate instead of
  // computing it again.
  factorShift_ = mu;
  factorCondition_ = rc;
  if (rc <= kConditionLimit) {
    // One refinement: r = g + (H + mu I) s over the upper triangle, which still holds H.
    Vector factorDiagonal(n), r(n);
    // The product needs the true diagonal of H + mu I, which the factor occupies. It is put in for
    // the product and the factor's diagonal is put back before the second solve.
    for (int64_t i = 0; i < n; ++i) {
      factorDiagonal[i] = hessian_(i, i);
      hessian_(i, i) = savedDiagonal_[i] + mu;
    }
    linalg::cblas_dsymv(linalg::CblasUpper, 1.0, hessian_, s, 0.0, r);
    for (int64_t i = 0; i < n; ++i) {
      r[i] += gradient_[i];
      hessian_(i, i) = factorDiagonal[i];
    }
    choleskySolve(hessian_, r);
    for (int64_t i = 0; i < n; ++i) s[i] -= r[i];
  }
  step = s;
  return true;
}

// Adjusts lambda_ and leaves the matching step, shortened to the radius if needed. A failed
// factorization doubles lambda_ until one succeeds, which needs a positive start value. Otherwise
// lambda_ is halved while the step fits. With radius 1 and step lengths 0.5, 0.8 and 1.3 at 0.4,
// 0.2 and 0.1, it ends at 0.1 and the last step goes to the boundary search. Returns whether the
// step was too long.
bool TrustRegion::calculateStep(double radius, Vector& step) {
  if (!solveShifted(lambda_, step)) {
    do {
      lambda_ *= 2;
      if (!std::isfinite(lambda_)) throw RegularizationOverflow();
    } while (!solveShifted(lambda_, step));
  } else {
    while (lambda_ >= kMinimalShift) {
      if (norm2(step) > radius) break;
      if (!solveShifted(lambda_ / 2, step)) {
        // The failed attempt destroyed the factor for lambda_, and the boundary search may need
        // it, so the solve is repeated.
        solveShifted(lambda_, step);
        break;
      }
      lambda_ /= 2;
    }
  }
  const bool restricted = norm2(step) > radius;
  if (restricted) fitStepToBoundary(radius, step);
  bool finite = true;
  for (int64_t k = 0; k < step.size && finite; ++k) finite = std::isfinite(step[k]);
  // A step with NaN or infinite entries is replaced by the steepest descent direction of length 1,
  // whatever the radius.
  if (!finite) {
    const double g = norm2(gradient_);
    step = Vector(gradient_.size);
    for (int64_t k = 0; k < step.size; ++k) step[k] = -gradient_[k] / g;
  }
  return restricted;
}

// Raises the shift until the step length lies between radius / gamma and radius. This is Newton's
// method on the reciprocal of the step length, aimed at the lower end. lambda_ itself is not
// changed; only the local mu moves.
void TrustRegion::fitStepToBoundary(double radius, Vector& step) {
  const double gamma = hda_options::TRGamma.readAndValidate(problem_.options);
  const double delta = radius / gamma;
  double mu = lambda_;
  const int64_t n = hessian_.rows;
  // The factor of the last solve is usually the one for lambda_, whose estimate is known.
  const double rc =
      n > 0 && status_ == 2
          ? (factorShift_ == lambda_
                 ? factorCondition_
                 : linalg::dpocon(linalg::CblasLower, hessian_,
                                  symmetricNorm(hessian_, normColumns_, savedDiagonal_, lambda_)))
          : 1.0;
  int tries = 0;
  for (;;) {
    const double length = norm2(step);
    if (length >= delta && length <= radius) return;
    if (status_ != 2) return;
    Vector q = step.clone();
    // One forward solve is enough: the squared length of q equals s'(H + mu I)^-1 s, which gives
    // the derivative of the step length with respect to mu.
    linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, hessian_, q);
    if (rc <= kConditionLimit) {
      // The remainder L q - step is solved for and subtracted, the same correction that
      // solveShifted() applies to the step.
      Vector e = q.clone();
      linalg::cblas_dtrmv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, hessian_, e);
      for (int64_t k = 0; k < n; ++k) e[k] -= step[k];
      linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, hessian_, e);
      for (int64_t k = 0; k < n; ++k) q[k] -= e[k];
    }
    const double ratio = length / norm2(q);
    // With radius 1 and gamma 2 the target is 0.5. A step of length 2 with a q of length 4 raises
    // mu by 0.25 * 3 = 0.75. A step shorter than the target lowers mu.
    mu += ratio * ratio * (length / delta - 1);
    // Below lambda_ the search stops and the present step stands, even if it is shorter than the
    // target.
    if (mu < lambda_) return;
    if (++tries >= kBoundaryTries) return;
    // A failed solve leaves step as it was, so running out of tries here returns the last step
    // that was solved.
    while (!solveShifted(mu, step)) {
      if (++tries >= kBoundaryTries) return;
      mu *= 2;
    }
  }
}

// The decrease of the quadratic model with the term for lambda_ included. With g's = -3, s'Hs = 2,
// s's = 1 and lambda_ = 0.5 it is 3 - 1 - 0.25 = 1.75. The product reads the full matrix, so the
// factor is given up first.
double TrustRegion::predictedDecrease(const Vector& step) {
  restoreHessian();
  const int64_t n = step.size;
  Vector Hs(n);
  linalg::cblas_dgemv(false, 1.0, hessian_, step, 0.0, Hs);
  double gs = 0.0, sHs = 0.0, ss = 0.0;
  for (int64_t k = 0; k < n; ++k) {
    gs += gradient_[k] * step[k];
    sHs += step[k] * Hs[k];
    ss += step[k] * step[k];
  }
  return -(gs + 0.5 * sHs + 0.5 * lambda_ * ss);
}

// Root mean square of the step over the parameters with a noticeable gradient. For gradient (1, 0,
// 2) and step (3, 9, 4) the 9 is skipped and the result is the root of 25 / 2, about 3.54. With no
// such parameter it is 0.
double TrustRegion::stepNorm(const Vector& step) const {
  double s = 0.0, q = 1.0;
  int64_t count = 0;
  for (int64_t k = 0; k < gradient_.size && k < step.size; ++k) {
    // Written as a negated comparison so that a NaN gradient component is skipped as well.
    if (!(std::fabs(gradient_[k]) > kGradientThreshold)) continue;
    ++count;
    const double a = std::fabs(step[k]);
    if (a != 0.0) linalg::details::foldScaledSquare(a, s, q);
  }
  if (count == 0 || s == 0.0) return 0.0;
  return s * std::sqrt(q) / std::sqrt(static_cast<double>(count));
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
