/*
 * Prepares a point sequence from the options and the box, then draws from it one point at a time
 * or in batches. initialize must run first: it checks the options, fills the kinds, levels and
 * ranges, and hands the seed to the derived sequence. Single and multiple draws go through
 * nextPoints, which takes the lock and calls drawPoints; getPoints takes the same lock itself and
 * calls drawPoints directly. The lock covers the sequence state and the produced count.
 */
#include "anvil/doe/framework/SequentialTechnique.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>

#include "anvil/doe/options/Options.h"
#include "anvil/doe/random/FreshSeed.h"
#include "anvil/doe/random/RandomDraws.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;

double roundHalfAway(double v) { return std::round(v); }

// Works on local copies until the options have passed their checks, so a rejected option leaves
// the kinds, levels and ranges of the previous run in place.
void SequentialTechnique::initialize() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t d = dimension();
  if (d == 0) {
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("Design space dimensionality should be greater than zero."));
  }
  uint32_t seed = option::InternalSeed.readAndValidate(options());
  // Seed 0 asks for a fresh one. The remainder is at most 4294967293, so the result lies in 1 to
  // 4294967294 and is never 0 again.
  if (seed == 0) seed = 1u + freshSeed() % 4294967294u;
  std::vector<VariableType> kinds = option::InternalVariablesType2.read(options());
  if (kinds.empty()) kinds.assign(d, VariableType::Continuous);
  if (kinds.size() != d) {
    QV_THROW(toolbox::options::optionFailure(option::InternalVariablesType2.name()) << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "Length of the %1% option value does not much problem dimensionality: %2% != %3%.") %
                  option::InternalVariablesType2.name() % kinds.size() % d)
                     .str()));
  }
  std::vector<std::vector<double>> levels(d);
  const CategoricalMap categories = option::InternalCategoricalVariables.readAndValidate(options());
  std::unique_ptr<Engine> shuffler;
  for (const auto& entry : categories) {
    // The sign is tested first, since a negative index cast to unsigned would become a huge
    // number.
    if (entry.first < 0 || static_cast<uint64_t>(entry.first) >= d) {
      QV_THROW(toolbox::options::optionFailure(option::InternalCategoricalVariables.name())
               << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                      "Index of discrete (categorical or stepped) variable (%1%) is out of valid range "
                                      "[0, %2%).") %
                                  entry.first % d)
                                     .str()));
    }
    // One engine, created at the first level list, serves all lists in turn. The shuffles
    // therefore depend on the seed and on the order of the entries.
    if (!shuffler) shuffler.reset(new Engine(seed));
    std::vector<double> values = entry.second;
    shuffleInPlace(*shuffler, values.data(), values.size());
    levels[static_cast<std::size_t>(entry.first)] = std::move(values);
  }
  variableTypes_ = std::move(kinds);
  levels_ = std::move(levels);
  ranges_.clear();
  ranges_.reserve(d);
  for (const auto& b : bounds()) ranges_.emplace_back(b.first, b.second);
  producedCount_ = 0;
  // Stays false while the sequence is set up, so if initializeSequence raises, later draws write
  // nothing instead of using a half-prepared sequence.
  initialized_ = false;
  initializeSequence(seed);
  initialized_ = true;
}

std::unique_ptr<Point> SequentialTechnique::nextPoint() {
  std::unique_ptr<Point> p(new Point(dimension()));
  if (!nextPoint(p->data())) return nullptr;
  return p;
}

bool SequentialTechnique::nextPoint(double* point) {
  uint64_t written = 0;
  nextPoints(point, dimension(), 1, written);
  return written == 1;
}

void SequentialTechnique::nextPoints(double* points, uint64_t rowStride, uint64_t count, uint64_t& written) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Before initialize this leaves written as it was, which nextPoint reads as no point.
  if (initialized_) drawPoints(points, rowStride, count, written);
}

uint64_t SequentialTechnique::generatePoints(double* points, uint64_t rowStride, uint64_t count) {
  uint64_t done = 0;
  while (done < count && generateNextPoint(points + done * rowStride)) ++done;
  return done;
}

// Alternates bulk runs with single points. If 10 points are wanted and generatePoints stops after
// 4, the fifth is asked for alone: false ends the draw, a raise passes to the caller with 4
// already counted, and a point lets the bulk run resume for the other 5.
void SequentialTechnique::drawPoints(double* points, uint64_t rowStride, uint64_t count, uint64_t& written) {
  uint64_t done = 0;
  while (done < count) {
    const uint64_t run = generatePoints(points + done * rowStride, rowStride, count - done);
    done += run;
    written += run;
    producedCount_ += run;
    if (done == count) break;
    // Stopped early: the point by itself tells the end of the sequence or raises its fault.
    if (!generateNextPoint(points + done * rowStride)) break;
    ++done;
    ++written;
    ++producedCount_;
  }
}

std::unique_ptr<DeferredRows> SequentialTechnique::passPoints(uint64_t) { return nullptr; }

// Always restarts the sequence, for a dry run too, so option errors show up there as well.
PointTablePtr SequentialTechnique::getPoints(IdleLoop* idle) {
  initialize();
  const uint64_t n = sampleSize();
  if (idle) {
    bool anyFree = false;
    for (const auto& b : bounds()) anyFree = anyFree || !isFrozen(b.first, b.second);
    // When every variable is frozen the box holds a single point, so the dry run reports at most
    // 1; a request for 0 stays 0.
    idle->nDoe = anyFree ? n : std::min<uint64_t>(n, 1);
    return nullptr;
  }
  const std::size_t d = dimension();
  const bool random = type() == TechniqueType::RandomSeq;
  std::unique_ptr<DeferredRows>* slot = deferredSlot();
  PointTablePtr points;
  std::unique_ptr<DeferredRows> deferred;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Dividing the limit by d avoids overflow in n * d. passPoints comes last because it moves the
    // sequence on, which must not happen when another condition then refuses the deferral.
    if (slot && n != 0 && n <= kDeferredValues / d && !seeksDuplicates(random)) deferred = passPoints(n);
    if (!deferred) {
      points.reset(new PointTable(d));
      points->reserve(static_cast<std::size_t>(n));
    }
    // Points are generated straight into the table in runs of about 2^22 values (32 MB),
    // one parallel loop each (deferred rows are all passed at once: every run is whole);
    // the observer answers for every point, a run at a time, and a stop keeps the count of
    // the points before it.
    const uint64_t kRun = std::max<uint64_t>(1024, (uint64_t(1) << 22) / d);
    for (uint64_t i = 0; i < n;) {
      const uint64_t want = std::min(kRun, n - i);
      const uint64_t before = producedCount_;
      uint64_t got = want;
      if (deferred) {
        // passPoints has already moved the sequence past all n points, so only the count advances
        // here.
        producedCount_ += want;
      } else {
        double* first = points->appendRows(static_cast<std::size_t>(want));
        got = 0;
        // The lock is already held and std::mutex is not recursive, so calling nextPoints here
        // would be an error.
        drawPoints(first, d, want, got);
        // Drops the rows appended but not written when the sequence ended early.
        points->truncate(points->size() - static_cast<std::size_t>(want - got));
      }
      const uint64_t passed = observeRun(i, got, n);
      if (passed < got) {
        producedCount_ = before + passed + 1;
        QV_THROW(ex::InterruptedException() << ex::ErrMessage("DoE generation interrupted by user!"));
      }
      i += got;
      if (got < want) break;
    }
  }
  // Deferral was allowed only where no duplicates are sought, so skipping keepUniquePoints loses
  // nothing.
  if (deferred) {
    *slot = std::move(deferred);
    return nullptr;
  }
  return keepUniquePoints(std::move(points), random);
}

// Checks the variables in order and raises at the first one refused. The size guards treat a
// variable without stored data as continuous and without levels.
void SequentialTechnique::continuityRequirement() const {
  for (std::size_t i = 0; i < dimension(); ++i) {
    const double lo = bounds()[i].first, hi = bounds()[i].second;
    const std::size_t levelCount = i < levels_.size() ? levels_[i].size() : 0;
    // A variable with zero width or one level takes a single value, so its kind cannot matter.
    if (hi - lo == 0 || levelCount == 1) continue;
    const VariableType kind = i < variableTypes_.size() ? variableTypes_[i] : VariableType::Continuous;
    const std::string kindName = option::InternalVariablesType2.getEnumeratorName(kind);
    std::string message;
    if (kind == VariableType::Continuous) {
      if (levelCount > 1)
        message = (qv::toolbox::text::classicFormat(
                       "Technique `%1%` does not support `%2%` variables with a limited number of "
                       "acceptable levels.") %
                   displayName() % kindName)
                      .str();
    } else if (kind == VariableType::Integer) {
      // A range of [0, 8388607] is refused and [0, 8388608] accepted, the latter only without a
      // list of several levels.
      if (hi - lo < 8388608.0 || levelCount > 1)
        message = (qv::toolbox::text::classicFormat(
                       "Technique `%1%` only supports `%2%` variables if the range of the variable is "
                       "greater than or equal to %3%.") %
                   displayName() % kindName % 8388608)
                      .str();
    } else if (levelCount > 1) {
      message = (qv::toolbox::text::classicFormat("Technique `%1%` does not support `%2%` variables.") % displayName() %
                 kindName)
                    .str();
    }
    if (!message.empty()) QV_THROW(ex::InvalidProblem() << ex::ErrMessage(message));
  }
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
