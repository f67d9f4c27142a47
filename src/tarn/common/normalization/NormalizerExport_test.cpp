// Code of the data normalizers and of the normalization applicators: the routine texts
// through a recording writer, and generated C99, Octave and C# run by the real tools,
// whose values and gradients must be the library's at a set of points.

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/common/normalization/MapStdApplicator.h"
#include "tarn/common/normalization/MinmaxApplicator.h"
#include "tarn/common/normalization/NormalizerTestModels.h"
#include "tarn/common/layers/TestVectors.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
namespace la = ::qv::k4core::linalg;
using testing::ivec;
using testing::PolyModel;
using testing::RecordingHRFWriter;
using testing::vec;

// f formats a number that stands on its own; fs sets the formatter's second argument for a number
// that follows another term and must bring its own sign. So f(1) + fs(2) reads as one plus two
// without an operator added by the test.
std::string f(double v) { return CCodeTemplates::formatDouble(v, 0); }
std::string fs(double v) { return CCodeTemplates::formatDouble(v, 1); }
// Seventeen decimals in scientific form, the spelling expected for factors in the standard
// gradient conversions. The longest result takes 25 characters and the terminator, so the buffer
// suffices.
std::string sci(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17e", v);
  return text;
}

// Opening lines of the expected gradient conversions. The entry for output r and input c sits at r
// * nextDF + c * nextDX, so one set of assignments serves both layouts. With 2 outputs and 3
// inputs, entry (1, 0) is at 3 when F-major with leading size 3, and at 1 when X-major.
const char* kStrides =
    "  const int inputNextDF = gradInFMajor? ldGradIn : 1;\n"
    "  const int inputNextDX = gradInFMajor? 1 : ldGradIn;\n"
    "  const int outputNextDF = gradOutFMajor? ldGradOut : 1;\n"
    "  const int outputNextDX = gradOutFMajor? 1 : ldGradOut;\n";

// Here r counts outputs and c inputs of the target matrix. The value text is pasted as given: a
// product, 0. or NAN.
std::string gradient(int64_t r, int64_t c, const std::string& value) {
  return "  gradOut[" + std::to_string(r) + " * outputNextDF + " + std::to_string(c) + " * outputNextDX] = " + value +
         ";\n";
}
// These indices count in the source matrix, so they differ from the target's where components are
// dropped: target (0, 1) may read source (1, 2).
std::string gradIn(int64_t r, int64_t c) {
  return "gradIn[" + std::to_string(r) + " * inputNextDF + " + std::to_string(c) + " * inputNextDX]";
}

// Deviation 0 makes column 1 constant, so the forward map skips X[1]. For X = (3, 9, 7) the text
// gives (-1 + 3) * 0.5 = 1 and (-3 + 7) * 0.25 = 1. The reverse gives 1 + 2 * 1 = 3, the mean 2 in
// place of the lost 9, and 3 + 4 * 1 = 7.
TEST(StdNormalizerCode, CRoutinesOfTheMapAndItsReverse) {
  const std::unique_ptr<StdDataNormalizer> n(StdDataNormalizer::fromStatistics(vec({1, 2, 3}), vec({2, 0, 4})));
  // The writer's second argument selects the target: 1 gives Octave text, while 2, 3 and 4 give
  // the C forms that the applicator tests use as top-level, nested and header.
  RecordingHRFWriter apply("apply", 2);
  EXPECT_EQ("apply", n->writeHRF(true, apply));
  EXPECT_EQ("apply standard normalization", apply.description);
  EXPECT_EQ("  /* apply standard normalization */\n  Y[0 * incY] = (" + f(-1) + " + X[0 * incX]) * " + f(0.5) +
                ";\n  Y[1 * incY] = (" + f(-3) + " + X[2 * incX]) * " + f(0.25) + ";\n",
            apply.body);
  ASSERT_EQ(2u, apply.arguments.size());
  EXPECT_EQ("input (unscaled) vector of size 3", apply.arguments[0].description);
  EXPECT_EQ("output (normalized) vector of size 2", apply.arguments[1].description);

  RecordingHRFWriter reverse("reverse", 3);
  n->writeHRF(false, reverse);
  EXPECT_EQ("  /* reverse standard normalization */\n  Y[0 * incY] = " + f(1) + fs(2) + "*X[0 * incX];\n" +
                "  Y[1 * incY] = " + f(2) + ";\n  Y[2 * incY] = " + f(3) + fs(4) + "*X[1 * incX];\n",
            reverse.body);
  EXPECT_EQ("input (normalized) vector of size 2", reverse.arguments[0].description);

  // An identity normalizer has nothing to scale, so both directions must give the same plain copy,
  // without multiplications by one.
  const std::unique_ptr<StdDataNormalizer> identity(StdDataNormalizer::identity(2));
  for (bool direction : {true, false}) {
    RecordingHRFWriter copy("copy", 2);
    identity->writeHRF(direction, copy);
    EXPECT_EQ("standard normalizer in replicator mode", copy.description);
    EXPECT_EQ(
        "  /* standard normalizer in replicator mode */\n  Y[0 * incY] = X[0 * incX];\n"
        "  Y[1 * incY] = X[1 * incX];\n",
        copy.body);
  }

  // With no column kept, the forward routine has nothing to write, and the reverse writes the
  // means without reading X.
  const std::unique_ptr<StdDataNormalizer> constant(StdDataNormalizer::fromStatistics(vec({4, 5}), vec({0, 0})));
  RecordingHRFWriter none("none", 2);
  constant->writeHRF(true, none);
  EXPECT_EQ("  /* apply standard normalization */\n", none.body);
  RecordingHRFWriter means("means", 2);
  constant->writeHRF(false, means);
  EXPECT_EQ("  /* reverse standard normalization */\n  Y[0 * incY] = " + f(4) + ";\n  Y[1 * incY] = " + f(5) + ";\n",
            means.body);

  RecordingHRFWriter other("other", 7);
  EXPECT_THROW(n->writeHRF(true, other), ex::NotImplementedException);
  EXPECT_EQ("description\n", other.transcript()) << "the description is set before the target is checked";
}

// The Octave form handles a matrix with one point per column: size(input,2) is the number of
// points, and repmat widens the bias and gain columns to it. Coefficients are declared through the
// writer as named vectors, not pasted into the body.
TEST(StdNormalizerCode, OctaveRoutines) {
  const std::unique_ptr<StdDataNormalizer> n(StdDataNormalizer::fromStatistics(vec({1, 2, 3}), vec({2, 0, 4})));
  RecordingHRFWriter apply("apply", 1);
  n->writeHRF(true, apply);
  // The transcript lists the calls in order, so the order is checked too. Bias and gain have two
  // entries, for the kept columns 0 and 2.
  EXPECT_EQ(
      "description\nargument out output kind 1\nargument in input kind 1\nvector bias 2 flags 0\n"
      "vector gain 2 flags 0\nindexVector nonconstantColumns 2 kind 1 flags 0\nbody\nfinish\n",
      apply.transcript());
  EXPECT_EQ(
      "  output = (input(nonconstantColumns(:),:) - repmat(bias,1,size(input,2))) .* "
      "repmat(gain,1,size(input,2));\n",
      apply.body);
  // In reverse the bias covers the full width: the output starts as the three means, then the kept
  // rows get their scaled input added. A constant column thus keeps its mean without a branch, and
  // the bias has three entries instead of two.
  RecordingHRFWriter reverse("reverse", 1);
  n->writeHRF(false, reverse);
  EXPECT_EQ(
      "  output = repmat(bias,1,size(input,2));\n"
      "  output(nonconstantColumns(:),:) = output(nonconstantColumns(:),:) + input .* repmat(gain,1,size(input,2));\n",
      reverse.body);
  EXPECT_NE(std::string::npos, reverse.transcript().find("vector bias 3 flags 0\n"));

  const std::unique_ptr<StdDataNormalizer> identity(StdDataNormalizer::identity(2));
  RecordingHRFWriter copy("copy", 1);
  identity->writeHRF(true, copy);
  EXPECT_EQ("  output = input;\n", copy.body);
  RecordingHRFWriter back("back", 1);
  identity->writeHRF(false, back);
  EXPECT_NE(std::string::npos, back.body.find("repmat(gain")) << "the reverse form ignores the replicator flag";

  const std::unique_ptr<StdDataNormalizer> constant(StdDataNormalizer::fromStatistics(vec({4, 5}), vec({0, 0})));
  RecordingHRFWriter none("none", 1);
  constant->writeHRF(true, none);
  EXPECT_EQ("  output = [];\n", none.body);
  RecordingHRFWriter means("means", 1);
  constant->writeHRF(false, means);
  EXPECT_EQ("  output = repmat(bias,1,size(input,2));\n", means.body);
}

// The forward conversion multiplies by the input deviation and divides by the output deviation.
// Inputs keep columns 0 and 2 and outputs keep column 1, so a 2 by 3 source shrinks to 1 by 2:
// factor 2 / 5 = 0.4 for source (1, 0) and 4 / 5 = 0.8 for (1, 2).
TEST(StdNormalizerCode, GradientConversionRoutines) {
  const std::unique_ptr<StdDataNormalizer> in(StdDataNormalizer::fromStatistics(vec({1, 2, 3}), vec({2, 0, 4})));
  const std::unique_ptr<StdDataNormalizer> out(StdDataNormalizer::fromStatistics(vec({10, 20}), vec({0, 5})));
  RecordingHRFWriter apply("apply", 3);
  StdDataNormalizer::writeDerivativeHRF(true, *in, *out, apply, la::IndexVector());
  EXPECT_EQ("consider derivatives of input and output normalization", apply.description);
  // The factor is spelled as a product with the reciprocal because the text is compared to
  // seventeen decimals, where a direct division can round differently.
  EXPECT_EQ(std::string(kStrides) + gradient(0, 0, sci(2 * 0.2) + " * " + gradIn(1, 0)) +
                gradient(0, 1, sci(4 * 0.2) + " * " + gradIn(1, 2)),
            apply.body);
  ASSERT_EQ(4u, apply.arguments.size());
  const char* names[] = {"gradIn", "gradInFMajor", "gradOut", "gradOutFMajor"};
  const char* descriptions[] = {"input gradient", "is input gradient has F-major order", "output gradient",
                                "is output gradient has F-major order"};
  const int kinds[] = {1, 5, 1, 5};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(names[k], apply.arguments[static_cast<std::size_t>(k)].name);
    EXPECT_EQ(descriptions[k], apply.arguments[static_cast<std::size_t>(k)].description);
    EXPECT_EQ(kinds[k], apply.arguments[static_cast<std::size_t>(k)].type.kind);
  }
  EXPECT_EQ(HRFWriter::Output, apply.arguments[2].direction);

  // Reverse: NaN for the listed input (even over the constant output), 0. for the constant
  // input and output.
  RecordingHRFWriter reverse("reverse", 3);
  StdDataNormalizer::writeDerivativeHRF(false, *in, *out, reverse, ivec({2}));
  // Reverse factors are output deviation over input deviation, 5 / 2 = 2.5 for output 1 by input
  // 0. The source is now the compact 1 by 2 matrix, so that entry reads (0, 0). Source column 1 is
  // not read, because its input 2 is listed for NaN.
  EXPECT_EQ(std::string(kStrides) + gradient(0, 0, "0.") + gradient(0, 1, "0.") + gradient(0, 2, "NAN") +
                gradient(1, 0, sci(0.5 * 5) + " * " + gradIn(0, 0)) + gradient(1, 1, "0.") + gradient(1, 2, "NAN"),
            reverse.body);
  // One is written with seventeen zeros after the point.
  const std::unique_ptr<StdDataNormalizer> identity(StdDataNormalizer::identity(1));
  RecordingHRFWriter unit("unit", 3);
  StdDataNormalizer::writeDerivativeHRF(false, *identity, *identity, unit, la::IndexVector());
  EXPECT_EQ(std::string(kStrides) + gradient(0, 0, "1.00000000000000000e+00 * " + gradIn(0, 0)), unit.body);

  RecordingHRFWriter octave("octave", 1);
  EXPECT_THROW(StdDataNormalizer::writeDerivativeHRF(true, *in, *out, octave, la::IndexVector()),
               ex::NotImplementedException);
  // Listed inputs are unscaled indices; with three inputs, 3 is the first one out of range.
  RecordingHRFWriter bad("bad", 3);
  EXPECT_THROW(StdDataNormalizer::writeDerivativeHRF(false, *in, *out, bad, ivec({3})), ex::WrongArgumentException);
}

// Builds a minmax normalizer from column minima and maxima. L is the lower end and W the width of
// the target range, so the gain is W / (hi - lo): the default over [4, 12] gives 2 / 8 = 0.25.
// With remove set, a column whose ends are equal is dropped.
std::unique_ptr<MinmaxDataNormalizer> ranges(std::initializer_list<double> lo, std::initializer_list<double> hi,
                                             bool remove = true, double L = -1.0, double W = 2.0) {
  std::unique_ptr<MinmaxDataNormalizer> n(new MinmaxDataNormalizer(L, W));
  n->initialize(vec(lo), vec(hi), remove);
  return n;
}

// The range ends check these texts quickly: X = (4, 4) gives 0.5 * 4 - 1 = 1 and 0.25 * 0 - 1 =
// -1, and the reverse gives 0 + 2 * (1 + 1) = 4 and 4 + 4 * (-1 + 1) = 4.
TEST(MinmaxNormalizerCode, CRoutinesOfTheMapAndItsReverse) {
  // Minima 0 and 4, gains 0.5 and 0.25 onto [-1, 1].
  const auto n = ranges({0, 4}, {4, 12});
  RecordingHRFWriter apply("apply", 2);
  n->writeHRF(true, apply);
  EXPECT_EQ("apply minmax normalization", apply.description);
  // Spelled as literals instead of through f and fs, so this line also pins the number format,
  // such as +0. for a minimum of 0.
  EXPECT_EQ("  Y[0 * incY] = 0.5*(X[0*incX]+0.)-1.;\n  Y[1 * incY] = 0.25*(X[1*incX]-4.)-1.;\n", apply.body);
  RecordingHRFWriter reverse("reverse", 2);
  n->writeHRF(false, reverse);
  EXPECT_EQ("  Y[0 * incY] = " + f(0) + fs(2) + "*(X[0*incX]" + fs(1) + ");\n  Y[1 * incY] = " + f(4) + fs(4) +
                "*(X[1*incX]" + fs(1) + ");\n",
            reverse.body);
  // A lower bound of 0 leaves no constant after the shifted input.
  const auto zero = ranges({0}, {2}, true, 0.0, 1.0);
  RecordingHRFWriter plain("plain", 2);
  zero->writeHRF(true, plain);
  // The shift is the negated minimum, hence -0.0 in the expected text.
  EXPECT_EQ("  Y[0 * incY] = " + f(0.5) + "*(X[0*incX]" + fs(-0.0) + ");\n", plain.body);

  const std::unique_ptr<MinmaxDataNormalizer> identity(createIdentityMinmaxNormalizer(2));
  for (bool direction : {true, false}) {
    RecordingHRFWriter copy("copy", 2);
    identity->writeHRF(direction, copy);
    EXPECT_EQ("minmax normalizer in replicator mode", copy.description);
    EXPECT_EQ("  Y[0 * incY] = X[0 * incX];\n  Y[1 * incY] = X[1 * incX];\n", copy.body);
  }
  // Every column dropped: nothing forward, the minima in reverse.
  const auto constant = ranges({3, 5}, {3, 5});
  RecordingHRFWriter none("none", 2);
  constant->writeHRF(true, none);
  EXPECT_EQ("", none.body);
  RecordingHRFWriter minima("minima", 2);
  constant->writeHRF(false, minima);
  EXPECT_EQ("  Y[0 * incY] = " + f(3) + ";\n  Y[1 * incY] = " + f(5) + ";\n", minima.body);
  RecordingHRFWriter other("other", 0);
  EXPECT_THROW(n->writeHRF(true, other), ex::NotImplementedException);
}

// Column 1 has equal ends and is dropped; the others have gains 2 / 4 = 0.5 and 2 / 8 = 0.25. The
// lower bound is a literal in the text, added after scaling on the way forward and taken off
// before scaling in reverse.
TEST(MinmaxNormalizerCode, OctaveAndGradientRoutines) {
  const auto n = ranges({0, 7, -4}, {4, 7, 4});
  RecordingHRFWriter apply("apply", 1);
  n->writeHRF(true, apply);
  EXPECT_EQ("  output = " + f(-1) +
                " + (input(nonconstantColumns(:),:) - repmat(bias,1,size(input,2))) .* "
                "repmat(gain,1,size(input,2));\n",
            apply.body);
  RecordingHRFWriter reverse("reverse", 1);
  n->writeHRF(false, reverse);
  EXPECT_EQ(
      "  output = repmat(bias,1,size(input,2));\n"
      "  output(nonconstantColumns(:),:) = output(nonconstantColumns(:),:) + (input + " +
          f(1) + ") .* repmat(gain,1,size(input,2));\n",
      reverse.body);
  // A positive lower bound must turn the operator into a minus: for the target range [2, 3] the
  // reverse subtracts 2.
  const auto positive = ranges({0}, {1}, true, 2.0, 1.0);
  RecordingHRFWriter shifted("shifted", 1);
  positive->writeHRF(false, shifted);
  EXPECT_NE(std::string::npos, shifted.body.find("(input - " + f(2) + ")")) << shifted.body;
  const std::unique_ptr<MinmaxDataNormalizer> identity(createIdentityMinmaxNormalizer(2));
  RecordingHRFWriter copy("copy", 1);
  identity->writeHRF(true, copy);
  EXPECT_EQ("  output = input;\n", copy.body);
  const auto constant = ranges({3, 5}, {3, 5});
  RecordingHRFWriter none("none", 1);
  constant->writeHRF(true, none);
  EXPECT_EQ("  output = [];\n", none.body);

  // Gradients: input gains 0.5 and 0.25 (column 1 dropped), output inverse gain 3 (column 0
  // dropped).
  const auto out = ranges({1, 10}, {1, 16});
  RecordingHRFWriter forward("forward", 3);
  MinmaxDataNormalizer::writeDerivativeHRF(true, *n, *out, forward, la::IndexVector());
  // Output gain 1 / 3 times the inverse input gains 2 and 4 gives 2 / 3 and 4 / 3. Unlike the
  // standard conversion, this text has a blank line after the strides and uses the format of f.
  EXPECT_EQ(std::string(kStrides) + "\n" + gradient(0, 0, f(1.0 / 3 * 2) + " * " + gradIn(1, 0)) +
                gradient(0, 1, f(1.0 / 3 * 4) + " * " + gradIn(1, 2)),
            forward.body);
  RecordingHRFWriter back("back", 3);
  MinmaxDataNormalizer::writeDerivativeHRF(false, *n, *out, back, ivec({1}));
  // The listed input 1 is also the dropped one, and NAN takes precedence over 0. in both rows. The
  // other factors are input gain times inverse output gain, 0.5 * 3 = 1.5 and 0.25 * 3 = 0.75.
  EXPECT_EQ(std::string(kStrides) + "\n" + gradient(0, 0, "0.") + gradient(0, 1, "NAN") + gradient(0, 2, "0.") +
                gradient(1, 0, f(1.5) + " * " + gradIn(0, 0)) + gradient(1, 1, "NAN") +
                gradient(1, 2, f(0.75) + " * " + gradIn(0, 1)),
            back.body);
  RecordingHRFWriter octave("octave", 1);
  EXPECT_THROW(MinmaxDataNormalizer::writeDerivativeHRF(true, *n, *out, octave, la::IndexVector()),
               ex::NotImplementedException);
}

// The applicator's own routine around the routines of its parts.
std::unique_ptr<SomeFunction> stdApplicator(bool identityOutput) {
  // Sizes have to chain: the three unscaled inputs lose the constant column 1, which leaves the
  // two that PolyModel(2, 2) takes, and its two outputs meet a two-column output normalizer.
  const std::shared_ptr<StdDataNormalizer> in(StdDataNormalizer::fromStatistics(vec({1, 2, -3}), vec({2, 0, 4})));
  const std::shared_ptr<StdDataNormalizer> out(
      identityOutput ? StdDataNormalizer::identity(2) : StdDataNormalizer::fromStatistics(vec({10, 20}), vec({30, 7})));
  return std::unique_ptr<SomeFunction>(MapStdApplicator::create(std::make_shared<PolyModel>(2, 2), in, out));
}

// Nested writers are requested for the inner model, under an empty name, and for the three
// conversions. They must come before the wrapper's own body, which calls them.
TEST(NormalizationApplicatorCode, CRoutineText) {
  // This local hides the formatter f for the rest of the test.
  const auto f = stdApplicator(false);
  RecordingHRFWriter writer("applied", 3);
  EXPECT_EQ("applied", f->writeHRF(writer));
  EXPECT_EQ("normalization wrapper", writer.description);
  EXPECT_EQ(
      "standard arguments 3 2\ndescription\nnested \nnested normalizeInput\nnested inverseOutputNormalization\n"
      "nested normalizeDerivatives\nbody\nfinish\n",
      writer.transcript());
  // The wrapper must use this condition for its layout flag. The same flag is then passed as
  // source and target layout to normalizeDerivatives, so the gradient keeps the order the caller
  // asked for.
  const std::string guard = hrfOptionGuard(0);
  // The body separates gradient with values, gradient alone and values alone, and the inner call
  // gets 0 for what is not wanted. The choice 2 : 2 is between the inner model's input and output
  // counts, which are equal here.
  EXPECT_EQ(
      "  double normalizedX[2];\n  double normalizedF[2];\n\n  normalizeInput(X, incX, normalizedX, 1);\n\n"
      "  if(0 != gradF) {\n    double normalizedGradF[2 * 2];\n    const int isGradientFMajor = " +
          guard +
          ";\n    const int ldNormalizedGradF = isGradientFMajor? 2 : 2;\n\n"
          "    if(0 != F) {\n"
          "      applied(normalizedX, 1, normalizedF, 1, normalizedGradF, ldNormalizedGradF, options);\n"
          "      inverseOutputNormalization(normalizedF, 1, F, incF);\n"
          "    } else {\n"
          "      applied(normalizedX, 1, 0, 0, normalizedGradF, ldNormalizedGradF, options);\n"
          "    }\n\n"
          "    /* take into account derivatives of the normalization */\n"
          "    normalizeDerivatives(normalizedGradF, ldNormalizedGradF, isGradientFMajor, gradF, ldGradF, "
          "isGradientFMajor);\n"
          "  } else if(0 != F) {\n"
          "    applied(normalizedX, 1, normalizedF, 1, 0, 0, options);\n"
          "    inverseOutputNormalization(normalizedF, 1, F, incF);\n"
          "  }\n",
      writer.body);
  // A top-level routine answers a request for accuracy estimates with NaN.
  RecordingHRFWriter top("applied", 2);
  f->writeHRF(top);
  EXPECT_NE(std::string::npos, top.body.find("_estimateError")) << top.body;
  // Header declarations make no nested writers: the fixed names are called.
  RecordingHRFWriter header("applied", 4);
  // With an identity output normalizer the inner model writes straight into F. The gradient still
  // needs converting, because the input side scales and drops a column.
  stdApplicator(true)->writeHRF(header);
  EXPECT_NE(std::string::npos, header.body.find("  normalizeInput(X, incX, normalizedX, 1);\n")) << header.body;
  EXPECT_NE(std::string::npos, header.body.find("    (normalizedX, 1, F, incF, normalizedGradF,")) << header.body;
  EXPECT_EQ(std::string::npos, header.body.find("normalizedF")) << "no array for an identity output normalizer";
  EXPECT_NE(std::string::npos, header.body.find("    normalizeDerivatives(")) << "always converted";
  RecordingHRFWriter other("applied", 0);
  EXPECT_THROW(f->writeHRF(other), ex::NotImplementedException);
}

// The assertion tests the unscaled height 3, while the inner routine gets the two rows left by
// normalizeInput. Further arguments pass through varargin untouched.
TEST(NormalizationApplicatorCode, OctaveRoutineText) {
  RecordingHRFWriter writer("applied", 1);
  stdApplicator(false)->writeHRF(writer);
  EXPECT_EQ(
      "  assert(size(input,1) == 3);\n  normalizedInput = normalizeInput(input);\n"
      "  normalizedOutput = applied(normalizedInput, varargin{:});\n"
      "  output = inverseOutputNormalization(normalizedOutput);\n",
      writer.body);
  RecordingHRFWriter identity("applied", 1);
  stdApplicator(true)->writeHRF(identity);
  EXPECT_NE(std::string::npos, identity.body.find("  output = normalizedOutput;\n")) << identity.body;
}

TEST(NormalizationApplicatorCode, CSharpCalcText) {
  testing::RecordingCSharpGenerator generator;
  // The temporary applicator lives until the end of this full expression, so the export runs on a
  // live object. The reference cast throws std::bad_cast if the applicator is no
  // AlienableFunction.
  dynamic_cast<const AlienableFunction&>(*stdApplicator(false)).exportModel(generator);
  EXPECT_EQ("Normalization wrapper", generator.description);
  ASSERT_EQ(1u, generator.nested.size());
  EXPECT_EQ("NormModel", generator.nested[0]->className());
  const auto calc = std::find_if(generator.methods.begin(), generator.methods.end(),
                                 [](const auto& m) { return m.result.name == "Calc"; });
  // Stops the test before an end iterator could be dereferenced below.
  ASSERT_NE(generator.methods.end(), calc);
  // A null F or dFdX means that result is not wanted, and its scratch array is then null too. When
  // the inner Calc returns false, the wrapper returns before writing F or dFdX. The rows of dYdZ
  // are still null when it is handed over.
  EXPECT_EQ(
      "double[] Y = (F == null) ? null : new double[2];\n"
      "double[][] dYdZ = (dFdX == null) ? null : new double[2][];\n\n"
      "if (!NormModel.Calc(Model.NormalizeInput(X), Y, dYdZ)) {\n  return false;\n}\n\n"
      "if (F != null) {\n  Model.DenormalizeOutput(Y, F);\n}\n\n"
      "if (dFdX != null) {\n  Model.DenormalizeGrad(dYdZ, dFdX);\n}\n\nreturn true;\n",
      calc->body);
  testing::RecordingCSharpGenerator other;
  other.languageCode = 1;
  EXPECT_THROW(dynamic_cast<const AlienableFunction&>(*stdApplicator(false)).exportModel(other),
               ex::NotImplementedException);
}

// Applicators of both kinds around the polynomial model, written out and run.

using testing::haveTool;
using testing::run;
using testing::writeFile;

// Three coordinates per point, because the models of applicators() have three inputs. Some lie
// outside the minmax ranges, such as 11 against [1, 2], and 1.0 / 3 needs its full digits to
// survive the trip through source text.
const std::vector<std::vector<double>> kPoints = {{0.5, 2, 1}, {-3, 7, 4.25}, {11, -1, -9}, {1e-3, 0, 1.0 / 3}};

// Failure messages in the C and C# tests name a model by its position here. The first three keep
// inputs 0 and 2 and outputs 0 and 2, so a 2 by 2 inner model sits in a 3 by 3 function; the last
// is 3 by 2. A new model needs three inputs to fit kPoints.
std::vector<std::unique_ptr<SomeFunction>> applicators() {
  std::vector<std::unique_ptr<SomeFunction>> models;
  const auto poly = std::make_shared<PolyModel>(2, 2);
  const std::shared_ptr<StdDataNormalizer> stdIn(StdDataNormalizer::fromStatistics(vec({1, 2, -3}), vec({2, 0, 4})));
  const std::shared_ptr<StdDataNormalizer> stdOut(
      StdDataNormalizer::fromStatistics(vec({10, 20, -5}), vec({30, 0, 7})));
  models.emplace_back(MapStdApplicator::create(poly, stdIn, stdOut));
  std::shared_ptr<MinmaxDataNormalizer> mmIn = ranges({1, 2, -3}, {2, 2, 4});
  std::shared_ptr<MinmaxDataNormalizer> mmOut = ranges({10, 20, -5}, {30, 20, 7});
  models.emplace_back(MinmaxApplicator::create(poly, mmIn, mmOut));
  // A categorical inner input: NaN derivatives by unscaled input 2.
  auto categorical = std::make_shared<PolyModel>(2, 2);
  categorical->categoricalInput = 1;
  models.emplace_back(MapStdApplicator::create(categorical, stdIn, stdOut));
  // Identity normalizers on both sides.
  const std::shared_ptr<StdDataNormalizer> id3(StdDataNormalizer::identity(3));
  const std::shared_ptr<StdDataNormalizer> id2(StdDataNormalizer::identity(2));
  models.emplace_back(MapStdApplicator::create(std::make_shared<PolyModel>(3, 2), id3, id2));
  return models;
}

// Values then gradient entries (F-major), one per line, as %.17g; "nan" for NaN.
std::string expectedLines(const SomeFunction& model) {
  std::string s;
  char buf[64];
  const int64_t n = model.sizeX(), m = model.sizeF();
  for (const auto& x : kPoints) {
    std::vector<double> y(static_cast<std::size_t>(m)), g(static_cast<std::size_t>(n * m));
    // Leading size n puts entry (i, j) at g[i * n + j], so a plain walk over g lists output 0 by
    // its inputs first, then output 1.
    model.calc(x.data(), 1, y.data(), 1, g.data(), n, GradientFMajor);
    for (double v : y) {
      std::snprintf(buf, sizeof buf, "%.17g\n", v);
      s += buf;
    }
    for (double v : g) {
      std::snprintf(buf, sizeof buf, "%.17g\n", v);
      // The library's printf may add a sign to a NaN, so one fixed spelling is stored for
      // expectNumbers to recognise.
      s += std::isnan(v) ? std::string("nan\n") : std::string(buf);
    }
  }
  return s;
}

// Compares printed numbers with the expected ones within a few units in the last place.
void expectNumbers(const std::string& want, const std::string& got, const std::string& context) {
  std::istringstream a(want), b(got);
  std::string x, y;
  int line = 0;
  while (std::getline(a, x)) {
    ++line;
    // ASSERT returns from this helper alone; the calling test goes on with its next model.
    ASSERT_TRUE(static_cast<bool>(std::getline(b, y))) << "line " << line << " missing\n" << context;
    if (x == "nan") {
      EXPECT_TRUE(y == "nan" || y == "-nan" || y == "NaN") << line << ": " << y;
      continue;
    }
    const double u = std::strtod(x.c_str(), nullptr), v = std::strtod(y.c_str(), nullptr);
    // The bound is absolute near zero and relative for large values: 1e-13 for an expected 0,
    // about 1e-11 for 100.
    EXPECT_NEAR(u, v, 1e-13 * (1 + std::fabs(u))) << "line " << line << "\n" << context;
  }
  // Leftover lines fail as well. A message such as "layouts differ" from a generated main pushes
  // the numbers down by a line, so it surfaces here at the latest.
  EXPECT_FALSE(static_cast<bool>(std::getline(b, y))) << "extra output: " << y;
}

// Each model is written as a header and a source, built with a small main by the system compiler
// and run; the printed numbers are then held against expectedLines.
TEST(NormalizationApplicatorCode, GeneratedCComputesTheLibrarysValuesAndGradients) {
  if (!haveTool("cc")) GTEST_SKIP() << "cc is not installed; the generated C is not compiled";
  const std::string dir = testing::makeTempDir("normalizers");
  ASSERT_FALSE(dir.empty());
  int k = 0;
  for (const auto& model : applicators()) {
    MemoryMultifileProject project;
    // Target 4 gives the declarations and target 2 the definition of the same function. Both are
    // closed before their text is read.
    const unsigned long long header = codegen::generateC99FunctionCode(*model, "applied", 4, project, 0, 0);
    project.close(header);
    const unsigned long long source = codegen::generateC99FunctionCode(*model, "applied", 2, project, 0, 0);
    project.close(source);
    writeFile(dir + "/model.h", project.file(header).text);
    writeFile(dir + "/model.c", project.file(source).text);
    const int64_t n = model->sizeX(), m = model->sizeF();
    std::ostringstream main;
    main << "#include <math.h>\n#include <stdio.h>\n#include \"model.h\"\n"
         << "static void show(double v) { if (isnan(v)) printf(\"nan\\n\"); else printf(\"%.17g\\n\", v); }\n"
         << "int main(void) {\n  static const double X[][" << n << "] = {";
    for (const auto& x : kPoints) {
      main << "{";
      for (double v : x) main << CCodeTemplates::formatDouble(v) << ",";
      main << "},";
    }
    // Null options give the F-major layout and zeroed options the X-major one, hence G[i * n + j]
    // against H[j * m + i] with leading sizes n and m. The three calls ask for both results, the
    // gradient alone and the values alone, and must agree exactly. NaN entries are exempt from the
    // layout check, since NaN does not equal itself.
    main << "};\n  struct QVCalculationOptions xMajor = {0, 0};\n  int p, i, j;\n"
         << "  for (p = 0; p < " << kPoints.size() << "; ++p) {\n"
         << "    double F[" << m << "], G[" << n * m << "], H[" << n * m << "], V[" << m << "];\n"
         << "    applied(X[p], 1, F, 1, G, " << n << ", 0);\n"
         << "    applied(X[p], 1, 0, 0, H, " << m << ", &xMajor);\n"
         << "    applied(X[p], 1, V, 1, 0, 0, 0);\n"
         << "    for (i = 0; i < " << m << "; ++i) { if (!(F[i] == V[i])) printf(\"values differ\\n\"); show(F[i]); }\n"
         << "    for (i = 0; i < " << m << "; ++i) for (j = 0; j < " << n << "; ++j) {\n"
         << "      if (!(G[i * " << n << " + j] == H[j * " << m << " + i]) && !isnan(G[i * " << n << " + j]))\n"
         << "        printf(\"layouts differ\\n\");\n"
         << "      show(G[i * " << n << " + j]);\n    }\n  }\n  return 0;\n}\n";
    writeFile(dir + "/main.c", main.str());
    // Compiler messages are merged into the captured text, so the check for an empty string covers
    // errors and warnings alike. The math library follows the sources that need it, as linkers may
    // resolve in command-line order.
    const std::string diagnostics =
        run("cc -std=c99 -Wall -Werror -o " + dir + "/model " + dir + "/main.c " + dir + "/model.c -lm 2>&1");
    ASSERT_EQ("", diagnostics) << project.file(source).text;
    expectNumbers(expectedLines(*model), run(dir + "/model"),
                  "model " + std::to_string(k) + "\n" + project.file(source).text);
    ++k;
  }
  run("rm -rf " + dir);
}

// This test compares values alone; no gradient is requested from the generated function.
TEST(NormalizationApplicatorCode, GeneratedOctaveComputesTheLibrarysValues) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  const std::string dir = testing::makeTempDir("normalizers");
  ASSERT_FALSE(dir.empty());
  for (const auto& model : applicators()) {
    MemoryMultifileProject project;
    const unsigned long long main = details::writeOctaveModelCode(*model, "applied", project, 0, 0);
    project.close(main);
    for (const auto& file : project.files()) {
      const std::string path = dir + "/" + file.name;
      // A file name may include directories, so the parent must exist before the file is written.
      run("mkdir -p \"$(dirname " + path + ")\"");
      writeFile(path, file.text);
    }
    std::ostringstream script;
    script << "X = [";
    // The matrix needs a point per column, so it is written by rows: coordinate 0 of the four
    // points, a semicolon, then coordinate 1. Octave's printf walks F down its columns, which
    // lists the outputs of point 0 first, as the reference does.
    for (std::size_t j = 0; j < 3; ++j) {
      for (const auto& x : kPoints) script << details::formatOctaveNumber(x[j], 17, nullptr, false) << " ";
      script << ";";
    }
    script << "];\nF = applied(X);\nprintf('%.17g\\n', F);\n";
    writeFile(dir + "/check_applied.m", script.str());
    // Running inside the directory lets the interpreter find applied by its file name. Error text
    // is captured too and would upset the line-by-line comparison.
    std::string out = run("cd " + dir + " && octave-cli --no-gui --norc --quiet check_applied.m 2>&1");
    // A notice some interpreter versions print on leaving a script.
    const std::string exitNotice = "error: ignoring const execution_exception& while preparing to exit\n";
    if (const std::size_t at = out.find(exitNotice); at != std::string::npos) out.erase(at, exitNotice.size());
    std::string want;
    char buf[64];
    for (const auto& x : kPoints) {
      // Three slots cover the largest output count in applicators(); a model with more outputs
      // would need a larger array.
      double y[3];
      model->calc(x.data(), 1, y, 1, nullptr, 0, GradientFMajor);
      for (int i = 0; i < model->sizeF(); ++i) {
        std::snprintf(buf, sizeof buf, "%.17g\n", y[i]);
        want += buf;
      }
    }
    expectNumbers(want, out, project.file(main).text);
  }
  run("rm -rf " + dir);
}

TEST(NormalizationApplicatorCode, GeneratedCSharpComputesTheLibrarysValuesAndGradients) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const std::string dir = testing::makeTempDir("normalizers");
  ASSERT_FALSE(dir.empty());
  int k = 0;
  for (const auto& model : applicators()) {
    MemoryMultifileProject project;
    const unsigned long long h = codegen::CSharpRootCodeGenerator::generate(*model, "Applied", project, 0, 0);
    project.close(h);
    const std::string& cs = project.file(h).text;
    const int64_t n = model->sizeX(), m = model->sizeF();
    std::ostringstream main;
    // The invariant culture keeps a decimal point under any locale, and the R format prints digits
    // that read back as the same double.
    main << "using System;\nusing System.Globalization;\n\nclass Program {\n"
         << "  static void Show(double v) { Console.WriteLine(Double.IsNaN(v) ? \"nan\" : v.ToString(\"R\", "
            "CultureInfo.InvariantCulture)); }\n"
         << "  static void Main() {\n    double[][] X = new double[][] {\n";
    for (const auto& x : kPoints) {
      main << "      new double[] {";
      for (double v : x) main << " " << codegen::formatDouble(v) << ",";
      main << " },\n";
    }
    // The gradient rows are allocated by the caller, one per output with n entries. Printing row
    // after row matches the F-major order of the reference. If Calc returns false, the extra
    // "failed" line breaks the comparison.
    main << "    };\n    foreach (double[] x in X) {\n      double[] F = new double[" << m << "];\n"
         << "      double[][] G = new double[" << m << "][];\n"
         << "      for (int i = 0; i < " << m << "; ++i) { G[i] = new double[" << n << "]; }\n"
         << "      if (!Generated.Applied.Calc(x, F, G)) { Console.WriteLine(\"failed\"); }\n"
         << "      foreach (double f in F) { Show(f); }\n"
         << "      foreach (double[] row in G) { foreach (double g in row) { Show(g); } }\n"
         << "    }\n  }\n}\n";
    // The generated text is a class without surroundings, so the using line and the namespace that
    // main calls Generated are added here.
    writeFile(dir + "/model.cs", "using System;\n\nnamespace Generated {\n" + cs + "}\n");
    writeFile(dir + "/main.cs", main.str());
    // The success notice is filtered out, so empty text means no warning and no error. The pipe
    // reports grep's status instead of the compiler's, which is why the text decides.
    const std::string diagnostics = run(
        "cd " + dir + " && mcs -warnaserror+ -out:main.exe main.cs model.cs 2>&1 | grep -v '^Compilation succeeded'");
    ASSERT_EQ("", diagnostics) << cs;
    expectNumbers(expectedLines(*model), run("cd " + dir + " && mono main.exe"),
                  "model " + std::to_string(k) + "\n" + cs);
    ++k;
  }
  run("rm -rf " + dir);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
