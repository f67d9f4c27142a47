#pragma once
// What the front end gives an adaptive technique besides the common set-up (the initial
// responses and the blackbox's own domain) and what it reads back after a run: the
// responses of the result points, the final model and the outcome code. It lets the front
// end drive the adaptive technique without depending on its module.

#include <cstdint>
#include <string>

#include "anvil/doe/framework/PointTable.h"
#include "anvil/doe/framework/Technique.h"

struct QXApproxModelImpl;

namespace qv {
namespace k4core {
namespace qxdoe {

class AdaptiveOutcome {
 public:
  // Null values empty the initial responses (rows x columns, element (r, c) at
  // values[r * rowStride + c]).
  virtual void setInitialY(const double* values, uint64_t rows, uint64_t columns, uint64_t rowStride) = 0;
  virtual void setBlackboxBounds(const BoxDefinition& bounds) = 0;
  // A copy of the responses of the result points (one row per point, in point order);
  // empty when the run has none.
  virtual PointTable responsesTable() const = 0;
  // The model trained by the run, owned by the technique; null when there is none.
  virtual const QXApproxModelImpl* finalModel() const = 0;
  // 0 done, 3 failed, 9 running.
  virtual int32_t outcomeStatus() const = 0;
  // The JSON object of the run's internal validation of its final model (its settings
  // and accuracy figures, as a model's information writes them); empty when the run did
  // not validate.
  virtual std::string internalValidationSummary() const = 0;

 protected:
  ~AdaptiveOutcome() = default;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
