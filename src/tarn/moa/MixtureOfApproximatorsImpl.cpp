// The mixture of approximators: sizes, variable descriptions, validation, evaluation,
// cluster weights, copies and smoothed copies.

#include "tarn/moa/MixtureOfApproximatorsImpl.h"

#include "linalg/Cblas.h"
#include "linalg/Kernels.h"
#include "linalg/LaneDot.h"
#include "linalg/ScaledSquares.h"
#include "tarn/common/input/InnerModelLayer.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/hda/PointLanes.h"
#include "tarn/model/VariableInfo.h"
#include "tarn/moa/MixtureDetails.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;
using linalg::Matrix;
using linalg::Vector;
using moa::Scratch;

namespace {

// The double precision machine epsilon, 2^-52. It is the cut below which a weight counts as
// nothing beside the largest one, and the total at or under which the weights are taken to have
// faded out.
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The rows the triangular solver takes in one block, with no product between blocks.
constexpr int64_t kOneSolverBlock = 256;

// The squared distances of four normalized points at a time to every cluster (the layout
// of blockDistances), each lane through the operations of squaredMahalanobisDistance for a
// factor of one solver block: the differences from the mean, the forward substitution with
// each row's four-lane dot product, and the scaled sum of squares, in which a zero adds
// nothing (the leading zeros the single-point norm skips included). y holds 4 nh doubles.
// Fixed: the dimension as a constant the loops unroll for (0 for any other dimension).
template <int Wide, int Fixed>
QV_LANES_INLINE void clusterDistances(int64_t count, const double* zh, int64_t ldZ, int64_t dimension,
                                      const MixtureOfApproximatorsImpl::Clusters& clusters, double* d2, double* work) {
  // With Fixed above zero the loop bounds are compile-time constants and the dimension argument is
  // ignored, so the two must agree; clusterDistancesOf sees to that.
  const int64_t nh = Fixed > 0 ? Fixed : dimension;
  using model::lanes::kLanes;
  using model::lanes::Lanes4;
  using model::lanes::Mask4;
  const int64_t K = static_cast<int64_t>(clusters.size());
  // A mask with every bit set but the sign bit: the bitwise AND further down turns each lane into
  // its absolute value without a branch.
  const Mask4 magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
  Lanes4* y = reinterpret_cast<Lanes4*>(work);
  // Points go in groups of four. With count = 6 the second group starts at p = 4 and has live = 2:
  // the other two lanes are computed as well, so zh must be readable there, but their results are
  // dropped.
  for (int64_t p = 0; p < count; p += kLanes) {
    const int64_t live = std::min(kLanes, count - p);
    const Lanes4* z = reinterpret_cast<const Lanes4*>(zh + p);
    // The stride between components counted in vectors, so ldZ must be a multiple of four: with
    // ldZ = 8, component i of this group lies 2 i vectors after z.
    const int64_t ld = ldZ / kLanes;
    for (int64_t k = 0; k < K; ++k) {
      // The cluster's arrays in locals, which the stores to the lanes cannot reach.
      const MixtureOfApproximatorsImpl::Cluster& c = clusters[static_cast<std::size_t>(k)];
      const double* const factor = c.covarianceFactor.data;
      const double* const mean = c.mean.data;
      const int64_t ldL = c.covarianceFactor.ld, stride = c.mean.stride;
      for (int64_t i = 0; i < nh; ++i) y[i] = z[i * ld] - mean[i * stride];
      // Solves L y = z - mean in place. Row i reads just the entries y[0 .. i-1], which already
      // hold the solution, so the rows must go in ascending order.
      for (int64_t i = 0; i < nh; ++i) {
        const double* row = factor + i * ldL;
        Lanes4 l0 = {0.0, 0.0, 0.0, 0.0}, l1 = l0, l2 = l0, l3 = l0;
        // The part of the row that fills whole groups of four columns: for i = 6 it is 4, and
        // columns 4 and 5 are added one by one after the four partial sums are joined.
        const int64_t i4 = i & ~int64_t(3);
        int64_t q = 0;
        for (; q < i4; q += 4) {
          l0 += row[q] * y[q];
          l1 += row[q + 1] * y[q + 1];
          l2 += row[q + 2] * y[q + 2];
          l3 += row[q + 3] * y[q + 3];
        }
        // Floating-point addition is not associative, so this grouping is part of the result.
        // Another order would change the last digits and break the match with the single-point
        // distance.
        Lanes4 dot = ((l0 + l1) + l2) + l3;
        for (; q < i; ++q) dot += row[q] * y[q];
        y[i] = (y[i] - dot) / row[i];
      }
      const Lanes4 one = {1.0, 1.0, 1.0, 1.0};
      // Keeps the sum of squares as scale^2 * ssq, with scale the largest magnitude so far, so
      // that squaring can neither overflow nor underflow early. For y = (3, 4): after 3, scale = 3
      // and ssq = 1; after 4, ssq = 1 * 0.75^2 + 1 = 1.5625 and scale = 4, so the norm is 4 * 1.25
      // = 5.
      Lanes4 scale = {0.0, 0.0, 0.0, 0.0}, ssq = one;
      for (int64_t i = 0; i < nh; ++i) {
        const Lanes4 a = reinterpret_cast<Lanes4>(reinterpret_cast<Mask4>(y[i]) & magnitude);
        const Mask4 grows = scale < a;
        // An equal value, infinite ones among them, adds exactly 1 (never inf / inf).
        const Lanes4 down = scale / a, up = a == scale ? one : a / scale;
        const Lanes4 next = grows ? ssq * (down * down) + 1.0 : ssq + up * up;
        // Both branches are computed for all lanes, so a zero entry may have produced 0 / 0 in one
        // of them. Selecting the old ssq here throws that NaN away, while a NaN entry itself still
        // gets through.
        ssq = a == 0.0 ? ssq : next;
        scale = grows ? a : scale;
      }
      for (int64_t l = 0; l < live; ++l) {
        const double delta = scale[l] * std::sqrt(ssq[l]);
        // The norm is formed first and then squared, in the same steps as
        // squaredMahalanobisDistance, so a batch and a single point round alike.
        d2[(p + l) * K + k] = delta * delta;
      }
    }
  }
}

// The kernel for the dimension: unrolled up to eight.
template <int Wide>
QV_LANES_INLINE void clusterDistancesOf(int64_t count, const double* zh, int64_t ldZ, int64_t nh,
                                        const MixtureOfApproximatorsImpl::Clusters& clusters, double* d2,
                                        double* work) {
  switch (nh) {
    case 1:
      return clusterDistances<Wide, 1>(count, zh, ldZ, nh, clusters, d2, work);
    case 2:
      return clusterDistances<Wide, 2>(count, zh, ldZ, nh, clusters, d2, work);
    case 3:
      return clusterDistances<Wide, 3>(count, zh, ldZ, nh, clusters, d2, work);
    case 4:
      return clusterDistances<Wide, 4>(count, zh, ldZ, nh, clusters, d2, work);
    case 5:
      return clusterDistances<Wide, 5>(count, zh, ldZ, nh, clusters, d2, work);
    case 6:
      return clusterDistances<Wide, 6>(count, zh, ldZ, nh, clusters, d2, work);
    case 7:
      return clusterDistances<Wide, 7>(count, zh, ldZ, nh, clusters, d2, work);
    case 8:
      return clusterDistances<Wide, 8>(count, zh, ldZ, nh, clusters, d2, work);
    default:
      return clusterDistances<Wide, 0>(count, zh, ldZ, nh, clusters, d2, work);
  }
}

// The template argument 1 gives this function its own instantiation of the kernel, apart from the
// one clusterDistancesBase uses. blockDistances picks between the two at run time, so their
// signatures must stay identical.
QV_LANES_WIDE void clusterDistancesWide(int64_t count, const double* zh, int64_t ldZ, int64_t nh,
                                        const MixtureOfApproximatorsImpl::Clusters& clusters, double* d2,
                                        double* work) {
  clusterDistancesOf<1>(count, zh, ldZ, nh, clusters, d2, work);
}

void clusterDistancesBase(int64_t count, const double* zh, int64_t ldZ, int64_t nh,
                          const MixtureOfApproximatorsImpl::Clusters& clusters, double* d2, double* work) {
  clusterDistancesOf<0>(count, zh, ldZ, nh, clusters, d2, work);
}

// For faults of the mixture as a whole. It does not return, so the checks in validate may rely on
// the earlier ones having held.
[[noreturn]] void invalidProblem(const std::string& message) {
  QV_THROW(ex::InvalidProblem() << ex::ErrMessage(message));
}

// For faults of one cluster, which are reported with a different exception type from those of the
// whole mixture.
[[noreturn]] void invalidCluster(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

}  // namespace

// Sets nothing but the model type. The normalizer and the clusters have to be in place before
// evaluation, which dereferences them without a test; validate is the check for that.
MixtureOfApproximatorsImpl::MixtureOfApproximatorsImpl(ModelType type) : modelType_(type) {}
MixtureOfApproximatorsImpl::MixtureOfApproximatorsImpl(const MixtureOfApproximatorsImpl&) = default;
MixtureOfApproximatorsImpl::~MixtureOfApproximatorsImpl() = default;

// Zero without a low-fidelity model, so that callers can add or subtract the count without a test
// of their own.
int64_t MixtureOfApproximatorsImpl::lowFidelitySize() const {
  return lowFidelityModel_ ? lowFidelityModel_->sizeF() : 0;
}

// The first active cluster decides, then the first disabled one, so a mixture whose clusters have
// all been filtered out still knows its output size. That the other models agree is checked by
// validate, not here.
int64_t MixtureOfApproximatorsImpl::sizeF() const {
  if (!clusters_.empty()) return clusters_.front().model->sizeF();
  if (!disabledClusters_.empty()) return disabledClusters_.front().model->sizeF();
  return lowFidelityModel_ ? lowFidelityModel_->sizeF() : 0;
}

// The normalizer works on the cluster test point, not on x. When the low-fidelity outputs are part
// of that point they must be taken off again: a normalizer of size 5 with 2 low-fidelity outputs
// means 3 inputs. With an encoder the normalizer sees encoded values, so the encoder's own input
// size counts.
int64_t MixtureOfApproximatorsImpl::sizeX() const {
  if (inputsEncodingModel_) return inputsEncodingModel_->sizeX();
  const int64_t N = inputNormalizer_ ? inputNormalizer_->size() : 0;
  return lowFidelityInTestPoint() ? N - lowFidelitySize() : N;
}

SomeFunction::VariableInfo MixtureOfApproximatorsImpl::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  if (causality == VariableCausality::Input) {
    VariableInfo info = inputsEncodingModel_ ? inputsEncodingModel_->variableInfo(causality, index)
                                             : inputNormalizer_->variableInfo(causality, index, false, nullptr);
    // The low-fidelity model takes the same x, so what it knows about an input is merged in even
    // if the clusters do not use its values.
    if (lowFidelityModel_) info = unionVariableInfo(info, lowFidelityModel_->variableInfo(causality, index));
    return info;
  }
  if (causality != VariableCausality::Output) QV_THROW(ex::NotImplementedException());
  VariableInfo info;
  info.causality = causality;
  // Neglected is the starting point of the union: an output that no contributing model describes
  // otherwise keeps it.
  info.variability = VariableVariability::Neglected;
  info.index = index;
  if (boosting()) {
    const SomeFunction& base = smoothedLowFidelityModel_ ? *smoothedLowFidelityModel_ : *lowFidelityModel_;
    info = unionVariableInfo(info, base.variableInfo(causality, index));
  }
  for (const Cluster& c : clusters_) {
    // Continuous is taken as final, so the remaining clusters need not be asked. Disabled clusters
    // are left out because they do not take part in the output.
    if (info.variability == VariableVariability::Continuous) break;
    info = unionVariableInfo(info, c.model->variableInfo(causality, index));
  }
  return info;
}

// The order of the checks matters: the normalizer and the presence of a model are settled first,
// because the size computations and the dereferences further down depend on them.
void MixtureOfApproximatorsImpl::validate() const {
  if (!inputNormalizer_) invalidProblem("No input normalization parameters given");
  if (clusters_.empty() && disabledClusters_.empty())
    invalidProblem("There are no approximators in a mixture of approximators");
  // Filtering may disable every cluster. The values then come from the low-fidelity model alone,
  // so there must be one.
  if (clusters_.empty() && !lowFidelityModel_)
    invalidProblem("Either low fidelity model or non-degenerated mixture of approximators must be given");
  const int64_t m = sizeF();
  // Evaluation reads m low-fidelity values wherever that model takes part, so a different
  // count is refused whatever the usage bits say.
  if (lowFidelityModel_ &&
      (lowFidelityModel_->sizeF() != m || (smoothedLowFidelityModel_ && smoothedLowFidelityModel_->sizeF() != m)))
    invalidProblem(
        (qv::toolbox::text::classicFormat("The low fidelity model output dimensionality differs from the MoA output "
                                          "dimensionality: %2% != %1%") %
         m % lowFidelityModel_->sizeF())
            .str());
  // The cluster test point must be what the normalizer normalizes.
  const int64_t N = inputNormalizer_->size(), q = lowFidelityInTestPoint() ? lowFidelitySize() : 0;
  // With an encoder the size must match exactly: 6 encoded values and 2 low-fidelity outputs need
  // a normalizer of size 8. Without one, the normalizer itself defines the input size as N - q, so
  // all that can be asked is that at least one input remains.
  if (inputsEncodingModel_ ? N != inputsEncodingModel_->sizeF() + q : N <= q)
    invalidProblem(
        (qv::toolbox::text::classicFormat("Invalid dimensionality of the input normalization: %1% (%2% expected)") % N %
         (inputsEncodingModel_ ? std::to_string(inputsEncodingModel_->sizeF() + q) : "more than " + std::to_string(q)))
            .str());
  // The low-fidelity model is evaluated at x itself, before any encoding, so its input size is
  // compared with sizeX and not with the normalizer.
  if (lowFidelityModel_ && lowFidelityModel_->sizeX() != sizeX())
    invalidProblem((qv::toolbox::text::classicFormat(
                        "Invalid dimensionality of the low fidelity model input: %1% (%2% expected)") %
                    lowFidelityModel_->sizeX() % sizeX())
                       .str());
  // Each pair maps an input to its place in the encoded point. The last q places belong to the
  // low-fidelity outputs and are out of bounds here. completeWeightsGradient indexes with these
  // pairs without checking them.
  for (const auto& [input, position] : unencodedInputs_)
    if (input < 0 || input >= sizeX() || position < 0 || position >= N - q)
      invalidProblem("Given model does not perform categorical inputs encoding");
  // Disabled clusters are checked too, since filtering may bring them back. Their numbers in the
  // messages continue after the active ones: with 3 active clusters, the first disabled one is #3.
  for (std::size_t i = 0; i < clusters_.size(); ++i) validateSingleCluster(i, clusters_[i]);
  for (std::size_t i = 0; i < disabledClusters_.size(); ++i)
    validateSingleCluster(clusters_.size() + i, disabledClusters_[i]);
}

// Dimension checks run only against the parts that are already set, so a cluster can be checked
// before the normalizer or the encoder is known. The model pointer is tested first because all
// later checks read through it.
void MixtureOfApproximatorsImpl::validateSingleCluster(uint64_t index, const Cluster& cluster) const {
  if (!cluster.model)
    invalidCluster((qv::toolbox::text::classicFormat("NULL pointer to the approximator #%1% given") % index).str());
  if (inputNormalizer_ || inputsEncodingModel_) {
    // In Forward mode the local models take x followed by the low-fidelity outputs: with 3 inputs
    // and 2 such outputs, a local model must accept 5.
    const int64_t expected = sizeX() + (lowFidelityForward() ? lowFidelitySize() : 0);
    if (cluster.model->sizeX() != expected)
      invalidCluster((qv::toolbox::text::classicFormat(
                          "Invalid dimensionality of the input of the approximator #%1%: %2% != %3% ") %
                      index % cluster.model->sizeX() % expected)
                         .str());
  }
  if (inputNormalizer_) {
    // Mean and covariance factor live in the space of the components the normalizer keeps, which
    // may be smaller than its full size.
    const int64_t nh = inputNormalizer_->usedSize();
    if (cluster.mean.size != nh)
      invalidCluster((qv::toolbox::text::classicFormat(
                          "Invalid dimensionality of the cluster #%1% mean value: %2% (%3% expected)") %
                      index % cluster.mean.size % nh)
                         .str());
    if (cluster.covarianceFactor.rows != nh || cluster.covarianceFactor.cols != nh)
      invalidCluster(
          (qv::toolbox::text::classicFormat("Invalid dimensionality of the covariance matrix #%1%: %2%-by-%3% "
                                            "(%4%-by-%4% matrix expected)") %
           index % cluster.covarianceFactor.rows % cluster.covarianceFactor.cols % nh)
              .str());
  }
  // Called from validate, index 0 is the very cluster sizeF takes its answer from, so comparing it
  // would prove nothing.
  if (index > 0 && cluster.model->sizeF() != sizeF())
    invalidCluster((qv::toolbox::text::classicFormat(
                        "The output dimensionality (%2%) of the approximator #%1% doesn't conform to the "
                        "output vector normalization algorithm (%3%)") %
                    index % cluster.model->sizeF() % sizeF())
                       .str());
}

// The result is the weighted sum of the local models, and when boosting the average of that sum
// and the low-fidelity value. For a base of 2, weights 0.25 and 0.75 and local values 4 and 8, the
// sum is 7 and the result (2 + 7) / 2 = 4.5. Either f or dfdx may be null. calcBlock repeats these
// steps for many points, so a change here has to be made there as well.
bool MixtureOfApproximatorsImpl::calc(const double* x, int64_t ldx, double* f, int64_t ldf, double* dfdx, int64_t lddf,
                                      GradientOutputOrder order) const {
  if (!x) moa::nullInput();
  if (dfdx) moa::checkGradientOrder(order);
  const int64_t n = sizeX(), m = sizeF(), K = static_cast<int64_t>(clusters_.size());
  const auto fail = [&] {
    layer::fillNaNResults(n, m, f, ldf, dfdx, lddf, order);
    return false;
  };
  // With no active cluster the low-fidelity model is the whole answer. It is returned as it is,
  // without the halving that a boosting mixture applies further down.
  if (K == 0) {
    const SomeFunction* g = smoothedLowFidelityModel_ ? smoothedLowFidelityModel_.get() : lowFidelityModel_.get();
    if (g && g->calc(x, ldx, f, ldf, dfdx, lddf, order)) return true;
    return fail();
  }
  const bool gradient = dfdx != nullptr, inTest = lowFidelityInTestPoint(), forward = lowFidelityForward();
  // The last argument asks for the low-fidelity values as the base of the sum. They are not needed
  // for that when a smoothed model supplies the base instead.
  moa::EvaluationPoints points(*this, x, ldx, gradient, boosting() && !smoothedLowFidelityModel_);
  if (!points.ok) return fail();
  const Matrix& D = points.D;
  const int64_t nl = points.localSize;

  // The weights.
  Scratch w(K), Ws(gradient ? K * n : 0);
  // W is a view of the scratch memory in Ws. An empty matrix is the signal to calculateWeights
  // that no gradient is wanted.
  Matrix W = gradient ? Matrix(K, n, Ws.data(), n) : Matrix();
  if (f || gradient) {
    // A single cluster without boosting has weight 1 everywhere, so the distances can be skipped.
    // When boosting even one cluster goes through the weights, because they may come out as zero
    // and leave the base alone.
    if (boosting() || K >= 2) {
      calculateWeights(points.z, points.incZ, w.data(), 1, W, inTest ? D : Matrix());
    } else {
      w[0] = 1.0;
      if (gradient) W.fill(0.0);
    }
  }

  // The base of the result.
  if (smoothedLowFidelityModel_) {
    if (!smoothedLowFidelityModel_->calc(x, ldx, f, ldf, dfdx, lddf, order)) return false;
  } else {
    const bool base = boosting();
    if (f)
      for (int64_t i = 0; i < m; ++i) f[i * ldf] = base ? points.lowFidelity[i] : 0.0;
    if (gradient)
      for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j) moa::at(dfdx, lddf, order, i, j) = base ? D(i, j) : 0.0;
  }
  // With neither output asked for, the call only tells whether the point can be evaluated, and the
  // local models are not run.
  if (!f && !gradient) return true;

  Scratch v(m), Gs(gradient ? m * nl : 0);
  bool someActive = false;
  for (int64_t k = 0; k < K; ++k) {
    const double wk = w[k];
    // Negligible weights have been set to exactly zero, so this test spares the evaluation of
    // clusters that would add nothing.
    if (wk == 0.0) continue;
    if (!clusters_[static_cast<std::size_t>(k)].model->calc(points.local, points.incLocal, v.data(), 1,
                                                            gradient ? Gs.data() : nullptr, nl, GradientFMajor))
      continue;
    // A local model that fails is left out of the sum and the other weights are not rescaled. This
    // flag records that at least one cluster did contribute.
    someActive = true;
    if (f)
      for (int64_t i = 0; i < m; ++i) f[i * ldf] += wk * v[i];
    if (!gradient) continue;
    double* G = Gs.data();
    // In Forward mode the last inputs of the local model are themselves functions of x. Their
    // columns have to be carried over to the n real inputs by the chain rule, with D, before the
    // sum below reads the first n columns.
    if (forward) moa::foldLowFidelityColumns(G, m, n, D);
    // The product rule: the gradient of w_k v_k is w_k times the local gradient plus v_k times the
    // gradient of the weight.
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < n; ++j) moa::at(dfdx, lddf, order, i, j) += wk * G[i * nl + j] + v[i] * W(k, j);
  }
  // If no cluster contributed, the base stands unhalved; averaging it with an empty sum would
  // wrongly cut it to half.
  if (boosting() && someActive) {
    if (f)
      for (int64_t i = 0; i < m; ++i) f[i * ldf] *= 0.5;
    if (gradient)
      for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j) moa::at(dfdx, lddf, order, i, j) *= 0.5;
  }
  return true;
}

bool MixtureOfApproximatorsImpl::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                           int64_t ldF, int64_t incF) const {
  // Without clusters or outputs there is nothing to share out: the point calls.
  if (clusters_.empty() || !f || count <= 0) return SomeFunction::calcBatch(count, x, ldX, incX, f, ldF, incF);
  if (!x) moa::nullInput();
  // Limits the memory calcBlock takes at a time: a thread that gets 600 points handles them as
  // blocks of 256, 256 and 88.
  constexpr int64_t kBlock = 256;
  // Threads only ever clear this flag, so it does not matter which of them comes first and relaxed
  // stores are enough. Each block writes only the output rows of its own points.
  std::atomic<bool> valid(true);
  par::parallelFor(
      count,
      [&](int64_t begin, int64_t end) {
        for (int64_t first = begin; first < end; first += kBlock)
          if (!calcBlock(std::min(kBlock, end - first), x + first * ldX, ldX, incX, f + first * ldF, ldF, incF))
            valid.store(false, std::memory_order_relaxed);
      },
      par::planStaticParFor(count, 0));
  return valid.load();
}

// Does in three passes what calc does point by point: prepare every point, turn the distances of
// all points into weights, then run each cluster's model over the points that need it. It returns
// false if some point failed, but the other points still get their values.
bool MixtureOfApproximatorsImpl::calcBlock(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                           int64_t ldF, int64_t incF) const {
  const int64_t n = sizeX(), m = sizeF(), K = static_cast<int64_t>(clusters_.size());
  const bool base = boosting();
  const int64_t nl = lowFidelityForward() ? n + lowFidelitySize() : n;
  const bool weighted = base || K >= 2;
  // ldZ is count rounded up to a multiple of four, as the distance kernel requires: 6 points give
  // (6 + 3) / 4 * 4 = 8.
  const int64_t nh = inputNormalizer_->usedSize(), ldZ = (count + 3) / 4 * 4;
  // Per point: its weights (K), its local input (nl) and a place for it among the points a
  // cluster evaluates, its values there (m), the normalized cluster test points
  // (component-major, four points to a vector; the points that fail and the lanes past the
  // last point hold zeros) and their squared distances to the clusters (K); all written
  // before they are read. Then whether a point goes on to the clusters and whether some
  // local model gave it values.
  const int64_t perPoint = 2 * K + 2 * nl + m;
  // One allocation for all work arrays, left uninitialized. For K = 3, nl = 2, m = 1, nh = 2 and 6
  // points it holds 11 * 6 + 2 * 8 = 82 doubles. The pointers below must cut it up in step with
  // perPoint, or the arrays overlap.
  std::unique_ptr<double[]> arena(new double[static_cast<std::size_t>(perPoint * count + nh * ldZ)]);
  double* const weights = arena.get();
  double* const local = weights + count * K;
  double* const gathered = local + count * nl;
  double* const values = gathered + count * nl;
  double* const distances = values + count * m;
  double* const normalized = distances + count * K;
  for (int64_t i = 0; i < nh; ++i)
    for (int64_t p = count; p < ldZ; ++p) normalized[i * ldZ + p] = 0.0;
  std::vector<int64_t> picked(static_cast<std::size_t>(count));
  std::vector<char> live(static_cast<std::size_t>(count), 0), active(static_cast<std::size_t>(count), 0);
  bool valid = true;
  Matrix none;
  for (int64_t p = 0; p < count; ++p) {
    const double* xp = x + p * ldX;
    double* fp = f + p * ldF;
    moa::EvaluationPoints points(*this, xp, incX, false, base && !smoothedLowFidelityModel_);
    if (!points.ok) {
      layer::fillNaNResults(n, m, fp, incF, nullptr, 0, GradientFMajor);
      // The distance kernel still runs over the slot of a failed point, so it needs defined values
      // there; the point stays marked as not live and its distances are never turned into weights.
      for (int64_t i = 0; i < nh; ++i) normalized[i * ldZ + p] = 0.0;
      valid = false;
      continue;
    }
    if (weighted)
      inputNormalizer_->apply(points.z, points.incZ, normalized + p, ldZ);
    else
      weights[p * K] = 1.0;
    if (smoothedLowFidelityModel_) {
      if (!smoothedLowFidelityModel_->calc(xp, incX, fp, incF, nullptr, 0, GradientFMajor)) {
        valid = false;
        continue;
      }
    } else {
      for (int64_t i = 0; i < m; ++i) fp[i * incF] = base ? points.lowFidelity[i] : 0.0;
    }
    // The inputs are copied because points may own the memory they lie in and goes away at the end
    // of this pass. The copy also gives each point a dense row of nl values, which calcBatch takes
    // with stride 1.
    for (int64_t j = 0; j < nl; ++j) local[p * nl + j] = points.local[j * points.incLocal];
    live[static_cast<std::size_t>(p)] = 1;
  }
  if (weighted) {
    blockDistances(count, normalized, ldZ, distances);
    for (int64_t p = 0; p < count; ++p)
      if (live[static_cast<std::size_t>(p)])
        weightsFromDistances(distances + p * K, normalized + p, ldZ, weights + p * K, 1, nullptr, none, none);
  }
  // Each cluster's model over the points that weigh it, added in the order of the clusters
  // as calc adds them.
  for (int64_t k = 0; k < K; ++k) {
    // Collects the points for this cluster. If point 1 of 5 has weight zero here, picked becomes
    // 0, 2, 3, 4, and entry c of values belongs to point picked[c], not to point c.
    int64_t picks = 0;
    for (int64_t p = 0; p < count; ++p)
      if (live[static_cast<std::size_t>(p)] && weights[p * K + k] != 0.0) picked[static_cast<std::size_t>(picks++)] = p;
    if (picks == 0) continue;
    // Where every point weighs the cluster its model takes the local inputs as they are.
    const double* inputs = local;
    if (picks < count) {
      for (int64_t c = 0; c < picks; ++c)
        std::copy_n(local + picked[static_cast<std::size_t>(c)] * nl, nl, gathered + c * nl);
      inputs = gathered;
    }
    const SomeFunction& model = *clusters_[static_cast<std::size_t>(k)].model;
    // A batch with a failed point is taken again point by point, which tells which points
    // the cluster skips.
    const bool all = model.calcBatch(picks, inputs, nl, 1, values, m, 1);
    for (int64_t c = 0; c < picks; ++c) {
      double* v = values + c * m;
      if (!all && !model.calc(inputs + c * nl, 1, v, 1, nullptr, 0, GradientFMajor)) continue;
      const int64_t p = picked[static_cast<std::size_t>(c)];
      const double wk = weights[p * K + k];
      double* fp = f + p * ldF;
      for (int64_t i = 0; i < m; ++i) fp[i * incF] += wk * v[i];
      active[static_cast<std::size_t>(p)] = 1;
    }
  }
  // Only points that got a value from at least one cluster are averaged with the base, as in calc.
  if (base)
    for (int64_t p = 0; p < count; ++p)
      if (active[static_cast<std::size_t>(p)])
        for (int64_t i = 0; i < m; ++i) f[p * ldF + i * incF] *= 0.5;
  return valid;
}

// Derives from x the point the weights are computed at (z) and the point the local models take
// (local). Both start as views of x and are redirected to own memory only when something must be
// encoded or appended, so x has to outlive the object. ok becomes false when the encoder or the
// low-fidelity model fails.
moa::EvaluationPoints::EvaluationPoints(const MixtureOfApproximatorsImpl& mixture, const double* x, int64_t ldx,
                                        bool gradient, bool lowFidelityForBase)
    : z(x),
      incZ(ldx),
      local(x),
      incLocal(ldx),
      lowFidelity(mixture.lowFidelityModel() ? mixture.lowFidelityModel()->sizeF() : 0),
      testPoint_(0),
      gradient_(0),
      extended_(0) {
  const SomeFunction* encoding = mixture.inputsEncodingModel().get();
  const SomeFunction* lf = mixture.lowFidelityModel().get();
  const unsigned usage = mixture.lowFidelityUsage();
  const bool inTest = lf && !(usage & MixtureOfApproximators::IgnoreClustering);
  const bool forward = lf && (usage & MixtureOfApproximators::Forward);
  const int64_t n = mixture.sizeX(), q = lf ? lf->sizeF() : 0, nE = encoding ? encoding->sizeF() : n;
  localSize = forward ? n + q : n;
  // Sized at once for the low-fidelity values that are appended later, since z is set to point
  // into this memory before they are known.
  testPoint_.resize(nE + (inTest ? q : 0));
  if (encoding) {
    // The encoder is asked for values only, without a gradient. This is why weight gradients exist
    // just for the inputs listed as unencoded.
    if (!encoding->calc(x, ldx, testPoint_.data(), 1, nullptr, 1, GradientFMajor)) {
      ok = false;
      return;
    }
    z = testPoint_.data();
    incZ = 1;
  } else if (inTest) {
    // x is copied even though nothing is encoded, because the low-fidelity outputs have to follow
    // it in one contiguous array.
    for (int64_t j = 0; j < n; ++j) testPoint_[j] = x[j * ldx];
    z = testPoint_.data();
    incZ = 1;
  }
  // The low-fidelity model may be costly, so it runs only if its values go into the test point,
  // the local input or the base, and then once for all three.
  if (!lf || !(inTest || forward || lowFidelityForBase)) return;
  gradient_.resize(gradient ? q * n : 0);
  if (!lf->calc(x, ldx, lowFidelity.data(), 1, gradient ? gradient_.data() : nullptr, n, GradientFMajor)) {
    ok = false;
    return;
  }
  if (gradient) D = Matrix(q, n, gradient_.data(), n);
  if (inTest)
    for (int64_t r = 0; r < q; ++r) testPoint_[nE + r] = lowFidelity[r];
  if (!forward) return;
  extended_.resize(localSize);
  // The local input in Forward mode: for x = (a, b) and one low-fidelity output c it is (a, b, c).
  for (int64_t j = 0; j < n; ++j) extended_[j] = x[j * ldx];
  for (int64_t r = 0; r < q; ++r) extended_[n + r] = lowFidelity[r];
  local = extended_.data();
  incLocal = 1;
}

// Solves L y = point - mean and returns |y|^2, which avoids inverting the covariance L L^T. If g
// is given it ends up holding the inverse covariance times (point - mean), half the gradient of
// the distance. With L = ((2, 0), (1, 1)) and a difference of (2, 3): y = (1, 2), the distance is
// 5 and g = (-0.5, 2).
double MixtureOfApproximatorsImpl::squaredMahalanobisDistance(const double* point, const Vector& mean, const Matrix& L,
                                                              double* g, int64_t incG) {
  const int64_t nh = mean.size;
  Scratch r(g ? 0 : nh);
  double* y = g ? g : r.data();
  const int64_t inc = g ? incG : 1;
  // A factor of one block of the triangular solver is solved here by the same forward
  // substitution (each row's dot product in the solver's four-lane order), without its
  // set-up per call; the usual unit stride is a constant of its own loop.
  const auto distance = [&](auto step) {
    for (int64_t i = 0; i < nh; ++i) y[i * step] = point[i] - mean.data[i * mean.stride];
    if (nh <= kOneSolverBlock) {
      for (int64_t i = 0; i < nh; ++i) {
        const double* row = L.data + i * L.ld;
        y[i * step] = (y[i * step] - linalg::details::laneDot(i, row, 1, y, step)) / row[i];
      }
    } else {
      linalg::details::solveTriangular(linalg::CblasRowMajor, linalg::CblasLower, linalg::CblasNoTrans,
                                       linalg::CblasNonUnit, nh, L.data, L.ld, y, step);
    }
    return linalg::details::scaledNorm(nh, y, step);
  };
  const double delta = inc == 1 ? distance(std::integral_constant<int64_t, 1>()) : distance(inc);
  // This second solve overwrites y, which lies in g, so it has to come after the norm has been
  // taken.
  if (g)
    linalg::details::solveTriangular(linalg::CblasRowMajor, linalg::CblasLower, linalg::CblasTrans,
                                     linalg::CblasNonUnit, nh, L.data, L.ld, g, incG);
  return delta * delta;
}

// Writes the distance of point p to cluster k to d2[p * K + k], for the unused slots of failed
// points as well. Dimensions beyond one solver block take the single-point routine, whose solver
// then works in several blocks.
void MixtureOfApproximatorsImpl::blockDistances(int64_t count, const double* zh, int64_t ldZ, double* d2) const {
  const int64_t nh = inputNormalizer_->usedSize(), K = static_cast<int64_t>(clusters_.size());
  if (nh <= kOneSolverBlock) {
    Scratch work(model::lanes::kLanes * nh);
    (model::lanes::wideUnit() ? clusterDistancesWide : clusterDistancesBase)(count, zh, ldZ, nh, clusters_, d2,
                                                                             work.data());
    return;
  }
  Scratch point(nh);
  for (int64_t p = 0; p < count; ++p) {
    // The points are stored component by component, so one point is spread out with stride ldZ and
    // has to be gathered into a dense vector first.
    for (int64_t i = 0; i < nh; ++i) point[i] = zh[i * ldZ + p];
    for (int64_t k = 0; k < K; ++k) {
      const Cluster& c = clusters_[static_cast<std::size_t>(k)];
      d2[p * K + k] = squaredMahalanobisDistance(point.data(), c.mean, c.covarianceFactor, nullptr, 1);
    }
  }
}

// Shares in proportion to the first weight parameter, the limit to fall back on when no distance
// can tell the clusters apart: parameters 1 and 3 give 0.25 and 0.75. Their sum must not be zero.
Vector MixtureOfApproximatorsImpl::extrapolationWeights() const {
  const int64_t K = static_cast<int64_t>(clusters_.size());
  double sum = 0.0;
  for (const Cluster& c : clusters_) sum += c.weightParameters[0];
  Vector w(K);
  for (int64_t k = 0; k < K; ++k) w[k] = clusters_[static_cast<std::size_t>(k)].weightParameters[0] / sum;
  return w;
}

// The single-point way to the weights: normalize, measure the distance to each cluster, then hand
// over to weightsFromDistances, which calcBlock calls directly with its own distances. Row k of Gs
// receives the inverse covariance times the distance from mean k, the raw material of the
// gradient.
void MixtureOfApproximatorsImpl::calculateWeights(const double* z, int64_t incZ, double* w, int64_t incW, Matrix& W,
                                                  const Matrix& D) const {
  const bool gradient = W.rows > 0 && W.cols > 0;
  const StdDataNormalizer& normalizer = *inputNormalizer_;
  const int64_t nh = normalizer.usedSize(), K = static_cast<int64_t>(clusters_.size());
  Scratch zh(nh), Gs(gradient ? K * nh : 0), d2(K);
  normalizer.apply(z, incZ, zh.data(), 1);
  for (int64_t k = 0; k < K; ++k) {
    const Cluster& c = clusters_[static_cast<std::size_t>(k)];
    d2[k] =
        squaredMahalanobisDistance(zh.data(), c.mean, c.covarianceFactor, gradient ? Gs.data() + k * nh : nullptr, 1);
  }
  weightsFromDistances(d2.data(), zh.data(), 1, w, incW, gradient ? Gs.data() : nullptr, W, D);
}

// Computes d2_k - d2_r without subtracting two large distances, which far away would lose the
// digits that tell the clusters apart. If G is given, its rows are overwritten with u_k - u_r,
// where u is the inverse covariance times the offset from the mean; ur must therefore be a
// separate copy of row r.
void MixtureOfApproximatorsImpl::distanceDifferences(const double* zh, int64_t incZh, int64_t r, double* difference,
                                                     const double* ur, double* G) const {
  const int64_t nh = inputNormalizer_->usedSize(), K = static_cast<int64_t>(clusters_.size());
  const Cluster& base = clusters_[static_cast<std::size_t>(r)];
  const Matrix& Lr = base.covarianceFactor;
  const Vector& mr = base.mean;
  // y = Lr^-1 (zh - mean_r), then for cluster k with its factor L: Lk (yk - y) = (mean_r -
  // mean_k) + (Lr - Lk) y, d2_k - d2_r = (yk - y) . (yk + y), and Lk^T (uk - ur) = (yk - y) +
  // (Lr - Lk)^T ur.
  Scratch y(nh), t(nh);
  for (int64_t i = 0; i < nh; ++i) {
    double sum = zh[i * incZh] - mr.data[i * mr.stride];
    for (int64_t j = 0; j < i; ++j) sum -= Lr.data[i * Lr.ld + j] * y[j];
    y[i] = sum / Lr.data[i * Lr.ld + i];
  }
  for (int64_t k = 0; k < K; ++k) {
    double* row = G ? G + k * nh : nullptr;
    if (k == r) {
      // The reference cluster's difference is exactly zero by definition, not merely up to
      // rounding.
      difference[k] = 0.0;
      if (row)
        for (int64_t i = 0; i < nh; ++i) row[i] = 0.0;
      continue;
    }
    const Cluster& c = clusters_[static_cast<std::size_t>(k)];
    const Matrix& L = c.covarianceFactor;
    for (int64_t i = 0; i < nh; ++i) {
      double sum = mr.data[i * mr.stride] - c.mean.data[i * c.mean.stride];
      for (int64_t j = 0; j <= i; ++j) sum += (Lr.data[i * Lr.ld + j] - L.data[i * L.ld + j]) * y[j];
      for (int64_t j = 0; j < i; ++j) sum -= L.data[i * L.ld + j] * t[j];
      t[i] = sum / L.data[i * L.ld + i];
    }
    double d = 0.0;
    // The sum of (yk - y)(yk + y), with yk = y + t. In one dimension with unit factors, zh = 10,
    // mean_r = 0 and mean_k = 1: y = 10, t = -1 and d = -1 * (20 - 1) = -19, which is 81 - 100.
    for (int64_t i = 0; i < nh; ++i) d += t[i] * (2.0 * y[i] + t[i]);
    difference[k] = d;
    if (!row) continue;
    // Back substitution with the transposed factor, so it runs from the last component to the
    // first: row i needs the entries after it.
    for (int64_t back = 0; back < nh; ++back) {
      const int64_t i = nh - 1 - back;
      double sum = t[i];
      for (int64_t j = i; j < nh; ++j) sum += (Lr.data[j * Lr.ld + i] - L.data[j * L.ld + i]) * ur[j];
      for (int64_t j = i + 1; j < nh; ++j) sum -= L.data[j * L.ld + i] * row[j];
      row[i] = sum / L.data[i * L.ld + i];
    }
  }
}

// Turns distances into weights that sum to 1: raw weights, a cut of the negligible ones, a second
// route through logarithms if the total is too small, and fixed weights if that fails too. With a
// gradient, Gs must hold the rows written by squaredMahalanobisDistance; they are overwritten on
// the way. The normalized point zh is needed only for the route through logarithms.
void MixtureOfApproximatorsImpl::weightsFromDistances(const double* distances, const double* zh, int64_t incZh,
                                                      double* w, int64_t incW, double* Gs, Matrix& W,
                                                      const Matrix& D) const {
  const bool gradient = W.rows > 0 && W.cols > 0;
  const int64_t nh = inputNormalizer_->usedSize(), K = static_cast<int64_t>(clusters_.size()), n = sizeX();
  const bool probability = modelType_ == MixtureOfApproximators::Probability;
  Scratch s(gradient ? nh : 0), shift(probability ? 0 : K);
  for (int64_t k = 0; k < K; ++k) {
    const Cluster& c = clusters_[static_cast<std::size_t>(k)];
    const double d2 = distances[k];
    if (probability) {
      w[k * incW] = c.weightParameters[0] * std::exp(-d2);
    } else {
      // u falls linearly from 1 at the first parameter to -1 at the second, and the weight follows
      // it smoothly. For parameters 1 and 3, a distance of 2 gives u = 0 and weight 0.5, and a
      // distance of 1 gives u = 1 and about 0.88. Equal parameters would divide by zero.
      const double u = 1.0 - 2.0 * (d2 - c.weightParameters[0]) / (c.weightParameters[1] - c.weightParameters[0]);
      shift[k] = u;
      w[k * incW] = 0.5 * (std::tanh(u) + 1.0);
    }
  }
  // Negligible weights are cut: probability weights relative to the largest one, so that a
  // cluster's share never jumps, sigmoid weights (at most 1) against the precision.
  double largest = probability ? 0.0 : 1.0;
  if (probability)
    for (int64_t k = 0; k < K; ++k) largest = w[k * incW] > largest ? w[k * incW] : largest;
  // Zeroes the weights below the cut and returns the sum of the rest, formed as K times their
  // running mean: for 0.2 and 0.4 the mean goes 0.2, 0.3 and the total is 0.6.
  const auto cutAndTotal = [&](double cut) {
    for (int64_t k = 0; k < K; ++k)
      if (w[k * incW] < cut) w[k * incW] = 0.0;
    double mean = 0.0;
    for (int64_t k = 0; k < K; ++k) mean += (w[k * incW] - mean) / static_cast<double>(k + 1);
    return static_cast<double>(K) * mean;
  };
  double total = cutAndTotal(kEpsilon * largest);
  // Far from every cluster the weights fade: probability weights below the precision, sigmoid
  // weights to where the hyperbolic tangent keeps too few of their digits. The same shares then
  // come from the logarithms relative to the largest weight's cluster r, their differences
  // from those of the distances, so that the shares stay those of the clusters' positions
  // where the distances themselves no longer hold the means.
  const bool faint = probability ? total <= kEpsilon : total < kFaintSigmoidTotal;
  // Tells the gradient code further down that the rows of Gs have already been multiplied by their
  // factors, so that this is not done twice.
  bool fromLogarithms = false;
  if (faint) {
    Scratch logWeight(K);
    // The factor b in u = 1 - b (d2 - q1), where q1 is the first weight parameter.
    const auto slope = [&](int64_t k) {
      const Cluster& c = clusters_[static_cast<std::size_t>(k)];
      return 2.0 / (c.weightParameters[1] - c.weightParameters[0]);
    };
    // Logarithms stay finite where the weights themselves underflow: a distance of 800 makes
    // exp(-800) zero, while its logarithm is simply -800 plus that of the parameter.
    for (int64_t k = 0; k < K; ++k)
      logWeight[k] = probability ? std::log(clusters_[static_cast<std::size_t>(k)].weightParameters[0]) - distances[k]
                                 : logSigmoidWeight(shift[k]);
    double largestLog = -std::numeric_limits<double>::infinity();
    int64_t r = 0;
    for (int64_t k = 0; k < K; ++k)
      if (logWeight[k] > largestLog) {
        largestLog = logWeight[k];
        r = k;
      }
    // Fails when every logarithm is minus infinity or NaN. The weights then stay as they were and
    // the fixed ones below take over.
    if (std::isfinite(largestLog)) {
      Scratch difference(K), ur(gradient ? nh : 0);
      // The scaled weights exp(l_k - l_r) into w; the cluster of the largest one.
      const auto relativeWeights = [&](int64_t r, double* G) {
        // Row r has to be saved before distanceDifferences runs, which replaces the rows of G by
        // differences and row r by zeros.
        if (G)
          for (int64_t i = 0; i < nh; ++i) ur[i] = G[r * nh + i];
        distanceDifferences(zh, incZh, r, difference.data(), ur.data(), G);
        const Cluster& cr = clusters_[static_cast<std::size_t>(r)];
        int64_t top = r;
        double topLog = 0.0;
        for (int64_t k = 0; k < K; ++k) {
          const Cluster& c = clusters_[static_cast<std::size_t>(k)];
          double relative;
          if (probability) {
            relative = (std::log(c.weightParameters[0]) - std::log(cr.weightParameters[0])) - difference[k];
          } else {
            // u_k - u_r = -b_k (d2_k - d2_r) + (b_r - b_k) d2_r + b_k q1_k - b_r q1_r.
            const double uk = shift[k], u = shift[r], bk = slope(k), br = slope(r);
            const double du = -bk * difference[k] +
                              ((br - bk) * distances[r] + (bk * c.weightParameters[0] - br * cr.weightParameters[0]));
            // The logarithm of a sigmoid weight is min(2u, 0) - log1p(exp(-|2u|)). When both
            // arguments are at or below zero, the leading parts differ by exactly 2 du, taken from
            // the accurate difference instead of two large rounded numbers. For u_k = -10 and u_r
            // = -9 the lead is -2, a ratio of about exp(-2) = 0.135.
            const double lead = uk <= 0.0 && u <= 0.0 ? 2.0 * du : std::min(2.0 * uk, 0.0) - std::min(2.0 * u, 0.0);
            relative = lead - (std::log1p(std::exp(-std::abs(2.0 * uk))) - std::log1p(std::exp(-std::abs(2.0 * u))));
          }
          // Pins the reference weight to exp(0) = 1, whatever rounding does to the terms above.
          if (k == r) relative = 0.0;
          if (relative > topLog) {
            topLog = relative;
            top = k;
          }
          w[k * incW] = std::exp(relative);
        }
        return top;
      };
      // The rounded distances may name a farther cluster the nearest; the differences tell.
      const int64_t nearest = relativeWeights(r, nullptr);
      if (nearest != r || gradient) {
        r = nearest;
        relativeWeights(r, gradient ? Gs : nullptr);
      }
      // The reference weight is now 1, so the cut needs no further scaling, and the total is large
      // enough to pass the test for faded weights below.
      total = cutAndTotal(kEpsilon);
      fromLogarithms = true;
      // Each row: the scaled weight times the gradient of its logarithm less that of the
      // weight of cluster r, which leaves the normalized weights' gradients as they are.
      if (gradient)
        for (int64_t k = 0; k < K; ++k) {
          double* row = Gs + k * nh;
          const double wk = w[k * incW];
          if (probability) {
            for (int64_t i = 0; i < nh; ++i) row[i] *= -2.0 * wk;
          } else {
            // The logarithm's gradient -4 b (1 - weight) Sigma^-1 (z - mean).
            const double bk = slope(k), br = slope(r);
            const double vk = std::exp(logWeight[k]), vr = std::exp(logWeight[r]);
            // With u_k = row + ur, the difference of the two logarithms' gradients splits into own
            // * row + cross * ur. Cross equals b_k (1 - v_k) - b_r (1 - v_r), grouped so that it
            // vanishes exactly for equal slopes and equal weights.
            const double own = bk * (1.0 - vk), cross = (bk - br) * (1.0 - vr) + bk * (vr - vk);
            for (int64_t i = 0; i < nh; ++i) row[i] = -4.0 * wk * (own * row[i] + cross * ur[i]);
          }
        }
    }
  }
  if (total <= kEpsilon) {
    if (gradient) {
      // The fixed weights below do not depend on the point, so their gradient is zero, except for
      // encoded inputs, which have no derivative and are marked with NaN as in
      // completeWeightsGradient.
      W.fill(0.0);
      if (inputsEncodingModel_)
        for (int64_t k = 0; k < K; ++k)
          for (int64_t j = 0; j < n; ++j)
            if (!unencodedInputs_.count(j)) W(k, j) = kNaN;
    }
    if (boosting()) {
      // Zero weights make the evaluation skip every cluster, so a boosting mixture returns its
      // base alone, without halving it.
      for (int64_t k = 0; k < K; ++k) w[k * incW] = 0.0;
    } else if (probability) {
      // No finite logarithm: an infinite distance from every cluster.
      const Vector e = extrapolationWeights();
      for (int64_t k = 0; k < K; ++k) w[k * incW] = e[k];
    } else {
      for (int64_t k = 0; k < K; ++k) w[k * incW] = 1.0 / static_cast<double>(K);
    }
    return;
  }
  if (gradient) {
    for (int64_t i = 0; i < nh; ++i) s[i] = 0.0;
    for (int64_t k = 0; k < K; ++k) {
      double* row = Gs + k * nh;
      const double wk = w[k * incW];
      if (wk == 0.0) {
        // The row of a cut cluster still holds the raw vector from the distance computation and
        // would otherwise leak into the gradient.
        for (int64_t i = 0; i < nh; ++i) row[i] = 0.0;
        continue;
      }
      if (!fromLogarithms) {
        const Cluster& c = clusters_[static_cast<std::size_t>(k)];
        // The derivative of the raw weight by the normalized point, as a multiple of the row u.
        // The distance has the gradient 2u, which gives -2w for the exponential; for the sigmoid
        // 2w(1 - w) times -2 / (q2 - q1) times 2 gives the -8.
        const double factor =
            probability ? -2.0 * wk : -8.0 * wk * (1.0 - wk) / (c.weightParameters[1] - c.weightParameters[0]);
        for (int64_t i = 0; i < nh; ++i) row[i] *= factor;
      }
      for (int64_t i = 0; i < nh; ++i) s[i] += row[i];
    }
  }
  const double reciprocal = 1.0 / total;
  // Done after the loop above, whose factors need the raw weights; completeWeightsGradient in turn
  // expects the normalized ones. Raw weights 0.2 and 0.6 become 0.25 and 0.75.
  for (int64_t k = 0; k < K; ++k) w[k * incW] *= reciprocal;
  if (gradient) {
    Matrix G(K, nh, Gs, nh);
    completeWeightsGradient(w, incW, total, s.data(), G, W, D);
  }
}

// Turns the gradients of the raw weights into those of the normalized ones by the quotient rule,
// then carries them back through the normalizer to the inputs x. For raw gradients 0.4 and -0.2 (s
// = 0.2), a total of 0.8 and weights 0.25 and 0.75, the rows become 0.4375 and -0.4375: they
// cancel, as the weights sum to 1.
void MixtureOfApproximatorsImpl::completeWeightsGradient(const double* w, int64_t incW, double total, const double* s,
                                                         Matrix& G, Matrix& W, const Matrix& D) const {
  const StdDataNormalizer& normalizer = *inputNormalizer_;
  const int64_t nh = normalizer.usedSize(), N = normalizer.size(), n = sizeX(), K = G.rows;
  const bool withD = D.rows > 0 && D.cols > 0;
  const int64_t q = withD ? D.rows : 0;
  const linalg::IndexVector& used = normalizer.usedComponents();
  const Vector& gain = normalizer.scale();
  const double reciprocal = 1.0 / total;
  Scratch e(N);
  for (int64_t k = 0; k < K; ++k) {
    const double wk = w[k * incW];
    double* row = G.rowPtr(k);
    if (wk != 0.0 && nh > 0)
      for (int64_t i = 0; i < nh; ++i) row[i] -= wk * s[i];
    for (int64_t i = 0; i < nh; ++i) row[i] *= reciprocal;
    for (int64_t c = 0; c < N; ++c) e[c] = 0.0;
    // Spreads the row over all N components of the test point, with the normalizer's scale as the
    // inner derivative. Components the normalizer does not use keep their zero.
    for (int64_t i = 0; i < nh; ++i) e[used[i]] = gain[used[i]] * row[i];
    const auto lowFidelityPart = [&](int64_t j) {
      double sum = 0.0;
      // The last q components of the test point are low-fidelity outputs, so their part reaches
      // input j through the low-fidelity gradient D.
      for (int64_t r = 0; r < q; ++r) sum += e[N - q + r] * D(r, j);
      return sum;
    };
    if (inputsEncodingModel_) {
      // NaN first for all inputs, then the real values for those that pass the encoder unchanged;
      // the order must stay, or the NaN would wipe them out.
      for (int64_t j = 0; j < n; ++j) W(k, j) = kNaN;
      for (const auto& [j, position] : unencodedInputs_) W(k, j) = e[position];
      if (withD)
        for (const auto& entry : unencodedInputs_) W(k, entry.first) += lowFidelityPart(entry.first);
    } else if (withD) {
      for (int64_t j = 0; j < n; ++j) W(k, j) = lowFidelityPart(j) + e[j];
    } else {
      for (int64_t j = 0; j < n; ++j) W(k, j) = e[j];
    }
  }
}

// Copies the models, vectors and matrices themselves, so the result does not share them with this
// mixture; only the encoder stays shared. The normalizer is rebuilt from its mean and deviation.
// Returns null if a cluster's model cannot be cloned.
SomeFunction* MixtureOfApproximatorsImpl::clone() const {
  std::shared_ptr<StdDataNormalizer> normalizer(
      StdDataNormalizer::fromStatistics(inputNormalizer_->mean().clone(), inputNormalizer_->deviation().clone()));
  const auto copyAll = [](const Clusters& from, Clusters& to) {
    for (const Cluster& c : from) {
      Cluster copy;
      copy.model.reset(c.model->clone());
      if (!copy.model) return false;
      copy.mean = c.mean.clone();
      copy.covarianceFactor = c.covarianceFactor.clone();
      copy.weightParameters[0] = c.weightParameters[0];
      copy.weightParameters[1] = c.weightParameters[1];
      to.push_back(std::move(copy));
    }
    return true;
  };
  Clusters active, disabled;
  if (!copyAll(clusters_, active) || !copyAll(disabledClusters_, disabled)) return nullptr;
  std::shared_ptr<SomeFunction> lowFidelity(lowFidelityModel_ ? lowFidelityModel_->clone() : nullptr);
  std::shared_ptr<SomeFunction> smoothed(smoothedLowFidelityModel_ ? smoothedLowFidelityModel_->clone() : nullptr);
  return instantiate(modelType_, inputsEncodingModel_, normalizer, active, disabled, !errorPredictor_.name.empty(),
                     lowFidelity, smoothed, lowFidelityUsage_);
}

// Looks only at what takes part in evaluation: a smoothed model among the disabled clusters does
// not count.
bool MixtureOfApproximatorsImpl::isSmoothed() const {
  if (smoothedLowFidelityModel_) return true;
  for (const Cluster& c : clusters_)
    if (const auto* s = moa::as<StaticallySmoothableFunction>(c.model))
      if (s->isSmoothed()) return true;
  return false;
}

// Returns a new mixture with smoothed parts, or null if neither the low-fidelity base nor an
// active cluster could be smoothed. factors holds one value per output and input, with the outputs
// in its rows when outputMajor is set. This mixture is left unchanged.
SomeFunction* MixtureOfApproximatorsImpl::createSmoothClone(const Matrix& factors, bool outputMajor) const {
  // Copies of the lists that still share the models. Resetting a model pointer below replaces it
  // in the copy only.
  Clusters active = clusters_, disabled = disabledClusters_;
  bool smoothed = false;
  std::shared_ptr<SomeFunction> lowFidelity, smoothedLowFidelity;
  Matrix localFactors = factors;
  bool localOutputMajor = outputMajor;
  if (lowFidelityModel_) {
    lowFidelity.reset(lowFidelityModel_->clone());
    const auto* smoothable = moa::as<StaticallySmoothableFunction>(lowFidelityModel_);
    // Smoothing the low-fidelity model matters only where its value is part of the result: as the
    // base when boosting, or as the whole answer without clusters.
    if ((hasFlag(MixtureOfApproximators::Boost) || clusters_.empty()) && smoothable) {
      smoothed = true;
      bool allZero = true;
      for (int64_t i = 0; i < factors.rows; ++i)
        for (int64_t j = 0; j < factors.cols; ++j) allZero = allZero && factors(i, j) == 0.0;
      // Factors that are all zero ask for no smoothing, so the new mixture gets no smoothed base
      // and evaluates the plain model, yet the request counts as fulfilled.
      if (!allZero) smoothedLowFidelity.reset(smoothable->createSmoothClone(factors, outputMajor));
    }
    const int64_t n = sizeX(), q = lowFidelitySize();
    const int64_t inputDimension = outputMajor ? factors.cols : factors.rows;
    // In Forward mode the local models have q extra inputs for which the caller gave no factors.
    // Each gets the mean of that output's factors: 0.1 and 0.3 with one extra input become 0.1,
    // 0.3, 0.2. A matrix with a single entry per output is passed on as it is.
    if (hasFlag(MixtureOfApproximators::Forward) && inputDimension > 1 && inputDimension == n) {
      const int64_t outputs = outputMajor ? factors.rows : factors.cols;
      localFactors = Matrix(outputs, n + q);
      for (int64_t i = 0; i < outputs; ++i) {
        double mean = 0.0;
        for (int64_t j = 0; j < n; ++j) {
          const double v = outputMajor ? factors(i, j) : factors(j, i);
          localFactors(i, j) = v;
          mean += v;
        }
        mean /= static_cast<double>(n);
        for (int64_t r = 0; r < q; ++r) localFactors(i, n + r) = mean;
      }
      // The extended matrix was built with the outputs in its rows, whatever the layout of the
      // original.
      localOutputMajor = true;
    }
  }
  for (Cluster& c : active)
    if (const auto* s = moa::as<StaticallySmoothableFunction>(c.model))
      if (SomeFunction* copy = s->createSmoothClone(localFactors, localOutputMajor)) {
        c.model.reset(copy);
        smoothed = true;
      }
  if (!smoothed) return nullptr;
  // Disabled clusters are smoothed too, but only after the test above, as they alone do not make
  // the mixture a smoothed one. filterApproximators can put them back into use, and they must then
  // match the others.
  for (Cluster& c : disabled)
    if (const auto* s = moa::as<StaticallySmoothableFunction>(c.model))
      if (SomeFunction* copy = s->createSmoothClone(localFactors, localOutputMajor)) c.model.reset(copy);
  return instantiate(modelType_, inputsEncodingModel_, inputNormalizer_, active, disabled,
                     !errorPredictor_.name.empty(), lowFidelity, smoothedLowFidelity, lowFidelityUsage_);
}

// Builds a mixture whose models no longer offer smoothing. A local model that cannot give up the
// interface makes the whole call return null, while the low-fidelity model falls back to an
// ordinary clone. The smoothed low-fidelity model is handed over as it is, so the values stay
// smoothed.
SomeFunction* MixtureOfApproximatorsImpl::stripSmoothingInterface() const {
  Clusters active = clusters_, disabled = disabledClusters_;
  for (Clusters* list : {&active, &disabled})
    for (Cluster& c : *list)
      if (const auto* s = moa::as<StaticallySmoothableFunction>(c.model)) {
        SomeFunction* plain = s->stripSmoothingInterface();
        if (!plain) return nullptr;
        c.model.reset(plain);
      }
  std::shared_ptr<SomeFunction> lowFidelity;
  if (lowFidelityModel_) {
    const auto* s = moa::as<StaticallySmoothableFunction>(lowFidelityModel_);
    SomeFunction* plain = s ? s->stripSmoothingInterface() : nullptr;
    lowFidelity.reset(plain ? plain : lowFidelityModel_->clone());
  }
  return instantiate(modelType_, inputsEncodingModel_, inputNormalizer_, active, disabled,
                     !errorPredictor_.name.empty(), lowFidelity, smoothedLowFidelityModel_, lowFidelityUsage_);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
