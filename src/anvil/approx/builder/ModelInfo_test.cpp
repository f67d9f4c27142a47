// The model information record: the default statistics of training samples (weighted,
// joined, categorical) and the document toJson writes.

#include "anvil/approx/builder/ModelInfo.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

namespace opt = qv::toolbox::options;
using linalg::Matrix;
using linalg::Vector;

// The first row sets the column count, so at least one row is needed and no later row may be
// longer.
Matrix rows(std::initializer_list<std::initializer_list<double>> values) {
  Matrix m(static_cast<int64_t>(values.size()), static_cast<int64_t>(values.begin()->size()));
  int64_t i = 0;
  for (const auto& r : values) {
    int64_t j = 0;
    for (double v : r) m(i, j++) = v;
    ++i;
  }
  return m;
}

// Returns the first entry with the code. The fallback is static so that the returned reference
// stays valid, but it is empty and must not be indexed.
const Vector& statistic(const SampleStatistics& list, statistics::StatisticsType code) {
  for (const auto& s : list)
    if (s.first == code) return s.second;
  static const Vector none;
  return none;
}

// One result list serves the whole test. Since statistic takes the first match, entries left over
// from an earlier call would show up as wrong values, so the test also relies on each call
// replacing the list.
TEST(ModelInfoStatistics, DefaultListJoinedWeightedAndCategorical) {
  SampleStatistics result;
  ModelInfo::calculateDefaultSampleStatistics({}, {}, result, false, {});
  EXPECT_TRUE(result.empty());
  ModelInfo::calculateDefaultSampleStatistics({Matrix(0, 3)}, {}, result, false, {});
  EXPECT_TRUE(result.empty());
  // Samples that are joined must agree in their columns; three against four is refused.
  EXPECT_THROW(
      ModelInfo::calculateDefaultSampleStatistics({Matrix(2, 3, 1.0), Matrix(2, 4, 1.0)}, {}, result, false, {}),
      toolbox::exception::WrongArgumentException);
  // A sample without rows between two of three columns is ignored; the rows are joined.
  ModelInfo::calculateDefaultSampleStatistics({rows({{1, 2, 3}, {3, 2, 1}}), Matrix(0, 3), rows({{5, 2, 0}})}, {},
                                              result, false, {});
  ASSERT_EQ(result.size(), 17u);
  EXPECT_EQ(result[0].first, statistics::NaNCount);
  EXPECT_EQ(result[16].first, statistics::Q99);
  // The joined sample has 2 + 0 + 1 = 3 rows, and its first column holds 1, 3 and 5, so the mean
  // is 9 / 3 = 3.
  EXPECT_EQ(statistic(result, statistics::Count)[0], 3.0);
  EXPECT_DOUBLE_EQ(statistic(result, statistics::Mean)[0], 3.0);
  EXPECT_EQ(statistic(result, statistics::Max)[0], 5.0);
  // The third column holds 3, 1 and 0, which gives a range of 3.
  EXPECT_EQ(statistic(result, statistics::Range)[2], 3.0);
  // Weights: the weighted mean (1 * 1 + 3 * 3) / 4.
  ModelInfo::calculateDefaultSampleStatistics({rows({{1}, {3}})}, {Vector(2, 1.0)}, result, false, {});
  // Equal weights must give the plain mean, (1 + 3) / 2 = 2.
  EXPECT_DOUBLE_EQ(statistic(result, statistics::Mean)[0], 2.0);
  Vector w(2);
  w[0] = 1.0;
  w[1] = 3.0;
  ModelInfo::calculateDefaultSampleStatistics({rows({{1}, {3}})}, {w}, result, false, {});
  EXPECT_DOUBLE_EQ(statistic(result, statistics::Mean)[0], 2.5);
  // Two weights for three rows are refused in strict mode. The next call allows the mismatch and
  // drops the weights, so the mean becomes (1 + 3 + 4) / 3.
  EXPECT_THROW(ModelInfo::calculateDefaultSampleStatistics({rows({{1}, {3}, {4}})}, {w}, result, false, {}),
               toolbox::exception::WrongArgumentException);
  ModelInfo::calculateDefaultSampleStatistics({rows({{1}, {3}, {4}})}, {w}, result, true, {});
  EXPECT_DOUBLE_EQ(statistic(result, statistics::Mean)[0], 8.0 / 3.0);
  // A categorical column keeps its counts only.
  linalg::IndexVector categorical(2);
  // A size of zero marks the first column as numeric; the non-zero size makes the second one
  // categorical.
  categorical[0] = 0;
  categorical[1] = 3;
  ModelInfo::calculateDefaultSampleStatistics({rows({{1, 0}, {2, 1}, {3, std::nan("")}})}, {}, result, false,
                                              categorical);
  // The second column holds 0, 1 and NaN. Count leaves the NaN out, so the counts are 1 and 2,
  // while the first column still gets its mean of 2.
  EXPECT_EQ(statistic(result, statistics::NaNCount)[1], 1.0);
  EXPECT_EQ(statistic(result, statistics::Count)[1], 2.0);
  EXPECT_TRUE(std::isnan(statistic(result, statistics::Mean)[1]));
  EXPECT_EQ(statistic(result, statistics::Mean)[0], 2.0);
  ModelInfo info;
  // The components end at 3, so 4 is the first value outside the range.
  EXPECT_THROW(info.trainingDatasetStatistics(4), toolbox::exception::WrongArgumentException);
}

// The expectations search for exact text, including line breaks and indentation, so a change to
// the nesting, member order or indent width in toJson breaks them even when the data is the same.
TEST(ModelInfoJson, Document) {
  ModelInfo info;
  info.builderId = "BuildStamp: x";
  info.interfaceName = "QXApproxBuilderDriver";
  info.timestamp = "2026-Dec-19 10:00:00";
  info.technique = "GP";
  info.randomSeed = 15313;
  info.inputSize = 1;
  info.outputSize = 1;
  info.peSizes = {0};
  info.smoothnessFactor = Matrix(1, 1, 0.0);
  Vector weights(2);
  weights[0] = 1.0;
  weights[1] = 3.0;
  SampleData sample;
  sample.inputs = rows({{1}, {3}});
  sample.outputs = rows({{2}, {4}});
  sample.supplementaryData.weights = weights;
  sample.effectiveInputDimension = 1;
  sample.effectiveOutputDimension = 1;
  info.setTrainingDataset(sample, {}, {});
  // The three names cover the cases of the options section: a text value, a name hidden by its
  // "//" start, and a number that must stay a number.
  info.options = {{"QXApprox/Technique", opt::OptionValue(std::string("GP"))},
                  {"//Service/Hidden", opt::OptionValue(true)},
                  {"/GP/Internal", opt::OptionValue(2.5)}};
  // As the only detail, this JSON text has to become the "Details" object itself, without the
  // option's name around it.
  info.details = {{"/QX/ExternalTrainDriverModelDetails", opt::OptionValue(std::string("{\"a\": [1, 2]}"))}};
  // Only the componentwise entry may reach the document; the aggregate one is there to prove that
  // it is filtered out.
  info.trainingAccuracy = {{"Componentwise:RMS", Vector(1, 0.5)}, {"Aggregate:Mean RMS", 0.5}};
  info.trainingAccuracyPoints = 2;
  const std::string json = info.toJson();
  // Weights as numbers, one-column inputs as one-element arrays.
  EXPECT_NE(json.find("\"Sample Points Weights\": {\n            \"NaN Count\": 0.0,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"Input\": {\n            \"NaN Count\": [0.0],"), std::string::npos) << json;
  // The weighted input mean is (1 * 1 + 3 * 3) / 4 = 2.5, which shows that the point weights reach
  // the input statistics. The outputs would give 3.5.
  EXPECT_NE(json.find("\"Mean\": [2.5]"), std::string::npos) << json;
  // No noise variance was set, so its statistics are empty and the section must be missing.
  EXPECT_EQ(json.find("\"Output Noise Variance\""), std::string::npos);
  EXPECT_NE(json.find("\"Details\": {\n        \"a\": [1, 2]\n      }"), std::string::npos) << json;
  EXPECT_NE(json.find("\"Accuracy\": {\n        \"RMS\": [0.5]\n      }"), std::string::npos) << json;
  EXPECT_EQ(json.find("Aggregate"), std::string::npos);
  EXPECT_EQ(json.find("//Service"), std::string::npos);
  EXPECT_NE(json.find("\"/GP/Internal\": 2.5"), std::string::npos) << json;
  EXPECT_NE(json.find("\"QXApprox/Technique\": \"GP\""), std::string::npos);
  // Internal validation is off by default and the comment is empty, so neither may leave a key
  // behind.
  EXPECT_EQ(json.find("Internal Validation"), std::string::npos);
  EXPECT_EQ(json.find("\"Comment\""), std::string::npos);
  // External details beside other details, and external details that are not JSON.
  info.details["/GP/Detail"] = opt::OptionValue(1);
  info.details["/QX/ExternalTrainDriverModelDetails"] = opt::OptionValue(std::string("not json"));
  info.comment = "c";
  const std::string mixed = info.toJson();
  EXPECT_NE(mixed.find("\"Details\": {\n        \"/GP/Detail\": 1,\n        \"External Model Details\": null\n      }"),
            std::string::npos)
      << mixed;
  EXPECT_NE(mixed.find("\"Comment\": \"c\""), std::string::npos);
  // With the other detail gone, the text that is not JSON is the only entry again, so null
  // replaces the whole "Details" value and not just one member.
  info.details.erase("/GP/Detail");
  EXPECT_NE(info.toJson().find("\"Details\": null"), std::string::npos);
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
