#include "anvil/doe/techniques/HaltonFaure.h"

#include <algorithm>
#include <boost/format.hpp>
#include <limits>

#include "anvil/doe/options/Options.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/numbers/Primes.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;
namespace par = qv::toolbox::parallel;

namespace {
// Batches of at least this many points are generated on the worker pool, in runs of
// kParallelChunk points.
constexpr uint64_t kParallelRows = 32768;
constexpr int64_t kParallelChunk = 16384;
}  // namespace

constexpr uint32_t HaltonDoe::kMinGroup;
constexpr uint32_t HaltonDoe::kMaxGroup;

double radicalInverse(uint64_t n, uint32_t base) {
  double sum = 0.0, power = 1.0;
  const double b = static_cast<double>(base);
  while (n != 0) {
    power *= b;
    sum += static_cast<double>(n % base) / power;
    n /= base;
  }
  return sum;
}

void RadicalTerms::reset(uint32_t base) {
  base_ = base;
  const double b = static_cast<double>(base);
  double power = 1.0;
  unsigned digits = 0;
  for (uint64_t v = UINT64_MAX; v != 0; v /= base) ++digits;
  for (unsigned k = 0; k < kMaxDigits; ++k) {
    power *= b;
    powers_[k] = power;
  }
  terms_.clear();
  // A table of at most 4096 terms (32 KiB) covers every digit of a 64-bit index.
  constexpr uint64_t kTableTerms = 4096;
  if (uint64_t(base) * digits > kTableTerms) return;
  terms_.resize(static_cast<std::size_t>(base) * digits);
  for (unsigned k = 0; k < digits; ++k)
    for (uint32_t digit = 0; digit < base; ++digit)
      terms_[static_cast<std::size_t>(k) * base + digit] = static_cast<double>(digit) / powers_[k];
}

void RadicalDigits::split(uint64_t index) {
  digits_.fill(0);
  count_ = 0;
  for (uint64_t v = index; v != 0; v /= base_) digits_[count_++] = static_cast<uint32_t>(v % base_);
}

void RadicalDigits::reset(uint32_t base, uint64_t index, uint64_t step) {
  base_ = base;
  step_ = step;
  stepDigits_.fill(0);
  stepCount_ = 0;
  for (uint64_t v = step; v != 0; v /= base) stepDigits_[stepCount_++] = static_cast<uint32_t>(v % base);
  index_ = index;
  split(index);
}

unsigned RadicalDigits::advance() {
  const uint64_t next = index_ + step_;
  if (next < index_) {
    // The index wraps: its digits start afresh.
    index_ = next;
    split(next);
    return RadicalTerms::kMaxDigits;
  }
  index_ = next;
  uint32_t carry = 0;
  unsigned k = 0;
  for (; k < stepCount_ || carry != 0; ++k) {
    uint32_t v = digits_[k] + stepDigits_[k] + carry;
    carry = v >= base_ ? 1u : 0u;
    digits_[k] = carry ? v - base_ : v;
  }
  if (k > count_) count_ = k;
  while (count_ > 0 && digits_[count_ - 1] == 0) --count_;
  return k;
}

void HaltonDoe::initializeSequence(uint32_t) {
  continuityRequirement();
  leap_ = option::InternalSequential_leap.readAndValidate(options());
  skip_ = option::InternalSequential_skip.readAndValidate(options());
  dimension_ = dimension();
  log(0, (qv::toolbox::text::classicFormat("Initializing Halton sequence, dim=%u, skip=%u, leap=%u") % dimension_ %
          skip_ % leap_)
             .str());
  qv::toolbox::numbers::PrimesGenerator primes;
  bases_.assign(static_cast<std::size_t>(dimension_), 1u);
  for (std::size_t i = 0; i < bases_.size(); ++i) {
    const bool single = bounds()[i].second - bounds()[i].first == 0 || levels_[i].size() == 1;
    if (!single) bases_[i] = primes();
  }
  index_ = skip_ + 1;
  terms_.assign(bases_.size(), RadicalTerms());
  for (std::size_t i = 0; i < bases_.size(); ++i)
    if (bases_[i] != 1) terms_[i].reset(bases_[i]);
  digits_ = digitsAt(index_);
  groupDigits_.assign(bases_.size(), 0u);
  groupStarts_.assign(bases_.size(), std::vector<double>());
  for (std::size_t i = 0; i < bases_.size(); ++i) {
    const uint32_t b = bases_[i];
    if (b == 1 || b > kMaxGroup || !levels_[i].empty()) continue;
    unsigned low = 1;
    uint32_t size = b;
    for (; size < kMinGroup; size *= b) ++low;
    groupDigits_[i] = low;
    std::vector<double>& starts = groupStarts_[i];
    starts.resize(size);
    std::array<uint32_t, RadicalTerms::kMaxDigits> digits{};
    for (uint32_t r = 0; r < size; ++r) {
      uint32_t v = r;
      for (unsigned k = 0; k < low; ++k, v /= b) digits[k] = v % b;
      // Digits past r's highest add exact zeros: the sum of r's own digits.
      starts[r] = terms_[i].sum(digits.data(), low);
    }
  }
}

std::vector<RadicalDigits> HaltonDoe::digitsAt(uint64_t index) const {
  std::vector<RadicalDigits> digits(bases_.size());
  for (std::size_t i = 0; i < bases_.size(); ++i)
    if (bases_[i] != 1) digits[i].reset(bases_[i], index, leap_ + 1);
  return digits;
}

void HaltonDoe::emit(std::vector<RadicalDigits>& digits, double* point) const {
  for (std::size_t i = 0; i < bases_.size(); ++i) {
    if (!levels_[i].empty()) {
      point[i] = levels_[i].front();
    } else if (bases_[i] == 1) {
      point[i] = bounds()[i].first;
    } else {
      point[i] = mapUnitCoordinate(i, terms_[i].sum(digits[i].digits(), digits[i].count()));
    }
    if (bases_[i] != 1) digits[i].advance();
  }
}

bool HaltonDoe::generateNextPoint(double* point) {
  emit(digits_, point);
  index_ += leap_ + 1;
  return true;
}

void HaltonDoe::emitColumnByGroups(std::size_t i, uint64_t first, double* column, uint64_t rowStride,
                                   uint64_t count) const {
  // Within a group every sum is its offset's start, then the same higher terms added one
  // by one, least significant first: the sum of the walk one point at a time, since that
  // adds the offset's terms first, in the same order. The higher terms are taken once per
  // group and added to the group's lanes together.
  const unsigned low = groupDigits_[i];
  const std::vector<double>& starts = groupStarts_[i];
  const uint64_t size = starts.size();
  const RadicalTerms& terms = terms_[i];
  const bool integer = i < variableTypes_.size() && variableTypes_[i] == VariableType::Integer;
  const RangeMap& range = ranges_[i];
  double sums[kMaxGroup], mapped[kMaxGroup];
  double high[RadicalTerms::kMaxDigits];
  RadicalDigits group;
  uint64_t offset = first % size;
  group.reset(bases_[i], first - offset, size);
  for (uint64_t done = 0; done < count;) {
    const uint64_t lanes = std::min(size - offset, count - done);
    unsigned highCount = 0;
    for (unsigned k = low; k < group.count(); ++k) high[highCount++] = terms.term(k, group.digits()[k]);
    const double* start = starts.data() + offset;
    uint64_t r = 0;
    // Eight lanes at a time held in registers over the higher terms.
    for (; r + 8 <= lanes; r += 8) {
      double a[8];
      for (unsigned j = 0; j < 8; ++j) a[j] = start[r + j];
      for (unsigned k = 0; k < highCount; ++k)
        for (unsigned j = 0; j < 8; ++j) a[j] += high[k];
      for (unsigned j = 0; j < 8; ++j) sums[r + j] = a[j];
    }
    for (; r < lanes; ++r) {
      double a = start[r];
      for (unsigned k = 0; k < highCount; ++k) a += high[k];
      sums[r] = a;
    }
    double* out = column + done * rowStride;
    if (integer) {
      for (r = 0; r < lanes; ++r) out[r * rowStride] = mapUnitCoordinate(i, sums[r]);
    } else {
      range.means(sums, mapped, lanes);
      for (r = 0; r < lanes; ++r) out[r * rowStride] = mapped[r];
    }
    done += lanes;
    offset = 0;
    group.advance();
  }
}

void HaltonDoe::emitRows(uint64_t firstIndex, double* points, uint64_t rowStride, uint64_t count) const {
  if (leap_ == 0 && (count == 0 || firstIndex <= UINT64_MAX - (count - 1))) {
    // Column by column (while the indices do not wrap) over blocks of rows that stay in the cache: the variables with
    // groups by groups, the others by the walk below.
    constexpr uint64_t kBlock = 512;
    const std::size_t d = bases_.size();
    bool others = false;
    for (std::size_t i = 0; i < d; ++i) others = others || groupDigits_[i] == 0;
    for (uint64_t b = 0; b < count; b += kBlock) {
      const uint64_t rows = std::min(kBlock, count - b);
      double* block = points + b * rowStride;
      for (std::size_t i = 0; i < d; ++i)
        if (groupDigits_[i] != 0) emitColumnByGroups(i, firstIndex + b, block + i, rowStride, rows);
      if (others) emitLanes(firstIndex + b, block, rowStride, rows, true);
    }
    return;
  }
  emitLanes(firstIndex, points, rowStride, count, false);
}

void HaltonDoe::emitLanes(uint64_t firstIndex, double* points, uint64_t rowStride, uint64_t count,
                          bool skipGroups) const {
  // Four points at a time, each lane a walk of its own from one of four consecutive
  // indices with four times the step, so that the four sums of a coordinate are
  // independent chains. Each sum still adds its terms from the lowest digit up, and a
  // lane with fewer digits adds exact zeros past its last one: the bits of every point are
  // those of the walk one point at a time.
  constexpr unsigned kLanes = 4;
  const uint64_t stride = leap_ + 1;
  const std::size_t d = bases_.size();
  std::vector<std::array<RadicalDigits, kLanes>> lanes(d);
  for (std::size_t i = 0; i < d; ++i)
    if (bases_[i] != 1 && !(skipGroups && groupDigits_[i] != 0))
      for (unsigned j = 0; j < kLanes; ++j) lanes[i][j].reset(bases_[i], firstIndex + j * stride, kLanes * stride);
  const uint64_t groups = count / kLanes;
  for (uint64_t g = 0; g <= groups; ++g) {
    const unsigned width = g < groups ? kLanes : static_cast<unsigned>(count % kLanes);
    double* row = points + g * kLanes * rowStride;
    for (std::size_t i = 0; i < d; ++i) {
      if (skipGroups && groupDigits_[i] != 0) continue;
      if (!levels_[i].empty() || bases_[i] == 1) {
        const double v = !levels_[i].empty() ? levels_[i].front() : bounds()[i].first;
        for (unsigned j = 0; j < width; ++j) row[j * rowStride + i] = v;
        continue;
      }
      std::array<RadicalDigits, kLanes>& lane = lanes[i];
      if (width == kLanes) {
        double sums[kLanes];
        terms_[i].sum4(lane[0].digits(), lane[1].digits(), lane[2].digits(), lane[3].digits(),
                       std::max(std::max(lane[0].count(), lane[1].count()), std::max(lane[2].count(), lane[3].count())),
                       sums);
        for (unsigned j = 0; j < kLanes; ++j) {
          row[j * rowStride + i] = mapUnitCoordinate(i, sums[j]);
          lane[j].advance();
        }
      } else {
        for (unsigned j = 0; j < width; ++j)
          row[j * rowStride + i] = mapUnitCoordinate(i, terms_[i].sum(lane[j].digits(), lane[j].count()));
      }
    }
  }
}

uint64_t HaltonDoe::generatePoints(double* points, uint64_t rowStride, uint64_t count) {
  const uint64_t stride = leap_ + 1;
  const uint64_t first = index_;
  if (count < 16) {
    // A few points: the walk itself, without setting up lanes.
    for (uint64_t r = 0; r < count; ++r) emit(digits_, points + r * rowStride);
    index_ += count * stride;
    return count;
  }
  if (count < kParallelRows) {
    emitRows(first, points, rowStride, count);
  } else {
    // Runs of rows on the worker pool, each from the index of its first row (the index
    // arithmetic wraps as the serial walk's does), so the points are those of that walk.
    par::parallelFor(
        static_cast<int64_t>(count),
        [&](int64_t begin, int64_t end) {
          emitRows(first + static_cast<uint64_t>(begin) * stride, points + static_cast<uint64_t>(begin) * rowStride,
                   rowStride, static_cast<uint64_t>(end - begin));
        },
        par::planChunkedParFor(static_cast<int64_t>(count), static_cast<int64_t>(16 * bases_.size()), kParallelChunk));
  }
  digits_ = digitsAt(first + count * stride);
  index_ += count * stride;
  return count;
}

void FaureDoe::initializeSequence(uint32_t) {
  continuityRequirement();
  leap_ = option::InternalSequential_leap.readAndValidate(options());
  skip_ = option::InternalSequential_skip.readAndValidate(options());
  dimension_ = dimension();
  log(0, (qv::toolbox::text::classicFormat("Initializing Faure sequence, dim=%u, skip=%u, leap=%u") % dimension_ %
          skip_ % leap_)
             .str());
  base_ = qv::toolbox::numbers::nextPrime(static_cast<uint32_t>(dimension_));
  const uint64_t p = base_;
  for (auto& row : binomials_) row.fill(0);
  for (unsigned i = 0; i < kDigits; ++i) {
    binomials_[i][0] = 1;
    for (unsigned j = 1; j <= i; ++j)
      binomials_[i][j] = static_cast<uint32_t>((uint64_t(binomials_[i - 1][j - 1]) + binomials_[i - 1][j]) % p);
  }
  indexLimit_ = 1;
  for (unsigned k = 0; k < kDigits && indexLimit_ != 0; ++k)
    indexLimit_ = indexLimit_ > std::numeric_limits<uint64_t>::max() / p ? 0 : indexLimit_ * p;
  log(0, (qv::toolbox::text::classicFormat("Chosen base prime p=%u") % base_).str());
  index_.reset(base_, skip_ + 1, leap_ + 1);
  terms_.reset(base_);
  turned_.assign(static_cast<std::size_t>(dimension_) * kDigits, 0u);
  turn(kDigits);
}

void FaureDoe::turn(unsigned changed) {
  const uint64_t p = base_;
  const unsigned count = std::min<unsigned>(kDigits, index_.count());
  const unsigned low = std::min<unsigned>(kDigits, changed);
  const unsigned top = std::max(count, low);
  const uint32_t* previous = index_.digits();
  for (std::size_t l = 1; l < dimension_; ++l) {
    uint32_t* digits = &turned_[l * kDigits];
    for (unsigned m = 0; m < low; ++m) {
      // Each product is below p^2 < 2^64; reducing term by term keeps the sum exact.
      uint64_t acc = 0;
      for (unsigned e = m; e < top; ++e) acc = (acc + uint64_t(binomials_[e][m]) * previous[e] % p) % p;
      digits[m] = static_cast<uint32_t>(acc);
    }
    previous = digits;
  }
}

void FaureDoe::emit(double* point) {
  const unsigned count = std::min<unsigned>(kDigits, index_.count());
  point[0] = terms_.sum(index_.digits(), count);
  for (std::size_t l = 1; l < dimension_; ++l) point[l] = terms_.sum(&turned_[l * kDigits], count);
  for (std::size_t l = 0; l < dimension_; ++l) point[l] = mapUnitCoordinate(l, point[l]);
  turn(index_.advance());
}

bool FaureDoe::generateNextPoint(double* point) {
  const uint64_t index = index_.index();
  if (indexLimit_ != 0 && index >= indexLimit_) {
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "The Faure sequence in base %1% is exhausted: point index %2% needs more than %3% "
                                    "digits.") %
                                base_ % index % kDigits)
                                   .str()));
  }
  emit(point);
  return true;
}

uint64_t FaureDoe::generatePoints(double* points, uint64_t rowStride, uint64_t count) {
  uint64_t done = 0;
  for (; done < count && (indexLimit_ == 0 || index_.index() < indexLimit_); ++done) emit(points + done * rowStride);
  return done;
}

namespace {
[[maybe_unused]] const bool kHalton = TechniqueFactory::add(
    TechniqueType::HaltonSeq, [](const TechniqueArguments&) { return std::unique_ptr<Technique>(new HaltonDoe()); });
[[maybe_unused]] const bool kFaure = TechniqueFactory::add(
    TechniqueType::FaureSeq, [](const TechniqueArguments&) { return std::unique_ptr<Technique>(new FaureDoe()); });
}  // namespace

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
