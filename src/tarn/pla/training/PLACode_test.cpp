// The generated C99, Octave and C# code of the piecewise-linear models, compiled and run by
// the outside tools against the library: inside simplices, on shared faces and at
// vertices, outside the hull (no value, or extrapolated through boundary or projection
// simplices), beyond the bounding box; and the one-input models at and between knots and
// outside them.

#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/hda/HdaCodeChecks.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/pla/PLA1DFunction.h"
#include "tarn/pla/PLAFunction.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using HDA2::testing::CodeCase;
using HDA2::testing::Values;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;
using qhull::Delaunay;

IndexVector indices(std::initializer_list<int64_t> v) {
  IndexVector out(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (const int64_t x : v) out[i++] = x;
  return out;
}

// n random points in [0, 1]^d and outputs 1 + sum_j (j + 1) x_j ... (one per output, each
// with its own slopes), triangulated.
struct Built {
  // Shared ownership lets plaCases build several models over one triangulation, and lets those
  // models outlast the local Built objects when the case list is returned.
  std::shared_ptr<const Delaunay> t;
  // For build() this is the matrix that Delaunay::create hands back beside the triangulation, not
  // the raw outputs; the models are created from it.
  Matrix responses;
  // The entries of t->simplices() serve as row numbers here, so the rows must stay in the order in
  // which they were triangulated.
  Matrix points;
};

// The outputs are quadratic in the inputs, so neighbouring simplices in general carry different
// planes and picking a wrong simplex shows up in the value. For d = 2 and k = 1 the point (0.5,
// 0.5) gets 2 + 2 * 0.25 + 3 * 0.25 = 3.25. The fixed seed repeats the same sample in each test.
Built build(int64_t n, int64_t d, int64_t outputs, bool extrapolation, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Matrix p(n, d), y(n, outputs);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < d; ++j) p(i, j) = u(gen);
    for (int64_t k = 0; k < outputs; ++k) {
      double v = 1 + k;
      for (int64_t j = 0; j < d; ++j) v += (j + 1 + k) * p(i, j) * p(i, j);
      y(i, k) = v;
    }
  }
  qhull::DelaunaySettings settings;
  settings.extrapolation = extrapolation;
  auto built = Delaunay::create(p, y, Vector(), settings);
  return {std::shared_ptr<const Delaunay>(std::move(built.first)), built.second, p};
}

// Points of every kind for a model whose triangulation coordinates are the inputs listed.
std::vector<Values> pointsFor(const Built& b, int64_t inputs, const IndexVector& effective, unsigned seed) {
  std::mt19937_64 gen(seed);
  // The sample lies in [0, 1], so a range of -0.3 to 1.3 puts some coordinates within it and some
  // up to 0.3 beyond. With two inputs about 39% of the draws (0.625 squared) fall inside the unit
  // square.
  std::uniform_real_distribution<double> u(-0.3, 1.3);
  const int64_t d = b.points.cols;
  std::vector<Values> coordinates;
  for (int i = 0; i < 12; ++i) {
    Values x(static_cast<std::size_t>(d));
    for (auto& v : x) v = u(gen);
    coordinates.push_back(x);
  }
  // Training points (vertices), midpoints of simplex edges (faces), centroids, far points.
  for (int64_t s = 0; s < std::min<int64_t>(b.t->neighbors().rows, 4); ++s) {
    // The loop is bounded by the rows of neighbors(), not of simplices(), because a triangulation
    // with projection simplices has more rows in the latter. The centroid is the mean of the d + 1
    // vertices; the midpoint joins the first two, which for d = 2 puts it on a side of the
    // triangle.
    Values centre(static_cast<std::size_t>(d), 0.0), mid(static_cast<std::size_t>(d));
    for (int64_t k = 0; k <= d; ++k)
      for (int64_t j = 0; j < d; ++j) centre[std::size_t(j)] += b.points(b.t->simplices()(s, k), j) / double(d + 1);
    for (int64_t j = 0; j < d; ++j)
      mid[std::size_t(j)] = (b.points(b.t->simplices()(s, 0), j) + b.points(b.t->simplices()(s, 1), j)) / 2;
    coordinates.push_back(centre);
    coordinates.push_back(mid);
  }
  for (int64_t i = 0; i < 3; ++i) {
    Values x(static_cast<std::size_t>(d));
    for (int64_t j = 0; j < d; ++j) x[std::size_t(j)] = b.points(i, j);
    coordinates.push_back(x);
  }
  // Both points lie far outside the unit cube in every coordinate, one above and one below it.
  coordinates.push_back(Values(static_cast<std::size_t>(d), 5.0));
  coordinates.push_back(Values(static_cast<std::size_t>(d), -3.0));
  std::vector<Values> points;
  for (const Values& c : coordinates) {
    // Inputs that the triangulation does not use keep 0.125. With three inputs and effective = {2,
    // 0}, the coordinates (a, b) become the model input (b, 0.125, a), so generated code that
    // mixes up the input order gives different values.
    Values x(static_cast<std::size_t>(inputs), 0.125);
    for (int64_t j = 0; j < d; ++j) x[std::size_t(effective[j])] = c[std::size_t(j)];
    points.push_back(x);
  }
  return points;
}

// The seed of the evaluation points is the same for each case, so two cases over the same Built
// and inputs differ only in the search mode.
CodeCase plaCase(const char* name, const Built& b, int64_t inputs, const IndexVector& effective,
                 Delaunay::SearchMode mode) {
  std::shared_ptr<SomeFunction> m(PLAFunction::create(inputs, effective, b.responses, b.t, mode));
  return {name, m, pointsFor(b, inputs, effective, 11)};
}

// A triangulation with a flat simplex: the unit square's lower triangle, and the
// collinear (0.5, 0.5), (0, 1), (1, 0) beside it.
Built flat() {
  Matrix p(4, 2);
  const double xy[4][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0.5}};
  for (int i = 0; i < 4; ++i) p(i, 0) = xy[i][0], p(i, 1) = xy[i][1];
  linalg::IndexMatrix simplices(2, 3), neighbors(2, 3);
  // Column k of the neighbours belongs to the side opposite vertex k. Vertex 0 of the first
  // simplex and vertex 3 of the second both face the diagonal from (1, 0) to (0, 1), so each lists
  // the other in column 0; -1 marks a side with nothing beyond it.
  const int64_t s[2][3] = {{0, 1, 2}, {3, 2, 1}}, n[2][3] = {{1, -1, -1}, {0, -1, -1}};
  Matrix transforms(2, 6);
  for (int r = 0; r < 2; ++r) {
    for (int k = 0; k < 3; ++k) simplices(r, k) = s[r][k], neighbors(r, k) = n[r][k];
    qhull::computeTransform(simplices.rowPtr(r), p, transforms.rowPtr(r));
  }
  Matrix y(4, 1);
  // The outputs are linear, x - 3y, giving 0, 1, -3 and -1. The last is also the mean of the two
  // diagonal ends, so the flat simplex agrees with the plane of the lower triangle.
  for (int i = 0; i < 4; ++i) y(i, 0) = xy[i][0] - 3 * xy[i][1];
  return {std::make_shared<Delaunay>(Vector(2, 0.0), Vector(2, 1.0), simplices, neighbors, 2, transforms), y, p};
}

std::vector<CodeCase> plaCases() {
  const Built plain = build(30, 2, 1, false, 1), projected = build(30, 2, 2, true, 2);
  const Built wide = build(12, 2, 5, false, 3), five = build(40, 5, 1, true, 4);
  const Built degenerate = flat();
  // The plain triangulation is used in both search modes, so extrapolation is also exercised
  // without projection simplices. The flat case must stay last, since the extra points below are
  // added through cases.back().
  std::vector<CodeCase> cases = {
      plaCase("inside only", plain, 2, indices({0, 1}), Delaunay::InsideOnly),
      plaCase("extrapolated at the hull", plain, 2, indices({0, 1}), Delaunay::Extrapolate),
      plaCase("projection simplices, a constant input", projected, 3, indices({2, 0}), Delaunay::Extrapolate),
      plaCase("five outputs", wide, 2, indices({0, 1}), Delaunay::InsideOnly),
      plaCase("five inputs", five, 5, indices({0, 1, 2, 3, 4}), Delaunay::Extrapolate),
      plaCase("five inputs inside only", five, 6, indices({0, 1, 2, 3, 5}), Delaunay::InsideOnly),
      plaCase("a flat simplex", degenerate, 2, indices({0, 1}), Delaunay::InsideOnly),
  };
  // Confirms that the extrapolating build really added simplices beyond those with neighbours;
  // without them the projection case would only repeat the ordinary search.
  EXPECT_GT(projected.t->simplices().rows, projected.t->neighbors().rows);
  // Just across the diagonal from the lower triangle into the flat simplex.
  cases.back().points.push_back({0.5 + 1e-9, 0.5});
  // Here x + y = 1.0001, about 7.1e-5 past the diagonal and 100000 times further out than the
  // point before it.
  cases.back().points.push_back({0.5 + 1e-4, 0.5});
  return cases;
}

std::vector<CodeCase> oneInputCases() {
  // Output k at knot x is sin(3x + k) + k, so the columns differ in shape as well as in offset: at
  // x = 0.5 the second output is sin(2.5) + 1, about 1.598.
  auto make = [](int64_t inputs, int64_t e, const Vector& x, int64_t outputs) {
    Matrix y(x.size, outputs);
    for (int64_t i = 0; i < x.size; ++i)
      for (int64_t k = 0; k < outputs; ++k) y(i, k) = std::sin(3 * x[i] + k) + k;
    return std::shared_ptr<SomeFunction>(PLA1DFunction::create(inputs, e, x, Vector(), y));
  };
  // Moves only input e through the listed values and holds the others at 0.5.
  auto along = [](int64_t inputs, int64_t e, std::initializer_list<double> at) {
    std::vector<Values> points;
    for (const double v : at) {
      Values p(static_cast<std::size_t>(inputs), 0.5);
      p[std::size_t(e)] = v;
      points.push_back(p);
    }
    return points;
  };
  const Vector knots = testing::vec({0, 0.5, 1.25, 2, 3});
  // Covers the five knots themselves, the gaps between them at 0.2, 0.9 and 2.5, and one point
  // beyond each end.
  const std::initializer_list<double> at = {-1, 0, 0.2, 0.5, 0.9, 1.25, 2, 2.5, 3, 3.5};
  // The first and last entries are picked by position in the tests below, so new cases belong
  // between them. In the last one the gap 1e-310 is subnormal and its reciprocal overflows to
  // infinity, while 5e-311 asks for a value halfway across that gap.
  return {{"one output", make(1, 0, knots, 1), along(1, 0, at)},
          {"two outputs of three inputs", make(3, 1, knots, 2), along(3, 1, at)},
          {"five outputs", make(2, 1, knots, 5), along(2, 1, at)},
          {"one knot", make(2, 1, testing::vec({0.5}), 1), along(2, 1, {0.4, 0.5, 0.6})},
          {"one knot, two outputs", make(2, 0, testing::vec({0.5}), 2), along(2, 0, {0.5, 0.6})},
          {"knots closer than the smallest normal number", make(1, 0, testing::vec({0, 1e-310, 1}), 2),
           along(1, 0, {0, 5e-311, 1e-310, 0.5, 1})}};
}

TEST(PLACode, C99ReproducesTheLibrary) { HDA2::testing::expectC99Reproduces(plaCases()); }
TEST(PLACode, OctaveReproducesTheLibrary) { HDA2::testing::expectOctaveReproduces(plaCases()); }
TEST(PLACode, CSharpReproducesTheLibrary) { HDA2::testing::expectCSharpReproduces(plaCases()); }
TEST(PLA1DCode, C99ReproducesTheLibrary) { HDA2::testing::expectC99Reproduces(oneInputCases()); }
TEST(PLA1DCode, OctaveReproducesTheLibrary) { HDA2::testing::expectOctaveReproduces(oneInputCases()); }
TEST(PLA1DCode, CSharpReproducesTheLibrary) { HDA2::testing::expectCSharpReproduces(oneInputCases()); }

TEST(PLACode, WritesCSharpOnlyAndItsOwnWriters) {
  const std::vector<CodeCase> cases = {plaCases()[0], oneInputCases()[0]};
  // Both kinds of model must refuse the recording generator before making any call on it, and
  // refuse a writer built with 5, although the scaling test below writes through one built with 2.
  for (const CodeCase& c : cases) {
    testing::RecordingCSharpGenerator generator;
    generator.languageCode = 2;
    try {
      dynamic_cast<const AlienableFunction&>(*c.model).exportModel(generator);
      ADD_FAILURE() << "exported";
    } catch (const toolbox::exception::NotImplementedException& e) {
      EXPECT_EQ("The model supports export to C# only.",
                toolbox::exception::attachedDetailOrEmpty(e, toolbox::exception::Detail::Message));
    }
    EXPECT_TRUE(generator.calls.empty());
    testing::RecordingHRFWriter other("model", 5);
    EXPECT_THROW(c.model->writeHRF(other), toolbox::exception::NotImplementedException);
  }
}

// Multiplying by 1 / dX would overflow for the 1e-310 gap, so that model must call the scaling
// helper for its two outputs, while ordinary knots must keep the plain division and not mention
// the helper.
TEST(PLACode, SafeScalingOnlyForExtremeKnots) {
  const auto cases = oneInputCases();
  testing::RecordingHRFWriter ordinary("model", 2), tiny("model", 2);
  cases[0].model->writeHRF(ordinary);
  cases.back().model->writeHRF(tiny);
  EXPECT_EQ(ordinary.body.find("aux_drscl"), std::string::npos);
  EXPECT_NE(ordinary.body.find(" / dX;"), std::string::npos);
  EXPECT_NE(tiny.body.find("aux_drscl(2, dX, gradF+0 * nextDX, nextDF);"), std::string::npos) << tiny.body;
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
