#include "anvil/doe/techniques/SobolDoe.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <boost/format.hpp>

#include "anvil/doe/options/Options.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"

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
// Values of packed rows gathered before they are streamed to the table.
constexpr std::size_t kStreamedValues = 512;

// The mapping of SobolDoe::write's bounded path over a flat run of states whose bounds
// repeat with the rows (value k has the bounds of variable k mod d, given at k): one
// vectorised loop over the run instead of one short loop per row.
__attribute__((always_inline)) inline void mapBounded(const uint32_t* states, std::size_t count, const double* lo,
                                                      const double* hi, const double* mn, const double* mx,
                                                      double* out) {
  for (std::size_t k = 0; k < count; ++k) {
    const double s = static_cast<double>(static_cast<int32_t>(states[k] ^ 0x80000000u)) + 2147483648.0;
    const double u = s * (1.0 / 4294967296.0);
    const double v = (1 - u) * lo[k] + u * hi[k];
    out[k] = std::min(mx[k], std::max(mn[k], v));
  }
}

// The same operations in the same order on wider registers (no fused multiply-add), so the
// same values.
__attribute__((target("avx"))) void mapBoundedAvx(const uint32_t* states, std::size_t count, const double* lo,
                                                  const double* hi, const double* mn, const double* mx, double* out) {
  mapBounded(states, count, lo, hi, mn, mx, out);
}

void mapBoundedPortable(const uint32_t* states, std::size_t count, const double* lo, const double* hi, const double* mn,
                        const double* mx, double* out) {
  mapBounded(states, count, lo, hi, mn, mx, out);
}

std::atomic<bool> gPortable{false};

int64_t chunkOf(uint64_t rows) {
  const int64_t share = static_cast<int64_t>(rows) / (4 * int64_t(par::maxThreads())) + 1;
  return std::max(kLeastChunk, std::min(kParallelChunk, share));
}

[[noreturn]] void refuseIndex() {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
               (boost::format("The Sobol sequence is exhausted: its direction table covers the first %1% points.") %
                ((uint64_t(1) << kSobolBits) - 1))
                   .str()));
}
}  // namespace

void SobolDoe::usePortableMapping(bool portable) { gPortable.store(portable); }

void SobolDoe::initializeSequence(uint32_t) {
  continuityRequirement();
  leap_ = option::InternalSequential_leap.readAndValidate(options());
  skip_ = option::InternalSequential_skip.readAndValidate(options());
  dimension_ = dimension();
  if (dimension_ > kSobolDimensions) {
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((boost::format("The Sobol sequence supports at most %1% variables, %2% given.") %
                                kSobolDimensions % dimension_)
                                   .str()));
  }
  log(0, (boost::format("Initializing Sobol sequence, dim=%u, skip=%u, leap=%u") % dimension_ % skip_ % leap_).str());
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
  // The bounds repeated row after row over a block of packed rows.
  rowLower_.clear();
  rowUpper_.clear();
  rowLeast_.clear();
  rowMost_.clear();
  if (bounded_ && dimension_ <= kStreamedValues) {
    for (std::size_t k = 0; k < kStreamedValues / dimension_ * dimension_; ++k) {
      rowLower_.push_back(lower_[k % dimension_]);
      rowUpper_.push_back(upper_[k % dimension_]);
      rowLeast_.push_back(least_[k % dimension_]);
      rowMost_.push_back(most_[k % dimension_]);
    }
  }
  index_ = 0;
  exhausted_ = false;
  // Indices 0 .. 2^30 - 1 are reachable; the skip must leave one of them.
  if (skip_ > (uint64_t(1) << kSobolBits) - 1) refuseIndex();
  // The skipped points are passed over at once: the state the steps would reach.
  index_ = skip_;
  stateAt(index_, state_.data());
}

void SobolDoe::stateAt(uint64_t index, uint32_t* state) const {
  const std::size_t d = state_.size();
  std::fill_n(state, d, 0u);
  const uint64_t gray = index ^ (index >> 1);
  for (unsigned c = 0; c < kSobolBits; ++c) {
    if (!((gray >> c) & 1u)) continue;
    const uint32_t* row = directions_ + static_cast<std::size_t>(c) * kSobolDimensions;
    for (std::size_t j = 0; j < d; ++j) state[j] ^= row[j];
  }
}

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
  const std::size_t d = state_.size();
  par::parallelFor(
      static_cast<int64_t>(m),
      [&](int64_t begin, int64_t end) {
        std::vector<uint32_t> state(d);
        uint64_t index = first + static_cast<uint64_t>(begin) * stride;
        stateAt(index, state.data());
        // Packed rows are made a few at a time in a block that stays in the cache and
        // streamed from there to the table, which is not read again soon. Over bounds far
        // from overflow the block's states are gathered first and mapped in one loop.
        const bool packed = rowStride == d && d <= kStreamedValues;
        const int64_t group = packed ? static_cast<int64_t>(kStreamedValues / d) : 1;
        std::vector<double> block(packed ? group * d : 0);
        std::vector<uint32_t> states(packed && bounded_ ? group * d : 0);
        const auto map = par::hasAvx() && !gPortable.load() ? mapBoundedAvx : mapBoundedPortable;
        for (int64_t r = begin; r < end; r += group) {
          const int64_t rows = std::min(group, end - r);
          double* out = packed ? block.data() : points + static_cast<uint64_t>(r) * rowStride;
          if (!states.empty()) {
            // Each row's state is the previous row's stepped, made in place in the block
            // (no copy per row); the walk's state follows from the last row.
            uint32_t* row = states.data();
            std::copy_n(state.data(), d, row);
            for (int64_t g = 1; g < rows; ++g, row += d) {
              uint32_t* next = row + d;
              if (stride == 1) {
                const unsigned c = static_cast<unsigned>(__builtin_ctzll(~index));
                ++index;
                const uint32_t* direction = directions_ + static_cast<std::size_t>(c) * kSobolDimensions;
                for (std::size_t j = 0; j < d; ++j) next[j] = row[j] ^ direction[j];
              } else {
                std::copy_n(row, d, next);
                for (uint64_t k = 0; k < stride; ++k) step(index, next);
              }
            }
            std::copy_n(row, d, state.data());
            if (r + rows < end)
              for (uint64_t k = 0; k < stride; ++k) step(index, state.data());
            map(states.data(), rows * d, rowLower_.data(), rowUpper_.data(), rowLeast_.data(), rowMost_.data(), out);
          } else {
            for (int64_t g = 0; g < rows; ++g) {
              write(state.data(), out + g * d);
              if (r + g + 1 < end)
                for (uint64_t k = 0; k < stride; ++k) step(index, state.data());
            }
          }
          if (packed) streamValues(points + static_cast<uint64_t>(r) * d, block.data(), rows * d);
        }
      },
      par::planChunkedParFor(static_cast<int64_t>(m), static_cast<int64_t>(4 * d), chunkOf(m)));
  if (m == (last - first) / stride + 1) {
    exhausted_ = true;
  } else {
    index_ = first + m * stride;
    stateAt(index_, state_.data());
  }
  return m;
}

namespace {
[[maybe_unused]] const bool kRegistered = TechniqueFactory::add(
    TechniqueType::SobolSeq, [](const TechniqueArguments&) { return std::unique_ptr<Technique>(new SobolDoe()); });
}  // namespace

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
