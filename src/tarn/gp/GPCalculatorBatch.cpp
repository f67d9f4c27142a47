// Evaluation of the Gaussian-process calculator over many points: one set-up per batch
// (the training points packed for the covariance kernel, the weights, the scratch), the
// points in blocks spread over the worker pool, the covariance block of a block of points
// computed once and serving both the values and the accuracy estimates, and the
// triangular systems of the estimates solved for the whole block at once. The single
// point functions run the same code on a block of one, so their results have the same
// bits.

#include "tarn/gp/GPCalculatorBatch.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/gp/CovarianceAdditiveCalculator.h"
#include "tarn/gp/CovarianceExpMahalCalculator.h"
#include "tarn/gp/CovarianceExpPeriodCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/gp/GPEvaluationKernels.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Points per block at most; fewer for many training points, so that the covariance block
// of a block and its solved copy stay near L2 (2^17 doubles each).
constexpr int64_t kBlock = 128;
constexpr int64_t kBlockDoubles = int64_t(1) << 17;
// A single point's covariance row is split over the pool from this many pair components.
constexpr int64_t kParallelRowWork = int64_t(1) << 18;
// Points per gradient block at most: the systems of a block are solved in one pass over
// the factor per eight points.
constexpr int64_t kGradientBlock = 32;

// How the covariance rows of the points are formed: the weighted L_p kernel over the packed
// points (the Mahalanobis kind too, through its factor), the periodic kernel over them, or
// the covariance's own function pair by pair (the additive kind).
enum class RowKind { Wlp, Periodic, Pairwise };

// The working storage of a run of points, kept by its owner from run to run.
struct RunScratch {
  std::vector<double> zs, moved, rows, solved, self, trendRows, trendSelf, smoothRows, smoothSelf, mixed, normalized,
      noise, variances;
  // v with size elements, its storage reused where it holds them.
  static std::vector<double>& sized(std::vector<double>& v, std::size_t size) {
    if (v.size() != size) v.resize(size);
    return v;
  }
};

// The set-up shared by every block of a batch.
struct TiledEvaluation {
  const GPCalculator& gp;
  const CovarianceCalculator& covariance;
  // The trend whose covariance joins the kernel's; null: none.
  const SomeFunction* trend;
  // Static smoothing mixes a linear covariance into the outputs'.
  bool smoothing = false;
  RowKind kind = RowKind::Wlp;
  // The packed training points: the calculator's cached packing, or the shape only for the
  // pairs.
  std::shared_ptr<const details::PackedTraining> training;
  std::vector<double> weights;
  double power = 2.0;
  // The periodic kind's effective frequencies.
  std::vector<double> frequencies;
  // The Mahalanobis factor, applied to every point; null for the weighted L_p kind.
  const Matrix* transform = nullptr;
  int64_t n = 0, d = 0, m = 0;
  int64_t block = kBlock;
  bool values = false, errors = false;
  // The outputs' factors prepared for the solves of many blocks (empty: each block solves
  // against the factor itself), outputs sharing a factor sharing one; whether a block's
  // solve may split over the pool (the batch's blocks leave workers idle).
  std::vector<std::shared_ptr<const linalg::LowerRowSolves>> solves;
  bool splitSolves = true;

  // Prepares the factors of the estimates for a batch of many blocks.
  void prepareSolves() {
    for (int64_t k = 0; k < m; ++k) {
      const Matrix& L = gp.posteriorL[static_cast<std::size_t>(k)];
      std::shared_ptr<const linalg::LowerRowSolves> shared;
      for (int64_t j = 0; j < k && !shared; ++j)
        if (gp.posteriorL[static_cast<std::size_t>(j)].data == L.data) shared = solves[static_cast<std::size_t>(j)];
      solves.push_back(shared ? shared : std::make_shared<const linalg::LowerRowSolves>(L));
    }
  }

  TiledEvaluation(const GPCalculator& c, const CovarianceCalculator& k, const SomeFunction* t, bool withValues,
                  bool withErrors)
      : gp(c), covariance(k), trend(t), values(withValues), errors(withErrors) {
    n = c.trainPoints.rows;
    d = c.usedInputs();
    m = c.usedOutputs();
    smoothing = c.smoothingMagnitude.size > 0;
    weights.assign(static_cast<std::size_t>(d), 1.0);
    if (const auto* ard = dynamic_cast<const CovarianceExpARDCalculator*>(&k)) {
      power = ard->power;
      for (int64_t i = 0; i < d; ++i) weights[static_cast<std::size_t>(i)] = ard->variance[i];
      training = c.packingCache->packing(n, d, c.trainPoints.data, c.trainPoints.ld, nullptr, 0, nothingMoved);
    } else if (const auto* periodic = dynamic_cast<const CovarianceExpPeriodCalculator*>(&k)) {
      kind = RowKind::Periodic;
      frequencies.resize(weights.size());
      for (int64_t i = 0; i < d; ++i) {
        weights[static_cast<std::size_t>(i)] = periodic->variance[i];
        frequencies[static_cast<std::size_t>(i)] = periodic->effectiveFrequency(i);
      }
      training = c.packingCache->packing(n, d, c.trainPoints.data, c.trainPoints.ld, nullptr, 0, nothingMoved);
    } else if (dynamic_cast<const CovarianceAdditiveCalculator*>(&k)) {
      kind = RowKind::Pairwise;
      // Only the shape: the pairs read the training rows.
      auto shape = std::make_shared<details::PackedTraining>();
      shape->packed.count = n;
      shape->packed.dimension = d;
      shape->packed.tiles = (n + 3) / 4;
      training = shape;
    } else {
      // ||G (x - y)||^2 as the unit-weight squared distance of G x and G y.
      transform = &dynamic_cast<const CovarianceExpMahalCalculator&>(k).G;
      training = c.packingCache->packing(n, d, c.trainPoints.data, c.trainPoints.ld, transform->data, transform->ld,
                                         [&](const double* rows, double* moved) {
                                           for (int64_t j = 0; j < n; ++j) transformPoint(rows + j * d, moved + j * d);
                                         });
    }
    block = std::max<int64_t>(4, std::min(kBlock, kBlockDoubles / points().paddedCount()) / 4 * 4);
    for (int64_t k = 0; k < m; ++k) mixes.push_back(computeMix(k));
  }

  const details::PackedPoints& points() const { return training->packed; }
  static void nothingMoved(const double*, double*) {}

  // u_r = sum over c >= r of G_rc v_c, in order of c.
  void transformPoint(const double* v, double* u) const {
    for (int64_t r = 0; r < d; ++r) {
      const double* g = transform->rowPtr(r);
      double s = 0.0;
      for (int64_t q = r; q < d; ++q) s += g[q] * v[q];
      u[r] = s;
    }
  }

  // The covariance row of the point (normalized z, moved u) for tiles [t0, t1); the places
  // past the last point repeat it.
  void covarianceRow(const double* z, const double* u, int64_t t0, int64_t t1, double* row) const {
    switch (kind) {
      case RowKind::Wlp:
        details::wlpCovarianceRow(points(), weights.data(), power, u, t0, t1, row);
        return;
      case RowKind::Periodic:
        details::periodicCovarianceRow(points(), weights.data(), frequencies.data(), z, t0, t1, row);
        return;
      case RowKind::Pairwise:
        for (int64_t j = 4 * t0; j < 4 * t1; ++j)
          row[j] = j < n ? covariance.calc(z, 1, gp.trainPoints.rowPtr(j), 1) : row[n - 1];
        return;
    }
  }

  // Points [0, count) of the run, on the calling thread unless parallelRow; the working
  // storage in scratch (sized here, every element written before it is read).
  void run(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF, int64_t incF, double* e,
           int64_t ldE, int64_t incE, bool parallelRow, RunScratch& scratch) const {
    const int64_t padded = points().paddedCount();
    const std::size_t rowsSize = static_cast<std::size_t>(padded * std::min(count, block));
    const std::size_t blockSize = static_cast<std::size_t>(std::min(count, block));
    auto& zs = scratch.sized(scratch.zs, static_cast<std::size_t>(std::max<int64_t>(d, 1)) * blockSize);
    auto& moved = scratch.sized(scratch.moved, transform ? static_cast<std::size_t>(d) : 0);
    auto& rows = scratch.sized(scratch.rows, rowsSize);
    auto& solved = scratch.sized(scratch.solved, errors ? rowsSize : 0);
    auto& self = scratch.sized(scratch.self, errors ? blockSize : 0);
    auto& trendRows = scratch.sized(scratch.trendRows, trend ? rowsSize : 0);
    auto& trendSelf = scratch.sized(scratch.trendSelf, trend ? blockSize : 0);
    auto& smoothRows = scratch.sized(scratch.smoothRows, smoothing ? rowsSize : 0);
    auto& smoothSelf = scratch.sized(scratch.smoothSelf, smoothing ? blockSize : 0);
    auto& mixed = scratch.sized(scratch.mixed, values ? static_cast<std::size_t>(padded) : 0);
    const Extra extra{trendRows, trendSelf, smoothRows, smoothSelf};
    auto& normalized = scratch.sized(scratch.normalized, static_cast<std::size_t>(m));
    auto& noise = scratch.sized(scratch.noise, errors && gp.noiseModel ? static_cast<std::size_t>(m) : 0);
    auto& variances = scratch.sized(scratch.variances, errors ? blockSize * static_cast<std::size_t>(m) : 0);
    for (int64_t b = 0; b < count; b += block) {
      const int64_t B = std::min(block, count - b);
      for (int64_t p = 0; p < B; ++p) {
        double* z = zs.data() + p * d;
        if (d > 0) gp.inputNormalizer->apply(x + (b + p) * ldX, incX, z, 1);
        double* row = rows.data() + p * padded;
        const double* u = z;
        if (transform) {
          transformPoint(z, moved.data());
          u = moved.data();
        }
        if (parallelRow && n * std::max<int64_t>(d, 1) >= kParallelRowWork) {
          par::parallelFor(
              points().tiles, [&](int64_t t0, int64_t t1) { covarianceRow(z, u, t0, t1, row); },
              pointLoopPlan(points().tiles, 4 * (d + 8), par::AnyDomain));
        } else {
          covarianceRow(z, u, 0, points().tiles, row);
        }
        if (errors) self[static_cast<std::size_t>(p)] = covariance.calc(z, 1, z, 1);
        if (trend) {
          Vector none, cross(n, trendRows.data() + p * padded, 1);
          Matrix noGradient;
          gp.calculateTrendTerms(trend, x + (b + p) * ldX, incX,
                                 errors ? &trendSelf[static_cast<std::size_t>(p)] : nullptr, none, cross, noGradient,
                                 false);
        }
        if (smoothing) {
          Vector none, cross(n, smoothRows.data() + p * padded, 1);
          Matrix noGradient;
          gp.calculateSmoothingTerms(x + (b + p) * ldX, incX,
                                     errors ? &smoothSelf[static_cast<std::size_t>(p)] : nullptr, none, cross,
                                     noGradient, false);
        }
      }
      if (values) {
        for (int64_t p = 0; p < B; ++p) {
          const double* row = rows.data() + p * padded;
          for (int64_t k = 0; k < m; ++k) {
            const Mix& mix = mixOf(k);
            const double* cb = row;
            if (!mix.plain()) {
              mix.apply(n, row, extra.trendRow(p * padded), extra.smoothRow(p * padded), mixed.data());
              cb = mixed.data();
            }
            normalized[static_cast<std::size_t>(k)] =
                linalg::details::dot4(n, gp.posteriorAlpha.data + k, gp.posteriorAlpha.ld, cb, 1);
          }
          gp.outputNormalizer->reverse(normalized.data(), 1, f + (b + p) * ldF, incF);
        }
      }
      if (errors) estimate(B, b, x, ldX, incX, e, ldE, incE, rows, solved, self, extra, normalized, noise, variances);
    }
  }

  // The trend's and the smoothing's rows and self terms of a block.
  struct Extra {
    const std::vector<double>& trendRows;
    const std::vector<double>& trendSelf;
    const std::vector<double>& smoothRows;
    const std::vector<double>& smoothSelf;
    const double* trendRow(int64_t at) const { return trendRows.empty() ? nullptr : trendRows.data() + at; }
    const double* smoothRow(int64_t at) const { return smoothRows.empty() ? nullptr : smoothRows.data() + at; }
  };

  // Output k's prior covariance with a point: of the joint magnitude A = a + b, the
  // kernel's share gp = a (1 - s) / A and the trend's tr = b (1 - s) / A, and the
  // smoothing share s.
  struct Mix {
    double A = 1.0, gp = 1.0, tr = 0.0, s = 0.0;
    bool unitScale = true, withTrend = false;
    bool plain() const { return unitScale && !withTrend && s == 0.0; }
    bool operator==(const Mix& o) const {
      return gp == o.gp && tr == o.tr && s == o.s && unitScale == o.unitScale && withTrend == o.withTrend;
    }
    // out = gp row + tr trend + s smoothing, in that order.
    void apply(int64_t n, const double* row, const double* trendRow, const double* smoothRow, double* out) const {
      for (int64_t j = 0; j < n; ++j) out[j] = unitScale ? row[j] : row[j] * gp;
      if (withTrend)
        for (int64_t j = 0; j < n; ++j) out[j] = out[j] + tr * trendRow[j];
      if (s != 0.0)
        for (int64_t j = 0; j < n; ++j) out[j] = out[j] + s * smoothRow[j];
    }
  };
  // The outputs' mixtures, made once with the set-up.
  std::vector<Mix> mixes;
  const Mix& mixOf(int64_t k) const { return mixes[static_cast<std::size_t>(k)]; }
  Mix computeMix(int64_t k) const {
    const Vector& magnitudes = gp.covarianceParameters.logCovarianceMagnitude;
    const Vector& trendMagnitudes = gp.covarianceParameters.logTrendMagnitude;
    Mix mix;
    mix.s = smoothing ? gp.smoothingShare(k) : 0.0;
    const double a = details::variance(magnitudes[k]);
    const double b = trend && k < trendMagnitudes.size ? details::variance(trendMagnitudes[k]) : 0.0;
    mix.A = a + b;
    mix.gp = a * (1.0 - mix.s) / mix.A;
    mix.tr = b * (1.0 - mix.s) / mix.A;
    mix.unitScale = 1.0 - mix.s == 1.0 && a == mix.A;
    mix.withTrend = b != 0.0 && 1.0 - mix.s != 0.0;
    return mix;
  }

  // The accuracy estimates of the block's B points (their covariance rows computed).
  void estimate(int64_t B, int64_t b, const double* x, int64_t ldX, int64_t incX, double* e, int64_t ldE, int64_t incE,
                const std::vector<double>& rows, std::vector<double>& solved, const std::vector<double>& self,
                const Extra& extra, std::vector<double>& normalized, std::vector<double>& noise,
                std::vector<double>& variances) const {
    const int64_t padded = points().paddedCount();
    // variances(p, k): the normalized variance of output k at point p.
    const Matrix* solvedWith = nullptr;
    Mix solvedMix;
    for (int64_t k = 0; k < m; ++k) {
      const Matrix& L = gp.posteriorL[static_cast<std::size_t>(k)];
      const Mix mix = mixOf(k);
      Matrix W(B, n, solved.data(), padded);
      // Outputs that share one factor and one mixture share the solved block.
      if (!solvedWith || solvedWith->data != L.data || !(solvedMix == mix)) {
        for (int64_t p = 0; p < B; ++p)
          mix.apply(n, rows.data() + p * padded, extra.trendRow(p * padded), extra.smoothRow(p * padded), W.rowPtr(p));
        // Rows against the factor: the same operations in the same order as the solve of one
        // vector on every path, blocks of 128 right-hand sides per pass over the factor; a
        // single point by the solve of one vector itself, whose lanes all serve it.
        if (B == 1) {
          Vector w = W.row(0);
          linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, L, w);
        } else if (!solves.empty()) {
          solves[static_cast<std::size_t>(k)]->solve(W, splitSolves);
        } else {
          linalg::cblas_dtrsm_l(true, false, L, W);
        }
        solvedWith = &L;
        solvedMix = mix;
      }
      const double regularization = gp.covarianceRegularization(k, nullptr);
      for (int64_t p = 0; p < B; ++p) {
        const double norm = n > 0 ? linalg::cblas_dnrm2(W.row(p)) : 0.0;
        const double selfTrend = trend ? extra.trendSelf[static_cast<std::size_t>(p)] : 0.0;
        const double selfSmooth = smoothing ? extra.smoothSelf[static_cast<std::size_t>(p)] : 0.0;
        const double q = mix.gp * self[static_cast<std::size_t>(p)] + mix.tr * selfTrend + mix.s * selfSmooth;
        const double v = details::posteriorVariance(mix.A, q, norm, regularization);
        variances[static_cast<std::size_t>(p * m + k)] = std::isnan(v) ? details::kNaN : (v > 0.0 ? v : 0.0);
      }
    }
    const bool withNoise = gp.noiseModel != nullptr;
    Matrix none;
    for (int64_t p = 0; p < B; ++p) {
      const double* point = x + (b + p) * ldX;
      if (withNoise) gp.evaluateNoiseModel(*gp.noiseModel, point, incX, noise.data(), 1, nullptr, 0, GradientFMajor);
      for (int64_t k = 0; k < m; ++k) {
        double P = 0.0, H = 0.0;
        const bool noiseOn = gp.maxKnownNoiseVariance.size > k && !std::isnan(gp.maxKnownNoiseVariance[k]) && withNoise;
        if (noiseOn) {
          P = std::exp(noise[static_cast<std::size_t>(k)]);
          H = 10.0 * gp.maxKnownNoiseVariance[k];
        }
        const double noisePart = std::isnan(P) ? details::kNaN : (H < P ? H : P);
        normalized[static_cast<std::size_t>(k)] = variances[static_cast<std::size_t>(p * m + k)] + noisePart;
      }
      gp.denormalizeErrors(Vector(m, normalized.data(), 1), none, e + (b + p) * ldE, incE, nullptr, 0, GradientFMajor);
    }
  }

  // A point of a gradient block: the normalized and moved point, its covariance row, the
  // pairs' gradients (the additive kind), the trend's and the smoothing's rows, self terms
  // and gradients (d x n, half the self derivative), and the noise model's values and
  // gradient. The storage is kept from block to block.
  struct PointTerms {
    std::vector<double> z, u, row;
    Matrix pairGradients;
    double selfKernel = 0.0, selfTrend = 0.0, selfSmooth = 0.0;
    Vector crossTrend, crossSmooth, gradSelfTrend, gradSelfSmooth;
    Matrix gradCrossTrend, gradCrossSmooth;
    std::vector<double> noise;
    Matrix noiseGradient;
  };

  // The scratch of the gradient blocks of one thread.
  struct GradientScratch {
    std::vector<PointTerms> terms;
    // The solved rows of a block and their coefficients, one row of n per point.
    std::vector<double> solved, coefficients;
    std::vector<double> weighted, sums, byU;
    std::vector<double> values;  // the values, v(p, k) at p * m + k
  };

  void prepareGradient(const double* x, int64_t incX, bool withVariances, PointTerms& t) const {
    const int64_t padded = points().paddedCount();
    const std::size_t dz = static_cast<std::size_t>(std::max<int64_t>(d, 1));
    t.z.resize(dz);
    t.u.resize(dz);
    t.row.resize(static_cast<std::size_t>(padded));
    if (d > 0) gp.inputNormalizer->apply(x, incX, t.z.data(), 1);
    if (transform)
      transformPoint(t.z.data(), t.u.data());
    else
      t.u = t.z;
    covarianceRow(t.z.data(), t.u.data(), 0, points().tiles, t.row.data());
    if (kind == RowKind::Pairwise) {
      if (t.pairGradients.rows != n) t.pairGradients = Matrix(n, d);
      for (int64_t j = 0; j < n; ++j)
        covariance.calcGradient(t.z.data(), 1, gp.trainPoints.rowPtr(j), 1, t.pairGradients.rowPtr(j), 1);
    }
    t.selfKernel = withVariances ? covariance.calc(t.z.data(), 1, t.z.data(), 1) : 0.0;
    t.selfTrend = t.selfSmooth = 0.0;
    if (trend) {
      if (t.crossTrend.size != n) t.crossTrend = Vector(n);
      if (t.gradCrossTrend.rows != d) t.gradCrossTrend = Matrix(d, n);
      if (withVariances && t.gradSelfTrend.size != d) t.gradSelfTrend = Vector(d);
      gp.calculateTrendTerms(trend, x, incX, withVariances ? &t.selfTrend : nullptr, t.gradSelfTrend, t.crossTrend,
                             t.gradCrossTrend, false);
    }
    if (smoothing) {
      if (t.crossSmooth.size != n) t.crossSmooth = Vector(n);
      if (t.gradCrossSmooth.rows != d) t.gradCrossSmooth = Matrix(d, n);
      if (withVariances && t.gradSelfSmooth.size != d) t.gradSelfSmooth = Vector(d);
      gp.calculateSmoothingTerms(x, incX, withVariances ? &t.selfSmooth : nullptr, t.gradSelfSmooth, t.crossSmooth,
                                 t.gradCrossSmooth, false);
    }
    t.noise.assign(withVariances && gp.noiseModel ? static_cast<std::size_t>(m) : 0, 0.0);
    if (!t.noise.empty()) {
      if (t.noiseGradient.rows != m) t.noiseGradient = Matrix(m, d);
      gp.evaluateNoiseModel(*gp.noiseModel, x, incX, t.noise.data(), 1, t.noiseGradient.data, t.noiseGradient.ld,
                            GradientFMajor);
    }
  }

  // The gradients of count user-scale points (point p at x + p * ldX) by the normalized
  // used inputs (gradients[p], m x d): of the normalized values, or with variances given
  // of the normalized error variances (variances[p] gets those variances, the noise
  // included). The kernel's part from the packed points: d/dz_i sum_j a_j k_j = -p w_i
  // sum_j a_j k_j g(delta_ji), with a the weights for the values and L^-T L^-1 c for the
  // variances (c the point's covariance row of the output). The triangular systems of the
  // block are solved together, each point's with the operations of its own solve in the
  // same order, so that a point has the same bits in any block. The trend's and the
  // smoothing's parts come from their gradient rows.
  void gradients(int64_t count, const double* x, int64_t ldX, int64_t incX, GradientScratch& s, Matrix* gradients,
                 Vector* variances) const {
    const bool withVariances = variances != nullptr;
    if (static_cast<int64_t>(s.terms.size()) < count) s.terms.resize(static_cast<std::size_t>(count));
    for (int64_t p = 0; p < count; ++p)
      prepareGradient(x + p * ldX, incX, withVariances, s.terms[static_cast<std::size_t>(p)]);
    const int64_t padded = points().paddedCount();
    const std::size_t block = static_cast<std::size_t>(count * n);
    if (s.coefficients.size() < block) s.coefficients.resize(block);
    if (withVariances && s.solved.size() < block) s.solved.resize(block);
    s.weighted.assign(static_cast<std::size_t>(padded), 0.0);
    s.sums.resize(static_cast<std::size_t>(std::max<int64_t>(d, 1)));
    s.byU.resize(s.sums.size());
    s.values.resize(static_cast<std::size_t>(count * m));
    const linalg::IndexVector& used = gp.inputNormalizer->usedComponents();
    const Vector& deviation = gp.inputNormalizer->deviation();
    for (int64_t k = 0; k < m; ++k) {
      const Mix mix = mixOf(k);
      if (!withVariances) {
        for (int64_t p = 0; p < count; ++p)
          for (int64_t j = 0; j < n; ++j) s.coefficients[static_cast<std::size_t>(p * n + j)] = gp.posteriorAlpha(j, k);
      } else {
        const Matrix& L = gp.posteriorL[static_cast<std::size_t>(k)];
        Matrix W(count, n, s.solved.data(), n);
        for (int64_t p = 0; p < count; ++p) {
          const PointTerms& t = s.terms[static_cast<std::size_t>(p)];
          mix.apply(n, t.row.data(), trend ? t.crossTrend.data : nullptr, smoothing ? t.crossSmooth.data : nullptr,
                    W.rowPtr(p));
        }
        // The block's rows against the factor: each with the operations of the solve of one
        // vector in the same order.
        if (count == 1) {
          Vector w = W.row(0);
          linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, L, w);
        } else {
          linalg::cblas_dtrsm_l(true, false, L, W);
        }
        const double regularization = gp.covarianceRegularization(k, nullptr);
        for (int64_t p = 0; p < count; ++p) {
          const PointTerms& t = s.terms[static_cast<std::size_t>(p)];
          const double norm = n > 0 ? linalg::cblas_dnrm2(W.row(p)) : 0.0;
          const double q = mix.gp * t.selfKernel + mix.tr * t.selfTrend + mix.s * t.selfSmooth;
          s.values[static_cast<std::size_t>(p * m + k)] = details::posteriorVariance(mix.A, q, norm, regularization);
        }
        std::copy(s.solved.begin(), s.solved.begin() + static_cast<std::ptrdiff_t>(block), s.coefficients.begin());
        Matrix C(count, n, s.coefficients.data(), n);
        if (count == 1) {
          Vector c = C.row(0);
          linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, L, c);
        } else {
          linalg::details::solveTransposedRows(L, C);
        }
      }
      for (int64_t p = 0; p < count; ++p) {
        const PointTerms& t = s.terms[static_cast<std::size_t>(p)];
        const double* coefficients = s.coefficients.data() + p * n;
        gradientOfOutput(k, mix, t, coefficients, s, gradients[p], used, deviation,
                         withVariances ? s.values[static_cast<std::size_t>(p * m + k)] : 0.0,
                         withVariances ? &variances[p] : nullptr);
      }
    }
  }

  // Row k of one point's gradient from its coefficients (see gradients), the variance v of
  // the output into (*variances)[k] with the noise where variances are asked.
  void gradientOfOutput(int64_t k, const Mix& mix, const PointTerms& t, const double* coefficients, GradientScratch& s,
                        Matrix& gradient, const linalg::IndexVector& used, const Vector& deviation, double v,
                        Vector* variances) const {
    const double* row = t.row.data();
    double* weighted = s.weighted.data();
    double* sums = s.sums.data();
    double* byU = s.byU.data();
    for (int64_t j = 0; j < n; ++j) weighted[j] = coefficients[j] * row[j];
    if (kind == RowKind::Wlp) {
      details::wlpGradientSums(points(), power, t.u.data(), weighted, sums);
      for (int64_t i = 0; i < d; ++i) byU[i] = -power * weights[i] * sums[i];
    } else if (kind == RowKind::Periodic) {
      details::periodicGradientSums(points(), frequencies.data(), t.z.data(), weighted, sums);
      for (int64_t i = 0; i < d; ++i) byU[i] = -weights[i] * frequencies[i] * sums[i];
    } else {
      for (int64_t i = 0; i < d; ++i) {
        double sum = 0.0;
        for (int64_t j = 0; j < n; ++j) sum += coefficients[j] * t.pairGradients(j, i);
        byU[i] = sum;
      }
    }
    Vector g = gradient.row(k);
    for (int64_t c = 0; c < d; ++c) {
      double value = byU[c];
      if (transform) {
        // z enters through u = G z: the column of G below its diagonal.
        value = 0.0;
        for (int64_t r = 0; r <= c; ++r) value += (*transform)(r, c) * byU[r];
      }
      g[c] = mix.gp * value;
    }
    const auto addRows = [&](double share, const Matrix& rows) {
      for (int64_t i = 0; i < d; ++i) {
        double sum = 0.0;
        for (int64_t j = 0; j < n; ++j) sum += rows(i, j) * coefficients[j];
        g[i] += share * sum;
      }
    };
    if (mix.withTrend) addRows(mix.tr, t.gradCrossTrend);
    if (mix.s != 0.0) addRows(mix.s, t.gradCrossSmooth);
    if (!variances) return;
    // dv/dz = 2 A (half the self derivative - dc/dz . L^-T L^-1 c); the kinds of this path
    // are stationary: their self covariance is constant.
    for (int64_t i = 0; i < d; ++i) {
      double self = 0.0;
      if (mix.withTrend) self += mix.tr * t.gradSelfTrend[i];
      if (mix.s != 0.0) self += mix.s * t.gradSelfSmooth[i];
      g[i] = 2.0 * mix.A * (self - g[i]);
    }
    double P = 0.0, H = 0.0;
    const bool noiseOn =
        gp.maxKnownNoiseVariance.size > k && !std::isnan(gp.maxKnownNoiseVariance[k]) && !t.noise.empty();
    if (noiseOn) {
      P = std::exp(t.noise[static_cast<std::size_t>(k)]);
      H = 10.0 * gp.maxKnownNoiseVariance[k];
      if (P < H)
        for (int64_t i = 0; i < d; ++i) {
          const double dz = t.noiseGradient(k, i) * deviation[used[i]];
          g[i] += P == 1.0 ? dz : P * dz;
        }
    }
    const double gpPart = std::isnan(v) ? details::kNaN : (v > 0.0 ? v : 0.0);
    const double noisePart = std::isnan(P) ? details::kNaN : (H < P ? H : P);
    (*variances)[k] = gpPart + noisePart;
  }
};

}  // namespace

void gradientTiled(const GPCalculator& gp, const CovarianceCalculator& covariance, const SomeFunction* trend,
                   const double* x, int64_t incX, Matrix& gradient, Vector* variances) {
  const TiledEvaluation setup(gp, covariance, trend, variances == nullptr, variances != nullptr);
  TiledEvaluation::GradientScratch scratch;
  setup.gradients(1, x, 0, incX, scratch, &gradient, variances);
}

namespace {
thread_local int inlinePointLoops = 0;
}  // namespace

void calcGradientBatch(const GPCalculator& gp, bool errors, int64_t count, const double* x, int64_t ldX, int64_t incX,
                       double* f, int64_t ldF, int64_t incF, double* dF, int64_t ldD, int64_t ldDF,
                       GradientOutputOrder order) {
  if (count <= 0) return;
  if (!dF) {
    if (errors)
      gp.calcBatch(count, x, ldX, incX, nullptr, 0, 0, f, ldF, incF);
    else
      gp.calcBatch(count, x, ldX, incX, f, ldF, incF, nullptr, 0, 0);
    return;
  }
  if (!x) QV_THROW(ex::NullPointerException());
  if (order != GradientFMajor && order != GradientXMajor)
    QV_THROW(ex::UnknownEnumerator() << ex::ErrName("gradient matrix order"));
  const auto fAt = [&](int64_t p) { return f ? f + p * ldF : nullptr; };
  if (errors && !gp.beginErrorCalculation(x, incX, f, incF, dF, ldDF, order)) {
    // Estimates not prepared raise at the first point; without used outputs every point
    // gets NaN.
    for (int64_t p = 1; p < count; ++p)
      gp.beginErrorCalculation(x + p * ldX, incX, fAt(p), incF, dF + p * ldD, ldDF, order);
    return;
  }
  std::unique_ptr<CovarianceCalculator> covariance(
      gp.usedOutputs() > 0 ? gp.createCovarianceCalculator(gp.covarianceParameters) : nullptr);
  const SomeFunction* trend = gp.trendFunction.get();
  const CovarianceCalculator* tiled =
      typeid(gp) == typeid(GPCalculator) ? tiledCovariance(gp, covariance.get(), trend, errors) : nullptr;
  const int64_t m = gp.usedOutputs(), d = gp.usedInputs();
  const int64_t M = gp.outputNormalizer->size(), D = gp.inputNormalizer->size();
  if (!tiled) {
    par::parallelFor(
        count,
        [&](int64_t b0, int64_t b1) {
          const InlinePointLoops inlineLoops;
          for (int64_t p = b0; p < b1; ++p) {
            if (errors)
              gp.doCalcError(x + p * ldX, incX, fAt(p), incF, dF + p * ldD, ldDF, order, covariance.get(), trend);
            else
              gp.doCalcValue(x + p * ldX, incX, fAt(p), incF, dF + p * ldD, ldDF, order, covariance.get(), trend);
          }
        },
        par::planStaticParFor(count, 1 << 20, par::AnyDomain));
    return;
  }
  if (f) {
    if (errors) {
      evaluateTiled(gp, *tiled, trend, count, x, ldX, incX, nullptr, 0, 0, f, ldF, incF);
    } else {
      evaluateTiled(gp, *tiled, trend, count, x, ldX, incX, f, ldF, incF, nullptr, 0, 0);
      for (int64_t p = 0; p < count; ++p) gp.mendTrendValues(covariance.get(), x + p * ldX, incX, f + p * ldF, incF);
    }
  }
  // The set-up of the gradients, made once for the batch; the points in blocks whose
  // triangular systems are solved together.
  const TiledEvaluation setup(gp, *tiled, trend, !errors, errors);
  const int64_t n = gp.trainPoints.rows;
  const int64_t block = std::max<int64_t>(8, std::min(kGradientBlock, setup.block) / 8 * 8);
  const int64_t blocks = (count + block - 1) / block;
  par::parallelFor(
      blocks,
      [&](int64_t b0, int64_t b1) {
        const InlinePointLoops inlineLoops;
        TiledEvaluation::GradientScratch scratch;
        std::vector<Matrix> gradients(static_cast<std::size_t>(block));
        std::vector<Vector> variances(errors ? gradients.size() : 0);
        for (std::size_t q = 0; q < gradients.size(); ++q) {
          gradients[q] = Matrix(m, d);
          if (errors) variances[q] = Vector(m);
        }
        for (int64_t first = b0 * block; first < std::min(count, b1 * block); first += block) {
          const int64_t B = std::min(block, count - first);
          setup.gradients(B, x + first * ldX, ldX, incX, scratch, gradients.data(),
                          errors ? variances.data() : nullptr);
          for (int64_t q = 0; q < B; ++q) {
            const int64_t p = first + q;
            const Matrix& gradient = gradients[static_cast<std::size_t>(q)];
            if (errors) {
              gp.denormalizeErrors(variances[static_cast<std::size_t>(q)], gradient, nullptr, 0, dF + p * ldD, ldDF,
                                   order);
            } else {
              Matrix view =
                  order == GradientFMajor ? Matrix(M, D, dF + p * ldD, ldDF) : Matrix(D, M, dF + p * ldD, ldDF);
              StdDataNormalizer::reverseDerivative(*gp.inputNormalizer, *gp.outputNormalizer, gradient, GradientFMajor,
                                                   view, order);
            }
          }
        }
      },
      par::planStaticParFor(blocks, block * n * (std::max<int64_t>(d, 1) + 8 + (errors ? n / 4 : 0)), par::AnyDomain));
}

InlinePointLoops::InlinePointLoops() { ++inlinePointLoops; }
InlinePointLoops::~InlinePointLoops() { --inlinePointLoops; }

par::ParForPlan pointLoopPlan(int64_t n, int64_t cost, int32_t placement) {
  if (inlinePointLoops == 0) return par::planStaticParFor(n, cost, placement);
  par::ParForPlan plan;
  plan.schedule = par::Serial;
  return plan;
}

const CovarianceCalculator* tiledCovariance(const GPCalculator& gp, const CovarianceCalculator* covariance,
                                            const SomeFunction* trend, bool withErrors) {
  if (!covariance || gp.usedOutputs() == 0 || gp.trainPoints.rows == 0) return nullptr;
  if (trend && gp.covarianceParameters.logTrendMagnitude.size < gp.usedOutputs()) return nullptr;
  if (gp.posteriorAlpha.rows != gp.trainPoints.rows || gp.posteriorAlpha.cols != gp.usedOutputs()) return nullptr;
  // Calculators of other classes may compute their estimates their own way.
  if (withErrors && typeid(gp) != typeid(GPCalculator)) return nullptr;
  if (gp.trainPoints.cols != gp.usedInputs() || covariance->sizeX() != gp.usedInputs()) return nullptr;
  const std::type_info& kind = typeid(*covariance);
  if (kind == typeid(CovarianceExpARDCalculator) || kind == typeid(CovarianceExpPeriodCalculator) ||
      kind == typeid(CovarianceAdditiveCalculator))
    return covariance;
  if (kind == typeid(CovarianceExpMahalCalculator)) {
    const Matrix& G = static_cast<const CovarianceExpMahalCalculator*>(covariance)->G;
    if (G.rows == gp.usedInputs() && G.cols == gp.usedInputs()) return covariance;
  }
  return nullptr;
}

void evaluateTiled(const GPCalculator& gp, const CovarianceCalculator& covariance, const SomeFunction* trend,
                   int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF, int64_t incF,
                   double* e, int64_t ldE, int64_t incE) {
  if (count <= 0 || (!f && !e)) return;
  TiledEvaluation setup(gp, covariance, trend, f != nullptr, e != nullptr);
  if (count == 1) {
    RunScratch scratch;
    setup.run(1, x, ldX, incX, f, ldF, incF, e, ldE, incE, true, scratch);
    return;
  }
  const int64_t block = setup.block;
  const int64_t blocks = (count + block - 1) / block;
  const int64_t n = setup.n, d = std::max<int64_t>(setup.d, 1);
  const int64_t cost = block * n * (d + 8 + (e ? n / 4 : 0));
  // Blocks are handed out a few at a time as workers come free (a worker slowed by other
  // work holds up no one), each worker solving its blocks' systems alone once the blocks
  // outnumber the workers; the storage of a run is passed from one chunk to the next.
  const int64_t threads = par::maxThreads();
  if (e && blocks > 1) {
    setup.prepareSolves();
    setup.splitSolves = blocks < 2 * threads;
  }
  const int64_t chunk = std::max<int64_t>(1, std::min<int64_t>(4, blocks / (4 * threads)));
  std::mutex spareLock;
  std::vector<std::unique_ptr<RunScratch>> spare;
  par::parallelFor(
      blocks,
      [&](int64_t b0, int64_t b1) {
        const InlinePointLoops inlineLoops;
        std::unique_ptr<RunScratch> own;
        {
          std::lock_guard<std::mutex> hold(spareLock);
          if (!spare.empty()) {
            own = std::move(spare.back());
            spare.pop_back();
          }
        }
        if (!own) own = std::make_unique<RunScratch>();
        const int64_t first = b0 * block, last = std::min(count, b1 * block);
        setup.run(last - first, x + first * ldX, ldX, incX, f ? f + first * ldF : nullptr, ldF, incF,
                  e ? e + first * ldE : nullptr, ldE, incE, false, *own);
        std::lock_guard<std::mutex> hold(spareLock);
        spare.push_back(std::move(own));
      },
      par::planChunkedParFor(blocks, cost, chunk, par::AnyDomain));
}

// The kept set-up of a sealed calculator's point calls: its covariance calculator and the
// tiled evaluations of values and of estimates (null where the tiled path does not serve).
struct PointEvaluation {
  std::unique_ptr<CovarianceCalculator> covariance;
  std::unique_ptr<const TiledEvaluation> values, errors;
};

std::shared_ptr<const PointEvaluation> makePointEvaluation(const GPCalculator& gp) {
  auto made = std::make_shared<PointEvaluation>();
  if (typeid(gp) != typeid(GPCalculator) || gp.usedOutputs() == 0) return made;
  made->covariance.reset(gp.createCovarianceCalculator(gp.covarianceParameters));
  const SomeFunction* trend = gp.trendFunction.get();
  const CovarianceCalculator* tiled = tiledCovariance(gp, made->covariance.get(), trend, false);
  if (!tiled) return made;
  made->values = std::make_unique<TiledEvaluation>(gp, *tiled, trend, true, false);
  if (tiledCovariance(gp, made->covariance.get(), trend, true))
    made->errors = std::make_unique<TiledEvaluation>(gp, *tiled, trend, false, true);
  return made;
}

bool runSealedPoint(const PointEvaluation& p, bool errors, const double* x, int64_t incX, double* out, int64_t incOut) {
  const TiledEvaluation* setup = errors ? p.errors.get() : p.values.get();
  if (!setup) return false;
  // The thread's kept storage, unless a call on this thread is using it already (a trend
  // or noise model that is itself a model of this kind): that call gets its own.
  struct Kept {
    RunScratch scratch;
    bool busy = false;
  };
  thread_local Kept kept;
  std::unique_ptr<RunScratch> own;
  if (kept.busy) own = std::make_unique<RunScratch>();
  RunScratch& scratch = own ? *own : kept.scratch;
  struct Claim {
    bool& flag;
    bool was;
    ~Claim() { flag = was; }
  } claim{kept.busy, kept.busy};
  kept.busy = true;
  if (errors)
    setup->run(1, x, 0, incX, nullptr, 0, 0, out, 0, incOut, true, scratch);
  else
    setup->run(1, x, 0, incX, out, 0, incOut, nullptr, 0, 0, true, scratch);
  return true;
}

void GPCalculator::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                             int64_t incF, double* e, int64_t ldE, int64_t incE) const {
  if (count <= 0 || (!f && !e)) return;
  if (!x) QV_THROW(ex::NullPointerException());
  if (e) {
    // The readiness test and the model without used outputs, once for the batch.
    if (!beginErrorCalculation(x, incX, e, incE, nullptr, 0, GradientFMajor)) {
      for (int64_t p = 1; p < count; ++p)
        beginErrorCalculation(x + p * ldX, incX, e + p * ldE, incE, nullptr, 0, GradientFMajor);
      e = nullptr;
      if (!f) return;
    }
  }
  std::unique_ptr<CovarianceCalculator> covariance(usedOutputs() > 0 ? createCovarianceCalculator(covarianceParameters)
                                                                     : nullptr);
  // Calculators of other classes keep their own point functions.
  const CovarianceCalculator* tiled = typeid(*this) == typeid(GPCalculator)
                                          ? tiledCovariance(*this, covariance.get(), trendFunction.get(), e != nullptr)
                                          : nullptr;
  if (tiled) {
    evaluateTiled(*this, *tiled, trendFunction.get(), count, x, ldX, incX, f, ldF, incF, e, ldE, incE);
    if (f)
      for (int64_t p = 0; p < count; ++p) mendTrendValues(covariance.get(), x + p * ldX, incX, f + p * ldF, incF);
    return;
  }
  par::parallelFor(
      count,
      [&](int64_t b0, int64_t b1) {
        const InlinePointLoops inlineLoops;
        for (int64_t p = b0; p < b1; ++p) {
          if (f)
            doCalcValue(x + p * ldX, incX, f + p * ldF, incF, nullptr, 0, GradientFMajor, covariance.get(),
                        trendFunction.get());
          if (e)
            doCalcError(x + p * ldX, incX, e + p * ldE, incE, nullptr, 0, GradientFMajor, covariance.get(),
                        trendFunction.get());
        }
      },
      par::planStaticParFor(count, 1 << 20, par::AnyDomain));
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
