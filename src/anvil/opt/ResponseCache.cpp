/*
 * Remembers the responses of evaluated points under a key made of the scaled coordinates with
 * their low bits masked off, so that nearly equal points can share a record. A Transaction takes
 * the cache's mutex, collects rows and hands them to commit when it is destroyed; until then find
 * does not see them. Commit merges the rows into the store, notes values outside the finite range
 * separately under a digest of the key, and then drops the oldest records until the byte limit
 * holds or no record is left. The scratch buffers are shared between calls, so the methods that
 * use them rely on the mutex being held.
 */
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
                             std::uint64_t maximalBytes, std::size_t firstGradientColumn, std::size_t gradientColumns)
    : keyWidth_(keyWidth),
      responseWidth_(responseWidth),
      firstGradientColumn_(firstGradientColumn),
      gradientColumns_(gradientColumns),
      inverseScales_(keyWidth, 1.0),
      maximalBytes_(maximalBytes) {
  // The tolerance becomes a number of low bits to ignore: 2^-20 gives floor(-20 + 54.5) = 34,
  // which leaves 18 of the 52 mantissa bits. The modulo keeps the shift within 0 to 63, as
  // shifting by 64 or more is undefined.
  const int shift = static_cast<int>(std::floor(std::log2(tolerance) + 54.5));
  const uint64_t mask = ~uint64_t(0) << (static_cast<unsigned>(shift) % 64u);
  // A scale list of another length is ignored and the factors stay 1. A scale too small to invert
  // gives the factor 0 rather than an overflowing one.
  if (scales.size() == keyWidth)
    for (std::size_t i = 0; i < keyWidth; ++i)
      inverseScales_[i] = scales[i] > 2.2250738585072014e-308 ? 1.0 / scales[i] : 0.0;
  masks_.assign(keyWidth, mask);
  // Exact coordinates keep all their bits and match only on an identical scaled value.
  if (exact.size() == keyWidth)
    for (std::size_t i = 0; i < keyWidth; ++i)
      if (exact[i]) masks_[i] = ~uint64_t(0);
}

// Masking truncates rather than rounds: with two bits masked, patterns ending in 0100 and 0111
// share a key, while 0111 and 1000 do not, though they are adjacent. A NaN yields no key, and the
// key is then only partly filled.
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

// An estimate equal for every record, which lets commit subtract it without inspecting what it
// evicts. Three key columns and two responses give 128 + 24 + 20 = 172.
std::uint64_t ResponseCache::recordBytes() const {
  // The map's node with the three vectors' headers.
  constexpr std::uint64_t kBookkeeping = 128;
  return kBookkeeping + sizeof(uint64_t) * std::uint64_t(keyWidth_) +
         (sizeof(double) + sizeof(int16_t)) * std::uint64_t(responseWidth_);
}

std::uint64_t ResponseCache::noteBytes(const Note& note) {
  // The map's node with the digest and the vector's header, and the vector's block.
  constexpr std::uint64_t kBookkeeping = 112;
  // The capacity, not the size, reflects the block actually held.
  return kBookkeeping + sizeof(Note::value_type) * std::uint64_t(note.capacity());
}

std::uint64_t ResponseCache::storedBytes() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return storedBytes_ + notedBytes_;
}

std::uint64_t ResponseCache::notedBytes() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return notedBytes_;
}

bool ResponseCache::find(const double* key, Record& out) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return findLocked(key, out);
}

// Expects the mutex to be held, since the key is built in the shared scratch_. A null point
// throws, a NaN coordinate is a miss, and out is written only on a hit.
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

std::pair<std::uint64_t, std::uint64_t> ResponseCache::digest(const Key& key) {
  // Two independent mixes of the key's words (splitmix64 finalisers over different seeds).
  const auto mix = [](std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  // The length enters both seeds, and each word is mixed into the running state, so the order of
  // the words matters too.
  std::uint64_t a = 0x9E3779B97F4A7C15ull ^ key.size(), b = 0xD1B54A32D192ED03ull + key.size();
  for (const std::uint64_t word : key) {
    a = mix(a ^ word) + 0x9E3779B97F4A7C15ull;
    b = mix(b + mix(word ^ 0xC2B2AE3D27D4EB4Full));
  }
  return {a, b};
}

// Merges two lists sorted by column, so values must come in ascending order, as commit builds
// them. Noted columns 1 and 4 with a new value for 4 give 1 as it was and 4 replaced.
void ResponseCache::noteValues(const Key& key, const Note& values) {
  const auto slot = notes_.try_emplace(digest(key));
  Note& note = slot.first->second;
  const std::uint64_t before = slot.second ? 0 : noteBytes(note);
  try {
    // The two lists in column order, a value given now replacing the noted one of its
    // column; of the gradient columns only the first stays.
    merged_.clear();
    bool gradientKept = false;
    const auto keep = [&](const Note::value_type& entry) {
      if (gradientColumn(entry.first)) {
        if (gradientKept) return;
        gradientKept = true;
      }
      merged_.push_back(entry);
    };
    auto old = note.cbegin();
    for (const auto& entry : values) {
      for (; old != note.cend() && old->first < entry.first; ++old) keep(*old);
      if (old != note.cend() && old->first == entry.first) ++old;
      keep(entry);
    }
    for (; old != note.cend(); ++old) keep(*old);
    note = merged_;
  } catch (...) {
    // A slot created by this call is removed again, because its bytes have not been counted yet.
    if (slot.second) notes_.erase(slot.first);
    throw;
  }
  // The unsigned difference may wrap if the note shrank, but the sum still comes out right.
  notedBytes_ += noteBytes(note) - before;
}

ResponseCache::Note ResponseCache::note(const double* point) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!point || !makeKey(point, scratch_)) return {};
  const auto it = notes_.find(digest(scratch_));
  return it == notes_.end() ? Note() : it->second;
}

std::size_t ResponseCache::notesCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return notes_.size();
}

void ResponseCache::commit(std::vector<Transaction::Pending>& pending, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Transaction::Pending& p = pending[i];
    // A row without a single flagged, non-marker value is skipped, so it creates no empty record.
    bool any = false;
    for (std::size_t r = 0; r < responseWidth_; ++r)
      if (p.flags[r] && !isHoleMarker(p.values[r])) any = true;
    if (!any || !makeKey(p.key.data(), scratch_)) continue;
    fresh_.clear();
    bool gradientNoted = false;
    // An existing record is extended: columns this row does not supply keep their values. It also
    // keeps its place in byAge_, so age counts from the first insertion.
    const auto slot = store_.try_emplace(scratch_);
    Record& rec = slot.first->second;
    if (slot.second) {
      // Queuing comes last, so a failure while filling the record can erase it without leaving a
      // dangling entry in byAge_.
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
        // What the point answered outside the finite range; of the gradient columns the first
        // undefined entry only.
        const double v = p.values[r];
        // The comparison is false for NaN, which therefore goes on to be noted.
        if (std::fabs(v) <= kInfinity) continue;
        if (!gradientColumn(r)) {
          fresh_.emplace_back(static_cast<std::uint32_t>(r), v);
        } else if (!gradientNoted && !std::isfinite(v)) {
          fresh_.emplace_back(static_cast<std::uint32_t>(r), v);
          gradientNoted = true;
        }
      }
    }
    if (!fresh_.empty()) noteValues(scratch_, fresh_);
    ++revision_;
  }
  // Notes count towards the limit but are not evicted here, so growing notes push out records.
  // With a limit of 1000 and six records of 172 bytes, 1032 is too much and one eviction brings it
  // to 860.
  while (storedBytes_ + notedBytes_ > maximalBytes_ && !byAge_.empty()) {
    store_.erase(byAge_.front());
    byAge_.pop_front();
    storedBytes_ -= recordBytes();
  }
}

ResponseCache::Transaction::Transaction(ResponseCache& cache, std::size_t records)
    : cache_(cache), lock_(cache.mutex_), pending_(std::move(cache.spare_)), used_(records) {
  // Clearing gives the moved-from vector a definite empty state, which the destructor tests.
  cache.spare_.clear();
  // Reused storage may hold more rows than requested; only the first used_ are valid, the rest are
  // stale.
  if (pending_.size() < records) pending_.resize(records);
  for (std::size_t i = 0; i < records; ++i) {
    Pending& p = pending_[i];
    p.key.assign(cache.keyWidth_, 0.0);
    p.values.assign(cache.responseWidth_, holeMarker());
    p.flags.assign(cache.responseWidth_, 0);
  }
}

// The returned reference may dangle after the next addRecord, which can reallocate the rows.
ResponseCache::Transaction::Pending& ResponseCache::Transaction::addRecord(const double* key) {
  if (used_ == pending_.size()) pending_.emplace_back();
  Pending& p = pending_[used_++];
  p.key.assign(key, key + cache_.keyWidth_);
  p.values.assign(cache_.responseWidth_, holeMarker());
  p.flags.assign(cache_.responseWidth_, 0);
  return p;
}

// Returns the first row asked about with the same key: if rows 0 and 2 match and are queried in
// that order, both give 0. A row with a NaN is alike only to itself.
std::size_t ResponseCache::Transaction::firstAlike(std::size_t i) {
  Key key;
  if (!cache_.makeKey(pending_[i].key.data(), key)) return i;
  return alike_.emplace(std::move(key), i).first->second;
}

ResponseCache::Transaction::~Transaction() {
  // An exception leaving a destructor would end the program.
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
