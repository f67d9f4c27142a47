#include "anvil/opt/ResponseCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "anvil/opt/Markers.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

ResponseCache::ResponseCache(std::size_t keyWidth, std::size_t responseWidth, double tolerance,
                             const std::vector<double>& scales, const std::vector<bool>& exact,
                             std::uint64_t maximalBytes)
    : keyWidth_(keyWidth), responseWidth_(responseWidth), inverseScales_(keyWidth, 1.0), maximalBytes_(maximalBytes) {
  const int shift = static_cast<int>(std::floor(std::log2(tolerance) + 54.5));
  const uint64_t mask = ~uint64_t(0) << (static_cast<unsigned>(shift) % 64u);
  if (scales.size() == keyWidth)
    for (std::size_t i = 0; i < keyWidth; ++i)
      inverseScales_[i] = scales[i] > 2.2250738585072014e-308 ? 1.0 / scales[i] : 0.0;
  masks_.assign(keyWidth, mask);
  if (exact.size() == keyWidth)
    for (std::size_t i = 0; i < keyWidth; ++i)
      if (exact[i]) masks_[i] = ~uint64_t(0);
}

bool ResponseCache::makeKey(const double* point, Key& key) const {
  key.resize(keyWidth_);
  for (std::size_t i = 0; i < keyWidth_; ++i) {
    const double v = inverseScales_[i] * point[i];
    if (std::isnan(v)) return false;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    key[i] = bits & masks_[i];
  }
  return true;
}

std::size_t ResponseCache::size() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return store_.size();
}

std::uint64_t ResponseCache::recordBytes() const {
  // The map's node with the three vectors' headers.
  constexpr std::uint64_t kBookkeeping = 128;
  return kBookkeeping + sizeof(uint64_t) * std::uint64_t(keyWidth_) +
         (sizeof(double) + sizeof(int16_t)) * std::uint64_t(responseWidth_);
}

std::uint64_t ResponseCache::storedBytes() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return storedBytes_;
}

bool ResponseCache::find(const double* key, Record& out) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return findLocked(key, out);
}

bool ResponseCache::findLocked(const double* point, Record& out) const {
  if (!point)
    QV_THROW(qv::toolbox::exception::NullPointerException()
             << qv::toolbox::exception::ErrMessage("No data to lookup, NULL pointer passed!"));
  if (!makeKey(point, scratch_)) return false;
  const auto it = store_.find(scratch_);
  if (it == store_.end()) return false;
  out = it->second;
  return true;
}

void ResponseCache::commit(std::vector<Transaction::Pending>& pending, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Transaction::Pending& p = pending[i];
    bool any = false;
    for (std::size_t r = 0; r < responseWidth_; ++r)
      if (p.flags[r] && !isHoleMarker(p.values[r])) any = true;
    if (!any || !makeKey(p.key.data(), scratch_)) continue;
    const auto slot = store_.try_emplace(scratch_);
    Record& rec = slot.first->second;
    if (slot.second) {
      try {
        rec.values.assign(responseWidth_, holeMarker());
        rec.known.assign(responseWidth_, 0);
        byAge_.push_back(slot.first);
      } catch (...) {
        store_.erase(slot.first);
        throw;
      }
      storedBytes_ += recordBytes();
    }
    for (std::size_t r = 0; r < responseWidth_; ++r) {
      if (p.flags[r] && !isHoleMarker(p.values[r])) {
        rec.values[r] = p.values[r];
        rec.known[r] = 1;
      }
    }
    ++revision_;
  }
  while (storedBytes_ > maximalBytes_ && !byAge_.empty()) {
    store_.erase(byAge_.front());
    byAge_.pop_front();
    storedBytes_ -= recordBytes();
  }
}

ResponseCache::Transaction::Transaction(ResponseCache& cache, std::size_t records)
    : cache_(cache), lock_(cache.mutex_), pending_(std::move(cache.spare_)), used_(records) {
  cache.spare_.clear();
  if (pending_.size() < records) pending_.resize(records);
  for (std::size_t i = 0; i < records; ++i) {
    Pending& p = pending_[i];
    p.key.assign(cache.keyWidth_, 0.0);
    p.values.assign(cache.responseWidth_, holeMarker());
    p.flags.assign(cache.responseWidth_, 0);
  }
}

ResponseCache::Transaction::Pending& ResponseCache::Transaction::addRecord(const double* key) {
  if (used_ == pending_.size()) pending_.emplace_back();
  Pending& p = pending_[used_++];
  p.key.assign(key, key + cache_.keyWidth_);
  p.values.assign(cache_.responseWidth_, holeMarker());
  p.flags.assign(cache_.responseWidth_, 0);
  return p;
}

ResponseCache::Transaction::~Transaction() {
  try {
    cache_.commit(pending_, used_);
  } catch (...) {
    // The rows not merged yet are dropped; what was merged stays.
  }
  // A nested transaction has given its storage back first; the outer one's then goes.
  if (cache_.spare_.empty()) cache_.spare_.swap(pending_);
}

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv
