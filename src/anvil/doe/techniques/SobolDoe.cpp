#include "anvil/doe/techniques/SobolDoe.h"

#include <boost/format.hpp>

#include "anvil/doe/options/Options.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;

namespace {
[[noreturn]] void refuseIndex() {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
               (boost::format("The Sobol sequence is exhausted: its direction table covers the first %1% points.") %
                ((uint64_t(1) << kSobolBits) - 1))
                   .str()));
}
}  // namespace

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
  for (std::size_t j = 0; j < dimension_; ++j)
    plain_ = plain_ && (j >= levels_.size() || levels_[j].empty()) &&
             (j >= variableTypes_.size() || variableTypes_[j] != VariableType::Integer);
  index_ = 0;
  exhausted_ = false;
  // Indices 0 .. 2^30 - 1 are reachable; the skip must leave one of them.
  if (skip_ > (uint64_t(1) << kSobolBits) - 1) refuseIndex();
  for (uint64_t k = 0; k < skip_; ++k)
    if (!step()) refuseIndex();
}

void SobolDoe::emit(double* point) {
  const std::size_t d = state_.size();
  const uint32_t* state = state_.data();
  if (plain_) {
    const RangeMap* ranges = ranges_.data();
    for (std::size_t j = 0; j < d; ++j) point[j] = ranges[j].mean(static_cast<double>(state[j]) * (1.0 / 4294967296.0));
  } else {
    for (std::size_t j = 0; j < d; ++j)
      point[j] = mapUnitCoordinate(j, static_cast<double>(state[j]) * (1.0 / 4294967296.0));
  }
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
  uint64_t done = 0;
  for (; done < count && !exhausted_; ++done) emit(points + done * rowStride);
  return done;
}

namespace {
[[maybe_unused]] const bool kRegistered = TechniqueFactory::add(
    TechniqueType::SobolSeq, [](const TechniqueArguments&) { return std::unique_ptr<Technique>(new SobolDoe()); });
}  // namespace

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
