#include "tarn/pca/BasicPca.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/lapack/EigenValues.h"
#include "linalg/lapack/Lapack.h"
#include "tarn/hda/DesignMatrixFactory.h"
#include "tarn/statistics/OrderedJoiner.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace pca {

namespace la = qv::k4core::linalg;
namespace par = qv::toolbox::parallel;
using namespace qv::toolbox::exception;

namespace details {

int64_t keptComponents(const la::Vector& eigenvalues) {
  const int64_t n = eigenvalues.size;
  if (n < 2) return n;
  const double t = std::min(std::max(eigenvalues[0], 0.0), 1.0) * 2.220446049250313e-16;
  for (int64_t i = 1; i < n; ++i)
    if (eigenvalues[i] < t) return i;
  return n;
}

}  // namespace details

namespace {

// Twice the smallest normal double: scales at most this large in magnitude have no inverse.
constexpr double kTinyScale = 4.450147717014403e-308;

// The norm of values given one by one, kept as scale * sqrt(sum) without overflow.
struct ScaledNorm {
  double scale = 0;
  double sum = 1;
  void add(double v) {
    if (v == 0) return;
    const double a = std::fabs(v);
    if (scale < a) {
      sum = 1 + sum * (scale / a) * (scale / a);
      scale = a;
    } else {
      sum += (a / scale) * (a / scale);
    }
  }
  double value() const { return scale * std::sqrt(sum); }
};

// sqrt(a^2 + b^2) for a, b >= 0 without overflow.
double hypotenuse(double a, double b) {
  const double hi = std::max(a, b), lo = std::min(a, b);
  if (hi == 0) return 0;
  return hi * std::sqrt(1 + (lo / hi) * (lo / hi));
}

[[noreturn]] void refuseK(long k, int64_t d, bool argument) {
  const std::string message =
      (boost::format("The compressed vector dimensionality given (%1%) is out of valid range [1, %2%]") % k % d).str();
  if (argument) QV_THROW(WrongArgumentException() << ErrMessage(message));
  QV_THROW(la::UnconformedDimensions() << ErrMessage(message));
}

class basic_pca_impl final : public basic_pca {
 public:
  void create(const la::Matrix& sample, const double* scalesIn, int64_t incScales) override;
  void compress(long k, const double* x, int64_t incX, double* y, int64_t incY) const override;
  void decompress(long k, const double* y, int64_t incY, double* x, int64_t incX) const override;
  void gradCompress(long k, const double* x, int64_t incX, double* grad, int64_t ldOut, int64_t ldIn) const override;
  void gradDecompress(long k, const double* y, int64_t incY, double* grad, int64_t ldOut, int64_t ldIn) const override;

 private:
  int64_t dimension() const { return mean.size; }
  int64_t kept() const { return basis.cols; }
  double scaleOf(int64_t i) const { return scales.size ? scales[i] : 1.0; }
  double inverseOf(int64_t i) const { return inverseScales.size ? inverseScales[i] : 1.0; }
  void checkK(long k, bool argument) const {
    if (k < 1 || k > dimension()) refuseK(k, dimension(), argument);
  }
  void fromSingularValues(const la::Matrix& sample);
  void fromCovariance(const la::Matrix& sample);
  la::Matrix scaledCovarianceSums(const la::Matrix& sample) const;
};

void basic_pca_impl::create(const la::Matrix& sample, const double* scalesIn, int64_t incScales) {
  basis = la::Matrix();
  mean = la::Vector();
  scales = la::Vector();
  inverseScales = la::Vector();
  eigenvalues = la::Vector();
  sampleReconstructionErrors = la::Vector();
  const int64_t n = sample.rows, d = sample.cols;
  if (n < 1 || d < 1)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (boost::format("The sample given for the principal component analysis is empty: %1% x %2%") % n % d)
                     .str()));
  mean = la::columnwiseMean(sample).row(0).clone();
  if (scalesIn) {
    scales = la::Vector(d);
    inverseScales = la::Vector(d);
    for (int64_t i = 0; i < d; ++i) {
      scales[i] = scalesIn[i * incScales];
      inverseScales[i] = std::fabs(scales[i]) <= kTinyScale ? 0.0 : 1.0 / scales[i];
    }
  }
  if (n < d)
    fromSingularValues(sample);
  else
    fromCovariance(sample);
  sampleReconstructionErrors = reconstructionErrors(sample);
}

void basic_pca_impl::fromSingularValues(const la::Matrix& sample) {
  const int64_t n = sample.rows, d = sample.cols;
  la::Matrix a(d, n);
  for (int64_t i = 0; i < d; ++i)
    for (int64_t p = 0; p < n; ++p) a(i, p) = (sample(p, i) - mean[i]) * scaleOf(i);
  la::Vector singular(n);
  double query = 0;
  int code = la::details::dgesvd(la::CblasRowMajor, 'O', 'N', d, n, a.data, a.ld, singular.data, nullptr, 1, nullptr, 1,
                                 &query, -1);
  if (code != 0)
    QV_THROW(
        la::FailedToConverge() << ErrMessage(
            (boost::format("dgesvd(ColMajor, 'O', 'N', %1%, %2%, ..., lwork=-1) returned %3%") % d % n % code).str()));
  const auto lwork = static_cast<int64_t>(query);
  std::vector<double> work(static_cast<std::size_t>(std::max<int64_t>(lwork, 1)));
  code = la::details::dgesvd(la::CblasRowMajor, 'O', 'N', d, n, a.data, a.ld, singular.data, nullptr, 1, nullptr, 1,
                             work.data(), lwork);
  if (code != 0)
    QV_THROW(
        la::FailedToConverge() << ErrMessage(
            (boost::format("dgesvd(ColMajor, 'O', 'N', %1%, %2%, ..., lwork=%4%) returned %3%") % d % n % code % lwork)
                .str()));
  la::Vector lambda(n);
  for (int64_t j = 0; j < n; ++j) lambda[j] = singular[j] * singular[j] / static_cast<double>(n);
  const int64_t kept = details::keptComponents(lambda);
  eigenvalues = lambda.subarray(0, kept - 1).clone();
  basis = a.subarray(0, d - 1, 0, kept - 1).clone();
}

la::Matrix basic_pca_impl::scaledCovarianceSums(const la::Matrix& sample) const {
  const int64_t n = sample.rows, d = sample.cols;
  const int64_t threads = par::defaultThreadsNumber();
  const int64_t l1 = par::l1CacheSize();
  const int64_t f = std::min(std::max<int64_t>(l1 / 64 / (d * d), 1) * 8, n);
  const int64_t g = std::max<int64_t>(2 * threads, 32);
  int64_t e = (n + g - 1) / g;
  e = (e + f - 1) / f * f;
  const int64_t length = n < e + e / 2 ? n : e;
  const int64_t blocks = (n + length - 1) / length;
  la::Matrix triangles(blocks * d, d, 0.0);
  par::parallelFor(
      blocks,
      [&](int64_t begin, int64_t end) {
        std::vector<double> centred(static_cast<std::size_t>(d));
        for (int64_t b = begin; b < end; ++b) {
          double* t = triangles.rowPtr(b * d);
          for (int64_t p = b * length; p < std::min(n, (b + 1) * length); ++p) {
            for (int64_t i = 0; i < d; ++i) centred[std::size_t(i)] = (sample(p, i) - mean[i]) * scales[i];
            for (int64_t r = 0; r < d; ++r) {
              const double er = centred[std::size_t(r)];
              for (int64_t c = 0; c <= r; ++c) t[r * triangles.ld + c] += er * centred[std::size_t(c)];
            }
          }
        }
      },
      par::planStaticParFor(blocks, d * d * length));
  la::Matrix k(d, d, 0.0);
  for (int64_t b = 0; b < blocks; ++b)
    for (int64_t r = 0; r < d; ++r)
      for (int64_t c = 0; c <= r; ++c) k(r, c) += triangles(b * d + r, c);
  return k;
}

void basic_pca_impl::fromCovariance(const la::Matrix& sample) {
  const int64_t n = sample.rows, d = sample.cols;
  const double inverseCount = 1.0 / static_cast<double>(n);
  la::Matrix k;
  if (scales.size) {
    k = scaledCovarianceSums(sample);
    for (int64_t r = 0; r < d; ++r)
      for (int64_t c = 0; c <= r; ++c) k(r, c) *= inverseCount;
  } else {
    // From the centred points: the moments about the origin less the square of the mean
    // would lose every digit of the variance to points far from the origin.
    la::Matrix centred = sample.clone();
    for (int64_t p = 0; p < n; ++p)
      for (int64_t i = 0; i < d; ++i) centred(p, i) -= mean[i];
    k = la::Matrix(d, d, 0.0);
    la::cblas_dsyrk(la::CblasLower, true, inverseCount, centred, 0.0, k);
  }
  la::copyLowerToUpper(d, k.data, k.ld);
  la::Matrix vectors;
  const la::Vector lambda = la::eigenValues(la::EigenvaluesSortOrder::Descending, k, &vectors, nullptr);
  const int64_t kept = details::keptComponents(lambda);
  eigenvalues = lambda.subarray(0, kept - 1).clone();
  basis = la::Matrix(d, kept);
  for (int64_t i = 0; i < d; ++i)
    for (int64_t j = 0; j < kept; ++j) basis(i, j) = vectors(j, i);
}

void basic_pca_impl::compress(long k, const double* x, int64_t incX, double* y, int64_t incY) const {
  checkK(k, false);
  if (!x || !y) QV_THROW(NullPointerException());
  const int64_t d = dimension(), used = std::min<int64_t>(kept(), k);
  for (int64_t j = 0; j < k; ++j) y[j * incY] = 0;
  for (int64_t i = 0; i < d; ++i) {
    const double e = (x[i * incX] - mean[i]) * scaleOf(i);
    if (e == 0) continue;
    const double* row = basis.rowPtr(i);
    if (e == 1) {
      for (int64_t j = 0; j < used; ++j) y[j * incY] += row[j];
    } else {
      for (int64_t j = 0; j < used; ++j) y[j * incY] += e * row[j];
    }
  }
}

void basic_pca_impl::decompress(long k, const double* y, int64_t incY, double* x, int64_t incX) const {
  checkK(k, false);
  if (!x || !y) QV_THROW(NullPointerException());
  const int64_t d = dimension(), used = std::min<int64_t>(kept(), k);
  for (int64_t i = 0; i < d; ++i) {
    const double* row = basis.rowPtr(i);
    double h = 0;
    for (int64_t j = 0; j < used; ++j) h += row[j] * y[j * incY];
    x[i * incX] = mean[i] + h * inverseOf(i);
  }
}

void checkGradientPointers(const double* point, const double* grad) {
  if (!point) QV_THROW(NullPointerException() << ErrMessage("NULL pointer to the original vector given"));
  if (!grad) QV_THROW(NullPointerException() << ErrMessage("NULL pointer to the gradient matrix given"));
}

void basic_pca_impl::gradCompress(long k, const double* x, int64_t, double* grad, int64_t ldOut, int64_t ldIn) const {
  checkK(k, false);
  checkGradientPointers(x, grad);
  const int64_t d = dimension(), used = std::min<int64_t>(kept(), k);
  for (int64_t i = 0; i < d; ++i) {
    for (int64_t j = used; j < k; ++j) grad[j * ldOut + i * ldIn] = 0;
    for (int64_t j = 0; j < used; ++j) grad[j * ldOut + i * ldIn] = basis(i, j) * scaleOf(i);
  }
}

void basic_pca_impl::gradDecompress(long k, const double* y, int64_t, double* grad, int64_t ldOut, int64_t ldIn) const {
  checkK(k, true);
  checkGradientPointers(y, grad);
  const int64_t d = dimension(), used = std::min<int64_t>(kept(), k);
  for (int64_t i = 0; i < d; ++i) {
    for (int64_t j = used; j < k; ++j) grad[i * ldOut + j * ldIn] = 0;
    for (int64_t j = 0; j < used; ++j) grad[i * ldOut + j * ldIn] = basis(i, j) * inverseOf(i);
  }
}

}  // namespace

la::Vector basic_pca::reconstructionErrors(const la::Matrix& sample) const {
  const int64_t d = mean.size, kept = basis.cols, m = sample.rows;
  if (sample.cols != d)
    QV_THROW(la::UnconformedDimensions() << ErrMessage(
                 (boost::format("Invalid uncompressed vector size: %1% != %2%") % sample.cols % d).str()));
  using Norms = std::vector<double>;
  const auto join = [](Norms& total, const Norms& part) {
    for (std::size_t j = 0; j < total.size(); ++j) total[j] = hypotenuse(total[j], part[j]);
  };
  statistics::details::OrderedJoiner<Norms, decltype(join)> joiner(Norms(static_cast<std::size_t>(kept), 0.0), join);
  par::parallelFor(
      m,
      [&](int64_t begin, int64_t end) {
        std::vector<ScaledNorm> norms(static_cast<std::size_t>(kept));
        std::vector<double> e(static_cast<std::size_t>(d)), r(static_cast<std::size_t>(d));
        for (int64_t p = begin; p < end; ++p) {
          for (int64_t i = 0; i < d; ++i) {
            e[std::size_t(i)] = (sample(p, i) - mean[i]) * (scales.size ? scales[i] : 1.0);
            r[std::size_t(i)] = e[std::size_t(i)];
          }
          for (int64_t j = 0; j < kept; ++j) {
            double c = 0;
            for (int64_t i = 0; i < d; ++i) c += e[std::size_t(i)] * basis(i, j);
            for (int64_t i = 0; i < d; ++i) {
              r[std::size_t(i)] -= c * basis(i, j);
              norms[std::size_t(j)].add(r[std::size_t(i)] * (inverseScales.size ? inverseScales[i] : 1.0));
            }
          }
        }
        Norms part(static_cast<std::size_t>(kept));
        for (std::size_t j = 0; j < part.size(); ++j) part[j] = norms[j].value();
        joiner.push(begin, end, std::move(part));
      },
      par::planStaticParFor(m, (kept + 1) * d * 8));
  const Norms& total = joiner.finish();
  la::Vector result(d);
  const double root = std::sqrt(static_cast<double>(m) * static_cast<double>(d));
  // Without components (an empty analysis) nothing is reconstructed: NaN.
  for (int64_t j = 0; j < d; ++j)
    result[j] = j < kept ? total[std::size_t(j)] / root : kept > 0 ? result[kept - 1] : std::nan("");
  return result;
}

basic_pca* createBasicPca() { return new basic_pca_impl(); }

la::Matrix meanAlongDimension(const la::Matrix& X, int dimension) {
  if (dimension == 0) return la::columnwiseMean(X);
  if (dimension == 1) return la::rowwiseMean(X);
  return la::rowwiseMean(la::columnwiseMean(X));
}

la::Matrix calculateRegressorsMatrix(const la::Matrix& points, int modelType,
                                     const toolbox::options::OptionsMap& options) {
  model::HDA2::DesignMatrixFactory factory(points);
  factory.initCategoricalVariables(options);
  toolbox::options::OptionsMap results;
  factory.createModel(modelType, results);
  return model::HDA2::evaluateDesignMatrix(points, factory);
}

}  // namespace pca
}  // namespace k4core
}  // namespace qv
