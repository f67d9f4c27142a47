// The multi-fidelity calculator's copy, predicates and posterior: the joint covariance of all
// levels' training values per output, its block Cholesky factor, the posterior weights, the
// regularization search that answers a factorization failure, and the table of covariance
// weights evaluation uses.

#include "tarn/gp/multifidelity/MFGPCalculator.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using linalg::BlockTriangularMatrix;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Optional matrices, such as the noise variances, count as absent when either dimension is zero.
bool hasCells(const Matrix& m) { return m.rows > 0 && m.cols > 0; }

// The lowest log regularization the search bisects from when a level has none.
const double kSearchFloor = 0.5 * std::log(2.220446049250313e-16);

// Per output: the kernel and trend shares s_k and t_k and the coarse coefficients rho_l.
struct OutputWeights {
  // The shares are relative to one total over all levels and both kinds, so together they sum to
  // one. Two levels with log magnitude 0 and no trends get s = {0.5, 0.5} and t = {0, 0}.
  std::vector<double> s, t, rho;
  OutputWeights(const std::vector<MFGPCalculator::LevelData>& levels, int64_t o) {
    const size_t L = levels.size();
    s.resize(L);
    t.resize(L);
    rho.assign(L, 1.0);
    double total = 0.0;
    for (size_t k = 0; k < L; ++k) {
      s[k] = std::exp(2.0 * levels[k].covarianceParameters.logCovarianceMagnitude[o]);
      t[k] = MFGPCalculator::trendVariance(levels[k], o);
      total += s[k] + t[k];
    }
    linalg::scaleSafely(static_cast<int64_t>(L), total, s.data(), 1);
    linalg::scaleSafely(static_cast<int64_t>(L), total, t.data(), 1);
    // Coefficient l links level l to level l + 1, so the top level has none; its rho stays 1 and
    // its coarseCoefficient, which shapesFit leaves unchecked, is not read.
    for (size_t l = 0; l + 1 < L; ++l) rho[l] = levels[l].coarseCoefficient[o];
  }
  // rho_a rho_{a+1} ... rho_{b-1}; 1 when a >= b.
  double P(int64_t a, int64_t b) const {
    // With rho = {0.8, 0.5, 1}, P(0, 2) is 0.4 and P(1, 2) is 0.5, so w(0, 1, 2) is 0.8 * 0.4 *
    // s[0] = 0.32 s[0].
    double p = 1.0;
    for (int64_t l = a; l < b; ++l) p *= rho[static_cast<size_t>(l)];
    return p;
  }
  // The weight of K_k in the covariance of the level-a and level-b processes.
  double w(int64_t k, int64_t a, int64_t b) const { return P(k, a) * P(k, b) * s[static_cast<size_t>(k)]; }
  // The weight of T_k there.
  double wt(int64_t k, int64_t a, int64_t b) const { return P(k, a) * P(k, b) * t[static_cast<size_t>(k)]; }
};

// The trend covariance of level k's trend between point i of level a and point j of level
// b (k <= a, b), from the regressors.
double trendCovariance(const MFGPCalculator::LevelData& trended, int64_t k, int64_t a, int64_t i, int64_t b,
                       int64_t j) {
  // The regressor list of level k starts at level k itself, hence the offset: for k = 1, the
  // points of level 2 are in element 1. fillTrendRegressors must have run for the current training
  // points.
  const Matrix& Ra = trended.trendRegressors[static_cast<size_t>(a - k)];
  const Matrix& Rb = trended.trendRegressors[static_cast<size_t>(b - k)];
  double sum = 0.0;
  for (int64_t q = 0; q < Ra.cols; ++q) sum += Ra(i, q) * Rb(j, q);
  return trended.trendCovarianceScale * sum;
}

}  // namespace

// The covariance blocks of one posterior computation: K_k(X_i, X_j) for k <= i <= j and, in
// sparse mode, K_k(X_i, F_j) for k <= min(i, j).
struct MFGPCalculator::Factorization {
  // Both tables are full L x L x L cubes for simple indexing; combinations that are not computed
  // stay empty matrices. With L = 3, index(1, 1, 2) is (1 * 3 + 1) * 3 + 2 = 14.
  int64_t L = 0;
  std::vector<Matrix> base, sample;
  size_t index(int64_t k, int64_t i, int64_t j) const { return static_cast<size_t>((k * L + i) * L + j); }

  // The kernels are evaluated here once, without weights, because they do not depend on the
  // output. The regularization search changes noise parameters alone, so the same tables serve
  // every output and every attempt.
  Factorization(const MFGPCalculator& c, bool sparse) : L(c.levelCount()) {
    base.resize(static_cast<size_t>(L * L * L));
    if (sparse) sample.resize(base.size());
    for (int64_t k = 0; k < L; ++k) {
      std::unique_ptr<CovarianceCalculator> K(c.createCovarianceCalculator(static_cast<uint64_t>(k)));
      for (int64_t i = k; i < L; ++i)
        for (int64_t j = k; j < L; ++j) {
          const Matrix& Xi = c.levels[static_cast<size_t>(i)].trainPoints;
          // A kernel block for j < i is the transpose of the stored one, and cross() reads it that
          // way. Sample blocks pair two different point sets, so they have no such mirror and are
          // stored for both orders.
          if (j >= i) {
            Matrix& out = base[index(k, i, j)];
            K->batchCalc(linalg::CblasRowwise, Xi, linalg::CblasRowwise, c.levels[static_cast<size_t>(j)].trainPoints,
                         out);
          }
          const auto& data = c.levels[static_cast<size_t>(j)].sparseData;
          if (sparse && data && data->samplePoints.rows > 0)
            K->batchCalc(linalg::CblasRowwise, Xi, linalg::CblasRowwise, data->samplePoints, sample[index(k, i, j)]);
        }
    }
  }

  // C_ab = sum over k <= min(a, b) of w(k, a, b) K_k(X_a, X_b) (n_a x n_b), or with the
  // sample points of level b as the second set.
  Matrix cross(const OutputWeights& w, int64_t a, int64_t b, int64_t rows, int64_t cols, bool samples) const {
    // Only kernels are summed here, no trend part: shapesFit rejects a level trend in a sparse
    // calculator, and the dense path adds trends itself. The caller must not ask for samples of a
    // level that has none, as that table slot is empty.
    Matrix out(rows, cols, 0.0);
    for (int64_t k = 0; k <= std::min(a, b); ++k) {
      const double weight = w.w(k, a, b);
      if (samples || a <= b) {
        const Matrix& K = samples ? sample[index(k, a, b)] : base[index(k, a, b)];
        for (int64_t i = 0; i < rows; ++i)
          for (int64_t j = 0; j < cols; ++j) out(i, j) += weight * K(i, j);
      } else {
        // For a > b the table holds K_k(X_b, X_a), so the element is read with its indexes
        // swapped.
        const Matrix& K = base[index(k, b, a)];
        for (int64_t i = 0; i < rows; ++i)
          for (int64_t j = 0; j < cols; ++j) out(i, j) += weight * K(j, i);
      }
    }
    return out;
  }
};

// The list is written out by hand, so a member added to the class must be added here too, or the
// copy starts with its default value. The factors and both weight tables are carried over, so the
// copy needs no new posterior search.
MFGPCalculator::MFGPCalculator(const MFGPCalculator& source)
    : SavableObject(source),
      TrainingSampleExtractor(source),
      levels(source.levels),
      posteriorFactors(source.posteriorFactors),
      sparsePosteriorFactors(source.sparsePosteriorFactors),
      inputNormalizer(source.inputNormalizer),
      alternativeModel(source.alternativeModel),
      alternativeOutputIndexes(source.alternativeOutputIndexes),
      useCoarseModelRegularization(source.useCoarseModelRegularization),
      coarseCoefficientsMatrix(source.coarseCoefficientsMatrix),
      trendCoefficientsMatrix(source.trendCoefficientsMatrix) {}

MFGPCalculator::~MFGPCalculator() = default;

// ---- predicates -------------------------------------------------------------------------

const StdDataNormalizer* MFGPCalculator::topOutputNormalizer() const {
  // The levels take precedence; the alternative model's normalizer counts only when there are no
  // levels. With neither the result is null, which sizeF turns into 0.
  if (!levels.empty()) return levels.back().outputNormalizer.get();
  return alternativeModel ? alternativeModel->outputNormalizer.get() : nullptr;
}

int64_t MFGPCalculator::sizeF() const {
  const StdDataNormalizer* n = topOutputNormalizer();
  return n ? n->size() : 0;
}

int64_t MFGPCalculator::sizeX() const { return inputNormalizer ? inputNormalizer->size() : 0; }

// One level with sparse data, or a sparse alternative model, makes the whole calculator sparse.
// The sparse search must therefore also handle levels without sparse data, even when none of them
// has any.
bool MFGPCalculator::isSparse() const {
  for (const LevelData& level : levels)
    if (level.sparseData) return true;
  return dynamic_cast<const SparseGPCalculator*>(alternativeModel.get()) != nullptr;
}

bool MFGPCalculator::hasLevelTrends() const {
  for (const LevelData& level : levels)
    if (level.trendFunction) return true;
  return false;
}

double MFGPCalculator::trendVariance(const LevelData& level, int64_t o) {
  // Zero for a level without a trend lets callers add this to the kernel variance unconditionally,
  // and the trend magnitudes, which may be empty then, are not touched.
  return level.trendFunction ? std::exp(2.0 * level.covarianceParameters.logTrendMagnitude[o]) : 0.0;
}

// Takes z in normalized used inputs, but the trend is a function of the user's full inputs, so the
// point is mapped back first. The gradient has a row per used input and a column per regressor.
void MFGPCalculator::levelTrendAt(int64_t l, const Vector& z, Vector& h, Matrix* gradient) const {
  const SomeFunction& trend = *levels[static_cast<size_t>(l)].trendFunction;
  const StdDataNormalizer& in = *inputNormalizer;
  const int64_t D = in.size(), r = trend.sizeF(), d = z.size;
  std::vector<double> x(static_cast<size_t>(D));
  in.reverse(z.data, 1, x.data(), 1);
  h = Vector(r);
  if (!gradient) {
    trend.calc(x.data(), 1, h.data, 1, nullptr, 0, GradientXMajor);
    return;
  }
  // By the used normalized inputs: the user-scale gradient times the input's deviation.
  std::vector<double> full(static_cast<size_t>(D * r));
  trend.calc(x.data(), 1, h.data, 1, full.data(), r, GradientXMajor);
  *gradient = Matrix(d, r);
  // Rows of unused inputs are dropped. With used components {0, 2} and r = 3, element (1, 1) comes
  // from full[2 * 3 + 1] = full[7], times the deviation of input 2.
  const IndexVector& used = in.usedComponents();
  for (int64_t j = 0; j < d; ++j)
    for (int64_t q = 0; q < r; ++q) (*gradient)(j, q) = full[size_t(used[j] * r + q)] * in.deviation()[used[j]];
}

// Checks that every array has the size the posterior and evaluation code index it by, and reports
// a mismatch as false instead of throwing. Training data are sized by the used inputs d and used
// outputs m; trends, noise models and the alternative model by the full input count D.
bool MFGPCalculator::shapesFit(bool covariances) const {
  if (!inputNormalizer) return false;
  const int64_t d = inputNormalizer->usedSize(), D = inputNormalizer->size();
  const int64_t L = levelCount();
  int64_t M = 0;
  if (L > 0) {
    const StdDataNormalizer* top = levels.back().outputNormalizer.get();
    if (!top) return false;
    const int64_t m = top->usedSize();
    M = top->size();
    if (m == 0) return false;
    for (int64_t l = 0; l < L; ++l) {
      const LevelData& level = levels[static_cast<size_t>(l)];
      if (!level.outputNormalizer || level.outputNormalizer->size() != M) return false;
      if (level.covarianceType < GPCalculator::Wlp || level.covarianceType > GPCalculator::Periodic) return false;
      const int64_t n = level.trainPoints.rows;
      if (n == 0 || level.trainPoints.cols != d) return false;
      if (level.trainValues.rows != m || level.trainValues.cols != n) return false;
      if (level.covarianceParameters.logCovarianceMagnitude.size != m) return false;
      // A coarse coefficient is required of every level but the top one, matching how
      // OutputWeights reads them.
      if (l + 1 < L && level.coarseCoefficient.size != m) return false;
      // A trend over the user's inputs with a magnitude per output; dense calculators only.
      if (level.trendFunction && (level.trendFunction->sizeX() != D || level.trendFunction->sizeF() < 1 ||
                                  level.covarianceParameters.logTrendMagnitude.size != m ||
                                  !std::isfinite(level.trendCovarianceScale) || isSparse()))
        return false;
      const Matrix& noise = level.outputNoiseVariance;
      if (hasCells(noise) && (noise.rows != m || noise.cols != n || level.maxOutputNoiseVariance.size != m))
        return false;
      if (level.outputNoiseModel && (level.outputNoiseModel->sizeX() != D || level.outputNoiseModel->sizeF() < m))
        return false;
      if (const SparseModelData* s = level.sparseData.get()) {
        const int64_t N = s->samplePoints.rows;
        if (s->samplePoints.cols != d && N > 0) return false;
        // Without sample points the row count is compared with itself, so any number of rows
        // passes, but there must be no columns. With sample points there must be a row per used
        // output.
        if (s->sampleValues.rows != (N > 0 ? m : s->sampleValues.rows) || s->sampleValues.cols != N) return false;
        if (hasCells(s->sampleNoiseVariance) && (s->sampleNoiseVariance.rows != m || s->sampleNoiseVariance.cols != N ||
                                                 s->maxSampleNoiseVariance.size != m))
          return false;
      }
      if (!covariances) continue;
      // Building the calculator is the test of the kernel's own parameters: one that cannot be
      // built means the shapes do not fit. Exceptions of other types still propagate.
      try {
        std::unique_ptr<CovarianceCalculator> K(createCovarianceCalculator(static_cast<uint64_t>(l)));
        if (K->sizeX() != d) return false;
      } catch (const ex::Exception&) {
        return false;
      }
    }
  } else if (!alternativeModel) {
    return false;
  }
  if (alternativeModel) {
    const GPCalculator& a = *alternativeModel;
    if (!a.inputNormalizer || !a.outputNormalizer || a.outputNormalizer->usedSize() != a.posteriorAlpha.cols)
      return false;
    if (a.inputNormalizer->size() != D) return false;
    // Without levels M is still 0 and there is nothing to compare the alternative model's output
    // count with.
    if (L > 0 && a.outputNormalizer->size() != M) return false;
    // The set catches an output listed twice; the range check is against the alternative model's
    // full output count, not its used one.
    std::set<int64_t> seen;
    for (int64_t i = 0; i < alternativeOutputIndexes.size; ++i) {
      const int64_t o = alternativeOutputIndexes[i];
      if (o < 0 || o >= a.outputNormalizer->size() || !seen.insert(o).second) return false;
    }
  } else if (alternativeOutputIndexes.size != 0) {
    return false;
  }
  return true;
}

// Adds to the shape checks what the posterior computation produces: weights shaped like the
// training values, and the coefficient table, a triangle of L(L + 1) / 2 entries, so 6 for three
// levels.
bool MFGPCalculator::isValid() const {
  if (!shapesFit()) return false;
  for (const LevelData& level : levels)
    if (level.posteriorAlpha.rows != level.trainValues.rows || level.posteriorAlpha.cols != level.trainValues.cols)
      return false;
  if (!levels.empty()) {
    const int64_t m = levels.back().trainValues.rows;
    const CoarseCoefficients& c = coarseCoefficientsMatrix;
    if (c.levelCount != levelCount() || c.entries.size() != static_cast<size_t>(c.levelCount * (c.levelCount + 1) / 2))
      return false;
    for (const Vector& v : c.entries)
      if (v.size != m) return false;
  }
  return true;
}

bool MFGPCalculator::isErrorPredictionReady() const {
  if (!isValid()) return false;
  if (alternativeModel && !alternativeModel->isErrorPredictionReady()) return false;
  // With no levels, isValid has already required an alternative model and the line above has found
  // it ready.
  if (levels.empty()) return true;
  const size_t m = static_cast<size_t>(levels.back().trainValues.rows);
  // One factor per used output; the second list must be empty in dense mode, which the search
  // ensures by resizing it to zero.
  if (posteriorFactors.size() != m || sparsePosteriorFactors.size() != (isSparse() ? m : 0)) return false;
  for (const std::vector<BlockTriangularMatrix>* factors : {&posteriorFactors, &sparsePosteriorFactors})
    for (const BlockTriangularMatrix& F : *factors)
      if (F.blockCount() != levelCount()) return false;
  return true;
}

// ---- posterior --------------------------------------------------------------------------

namespace {

// Adds level q's regularization and noise of output o to n diagonal elements at stride.
void regularizeDiagonal(const MFGPCalculator& c, int64_t o, int64_t q, double factor, double* diagonal, int64_t n,
                        int64_t stride, bool sparse) {
  // The common regularization is scaled by factor, the level's share of the total variance, and
  // goes on every element. Per-point noise, where known, is then added on top. Nothing is cleared
  // first, so the caller supplies the covariance diagonal or zeros.
  const MFGPCalculator::LevelData& level = c.levels[static_cast<size_t>(q)];
  const GPCalculator::CovarianceFunctionParameters& p = level.covarianceParameters;
  const double added = std::exp(2.0 * p.logNoiseStd) * factor;
  for (int64_t i = 0; i < n; ++i) diagonal[i * stride] += added;
  const Matrix* noise = &level.outputNoiseVariance;
  const Vector* maxima = &level.maxOutputNoiseVariance;
  if (sparse) {
    if (!level.sparseData) {
      // The sparse search asks for the sample noise of every level, so a level without sparse data
      // is acceptable as long as no elements are requested.
      if (n == 0) return;
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Sparse mode data requested in a dense mode."));
    }
    noise = &level.sparseData->sampleNoiseVariance;
    maxima = &level.sparseData->maxSampleNoiseVariance;
  }
  // Noise variances belong to the level's own values: a block of another size (the block
  // of a higher level falling back to this level's regularization) takes none.
  if (!hasCells(*noise) || noise->cols != n || o >= maxima->size || std::isnan((*maxima)[o])) return;
  // Per-point variances are divided by the level's own kernel and trend variance; the floor
  // prevents a division by zero when both magnitudes vanish.
  const double t = 1.0 / std::max(2.220446049250313e-16, std::exp(2.0 * p.logCovarianceMagnitude[o]) +
                                                             MFGPCalculator::trendVariance(level, o));
  const double unknown = std::exp(2.0 * p.logUnknownNoiseStd);
  for (int64_t i = 0; i < n; ++i) {
    const double w = (*noise)(o, i);
    // A NaN marks a point whose noise is unknown. Its common regularization is taken back and
    // replaced: with added = 1e-6 and unknown = 1e-4, the net addition is 1e-4.
    diagonal[i * stride] += std::isnan(w) ? unknown - added : w * t;
  }
}

// F reused when it has the block structure of sizes (refilled with zeros), else made anew.
void prepareFactor(BlockTriangularMatrix& F, const IndexVector& sizes) {
  // Reusing the blocks avoids a new allocation at each attempt of the search. They must be zeroed
  // because the dense assembly accumulates into them and they still hold an earlier factor.
  bool fits = F.triangle() == linalg::CblasLower && F.blockCount() == sizes.size;
  for (int64_t l = 0; fits && l < sizes.size; ++l) fits = F.block(l, l).rows == sizes[l];
  if (!fits) {
    F = BlockTriangularMatrix(sizes, linalg::CblasLower, 0.0);
    return;
  }
  for (int64_t c = 0; c < sizes.size; ++c)
    for (int64_t r = 0; r <= c; ++r) F.block(c, r).fill(0.0);
}

// Turns a matrix that is not positive definite into false, which the search answers with more
// regularization; other exceptions pass through. After a failure the contents are no longer the
// covariance and must be assembled again.
bool choleskyInPlace(BlockTriangularMatrix& F) {
  try {
    F.chol();
    return true;
  } catch (const linalg::NonSPDMatrix&) {
    return false;
  }
}

IndexVector levelSizes(const MFGPCalculator& c) {
  IndexVector sizes(c.levelCount());
  for (int64_t l = 0; l < c.levelCount(); ++l) sizes[l] = c.levels[static_cast<size_t>(l)].trainPoints.rows;
  return sizes;
}

// Rows o of every level's matrix (views).
std::vector<Vector> outputRows(std::vector<MFGPCalculator::LevelData>& levels, int64_t o) {
  // Since the rows are views, solving with them in place writes the weights straight into
  // posteriorAlpha, with no copy back.
  std::vector<Vector> rows;
  for (MFGPCalculator::LevelData& level : levels) rows.push_back(level.posteriorAlpha.row(o));
  return rows;
}

}  // namespace

void MFGPCalculator::regularizeCovarianceMatrix(int64_t output, int64_t level, double factor, Matrix& block,
                                                bool sparse) const {
  // A stride of ld + 1 walks down the diagonal: with ld = 5 it visits elements 0, 6 and 12.
  regularizeDiagonal(*this, output, level, factor, block.data, block.rows, block.ld + 1, sparse);
}

void MFGPCalculator::calculatePosteriorParameters() {
  // The search has to come first: fillCoarseCoefficients ends with the trend weights, which are
  // built from the posterior weights and regressors that the search leaves behind.
  runPosteriorSearch(isSparse());
  fillCoarseCoefficients();
}

// Unlike calculatePosteriorParameters, these two run the search alone and leave the coefficient
// tables and trend weights as they were.
void MFGPCalculator::calculateDensePosteriorParameters() { runPosteriorSearch(false); }
void MFGPCalculator::calculateSparsePosteriorParameters() { runPosteriorSearch(true); }

// Tabulates the weights that link each level's process to the top level, where predictions are
// made. Entry (a, k) with k <= a is stored at a(a + 1) / 2 + k, so (2, 1) is at 4, and holds the
// weight of K_k between levels a and L - 1.
void MFGPCalculator::fillCoarseCoefficients() {
  const int64_t L = levelCount();
  const int64_t m = L > 0 ? levels.back().outputNormalizer->usedSize() : 0;
  CoarseCoefficients table;
  table.levelCount = L;
  table.entries.assign(static_cast<size_t>(L * (L + 1) / 2), Vector());
  for (Vector& v : table.entries) v = Vector(m, 0.0);
  for (int64_t o = 0; o < m; ++o) {
    const OutputWeights w(levels, o);
    for (int64_t a = 0; a < L; ++a)
      for (int64_t k = 0; k <= a; ++k)
        table.entries[static_cast<size_t>(a * (a + 1) / 2 + k)][o] = w.P(k, a) * w.P(k, L - 1) * w.s[size_t(k)];
  }
  coarseCoefficientsMatrix = table;
  CoarseCoefficients trends;
  if (hasLevelTrends()) {
    trends = table;
    // Each entry gets its own new vector before anything is written, so the kernel table stored
    // above keeps its values.
    for (Vector& v : trends.entries) v = Vector(m, 0.0);
    for (int64_t o = 0; o < m; ++o) {
      const OutputWeights w(levels, o);
      for (int64_t a = 0; a < L; ++a)
        for (int64_t k = 0; k <= a; ++k)
          trends.entries[static_cast<size_t>(a * (a + 1) / 2 + k)][o] = w.wt(k, a, L - 1);
    }
  }
  // Assigned even without trends, so that an empty table replaces one left from an earlier state.
  trendCoefficientsMatrix = trends;
  fillTrendWeights();
}

// Evaluates each trend at the training points of its own level and of all finer ones, since level
// k's process contributes to no coarser level. Points are stored normalized and mapped back to
// user scale before the trend sees them.
void MFGPCalculator::fillTrendRegressors() {
  const int64_t L = levelCount();
  const int64_t D = inputNormalizer->size();
  for (int64_t k = 0; k < L; ++k) {
    LevelData& trended = levels[static_cast<size_t>(k)];
    trended.trendRegressors.clear();
    if (!trended.trendFunction) continue;
    const int64_t r = trended.trendFunction->sizeF();
    for (int64_t i = k; i < L; ++i) {
      const Matrix& X = levels[static_cast<size_t>(i)].trainPoints;
      Matrix R(X.rows, r);
      std::vector<double> x(static_cast<size_t>(D));
      for (int64_t a = 0; a < X.rows; ++a) {
        inputNormalizer->reverse(X.rowPtr(a), 1, x.data(), 1);
        trended.trendFunction->calc(x.data(), 1, R.rowPtr(a), 1, nullptr, 0, GradientXMajor);
      }
      trended.trendRegressors.push_back(R);
    }
  }
}

// Collapses the trend part of the posterior mean into one coefficient per regressor, so that
// evaluation needs just the product of h(x) with these weights instead of a sum over all training
// points.
void MFGPCalculator::fillTrendWeights() {
  const int64_t L = levelCount();
  for (int64_t k = 0; k < L; ++k) {
    LevelData& trended = levels[static_cast<size_t>(k)];
    trended.trendWeights = Matrix();
    if (!trended.trendFunction) continue;
    const int64_t m = trended.trainValues.rows, r = trended.trendFunction->sizeF();
    // beta_k[o] = c_k sum over a >= k of the trend weight (a, k) times R_{k,a}' alpha_a[o].
    Matrix beta(m, r, 0.0);
    for (int64_t a = k; a < L; ++a) {
      const Vector& weight = trendCoefficientsMatrix.at(a, k);
      const Matrix& R = trended.trendRegressors[static_cast<size_t>(a - k)];
      const Matrix& alpha = levels[static_cast<size_t>(a)].posteriorAlpha;
      for (int64_t o = 0; o < m; ++o)
        for (int64_t q = 0; q < r; ++q) {
          double sum = 0.0;
          for (int64_t i = 0; i < R.rows; ++i) sum += alpha(o, i) * R(i, q);
          beta(o, q) += trended.trendCovarianceScale * weight[o] * sum;
        }
    }
    trended.trendWeights = beta;
  }
}

// Factorizes the covariance of each output in turn and, when one fails, raises the levels'
// regularization by bisection and starts over. Dense weights are solved for at the end, once all
// factors stand; sparse weights are written during factorization itself.
void MFGPCalculator::runPosteriorSearch(bool sparse) {
  const int64_t L = levelCount();
  if (L == 0) return;
  // The dense assembly reads these regressors through trendCovariance, so they must match the
  // current training points before the first factorization.
  fillTrendRegressors();
  const Factorization tables(*this, sparse);
  const IndexVector sizes = levelSizes(*this);
  const int64_t m = levels[0].trainValues.rows;
  posteriorFactors.resize(static_cast<size_t>(m));
  sparsePosteriorFactors.resize(sparse ? static_cast<size_t>(m) : 0);
  // The rows must have their final shape before factorize runs, because in sparse mode it writes
  // the weights through views of them.
  for (LevelData& level : levels)
    if (level.posteriorAlpha.rows != level.trainValues.rows || level.posteriorAlpha.cols != level.trainValues.cols)
      level.posteriorAlpha = Matrix(level.trainValues.rows, level.trainValues.cols);

  // One output's factor (dense: of the joint covariance; sparse: of the base points' one,
  // and G beside it, with that output's weights written).
  auto factorize = [&](int64_t o) -> bool {
    // Returns false when a matrix is not positive definite or, in sparse mode, when a weight is
    // NaN. It rebuilds everything from the tables and current noise parameters, so it can be
    // repeated after any change of those.
    const OutputWeights w(levels, o);
    BlockTriangularMatrix& F = posteriorFactors[static_cast<size_t>(o)];
    prepareFactor(F, sizes);
    if (!sparse) {
      for (int64_t c = 0; c < L; ++c)
        for (int64_t r = 0; r <= c; ++r) {
          Matrix block = F.block(c, r);
          for (int64_t k = 0; k <= r; ++k) {
            const double weight = w.w(k, c, r);
            // The table holds the block with the coarser level first, while the factor's lower
            // block (c, r) has the finer level's points as rows, hence K(j, i).
            const Matrix& K = tables.base[tables.index(k, r, c)];
            for (int64_t i = 0; i < block.rows; ++i)
              for (int64_t j = 0; j < block.cols; ++j) block(i, j) += weight * K(j, i);
            const LevelData& trended = levels[static_cast<size_t>(k)];
            if (!trended.trendFunction) continue;
            const double trendWeight = w.wt(k, c, r);
            for (int64_t i = 0; i < block.rows; ++i)
              for (int64_t j = 0; j < block.cols; ++j) block(i, j) += trendWeight * trendCovariance(trended, k, c, i, r, j);
          }
          if (c != r) continue;
          // The level's own regularization is tried first. If it leaves every diagonal element
          // unchanged, being zero or lost in rounding (1e-20 added to 1), the next coarser level's
          // is tried, until one has an effect or the levels run out.
          for (int64_t q = r; q >= 0; --q) {
            const Vector before = Vector(block.rows);
            for (int64_t i = 0; i < block.rows; ++i) before[i] = block(i, i);
            regularizeCovarianceMatrix(o, q, w.s[static_cast<size_t>(q)] + w.t[static_cast<size_t>(q)], block, false);
            bool changed = false;
            for (int64_t i = 0; i < block.rows && !changed; ++i) changed = !(block(i, i) == before[i]);
            if (changed) break;
          }
        }
      return choleskyInPlace(F);
    }
    // Sparse: the base points' covariance with their regularization D, then the system of
    // all training values through it.
    std::vector<Vector> D, E;
    // D holds the noise of each level's base points and E that of its remaining sample points. An
    // empty E marks a level kept whole, which decides below how its points enter the system.
    for (int64_t l = 0; l < L; ++l) {
      const LevelData& level = levels[static_cast<size_t>(l)];
      const int64_t N = level.sparseData ? level.sparseData->samplePoints.rows : 0;
      D.emplace_back(sizes[l], 0.0);
      E.emplace_back(N, 0.0);
      regularizeDiagonal(*this, o, l, w.s[size_t(l)], D.back().data, sizes[l], 1, false);
      regularizeDiagonal(*this, o, l, w.s[size_t(l)], E.back().data, N, 1, true);
    }
    for (int64_t c = 0; c < L; ++c)
      for (int64_t r = 0; r <= c; ++r) {
        Matrix block = F.block(c, r);
        block.inject(tables.cross(w, c, r, sizes[c], sizes[r], false));
        // The base points' noise goes on the diagonal here as a nugget, and the same D is used
        // again below as their observation noise.
        if (c == r)
          for (int64_t i = 0; i < sizes[c]; ++i) block(i, i) += D[size_t(c)][i];
      }
    if (!choleskyInPlace(F)) return false;
    // The system of all training values through the base points: with A = F^-1 K_BT N^-1/2
    // (N the noise of every point) the weights are F^-T G^-1 F^-1 K_BT N^-1 y, G = I + A A'.
    // The points of the levels kept whole (no remaining points) enter through the Woodbury
    // identity instead: with G0 the part of G of the other points and P = F^-1 K_BW,
    //   G^-1 F^-1 b = z0 + G0^-1 P (N_W + P' G0^-1 P)^-1 (y_W - P' z0),  z0 = G0^-1 F^-1 b0,
    // which holds for any noise of theirs, however small (an exact fit of the top level
    // drives it towards zero, where G's share of them outgrows the rest by that factor).
    // The products are formed on the transposes, a row per point, so that the solves with
    // F run row by row.
    int64_t T1 = 0, T2 = 0;
    // T1 counts points of levels with remaining samples, T2 those of whole levels. A coarse level
    // of 8 base and 4 sample points and a fine level of 5 base points alone give T1 = 12 and T2 =
    // 5.
    for (int64_t l = 0; l < L; ++l) {
      const bool whole = E[size_t(l)].size == 0;
      (whole ? T2 : T1) += sizes[l] + E[size_t(l)].size;
    }
    std::vector<Matrix> X1, X2;
    Vector y2(T2), n2(T2);
    std::vector<Vector> alpha = outputRows(levels, o);
    for (int64_t c = 0; c < L; ++c) {
      Matrix Xc(T1, sizes[c], 0.0), Wc(T2, sizes[c], 0.0);
      Vector& b = alpha[size_t(c)];
      // The right-hand side is accumulated with +=, and the row may still hold the weights of an
      // earlier attempt.
      for (int64_t i = 0; i < b.size; ++i) b[i] = 0.0;
      int64_t first = 0, second = 0;
      for (int64_t l = 0; l < L; ++l) {
        const LevelData& level = levels[size_t(l)];
        const bool whole = E[size_t(l)].size == 0;
        for (int part = 0; part < 2; ++part) {
          const Vector& noise = part == 0 ? D[size_t(l)] : E[size_t(l)];
          if (noise.size == 0) continue;
          const Matrix C = tables.cross(w, c, l, sizes[c], noise.size, part == 1);
          const Matrix& y = part == 0 ? level.trainValues : level.sparseData->sampleValues;
          if (whole) {
            for (int64_t j = 0; j < noise.size; ++j) {
              double* row = Wc.rowPtr(second + j);
              for (int64_t i = 0; i < sizes[c]; ++i) row[i] = C(i, j);
              // Values and noise do not depend on the base level c, so one pass is enough to
              // collect them. They are kept unscaled, since the Woodbury form adds this noise
              // rather than dividing by it.
              if (c == 0) {
                y2[second + j] = y(o, j);
                n2[second + j] = noise[j];
              }
            }
            second += noise.size;
            continue;
          }
          for (int64_t j = 0; j < noise.size; ++j) {
            // Each row is divided by the root of the point's noise, so that the product of two
            // such rows carries the full inverse noise, while b takes K y / noise directly.
            const double root = std::sqrt(noise[j]), target = y(o, j) / noise[j];
            double* row = Xc.rowPtr(first + j);
            for (int64_t i = 0; i < sizes[c]; ++i) {
              row[i] = C(i, j) / root;
              b[i] += C(i, j) * target;
            }
          }
          first += noise.size;
        }
      }
      X1.push_back(Xc);
      X2.push_back(Wc);
    }
    // X1 := X1 F^-T (rows of A'), X2 := X2 F^-T (rows of P').
    F.solve(linalg::CblasTrans, linalg::CblasRight, X1);
    if (T2 > 0) F.solve(linalg::CblasTrans, linalg::CblasRight, X2);
    BlockTriangularMatrix G0(sizes, linalg::CblasLower, 0.0);
    for (int64_t c = 0; c < L; ++c)
      for (int64_t r = 0; r <= c; ++r) {
        // Lower triangles only on the diagonal: the factorization reads no other part.
        Matrix block = G0.block(c, r);
        if (c != r) {
          linalg::cblas_dgemm(true, false, 1.0, X1[size_t(c)], X1[size_t(r)], 0.0, block);
          continue;
        }
        // The identity is added to the diagonal blocks only, completing G0 = I + A A'. If every
        // level is whole, X1 has no rows and G0 is the identity.
        linalg::cblas_dsyrk(linalg::CblasLower, true, 1.0, X1[size_t(c)], 0.0, block);
        for (int64_t i = 0; i < block.rows; ++i) block(i, i) += 1.0;
      }
    BlockTriangularMatrix G(sizes, linalg::CblasLower, 0.0);
    if (T2 > 0) {
      // G = G0 + P N_W^-1 P'.
      std::vector<Matrix> scaled;
      for (int64_t c = 0; c < L; ++c) {
        // Scaling works on a clone because the unscaled P' is needed again for the Woodbury step.
        Matrix S = X2[size_t(c)].clone();
        for (int64_t j = 0; j < T2; ++j) {
          const double root = std::sqrt(n2[j]);
          double* row = S.rowPtr(j);
          for (int64_t i = 0; i < S.cols; ++i) row[i] /= root;
        }
        scaled.push_back(S);
      }
      for (int64_t c = 0; c < L; ++c)
        for (int64_t r = 0; r <= c; ++r) {
          Matrix block = G.block(c, r);
          // G0 must be copied into G before it is factorized in place further down.
          block.inject(G0.block(c, r));
          if (c != r)
            linalg::cblas_dgemm(true, false, 1.0, scaled[size_t(c)], scaled[size_t(r)], 1.0, block);
          else
            linalg::cblas_dsyrk(linalg::CblasLower, true, 1.0, scaled[size_t(c)], 1.0, block);
        }
      if (!choleskyInPlace(G)) return false;
    }
    if (!choleskyInPlace(G0)) return false;
    if (T2 == 0) G = G0;
    // What is stored is the factor for all points, including those of whole levels; the weights
    // below go through G0 instead. With no whole levels the two coincide.
    sparsePosteriorFactors[static_cast<size_t>(o)] = G;
    // Turns b into z0 = G0^-1 F^-1 b0: one solve with F, then the forward and backward solves with
    // the factor of G0.
    F.solve(linalg::CblasNoTrans, alpha);
    G0.solve(linalg::CblasNoTrans, alpha);
    G0.solve(linalg::CblasTrans, alpha);
    if (T2 > 0) {
      // Rows of (G0^-1 P)': X2 G0^-1 = X2 H^-T H^-1 with G0 = H H'.
      std::vector<Matrix> R;
      // The solves overwrite their argument, and the original X2 is still needed for S and the
      // residual.
      for (const Matrix& Xc : X2) R.push_back(Xc.clone());
      G0.solve(linalg::CblasTrans, linalg::CblasRight, R);
      G0.solve(linalg::CblasNoTrans, linalg::CblasRight, R);
      Matrix S(T2, T2, 0.0);
      Vector residual = y2.clone();
      for (int64_t c = 0; c < L; ++c) {
        // Summed over the levels c, this builds P' G0^-1 P in S and y_W - P' z0 in residual. The
        // noise joins the diagonal of S afterwards, before its Cholesky factorization.
        linalg::cblas_dgemm(false, true, 1.0, X2[size_t(c)], R[size_t(c)], 1.0, S);
        linalg::cblas_dgemv(false, -1.0, X2[size_t(c)], alpha[size_t(c)], 1.0, residual);
      }
      for (int64_t j = 0; j < T2; ++j) S(j, j) += n2[j];
      if (!linalg::dpotrf_l(S, false)) return false;
      linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, S, residual);
      linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, S, residual);
      // Adds the correction G0^-1 P times the solved residual to z0, level by level.
      for (int64_t c = 0; c < L; ++c) linalg::cblas_dgemv(true, 1.0, R[size_t(c)], residual, 1.0, alpha[size_t(c)]);
    }
    F.solve(linalg::CblasTrans, alpha);
    // The factorizations can succeed and still yield NaN weights; treating that as a failure makes
    // the search raise the regularization.
    for (const Vector& a : alpha)
      for (int64_t i = 0; i < a.size; ++i)
        if (std::isnan(a[i])) return false;
    return true;
  };

  int64_t N = 0;
  for (int64_t l = 0; l < L; ++l) N += sizes[l];
  // Ceilings for the log noise deviation, tried in rising order so that a large one is used only
  // if needed. With L = 2 and N = 20 the second is 0.5 * log(40), about 1.84, a variance of 40;
  // the last keeps exp(2 * value) finite.
  const double bounds[3] = {1.0, 0.5 * std::log(static_cast<double>(L) * static_cast<double>(N)),
                            0.5 * std::log(8.988465674311579e307)};
  int64_t lastGood = -1;
  for (int64_t o = 0; o < m; ++o) {
    // The factor of this output was just made with the current noise values during the search, so
    // the restart need not repeat it.
    if (o == lastGood) continue;
    if (factorize(o)) continue;
    std::vector<double> lo(static_cast<size_t>(L)), hi(static_cast<size_t>(L));
    for (int64_t l = 0; l < L; ++l) {
      const double current = levels[size_t(l)].covarianceParameters.logNoiseStd;
      // Bisection from minus infinity never moves: a level without regularization starts
      // from a tiny one.
      lo[size_t(l)] = std::isfinite(current) ? current : kSearchFloor;
    }
    bool succeeded = false;
    for (int stage = 0; stage < 3 && !succeeded; ++stage) {
      // A bound below the current value would invert the interval, hence the maximum. After a
      // failed stage lo has moved up close to that stage's ceiling, so the next stage continues
      // from there.
      for (int64_t l = 0; l < L; ++l) hi[size_t(l)] = std::max(bounds[stage], lo[size_t(l)]);
      // All steps run even after a success, to find a small regularization that still works. From
      // lo = -10 and hi = 1 the first trial is -4.5; success leads to -7.25 next, failure to
      // -1.75. All levels move together on one outcome.
      for (int step = 0; step < 25; ++step) {
        for (int64_t l = 0; l < L; ++l) {
          auto& p = levels[size_t(l)].covarianceParameters;
          p.logNoiseStd = (lo[size_t(l)] + hi[size_t(l)]) / 2.0;
          // The deviation for points of unknown noise is raised along where needed and not lowered
          // again, so it stays at least as large as the common one.
          p.logUnknownNoiseStd = std::max(p.logUnknownNoiseStd, p.logNoiseStd);
        }
        if (factorize(o)) {
          succeeded = true;
          lastGood = o;
          for (int64_t l = 0; l < L; ++l) hi[size_t(l)] = levels[size_t(l)].covarianceParameters.logNoiseStd;
        } else {
          // The stored factor belongs to a failed trial, so this output may not be skipped on the
          // restart.
          lastGood = -1;
          for (int64_t l = 0; l < L; ++l) lo[size_t(l)] = levels[size_t(l)].covarianceParameters.logNoiseStd;
        }
      }
    }
    if (!succeeded)
      QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("The MFGP model postprocessing has failed."));
    for (int64_t l = 0; l < L; ++l) {
      auto& p = levels[size_t(l)].covarianceParameters;
      // Equal when the last trial succeeded; otherwise the parameters hold a failed midpoint and
      // return to the smallest value known to work.
      if (p.logNoiseStd == hi[size_t(l)]) continue;
      p.logNoiseStd = hi[size_t(l)];
      p.logUnknownNoiseStd = std::max(p.logUnknownNoiseStd, p.logNoiseStd);
      if (sparse) break;
    }
    o = -1;  // every output again with the raised values
  }
  // In sparse mode factorize has already written the weights of every output.
  if (sparse) return;
  // The values are copied into the weights' own storage and solved there, F first and then its
  // transpose, which leaves the training values untouched.
  for (LevelData& level : levels) level.posteriorAlpha.inject(level.trainValues);
  for (int64_t o = 0; o < m; ++o) {
    std::vector<Vector> alpha = outputRows(levels, o);
    posteriorFactors[size_t(o)].solve(linalg::CblasNoTrans, alpha);
    posteriorFactors[size_t(o)].solve(linalg::CblasTrans, alpha);
  }
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
