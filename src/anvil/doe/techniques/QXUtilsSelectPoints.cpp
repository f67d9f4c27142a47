// The selection of points for the reconstruction of a linear dependency, on the
// D-optimality criterion of the design rows (x1, ..., xd, 1).

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "anvil/QXUtils.h"
#include "anvil/doe/DoEFrame.h"
#include "anvil/doe/random/RandomDraws.h"
#include "anvil/doe/techniques/OptimalityD.h"
#include "toolbox/exception/Exception.h"

using namespace qv::k4core::qxdoe;
namespace ex = qv::toolbox::exception;

namespace {

short selectPoints(uint64_t count, uint64_t d, const double* sample, const unsigned long long* strides, short* marks,
                   uint64_t marksStride) {
  if (count == 0 || d == 0) return 0;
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
  uint64_t preferred = 0;
  for (uint64_t j = 0; j < count; ++j) preferred += mark(j) != 0;
  if (preferred == count) return 1;

  const int64_t p = static_cast<int64_t>(d) + 1;
  auto rows = std::make_shared<std::vector<double>>(static_cast<std::size_t>(count * (d + 1)));
  for (uint64_t j = 0; j < count; ++j) {
    for (uint64_t k = 0; k < d; ++k) (*rows)[j * (d + 1) + k] = sample[j * pointStep + k * coordinateStep];
    (*rows)[j * (d + 1) + d] = 1.0;
  }
  // Preferred points first, in index order.
  std::vector<int64_t> order(static_cast<std::size_t>(count));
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
  if (!std::isfinite(J)) {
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
