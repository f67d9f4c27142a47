#pragma once
// Latin hypercube designs: for n points every variable's range is cut into n equal cells
// and every cell holds exactly one point. The building blocks work in cell units
// (coordinate k of a point lies in [0, n) and its integer part is the point's cell in
// variable k) and are shared with the optimised Latin hypercube, which derives from this
// class; the final mapping turns cell units into the units of the bounds.

#include <cstdint>

#include "anvil/doe/random/RandomDraws.h"
#include "anvil/doe/framework/Technique.h"

namespace qv {
namespace k4core {
namespace qxdoe {

class LHSDoe : public TechniqueTraits<Technique, TechniqueType::LHS> {
 public:
  PointTablePtr getPoints(IdleLoop* idle) override;

  // A random Latin hypercube of sampleSize points in cell units: one shuffle of the cell
  // indices per variable (the index array carries over between variables), then the
  // in-cell offsets, uniform in [0, 1) drawn point by point, variable by variable (smooth)
  // or 0.5. Raises InvalidProblem for no points and InterruptedException when the
  // observer asks to stop.
  PointTable getShuffle(Engine& engine, bool smooth);
  // A Latin hypercube in cell units built point by point: point h takes cell h in the last
  // variable, and, among at most `trials` candidates of free cells, the one farthest (on
  // the torus of period n) from the points already placed. Needs two or more variables
  // and points.
  PointTable getSequential(Engine& engine, unsigned trials, bool smooth);
  // Moves the cell-unit coordinates of integer variables to positions that map to whole
  // values inside each point's own cell (or nearest to it when cells are narrower than 1).
  void fitIntegerVariables(PointTable& design) const;
  // Applies the level lists, scales cell units to the bounds (scale true), picks the
  // categorical values and rounds integer variables.
  void mapToDesignSpace(PointTable& design, bool scale) const;

 protected:
  // Whether any variable's bounds differ (a dry run counts min(n, 1) points otherwise).
  bool anyVarying() const;
  // The bounds with integer variables rounded inward to whole numbers.
  BoxDefinition effectiveBounds() const;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
