// The selection of points for the reconstruction of a linear dependency, on the
// D-optimality criterion of the design rows (x1, ..., xd, 1).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <vector>

#include "anvil/QXUtils.h"
#include "anvil/doe/DoEFrame.h"
#include "anvil/doe/random/RandomDraws.h"
#include "anvil/doe/techniques/OptimalityD.h"
#include "linalg/lapack/Lapack.h"
#include "toolbox/exception/Exception.h"

using namespace qv::k4core::qxdoe;
namespace ex = qv::toolbox::exception;

namespace {

// The largest byte count one object may span.
constexpr uint64_t kMaxBytes = static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());

// Whether an offset of (count - 1) steps of step elements beyond a first offset of extra
// elements stays within one object of elements of the given size.
bool reachFits(uint64_t count, uint64_t step, uint64_t extra, uint64_t size) {
  const uint64_t limit = kMaxBytes / size;
  return extra <= limit && (count <= 1 || step <= (limit - extra) / (count - 1));
}

// Refuses sizes no memory can hold before anything is read: the design matrix and the
// permutation take d + 2 values per point, and the sample and the marks must lie within
// the address space as their strides lay them out.
void checkSizes(uint64_t count, uint64_t d, const unsigned long long* strides, uint64_t marksStride) {
  const auto refuse = [](const char* what) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(what)); };
  if (d > std::numeric_limits<uint64_t>::max() - 2 || count > kMaxBytes / sizeof(double) / (d + 2))
    refuse("The number of points or their dimension is too large.");
  if (strides) {
    const uint64_t pointStep = strides[0] / sizeof(double), coordinateStep = strides[1] / sizeof(double);
    if (!reachFits(d, coordinateStep, 0, sizeof(double)) ||
        !reachFits(count, pointStep, (d - 1) * coordinateStep, sizeof(double)))
      refuse("The sample strides reach beyond the addressable memory.");
  }
  if (!reachFits(count, marksStride / sizeof(short), 0, sizeof(short)))
    refuse("The marks stride reaches beyond the addressable memory.");
}

// Whether the design points (rows of d values and the constant 1) determine a linear model:
// their differences from the first point must span every coordinate direction. Each
// coordinate is scaled to its largest difference, so that its units do not matter, and the
// pivoted QR factor of the differences must keep every diagonal entry above 2^-26 of the
// largest, the relative bound below which the criterion treats a factor as deficient.
bool determinesLinearModel(const std::vector<double>& rows, int64_t d, const std::vector<int64_t>& points) {
  const int64_t n = static_cast<int64_t>(points.size()) - 1, p = d + 1;
  if (n < d) return false;
  const double* origin = rows.data() + points[0] * p;
  std::vector<double> z(static_cast<std::size_t>(n * d));
  for (int64_t i = 0; i < n; ++i) {
    const double* row = rows.data() + points[static_cast<std::size_t>(i + 1)] * p;
    for (int64_t k = 0; k < d; ++k) z[i * d + k] = row[k] - origin[k];
  }
  for (int64_t k = 0; k < d; ++k) {
    double spread = 0;
    for (int64_t i = 0; i < n; ++i) spread = std::max(spread, std::fabs(z[i * d + k]));
    if (!(spread > 0) || !std::isfinite(spread)) return false;
    for (int64_t i = 0; i < n; ++i) z[i * d + k] /= spread;
  }
  std::vector<int64_t> pivots(static_cast<std::size_t>(d), -1);
  std::vector<double> tau(static_cast<std::size_t>(d)), work(static_cast<std::size_t>(3 * d));
  qv::k4core::linalg::details::dgeqpf(qv::k4core::linalg::CblasRowMajor, n, d, z.data(), d, pivots.data(), tau.data(),
                                      work.data());
  const double bound = std::fabs(z[0]) * std::ldexp(1.0, -26);
  for (int64_t k = 0; k < d; ++k)
    if (!(std::fabs(z[k * d + k]) > bound)) return false;
  return true;
}

short selectPoints(uint64_t count, uint64_t d, const double* sample, const unsigned long long* strides, short* marks,
                   uint64_t marksStride) {
  if (count == 0 || d == 0) return 0;
  checkSizes(count, d, strides, marksStride);
  if (!sample || !strides)
    QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the sample is given."));
  if (!marks || marksStride == 0) {
    QV_THROW(
        ex::NullPointerException() << ex::ErrMessage("NULL pointer to the vector of preferred points marks is given."));
  }
  if (d + 2 >= count) {
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("There are not enough points to reconstruct the linear dependency."));
  }
  const uint64_t pointStep = strides[0] / sizeof(double), coordinateStep = strides[1] / sizeof(double);
  const uint64_t markStep = marksStride / sizeof(short);
  const auto mark = [&](uint64_t j) -> short& { return marks[j * markStep]; };
  // Allocated before the points are walked, so that a count no memory holds fails at once.
  auto rows = std::make_shared<std::vector<double>>(static_cast<std::size_t>(count * (d + 1)));
  std::vector<int64_t> order(static_cast<std::size_t>(count));
  uint64_t preferred = 0;
  for (uint64_t j = 0; j < count; ++j) preferred += mark(j) != 0;
  if (preferred == count) return 1;

  const int64_t p = static_cast<int64_t>(d) + 1;
  for (uint64_t j = 0; j < count; ++j) {
    for (uint64_t k = 0; k < d; ++k) {
      const double x = sample[j * pointStep + k * coordinateStep];
      if (!std::isfinite(x)) QV_THROW(ex::NanInfDataException() << ex::ErrMessage("Non-finite value in the sample."));
      (*rows)[j * (d + 1) + k] = x;
    }
    (*rows)[j * (d + 1) + d] = 1.0;
  }
  // Preferred points first, in index order.
  std::iota(order.begin(), order.end(), int64_t(0));
  uint64_t F = 0;
  for (uint64_t j = 0; j < count; ++j)
    if (mark(j) != 0) std::swap(order[j], order[F++]);

  optimaldesign::OptimalityD criterion;
  criterion.candidates = rows;
  criterion.terms = p;
  const uint64_t m = d + 2;
  uint64_t H = std::max(F, m);
  const uint64_t U = std::min(F + m, count);
  double J = std::numeric_limits<double>::infinity();
  std::vector<int64_t> selected;
  Engine engine(15313u);
  const auto prefix = [&](uint64_t size) { return std::vector<int64_t>(order.begin(), order.begin() + size); };
  bool grow = true;
  if (F >= m) {
    try {
      const double L = criterion.generate2(prefix(m), 0);
      const double O = criterion.generate2(prefix(F), static_cast<int64_t>(F));
      if (O <= L + 1) {
        J = O - 1;
        grow = false;
      } else {
        H = F + 1;
      }
    } catch (...) {
      H = F;
      J = std::numeric_limits<double>::infinity();
    }
  }
  while (grow && H <= U) {
    const int attempts = H > F ? 10 : 1;
    bool improved = false;
    for (int a = 0; a < attempts; ++a) {
      shuffleInPlace(engine, order.data() + F, count - F);
      try {
        const double V = criterion.generate2(prefix(H), static_cast<int64_t>(F));
        if (V < J) {
          J = V;
          selected = criterion.freeIndices;
          improved = true;
        }
      } catch (const std::exception&) {
      }
    }
    if (std::isfinite(J)) {
      if (!improved) break;
      J -= 1;
    }
    ++H;
  }
  // A design that cannot determine a linear model (the sample itself cannot, as when its
  // points coincide or lie on a hyperplane) is no selection.
  std::vector<int64_t> design(order.begin(), order.begin() + F);
  design.insert(design.end(), selected.begin(), selected.end());
  if (!std::isfinite(J) || !determinesLinearModel(*rows, p - 1, design)) {
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("Cannot select design for reconstruction of linear responses."));
  }
  for (int64_t j : selected) mark(static_cast<uint64_t>(j)) = 1;
  return 1;
}

}  // namespace

QX_API short QXUtilsSelectPointsForLinearReconstruction(const unsigned long long count, const unsigned long long d,
                                                        const double* sample, const unsigned long long* strides,
                                                        short* marks, const unsigned long long marksStride,
                                                        QXErrorDescriptionImpl** error) {
  return doeFrame<short>(error, 0, [&]() { return selectPoints(count, d, sample, strides, marks, marksStride); });
}
