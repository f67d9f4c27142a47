// The componentwise blackbox-based function over affine test components: creation
// checks, the slots each component writes, evaluation with a blackbox through the
// one-output view, variable descriptions, decomposition, the stack classes, tunable
// parameters, joined training samples and the stored form.

#include "tarn/common/blackbox/ComponentwiseBlackboxBasedFunction.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxTestModels.h"
#include "tarn/common/blackbox/UnsafeBlackboxComponentFunction.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using details::ComponentwiseBlackboxBasedFunction;
using details::UnsafeBlackboxComponentFunction;
using testing::component;
using testing::ComponentSettings;
using testing::TestBlackbox;
using testing::TestComponent;
using Components = ComponentwiseBlackboxBasedFunction::Components;
namespace ex = ::qv::toolbox::exception;
// These flags are template arguments of component<> and are combined with |, as in
// component<kTunable | kSamples> below.
constexpr unsigned kTunable = testing::kTunableComponent;
constexpr unsigned kSamples = testing::kSampleComponent;
constexpr unsigned kBlackbox = testing::kBlackboxComponent;

// Nothing reads this constant. Its initializer runs the registration before main starts the tests,
// and the storage tests need it to load streams that hold test components.
const bool kComponentLoader = testing::registerTestComponentLoader();

// Passes when f throws an E. An exception of another type is not caught here and leaves the
// function, so the test framework reports it as a failure of the calling test.
template <class E>
void expectThrowWith(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const E& e) {
    const std::string* text = ex::attached<ex::TagMessage>(e);
    // An empty expectation demands that no TagMessage is attached at all. Otherwise a missing text
    // is compared as an empty string, which fails and prints what().
    if (message.empty())
      EXPECT_EQ(nullptr, text);
    else
      EXPECT_EQ(message, text ? *text : std::string()) << e.what();
  }
}

// The length of w sets the number of inputs: affine({1, 2}, 0) describes a component over two
// inputs.
ComponentSettings affine(std::vector<double> w, double b) {
  ComponentSettings s;
  s.w = std::move(w);
  s.b = b;
  return s;
}

// create hands over a raw pointer, and the unique_ptr takes ownership so that each test frees its
// function even after a failed assertion.
std::unique_ptr<SomeFunction> joined(const Components& c) {
  return std::unique_ptr<SomeFunction>(ComponentwiseBlackboxBasedFunction::create(c));
}

// w . x + b, written out.
double affineValue(const ComponentSettings& s, const double* x) {
  // x is read without a stride and must hold at least w.size() numbers. For kThree[0] at (0.5, -2,
  // 1.5) the sum is 0.5 + 0.5 - 4 + 4.5 = 1.5.
  double v = s.b;
  for (std::size_t j = 0; j < s.w.size(); ++j) v += s.w[j] * x[j];
  return v;
}

// The weights do not form a symmetric matrix, so a transposed gradient is noticed: output 0 by
// input 1 is 2, while output 1 by input 0 is -1.
const std::vector<ComponentSettings> kThree = {affine({1, 2, 3}, 0.5), affine({-1, 0, 4}, 2),
                                               affine({0.5, 0.25, 0}, -3)};

// Uses entries 0 to 2 of s, which must therefore hold at least three. Component i becomes output i
// of the joined function.
Components three(const std::vector<ComponentSettings>& s = kThree) {
  return {component<0>(s[0]), component<0>(s[1]), component<0>(s[2])};
}

// Each refusal names the zero-based position of the component at fault, so the fourth one is
// reported as #3.
TEST(ComponentwiseFunction, CreateChecksEveryComponentInOrder) {
  const auto one = [] { return component<0>(); };
  // Its three inputs agree with the other components, which leaves the output size as the one
  // reason for refusal.
  const std::shared_ptr<SomeFunction> twoOutputs = std::make_shared<TestBlackbox>(3, 2);
  const std::shared_ptr<SomeFunction> twoInputs = component<0>(affine({1, 2}, 0));
  EXPECT_EQ(4, joined({one(), one(), one(), one()})->sizeF());
  // The whole message is compared, so the text here has to follow the library's letter by letter.
  expectThrowWith<ex::WrongArgumentException>(
      [&] {
        joined({one(), one(), one(), twoOutputs});
      },
      "Function #3 has invald output size 2 (1 expected)");
  expectThrowWith<ex::WrongArgumentException>(
      [&] {
        // The expected input size 3 is that of component 0; the second component is measured
        // against it.
        joined({one(), twoInputs});
      },
      "Function #1 has invald input size 2 (3 expected)");
  // A null component 0 is found before any size is asked.
  EXPECT_THROW(joined({nullptr, twoOutputs}), ex::NullPointerException);
  // Here the null comes after a valid component, so the check has to cover later positions as well
  // as the first.
  EXPECT_THROW(joined({one(), nullptr}), ex::NullPointerException);
  // An empty list is accepted and gives a function with no inputs and no outputs. The stack and
  // storage tests below build on this case.
  const auto empty = joined({});
  EXPECT_EQ(0, empty->sizeX());
  EXPECT_EQ(0, empty->sizeF());
}

TEST(ComponentwiseFunction, EachComponentWritesItsOwnValueAndGradientSlot) {
  const auto f = joined(three());
  ASSERT_EQ(3, f->sizeF());
  ASSERT_EQ(3, f->sizeX());
  // The 99s lie between the coordinates. Code that ignored the stride would take one of them as an
  // input and miss the values expected at (0.5, -2, 1.5).
  const double x[6] = {0.5, 99, -2, 99, 1.5, 99};  // stride 2
  const double point[3] = {0.5, -2, 1.5};
  // NaN marks value slots that have not been written, since no affine result here can be NaN.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    GradientOutputOrder order;
    int64_t ld;
    bool values;
  };
  // The first two cases use a leading dimension above 3, which leaves padding in each gradient
  // row. The last two are dense and pass no value array, so the gradient must come out without
  // values being asked for.
  for (const Case& c : {Case{GradientFMajor, 4, true}, Case{GradientXMajor, 5, true}, Case{GradientFMajor, 3, false},
                        Case{GradientXMajor, 3, false}}) {
    // Three outputs at stride 2 need 6 value slots. The largest gradient index in use is 2 * 5 + 2
    // = 12, from the X-major case with ld 5, so 16 entries are enough.
    std::vector<double> out(6, nan), grad(16, -7.0);
    ASSERT_TRUE(f->calc(x, 2, c.values ? out.data() : nullptr, 2, grad.data(), c.ld, c.order));
    for (int i = 0; i < 3; ++i) {
      if (c.values)
        EXPECT_DOUBLE_EQ(affineValue(kThree[i], point), out[2 * i]);
      else
        EXPECT_TRUE(std::isnan(out[2 * i])) << "no value is written";
      EXPECT_TRUE(std::isnan(out[2 * i + 1])) << "the stride is kept";
      for (int j = 0; j < 3; ++j) {
        // F-major gives each output a row, X-major gives each input a row. Output 1 by input 2
        // sits at 1 * 4 + 2 = 6 in the first case and at 2 * 5 + 1 = 11 in the second.
        const int64_t at = c.order == GradientFMajor ? i * c.ld + j : j * c.ld + i;
        EXPECT_EQ(kThree[i].w[j], grad[at]) << "output " << i << " input " << j;
      }
    }
    // With ld 3 there is no padding and grad[3] is the first entry of the second row, so the check
    // applies to the wider cases.
    if (c.ld > 3) {
      EXPECT_EQ(-7.0, grad[3]) << "the padding after the first row stays";
    }
  }
}

// A failure in the middle must not end the evaluation: component 2 comes after the failing one and
// still has to deliver its value and derivatives.
TEST(ComponentwiseFunction, FailingComponentGetsNaNSlotsAndTheResultIsFalse) {
  std::vector<ComponentSettings> s = kThree;
  // s is a copy, so kThree keeps its working components for the other tests.
  s[1].fails = true;
  const auto f = joined(three(s));
  const double x[3] = {1, 2, 3};
  double out[3] = {0, 0, 0}, grad[9];
  EXPECT_FALSE(f->calc(x, 1, out, 1, grad, 3, GradientXMajor));
  EXPECT_DOUBLE_EQ(affineValue(s[0], x), out[0]);
  EXPECT_DOUBLE_EQ(affineValue(s[2], x), out[2]);
  EXPECT_TRUE(std::isnan(out[1]));
  for (int j = 0; j < 3; ++j) {
    // In X-major order component i owns column i, so its entries are 3 * j + i. Columns 0 and 2
    // are checked too, because NaN spilling into a neighbour would spoil valid derivatives.
    EXPECT_TRUE(std::isnan(grad[3 * j + 1])) << "X-major column 1";
    EXPECT_EQ(s[0].w[j], grad[3 * j]);
    EXPECT_EQ(s[2].w[j], grad[3 * j + 2]);
  }
  // A null point raises an exception, whereas a failing component is reported through the return
  // value.
  EXPECT_THROW(f->calc(nullptr, 1, out, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
}

TEST(ComponentwiseFunction, BlackboxReachesOnlyBlackboxBasedComponentsThroughOneEvaluation) {
  const ComponentSettings s0 = affine({1, 2, 3}, 0.5), s1 = affine({-1, 0, 4}, 2), s2 = affine({0.5, 0.25, 0}, -3);
  // Components 0 and 2 take the blackbox and component 1 does not, so the test also shows that
  // blackbox outputs are matched by component position: component 2 reads output 2, not the second
  // one in use.
  const Components c = {component<kBlackbox>(s0), component<0>(s1), component<kBlackbox>(s2)};
  const auto f = joined(c);
  // create returns the general function type, so the blackbox interface has to be asked for by a
  // cast.
  const auto* based = dynamic_cast<const BlackboxBasedFunction*>(f.get());
  ASSERT_NE(nullptr, based);
  const double x[3] = {0.5, -2, 1.5};
  // Four outputs for three components are accepted; the spare output is ignored. The refusals
  // further down show that the inputs must agree and that fewer outputs than components are not
  // enough.
  TestBlackbox bb(3, 4);
  double out[3], grad[9];
  ASSERT_TRUE(based->calcWithBlackbox(&bb, x, 1, out, 1, grad, 3, GradientFMajor));
  EXPECT_EQ(1, bb.calls) << "one blackbox evaluation serves every component";
  // Blackbox output k: (k + 1) x0 + x1 x2, gradient (k + 1, x2, x1).
  EXPECT_DOUBLE_EQ(affineValue(s0, x) + 1 * 0.5 + (-2 * 1.5), out[0]);
  // Component 1 gives 2 - 0.5 + 0 + 6 = 7.5 with nothing added. Its neighbours get 1.5 + 0.5 - 3 =
  // -1 and -3.25 + 1.5 - 3 = -4.75.
  EXPECT_DOUBLE_EQ(affineValue(s1, x), out[1]);
  EXPECT_DOUBLE_EQ(affineValue(s2, x) + 3 * 0.5 + (-2 * 1.5), out[2]);
  // The counters are reached through pointers, so the settings kept in this test see the calls
  // made by the components built from them.
  EXPECT_EQ(0, *s1.blackboxCalls) << "a plain component never sees the blackbox";
  EXPECT_EQ(1, *s0.blackboxCalls);
  // Weights plus the blackbox gradient (k + 1, x2, x1): (2, 3.5, 1) for component 0 and (3.5,
  // 1.75, -2) for component 2.
  const double g0[3] = {1 + 1, 2 + 1.5, 3 - 2}, g2[3] = {0.5 + 3, 0.25 + 1.5, 0 - 2};
  for (int j = 0; j < 3; ++j) {
    EXPECT_DOUBLE_EQ(g0[j], grad[j]);
    EXPECT_DOUBLE_EQ(s1.w[j], grad[3 + j]);
    EXPECT_DOUBLE_EQ(g2[j], grad[6 + j]);
  }

  // A null blackbox is plain evaluation.
  double plain[3], viaNull[3];
  f->calc(x, 1, plain, 1, nullptr, 0, GradientFMajor);
  based->calcWithBlackbox(nullptr, x, 1, viaNull, 1, nullptr, 0, GradientFMajor);
  // Exact equality is asked, because a null blackbox must add nothing, not even a rounding
  // difference.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(plain[i], viaNull[i]);

  // A blackbox that cannot serve every component is refused before it is called.
  for (const auto& wrong : {std::make_shared<TestBlackbox>(3, 2), std::make_shared<TestBlackbox>(4, 3)}) {
    // The first blackbox has two outputs for three components, the second expects four inputs
    // where the components have three.
    EXPECT_THROW(based->calcWithBlackbox(wrong.get(), x, 1, out, 1, nullptr, 0, GradientFMajor),
                 ex::WrongArgumentException);
    // The count of 0 proves that the sizes are compared before any evaluation is spent.
    EXPECT_EQ(0, wrong->calls);
  }
}

TEST(BlackboxComponentView, EvaluatesOncePerPointAndServesEveryOutput) {
  TestBlackbox bb(3, 2);
  // The view is given the address of bb, which is declared first so that it outlives both the view
  // and the clone made from it below.
  UnsafeBlackboxComponentFunction view(&bb, 0);
  EXPECT_EQ(3, view.sizeX());
  EXPECT_EQ(1, view.sizeF());
  const double x[3] = {2, 3, 5};
  double f = 0;
  EXPECT_TRUE(view.calc(x, 1, &f, 1, nullptr, 0, GradientFMajor));
  EXPECT_EQ(1, bb.calls) << "the first call always evaluates";
  EXPECT_EQ(2 + 15, f);
  // componentIndex selects the output for the next call. The point is unchanged, so output 1 comes
  // from the evaluation made for output 0: 2 * 2 + 3 * 5 = 19.
  view.componentIndex = 1;
  EXPECT_TRUE(view.calc(x, 1, &f, 1, nullptr, 0, GradientFMajor));
  EXPECT_EQ(1, bb.calls);
  EXPECT_EQ(4 + 15, f);

  // X-major derivatives with ld 3 of output 1: (2, x2, x1).
  const double y[3] = {1, 4, 6};
  double g[9];
  // The view has one output, so in X-major order it may write column 0 alone: g[0], g[3] and g[6].
  // The -1 fill reveals writes to other columns.
  std::fill(g, g + 9, -1.0);
  // The point is new, so this costs a second evaluation. It asks for derivatives alone, and the
  // cache then holds no values for y.
  view.calc(y, 1, nullptr, 1, g, 3, GradientXMajor);
  EXPECT_EQ(2, bb.calls);
  EXPECT_EQ(2, g[0]);
  EXPECT_EQ(6, g[3]);
  EXPECT_EQ(4, g[6]);
  EXPECT_EQ(-1, g[1]);
  // A later request for values at the same point finds none cached: NaN, no evaluation.
  view.calc(y, 1, &f, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(2, bb.calls);
  EXPECT_TRUE(std::isnan(f));

  // A NaN coordinate never matches: every call evaluates.
  const double withNaN[3] = {1, std::numeric_limits<double>::quiet_NaN(), 6};
  // NaN compares unequal even to itself, so a cached point with such a coordinate cannot be
  // recognised; the two calls raise the count from 2 to 4.
  view.calc(withNaN, 1, &f, 1, nullptr, 0, GradientFMajor);
  view.calc(withNaN, 1, &f, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(4, bb.calls);

  // The clone calls the same blackbox and carries componentIndex 1 over, as the result 4 + 15
  // shows.
  const std::unique_ptr<SomeFunction> copy(view.clone());
  copy->calc(x, 1, &f, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(5, bb.calls) << "a clone starts with an empty cache";
  EXPECT_EQ(4 + 15, f);
  EXPECT_EQ(7.0 + 2, view.variableInfo(SomeFunction::VariableCausality::Input, 2).values[0]);

  // Saving is refused as such: the exception is about the operation, not about the null file.
  EXPECT_THROW(view.save(nullptr), ex::NotImplementedException);
  // The index can be assigned freely and is checked when calc runs. Index 2 is one past the last
  // output of a blackbox with two.
  view.componentIndex = 2;
  EXPECT_THROW(view.calc(x, 1, &f, 1, nullptr, 0, GradientFMajor), ex::WrongArgumentException);
}

TEST(ComponentwiseFunction, VariableDescriptionsJoinTheComponents) {
  using C = SomeFunction::VariableCausality;
  using V = SomeFunction::VariableVariability;
  // Input 0 has weight 0 in every component: constant 0 + b of each.
  const Components sameConstant = {component<0>(affine({0, 1, 1}, 0)), component<0>(affine({0, 2, 1}, 0))};
  // The components are constant in input 0 with the different values 1 and 2, their b.
  const Components twoConstants = {component<0>(affine({0, 1, 1}, 1)), component<0>(affine({0, 2, 1}, 2))};
  // Component 1 has weight 3 on input 0 and depends on it, while components 0 and 2 do not.
  const Components oneOrdinary = {component<0>(affine({0, 1, 1}, 1)), component<0>(affine({3, 2, 1}, 2)),
                                  component<0>(affine({0, 2, 1}, 5))};
  // Constants that agree in every component stay one constant.
  EXPECT_EQ(V::Constant, joined(sameConstant)->variableInfo(C::Input, 0).variability);
  // Constants that differ become a set of their values, here {1, 2}.
  const SomeFunction::VariableInfo set = joined(twoConstants)->variableInfo(C::Input, 0);
  EXPECT_EQ(V::Set, set.variability);
  ASSERT_EQ(2, set.values.size);
  EXPECT_EQ(1.0, set.values[0]);
  EXPECT_EQ(2.0, set.values[1]);
  // One component with a continuous input is enough to make the joined input continuous, whatever
  // the constants of the others.
  EXPECT_EQ(V::Continuous, joined(oneOrdinary)->variableInfo(C::Input, 0).variability);

  // Output 1 is described by component 1. The index must be the position in the joined function,
  // not the component's own, which has a single output.
  const SomeFunction::VariableInfo out = joined(oneOrdinary)->variableInfo(C::Output, 1);
  EXPECT_EQ(1, out.index);
  EXPECT_EQ(V::Set, out.variability);
  EXPECT_EQ(2.0, out.values[0]);
  EXPECT_EQ(3.0, out.values[1]);
  // There are three outputs and three inputs, so index 3 is the first invalid one for either kind.
  EXPECT_THROW(joined(oneOrdinary)->variableInfo(C::Output, 3), ex::WrongArgumentException);
  EXPECT_THROW(joined(oneOrdinary)->variableInfo(C::Input, 3), ex::WrongArgumentException);
}

TEST(ComponentwiseFunction, DecompositionSharesTheComponents) {
  const Components c = three();
  const auto f = joined(c);
  // A cast to a reference throws when the interface is absent, so no separate null check is
  // needed.
  const auto& d = dynamic_cast<const DissolvableFunction&>(*f);
  EXPECT_TRUE(d.decomposeModelOutputs({}, true).empty());
  // The parts follow the order of the request, not that of the outputs. Comparing addresses proves
  // that they are the caller's component objects and not copies.
  const auto parts = d.decomposeModelOutputs({2, 0}, false);
  ASSERT_EQ(2u, parts.size());
  EXPECT_EQ(c[2].get(), parts[0].get());
  EXPECT_EQ(c[0].get(), parts[1].get());
  // The bounds are checked in both modes, with the same message.
  for (bool grouped : {false, true})
    expectThrowWith<linalg::IndexOutOfBounds>([&] { d.decomposeModelOutputs({3}, grouped); },
                                              "Model output index 3 is out of valid bounds [0, 3).");
  EXPECT_THROW(d.decomposeModelOutputs({-1}, false), linalg::IndexOutOfBounds);

  // A repeated index is kept, so one grouped function carries output 1 twice. At the point below
  // both give 2 - 0.25 + 0 - 4 = -2.25.
  const auto grouped = d.decomposeModelOutputs({1, 1}, true);
  ASSERT_EQ(1u, grouped.size());
  ASSERT_EQ(2, grouped[0]->sizeF());
  const double x[3] = {0.25, 1, -1};
  double all[3], two[2];
  f->calc(x, 1, all, 1, nullptr, 0, GradientFMajor);
  grouped[0]->calc(x, 1, two, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(all[1], two[0]);
  EXPECT_EQ(all[1], two[1]);
}

TEST(ComponentwiseFunction, StackOffersParametersOfAnyAndSamplesOfAllComponents) {
  struct Case {
    Components components;
    bool tunable;
    bool samples;
  };
  // One tunable component suffices for the parameter interface, but each component must have
  // samples for the sample interface. The empty list follows the same logic: "any" of nothing is
  // false and "all" of nothing is true.
  const Case cases[] = {
      {{component<0>(), component<0>()}, false, false},
      {{component<kSamples>(), component<0>()}, false, false},
      {{component<kSamples>(), component<kSamples>()}, false, true},
      {{component<kTunable>(), component<0>()}, true, false},
      {{component<kTunable | kSamples>(), component<kSamples>()}, true, true},
      {{}, false, true},
  };
  for (const Case& c : cases) {
    const auto f = joined(c.components);
    // The clone must offer the same interfaces, because callers learn the abilities of a model by
    // casting it.
    const std::unique_ptr<SomeFunction> copy(f->clone());
    for (const SomeFunction* m : {f.get(), copy.get()}) {
      EXPECT_EQ(c.tunable, dynamic_cast<const SomeFunctionTunableParameters*>(m) != nullptr);
      EXPECT_EQ(c.samples, dynamic_cast<const TrainingSampleExtractor*>(m) != nullptr);
      EXPECT_NE(nullptr, dynamic_cast<const ComponentwiseBlackboxBasedFunction*>(m));
    }
  }
}

// A dense receiver of Jacobian blocks, initially all -1.
class DenseJacobian : public linalg::SparseBlockMatrixCallback {
 public:
  // The fill value -1 marks elements that were not delivered, which makes a block left out
  // distinguishable from a block of zeros.
  DenseJacobian(int64_t r, int64_t c) : r_(r), c_(c), m(static_cast<std::size_t>(r * c), -1.0) {}
  int64_t rows() override { return r_; }
  int64_t cols() override { return c_; }
  // Row i of the block starts at d + i * ld, and ld may exceed the block width bc.
  void processBlock(int64_t r0, int64_t c0, int64_t br, int64_t bc, const double* d, int64_t ld) override {
    for (int64_t i = 0; i < br; ++i)
      for (int64_t j = 0; j < bc; ++j) at(r0 + i, c0 + j) = d[i * ld + j];
  }
  void processElement(int64_t r, int64_t c, double v) override { at(r, c) = v; }
  // Storage is row by row: in a 3 by 5 target, element (2, 3) is m[2 * 5 + 3] = m[13].
  double& at(int64_t r, int64_t c) {
    EXPECT_TRUE(r >= 0 && r < r_ && c >= 0 && c < c_) << r << "," << c;
    return m[static_cast<std::size_t>(r * c_ + c)];
  }

 private:
  int64_t r_, c_;

 public:
  std::vector<double> m;
};

TEST(ComponentwiseFunction, ParametersLieEndToEndAndTheJacobianIsBlockDiagonal) {
  ComponentSettings a = affine({1, 2, 3}, 0), b = affine({4, 5, 6}, 0), c = affine({7, 8, 9}, 0);
  // The first weights act as parameters: two of a, all three of c. Component b offers none and
  // leaves no gap between them.
  a.parameters = 2;
  c.parameters = 3;
  const auto f = joined({component<kTunable>(a), component<0>(b), component<kTunable>(c)});
  auto& t = dynamic_cast<SomeFunctionTunableParameters&>(*f);
  ASSERT_EQ(5, t.tunableParametersCount());
  // Five parameters at stride 2 take ten slots; the zeros between them must survive the reading.
  std::vector<double> p(10, 0.0);
  t.readAllParameters(p.data(), 2);
  EXPECT_EQ((std::vector<double>{1, 0, 2, 0, 7, 0, 8, 0, 9, 0}), p);
  // Positions 0 and 1 go to a, 2 to 4 go to c. The third weight of a is not a parameter and stays
  // 3, hence out[0] = -0.5 - 0.5 + 6 = 5.
  const double fresh[5] = {-1, -2, -7, -8, -9};
  t.writeAllParameters(fresh, 1);
  const double x[3] = {0.5, 0.25, 2};
  double out[3];
  f->calc(x, 1, out, 1, nullptr, 0, GradientFMajor);
  EXPECT_DOUBLE_EQ(-0.5 - 0.5 + 3 * 2, out[0]);
  EXPECT_DOUBLE_EQ(4 * 0.5 + 5 * 0.25 + 6 * 2, out[1]);
  EXPECT_DOUBLE_EQ(-7 * 0.5 - 8 * 0.25 - 9 * 2, out[2]);
  EXPECT_THROW(t.readAllParameters(nullptr, 1), ex::NullPointerException);
  EXPECT_THROW(t.writeAllParameters(nullptr, 1), ex::NullPointerException);

  // One row for each output, one column for each parameter. The derivative by a weight is its
  // input, so a fills columns 0 and 1 of row 0 with x0 and x1, and c fills columns 2 to 4 of row
  // 2. The rest is left untouched, not zeroed.
  DenseJacobian fm(3, 5);
  t.calculateParametersJacobian(x, 1, fm, GradientFMajor, nullptr, 1);
  const std::vector<double> expectF = {0.5, 0.25, -1,  -1,   -1,  //
                                       -1,  -1,   -1,  -1,   -1,  // row 1 as the target had it
                                       -1,  -1,   0.5, 0.25, 2};
  EXPECT_EQ(expectF, fm.m);
  // X-major swaps the roles. Parameter 3, the second weight of c, is in row 3 and column 2, which
  // is entry 3 * 3 + 2 = 11 with the value x1 = 0.25.
  DenseJacobian xm(5, 3);
  t.calculateParametersJacobian(x, 1, xm, GradientXMajor, nullptr, 1);
  const std::vector<double> expectX = {0.5, -1, -1, 0.25, -1, -1, -1, -1, 0.5, -1, -1, 0.25, -1, -1, 2};
  EXPECT_EQ(expectX, xm.m);

  // No parameters at all: a null array is accepted.
  const auto none = joined({component<kTunable>(b)});
  auto& u = dynamic_cast<SomeFunctionTunableParameters&>(*none);
  // The component has the interface but no parameters, so the joined function still offers the
  // interface and counts 0.
  EXPECT_EQ(0, u.tunableParametersCount());
  u.readAllParameters(nullptr, 1);
  u.writeAllParameters(nullptr, 1);
}

TEST(ComponentwiseFunction, TrainingSamplesAreJoinedPerLevelAlignedAtTheEnd) {
  ComponentSettings a = affine({1, 2, 3}, 0), b = affine({-1, 1, 0}, 4), c = affine({0, 0, 1}, -1);
  // The longest list decides the number of levels, here 2. A shorter list is moved to the end, so
  // the one sample of b belongs to level 1.
  a.samples = 2, b.samples = 1, c.samples = 2;
  const auto f = joined({component<kSamples>(a), component<kSamples>(b), component<kSamples>(c)});
  const auto& e = dynamic_cast<const TrainingSampleExtractor&>(*f);
  EXPECT_EQ(2u, e.trainingSamplesCount());
  EXPECT_EQ(0u, e.trainingSampleFlags());
  // Level 0: component 1 keeps no sample there; its column holds its predictions at the
  // points of component 0.
  const int callsBefore = *b.calls;
  const Sample s0 = e.trainingSampleData(0);
  ASSERT_EQ(2, s0.inputs.rows);
  ASSERT_EQ(3, s0.outputs.cols);
  // affineValue works from the settings without calling the component, so the expectations below
  // do not disturb this counter.
  EXPECT_EQ(callsBefore + 2, *b.calls) << "two predictions fill the missing column";
  for (int64_t r = 0; r < 2; ++r) {
    const double x[3] = {static_cast<double>(r), 0.5, -1};
    for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(x[j], s0.inputs(r, j));
    EXPECT_DOUBLE_EQ(affineValue(a, x), s0.outputs(r, 0));
    EXPECT_DOUBLE_EQ(affineValue(b, x), s0.outputs(r, 1));
    EXPECT_DOUBLE_EQ(affineValue(c, x), s0.outputs(r, 2));
  }
  // Level 1: the lists are aligned at their ends, so component 1 gives its only sample
  // (points x0 = 0, 1) beside the second samples of the others (x0 = 1, 2): three points,
  // NaN where a component has none.
  const Sample s1 = e.trainingSampleData(1);
  // The points x0 = 0, 1 of b and x0 = 1, 2 of a and c share x0 = 1, which is merged into one row:
  // three rows, not four.
  ASSERT_EQ(3, s1.inputs.rows);
  for (int64_t r = 0; r < 3; ++r) {
    // x0 is read back from the sample, so the checks do not depend on the order of the merged
    // rows.
    const double x[3] = {s1.inputs(r, 0), 0.5, -1};
    // At x0 = 1 both conditions hold and all three columns have values. At 0 only b has one, at 2
    // only a and c.
    const bool late = x[0] >= 1, early = x[0] <= 1;
    EXPECT_EQ(late, !std::isnan(s1.outputs(r, 0))) << x[0];
    EXPECT_EQ(early, !std::isnan(s1.outputs(r, 1))) << x[0];
    EXPECT_EQ(late, !std::isnan(s1.outputs(r, 2))) << x[0];
    if (late) {
      EXPECT_DOUBLE_EQ(affineValue(a, x), s1.outputs(r, 0));
    }
    if (early) {
      EXPECT_DOUBLE_EQ(affineValue(b, x), s1.outputs(r, 1));
    }
  }
  // A component that throws turns the level into an empty sample.
  const Sample beyond = e.trainingSampleData(5);
  EXPECT_EQ(0, beyond.inputs.rows);

  // Components that can hold samples but have none give the interface with 0 levels, and asking
  // for level 0 yields an empty sample.
  const auto none = joined({component<kSamples>(affine({1, 1, 1}, 0)), component<kSamples>(affine({1, 1, 1}, 0))});
  const auto& n = dynamic_cast<const TrainingSampleExtractor&>(*none);
  EXPECT_EQ(0u, n.trainingSamplesCount());
  EXPECT_EQ(0, n.trainingSampleData(0).inputs.rows);
}

TEST(ComponentwiseFunctionStorage, RoundTripKeepsComponentsAndChoosesTheStackAgain) {
  ComponentSettings a = affine({1, 2, 3}, 0.5), b = affine({4, 5, 6}, -1);
  a.parameters = 1;
  const auto f = joined({component<kTunable>(a), component<0>(b)});
  testing::Bytes bytes;
  // The temporary writer lives until the end of this statement, so it outlasts the save that uses
  // its raw pointer.
  f->save(testing::writer(bytes).get());
  const std::unique_ptr<SomeFunction> back(SomeFunction::load(testing::reader(bytes).get()));
  ASSERT_NE(nullptr, dynamic_cast<const ComponentwiseBlackboxBasedFunction*>(back.get()));
  // The parameter interface is back because the loaded components are examined again; component a
  // is still tunable.
  EXPECT_NE(nullptr, dynamic_cast<const SomeFunctionTunableParameters*>(back.get()));
  const double x[3] = {0.5, -2, 1.5};
  double before[2], after[2];
  f->calc(x, 1, before, 1, nullptr, 0, GradientFMajor);
  back->calc(x, 1, after, 1, nullptr, 0, GradientFMajor);
  // Exact equality: weights and offsets must pass through the stream without rounding.
  EXPECT_EQ(before[0], after[0]);
  EXPECT_EQ(before[1], after[1]);

  // No components: the header and the count 0 with its check.
  testing::Bytes empty;
  joined({})->save(testing::writer(empty).get());
  const std::string sig = signatures::ComponentwiseBlackboxBasedFunction_V1;
  // Four bytes before the signature, the signature, two bytes that end the header, four for the
  // count and two for its check.
  ASSERT_EQ(4 + sig.size() + 2 + 4 + 2, empty.size());
  EXPECT_EQ(sig, std::string(empty.begin() + 4, empty.begin() + 4 + static_cast<long>(sig.size())));
  // The count is found from the end: the four bytes ahead of the last two.
  EXPECT_EQ(testing::le(0, 4), testing::Bytes(empty.end() - 6, empty.end() - 2));
  const std::unique_ptr<SomeFunction> none(SomeFunction::load(testing::reader(empty).get()));
  EXPECT_EQ(0, none->sizeF());
}

TEST(ComponentwiseFunctionStorage, DamagedStreamsFailAsReadErrors) {
  const auto f = joined(three());
  testing::Bytes bytes;
  f->save(testing::writer(bytes).get());
  // Each cut must stay below bytes.size(), otherwise nothing would be missing from the stream. One
  // lacks just the final byte, so even the end of the last component has to be verified.
  for (std::size_t cut : {bytes.size() - 1, bytes.size() / 2, std::size_t(50)}) {
    const testing::Bytes part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    EXPECT_THROW(SomeFunction::load(testing::reader(part).get()), ex::IOStreamReadError) << cut;
  }
  // A count far beyond what the stream holds fails before any component is read.
  testing::Bytes hostile;
  {
    // The stream is built by hand in the order save uses: header, checked count, then components.
    // The braces end the writer's life before the bytes are read.
    auto w = testing::writer(hostile);
    beginObjectSave(w.get(), signatures::ComponentwiseBlackboxBasedFunction_V1);
    const uint32_t count = 0xFFFFFFFFu;
    vex::qx::ifile::raw_save<uint32_t>(w.get(), 1, &count);
  }
  EXPECT_THROW(SomeFunction::load(testing::reader(hostile).get()), ex::IOStreamReadError);
  // A stored component that create refuses: two outputs.
  testing::Bytes wrong;
  {
    auto w = testing::writer(wrong);
    beginObjectSave(w.get(), signatures::ComponentwiseBlackboxBasedFunction_V1);
    const uint32_t count = 2;
    vex::qx::ifile::raw_save<uint32_t>(w.get(), 1, &count);
    component<0>(affine({1, 2, 3}, 0))->save(w.get());
    // This component has two inputs and the first has three. Both are readable, so the refusal
    // comes from the size check at creation and has its exception type instead of a read error.
    component<0>(affine({1, 2}, 0))->save(w.get());
  }
  EXPECT_THROW(SomeFunction::load(testing::reader(wrong).get()), ex::WrongArgumentException);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
