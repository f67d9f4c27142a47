/*
 * Checks piecewise-linear functions, over a triangulation and over sorted knots in one dimension,
 * for values, slopes, refusals and stored bytes. The triangulation tests start from a unit square
 * with the responses x0 + 2 x1 and 3 - x1; both are affine, so whichever triangle answers for a
 * point must give the same result, and the expected numbers follow by hand. Small helpers build
 * the models, turn a thrown exception into its message, and carry a function to bytes and back.
 * The storage tests compare the bytes saved before and after a reload, or write a record field by
 * field and load it. Each test builds its own objects, so the tests may run in any order.
 */
#include "tarn/pla/PLAFunction.h"

#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/pla/PLA1DFunction.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qv::k4core::linalg;
using qv::k4core::model::GradientFMajor;
using qv::k4core::model::GradientXMajor;
using qv::k4core::model::PLA1DFunction;
using qv::k4core::model::PLAFunction;
using qv::k4core::model::SomeFunction;
using qv::k4core::model::qhull::computeTransform;
using qv::k4core::model::qhull::Delaunay;
using qv::k4core::model::testing::Bytes;
using qv::k4core::model::testing::vec;
namespace ex = qv::toolbox::exception;
using Causality = SomeFunction::VariableCausality;
using Variability = SomeFunction::VariableVariability;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The unit square as two triangles 0 = (0,0) (1,0) (0,1) and 1 = (1,1) (0,1) (1,0),
// neighbours across the diagonal, optionally with the four hull edges joined to the
// centroid (0.5, 0.5), point 4.
std::shared_ptr<const Delaunay> square(bool projections) {
  // The centroid is in the point matrix in both variants; without projections no simplex refers to
  // row 4.
  Matrix p(5, 2);
  const double xy[5][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.5}};
  for (int i = 0; i < 5; ++i) p(i, 0) = xy[i][0], p(i, 1) = xy[i][1];
  // Vertex order matters: each triangle leads with the corner off the diagonal, so face 0, the one
  // opposite vertex 0, is the shared edge 1-2. The neighbour table below relies on this.
  std::vector<std::vector<int64_t>> rows = {{0, 1, 2}, {3, 2, 1}};
  // The centroid comes last in each added row. They follow the two real triangles, so those keep
  // the indices 0 and 1 that the neighbour table uses.
  if (projections) rows.insert(rows.end(), {{0, 2, 4}, {0, 1, 4}, {3, 1, 4}, {3, 2, 4}});
  const int64_t S = static_cast<int64_t>(rows.size());
  IndexMatrix simplices(S, 3), neighbors(2, 3);
  // Six values per simplex in two dimensions: a 2 x 2 matrix followed by the 2 coordinates of the
  // last vertex.
  Matrix transforms(S, 6);
  for (int64_t s = 0; s < S; ++s) {
    for (int64_t k = 0; k < 3; ++k) simplices(s, k) = rows[std::size_t(s)][std::size_t(k)];
    // Needs the points and this simplex's whole vertex row filled in first, as it reads both.
    computeTransform(simplices.rowPtr(s), p, transforms.rowPtr(s));
  }
  // Entry k is the simplex across the face opposite vertex k, and -1 marks a hull edge. The
  // projection simplices get no row here, so the table stays 2 x 3 even when there are six
  // simplices.
  const int64_t n[2][3] = {{1, -1, -1}, {0, -1, -1}};
  for (int s = 0; s < 2; ++s)
    for (int k = 0; k < 3; ++k) neighbors(s, k) = n[s][k];
  return std::make_shared<Delaunay>(Vector(2, 0.0), Vector(2, 1.0), simplices, neighbors, 2, transforms);
}

// Responses of x0 + 2 x1 and 3 - x1 at the square's points.
Matrix squareResponses() {
  // Row i belongs to point i of square(), so the two coordinate tables must stay in step. The
  // centroid row is (1.5, 2.5), on the same affine pieces as the corners, which is why models with
  // projections agree with those without.
  Matrix r(5, 2);
  const double xy[5][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.5}};
  for (int i = 0; i < 5; ++i) {
    r(i, 0) = xy[i][0] + 2 * xy[i][1];
    r(i, 1) = 3 - xy[i][1];
  }
  return r;
}

IndexVector indices(std::initializer_list<int64_t> v) {
  IndexVector out(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (const int64_t x : v) out[i++] = x;
  return out;
}

// Builds a function of `inputs` variables whose triangulation reads only those listed in
// `effective`; that list must have two entries, because the square is two-dimensional. The caller
// owns the result.
std::unique_ptr<SomeFunction> model(int64_t inputs, IndexVector effective, bool projections,
                                    Delaunay::SearchMode mode) {
  return std::unique_ptr<SomeFunction>(
      PLAFunction::create(inputs, effective, squareResponses(), square(projections), mode));
}

// Runs the call and returns the message attached to the exception, or what() when none is
// attached. A call that does not throw gives "no failure", which matches no expected text, so a
// lost check shows up as a mismatch. Exceptions of other types pass through and fail the test.
template <class F>
std::string messageOf(F call) {
  try {
    call();
  } catch (const ex::Exception& e) {
    const std::string* m = ex::attached<ex::TagMessage>(e);
    return m ? *m : std::string(e.what());
  }
  return "no failure";
}

// The buffer is declared before the writer so that it outlives it.
Bytes saved(const SomeFunction& f) {
  Bytes bytes;
  auto w = qv::k4core::model::testing::writer(bytes);
  f.save(w.get());
  return bytes;
}

// The caller owns the result. Exceptions from load are passed on, which the damaged-record test
// depends on.
std::unique_ptr<SomeFunction> loaded(const Bytes& bytes) {
  auto r = qv::k4core::model::testing::reader(bytes);
  return std::unique_ptr<SomeFunction>(SomeFunction::load(r.get()));
}

// Stricter than ==: 0.0 and -0.0 differ, while a NaN equals another with the same bits.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PLAFunction, InterpolatesInsideAndExtrapolatesByMode) {
  // Three inputs, the middle one constant: the triangulation reads inputs 0 and 2.
  const auto inside = model(3, indices({0, 2}), false, Delaunay::InsideOnly);
  const auto boundary = model(3, indices({0, 2}), false, Delaunay::Extrapolate);
  const auto projected = model(3, indices({0, 2}), true, Delaunay::Extrapolate);
  // The effective point is (0.25, 0.5), inside triangle 0 since 0.25 + 0.5 < 1, so f = (0.25 + 2 *
  // 0.5, 3 - 0.5) = (1.25, 2.5). The 7 would show up in the result if the constant input were
  // read.
  const double x[] = {0.25, 7, 0.5};
  double f[2], g[6], gx[6];
  for (const SomeFunction* m : {inside.get(), boundary.get(), projected.get()}) {
    ASSERT_TRUE(m->calc(x, 1, f, 1, g, 3, GradientFMajor));
    EXPECT_DOUBLE_EQ(f[0], 1.25);
    EXPECT_DOUBLE_EQ(f[1], 2.5);
    // One row of three slopes per output; the zeros in the middle belong to the constant input.
    const double want[] = {1, 0, 2, 0, 0, -1};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(g[i], want[i], 1e-15) << i;
    // The gradient alone is requested here. With inputs as the major index the step is the output
    // count, 2, so slope (output k, input i) moves from k * 3 + i to i * 2 + k; the values must be
    // identical, not just close.
    ASSERT_TRUE(m->calc(x, 1, nullptr, 0, gx, 2, GradientXMajor));
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i < 3; ++i) EXPECT_EQ(gx[i * 2 + k], g[k * 3 + i]);
  }
  // At a vertex the stored responses come back exactly.
  const double corner[] = {1, 0, 1};
  ASSERT_TRUE(inside->calc(corner, 1, f, 1, nullptr, 0, GradientFMajor));
  EXPECT_EQ(f[0], 3.0);
  // Outside: nothing in mode 0 (the whole gradient block NaN), the affine piece beyond.
  const double far[] = {2, 0, 2};
  EXPECT_FALSE(inside->calc(far, 1, f, 1, g, 3, GradientFMajor));
  EXPECT_TRUE(std::isnan(f[0]) && std::isnan(f[1]));
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isnan(g[i]));
  for (const SomeFunction* m : {boundary.get(), projected.get()}) {
    ASSERT_TRUE(m->calc(far, 1, f, 1, g, 3, GradientFMajor));
    EXPECT_NEAR(f[0], 6.0, 1e-13);
    EXPECT_NEAR(f[1], 1.0, 1e-13);
  }
  // Without outputs mode 0 still tells inside from outside; mode 1 answers at once.
  EXPECT_TRUE(inside->calc(x, 1, nullptr, 0, nullptr, 0, GradientFMajor));
  EXPECT_FALSE(inside->calc(far, 1, nullptr, 0, nullptr, 0, GradientFMajor));
  EXPECT_TRUE(boundary->calc(far, 1, nullptr, 0, nullptr, 0, GradientFMajor));
  // Strided input and output.
  const double strided[] = {0.25, -1, 7, -1, 0.5, -1};
  // The nines are sentinels: with an output step of 2, the slot between the two results must stay
  // untouched.
  double fs[4] = {9, 9, 9, 9};
  ASSERT_TRUE(inside->calc(strided, 2, fs, 2, nullptr, 0, GradientFMajor));
  EXPECT_DOUBLE_EQ(fs[0], 1.25);
  EXPECT_EQ(fs[1], 9.0);
  EXPECT_DOUBLE_EQ(fs[2], 2.5);
  // The constant input is reported as one the function does not depend on.
  EXPECT_EQ(inside->variableInfo(Causality::Input, 1).variability, Variability::Neglected);
  EXPECT_EQ(inside->variableInfo(Causality::Input, 2).variability, Variability::Continuous);
  EXPECT_EQ(inside->variableInfo(Causality::Output, 1).variability, Variability::Continuous);
  // A null input is refused by an exception, unlike a point outside, which is reported through the
  // return value.
  EXPECT_THROW(inside->calc(nullptr, 1, f, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
}

// Responses x0 + 2 x1 and 3 - x1: a NaN input leaves no simplex (everything NaN), an
// infinite one the limit of the affine piece in its direction (+-infinity for a non-zero
// slope, the finite value for a zero one) with that piece's slopes; the constant input
// is ignored, NaN or not.
TEST(PLAFunction, NaNAndInfiniteInputs) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const auto inside = model(3, indices({0, 2}), false, Delaunay::InsideOnly);
  const auto boundary = model(3, indices({0, 2}), false, Delaunay::Extrapolate);
  const auto projected = model(3, indices({0, 2}), true, Delaunay::Extrapolate);
  double f[2], g[6];
  for (const SomeFunction* m : {inside.get(), boundary.get(), projected.get()}) {
    const double unknown[] = {0.25, 7, nan};
    // A NaN input still returns true, even in the inside-only mode, where a point outside returns
    // false. Callers must look at the values to notice it.
    ASSERT_TRUE(m->calc(unknown, 1, f, 1, g, 3, GradientFMajor));
    EXPECT_TRUE(std::isnan(f[0]) && std::isnan(f[1]));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isnan(g[i])) << i;
    const double ignored[] = {0.25, nan, 0.5};
    ASSERT_TRUE(m->calc(ignored, 1, f, 1, nullptr, 0, GradientFMajor));
    EXPECT_DOUBLE_EQ(f[0], 1.25);
  }
  const double right[] = {inf, 0, 0.5};
  // Infinity counts as outside for this mode, so it fails like any far point instead of giving a
  // limit.
  EXPECT_FALSE(inside->calc(right, 1, f, 1, g, 3, GradientFMajor));
  EXPECT_TRUE(std::isnan(f[0]) && std::isnan(f[1]));
  for (const SomeFunction* m : {boundary.get(), projected.get()}) {
    ASSERT_TRUE(m->calc(right, 1, f, 1, g, 3, GradientFMajor));
    EXPECT_EQ(f[0], inf);
    EXPECT_NEAR(f[1], 2.5, 1e-13);  // 3 - x1 does not depend on x0
    // With three slopes per output, these are output 0 by input 0, output 0 by input 2, and output
    // 1 by input 2. They must stay finite although f[0] is infinite.
    EXPECT_NEAR(g[0], 1.0, 1e-13);
    EXPECT_NEAR(g[2], 2.0, 1e-13);
    EXPECT_NEAR(g[5], -1.0, 1e-13);
    // The second effective input goes to minus infinity: 0.25 + 2 * (-inf) is -inf and 3 - (-inf)
    // is +inf, so the sign follows each slope.
    const double down[] = {0.25, 0, -inf};
    ASSERT_TRUE(m->calc(down, 1, f, 1, nullptr, 0, GradientFMajor));
    EXPECT_EQ(f[0], -inf);
    EXPECT_EQ(f[1], inf);
  }
}

TEST(PLAFunction, SplitsOutputs) {
  const auto m = model(2, indices({0, 1}), false, Delaunay::InsideOnly);
  const auto& pla = dynamic_cast<const PLAFunction&>(*m);
  const double x[] = {0.25, 0.5};
  double f[3];
  // Without joining, each requested index gives its own function, in the order asked for: the
  // first one is output 1, worth 3 - 0.5 = 2.5.
  const auto single = pla.decomposeModelOutputs({1, 0}, false);
  ASSERT_EQ(single.size(), 2u);
  single[0]->calc(x, 1, f, 1, nullptr, 0, GradientFMajor);
  EXPECT_DOUBLE_EQ(f[0], 2.5);
  // Joining gives one function whose outputs follow the list, repeats included, so f holds (2.5,
  // 2.5, 1.25). This is why f has three slots.
  const auto joint = pla.decomposeModelOutputs({1, 1, 0}, true);
  ASSERT_EQ(joint.size(), 1u);
  EXPECT_EQ(joint[0]->sizeF(), 3);
  joint[0]->calc(x, 1, f, 1, nullptr, 0, GradientFMajor);
  EXPECT_DOUBLE_EQ(f[1], 2.5);
  EXPECT_DOUBLE_EQ(f[2], 1.25);
  EXPECT_EQ(pla.decomposeModelOutputs({0}, true)[0]->sizeF(), 1);
  // Index 2 equals the output count, the smallest value that the half-open range must refuse.
  EXPECT_EQ(messageOf([&] {
              pla.decomposeModelOutputs({0, 2}, false);
            }),
            "The output index requested (2) is out of valid bounds [0, 2).");
}

// Each case departs from a valid call in one respect, so the message shows which check fired.
TEST(PLAFunction, RefusesInconsistentParts) {
  const auto t = square(false);
  const Matrix r = squareResponses();
  struct Case {
    std::function<void()> run;
    const char* message;
  };
  const Case cases[] = {
      {[&] {
         PLAFunction::create(2, indices({0, 1}), r, nullptr, Delaunay::InsideOnly);
       },
       "NULL pointer to Delaunay triangulation data given."},
      {[&] {
         PLAFunction::create(2, indices({0, 1}), r, std::make_shared<Delaunay>(), Delaunay::InsideOnly);
       },
       "Invalid Delaunay triangulation data given."},
      {[&] {
         // Four rows would be enough for the triangulation; it is the missing columns that make
         // the matrix empty.
         PLAFunction::create(2, indices({0, 1}), Matrix(4, 0), t, Delaunay::InsideOnly);
       },
       "Empty responses matrix given."},
      {[&] {
         // All three indices are valid for three inputs, so only the clash with the
         // two-dimensional triangulation remains.
         PLAFunction::create(3, indices({0, 1, 2}), r, t, Delaunay::InsideOnly);
       },
       "The number of effective inputs does not conform Delaunay triangulation data given: 3 (expected 2)"},
      {[&] {
         // The triangles refer to points 0 to 3, so four rows are the minimum; the fifth row of
         // the usual responses is allowed.
         PLAFunction::create(2, indices({0, 1}), Matrix(3, 1, 0.0), t, Delaunay::InsideOnly);
       },
       "Responses matrix size does not conform Delaunay triangulation data given: 3 (at least 4 responses expected)"},
      {[&] {
         PLAFunction::create(2, indices({0, 5}), r, t, Delaunay::InsideOnly);
       },
       "Eeffective input index 5 is out of valid range [0 ... 2)"},
  };
  // Messages are compared in full, so a change of wording in the library has to be repeated here.
  for (const Case& c : cases) EXPECT_EQ(messageOf(c.run), c.message);
}

TEST(PLAFunction, StoredRecordsRoundTripAndOlderOnesConvert) {
  const auto m = model(3, indices({0, 2}), true, Delaunay::Extrapolate);
  const Bytes bytes = saved(*m);
  // Identifies the current record type and is looked for as plain text in the saved bytes.
  // Changing it would change what stored files look like.
  const std::string signature = "{7636386F-8CF4-4EBA-8345-0016703F8815}";
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), signature.begin(), signature.end()), bytes.end());
  const auto back = loaded(bytes);
  // Saving after a reload must reproduce every byte, which covers fields that have no accessor
  // checked below.
  EXPECT_EQ(saved(*back), bytes);
  const auto& b = dynamic_cast<const PLAFunction&>(*back);
  EXPECT_EQ(b.searchMode(), Delaunay::Extrapolate);
  EXPECT_EQ(b.sizeX(), 3);
  // Compared by bits, since a stored response must not pass through any rounding.
  for (int64_t i = 0; i < 5; ++i) EXPECT_TRUE(sameBits(b.responses()(i, 0), squareResponses()(i, 0)));

  // An older record: per-simplex affine pieces (slopes, then the constant) of the older
  // triangulation record, whose simplices the loader moves boundary-first.
  const double xy[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  Matrix p(4, 2);
  for (int i = 0; i < 4; ++i) p(i, 0) = xy[i][0], p(i, 1) = xy[i][1];
  const auto t = square(false);
  // Two simplices times two outputs gives four rows, grouped by simplex: rows 0 and 1 are the
  // outputs of simplex 0, rows 2 and 3 those of simplex 1.
  Matrix pieces(4, 3);
  // Simplex 0 carries 2 x0 + x1 + 1 and 1 - x0; simplex 1 another piece that only point
  // 3 (its own vertex) takes.
  const double rows[4][3] = {{2, 1, 1}, {-1, 0, 1}, {5, 5, 5}, {1, 1, 1}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) pieces(r, c) = rows[r][c];
  Bytes old;
  {
    // The writer lives only in this block, so it is gone before the bytes are loaded.
    auto f = qv::k4core::model::testing::writer(old);
    // The fields that follow carry no names, so their order and types are the format; they must be
    // written exactly as the loader reads them.
    qv::k4core::beginObjectSave(f.get(), "{91B4D5AC-CB36-4ED0-A3F1-F4CF2E5EFB52}");
    const int64_t inputs = 2;
    vex::qx::ifile::raw_save<int64_t>(f.get(), 1, &inputs);
    saveIndexVector(f.get(), indices({0, 1}));
    // The triangulation is a nested object with its own signature, placed between the input
    // indices and the affine pieces.
    qv::k4core::beginObjectSave(f.get(), "{9E4E3D67-ACA1-4754-9251-4BE68649FB23}");
    saveMatrix(f.get(), p);
    saveVector(f.get(), t->lowerBound());
    saveVector(f.get(), t->upperBound());
    const double pair[2] = {0, 0};
    vex::qx::ifile::raw_save<double>(f.get(), 2, pair);
    saveIndexMatrix(f.get(), t->simplices());
    saveIndexMatrix(f.get(), t->neighbors());
    saveMatrix(f.get(), Matrix(1, 1, 0.0));
    saveMatrix(f.get(), t->transforms());
    const int64_t count = 0;
    vex::qx::ifile::raw_save<int64_t>(f.get(), 1, &count);
    saveMatrix(f.get(), pieces);
  }
  const auto converted = loaded(old);
  const auto& c = dynamic_cast<const PLAFunction&>(*converted);
  EXPECT_EQ(c.searchMode(), Delaunay::InsideOnly);
  // The pieces evaluated at each corner: (1,0) gives 2 + 1 = 3 and 1 - 1 = 0, and (1,1) gives 5 +
  // 5 + 5 = 15 and 1 + 1 + 1 = 3. Points 1 and 2 belong to both simplices, and simplex 0 must
  // supply their values: simplex 1 would give 10 at (1,0).
  const double want[4][2] = {{1, 1}, {3, 0}, {2, 1}, {15, 3}};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 2; ++k) EXPECT_EQ(c.responses()(i, k), want[i][k]) << i << " " << k;
  // Converted once, stored in the current layout.
  EXPECT_EQ(saved(*loaded(saved(c))), saved(c));
}

TEST(PLA1DFunction, InterpolatesBetweenKnots) {
  // The tent of the issue: 0.75 at 0.75.
  Matrix y(5, 1);
  const double v[] = {0, 0.5, 1, 0.5, 0};
  for (int i = 0; i < 5; ++i) y(i, 0) = v[i];
  // The empty vector means no weights.
  std::unique_ptr<PLA1DFunction> tent(PLA1DFunction::create(1, 0, vec({0, 0.5, 1, 1.5, 2}), Vector(), y));
  struct Case {
    double x, value, slope;
    bool ok;
  };
  // At an interior knot the slope is the interval's to the right; at the last, the last.
  const Case cases[] = {{0.75, 0.75, 1, true},    {1.0, 1.0, -1, true},     {0, 0, 1, true},
                        {2, 0, -1, true},         {1.25, 0.75, -1, true},   {-1e-12, kNaN, kNaN, false},
                        {2.5, kNaN, kNaN, false}, {kNaN, kNaN, kNaN, false}};
  for (const Case& c : cases) {
    // Starting from 9 shows that a failed call writes NaN to both outputs instead of leaving them
    // alone.
    double f = 9, g = 9;
    EXPECT_EQ(tent->calc(&c.x, 1, &f, 1, &g, 1, GradientFMajor), c.ok) << c.x;
    // NaN never compares equal to itself, so it needs its own branch.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(f) && std::isnan(g)) << c.x;
    } else {
      EXPECT_EQ(f, c.value) << c.x;
      EXPECT_EQ(g, c.slope) << c.x;
    }
  }
}

TEST(PLA1DFunction, MergesAndSortsTheTrainingPoints) {
  // Two inputs, the model reading the second; points unsorted with a repeated x.
  Matrix y(4, 2);
  const double v[4][2] = {{4, 0}, {1, 1}, {2, 2}, {8, 3}};
  for (int i = 0; i < 4; ++i) y(i, 0) = v[i][0], y(i, 1) = v[i][1];
  // The points with x = 1 are rows 1 and 3, with weights 1 and 3. They merge into one knot holding
  // the weighted mean, (1 * 1 + 3 * 8) / 4 = 6.25 for the first output.
  std::unique_ptr<PLA1DFunction> weighted(PLA1DFunction::create(2, 1, vec({3, 1, 2, 1}), vec({1, 1, 1, 3}), y));
  ASSERT_EQ(weighted->knots().size, 3);
  EXPECT_EQ(weighted->knots()[0], 1.0);
  EXPECT_DOUBLE_EQ(weighted->values()(0, 0), (1 + 3 * 8) / 4.0);
  EXPECT_DOUBLE_EQ(weighted->values()(0, 1), (1 + 3 * 3) / 4.0);
  std::unique_ptr<PLA1DFunction> plain(PLA1DFunction::create(2, 1, vec({3, 1, 2, 1}), Vector(), y));
  // Without weights the repeated x takes the plain mean, (1 + 8) / 2 = 4.5. Sorting puts x = 3
  // last, so values()(2, 0) is the 4 from the first training row.
  EXPECT_DOUBLE_EQ(plain->values()(0, 0), 4.5);
  EXPECT_EQ(plain->values()(2, 0), 4.0);
  // The other input is ignored: the gradient block is 0 there in either layout.
  const double x[] = {99, 1.5};
  double f[2], g[4], gx[4];
  ASSERT_TRUE(plain->calc(x, 1, f, 1, g, 2, GradientFMajor));
  ASSERT_TRUE(plain->calc(x, 1, nullptr, 0, gx, 2, GradientXMajor));
  // Halfway between the knots 1 and 2, with values 4.5 and 2: the mean is 3.25 and the slope is 2
  // - 4.5 = -2.5.
  EXPECT_DOUBLE_EQ(f[0], 3.25);
  EXPECT_EQ(g[0], 0.0);
  EXPECT_EQ(g[2], 0.0);
  EXPECT_DOUBLE_EQ(g[1], -2.5);
  EXPECT_EQ(gx[2], g[1]);
  EXPECT_EQ(gx[3], g[3]);
  EXPECT_EQ(plain->variableInfo(Causality::Input, 0).variability, Variability::Neglected);
  // A single knot: its values there with a NaN slope, NaN elsewhere.
  std::unique_ptr<PLA1DFunction> one(PLA1DFunction::create(2, 0, vec({2, 2}), Vector(), y.subarray(0, 1, 0, 1)));
  const double at[] = {2, 5};
  ASSERT_TRUE(one->calc(at, 1, f, 1, g, 2, GradientFMajor));
  EXPECT_EQ(f[0], 2.5);
  // One knot leaves no interval to take a slope from, but the ignored input still has slope 0.
  EXPECT_TRUE(std::isnan(g[0]));
  EXPECT_EQ(g[1], 0.0);
  const auto parts = plain->decomposeModelOutputs({1}, true);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]->sizeF(), 1);
}

TEST(PLA1DFunction, RefusesBadTrainingData) {
  const Matrix y(2, 1, 1.0);
  struct Case {
    std::function<void()> run;
    const char* message;
  };
  // Some cases would fail more than one check, so the expected message also fixes the order: zero
  // inputs are reported before the index range, and empty data before a count mismatch.
  const Case cases[] = {
      {[&] {
         PLA1DFunction::create(0, 0, vec({0, 1}), Vector(), y);
       },
       "Zero function input size requested."},
      {[&] { PLA1DFunction::create(1, 0, Vector(), Vector(), y); }, "Empty data given"},
      {[&] {
         PLA1DFunction::create(2, 2, vec({0, 1}), Vector(), y);
       },
       "Effective input index 2 is out of valid range [0, 2)"},
      {[&] {
         PLA1DFunction::create(1, 0, vec({0, 1, 2}), Vector(), y);
       },
       "The number of input points differs from the number of output points: 3 != 2"},
      {[&] {
         PLA1DFunction::create(1, 0, vec({0, 1}), vec({1}), y);
       },
       "The number of input points differs from the number of points weights: 2 != 1"},
      {[&] {
         // The message names the offending point by its zero-based position in the given data.
         PLA1DFunction::create(1, 0, vec({0, kNaN}), Vector(), y);
       },
       "Invalid input value (NaN) of point 1 given"},
  };
  for (const Case& c : cases) EXPECT_EQ(messageOf(c.run), c.message);
}

TEST(PLA1DFunction, StoredRecordHasItsExactLayout) {
  Matrix y(2, 1);
  y(0, 0) = 0;
  y(1, 0) = 2;
  std::unique_ptr<PLA1DFunction> f(PLA1DFunction::create(1, 0, vec({0, 1}), Vector(), y));
  const Bytes bytes = saved(*f);
  // Pins the record size, so a field added, dropped or resized in the stored layout fails here.
  EXPECT_EQ(bytes.size(), 112u);
  const auto back = loaded(bytes);
  EXPECT_EQ(saved(*back), bytes);
  const double x = 0.25;
  double v = 0;
  back->calc(&x, 1, &v, 1, nullptr, 0, GradientFMajor);
  // Between (0, 0) and (1, 2), x = 0.25 gives 0.25 * 2 = 0.5.
  EXPECT_EQ(v, 0.5);
  // Knots out of order in a stored record are damaged data.
  Bytes bad;
  {
    auto w = qv::k4core::model::testing::writer(bad);
    qv::k4core::beginObjectSave(w.get(), "{B4FB428B-291A-43B2-AC77-6BC078D4E689}");
    const int64_t header[2] = {1, 0};
    vex::qx::ifile::raw_save<int64_t>(w.get(), 2, header);
    // Two knots match the two rows of y, so the descending order is the only thing wrong. Unlike
    // create, which sorts its points, loading must refuse them.
    saveVector(w.get(), vec({1, 0}));
    saveMatrix(w.get(), y);
  }
  EXPECT_THROW(loaded(bad), ex::IOStreamReadError);
}

}  // namespace
