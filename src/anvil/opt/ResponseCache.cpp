#include "anvil/opt/ResponseCache.h"

#include <algorithm>
#include <cmath>

#include "anvil/opt/Markers.h"

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

// Coordinates within the tolerance compare equal; NaN sorts after every number and equals
// NaN. (The tolerance is tiny, so the comparison stays a strict weak order on the keys a
// run produces.)
bool ResponseCache::KeyLess::operator()(const std::vector<double>& a, const std::vector<double>& b) const {
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i], y = b[i];
    const bool nx = std::isnan(x), ny = std::isnan(y);
    if (nx || ny) {
      if (nx && ny) continue;
      return ny;
    }
    const double scale = std::max(1.0, std::max(std::fabs(x), std::fabs(y)));
    if (std::fabs(x - y) <= tolerance * scale) continue;
    return x < y;
  }
  return false;
}

ResponseCache::ResponseCache(std::size_t keyWidth, std::size_t responseWidth, double tolerance)
    : keyWidth_(keyWidth), responseWidth_(responseWidth), tolerance_(tolerance), store_(KeyLess{tolerance}) {}

std::size_t ResponseCache::size() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return store_.size();
}

bool ResponseCache::find(const double* key, Record& out) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return findLocked(key, out);
}

bool ResponseCache::findLocked(const double* key, Record& out) const {
  const auto it = store_.find(std::vector<double>(key, key + keyWidth_));
  if (it == store_.end()) return false;
  out = it->second;
  return true;
}

void ResponseCache::commit(std::vector<Transaction::Pending>& pending) {
  for (auto& p : pending) {
    bool any = false;
    for (std::size_t r = 0; r < responseWidth_; ++r)
      if (p.flags[r] && !isHoleMarker(p.values[r])) any = true;
    if (!any) continue;
    Record& rec = store_[p.key];
    if (rec.values.empty()) {
      rec.values.assign(responseWidth_, holeMarker());
      rec.known.assign(responseWidth_, 0);
    }
    for (std::size_t r = 0; r < responseWidth_; ++r) {
      if (p.flags[r] && !isHoleMarker(p.values[r])) {
        rec.values[r] = p.values[r];
        rec.known[r] = 1;
      }
    }
  }
}

ResponseCache::Transaction::Transaction(ResponseCache& cache, std::size_t records)
    : cache_(cache), lock_(cache.mutex_) {
  pending_.resize(records);
  for (auto& p : pending_) {
    p.key.assign(cache.keyWidth_, 0.0);
    p.values.assign(cache.responseWidth_, holeMarker());
    p.flags.assign(cache.responseWidth_, 0);
  }
}

ResponseCache::Transaction::Pending& ResponseCache::Transaction::addRecord(const double* key) {
  Pending p;
  p.key.assign(key, key + cache_.keyWidth_);
  p.values.assign(cache_.responseWidth_, holeMarker());
  p.flags.assign(cache_.responseWidth_, 0);
  pending_.push_back(std::move(p));
  return pending_.back();
}

ResponseCache::Transaction::~Transaction() {
  try {
    cache_.commit(pending_);
  } catch (...) {
    // The rows not merged yet are dropped; what was merged stays.
  }
}

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv
