/*
 * Computes a discrepancy from raw bounds and points in two precisions. The two entry functions
 * build a DiscrepancySearch and run it in a fixed order: prepare, then search only if prepare
 * returned true, then best. The search works on float coordinates in the unit box and keeps its
 * winner in one record behind a mutex, which recordBox updates. evaluate then has buildResult map
 * that box back to the caller's units and recompute its value in double, while fastDiscrepancy
 * returns the float value as it stands.
 */
#include "anvil/doe/discrepancy/Discrepancy.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>
#include <limits>
#include <numeric>

#include "anvil/doe/discrepancy/DiscrepancySearch.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;

// The bounds are copied, but the matrix data must outlive this object: buildResult reads the
// original points again after the search.
DiscrepancySearch::DiscrepancySearch(const std::vector<double>& lower, const std::vector<double>& upper,
                                     const DesignMatrix& points)
    : lower_(lower), upper_(upper), points_(points), n_(points.rows) {}

// Needs lower and upper of equal length, which the callers ensure. On false the best record and
// the point order are not set up, so no search may follow.
bool DiscrepancySearch::prepare() {
  const uint64_t d = lower_.size();
  for (uint64_t j = 0; j < d; ++j)
    if (!std::isfinite(lower_[j]) || !std::isfinite(upper_[j]))
      QV_THROW(ex::NanInfDataException() << ex::ErrMessage("Non-finite value in the generation bounds."));
  for (uint64_t i = 0; i < n_; ++i)
    for (uint64_t j = 0; j < d; ++j)
      if (!std::isfinite(points_.at(i, j)))
        QV_THROW(ex::NanInfDataException() << ex::ErrMessage("Non-finite value in the sample."));
  active_.clear();
  coords_.clear();
  for (uint64_t j = 0; j < d; ++j) {
    const double width = upper_[j] - lower_[j];
    // A width within rounding error of the bounds' magnitude would make the division below
    // meaningless. Such a dimension, or one with reversed bounds, is left out and does not enter
    // any volume.
    const double tolerance = std::max(std::max(std::fabs(upper_[j]), std::fabs(lower_[j])) * 2.220446049250313e-16,
                                      std::numeric_limits<double>::min());
    if (!(width > tolerance)) continue;
    active_.push_back(j);
    std::vector<float> c(n_);
    // With bounds 2 and 6, a coordinate of 3 becomes (3 - 2) / 4 = 0.25.
    for (uint64_t i = 0; i < n_; ++i) c[i] = static_cast<float>((points_.at(i, j) - lower_[j]) / width);
    coords_.push_back(std::move(c));
  }
  p_ = active_.size();
  if (p_ == 0) return false;
  inverseCount_ = 1.0f / static_cast<float>(n_);
  unitLower_.assign(p_, 0.0f);
  unitUpper_.assign(p_, 1.0f);
  // The whole space with all points has value 0. Since no rank is below 0, only a box of value
  // above 0 can replace this start.
  best_ = BoxRecord{0.0f, n_, unitLower_, unitUpper_, false};
  bestRank_ = 0;
  argsort_.clear();
  argsortLd_ = 0;
  if (p_ >= 2) {
    // Rows are padded to a multiple of four entries, so 5 points take 8. One dimension needs no
    // order table, as collectSortedCoordinates sorts there itself.
    argsortLd_ = n_ < 2 ? n_ : (n_ + 3) / 4 * 4;
    // Dividing the limit keeps the test itself from overflowing, which multiplying p_ by
    // argsortLd_ could do.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 8;
    if (argsortLd_ != 0 && p_ > limit / argsortLd_)
      QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage("The point order of the discrepancy search does not fit "
                                                            "in memory."));
    argsort_.assign(p_ * argsortLd_, 0);
    for (uint64_t a = 0; a < p_; ++a) {
      uint64_t* row = argsort_.data() + a * argsortLd_;
      std::iota(row, row + n_, uint64_t(0));
      const float* c = coords_[a].data();
      std::sort(row, row + n_, [c](uint64_t x, uint64_t y) { return c[x] < c[y]; });
    }
  }
  return true;
}

float DiscrepancySearch::boxVolume(const float* lower, const float* upper) const {
  float v = 1.0f;
  // A reversed side counts as 0, so two reversed sides cannot multiply to a positive volume.
  for (uint64_t a = 0; a < p_; ++a) v *= std::max(0.0f, upper[a] - lower[a]);
  return v;
}

float DiscrepancySearch::boxValue(uint64_t count, const float* lower, const float* upper, bool closed) const {
  const float v = boxVolume(lower, upper);
  if (closed && v == 0.0f) return 0.0f;
  // With 4 points, a box holding 3 of them and covering half the space gives |0.75 - 0.5| = 0.25.
  return count != 0 ? std::fabs(static_cast<float>(count) * inverseCount_ - v) : v;
}

std::pair<float, float> DiscrepancySearch::recordBox(uint64_t count, const float* lower, const float* upper,
                                                     bool closed, uint64_t rank) {
  const float v = boxValue(count, lower, upper, closed);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A closed box without volume never counts, whatever its rank.
  if (closed && v == 0.0f) return {0.0f, best_.value};
  // If the best is 0.25 at rank 7, another 0.25 at rank 3 replaces it, but one at rank 7 does not,
  // so the earlier box stays.
  if (v > best_.value || (v == best_.value && rank < bestRank_)) {
    best_.value = v;
    best_.count = count;
    best_.lower.assign(lower, lower + p_);
    best_.upper.assign(upper, upper + p_);
    best_.closed = closed;
    bestRank_ = rank;
  }
  return {v, best_.value};
}

BoxRecord DiscrepancySearch::best() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return best_;
}

// The limit bounds 2 p ln(n). For p = 2 and n = 100 that is about 18.4: below 24, so Default
// searches exactly, but above 18, so Fast uses the heuristic.
bool DiscrepancySearch::useExactSearch(Accuracy accuracy, uint64_t p, uint64_t n) {
  if (p == 1 || accuracy == DiscrepancyMeasure::BruteForce) return true;
  double t = 0;
  switch (accuracy) {
    case DiscrepancyMeasure::Default:
      t = 24;
      break;
    case DiscrepancyMeasure::Fast:
      t = 18;
      break;
    case DiscrepancyMeasure::Expensive:
      t = 30;
      break;
    default:
      break;
  }
  return t > 2.0 * static_cast<double>(p) * std::log(static_cast<double>(n));
}

// Returns how many values were written; out needs room for n_ of them. Walking the stored order
// yields sorted values in one pass without sorting again.
uint64_t DiscrepancySearch::collectSortedCoordinates(Mask mark, uint64_t a, const Mask* mask, float* out) const {
  const float* c = coords_[a].data();
  uint64_t k = 0;
  if (p_ >= 2) {
    const uint64_t* order = argsort(a);
    for (uint64_t r = 0; r < n_; ++r)
      if (mask[order[r]] == mark) out[k++] = c[order[r]];
    return k;
  }
  for (uint64_t i = 0; i < n_; ++i)
    if (mask[i] == mark) out[k++] = c[i];
  std::sort(out, out + k);
  return k;
}

void DiscrepancySearch::search(Mode mode, Accuracy accuracy) {
  std::vector<float> lo(p_), hi(p_);
  for (uint64_t a = 0; a < p_; ++a) {
    const auto range = std::minmax_element(coords_[a].begin(), coords_[a].end());
    lo[a] = *range.first;
    hi[a] = *range.second;
  }
  // The closed bounding box of all points is offered first. If its volume is so small that the
  // value rounds to 1, no box inside the space can beat it and the search ends. Vacuum admits only
  // open boxes and skips this.
  if (mode != DiscrepancyMeasure::Vacuum) {
    const float v = boxVolume(lo.data(), hi.data());
    if (v != 0.0f && recordBox(n_, lo.data(), hi.data(), true).first == 1.0f) return;
  }
  if (useExactSearch(accuracy, p_, n_))
    exactSearch(mode);
  else
    heuristicSearch(mode, accuracy);
}

// Inactive dimensions keep the full bounds as corners.
DiscrepancyResult<double> DiscrepancySearch::buildResult(const BoxRecord& best) const {
  DiscrepancyResult<double> r;
  r.lowerCorner = lower_;
  r.upperCorner = upper_;
  double boxVolume = 1, spaceVolume = 1;
  for (uint64_t a = 0; a < p_; ++a) {
    const uint64_t j = active_[a];
    const double l = lower_[j], u = upper_[j], w = u - l;
    const float b = best.lower[a], c = best.upper[a];
    // Measuring hi from the upper bound makes a face at 1 land exactly on u, as a face at 0 lands
    // on l. With bounds 2 and 6, faces 0.25 and 0.75 give 3 and 5.
    double lo = l + b * w, hi = u - (1 - static_cast<double>(c)) * w;
    // The faces move onto the exact coordinates of the points that lie on them: out for a
    // closed box, in for an open one.
    for (uint64_t i = 0; i < n_; ++i) {
      const float x = coords_[a][i];
      const double v = points_.at(i, j);
      if (x == b) lo = best.closed ? std::min(lo, v) : std::max(lo, v);
      if (x == c) hi = best.closed ? std::max(hi, v) : std::min(hi, v);
    }
    r.lowerCorner[j] = lo;
    r.upperCorner[j] = hi;
    boxVolume *= hi - lo;
    spaceVolume *= w;
  }
  // Recomputed from the moved faces, so it can differ slightly from the float value that won the
  // search.
  r.value = std::fabs(static_cast<double>(best.count) / static_cast<double>(n_) - std::fabs(boxVolume / spaceVolume));
  r.pointsInBox = best.count;
  r.closedBox = best.closed;
  return r;
}

DiscrepancyResult<double> DiscrepancyMeasure::evaluate(const std::vector<double>& lower,
                                                       const std::vector<double>& upper, const DesignMatrix& points,
                                                       DiscrepancyMode mode, AccuracyMode accuracy) {
  if (lower.size() != upper.size() || lower.size() != points.cols) {
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "Unconformed problem dimensions: %1% (lower bounds), %2% (upper bounds), %3% "
                                    "(points).") %
                                lower.size() % upper.size() % points.cols)
                                   .str()));
  }
  DiscrepancyResult<double> trivial;
  trivial.pointsInBox = points.rows;
  trivial.lowerCorner = lower;
  trivial.upperCorner = upper;
  trivial.closedBox = true;
  DiscrepancySearch s(lower, upper, points);
  // One point or none gives value 0 with the whole space as the box.
  if (points.rows <= 1) {
    s.prepare();  // refuses non-finite input
    return trivial;
  }
  if (!s.prepare()) return trivial;
  s.search(mode, accuracy);
  return s.buildResult(s.best());
}

double fastDiscrepancy(const PointTable& points, const BoxDefinition& bounds) {
  // This comes before the dimension check, so fewer than two points give 0 whatever their
  // dimension.
  if (points.size() < 2) return 0;
  const uint64_t d = bounds.size();
  std::vector<double> lower(d), upper(d);
  for (uint64_t j = 0; j < d; ++j) {
    lower[j] = bounds[j].first;
    upper[j] = bounds[j].second;
  }
  // The row length is rounded up to even, so 3 coordinates take 4 places; the spare one stays 0
  // and is not read through at.
  const uint64_t ld = (d + 1) / 2 * 2;
  std::vector<double> data(points.size() * ld, 0.0);
  if (points.dimension() != d) {
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "Unconformed problem dimensions: point %1% has %2% coordinates, %3% expected.") %
                                0 % points.dimension() % d)
                                   .str()));
  }
  for (uint64_t i = 0; i < points.size(); ++i)
    std::copy(points[i], points[i] + d, data.begin() + static_cast<std::ptrdiff_t>(i * ld));
  const DesignMatrix m{data.data(), points.size(), d, ld};
  DiscrepancySearch s(lower, upper, m);
  if (!s.prepare()) return 0;
  s.search(DiscrepancyMeasure::Normal, DiscrepancyMeasure::Fast);
  return static_cast<double>(s.best().value);
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
