#include "anvil/doe/techniques/HaltonFaure.h"

#include <boost/format.hpp>
#include <limits>

#include "anvil/doe/options/Options.h"
#include "anvil/doe/random/Primes.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;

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

void HaltonDoe::initializeSequence(uint32_t) {
  continuityRequirement();
  leap_ = option::InternalSequential_leap.readAndValidate(options());
  skip_ = option::InternalSequential_skip.readAndValidate(options());
  dimension_ = dimension();
  log(0, (boost::format("Initializing Halton sequence, dim=%u, skip=%u, leap=%u") % dimension_ % skip_ % leap_).str());
  PrimesGenerator primes;
  bases_.assign(static_cast<std::size_t>(dimension_), 1u);
  for (std::size_t i = 0; i < bases_.size(); ++i) {
    const bool single = bounds()[i].second - bounds()[i].first == 0 || levels_[i].size() == 1;
    if (!single) bases_[i] = primes();
  }
  index_ = skip_ + 1;
}

bool HaltonDoe::generateNextPoint(Point& point) {
  point.resize(bases_.size());
  for (std::size_t i = 0; i < bases_.size(); ++i) {
    if (!levels_[i].empty())
      point[i] = levels_[i].front();
    else if (bases_[i] == 1)
      point[i] = bounds()[i].first;
    else
      point[i] = mapUnitCoordinate(i, radicalInverse(index_, bases_[i]));
  }
  index_ += leap_ + 1;
  return true;
}

void FaureDoe::initializeSequence(uint32_t) {
  continuityRequirement();
  leap_ = option::InternalSequential_leap.readAndValidate(options());
  skip_ = option::InternalSequential_skip.readAndValidate(options());
  dimension_ = dimension();
  log(0, (boost::format("Initializing Faure sequence, dim=%u, skip=%u, leap=%u") % dimension_ % skip_ % leap_).str());
  base_ = nextPrime(static_cast<uint32_t>(dimension_));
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
  log(0, (boost::format("Chosen base prime p=%u") % base_).str());
  index_ = skip_ + 1;
}

bool FaureDoe::generateNextPoint(Point& point) {
  if (indexLimit_ != 0 && index_ >= indexLimit_) {
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (boost::format("The Faure sequence in base %1% is exhausted: point index %2% needs more than %3% "
                                "digits.") %
                  base_ % index_ % kDigits)
                     .str()));
  }
  const uint64_t p = base_;
  const double b = static_cast<double>(base_);
  unsigned count = 0;
  for (uint64_t v = index_; v != 0 && count < kDigits; v /= p) digits_[count++] = static_cast<uint32_t>(v % p);
  const auto inverse = [&]() {
    double sum = 0.0, power = 1.0;
    for (unsigned m = 0; m < count; ++m) {
      power *= b;
      sum += static_cast<double>(digits_[m]) / power;
    }
    return sum;
  };
  point.resize(static_cast<std::size_t>(dimension_));
  point[0] = inverse();
  for (std::size_t l = 1; l < point.size(); ++l) {
    for (unsigned m = 0; m < count; ++m) {
      // Each product is below p^2 < 2^64; reducing term by term keeps the sum exact.
      uint64_t acc = 0;
      for (unsigned e = m; e < count; ++e) acc = (acc + uint64_t(binomials_[e][m]) * digits_[e] % p) % p;
      nextDigits_[m] = static_cast<uint32_t>(acc);
    }
    for (unsigned m = 0; m < count; ++m) digits_[m] = nextDigits_[m];
    point[l] = inverse();
  }
  index_ += leap_ + 1;
  for (std::size_t l = 0; l < point.size(); ++l) point[l] = mapUnitCoordinate(l, point[l]);
  return true;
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
