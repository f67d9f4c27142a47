#pragma once
// Near-orthogonal arrays: designs over the factors of the design space (variables with
// two or more values: explicit value lists, and continuous variables discretised into
// equally spaced levels) that are orthogonal of strength 2 where the run count allows and
// otherwise balanced and as close to orthogonal as a bounded search gets. Frozen variables
// keep the centre of their bounds. The technique can complete an initial sample.

#include <cstdint>
#include <string>
#include <vector>

#include "anvil/doe/framework/Technique.h"
#include "anvil/doe/techniques/NoaConstruction.h"
#include "anvil/doe/techniques/NoaJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {

class NOA : public TechniqueTraits<Technique, TechniqueType::OrthogonalArray>, public InitialSampleConsumer {
 public:
  using Requirements = ArrayRequirements;
  using DesignType = noa::DesignType;
  using SearchSettings = noa::SearchSettings;

  // The JSON summary of the last getPoints call (empty before the first).
  std::string summary() const override { return info_; }
  PointTablePtr getPoints(IdleLoop* idle) override;

  // Replaces the initial sample (rows x columns values, element (r, c) at
  // values[r * leadingDimension + c]). A null pointer leaves none. False, with no initial
  // sample kept, when a value is NaN, infinite or subnormal.
  bool setInitialSample(const double* values, uint64_t rows, uint64_t columns, uint64_t leadingDimension);
  bool setInitialX(const double* values, uint64_t rows, uint64_t columns, uint64_t rowStride) override {
    return setInitialSample(values, rows, columns, rowStride);
  }
  uint64_t initialSampleRows() const { return initialSample_.rows; }

  // The search budget of a job of newCount new points.
  SearchSettings searchSettings(uint64_t newCount, Requirements requirements) const;

 private:
  PointTablePtr onePoint(IdleLoop* idle, bool complement, const noa::Properties& properties);
  void buildJob(noa::Job& job, const noa::Properties& properties, noa::DesignType& type, Engine& engine);
  noa::Context context();
  void reportGeneratedCount(const PointTable& points) const;

  uint64_t factorsCount_ = 0;
  bool hashSafe_ = false;
  std::vector<uint16_t> levels_;
  std::string info_;
  noa::InitialSample initialSample_;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
