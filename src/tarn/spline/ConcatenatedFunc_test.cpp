// The concatenations of splines with tension: evaluation in both layouts, description,
// decomposition, copies, static smoothing and the stored layouts assembled from their
// parts.

#include "tarn/spline/ConcatenatedFunc.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {
namespace {

namespace ex = ::qv::toolbox::exception;
namespace io = ::vex::qx::ifile;
namespace sig = ::qv::k4core::model::signatures;
using linalg::Vector;
using model::testing::Bytes;
using model::testing::bytesOf;
using model::testing::vec;
using vex::qx::IFile;
using Smooth = std::shared_ptr<TSplineFuncSmooth>;

// Checks the concatenations against parabolas, whose values and slopes are known in closed form,
// so expected results can be worked out by hand. The helpers build splines over these five knots
// on input 1 of 3, and the tests evaluate, split, smooth and store models made of them. Sharing is
// checked by comparing storage addresses, and stored layouts by comparing whole byte sequences
// with records put together separately. Padding filled with marker values shows whether a call
// writes outside its outputs.
const Vector kKnots = vec({0, 1, 2, 3, 4});

// Output k of three on input 1 of 3: y = (k + 1) x^2, smoothed by the factor.
Smooth parabola(const Vector& knots, double k, double factor = 0.5) {
  Vector y(5), dy(5);
  // The derivatives are the exact ones, so an unsmoothed spline follows the parabola between the
  // knots too. For k = 1 the knot 3 gets y = 2 * 9 = 18 and dy = 2 * 2 * 3 = 12.
  for (int64_t i = 0; i < 5; ++i) {
    y[i] = (k + 1) * knots[i] * knots[i];
    dy[i] = 2 * (k + 1) * knots[i];
  }
  return std::make_shared<TSplineFuncSmooth>(knots, y, dy, Vector(5, 0.0), 1e-7, 40.0, 0.5, 1, 3, 0.2, factor);
}

ConcatenatedFuncSmooth three() {
  return ConcatenatedFuncSmooth(kKnots, {parabola(kKnots, 0), parabola(kKnots, 1), parabola(kKnots, 2)}, 3);
}

std::string detail(const ex::Exception& e) { return ex::attachedDetailOrEmpty(e, ex::Detail::Message); }

// Output k at 1.5 is (k + 1) 2.258 with slope (k + 1) 3 by input 1; the gradient rows are
// lddf apart (F-major) or the outputs next to each other in each input's row (X-major).
TEST(ConcatenatedFunc, EvaluatesEveryComponentInBothLayouts) {
  const ConcatenatedFuncSmooth c = three();
  // Only the middle value matters; 7 and -2 belong to inputs the splines do not use, and their
  // gradient entries must be 0.
  const double x[3] = {7, 1.5, -2};
  for (GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    // The -1 entries mark what must stay untouched: outputs are 2 apart, so every second value of
    // f is padding, and gradient rows are 5 long for 3 entries.
    std::vector<double> f(6, -1.0), g(15, -1.0);
    ASSERT_TRUE(c.calc(x, 1, f.data(), 2, g.data(), 5, order));
    for (int64_t k = 0; k < 3; ++k) {
      // The parabola itself gives 1.5 * 1.5 = 2.25 for k = 0; smoothing raises it to 2.258 and
      // leaves the slope at 3.
      EXPECT_NEAR((k + 1) * 2.258, f[2 * k], 1e-12);
      EXPECT_EQ(-1.0, f[2 * k + 1]);
      for (int64_t j = 0; j < 3; ++j) {
        // Output 2 by input 1 is expected at 2 * 5 + 1 = 11 in F-major order and at 1 * 5 + 2 = 7
        // in X-major order.
        const int64_t at = order == GradientFMajor ? k * 5 + j : j * 5 + k;
        EXPECT_NEAR(j == 1 ? (k + 1) * 3.0 : 0.0, g[at], 1e-12) << order << " " << k << " " << j;
      }
    }
    // Asking for the gradient alone must give the same array, padding included, as asking for
    // both.
    std::vector<double> only(15, -1.0);
    ASSERT_TRUE(c.calc(x, 1, nullptr, 1, only.data(), 5, order));
    EXPECT_EQ(g, only);
  }
  std::vector<double> f(3, 0.0);
  ASSERT_TRUE(c.calc(x, 1, f.data(), 1, nullptr, 1, GradientXMajor));
  EXPECT_NEAR(6.774, f[2], 1e-12);
  // The plain concatenation refuses an unknown layout.
  const ConcatenatedFunc plain(kKnots, {parabola(kKnots, 0)}, 3);
  // No gradient is requested here, which shows that the order is checked regardless of dfdx.
  try {
    plain.calc(x, 1, f.data(), 1, nullptr, 1, static_cast<GradientOutputOrder>(2));
    ADD_FAILURE();
  } catch (const ex::UnknownEnumerator& e) {
    EXPECT_EQ("gradient matrix order", ex::attachedDetailOrEmpty(e, ex::Detail::Name));
  }
}

// Points in rows of four (input 1 of 3 used) with the outputs two apart in rows of seven:
// at the knots, between them, outside, far outside and NaN, with components smoothed and
// not. The batch writes each output the bits calc gives it and nothing else; the
// unsmoothed parabolas are (k + 1) x^2 on the knots' span and the end tangents outside.
TEST(ConcatenatedFunc, EvaluatesBatchesAsCalcDoes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ConcatenatedFuncSmooth c(kKnots, {parabola(kKnots, 0, 0.0), parabola(kKnots, 1), parabola(kKnots, 2, 0.0)}, 3);
  // Enough points for runs of several points whatever the worker count.
  const std::vector<double> base = {0, 1, 4, 0.5, 1.75, 3.999, -0.5, 4.5, -1e300, 1e300, nan, 2};
  std::vector<double> inputs;
  // 12 base values repeated 200 times make 2400 points.
  for (int r = 0; r < 200; ++r) inputs.insert(inputs.end(), base.begin(), base.end());
  const int64_t count = static_cast<int64_t>(inputs.size()), ldX = 4, ldF = 7, incF = 2;
  // The 99s fill the input positions the splines must not read, and the -1s show any write outside
  // the outputs.
  std::vector<double> x(count * ldX, 99.0), f(count * ldF, -1.0);
  for (int64_t p = 0; p < count; ++p) x[p * ldX + 1] = inputs[p];
  ASSERT_TRUE(c.calcBatch(count, x.data(), ldX, 1, f.data(), ldF, incF));
  for (int64_t p = 0; p < count; ++p) {
    double one[3];
    ASSERT_TRUE(c.calc(&x[p * ldX], 1, one, 1, nullptr, 1, GradientFMajor));
    for (int64_t j = 0; j < ldF; ++j) {
      const double got = f[p * ldF + j];
      // Of the 7 values in a row, 0, 2 and 4 hold outputs. Position 6 is a multiple of incF but
      // would be output 3, which does not exist, so it must stay -1 like the odd ones.
      if (j % incF != 0 || j / incF >= 3) {
        ASSERT_EQ(-1.0, got) << p << " " << j;
        continue;
      }
      const int64_t k = j / incF;
      const double v = inputs[p];
      // Comparing bytes is stricter than comparing numbers: it tells 0.0 from -0.0 and lets equal
      // NaN results match, which == would not.
      ASSERT_EQ(0, std::memcmp(&one[k], &got, sizeof got)) << "point " << p << ", output " << k;
      // Output 1 is smoothed, so the closed form below does not describe it; only its agreement
      // with calc is checked.
      if (k == 1) continue;
      const double edge = v < 0 ? 0.0 : 4.0;
      // Outside the knots the tangent at the edge e is e * e + 2e(v - e) = e(2v - e). At v = 4.5
      // that is 4 * (9 - 4) = 20, and 60 for output 2; below 0 the edge is 0 and the result is 0.
      const double exact = v >= 0 && v <= 4 ? (k + 1) * v * v : (k + 1) * edge * (2 * v - edge);
      // NaN needs its own check, because a comparison within a tolerance fails for it.
      if (std::isnan(v))
        ASSERT_TRUE(std::isnan(got)) << p;
      else
        ASSERT_NEAR(exact, got, 1e-14 * std::max(1.0, std::fabs(exact))) << "point " << p << ", output " << k;
    }
  }
  // No points is a valid request and still returns true.
  EXPECT_TRUE(c.calcBatch(0, x.data(), ldX, 1, f.data(), ldF, incF));
}

TEST(ConcatenatedFunc, RefusesWhatDoesNotFit) {
  try {
    // The component list is empty, so the refusal can come only from the knot count of 3.
    ConcatenatedFuncSmooth(vec({0, 1, 2}), {}, 1);
    ADD_FAILURE();
  } catch (const ex::WrongDataException& e) {
    EXPECT_EQ("Training sample is too small!", detail(e));
  }
  // It has the same knots and input count as the parabolas but depends on input 0 instead of 1, so
  // only the index comparison can refuse it.
  const Smooth other = std::make_shared<TSplineFuncSmooth>(kKnots, kKnots, kKnots, kKnots, 1e-7, 40, 0.5, 0, 3, 0.2, 0);
  EXPECT_THROW(ConcatenatedFuncSmooth(kKnots, {parabola(kKnots, 0), other}, 3), ex::WrongArgumentException);
  EXPECT_THROW(ConcatenatedFuncSmooth(kKnots, {parabola(kKnots, 0)}, 4), ex::WrongArgumentException);
  // Just the last knot differs, 5 against 4, so the comparison has to reach the end of the vector.
  EXPECT_THROW(ConcatenatedFuncSmooth(vec({0, 1, 2, 3, 5}), {parabola(kKnots, 0)}, 3), ex::WrongArgumentException);
  EXPECT_THROW(ConcatenatedFuncSmooth(kKnots, {nullptr}, 3), ex::WrongArgumentException);
}

TEST(ConcatenatedFunc, DescribesItsVariables) {
  using C = SomeFunction::VariableCausality;
  using V = SomeFunction::VariableVariability;
  // A component whose output is expected to be described as a constant, here with the single value
  // 3, even though its stored values differ; its derivatives are all 0.
  const Smooth flat = std::make_shared<TSplineFuncSmooth>(kKnots, vec({1, 2, 4, 5, 3}), Vector(5, 0.0), Vector(5, 0.0),
                                                          1e-7, 40, 0.5, 1, 3, 0.2, 0.5);
  const ConcatenatedFuncSmooth c(kKnots, {parabola(kKnots, 0), flat}, 3);
  EXPECT_EQ(V::Neglected, c.variableInfo(C::Input, 0).variability);
  EXPECT_EQ(V::Continuous, c.variableInfo(C::Input, 1).variability);
  EXPECT_EQ(V::Neglected, c.variableInfo(C::Input, 2).variability);
  EXPECT_EQ(V::Continuous, c.variableInfo(C::Output, 0).variability);
  const SomeFunction::VariableInfo out = c.variableInfo(C::Output, 1);
  EXPECT_EQ(V::Constant, out.variability);
  // The component calls this its output 0, so 1 shows that the concatenation put in its own
  // position.
  EXPECT_EQ(1, out.index);
  ASSERT_EQ(1, out.values.size);
  EXPECT_EQ(3.0, out.values[0]);
  // Both indices are the first ones past the end, with 2 outputs and 3 inputs.
  EXPECT_THROW(c.variableInfo(C::Output, 2), ex::WrongArgumentException);
  EXPECT_THROW(c.variableInfo(C::Input, 3), ex::WrongArgumentException);
}

TEST(ConcatenatedFunc, DecomposesIntoSharedComponents) {
  const ConcatenatedFuncSmooth c = three();
  EXPECT_TRUE(c.decomposeModelOutputs({}, true).empty());
  const auto parts = c.decomposeModelOutputs({2, 0}, false);
  ASSERT_EQ(2u, parts.size());
  const auto* first = dynamic_cast<const ConcatenatedFuncSmooth*>(parts[0].get());
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(1, first->sizeF());
  EXPECT_EQ(3, first->sizeX());
  // The first part is output 2, since the parts follow the order of the request, and it holds the
  // very same spline object rather than a copy.
  EXPECT_EQ(c.components()[2].get(), first->components()[0].get());
  EXPECT_EQ(c.knots().data, first->knots().data);
  // A repeated index must give a repeated output: 4.516, 4.516 and 2.258 at 1.5.
  const auto joined = c.decomposeModelOutputs({1, 1, 0}, true);
  ASSERT_EQ(1u, joined.size());
  const double x[3] = {0, 1.5, 0};
  double f[3] = {0, 0, 0};
  joined[0]->calc(x, 1, f, 1, nullptr, 1, GradientFMajor);
  EXPECT_NEAR(2 * 2.258, f[0], 1e-12);
  EXPECT_NEAR(2 * 2.258, f[1], 1e-12);
  EXPECT_NEAR(2.258, f[2], 1e-12);
  // The two values lie just outside either end of [0, 3). The valid 0 before them shows that one
  // bad index refuses the whole request.
  for (int64_t bad : {3, -1}) {
    try {
      c.decomposeModelOutputs({0, bad}, true);
      ADD_FAILURE() << bad;
    } catch (const linalg::IndexOutOfBounds& e) {
      EXPECT_EQ("Model output index " + std::to_string(bad) + " is out of valid bounds [0, 3).", detail(e));
    }
  }
  // The components are smoothed splines, yet the part must be a plain concatenation: the class
  // follows the model being decomposed, not its components.
  const ConcatenatedFunc plain(kKnots, {parabola(kKnots, 0), parabola(kKnots, 1)}, 3);
  EXPECT_NE(nullptr, dynamic_cast<const ConcatenatedFunc*>(plain.decomposeModelOutputs({1}, true)[0].get()));
}

// Factors by output and input: component k takes the entry of its output and input 1.
TEST(ConcatenatedFunc, SmoothsCopies) {
  const ConcatenatedFuncSmooth c(kKnots, {parabola(kKnots, 0, 0), parabola(kKnots, 1, 0)}, 3);
  EXPECT_FALSE(c.isSmoothed());
  // Entries that must not be used stay 0, so reading a wrong row or column would show up as a
  // factor of 0.
  linalg::Matrix byOutput(2, 3, 0.0);
  byOutput(0, 1) = 0.5;
  byOutput(1, 1) = 0.25;
  linalg::Matrix byInput(3, 2, 0.0);
  byInput(1, 0) = 0.5;
  byInput(1, 1) = 0.25;
  for (auto [factors, outputMajor] : {std::pair{byOutput, true}, std::pair{byInput, false}}) {
    std::unique_ptr<SomeFunction> s(c.createSmoothClone(factors, outputMajor));
    const auto& smooth = dynamic_cast<const ConcatenatedFuncSmooth&>(*s);
    EXPECT_EQ(0.5, smooth.component(0).smoothingFactor());
    EXPECT_EQ(0.25, smooth.component(1).smoothingFactor());
    EXPECT_TRUE(smooth.isSmoothed());
    // The copy has knots of its own, and its components share that copy rather than the original's
    // storage.
    EXPECT_NE(c.knots().data, smooth.knots().data);
    EXPECT_EQ(smooth.knots().data, smooth.component(1).trainX().data);
  }
  // A single entry applies to both components whatever their output and input.
  std::unique_ptr<SomeFunction> one(c.createSmoothClone(linalg::Matrix(1, 1, 0.5), true));
  const auto& same = dynamic_cast<const ConcatenatedFuncSmooth&>(*one);
  EXPECT_EQ(0.5, same.component(1).smoothingFactor());
  // Three rows fit neither the 2 outputs nor a single row for all.
  EXPECT_THROW(c.createSmoothClone(linalg::Matrix(3, 3, 0.5), true), ex::WrongArgumentException);
  std::unique_ptr<SomeFunction> copy(c.clone());
  EXPECT_NE(c.component(0).trainY().data,
            dynamic_cast<const ConcatenatedFuncSmooth&>(*copy).component(0).trainY().data);
}

// A record over five knots that tells count components and holds `written` of them (all
// by default), assembled from its parts.
Bytes record(const char* signature, uint32_t count, std::initializer_list<double> parameters, uint32_t written = ~0u) {
  return bytesOf([&](IFile* f) {
    beginObjectSave(f, signature);
    const int32_t index = 1, inputs = 3;
    io::raw_save<uint32_t>(f, 1, &count);
    io::raw_save<int32_t>(f, 1, &index);
    io::raw_save<int32_t>(f, 1, &inputs);
    linalg::saveVector(f, kKnots);
    // A count above written makes a record that promises more components than it contains; the
    // default leaves count as the limit.
    for (uint32_t k = 0; k < std::min(count, written); ++k) {
      linalg::saveVector(f, vec(parameters));
      // These are x * x and 2x at the knots 0 to 4, the data of parabola(kKnots, 0), so a saved
      // model can be compared with the record byte for byte.
      linalg::saveVector(f, vec({0, 1, 4, 9, 16}));
      linalg::saveVector(f, vec({0, 2, 4, 6, 8}));
      linalg::saveVector(f, Vector(5, 0.0));
    }
  });
}

std::unique_ptr<SomeFunction> load(const Bytes& b) {
  auto r = model::testing::reader(b);
  std::unique_ptr<SomeFunction> f(SomeFunction::load(r.get()));
  // Stopping short of the end would mean that the loader skipped part of the layout, which the
  // loaded values alone might not show.
  EXPECT_EQ(b.size(), model::testing::position(r.get())) << "the record was not read to its end";
  return f;
}

TEST(ConcatenatedFunc, StoresItsRecords) {
  const ConcatenatedFuncSmooth c(kKnots, {parabola(kKnots, 0)}, 3);
  // The five parameters repeat what parabola passes to its spline: three tension settings,
  // bandwidth 0.2 and factor 0.5.
  const Bytes v2 = record(sig::tspline_ConcatenatedFuncSmooth_V2, 1, {1e-7, 40, 0.5, 0.2, 0.5});
  EXPECT_EQ(292u, v2.size());
  EXPECT_EQ(v2, bytesOf([&](IFile* f) { c.save(f); }));
  const std::unique_ptr<SomeFunction> back = load(v2);
  EXPECT_EQ(v2, bytesOf([&](IFile* f) { back->save(f); }));
  // The components share the loaded knots.
  const auto& loaded = dynamic_cast<const ConcatenatedFuncSmooth&>(*back);
  EXPECT_EQ(loaded.knots().data, loaded.component(0).trainX().data);

  // The first layout has no factor: it loads unsmoothed and saves in the current layout.
  const std::unique_ptr<SomeFunction> old =
      load(record(sig::tspline_ConcatenatedFuncSmooth_V1, 1, {1e-7, 40, 0.5, 0.2}));
  // The expected bytes differ from the loaded ones in the signature and in the fifth parameter, a
  // factor of 0.
  EXPECT_EQ(record(sig::tspline_ConcatenatedFuncSmooth_V2, 1, {1e-7, 40, 0.5, 0.2, 0}),
            bytesOf([&](IFile* f) { old->save(f); }));
  EXPECT_FALSE(dynamic_cast<const ConcatenatedFuncSmooth&>(*old).isSmoothed());

  const Bytes plain = record(sig::tspline_ConcatenatedFunc_V1, 2, {1e-7, 40, 0.5});
  const std::unique_ptr<SomeFunction> p = load(plain);
  ASSERT_NE(nullptr, dynamic_cast<const ConcatenatedFunc*>(p.get()));
  EXPECT_EQ(2, p->sizeF());
  EXPECT_EQ(plain, bytesOf([&](IFile* f) { p->save(f); }));
  std::unique_ptr<SomeFunction> copy(p->clone());
  // The copy must save to the same bytes, which covers the parameters, values, derivatives and
  // tensions of both components.
  EXPECT_EQ(plain, bytesOf([&](IFile* f) { copy->save(f); }));

  struct Case {
    const char* what;
    Bytes bytes;
  };
  // The first four records break a rule on the component count or parameter length. The last
  // promises 4294967295 components but holds 2, so loading fails on reading the third.
  const Case cases[] = {
      {"no component", record(sig::tspline_ConcatenatedFuncSmooth_V2, 0, {})},
      {"four parameters in the current layout",
       record(sig::tspline_ConcatenatedFuncSmooth_V2, 1, {1e-7, 40, 0.5, 0.2})},
      {"five parameters in the first layout",
       record(sig::tspline_ConcatenatedFuncSmooth_V1, 1, {1e-7, 40, 0.5, 0.2, 0})},
      {"four parameters of a plain spline", record(sig::tspline_ConcatenatedFunc_V1, 1, {1e-7, 40, 0.5, 0.2})},
      {"more components than the record holds",
       record(sig::tspline_ConcatenatedFunc_V1, 0xFFFFFFFFu, {1e-7, 40, 0.5}, 2)},
  };
  for (const Case& k : cases) {
    auto r = model::testing::reader(k.bytes);
    EXPECT_THROW(SomeFunction::load(r.get()), ex::IOStreamReadError) << k.what;
  }
}

}  // namespace
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
