#include "anvil/doe/techniques/SobolDoe.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <boost/format.hpp>
#include <immintrin.h>

#include "anvil/doe/options/Options.h"
#include "linalg/ParallelLoop.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;
namespace par = qv::toolbox::parallel;

namespace {
// Batches of at least this many points are generated on the worker pool, in runs of at
// most kParallelChunk points, about four per worker.
constexpr uint64_t kParallelRows = 32768;
constexpr int64_t kParallelChunk = 16384;
constexpr int64_t kLeastChunk = 2048;
// Values of rows made at a time (a power of two of rows, at least one), in a block that
// stays in the first-level cache.
constexpr std::size_t kStreamedValues = 512;
// Consecutive indices from a multiple of kBlockRows on have the states of indices 0 ..
// kBlockRows - 1 XORed with the state of that multiple (their Gray codes differ in the low
// bits only): a table of those states for up to kBlockValues words.
constexpr uint64_t kBlockRows = 256;
constexpr std::size_t kBlockValues = 8192;

// The mapping of SobolDoe::write's bounded path over a flat run of states whose bounds
// repeat with the rows (value k has the bounds of variable k mod d, given at k): one
// vectorised loop over the run instead of one short loop per row. With a mask, the
// states are states[k] ^ mask[k].
template <bool Masked>
__attribute__((always_inline)) inline void mapStates(const uint32_t* states, const uint32_t* mask, std::size_t count,
                                                     const double* lo, const double* hi, const double* mn,
                                                     const double* mx, double* out) {
  for (std::size_t k = 0; k < count; ++k) {
    const uint32_t state = Masked ? states[k] ^ mask[k] : states[k];
    const double s = static_cast<double>(static_cast<int32_t>(state ^ 0x80000000u)) + 2147483648.0;
    const double u = s * (1.0 / 4294967296.0);
    const double v = (1 - u) * lo[k] + u * hi[k];
    out[k] = std::min(mx[k], std::max(mn[k], v));
  }
}

using MapStates = void (*)(const uint32_t*, const uint32_t*, std::size_t, const double*, const double*, const double*,
                           const double*, double*);

// The same operations in the same order on wider registers (no fused multiply-add), so the
// same values.
template <bool Masked>
__attribute__((target("avx"))) void mapStatesAvx(const uint32_t* states, const uint32_t* mask, std::size_t count,
                                                 const double* lo, const double* hi, const double* mn, const double* mx,
                                                 double* out) {
  mapStates<Masked>(states, mask, count, lo, hi, mn, mx, out);
}

template <bool Masked>
void mapStatesPortable(const uint32_t* states, const uint32_t* mask, std::size_t count, const double* lo,
                       const double* hi, const double* mn, const double* mx, double* out) {
  mapStates<Masked>(states, mask, count, lo, hi, mn, mx, out);
}

#define QV_SOBOL_512 __attribute__((target("avx512f,avx512vl")))
// The compiler's 512-bit intrinsics start from an undefined register it then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Eight values of mapStates on the 512-bit unit: the state converts to a double exactly as
// the unsigned value it is (what the signed conversion plus 2^31 gives), then the same
// products, sum and clamps; max(v, mn) and min(w, mx) pick as std::max(mn, v) and
// std::min(mx, w) do, signed zeros included.
QV_SOBOL_512 inline __m512d map8(__m256i state, __m512d lo, __m512d hi, __m512d mn, __m512d mx) {
  const __m512d u = _mm512_mul_pd(_mm512_cvtepu32_pd(state), _mm512_set1_pd(1.0 / 4294967296.0));
  const __m512d v = _mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(_mm512_set1_pd(1.0), u), lo), _mm512_mul_pd(u, hi));
  return _mm512_min_pd(_mm512_max_pd(v, mn), mx);
}

// map8 with the bounds given times 2^-32 (where that is exact): with s the state and u = s
// 2^-32, 1 - u is exact, so (2^32 - s) (lo 2^-32) and s (hi 2^-32) are the very products
// (1 - u) lo and u hi before their rounding, and round alike; one multiplication less.
QV_SOBOL_512 inline __m512d map8Scaled(__m256i state, __m512d loScaled, __m512d hiScaled, __m512d mn, __m512d mx) {
  const __m512d s = _mm512_cvtepu32_pd(state);
  const __m512d v = _mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(_mm512_set1_pd(4294967296.0), s), loScaled),
                                  _mm512_mul_pd(s, hiScaled));
  return _mm512_min_pd(_mm512_max_pd(v, mn), mx);
}

template <bool Scaled>
QV_SOBOL_512 inline __m512d map8Of(__m256i state, __m512d lo, __m512d hi, __m512d mn, __m512d mx) {
  return Scaled ? map8Scaled(state, lo, hi, mn, mx) : map8(state, lo, hi, mn, mx);
}

// mapStates on the 512-bit unit where the bounds (and the mask) repeat every 8 Vectors
// values (rows of d values with d dividing 8 Vectors): one period of them stays in
// registers over the whole run, so that a run costs a load of states and a store per
// eight values; only one period of the bounds and the mask is read. Scaled: lo and hi are
// the bounds times 2^-32 (map8Scaled).
template <bool Masked, bool Scaled, int Vectors>
QV_SOBOL_512 void mapStatesPeriodic512(const uint32_t* states, const uint32_t* mask, std::size_t count,
                                       const double* lo, const double* hi, const double* mn, const double* mx,
                                       double* out) {
  __m512d l[Vectors], h[Vectors], n[Vectors], x[Vectors];
  __m256i m[Vectors];
#pragma GCC unroll 8
  for (int i = 0; i < Vectors; ++i) {
    l[i] = _mm512_loadu_pd(lo + 8 * i);
    h[i] = _mm512_loadu_pd(hi + 8 * i);
    n[i] = _mm512_loadu_pd(mn + 8 * i);
    x[i] = _mm512_loadu_pd(mx + 8 * i);
    m[i] = Masked ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + 8 * i)) : _mm256_setzero_si256();
  }
  constexpr std::size_t period = 8 * Vectors;
  std::size_t k = 0;
  for (; k + period <= count; k += period) {
#pragma GCC unroll 8
    for (int i = 0; i < Vectors; ++i) {
      __m256i state = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(states + k + 8 * i));
      if (Masked) state = _mm256_xor_si256(state, m[i]);
      _mm512_storeu_pd(out + k + 8 * i, map8Of<Scaled>(state, l[i], h[i], n[i], x[i]));
    }
  }
  for (int i = 0; i < Vectors && k < count; ++i, k += 8) {
    const __mmask8 keep = static_cast<__mmask8>((1u << std::min<std::size_t>(8, count - k)) - 1);
    __m256i state = _mm256_maskz_loadu_epi32(keep, states + k);
    if (Masked) state = _mm256_xor_si256(state, m[i]);
    _mm512_mask_storeu_pd(out + k, keep, map8Of<Scaled>(state, l[i], h[i], n[i], x[i]));
  }
}

// mapStates on the 512-bit unit for any period: the bounds read at every value.
template <bool Masked>
QV_SOBOL_512 void mapStatesFlat512(const uint32_t* states, const uint32_t* mask, std::size_t count, const double* lo,
                                   const double* hi, const double* mn, const double* mx, double* out) {
  for (std::size_t k = 0; k < count; k += 8) {
    const __mmask8 keep = static_cast<__mmask8>((1u << std::min<std::size_t>(8, count - k)) - 1);
    __m256i state = _mm256_maskz_loadu_epi32(keep, states + k);
    if (Masked) state = _mm256_xor_si256(state, _mm256_maskz_loadu_epi32(keep, mask + k));
    const __m512d v = map8(state, _mm512_maskz_loadu_pd(keep, lo + k), _mm512_maskz_loadu_pd(keep, hi + k),
                           _mm512_maskz_loadu_pd(keep, mn + k), _mm512_maskz_loadu_pd(keep, mx + k));
    _mm512_mask_storeu_pd(out + k, keep, v);
  }
}

#pragma GCC diagnostic pop
#undef QV_SOBOL_512

std::atomic<int> gMapping{static_cast<int>(SobolDoe::Mapping::Widest)};

// The mapping of runs of rows of d values, masked or not, on the registers allowed;
// whether it takes a run of any length (its bounds and mask given for one period), or at
// most as many values as it is given bounds for; and whether it takes the bounds times
// 2^-32 (offered where every bound scales exactly).
struct Mapper {
  MapStates map;
  bool anyLength;
  bool scaled;
};

template <bool Scaled, int Vectors>
Mapper periodicMapper(bool masked) {
  return {masked ? mapStatesPeriodic512<true, Scaled, Vectors> : mapStatesPeriodic512<false, Scaled, Vectors>, true,
          Scaled};
}

template <bool Scaled>
Mapper periodicMapper(std::size_t vectors, bool masked) {
  switch (vectors) {
    case 1: return periodicMapper<Scaled, 1>(masked);
    case 2: return periodicMapper<Scaled, 2>(masked);
    case 3: return periodicMapper<Scaled, 3>(masked);
    case 4: return periodicMapper<Scaled, 4>(masked);
    case 5: return periodicMapper<Scaled, 5>(masked);
    default: return {masked ? mapStatesFlat512<true> : mapStatesFlat512<false>, false, false};
  }
}

Mapper mapperFor(std::size_t d, bool masked, bool scalable) {
  const auto mapping = static_cast<SobolDoe::Mapping>(gMapping.load());
  if (mapping == SobolDoe::Mapping::Widest && qv::k4core::linalg::details::avx512Supported()) {
    // Bounds repeat every lcm(8, d) values: 8 Vectors with Vectors = d / gcd(8, d).
    std::size_t g = 8;
    while (d % g != 0) g /= 2;
    return scalable ? periodicMapper<true>(d / g, masked) : periodicMapper<false>(d / g, masked);
  }
  if (mapping != SobolDoe::Mapping::Portable && par::hasAvx())
    return {masked ? mapStatesAvx<true> : mapStatesAvx<false>, false, false};
  return {masked ? mapStatesPortable<true> : mapStatesPortable<false>, false, false};
}

// Runs of about four per worker.
int64_t chunkOf(uint64_t rows, int32_t workers) {
  const int64_t share = static_cast<int64_t>(rows) / (4 * int64_t(std::max(workers, 1))) + 1;
  return std::max(kLeastChunk, std::min(kParallelChunk, share));
}

[[noreturn]] void refuseIndex() {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
               (qv::toolbox::text::classicFormat(
                    "The Sobol sequence is exhausted: its direction table covers the first %1% points.") %
                ((uint64_t(1) << kSobolBits) - 1))
                   .str()));
}

// The state of d variables at a Gray-code index below 2^30: the XOR of the direction words
// of the set bits of index ^ (index >> 1), the state that index steps from 0 reach.
void stateOf(const uint32_t* directions, std::size_t d, uint64_t index, uint32_t* state) {
  std::fill_n(state, d, 0u);
  const uint64_t gray = index ^ (index >> 1);
  for (unsigned c = 0; c < kSobolBits; ++c) {
    if (!((gray >> c) & 1u)) continue;
    const uint32_t* row = directions + static_cast<std::size_t>(c) * kSobolDimensions;
    for (std::size_t j = 0; j < d; ++j) state[j] ^= row[j];
  }
}
}  // namespace

// The points of the bounded path at indices index, index + stride, ..., from the first
// index alone: what the technique's batches and the rows it leaves to be read share.
class SobolDoe::BoundedRows {
 public:
  BoundedRows(std::size_t d, uint64_t stride, const uint32_t* directions, const std::vector<double>& lower,
              const std::vector<double>& upper, const std::vector<double>& least, const std::vector<double>& most)
      : d_(d), stride_(stride), directions_(directions) {
    std::size_t rows = 1;
    while (2 * rows * d <= kStreamedValues) rows *= 2;
    group_ = rows;
    // The bounds repeated row after row over a group of rows.
    for (std::size_t k = 0; k < group_ * d; ++k) {
      lower_.push_back(lower[k % d]);
      upper_.push_back(upper[k % d]);
      least_.push_back(least[k % d]);
      most_.push_back(most[k % d]);
      lowerScaled_.push_back(std::ldexp(lower[k % d], -32));
      upperScaled_.push_back(std::ldexp(upper[k % d], -32));
      scalable_ = scalable_ && std::ldexp(lowerScaled_.back(), 32) == lower[k % d] &&
                  std::ldexp(upperScaled_.back(), 32) == upper[k % d];
    }
    if (stride == 1 && kBlockRows * d <= kBlockValues && kBlockRows % group_ == 0) {
      low_.resize(static_cast<std::size_t>(kBlockRows) * d);
      for (uint64_t i = 0; i < kBlockRows; ++i) stateOf(directions, d, i, low_.data() + i * d);
    }
  }

  // count rows of indices index, index + stride, ... (all below 2^30), row r at out + r *
  // rowStride, coordinates packed; many rows on the worker pool, on at most workers threads
  // at a time. Packed rows are stored as made: a fresh destination's lines are in the
  // cache from their first touch, and stores past the caches cost more there.
  void write(uint64_t index, uint64_t count, double* out, uint64_t rowStride, int32_t workers) const {
    if (count < kParallelRows || workers <= 1) {
      run(index, count, out, rowStride);
      return;
    }
    forRunsOnWorkers(count, static_cast<uint64_t>(chunkOf(count, std::min(workers, par::maxThreads()))),
                     static_cast<int64_t>(4 * d_), workers, [&](uint64_t begin, uint64_t end) {
                       run(index + begin * stride_, end - begin, out + begin * rowStride, rowStride);
                     });
  }

 private:
  // write on this thread.
  void run(uint64_t index, uint64_t count, double* out, uint64_t rowStride) const {
    const std::size_t d = d_, values = group_ * d;
    thread_local std::vector<uint32_t> state, states, mask;
    thread_local std::vector<double> block;
    state.resize(d);
    states.resize(values);
    mask.resize(values);
    block.resize(values);
    const Mapper map = mapperFor(d, false, scalable_), mapMasked = mapperFor(d, true, scalable_);
    const double* lo = (mapMasked.scaled ? lowerScaled_ : lower_).data();
    const double* hi = (mapMasked.scaled ? upperScaled_ : upper_).data();
    const bool direct = rowStride == d;
    // Whether state holds the state of index, and the index whose state the mask repeats.
    bool tracked = false;
    uint64_t maskBase = UINT64_MAX;
    for (uint64_t r = 0; r < count;) {
      double* at = out + r * rowStride;
      double* target = direct ? at : block.data();
      uint64_t rows = 0;
      if (!low_.empty()) {
        // Rows inside one block of kBlockRows consecutive indices: the low table's states
        // under the mask of the block's first index. Packed rows go straight to the
        // destination up to the block's end, in one run where the mapping takes any length
        // and in groups otherwise; other rows a group at a time through the block.
        const uint64_t base = index - index % kBlockRows;
        rows = std::min<uint64_t>(direct ? base + kBlockRows - index : group_ - index % group_, count - r);
        if (base != maskBase) {
          // A mapping of any length reads one period of the mask, lcm(8, d) values.
          stateOf(directions_, d, base, state.data());
          for (std::size_t k = 0; k < (mapMasked.anyLength ? std::min(values, 8 * d) : values); k += d)
            std::copy_n(state.data(), d, mask.data() + k);
          maskBase = base;
        }
        const uint32_t* low = low_.data() + (index - base) * d;
        const std::size_t piece = mapMasked.anyLength ? rows * d : values;
        for (std::size_t k = 0; k < rows * d; k += piece)
          mapMasked.map(low + k, mask.data(), std::min(piece, rows * d - k), lo, hi, least_.data(), most_.data(),
                        target + k);
        index += rows;
      } else {
        rows = std::min<uint64_t>(group_, count - r);
        if (!tracked) stateOf(directions_, d, index, state.data());
        tracked = true;
        // Each row's state is the previous row's stepped, made in place in the block; the
        // walk's state follows from the last row.
        uint32_t* row = states.data();
        std::copy_n(state.data(), d, row);
        for (uint64_t g = 1; g < rows; ++g, row += d) {
          uint32_t* next = row + d;
          std::copy_n(row, d, next);
          for (uint64_t k = 0; k < stride_; ++k) step(index, next);
        }
        std::copy_n(row, d, state.data());
        if (r + rows < count)
          for (uint64_t k = 0; k < stride_; ++k) step(index, state.data());
        map.map(states.data(), nullptr, rows * d, lo, hi, least_.data(), most_.data(), target);
      }
      if (!direct) {
        for (uint64_t g = 0; g < rows; ++g) std::copy_n(block.data() + g * d, d, at + g * rowStride);
      }
      r += rows;
    }
  }
  // One Gray-code step of index and state.
  void step(uint64_t& index, uint32_t* state) const {
    const unsigned c = static_cast<unsigned>(__builtin_ctzll(~index));
    ++index;
    const uint32_t* row = directions_ + static_cast<std::size_t>(c) * kSobolDimensions;
    for (std::size_t j = 0; j < d_; ++j) state[j] ^= row[j];
  }

  std::size_t d_;
  uint64_t stride_;
  const uint32_t* directions_;
  std::size_t group_ = 1;
  std::vector<double> lower_, upper_, least_, most_;
  // The bounds times 2^-32, and whether each is exact.
  std::vector<double> lowerScaled_, upperScaled_;
  bool scalable_ = true;
  std::vector<uint32_t> low_;
};

// Rows a batch passed over, written from the shared bounded path when read.
class SobolDoe::PassedRows final : public DeferredRows {
 public:
  PassedRows(std::shared_ptr<const BoundedRows> rows, std::size_t d, uint64_t first, uint64_t stride, uint64_t count)
      : rows_(std::move(rows)), d_(d), first_(first), stride_(stride), count_(count) {}
  uint64_t rows() const override { return count_; }
  uint64_t dimension() const override { return d_; }
  void write(uint64_t first, uint64_t count, double* out, uint64_t rowStride, int32_t workers) const override {
    rows_->write(first_ + first * stride_, count, out, rowStride, workers);
  }

 private:
  std::shared_ptr<const BoundedRows> rows_;
  std::size_t d_;
  uint64_t first_, stride_, count_;
};

void SobolDoe::useMapping(Mapping mapping) { gMapping.store(static_cast<int>(mapping)); }

void SobolDoe::initializeSequence(uint32_t) {
  continuityRequirement();
  leap_ = option::InternalSequential_leap.readAndValidate(options());
  skip_ = option::InternalSequential_skip.readAndValidate(options());
  dimension_ = dimension();
  if (dimension_ > kSobolDimensions) {
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("The Sobol sequence supports at most %1% variables, %2% given.") %
                  kSobolDimensions % dimension_)
                     .str()));
  }
  log(0, (qv::toolbox::text::classicFormat("Initializing Sobol sequence, dim=%u, skip=%u, leap=%u") % dimension_ %
          skip_ % leap_)
             .str());
  state_.assign(static_cast<std::size_t>(dimension_), 0u);
  directions_ = sobolDirections();
  plain_ = true;
  lower_.clear();
  upper_.clear();
  least_.clear();
  most_.clear();
  for (const auto& b : bounds()) {
    lower_.push_back(b.first);
    upper_.push_back(b.second);
    least_.push_back(std::min(b.first, b.second));
    most_.push_back(std::max(b.first, b.second));
  }
  for (std::size_t j = 0; j < dimension_; ++j)
    plain_ = plain_ && (j >= levels_.size() || levels_[j].empty()) &&
             (j >= variableTypes_.size() || variableTypes_[j] != VariableType::Integer);
  bounded_ = plain_;
  for (std::size_t j = 0; j < dimension_; ++j)
    bounded_ = bounded_ && std::fabs(lower_[j]) <= std::numeric_limits<double>::max() / 4 &&
               std::fabs(upper_[j]) <= std::numeric_limits<double>::max() / 4;
  boundedRows_.reset();
  if (bounded_)
    boundedRows_ = std::make_shared<const BoundedRows>(static_cast<std::size_t>(dimension_), leap_ + 1, directions_,
                                                       lower_, upper_, least_, most_);
  index_ = 0;
  exhausted_ = false;
  // Indices 0 .. 2^30 - 1 are reachable; the skip must leave one of them.
  if (skip_ > (uint64_t(1) << kSobolBits) - 1) refuseIndex();
  // The skipped points are passed over at once: the state the steps would reach.
  index_ = skip_;
  stateAt(index_, state_.data());
}

void SobolDoe::stateAt(uint64_t index, uint32_t* state) const { stateOf(directions_, state_.size(), index, state); }

void SobolDoe::write(const uint32_t* state, double* point) const {
  const std::size_t d = state_.size();
  if (bounded_) {
    // The loop below without the check for overflow, which cannot happen: each term is at
    // most a bound in size, their sum at most twice the larger. The unsigned state goes to
    // a double through a signed conversion, exactly, in a form that vectorises.
    const double* lo = lower_.data();
    const double* hi = upper_.data();
    const double* mn = least_.data();
    const double* mx = most_.data();
    for (std::size_t j = 0; j < d; ++j) {
      const double s = static_cast<double>(static_cast<int32_t>(state[j] ^ 0x80000000u)) + 2147483648.0;
      const double u = s * (1.0 / 4294967296.0);
      const double v = (1 - u) * lo[j] + u * hi[j];
      point[j] = std::min(mx[j], std::max(mn[j], v));
    }
  } else if (plain_) {
    // RangeMap::mean in a form the compiler vectorises: the weighted mean of the bounds,
    // clamped to the range; should any value overflow, the point is mapped again through
    // the ranges themselves.
    const double* lo = lower_.data();
    const double* hi = upper_.data();
    const double* mn = least_.data();
    const double* mx = most_.data();
    bool finite = true;
    for (std::size_t j = 0; j < d; ++j) {
      const double u = static_cast<double>(state[j]) * (1.0 / 4294967296.0);
      const double v = (1 - u) * lo[j] + u * hi[j];
      finite &= v - v == 0.0;
      point[j] = std::min(mx[j], std::max(mn[j], v));
    }
    if (!finite) {
      const RangeMap* ranges = ranges_.data();
      for (std::size_t j = 0; j < d; ++j)
        point[j] = ranges[j].mean(static_cast<double>(state[j]) * (1.0 / 4294967296.0));
    }
  } else {
    for (std::size_t j = 0; j < d; ++j)
      point[j] = mapUnitCoordinate(j, static_cast<double>(state[j]) * (1.0 / 4294967296.0));
  }
}

void SobolDoe::emit(double* point) {
  write(state_.data(), point);
  // The next point's index must stay within the table; a leap past it ends the sequence at
  // once instead of stepping towards it.
  if (leap_ >= (uint64_t(1) << kSobolBits) - 1 - index_) {
    exhausted_ = true;
  } else if (leap_ == 0) {
    exhausted_ = !step();
  } else {
    for (uint64_t k = 0; k <= leap_ && !exhausted_; ++k) exhausted_ = !step();
  }
}

bool SobolDoe::generateNextPoint(double* point) {
  if (exhausted_) refuseIndex();
  emit(point);
  return true;
}

uint64_t SobolDoe::generatePoints(double* points, uint64_t rowStride, uint64_t count) {
  if (exhausted_) return 0;
  // The points left: indices index_, index_ + leap_ + 1, ... up to the last one in the table.
  const uint64_t stride = leap_ + 1;
  const uint64_t last = (uint64_t(1) << kSobolBits) - 1;
  const uint64_t m = std::min(count, (last - index_) / stride + 1);
  if (m < kParallelRows) {
    uint64_t done = 0;
    for (; done < count && !exhausted_; ++done) emit(points + done * rowStride);
    return done;
  }
  // Runs of rows on the worker pool, each from the state of its first index: the states are
  // exact, so the points are those of the serial walk.
  const uint64_t first = index_;
  if (boundedRows_) {
    boundedRows_->write(first, m, points, rowStride, par::maxThreads());
  } else {
    const std::size_t d = state_.size();
    par::parallelFor(
        static_cast<int64_t>(m),
        [&](int64_t begin, int64_t end) {
          std::vector<uint32_t> state(d);
          uint64_t index = first + static_cast<uint64_t>(begin) * stride;
          stateAt(index, state.data());
          for (int64_t r = begin; r < end; ++r) {
            write(state.data(), points + static_cast<uint64_t>(r) * rowStride);
            if (r + 1 < end)
              for (uint64_t k = 0; k < stride; ++k) step(index, state.data());
          }
        },
        par::planChunkedParFor(static_cast<int64_t>(m), static_cast<int64_t>(4 * d), chunkOf(m, par::maxThreads())));
  }
  if (m == (last - first) / stride + 1) {
    exhausted_ = true;
  } else {
    index_ = first + m * stride;
    stateAt(index_, state_.data());
  }
  return m;
}

std::unique_ptr<DeferredRows> SobolDoe::passPoints(uint64_t count) {
  // Only where the walk would give all of them (otherwise it ends or raises on the way).
  const uint64_t stride = leap_ + 1;
  const uint64_t last = (uint64_t(1) << kSobolBits) - 1;
  if (!boundedRows_ || exhausted_ || count == 0 || count > (last - index_) / stride + 1) return nullptr;
  std::unique_ptr<DeferredRows> rows(
      new PassedRows(boundedRows_, static_cast<std::size_t>(dimension_), index_, stride, count));
  // The walk's state after them, as generatePoints leaves it.
  if (count == (last - index_) / stride + 1) {
    exhausted_ = true;
  } else {
    index_ += count * stride;
    stateAt(index_, state_.data());
  }
  return rows;
}

namespace {
[[maybe_unused]] const bool kRegistered = TechniqueFactory::add(
    TechniqueType::SobolSeq, [](const TechniqueArguments&) { return std::unique_ptr<Technique>(new SobolDoe()); });
}  // namespace

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
