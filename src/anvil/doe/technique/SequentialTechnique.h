#pragma once
// The base of the techniques that produce an unbounded stream of points one at a time.
// It reads the seed, the variable kinds and the level lists once per initialize, guards
// the sequence with its own lock so that points can be drawn on request (nextPoint, from
// any thread), and draws a batch with progress reports and duplicate removal.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "anvil/doe/technique/Technique.h"

namespace qv {
namespace k4core {
namespace qxdoe {

class SequentialTechnique : public Technique {
 public:
  // Restarts the sequence from the stored box and options. Raises WrongArgumentException
  // "Design space dimensionality should be greater than zero." for an empty box.
  void initialize();
  // The next point, or null before initialize or when the sequence is exhausted.
  std::unique_ptr<Point> nextPoint();
  // Draws sampleSize points after initialize; a dry run counts them.
  PointsPtr getPoints(IdleLoop* idle) override;

  uint64_t producedCount() const { return producedCount_.load(); }
  bool initialized() const { return initialized_.load(); }

 protected:
  // Both run with the lock held.
  virtual void initializeSequence(uint32_t seed) = 0;
  virtual std::unique_ptr<Point> generateNextPoint() = 0;

  // Raises InvalidProblem for a variable a deterministic sequence cannot honour.
  void continuityRequirement() const;
  // Maps a unit coordinate u of variable i to the design space.
  double mapUnitCoordinate(std::size_t i, double u) const;

  // Per variable its levels in shuffled order (empty: no level list) and its kind.
  std::vector<std::vector<double>> levels_;
  std::vector<VariableType> variableTypes_;

 private:
  std::mutex mutex_;
  std::atomic<uint64_t> producedCount_{0};
  std::atomic<bool> initialized_{false};
};

// Rounds halves away from zero.
double roundHalfAway(double v);

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
