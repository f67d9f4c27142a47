// The mutual-information checker of the C interface: a two-dimensional histogram of a pair
// of scalar variables gives their mutual information, both entropies and the leave-one-out
// cross-validation score of the histogram.

#include <algorithm>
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

// Equal-width bins over [low, high] (low < high), each closed on the left, high in the last.
// Where the width high - low or the scale bins / width lies beyond the doubles (data near
// the largest doubles, or a spread among the subnormal numbers), the values are first
// scaled by a power of two that brings the width near 1: exact at such scales, so that
// data times any power of two fall into the same bins. Elsewhere the values are taken as
// they are.
class EqualBins {
 public:
  EqualBins(double low, double high, int64_t bins) : bins_(bins) {
    const double width = high - low;
    if (std::isinf(width))
      exponent_ = -1;
    else if (width > 0 && std::isinf(static_cast<double>(bins) / width))
      exponent_ = -std::ilogb(width);
    low_ = scaled(low);
    scale_ = static_cast<double>(bins) / (scaled(high) - low_);
  }
  // False when every value is low (a constant variable).
  bool valid() const { return std::isfinite(scale_); }
  int64_t of(double v) const { return std::min(static_cast<int64_t>((scaled(v) - low_) * scale_), bins_ - 1); }

 private:
  double scaled(double v) const { return exponent_ == 0 ? v : std::ldexp(v, exponent_); }

  int64_t bins_;
  int exponent_ = 0;
  double low_ = 0, scale_ = 0;
};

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
    const EqualBins binX(minX, maxX, binsX), binY(minY, maxY, binsY);
    if (!binX.valid() || !binY.valid()) wrongArgument("Constant X or Y data is given.");

    // The histogram holds the occupied cells only, so that its size is bounded by the
    // sample whatever the numbers of bins: the cell (j, k) of every point, sorted by
    // j * By + k, counted in runs. Empty cells add nothing to any of the sums below, and
    // the occupied ones are visited in the order of the full table.
    const int64_t Bx = binsX, By = binsY;
    std::vector<int64_t> cellOf(static_cast<std::size_t>(N));
    par::parallelFor(
        N,
        [&](int64_t begin, int64_t end) {
          for (int64_t i = begin; i < end; ++i) {
            cellOf[static_cast<std::size_t>(i)] = binX.of(x[i * sx]) * By + binY.of(y[i * sy]);
          }
        },
        par::planStaticParFor(N, 2, 0));
    std::sort(cellOf.begin(), cellOf.end());
    struct Cell {
      int64_t j, k, count;
      double p;
    };
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < cellOf.size();) {
      std::size_t e = i;
      while (e < cellOf.size() && cellOf[e] == cellOf[i]) ++e;
      const int64_t count = static_cast<int64_t>(e - i);
      cells.push_back(Cell{cellOf[i] / By, cellOf[i] % By, count, static_cast<double>(count) / N});
      i = e;
    }
    cellOf = std::vector<int64_t>();
    // The marginals of the occupied rows and columns, each its count of points over N: a
    // probability of at most 1 (exactly 1 for a bin holding every point), so that no
    // entropy term is positive, where a sum of the cells' rounded probabilities could
    // exceed 1.
    std::vector<std::pair<int64_t, double>> px, py;
    {
      std::vector<std::pair<int64_t, int64_t>> rows, columns;
      for (const Cell& c : cells) {
        if (rows.empty() || rows.back().first != c.j) rows.emplace_back(c.j, 0);
        rows.back().second += c.count;
      }
      std::vector<const Cell*> byColumn;
      for (const Cell& c : cells) byColumn.push_back(&c);
      std::stable_sort(byColumn.begin(), byColumn.end(), [](const Cell* u, const Cell* v) { return u->k < v->k; });
      for (const Cell* c : byColumn) {
        if (columns.empty() || columns.back().first != c->k) columns.emplace_back(c->k, 0);
        columns.back().second += c->count;
      }
      for (const auto& r : rows) px.emplace_back(r.first, static_cast<double>(r.second) / N);
      for (const auto& c : columns) py.emplace_back(c.first, static_cast<double>(c.second) / N);
    }
    auto columnMarginal = [&py](int64_t k) {
      return std::lower_bound(py.begin(), py.end(), k,
                              [](const std::pair<int64_t, double>& e, int64_t key) { return e.first < key; })
          ->second;
    };

    if (cvRisk) {
      double h = 0;
      for (const Cell& c : cells) h = std::hypot(h, c.p);
      *cvRisk = (2 - static_cast<double>(N + 1) * h * h) * static_cast<double>(Bx) * static_cast<double>(By) /
                static_cast<double>(N - 1);
    }
    if (mutualInformation) {
      int64_t n = 0;
      double m = 0;
      std::size_t row = 0;
      for (const Cell& c : cells) {
        while (px[row].first != c.j) ++row;
        const double pj = px[row].second;
        if (!(pj > kNegligible)) continue;
        const double p = c.p, pk = columnMarginal(c.k);
        if (!(p > kNegligible && pk > kNegligible)) continue;
        ++n;
        m += (p * std::log((p / pj) / pk) - m) / static_cast<double>(n);
      }
      // The plug-in mutual information is never negative (it is the divergence of the
      // joint histogram from the product of its marginals); rounding may leave a sum of
      // terms that cancel slightly below 0.
      *mutualInformation = std::max(0.0, static_cast<double>(n) * m);
    }
    auto entropy = [](const std::vector<std::pair<int64_t, double>>& marginal) {
      // Every term is at most 0, so the entropy is at least 0 (+0 when no bin counts).
      return 0.0 - runningSum(static_cast<int64_t>(marginal.size()), [&](int64_t k, double& t) {
               const double p = marginal[static_cast<std::size_t>(k)].second;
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
