// Evaluation of the co-kriging calculator: values, gradients and accuracy estimates of the
// co-kriging outputs from the two models' kernel sums, the fine-only outputs from their own
// GP, and the error-prediction data built before the first estimate.

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/numerics/WideRangeSum.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPPointCovariances.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using details::OutputScalars;
using details::scalarsOf;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Evaluates a co-kriged prediction, its gradient and its error estimate at one point. A point is
// normalized, its covariances with the coarse and the fine training points are combined with the
// stored weights or factors, and the result is brought back to user units. The variance scalars of
// an output are the shared link: values, gradients and variances are all weighted by the same
// shares. Error estimates need factors that are built on first use, under a mutex, from copies of
// the two models. Outputs served by the separate fine-only GP are written last, over whatever the
// co-kriging part left in their places.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Turns the logarithm of a standard deviation into a variance: log 3 gives exp(2 log 3) = 9, and
// minus infinity gives exactly 0.
double squared(double logStd) { return std::exp(2.0 * logStd); }

void invalidState() {
  QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Object can't be saved because it's now in invalid state"));
}

// Sums over the rows of points, chunk by chunk: the partial sums of each chunk in point
// order, then the chunks' sums in chunk order.
template <class Add>
void chunkedSum(int64_t n, int64_t width, Vector& sum, const Add& add) {
  // The chunk length is part of the numerical result, since floating-point addition depends on
  // grouping. Changing it, or adding the points straight into sum, can alter the last digits of a
  // prediction. With n = 20 the chunks are 0-7, 8-15 and 16-19, the last one cut short by the min.
  // With n = 0 the sum stays all zeros.
  const int64_t q = CoGPCalculator::chunkSize(n);
  sum = Vector(width, 0.0);
  Vector partial(width);
  for (int64_t begin = 0; begin < n; begin += q) {
    for (int64_t k = 0; k < width; ++k) partial[k] = 0.0;
    for (int64_t i = begin; i < std::min(n, begin + q); ++i) add(i, partial);
    for (int64_t k = 0; k < width; ++k) sum[k] += partial[k];
  }
}

// partial += k * row i of alpha, skipping a covariance of 0 and adding the row unscaled
// for 1.
void addScaledRow(double k, const Matrix& alpha, int64_t i, Vector& partial) {
  // Returning here also keeps an infinite or NaN weight out of the sum when its covariance is 0,
  // because 0 times such a weight would be NaN.
  if (k == 0.0) return;
  const double* row = alpha.rowPtr(i);
  for (int64_t j = 0; j < partial.size; ++j) partial[j] += k == 1.0 ? row[j] : k * row[j];
}

// The m x d gradient in normalized units to the caller's, written in the order's layout.
void writeGradient(const StdDataNormalizer& input, const StdDataNormalizer& output, const Matrix& normalized,
                   bool variances, double* out, int64_t ld, GradientOutputOrder order) {
  // The matrix spans all user inputs and outputs, while the normalized gradient has a row per used
  // output and a column per used input. The two reversals differ because a variance scales with
  // the square of the output deviation, a value with the deviation itself.
  Matrix full(output.size(), input.size());
  if (variances)
    StdDataNormalizer::reverseAEDerivative(input, output, normalized, GradientFMajor, full, GradientFMajor);
  else
    StdDataNormalizer::reverseDerivative(input, output, normalized, GradientFMajor, full, GradientFMajor);
  // An order other than GradientFMajor is written with inputs as rows: entry (o, k) goes to out[k
  // * ld + o].
  for (int64_t o = 0; o < full.rows; ++o)
    for (int64_t k = 0; k < full.cols; ++k) (order == GradientFMajor ? out[o * ld + k] : out[k * ld + o]) = full(o, k);
}

void copyRows(const Vector& values, const Matrix& gradient, const linalg::IndexVector& outputs, double* f, int64_t incF,
              double* df, int64_t ld, GradientOutputOrder order) {
  // The order is checked only when a gradient is requested, so a call for values alone accepts any
  // order. The check precedes every write of this function.
  if (df && order != GradientFMajor && order != GradientXMajor) {
    ex::UnknownEnumerator e;
    QV_THROW(e << ex::ErrName("gradient matrix order") << ex::ErrValue(std::to_string(static_cast<int>(order))));
  }
  for (int64_t i = 0; i < outputs.size; ++i) {
    // The same index o is used on both sides, so values and gradient must cover all the outputs
    // and not just the selected ones. Entries of f and df for outputs that are not listed stay
    // untouched, which lets the co-kriging results next to them survive.
    const int64_t o = outputs[i];
    if (f) f[o * incF] = values[o];
    if (df)
      for (int64_t k = 0; k < gradient.cols; ++k)
        (order == GradientFMajor ? df[o * ld + k] : df[o + k * ld]) = gradient(o, k);
  }
}

// The covariance calculators of the two models, made from their own parameters.
struct Kernels {
  // Built anew for each evaluation, so the covariances follow the parameters the models hold at
  // that moment. Lambdas that use these calculators must not outlive this object.
  std::unique_ptr<CovarianceCalculator> coarse, difference;
  explicit Kernels(const CoGPCalculator& c)
      : coarse(c.coarseModel->createCovarianceCalculator(c.coarseModel->covarianceParameters)),
        difference(c.differenceModel->createCovarianceCalculator(c.differenceModel->covarianceParameters)) {}
};

// A copy of the model, of its own kind, whose parameters can change without touching it.
std::shared_ptr<GPCalculator> parameterCopy(const GPCalculator& model) {
  // The derived type has to be tested first: copying a sparse calculator through the base class
  // would slice it and lose its sparse part.
  if (const auto* sparse = dynamic_cast<const SparseGPCalculator*>(&model))
    return std::make_shared<SparseGPCalculator>(*sparse);
  return std::make_shared<GPCalculator>(model);
}

}  // namespace

namespace details {

// Splits an output's prior variance into shares, so the kernels can be used at unit magnitude and
// the scale applied once at the end. With ac = 4, tc = 1 and ad = 5 the total is 10, wc = wd =
// 0.5, a = 0.8 and t = 0.2. The shares at each level add up to 1, and total * wc * a gives back
// ac.
OutputScalars scalarsOf(const CoGPCalculator& c, int64_t j) {
  const auto& pc = c.coarseModel->covarianceParameters;
  const auto& pd = c.differenceModel->covarianceParameters;
  OutputScalars s;
  s.ac = squared(pc.logCovarianceMagnitude[j]);
  s.tc = c.coarseModel->trendFunction ? squared(pc.logTrendMagnitude[j]) : 0.0;
  s.ad = squared(pd.logCovarianceMagnitude[j]);
  s.rho = c.coarseCoefficient[j];
  s.total = s.ac + s.tc + s.ad;
  s.wc = (s.ac + s.tc) / s.total;
  s.wd = s.ad / s.total;
  s.a = s.ac / (s.ac + s.tc);
  s.t = s.tc / (s.ac + s.tc);
  // A difference trend enlarges the total, so wc and wd must be recomputed, while a and t divide
  // only the coarse part and stay valid. Continuing with ac = 4, tc = 1, ad = 5 and td = 10: the
  // total becomes 20, wc = 0.25, wd = 0.75, da = 1/3 and dt = 2/3.
  if (c.hasDifferenceTrend()) {
    s.td = squared(pd.logTrendMagnitude[j]);
    s.total += s.td;
    s.wc = (s.ac + s.tc) / s.total;
    s.wd = (s.ad + s.td) / s.total;
    s.da = s.ad / (s.ad + s.td);
    s.dt = s.td / (s.ad + s.td);
  }
  return s;
}

// Collects what does not depend on the output: covariances of xn with both training sets, their
// gradients and the self terms. The variance code then only reweights them for each output. An
// empty h means there is no coarse trend. With a trend, fineHdaRegressors must already hold one
// row per fine point.
PointCovariances::PointCovariances(const CoGPCalculator& c, const CovarianceCalculator& kc,
                                   const CovarianceCalculator& kd, const double* xn, const Vector& h,
                                   const Matrix& trendGradient, bool withGradient) {
  const int64_t d = c.coarseModel->inputNormalizer->usedSize();
  const Matrix& Xc = c.coarseModel->trainPoints;
  const Matrix& Xf = c.differenceModel->trainPoints;
  const int64_t nc = Xc.rows, nf = Xf.rows;
  kcc = Vector(nc);
  kcf = Vector(nf);
  kdf = Vector(nf);
  // Gradient matrices have an input per row and a training point per column. Without gradients
  // they have 0 rows and must not be read.
  jcc = Matrix(withGradient ? d : 0, nc);
  jcf = Matrix(withGradient ? d : 0, nf);
  jdf = Matrix(withGradient ? d : 0, nf);
  for (int64_t i = 0; i < nc; ++i) {
    kcc[i] = kc.calc(xn, 1, Xc.rowPtr(i), 1);
    // The gradient for point i fills column i: it starts at data + i and steps by ld from one
    // input to the next.
    if (withGradient) kc.calcGradient(xn, 1, Xc.rowPtr(i), 1, jcc.data + i, jcc.ld);
  }
  for (int64_t i = 0; i < nf; ++i) {
    kcf[i] = kc.calc(xn, 1, Xf.rowPtr(i), 1);
    kdf[i] = kd.calc(xn, 1, Xf.rowPtr(i), 1);
    if (withGradient) {
      kc.calcGradient(xn, 1, Xf.rowPtr(i), 1, jcf.data + i, jcf.ld);
      kd.calcGradient(xn, 1, Xf.rowPtr(i), 1, jdf.data + i, jdf.ld);
    }
  }
  trend = h.size > 0;
  sh = c.coarseModel->trendCovarianceScale;
  if (trend) {
    const Matrix& Hc = c.coarseModel->trainTrendRegressors;
    hc = Vector(nc, 0.0);
    hf = Vector(nf, 0.0);
    linalg::cblas_dgemv(false, sh, Hc, h, 0.0, hc);
    linalg::cblas_dgemv(false, sh, c.fineHdaRegressors, h, 0.0, hf);
    // hh is the plain squared length of h, without the factor sh that hc and hf already contain.
    // Code that uses hh or its gradient ghh has to multiply by sh itself, or the prior and the
    // explained part would be on different scales.
    for (int64_t r = 0; r < h.size; ++r) hh += h[r] * h[r];
    if (withGradient) {
      ghc = Matrix(d, nc);
      ghf = Matrix(d, nf);
      linalg::cblas_dgemm(true, true, sh, trendGradient, Hc, 0.0, ghc);
      linalg::cblas_dgemm(true, true, sh, trendGradient, c.fineHdaRegressors, 0.0, ghf);
      ghh = Vector(d, 0.0);
      linalg::cblas_dgemv(true, 1.0, trendGradient, h, 0.0, ghh);
    }
  }
  gc.assign(static_cast<size_t>(d), 0.0);
  gd.assign(static_cast<size_t>(d), 0.0);
  kcSelf = kc.calc(xn, 1, xn, 1);
  kdSelf = kd.calc(xn, 1, xn, 1);
  if (withGradient) {
    // The derivative is taken in the first argument only, with the second held at xn. For a
    // symmetric kernel that is half the gradient of the self covariance; ghh is likewise half the
    // gradient of hh. The factor 2 at the end of the variance gradient restores both.
    kc.calcGradient(xn, 1, xn, 1, gc.data(), 1);
    kd.calcGradient(xn, 1, xn, 1, gd.data(), 1);
  }
  differenceTrend = c.hasDifferenceTrend();
  if (differenceTrend) tdf = c.differenceTrendCovariances(xn, withGradient ? &jtdf : nullptr, &tdSelf, &gtd);
}

}  // namespace details

// Gives one chunk for small n and otherwise multiples of 8 that grow so that about 32 chunks are
// the most. For n = 10, u = 8 and 10 < 12, so q = 10. For n = 100, u = 11 and q = 8. For n = 1000,
// u = 39, u / 8 = 4 and q = 32. For n = 0 the formula gives 0, and the max raises it to 1 so that
// a loop stepping by q can advance.
int64_t CoGPCalculator::chunkSize(int64_t n) {
  const int64_t c0 = 32;
  const int64_t u = (n + c0 - 1) / c0 + 7;
  const int64_t q = n < 12 * (u / 8) ? n : 8 * (u / 8);
  return std::max<int64_t>(q, 1);
}

void CoGPCalculator::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t ldDfdx,
                          GradientOutputOrder order) const {
  // A null x is an error even if nothing was requested, whereas a call with neither f nor dfdx
  // simply returns. The fine-only step must come second, because it overwrites its own outputs in
  // the same buffers.
  if (!isValid()) invalidState();
  if (!x) QV_THROW(ex::NullPointerException());
  if (!f && !dfdx) return;
  calculateCoKrigingModel(x, incX, f, incF, dfdx, ldDfdx, order);
  calculateFineOnlyModel(x, incX, f, incF, dfdx, ldDfdx, order);
}

// Evaluates the coarse trend's regressors at the point in user units. Without a trend it returns
// an empty vector and an empty matrix, and the callers take those sizes as the sign that there is
// no trend.
void CoGPCalculator::calculateTrend(const double* x, int64_t incX, Vector& values, Matrix* gradient) const {
  const std::shared_ptr<SomeFunction>& trend = coarseModel->trendFunction;
  values = Vector();
  if (gradient) *gradient = Matrix();
  if (!trend) return;
  const int64_t p = trend->sizeF(), D = trend->sizeX();
  values = Vector(p);
  Matrix full;
  if (gradient) full = Matrix(p, D);
  trend->calc(x, incX, values.data, 1, gradient ? full.data : nullptr, gradient ? full.ld : 0, GradientFMajor);
  if (!gradient) return;
  const StdDataNormalizer& normalizer = *coarseModel->inputNormalizer;
  const linalg::IndexVector& used = normalizer.usedComponents();
  *gradient = Matrix(p, used.size);
  // The gradient is needed by the normalized inputs. As x = mean + deviation * xn, each derivative
  // is multiplied by the deviation: a slope of 3 with a deviation of 2 becomes 6. Columns of
  // unused inputs are dropped.
  for (int64_t r = 0; r < p; ++r)
    for (int64_t k = 0; k < used.size; ++k) (*gradient)(r, k) = full(r, used[k]) * normalizer.deviation()[used[k]];
}

void CoGPCalculator::calculateCoKrigingModel(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx,
                                             int64_t ldDfdx, GradientOutputOrder order) const {
  // Without a difference model all outputs belong to the fine-only GP, and f and dfdx are left for
  // it to fill.
  if (!differenceModel) return;
  Vector h;
  Matrix trendGradient;
  calculateTrend(x, incX, h, dfdx ? &trendGradient : nullptr);
  Vector xn(coarseModel->inputNormalizer->usedSize());
  coarseModel->inputNormalizer->apply(x, incX, xn.data, 1);
  if (f) {
    Vector mean;
    predictValues(xn.data, h, mean);
    // The mean is converted to user units before mending, since mendTrendValues inspects and
    // replaces entries of f in those units. The point is normalized by the coarse model and the
    // result is reversed by the difference model, so the two models must agree on their used
    // inputs and outputs.
    differenceModel->outputNormalizer->reverse(mean.data, 1, f, incF);
    mendTrendValues(x, incX, xn.data, f, incF);
  }
  if (dfdx) {
    Matrix gradient;
    predictGradients(xn.data, trendGradient, gradient);
    writeGradient(*differenceModel->inputNormalizer, *differenceModel->outputNormalizer, gradient, false, dfdx, ldDfdx,
                  order);
  }
}

void CoGPCalculator::calculateFineOnlyModel(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx,
                                            int64_t ldDfdx, GradientOutputOrder order) const {
  if (!fineOnlyModel) return;
  const int64_t M = fineOnlyModel->outputNormalizer->size(), D = fineOnlyModel->inputNormalizer->size();
  Vector values(M);
  Matrix gradient(dfdx ? M : 0, D);
  // The fine-only GP is evaluated for all its outputs into local buffers, always output by output;
  // copyRows then picks the listed ones and applies the caller's strides and layout.
  fineOnlyModel->calcValue(x, incX, values.data, 1, dfdx ? gradient.data : nullptr, gradient.ld, GradientFMajor);
  copyRows(values, gradient, fineOnlyOutputs, f, incF, dfdx, ldDfdx, order);
}

// Forms the three sums behind a prediction: the coarse kernel against the coarse points and
// weights, the coarse kernel against the fine points and weights, and the difference kernel
// against the fine ones. Each covariance is computed once and serves all outputs, so the sums
// carry no output scale; callers apply the shares from scalarsOf.
void CoGPCalculator::kernelSums(const double* xn, Vector& Sc, Vector& Scf, Vector& Sd) const {
  const int64_t m = coarseModel->outputNormalizer->usedSize();
  const Kernels kernels(*this);
  const CovarianceCalculator* kc = kernels.coarse.get();
  const CovarianceCalculator* kd = kernels.difference.get();
  const Matrix& Xc = coarseModel->trainPoints;
  const Matrix& Xf = differenceModel->trainPoints;
  const Matrix& ac = coarseModel->posteriorAlpha;
  const Matrix& af = differenceModel->posteriorAlpha;
  chunkedSum(Xc.rows, m, Sc, [&](int64_t i, Vector& p) { addScaledRow(kc->calc(xn, 1, Xc.rowPtr(i), 1), ac, i, p); });
  chunkedSum(Xf.rows, m, Scf, [&](int64_t i, Vector& p) { addScaledRow(kc->calc(xn, 1, Xf.rowPtr(i), 1), af, i, p); });
  chunkedSum(Xf.rows, m, Sd, [&](int64_t i, Vector& p) { addScaledRow(kd->calc(xn, 1, Xf.rowPtr(i), 1), af, i, p); });
}

// Computes the posterior mean in normalized units, one entry per used output. A fine value is rho
// times the coarse function plus the difference, so its covariance with a coarse point carries rho
// once and with a fine point rho squared. With rho = 2, wc = 0.6, wd = 0.4, Sc = 1, Scf = 0.5 and
// Sd = 3, the mean without trends is 0.6 * 2 * (2 * 0.5 + 1) + 0.4 * 3 = 3.6.
void CoGPCalculator::predictValues(const double* xn, const Vector& h, Vector& mean) const {
  const int64_t m = coarseModel->outputNormalizer->usedSize();
  const Matrix& Xf = differenceModel->trainPoints;
  const Matrix& af = differenceModel->posteriorAlpha;
  Vector Sc, Scf, Sd;
  kernelSums(xn, Sc, Scf, Sd);
  Vector Sdt;
  const bool differenceTrend = hasDifferenceTrend();
  if (differenceTrend) {
    const Vector cross = differenceTrendCovariances(xn, nullptr);
    chunkedSum(Xf.rows, m, Sdt, [&](int64_t i, Vector& p) { addScaledRow(cross[i], af, i, p); });
  }
  const bool trend = h.size > 0;
  Vector vc, vf;
  if (trend) {
    vc = Vector(m, 0.0);
    vf = Vector(m, 0.0);
    const double s = coarseModel->trendCovarianceScale;
    // The trend covariance is a product of regressors, so the sum over the training points is
    // already folded into the AlphaHDA matrices. One matrix-vector product with h replaces a pass
    // over the points, provided these matrices match the current weights.
    linalg::cblas_dgemv(false, s, coarseModelPosteriorAlphaHDA, h, 0.0, vc);
    linalg::cblas_dgemv(false, s, differenceModelPosteriorAlphaHDA, h, 0.0, vf);
  }
  mean = Vector(m);
  for (int64_t j = 0; j < m; ++j) {
    const OutputScalars s = scalarsOf(*this, j);
    const double difference = differenceTrend ? s.da * Sd[j] + s.dt * Sdt[j] : Sd[j];
    if (trend)
      mean[j] = s.wc * s.rho * (s.a * (s.rho * Scf[j] + Sc[j]) + s.t * (s.rho * vf[j] + vc[j])) + s.wd * difference;
    else
      mean[j] = s.wc * s.rho * (s.rho * Scf[j] + Sc[j]) + s.wd * difference;
  }
}

// Recomputes values that came out infinite or NaN although the input is finite, by adding the
// terms in a wide range where intermediate overflow does no harm. It does nothing without a trend,
// and the usual finite case returns before the costly sums are repeated.
void CoGPCalculator::mendTrendValues(const double* x, int64_t incX, const double* xn, double* f, int64_t incF) const {
  const SomeFunction* coarseTrend = coarseModel->trendFunction.get();
  const bool differenceTrend = hasDifferenceTrend();
  if (!coarseTrend && !differenceTrend) return;
  const GPCalculator& difference = *differenceModel;
  const StdDataNormalizer& out = *difference.outputNormalizer;
  const linalg::IndexVector& outputs = out.usedComponents();
  // At an input that is not a number or is infinite the values keep what the arithmetic
  // gives them (a trend weight 0 times an infinite regressor is not a number), as the
  // exported code does; what is mended here is a finite input.
  for (int64_t i = 0; i < sizeX(); ++i)
    if (!std::isfinite(x[i * incX])) return;
  // A normalized input that overflowed is held at the largest double: the difference
  // trend, taken at the point of the held input, is not that at x.
  const linalg::IndexVector& used = coarseModel->inputNormalizer->usedComponents();
  bool held = false;
  for (int64_t i = 0; i < used.size && differenceTrend; ++i)
    held = held || (std::fabs(xn[i]) == std::numeric_limits<double>::max() && std::isfinite(x[used[i] * incX]));
  bool mend = held;
  // This only decides whether there is work to do. Later, finite values are skipped unless an
  // input was held, in which case every used output is recomputed.
  for (int64_t j = 0; j < outputs.size; ++j) mend = mend || !std::isfinite(f[outputs[j] * incF]);
  if (!mend) return;
  Vector Sc, Scf, Sd;
  kernelSums(xn, Sc, Scf, Sd);
  Matrix R;
  if (differenceTrend) {
    const int64_t n = difference.trainPoints.rows, r = difference.trendFunction->sizeF();
    // Stored regressors are used only if their shape fits the training points and the trend;
    // otherwise they are computed here into the local R, leaving the model unchanged.
    if (difference.trainTrendRegressors.rows == n && difference.trainTrendRegressors.cols == r)
      R = difference.trainTrendRegressors;
    else
      difference.calculateTrainTrendRegressors(R);
  }
  const int64_t p = coarseTrend ? coarseTrend->sizeF() : 0;
  Vector weights(p), beta(R.cols);
  for (int64_t j = 0; j < outputs.size; ++j) {
    const int64_t o = outputs[j];
    double& value = f[o * incF];
    if (!held && std::isfinite(value)) continue;
    const OutputScalars s = scalarsOf(*this, j);
    // The value's terms as predictValues forms them, in user units and summed as wide
    // products: the kernel sums, then each trend's regressors at x with their weights.
    const double coarseKernels = s.rho * Scf[j] + Sc[j];
    const double kernels = s.wc * s.rho * (coarseTrend ? s.a * coarseKernels : coarseKernels) +
                           s.wd * (differenceTrend ? s.da * Sd[j] : Sd[j]);
    numerics::WideRangeSum sum;
    sum.add(numerics::WideRangeProduct(out.mean()[o]));
    numerics::WideRangeProduct scaled(out.deviation()[o]);
    scaled.times(kernels);
    sum.add(scaled);
    if (coarseTrend) {
      // The weights of the coarse and the fine points multiply the same regressors at x, so they
      // are merged before the wide sum. This is the term s.rho * vf[j] + vc[j] of predictValues,
      // with h factored out.
      for (int64_t q = 0; q < p; ++q)
        weights[q] = s.rho * differenceModelPosteriorAlphaHDA(j, q) + coarseModelPosteriorAlphaHDA(j, q);
      numerics::WideRangeProduct factor(out.deviation()[o]);
      factor.times(s.wc * s.rho * s.t);
      factor.times(coarseModel->trendCovarianceScale);
      LinearTrendFunction::addWeightedTrendTerms(*coarseTrend, x, incX, weights.data, factor, sum);
    }
    if (differenceTrend) {
      // The sum over fine points of (h(x) . h_i) * alpha_i equals h(x) . beta with beta = R^T
      // alpha. That leaves one term per regressor, evaluated at the caller's x and not at a held
      // input.
      beta.fill(0.0);
      linalg::cblas_dgemv(true, 1.0, R, difference.posteriorAlpha.col(j), 0.0, beta);
      numerics::WideRangeProduct factor(out.deviation()[o]);
      factor.times(s.wd * s.dt);
      factor.times(difference.trendCovarianceScale);
      LinearTrendFunction::addWeightedTrendTerms(*difference.trendFunction, x, incX, beta.data, factor, sum);
    }
    const double mended = sum.value();
    // A NaN result of the mending never replaces a value that is a number or infinite; a NaN value
    // is replaced in any case.
    if (std::isnan(value) || !std::isnan(mended)) value = mended;
  }
}

// Gives the difference trend's covariances of xn with the fine points, and on request their d x
// n_f gradient and the self terms. The trend takes user units, so the point is first rebuilt from
// xn. Call it only if hasDifferenceTrend() holds, as trendFunction is passed on without a check.
Vector CoGPCalculator::differenceTrendCovariances(const double* xn, Matrix* gradient, double* self,
                                                  Vector* selfGradient) const {
  const GPCalculator& difference = *differenceModel;
  const int64_t d = difference.inputNormalizer->usedSize(), nf = difference.trainPoints.rows;
  Vector x(difference.inputNormalizer->size()), cross(nf), noSelfGradient;
  difference.inputNormalizer->reverse(xn, 1, x.data, 1);
  Matrix none;
  if (gradient) *gradient = Matrix(d, nf);
  // The self gradient only together with the cross gradients.
  Vector& halfGradient = selfGradient && gradient ? *selfGradient : noSelfGradient;
  if (selfGradient) *selfGradient = Vector(gradient ? d : 0);
  difference.calculateTrendTerms(difference.trendFunction.get(), x.data, 1, self, halfGradient, cross,
                                 gradient ? *gradient : none, false);
  return cross;
}

// Differentiates predictValues term by term with respect to the normalized inputs. The weights are
// constants here, so only the covariances are differentiated and the same shares apply. A change
// to the formula of the mean has to be repeated here, or gradients and values will disagree.
void CoGPCalculator::predictGradients(const double* xn, const Matrix& trendGradient, Matrix& gradient) const {
  const int64_t m = coarseModel->outputNormalizer->usedSize(), d = coarseModel->inputNormalizer->usedSize();
  const Kernels kernels(*this);
  const CovarianceCalculator* kc = kernels.coarse.get();
  const CovarianceCalculator* kd = kernels.difference.get();
  const Matrix& Xc = coarseModel->trainPoints;
  const Matrix& Xf = differenceModel->trainPoints;
  const Matrix& ac = coarseModel->posteriorAlpha;
  const Matrix& af = differenceModel->posteriorAlpha;
  // Each sum is m x d, flattened output-major.
  const auto outer = [&](const CovarianceCalculator& k, const Matrix& points, const Matrix& alpha) {
    // The captured references reach the calculator, the points and the weights themselves, which
    // all live until the sums are done. The entry for output j and input c is at j * d + c, so
    // with d = 3 output 1 starts at index 3.
    return [&k, &points, &alpha, xn, m, d](int64_t i, Vector& partial) {
      std::vector<double> g(static_cast<size_t>(d));
      k.calcGradient(xn, 1, points.rowPtr(i), 1, g.data(), 1);
      for (int64_t j = 0; j < m; ++j)
        for (int64_t c = 0; c < d; ++c) partial[j * d + c] += alpha(i, j) * g[static_cast<size_t>(c)];
    };
  };
  Vector Gc, Gcf, Gd;
  chunkedSum(Xc.rows, m * d, Gc, outer(*kc, Xc, ac));
  chunkedSum(Xf.rows, m * d, Gcf, outer(*kc, Xf, af));
  chunkedSum(Xf.rows, m * d, Gd, outer(*kd, Xf, af));
  // The difference trend's share: its covariances' gradients (d x n_f) times the weights.
  Vector Gdt;
  const bool differenceTrend = hasDifferenceTrend();
  if (differenceTrend) {
    Matrix J;
    differenceTrendCovariances(xn, &J);
    chunkedSum(Xf.rows, m * d, Gdt, [&](int64_t i, Vector& partial) {
      for (int64_t j = 0; j < m; ++j)
        for (int64_t c = 0; c < d; ++c) partial[j * d + c] += af(i, j) * J(c, i);
    });
  }
  // The rows of trendGradient are the regressors, so 0 rows means no coarse trend, matching the
  // empty h in predictValues.
  const bool trend = trendGradient.rows > 0;
  Matrix Ec, Ef;
  if (trend) {
    const double s = coarseModel->trendCovarianceScale;
    Ec = Matrix(m, d);
    Ef = Matrix(m, d);
    linalg::cblas_dgemm(false, false, s, coarseModelPosteriorAlphaHDA, trendGradient, 0.0, Ec);
    linalg::cblas_dgemm(false, false, s, differenceModelPosteriorAlphaHDA, trendGradient, 0.0, Ef);
  }
  gradient = Matrix(m, d);
  for (int64_t j = 0; j < m; ++j) {
    const OutputScalars s = scalarsOf(*this, j);
    for (int64_t c = 0; c < d; ++c) {
      double r = s.rho * Gcf[j * d + c] + Gc[j * d + c];
      if (trend) r = s.t * (s.rho * Ef(j, c) + Ec(j, c)) + s.a * r;
      const double dg = differenceTrend ? s.da * Gd[j * d + c] + s.dt * Gdt[j * d + c] : Gd[j * d + c];
      gradient(j, c) = s.wd * dg + s.rho * s.wc * r;
    }
  }
}

namespace {

// The normalized posterior variances of the co-kriging outputs at xn and, when gradient
// has a row per output, their gradients: from the dense factors (the prior variance less
// the explained part, clipped at 0) or from the inverse factors of the sparse form (the
// noise plus |M k|^2, the posterior variance of the model's part carried by the base
// values, plus the prior variance those values leave unexplained, the prior less |F k|^2
// clipped at 0, which dominates away from the base points).
void posteriorVariances(const CoGPCalculator& c, bool sparse, const double* xn, const Vector& h,
                        const Matrix& trendGradient, Vector& variance, Matrix& gradient) {
  const int64_t m = c.coarseModel->outputNormalizer->usedSize(), d = c.coarseModel->inputNormalizer->usedSize();
  const Kernels kernels(c);
  const int64_t nc = c.coarseModel->trainPoints.rows, nf = c.differenceModel->trainPoints.rows;
  // The caller selects gradients by the shape of its matrix: one row per output asks for them, 0
  // rows does not.
  const bool withGradient = gradient.rows == m && m > 0;
  const details::PointCovariances P(c, *kernels.coarse, *kernels.difference, xn, h, trendGradient, withGradient);
  const bool trend = P.trend;
  const double sh = P.sh;
  // These are the noises with which the factors were built, not the models' present ones. The
  // factorization may have raised them, and a variance formed with another noise would not fit the
  // factors.
  const double rc = squared(c.factorCoarseLogNoise), rd = squared(c.factorDifferenceLogNoise);
  const double rf = c.regularizeFineCovariance ? rc : 0.0;
  variance = Vector(m);
  Vector k1(nc), k2(nf);
  for (int64_t j = 0; j < m; ++j) {
    const OutputScalars s = scalarsOf(c, j);
    const double a = s.a, t = s.t;
    // k1 and k2 are the covariances of the fine output at xn with the coarse and the fine points,
    // divided by the output's total variance. The total is multiplied back only when the variance
    // and its gradient are stored.
    for (int64_t i = 0; i < nc; ++i) k1[i] = s.wc * s.rho * (a * P.kcc[i] + (trend ? t * P.hc[i] : 0.0));
    for (int64_t i = 0; i < nf; ++i)
      k2[i] = s.wc * s.rho * s.rho * (a * P.kcf[i] + (trend ? t * P.hf[i] : 0.0)) + s.wd * P.kd(s, i);
    const CoGPCalculator::BlockLTMatrix& L = c.posteriorFactors[static_cast<size_t>(j)];
    // Dense: z = K^-1 k; sparse: y = M k and z = M^T y. The variance is then, over the
    // noise (and the prior), sign k.z.
    Vector z1 = k1.clone(), z2 = k2.clone();
    double sign = -1.0, base = 0.0;
    bool priorGradient = true;
    if (sparse) {
      // y = A k, |y|^2 and, in place, z = A^T y for a lower block factor A.
      const auto project = [&](const CoGPCalculator::BlockLTMatrix& A, Vector& y1, Vector& y2) {
        const Matrix T = A.transposedOffDiagonal();
        linalg::cblas_dtrmv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, A.L00, y1);
        linalg::cblas_dtrmv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, A.L11, y2);
        // This uses k1 because y1 has already been overwritten by L00 k1. T is the off-diagonal
        // block stored transposed, so its transpose applied to k1 completes y2 = L10 k1 + L11 k2.
        linalg::cblas_dgemv(true, 1.0, T, k1, 1.0, y2);
        double norm = 0.0;
        for (int64_t i = 0; i < nc; ++i) norm += y1[i] * y1[i];
        for (int64_t i = 0; i < nf; ++i) norm += y2[i] * y2[i];
        if (withGradient) {
          // Multiplying by the transposed factor in place depends on the order: z1 = L00^T y1 + T
          // y2 needs y2 as it was, so y2 is turned into L11^T y2 last.
          linalg::cblas_dtrmv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, A.L00, y1);
          linalg::cblas_dgemv(false, 1.0, T, y2, 1.0, y1);
          linalg::cblas_dtrmv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, A.L11, y2);
        }
        return norm;
      };
      const double posterior = project(L, z1, z2);
      Vector u1 = k1.clone(), u2 = k2.clone();
      const double prior = s.rho * s.rho * s.wc * (a * P.kcSelf + (trend ? t * sh * P.hh : 0.0)) + s.wd * P.kdAtSelf(s);
      const double unexplained = prior - project(c.baseCovarianceInverseFactors[static_cast<size_t>(j)], u1, u2);
      // With a prior of 1, |F k|^2 = 0.75 and |M k|^2 = 0.1 the bracket holds 0.25 + 0.1 = 0.35
      // plus the noise. A NaN in unexplained passes through this max, because the comparison with
      // 0 is false and the first argument is returned.
      variance[j] = s.total * (s.rho * s.rho * s.wc * rf + s.wd * rd + posterior + std::max(unexplained, 0.0));
      if (!withGradient) continue;
      // Where the unexplained share is clipped it adds nothing to the gradient either.
      priorGradient = unexplained > 0.0;
      if (priorGradient) {
        // Here z is M^T M k and u is F^T F k. Subtracting them lets one loop differentiate both
        // quadratic forms, with the plus sign set below.
        linalg::cblas_daxpy(-1.0, u1, z1);
        linalg::cblas_daxpy(-1.0, u2, z2);
      }
      sign = 1.0;
    } else {
      // The solve works in place, so z starts as a copy and k1 and k2 stay available for the
      // product k . z.
      L.solve(z1, z2);
      double quadratic = 0.0;
      for (int64_t i = 0; i < nc; ++i) quadratic += k1[i] * z1[i];
      for (int64_t i = 0; i < nf; ++i) quadratic += k2[i] * z2[i];
      const double prior =
          s.rho * s.rho * s.wc * (a * P.kcSelf + (trend ? t * sh * P.hh : 0.0) + rf) + s.wd * (P.kdAtSelf(s) + rd);
      const double v = s.total * (prior - quadratic);
      // A negative variance (rounding at a training point) is 0; one that is not a number
      // (an input that is not, or an infinite one, whose self covariance is not) stays so.
      variance[j] = v < 0.0 ? 0.0 : v;
      if (!withGradient) continue;
    }
    for (int64_t g = 0; g < d; ++g) {
      // If the unexplained part was clipped, base keeps its initial 0 and only the gradient of |M
      // k|^2 remains.
      if (priorGradient)
        base = s.rho * s.rho * s.wc * (a * P.gc[static_cast<size_t>(g)] + (trend ? t * sh * P.ghh[g] : 0.0)) +
               s.wd * P.gdAtSelf(s, g);
      double explained = 0.0;
      for (int64_t i = 0; i < nc; ++i)
        explained += s.wc * s.rho * (a * P.jcc(g, i) + (trend ? t * P.ghc(g, i) : 0.0)) * z1[i];
      for (int64_t i = 0; i < nf; ++i)
        explained +=
            (s.wc * s.rho * s.rho * (a * P.jcf(g, i) + (trend ? t * P.ghf(g, i) : 0.0)) + s.wd * P.jd(s, g, i)) * z2[i];
      // The 2 comes from differentiating a quadratic form, k^T A k giving 2 k'^T A k, and it also
      // completes the half gradients held in base.
      gradient(j, g) = 2.0 * s.total * (base + sign * explained);
    }
  }
}

}  // namespace

void CoGPCalculator::predictDenseErrors(const double* xn, const Vector& h, const Matrix& trendGradient,
                                        Vector& variance, Matrix& gradient) const {
  posteriorVariances(*this, false, xn, h, trendGradient, variance, gradient);
}

// Besides posteriorFactors this form reads baseCovarianceInverseFactors, so both must have an
// entry for each used output before the call.
void CoGPCalculator::predictSparseErrors(const double* xn, const Vector& h, const Matrix& trendGradient,
                                         Vector& variance, Matrix& gradient) const {
  posteriorVariances(*this, true, xn, h, trendGradient, variance, gradient);
}

// Reports whether estimates can be made without building anything. It takes the mutex itself, and
// a std::mutex must not be locked twice by one thread, so it cannot be called while
// errorPredictionMutex is held; initializeErrorPrediction repeats the test on the factors for that
// reason.
bool CoGPCalculator::hasErrorPrediction() const {
  if (!isValid()) return false;
  if (fineOnlyModel && !fineOnlyModel->isErrorPredictionReady()) return false;
  std::lock_guard<std::mutex> lock(*errorPredictionMutex);
  return !differenceModel ||
         (static_cast<int64_t>(posteriorFactors.size()) == differenceModel->outputNormalizer->usedSize() &&
          (!isSparse() || baseCovarianceInverseFactors.size() == posteriorFactors.size()));
}

bool CoGPCalculator::initializeErrorPrediction() const {
  try {
    if (fineOnlyModel && !fineOnlyModel->isErrorPredictionReady()) fineOnlyModel->initializeErrorPrediction();
    // A fine-only model that cannot make its error data leaves the calculator without
    // error prediction, whatever the pair has.
    if (fineOnlyModel && !fineOnlyModel->isErrorPredictionReady()) return false;
    if (!coarseModel || !differenceModel) return static_cast<bool>(fineOnlyModel);
    std::lock_guard<std::mutex> lock(*errorPredictionMutex);
    // Another thread may have built the data while this one waited for the mutex, so the test is
    // repeated under the lock.
    if (!posteriorFactors.empty() && (!isSparse() || baseCovarianceInverseFactors.size() == posteriorFactors.size()))
      return true;
    // On copies of the models' parameters: a raised noise stays with the factors.
    CoGPCalculator work(*this);
    work.coarseModel = parameterCopy(*coarseModel);
    work.differenceModel = parameterCopy(*differenceModel);
    work.fineHdaRegressors = Matrix();
    work.calculateDensePosteriorParameters(false, true);
    // Results are published only after the computation on the copy has returned, so a failure
    // there leaves the members as they were. posteriorFactors goes last because its being filled
    // is what marks the data as ready.
    fineHdaRegressors = work.fineHdaRegressors;
    factorCoarseLogNoise = work.coarseModel->covarianceParameters.logNoiseStd;
    factorDifferenceLogNoise = work.differenceModel->covarianceParameters.logNoiseStd;
    baseCovarianceInverseFactors = work.baseCovarianceInverseFactors;
    posteriorFactors = work.posteriorFactors;
    return true;
  } catch (const std::exception&) {
    // A failure becomes a false result, which estimateError turns into an exception. As no factors
    // were published, a later call tries again.
    return false;
  }
}

// Writes standard deviations and their gradients in user units. Unlike calc it treats a call
// without any destination as an error. The first call may be slow, since it builds the factors.
void CoGPCalculator::estimateError(const double* x, int64_t incX, double* ae, int64_t incAE, double* dae, int64_t ldDae,
                                   GradientOutputOrder order) const {
  if (!isValid()) invalidState();
  if (!x || (!ae && !dae)) QV_THROW(ex::NullPointerException());
  if (!hasErrorPrediction() && !initializeErrorPrediction()) invalidState();
  // The data were published under the mutex, which hasErrorPrediction took; they do not
  // change afterwards, so the evaluation reads them without it.
  if (differenceModel) {
    const StdDataNormalizer& output = *differenceModel->outputNormalizer;
    const int64_t m = output.usedSize(), d = coarseModel->inputNormalizer->usedSize();
    Vector h;
    Matrix trendGradient;
    calculateTrend(x, incX, h, dae ? &trendGradient : nullptr);
    Vector xn(d);
    coarseModel->inputNormalizer->apply(x, incX, xn.data, 1);
    Vector variance;
    Matrix gradient(dae ? m : 0, d, 0.0);
    if (isSparse())
      predictSparseErrors(xn.data, h, trendGradient, variance, gradient);
    else
      predictDenseErrors(xn.data, h, trendGradient, variance, gradient);
    // Outputs that the pair does not model start as NaN and are written as such; those of the
    // fine-only GP are replaced at the end.
    Vector estimates(output.size(), kNaN);
    for (int64_t k = 0; k < m; ++k) {
      const int64_t o = output.usedComponents()[k];
      // The variance is in normalized units: 0.25 with an output deviation of 3 gives sqrt(9 *
      // 0.25) = 1.5.
      estimates[o] = std::sqrt(output.deviation()[o] * output.deviation()[o] * variance[k]);
    }
    if (ae)
      for (int64_t o = 0; o < estimates.size; ++o) ae[o * incAE] = estimates[o];
    if (dae) {
      writeGradient(*differenceModel->inputNormalizer, output, gradient, true, dae, ldDae, order);
      const int64_t D = differenceModel->inputNormalizer->size();
      for (int64_t o = 0; o < estimates.size; ++o) {
        const double e = estimates[o];
        // The gradient of a root is that of the variance divided by twice the root: a variance of
        // 4 with slope 12 gives 12 * 0.5 / 2 = 3. An estimate of 0 has no such slope, and a
        // subnormal one could overflow the quotient, so both give NaN, as does a NaN estimate. For
        // an infinite estimate the factor is 0.
        const bool usable = std::isnormal(e) || std::isinf(e);
        for (int64_t k = 0; k < D; ++k) {
          double& g = order == GradientFMajor ? dae[o * ldDae + k] : dae[k * ldDae + o];
          g = usable ? g * (0.5 / e) : kNaN;
        }
      }
    }
  }
  // This has to follow the co-kriging block, which writes every output of ae and dae, including
  // NaN for the ones filled here.
  if (fineOnlyModel) {
    const int64_t M = fineOnlyModel->outputNormalizer->size(), D = fineOnlyModel->inputNormalizer->size();
    Vector values(M);
    Matrix gradient(dae ? M : 0, D);
    fineOnlyModel->calcError(x, incX, values.data, 1, dae ? gradient.data : nullptr, gradient.ld, GradientFMajor);
    copyRows(values, gradient, fineOnlyOutputs, ae, incAE, dae, ldDae, order);
  }
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
