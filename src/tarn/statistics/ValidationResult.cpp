/*
 * Builds, stores, reloads and prints the ordered record of named values that a model validation
 * yields. createValidationResult turns per-output statistics and held-out data into entries, and
 * the name prefixes it gives them are what formatReport later sorts lines by and what
 * readDatasetEntry matches. The saver and the loader are mirror images: signature, entry count,
 * then name, kind and value for each entry, so a change to one needs the same change in the other.
 * Kinds follow the order of the alternatives in ValidationValue, which ties that type to the
 * stored bytes.
 */
#include "tarn/statistics/ValidationResult.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace CrossValidation {

namespace la = qv::k4core::linalg;
namespace st = qv::k4core::statistics;
using namespace qv::toolbox::exception;

const char* const kDatasetPrefix = "Dataset:";
const char* const kComponentwisePrefix = "Componentwise:";
const char* const kAggregatePrefix = "Aggregate:";
const char* const kValidationInputName = "Dataset:Validation Input";
const char* const kValidationOutputName = "Dataset:Validation Output";
const char* const kPredictedOutputName = "Dataset:Predicted Output";
const char* const kPredictedProbabilitiesName = "Dataset:Predicted Probabilities";
const char* const kPointsWeightsName = "Dataset:Points Weights";
const char* const kValidationResultSignature = "{6098FF89-CCD7-4e62-8459-65E8C3436586}";

namespace {

// A matrix with a zero in either dimension counts as absent, so 2 x 0 data are left out just like
// a default matrix.
bool hasRowsAndColumns(const la::Matrix& m) { return m.rows > 0 && m.cols > 0; }

// Runs before the first byte is touched, so a refused stream has neither been written to nor
// advanced.
void checkStream(vex::qx::IFile* file) {
  if (!file) QV_THROW(NullPointerException());
  if (!file->isBinary()) QV_THROW(BinaryModeRequired());
}

// The vector as one column of points.
la::Matrix asColumn(const la::Vector& v) {
  // Without elements the result is a default matrix, not one of 0 rows and 1 column.
  if (v.size == 0) return la::Matrix();
  // The vector's stride becomes the row stride: with a stride of 3, row 1 of the column is
  // data[3].
  return la::Matrix(v.size, 1, v.data, v.stride);
}

// Every size refusal of createValidationResult goes through here, so callers have one exception
// type to handle. Being noreturn, it lets the checks stand as plain ifs with the valid path
// following them.
[[noreturn]] void refuse(const std::string& message) { QV_THROW(WrongArgumentException() << ErrMessage(message)); }

}  // namespace

const std::vector<st::StatisticsType>& aggregateStatisticsCodes() {
  // The order matters: it fixes the order of the aggregate entries in a record, and
  // createValidationResult uses a position in this list as the index into the computed values.
  static const std::vector<st::StatisticsType> codes = {st::Mean, st::RMS, st::Max};
  return codes;
}

const std::vector<st::StatisticsType>& defaultStatisticsCodes() {
  // A function-local static is built on first use and lives until the program ends, so the
  // returned reference can be kept.
  static const std::vector<st::StatisticsType> codes = {st::RRMS,
                                                        st::R2,
                                                        st::Mean,
                                                        st::RMS,
                                                        st::Max,
                                                        st::Median,
                                                        st::Q95,
                                                        st::Q99,
                                                        st::Count,
                                                        st::NaNCount,
                                                        st::FalseNaNPredictions,
                                                        st::UnpredictedNaNCount,
                                                        st::InfCount,
                                                        st::LogLoss};
  return codes;
}

// The value depends on the statistic: RMS of nothing is the missing-value NaN, whereas Count of
// nothing is 0.
double emptyStatisticValue(st::StatisticsType code) { return st::emptySampleStatistics(code); }

// The false flag asks for the short name, such as "RMS". The long form, "Componentwise RMS", is
// used for error messages and would repeat the prefix here.
std::string componentwiseEntryName(st::StatisticsType code) {
  return kComponentwisePrefix + st::getStatisticsName(code, false);
}

// Both parameters have the same type, so swapped arguments compile and yield a different name:
// (Mean, RRMS) gives "Aggregate:Mean RRMS".
std::string aggregateEntryName(st::StatisticsType aggregate, st::StatisticsType statistic) {
  return kAggregatePrefix + st::getStatisticsName(aggregate, false) + " " + st::getStatisticsName(statistic, false);
}

std::unique_ptr<ValidationResult> createValidationResult(const ErrorStatistics& errors, const ValidationData& data) {
  const auto& aggregates = aggregateStatisticsCodes();
  auto result = std::make_unique<ValidationResult>();
  // A capacity hint, not a limit: two statistics reserve (3 + 1) * 2 + 3 = 11 places, and the
  // vector grows by itself when all five data entries bring the record to 13.
  result->reserve((aggregates.size() + 1) * errors.size() + 3);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    // Comparing neighbours is enough to make all sizes equal, which the later check against
    // errors.front() relies on. The message names the later statistic first.
    if (i > 0 && errors[i].second.size != errors[i - 1].second.size)
      refuse((qv::toolbox::text::classicFormat(
                  "The number of %1% (%2%) errors does not conform the number of %3% errors (%4%)") %
              st::getStatisticsName(errors[i].first, true) % errors[i].second.size %
              st::getStatisticsName(errors[i - 1].first, true) % errors[i - 1].second.size)
                 .str());
    result->emplace_back(componentwiseEntryName(errors[i].first), errors[i].second);
  }
  // All aggregates of an error in one pass: each is read from the same running sums as
  // when asked for alone.
  for (const auto& e : errors) {
    std::vector<la::Vector> value;
    // The per-output values are passed as a sample of one column, so the outputs play the part of
    // points. Each aggregate therefore comes back as a vector with a single component, read below
    // as [0].
    st::calculateComponentwiseStatistics(aggregates, asColumn(e.second), la::Vector(), value, la::CblasRowwise,
                                         nullptr);
    for (std::size_t g = 0; g < aggregates.size(); ++g)
      result->emplace_back(aggregateEntryName(aggregates[g], e.first), value.at(g)[0]);
  }
  if (hasRowsAndColumns(data.inputs)) result->emplace_back(kValidationInputName, data.inputs);
  // One of the two being present is enough to enter, so outputs without predictions, or the
  // reverse, fail the row check (0 against 2, say) instead of being dropped silently.
  if (hasRowsAndColumns(data.validationOutputs) || hasRowsAndColumns(data.predictedOutputs)) {
    const la::Matrix& y = data.validationOutputs;
    const la::Matrix& p = data.predictedOutputs;
    if (y.rows != p.rows)
      refuse((qv::toolbox::text::classicFormat(
                  "Unconformed number of vectors in validation output (%1%) and predicted output(%2%) samples") %
              y.rows % p.rows)
                 .str());
    // Inputs are optional; their row count is compared just when they are there.
    if (hasRowsAndColumns(data.inputs) && data.inputs.rows != y.rows)
      refuse((qv::toolbox::text::classicFormat(
                  "Unconformed number of vectors in validation input (%1%), validation output (%2%), and "
                  "predicted output(%3%) samples") %
              data.inputs.rows % y.rows % p.rows)
                 .str());
    if (y.cols != p.cols)
      refuse((qv::toolbox::text::classicFormat(
                  "Unconformed dimensionality of validation and predicted output: %1% != %2%") %
              y.cols % p.cols)
                 .str());
    // The statistics hold one value per output, so their common size has to equal the number of
    // output columns. With no statistics there is nothing to compare.
    if (!errors.empty() && y.cols != errors.front().second.size)
      refuse((qv::toolbox::text::classicFormat(
                  "Unconformed dimensionality of validation data and componentwise errors: %1% != %2%") %
              y.cols % errors.front().second.size)
                 .str());
    result->emplace_back(kValidationOutputName, y);
    result->emplace_back(kPredictedOutputName, p);
  }
  if (data.pointWeights.size > 0) result->emplace_back(kPointsWeightsName, data.pointWeights);
  if (hasRowsAndColumns(data.predictedProbabilities)) {
    // Rows must match the inputs, one row per point; the number of columns is not tied to that of
    // the outputs.
    if (hasRowsAndColumns(data.inputs) && data.inputs.rows != data.predictedProbabilities.rows)
      refuse((qv::toolbox::text::classicFormat(
                  "Unconformed number of vectors in validation input (%1%), and predicted probabilities of "
                  "categorical outputs(%2%) samples") %
              data.inputs.rows % data.predictedProbabilities.rows)
                 .str());
    result->emplace_back(kPredictedProbabilitiesName, data.predictedProbabilities);
  }
  return result;
}

// Names are compared whole and with case. std::get throws before the assignment, so a value of the
// wrong kind leaves the member as it was. A second entry of the same name replaces the first, so a
// caller wanting the first match has to stop there itself.
bool readDatasetEntry(const ValidationEntry& entry, ValidationData& data) {
  const std::string& name = entry.first;
  if (name == kValidationInputName)
    data.inputs = std::get<linalg::Matrix>(entry.second);
  else if (name == kValidationOutputName)
    data.validationOutputs = std::get<linalg::Matrix>(entry.second);
  else if (name == kPredictedOutputName)
    data.predictedOutputs = std::get<linalg::Matrix>(entry.second);
  else if (name == kPointsWeightsName)
    data.pointWeights = std::get<linalg::Vector>(entry.second);
  else if (name == kPredictedProbabilitiesName)
    data.predictedProbabilities = std::get<linalg::Matrix>(entry.second);
  else
    return false;
  return true;
}

void saveCrossValidationResult(const ValidationResult& result, vex::qx::IFile* file) {
  checkStream(file);
  // Checked before the signature is written, because the count is stored in 32 bits and the cast
  // below would otherwise cut it.
  if (result.size() > std::numeric_limits<uint32_t>::max())
    QV_THROW(IOStreamWriteError() << ErrMessage("The validation result given has too many entries to write!"));
  vex::qx::ifile::save(file, kValidationResultSignature);
  const auto count = static_cast<uint32_t>(result.size());
  vex::qx::ifile::raw_save<uint32_t>(file, 1, &count);
  for (const auto& entry : result) {
    vex::qx::ifile::save(file, entry.first);
    // Number, vector and matrix become 1, 2 and 3. Reordering the alternatives of ValidationValue
    // would change the meaning of files already stored.
    const auto kind = static_cast<uint8_t>(entry.second.index() + 1);
    vex::qx::ifile::raw_save<uint8_t>(file, 1, &kind);
    switch (entry.second.index()) {
      case 0:
        vex::qx::ifile::raw_save<double>(file, 1, &std::get<0>(entry.second));
        break;
      case 1:
        la::saveVector(file, std::get<1>(entry.second));
        break;
      default:
        la::saveMatrix(file, std::get<2>(entry.second));
    }
  }
}

// An entry carries no byte length, so skipping still has to decode each value to find where the
// next one starts. Damaged data are thus refused with skip as well.
std::unique_ptr<ValidationResult> loadCrossValidationResult(vex::qx::IFile* file, bool skip) {
  checkStream(file);
  std::string signature;
  vex::qx::ifile::load(file, signature);
  if (signature != kValidationResultSignature)
    QV_THROW(WrongDataException() << ErrMessage(
                 (qv::toolbox::text::classicFormat("Invalid signature of the IV result data: '%1%' "
                                                   "('%2%' expected)") %
                  signature % kValidationResultSignature)
                     .str()));
  uint32_t count = 0;
  vex::qx::ifile::raw_load<uint32_t>(file, 1, &count);
  // The smallest entry: an empty name (6 bytes), its kind (3) and an empty vector (4).
  vex::qx::ifile::requireStored(file, count, 13);
  std::unique_ptr<ValidationResult> result;
  if (!skip) {
    result = std::make_unique<ValidationResult>();
    // The count comes from the stream, so at most 1024 places are reserved up front; a longer
    // record grows as its entries are really read.
    result->reserve(std::min<std::size_t>(count, 1024));
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    vex::qx::ifile::load(file, name);
    uint8_t kind = 0;
    vex::qx::ifile::raw_load<uint8_t>(file, 1, &kind);
    ValidationValue value;
    switch (kind) {
      case 1: {
        double v = 0;
        vex::qx::ifile::raw_load<double>(file, 1, &v);
        value = v;
        break;
      }
      case 2: {
        la::Vector v;
        la::loadVector(file, v);
        value = std::move(v);
        break;
      }
      case 3: {
        la::Matrix m;
        la::loadMatrix(file, m);
        value = std::move(m);
        break;
      }
      default:
        // The length of an unknown value cannot be told, so reading cannot go on past it. The cast
        // makes the code print as a number, since a uint8_t would be formatted as a character.
        QV_THROW(
            WrongDataException() << ErrMessage(
                (qv::toolbox::text::classicFormat("Unknown data type code: %1%") % static_cast<unsigned>(kind)).str()));
    }
    if (result) result->emplace_back(std::move(name), std::move(value));
  }
  return result;
}

namespace {

// NaN and infinities are spelled out here, so their text does not depend on the number formatter;
// the sign of a NaN is dropped. Seventeen significant digits are enough to get the same double
// back, which is why 0.1 appears as 0.10000000000000001.
void writeNumber(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "nan";
  } else if (std::isinf(v)) {
    out += v > 0 ? "+inf" : "-inf";
  } else {
    out += qv::toolbox::text::formatG(v, 17);
  }
}

void writeElements(std::string& out, int64_t n, const double* p, int64_t stride) {
  out += '[';
  for (int64_t i = 0; i < n; ++i) {
    if (i > 0) out += ", ";
    // The stride counts elements, not bytes.
    writeNumber(out, p[i * stride]);
  }
  out += ']';
}

void writeValue(std::string& out, const ValidationValue& value, std::size_t width) {
  switch (value.index()) {
    case 0:
      writeNumber(out, std::get<0>(value));
      break;
    case 1: {
      const la::Vector& v = std::get<1>(value);
      writeElements(out, v.size, v.data, v.stride);
      break;
    }
    default: {
      const la::Matrix& m = std::get<2>(value);
      out += '[';
      for (int64_t i = 0; i < m.rows; ++i) {
        // The width comes from formatReport as the shown name's length plus 6, so a name of 3
        // characters gives 9 and further rows start after 10 blanks.
        if (i > 0) out += ",\n" + std::string(width + 1, ' ');
        writeElements(out, m.cols, m.rowPtr(i), 1);
      }
      out += ']';
    }
  }
}

// Searching backwards from position 0 can match at the start alone, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Lines are collected in three buffers in a single pass, so the groups come out in a fixed order
// while entries keep their record order within a group.
std::string formatReport(const ValidationResult& result, bool integral) {
  std::string componentwise, aggregate, other;
  for (const auto& entry : result) {
    const std::string& name = entry.first;
    // Skipped before a buffer is chosen, so datasets do not count as other entries and cannot
    // bring about the heading below.
    if (startsWith(name, kDatasetPrefix)) continue;
    std::string* buffer = &other;
    std::string shown = name;
    if (startsWith(name, kComponentwisePrefix)) {
      buffer = &componentwise;
      shown = name.substr(std::char_traits<char>::length(kComponentwisePrefix));
    } else if (startsWith(name, kAggregatePrefix)) {
      buffer = &aggregate;
      shown = name.substr(std::char_traits<char>::length(kAggregatePrefix));
    }
    *buffer += "\n  " + shown + ": ";
    writeValue(*buffer, entry.second, shown.size() + 6);
  }
  std::string report;
  if (!componentwise.empty()) {
    // Without integral and without other entries the lines stand alone and need no heading.
    // Aggregates that are present but not asked for do not add one either.
    if (integral || !other.empty()) report += "\nComponentwise:";
    report += componentwise;
  }
  // Aggregate lines are dropped without notice when integral is false.
  if (integral && !aggregate.empty()) report += "\nIntegral:" + aggregate;
  report += other;
  return report;
}

}  // namespace CrossValidation
}  // namespace model
}  // namespace k4core
}  // namespace qv
