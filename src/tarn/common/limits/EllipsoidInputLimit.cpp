/*
 * Limits inputs to the points x with |U(x - c)| <= 1, for a center c and an upper triangular
 * factor U with U'U = A, up to a small diagonal shift. The factory checks and factors A once; the
 * constructor takes a finished factor, so the loader rebuilds a stored limit without factoring
 * again. Membership, comparison, hash and polynomial form are derived from that stored pair. A
 * coordinate whose center is not finite gets a zero row and column from the factory and does not
 * restrict the point.
 */
#include "linalg/Kernels.h"
#include "tarn/common/limits/InputLimit.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace model_domain {

namespace ex = ::qv::toolbox::exception;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

InputLimit* loadEllipsoidInputLimit(vex::qx::IFile* stream);

// Registered while the library loads; save writes its signature.
const ObjectLoader<InputLimit> ellipsoidRegistration(signatures::model_domain_EllipsoidInputLimit_V1,
                                                     &loadEllipsoidInputLimit);

// Reads the parts in the order save writes them: header, center, factor.
InputLimit* loadEllipsoidInputLimit(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  const linalg::Vector center = smartLoadVector(stream, true);
  const linalg::Matrix sqrtQ = smartLoadMatrix(stream, true);
  // The methods index the factor by the center's size, so a mismatch must stop here.
  if (sqrtQ.rows != center.size || sqrtQ.cols != center.size)
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(
                 "The stored ellipsoid has a factor matrix that does not match its center."));
  return new EllipsoidInputLimit(center, sqrtQ);
}

[[noreturn]] void notPositiveSemiDefinite() {
  static const std::string message =
      "Invalid quadric limits specification: tha A matrix must be symmetric, positive semi-definite.";
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// Steps by stride, so it serves a strided vector as well as a matrix row; an empty range gives 0
// without reading p.
double scanMinimum(const double* p, int64_t n, int64_t stride) {
  double m = n > 0 ? p[0] : 0.0;
  for (int64_t i = 1; i < n; ++i)
    if (p[i * stride] < m) m = p[i * stride];
  return m;
}

// Values enter relative to a minimum: the centers (1, 3) and (5, 7) both contribute 0 and 2.
// Different ellipsoids can therefore share a text, and equality has to be settled by isEqual.
std::string ellipsoidHashText(const linalg::Vector& center, const linalg::Matrix& sqrtQ) {
  qv::toolbox::text::ClassicStringStream text;
  text << center.size;
  text.setf(std::ios::scientific, std::ios::floatfield);
  text.precision(6);
  const double m = scanMinimum(center.data, center.size, center.stride);
  for (int64_t i = 0; i < center.size; ++i) text << center[i] - m;
  for (int64_t i = 0; i < sqrtQ.rows; ++i) {
    const double* row = sqrtQ.rowPtr(i);
    const double r = scanMinimum(row + i, sqrtQ.cols - i, 1);
    for (int64_t j = i; j < sqrtQ.cols; ++j) text << row[j] - r;
  }
  return text.str();
}

// NaN matches NaN here, so a limit with NaN center coordinates can equal its copy.
bool sameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || (!std::isnan(a) && a == b); }

}  // namespace

InputLimit* InputLimit::createUnitEllipsoid(const linalg::Vector& center, const linalg::Matrix& A) {
  const int64_t n = center.size;
  if (A.rows != A.cols || A.rows != n) {
    const std::string message =
        (qv::toolbox::text::classicFormat("Invalid quadric limits specification: center point is %1% "
                                          "dimensional, the A matrix is %2%-by-%3% dimensional") %
         n % A.rows % A.cols)
            .str();
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
  }
  // With center (0, NaN, 2), idx is {0, 2} and M is 2 by 2; the rows and columns of A for the
  // coordinate left out are not checked.
  std::vector<int64_t> idx;
  for (int64_t i = 0; i < n; ++i)
    if (std::isfinite(center[i])) idx.push_back(i);
  const int64_t m = static_cast<int64_t>(idx.size());
  const double sqrtEps = std::ldexp(1.0, -26);

  linalg::Matrix M(m, m, 0.0);
  for (int64_t r = 0; r < m; ++r) {
    const int64_t ir = idx[static_cast<std::size_t>(r)];
    const double d = A(ir, ir);
    if (!std::isfinite(d) || d < 0.0) notPositiveSemiDefinite();
    M(r, r) = d;
    for (int64_t s = 0; s < r; ++s) {
      const int64_t is = idx[static_cast<std::size_t>(s)];
      const double a = A(ir, is);
      const double b = A(is, ir);
      if (!std::isfinite(a) || !std::isfinite(b)) notPositiveSemiDefinite();
      // Relative above 1, absolute below: 4 and 4.00000001 differ by 1e-8, within about 6e-8, and
      // are averaged, while 0 and 1e-7 are refused.
      const double t = std::max(std::max(a, b), 1.0) * sqrtEps;
      if (std::fabs(a - b) > t) notPositiveSemiDefinite();
      M(r, s) = M(s, r) = (a + b) / 2.0;
    }
  }

  // The factorization works in place, so a further attempt needs this copy.
  const linalg::Matrix original = M.clone();
  bool factored = linalg::dpotrf_l(M, false);
  // A singular but valid matrix can fail the plain factorization. The diagonal is then raised by
  // 1e-15, 1e-14 and so on up to 0.1, starting again from the original so that shifts do not add
  // up; the first success is kept.
  for (int j = -15; !factored && j <= -1; ++j) {
    M.inject(original);
    const double shift = std::pow(10.0, j);
    for (int64_t r = 0; r < m; ++r) M(r, r) += shift;
    factored = linalg::dpotrf_l(M, false);
  }
  if (!factored) notPositiveSemiDefinite();

  // The lower factor in M is transposed and spread to full size. idx ascends, so entries land on
  // or above the diagonal.
  linalg::Matrix U(n, n, 0.0);
  for (int64_t r = 0; r < m; ++r)
    for (int64_t s = 0; s <= r; ++s) U(idx[static_cast<std::size_t>(s)], idx[static_cast<std::size_t>(r)]) = M(r, s);
  return new EllipsoidInputLimit(center, U);
}

EllipsoidInputLimit::EllipsoidInputLimit(const linalg::Vector& center, const linalg::Matrix& sqrtQ)
    : center_(center), sqrtQ_(sqrtQ), hash_(limitHash(ellipsoidHashText(center, sqrtQ))) {}

void EllipsoidInputLimit::save(vex::qx::IFile* stream) const {
  beginObjectSave(stream, ellipsoidRegistration.signature);
  smartSaveVector(stream, center_, true);
  smartSaveMatrix(stream, sqrtQ_, true);
}

bool EllipsoidInputLimit::contains(const double* x, int64_t incx) const {
  const int64_t n = center_.size;
  if (n == 0) return true;
  double local[64];
  std::vector<double> heap;
  double* d = local;
  if (n > 64) {
    heap.resize(static_cast<std::size_t>(n));
    d = heap.data();
  }
  for (int64_t i = 0; i < n; ++i) {
    const double c = center_[i];
    const double v = x[i * incx];
    // A NaN coordinate of the point counts as lying on the center.
    d[i] = (!std::isfinite(c) || std::isnan(v)) ? 0.0 : v - c;
  }
  if (n == 2) {
    const double norm =
        std::hypot(std::fabs(sqrtQ_(0, 0) * d[0] + sqrtQ_(0, 1) * d[1]), std::fabs(sqrtQ_(1, 1) * d[1]));
    return norm <= 1.0;
  }
  // The squared norm is kept as scale^2 * ssq, so large sums do not overflow when squared one by
  // one. Sums 3 and 4 give scale 3, ssq 1, then scale 4, ssq 0.75^2 + 1 = 1.5625, and 16 * 1.5625
  // = 25 is outside.
  double scale = 0.0;
  double ssq = 1.0;
  for (int64_t j = 0; j < n; ++j) {
    const double* row = sqrtQ_.rowPtr(j);
    double s = 0.0;
    for (int64_t k = j; k < n; ++k) s += row[k] * d[k];
    const double v = std::fabs(s);
    if (v == 0.0) continue;
    if (scale < v) {
      ssq = ssq * (scale / v) * (scale / v) + 1.0;
      scale = v;
    } else {
      // An equal value, infinite ones among them, adds exactly 1 (never inf / inf).
      const double r = v == scale ? 1.0 : v / scale;
      ssq += r * r;
    }
  }
  return scale * scale * ssq <= 1.0;
}

bool EllipsoidInputLimit::isEqual(const InputLimit& other) const {
  if (&other == this) return true;
  const auto* e = dynamic_cast<const EllipsoidInputLimit*>(&other);
  if (!e || e->center_.size != center_.size || e->sqrtQ_.cols != sqrtQ_.cols || e->sqrtQ_.rows != sqrtQ_.rows)
    return false;
  for (int64_t i = 0; i < center_.size; ++i) {
    if (!sameValue(center_[i], e->center_[i])) return false;
    // Starts at the diagonal, the part of the factor that contains reads.
    for (int64_t j = i; j < sqrtQ_.cols; ++j)
      if (!sameValue(sqrtQ_(i, j), e->sqrtQ_(i, j))) return false;
  }
  return true;
}

// Multiplies (x - c)'U'U(x - c) out into monomials, one row of exponents for each, bounded above
// by 1. For the unit circle around (1, 0) the rows are x0, the constant, x0^2 and x1^2 with
// coefficients -2, 1, 1, 1; the zero term in x1 is dropped.
void EllipsoidInputLimit::polynomialConstraints(linalg::Matrix& exponents, linalg::Matrix& coefficients,
                                                linalg::Vector& lower, linalg::Vector& upper,
                                                linalg::IndexVector& formula) const {
  const int64_t n = center_.size;
  std::vector<int64_t> p;
  for (int64_t i = 0; i < n; ++i)
    if (!std::isnan(center_[i])) p.push_back(i);
  const int64_t m = static_cast<int64_t>(p.size());
  // Room for the squares and products, m linear terms and the constant; m = 2 gives 3 + 2 + 1 = 6.
  // Linear terms take rows 0 to m - 1, the constant row m, and the quadratic terms follow.
  const int64_t total = m * (m + 1) / 2 + m + 1;
  linalg::Matrix e(total, n, 0.0);
  std::vector<double> coef(static_cast<std::size_t>(total), 0.0);
  for (int64_t r = 0; r < m; ++r) e(r, p[static_cast<std::size_t>(r)]) = 1.0;
  const int64_t constant = m;
  int64_t next = m + 1;
  const auto c = [&](int64_t i) { return center_[i]; };
  const auto at = [&](int64_t k) { return p[static_cast<std::size_t>(k)]; };
  for (int64_t r = 0; r < m; ++r) {
    const int64_t h = at(r);
    double norm = 0.0;
    // The squared length of column h of U is the diagonal entry (h, h) of U'U.
    for (int64_t k = 0; k < m; ++k) norm = std::hypot(norm, sqrtQ_(at(k), h));
    if (norm > 0.0) {
      const double e2 = norm * norm;
      e(next, h) = 2.0;
      coef[static_cast<std::size_t>(next++)] = e2;
      coef[static_cast<std::size_t>(r)] -= 2.0 * e2 * c(h);
      coef[static_cast<std::size_t>(constant)] += e2 * c(h) * c(h);
    }
    for (int64_t s = 0; s < r; ++s) {
      const int64_t l = at(s);
      double t = 0.0;
      for (int64_t k = 0; k < m; ++k) t += sqrtQ_(at(k), l) * sqrtQ_(at(k), h);
      if (t == 0.0) continue;
      e(next, h) = 1.0;
      e(next, l) = 1.0;
      coef[static_cast<std::size_t>(next++)] = 2.0 * t;
      // From 2t(xh - ch)(xl - cl): the linear term of one input takes the center of the other.
      coef[static_cast<std::size_t>(r)] -= 2.0 * t * c(l);
      coef[static_cast<std::size_t>(s)] -= 2.0 * t * c(h);
      coef[static_cast<std::size_t>(constant)] += 2.0 * t * c(h) * c(l);
    }
  }
  // No quadratic term was added, so nothing is restricted and the outputs are left empty.
  if (next == m + 1) {
    exponents = linalg::Matrix();
    coefficients = linalg::Matrix();
    lower = linalg::Vector();
    upper = linalg::Vector();
    formula = linalg::IndexVector();
    return;
  }
  std::vector<int64_t> used;
  for (int64_t r = 0; r <= constant; ++r)
    if (coef[static_cast<std::size_t>(r)] != 0.0) used.push_back(r);
  for (int64_t r = m + 1; r < next; ++r) used.push_back(r);
  const int64_t rows = static_cast<int64_t>(used.size());
  exponents = linalg::Matrix(rows, n, 0.0);
  coefficients = linalg::Matrix(1, rows, 0.0);
  for (int64_t k = 0; k < rows; ++k) {
    const int64_t src = used[static_cast<std::size_t>(k)];
    // Inputs with a NaN center are marked by NaN through their whole exponent column, instead of a
    // zero power.
    for (int64_t j = 0; j < n; ++j) exponents(k, j) = std::isnan(center_[j]) ? std::nan("") : e(src, j);
    coefficients(0, k) = coef[static_cast<std::size_t>(src)];
  }
  lower = linalg::Vector(1, -kInf);
  upper = linalg::Vector(1, 1.0);
  formula = linalg::IndexVector(1, 0);
}

}  // namespace model_domain
}  // namespace model
}  // namespace k4core
}  // namespace qv
