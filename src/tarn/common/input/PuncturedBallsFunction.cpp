#include "tarn/common/input/PuncturedBallsFunction.h"

#include "tarn/common/storage/DeduplicatingStream.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/PortableComPtr.h"
#include "core/RawIO.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/common/input/InnerModelLayer.h"
#include "tarn/common/input/PuncturedBallsStacks.h"
#include "tarn/model/BatchForwarding.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using PBF = PuncturedBallsFunction;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr uint64_t kLargestLeap = std::numeric_limits<uint32_t>::max();

SomeFunction* loadVersion1(vex::qx::IFile* stream);
SomeFunction* loadVersion2(vex::qx::IFile* stream);

// Registered while the library loads; save writes the second layout.
const FunctionLoader registration1(signatures::PuncturedBallsFunction_V1, &loadVersion1);
const FunctionLoader registration2(signatures::PuncturedBallsFunction_V2, &loadVersion2);

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// The split found for a run of balls: the axis, the value and the number of balls below it.
struct Split {
  int64_t axis = -1;
  double value = 0.0;
  int64_t below = 0;
};

// The best split of the balls first .. last-1 (rows first+1 .. last of balls): on each
// splittable input in turn, the balls sorted by centre coordinate, a gap strictly between
// the upper edges of a prefix and the lower edges of the rest; the most balanced gap wins,
// an exactly balanced one at once, ties to the earlier candidate.
Split findSplit(const linalg::Matrix& balls, const std::vector<double>& extent, int64_t first, int64_t last) {
  const int64_t d = balls.cols - 1;
  const int64_t h = last - first;
  Split best;
  int64_t bestImbalance = std::numeric_limits<int64_t>::max();
  std::vector<int64_t> order(static_cast<std::size_t>(h));
  std::vector<double> lower(static_cast<std::size_t>(h)), upper(static_cast<std::size_t>(h));
  std::vector<double> suffixMin(static_cast<std::size_t>(h));
  for (int64_t a = 0; a < d && bestImbalance != 0; ++a) {
    const double v = extent[static_cast<std::size_t>(a)];
    if (!std::isfinite(v) || !(v > 0.0)) continue;
    std::iota(order.begin(), order.end(), first);
    std::sort(order.begin(), order.end(), [&](int64_t p, int64_t q) { return balls(p + 1, a) < balls(q + 1, a); });
    for (int64_t k = 0; k < h; ++k) {
      const double c = balls(order[static_cast<std::size_t>(k)] + 1, a);
      const double r = balls(order[static_cast<std::size_t>(k)] + 1, d) * v;
      lower[static_cast<std::size_t>(k)] = c - r;
      upper[static_cast<std::size_t>(k)] = c + r;
    }
    suffixMin[static_cast<std::size_t>(h - 1)] = lower[static_cast<std::size_t>(h - 1)];
    for (int64_t k = h - 2; k >= 0; --k)
      suffixMin[static_cast<std::size_t>(k)] =
          std::min(lower[static_cast<std::size_t>(k)], suffixMin[static_cast<std::size_t>(k + 1)]);
    double prefixMax = -kInf;
    for (int64_t k = 1; k < h; ++k) {
      prefixMax = std::max(prefixMax, upper[static_cast<std::size_t>(k - 1)]);
      const double s = suffixMin[static_cast<std::size_t>(k)];
      const int64_t imbalance = std::abs(h - 2 * k);
      if (s > prefixMax && imbalance < bestImbalance) {
        bestImbalance = imbalance;
        best.axis = a;
        // The midpoint of the gap, unless it overflows or rounds onto the prefix's edge:
        // then the lower edge of the rest, which still separates the two parts.
        const double mid = (prefixMax + s) / 2.0;
        best.value = std::isfinite(mid) && mid > prefixMax ? mid : s;
        best.below = k;
        if (imbalance == 0) break;
      }
    }
  }
  return best;
}

// Puts the balls of first .. last-1 whose centre lies below value on the axis before the
// others, swapping whole rows; returns the first ball of the upper part.
int64_t partitionBalls(linalg::Matrix& balls, int64_t first, int64_t last, int64_t axis, double value) {
  int64_t lo = first, hi = last - 1;
  while (true) {
    while (lo <= hi && balls(lo + 1, axis) < value) ++lo;
    while (hi >= lo && !(balls(hi + 1, axis) < value)) --hi;
    if (lo >= hi) return lo;
    std::swap_ranges(balls.rowPtr(lo + 1), balls.rowPtr(lo + 1) + balls.cols, balls.rowPtr(hi + 1));
    ++lo;
    --hi;
  }
}

// Whether ball i (row i + 1 of balls, d inputs, weights w) holds the point: every weighted
// term within the radius and every categorical value the centre's, then the weighted
// distance within the radius.
inline bool ballHolds(const linalg::Matrix& balls, const double* w, int64_t d, int64_t i, const double* x,
                      int64_t incx) {
  const double* c = balls.rowPtr(i + 1);
  const double r = c[d];
  // The weighted distance never falls below one of its terms, so a single term beyond the
  // radius (or a categorical value other than the centre's) leaves the ball: this box test
  // spares most balls the distance steps below.
  bool boxed = true;
  for (int64_t j = 0; j < d && boxed; ++j) {
    const double xj = x[j * incx];
    boxed = std::isfinite(w[j]) ? !(std::fabs(xj - c[j]) * w[j] > r) : xj == c[j];
  }
  if (!boxed) return false;
  double g = 0.0;
  bool matches = true;
  int64_t j = 0;
  for (; j < d && matches && (j == 0 || r >= g); ++j) {
    const double xj = x[j * incx];
    if (std::isfinite(w[j]))
      g = details::scaledHypot(g, std::fabs(xj - c[j]) * w[j]);
    else
      // A categorical value that differs from the centre's leaves the ball at once,
      // whatever its radius.
      matches = xj == c[j];
  }
  return matches && j == d && r >= g;
}

// Leaves of fewer balls are scanned whole.
constexpr int64_t kIndexedLeaf = 32;
constexpr int kGridAxes = 3;

}  // namespace

namespace details {

// The grid of one large leaf: along each of its axes the interval [lo, hi] that holds the
// extent of every ball of the leaf, cut into cells equal parts; cell (k_0, k_1, k_2) lists,
// in ascending order, the balls whose extent reaches it.
struct BallsGrid {
  int axes = 0;
  int64_t axis[kGridAxes] = {0, 0, 0};
  double lo[kGridAxes] = {0, 0, 0}, hi[kGridAxes] = {0, 0, 0}, scale[kGridAxes] = {0, 0, 0};
  int64_t cells[kGridAxes] = {1, 1, 1};
  std::vector<uint32_t> start;
  std::vector<uint32_t> balls;

  // The cell of v along axis k; monotone in v, so a value within a ball's extent lands in
  // a cell between those of the extent's ends.
  int64_t cellOf(int k, double v) const {
    if (!(v > lo[k])) return 0;
    const double t = (v - lo[k]) * scale[k];
    return t >= static_cast<double>(cells[k] - 1) ? cells[k] - 1 : static_cast<int64_t>(t);
  }
};

struct BallsIndex {
  // Per tree node, the grid of the leaf or -1.
  std::vector<int32_t> grid;
  std::vector<BallsGrid> grids;
};

namespace {

// Weights below this are not gridded, so that a product that underflows moves the extent
// by less than the margin below.
const double kSmallestGridWeight = std::ldexp(1.0, -500);

// Bounds of the values along an axis of weight w that ball (c, r) can hold: a value v with
// |v - c| w within r in floating point lies inside, the rounding of every step covered by a
// relative margin, an absolute one for an underflowing product and a step outwards of the
// last place.
void extentOf(double c, double r, double w, double& lower, double& upper) {
  const double e = (r / w) * (1.0 + 1e-12) + std::ldexp(1.0, -1072) / w;
  lower = std::nextafter(c - e, -kInf);
  upper = std::nextafter(c + e, kInf);
}

// The grid of the balls first .. last-1, or false when no axis separates them well enough.
bool buildGrid(const linalg::Matrix& balls, int64_t first, int64_t last, BallsGrid& grid) {
  const int64_t d = balls.cols - 1, m = last - first;
  const double* w = balls.rowPtr(0);
  struct Candidate {
    double share;
    int64_t axis;
    double lo, hi;
  };
  std::vector<Candidate> candidates;
  for (int64_t a = 0; a < d; ++a) {
    if (!std::isfinite(w[a]) || !(w[a] >= kSmallestGridWeight)) continue;
    double lo = kInf, hi = -kInf, total = 0.0;
    bool finite = true;
    for (int64_t i = first; i < last && finite; ++i) {
      double l = 0, u = 0;
      extentOf(balls(i + 1, a), balls(i + 1, d), w[a], l, u);
      finite = std::isfinite(l) && std::isfinite(u);
      lo = std::min(lo, l);
      hi = std::max(hi, u);
      total += std::max(0.0, u - l);
    }
    const double width = hi - lo;
    if (!finite || !std::isfinite(width) || !(width > 0.0)) continue;
    // The mean share of the axis a ball's extent covers.
    const double share = total / (width * static_cast<double>(m));
    if (share < 0.5) candidates.push_back({share, a, lo, hi});
  }
  if (candidates.empty()) return false;
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& p, const Candidate& q) {
    return p.share < q.share || (p.share == q.share && p.axis < q.axis);
  });
  grid.axes = static_cast<int>(std::min<std::size_t>(candidates.size(), kGridAxes));
  for (int k = 0; k < grid.axes; ++k) {
    grid.axis[k] = candidates[static_cast<std::size_t>(k)].axis;
    grid.lo[k] = candidates[static_cast<std::size_t>(k)].lo;
    grid.hi[k] = candidates[static_cast<std::size_t>(k)].hi;
    // About two cells per ball extent along the axis.
    const double wanted = 2.0 / candidates[static_cast<std::size_t>(k)].share;
    grid.cells[k] = wanted >= 64.0 ? 64 : std::max<int64_t>(2, static_cast<int64_t>(wanted));
  }
  // The cell ranges of every ball; cells and entries kept within a few per ball.
  std::vector<int64_t> range(static_cast<std::size_t>(m) * 2 * kGridAxes);
  uint64_t entries = 0;
  while (true) {
    uint64_t total = 1;
    for (int k = 0; k < grid.axes; ++k) {
      total *= static_cast<uint64_t>(grid.cells[k]);
      grid.scale[k] = static_cast<double>(grid.cells[k]) / (grid.hi[k] - grid.lo[k]);
    }
    entries = 0;
    for (int64_t i = 0; i < m; ++i) {
      uint64_t spanned = 1;
      for (int k = 0; k < grid.axes; ++k) {
        double l = 0, u = 0;
        extentOf(balls(first + i + 1, grid.axis[k]), balls(first + i + 1, d), w[grid.axis[k]], l, u);
        int64_t* ends = &range[static_cast<std::size_t>((i * kGridAxes + k) * 2)];
        ends[0] = grid.cellOf(k, l);
        ends[1] = grid.cellOf(k, u);
        spanned *= static_cast<uint64_t>(std::max<int64_t>(0, ends[1] - ends[0] + 1));
      }
      entries += spanned;
    }
    if ((total <= 8 * static_cast<uint64_t>(m) && entries <= 64 * static_cast<uint64_t>(m)) || total <= 8) break;
    // Coarser along the finest axis.
    int finest = 0;
    for (int k = 1; k < grid.axes; ++k)
      if (grid.cells[k] > grid.cells[finest]) finest = k;
    grid.cells[finest] = std::max<int64_t>(2, grid.cells[finest] / 2);
  }
  if (entries > std::numeric_limits<uint32_t>::max()) return false;
  uint64_t total = 1;
  for (int k = 0; k < grid.axes; ++k) total *= static_cast<uint64_t>(grid.cells[k]);
  // Counting sort of the (cell, ball) pairs, balls ascending within a cell.
  const auto forEachCell = [&](int64_t i, auto&& visit) {
    const int64_t* ends = &range[static_cast<std::size_t>(i * kGridAxes * 2)];
    int64_t k[kGridAxes] = {0, 0, 0};
    for (int a = 0; a < grid.axes; ++a) {
      if (ends[2 * a] > ends[2 * a + 1]) return;
      k[a] = ends[2 * a];
    }
    while (true) {
      int64_t cell = 0;
      for (int a = grid.axes - 1; a >= 0; --a) cell = cell * grid.cells[a] + k[a];
      visit(static_cast<std::size_t>(cell));
      int a = 0;
      for (; a < grid.axes; ++a) {
        if (k[a] < ends[2 * a + 1]) {
          ++k[a];
          break;
        }
        k[a] = ends[2 * a];
      }
      if (a == grid.axes) return;
    }
  };
  grid.start.assign(static_cast<std::size_t>(total) + 1, 0);
  for (int64_t i = 0; i < m; ++i) forEachCell(i, [&](std::size_t cell) { ++grid.start[cell + 1]; });
  for (std::size_t c = 0; c < total; ++c) grid.start[c + 1] += grid.start[c];
  grid.balls.resize(static_cast<std::size_t>(entries));
  std::vector<uint32_t> next(grid.start.begin(), grid.start.end() - 1);
  for (int64_t i = 0; i < m; ++i)
    forEachCell(i, [&](std::size_t cell) { grid.balls[next[cell]++] = static_cast<uint32_t>(first + i); });
  return true;
}

}  // namespace

std::shared_ptr<const BallsIndex> buildBallsIndex(const PBF::Tree& tree, const linalg::Matrix& balls) {
  auto index = std::make_shared<BallsIndex>();
  for (std::size_t k = 0; k < tree.size(); ++k) {
    const PBF::NODE& node = tree[k];
    if (!std::isnan(node._test) || static_cast<int64_t>(node._last) - node._first < kIndexedLeaf) continue;
    BallsGrid grid;
    if (!buildGrid(balls, node._first, node._last, grid)) continue;
    if (index->grid.empty()) index->grid.assign(tree.size(), -1);
    index->grid[k] = static_cast<int32_t>(index->grids.size());
    index->grids.push_back(std::move(grid));
  }
  if (index->grids.empty()) return nullptr;
  return index;
}

double scaledHypot(double g, double t) {
  if (g == 0.0) return t;
  const double m = g > t ? g : t;
  const double s = g > t ? t : g;
  const double q = s / m;
  return m * std::sqrt(q * q + 1.0);
}

PBF::Tree buildBallsTree(linalg::Matrix& balls, int64_t minimalLeaf) {
  const int64_t d = balls.cols - 1;
  const int64_t n = balls.rows - 1;
  // The extent of a ball of radius 1 along each input.
  std::vector<double> extent(static_cast<std::size_t>(d));
  for (int64_t j = 0; j < d; ++j) {
    const double w = balls(0, j);
    extent[static_cast<std::size_t>(j)] = w == kInf ? kInf : (w > std::numeric_limits<double>::min() ? 1.0 / w : 0.0);
  }
  // Pre-order without recursion: a split node is followed by its left subtree, then its
  // leap is set, then its right subtree is built.
  struct Task {
    bool fixLeap;
    int64_t first, last, leaf, node;
  };
  PBF::Tree nodes;
  std::vector<Task> tasks = {{false, 0, n, minimalLeaf, 0}};
  while (!tasks.empty()) {
    const Task task = tasks.back();
    tasks.pop_back();
    if (task.fixLeap) {
      const uint64_t leap = nodes.size() - static_cast<uint64_t>(task.node);
      if (leap > kLargestLeap) {
        // The left subtree is too large to jump over: build it again with larger leaves.
        nodes.resize(static_cast<std::size_t>(task.node + 1));
        tasks.push_back({true, task.first, task.last, task.leaf * 2, task.node});
        tasks.push_back({false, task.first, task.last, task.leaf * 2, 0});
      } else {
        nodes[static_cast<std::size_t>(task.node)]._first = static_cast<uint32_t>(leap);
      }
      continue;
    }
    const int64_t h = task.last - task.first;
    const auto leaf = [&] {
      nodes.push_back({kNaN, static_cast<uint32_t>(task.first), static_cast<uint32_t>(task.last)});
    };
    if (h < std::max<int64_t>(1, 2 * task.leaf)) {
      leaf();
      continue;
    }
    const Split split = findSplit(balls, extent, task.first, task.last);
    if (split.axis < 0) {
      leaf();
      continue;
    }
    const int64_t m = partitionBalls(balls, task.first, task.last, split.axis, split.value);
    // A partition that leaves one side empty would never end: such balls form a leaf.
    if (m <= task.first || m >= task.last) {
      leaf();
      continue;
    }
    const int64_t t = static_cast<int64_t>(nodes.size());
    nodes.push_back({split.value, 0, static_cast<uint32_t>(split.axis)});
    tasks.push_back({false, m, task.last, task.leaf, 0});
    // The left subtree's own rebuild parameters: its range and leaf size.
    tasks.push_back({true, task.first, m, task.leaf, t});
    tasks.push_back({false, task.first, m, task.leaf, 0});
  }
  return nodes;
}

PuncturedBallsFunction* makePuncturedBallsStack(const std::shared_ptr<SomeFunction>& inner,
                                                PuncturedBallsFunction::ModeOfOperation mode,
                                                const std::shared_ptr<const PuncturedBallsFunction::Tree>& tree,
                                                const linalg::Matrix& balls, const linalg::IndexVector& categorical) {
  return makeWrapperStackOfParts<PuncturedBallsStackPart>(probeCapabilities(*inner), inner, mode, tree, balls,
                                                          categorical);
}

}  // namespace details

PuncturedBallsFunction::PuncturedBallsFunction(const std::shared_ptr<SomeFunction>& inner, ModeOfOperation mode,
                                               const std::shared_ptr<const Tree>& tree, const linalg::Matrix& balls,
                                               const linalg::IndexVector& categorical)
    : InnerModelForwarding(inner),
      mode_(mode),
      tree_(tree),
      balls_(balls),
      categorical_(categorical),
      index_(details::buildBallsIndex(*tree, balls)) {}

PuncturedBallsFunction::~PuncturedBallsFunction() = default;

PuncturedBallsFunction* PuncturedBallsFunction::create(ModeOfOperation mode, const std::shared_ptr<SomeFunction>& inner,
                                                       const linalg::Matrix& centers, const linalg::Vector& radii,
                                                       const linalg::Vector& normalization,
                                                       const linalg::IndexVector& categorical) {
  if (mode != Punctured && mode != BallsOnly)
    wrongArgument("Invalid or unsupported 'mode of operation' indicator is given!");
  if (!inner) wrongArgument("NULL pointer to the wrapped model is given.");
  const int64_t n = centers.rows;
  const int64_t d = inner->sizeX();
  if (radii.size != n)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "The number of balls center points does not conform the number of balls radius: "
                       "%1% != %2%") %
                   n % radii.size)
                      .str());
  if (centers.cols != d)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "The balls center point dimensionality does not conform dimensionality of the model "
                       "input vector: %1% != %2%") %
                   centers.cols % d)
                      .str());
  if (n == 0 || centers.cols == 0) wrongArgument("No domain balls is given.");
  // Leaves address balls by 32-bit indices.
  if (static_cast<uint64_t>(n) > kLargestLeap) wrongArgument("Too many domain balls are given.");
  if (normalization.size != d)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "The normalization vector dimensionality does not conform dimensionality of the "
                       "model input vector: %1% != %2%") %
                   normalization.size % d)
                      .str());
  for (int64_t j = 0; j < d; ++j)
    if (!(normalization[j] >= 0.0) || !std::isfinite(normalization[j]))
      wrongArgument("At least one normalization coefficient is invalid: negative or infinite or NaN.");

  std::set<int64_t> joined;
  for (int64_t k = 0; k < categorical.size; ++k) joined.insert(categorical[k]);
  const linalg::IndexVector own = getCategoricalVariables(inner.get());
  for (int64_t k = 0; k < own.size; ++k) joined.insert(own[k]);
  for (const int64_t index : joined)
    if (index < 0 || index >= d)
      wrongArgument(
          (qv::toolbox::text::classicFormat("Invalid categorical variable index is given: %1% not in [0, %2%) range") %
           index % d)
              .str());

  int64_t badRadii = 0;
  for (int64_t i = 0; i < n; ++i)
    if (!(radii[i] >= 0.0)) ++badRadii;
  if (badRadii > 0)
    wrongArgument((qv::toolbox::text::classicFormat("%1% point%2% radius %3% negative or NaN") % badRadii %
                   (badRadii > 1 ? "s" : "") % (badRadii > 1 ? "are" : "is"))
                      .str());
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < d; ++j)
      if (!std::isfinite(centers(i, j))) wrongArgument("At least one ball center point coordinate is infinite or NaN.");

  linalg::Matrix balls(n + 1, d + 1, 0.0);
  for (int64_t j = 0; j < d; ++j) balls(0, j) = normalization[j];
  linalg::IndexVector categoricalSet(static_cast<int64_t>(joined.size()));
  int64_t k = 0;
  for (const int64_t index : joined) {
    categoricalSet[k++] = index;
    balls(0, index) = kInf;
  }
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < d; ++j) balls(i + 1, j) = centers(i, j);
    balls(i + 1, d) = radii[i];
  }
  auto tree = std::make_shared<const Tree>(details::buildBallsTree(balls, std::max<int64_t>(2, n / 65536)));
  return details::makePuncturedBallsStack(inner, mode, tree, balls, categoricalSet);
}

PuncturedBallsFunction* PuncturedBallsFunction::create(const std::shared_ptr<SomeFunction>& inner,
                                                       const PuncturedBallsFunction* templateModel) {
  if (!templateModel) wrongArgument("NULL pointer to the template model is given.");
  if (!inner) wrongArgument("NULL pointer to the wrapped model is given.");
  if (inner->sizeX() != templateModel->sizeX())
    wrongArgument((qv::toolbox::text::classicFormat(
                       "Input dimensionality of the inner model given (%1%) does not conform template model (%2%)") %
                   inner->sizeX() % templateModel->sizeX())
                      .str());
  return templateModel->rewrap(inner);
}

PuncturedBallsFunction* PuncturedBallsFunction::rewrap(const std::shared_ptr<SomeFunction>& inner) const {
  return details::makePuncturedBallsStack(inner, mode_, tree_, balls_, categorical_);
}

linalg::Matrix PuncturedBallsFunction::centers() const {
  return balls_.subarray(1, balls_.rows - 1, 0, balls_.cols - 2);
}

linalg::Vector PuncturedBallsFunction::radii() const {
  return balls_.col(balls_.cols - 1).subarray(1, balls_.rows - 1);
}

linalg::Vector PuncturedBallsFunction::weights() const { return balls_.row(0).subarray(0, balls_.cols - 2); }

bool PuncturedBallsFunction::isInValidDomain(const double* x, int64_t incx) const {
  const NODE* nodes = tree_->data();
  std::size_t k = 0;
  while (!std::isnan(nodes[k]._test)) {
    if (nodes[k]._test > x[incx * static_cast<int64_t>(nodes[k]._last)])
      ++k;
    else
      k += nodes[k]._first;
  }
  const int64_t d = balls_.cols - 1;
  const double* w = balls_.rowPtr(0);
  const int32_t slot = index_ ? index_->grid[k] : -1;
  if (slot >= 0) {
    // Only the balls of the point's cell can hold it; outside the grid, none.
    const details::BallsGrid& grid = index_->grids[static_cast<std::size_t>(slot)];
    int64_t cell = 0;
    for (int a = grid.axes - 1; a >= 0; --a) {
      const double v = x[grid.axis[a] * incx];
      if (!(v >= grid.lo[a] && v <= grid.hi[a])) return mode_ == Punctured;
      cell = cell * grid.cells[a] + grid.cellOf(a, v);
    }
    const uint32_t* list = grid.balls.data();
    for (uint32_t e = grid.start[static_cast<std::size_t>(cell)]; e < grid.start[static_cast<std::size_t>(cell) + 1];
         ++e)
      if (ballHolds(balls_, w, d, list[e], x, incx)) return mode_ == BallsOnly;
    return mode_ == Punctured;
  }
  for (int64_t i = nodes[k]._first; i < static_cast<int64_t>(nodes[k]._last); ++i)
    if (ballHolds(balls_, w, d, i, x, incx)) return mode_ == BallsOnly;
  return mode_ == Punctured;
}

SomeFunction::VariableInfo PuncturedBallsFunction::variableInfo(VariableCausality causality, int64_t index) const {
  return inner_->variableInfo(causality, index);
}

int64_t PuncturedBallsFunction::sizeX() const { return inner_->sizeX(); }

int64_t PuncturedBallsFunction::sizeF() const { return inner_->sizeF(); }

bool PuncturedBallsFunction::calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,
                                  GradientOutputOrder order) const {
  layer::requireInputPoint(x);
  if (isInValidDomain(x, incx)) return inner_->calc(x, incx, f, incf, dfdx, lddfdx, order);
  layer::fillNaNResults(sizeX(), sizeF(), f, incf, dfdx, lddfdx, order);
  return false;
}

void PuncturedBallsFunction::errorPrediction(const double* x, int64_t incx, double* errors, int64_t incErrors,
                                             double* gradients, int64_t ldGradients, GradientOutputOrder order) const {
  layer::requireInputPoint(x);
  if (!errors && !gradients) return;
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get());
  if (predicting && predicting->size() != 0 && isInValidDomain(x, incx)) {
    predicting->getErrorPredictor(0).calc(x, incx, errors, incErrors, gradients, ldGradients, order);
    return;
  }
  const int64_t estimates = (errorPredictorFlags() & ErrorPredictorInfo::kPerOutputEstimates) ? sizeF() : 1;
  layer::fillNaNResults(sizeX(), estimates, errors, incErrors, gradients, ldGradients, order);
}

bool PuncturedBallsFunction::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                       int64_t ldF, int64_t incF) const {
  return calcGradientBatch(count, x, ldX, incX, f, ldF, incF, nullptr, 0, 0, GradientFMajor);
}

bool PuncturedBallsFunction::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                               int64_t ldF, int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                                               GradientOutputOrder order) const {
  layer::requireInputPoint(x);
  return batch::forwardInsideOrNaN(*inner_, sizeX(), sizeF(), count, x, ldX, incX,
                                   batch::Outputs::withGradients(f, ldF, incF, dfdx, ldD, lddfdx, order),
                                   [&](const double* p) { return isInValidDomain(p, incX); });
}

void PuncturedBallsFunction::errorPredictionBatch(int64_t count, const double* x, int64_t ldX, int64_t incX,
                                                  double* errors, int64_t ldE, int64_t incE) const {
  errorPredictionGradientBatch(count, x, ldX, incX, errors, ldE, incE, nullptr, 0, 0, GradientFMajor);
}

void PuncturedBallsFunction::errorPredictionGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX,
                                                          double* errors, int64_t ldE, int64_t incE, double* gradients,
                                                          int64_t ldD, int64_t ldGradients,
                                                          GradientOutputOrder order) const {
  layer::requireInputPoint(x);
  if (!errors && !gradients) return;
  const int64_t estimates = (errorPredictorFlags() & ErrorPredictorInfo::kPerOutputEstimates) ? sizeF() : 1;
  batch::estimateInsideOrNaN(*inner_, sizeX(), estimates, count, x, ldX, incX,
                             batch::Outputs::withGradients(errors, ldE, incE, gradients, ldD, ldGradients, order),
                             [&](const double* p) { return isInValidDomain(p, incX); });
}

SomeFunction* PuncturedBallsFunction::removeErrorPrediction() const {
  std::shared_ptr<SomeFunction> replacement;
  if (const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get()))
    replacement.reset(predicting->removeErrorPrediction());
  return rewrap(replacement ? replacement : inner_);
}

SomeFunction* PuncturedBallsFunction::createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  if (!smoothable) return nullptr;
  std::shared_ptr<SomeFunction> smoothed(smoothable->createSmoothClone(factors, outputMajor));
  return smoothed ? rewrap(smoothed) : nullptr;
}

SomeFunction* PuncturedBallsFunction::stripSmoothingInterface() const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  if (!smoothable) return nullptr;
  std::shared_ptr<SomeFunction> stripped(smoothable->stripSmoothingInterface());
  return stripped ? rewrap(stripped) : nullptr;
}

std::vector<std::shared_ptr<SomeFunction>> PuncturedBallsFunction::decomposeModelOutputs(
    const std::vector<int64_t>& outputs, bool grouped) const {
  const auto* dissolvable = dynamic_cast<const DissolvableFunction*>(inner_.get());
  if (!dissolvable) QV_THROW(ex::FeatureNotSupported());
  std::vector<std::shared_ptr<SomeFunction>> parts = dissolvable->decomposeModelOutputs(outputs, grouped);
  for (auto& part : parts) part.reset(rewrap(part));
  return parts;
}

void PuncturedBallsFunction::estimateProbabilities(bool allOutputs, int64_t output, const double* x, int64_t incx,
                                                   double* p, int64_t incp, double* dp, int64_t lddp,
                                                   GradientOutputOrder order) const {
  layer::requireInputPoint(x);
  if (!p && !dp) return;
  const ProbabilisticFunction& probabilistic = layer::requireProbabilities(*inner_);
  if (isInValidDomain(x, incx)) {
    if (allOutputs)
      probabilistic.estimateProbabilities(x, incx, p, incp, dp, lddp, order);
    else
      probabilistic.estimateProbabilities(output, x, incx, p, incp, dp, lddp, order);
    return;
  }
  // The buffers of the one-output form hold that output's probabilities only.
  const int64_t n = allOutputs ? probabilistic.totalSizeP() : probabilistic.sizeP(output);
  layer::fillNaNResults(sizeX(), n, p, incp, dp, lddp, order);
}

SomeFunction* PuncturedBallsFunction::clone() const {
  const std::shared_ptr<SomeFunction> copy(inner_->clone());
  return rewrap(copy);
}

void PuncturedBallsFunction::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration2.signature);
  const vex::qx::PortableComPtr<vex::qx::IFile> holder = details::deduplicatingStream(file);
  vex::qx::IFile* stream = holder.get();
  const int32_t mode = mode_;
  vex::qx::ifile::raw_save<int32_t>(stream, 1, &mode);
  inner_->save(stream);
  const uint32_t count = static_cast<uint32_t>(tree_->size());
  vex::qx::ifile::raw_save<uint32_t>(stream, 1, &count);
  vex::qx::ifile::raw_save<NODE>(stream, static_cast<int32_t>(count), tree_->data());
  smartSaveMatrix(stream, balls_, true);
  smartSaveIndexVector(stream, categorical_, true);
}

namespace {

static_assert(sizeof(PBF::NODE) == 16, "stored tree nodes are 16 bytes");

// A stored tree that the build could have made over n balls with d inputs: pre-order
// nodes whose leaps land behind their left subtrees, axes below d, and leaves that cover
// the balls 0 .. n-1 in order, each once.
bool validTree(const PBF::Tree& nodes, int64_t n, int64_t d) {
  // Each entry: the node where a subtree must begin; the subtree must end where the
  // enclosing node's leap (or the list's end) says.
  struct Pending {
    uint64_t node, end;
  };
  std::vector<Pending> pending = {{0, nodes.size()}};
  uint64_t nextBall = 0;
  uint64_t position = 0;
  while (!pending.empty()) {
    const Pending p = pending.back();
    pending.pop_back();
    if (p.node != position || p.node >= p.end) return false;
    const PBF::NODE& node = nodes[p.node];
    if (std::isnan(node._test)) {
      if (node._first != nextBall || node._last < node._first || node._last > static_cast<uint64_t>(n)) return false;
      if (p.node + 1 != p.end) return false;
      nextBall = node._last;
      ++position;
      continue;
    }
    const uint64_t right = p.node + node._first;
    if (node._last >= static_cast<uint64_t>(d) || node._first < 2 || right >= p.end) return false;
    ++position;
    pending.push_back({right, p.end});
    pending.push_back({p.node + 1, right});
  }
  return position == nodes.size() && nextBall == static_cast<uint64_t>(n);
}

SomeFunction* load(vex::qx::IFile* file, int version) {
  beginObjectLoad(file);
  const vex::qx::PortableComPtr<vex::qx::IFile> holder = details::deduplicatingStream(file);
  vex::qx::IFile* stream = holder.get();
  int32_t mode = 0;
  vex::qx::ifile::raw_load<int32_t>(stream, 1, &mode);
  if (mode != PBF::Punctured && mode != PBF::BallsOnly)
    layer::inconsistentRecord("Invalid or unsupported mode of operation detected");
  std::shared_ptr<SomeFunction> inner(SomeFunction::load(stream));
  if (!inner) layer::inconsistentRecord("The stored punctured-balls function has no inner model.");
  uint32_t count = 0;
  vex::qx::ifile::raw_load<uint32_t>(stream, 1, &count);
  // A tree has at least one node: a record of none is damaged.
  if (count == 0) layer::inconsistentRecord("The stored search tree of the balls has no node.");
  if (count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max() / sizeof(PBF::NODE)))
    layer::inconsistentRecord("The stored search tree of the balls is too large.");
  vex::qx::ifile::requireStored(stream, count, sizeof(PBF::NODE), 2);
  auto tree = std::make_shared<PBF::Tree>(count, PBF::NODE{0.0, 0, 0});
  vex::qx::ifile::raw_load<PBF::NODE>(stream, static_cast<int32_t>(count), tree->data());
  const linalg::Matrix balls = smartLoadMatrix(stream, true);
  const int64_t d = inner->sizeX();
  if (balls.cols != d + 1) QV_THROW(ex::IOStreamReadError());
  if (balls.rows < 1 || !validTree(*tree, balls.rows - 1, d))
    layer::inconsistentRecord("The stored search tree does not match the stored balls.");
  const linalg::IndexVector categorical =
      version == 1 ? getCategoricalVariables(inner.get()) : smartLoadIndexVector(stream, true);
  for (int64_t i = 0; i < categorical.size; ++i)
    if (categorical[i] < 0 || categorical[i] >= d || (i > 0 && categorical[i] <= categorical[i - 1]))
      layer::inconsistentRecord("The stored categorical input indices are not valid.");
  return details::makePuncturedBallsStack(inner, static_cast<PBF::ModeOfOperation>(mode), std::move(tree), balls,
                                          categorical);
}

SomeFunction* loadVersion1(vex::qx::IFile* stream) { return load(stream, 1); }
SomeFunction* loadVersion2(vex::qx::IFile* stream) { return load(stream, 2); }

}  // namespace

}  // namespace model
}  // namespace k4core
}  // namespace qv
