#pragma once
// Every combination of a few levels per variable. The level counts approach the requested
// point count from below, growing one level of one variable at a time, variables with
// listed levels first; the grid is enumerated with variable 0 changing fastest. Frozen
// variables keep their midpoint; the grid never exceeds 2^31 - 1 points.

#include "anvil/doe/framework/Technique.h"

namespace qv {
namespace k4core {
namespace qxdoe {

class FullFactorial : public TechniqueTraits<Technique, TechniqueType::FullFactorial> {
 public:
  PointTablePtr getPoints(IdleLoop* idle) override;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
