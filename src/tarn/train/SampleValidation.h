#pragma once
// Checks of a training sample against a model's sizes and of its supplementary data.

#include "linalg/Matrix.h"
#include "tarn/model/Sample.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace model {

// Checks the noise variances (absent when either dimension is 0; else of the outputs'
// shape, no row partly NaN) and the point weights (empty or one per point; each finite,
// not negative and not subnormal; NaN only when nanWeightsAllowed). False with one line
// per failed check appended to reasons.
bool validateSupplementaryData(const linalg::Matrix& outputs, const SupplementaryData& data, std::string& reasons,
                               bool nanWeightsAllowed);
// The same; the inputs take no part in the checks.
bool validateSupplementaryData(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                               const SupplementaryData& data, std::string& reasons, bool nanWeightsAllowed);

// The sample must have sizeX input and sizeF output columns and equal row counts
// (WrongArgumentException), and valid supplementary data when it has any
// (WrongDataException with the reasons).
void checkDatasetConformance(int64_t sizeX, int64_t sizeF, const Sample& sample, bool nanWeightsAllowed);

}  // namespace model
}  // namespace k4core
}  // namespace qv
