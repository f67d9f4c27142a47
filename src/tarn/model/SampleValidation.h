#pragma once
// Checks of a training sample against a model's sizes and of its supplementary data.

#include "linalg/Matrix.h"
#include "tarn/model/Sample.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace model {

// Checks the supplementary data of a sample with the given outputs and never throws
// (allocation failures aside). reasons is cleared and receives one line per reason; true
// when there is none.
// - Noise variances (absent when either dimension is 0) must have the outputs' shape;
//   each is NaN (not given), 0 or a positive normal number. With several outputs, NaN
//   must not fill a column partly, where entries of outputs that are not finite and rows
//   left all NaN take no part. At most one noise reason is written, the first found.
// - Weights (absent when empty) must be one per point, and each finite, not negative and
//   not subnormal; a count mismatch is reported and the weights are still scanned up to
//   the first invalid one.
// The flag is the caller's and changes none of the rules.
bool validateSupplementaryData(const linalg::Matrix& outputs, const SupplementaryData& data, std::string& reasons,
                               bool flag);
// The same; the inputs take no part in the checks.
bool validateSupplementaryData(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                               const SupplementaryData& data, std::string& reasons, bool flag);

// The sample must have sizeX input and sizeF output columns and equal row counts
// (WrongArgumentException), and valid supplementary data when it has any
// (WrongDataException with the reasons); with nanWeightsAllowed a NaN weight counts as a
// missing one and passes.
void checkDatasetConformance(int64_t sizeX, int64_t sizeF, const Sample& sample, bool nanWeightsAllowed);

}  // namespace model
}  // namespace k4core
}  // namespace qv
