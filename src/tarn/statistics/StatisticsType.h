#pragma once
// The kinds of componentwise statistics, their stored names and their values on an empty
// sample, and the marked NaN values that the statistics produce and count.
//
// A marked NaN has 0x7FFF in bits 0..15, ones in bits 48..62 and 0xAAAA in one of the
// 16-bit words at bits 16..31 and 32..47; its mark is the exclusive or of those two words
// (the sign bit is free). Mark 404 is a missing value (a value not computed, or a
// statistic of an empty sample); marks 21 and 22 are residuals of a NaN prediction of a
// number and of a numeric prediction of a NaN reference. Every other NaN the statistics
// write is the default quiet NaN.

#include <cstdint>
#include <string>
#include <utility>

namespace qv {
namespace k4core {
namespace statistics {

// The codes are stored: never renumber.
enum StatisticsType : int32_t {
  Min = 0,
  Max = 1,
  Mean = 2,
  RMS = 3,
  RRMS = 4,
  Median = 5,
  Q95 = 6,
  Q99 = 7,
  RMSRange = 8,
  Std = 9,
  Var = 10,
  Range = 11,
  Q1 = 12,
  Q3 = 13,
  IQR = 14,
  NaNCount = 15,
  InfCount = 16,
  Count = 17,
  Q001 = 18,
  Q005 = 19,
  R2 = 20,
  FalseNaNPredictions = 21,
  UnpredictedNaNCount = 22,
  Weight = 23,
  LogLoss = 24,
};

// The short name ("RMS") or the componentwise name ("Componentwise RMS") of a kind; the
// reference stays valid for the life of the process. An unknown code is refused
// (WrongArgumentException).
const std::string& getStatisticsName(StatisticsType type, bool componentwise);

// The kind whose short or componentwise name equals name, ignoring case and leading and
// trailing blanks, and true when the componentwise name matched. An unknown name is
// refused (WrongArgumentException quoting the trimmed name).
std::pair<StatisticsType, bool> parseStatisticsName(const std::string& name);

// The value of a kind on an empty sample: 0 for Count and Weight, the missing-value NaN
// otherwise. An unknown code is refused (WrongArgumentException).
double emptySampleStatistics(StatisticsType type);

// Marks of NaN values.
enum : uint16_t { FalseNaNPredictionMark = 21, UnpredictedNaNMark = 22, MissingValueMark = 404 };

// The marked NaN 0x7FFFAAAA(mark ^ 0xAAAA)7FFF.
double markedNaN(uint16_t mark);
// The missing-value NaN 0x7FFFAAAAAB3E7FFF.
double missingValueNaN();
// The default quiet NaN 0x7FF8000000000000.
double plainNaN();
// The mark of a marked NaN, or -1 for any other value.
int32_t nanMark(double value);
inline bool isMissingValue(double value) { return nanMark(value) == MissingValueMark; }

}  // namespace statistics
}  // namespace k4core
}  // namespace qv
