// The spline with tension and its basis functions: values against closed forms and
// documented results, the checks of the constructor, the description of its variables
// and the stored layouts assembled from their parts.

#include "tarn/spline/TSplineFunc.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/spline/TSplineBasis.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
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

// The raw pointer from the factory goes straight into a unique_ptr. The size check is an EXPECT,
// so a record with bytes left over fails the test but the function is still returned to the
// caller.
std::unique_ptr<SomeFunction> load(const Bytes& b) {
  auto r = model::testing::reader(b);
  std::unique_ptr<SomeFunction> f(SomeFunction::load(r.get()));
  EXPECT_EQ(b.size(), model::testing::position(r.get())) << "the record was not read to its end";
  return f;
}

// The spline of x = (0, 1, 2, 3), y = (0, 1, 0, 1), dy = (1, 0, 0, 1) with every tension
// factor t and the default thresholds.
TSplineFunc sample(double t, int64_t inputIndex = 0, int64_t inputCount = 1) {
  // The three thresholds are passed in the order zero, maximum, small. A tension of 0.0 is thus in
  // the cubic case, 0.3 lies below 0.5 and takes the polynomial forms, 5.0 takes the negative
  // exponents and 41.0 exceeds the maximum of 40.
  return TSplineFunc(vec({0, 1, 2, 3}), vec({0, 1, 0, 1}), vec({1, 0, 0, 1}), Vector(4, t), 1e-7, 40.0, 0.5, inputIndex,
                     inputCount);
}

std::string detail(const ex::Exception& e) { return ex::attachedDetailOrEmpty(e, ex::Detail::Message); }

// EXPECT_EQ compares the doubles exactly, so even a reordering of the polynomial arithmetic that
// moves a last bit fails here. The numbers are those of the approximations, not of the true
// functions: sinh(0.5) - 0.5 is 0.0210953054937..., which parts from the third value in the
// eleventh significant digit. The first two differ by 0.5 * 0.5 / 2 = 0.125, the term that acoshmm
// leaves out.
TEST(TSplineBasis, PolynomialFormsGiveTheirDocumentedBits) {
  EXPECT_EQ(0.12762596520638686, basis::acoshm(0.5));
  EXPECT_EQ(0.002625965206386866, basis::acoshmm(0.5));
  EXPECT_EQ(0.021095305493651528, basis::asinhm(0.5));
}

// Against the Taylor series summed in long double, which has no cancellation.
TEST(TSplineBasis, PolynomialFormsAreAccurateOnTheSmallTensionRange) {
  // The step is a factor, so every decade gets the same density of points, about 90 in all from
  // 1e-4 to just under 0.5.
  for (double t = 1e-4; t <= 0.5; t *= 1.1) {
    const long double tl = t;
    // The term starts at t while the sums start at zero, so the leading t of sinh and the leading
    // 1 of cosh are never added. Subtracting them afterwards would lose the digits this reference
    // is needed for.
    long double term = tl, sinhm = 0, coshm = 0, coshmm = 0;
    for (int k = 1; k < 30; ++k) {
      term *= tl / (2 * k);  // t^(2k) / (2k)!
      coshm += term;
      // The term for k = 1 is t^2 / 2, which belongs to coshm but not to coshmm.
      if (k >= 2) coshmm += term;
      term *= tl / (2 * k + 1);  // t^(2k+1) / (2k+1)!
      sinhm += term;
    }
    EXPECT_LT(std::fabs((basis::asinhm(t) - sinhm) / sinhm), 5e-12) << t;
    // This bound can be tighter than the other two because the errors are relative. At t = 0.5
    // cosh(t) - 1 is about 49 times as large as its remainder past t^2 / 2, so an equal absolute
    // error weighs that much less.
    EXPECT_LT(std::fabs((basis::acoshm(t) - coshm) / coshm), 1e-13) << t;
    EXPECT_LT(std::fabs((basis::acoshmm(t) - coshmm) / coshmm), 5e-12) << t;
  }
}

// One row per regime: the tension of every interval, the point and the value and
// derivative expected there.
TEST(TSplineFunc, EvaluatesEachRegime) {
  struct Case {
    const char* regime;
    double tension, v, value, derivative, tolerance;
  };
  // The first row by hand: halfway between the knots 0 and 1 the Hermite form gives 0.5 * 1 from
  // the right value plus 0.125 * 1 from the left slope, which is 0.625, and its derivative is 1.5
  // - 0.25 = 1.25. Outside, the end tangent is followed, so x = 4 gives 1 + 1 * (4 - 3) = 2. A
  // tolerance of 0.0 demands exact equality.
  const Case cases[] = {
      {"cubic", 0.0, 0.5, 0.625, 1.25, 1e-15},
      {"cubic, left end line", 0.0, -1.0, -1.0, 1.0, 0.0},
      {"cubic, right end line", 0.0, 4.0, 2.0, 1.0, 0.0},
      {"negative tension as its absolute value", -0.0, 0.5, 0.625, 1.25, 1e-15},
      {"approximated", 0.3, 0.5, 0.6247661511458215, 1.2497190810949796, 1e-14},
      {"negative exponents", 5.0, 0.5, 0.5848283639957513, 1.19127186731688, 1e-14},
      {"negative exponents, right end line", 5.0, 4.0, 2.0, 1.0, 0.0},
      {"approximated at a knot (to the accuracy of the polynomials)", 0.3, 2.0, 0.0, 0.0, 1e-10},
      {"negative exponents at a knot", 5.0, 1.0, 1.0, 0.0, 1e-15},
      {"first knot", 5.0, 0.0, 0.0, 1.0, 1e-15},
      {"linear case above the threshold", 41.0, 2.0, 1.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const TSplineFunc s = sample(c.tension);
    double f = 0, g = 0;
    const double x[1] = {c.v};
    ASSERT_TRUE(s.calc(x, 1, &f, 1, &g, 1, GradientFMajor));
    EXPECT_NEAR(c.value, f, c.tolerance) << c.regime;
    EXPECT_NEAR(c.derivative, g, c.tolerance) << c.regime;
  }
}

// Every knot, its neighbouring doubles, the midpoints and points outside and far outside,
// on knots evenly spaced up to rounding, on knots that are not, and on a span wider than
// the largest double: the interval is the one a plain search over the knots gives and the
// cubic value is the Hermite interpolant of that interval (the end tangent lines outside).
TEST(TSplineFunc, FindsTheIntervalOfEveryPoint) {
  const double inf = std::numeric_limits<double>::infinity(), big = std::numeric_limits<double>::max();
  // The second set has finite steps, but its whole span overflows to infinity, so a search that
  // divides by the span must cope with that. The three empty sets are filled below.
  std::vector<std::vector<double>> knotSets = {{0.0, 1.0, 2.0}, {-big, 0.0, big}, {}, {}, {}};
  // Multiplying leaves rounding in the knots, for example 0.1 * 3 is slightly above 0.3, so a
  // position computed from an even spacing can land one knot off.
  for (int k = 0; k <= 200; ++k) knotSets[2].push_back(0.1 * k);
  // Cubes from -8000 to 8000: the gaps shrink from 1141 at the ends to 1 around zero.
  for (int k = 0; k <= 40; ++k) knotSets[3].push_back(std::pow(k - 20.0, 3));
  // Fifty knots crowd into 0 to 0.049 and the next one is 51, so an index guessed from the average
  // spacing is far off.
  for (int k = 0; k <= 60; ++k) knotSets[4].push_back(k < 50 ? 1e-3 * k : 1.0 + k);
  for (const std::vector<double>& knots : knotSets) {
    const int64_t n = static_cast<int64_t>(knots.size());
    std::vector<double> y(knots.size()), dy(knots.size());
    for (int64_t k = 0; k < n; ++k) {
      y[k] = std::cos(0.7 * k);
      dy[k] = std::sin(1.3 * k);
    }
    const auto copy = [n](const std::vector<double>& values) {
      Vector v(n);
      for (int64_t k = 0; k < n; ++k) v[k] = values[k];
      return v;
    };
    // Zero tension everywhere keeps each interval in the cubic case, the one the Hermite reference
    // below describes.
    const TSplineFunc s(copy(knots), copy(y), copy(dy), Vector(n, 0.0), 1e-7, 40.0, 0.5, 0, 1);
    std::vector<double> points = {-inf, inf, -big, big, knots.front() - 1.0, knots.back() + 1.0};
    for (int64_t k = 0; k < n; ++k) {
      points.push_back(knots[k]);
      // In the wide set the double below -big is -infinity and the one above big is infinity, so
      // these neighbours are valid probes there too.
      points.push_back(std::nextafter(knots[k], -inf));
      points.push_back(std::nextafter(knots[k], inf));
      // Adding half the difference stays finite in the wide set, because each single step there is
      // no larger than big.
      if (k > 0) points.push_back(knots[k - 1] + 0.5 * (knots[k] - knots[k - 1]));
    }
    for (const double v : points) {
      // The index runs from 0 to n. With knots 0, 1, 2 the point 1 gives 1, the next double above
      // 1 gives 2 and the point 3 gives 3.
      const int64_t expected = std::lower_bound(knots.begin(), knots.end(), v) - knots.begin();
      ASSERT_EQ(expected, s.firstKnotNotBelow(v)) << "n = " << n << ", v = " << v;
      // Infinite points and the overflowing span are checked for the index only. The first slope
      // is sin(0) = 0, so at -infinity the reference would be 0 times infinity, a NaN that no
      // comparison accepts.
      if (std::fabs(v) == inf || std::fabs(knots.back() - knots.front()) > big) continue;
      double reference;
      if (v < knots.front()) {
        reference = y.front() + dy.front() * (v - knots.front());
      } else if (v > knots.back()) {
        reference = y.back() + dy.back() * (v - knots.back());
      } else {
        // A point on the first knot has index 0 but no interval to its left, so it is moved to the
        // first interval with t = 0. On any other knot the interval to the left is used, with t =
        // 1.
        const int64_t i = std::max<int64_t>(expected, 1);
        const double h = knots[i] - knots[i - 1], t = (v - knots[i - 1]) / h;
        reference = y[i - 1] * (1 + 2 * t) * (1 - t) * (1 - t) + h * dy[i - 1] * t * (1 - t) * (1 - t) +
                    y[i] * t * t * (3 - 2 * t) - h * dy[i] * t * t * (1 - t);
      }
      double f = 0.0;
      ASSERT_TRUE(s.calc(&v, 1, &f, 1, nullptr, 1, GradientFMajor));
      // The allowance grows with the size of the point, since rounding does: it is 1e-12 at zero
      // and about 8e-9 at the knot 8000.
      EXPECT_NEAR(reference, f, 1e-12 * (1.0 + std::fabs(v))) << "n = " << n << ", v = " << v;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The plain search agrees with this, since no knot compares less than NaN. The evaluation must
    // still succeed and carry the NaN through to the value.
    EXPECT_EQ(0, s.firstKnotNotBelow(nan));
    double f = 0.0;
    ASSERT_TRUE(s.calc(&nan, 1, &f, 1, nullptr, 1, GradientFMajor));
    EXPECT_TRUE(std::isnan(f));
  }
}

TEST(TSplineFunc, DerivativeIsTheSlopeOfTheValueInsideEveryRegime) {
  for (double t : {0.0, 0.3, 5.0, -2.0}) {
    const TSplineFunc s = sample(t);
    // Each point is at least 0.1 away from a knot, so v - h and v + h stay in the same interval
    // and the difference never straddles two pieces.
    for (double v : {0.2, 0.9, 1.3, 2.7}) {
      const double h = 1e-6;
      double fp = 0, fm = 0, g = 0;
      s.evaluate(v + h, fp, g);
      s.evaluate(v - h, fm, g);
      double f0 = 0;
      // The point itself is evaluated last because every call overwrites g; in another order the
      // slope compared below would belong to v - h or v + h.
      s.evaluate(v, f0, g);
      EXPECT_NEAR((fp - fm) / (2 * h), g, 1e-7) << t << " at " << v;
    }
  }
}

// Three inputs, the spline on the second: only its entry of the gradient row is written,
// at the step of the layout; the other entries of the buffer are left as they were.
TEST(TSplineFunc, WritesTheGradientRowInBothLayouts) {
  const TSplineFunc s = sample(0.0, 1, 3);
  const double x[6] = {99, 0, 0.5, 0, -7, 0};  // incX 2: inputs 99, 0.5, -7
  for (GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    // The buffer is larger than the row and filled with -1, a value that the row never holds, so
    // any stray write shows.
    std::vector<double> g(9, -1.0);
    double f = 0;
    ASSERT_TRUE(s.calc(x, 2, &f, 1, g.data(), 3, order));
    EXPECT_DOUBLE_EQ(0.625, f);
    const int64_t step = order == GradientXMajor ? 3 : 1;
    for (int64_t k = 0; k < 9; ++k) {
      // With step 1 the entries 0, 1, 2 become 0, 1.25, 0 and the entries 3 to 8 stay -1. With
      // step 3 the row lies at 0, 3, 6 and the entries between stay -1. The two inputs that the
      // spline does not use get explicit zeros.
      const double want = k == step ? 1.25 : (k % step == 0 && k / step < 3) ? 0.0 : -1.0;
      EXPECT_DOUBLE_EQ(want, g[k]) << "order " << order << " entry " << k;
    }
  }
  double f = -1.0;
  // Either output may be null; with both null the call still reports success.
  EXPECT_TRUE(s.calc(x, 2, nullptr, 1, nullptr, 1, GradientFMajor));
  EXPECT_TRUE(s.calc(x, 2, &f, 1, nullptr, 1, GradientFMajor));
  EXPECT_DOUBLE_EQ(0.625, f);
}

TEST(TSplineFunc, RefusesBadDataInOrder) {
  struct Case {
    Vector x, y, dy, t;
    int64_t index, count;
    std::string message;
  };
  const Vector four = vec({0, 1, 2, 3});
  // Several rows break more than one rule, and the message shows which check comes first. The
  // first row has unequal lengths and too few points, the third has wrong derivatives and wrong
  // tensions, and the sixth has unsorted nodes, index -1 and no inputs. The row with nodes 0, 1,
  // 1, 3 shows that equal neighbours are refused as well.
  const Case cases[] = {
      {vec({0, 1}), vec({0, 1, 2}), vec({0, 1}), vec({0, 1}), 0, 1,
       "The number of vectors in the input dataset 2 doesn't match number of vectors in the output dataset 3"},
      {vec({0, 1}), vec({0, 1}), vec({0, 1}), vec({0, 1}), 0, 1, "Not enough points in sample!"},
      {four, four, vec({0, 1, 2}), vec({0, 1}), 0, 1, "Wrong number of nodal derivatives!"},
      {four, four, four, vec({0, 1}), 0, 1, "Wrong number of tension factors!"},
      {vec({0, 1, 1, 3}), four, four, four, 0, 1, "Sample should be ordered"},
      {vec({0, 2, 1, 3}), four, four, four, -1, 0, "Sample should be ordered"},
      {four, four, four, four, 0, 0, "Invalid number of inputs: 0"},
      {four, four, four, four, 1, 1, "Input index 1 is out of valid [0, 1) range."},
      {four, four, four, four, -1, 3, "Input index -1 is out of valid [0, 3) range."},
  };
  for (const Case& c : cases) {
    try {
      // Only the construction matters, so the object is a temporary. An exception of another type
      // is not caught here and fails the test.
      TSplineFunc(c.x, c.y, c.dy, c.t, 1e-7, 40, 0.5, c.index, c.count);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_EQ(c.message, detail(e));
    }
  }
  // Three knots are enough.
  EXPECT_NO_THROW(TSplineFunc(vec({0, 1, 2}), vec({0, 1, 2}), vec({1, 1, 1}), vec({0, 0, 0}), 1e-7, 40, 0.5, 0, 1));
}

TEST(TSplineFunc, DescribesItsVariables) {
  using C = SomeFunction::VariableCausality;
  using V = SomeFunction::VariableVariability;
  const TSplineFunc s = sample(0.0, 1, 3);
  EXPECT_EQ(V::Neglected, s.variableInfo(C::Input, 0).variability);
  EXPECT_EQ(V::Continuous, s.variableInfo(C::Input, 1).variability);
  EXPECT_EQ(V::Neglected, s.variableInfo(C::Input, 2).variability);
  EXPECT_EQ(V::Continuous, s.variableInfo(C::Output, 0).variability);
  EXPECT_THROW(s.variableInfo(C::Input, 3), ex::WrongArgumentException);
  EXPECT_THROW(s.variableInfo(C::Output, 1), ex::WrongArgumentException);
  // No slope at any knot: a constant output at the mean of the nodal values.
  const TSplineFunc flat(vec({0, 1, 2, 3}), vec({1, 2, 4, 5}), Vector(4, 0.0), Vector(4, 0.0), 1e-7, 40, 0.5, 0, 1);
  const SomeFunction::VariableInfo out = flat.variableInfo(C::Output, 0);
  // The nodal values differ, so the zero derivatives are what makes the output constant here. The
  // value is (1 + 2 + 4 + 5) / 4 = 3.
  EXPECT_EQ(V::Constant, out.variability);
  ASSERT_EQ(1, out.values.size);
  EXPECT_EQ(3.0, out.values[0]);
}

TEST(TSplineFunc, CloneCopiesTheData) {
  Vector y = vec({0, 1, 0, 1});
  const TSplineFunc s(vec({0, 1, 2, 3}), y, vec({1, 0, 0, 1}), Vector(4, 0.3), 1e-7, 40, 0.5, 0, 1);
  std::unique_ptr<SomeFunction> c(s.clone());
  y[1] = 5.0;  // the original shares the buffer, the clone does not
  const double x[1] = {0.5};
  double f = 0;
  c->calc(x, 1, &f, 1, nullptr, 1, GradientFMajor);
  // This is the value of the row with tension 0.3 in EvaluatesEachRegime, where y[1] is 1, so the
  // write of 5 has not reached the clone.
  EXPECT_NEAR(0.6247661511458215, f, 1e-14);
}

// The stored record of a three-knot spline on input 1 of 2, assembled from its parts.
Bytes record(const char* signature, bool withCount, int32_t index, std::initializer_list<double> parameters) {
  // The order of the writes is the layout: input index, input count, thresholds, nodes, values,
  // derivatives, tensions. The older layout has no count, and the length of the threshold list is
  // left to the caller so that malformed records can be built too.
  return bytesOf([&](IFile* f) {
    beginObjectSave(f, signature);
    io::raw_save<int32_t>(f, 1, &index);
    const int32_t count = 2;
    if (withCount) io::raw_save<int32_t>(f, 1, &count);
    linalg::saveVector(f, vec(parameters));
    linalg::saveVector(f, vec({0, 1, 3}));
    linalg::saveVector(f, vec({1, 2, 0}));
    linalg::saveVector(f, vec({0.5, -1, 2}));
    linalg::saveVector(f, vec({0, 0.3, 5}));
  });
}

TEST(TSplineFunc, StoresItsRecord) {
  const TSplineFunc s(vec({0, 1, 3}), vec({1, 2, 0}), vec({0.5, -1, 2}), vec({0, 0.3, 5}), 1e-7, 40, 0.5, 1, 2);
  const Bytes v2 = record(sig::tspline_TSplineFunc_V2, true, 1, {1e-7, 40, 0.5});
  // The record and save may share the same writing helpers, so equal bytes alone would not reveal
  // a change in them. The fixed size guards against that.
  EXPECT_EQ(206u, v2.size());
  EXPECT_EQ(v2, bytesOf([&](IFile* f) { s.save(f); }));
  const std::unique_ptr<SomeFunction> back = load(v2);
  // Loading and saving again must reproduce every byte, so no field may be lost or rounded on the
  // way.
  EXPECT_EQ(v2, bytesOf([&](IFile* f) { back->save(f); }));
  EXPECT_EQ(2, back->sizeX());

  // The one-input layout loads with one input and saves in the current one.
  const Bytes v1 = record(sig::tspline_TSplineFunc_V1, false, 0, {1e-7, 40, 0.5});
  EXPECT_EQ(200u, v1.size());
  const std::unique_ptr<SomeFunction> old = load(v1);
  EXPECT_EQ(1, old->sizeX());
  const TSplineFunc one(vec({0, 1, 3}), vec({1, 2, 0}), vec({0.5, -1, 2}), vec({0, 0.3, 5}), 1e-7, 40, 0.5, 0, 1);
  EXPECT_EQ(bytesOf([&](IFile* f) { one.save(f); }), bytesOf([&](IFile* f) { old->save(f); }));
  // The points cover the left tangent line, both intervals and the right tangent line. The
  // comparison is exact because both functions hold the same doubles.
  for (double v : {-1.0, 0.5, 2.0, 4.0}) {
    double a = 0, b = 0, ga = 0, gb = 0;
    const double x[1] = {v};
    one.calc(x, 1, &a, 1, &ga, 1, GradientFMajor);
    old->calc(x, 1, &b, 1, &gb, 1, GradientFMajor);
    EXPECT_EQ(a, b) << v;
    EXPECT_EQ(ga, gb) << v;
  }
}

TEST(TSplineFunc, RefusesMalformedRecords) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool streamError;
  };
  // A record that breaks its layout is a read error. One that is well formed but names an input
  // outside its count of 2 gets the same exception type as a bad constructor argument.
  const Case cases[] = {
      {"one-input record on another input", record(sig::tspline_TSplineFunc_V1, false, 1, {1e-7, 40, 0.5}), true},
      {"two thresholds", record(sig::tspline_TSplineFunc_V2, true, 1, {1e-7, 40}), true},
      {"four thresholds", record(sig::tspline_TSplineFunc_V2, true, 1, {1e-7, 40, 0.5, 1}), true},
      {"input index beyond the inputs", record(sig::tspline_TSplineFunc_V2, true, 2, {1e-7, 40, 0.5}), false},
      {"negative input index", record(sig::tspline_TSplineFunc_V2, true, -1, {1e-7, 40, 0.5}), false},
  };
  for (const Case& c : cases) {
    auto r = model::testing::reader(c.bytes);
    if (c.streamError)
      EXPECT_THROW(SomeFunction::load(r.get()), ex::IOStreamReadError) << c.what;
    else
      EXPECT_THROW(SomeFunction::load(r.get()), ex::WrongArgumentException) << c.what;
  }
  // A record cut short is the stream read error.
  const Bytes whole = record(sig::tspline_TSplineFunc_V2, true, 1, {1e-7, 40, 0.5});
  // The last cut drops a single byte, so the check must hold up to the very end of the final
  // vector.
  for (std::size_t cut : {std::size_t(50), std::size_t(100), whole.size() - 1}) {
    const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    auto r = model::testing::reader(part);
    EXPECT_THROW(SomeFunction::load(r.get()), ex::IOStreamReadError) << cut;
  }
}

}  // namespace
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
