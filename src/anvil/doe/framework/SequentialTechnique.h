#pragma once
// The base of the techniques that produce an unbounded stream of points one at a time.
// It reads the seed, the variable kinds and the level lists once per initialize, guards
// the sequence with its own lock so that points can be drawn on request (nextPoint, from
// any thread), and draws a batch with progress reports and duplicate removal.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "anvil/doe/framework/RangeMap.h"
#include "anvil/doe/framework/Technique.h"

namespace qv {
namespace k4core {
namespace qxdoe {

class SequentialTechnique : public Technique {
 public:
  // The largest batch (points times variables) whose values may be left to be written when
  // read: its generation takes a small part of the second before the first watcher call or
  // time limit of a request can stop it, so no stop is lost by leaving the values until then.
  static constexpr uint64_t kDeferredValues = uint64_t(1) << 24;

  // Restarts the sequence from the stored box and options. Raises WrongArgumentException
  // "Design space dimensionality should be greater than zero." for an empty box.
  void initialize();
  // The next point, or null before initialize or when the sequence is exhausted.
  std::unique_ptr<Point> nextPoint();
  // Writes the next point's dimension() coordinates to point; false (nothing written)
  // before initialize or when the sequence is exhausted.
  bool nextPoint(double* point);
  // Writes up to count next points to the rows points, points + rowStride, ..., adding to
  // written each point as it is written (so that it counts them when a fault raises);
  // fewer only before initialize or at the end of the sequence.
  void nextPoints(double* points, uint64_t rowStride, uint64_t count, uint64_t& written);
  // Draws sampleSize points after initialize into one table, in runs generated in place
  // (a sequence may spread a long run over the worker pool), asking the observer after
  // every point; a stop raises InterruptedException with producedCount at the points before
  // it. A dry run counts the points. Given a slot (generate), a design of at most
  // kDeferredValues values that cannot lose duplicates and whose sequence passes over its
  // points (passPoints) asks the observer the same questions run by run and leaves the
  // rows in the slot instead: the same count, stop and log, the values written on reading.
  PointTablePtr getPoints(IdleLoop* idle) override;

  uint64_t producedCount() const { return producedCount_.load(); }
  bool initialized() const { return initialized_.load(); }

 protected:
  // All three run with the lock held. generateNextPoint writes the next point's
  // dimension() coordinates to point; false when the sequence is exhausted.
  virtual void initializeSequence(uint32_t seed) = 0;
  virtual bool generateNextPoint(double* point) = 0;
  // Writes up to count next points to consecutive rows rowStride apart and returns how
  // many; it may stop early only where generateNextPoint, asked for the next point, would
  // end the sequence or raise, which the caller then does to learn which. By default one
  // generateNextPoint per point; a sequence overrides it with one loop over the points.
  virtual uint64_t generatePoints(double* points, uint64_t rowStride, uint64_t count);

  // Where the sequence can write any run of its next count points later from their
  // positions alone, moves past them as generatePoints would and returns their writer;
  // otherwise null, nothing changed (the default).
  virtual std::unique_ptr<DeferredRows> passPoints(uint64_t count);

  // Raises InvalidProblem for a variable a deterministic sequence cannot honour.
  void continuityRequirement() const;
  // Maps a unit coordinate u of variable i to the design space (defined below): its level
  // when it has a level list, else (1 - u) lo + u hi inside the range, rounded for an
  // integer variable.
  double mapUnitCoordinate(std::size_t i, double u) const;

  // Per variable its levels in shuffled order (empty: no level list), its kind and its
  // range.
  std::vector<std::vector<double>> levels_;
  std::vector<VariableType> variableTypes_;
  std::vector<RangeMap> ranges_;

 private:
  // nextPoints with the lock held.
  void drawPoints(double* points, uint64_t rowStride, uint64_t count, uint64_t& written);

  std::mutex mutex_;
  std::atomic<uint64_t> producedCount_{0};
  std::atomic<bool> initialized_{false};
};

// Rounds halves away from zero.
double roundHalfAway(double v);

// Inline: the sequences call it once per coordinate.
inline double SequentialTechnique::mapUnitCoordinate(std::size_t i, double u) const {
  if (i < levels_.size() && !levels_[i].empty()) return levels_[i].front();
  const double v = ranges_[i].mean(u);
  if (i < variableTypes_.size() && variableTypes_[i] == VariableType::Integer)
    return std::min(std::floor(bounds()[i].second), std::max(std::ceil(bounds()[i].first), roundHalfAway(v)));
  return v;
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
