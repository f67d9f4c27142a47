// The constant function: creation checks and texts, the layers each set of arguments
// gives, values, gradients, Hessians and accuracy estimates in their layouts, splitting by
// outputs, the derived copies, its stored record (golden bytes of the current layout,
// hand-made older ones, the columns it leaves out, damaged records) and the texts of its
// generated code.

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/HdaTestSupport.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

using namespace testing;
namespace ex = ::qv::toolbox::exception;
namespace io = ::vex::qx::ifile;
namespace sig = ::qv::k4core::model::signatures;
using model::testing::Bytes;
using model::testing::bytesOf;
using vex::qx::IFile;
using CF = ConstantFunction;

// An empty d is passed on as an empty Vector, which means no deviations. The pointer takes over
// the object that create hands to its caller.
std::unique_ptr<SomeFunction> make(int64_t n, const Values& c, CF::SmoothingMode mode = CF::NotSmoothable,
                                   const Values& d = {}, const Sample& s = Sample()) {
  return std::unique_ptr<SomeFunction>(CF::create(n, vec(c), mode, d.empty() ? Vector() : vec(d), s));
}

// Reaches the ConstantFunction through whatever layers surround it. Being a reference cast, it
// throws std::bad_cast instead of giving null when the object is of another kind.
const CF& inner(const SomeFunction& f) { return dynamic_cast<const CF&>(f); }

// Leaves the supplementary data empty; tests that need weights or noise set them afterwards.
Sample sampleOf(const Rows& x, const Rows& y) {
  Sample s;
  s.inputs = mat(x);
  s.outputs = mat(y);
  return s;
}

Bytes saved(const SomeFunction& f) {
  return bytesOf([&](IFile* out) { f.save(out); });
}

// Also checks that loading consumed the record exactly, so a reader that stops early fails even if
// the object looks right. A record that is refused throws before this check is reached.
std::unique_ptr<SomeFunction> load(const Bytes& b) {
  auto r = model::testing::reader(b);
  std::unique_ptr<SomeFunction> f(SomeFunction::load(r.get()));
  EXPECT_EQ(b.size(), model::testing::position(r.get())) << "the record was not read to its end";
  return f;
}

// The fixed-width fields of the record: the input count is stored as an unsigned and the smoothing
// mode as a signed 32-bit number.
void u32(IFile* f, uint32_t v) { io::raw_save<uint32_t>(f, 1, &v); }
void i32(IFile* f, int32_t v) { io::raw_save<int32_t>(f, 1, &v); }

// Compares representations, because == takes -0.0 and 0.0 as equal and would miss a lost sign.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ConstantFunction, CreateRefusesInconsistentArgumentsWithTheirTexts) {
  // The base sample is consistent by itself: three rows, two inputs, one output. The copies below
  // each break one thing: two weights for three rows, two noise columns for one output, two output
  // rows for three input rows. The base is then used unchanged against functions of the wrong
  // size.
  Sample threeRows = sampleOf({{1, 2}, {3, 4}, {5, 6}}, {{1}, {2}, {3}});
  Sample badWeights = threeRows;
  badWeights.supplementary.weights = vec({1, 2});
  Sample badNoise = threeRows;
  badNoise.supplementary.outputNoiseVariance = mat({{1, 1}, {1, 1}, {1, 1}});
  Sample shortOutputs = threeRows;
  shortOutputs.outputs = mat({{1}, {2}});
  // The mode is kept as a plain int so that a case can hold values outside the enumeration, such
  // as 3 and -1.
  struct Case {
    int64_t n;
    Values c;
    int mode;
    Values d;
    Sample s;
    std::string message;
  } cases[] = {
      {0, {1}, 0, {}, {}, "Cannot create constant output function: invalid input vector size (0)"},
      {-2, {1}, 0, {}, {}, "Cannot create constant output function: invalid input vector size (-2)"},
      {2, {}, 0, {}, {}, "Cannot create constant output function: invalid output vector size (0)"},
      {2,
       {1, 2},
       0,
       {1},
       {},
       "Can not create constant output function: output vector size does not fit output stdev vector size (2 != 1)"},
      {2,
       {1, 2},
       0,
       {1, -1e-300},
       {},
       "Can not create constant output function: vector of standard deviation contains invalid (negative) values"},
      {2, {1}, 3, {}, {}, "Can not create constant output function: invalid or unknown smoothing mode given"},
      {2, {1}, -1, {}, {}, "Can not create constant output function: invalid or unknown smoothing mode given"},
      {2, {1}, 0, {}, badWeights, "Invalid training dataset is given."},
      {2, {1}, 0, {}, badNoise, "Invalid training dataset is given."},
      {2, {1}, 0, {}, shortOutputs, "Invalid training dataset is given."},
      {3,
       {1},
       0,
       {},
       threeRows,
       "Cannot create constant output function: the size of input vectors does not conform training dataset (3 != 2)"},
      {2,
       {1, 2},
       0,
       {},
       threeRows,
       "Cannot create constant output function: the size of output vectors does not conform training dataset (2 != "
       "1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Run twice per case, once for the exception type and once for its text. The delete frees the
    // object should create return one instead of throwing.
    const auto attempt = [&] {
      delete CF::create(c.n, vec(c.c), static_cast<CF::SmoothingMode>(c.mode), c.d.empty() ? Vector() : vec(c.d), c.s);
    };
    EXPECT_THROW(attempt(), ex::WrongArgumentException);
    EXPECT_EQ(c.message, messageOf(attempt));
  }
  // A sample without rows skips every sample check.
  Sample noRows;
  // Seven input columns and a 1-by-3 output matrix would clash with two inputs and one output, yet
  // the function is made. With zero rows the sample counts as empty, so the training-sample layer
  // is left out as well.
  noRows.inputs = Matrix(0, 7);
  noRows.outputs = mat({{1, 2, 3}});
  const auto f = make(2, {1}, CF::NotSmoothable, {}, noRows);
  EXPECT_EQ(nullptr, dynamic_cast<const TrainingSampleExtractor*>(f.get()));
}

TEST(ConstantFunction, DeviationsBelowTheResolutionOfTheirConstantBecomeNaN) {
  // The limit is |constant| * 2^-50 and the comparison is strict. For the constant 4 the limit is
  // 4 * 2^-50, exactly the deviation given, which is therefore kept; for the constant 5 a
  // deviation of 0 lies below the limit.
  const auto f = make(2, {5, 0, 1, 4}, CF::NotSmoothable, {0, 0, kNaN, 4 * 0x1p-50});
  const Vector& d = inner(*f).deviations();
  EXPECT_TRUE(std::isnan(d[0]));  // 0 < 5 * 2^-50
  EXPECT_EQ(0.0, d[1]);           // the constant is 0
  EXPECT_TRUE(std::isnan(d[2]));
  EXPECT_EQ(4 * 0x1p-50, d[3]);  // not smaller
  // Outputs without an estimate: the function offers none, and its estimates are NaN
  // exactly there.
  EXPECT_EQ(nullptr, dynamic_cast<const SomeFunctionWithErrorPrediction*>(f.get()));
  // The same constants with a usable number for each output, the 0 belonging to the constant 0, so
  // this time the predictor layer is present.
  const auto every = make(2, {5, 0, 1, 4}, CF::NotSmoothable, {1, 0, 2, 4 * 0x1p-50});
  const auto& predictor = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*every).getErrorPredictor(0);
  EXPECT_EQ("STD", predictor.info().name());
  EXPECT_EQ("Standard deviation (std) of the approximation from the mean value of the response function at this point.",
            predictor.info().description());
  EXPECT_EQ(7, predictor.info().flags());
  EXPECT_EQ(4, predictor.sizeF());
  EXPECT_EQ(2, predictor.sizeX());
  const double x[2] = {0.3, -7};
  // Four outputs by two inputs: in the F-major layout with leading dimension 2, the derivative of
  // output k by input j is dae[k * 2 + j].
  double ae[4], dae[8];
  predictor.calc(x, 1, ae, 1, dae, 2, GradientFMajor);
  EXPECT_EQ(1.0, ae[0]);
  EXPECT_EQ(0.0, ae[1]);
  EXPECT_EQ(4 * 0x1p-50, ae[3]);
  for (int j = 0; j < 8; ++j) EXPECT_EQ(0.0, dae[j]);
  // Called on the function itself and not through a predictor, since f has no predictor layer. It
  // answers output by output, so outputs 1 and 3 keep their numbers beside the NaN ones.
  inner(*f).errorPrediction(x, 1, ae, 1, dae, 2, GradientFMajor);
  EXPECT_TRUE(std::isnan(ae[0]));
  EXPECT_EQ(0.0, ae[1]);
  EXPECT_TRUE(std::isnan(ae[2]));
  EXPECT_EQ(4 * 0x1p-50, ae[3]);
  // The gradient follows its estimate: NaN where the estimate is NaN, 0 where it is a number.
  for (int j = 0; j < 2; ++j) {
    EXPECT_TRUE(std::isnan(dae[0 * 2 + j]));
    EXPECT_EQ(0.0, dae[1 * 2 + j]);
    EXPECT_TRUE(std::isnan(dae[2 * 2 + j]));
    EXPECT_EQ(0.0, dae[3 * 2 + j]);
  }
  // X-major: row j holds the derivatives by input j.
  std::fill(dae, dae + 8, 9.0);
  // The null ae asks for the gradient alone. The leading dimension is now the number of outputs,
  // 4, and the fill with 9 above shows that the zeros are really written.
  inner(*f).errorPrediction(x, 1, nullptr, 0, dae, 4, GradientXMajor);
  for (int j = 0; j < 2; ++j) {
    EXPECT_TRUE(std::isnan(dae[j * 4 + 0]));
    EXPECT_EQ(0.0, dae[j * 4 + 1]);
  }
}

TEST(ConstantFunction, TheArgumentsChooseTheLayers) {
  const Sample s = sampleOf({{1, 2}}, {{3}});
  // The three bits of the mask are independent, so the loop visits all eight combinations of
  // sample (4), deviations (2) and smoothing (1); mask 6, for instance, has a sample and
  // deviations but no smoothing.
  for (int mask = 0; mask < 8; ++mask) {
    const bool withSample = mask & 4, withDeviations = mask & 2, smoothable = mask & 1;
    SCOPED_TRACE(mask);
    // The deviation 1 is far above the resolution of the constant 3, so it stays a number and the
    // predictor layer depends on the mask alone.
    const auto f = make(2, {3}, smoothable ? CF::Smoothable : CF::NotSmoothable, withDeviations ? Values{1} : Values{},
                        withSample ? s : Sample());
    EXPECT_EQ(withSample, dynamic_cast<const TrainingSampleExtractor*>(f.get()) != nullptr);
    EXPECT_EQ(withDeviations, dynamic_cast<const SomeFunctionWithErrorPrediction*>(f.get()) != nullptr);
    EXPECT_EQ(smoothable, dynamic_cast<const StaticallySmoothableFunction*>(f.get()) != nullptr);
    // The derived copies keep the layers of their arguments.
    const std::unique_ptr<SomeFunction> copy(f->clone());
    // typeid of a dereferenced polymorphic pointer gives the type of the complete object, so this
    // compares the whole stack of layers at once.
    EXPECT_EQ(typeid(*f), typeid(*copy));
  }
  // With no sample, deviations or smoothing the object is the bare class; a mode alone adds
  // exactly one wrapper.
  EXPECT_EQ(typeid(ConstantFunction), typeid(*make(1, {1})));
  EXPECT_EQ(typeid(StaticallySmoothableFunctionWrapper<ConstantFunction>), typeid(*make(1, {1}, CF::Smoothable)));
}

TEST(ConstantFunction, ValuesAndZeroGradientsInBothLayouts) {
  const auto f = make(3, {1.5, -2});
  // The NaN input must not reach the results, since the values do not depend on x.
  const double x[3] = {kNaN, 1, 2};
  double v[2] = {0, 0};
  // Three inputs with leading dimension 5 take 15 entries. The 7s mark what calc leaves alone: in
  // each group of five the first two become 0 and the other three are padding.
  Values g(15, 7.0);
  EXPECT_TRUE(f->calc(x, 1, v, 1, g.data(), 5, GradientXMajor));
  EXPECT_EQ(1.5, v[0]);
  EXPECT_EQ(-2.0, v[1]);
  for (int i = 0; i < 15; ++i) EXPECT_EQ((i % 5) < 2 ? 0.0 : 7.0, g[static_cast<std::size_t>(i)]) << i;
  std::fill(g.begin(), g.end(), 7.0);
  // F-major swaps the roles: two rows of three derivatives with leading dimension 4, so entries 3
  // and 7 are padding and keep their 7.
  EXPECT_TRUE(f->calc(x, 1, nullptr, 0, g.data(), 4, GradientFMajor));
  for (int i = 0; i < 8; ++i) EXPECT_EQ((i % 4) < 3 ? 0.0 : 7.0, g[static_cast<std::size_t>(i)]) << i;
  // The order is not looked at without a gradient; a bad one is refused after the values.
  EXPECT_TRUE(f->calc(x, 1, v, 1, nullptr, 0, static_cast<GradientOutputOrder>(7)));
  // Reset so that the 1.5 found after the exception can only come from the refused call.
  v[0] = 0;
  EXPECT_THROW(f->calc(x, 1, v, 1, g.data(), 3, static_cast<GradientOutputOrder>(7)), ex::UnknownEnumerator);
  EXPECT_EQ(1.5, v[0]);
  // A null x is refused even though no result is asked for and the values never use it.
  EXPECT_THROW(f->calc(nullptr, 1, nullptr, 0, nullptr, 0, GradientFMajor), ex::NullPointerException);
}

TEST(ConstantFunction, HessiansAreZeroInEveryLayout) {
  const auto f = make(3, {1, 2});
  const auto& h = dynamic_cast<const SomeFunctionHessian&>(*f);
  EXPECT_EQ(3, h.getHessianProperties());
  EXPECT_EQ(3, dynamic_cast<const SomeFunctionProperties&>(*f).getFunctionProperties());
  // Mode, leading dimension, the block entries written (row-major 3 x 3 with ld 3).
  struct Case {
    HessianCalculationMode mode;
    int64_t ld;
    // Positions within one output's block. In row-major order with ld 3 the lower triangle is 0,
    // 3, 4, 6, 7, 8. A diagonal with ld 3 lies at 0, 4, 8, while ld 0 packs it into 0, 1, 2.
    std::vector<int> written;
  } cases[] = {{HessianFull, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
               {HessianLower, 3, {0, 3, 4, 6, 7, 8}},
               {HessianUpper, 3, {0, 1, 2, 4, 5, 8}},
               {HessianDiagonal, 3, {0, 4, 8}},
               {HessianDiagonal, 0, {0, 1, 2}}};
  const double x[3] = {0, 0, 0};
  for (const Case& c : cases) {
    // The label combines mode and leading dimension, which tells the two diagonal cases apart.
    SCOPED_TRACE(static_cast<int>(c.mode) * 10 + c.ld);
    // Two outputs, whose blocks start 10 entries apart. A block covers at most 9 entries, so entry
    // 9 of each is a gap that must keep its 5.
    Values buffer(20, 5.0);
    h.calculateHessian(c.mode, x, 1, buffer.data(), 10, c.ld);
    for (int k = 0; k < 2; ++k)
      for (int e = 0; e < 10; ++e) {
        const bool w = std::find(c.written.begin(), c.written.end(), e) != c.written.end();
        EXPECT_EQ(w ? 0.0 : 5.0, buffer[static_cast<std::size_t>(k * 10 + e)]) << k << " " << e;
      }
  }
  Values buffer(20, 5.0);
  EXPECT_EQ("Invalid or unknown Hessian calculation mode",
            messageOf([&] { h.calculateHessian(HessianDiagonalOnly, x, 1, buffer.data(), 9, 3); }));
  // The unknown mode is refused before anything is written to the buffer.
  EXPECT_EQ(5.0, buffer[0]);
  EXPECT_THROW(h.calculateHessian(HessianFull, x, 1, nullptr, 9, 3), ex::NullPointerException);
}

TEST(ConstantFunction, VariablesParametersAndTheirEdits) {
  const auto f = make(2, {4, -1});
  // An input is reported as neglected, with no values, because no output depends on it; an output
  // is reported as constant and carries its number. Index 2 is one past the last of the two
  // outputs.
  const auto in = f->variableInfo(SomeFunction::VariableCausality::Input, 1);
  EXPECT_EQ(SomeFunction::VariableVariability::Neglected, in.variability);
  EXPECT_EQ(0, in.values.size);
  const auto out = f->variableInfo(SomeFunction::VariableCausality::Output, 1);
  EXPECT_EQ(SomeFunction::VariableVariability::Constant, out.variability);
  ASSERT_EQ(1, out.values.size);
  EXPECT_EQ(-1.0, out.values[0]);
  EXPECT_THROW(f->variableInfo(SomeFunction::VariableCausality::Output, 2), ex::WrongArgumentException);

  // The published surface: one constant term, one weight per output.
  const auto& p = dynamic_cast<const SomeFunctionParameters&>(*f);
  std::set<std::string> names;
  p.listParameters(names);
  ASSERT_FALSE(names.empty());
  bool sawWeights = false;
  // The test does not rely on the parameter names. It looks for a 2-by-1 matrix, one row per
  // output, and expects the constants there in output order.
  for (const std::string& name : names) {
    const Matrix value = p.getParameterValue(name.c_str());
    if (value.rows == 2 && value.cols == 1) {
      sawWeights = true;
      EXPECT_EQ(4.0, value(0, 0));
      EXPECT_EQ(-1.0, value(1, 0));
    }
  }
  EXPECT_TRUE(sawWeights);

  // The tunable parameters are the constants, written in place: a copy made earlier
  // shares them.
  auto& t = dynamic_cast<SomeFunctionTunableParameters&>(*f);
  EXPECT_EQ(2, t.tunableParametersCount());
  const std::unique_ptr<SomeFunction> copy(f->clone());
  // With increment 2 the two constants land at positions 0 and 2 of the buffer.
  double read[4] = {0, 0, 0, 0};
  t.readAllParameters(read, 2);
  EXPECT_EQ(4.0, read[0]);
  EXPECT_EQ(-1.0, read[2]);
  const double written[2] = {8, 9};
  t.writeAllParameters(written, 1);
  double v[2];
  const double x[2] = {0, 0};
  // The copy was cloned before the write and still answers 8 and 9. A function that must not
  // follow such edits has to be made with create, which copies its arguments.
  copy->calc(x, 1, v, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(8.0, v[0]);
  EXPECT_EQ(9.0, v[1]);
  EXPECT_EQ("NULL pointer is given.", std::string(ex::NullPointerException().what()));
  EXPECT_THROW(t.readAllParameters(nullptr, 1), ex::NullPointerException);
  EXPECT_THROW(t.writeAllParameters(nullptr, 1), ex::NullPointerException);
}

TEST(ConstantFunction, SplittingByOutputs) {
  Sample s = sampleOf({{1, 2}, {3, 4}}, {{1, 2, 3}, {4, 5, 6}});
  s.supplementary.outputNoiseVariance = mat({{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}});
  s.supplementary.weights = vec({1, 2});
  // The numbers encode the output: output o has the constant 10 * (o + 1) and the deviation o + 1,
  // so a part's constants tell which outputs it was made from.
  const auto f = make(2, {10, 20, 30}, CF::Smoothable, {1, 2, 3}, s);
  const auto& d = dynamic_cast<const DissolvableFunction&>(*f);
  struct Case {
    // A joint split gives one part with the outputs in the order requested; a separate split gives
    // one part per index and accepts a repeated one. An empty request gives no parts at all, even
    // when joint.
    std::vector<int64_t> at;
    bool joint;
    std::vector<Values> constants;
  } cases[] = {{{1}, true, {{20}}}, {{2, 0}, true, {{30, 10}}}, {{2, 0, 2}, false, {{30}, {10}, {30}}}, {{}, true, {}}};
  for (const Case& c : cases) {
    const auto parts = d.decomposeModelOutputs(c.at, c.joint);
    ASSERT_EQ(c.constants.size(), parts.size());
    for (std::size_t p = 0; p < parts.size(); ++p) {
      const CF& part = inner(*parts[p]);
      EXPECT_EQ(2, part.sizeX());
      EXPECT_EQ(CF::Smoothable, part.smoothingMode());
      EXPECT_EQ(c.constants[p], model::testing::values(part.constants()));
      // Each output keeps its deviation, its sample column and its noise column.
      for (std::size_t k = 0; k < c.constants[p].size(); ++k) {
        // Recovers the original output from the constant: 30 / 10 - 1 = 2, so the part is compared
        // with column 2 of the sample and of the noise.
        const int64_t o = static_cast<int64_t>(c.constants[p][k] / 10) - 1;
        EXPECT_EQ(static_cast<double>(o + 1), part.deviations()[static_cast<int64_t>(k)]);
        EXPECT_EQ(s.outputs(1, o), part.sample().outputs(1, static_cast<int64_t>(k)));
        EXPECT_EQ(s.supplementary.outputNoiseVariance(0, o),
                  part.sample().supplementary.outputNoiseVariance(0, static_cast<int64_t>(k)));
      }
      // Weights belong to the rows of the sample, so choosing outputs leaves them unchanged.
      EXPECT_EQ(2.0, part.sample().supplementary.weights[1]);
    }
  }
  // One bad index fails the whole request although index 0 is valid. The message gives the
  // half-open range, so 3 is already outside for three outputs.
  EXPECT_EQ("The output index requested (3) is out of valid bounds [0, 3).", messageOf([&] {
              d.decomposeModelOutputs({0, 3}, true);
            }));
  EXPECT_THROW(d.decomposeModelOutputs({-1}, false), linalg::IndexOutOfBounds);
}

TEST(ConstantFunction, SmoothedStrippedAndUnestimatedCopies) {
  const auto f = make(2, {1, 2}, CF::Smoothable, {0.5, 1});
  const auto& s = dynamic_cast<const StaticallySmoothableFunction&>(*f);
  EXPECT_FALSE(s.isSmoothed());
  // One factor other than 0 is enough to mark the clone as smoothed. With factors that are all 0
  // the mode stays Smoothable, and three factors are refused because the function has two inputs
  // and two outputs.
  const std::unique_ptr<SomeFunction> smooth(s.createSmoothClone(mat({{0, 0.5}}), false));
  EXPECT_TRUE(dynamic_cast<const StaticallySmoothableFunction&>(*smooth).isSmoothed());
  const std::unique_ptr<SomeFunction> zero(s.createSmoothClone(mat({{0, 0}}), false));
  EXPECT_EQ(CF::Smoothable, inner(*zero).smoothingMode());
  EXPECT_THROW(s.createSmoothClone(mat({{0, 0, 0}}), false), ex::WrongArgumentException);
  // The two removals are independent: stripping the smoothing interface keeps the error predictor,
  // and removing the error prediction keeps the smoothing interface.
  const std::unique_ptr<SomeFunction> stripped(s.stripSmoothingInterface());
  EXPECT_EQ(nullptr, dynamic_cast<const StaticallySmoothableFunction*>(stripped.get()));
  EXPECT_NE(nullptr, dynamic_cast<const SomeFunctionWithErrorPrediction*>(stripped.get()));
  const std::unique_ptr<SomeFunction> plain(
      dynamic_cast<const SomeFunctionWithErrorPrediction&>(*f).removeErrorPrediction());
  EXPECT_EQ(nullptr, dynamic_cast<const SomeFunctionWithErrorPrediction*>(plain.get()));
  EXPECT_NE(nullptr, dynamic_cast<const StaticallySmoothableFunction*>(plain.get()));
}

// The current record assembled from the storage primitives.
Bytes currentRecord(uint32_t n, const Vector& c, int32_t mode, const Vector& d, const Matrix& inputs,
                    const std::vector<Vector>& columns, const Vector& weights, const Matrix& noise) {
  // Builds the expected bytes without calling save, so a change in the order or form of the fields
  // shows up as a difference. The order is signature, input count, constants, mode, deviations,
  // inputs, then the output columns, weights and noise.
  return bytesOf([&](IFile* f) {
    beginObjectSave(f, sig::HDA2_ConstantFunction_V4);
    u32(f, n);
    linalg::saveVector(f, c);
    i32(f, mode);
    linalg::saveVector(f, d);
    smartSaveMatrix(f, inputs, true);
    // Without input rows or columns the record stops here: no output columns, weights or noise
    // follow, not even as empty entries.
    if (inputs.rows == 0 || inputs.cols == 0) return;
    // An empty vector stands for a column that was left out because it can be rebuilt from its
    // constant.
    for (const Vector& v : columns) smartSaveVector(f, v, false);
    smartSaveVector(f, weights, true);
    smartSaveMatrix(f, noise, false);
  });
}

TEST(ConstantFunction, TheCurrentRecordByteForByteAndBack) {
  // Output 0 has one value in every row, the constant's bits: left out. Output 1 varies,
  // output 2 holds values equal to its constant but for the sign of a zero: both kept.
  Sample s = sampleOf({{1, 2}, {3, 4}, {5, 6}}, {{7, 1, -0.0}, {7, 2, 0.0}, {7, 3, 0.0}});
  s.supplementary.weights = vec({1, 1, 2});
  s.supplementary.outputNoiseVariance = mat({{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.9}});
  // Constant 7 matches the first output column bit for bit. Constant 0 equals the third column
  // only by ==, since its first value is -0.0, so leaving that column out would lose the sign.
  const auto f = make(2, {7, 2, 0}, CF::Smoothed, {}, s);
  const Bytes want = currentRecord(2, vec({7, 2, 0}), 2, Vector(), s.inputs,
                                   {Vector(), s.outputs.col(1).clone(), s.outputs.col(2).clone()},
                                   s.supplementary.weights, s.supplementary.outputNoiseVariance);
  EXPECT_EQ(want, saved(*f));
  const auto back = load(want);
  // Saving the loaded function must give the same bytes, so the column rebuilt on loading has to
  // be recognised and left out again.
  EXPECT_EQ(want, saved(*back));
  // The sample index plays no part in the answer: there is one sample, and its data is returned
  // for 5 as well.
  const Sample r = dynamic_cast<const TrainingSampleExtractor&>(*back).trainingSampleData(5);
  for (int64_t i = 0; i < 3; ++i)
    for (int64_t j = 0; j < 3; ++j) EXPECT_TRUE(sameBits(s.outputs(i, j), r.outputs(i, j))) << i << " " << j;
  EXPECT_EQ(2.0, r.supplementary.weights[2]);
  EXPECT_EQ(0.9, r.supplementary.outputNoiseVariance(2, 2));
  EXPECT_TRUE(dynamic_cast<const StaticallySmoothableFunction&>(*back).isSmoothed());

  // Without a sample the record ends after the empty inputs; with deviations they are kept.
  const auto bare = make(1, {3}, CF::NotSmoothable, {0.25});
  const Bytes bareRecord = currentRecord(1, vec({3}), 0, vec({0.25}), Matrix(), {}, Vector(), Matrix());
  EXPECT_EQ(bareRecord, saved(*bare));
  const auto bareBack = load(bareRecord);
  EXPECT_EQ(typeid(*bare), typeid(*bareBack));
  EXPECT_EQ(0.25, inner(*bareBack).deviations()[0]);
}

TEST(ConstantFunction, OlderRecordsLoad) {
  // Each layout extends the one before it: version 1 holds the input count and the constants,
  // version 2 adds the mode, version 3 the deviations. None of them stores a sample.
  const auto older = [](const char* signature, int version, const Values& deviations = {0.5, kNaN}) {
    return bytesOf([&](IFile* f) {
      beginObjectSave(f, signature);
      u32(f, 3);
      linalg::saveVector(f, vec({1.5, -2}));
      if (version >= 2) i32(f, 0);
      if (version >= 3) linalg::saveVector(f, vec(deviations));
    });
  };
  // Version 1 has no mode field, and its functions load as Smoothable but not yet smoothed.
  const auto v1 = load(older(sig::HDA2_ConstantFunction_V1, 1));
  EXPECT_EQ(3, v1->sizeX());
  EXPECT_EQ(CF::Smoothable, inner(*v1).smoothingMode());
  EXPECT_FALSE(dynamic_cast<const StaticallySmoothableFunction&>(*v1).isSmoothed());
  EXPECT_EQ(nullptr, dynamic_cast<const SomeFunctionWithErrorPrediction*>(v1.get()));
  EXPECT_EQ(nullptr, dynamic_cast<const TrainingSampleExtractor*>(v1.get()));
  const auto v2 = load(older(sig::HDA2_ConstantFunction_V2, 2));
  // The stored mode is 0, NotSmoothable, and this layout has no deviations, so no layer is added.
  EXPECT_EQ(typeid(ConstantFunction), typeid(*v2));
  // Output 1 of this record has no estimate: the function offers none.
  const auto v3 = load(older(sig::HDA2_ConstantFunction_V3, 3));
  EXPECT_EQ(typeid(ConstantFunction), typeid(*v3));
  EXPECT_EQ(typeid(SomeFunctionWithSingleErrorPredictorWrapper<ConstantFunction>),
            typeid(*load(older(sig::HDA2_ConstantFunction_V3, 3, {0.5, 0.25}))));
  const double x[3] = {0, 0, 0};
  double v[2];
  v3->calc(x, 1, v, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(-2.0, v[1]);
  // Saved again, each is a current record.
  EXPECT_EQ(currentRecord(3, vec({1.5, -2}), 0, vec({0.5, kNaN}), Matrix(), {}, Vector(), Matrix()), saved(*v3));
}

// A deviation that is NaN estimates nothing for its output: no error-predictor layer, so
// the model reports no accuracy estimate rather than a NaN one, made anew, derived or
// loaded, whether the other outputs have numbers or not; only a number for every output
// keeps the layer.
TEST(ConstantFunction, DeviationsWithANaNGiveNoEstimate) {
  // Looks only for the predictor layer. The deviations inside the function may still hold numbers
  // when this is false.
  const auto hasEstimate = [](const SomeFunction& f) {
    return dynamic_cast<const SomeFunctionWithErrorPrediction*>(&f) != nullptr;
  };
  // The 0 given for the constant 5 lies below 5 * 2^-50 and becomes NaN, so neither output has an
  // estimate.
  const auto spreadless = make(2, {5, -1}, CF::Smoothable, {0, kNaN});
  EXPECT_FALSE(hasEstimate(*spreadless));
  EXPECT_TRUE(std::isnan(inner(*spreadless).deviations()[0]));
  EXPECT_FALSE(hasEstimate(*std::unique_ptr<SomeFunction>(spreadless->clone())));
  EXPECT_FALSE(hasEstimate(*load(saved(*spreadless))));
  struct Case {
    Values constants, deviations;
    bool estimates;
  };
  const Case cases[] = {
      {{0, -1}, {0, kNaN}, false},  // output 1 has none
      {{5, -1}, {0, 0.5}, false},   // the spread of 5 is below its resolution
      {{5, 0}, {0, 0}, false},      // two constant outputs, 5 and 0
      {{0, -1}, {0, 0.5}, true},    // 0 keeps its estimate 0
      {{5, -1}, {1, 0.5}, true},
  };
  // Each case is checked on the new function, its clone, its reloaded record and its smoothed
  // clone, because each of these builds an object anew and must reach the same decision about the
  // layer.
  for (const Case& c : cases) {
    const auto f = make(2, c.constants, CF::Smoothable, c.deviations);
    EXPECT_EQ(c.estimates, hasEstimate(*f)) << c.constants[0] << " " << c.deviations[0] << " " << c.deviations[1];
    EXPECT_EQ(c.estimates, hasEstimate(*std::unique_ptr<SomeFunction>(f->clone())));
    EXPECT_EQ(c.estimates, hasEstimate(*load(saved(*f))));
    const std::unique_ptr<SomeFunction> smoothed(
        dynamic_cast<const StaticallySmoothableFunction&>(*f).createSmoothClone(mat({{0, 0.5}}), false));
    EXPECT_EQ(c.estimates, hasEstimate(*smoothed));
  }
  // Split, the output with a number keeps its estimate.
  const auto both = make(2, {5, -1}, CF::NotSmoothable, {0, 0.5});
  const auto parts = inner(*both).decomposeModelOutputs({0, 1}, false);
  ASSERT_EQ(2u, parts.size());
  EXPECT_FALSE(hasEstimate(*parts[0]));
  EXPECT_TRUE(hasEstimate(*parts[1]));
}

TEST(ConstantFunction, DamagedRecordsAreRefused) {
  // Weights and noise are left empty, so each case differs from a good record only in the fields
  // it names.
  const auto record = [](uint32_t n, const Vector& c, int32_t mode, const Vector& d, const Matrix& inputs,
                         const std::vector<Vector>& columns) {
    return currentRecord(n, c, mode, d, inputs, columns, Vector(), Matrix());
  };
  // The texts are partly those of create, but the exception type is the stream read error: on
  // loading, a bad argument is reported as a bad record.
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  } cases[] = {
      {"mode 3", record(1, vec({1}), 3, Vector(), Matrix(), {}),
       "Constant function load error: unknown smoothing mode"},
      {"no inputs", record(0, vec({1}), 0, Vector(), Matrix(), {}),
       "Cannot create constant output function: invalid input vector size (0)"},
      {"no outputs", record(1, Vector(), 0, Vector(), Matrix(), {}),
       "Cannot create constant output function: invalid output vector size (0)"},
      {"negative deviation", record(1, vec({1}), 0, vec({-1}), Matrix(), {}),
       "Can not create constant output function: vector of standard deviation contains invalid (negative) values"},
      {"short deviations", record(1, vec({1, 2}), 0, vec({1}), Matrix(), {}),
       "Can not create constant output function: output vector size does not fit output stdev vector size (2 != 1)"},
      {"inputs of another width", record(3, vec({1}), 0, Vector(), mat({{1, 2}}), {Vector()}),
       "Cannot create constant output function: the size of input vectors does not conform training dataset (3 != "
       "2)"},
      {"a short column", record(2, vec({1}), 0, Vector(), mat({{1, 2}, {3, 4}}), {vec({1})}),
       "Constant function load error: an output column does not fit the inputs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(load(c.bytes), ex::IOStreamReadError);
    EXPECT_EQ(c.message, messageOf([&] { load(c.bytes); }));
  }
  // A record cut short anywhere is the stream read error too.
  const Bytes whole = saved(*make(2, {1, 2}, CF::Smoothable, {1, 1}, sampleOf({{1, 2}}, {{3, 4}})));
  // Starts with an empty stream and ends one byte short of the whole record; no proper prefix may
  // load as a shorter valid one.
  for (std::size_t cut = 0; cut < whole.size(); ++cut)
    EXPECT_THROW(load(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut))), ex::IOStreamReadError)
        << cut;
}

using Writer = model::testing::RecordingHRFWriter;
using Generator = model::testing::RecordingCSharpGenerator;

// The modes used below are 1 for the Octave text, 2 for a top-level C99 routine and 3 for a nested
// one.
std::string body(const SomeFunction& f, int mode) {
  Writer w("model", mode);
  f.writeHRF(w);
  return w.body;
}

// Returns the body of the named C# method. A method that was not generated gives an empty text,
// which then fails the comparison in the caller.
std::string method(const SomeFunction& f, const char* name) {
  Generator g;
  dynamic_cast<const AlienableFunction&>(f).exportModel(g);
  EXPECT_EQ("Constant function", g.description);
  for (const auto& m : g.methods)
    if (m.result.name == name) return m.body;
  return "";
}

TEST(ConstantFunction, CodeTexts) {
  Writer octave("model", 1);
  make(3, {1, 2.5})->writeHRF(octave);
  EXPECT_EQ("constant function F=[1,2.5]", octave.description);
  EXPECT_EQ("[]", vectorToString(Vector()));
  // Six significant digits, so one third is cut to 0.333333; large values switch to an exponent
  // and NaN is written as nan.
  EXPECT_EQ("[0.333333,-1e+20,nan]", vectorToString(vec({1.0 / 3.0, -1e20, kNaN})));
  EXPECT_EQ("  assert(size(input,1) == 3);\n  output=repmat([1.00000000000000000e+00; " +
                CCodeTemplates::formatDouble(2.5, 0) + "],1,size(input,2));\n",
            octave.body);

  // The layout test as it appears in the generated code: without options the gradient is taken as
  // F-major.
  const std::string G = "(0 == options || options->_gradientMatrixFMajor)";
  // Two outputs and three inputs are small enough for both layouts to be spelled out, giving six
  // assignments in each branch.
  EXPECT_EQ("  if(F) {\n    F[0 * incF] = " + CCodeTemplates::formatDouble(1, 0) + ";\n    F[1 * incF] = " +
                CCodeTemplates::formatDouble(2.5, 0) + ";\n  }\n  \n  if(gradF) {\n    if(" + G +
                ") {\n      /* gradient matrix is F-major 2-by-3 */\n"
                "      gradF[0 * ldGradF + 0] = 0.;\n      gradF[0 * ldGradF + 1] = 0.;\n"
                "      gradF[0 * ldGradF + 2] = 0.;\n      gradF[1 * ldGradF + 0] = 0.;\n"
                "      gradF[1 * ldGradF + 1] = 0.;\n      gradF[1 * ldGradF + 2] = 0.;\n"
                "    } else {\n      /* gradient matrix is X-major 3-by-2 */\n"
                "      gradF[0 * ldGradF + 0] = 0.;\n      gradF[0 * ldGradF + 1] = 0.;\n"
                "      gradF[1 * ldGradF + 0] = 0.;\n      gradF[1 * ldGradF + 1] = 0.;\n"
                "      gradF[2 * ldGradF + 0] = 0.;\n      gradF[2 * ldGradF + 1] = 0.;\n    }\n  }\n",
            body(*make(3, {1, 2.5}), 3));
  // Five inputs and one output split the two layouts: the single F-major row of five is cleared
  // with memset, while the five X-major rows of one entry each are plain assignments.
  const std::string wide = body(*make(5, {1}), 3);
  EXPECT_NE(std::string::npos, wide.find("      memset(gradF + 0 * ldGradF, 0, sizeof(double) * 5);\n"));
  EXPECT_NE(std::string::npos, wide.find("      gradF[4 * ldGradF + 0] = 0.;\n"));
  EXPECT_NE(std::string::npos, body(*make(1, {1}), 3).find("  if(gradF) {\n    gradF[0] = 0.;\n  }\n"));
  // The top-level routine answers an accuracy request with NaN.
  EXPECT_NE(std::string::npos, body(*make(1, {1}), 2).find("_estimateError"));
  EXPECT_EQ(std::string::npos, body(*make(1, {1}), 3).find("_estimateError"));

  // With one input only nextDF is declared, and the gradient has one entry per output.
  const std::string estimated = body(*make(1, {1, 2}, CF::NotSmoothable, {0.25, 0.5}), 3);
  EXPECT_EQ("  if ((0 != options && options->_estimateError)) {\n    if (F) {\n      F[incF*0] = " +
                CCodeTemplates::formatDouble(0.25, 0) + ";\n      F[incF*1] = " + CCodeTemplates::formatDouble(0.5, 0) +
                ";\n    }\n\n    if (gradF) {\n      const int nextDF = " + G +
                "? ldGradF : 1; /* distance between dF[i+1]/dX[j] and dF[i]/dX[j] elements of derivatives matrix "
                "*/\n      gradF[nextDF*0] = 0.;\n      gradF[nextDF*1] = 0.;\n    }\n\n    return;\n  }\n\n",
            estimated.substr(0, estimated.find("  if(F)")));
  // An output without an estimate: the code has none, as for no number at all.
  EXPECT_EQ(body(*make(1, {1, 2}, CF::NotSmoothable, {kNaN, kNaN}), 3),
            body(*make(1, {1, 2}, CF::NotSmoothable, {kNaN, 0.5}), 3));
  // Output 1 does have the number 0.5, but it must not appear in the code while output 0 has none.
  EXPECT_EQ(std::string::npos, body(*make(1, {1, 2}, CF::NotSmoothable, {kNaN, 0.5}), 3).find("F[incF*1] ="));

  // Mode 5 is neither the Octave nor a C99 mode, so writing stops with the exception and no
  // routine is finished.
  EXPECT_THROW(make(1, {1})->writeHRF(*std::make_unique<Writer>("model", 5)), ex::NotImplementedException);

  // C#: the values, and the estimates only when no deviation is NaN.
  EXPECT_EQ("if (F != null) {\n  F[0] = 1.0;\n}\n\nBLASX.initialize(2, dFdX, 0.0);\n\nreturn true;\n",
            method(*make(2, {1}), "Calc"));
  EXPECT_EQ("return false;\n", method(*make(2, {1}), "CalcAE"));
  EXPECT_EQ(
      "if (F != null) {\n  F[0] = 0.5;\n  F[1] = 1.0;\n  F[2] = 2.0;\n}\n\nif (dFdX != null) {\n  BLASX.initialize(2, "
      "dFdX, 0.0);\n}\n\nreturn true;\n",
      method(*make(2, {1, 2, 3}, CF::NotSmoothable, {0.5, 1, 2}), "CalcAE"));
  // The text for three NaN deviations is the reference for the next two checks: one or two NaN
  // among the three must give exactly the same method, with none of the numbers in it.
  const std::string none = method(*make(2, {1, 2, 3}, CF::NotSmoothable, {kNaN, kNaN, kNaN}), "CalcAE");
  EXPECT_EQ(none, method(*make(2, {1, 2, 3}, CF::NotSmoothable, {kNaN, 1, 2}), "CalcAE"));
  EXPECT_EQ(none, method(*make(2, {1, 2, 3}, CF::NotSmoothable, {kNaN, kNaN, 1}), "CalcAE"));
  EXPECT_EQ("BLASX.fill(F, Double.NaN);\nBLASX.initialize(2, dFdX, Double.NaN);\n\nreturn true;\n",
            method(*make(2, {1}, CF::NotSmoothable, {kNaN}), "CalcAE"));
  // The exporter is refused for any other target by the generator's language code, here 3.
  Generator java;
  java.languageCode = 3;
  EXPECT_EQ("The model supports export to C# only.",
            messageOf([&] { dynamic_cast<const AlienableFunction&>(*make(1, {1})).exportModel(java); }));
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
