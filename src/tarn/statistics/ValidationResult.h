#pragma once
// The record in which every validation of a model ends: an ordered list of named values,
// each a number, a vector or a matrix. Its names follow three prefixes: "Componentwise:"
// and a statistic's short name for the per-output values of that statistic,
// "Aggregate:", an aggregate's short name, a blank and a statistic's short name for the
// Mean, RMS or Max of those values over the outputs, and "Dataset:" for the held-out
// points and their predictions. Names need not be unique; readers take the first match.
//
// The stored form (inside model files) is a checked text holding the class identifier, the
// entry count as one checked unsigned 32-bit value, then per entry its name as a checked
// text, its kind (1 number, 2 vector, 3 matrix) as one checked byte and its value: one
// checked double, a vector record or a matrix record.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/statistics/StatisticsType.h"

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vex {
namespace qx {
struct IFile;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {

// A value of the record; its kind code is its alternative index plus one. Copies share
// the elements of vectors and matrices.
using ValidationValue = std::variant<double, linalg::Vector, linalg::Matrix>;
using ValidationEntry = std::pair<std::string, ValidationValue>;
using ValidationResult = std::vector<ValidationEntry>;

// The held-out data of a validation; any member may be empty.
struct ValidationData {
  linalg::Matrix inputs;
  linalg::Matrix validationOutputs;
  linalg::Matrix predictedOutputs;
  linalg::Vector pointWeights;
  linalg::Matrix predictedProbabilities;
};

// Per statistic code the vector of its per-output values.
using ErrorStatistics = std::vector<std::pair<statistics::StatisticsType, linalg::Vector>>;

namespace CrossValidation {

extern const char* const kDatasetPrefix;        // "Dataset:"
extern const char* const kComponentwisePrefix;  // "Componentwise:"
extern const char* const kAggregatePrefix;      // "Aggregate:"
extern const char* const kValidationInputName;
extern const char* const kValidationOutputName;
extern const char* const kPredictedOutputName;
extern const char* const kPredictedProbabilitiesName;
extern const char* const kPointsWeightsName;
// The class identifier of the stored form.
extern const char* const kValidationResultSignature;

// Mean, RMS and Max, in this order.
const std::vector<statistics::StatisticsType>& aggregateStatisticsCodes();
// The statistics every validation computes: RRMS, R^2, Mean, RMS, Max, Median, Q_0.95,
// Q_0.99, Count, NaN Count, False NaN predictions, Unpredicted NaN Count, Inf Count,
// LogLoss.
const std::vector<statistics::StatisticsType>& defaultStatisticsCodes();
// The value of a statistic on an empty sample.
double emptyStatisticValue(statistics::StatisticsType code);

// "Componentwise:" and the code's short name.
std::string componentwiseEntryName(statistics::StatisticsType code);
// "Aggregate:", the aggregate's short name, a blank and the statistic's short name.
std::string aggregateEntryName(statistics::StatisticsType aggregate, statistics::StatisticsType statistic);

// The record of per-output statistics (all of one size) and held-out data: the
// componentwise entries in order, then for each of them the three aggregates, then the
// data that has rows and columns (inputs; outputs with predictions; weights when not
// empty; probabilities). Vectors and matrices are shared. Sizes that do not conform are
// refused (WrongArgumentException).
std::unique_ptr<ValidationResult> createValidationResult(const ErrorStatistics& errors, const ValidationData& data);

// Stores a held-out data entry (one of the five "Dataset:" names) in its member of data; false
// for any other name. A value of another kind than the name's raises std::bad_variant_access.
bool readDatasetEntry(const ValidationEntry& entry, ValidationData& data);

// Writes the stored form. A null file is refused (NullPointerException), a text stream
// (BinaryModeRequired), a record of more than 2^32 - 1 entries and a failed write
// (IOStreamWriteError).
void saveCrossValidationResult(const ValidationResult& result, vex::qx::IFile* file);
// Reads the stored form; with skip the data are read and dropped and the result is null.
// A wrong class identifier or kind code is refused (WrongDataException); damaged or short
// data raise the stream read error.
std::unique_ptr<ValidationResult> loadCrossValidationResult(vex::qx::IFile* file, bool skip);

// The text report: one line "\n  name: value" per entry that is not a dataset, the
// componentwise lines first (under "\nComponentwise:" when integral is set or other
// entries follow), then, when integral is set, the aggregate lines under "\nIntegral:",
// then the lines of the other entries. Numbers are written with 17 significant digits
// ("nan", "+inf", "-inf"), vectors as "[a, b]" ("[]" when empty), matrices as a vector
// per row, each further row on a new line under the first.
std::string formatReport(const ValidationResult& result, bool integral);

}  // namespace CrossValidation
}  // namespace model
}  // namespace k4core
}  // namespace qv
