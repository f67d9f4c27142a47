// The piecewise-linear model over a Delaunay triangulation: its checks, evaluation,
// output splitting and the two stored layouts.

#include "tarn/pla/PLAFunction.h"

#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "tarn/pla/Scratch.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;
using linalg::IndexVector;
using linalg::Matrix;
using qhull::Scratch;

namespace {

// Evaluates a piecewise-linear model by finding the simplex that holds a point and blending the
// responses at its vertices with barycentric weights. A single point passes through calc, which
// sends ordinary inputs to calcAt and infinite or overflowing ones to calcFarField; calcBatch may
// first reorder the points by search region and then calls calc for each. Models split by output
// or cloned share one triangulation and differ at most in their response columns. Saving uses the
// second layout, while loadVersionX reads both and rebuilds vertex responses from the per-simplex
// pieces of the first.
SomeFunction* loadV1(vex::qx::IFile* file) { return PLAFunction::loadVersionX(file, 1); }
SomeFunction* loadV2(vex::qx::IFile* file) { return PLAFunction::loadVersionX(file, 2); }

// Both layouts stay registered so that files in the first one can still be read, although save
// writes only the second signature.
const FunctionLoader registrationV1(signatures::PLAFunction_V1, &loadV1);
const FunctionLoader registrationV2(signatures::PLAFunction_V2, &loadV2);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The size of the simplex tables below which a batch gains nothing from visiting the
// points in the order of the search regions.
constexpr int64_t kCachedTableBytes = int64_t(256) << 10;

[[noreturn]] void refuse(const std::string& why) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(why)); }

// Fills the sizeF x sizeX gradient block in the caller's layout.
void fillGradient(double* dfdx, int64_t lddfdx, GradientOutputOrder order, int64_t sizeF, int64_t sizeX, double value) {
  // Only the cells of the block are touched; when lddfdx is wider than a row, the caller's padding
  // between rows keeps its contents.
  for (int64_t k = 0; k < sizeF; ++k)
    for (int64_t i = 0; i < sizeX; ++i) (order == GradientFMajor ? dfdx[k * lddfdx + i] : dfdx[i * lddfdx + k]) = value;
}

}  // namespace

std::vector<std::vector<int64_t>> outputGroups(const std::vector<int64_t>& outputs, bool grouped, int64_t count) {
  // Every index is checked before a group is built, so a bad request fails as a whole.
  for (const int64_t o : outputs)
    if (o < 0 || o >= count)
      QV_THROW(
          linalg::IndexOutOfBounds() << ex::ErrMessage(
              (qv::toolbox::text::classicFormat("The output index requested (%1%) is out of valid bounds [0, %2%).") %
               o % count)
                  .str()));
  std::vector<std::vector<int64_t>> groups;
  // Outputs 2 and 0 become one group {2, 0} when grouped, else the two groups {2} and {0}. A
  // single output gives the same result either way, and an empty request gives no groups. Order
  // and repeats are kept as requested.
  if (grouped && outputs.size() >= 2) {
    groups.push_back(outputs);
  } else {
    for (const int64_t o : outputs) groups.push_back({o});
  }
  return groups;
}

linalg::Matrix outputColumns(const Matrix& m, const std::vector<int64_t>& group) {
  // One column can be taken as a subarray, with inclusive bounds. Several columns may be
  // scattered, reordered or repeated, so they are gathered into a new matrix in the order of the
  // group.
  if (group.size() == 1) return m.subarray(0, m.rows - 1, group[0], group[0]);
  Matrix columns(m.rows, static_cast<int64_t>(group.size()));
  for (int64_t r = 0; r < m.rows; ++r)
    for (std::size_t c = 0; c < group.size(); ++c) columns(r, static_cast<int64_t>(c)) = m(r, group[c]);
  return columns;
}

PLAFunction::PLAFunction(int64_t inputCount, const IndexVector& effectiveInputs, const Matrix& responses,
                         std::shared_ptr<const qhull::Delaunay> triangulation, qhull::Delaunay::SearchMode mode)
    : inputCount_(inputCount),
      effectiveInputs_(effectiveInputs),
      triangulation_(std::move(triangulation)),
      responses_(responses),
      mode_(mode) {}

// The checks run from the triangulation outwards because the later ones use its dimension and
// point count. A null triangulation raises NullPointerException and the other failures
// WrongArgumentException, a distinction that loadVersionX depends on when it translates errors.
SomeFunction* PLAFunction::create(int64_t inputCount, const IndexVector& effectiveInputs, const Matrix& responses,
                                  std::shared_ptr<const qhull::Delaunay> triangulation,
                                  qhull::Delaunay::SearchMode mode) {
  using qv::toolbox::text::classicFormat;
  if (!triangulation)
    QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to Delaunay triangulation data given."));
  if (!triangulation->initialized()) refuse("Invalid Delaunay triangulation data given.");
  if (responses.rows == 0 || responses.cols == 0) refuse("Empty responses matrix given.");
  if (triangulation->dimension() != effectiveInputs.size)
    refuse((classicFormat(
                "The number of effective inputs does not conform Delaunay triangulation data given: %1% (expected "
                "%2%)") %
            effectiveInputs.size % triangulation->dimension())
               .str());
  // Simplices refer to responses by row number, so each triangulated point needs a row; surplus
  // rows are accepted.
  if (responses.rows < triangulation->pointCount())
    refuse((classicFormat("Responses matrix size does not conform Delaunay triangulation data given: %1% (at least %2% "
                          "responses expected)") %
            responses.rows % triangulation->pointCount())
               .str());
  for (int64_t j = 0; j < effectiveInputs.size; ++j)
    if (effectiveInputs[j] < 0 || effectiveInputs[j] >= inputCount)
      refuse((classicFormat("Eeffective input index %1% is out of valid range [0 ... %2%)") % effectiveInputs[j] %
              inputCount)
                 .str());
  // The mode may come from a cast integer, so the enum type alone does not guarantee one of the
  // two known values.
  if (mode != qhull::Delaunay::InsideOnly && mode != qhull::Delaunay::Extrapolate)
    refuse((classicFormat("Unknown simplex search mode: %1%") % static_cast<int>(mode)).str());
  return new PLAFunction(inputCount, effectiveInputs, responses, std::move(triangulation), mode);
}

bool PLAFunction::allInputsInOrder() const {
  // Testing the size first also keeps the loop within the list, as it runs up to inputCount_.
  if (effectiveInputs_.size != inputCount_) return false;
  for (int64_t j = 0; j < inputCount_; ++j)
    if (effectiveInputs_[j] != j) return false;
  return true;
}

const double* PLAFunction::effectivePoint(const double* x, int64_t incX, double* point, int64_t& inc) const {
  if (effectiveInputs_.size == inputCount_) {
    inc = incX;
    return x;
  }
  // The gathered coordinates lie side by side in the caller's buffer, so the stride becomes 1
  // whatever incX was. The buffer must outlive the use of the returned pointer.
  for (int64_t j = 0; j < effectiveInputs_.size; ++j) point[j] = x[effectiveInputs_[j] * incX];
  inc = 1;
  return point;
}

bool PLAFunction::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                            int64_t incF) const {
  if (count <= 0) return true;
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Invalid pointer to input value"));
  const qhull::Delaunay& t = *triangulation_;
  const int64_t d = t.dimension();
  // Points far apart in the batch but close in space meet the same simplices: taken in the
  // order of their regions, the search finds its tables in the cache. A counting sort
  // keeps the batch order within a region, so the order is the same on any number of
  // workers. Tables that stay in the cache anyway, and small batches, go in batch order.
  // The vertices, neighbours and transforms of the simplices.
  const int64_t tableBytes = t.simplices().rows * (d + 1) * (d + 2) * static_cast<int64_t>(sizeof(double));
  if (tableBytes < kCachedTableBytes || count < 64 || t.searchRegionCount() == 0)
    return SomeFunction::calcBatch(count, x, ldX, incX, f, ldF, incF);
  std::vector<int64_t> region(static_cast<std::size_t>(count));
  par::parallelFor(
      count,
      [&](int64_t begin, int64_t end) {
        // The buffers are created inside the job so that each chunk of points has its own and
        // workers never share them.
        Scratch gathered(d), contiguous(d);
        for (int64_t p = begin; p < end; ++p) {
          int64_t inc = 1;
          const double* point = effectivePoint(x + p * ldX, incX, gathered.data(), inc);
          // searchRegion is given no stride, so coordinates that are not adjacent must be packed
          // first.
          if (inc != 1) {
            for (int64_t j = 0; j < d; ++j) contiguous.data()[j] = point[j * inc];
            point = contiguous.data();
          }
          // The shift by one makes room for a result of -1, which then falls into bucket 0 instead
          // of indexing before the table.
          region[static_cast<std::size_t>(p)] = t.searchRegion(point) + 1;
        }
      },
      par::planStaticParFor(count, 8 * d));
  // Counts are stored one place beyond their bucket, so that after the running sum start[r] is the
  // first position of bucket r. Buckets 2, 0, 2 give the starts 0, 1, 1, 3 and the visiting order
  // 1, 0, 2. Two extra entries cover the shifted bucket and this offset.
  std::vector<int64_t> start(static_cast<std::size_t>(t.searchRegionCount() + 2), 0);
  for (const int64_t r : region) ++start[static_cast<std::size_t>(r + 1)];
  for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
  std::vector<int64_t> order(static_cast<std::size_t>(count));
  for (int64_t p = 0; p < count; ++p)
    order[static_cast<std::size_t>(start[static_cast<std::size_t>(region[static_cast<std::size_t>(p)])]++)] = p;
  // Workers only ever change the flag to false, so the order of their stores does not matter and
  // relaxed writes suffice. The result is read after the parallel loop.
  std::atomic<bool> valid(true);
  par::parallelFor(
      count,
      [&](int64_t begin, int64_t end) {
        for (int64_t q = begin; q < end; ++q) {
          // Each point occurs once in the order, and its result goes to the row of its original
          // index p, so the reordering never shows in the output.
          const int64_t p = order[static_cast<std::size_t>(q)];
          if (!calc(x + p * ldX, incX, f + p * ldF, incF, nullptr, 0, GradientFMajor))
            valid.store(false, std::memory_order_relaxed);
        }
      },
      par::planStaticParFor(count, 0));
  return valid.load();
}

bool PLAFunction::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                       GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Invalid pointer to input value"));
  // With no output requested, only the return value matters, and extrapolation does not need a
  // search to answer it.
  if (!f && !dfdx && mode_ == qhull::Delaunay::Extrapolate) return true;
  const qhull::Delaunay& t = *triangulation_;
  const int64_t d = t.dimension(), K = responses_.cols;
  Scratch gathered(d);
  int64_t inc = incX;
  const double* point = effectivePoint(x, incX, gathered.data(), inc);
  // Both flags are collected over all coordinates before either is acted on, because a NaN takes
  // precedence over an infinity elsewhere in the point.
  bool unknown = false, infinite = false;
  for (int64_t j = 0; j < d; ++j) {
    unknown = unknown || std::isnan(point[j * inc]);
    infinite = infinite || std::isinf(point[j * inc]);
  }
  // No simplex holds a NaN: the values and every derivative are NaN.
  if (unknown) {
    if (f)
      for (int64_t k = 0; k < K; ++k) f[k * incF] = kNaN;
    if (dfdx) fillGradient(dfdx, lddfdx, order, K, inputCount_, kNaN);
    return true;
  }
  if (infinite) return calcFarField(point, inc, f, incF, dfdx, lddfdx, order);
  const bool located = calcAt(point, inc, f, incF, dfdx, lddfdx, order);
  // Inputs so far out that the barycentric coordinates or their products overflow: the
  // affine piece of the far field, as for an infinite input.
  bool beyond = false;
  // This test runs after calcAt, so ordinary points pay only for the comparison and keep their
  // first result.
  for (int64_t j = 0; j < d; ++j) beyond = beyond || std::fabs(point[j * inc]) > kFarField;
  if (!beyond) return located;
  bool overflowed = !located;
  // Only the values are inspected for overflow; when f is null, a failed search is the sole
  // trigger. calcFarField writes all requested outputs again, so nothing of the first attempt
  // remains.
  for (int64_t k = 0; k < K && f; ++k) overflowed = overflowed || !std::isfinite(f[k * incF]);
  return overflowed ? calcFarField(point, inc, f, incF, dfdx, lddfdx, order) : located;
}

bool PLAFunction::calcAt(const double* point, int64_t inc, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                         GradientOutputOrder order) const {
  const qhull::Delaunay& t = *triangulation_;
  const int64_t d = t.dimension(), K = responses_.cols;
  Scratch w(d + 1);
  // The weights are requested only when values are wanted. A negative s means that no simplex was
  // accepted under the current mode.
  const int64_t s = t.locate(point, inc, mode_, qhull::Delaunay::kTolerance, f ? w.data() : nullptr);
  if (f)
    for (int64_t k = 0; k < K; ++k) f[k * incF] = s < 0 ? kNaN : 0.0;
  // Zeros are needed even for a located point: the loops below add to the cells, and inputs
  // outside the effective list are never visited again.
  if (dfdx) fillGradient(dfdx, lddfdx, order, K, inputCount_, s < 0 ? kNaN : 0.0);
  if (s < 0) return false;
  if (f) {
    for (int64_t v = 0; v <= d; ++v) {
      const double wv = w.data()[v];
      // Skipping a zero weight is more than a saving: 0 times an infinite or NaN response would be
      // NaN and spoil a point that does not depend on that vertex.
      if (wv == 0.0) continue;
      const double* row = responses_.rowPtr(t.simplices()(s, v));
      if (wv == 1.0) {
        for (int64_t k = 0; k < K; ++k) f[k * incF] += row[k];
      } else {
        // In one dimension, weights 0.25 and 0.75 with responses 4 and 8 add up to 1 + 6 = 7.
        for (int64_t k = 0; k < K; ++k) f[k * incF] += wv * row[k];
      }
    }
  }
  if (dfdx) {
    Scratch g((d + 1) * d);
    // g has a row per vertex and a column per effective input. The derivative of an output is the
    // sum over the vertices of the weight's gradient times the response there.
    t.barycentric_gradient(s, point, inc, g.data(), d, 1);
    for (int64_t v = 0; v <= d; ++v) {
      const double* row = responses_.rowPtr(t.simplices()(s, v));
      for (int64_t j = 0; j < d; ++j) {
        const double gv = g.data()[v * d + j];
        if (gv == 0.0) continue;
        // The triangulation numbers only the effective inputs, so j is mapped back to the caller's
        // numbering before the gradient is written.
        const int64_t i = effectiveInputs_[j];
        for (int64_t k = 0; k < K; ++k) {
          double& out = order == GradientFMajor ? dfdx[k * lddfdx + i] : dfdx[i * lddfdx + k];
          out += gv == 1.0 ? row[k] : gv * row[k];
        }
      }
    }
  }
  return true;
}

bool PLAFunction::calcFarField(const double* point, int64_t inc, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                               GradientOutputOrder order) const {
  const qhull::Delaunay& t = *triangulation_;
  const int64_t d = t.dimension(), K = responses_.cols;
  // The piece that holds the far field in the direction of the infinite inputs is the one
  // found at a point so far out that the finite inputs no longer move it.
  double scale = 1.0;
  for (int64_t j = 0; j < d; ++j) {
    // Starting from 1 keeps the scale positive even for a triangulation around the origin. With
    // bounds -3 and 5 and a finite input of 10, the scale is 10 and the probe distance 10 * 2^64,
    // unless kFarField is smaller.
    scale = std::max({scale, std::fabs(t.lowerBound()[j]), std::fabs(t.upperBound()[j])});
    if (std::isfinite(point[j * inc])) scale = std::max(scale, std::fabs(point[j * inc]));
  }
  // The product may overflow to infinity for a huge finite input; the minimum then still yields
  // kFarField, so the probe stays finite.
  const double far = std::min(0x1p64 * scale, kFarField);
  Scratch probe(d), base(d);
  for (int64_t j = 0; j < d; ++j) {
    const double v = point[j * inc];
    // Coordinates beyond the limit, infinite or merely huge, are pulled back to it with their sign
    // kept, so the direction of the point survives.
    probe.data()[j] = std::fabs(v) > far ? std::copysign(far, v) : v;
  }
  const int64_t s = t.locate(probe.data(), 1, mode_, qhull::Delaunay::kTolerance, nullptr);
  if (f)
    for (int64_t k = 0; k < K; ++k) f[k * incF] = s < 0 ? kNaN : 0.0;
  if (dfdx) fillGradient(dfdx, lddfdx, order, K, inputCount_, s < 0 ? kNaN : 0.0);
  if (s < 0) return false;
  // The affine piece of s: its value where the infinite inputs sit at the simplex's last
  // vertex, then the slope times each infinite input (a zero slope adds nothing).
  const double* vertex = t.transforms().rowPtr(s) + d * d;
  // Replacing the far coordinates by those of a vertex keeps the barycentric weights finite. The
  // distance left out is added back through the slopes below.
  for (int64_t j = 0; j < d; ++j) base.data()[j] = std::fabs(point[j * inc]) > far ? vertex[j] : point[j * inc];
  Scratch w(d + 1), g((d + 1) * d), slope(K * d);
  t.barycentric_coords(s, base.data(), 1, w.data(), 1);
  t.barycentric_gradient(s, base.data(), 1, g.data(), d, 1);
  // slope has a row per output and a column per effective input; it is cleared because the loop
  // below accumulates into it.
  for (int64_t k = 0; k < K * d; ++k) slope.data()[k] = 0.0;
  for (int64_t v = 0; v <= d; ++v) {
    const double* row = responses_.rowPtr(t.simplices()(s, v));
    for (int64_t j = 0; j < d; ++j)
      for (int64_t k = 0; k < K; ++k) slope.data()[k * d + j] += g.data()[v * d + j] * row[k];
  }
  for (int64_t k = 0; k < K; ++k) {
    if (f) {
      double value = 0.0;
      for (int64_t v = 0; v <= d; ++v) value += w.data()[v] * responses_(t.simplices()(s, v), k);
      for (int64_t j = 0; j < d; ++j) {
        const double v = point[j * inc], a = slope.data()[k * d + j];
        // Without the test for a zero slope, 0 times infinity would turn the value into NaN. For a
        // slope of 2, a vertex at 1 with value 4 and an input of +infinity, the result is 4 + 2 *
        // infinity = infinity. Opposing infinite terms from two inputs still give NaN.
        if (std::fabs(v) > far && a != 0.0) value += a * (v - vertex[j]);
      }
      f[k * incF] = value;
    }
    if (dfdx)
      for (int64_t j = 0; j < d; ++j) {
        const int64_t i = effectiveInputs_[j];
        (order == GradientFMajor ? dfdx[k * lddfdx + i] : dfdx[i * lddfdx + k]) = slope.data()[k * d + j];
      }
  }
  return true;
}

SomeFunction::VariableInfo PLAFunction::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  VariableInfo info;
  info.causality = causality;
  info.index = index;
  info.variability = VariableVariability::Continuous;
  if (causality == VariableCausality::Input) {
    bool effective = false;
    // The effective list is searched in full because nothing requires it to be sorted. An input
    // missing from it cannot influence the result and is reported as neglected.
    for (int64_t j = 0; j < effectiveInputs_.size; ++j) effective = effective || effectiveInputs_[j] == index;
    if (!effective) info.variability = VariableVariability::Neglected;
  }
  return info;
}

SomeFunction* PLAFunction::clone() const {
  return new PLAFunction(inputCount_, effectiveInputs_, responses_, triangulation_, mode_);
}

std::vector<std::shared_ptr<SomeFunction>> PLAFunction::decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                              bool grouped) const {
  std::vector<std::shared_ptr<SomeFunction>> result;
  for (const std::vector<int64_t>& group : outputGroups(outputs, grouped, responses_.cols)) {
    const Matrix columns = outputColumns(responses_, group);
    // Each split model holds the same triangulation through the shared pointer, so only the
    // response columns are specific to it.
    result.emplace_back(new PLAFunction(inputCount_, effectiveInputs_, columns, triangulation_, mode_));
  }
  return result;
}

void PLAFunction::save(vex::qx::IFile* file) const {
  // The sequence from here on is the stored layout: signature, input count, effective inputs,
  // triangulation, responses, mode. loadVersionX must read it in exactly this order.
  beginObjectSave(file, registrationV2.signature);
  const int64_t count = inputCount_;
  vex::qx::ifile::raw_save<int64_t>(file, 1, &count);
  linalg::saveIndexVector(file, effectiveInputs_);
  triangulation_->save(file);
  linalg::saveMatrix(file, responses_);
  const int64_t mode = static_cast<int64_t>(mode_);
  vex::qx::ifile::raw_save<int64_t>(file, 1, &mode);
}

SomeFunction* PLAFunction::loadVersionX(vex::qx::IFile* file, int version) {
  beginObjectLoad(file);
  int64_t inputCount = 0;
  vex::qx::ifile::raw_load<int64_t>(file, 1, &inputCount);
  IndexVector effective;
  linalg::loadIndexVector(file, effective);
  std::shared_ptr<const qhull::Delaunay> t(ObjectLoader<qhull::Delaunay>::load(file));
  Matrix responses;
  // The first layout stores no mode, so its models keep this default.
  qhull::Delaunay::SearchMode mode = qhull::Delaunay::InsideOnly;
  if (version >= 2) {
    linalg::loadMatrix(file, responses);
    int64_t stored = 0;
    vex::qx::ifile::raw_load<int64_t>(file, 1, &stored);
    // The comparison is made on the full 64-bit number, before the cast, so an out-of-range value
    // cannot be narrowed into a valid mode.
    if (stored != qhull::Delaunay::InsideOnly && stored != qhull::Delaunay::Extrapolate)
      QV_THROW(ex::IOStreamReadError());
    mode = static_cast<qhull::Delaunay::SearchMode>(stored);
  } else {
    // Per-simplex affine pieces: the responses at each vertex are the piece of the first
    // non-degenerate simplex (in the current order) that holds it.
    Matrix pieces;
    linalg::loadMatrix(file, pieces);
    const int64_t S = t->simplices().rows, d = t->dimension();
    const std::vector<int64_t>& order = t->legacyOrder();
    const Matrix& points = t->legacyPoints();
    const int64_t P = t->pointCount();
    // S < 1 is tested first so that the remainder and the division by S are never evaluated with
    // zero.
    if (S < 1 || static_cast<int64_t>(order.size()) != S || pieces.cols != d + 1 || pieces.rows % S != 0 ||
        pieces.rows / S < 1 || points.cols != d || points.rows < P)
      QV_THROW(ex::IOStreamReadError());
    // Each simplex has one row per output: 12 rows for 4 simplices mean 3 outputs.
    const int64_t K = pieces.rows / S;
    // NaN marks a point whose responses are still to be computed. A point that no usable simplex
    // holds keeps it.
    responses = Matrix(P, K, kNaN);
    int64_t filled = 0;
    for (int64_t s = 0; s < S && filled < P; ++s) {
      if (!std::isfinite(t->transforms()(s, 0))) continue;
      for (int64_t v = 0; v <= d; ++v) {
        const int64_t p = t->simplices()(s, v);
        // The first output stands for the whole row, since all outputs of a point are filled
        // together. This is what lets the first simplex win at a shared vertex.
        if (!std::isnan(responses(p, 0))) continue;
        for (int64_t k = 0; k < K; ++k) {
          // Pieces follow the older simplex numbering, so order translates the current index s to
          // it before the row is chosen.
          const double* piece = pieces.rowPtr(order[static_cast<std::size_t>(s)] * K + k);
          double value = piece[d];
          // A piece holds d slopes followed by the constant. The piece 2, -1, 5 at the point (3,
          // 4) gives 5 + 6 - 4 = 7.
          for (int64_t j = 0; j < d; ++j) value += piece[j] * points(p, j);
          responses(p, k) = value;
        }
        ++filled;
      }
    }
  }
  try {
    // Both layouts end in the same checks. Arguments refused there can only come from the file, so
    // they are reported as a read error instead of a caller's mistake.
    return create(inputCount, effective, responses, t, mode);
  } catch (const ex::WrongArgumentException&) {
    QV_THROW(ex::IOStreamReadError());
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
