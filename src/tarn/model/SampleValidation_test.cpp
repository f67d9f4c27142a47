/*
 * Pins down which training samples pass the checks of SampleValidation.h and the exact text given
 * for those that do not. Helpers build small matrices and vectors with bad entries at chosen
 * places. One test feeds a table of outputs, noise and weights to validateSupplementaryData and
 * compares result and text; the other calls checkDatasetConformance for 4 inputs and 2 outputs and
 * looks at the exception. Texts are compared in full, so a reworded message breaks these tests.
 */
#include "tarn/model/SampleValidation.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <string>

namespace {

using namespace qv::k4core::model;
namespace la = qv::k4core::linalg;
using namespace qv::toolbox::exception;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The fills are finite, so no output counts as missing. Both matrices get the same row count, so a
// mismatch of rows has to be made by hand.
Sample sample(int64_t rows, int64_t inputs, int64_t outputs) {
  Sample s;
  s.inputs = la::Matrix(rows, inputs, 0.5);
  s.outputs = la::Matrix(rows, outputs, 1.5);
  return s;
}

la::Vector weights(std::initializer_list<double> values) {
  la::Vector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

// A rows x cols matrix of value with the listed entries replaced.
la::Matrix filled(int64_t rows, int64_t cols, double value,
                  std::initializer_list<std::tuple<int64_t, int64_t, double>> entries = {}) {
  la::Matrix m(rows, cols, value);
  for (const auto& e : entries) m(std::get<0>(e), std::get<1>(e)) = std::get<2>(e);
  return m;
}

TEST(ValidateSupplementaryData, ReasonsOfNoiseAndWeights) {
  struct Case {
    const char* what;
    la::Matrix outputs;
    la::Matrix noise;
    la::Vector weights;
    bool flag;
    std::string reasons;  // empty when valid
  };
  // Shared by two cases with NaN in rows 0 to 2 of column 1 and 0.5 in row 3. NaN at (0, 1) and
  // (1, 0) instead gives the text that names row 1, so the two forms of partial filling must stay
  // apart.
  const std::string column1 =
      "The variance of the output noise matrix contains column (1) partially filled with nan "
      "values.\n";
  // Cases with several faults show the order of the checks: the -1 at (2, 0) hides the partly
  // filled column 1, while a noise reason and a weight reason both appear, noise first. Missing
  // outputs cancel their variances: with the output at (2, 0) NaN, the 0.5 there is skipped, so
  // row 2 has just NaN left and is accepted. The value 1e-310 lies below the smallest normal
  // double, about 2.2e-308.
  const Case cases[] = {
      {"nothing given", filled(4, 2, 1), la::Matrix(), la::Vector(), false, ""},
      {"empty noise of one dimension", filled(4, 2, 1), la::Matrix(7, 0), la::Vector(), false, ""},
      {"one all-NaN row", filled(4, 2, 1), filled(4, 2, 0.5, {{1, 0, NaN}, {1, 1, NaN}}), la::Vector(), false, ""},
      {"zero and NaN variances of one output anywhere", filled(4, 1, 1),
       filled(4, 1, 0.0, {{0, 0, NaN}, {2, 0, NaN}, {3, 0, 2.0}}), la::Vector(), false, ""},
      {"a column NaN but in its last row", filled(4, 2, 1), filled(4, 2, 0.5, {{0, 1, NaN}, {1, 1, NaN}, {2, 1, NaN}}),
       la::Vector(), false, column1},
      {"a finite variance after NaN in its column", filled(4, 2, 1), filled(4, 2, 0.5, {{0, 1, NaN}, {1, 0, NaN}}),
       la::Vector(), false,
       "The variance of the output noise matrix contains row (1) partially filled with nan values.\n"},
      {"a row that is all NaN but where outputs are missing", filled(4, 2, 1, {{2, 0, NaN}}),
       filled(4, 2, 0.5, {{2, 1, NaN}}), la::Vector(), false, ""},
      {"variances of missing outputs take no part", filled(4, 2, 1, {{0, 1, inf}, {1, 1, -inf}}),
       filled(4, 2, 0.5, {{0, 1, NaN}, {1, 1, -3.0}}), la::Vector(), false, ""},
      {"a negative variance, and only the first noise reason", filled(4, 2, 1),
       filled(4, 2, 0.5, {{2, 0, -1.0}, {3, 1, NaN}}), la::Vector(), false,
       "Invalid value found in the variance of the output noise matrix at 0-based position (2, 0): -1\n"},
      {"an infinite variance", filled(4, 1, 1), filled(4, 1, 0.5, {{3, 0, inf}}), la::Vector(), false,
       "Invalid value found in the variance of the output noise matrix at 0-based position (3, 0): inf\n"},
      {"a subnormal variance", filled(4, 2, 1), filled(4, 2, 0.5, {{1, 1, 1e-310}}), la::Vector(), false,
       "Invalid (subnormal) value found in the variance of the output noise matrix at 0-based position (1, 1): "
       "1e-310\n"},
      {"zero weights", filled(3, 2, 1), la::Matrix(), weights({1, 0, 2}), false, ""},
      {"a subnormal weight", filled(3, 2, 1), la::Matrix(), weights({1, 1e-310, 1}), false,
       "Invalid (subnormal) value found in the weights of the sample points vector at 0-based position (1): 1e-310\n"},
      {"a NaN weight, whatever the flag", filled(3, 2, 1), la::Matrix(), weights({1, NaN, 2}), true,
       "Invalid value found in the weights of the sample points vector at 0-based position (1): nan (valid range is "
       "[0., +inf))\n"},
      {"only the first invalid weight", filled(3, 2, 1), la::Matrix(), weights({1, -2, inf}), false,
       "Invalid value found in the weights of the sample points vector at 0-based position (1): -2 (valid range is "
       "[0., +inf))\n"},
      {"too many weights, still scanned", filled(3, 2, 1), la::Matrix(), weights({1, 2, 3, inf}), false,
       "The sample points weights should be an empty or 3-dimensional vector (4-dimensional vector given)\nInvalid "
       "value found in the weights of the sample points vector at 0-based position (3): inf (valid range is [0., "
       "+inf))\n"},
      {"noise shape and weight count", filled(3, 2, 1), filled(2, 2, 0.1), weights({1, 2}), false,
       "Variance of the output noise should be 3-by-2 matrix (2-by-2 matrix given)\nThe sample points weights should "
       "be an empty or 3-dimensional vector (2-dimensional vector given)\n"},
      {"a noise reason and a weight reason", filled(4, 2, 1),
       filled(4, 2, 0.5, {{0, 1, NaN}, {1, 1, NaN}, {2, 1, NaN}}), weights({1, 1, -1, 1}), false,
       column1 + "Invalid value found in the weights of the sample points vector at 0-based position (2): -1 (valid "
                 "range is [0., +inf))\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SupplementaryData data{c.noise, c.weights};
    // Stale text shows that reasons is cleared first: it must not appear in front of the expected
    // text, nor remain when the data is valid.
    std::string reasons = "left over\n";
    // An empty input matrix goes in beside outputs of 3 or 4 rows, which would fail if the inputs
    // had a say in the expected shape.
    EXPECT_EQ(c.reasons.empty(), validateSupplementaryData(la::Matrix(), c.outputs, data, reasons, c.flag));
    EXPECT_EQ(c.reasons, reasons);
  }
}

TEST(CheckDatasetConformance, SizesFirstThenSupplementaryData) {
  struct Case {
    Sample s;
    const char* message;
  };
  // The sizes fit 4 inputs and 2 outputs, so the check gets as far as the noise, which has 2 rows
  // for 3 points.
  Sample noisy = sample(3, 4, 2);
  noisy.supplementary.outputNoiseVariance = la::Matrix(2, 2, 0.1);
  // No columns means no noise, so the 5 rows are not held against the 3 points.
  Sample emptyNoise = sample(3, 4, 2);
  emptyNoise.supplementary.outputNoiseVariance = la::Matrix(5, 0);
  // The first sample is wrong in both sizes, 3 inputs for 4 and 5 outputs for 2, and the input
  // message alone is expected, so inputs are checked before outputs. The last one has the right
  // columns and differs in rows alone.
  const Case cases[] = {
      {sample(3, 3, 5), "Invalid input dataset dimensionality: 3 (4 expected)"},
      {sample(3, 4, 5), "Invalid output dataset dimensionality: 5 (2 expected)"},
      {[] {
         Sample s = sample(3, 4, 2);
         s.outputs = la::Matrix(2, 2);
         return s;
       }(),
       "The number of vectors in the input and output datasets are different: 3 != 2"},
  };
  for (const Case& c : cases) {
    try {
      checkDatasetConformance(4, 2, c.s, false);
      // Reached only when nothing was thrown. An exception of another type passes the handler and
      // fails the test too.
      ADD_FAILURE() << c.message;
    } catch (const WrongArgumentException& e) {
      EXPECT_EQ(c.message, attachedOrEmpty<TagMessage>(e));
    }
  }
  try {
    checkDatasetConformance(4, 2, noisy, false);
    ADD_FAILURE();
  } catch (const WrongDataException& e) {
    EXPECT_EQ("Variance of the output noise should be 3-by-2 matrix (2-by-2 matrix given)\n",
              attachedOrEmpty<TagMessage>(e));
    EXPECT_STREQ("Invalid data is given.", attachedOrEmpty<TagWhat>(e).c_str());
  }
  EXPECT_NO_THROW(checkDatasetConformance(4, 2, emptyNoise, false));
  EXPECT_NO_THROW(checkDatasetConformance(4, 2, sample(3, 4, 2), false));
  Sample nanWeights = sample(3, 4, 2);
  nanWeights.supplementary.weights = weights({1, NaN, 1});
  // One sample fails and then passes, so the last argument alone decides. The leave for NaN
  // belongs to this function: validateSupplementaryData reports a NaN weight even when its flag is
  // true.
  EXPECT_THROW(checkDatasetConformance(4, 2, nanWeights, false), WrongDataException);
  EXPECT_NO_THROW(checkDatasetConformance(4, 2, nanWeights, true));
}

}  // namespace
