// The concatenation of component models: the output mapping of values, gradients,
// Hessian blocks, parameter Jacobians and class probabilities, variable descriptions,
// decomposition, smoothing, merged training samples, the wrapper stacks and the stored
// forms.

#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/common/output/OutputTestModels.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
namespace ex = ::qv::toolbox::exception;
using HDA2::ConcatenatedFunction;
using Components = ConcatenatedFunction::Components;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets the output count and the coefficient a; the other settings keep their defaults. The
// derivative expected further down for output k with respect to the first input is (a + k) + k *
// x1, so components with a = 1, 10 and 100 give results that cannot be mistaken for one another.
PartSettings outputs(int64_t n, double a = 1.0) {
  PartSettings s;
  s.outputs = n;
  s.a = a;
  return s;
}

// The factory hands back a raw pointer, which the unique_ptr takes over at once. When create
// throws, nothing has been built that the caller would have to free.
std::unique_ptr<ConcatenatedFunction> join(const Components& c) {
  return std::unique_ptr<ConcatenatedFunction>(ConcatenatedFunction::create(c));
}

// Runs f and returns the message attached to what it throws. The fixed text for a normal return
// makes a missing refusal show up as an unequal string; an exception not derived from
// boost::exception passes through and fails the test by itself.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const boost::exception& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "no exception";
}

// Records every block and element written into a dense matrix.
class DenseTarget : public linalg::SparseBlockMatrixCallback {
 public:
  // Starts from zeros, so a cell that is never written compares as 0. The Jacobian test relies on
  // this for the parts outside the diagonal blocks and for outputs of components without
  // parameters.
  DenseTarget(int64_t r, int64_t c) : m(r, c, 0.0) {}
  linalg::Matrix m;
  int64_t rows() override { return m.rows; }
  int64_t cols() override { return m.cols; }
  // The block arrives row by row with ld elements between row starts, so element (i, j) is d[i *
  // ld + j], and it lands at offset (r, c) of the whole matrix. Writing assigns and does not add:
  // a second write to a cell replaces the first.
  void processBlock(int64_t r, int64_t c, int64_t br, int64_t bc, const double* d, int64_t ld) override {
    for (int64_t i = 0; i < br; ++i)
      for (int64_t j = 0; j < bc; ++j) m(r + i, c + j) = d[i * ld + j];
  }
  void processElement(int64_t r, int64_t c, double v) override { m(r, c) = v; }
};

TEST(ConcatenatedFunction, PlacesEachComponentsOutputsAndGradientRows) {
  // Components of 2, 1 and 3 outputs with a = 1, 10, 100; output 3 is output 0 of the
  // third component.
  const auto c = join({part<0>(outputs(2, 1)), part<0>(outputs(1, 10)), part<0>(outputs(3, 100))});
  EXPECT_EQ(2, c->sizeX());
  EXPECT_EQ(6, c->sizeF());
  const double x[2] = {0.5, -2};
  const PartSettings settings[] = {outputs(2, 1), outputs(1, 10), outputs(3, 100)};
  // Maps a global output to its component and the output inside it. With sizes 2, 1 and 3 the
  // components start at 0, 2 and 3, so global output 4 is {2, 1}.
  const int owners[6][2] = {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {2, 1}, {2, 2}};
  for (const GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    // Values are written with a stride of 2, which is why output i is read at f[2 * i]. The
    // gradient needs at most 5 * 3 + 2 = 17 elements in F-major order and 7 + 6 = 13 in X-major
    // order.
    double f[12], g[24];
    // Both strides are one larger than the row needs: 3 for two inputs and 7 for six outputs. A
    // component placed by its row length instead of the stride would land in the wrong cells.
    const int64_t ld = order == GradientFMajor ? 3 : 7;
    ASSERT_TRUE(c->calc(x, 1, f, 2, g, ld, order));
    for (int i = 0; i < 6; ++i) {
      const PartSettings& s = settings[owners[i][0]];
      const int k = owners[i][1];
      EXPECT_EQ(Part<0>::value(s, k, x[0], x[1]), f[2 * i]) << i;
      // Derivatives of output k worked out by hand. For global output 4, with a = 100, k = 1, b =
      // 0.5 and x = (0.5, -2), they are 101 - 2 = 99 and -2 + 0.5 = -1.5.
      const double d0 = (s.a + k) + k * x[1], d1 = 2 * s.b * x[1] + k * x[0];
      // F-major keeps one row per output, so the input selects the column; X-major keeps one row
      // per input, so the output selects the column.
      EXPECT_EQ(d0, order == GradientFMajor ? g[i * ld] : g[i]) << i;
      EXPECT_EQ(d1, order == GradientFMajor ? g[i * ld + 1] : g[ld + i]) << i;
    }
  }

  // A single component evaluates exactly like the component.
  const auto single = join({part<0>(outputs(2, 3))});
  double a[2], b[2];
  single->calc(x, 1, a, 1, nullptr, 0, GradientFMajor);
  part<0>(outputs(2, 3))->calc(x, 1, b, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(std::vector<double>(b, b + 2), std::vector<double>(a, a + 2));

  // Null outputs still reach every component.
  const auto first = std::make_shared<Part<0>>(outputs(1)), second = std::make_shared<Part<0>>(outputs(1));
  const auto both = join({first, second});
  // With neither values nor gradients asked for, the call still has to run the components, since
  // their return values decide the result. The call counters prove that neither was skipped.
  EXPECT_TRUE(both->calc(x, 1, nullptr, 0, nullptr, 0, GradientFMajor));
  EXPECT_EQ(1, first->log().calcCalls);
  EXPECT_EQ(1, second->log().calcCalls);
}

TEST(ConcatenatedFunction, AnyFailingComponentFailsTheEvaluation) {
  PartSettings failing = outputs(1);
  failing.fails = true;
  const auto c = join({part<0>(outputs(1)), part<0>(failing)});
  const double x[2] = {1, 1};
  double f[2];
  // The result is false as soon as one component fails, yet the outputs stay separate: the first
  // component's value is in place and the failing one's output reads NaN.
  EXPECT_FALSE(c->calc(x, 1, f, 1, nullptr, 0, GradientFMajor));
  EXPECT_EQ(Part<0>::value(outputs(1), 0, 1, 1), f[0]);
  EXPECT_TRUE(std::isnan(f[1]));
}

TEST(ConcatenatedFunction, CreateRefusesListsWithoutCommonInputs) {
  PartSettings three = outputs(1), four = outputs(1);
  three.inputs = 3;
  four.inputs = 4;
  // Components must agree on the number of inputs, here 3 against 4, because they all receive the
  // same point.
  EXPECT_EQ("Unconformed basis functions given", messageOf([&] { join({part<0>(three), part<0>(four)}); }));
  EXPECT_EQ("No basis functions given", messageOf([&] { join({}); }));
  // Null entries are dropped before the list counts as empty, so a list of nulls gets the same
  // refusal as an empty one.
  EXPECT_EQ("No basis functions given", messageOf([&] { join({nullptr, nullptr}); }));
  EXPECT_THROW(join({}), ex::GeneralAlgorithmError);
  // A null entry disappears; it counts as a component without interfaces in the probe.
  const auto withNull = join({part<kHessian>(outputs(2)), nullptr, part<kHessian>(outputs(1))});
  EXPECT_EQ(2u, withNull->components().size());
  EXPECT_EQ(3, withNull->sizeF());
  // Both remaining components offer Hessians, but the dropped null entry still keeps the Hessian
  // interface off the result.
  EXPECT_FALSE(dynamic_cast<const SomeFunctionHessian*>(withNull.get()));
}

TEST(ConcatenatedFunction, DescribesVariablesThroughTheComponents) {
  PartSettings fixed = outputs(2);
  // Makes the first component report input 0 as a constant 7. The other two have no such setting,
  // and the description of the whole must still carry the constant.
  fixed.fixedInput0 = 7.0;
  const auto c = join({part<0>(fixed), part<0>(outputs(1)), part<0>(outputs(3, 100))});
  const auto input = c->variableInfo(SomeFunction::VariableCausality::Input, 0);
  EXPECT_EQ(SomeFunction::VariableVariability::Constant, input.variability);
  EXPECT_EQ(7.0, input.values[0]);
  // Output 4 is output 1 of the third component, under its global index.
  const auto output = c->variableInfo(SomeFunction::VariableCausality::Output, 4);
  EXPECT_EQ(4, output.index);
  EXPECT_EQ(101.0, output.values[0]);
  // The six outputs have indices 0 to 5, which makes 6 the first one refused.
  EXPECT_THROW(c->variableInfo(SomeFunction::VariableCausality::Output, 6), ex::WrongArgumentException);
}

TEST(ConcatenatedFunction, DecomposesByOwningComponent) {
  const auto one = part<0>(outputs(1, 5));
  // Sizes 2, 4 and 1 put the components at offsets 0, 2 and 6. The last one cannot be dissolved,
  // which does not matter as long as its single output is the one asked for.
  const auto c = join({part<kDissolve>(outputs(2, 1)), part<kDissolve>(outputs(4, 10)), one});
  // An empty request gives an empty list even when joining is asked for, rather than a
  // concatenation of nothing, which create would refuse.
  EXPECT_TRUE(c->decomposeModelOutputs({}, true).empty());
  // Parts come back in the order of the request, not of the outputs, and a repeated index gives a
  // repeated part. Index 5 becomes local output 3 of the second component, hence a = 10 + 3 = 13
  // below.
  const auto parts = c->decomposeModelOutputs({5, 0, 6, 6}, false);
  ASSERT_EQ(4u, parts.size());
  // The second component's part for its output 3, the first's for its output 0 (a parts
  // of the fake carry a + output), then the single-output component itself, twice.
  EXPECT_EQ(13.0, dynamic_cast<const Part<0>&>(*parts[0]).settings().a);
  EXPECT_EQ(1.0, dynamic_cast<const Part<0>&>(*parts[1]).settings().a);
  // Pointer equality shows that a component whose only output is requested is shared and not
  // copied, for both mentions of index 6.
  EXPECT_EQ(one.get(), parts[2].get());
  EXPECT_EQ(one.get(), parts[3].get());

  // With joining, the parts for 5 and 0 become the two components of one model, so the list has a
  // single entry.
  const auto joined = c->decomposeModelOutputs({5, 0}, true);
  ASSERT_EQ(1u, joined.size());
  const auto* concatenation = dynamic_cast<const ConcatenatedFunction*>(joined[0].get());
  ASSERT_TRUE(concatenation);
  EXPECT_EQ(2u, concatenation->components().size());
  // One index joined is still a concatenation.
  EXPECT_TRUE(dynamic_cast<const ConcatenatedFunction*>(c->decomposeModelOutputs({6}, true)[0].get()));

  // The upper bound is exclusive: seven outputs allow 0 to 6. One bad index fails the whole
  // request although index 0 before it is valid.
  EXPECT_EQ("Model output index 7 is out of valid bounds [0, 7).", messageOf([&] {
              c->decomposeModelOutputs({0, 7}, false);
            }));
  EXPECT_THROW(c->decomposeModelOutputs({7}, false), linalg::IndexOutOfBounds);
  // This component has two outputs and cannot be dissolved, so output 1 cannot be taken out of it
  // and the request is refused.
  const auto plain = join({part<0>(outputs(2))});
  EXPECT_EQ("Failed to decompose model with respect to the outputs of interest given.",
            messageOf([&] { plain->decomposeModelOutputs({1}, false); }));
}

TEST(ConcatenatedFunction, HessianBlocksFollowTheOutputs) {
  // Components of 1, 2 and 1 outputs; block i of a component is [[0, i], [i, 2 b]].
  PartSettings s2 = outputs(2);
  s2.b = 3.0;
  const auto c = join({part<kHessian>(outputs(1)), part<kHessian>(s2), part<kHessian>(outputs(1))});
  const auto& h = dynamic_cast<const SomeFunctionHessian&>(*c);
  const double x[2] = {1, 1};
  double H[4 * 5];
  // Filling with -1 exposes entries that were never written, since the expected blocks themselves
  // contain zeros.
  std::fill(H, H + 20, -1.0);
  // The blocks of successive outputs start 5 elements apart and the rows inside a block 2 apart. A
  // block takes 4 elements, so the fifth of each group is padding.
  h.calculateHessian(HessianFull, x, 1, H, 5, 2);
  // One row per global output, holding its 2 by 2 block in row order. Output 2 is output 1 of the
  // second component with b = 3, so [[0, 1], [1, 6]] reads 0, 1, 1, 6; the outer components have b
  // = 0.5 and end in 1.
  const double expected[4][4] = {{0, 0, 0, 1}, {0, 0, 0, 6}, {0, 1, 1, 6}, {0, 0, 0, 1}};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(expected[i][k], H[i * 5 + (k / 2) * 2 + k % 2]) << i << " " << k;
  EXPECT_THROW(h.calculateHessian(HessianFull, nullptr, 1, H, 5, 2), ex::NullPointerException);
  EXPECT_THROW(h.calculateHessian(HessianFull, x, 1, nullptr, 5, 2), ex::NullPointerException);

  struct Case {
    std::vector<int> properties;
    int expected;
  };
  // For several components the expected value keeps bit 2 when all of them have it: 3 and 2 give
  // 2, and 2, 2 and 6 give 2. Bit 1 does not survive in a list, so 3 and 1 give 0 although both
  // carry it, while a single component keeps its 1.
  const Case cases[] = {{{3, 2}, 2}, {{3, 1}, 0}, {{1}, 1}, {{2, 2, 6}, 2}};
  for (const Case& k : cases) {
    Components list;
    for (int p : k.properties) {
      PartSettings s = outputs(1);
      s.hessianProperties = p;
      list.push_back(part<kHessian>(s));
    }
    EXPECT_EQ(k.expected, dynamic_cast<const SomeFunctionHessian&>(*join(list)).getHessianProperties());
  }
  // The members behind the layer fill the blocks of components without Hessians with NaN.
  const auto mixed = join({part<0>(outputs(1)), part<kHessian>(outputs(1))});
  // Called on the concrete type, because a concatenation with a component that lacks Hessians does
  // not offer the Hessian interface. The second output's block starts at 5, and its last entry is
  // 2 * 0.5 = 1.
  mixed->calculateHessian(HessianFull, x, 1, H, 5, 2);
  EXPECT_TRUE(std::isnan(H[0]) && std::isnan(H[3]));
  EXPECT_EQ(1.0, H[5 + 3]);
}

TEST(ConcatenatedFunction, TunableParametersAreTheComponentsOneAfterAnother) {
  // Components with 2, 0 (not tunable) and 2 parameters.
  const auto first = std::make_shared<Part<kTunable>>(outputs(2, 1));
  const auto third = std::make_shared<Part<kTunable>>(outputs(1, 5));
  const auto c = join({first, part<0>(outputs(1)), third});
  // The interface of the whole appears although the middle component has no parameters; that
  // component adds nothing to the count, so 2 + 0 + 2 = 4.
  auto& t = dynamic_cast<SomeFunctionTunableParameters&>(*c);
  EXPECT_EQ(4, t.tunableParametersCount());
  double p[8];
  std::fill(p, p + 8, -1.0);
  // The stride of 2 also has to hold across the component boundary: the parameters land at 0, 2, 4
  // and 6, and the -1 between them must survive. Each tunable component contributes a and then b.
  t.readAllParameters(p, 2);
  EXPECT_EQ(std::vector<double>({1, -1, 0.5, -1, 5, -1, 0.5, -1}), std::vector<double>(p, p + 8));
  const double q[4] = {2, 3, 4, 6};
  // The first two numbers go to the first component and the last two to the third, so the latter
  // ends with a = 4 and b = 6. The components are changed in place, which the shared pointers make
  // visible.
  t.writeAllParameters(q, 1);
  EXPECT_EQ(2.0, first->settings().a);
  EXPECT_EQ(6.0, third->settings().b);
  EXPECT_THROW(t.readAllParameters(nullptr, 1), ex::NullPointerException);
  // Without parameters there is nothing to write, so a null target is accepted here, in contrast
  // to the call above.
  join({part<0>(outputs(1))})->readAllParameters(nullptr, 1);

  // Block diagonal Jacobian: rows are outputs (F-major) or parameters (X-major).
  const double x[2] = {3, 2};
  DenseTarget fmajor(4, 4);
  t.calculateParametersJacobian(x, 1, fmajor, GradientFMajor, nullptr, 0);
  // Rows 0 and 1 are the first component's two outputs over its own two parameters. Row 2 belongs
  // to the component without parameters and stays zero, and row 3 starts at column 2, after the
  // first component's parameters.
  const double expectF[4][4] = {{3, 4, 0, 0}, {3, 4, 0, 0}, {0, 0, 0, 0}, {0, 0, 3, 4}};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(expectF[r][k], fmajor.m(r, k)) << r << " " << k;
  DenseTarget xmajor(4, 4);
  t.calculateParametersJacobian(x, 1, xmajor, GradientXMajor, nullptr, 0);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(expectF[k][r], xmajor.m(r, k)) << r << " " << k;
}

TEST(ConcatenatedFunction, ClassProbabilitiesOfTheProbabilisticComponents) {
  // An output of a probabilistic component has two classes, the middle component has none, so the
  // outputs own 2, 0, 2 and 2 classes, 6 in total. Outputs and classes therefore have different
  // offsets: output 2 starts at class 2, output 3 at class 4.
  const auto c = join({part<kProbabilities>(outputs(1, 1)), part<0>(outputs(1)), part<kProbabilities>(outputs(2, 7))});
  const auto& p = dynamic_cast<const ProbabilisticFunction&>(*c);
  EXPECT_EQ(6, p.totalSizeP());
  EXPECT_EQ(2, p.sizeP(0));
  EXPECT_EQ(0, p.sizeP(1));
  // An output without classes is a valid question with an empty answer; index 4, beyond the four
  // outputs, is refused.
  EXPECT_TRUE(p.getOutputEncoding(1).empty());
  EXPECT_EQ("yes 1", p.getOutputEncoding(3).at(1));
  EXPECT_THROW(p.sizeP(4), linalg::IndexOutOfBounds);
  const double x[2] = {0, 0};
  double P[6], D[12];
  // The classes of the probabilistic components are packed without a gap for the middle one. P[2]
  // is thus the first class of the third component, and D[2 * 2], two derivatives per class, is
  // its first derivative.
  p.estimateProbabilities(x, 1, P, 1, D, 2, GradientFMajor);
  EXPECT_EQ(std::vector<double>({1, 2, 7, 8, 9, 10}), std::vector<double>(P, P + 6));
  EXPECT_EQ(-7.0, D[2 * 2]);
  // The overload for one output writes from the start of P, not at that output's class offset of
  // 4.
  p.estimateProbabilities(3, x, 1, P, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(17.0, P[0]);
  EXPECT_THROW(p.estimateProbabilities(nullptr, 1, nullptr, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
  EXPECT_THROW(p.estimateProbabilities(4, x, 1, P, 1, nullptr, 0, GradientFMajor), linalg::IndexOutOfBounds);
}

TEST(ConcatenatedFunction, SmoothingGivesEachComponentItsFactors) {
  const auto a = std::make_shared<Part<kSmooth>>(outputs(2));
  const auto b = std::make_shared<Part<kSmooth>>(outputs(3));
  const auto c = join({a, b});
  const auto& s = dynamic_cast<const StaticallySmoothableFunction&>(*c);
  linalg::Matrix full(5, 2, 0.0);
  // Row r holds 0.1 * r, so the first factor a component receives tells where its rows were cut.
  // The second component owns rows 2 to 4 and must see 0.2 first.
  for (int64_t r = 0; r < 5; ++r) full(r, 0) = 0.1 * static_cast<double>(r);
  std::unique_ptr<SomeFunction> smooth(s.createSmoothClone(full, true));
  ASSERT_TRUE(smooth);
  EXPECT_EQ(3, b->log().lastSmoothRows);
  EXPECT_EQ(0.2, b->log().lastSmoothFirst);
  EXPECT_EQ(2, a->log().lastSmoothRows);
  EXPECT_TRUE(dynamic_cast<const StaticallySmoothableFunction&>(*smooth).isSmoothed());
  // A single row serves all outputs: it is passed on as one row and not cut by output offsets,
  // where the second component would find nothing.
  smooth.reset(s.createSmoothClone(linalg::Matrix(1, 2, 0.5), true));
  EXPECT_EQ(1, b->log().lastSmoothRows);
  // A factor of 1.5 is refused. The clones made above leave the source as it was, so it still
  // reports that it is not smoothed.
  EXPECT_THROW(s.createSmoothClone(linalg::Matrix(1, 2, 1.5), true), ex::WrongArgumentException);
  EXPECT_FALSE(s.isSmoothed());
  const std::unique_ptr<SomeFunction> stripped(s.stripSmoothingInterface());
  EXPECT_FALSE(dynamic_cast<const StaticallySmoothableFunction*>(stripped.get()));

  // No smoothable component: the same components, shared.
  const auto plain = part<0>(outputs(1));
  // The concatenation made by join dies at the end of this statement, but the component lives on
  // through shared ownership, so the pointers can be compared afterwards.
  const std::unique_ptr<SomeFunction> same(join({plain})->createSmoothClone(linalg::Matrix(1, 1, 0.5), true));
  EXPECT_EQ(plain.get(), dynamic_cast<const ConcatenatedFunction&>(*same).components()[0].get());
}

TEST(ConcatenatedFunction, TrainingSamplesAreAlignedAtTheEndAndMerged) {
  // Two samples in the first component, one in the second: position 0 is the first's
  // sample 0 alone, and the second's outputs are computed at its points.
  PartSettings first = outputs(1, 1), second = outputs(1, 2);
  first.samples = 2;
  second.samples = 1;
  const auto c = join({part<kPartSamples>(first), part<kPartSamples>(second)});
  const auto& t = dynamic_cast<const TrainingSampleExtractor&>(*c);
  // The count is that of the longest component. Aligning at the end shifts the second component by
  // 2 - 1 = 1: position 1 is its sample 0, and position 0 lies before its first sample.
  EXPECT_EQ(2u, t.trainingSamplesCount());
  const Sample s0 = t.trainingSampleData(0);
  ASSERT_EQ(3, s0.inputs.rows);
  ASSERT_EQ(2, s0.outputs.cols);
  for (int64_t r = 0; r < 3; ++r) {
    const double x0 = s0.inputs(r, 0), x1 = s0.inputs(r, 1);
    // The fake adds 1000 to outputs it stores in a sample. The offset in column 0 and its absence
    // in column 1 separate stored outputs from those computed at the same points.
    EXPECT_EQ(1000.0 + Part<0>::value(first, 0, x0, x1), s0.outputs(r, 0));
    EXPECT_EQ(Part<0>::value(second, 0, x0, x1), s0.outputs(r, 1));
  }
  // Position 1 is held by both: the points of sample 1 of the first and sample 0 of the
  // second are united.
  const Sample s1 = t.trainingSampleData(1);
  EXPECT_EQ(2, s1.outputs.cols);
  // Three points from either component make six rows; neither sample replaces the other when both
  // are full samples.
  EXPECT_EQ(6, s1.inputs.rows);

  // A one-point sample gives way to a full sample of another component.
  PartSettings many = outputs(1), one = outputs(1, 3);
  many.samples = 1;
  many.samplePoints = 10;
  one.samples = 1;
  one.samplePoints = 1;
  const auto mixed = join({part<kPartSamples>(many), part<kPartSamples>(one)});
  const Sample merged = dynamic_cast<const TrainingSampleExtractor&>(*mixed).trainingSampleData(0);
  // Ten rows and not eleven: the single point is left out of the union, and the second column is
  // computed at the ten points instead.
  ASSERT_EQ(10, merged.inputs.rows);
  EXPECT_EQ(Part<0>::value(one, 0, merged.inputs(4, 0), merged.inputs(4, 1)), merged.outputs(4, 1));
  // A component that fails gives an empty sample.
  const Sample missing = dynamic_cast<const TrainingSampleExtractor&>(*mixed).trainingSampleData(5);
  EXPECT_EQ(0, missing.inputs.rows);
}

TEST(ConcatenatedFunction, StackOffersWhatTheComponentsAllow) {
  struct Case {
    std::vector<unsigned> caps;
    bool smooth, hessian, tunable, samples, probabilities;
  };
  // One component is enough for smoothing, tunable parameters and class probabilities, as the rows
  // with mixed capabilities show. Hessians are lost as soon as one component lacks them, as in the
  // third row.
  const Case cases[] = {
      {{0, 0}, false, false, false, false, false},
      {{kSmooth | kHessian, kHessian}, true, true, false, false, false},
      {{kHessian, kHessian, 0}, false, false, false, false, false},
      {{0, kProbabilities, 0}, false, false, false, false, true},
      {{kPartSamples | kTunable, kPartSamples}, false, false, true, true, false},
  };
  for (const Case& k : cases) {
    Components list;
    for (unsigned caps : k.caps) {
      // The capabilities are a template argument and must be known at compile time, so the
      // run-time value is matched to an instantiation by hand. A new combination in the table
      // needs its own case; otherwise it falls to the default and silently becomes a plain sample
      // component.
      switch (caps) {
        case 0:
          list.push_back(part<0>());
          break;
        case kSmooth | kHessian:
          list.push_back(part<kSmooth | kHessian>());
          break;
        case kHessian:
          list.push_back(part<kHessian>());
          break;
        case kProbabilities:
          list.push_back(part<kProbabilities>());
          break;
        case kPartSamples | kTunable:
          list.push_back(part<kPartSamples | kTunable>());
          break;
        default:
          list.push_back(part<kPartSamples>());
      }
    }
    const auto c = join(list);
    const SomeFunction* f = c.get();
    EXPECT_EQ(k.smooth, dynamic_cast<const StaticallySmoothableFunction*>(f) != nullptr);
    EXPECT_EQ(k.hessian, dynamic_cast<const SomeFunctionHessian*>(f) != nullptr);
    EXPECT_EQ(k.tunable, dynamic_cast<const SomeFunctionTunableParameters*>(f) != nullptr);
    EXPECT_EQ(k.samples, dynamic_cast<const TrainingSampleExtractor*>(f) != nullptr);
    EXPECT_EQ(k.probabilities, dynamic_cast<const ProbabilisticFunction*>(f) != nullptr);
    // These two interfaces are present in all the rows, even for components that offer neither.
    EXPECT_TRUE(dynamic_cast<const AlienableFunction*>(f));
    EXPECT_TRUE(dynamic_cast<const DissolvableFunction*>(f));
  }
}

TEST(ConcatenatedFunction, StoredFormsRoundTrip) {
  const auto c = join({part<kHessian | kTunable>(outputs(2, 1.5)), part<kErrors>(outputs(1, -2))});
  Bytes bytes;
  c->save(writer(bytes).get());
  // Loading goes through the base class, so the header written by save has to select the type.
  // Comparing typeid of the objects then checks that the same stack of wrappers was rebuilt, not
  // merely some concatenation.
  const std::unique_ptr<SomeFunction> loaded(SomeFunction::load(reader(bytes).get()));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(typeid(*c), typeid(*loaded));
  const double x[2] = {0.25, 4};
  double a[3], b[3];
  c->calc(x, 1, a, 1, nullptr, 0, GradientFMajor);
  loaded->calc(x, 1, b, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(std::vector<double>(a, a + 3), std::vector<double>(b, b + 3));

  // The older layout reads its components straight from the stream.
  Bytes older;
  {
    // The inner block ends the writer before the bytes are read back.
    const auto out = writer(older);
    // The order is the layout: the header, a 32-bit count, then the components, each in the form
    // its own save produces.
    beginObjectSave(out.get(), signatures::HDA2_ConcatenatedFunction_V1);
    const uint32_t count = 1;
    vex::qx::ifile::raw_save<uint32_t>(out.get(), 1, &count);
    part<kAlien>(outputs(3))->save(out.get());
  }
  const std::unique_ptr<SomeFunction> old(SomeFunction::load(reader(older).get()));
  ASSERT_TRUE(dynamic_cast<const ConcatenatedFunction*>(old.get()));
  EXPECT_EQ(3, old->sizeF());

  // A stored count of zero is refused as create refuses an empty list.
  Bytes empty;
  {
    const auto out = writer(empty);
    beginObjectSave(out.get(), signatures::HDA2_ConcatenatedFunction_V1);
    const uint32_t count = 0;
    vex::qx::ifile::raw_save<uint32_t>(out.get(), 1, &count);
  }
  // The delete would free a model that loaded against expectation, which then shows up as the text
  // for no exception.
  EXPECT_EQ("No basis functions given", messageOf([&] { delete SomeFunction::load(reader(empty).get()); }));

  // A component without a copy leaves no copy of the whole, rather than one whose outputs
  // are shifted.
  PartSettings refusing = outputs(1);
  refusing.refuseCopies = true;
  const auto partial = join({part<kSmooth>(refusing), part<0>(outputs(2))});
  // Leaving out the refused component would move the two outputs of the other one from 1 and 2 to
  // 0 and 1, so a null result is expected instead.
  EXPECT_EQ(nullptr, std::unique_ptr<SomeFunction>(partial->clone()));
  EXPECT_EQ(nullptr, std::unique_ptr<SomeFunction>(partial->stripSmoothingInterface()));

  // A clone shares no component.
  const std::unique_ptr<SomeFunction> copy(c->clone());
  EXPECT_NE(c->components()[0].get(), dynamic_cast<const ConcatenatedFunction&>(*copy).components()[0].get());
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
