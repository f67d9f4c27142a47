// The elastic-net solve on a Gram matrix, the refit of stored parameters, and the records
// of chosen regressors or outputs.

#include "tarn/hda/ElasticNetParameters.h"

#include "linalg/Kernels.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/random/mersenne_twister.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace ElasticNetCV {

namespace ex = ::qv::toolbox::exception;
namespace la = linalg;
using la::Matrix;
using la::Vector;

namespace {

[[noreturn]] void wrongMarks(std::size_t marks, int64_t expected) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
               (qv::toolbox::text::classicFormat("Invalid active outputs markers size: %1% != %2%") % marks % expected)
                   .str()));
}

// Shrinks u towards zero by a and gives 0 once |u| is at most a, which is how the L1 penalty drops
// coefficients: with a = 1, -3 becomes -2 and 0.4 becomes 0.
double softThreshold(double u, double a) {
  const double s = u > 0 ? 1.0 : (u < 0 ? -1.0 : 0.0);
  return s * std::max(std::fabs(u) - a, 0.0);
}

}  // namespace

// Penalties, seeds, output means and norms are per output, so choosing inputs copies them whole
// and thins just the input means. The caller owns the result, which is null when no input is
// marked.
ElasticNetParameters* ElasticNetParameters::input_subarray(const std::vector<bool>& marks) const {
  // The record knows its number of inputs from the means alone, so without means marks of any
  // length pass.
  if (inputMeans.size > 0 && static_cast<int64_t>(marks.size()) != inputMeans.size)
    wrongMarks(marks.size(), inputMeans.size);
  const int64_t count = std::count(marks.begin(), marks.end(), true);
  if (count == 0) return nullptr;
  std::unique_ptr<ElasticNetParameters> r(new ElasticNetParameters);
  r->tolerance = tolerance;
  r->maxIterations = maxIterations;
  r->penalties = penalties;
  r->seeds = seeds;
  r->outputMeans = outputMeans;
  r->outputNorms = outputNorms;
  if (inputMeans.size > 0) {
    r->inputMeans = Vector(count);
    int64_t k = 0;
    for (std::size_t j = 0; j < marks.size(); ++j)
      if (marks[j]) r->inputMeans[k++] = inputMeans[static_cast<int64_t>(j)];
  }
  return r.release();
}

ElasticNetParameters* ElasticNetParameters::output_subarray(const std::vector<bool>& marks) const {
  const int64_t m = static_cast<int64_t>(penalties.size());
  // The penalties define the number of outputs here; the means and the norms may be shorter.
  if (static_cast<int64_t>(marks.size()) != m) wrongMarks(marks.size(), m);
  const int64_t count = std::count(marks.begin(), marks.end(), true);
  if (count == 0) return nullptr;
  std::unique_ptr<ElasticNetParameters> r(new ElasticNetParameters);
  r->inputMeans = inputMeans;
  r->tolerance = tolerance;
  r->maxIterations = maxIterations;
  // Without output means this is 0, so the new record has none either and the loop reads none.
  const int64_t means = std::min(outputMeans.size, count);
  r->outputMeans = Vector(means);
  r->outputNorms = Vector(count);
  int64_t k = 0;
  for (int64_t j = 0; j < m; ++j) {
    if (!marks[static_cast<std::size_t>(j)]) continue;
    if (k < means) r->outputMeans[k] = outputMeans[j];
    r->outputNorms[k] = j < outputNorms.size ? outputNorms[j] : 0.0;
    r->penalties.push_back(penalties[static_cast<std::size_t>(j)]);
    // Seeds are reused cyclically when there are fewer than outputs: with 2 seeds, output 3 takes
    // seed 1. The new record thus has one seed per kept output, as the indexing in fit needs.
    if (!seeds.empty()) r->seeds.push_back(seeds[static_cast<std::size_t>(j) % seeds.size()]);
    ++k;
  }
  return r.release();
}

// Minimizes 0.5|y - X beta|^2 + a|beta|_1 + 0.5 b|beta|^2 from G = X'X, q = X'y and the norm of y,
// without the data. beta is the starting point and receives the result, also when false is
// returned because the gap stayed above its limit. The iteration count and the last computed gap
// go back through settings.
bool coordinateDescentGram(double a, double b, const Matrix& G, const Vector& q, double yNorm, Vector& beta,
                           const CoordinateDescentSettings& settings) {
  const int64_t p = G.rows;
  // H holds G beta throughout; every change of beta must update it, since both the steps and the
  // gap read it. A zero start skips the product.
  Vector H(p);
  H.fill(0.0);
  bool zero = true;
  for (int64_t j = 0; j < p; ++j) zero = zero && beta[j] == 0;
  if (!zero)
    for (int64_t i = 0; i < p; ++i) {
      double s = 0;
      for (int64_t j = 0; j < p; ++j) s += G(i, j) * beta[j];
      H[i] = s;
    }
  const double tol = settings.tolerance;
  const double y2 = yNorm * yNorm, tolScaled = tol * y2;
  double gap = tol + 1;
  std::unique_ptr<boost::random::mt19937> generator;
  if (settings.seed) generator.reset(new boost::random::mt19937(*settings.seed));
  // Splits the 32-bit range of the generator into p equal buckets; a draw in the remainder is
  // repeated so that no index is favoured. For p = 3 a bucket is 1431655765 wide, and the draw
  // 4294967295 would give index 3.
  const uint64_t bucket = p > 0 ? (uint64_t(1) << 32) / static_cast<uint64_t>(p) : 1;
  auto pick = [&](int64_t s) -> int64_t {
    if (!generator || p == 1) return generator ? 0 : s;
    for (;;) {
      const int64_t j = static_cast<int64_t>(static_cast<uint64_t>((*generator)()) / bucket);
      if (j <= p - 1) return j;
    }
  };
  settings.iterations = 0;
  for (uint32_t t = 1; t <= settings.maxIterations; ++t) {
    settings.iterations = t;
    double betaMax = 0, deltaMax = 0;
    // One sweep makes p picks. With a seed they are drawn with replacement, so a sweep can repeat
    // some coefficients and miss others.
    for (int64_t s = 0; s < p; ++s) {
      const int64_t j = pick(s);
      // A zero diagonal would divide by zero when b is 0; the coefficient keeps its starting
      // value.
      if (G(j, j) == 0) continue;
      const double old = beta[j];
      // Taking the old contribution out of H first makes q[j] - H[j] the correlation with the
      // residual that leaves out regressor j. With q[j] = 5, H[j] = 0, a = 1, b = 2 and G(j, j) =
      // 2 the new value is 4 / 4 = 1.
      if (old != 0)
        for (int64_t i = 0; i < p; ++i) H[i] -= old * G(j, i);
      beta[j] = softThreshold(q[j] - H[j], a) / (G(j, j) + b);
      if (beta[j] != 0)
        for (int64_t i = 0; i < p; ++i) H[i] += beta[j] * G(j, i);
      deltaMax = std::max(deltaMax, std::fabs(beta[j] - old));
      betaMax = std::max(betaMax, std::fabs(beta[j]));
    }
    // The gap is computed once the largest change is small against the largest coefficient, when
    // all coefficients visited are zero, or in the last sweep. A small step alone doesn't end the
    // solve: if the gap is too large, the sweeps go on.
    if (betaMax != 0 && deltaMax >= betaMax * tol && t < settings.maxIterations) continue;
    double qb = 0, D = 0, bH = 0, l1 = 0, l2 = 0;
    for (int64_t j = 0; j < p; ++j) {
      qb += q[j] * beta[j];
      // D is the largest absolute correlation with the residual after the ridge part, which the
      // dual problem bounds by a.
      D = std::max(D, std::fabs(q[j] - H[j] - b * beta[j]));
      bH += beta[j] * H[j];
      l1 += std::fabs(beta[j]);
      l2 += beta[j] * beta[j];
    }
    // The squared residual norm, expanded so that it needs just y'y, q and H.
    const double R2 = y2 + bH - 2 * qb;
    // Without an L1 penalty the dual scale is 1, so that pure ridge solves converge.
    double c = 1;
    if (a > 0 && D > a) {
      // Scales the residual into the dual feasible range: D = 4 with a = 1 gives c = 0.25. In the
      // other branch c stays 1 and the same formula reduces to R2.
      c = a / D;
      gap = 0.5 * R2 * (1 + c * c);
    } else {
      gap = R2;
    }
    gap += a * l1 + c * (qb - y2) + 0.5 * b * (1 + c * c) * l2;
    settings.gap = gap;
    // A gap at the scaled tolerance counts as converged, so that y = 0 converges at once.
    if (gap <= tolScaled) return true;
  }
  return false;
}

void fit(const ElasticNetParameters& parameters, const Matrix& XtX, const Matrix& XtY, la::CBLAS_TRANSPOSE layout,
         Matrix& coefficients, Vector& intercepts) {
  const int64_t m = static_cast<int64_t>(parameters.penalties.size());
  if (XtY.cols != m)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of outputs should conform the number of elastic net parameters: %1% != %2%") %
                  XtY.cols % m)
                     .str()));
  if (XtX.rows != XtX.cols)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("The X'X is not square: %1% != %2%") % XtX.rows % XtX.cols).str()));
  if (XtX.rows != XtY.rows)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Unconformed number of rows in X'X and X'Y matrices: %1% != %2%") %
                  XtX.rows % XtY.rows)
                     .str()));
  const int64_t p = XtX.rows;
  const bool rows = layout == la::CblasTrans;
  // With CblasTrans each output is a row of coefficients, otherwise a column; the later accesses
  // follow the same switch.
  coefficients.resize(rows ? m : p, rows ? p : m);
  for (int64_t o = 0; o < m; ++o) {
    CoordinateDescentSettings settings;
    settings.tolerance = parameters.tolerance;
    settings.maxIterations = parameters.maxIterations;
    // settings keeps a pointer to this local, so it must live until the solve below is done.
    const uint32_t seed = parameters.seeds.empty() ? 0 : parameters.seeds[static_cast<std::size_t>(o)];
    if (!parameters.seeds.empty()) settings.seed = &seed;
    Vector beta(p);
    beta.fill(0.0);
    const double norm = o < parameters.outputNorms.size ? parameters.outputNorms[o] : 0.0;
    const auto& penalty = parameters.penalties[static_cast<std::size_t>(o)];
    // An output that doesn't converge gets zero coefficients, not the partial solution, and no
    // error; its intercept below is then its plain mean.
    if (!coordinateDescentGram(penalty.first, penalty.second, XtX, XtY.col(o).clone(), norm, beta, settings))
      beta.fill(0.0);
    for (int64_t j = 0; j < p; ++j) (rows ? coefficients(o, j) : coefficients(j, o)) = beta[j];
  }
  // Undoes the centring: an output mean of 10 with a coefficient 2 on an input of mean 3 gives the
  // intercept 4. If either set of means is absent, intercepts is left as the caller passed it.
  if (parameters.outputMeans.size > 0 && parameters.inputMeans.size > 0) {
    intercepts.resize(m);
    for (int64_t o = 0; o < m; ++o) {
      double s = parameters.outputMeans[o];
      for (int64_t j = 0; j < p; ++j) s -= (rows ? coefficients(o, j) : coefficients(j, o)) * parameters.inputMeans[j];
      intercepts[o] = s;
    }
  }
}

}  // namespace ElasticNetCV
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
