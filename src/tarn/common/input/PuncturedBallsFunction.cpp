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

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <stdexcept>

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

}  // namespace

namespace details {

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
    : InnerModelForwarding(inner), mode_(mode), tree_(tree), balls_(balls), categorical_(categorical) {}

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
    wrongArgument((boost::format("The number of balls center points does not conform the number of balls radius: "
                                 "%1% != %2%") %
                   n % radii.size)
                      .str());
  if (centers.cols != d)
    wrongArgument((boost::format("The balls center point dimensionality does not conform dimensionality of the model "
                                 "input vector: %1% != %2%") %
                   centers.cols % d)
                      .str());
  if (n == 0 || centers.cols == 0) wrongArgument("No domain balls is given.");
  // Leaves address balls by 32-bit indices.
  if (static_cast<uint64_t>(n) > kLargestLeap) wrongArgument("Too many domain balls are given.");
  if (normalization.size != d)
    wrongArgument((boost::format("The normalization vector dimensionality does not conform dimensionality of the "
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
          (boost::format("Invalid categorical variable index is given: %1% not in [0, %2%) range") % index % d).str());

  int64_t badRadii = 0;
  for (int64_t i = 0; i < n; ++i)
    if (!(radii[i] >= 0.0)) ++badRadii;
  if (badRadii > 0)
    wrongArgument((boost::format("%1% point%2% radius %3% negative or NaN") % badRadii % (badRadii > 1 ? "s" : "") %
                   (badRadii > 1 ? "are" : "is"))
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
    wrongArgument(
        (boost::format("Input dimensionality of the inner model given (%1%) does not conform template model (%2%)") %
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
  for (int64_t i = nodes[k]._first; i < static_cast<int64_t>(nodes[k]._last); ++i) {
    const double* c = balls_.rowPtr(i + 1);
    const double r = c[d];
    // The weighted distance never falls below one of its terms, so a single term beyond the
    // radius (or a categorical value other than the centre's) leaves the ball: this box test
    // spares most balls the distance steps below.
    bool boxed = true;
    for (int64_t j = 0; j < d && boxed; ++j) {
      const double xj = x[j * incx];
      boxed = std::isfinite(w[j]) ? !(std::fabs(xj - c[j]) * w[j] > r) : xj == c[j];
    }
    if (!boxed) continue;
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
    if (matches && j == d && r >= g) return mode_ == BallsOnly;
  }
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
  if (count == 0) throw std::out_of_range("The stored search tree of the balls has no node.");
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
