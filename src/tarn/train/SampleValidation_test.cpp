/*
 * Tests the validation of supplementary data and the conformance check built on it. The first test
 * runs a table of weights and noise matrices against 3-by-2 outputs and compares both the returned
 * flag and the exact text. The second checks the order of the size checks, the exception type of
 * each kind of failure and the passing on of the NaN flag. Message wording is compared literally,
 * so a change of a format string in the validation code has to be repeated here.
 */
#include "tarn/train/SampleValidation.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace qv::k4core::model;
namespace la = qv::k4core::linalg;
using namespace qv::toolbox::exception;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The constant fill values are finite and play no part in the checks; only the shape matters. The
// supplementary data stays default-constructed, and the tests fill it in where they need it.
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

TEST(ValidateSupplementaryData, WeightsAndNoise) {
  struct Case {
    la::Vector weights;
    la::Matrix noise;
    bool nanAllowed;
    std::string reasons;  // empty when valid
  };
  // Row 1 mixes a number with a NaN and must be rejected, while in the next matrix row 2 is NaN
  // throughout and must pass.
  la::Matrix partial(3, 2, 0.1);
  partial(1, 1) = NaN;
  la::Matrix wholeRow(3, 2, 0.1);
  wholeRow(2, 0) = wholeRow(2, 1) = NaN;
  // The last case breaks both the noise shape and the weight count, which pins down that both
  // lines are reported, noise first. The infinite weight is tried with NaN allowed, to show that
  // the flag admits NaN alone.
  const Case cases[] = {
      {la::Vector(), la::Matrix(), false, ""},
      {weights({1, 0, 2}), la::Matrix(), false, ""},
      {weights({1, NaN, 2}), la::Matrix(), true, ""},
      {la::Vector(), wholeRow, false, ""},
      {la::Vector(), la::Matrix(7, 0), false, ""},
      {weights({1, 2}), la::Matrix(), false,
       "The sample points weights should be an empty or 3-dimensional vector (2-dimensional vector given)\n"},
      {weights({1, -2, 2}), la::Matrix(), false,
       "Invalid value found in the weights of the sample points vector at 0-based position (1): -2 (valid range is "
       "[0., +inf))\n"},
      {weights({1, 2, inf}), la::Matrix(), true,
       "Invalid value found in the weights of the sample points vector at 0-based position (2): inf (valid range is "
       "[0., +inf))\n"},
      {weights({NaN, 2, 1}), la::Matrix(), false,
       "Invalid value found in the weights of the sample points vector at 0-based position (0): nan (valid range is "
       "[0., +inf))\n"},
      {weights({1, 1e-310, 1}), la::Matrix(), false,
       "Invalid (subnormal) value found in the weights of the sample points vector at 0-based position (1): 1e-310\n"},
      {la::Vector(), partial, false,
       "The variance of the output noise matrix contains row (1) partially filled with nan values.\n"},
      {weights({1, 2}), la::Matrix(2, 2, 0.1), false,
       "Variance of the output noise should be 3-by-2 matrix (2-by-2 matrix given)\nThe sample points weights should "
       "be an empty or 3-dimensional vector (2-dimensional vector given)\n"},
  };
  const la::Matrix outputs(3, 2, 1.0);
  for (const Case& c : cases) {
    SupplementaryData data{c.noise, c.weights};
    std::string reasons;
    // The expected text doubles as the expected result: an empty string means that the call must
    // return true and leave reasons empty.
    EXPECT_EQ(c.reasons.empty(), validateSupplementaryData(outputs, data, reasons, c.nanAllowed)) << c.reasons;
    EXPECT_EQ(c.reasons, reasons);
  }
}

TEST(CheckDatasetConformance, SizesFirstThenSupplementaryData) {
  struct Case {
    Sample s;
    const char* message;
  };
  Sample noisy = sample(3, 4, 2);
  noisy.supplementary.outputNoiseVariance = la::Matrix(2, 2, 0.1);
  Sample emptyNoise = sample(3, 4, 2);
  emptyNoise.supplementary.outputNoiseVariance = la::Matrix(5, 0);
  // The first case has both widths wrong, 3 instead of 4 and 5 instead of 2, so it also proves
  // that the inputs are checked before the outputs.
  const Case cases[] = {
      {sample(3, 3, 5), "Invalid input dataset dimensionality: 3 (4 expected)"},
      {sample(3, 4, 5), "Invalid output dataset dimensionality: 5 (2 expected)"},
      {[] {
         Sample s = sample(3, 4, 2);
         // The width stays at 2 so that both column checks pass and the row comparison, 3 against
         // 2, is reached.
         s.outputs = la::Matrix(2, 2);
         return s;
       }(),
       "The number of vectors in the input and output datasets are different: 3 != 2"},
  };
  for (const Case& c : cases) {
    try {
      checkDatasetConformance(4, 2, c.s, false);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test by itself.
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
    // The general description and the detailed message are separate attachments of the exception,
    // so each is compared on its own.
    EXPECT_STREQ("Invalid data is given.", attachedOrEmpty<TagWhat>(e).c_str());
  }
  // A 5-by-0 matrix has the wrong number of rows but counts as absent noise.
  EXPECT_NO_THROW(checkDatasetConformance(4, 2, emptyNoise, false));
  EXPECT_NO_THROW(checkDatasetConformance(4, 2, sample(3, 4, 2), false));
  Sample nanWeights = sample(3, 4, 2);
  nanWeights.supplementary.weights = weights({1, NaN, 1});
  EXPECT_THROW(checkDatasetConformance(4, 2, nanWeights, false), WrongDataException);
  EXPECT_NO_THROW(checkDatasetConformance(4, 2, nanWeights, true));
}

}  // namespace
