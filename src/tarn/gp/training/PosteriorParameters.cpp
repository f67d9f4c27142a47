/*
 * Keeps posteriors of Gaussian processes under key vectors, so that a lookup returns the one with
 * the nearest key. Lookup and storing share one distance, in which NaN counts as infinite, and one
 * set of ages, which decides the entry to replace once the cache is full. Stored values share
 * storage with their source; deepCopy gives independent ones.
 */
#include "tarn/gp/training/PosteriorParameters.h"

#include "linalg/Exceptions.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using linalg::Matrix;
using linalg::Vector;

void TrainPosteriorParameters::prepare(int64_t n, int64_t m, bool perOutput) {
  if (alpha.rows != m || alpha.cols != n) alpha = Matrix(m, n);
  if (mode != Exact) return;
  const int64_t k = perOutput ? m : 1;
  if (logDeterminants.size != k) logDeterminants = Vector(k);
  // The loop builds one matrix per slot: since copies share storage, assigning a single n by n
  // matrix to all slots would make the outputs write to the same one.
  inverseCovariances.assign(static_cast<std::size_t>(k), Matrix());
  for (auto& c : inverseCovariances) c = Matrix(n, n);
}

TrainPosteriorParameters TrainPosteriorParameters::deepCopy(int32_t newMode) const {
  TrainPosteriorParameters r;
  r.alpha = alpha.clone();
  r.inverseCovariances.reserve(inverseCovariances.size());
  for (const auto& c : inverseCovariances) r.inverseCovariances.push_back(c.clone());
  r.logDeterminants = logDeterminants.clone();
  r.mode = newMode;
  return r;
}

double vectorDistance(const Vector& a, const Vector& b) {
  if (a.size != b.size) QV_THROW(linalg::UnconformedDimensions());
  // s is the largest difference so far and q the sum of squares divided by s squared, so no square
  // can overflow. For differences 3 and 4, q is 1, then 1 + (3/4)^2 = 1.5625, and the result is 4
  // * 1.25 = 5.
  double s = 0.0, q = 1.0;
  for (int64_t i = 0; i < a.size; ++i) {
    const double t = std::fabs(a[i] - b[i]);
    if (std::isnan(t)) return t;
    if (t > 0.0) {
      if (s < t) {
        q = 1.0 + q * (s / t) * (s / t);
        s = t;
      } else {
        // An equal value, infinite ones among them, adds exactly 1 (never inf / inf).
        const double r = t == s ? 1.0 : t / s;
        q += r * r;
      }
    }
  }
  return s * std::sqrt(q);
}

int64_t posteriorCacheCapacity(int64_t n, int64_t m, bool perOutput) {
  const double bytes = 8.0 * static_cast<double>(n) *
                       (static_cast<double>(m) + static_cast<double>(n) * static_cast<double>(perOutput ? m : 1));
  if (!(bytes > 0.0)) return 200;
  const double c = std::floor(104857600.0 / bytes);
  return static_cast<int64_t>(std::min(200.0, std::max(1.0, c)));
}

namespace {

double distanceOrInfinity(const Vector& a, const Vector& b) {
  const double d = vectorDistance(a, b);
  return std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
}

}  // namespace

const GPPosteriorParameters& PosteriorParametersCache::find(Vector key) {
  if (entries_.empty()) QV_THROW(toolbox::exception::GeneralAlgorithmError());
  std::size_t j = 0;
  double best = distanceOrInfinity(key, entries_[0]->key);
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    const double d = distanceOrInfinity(key, entries_[i]->key);
    if (d < best) {
      best = d;
      j = i;
    }
  }
  const int64_t age = entries_[j]->age;
  // Only entries younger than the found one grow older, which makes it the youngest and keeps the
  // order of the others.
  for (auto& e : entries_)
    if (e->age < age) ++e->age;
  entries_[j]->age = 1;
  return entries_[j]->value;
}

void PosteriorParametersCache::store(Vector key, const TrainPosteriorParameters& value) {
  // The tolerance widens with the key length: 2^-26 for 2 elements, 2^-13 for 4. An entry within
  // it keeps its old key and gets the new value.
  const double tolerance = key.size > 0 ? std::pow(std::ldexp(1.0, -52), 1.0 / static_cast<double>(key.size)) : 0.0;
  std::shared_ptr<CacheEntry> target;
  for (auto& e : entries_) {
    if (distanceOrInfinity(key, e->key) <= tolerance) {
      target = e;
      break;
    }
  }
  if (!target && static_cast<int64_t>(entries_.size()) < capacity_) {
    target = std::make_shared<CacheEntry>();
    target->key = key.clone();
    entries_.push_back(target);
  } else if (!target) {
    target = entries_[0];
    for (auto& e : entries_)
      if (e->age > target->age) target = e;
    target->key.inject(key);
  }
  target->value = value;
  target->age = 0;
  for (auto& e : entries_) ++e->age;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
