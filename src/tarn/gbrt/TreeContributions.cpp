// Shapley contributions of tree-ensemble predictions: the exact path-dependent algorithm
// over node covers and the fast approximation along the decision path, per tree, summed per
// forest and mapped back from the model features to the inputs. Tree arithmetic is single
// precision in a fixed order; only the contribution vectors are double.

#include "linalg/Exceptions.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/gbrt/BoostedRegression.h"
#include "tarn/gbrt/RegressionTree.h"
#include "tarn/gbrt/XGBoostFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <atomic>
#include <cmath>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {

namespace ex = ::qv::toolbox::exception;

namespace {

// An entry for one split variable on the way down from the root. zeroFraction is the share of
// cover that follows the path when the variable is unknown; oneFraction is 1 or 0, as the point
// itself follows the path or not. weight does not belong to the variable: its index counts the
// known variables in a subset, which is why unwindPath shifts the other three fields and
// recomputes the weights in place.
struct UniquePathElement {
  int32_t variable;
  float zeroFraction;
  float oneFraction;
  float weight;
};

// Appends an entry at index d and updates the subset weights for it. Extending the weight {1} at d
// = 1 with z = 0.4 and o = 1 gives {0.2, 0.5}. U must have room for d + 1 entries.
void extendPath(UniquePathElement* U, int64_t d, float z, float o, int64_t variable) {
  U[d] = {static_cast<int32_t>(variable), z, o, d == 0 ? 1.0f : 0.0f};
  if (d == 0) return;
  const float n = static_cast<float>(d + 1);
  const float o1 = o / n, z1 = z / n;
  // Runs downwards because U[k + 1] needs the old U[k].weight; going upwards would feed freshly
  // raised weights into the next step.
  for (int64_t k = d - 1; k >= 0; --k) {
    U[k + 1].weight = U[k].weight * o1 * static_cast<float>(k + 1) + U[k + 1].weight;
    U[k].weight = U[k].weight * z1 * static_cast<float>(d - k);
  }
}

// Undoes extendPath for entry k, wherever it stands on the path, and returns the new last index.
// The weights do not depend on the order in which entries were added, so a middle entry can go as
// well. Taking out the entry with z = 0.4, o = 1 turns {0.2, 0.5} back into {1}.
int64_t unwindPath(UniquePathElement* U, int64_t d, int64_t k) {
  const float o = U[k].oneFraction, z = U[k].zeroFraction;
  const float n1 = static_cast<float>(d + 1);
  // With o = 0 the extension merely scaled the weights by z * (d - j) / (d + 1), so dividing by
  // that factor restores them. Otherwise they are recovered from the top down, n carrying the part
  // of the next weight that came from the o term.
  if (o == 0.0f) {
    const float r = n1 / z;
    for (int64_t j = 0; j < d; ++j) U[j].weight = (r / static_cast<float>(d - j)) * U[j].weight;
  } else {
    const float r = n1 / o, z1 = z / n1;
    float n = U[d].weight;
    for (int64_t j = d - 1; j >= 0; --j) {
      const float t = U[j].weight;
      U[j].weight = r * n / static_cast<float>(j + 1);
      n = t - static_cast<float>(d - j) * U[j].weight * z1;
    }
  }
  for (int64_t j = k; j < d; ++j) {
    U[j].variable = U[j + 1].variable;
    U[j].zeroFraction = U[j + 1].zeroFraction;
    U[j].oneFraction = U[j + 1].oneFraction;
  }
  return d - 1;
}

// Gives the sum of the weights unwindPath would leave after removing entry k, without changing U,
// so a leaf can ask for its entries one after another on the same path.
float unwoundPathSum(const UniquePathElement* U, int64_t d, int64_t k) {
  const float o = U[k].oneFraction, z = U[k].zeroFraction;
  const float n1 = static_cast<float>(d + 1);
  if (o != 0.0f) {
    const float r = n1 / o, z1 = z / n1;
    float n = U[d].weight, s = 0.0f;
    for (int64_t j = d - 1; j >= 0; --j) {
      const float t = n * r / static_cast<float>(j + 1);
      s = s + t;
      n = U[j].weight - static_cast<float>(d - j) * (t * z1);
    }
    return s;
  }
  if (z != 0.0f) {
    float s = 0.0f;
    for (int64_t j = 0; j < d; ++j) s = s + U[j].weight / static_cast<float>(d - j);
    return s * (n1 / z);
  }
  // Both fractions are zero when a cold child has no cover. Extending by such an entry wipes out
  // the weights, so a larger remainder means the path is inconsistent and raises an error.
  for (int64_t j = 0; j < d; ++j)
    if (U[j].weight > 1.1920929e-7f)
      QV_THROW(ex::GeneralAlgorithmError()
               << ex::ErrMessage("Shaply's value evaluation error: the unique path must have zero weight."));
  return 0.0f;
}

[[noreturn]] void refuse(const std::string& why) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(why)); }

}  // namespace

// Charges the change of the mean value at each step down to the variable split on. The changes
// telescope: a root mean of 2 and a right leaf of 5 give 3 to the variable and 2 to the bias in
// the last slot. Without statistics c is left zeroed and the result is false.
bool RegressionTree::approximateContributions(const double* x, int64_t stride, double* c, int64_t incC,
                                              int64_t size) const {
  for (int64_t j = 0; j < size; ++j) c[j * incC] = 0.0;
  if (!hasStatistics()) return false;
  const std::vector<NodeStat>& s = *statistics_;
  c[(size - 1) * incC] += s[0].meanValue;
  uint64_t i = 0;
  int64_t last = 0;
  while (!isLeaf(i)) {
    const Branch b = branch(i);
    const uint64_t next = goesLeft(x[static_cast<int64_t>(b.variable) * stride], b) ? i + 1 : i + b.leap;
    c[static_cast<int64_t>(b.variable) * incC] += s[next].meanValue - s[i].meanValue;
    last = b.variable;
    i = next;
  }
  // The leaf's own value may differ from its mean, and the last split takes the difference. In a
  // lone leaf no split sets last, so slot 0 gets it.
  c[last * incC] += (*nodes_)[i].value - s[i].meanValue;
  return true;
}

// Without statistics it returns false before touching c. Conditional runs leave the mean out of
// the bias slot, since their callers use differences between two runs.
bool RegressionTree::shapleyContributions(const double* x, int64_t stride, double* c, int64_t incC, int64_t size,
                                          ConditionalFeature condition, uint32_t conditionVariable) const {
  if (!hasStatistics()) return false;
  for (int64_t j = 0; j < size; ++j) c[j * incC] = 0.0;
  if (condition == ConditionalFeature::none) c[(size - 1) * incC] += (*statistics_)[0].meanValue;
  const uint64_t d = depth_;
  // One block holds the path copies of all levels: a node at depth d puts its d + 1 entries behind
  // its parent's. For a stump depth_ is 2, which gives 10 elements.
  std::vector<UniquePathElement> path((d + 3) * (d + 2) / 2, UniquePathElement{0, 0.0f, 0.0f, 0.0f});
  treeShap(x, stride, c, incC, 0, 0, path.data(), 1.0f, 1.0f, -1, condition, conditionVariable, 1.0f);
  return true;
}

// Recurses into the child the point takes (hot) and loops on for the other (cold). z, o and pv
// describe the edge into node i and f scales the leaf values for a conditioned variable. A stump
// with leaves 1 and 5, covers 3 and 1 and a point going right adds (1 - 0.25) * 5 and (0 - 0.75) *
// 1, together 3, which with the mean 2 makes the prediction 5.
void RegressionTree::treeShap(const double* x, int64_t stride, double* c, int64_t incC, uint64_t i, uint64_t depth,
                              void* parentPath, float z, float o, int64_t pv, ConditionalFeature condition, uint32_t cv,
                              float f) const {
  const std::vector<NodeStat>& s = *statistics_;
  auto* Q = static_cast<UniquePathElement*>(parentPath);
  int64_t d = static_cast<int64_t>(depth);
  for (;;) {
    // Ends the cold side of a split on a variable conditioned as present, whose factor is 0.
    if (f == 0.0f) return;
    // The copy starts behind the parent's entries, so the parent's path survives the hot recursion
    // and can be reused for the cold child.
    UniquePathElement* U = Q + d + 1;
    for (int64_t k = 0; k <= d; ++k) U[k] = Q[k];
    // A conditioned variable never enters the path, so it receives no contribution itself.
    if (!(condition != ConditionalFeature::none && static_cast<int64_t>(cv) == pv)) extendPath(U, d, z, o, pv);
    if (isLeaf(i)) {
      const float g = (*nodes_)[i].value * f;
      // Starts at 1 because entry 0 is the root's placeholder with variable -1, which has no slot
      // in c.
      for (int64_t k = 1; k <= d; ++k) {
        const float w = unwoundPathSum(U, d, k);
        c[static_cast<int64_t>(U[k].variable) * incC] +=
            static_cast<double>((U[k].oneFraction - U[k].zeroFraction) * w) * static_cast<double>(g);
      }
      return;
    }
    const float w = s[i].cover;
    // Stops before the divisions by w below; written as a negation, it also stops on NaN.
    if (!(w > 0.0f)) return;
    const Branch b = branch(i);
    const bool left = goesLeft(x[static_cast<int64_t>(b.variable) * stride], b);
    const uint64_t hot = left ? i + 1 : i + b.leap, cold = left ? i + b.leap : i + 1;
    const float hz = s[hot].cover / w, cz = s[cold].cover / w;
    float iz = 1.0f, io = 1.0f;
    // A variable may have one entry at most. If it was split on before, that entry is removed and
    // its fractions are multiplied into the new ones: shares of 0.5 and then 0.25 become 0.125.
    for (int64_t k = 0; k <= d; ++k)
      if (U[k].variable == static_cast<int32_t>(b.variable)) {
        iz = U[k].zeroFraction;
        io = U[k].oneFraction;
        d = unwindPath(U, d, k);
        break;
      }
    float fh = f, fc = f;
    if (b.variable == cv && condition == ConditionalFeature::present) {
      fc = 0.0f;
      // The child will skip extendPath for this variable, so d drops by one to cancel the d + 1
      // handed on below. The same holds for the absent case, where both children are followed in
      // proportion to their cover.
      d -= 1;
    } else if (b.variable == cv && condition == ConditionalFeature::absent) {
      fh = hz * f;
      fc = cz * f;
      d -= 1;
    }
    treeShap(x, stride, c, incC, hot, static_cast<uint64_t>(d + 1), U, iz * hz, io, b.variable, condition, cv, fh);
    i = cold;
    d = d + 1;
    Q = U;
    z = iz * cz;
    o = 0.0f;
    pv = b.variable;
    f = fc;
  }
}

// Writes P slots, the bias last, at distance incC. A treeLimit of 0 or above the number of trees
// means all trees. It returns false, leaving c untouched, if a tree has no statistics.
bool BoostedRegression::predictContributions(const double* x, int64_t stride, double* c, int64_t incC, int64_t P,
                                             uint64_t treeLimit, bool approximate, ConditionalFeature condition,
                                             uint32_t cv) const {
  uint64_t T = trees_.size();
  if (treeLimit != 0 && treeLimit <= T) T = treeLimit;
  std::vector<double> rows(static_cast<size_t>(T * static_cast<uint64_t>(P)), 0.0);
  std::vector<float> leaves(static_cast<size_t>(T), 0.0f);
  std::atomic<bool> ok(true);
  toolbox::parallel::iterateOver(
      static_cast<int64_t>(T),
      [&](int64_t t) {
        // Trees write to separate rows and leaves, so the flag is the only state they share. Once
        // it is false the result is discarded anyway, and remaining trees can be skipped.
        if (!ok.load()) return;
        const RegressionTree& tree = *trees_[static_cast<size_t>(t)];
        double* row = rows.data() + t * P;
        const bool done = approximate ? tree.approximateContributions(x, stride, row, 1, P)
                                      : tree.shapleyContributions(x, stride, row, 1, P, condition, cv);
        if (!done)
          ok.exchange(false);
        else if (condition == ConditionalFeature::none)
          leaves[static_cast<size_t>(t)] = tree.predict(x, stride);
      },
      1);
  if (!ok.load()) return false;
  // Column sums in tree order, the same bits on any number of threads.
  for (int64_t j = 0; j < P; ++j) {
    double sum = 0.0;
    for (uint64_t t = 0; t < T; ++t) sum += rows[t * static_cast<uint64_t>(P) + static_cast<uint64_t>(j)];
    c[j * incC] = sum;
  }
  if (condition != ConditionalFeature::none) return true;
  // The target is summed in float and the slots in double, so a small residue R between them is
  // expected. It is spread below so that the slots add up to the target.
  float leafSum = 0.0f;
  for (const float v : leaves) leafSum += v;
  const double S = static_cast<double>(leafSum);
  const auto total = [&]() {
    double sum = 0.0;
    for (int64_t j = 0; j < P; ++j) sum += c[j * incC];
    return sum;
  };
  double R = S - total();
  if (R == 0.0) return true;
  double u = std::fabs(S);
  for (int64_t j = 0; j < P; ++j)
    if (std::fabs(c[j * incC]) > u) u = std::fabs(c[j * incC]);
  // The tolerance is relative to the largest magnitude among the target and the slots; a larger
  // residue is reported as an error instead of being spread.
  if (std::fabs(R) > u * 0.0003452669770922512)
    QV_THROW(linalg::FailedToConverge() << ex::ErrMessage("Shapley's vector evaluation failed to converge."));
  int64_t m = 0;
  for (int64_t j = 0; j + 1 < P; ++j)
    if (c[j * incC] != 0.0) ++m;
  // Nonzero feature slots share R evenly, and the bias gets none. R is measured anew after each
  // addition, so rounding passes on to the later slots: 0.3 over three slots goes out as 0.1, then
  // half of the remaining 0.2, then the rest. If no feature slot is nonzero, R stays.
  for (int64_t j = 0; j + 1 < P && m > 0; ++j) {
    if (c[j * incC] == 0.0) continue;
    if (m == 1) {
      c[j * incC] += R;
      break;
    }
    c[j * incC] += R / static_cast<double>(m);
    R = S - total();
    --m;
  }
  return true;
}

// Returns a row per forest, or two rows for a two-class model with one forest. Values go from
// inputs to encoded columns to model features, and the contributions come back in reverse order;
// with interactions a row is a flattened square block. The bias stays in the last column
// throughout.
linalg::Matrix XGBoostFunction::predictContributions(const linalg::Vector& x, bool approximate, bool interactions,
                                                     uint64_t treeLimit, const InputsEncodingWrapper* encoder) const {
  using qv::toolbox::text::classicFormat;
  const int64_t expected = encoder ? encoder->sizeX() : inputsCount_;
  if (x.size != expected)
    refuse((classicFormat("Invalid input vector dimensionality: %1% (%2% expected)") % x.size % expected).str());
  std::vector<double> p(static_cast<size_t>(inputsCount_));
  if (encoder)
    encoder->encode(x.data, x.stride, p.data(), 1, false);
  else
    for (int64_t k = 0; k < inputsCount_; ++k) p[static_cast<size_t>(k)] = x[k];
  std::vector<double> q;
  if (!acceptedLevels_.empty()) {
    for (const auto& entry : acceptedLevels_) {
      const float v = static_cast<float>(p[static_cast<size_t>(entry.first)]);
      // NaN is unequal to itself, so a missing value passes the check, while an unlisted label is
      // refused.
      if (v == v && entry.second.find(v) == entry.second.end())
        refuse(
            (classicFormat("The categorical variable #%1% has unknown category label: %2%") % entry.first % v).str());
    }
    q.resize(static_cast<size_t>(featureInputs_.size));
    encodeFeatures(p.data(), 1, q.data());
  } else {
    q = p;
  }
  const int64_t n = static_cast<int64_t>(q.size());
  const int64_t R = static_cast<int64_t>(forests_.size());
  const int64_t width = interactions ? (n + 1) * (n + 1) : n + 1;
  linalg::Matrix A(R, width, 0.0);
  const auto require = [](bool done) {
    if (!done)
      QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(
                   "Shapley values cannot be computed: the regression trees of the model have no node statistics."));
  };
  std::vector<double> vOff(static_cast<size_t>(n + 1)), vOn(static_cast<size_t>(n + 1));
  for (int64_t r = 0; r < R; ++r) {
    const BoostedRegression& forest = *forests_[static_cast<size_t>(r)];
    double* row = A.rowPtr(r);
    if (!interactions) {
      require(
          forest.predictContributions(q.data(), 1, row, 1, n + 1, treeLimit, approximate, ConditionalFeature::none, 0));
      continue;
    }
    const int64_t P = n + 1;
    // A stride of P + 1 puts the plain contributions on the diagonal of the P by P block. In
    // approximate mode nothing is added beside them.
    require(
        forest.predictContributions(q.data(), 1, row, P + 1, P, treeLimit, approximate, ConditionalFeature::none, 0));
    if (!approximate)
      for (int64_t K = 0; K <= n; ++K) {
        require(forest.predictContributions(q.data(), 1, vOff.data(), 1, P, treeLimit, false,
                                            ConditionalFeature::absent, static_cast<uint32_t>(K)));
        require(forest.predictContributions(q.data(), 1, vOn.data(), 1, P, treeLimit, false,
                                            ConditionalFeature::present, static_cast<uint32_t>(K)));
        // A pair is visited twice, with K as either member, and both cells get a quarter each
        // time. If both differences are 2, each cell ends at 0.5 + 0.5 = 1. K = n names the bias,
        // on which no split is made, so its differences are 0.
        for (int64_t i = 0; i < P; ++i) {
          if (i == K) continue;
          const double t = (vOn[static_cast<size_t>(i)] - vOff[static_cast<size_t>(i)]) * 0.25;
          row[K * P + i] += t;
          row[i * P + K] += t;
        }
      }
    // Takes the interactions out of the diagonal, so that a row of the block sums to the plain
    // contribution of its feature.
    for (int64_t a = 0; a < P; ++a) {
      double below = 0.0, above = 0.0;
      for (int64_t b = 0; b < a; ++b) below += row[a * P + b];
      for (int64_t b = a + 1; b < P; ++b) above += row[a * P + b];
      row[a * P + a] = row[a * P + a] - (below + above);
    }
  }
  if (!acceptedLevels_.empty()) {
    const int64_t N = inputsCount_;
    const int64_t w2 = interactions ? (N + 1) * (N + 1) : N + 1;
    linalg::Matrix B(R, w2, 0.0);
    for (int64_t r = 0; r < R; ++r) {
      const double* a = A.rowPtr(r);
      double* b = B.rowPtr(r);
      b[w2 - 1] = a[width - 1];
      if (!interactions) {
        // Several features can stem from one input, so their contributions are added up there.
        for (int64_t j = 0; j < n; ++j) b[featureInputs_[j]] += a[j];
        continue;
      }
      for (int64_t j = 0; j < n; ++j)
        for (int64_t l = 0; l <= j; ++l) b[featureInputs_[j] * (N + 1) + featureInputs_[l]] += a[j * (n + 1) + l];
      for (int64_t i = 1; i < N; ++i)
        for (int64_t k = 0; k < i; ++k) b[k * (N + 1) + i] = b[i * (N + 1) + k];
    }
    A = B;
  }
  // By now the columns follow the model's N inputs: either the features were folded back above, or
  // they were the inputs to begin with. The indexing by N + 1 relies on this.
  if (encoder && interactions) {
    // Each encoded column goes to its encoder inputs as the plain contributions do (a
    // pass-through column to its input, the columns of a categorical set summed and shared
    // equally by the set's inputs), along both sides of the block: each row of the result
    // still sums to the plain contribution of its input, and the block stays symmetric.
    const int64_t M = encoder->sizeX(), N = inputsCount_;
    std::vector<std::vector<std::pair<int64_t, double>>> to(static_cast<size_t>(N + 1));
    // The bias maps to the bias with full weight.
    to[static_cast<size_t>(N)].push_back({M, 1.0});
    const auto& sets = encoder->parameters();
    const auto& widths = encoder->encodedWidths();
    int64_t offset = 0;
    for (size_t e = 0; e < sets.size(); ++e) {
      const auto& set = sets[e];
      const int64_t w = widths[e];
      const bool plain = set.passesThrough() || set.type == Encoding::None;
      for (int64_t k = 0; k < w && offset + k < N; ++k) {
        auto& targets = to[static_cast<size_t>(offset + k)];
        if (plain) {
          if (k < set.variables.size) targets.push_back({set.variables[k], 1.0});
        } else {
          for (int64_t v = 0; v < set.variables.size; ++v)
            targets.push_back({set.variables[v], 1.0 / static_cast<double>(set.variables.size)});
        }
      }
      offset += w;
    }
    linalg::Matrix B(R, (M + 1) * (M + 1), 0.0);
    for (int64_t r = 0; r < R; ++r) {
      const double* a = A.rowPtr(r);
      double* b = B.rowPtr(r);
      // A cell is spread by the product of its row and column shares: with two inputs on either
      // side, each of the four target cells gets a quarter.
      for (int64_t i = 0; i <= N; ++i)
        for (const auto& [u, wu] : to[static_cast<size_t>(i)])
          for (int64_t j = 0; j <= N; ++j)
            for (const auto& [v, wv] : to[static_cast<size_t>(j)]) b[u * (M + 1) + v] += wu * wv * a[i * (N + 1) + j];
    }
    A = B;
  } else if (encoder) {
    const int64_t M = encoder->sizeX();
    linalg::Matrix B(R, M + 1, 0.0);
    const auto& sets = encoder->parameters();
    const auto& widths = encoder->encodedWidths();
    for (int64_t r = 0; r < R; ++r) {
      const double* a = A.rowPtr(r);
      double* b = B.rowPtr(r);
      b[M] = a[A.cols - 1];
      int64_t offset = 0;
      for (size_t e = 0; e < sets.size(); ++e) {
        const auto& set = sets[e];
        const int64_t w = widths[e];
        if (set.passesThrough() || set.type == Encoding::None) {
          for (int64_t k = 0; k < w && k < set.variables.size; ++k) b[set.variables[k]] += a[offset + k];
        } else {
          double sum = 0.0;
          for (int64_t k = 0; k < w; ++k) sum += a[offset + k];
          const double share = 1.0 / static_cast<double>(set.variables.size);
          for (int64_t k = 0; k < set.variables.size; ++k) b[set.variables[k]] += sum * share;
        }
        // Advances by the full encoded width, whatever number of columns was used, to keep later
        // sets aligned.
        offset += w;
      }
    }
    A = B;
  }
  // Has to precede the two-class step, so that the base value is negated for the first class too.
  if (outputTransformer_)
    for (int64_t r = 0; r < R; ++r) {
      const double base = outputTransformer_->baseValueOf(r);
      if (base != 0.0) A(r, A.cols - 1) += base;
    }
  if (R == 1 && classesCount() == 2) {
    // Two classes from one forest: its margin is the log-odds of the second class, and
    // those of the first are the negated margin. A row per class, as a softmax has.
    linalg::Matrix B(2, A.cols);
    for (int64_t k = 0; k < A.cols; ++k) {
      // Subtracting from 0.0 turns a zero contribution into plain 0, where a unary minus would
      // give -0.
      B(0, k) = 0.0 - A(0, k);
      B(1, k) = A(0, k);
    }
    return B;
  }
  return A;
}

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
