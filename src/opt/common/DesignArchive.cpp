#include "opt/common/DesignArchive.h"

#include "opt/common/DecisionTree.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <unordered_map>
#include <cmath>
#include <limits>

namespace qx {
namespace opt {

namespace {

const std::string kPrefix = "/Adapters/DesignArchive/";

int32_t optionChunk(const OptionsList& options) { return options.getInt(kPrefix + "optimization_chunk"); }

}  // namespace

void DesignArchive::registerOptions(Registry& registry) {
  registry
      .registerOption<double>(kPrefix + "maximal_memory", 200.0,
                              std::make_shared<BoundedOptionValidator>(0.0, 10000.0, false, false))
      ->setDescription("Maximal allowed memory amount [in Mb] to be used in archive");
  registry
      .registerOption<int>(kPrefix + "optimization_chunk", 500,
                           std::make_shared<BoundedOptionValidator>(1, std::numeric_limits<int>::max(), false, false))
      ->setDescription("Archive structure is optimized every time when this number of new points had been inserted");
  registry
      .registerOption<double>(kPrefix + "frame_trust_factor", 1.5,
                              std::make_shared<BoundedOptionValidator>(1.0, 100.0, false, false))
      ->setDescription("Factor to enlarge allowed trust when looking up framing points in archive");
  registry
      .registerOption<double>(kPrefix + "frame_minimal_trust_factor", 0.5,
                              std::make_shared<BoundedOptionValidator>(0.0, 1.0, false, false))
      ->setDescription("Minimal allowed trust is this number times nominal trust value");
  const auto open = std::make_shared<BoundedOptionValidator>(0.0, 1.0, true, true);
  registry.registerOption<double>(kPrefix + "frame_minimal_asymmetry", 0.1, open)
      ->setDescription(
          "Minimal allowed frame asymmetry: unity means reconstruct frame always, zero forces acceptance of any (no "
          "matter how bad) framing");
  registry.registerOption<double>(kPrefix + "frame_second_order_threshold", 0.2, open)
      ->setDescription(
          "Gradients are estimated twice with slightly different methods; if results differ more than this relative "
          "amount, second order scheme is used");
  registry.registerOption<double>(kPrefix + "eigenstructure_regulator", 2.220446049250313e-12, open)
      ->setDescription(
          "Limits minimal/maximal eigenvalues in sample eigen-decomposition (+0: no limits, 1: eigenvalues are forced "
          "to be unit)");
  registry.registerOption<bool>(kPrefix + "frame_debug", false)
      ->setDescription("Produce FULL (!) debug noise when doing framing?");
}

int32_t DesignArchive::computeCapacity(const OptionsList* options, int32_t n, int32_t d, int32_t m) {
  const double memory = options->getDouble(kPrefix + "maximal_memory");
  const int32_t chunk = optionChunk(*options);
  const uint64_t bytes = 8 * uint64_t(std::max<int64_t>(int64_t(n) + d + m, 0));
  const double designs = bytes == 0 ? std::numeric_limits<double>::infinity() : memory * 1000000.0 / double(bytes);
  // Saturated (a design of no values takes no memory): a budget beyond 2^31 designs means
  // no limit.
  const double capacity = std::max(double(chunk), designs);
  return capacity >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                 : int32_t(capacity);
}

DesignArchive::DesignArchive(std::shared_ptr<OptionsList> options, int32_t n, int32_t d,
                             const Eigen::VectorXd& lowerBounds, const Eigen::VectorXd& upperBounds,
                             const Eigen::VectorXd& lowerTolerances, const Eigen::VectorXd& upperTolerances)
    : LightDesignArchive(n, computeCapacity(options.get(), n, d, int32_t(lowerBounds.size())), optionChunk(*options)),
      options_(std::move(options)),
      d_(d),
      lower_(lowerBounds),
      upper_(upperBounds),
      lowerTolerances_(lowerTolerances.cwiseAbs()),
      upperTolerances_(upperTolerances.cwiseAbs()),
      frameTrustFactor_(options_->getDouble(kPrefix + "frame_trust_factor")),
      frameMinimalTrustFactor_(options_->getDouble(kPrefix + "frame_minimal_trust_factor")),
      frameMinimalAsymmetry_(options_->getDouble(kPrefix + "frame_minimal_asymmetry")),
      frameSecondOrderThreshold_(options_->getDouble(kPrefix + "frame_second_order_threshold")),
      frameDebug_(options_->getBool(kPrefix + "frame_debug")) {
  const Eigen::Index m = lower_.size();
  // A new text: every constraint needs both bounds and both tolerances.
  if (upper_.size() != m || lowerTolerances_.size() != m || upperTolerances_.size() != m) {
    throw Exception("Inconsistent constraint bounds of DesignArchive");
  }
}

bool DesignArchive::feasible(const Eigen::VectorXd& c) const {
  for (Eigen::Index i = 0; i < lower_.size(); ++i) {
    const double low = lower_[i] - std::max(1.0, std::fabs(lower_[i])) * lowerTolerances_[i];
    const double high = upper_[i] + std::max(1.0, std::fabs(upper_[i])) * upperTolerances_[i];
    if (!(c[i] >= low && c[i] <= high)) return false;
  }
  return true;
}

Eigen::VectorXd DesignArchive::violations(const Eigen::VectorXd& c) const {
  Eigen::VectorXd v(lower_.size());
  for (Eigen::Index i = 0; i < lower_.size(); ++i) v[i] = std::max({0.0, c[i] - upper_[i], lower_[i] - c[i]});
  return v;
}

bool DesignArchive::eligible(const DesignArchiveEntry& entry) const {
  if (entry.f.size() != d_ || entry.c.size() != lower_.size()) return false;
  return !(d_ > 0 && lower_.size() > 0) || feasible(entry.c);
}

bool DesignArchive::insertAndUpdateAnchors(DesignArchiveEntry& entry) {
  if (size() >= capacity()) reduce(uint32_t(capacity() / 2));
  const bool result = insert(entry);
  if (d_ <= 0) {
    updateFeasibilityAnchors(entry, true);
  } else {
    updateAnchors(entry, true);
  }
  return result;
}

void DesignArchive::replaceAnchors(const DesignArchiveEntry& entry, const Eigen::VectorXd& w) {
  const Eigen::Index k = w.size();
  if (anchors_.empty()) {
    anchors_.assign(size_t(k), entry);
    anchorValues_ = w.transpose().replicate(k, 1);
    return;
  }
  for (Eigen::Index i = 0; i < k; ++i) {
    const double m = anchorValues_(i, i);
    const bool close = std::fabs(w[i] - m) <= (std::min(std::fabs(m), std::fabs(w[i])) + 1) * 1.1920928955078125e-7;
    bool replace = false;
    if (!close) {
      replace = m > w[i];
    } else {
      replace = true;
      for (Eigen::Index j = 0; j < k && replace; ++j) replace = j == i || w[j] <= anchorValues_(i, j);
    }
    if (replace) {
      anchorValues_.row(i) = w.transpose();
      anchors_[size_t(i)] = entry;
    }
  }
}

void DesignArchive::updateAnchors(const DesignArchiveEntry& entry, bool lock) {
  if (entry.f.size() != d_ || d_ <= 0) return;
  if (lower_.size() > 0 && (entry.c.size() != lower_.size() || !feasible(entry.c))) return;
  boost::unique_lock<boost::shared_mutex> guard(anchorMutex_, boost::defer_lock);
  if (lock) guard.lock();
  replaceAnchors(entry, entry.f);
}

void DesignArchive::updateFeasibilityAnchors(const DesignArchiveEntry& entry, bool lock) {
  if (entry.c.size() != lower_.size() || lower_.size() == 0) return;
  const Eigen::VectorXd v = violations(entry.c);
  boost::unique_lock<boost::shared_mutex> guard(anchorMutex_, boost::defer_lock);
  if (lock) guard.lock();
  replaceAnchors(entry, v);
}

void DesignArchive::updateAnchorsLocked(const DesignArchiveEntry& entry, bool lock) {
  if (d_ <= 0) {
    updateFeasibilityAnchors(entry, lock);
  } else {
    updateAnchors(entry, lock);
  }
}

void DesignArchive::updateAllAnchors(bool lock) {
  boost::shared_lock<boost::shared_mutex> guard(mutex_, boost::defer_lock);
  if (lock) guard = lockShared();
  for (const DesignArchiveEntry& entry : tree_) updateAnchorsLocked(entry, lock);
}

bool DesignArchive::anchorEntry(int32_t i, DesignArchiveEntry& out) const {
  boost::shared_lock<boost::shared_mutex> guard(anchorMutex_);
  if (i < 0 || size_t(i) >= anchors_.size()) return false;
  out = anchors_[size_t(i)];
  return true;
}

size_t DesignArchive::anchorCount() const {
  boost::shared_lock<boost::shared_mutex> guard(anchorMutex_);
  return anchors_.size();
}

namespace {

DesignStatus educated() {
  DesignStatus status;
  status.kind = DesignStatus::NOT_DOMINATED;
  status.origin = DesignStatus::EDUCATED;
  return status;
}

}  // namespace

void DesignArchive::reduce(uint32_t target) {
  const size_t t = std::min<size_t>(target, size_t(capacity()));
  ExclusiveLock archiveLock(mutex_, boost::defer_lock);
  boost::unique_lock<boost::shared_mutex> anchorLock(anchorMutex_, boost::defer_lock);
  boost::lock(archiveLock, anchorLock);
  flushParkedLocked();
  const bool hadAnchors = !anchors_.empty();
  anchors_.clear();
  anchorValues_.resize(0, 0);
  if (tree_.empty()) return;

  const int32_t k = d_ > 0 ? d_ : int32_t(lower_.size());
  const int32_t m = int32_t(lower_.size());
  const DesignStatus status = educated();
  // Each layer is checked against the stored designs before anything is erased: a node
  // without a stored design throws with the archive intact.
  std::vector<std::shared_ptr<DecisionTree>> layers;
  std::unordered_map<const DesignArchiveEntry*, bool> taken;
  for (const DesignArchiveEntry& e : tree_) taken.emplace(&e, false);
  size_t keptCount = 0;
  const double tolerance = defaultTolerance(dimension());
  while (keptCount < t && k > 0) {
    auto layer = std::make_shared<DecisionTree>(k, dimension(), m, -1);
    for (const DesignArchiveEntry& e : tree_) {
      if (taken[&e] || !eligible(e)) continue;
      const Eigen::VectorXd criteria = d_ > 0 ? e.f : violations(e.c);
      layer->insert(criteria.data(), e.x.data(), m > 0 ? e.c.data() : nullptr, status, false);
    }
    if (layer->size() == 0) break;
    DecisionTree::LeafIterator nodes(layer);
    while (const DecisionTree::Node* node = nodes.next()) {
      const DesignArchiveEntry key(Eigen::Map<const Eigen::VectorXd>(node->x.data(), dimension()));
      const auto found =
          tree_.findNearestIf(key, tolerance, [&taken](const DesignArchiveEntry& e) { return !taken[&e]; });
      // Checked for every layer before the tree changes: the archive stays whole.
      if (found.first == tree_.end()) throw Exception("Point MUST be present in archive");
      taken[&*found.first] = true;
    }
    layers.push_back(layer);
    keptCount += size_t(layer->size());
  }
  tree_.clear();
  for (const auto& layer : layers) {
    DecisionTree::LeafIterator nodes(layer);
    while (const DecisionTree::Node* node = nodes.next()) {
      DesignArchiveEntry e(Eigen::Map<const Eigen::VectorXd>(node->x.data(), dimension()));
      if (d_ > 0) e.f = Eigen::Map<const Eigen::VectorXd>(node->f.data(), d_);
      if (m > 0) e.c = Eigen::Map<const Eigen::VectorXd>(node->extra.data(), m);
      tree_.insert(e);
    }
  }
  tree_.rebalance();
  if (hadAnchors) {
    for (const DesignArchiveEntry& entry : tree_) updateAnchorsLocked(entry, false);
  }
}

std::shared_ptr<LightDesignArchive> DesignArchive::optimalEntry(const Eigen::VectorXd* tolerances,
                                                                double factor) const {
  const int32_t k = d_ > 0 ? d_ : int32_t(lower_.size());
  const int32_t m = int32_t(lower_.size());
  std::shared_ptr<DecisionTree> front;
  {
    SharedLock lock = lockShared();
    if (tree_.empty() || k == 0) return nullptr;
    front = std::make_shared<DecisionTree>(k, dimension(), m, -1);
    const DesignStatus status = educated();
    for (const DesignArchiveEntry& e : tree_) {
      if (!eligible(e)) continue;
      const Eigen::VectorXd criteria = d_ > 0 ? e.f : violations(e.c);
      front->insert(criteria.data(), e.x.data(), m > 0 ? e.c.data() : nullptr, status, false);
    }
  }
  if (front->size() == 0) return nullptr;
  auto result = std::make_shared<LightDesignArchive>(dimension(), capacity(), optionChunk(*options_));
  DecisionTree::LeafIterator nodes(front);
  while (const DecisionTree::Node* node = nodes.next()) {
    DesignArchiveEntry e(
        Eigen::Map<const Eigen::VectorXd>(node->x.data(), dimension()),
        Eigen::Map<const Eigen::VectorXd>(node->f.data(), k),
        m > 0 ? Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(node->extra.data(), m)) : Eigen::VectorXd());
    if (tolerances && result->tryInsert(e, *tolerances, factor, 0).status.value() != LightDesignArchive::NOT_FOUND) {
      continue;
    }
    if (result->size() < result->capacity()) result->insert(e);
  }
  if (d_ == 0) {
    // The objective values held violations.
    ExclusiveLock lock = result->lockExclusive();
    for (const DesignArchiveEntry& e : result->tree_) const_cast<DesignArchiveEntry&>(e).f.resize(0);
  }
  return result;
}

}  // namespace opt
}  // namespace qx
