/*
 * Trains a tensor-product approximation: inputs are split into factors, a technique is chosen for
 * each, the factors are built axis by axis and the joint coefficients are solved. train passes the
 * sample to initialize, which runs these steps in a fixed order, as later ones read factorPoints,
 * discreteGroups_ and outputValues left by earlier ones. factorInputs_ and techniques are parallel
 * lists and have to be edited together. Models made purely of one-input splines, without exact
 * fit, get ridge weights, tuned for two or more factors by minimizing a cross-validation criterion
 * with analytic derivatives.
 */
#include "tarn/ta/training/TensorApproximatorFactory.h"

#include "core/ILog.h"
#include "tarn/common/normalization/MinmaxApplicator.h"
#include "tarn/common/numerics/LevenbergMarquardt.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/WeightedStatistics.h"
#include "tarn/spline/SplineOptions.h"
#include "tarn/ta/CubicSplineTensorFactor.h"
#include "tarn/ta/GPTensorFactor.h"
#include "tarn/ta/HDATensorFactor.h"
#include "tarn/ta/IncompleteTensorApproximator.h"
#include "tarn/ta/LRTensorFactor.h"
#include "tarn/ta/MeanTensorFactor.h"
#include "tarn/ta/PLATensorFactorND.h"
#include "tarn/ta/SGPTensorFactor.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/ta/training/TensorStructure.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionVector.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
namespace to = training_options;
using linalg::FNDArray;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;
using T = TensorApproximationTechnique;

namespace {

const double kLn10 = 2.302585092994046;

// Accepts a null log, so callers need not test for one.
void logAt(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& text) {
  if (log) log->log(level, text.c_str());
}

// The sum and rounding error of a + b.
inline void twoSum(double a, double b, double& s, double& e) {
  s = a + b;
  // z is the part of b that reached s, and e gathers what was lost. For 1e16 + 1, s is 1e16, z is
  // 0 and e is 1. Holds for either order of magnitude, but not if the compiler reassociates
  // floating-point sums.
  const double z = s - a;
  e = (a - (s - z)) + (b - z);
}

// A dot product in twice the working precision, rounded once.
double compensatedDot(const double* a, const double* b, int64_t n) {
  double s = 0.0, c = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const double p = a[i] * b[i];
    // fma rounds once, so this is the exact rounding error of p.
    const double pe = std::fma(a[i], b[i], -p);
    double q;
    twoSum(s, p, s, q);
    // The errors of the product and of the sum are collected apart and added once at the end. The
    // residual sum in gcvCore needs this, as large terms nearly cancel there.
    c += q + pe;
  }
  return s + c;
}

// The spectral tensor z (shape r, mode 0 fastest) scaled on every axis by its filter.
void applyFilters(const Vector& z, const IndexVector& shape, const std::vector<const Vector*>& filters, Vector& out) {
  const int64_t d = shape.size, n = z.size;
  // A buffer of the right size is reused, which lets callers pass the same vector repeatedly.
  if (out.size != n) out = Vector(n);
  std::vector<int64_t> index(static_cast<std::size_t>(d), 0);
  for (int64_t i = 0; i < n; ++i) {
    double f = z[i];
    // A filter has one entry per spectral index of its axis, and the factors of the d axes
    // multiply.
    for (int64_t a = 0; a < d; ++a) f *= (*filters[static_cast<std::size_t>(a)])[index[static_cast<std::size_t>(a)]];
    out[i] = f;
    // Advances the index like an odometer with axis 0 fastest: for shape (2, 3) it runs (0,0),
    // (1,0), (0,1), (1,1) and so on.
    for (int64_t a = 0; a < d; ++a) {
      if (++index[static_cast<std::size_t>(a)] < shape[a]) break;
      index[static_cast<std::size_t>(a)] = 0;
    }
  }
}

int64_t pointCount(const Matrix& points) { return points.rows; }

}  // namespace

// Picks the technique of one axis from its l points and h inputs. duplicates tells that the sample
// has more rows than the grid has cells.
TensorApproximationTechnique selectFactorTechnique(T t, int64_t l, int64_t h, const opt::OptionsMap& options,
                                                   bool duplicates) {
  if (t != T::Auto) {
    // Without duplicates an explicit choice stands, except that a one-point axis which is not
    // categorical can carry no more than a mean.
    if (!duplicates) return (l == 1 && t != T::DV) ? T::LR0 : t;
    const int code = static_cast<int>(t);
    // With duplicates, explicit choices outside this code range fall through to the automatic
    // rules below.
    if (code >= 3 && code <= 8) return t;
  }
  const bool exact = to::ExactFitMode.readAndValidate(options);
  const int64_t minimalHDA = spline_options::MinimalHDASampleSize.readAndValidate(options);
  // An exact fit looks at the interpolating techniques first; repeated rows rule that out, as they
  // may carry different values.
  if (exact && !duplicates) {
    if (l == 1) return T::LR0;
    if (h == 1) return T::BSPL;
    if (l < minimalHDA) return T::GP;
  }
  // A linear model with intercept has h + 1 unknowns, so h = 3 needs at least 4 points; with fewer
  // the mean is used.
  if (l <= h) return T::LR0;
  if (ta_options::LinearityRequired.readAndValidate(options)) return T::LR;
  if (h == 1 && !duplicates) return T::BSPL;
  // Small samples get a simple model: up to 6 points for h = 2. h can be 1 here only with
  // duplicates, as the line above has taken the other case.
  if (l <= 2 * h + 2) return h == 1 ? T::PLA : T::LR;
  if (l >= minimalHDA) return T::HDA;
  // With duplicates even a small sample goes to HDA.
  return duplicates ? T::HDA : T::GP;
}

// Computes, for ridge weight w, the filter D that damps each spectral direction of an axis, the
// axis's cross-validation factor h, and the first two derivatives of both with respect to w. F
// must hold the factorization of this block and axis.
void axisFilterTerms(int64_t block, int64_t axis, double w, const TensorApproximator::Factorizations& F,
                     AxisFilterTerms& terms) {
  const auto& data = *F[static_cast<std::size_t>(block)][static_cast<std::size_t>(axis)];
  const Vector& sigma = data.alpha;
  const Vector& lambda = data.beta;
  // There are r directions but just t singular values; the two loops below split at the smaller
  // count.
  const int64_t r = lambda.size, t = sigma.size, n = std::min(r, t);
  terms.D = Vector(r);
  terms.dD = Vector(r);
  terms.d2D = Vector(r);
  for (int64_t k = 0; k < n; ++k) {
    // Ridge filter 1 / (w * lambda + sigma^2). With lambda = 1, sigma = 2 and w = 1, f is 5, D is
    // 0.2, dD is -0.04 and d2D is 0.016.
    const double f = w * lambda[k] + sigma[k] * sigma[k];
    terms.D[k] = 1.0 / f;
    terms.dD[k] = -terms.D[k] * lambda[k] / f;
    terms.d2D[k] = -2.0 * terms.dD[k] * lambda[k] / f;
  }
  // Directions past the singular values have sigma 0, so the penalty alone bounds them; w and
  // lambda must be nonzero here.
  for (int64_t k = n; k < r; ++k) {
    terms.D[k] = 1.0 / (w * lambda[k]);
    terms.dD[k] = -terms.D[k] / w;
    terms.d2D[k] = -2.0 * terms.dD[k] / w;
  }
  // tau is the mean over the axis points of their leverage, the sum over k of (sigma * u)^2 * D;
  // dtau and d2tau are its derivatives.
  double tau = 0.0, dtau = 0.0, d2tau = 0.0;
  for (int64_t l = 0; l < t; ++l) {
    double m0 = 0.0, m1 = 0.0, m2 = 0.0;
    for (int64_t k = 0; k < n; ++k) {
      const double s = sigma[k] * data.u(l, k);
      const double s2 = s * s;
      // Running means keep the partial results at the size of a single term; the factor n further
      // down turns the mean over k back into a sum.
      const double inc = 1.0 / static_cast<double>(k + 1);
      m0 += (s2 * terms.D[k] - m0) * inc;
      m1 += (s2 * terms.dD[k] - m1) * inc;
      m2 += (s2 * terms.d2D[k] - m2) * inc;
    }
    const double s0 = static_cast<double>(n) * m0, s1 = static_cast<double>(n) * m1, s2 = static_cast<double>(n) * m2;
    const double inc = 1.0 / static_cast<double>(l + 1);
    tau += (s0 - tau) * inc;
    dtau += (s1 - dtau) * inc;
    d2tau += (s2 - d2tau) * inc;
  }
  // h is 1 / (1 - tau)^2, so a fit that uses up more freedom costs more: tau = 0.5 gives h = 4 and
  // dh = 16 * dtau.
  const double f = 1.0 - tau;
  terms.h = 1.0 / (f * f);
  terms.dh = 2.0 * dtau * terms.h / f;
  terms.d2h = 2.0 * terms.h * d2tau / f + 6.0 * (terms.h * dtau) * (terms.h * dtau);
}

namespace {

// The criterion of a block over spectral data: z the projected values that the filters act
// on, p the projected data of the residuals, yy the data's squared norm and gram the
// action of the fit's Gram matrix on a spectral tensor (in place). A clamped residual sum
// is never below 0.
double gcvCore(const TensorApproximator& model, int64_t block, const TensorApproximator::Factorizations& F,
               const Vector& x, Vector* G, Matrix* H, const Vector& z, const IndexVector& shape, const Vector& p,
               double yy, bool clamp, const std::function<void(Vector&)>& gram) {
  const int64_t d = static_cast<int64_t>(model.factorInputs().size());
  if (x.size != d) QV_THROW(linalg::UnconformedDimensions());
  // Cleared before the range check, so that the infinite result comes with zero derivatives of the
  // right size.
  if (G) *G = Vector(d, 0.0);
  if (H) *H = Matrix(d, d, 0.0);
  // The comparison is negated so that NaN is refused along with values on or outside the bounds.
  for (int64_t a = 0; a < d; ++a)
    if (!(x[a] > -10.0 && x[a] < 0.0)) return std::numeric_limits<double>::infinity();
  std::vector<AxisFilterTerms> terms(static_cast<std::size_t>(d));
  Vector w(d);
  double hSum = 0.0;
  for (int64_t a = 0; a < d; ++a) {
    // The search variable is log10 of the weight; the range above keeps w between 1e-10 and 1.
    w[a] = std::pow(10.0, x[a]);
    axisFilterTerms(block, a, w[a], F, terms[static_cast<std::size_t>(a)]);
    hSum += terms[static_cast<std::size_t>(a)].h;
  }
  // Pointers rather than copies: replacing one entry by a derivative filter differentiates the
  // whole product along that axis.
  std::vector<const Vector*> filters(static_cast<std::size_t>(d));
  for (int64_t a = 0; a < d; ++a) filters[static_cast<std::size_t>(a)] = &terms[static_cast<std::size_t>(a)].D;
  Vector c;
  applyFilters(z, shape, filters, c);
  // gram overwrites its argument, and c is needed again below.
  Vector gc = c.clone();
  gram(gc);
  const int64_t n = z.size;
  Vector e(n);
  // The residual sum |y - fit|^2 expands to yy + c * (Gc - 2p), so the fit itself need not be
  // formed on the grid.
  for (int64_t i = 0; i < n; ++i) e[i] = gc[i] - 2.0 * p[i];
  const double quadratic = compensatedDot(c.data, e.data, n);
  // Rounding can push the quadratic part slightly below -yy; the clamp then makes the residual sum
  // 0.
  const double rss = clamp ? yy + std::max(quadratic, -yy) : yy + quadratic;
  // The criterion is the residual sum times the sum of the axis factors h, returned as log10.
  const double J = rss * hSum;
  const double value = std::log(J) / kLn10;
  if (!G && !H) return value;

  // e now becomes Gc - p. As the Gram matrix is symmetric, the derivative of the residual sum is 2
  // * dc * e.
  for (int64_t i = 0; i < n; ++i) e[i] = gc[i] - p[i];
  std::vector<Vector> dc(static_cast<std::size_t>(d));
  Vector dRss(d), dJ(d);
  for (int64_t k = 0; k < d; ++k) {
    filters[static_cast<std::size_t>(k)] = &terms[static_cast<std::size_t>(k)].dD;
    applyFilters(z, shape, filters, dc[static_cast<std::size_t>(k)]);
    // Puts the plain filter back, since the next axis expects D on the others.
    filters[static_cast<std::size_t>(k)] = &terms[static_cast<std::size_t>(k)].D;
    dRss[k] = 2.0 * compensatedDot(dc[static_cast<std::size_t>(k)].data, e.data, n);
    // Product rule; of hSum, only the term of axis k depends on w[k].
    dJ[k] = rss * terms[static_cast<std::size_t>(k)].dh + dRss[k] * hSum;
  }
  if (H) {
    Matrix& h = *H;
    Vector u, ddc;
    for (int64_t k = 0; k < d; ++k) {
      // Gram times dc[k] is computed once and serves the whole row of j.
      u = dc[static_cast<std::size_t>(k)].clone();
      gram(u);
      // Only entries with j >= k are computed, stored at h(j, k); the loop after this one fills
      // the other half.
      for (int64_t j = k; j < d; ++j) {
        const double A = compensatedDot(u.data, dc[static_cast<std::size_t>(j)].data, n);
        // The diagonal takes the second derivative of one filter, the other entries take first
        // derivatives on two axes.
        if (j == k) {
          filters[static_cast<std::size_t>(k)] = &terms[static_cast<std::size_t>(k)].d2D;
        } else {
          filters[static_cast<std::size_t>(k)] = &terms[static_cast<std::size_t>(k)].dD;
          filters[static_cast<std::size_t>(j)] = &terms[static_cast<std::size_t>(j)].dD;
        }
        applyFilters(z, shape, filters, ddc);
        filters[static_cast<std::size_t>(k)] = &terms[static_cast<std::size_t>(k)].D;
        filters[static_cast<std::size_t>(j)] = &terms[static_cast<std::size_t>(j)].D;
        h(j, k) = dRss[j] * terms[static_cast<std::size_t>(k)].dh + dRss[k] * terms[static_cast<std::size_t>(j)].dh +
                  2.0 * hSum * (compensatedDot(ddc.data, e.data, n) + A);
      }
      // Has no counterpart off the diagonal, because the factor h of an axis does not depend on
      // the weights of other axes.
      h(k, k) += rss * terms[static_cast<std::size_t>(k)].d2h;
    }
    for (int64_t k = 0; k < d; ++k) {
      for (int64_t j = 0; j <= k; ++j) {
        // Converts from derivatives of J in w to derivatives of log10 J in x = log10 w. h(k, j)
        // with j <= k is the half computed above, and the copy below makes the matrix symmetric.
        h(k, j) = kLn10 * w[k] * w[j] * (h(k, j) - dJ[k] * dJ[j] / J) / J;
        h(j, k) = h(k, j);
      }
      // Comes from the curvature of w = 10^x itself, which affects the diagonal alone.
      h(k, k) += kLn10 * w[k] * dJ[k] / J;
    }
  }
  // The ln 10 of the base-10 logarithm cancels against the one from 10^x.
  if (G)
    for (int64_t k = 0; k < d; ++k) (*G)[k] = w[k] * dJ[k] / J;
  return value;
}

// Same range check as in gcvCore, made by the callers beforehand so that a rejected point costs no
// unfolding or projection. The derivatives are zeroed and sized in either case.
bool outsideBox(const Vector& x, Vector* G, Matrix* H) {
  if (G) *G = Vector(x.size, 0.0);
  if (H) *H = Matrix(x.size, x.size, 0.0);
  for (int64_t a = 0; a < x.size; ++a)
    if (!(x[a] > -10.0 && x[a] < 0.0)) return true;
  return false;
}

}  // namespace

// Criterion for a block on a full grid. The same values are filtered and compared with the fit, so
// z serves as both the spectral input and the projected data.
double regularizedGcv(const TensorApproximator& model, int64_t block, const TensorApproximator::Factorizations& F,
                      const Vector& x, Vector* G, Matrix* H) {
  if (x.size != static_cast<int64_t>(model.factorInputs().size())) QV_THROW(linalg::UnconformedDimensions());
  if (outsideBox(x, G, H)) return std::numeric_limits<double>::infinity();
  const FNDArray& values = model.trainingValues()[static_cast<std::size_t>(block)];
  Vector y(values.totalElements());
  values.unfold(y);
  Vector z(model.spectralCoefficientCount(block, F)), work;
  const IndexVector shape = model.projectOnFactorizations(block, F, y, z, work);
  // On a full grid the Gram matrix is diagonal in spectral space, so scaling by the squared sigma
  // is enough. The residual sum is clamped.
  return gcvCore(model, block, F, x, G, H, z, shape, z, compensatedDot(y.data, y.data, y.size), true,
                 [&](Vector& t) { model.scaleBySquaredSigma(block, F, t, work); });
}

// Criterion for a grid with weights. The filters act on the model's own training values, while the
// residual is measured against the prepared values under the weights, so z and p differ.
double weightedRegularizedGcv(const IncompleteTensorApproximator& model, int64_t block, const FNDArray& prepared,
                              const TensorApproximator::Factorizations& F, const Vector& x, Vector* G, Matrix* H) {
  if (x.size != static_cast<int64_t>(model.factorInputs().size())) QV_THROW(linalg::UnconformedDimensions());
  if (outsideBox(x, G, H)) return std::numeric_limits<double>::infinity();
  const FNDArray& own = model.trainingValues()[static_cast<std::size_t>(block)];
  const int64_t grid = own.totalElements();
  Vector values(grid), y(grid), work, scratch;
  own.unfold(values);
  prepared.unfold(y);
  Vector z(model.spectralCoefficientCount(block, F));
  const IndexVector shape = model.projectOnFactorizations(block, F, values, z, work);
  // The weights are applied in place and the unweighted y is still needed: yw * y below is the
  // weighted squared norm.
  Vector yw = y.clone();
  model.elementwiseMultiplyByWeights(yw, scratch);
  Vector p(z.size);
  model.projectOnFactorizations(block, F, yw, p, work);
  Vector expanded(grid);
  // Weights mix the spectral directions, so the Gram action takes a detour: expand to the grid,
  // weight there, project back.
  return gcvCore(model, block, F, x, G, H, z, shape, p, compensatedDot(yw.data, y.data, grid), false, [&](Vector& t) {
    model.expandFromFactorizations(block, F, t, expanded, work);
    model.elementwiseMultiplyByWeights(expanded, scratch);
    model.projectOnFactorizations(block, F, expanded, t, work);
  });
}

// Besides infinities and NaN this refuses a residual sum of exactly 0, whose logarithm is minus
// infinity.
bool isFiniteObjective(double value, const Vector&, const Vector*, const Matrix*) { return std::isfinite(value); }

// Tunes one block's ridge weights, starting from those in row. The search moves a separate vector
// of exponents, and row is overwritten once it has finished.
void optimizeRegularization(int64_t block, int64_t blockCount, Vector row, const RegularizationObjective& objective,
                            vex::qx::ILog* log) {
  logAt(
      log, vex::qx::ILog::Info,
      (qv::toolbox::text::classicFormat("Optimizing regularization vector %1%/%2%") % (block + 1) % blockCount).str());
  LevenbergMarquardtParameters settings(10);
  settings.name = (qv::toolbox::text::classicFormat("Regularized GCV %1%/%2%") % (block + 1) % blockCount).str();
  settings.log = log;
  Vector x = row.clone();
  // Entries must be positive. A start of 1e-5 becomes -5, inside the range of -10 to 0 that the
  // criteria accept.
  for (int64_t a = 0; a < x.size; ++a) x[a] = std::log(row[a]) / kLn10;
  minimizeLevenbergMarquardt(
      settings, [&](const Vector& point, Vector* g, Matrix* h) { return objective(block, point, g, h); }, x,
      isFiniteObjective);
  if (log) {
    qv::toolbox::text::ClassicStringStream s;
    s << "Done. log10 of optimal regularization vector is:\n  [";
    for (int64_t a = 0; a < x.size; ++a) s << (a ? "," : "") << x[a];
    s << "]";
    log->log(vex::qx::ILog::Info, s.str().c_str());
  }
  // Back from exponents to weights, the inverse of the conversion before the search.
  for (int64_t a = 0; a < x.size; ++a) row[a] = std::pow(10.0, x[a]);
}

// Keeps the pointer to the options, so the map must outlive the factory. The default callback has
// no log, which spares the code below a null check on progressCallback itself.
template <class Model>
TensorApproximatorFactoryBase<Model>::TensorApproximatorFactoryBase(const opt::OptionsMap* options)
    : options(options), progressCallback(std::make_shared<ProgressCallback>(nullptr, nullptr)) {
  progressCallback->readOptions(*options);
}

// When the blocks share their factors, handling block 0 covers them all: 5 blocks give 1, and 0
// blocks give 0.
template <class Model>
int64_t TensorApproximatorFactoryBase<Model>::treatedBlockCount() const {
  return (this->componentwise_ || this->separateSmoothedFactors_) ? this->blockCount_
                                                                  : std::min<int64_t>(1, this->blockCount_);
}

// Shrinks the spline factors until the product of their kept shares is about 1 / ratio, leaving
// more regressors to axes with higher variability. Starts from a weight per factor, scales and
// bounds the weights, then rounds them to counts.
template <class Model>
void TensorApproximatorFactoryBase<Model>::reduceSplineFactors() {
  const double ratio = ta_options::ReductionRatio.readAndValidate(*options);
  // Tested before the exact-fit check, so a ratio of 1 does not conflict with an exact fit.
  if (ratio == 1.0) return;
  if (to::ExactFitMode.readAndValidate(*options))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 "The exact fit requirement and reduction of basis functions number are mutually exclusive."));
  const int64_t d = static_cast<int64_t>(this->factorInputs_.size());
  const int64_t blocks = treatedBlockCount();
  for (int64_t b = 0; b < blocks; ++b) {
    struct Entry {
      int64_t axis;
      CubicSplineTensorFactor* factor;
      double w;
      double n;
    };
    std::vector<Entry> list;
    for (int64_t a = 0; a < d; ++a) {
      auto* spline = dynamic_cast<CubicSplineTensorFactor*>(this->factors_[this->factorSlot(a, b)].get());
      // Factors that are not splines, or carry no training record, keep their size and do not take
      // part in the product.
      if (!spline || !spline->trainInfo()) continue;
      const auto& regressors = spline->regressors();
      // The full regressor count: 10 points give 12, and so do 16 knots, 16 - 6 + 2.
      const int64_t n =
          regressors.points().size > 0 ? regressors.points().size + 2 : regressors.knots().size - 2 * 3 + 2;
      // At least 1, which keeps the logarithms and divisions below defined.
      list.push_back({a, spline, std::max(spline->trainInfo()->logVariability, 0.0) + 1.0, static_cast<double>(n)});
    }
    if (list.empty()) continue;
    // Normalized weights: their largest is scaled to 1 before summing.
    double largest = 0.0;
    for (const Entry& e : list) largest = std::max(largest, e.w);
    double sum = 0.0;
    for (const Entry& e : list) sum += e.w / largest;
    for (Entry& e : list) e.w = (e.w / largest) / sum;
    const double m = static_cast<double>(list.size());
    double logProduct = 0.0;
    for (const Entry& e : list) logProduct += std::log(e.w);
    // Makes the product of the weights 1 / ratio. Weights 0.25 and 0.75 with ratio 4 become about
    // 0.289 and 0.866, whose product is 0.25; from here on they are shares of n.
    const double scale = std::exp(-(std::log(ratio) + logProduct) / m);
    for (Entry& e : list) e.w *= scale;
    // Raises shares below 3 / n, as a spline keeps at least 3 regressors, and lowers the free ones
    // to preserve the product. That may push another share under its bound, hence the repetition.
    // Ends when nothing was raised or no share is free.
    for (;;) {
      double q = 1.0;
      int64_t k = 0;
      for (Entry& e : list) {
        const double bound = 3.0 / e.n;
        if (e.w < bound) {
          q *= bound / e.w;
          e.w = bound;
        } else if (e.w > bound) {
          ++k;
        }
      }
      if (q == 1.0 || k == 0) break;
      // If one share was doubled and one is free, q is 2 and the free one is halved.
      const double f = std::pow(q, -1.0 / static_cast<double>(k));
      for (Entry& e : list)
        if (e.w > 3.0 / e.n) e.w *= f;
    }
    // The mirror image for the upper end: shares above 1 are cut to 1, and those below 1 grow by
    // the excess.
    for (;;) {
      double q = 1.0;
      int64_t k = 0;
      for (Entry& e : list) {
        if (e.w > 1.0) {
          q *= e.w;
          e.w = 1.0;
        } else if (e.w < 1.0) {
          ++k;
        }
      }
      if (q == 1.0 || k == 0) break;
      const double f = std::pow(q, 1.0 / static_cast<double>(k));
      for (Entry& e : list)
        if (e.w < 1.0) e.w *= f;
    }
    // Carries the rounding error on to the next factor. With n = 12 for both and shares 0.289 and
    // 0.866, the first gets 3.46, rounded to 3; c becomes 1.155 and lifts the second from 10.39 to
    // 12. The result is 36 of 144, exactly a quarter.
    double c = 1.0;
    for (Entry& e : list) {
      int64_t target = static_cast<int64_t>(c * e.w * e.n + 0.5);
      target = std::max<int64_t>(std::min<int64_t>(target, static_cast<int64_t>(e.n)), 3);
      const int64_t current = e.factor->regressorsCount();
      // Resampling is skipped when the count already fits.
      if (target != current) {
        e.factor->resample(target, *options);
        logAt(log(), vex::qx::ILog::Debug,
              (qv::toolbox::text::classicFormat(
                   "Output #%4%: %5% tensor factor #%3% has been downsampled from %1% to %2% regressors.") %
               current % target % e.axis % b % techniqueName(T::BSPL))
                  .str());
      }
      c *= e.w * e.n / static_cast<double>(target);
    }
  }
}

// The member bodies of the template are in this source, so the model types in use are instantiated
// here; a further type needs its own line.
template class TensorApproximatorFactoryBase<TensorApproximator>;
template class TensorApproximatorFactoryBase<IncompleteTensorApproximator>;

TensorApproximatorFactory::TensorApproximatorFactory(const opt::OptionsMap* options)
    : TensorApproximatorFactoryBase<TensorApproximator>(options) {}

// Orders the factors from simple to complex: means, then splines, then the rest. Techniques may
// still be Auto here, so an Auto factor is placed by its input count, one input being ranked as a
// spline.
void TensorApproximatorFactory::sortFactors() {
  auto rank = [this](std::size_t i) {
    const T t = techniques[i];
    if (t == T::LR0) return 0;
    if (t == T::BSPL) return 1;
    if (t == T::Auto) return factorInputs_[i].size < 2 ? 1 : 2;
    return 2;
  };
  std::vector<std::size_t> order(factorInputs_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so factors of equal rank keep their given order: GP, BSPL, LR0, HDA becomes LR0, BSPL,
  // GP, HDA.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
  std::vector<IndexVector> inputs;
  std::vector<T> kinds;
  for (const std::size_t i : order) {
    inputs.push_back(factorInputs_[i]);
    kinds.push_back(techniques[i]);
  }
  factorInputs_ = std::move(inputs);
  techniques = std::move(kinds);
}

// Moves the categorical factors out of factorInputs_ and techniques into discreteGroups_, together
// with their distinct value combinations. A factor qualifies by technique DV or by having its
// inputs listed in the discrete-variables option.
void TensorApproximatorFactory::fillDiscreteValues(const Matrix& x) {
  const auto& option = to::discreteVariables();
  const std::vector<unsigned int> listed = to::readDiscreteVariables(*options);
  const std::string text = opt::valueToString(option.readValue(*options));
  discreteGroups_.clear();
  std::vector<std::size_t> removed;
  for (std::size_t i = 0; i < factorInputs_.size(); ++i) {
    const IndexVector& inputs = factorInputs_[i];
    if (techniques[i] != T::DV) {
      int64_t found = 0;
      // binary_search needs the listed indices in ascending order.
      for (int64_t k = 0; k < inputs.size; ++k)
        found += std::binary_search(listed.begin(), listed.end(), static_cast<unsigned int>(inputs[k]));
      if (found == 0 || inputs.size == 0) continue;
      // A factor has to be wholly categorical or wholly continuous; a mixture is refused.
      if (found < inputs.size)
        QV_THROW(
            ex::WrongOptionException() << ex::ErrMessage(
                (qv::toolbox::text::classicFormat("The categorical inputs %s can't be used with tensor factor #%d %s") %
                 text % i % vectorToString(inputs))
                    .str()));
    }
    discreteGroups_.push_back(DiscreteGroup{inputs.clone(), getTensorFactor(inputs, x)});
    removed.push_back(i);
  }
  // Erased from the back so that the remaining positions stay valid: for 1 and 3, entry 3 goes
  // first.
  for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
    factorInputs_.erase(factorInputs_.begin() + static_cast<std::ptrdiff_t>(*it));
    techniques.erase(techniques.begin() + static_cast<std::ptrdiff_t>(*it));
  }
}

// True when the factor's inputs are all listed as categorical, false when none is or the factor is
// empty; a mixture throws.
bool TensorApproximatorFactory::isDiscreteFactor(const IndexVector& inputs, const opt::OptionsMap& options) {
  const auto& option = to::discreteVariables();
  const std::vector<unsigned int> listed = to::readDiscreteVariables(options);
  int64_t found = 0;
  for (int64_t k = 0; k < inputs.size; ++k)
    found += std::find(listed.begin(), listed.end(), static_cast<unsigned int>(inputs[k])) != listed.end();
  if (found == 0 || inputs.size == 0) return false;
  if (found == inputs.size) return true;
  QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
               (qv::toolbox::text::classicFormat("The categorical inputs %s can't be used with tensor factor %s") %
                opt::valueToString(option.readValue(options)) % vectorToString(inputs))
                   .str()));
}

// Collects the distinct points of the factors, then replaces Auto and, in some cases, explicit
// techniques by the final choice. discreteGroups_ must be filled already, as its levels count
// toward the grid size.
void TensorApproximatorFactory::selectTechniques(const Matrix& x) {
  factorPoints.clear();
  for (const IndexVector& inputs : factorInputs_) factorPoints.push_back(getTensorFactor(inputs, x));
  const int64_t N = x.rows;
  // The product stops growing once it reaches N. That is enough for the comparison below and keeps
  // many large axes from overflowing it.
  int64_t G = 1;
  for (const Matrix& p : factorPoints)
    if (G < N) G *= pointCount(p);
  for (const DiscreteGroup& g : discreteGroups_)
    if (G < N) G *= g.levels.rows;
  // Fewer cells than rows means repeated points: a 3 x 4 grid with 15 rows has at least 3 repeats.
  const bool duplicates = G < N;
  for (std::size_t i = 0; i < factorInputs_.size(); ++i) {
    if (isDiscreteFactor(factorInputs_[i], *options))
      techniques[i] = T::DV;
    else
      techniques[i] =
          selectFactorTechnique(techniques[i], factorPoints[i].rows, factorPoints[i].cols, *options, duplicates);
    // Checks the final choice, so an automatic selection is held to the same rules as an explicit
    // one. It would also refuse a factor set to DV just above.
    checkApproximatorTechnique(static_cast<int64_t>(i));
  }
}

// Throws when the selected technique cannot serve the factor or contradicts the exact-fit or
// linearity option. Reads factorPoints, so it can run only after selectTechniques has filled them.
void TensorApproximatorFactory::checkApproximatorTechnique(int64_t axis) const {
  const T t = techniques[static_cast<std::size_t>(axis)];
  const std::string name = techniqueName(t);
  const std::string inputs = vectorToString(factorInputs_[static_cast<std::size_t>(axis)]);
  const int code = static_cast<int>(t);
  if (code < 0 || code > 8) {
    ex::UnknownEnumerator e;
    QV_THROW(e << ex::ErrName("tensor factor approximation technique"));
  }
  if (t == T::Auto || t == T::DV)
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Invalid technique '%s' selected for factor #%d %s") % name % axis %
                  inputs)
                     .str()));
  // The spline has demands of its own on the axis points and supplies the reason for a refusal.
  if (t == T::BSPL) {
    std::string reason;
    if (!CubicSplineTensorFactor::checkTrainingData(factorPoints[static_cast<std::size_t>(axis)], reason))
      QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat("Invalid technique '%s' selected for factor #%d %s : %s") % name %
                    axis % inputs % reason)
                       .str()));
  }
  // These techniques smooth rather than interpolate. A mean passes, provided its axis has a single
  // point to reproduce.
  if (to::ExactFitMode.readAndValidate(*options) &&
      (t == T::HDA || t == T::LR || t == T::SGP ||
       (t == T::LR0 && factorPoints[static_cast<std::size_t>(axis)].rows > 1)))
    QV_THROW(ex::InapplicableTechniqueException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "Can't create interpolating approximation because '%s' technique selected for "
                                    "factor #%d %s") %
                                name % axis % inputs)
                                   .str()));
  if (ta_options::LinearityRequired.readAndValidate(*options) &&
      (t == T::BSPL || t == T::GP || t == T::HDA || t == T::SGP))
    QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "Can't create linear approximation because '%s' technique selected for factor #%d %s") %
                  name % axis % inputs)
                     .str()));
}

// Arranges the normalized outputs as grid data in outputValues: one row per combination of
// category and output, one column per grid cell. Repeated input rows are merged. Throws if the
// distinct rows do not fill the grid.
void TensorApproximatorFactory::prepareOutputs(const Matrix& x, const Matrix& y) {
  // Factor inputs come first and categorical inputs last; the cell numbering in store relies on
  // this order.
  std::vector<int64_t> columns;
  for (const IndexVector& inputs : factorInputs_)
    for (int64_t k = 0; k < inputs.size; ++k) columns.push_back(inputs[k]);
  for (const DiscreteGroup& g : discreteGroups_)
    for (int64_t k = 0; k < g.inputs.size; ++k) columns.push_back(g.inputs[k]);
  IndexVector list(static_cast<int64_t>(columns.size()));
  for (std::size_t k = 0; k < columns.size(); ++k) list[static_cast<int64_t>(k)] = columns[k];
  IndexVector order;
  sortRowIndices(false, x, list, order);

  int64_t P = 1, K = 1;
  for (const Matrix& p : factorPoints) P *= p.rows;
  for (const DiscreteGroup& g : discreteGroups_) K *= g.levels.rows;
  // Grid cells per category, P, times category combinations, K.
  const int64_t E = P * K, N = x.rows, R = outputCount_;
  // The normalized kept outputs of every sample row.
  Matrix normalized(N, R);
  for (int64_t r = 0; r < N; ++r) outputNormalizer->apply(y.rowPtr(r), 1, normalized.rowPtr(r), 1);
  outputValues = Matrix(K * R, P, 0.0);
  auto store = [&](int64_t s, const double* values) {
    // With P = 12 and R = 3, sorted position 17 belongs to category 1 and column 5, so its outputs
    // go to rows 3 to 5 there.
    const int64_t cls = s / P, col = s % P;
    for (int64_t k = 0; k < R; ++k) outputValues(cls * R + k, col) = values[k];
  };
  if (E < N) {
    logAt(log(), vex::qx::ILog::Info,
          (qv::toolbox::text::classicFormat(
               "Some duplicated input points found: %1% input points given, whereas effective number of "
               "points is %2%") %
           N % E)
              .str());
    // Exact comparison over all input columns; rows that differ in the last bit count as different
    // points.
    auto same = [&](int64_t a, int64_t b) {
      for (int64_t j = 0; j < x.cols; ++j)
        if (!(x(a, j) == x(b, j))) return false;
      return true;
    };
    int64_t s = 0;
    std::vector<double> target(static_cast<std::size_t>(R));
    // Walks through runs of equal neighbours; sorting has brought repeats together, and i jumps
    // from run to run.
    for (int64_t i = 0; i < N;) {
      int64_t end = i + 1;
      while (end < N && same(order[i], order[end])) ++end;
      // More distinct rows than cells. Checked before store, which would otherwise write past the
      // last row.
      if (s >= E)
        QV_THROW(ex::WrongDataException() << ex::ErrMessage("The dataset given doesn't have tensor structure"));
      const int64_t m = end - i;
      if (m == 1) {
        store(s, normalized.rowPtr(order[i]));
      } else {
        // Gathers the run in a matrix of its own, since its rows are scattered over the normalized
        // outputs.
        Matrix work(m, R);
        for (int64_t r = 0; r < m; ++r)
          for (int64_t k = 0; k < R; ++k) work(r, k) = normalized(order[i + r], k);
        for (int64_t k = 0; k < R; ++k) target[static_cast<std::size_t>(k)] = work(0, k);
        medianOfDuplicates(R, m, work.data, work.ld, target.data(), 1, linalg::CblasRowMajor);
        store(s, target.data());
      }
      ++s;
      i = end;
    }
    // Fewer distinct rows than cells leave gaps in the grid.
    if (s != E) QV_THROW(ex::WrongDataException() << ex::ErrMessage("The dataset given doesn't have tensor structure"));
  } else {
    // Without repeats, E must equal N; then sorted position and cell number coincide.
    if (E != N) QV_THROW(ex::WrongDataException() << ex::ErrMessage("The dataset given doesn't have tensor structure"));
    for (int64_t s = 0; s < N; ++s) store(s, normalized.rowPtr(order[s]));
  }
}

void TensorApproximatorFactory::logTensorStructure() const {
  vex::qx::ILog* sink = log();
  if (!sink) return;
  if (discreteGroups_.empty()) {
    sink->log(vex::qx::ILog::Info, "No categorical variables given");
  } else {
    std::string text = "Using the following categorical variables (0-based):\n";
    for (const DiscreteGroup& g : discreteGroups_)
      text += "- " + vectorToString(g.inputs) + " (" + std::to_string(g.levels.rows) + " values)\n";
    sink->log(vex::qx::ILog::Info, text.c_str());
  }
  std::string text = "Using the following tensor factors (0-based):\n";
  for (std::size_t i = 0; i < factorInputs_.size(); ++i)
    text += "- " + vectorToString(factorInputs_[i]) + " (" + std::to_string(factorPoints[i].rows) + " points)\n";
  sink->log(vex::qx::ILog::Info, text.c_str());
}

// output is -1 for a factor shared by the blocks; the output number appears in the text only for
// componentwise training.
void TensorApproximatorFactory::logFactorCreation(T technique, int64_t axis, int64_t output) const {
  vex::qx::ILog* sink = log();
  if (!sink) return;
  const std::string which =
      componentwise_ && output >= 0 ? (qv::toolbox::text::classicFormat("output #%d of ") % output).str() : "";
  sink->log(vex::qx::ILog::Info,
            (qv::toolbox::text::classicFormat("Creating %s approximation for %sinputs %s") % techniqueName(technique) %
             which % vectorToString(factorInputs_[static_cast<std::size_t>(axis)]))
                .str()
                .c_str());
}

// Builds one factor on the given axis points. The caller owns the result; null means that no
// factor was produced.
TensorFactor* TensorApproximatorFactory::createApproximator(T technique, const Matrix& points, const Matrix& values) {
  const std::shared_ptr<ProgressCallback> callback = progressCallback;
  callback->restartTimer();
  // Restarts the timer on leaving by return or by exception, so the time spent on this factor is
  // not charged to the next.
  struct Restart {
    const std::shared_ptr<ProgressCallback>& c;
    ~Restart() { c->restartTimer(); }
  } restart{callback};
  switch (technique) {
    case T::Auto:
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                   "The explicit specification of the tensor factor approximation technique is required."));
    case T::BSPL:
      return CubicSplineTensorFactor::create(points, values, *options, callback);
    case T::GP:
      return GPTensorFactor::create(points, values, *options, callback);
    case T::HDA:
      return HDATensorFactor::create(points, values, *options, callback);
    case T::LR0:
      if (points.cols < 1)
        QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                     (qv::toolbox::text::classicFormat("Invalid input size %d (positive value expected)") % points.cols)
                         .str()));
      // The mean factor needs just the input count and ignores the values.
      return MeanTensorFactor::create(points.cols);
    case T::LR:
      return LRTensorFactor::create(points, values, *options, callback);
    case T::DV:
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("Can't create approximation for categorical variables tensor factor"));
    case T::SGP:
      return SGPTensorFactor::create(points, values, *options, callback);
    case T::PLA:
      return PLATensorFactorND::create(points, values, *options, callback);
  }
  // Reached only by a value outside the enumeration, as the cases above return or throw.
  ex::UnknownEnumerator e;
  QV_THROW(e << ex::ErrName("tensor factor approximation technique"));
}

// Trains the factors of the axes, shared by the blocks or separate for each, a block being one row
// of outputValues. Returns false if a factor is missing or the callback asks to stop.
bool TensorApproximatorFactory::createApproximators() {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  const int64_t B = outputValues.rows, P = outputValues.cols;
  blockCount_ = B;
  factors_.assign(static_cast<std::size_t>(d * B), nullptr);
  trainingValues_.clear();
  IndexVector shape(d);
  for (int64_t a = 0; a < d; ++a) shape[a] = factorPoints[static_cast<std::size_t>(a)].rows;
  for (int64_t b = 0; b < B; ++b) trainingValues_.emplace_back(shape, outputValues.row(b).clone());
  // The unfolding of block b along axis j: one row per point of the axis.
  auto unfolding = [&](int64_t b, int64_t j) {
    const int64_t n = shape[j];
    Matrix m(n, P / n);
    // Brings axis j to the front before flattening: for shape (3, 4) and j = 1 the result is 4 x
    // 3.
    trainingValues_[static_cast<std::size_t>(b)].shiftDimensions(j).unfold(false, m);
    return m;
  };
  // Returns true to continue and false to stop, after logging why.
  auto stopCheck = [&]() {
    if (progressCallback->watch(true)) return true;
    logAt(log(), vex::qx::ILog::Warn, progressCallback->stopMessage());
    return false;
  };
  if (!componentwise_) {
    for (int64_t j = 0; j < d; ++j) {
      const int64_t n = shape[j], cols = P / n;
      // A shared factor has to suit the blocks together, so their unfoldings stand side by side: 3
      // blocks of 4 columns give 12.
      Matrix values(n, cols * B);
      for (int64_t b = 0; b < B; ++b) values.subarray(0, n - 1, b * cols, (b + 1) * cols - 1).inject(unfolding(b, j));
      const T t = techniques[static_cast<std::size_t>(j)];
      logFactorCreation(t, j, -1);
      std::shared_ptr<TensorFactor> factor(createApproximator(t, factorPoints[static_cast<std::size_t>(j)], values));
      if (!factor) return false;
      // The blocks point to the same object, which is why the spline reduction later treats block
      // 0 alone.
      for (int64_t b = 0; b < B; ++b) factors_[factorSlot(j, b)] = factor;
      // No check after the last factor, so a late stop request does not discard finished work.
      if (j + 1 < d && !stopCheck()) return false;
    }
  } else {
    for (int64_t j = 0; j < d; ++j)
      for (int64_t b = 0; b < B; ++b) {
        const T t = techniques[static_cast<std::size_t>(j)];
        logFactorCreation(t, j, b);
        std::shared_ptr<TensorFactor> factor(
            createApproximator(t, factorPoints[static_cast<std::size_t>(j)], unfolding(b, j)));
        if (!factor) return false;
        factors_[factorSlot(j, b)] = factor;
        if (!(j + 1 == d && b + 1 == B) && !stopCheck()) return false;
      }
  }
  // Must follow the loops, as it resizes the finished splines.
  reduceSplineFactors();
  return true;
}

// Solves for the coefficients. Ridge weights are used only if the factors are all one-input
// splines and no exact fit is asked for; otherwise the plain solution is taken.
bool TensorApproximatorFactory::computeCoefficients() {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  bool splinesOnly = !to::ExactFitMode.readAndValidate(*options);
  for (int64_t a = 0; a < d && splinesOnly; ++a)
    splinesOnly =
        factorInputs_[static_cast<std::size_t>(a)].size == 1 && techniques[static_cast<std::size_t>(a)] == T::BSPL;
  if (!splinesOnly) return calculateCoefficients();
  regularization_ = Matrix(blockCount_, d);
  // Starting weights grow with the size of the axis: 40 points give 4e-6.
  for (int64_t b = 0; b < blockCount_; ++b)
    for (int64_t a = 0; a < d; ++a)
      regularization_(b, a) = static_cast<double>(factorPoints[static_cast<std::size_t>(a)].rows) * 1e-7;
  Factorizations factorizations;
  buildFactorizations(factorizations);
  bool ok = calculateRegularizedCoefficients(factorizations);
  // With a single factor the starting weight is final.
  if (ok && d >= 2) {
    // Refers to the factorizations built above, which do not depend on the weights, so the search
    // need not rebuild them.
    const RegularizationObjective objective = [&](int64_t block, const Vector& x, Vector* g, Matrix* h) {
      return regularizedGcv(*this, block, factorizations, x, g, h);
    };
    for (int64_t b = 0; b < blockCount_; ++b)
      optimizeRegularization(b, blockCount_, regularization_.row(b), objective, log());
    // The weights have changed, so the coefficients of the first solution are out of date.
    ok = calculateRegularizedCoefficients(factorizations);
  }
  return ok;
}

// Writes the structure in the syntax of the tensor-factors option, with the techniques finally
// selected. The categorical groups are added back, as they are no longer in factorInputs_.
std::string TensorApproximatorFactory::structureText() const {
  to::TensorFactorsOption::Decomposition list;
  auto entry = [](const IndexVector& inputs, T t) {
    std::vector<std::uint64_t> indices;
    for (int64_t k = 0; k < inputs.size; ++k) indices.push_back(static_cast<std::uint64_t>(inputs[k]));
    return to::TensorFactorsOption::TensorFactor{indices, t};
  };
  for (const DiscreteGroup& g : discreteGroups_) list.push_back(entry(g.inputs, T::DV));
  for (std::size_t i = 0; i < factorInputs_.size(); ++i) list.push_back(entry(factorInputs_[i], techniques[i]));
  return to::tensorFactors().toString(list);
}

// Runs the training steps on this object. The order matters: fillDiscreteValues needs the given
// techniques, selectTechniques the groups, and prepareOutputs the factor points. Failed means a
// stop or an unsolved step; bad data throws.
TensorApproximatorFactory::InitializationResult TensorApproximatorFactory::initialize(const Matrix& x,
                                                                                      const Matrix& y) {
  const auto& option = to::tensorFactors();
  const auto given = option.get(*options);
  factorInputs_.clear();
  techniques.clear();
  if (given.empty()) {
    logAt(log(), vex::qx::ILog::Info, "Finding tensor structure of the input dataset...");
    if (!detectTensorStructure(x, factorInputs_, *options))
      QV_THROW(ex::WrongDataException() << ex::ErrMessage("The dataset given doesn't have tensor structure"));
    // A detected structure comes without techniques, so the choice is left to selectTechniques.
    techniques.assign(factorInputs_.size(), T::Auto);
  } else {
    for (const auto& f : given) {
      IndexVector inputs(static_cast<int64_t>(f.indices.size()));
      for (std::size_t k = 0; k < f.indices.size(); ++k)
        inputs[static_cast<int64_t>(k)] = static_cast<int64_t>(f.indices[k]);
      factorInputs_.push_back(inputs);
      techniques.push_back(f.technique);
    }
    logAt(log(), vex::qx::ILog::Info, "Validating proposed tensor structure...");
    bool valid = false;
    // Factors that do not fit the width of x raise this exception; it is turned into the same
    // message as other invalid structures.
    try {
      valid = validateTensorStructure(x, factorInputs_, true, IndexVector()).first;
    } catch (const linalg::UnconformedDimensions&) {
      valid = false;
    }
    if (!valid)
      QV_THROW(
          ex::WrongDataException() << ex::ErrMessage(
              (qv::toolbox::text::classicFormat("Invalid tensor factors given: %s") % option.toString(given)).str()));
  }
  inputCount_ = x.cols;
  outputNormalizer.reset(MinmaxDataNormalizer::create(true, y, Vector(), IndexVector()));
  outputCount_ = outputNormalizer->usedSize();
  // No output varies, so there is nothing to fit; train builds a constant function instead.
  if (outputCount_ == 0) return ConstantOutputs;
  sortFactors();
  fillDiscreteValues(x);
  if (factorInputs_.empty())
    QV_THROW(ex::WrongDataException() << ex::ErrMessage(
                 "The tensor structure given has no continuous factor: train categorical inputs class by class"));
  selectTechniques(x);
  prepareOutputs(x, y);
  logTensorStructure();
  // With a single row of values, shared and separate factors are the same, so the option is not
  // consulted.
  componentwise_ = outputValues.rows >= 2 && to::Componentwise.readAndValidate(*options);
  if (!createApproximators()) return Failed;
  if (!computeCoefficients()) return Failed;
  updateWorkspaceSizes();
  return Trained;
}

// Entry point: returns the trained function, which the caller owns, or null when initialize fails.
// The factory is local and keeps a pointer to problem.options.
SomeFunction* TensorApproximatorFactory::train(ApproximationProblemDefinition& problem) {
  const Sample& sample = problem.samples.trainSample;
  const Matrix x = sample.inputs, y = sample.outputs;
  std::unique_ptr<TensorApproximatorFactory> factory(new TensorApproximatorFactory(&problem.options));
  if (problem.progress) factory->progressCallback = problem.progress;
  const InitializationResult result = factory->initialize(x, y);
  if (result == Failed) return nullptr;
  if (result == ConstantOutputs) {
    const Vector& weights = sample.supplementary.weights;
    Vector means(y.cols);
    calculateWeightedMean(weights, y, means, std::numeric_limits<double>::quiet_NaN());
    // The deviation call gets a copy, so the means handed to the constant function stay as
    // computed.
    Vector centre = means.clone();
    const Vector deviations = calculateWeightedStandardDeviation(weights, y, centre, linalg::CblasRowwise);
    return HDA2::ConstantFunction::create(x.cols, means, HDA2::ConstantFunction::NotSmoothable, deviations,
                                          sample.clone());
  }
  // Stores the structure that was used, so the results show detected factors and chosen techniques
  // too.
  problem.results[to::tensorFactors().name()] = opt::OptionValue(factory->structureText());
  // The result must outlive the local factory, hence a clone.
  std::shared_ptr<SomeFunction> clone(factory->clone());
  // Inputs pass through unchanged because the factors were trained on the original coordinates.
  // The outputs were normalized in prepareOutputs, so their normalizer goes along.
  std::shared_ptr<MinmaxDataNormalizer> input(createIdentityMinmaxNormalizer(factory->inputCount_));
  return MinmaxApplicator::create(clone, input, factory->outputNormalizer);
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
