// The mutual-information checker of the C interface: a two-dimensional histogram of a pair
// of scalar variables gives their mutual information, both entropies and the leave-one-out
// cross-validation score of the histogram.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "anvil/QXSDA.h"
#include "anvil/doe/DoEFrame.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace ex = qv::toolbox::exception;
namespace par = qv::toolbox::parallel;
using qv::k4core::qxdoe::doeFrame;

namespace {

constexpr double kNegligible = 1e-12;

[[noreturn]] void wrongArgument(const char* message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// The sum of the terms as n times their running mean.
template <class Term>
double runningSum(int64_t count, Term&& term) {
  int64_t n = 0;
  double m = 0;
  for (int64_t k = 0; k < count; ++k) {
    double t;
    if (!term(k, t)) continue;
    ++n;
    m += (t - m) / static_cast<double>(n);
  }
  return static_cast<double>(n) * m;
}

}  // namespace

extern "C" {

QX_API short QXSDACheckerEntropy(int sampleSize, int binsX, const double* x, int strideX, int binsY, const double* y,
                                 int strideY, double* mutualInformation, double* entropyX, double* entropyY,
                                 double* cvRisk, QXErrorDescriptionImpl** error) {
  return doeFrame<short>(error, 0, [&]() -> short {
    if (!x || !y) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the data is given."));
    if (!mutualInformation && !entropyX && !entropyY && !cvRisk) return 1;
    if (binsX < 1 || binsY < 1 ||
        static_cast<int64_t>(binsX) * static_cast<int64_t>(binsY) > std::numeric_limits<int32_t>::max())
      wrongArgument("Invalid number of bins is given.");
    if (strideX < 8 || strideX % 8 != 0 || strideY < 8 || strideY % 8 != 0)
      wrongArgument("Invalid stride of the data is given.");
    if (sampleSize < 2) wrongArgument("At least two points are required.");
    const int64_t N = sampleSize, sx = strideX / 8, sy = strideY / 8;

    double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minY = minX, maxY = -minX;
    for (int64_t i = 0; i < N; ++i) {
      const double xi = x[i * sx], yi = y[i * sy];
      if (!std::isfinite(xi) || !std::isfinite(yi)) wrongArgument("Non-finite data value is given.");
      minX = std::min(minX, xi);
      maxX = std::max(maxX, xi);
      minY = std::min(minY, yi);
      maxY = std::max(maxY, yi);
    }
    const double scaleX = binsX / (maxX - minX), scaleY = binsY / (maxY - minY);
    if (!std::isfinite(scaleX) || !std::isfinite(scaleY)) wrongArgument("Constant X or Y data is given.");

    const int64_t Bx = binsX, By = binsY, cells = Bx * By;
    std::unique_ptr<std::atomic<int64_t>[]> counts(new std::atomic<int64_t>[static_cast<std::size_t>(cells)]);
    for (int64_t c = 0; c < cells; ++c) counts[c].store(0, std::memory_order_relaxed);
    par::parallelFor(
        N,
        [&](int64_t begin, int64_t end) {
          for (int64_t i = begin; i < end; ++i) {
            const int64_t ix = std::min(static_cast<int64_t>((x[i * sx] - minX) * scaleX), Bx - 1);
            const int64_t iy = std::min(static_cast<int64_t>((y[i * sy] - minY) * scaleY), By - 1);
            counts[ix * By + iy].fetch_add(1, std::memory_order_relaxed);
          }
        },
        par::planStaticParFor(N, 2, 0));

    std::vector<double> P(static_cast<std::size_t>(cells)), px(static_cast<std::size_t>(Bx), 0.0),
        py(static_cast<std::size_t>(By), 0.0);
    for (int64_t j = 0; j < Bx; ++j)
      for (int64_t k = 0; k < By; ++k) {
        const double p = static_cast<double>(counts[j * By + k].load(std::memory_order_relaxed)) / N;
        P[static_cast<std::size_t>(j * By + k)] = p;
        px[static_cast<std::size_t>(j)] += p;
        py[static_cast<std::size_t>(k)] += p;
      }

    if (cvRisk) {
      double s = 0;
      for (double p : P) s = std::hypot(s, p);
      *cvRisk = (2 - static_cast<double>(N + 1) * s * s) * static_cast<double>(Bx) * static_cast<double>(By) /
                static_cast<double>(N - 1);
    }
    if (mutualInformation) {
      int64_t n = 0;
      double m = 0;
      for (int64_t j = 0; j < Bx; ++j) {
        const double pj = px[static_cast<std::size_t>(j)];
        if (!(pj > kNegligible)) continue;
        for (int64_t k = 0; k < By; ++k) {
          const double p = P[static_cast<std::size_t>(j * By + k)], pk = py[static_cast<std::size_t>(k)];
          if (!(p > kNegligible && pk > kNegligible)) continue;
          ++n;
          m += (p * std::log((p / pj) / pk) - m) / static_cast<double>(n);
        }
      }
      *mutualInformation = static_cast<double>(n) * m;
    }
    auto entropy = [](const std::vector<double>& marginal) {
      return -runningSum(static_cast<int64_t>(marginal.size()), [&](int64_t k, double& t) {
        const double p = marginal[static_cast<std::size_t>(k)];
        if (!(p > kNegligible)) return false;
        t = p * std::log(p);
        return true;
      });
    };
    if (entropyX) *entropyX = entropy(px);
    if (entropyY) *entropyY = entropy(py);
    return 1;
  });
}

}  // extern "C"
