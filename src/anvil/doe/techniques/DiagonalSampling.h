#pragma once
// PointTable along the main diagonal of the design box: the non-categorical variables move
// together from their lowest to their highest value. Every combination of categorical
// levels gets its own block of consecutive points in which the diagonal is walked anew;
// integer and discrete variables step through their values in proportion. Without
// continuous variables the technique chooses the size itself and caps larger requests at
// the number of distinct diagonal points.

#include "anvil/doe/framework/Technique.h"

namespace qv {
namespace k4core {
namespace qxdoe {

class DiagonalSampling : public TechniqueTraits<Technique, TechniqueType::Diagonal> {
 public:
  PointTablePtr getPoints(IdleLoop* idle) override;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
