#pragma once
// A one-factor-at-a-time design: a centre point, then points that each differ from the
// centre in exactly one variable. Each free variable gets extra values (its other levels,
// its bounds, or values spread evenly from the bounds towards the centre) so that the
// design matches the requested count as closely as the variables allow.

#include "anvil/doe/framework/Technique.h"

namespace qv {
namespace k4core {
namespace qxdoe {

class ParametricStudy : public TechniqueTraits<Technique, TechniqueType::ParametricStudy> {
 public:
  PointTablePtr getPoints(IdleLoop* idle) override;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
