#pragma once
// The trainer of the hierarchical surrogate model. This build holds its kernel
// factorization, which every kernel of that trainer goes through, and the names of its
// training modes.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Logger.h"

#include <Eigen/Core>
#include <Eigen/Cholesky>

#include <array>
#include <memory>

namespace qx::opt {

class HQFTcoach {
 public:
  enum TrainModeEnum { TRAINING_CRUDE = 0, TRAINING_VOID, TRAINING_FINE };
  using Factorization = Eigen::LDLT<Eigen::MatrixXd>;

  // The pivoted LDLᵀ factorization of the symmetric kernel; when a pivot lies below the
  // threshold the kernel plus 2t, 10t, 50t, … on its diagonal is factorized instead, at most
  // maxAttempts + 2 times. Empty, with a Warn line, when the degeneracy cannot be removed
  // or a pivot is not finite.
  static std::shared_ptr<Factorization> factorizeKernel(const Eigen::MatrixXd& kernel, const LoggerPtr& logger,
                                                        const LoggerDataPtr& loggerData, double threshold,
                                                        int maxAttempts);
};

template <>
struct EnumNames<HQFTcoach::TrainModeEnum> {
  static constexpr const char* shortName = "TrainMode";
  static constexpr std::array<const char*, 3> names = {"TRAINING_CRUDE", "TRAINING_VOID", "TRAINING_FINE"};
};

}  // namespace qx::opt
