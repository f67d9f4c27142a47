#include "tarn/pla/Delaunay.h"

#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "linalg/lapack/Lapack.h"
#include "linalg/ParallelLoop.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/pla/PLAFunction.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace qv::k4core::linalg;
using qv::k4core::model::qhull::computeTransform;
using qv::k4core::model::qhull::Delaunay;
using qv::k4core::model::qhull::orderBoundaryFirst;
namespace ex = qv::toolbox::exception;

namespace {

constexpr double kTol = Delaunay::kTolerance;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

Matrix pointsOf(const std::vector<std::vector<double>>& rows) {
  Matrix p(static_cast<int64_t>(rows.size()), static_cast<int64_t>(rows[0].size()));
  for (int64_t i = 0; i < p.rows; ++i)
    for (int64_t j = 0; j < p.cols; ++j) p(i, j) = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  return p;
}

// A triangulation of the given points from its simplex rows: the first `regular` rows are
// the regular simplices, whose neighbours (across the face opposite each vertex) are found
// by brute force; boundary simplices must come first. The bounds cover every point but
// the projection simplices' last one.
Delaunay triangulation(const Matrix& points, const std::vector<std::vector<int64_t>>& rows, int64_t regular,
                       int64_t boundingPoints) {
  const int64_t d = points.cols, S = static_cast<int64_t>(rows.size());
  IndexMatrix simplices(S, d + 1), neighbors(regular, d + 1);
  Matrix transforms(S, d * (d + 1));
  for (int64_t s = 0; s < S; ++s) {
    for (int64_t k = 0; k <= d; ++k) simplices(s, k) = rows[static_cast<std::size_t>(s)][static_cast<std::size_t>(k)];
    computeTransform(simplices.rowPtr(s), points, transforms.rowPtr(s));
  }
  int64_t boundary = 0;
  for (int64_t s = 0; s < regular; ++s)
    for (int64_t k = 0; k <= d; ++k) {
      neighbors(s, k) = -1;
      for (int64_t o = 0; o < regular && neighbors(s, k) < 0; ++o) {
        if (o == s) continue;
        int64_t shared = 0;
        for (int64_t a = 0; a <= d; ++a)
          for (int64_t b = 0; b <= d; ++b)
            if (a != k && simplices(s, a) == simplices(o, b)) ++shared;
        if (shared == d) neighbors(s, k) = o;
      }
      if (neighbors(s, k) < 0) boundary = s + 1;
    }
  Vector lo(d), hi(d);
  for (int64_t j = 0; j < d; ++j) {
    lo[j] = hi[j] = points(0, j);
    for (int64_t i = 1; i < boundingPoints; ++i) {
      lo[j] = std::min(lo[j], points(i, j));
      hi[j] = std::max(hi[j], points(i, j));
    }
  }
  return Delaunay(lo, hi, simplices, neighbors, std::max<int64_t>(boundary, 1), transforms);
}

// A k x k grid of squares over the unit square, each split into two triangles, the
// boundary simplices first (keeping the order within each group).
Delaunay squaresGrid(int k) {
  std::vector<std::vector<double>> pts;
  for (int j = 0; j <= k; ++j)
    for (int i = 0; i <= k; ++i) pts.push_back({double(i) / k, double(j) / k});
  const Matrix p = pointsOf(pts);
  auto id = [&](int i, int j) { return int64_t(j * (k + 1) + i); };
  std::vector<std::vector<int64_t>> rows;
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) {
      rows.push_back({id(i, j), id(i + 1, j), id(i, j + 1)});
      rows.push_back({id(i + 1, j + 1), id(i, j + 1), id(i + 1, j)});
    }
  std::vector<std::vector<int64_t>> ordered;
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t s = 0; s < rows.size(); ++s) {
      const int i = int(s / 2 % k), j = int(s / 2 / k);
      const bool onHull = (s % 2 == 0) ? (i == 0 || j == 0) : (i == k - 1 || j == k - 1);
      if (onHull == (pass == 0)) ordered.push_back(rows[s]);
    }
  return triangulation(p, ordered, static_cast<int64_t>(ordered.size()), p.rows);
}

// The unit square as two triangles, 0 = (0,0) (1,0) (0,1) and 1 = (1,1) (0,1) (1,0); with
// projections, the four hull edges joined to the centroid (0.5, 0.5) follow.
Delaunay square(bool projections) {
  const Matrix p = pointsOf({{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.5}});
  std::vector<std::vector<int64_t>> rows = {{0, 1, 2}, {3, 2, 1}};
  if (projections) rows.insert(rows.end(), {{0, 2, 4}, {0, 1, 4}, {3, 1, 4}, {3, 2, 4}});
  return triangulation(p, rows, 2, 4);
}

// f(x) = x0 + 2 x1 at the square's vertices.
const double kVertexValues[] = {0, 1, 2, 3, 1.5};

double interpolate(const Delaunay& t, int64_t s, const double* x) {
  double c[3];
  t.barycentric_coords(s, x, 1, c, 1);
  double v = 0.0;
  for (int k = 0; k < 3; ++k) v += c[k] * kVertexValues[t.simplices()(s, k)];
  return v;
}

template <class F>
std::string messageOf(F call) {
  try {
    call();
  } catch (const ex::Exception& e) {
    return *ex::attached<ex::TagMessage>(e);
  }
  return "no failure";
}

}  // namespace

TEST(Delaunay, CoordinatesAndGradientReproduceALinearFunction) {
  const Delaunay t = square(false);
  EXPECT_EQ(t.dimension(), 2);
  EXPECT_EQ(t.pointCount(), 4);
  EXPECT_EQ(t.boundaryCount(), 2);
  const double x[] = {0.25, 0.5};
  ASSERT_EQ(t.find_simplex(x, 1, Delaunay::InsideOnly, kTol), 0);
  double c[3];
  ASSERT_TRUE(t.barycentric_coords(0, x, 1, c, 1));
  EXPECT_NEAR(c[0], 0.25, 1e-15);
  EXPECT_NEAR(c[1], 0.25, 1e-15);
  EXPECT_NEAR(c[2], 0.5, 1e-15);
  EXPECT_NEAR(interpolate(t, 0, x), 1.25, 1e-15);

  // Coordinate-major gradient with a row stride: rows sum to zero, and the gradient of f
  // is (1, 2) in both simplices.
  for (int64_t s = 0; s < 2; ++s) {
    double g[3 * 4];
    ASSERT_TRUE(t.barycentric_gradient(s, x, 1, g, 4, 2));
    for (int j = 0; j < 2; ++j) {
      double sum = 0.0, df = 0.0;
      for (int k = 0; k < 3; ++k) {
        sum += g[k * 4 + j * 2];
        df += g[k * 4 + j * 2] * kVertexValues[t.simplices()(s, k)];
      }
      EXPECT_NEAR(sum, 0.0, 1e-15);
      EXPECT_NEAR(df, j + 1.0, 1e-14);
    }
  }
  // Strided input.
  const double strided[] = {0.25, -7, 0.5};
  EXPECT_EQ(t.find_simplex(strided, 2, Delaunay::InsideOnly, kTol), 0);
  double c2[6];
  t.barycentric_coords(0, strided, 2, c2, 2);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(c2[2 * k], c[k]);
}

TEST(Delaunay, SearchFindsTheLowestSimplexOrNone) {
  const Delaunay plain = square(false), projected = square(true);
  struct Case {
    const char* what;
    const Delaunay* t;
    double x0, x1;
    Delaunay::SearchMode mode;
    int64_t want;
  };
  const Case cases[] = {
      {"inside the first", &plain, 0.2, 0.3, Delaunay::InsideOnly, 0},
      {"inside the second", &plain, 0.75, 0.75, Delaunay::InsideOnly, 1},
      {"on the shared face", &plain, 0.5, 0.5, Delaunay::InsideOnly, 0},
      {"a vertex of the second only", &plain, 1, 1, Delaunay::InsideOnly, 1},
      {"a shared vertex", &plain, 1, 0, Delaunay::InsideOnly, 0},
      {"outside the box", &plain, 2, 2, Delaunay::InsideOnly, -1},
      {"outside the box by less than the tolerance", &plain, 1 + 1e-15, 0.5, Delaunay::InsideOnly, 1},
      {"outside the box by more than the tolerance", &plain, 1 + 1e-9, 0.5, Delaunay::InsideOnly, -1},
      {"NaN coordinate", &plain, kNaN, 0.5, Delaunay::InsideOnly, 0},
      // Without projection simplices the boundary simplex met is extrapolated.
      {"extrapolated at the hull", &plain, 2, 2, Delaunay::Extrapolate, 1},
      {"extrapolated below", &plain, 0.5, -1, Delaunay::Extrapolate, 0},
      // With them, beyond each hull edge lies the cone from the centroid.
      {"beyond the lower edge", &projected, 0.5, -1, Delaunay::Extrapolate, 3},
      {"beyond the left edge", &projected, -1, 0.5, Delaunay::Extrapolate, 2},
      {"beyond the right edge", &projected, 3, 0.5, Delaunay::Extrapolate, 4},
      {"beyond the upper edge", &projected, 0.5, 5, Delaunay::Extrapolate, 5},
      {"inside with projections", &projected, 0.75, 0.75, Delaunay::Extrapolate, 1},
      {"outside the hull in mode 0", &projected, 0.5, -1, Delaunay::InsideOnly, -1},
  };
  for (const Case& c : cases) {
    const double x[] = {c.x0, c.x1};
    EXPECT_EQ(c.t->find_simplex(x, 1, c.mode, kTol), c.want) << c.what;
    // The same simplex with the coordinates barycentric_coords gives there, bit for bit,
    // from a strided point too; nothing written without a simplex.
    const double strided[] = {c.x0, 9, c.x1};
    double got[3] = {-5, -5, -5}, want[3];
    EXPECT_EQ(c.t->locate(strided, 2, c.mode, kTol, got), c.want) << c.what;
    if (c.want < 0) {
      for (const double v : got) EXPECT_EQ(v, -5.0) << c.what;
      continue;
    }
    c.t->barycentric_coords(c.want, x, 1, want, 1);
    EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << c.what;
  }
  // Extrapolation through a boundary simplex: (2, 2) gives 6 for x0 + 2 x1.
  const double far[] = {2, 2};
  EXPECT_NEAR(interpolate(plain, 1, far), 6.0, 1e-14);
  // Through a projection simplex the centroid's weight is not positive.
  double c[3];
  const double below[] = {0.5, -1};
  projected.barycentric_coords(3, below, 1, c, 1);
  EXPECT_LE(c[2], kTol);
}

TEST(Delaunay, ScanGivesTheLowestIndexOnAnyNumberOfThreads) {
  // A 12 x 12 grid of squares, each split into two triangles, searched at points on its
  // faces and vertices (many simplices hold each): the result is the lowest simplex whose
  // coordinates all lie within the tolerance, on one thread and on eight.
  const int k = 12;
  const Delaunay t = squaresGrid(k);
  auto naive = [&](const double* x) {
    for (int64_t s = 0; s < t.simplices().rows; ++s) {
      double c[3];
      t.barycentric_coords(s, x, 1, c, 1);
      if (c[0] >= -kTol && c[1] >= -kTol && c[2] >= -kTol && c[0] <= 1 + kTol && c[1] <= 1 + kTol && c[2] <= 1 + kTol)
        return s;
    }
    return int64_t(-1);
  };
  std::vector<int64_t> one, eight, want;
  const int m = 2 * k;
  for (const int threads : {1, 8}) {
    details::setThreadsNumber(threads);
    for (int j = 0; j <= m; ++j)
      for (int i = 0; i <= m; ++i) {
        const double x[] = {double(i) / m, double(j) / m};
        (threads == 1 ? one : eight).push_back(t.find_simplex(x, 1, Delaunay::InsideOnly, kTol));
        if (threads == 1) want.push_back(naive(x));
      }
  }
  details::setThreadsNumber(0);
  EXPECT_EQ(one, want);
  EXPECT_EQ(eight, want);
}

TEST(PLAFunction, BatchGivesEveryPointTheValueOfItsLowestSimplex) {
  // A 38 x 38 grid of squares (2888 triangles, tables large enough for the batch to visit
  // the points region by region) with two outputs at its vertices, read from inputs 2 and
  // 0 of three. The points, shuffled: a lattice at half the grid's step (vertices, points
  // on the edges and diagonals that several triangles share), random ones, points outside
  // the hull within and beyond the box, one with a NaN coordinate.
  const int k = 38;
  const auto t = std::make_shared<const Delaunay>(squaresGrid(k));
  const int64_t P = (k + 1) * (k + 1);
  auto vertex = [&](int64_t v, int j) { return double(j == 0 ? v % (k + 1) : v / (k + 1)) / k; };
  Matrix y(P, 2);
  for (int64_t v = 0; v < P; ++v) {
    y(v, 0) = std::sin(3 * vertex(v, 0)) + std::cos(5 * vertex(v, 1));
    y(v, 1) = std::exp(vertex(v, 0) - 2 * vertex(v, 1)) + 0.1;
  }
  IndexVector effective(2);
  effective[0] = 2;
  effective[1] = 0;
  const std::unique_ptr<qv::k4core::model::SomeFunction> model(
      qv::k4core::model::PLAFunction::create(3, effective, y, t, Delaunay::InsideOnly));

  std::vector<std::vector<double>> points;
  for (int j = 0; j <= 2 * k; ++j)
    for (int i = 0; i <= 2 * k; ++i) points.push_back({double(i) / (2 * k), double(j) / (2 * k)});
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(0, 1);
  for (int n = 0; n < 3000; ++n) points.push_back({u(gen), u(gen)});
  const std::vector<std::vector<double>> outside = {{-0.1, 0.5}, {0.5, 1 + 1e-9}, {1.5, 0.5}, {-3, -3}, {kNaN, 0.5}};
  points.insert(points.end(), outside.begin(), outside.end());
  std::shuffle(points.begin(), points.end(), gen);
  const int64_t count = static_cast<int64_t>(points.size()), ldX = 4;
  std::vector<double> x(static_cast<std::size_t>(count * ldX), 99.0);
  for (int64_t p = 0; p < count; ++p) {
    x[std::size_t(p * ldX + 2)] = points[std::size_t(p)][0];
    x[std::size_t(p * ldX)] = points[std::size_t(p)][1];
  }

  // The lowest triangle whose coordinates all lie within the tolerance, and the value
  // from coordinates solved afresh from its vertices.
  auto lowest = [&](const double* z) {
    for (int64_t s = 0; s < t->simplices().rows; ++s) {
      double c[3];
      t->barycentric_coords(s, z, 1, c, 1);
      if (c[0] >= -kTol && c[1] >= -kTol && c[2] >= -kTol && c[0] <= 1 + kTol && c[1] <= 1 + kTol && c[2] <= 1 + kTol)
        return s;
    }
    return int64_t(-1);
  };
  auto solved = [&](int64_t s, const double* z, int64_t out) {
    const int64_t a = t->simplices()(s, 0), b = t->simplices()(s, 1), c = t->simplices()(s, 2);
    const double e00 = vertex(a, 0) - vertex(c, 0), e01 = vertex(b, 0) - vertex(c, 0);
    const double e10 = vertex(a, 1) - vertex(c, 1), e11 = vertex(b, 1) - vertex(c, 1);
    const double r0 = z[0] - vertex(c, 0), r1 = z[1] - vertex(c, 1), det = e00 * e11 - e01 * e10;
    const double la = (r0 * e11 - e01 * r1) / det, lb = (e00 * r1 - e10 * r0) / det;
    return la * y(a, out) + lb * y(b, out) + (1 - la - lb) * y(c, out);
  };
  auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };

  for (const int threads : {1, 8}) {
    details::setThreadsNumber(threads);
    std::vector<double> f(static_cast<std::size_t>(count * 3), -7.0);
    EXPECT_FALSE(model->calcBatch(count, x.data(), ldX, 1, f.data(), 3, 2));
    int64_t onShared = 0;
    for (int64_t p = 0; p < count; ++p) {
      const double* z = points[std::size_t(p)].data();
      double one[2];
      const bool valid = model->calc(x.data() + p * ldX, 1, one, 1, nullptr, 0, qv::k4core::model::GradientFMajor);
      const int64_t s = lowest(z);
      // A NaN coordinate fails no test: the search stops at the first triangle, whose
      // values come out NaN.
      const bool nan = std::isnan(z[0]);
      EXPECT_EQ(valid, s >= 0 || nan) << z[0] << " " << z[1];
      for (int64_t out = 0; out < 2; ++out) {
        const double got = f[std::size_t(p * 3 + out * 2)];
        EXPECT_TRUE(same(got, one[out])) << threads << " threads at " << z[0] << " " << z[1] << ": " << got << " vs "
                                         << one[out];
        if (valid && !nan)
          EXPECT_NEAR(got, solved(s, z, out), 1e-13) << z[0] << " " << z[1];
        else
          EXPECT_TRUE(std::isnan(got));
      }
      // The untouched stride entries stay as they were.
      EXPECT_EQ(f[std::size_t(p * 3 + 1)], -7.0);
      if (valid && !nan) {
        double c[3];
        t->barycentric_coords(s, z, 1, c, 1);
        onShared += std::min({c[0], c[1], c[2]}) <= kTol;
      }
    }
    EXPECT_GT(onShared, 1000);
    // Without the points outside the hull the batch is valid.
    const int64_t inside = count - static_cast<int64_t>(outside.size()) + 1;
    std::vector<double> xi, fi(static_cast<std::size_t>(inside * 2));
    for (int64_t p = 0; p < count; ++p) {
      if (std::find(outside.begin(), outside.end(), points[std::size_t(p)]) != outside.end()) continue;
      xi.insert(xi.end(), x.begin() + p * ldX, x.begin() + (p + 1) * ldX);
    }
    ASSERT_EQ(static_cast<int64_t>(xi.size()), inside * ldX);
    EXPECT_TRUE(model->calcBatch(inside, xi.data(), ldX, 1, fi.data(), 2, 1));
  }
  details::setThreadsNumber(0);
}

TEST(Delaunay, SimplicesOfUnrecoverableExtentAreFoundAnywhere) {
  // The 12 x 12 grid of squares with singular transforms given to a boundary and to some
  // interior simplices: their coordinates, c0 = c1 = x0 - 0.3 and c2 = 1 - 2 (x0 - 0.3),
  // hold a strip across the grid, and the search through the grid must give what a scan
  // of every simplex gives.
  const int k = 12;
  const Delaunay regular = squaresGrid(k);
  Matrix transforms = regular.transforms().clone();
  for (const int64_t s : {int64_t(3), int64_t(60), int64_t(150), int64_t(280)}) {
    const double singular[] = {1, 0, 1, 0, 0.3, 0.3};
    for (int c = 0; c < 6; ++c) transforms(s, c) = singular[c];
  }
  const Delaunay t(regular.lowerBound(), regular.upperBound(), regular.simplices(), regular.neighbors(),
                   regular.boundaryCount(), transforms);
  std::vector<int64_t> found, want;
  const int m = 3 * k;
  for (int j = 0; j <= m; ++j)
    for (int i = 0; i <= m; ++i) {
      const double x[] = {double(i) / m, double(j) / m};
      found.push_back(t.find_simplex(x, 1, Delaunay::InsideOnly, kTol));
      // A tolerance above the grid's makes the search scan every simplex.
      want.push_back(t.find_simplex(x, 1, Delaunay::InsideOnly, kTol * (1 + 1e-6)));
    }
  EXPECT_EQ(found, want);
  // Points of the strip are answered by the singular boundary simplex, the others by
  // regular ones.
  EXPECT_GT(std::count(want.begin(), want.end(), int64_t(3)), 100);
  EXPECT_GT(std::count_if(want.begin(), want.end(), [](int64_t s) { return s > 3; }), 100);
}

TEST(Delaunay, DegenerateSimplicesGiveNaN) {
  const Matrix p = pointsOf({{0, 0}, {1, 1}, {2, 2}});
  double row[6];
  const int64_t v[] = {0, 1, 2};
  EXPECT_FALSE(computeTransform(v, p, row));
  for (double r : row) EXPECT_TRUE(std::isnan(r));

  // A square whose second triangle is flat: points across the face into it are accepted
  // down to -sqrt(tol), and the flat one gives NaN and false.
  const Matrix q = pointsOf({{0, 0}, {1, 0}, {0, 1}, {0.5, 0.5}});
  const Delaunay t = triangulation(q, {{0, 1, 2}, {3, 2, 1}}, 2, 4);
  const double across[] = {0.5 + 1e-9, 0.5};
  EXPECT_EQ(t.find_simplex(across, 1, Delaunay::InsideOnly, kTol), 0);
  double c[3] = {0, 0, 0}, g[6];
  EXPECT_FALSE(t.barycentric_coords(1, across, 1, c, 1));
  EXPECT_FALSE(t.barycentric_coords(1, across, 1, nullptr, 1));
  EXPECT_FALSE(t.barycentric_gradient(1, across, 1, g, 2, 1));
  for (double x : c) EXPECT_TRUE(std::isnan(x));
  for (double x : g) EXPECT_TRUE(std::isnan(x));
}

TEST(Delaunay, TransformsPassTheSolversConditionTestOrAreRefused) {
  // Simplices flattened step by step through the solver's condition threshold, stretched
  // along one axis (the row and column norms of their matrices differ) and scaled far
  // from 1: each transform is the solver's inverse when its condition test passes and
  // NaN when it fails.
  constexpr double kSingular = 1.4901161193847656e-8;
  int accepted = 0, refused = 0;
  for (const int64_t d : {3, 4, 6})
    for (const double stretch : {1.0, 1e3})
      for (const double scale : {1.0, 1e-120, 1e120})
        for (int step = 0; step <= 48; ++step) {
          const double flat = std::pow(10.0, -step / 4.0);
          std::vector<std::vector<double>> rows(static_cast<std::size_t>(d + 1),
                                                std::vector<double>(static_cast<std::size_t>(d), 0.0));
          for (int64_t v = 0; v < d; ++v) rows[std::size_t(v)][std::size_t(v)] = scale;
          // The last vertex towards the face of the others, off its centre.
          double total = 0.0;
          for (int64_t j = 0; j < d; ++j) total += 1.0 + 0.5 * double(j % 2);
          for (int64_t j = 0; j < d; ++j)
            rows[std::size_t(d)][std::size_t(j)] = scale * (1.0 - flat) * (1.0 + 0.5 * double(j % 2)) / total;
          for (auto& r : rows) r[0] *= stretch;
          const Matrix p = pointsOf(rows);
          std::vector<int64_t> vertices(static_cast<std::size_t>(d + 1));
          for (int64_t v = 0; v <= d; ++v) vertices[std::size_t(v)] = v;
          std::vector<double> row(static_cast<std::size_t>(d * (d + 1)));
          const bool regular = computeTransform(vertices.data(), p, row.data());
          Matrix a(d, d), t(d, d, 0.0);
          for (int64_t i = 0; i < d; ++i) {
            t(i, i) = 1.0;
            for (int64_t j = 0; j < d; ++j) a(i, j) = p(j, i) - p(d, i);
          }
          bool passes = true;
          try {
            gssolve(a, t, kSingular);
          } catch (const SingularMatrix&) {
            passes = false;
          }
          ASSERT_EQ(regular, passes) << d << " " << stretch << " " << scale << " " << flat;
          (passes ? accepted : refused)++;
          for (int64_t i = 0; i < d; ++i)
            for (int64_t j = 0; j < d; ++j) {
              const double want = passes ? t(i, j) : std::nan("");
              EXPECT_TRUE(std::memcmp(&row[std::size_t(i * d + j)], &want, sizeof want) == 0 ||
                          (std::isnan(want) && std::isnan(row[std::size_t(i * d + j)])));
            }
        }
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
}

TEST(Delaunay, TransformsAreTheSolversInverseBitForBit) {
  // Simplices of random vertices, whose eliminations pivot and mix every row, in the
  // dimensions the transform takes special routes for and beyond them; and a few with
  // exact zeros among the edges and coordinates of very different sizes, where the order
  // of every operation shows in the last bits. Each transform is the solver's inverse of
  // the edge matrix to the bit.
  std::mt19937_64 random(20261231);
  std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
  struct Case {
    int64_t d;
    double zeroShare;  // the share of coordinates set to exactly 0
    double spread;     // coordinates scaled by 10^[-spread, spread]
  };
  const Case cases[] = {{2, 0.0, 0.0}, {3, 0.0, 0.0}, {4, 0.0, 0.0}, {5, 0.0, 0.0}, {6, 0.0, 0.0},
                        {7, 0.0, 0.0}, {8, 0.0, 0.0}, {9, 0.0, 0.0}, {10, 0.0, 0.0}, {3, 0.4, 0.0},
                        {4, 0.4, 3.0}, {5, 0.3, 6.0}, {8, 0.3, 3.0}};
  for (const Case& c : cases) {
    const int64_t d = c.d;
    for (int trial = 0; trial < 40; ++trial) {
      Matrix p(d + 1, d);
      for (int64_t i = 0; i <= d; ++i)
        for (int64_t j = 0; j < d; ++j) {
          const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
          const double e = std::uniform_real_distribution<double>(-c.spread, c.spread)(random);
          p(i, j) = u < c.zeroShare ? 0.0 : coordinate(random) * std::pow(10.0, e);
        }
      std::vector<int64_t> vertices(static_cast<std::size_t>(d + 1));
      for (int64_t v = 0; v <= d; ++v) vertices[std::size_t(v)] = v;
      std::shuffle(vertices.begin(), vertices.end(), random);
      std::vector<double> row(static_cast<std::size_t>(d * (d + 1)));
      const bool regular = computeTransform(vertices.data(), p, row.data());
      Matrix a(d, d), t(d, d, 0.0);
      for (int64_t i = 0; i < d; ++i) {
        t(i, i) = 1.0;
        for (int64_t j = 0; j < d; ++j) a(i, j) = p(vertices[std::size_t(j)], i) - p(vertices[std::size_t(d)], i);
      }
      bool passes = true;
      try {
        gssolve(a, t, 1.4901161193847656e-8);
      } catch (const SingularMatrix&) {
        passes = false;
      }
      ASSERT_EQ(regular, passes) << d << " " << trial;
      for (int64_t i = 0; i < d; ++i)
        for (int64_t j = 0; j < d; ++j) {
          const double got = row[std::size_t(i * d + j)];
          if (passes)
            ASSERT_EQ(std::memcmp(&got, &t(i, j), sizeof got), 0)
                << "d " << d << " trial " << trial << " entry " << i << "," << j << ": " << got << " != " << t(i, j);
          else
            ASSERT_TRUE(std::isnan(got));
        }
      for (int64_t j = 0; j < d && passes; ++j) EXPECT_EQ(row[std::size_t(d * d + j)], p(vertices[std::size_t(d)], j));
    }
  }
}

TEST(Delaunay, RefusesMisuse) {
  const Delaunay empty, t = square(false);
  const double x[] = {0.5, 0.5};
  double c[3];
  EXPECT_EQ(messageOf([&] { empty.find_simplex(x, 1, Delaunay::InsideOnly, kTol); }),
            "The model has not been initialized.");
  EXPECT_EQ(messageOf([&] { empty.barycentric_gradient(0, x, 1, c, 1, 1); }), "The model has not been initialized.");
  EXPECT_THROW(empty.barycentric_coords(0, x, 1, c, 1), ex::WrongUsageException);
  EXPECT_EQ(messageOf([&] { t.barycentric_coords(7, x, 1, c, 1); }), "7 is out of valid simplex index range [0, 2)");
  EXPECT_EQ(messageOf([&] { t.barycentric_gradient(-1, x, 1, c, 1, 1); }),
            "-1 is out of valid simplex index range [0, 2)");
  EXPECT_THROW(t.find_simplex(nullptr, 1, Delaunay::InsideOnly, kTol), ex::NullPointerException);
  EXPECT_EQ(messageOf([&] { t.barycentric_coords(0, nullptr, 1, c, 1); }), "NULL pointer to input vector is given");

  // Tables that do not fit together are refused.
  IndexMatrix simplices(1, 3), neighbors(1, 3), shortNeighbors(1, 2);
  for (int64_t k = 0; k < 3; ++k) {
    simplices(0, k) = k;
    neighbors(0, k) = -1;
  }
  IndexMatrix badNeighbor = neighbors.clone(), badVertex = simplices.clone();
  badNeighbor(0, 1) = 1;
  badVertex(0, 2) = -3;
  const Vector b(2, 0.0), shortB(1, 0.0);
  const Matrix tr(1, 6, 0.0), shortTr(1, 5, 0.0);
  EXPECT_NO_THROW(Delaunay(b, b, simplices, neighbors, 1, tr));
  EXPECT_THROW(Delaunay(b, b, simplices, shortNeighbors, 1, tr), ex::WrongDataException);
  EXPECT_THROW(Delaunay(b, b, simplices, badNeighbor, 1, tr), ex::WrongDataException);
  EXPECT_THROW(Delaunay(b, b, badVertex, neighbors, 1, tr), ex::WrongDataException);
  EXPECT_THROW(Delaunay(shortB, b, simplices, neighbors, 1, tr), ex::WrongDataException);
  EXPECT_THROW(Delaunay(b, b, simplices, neighbors, 1, shortTr), ex::WrongDataException);
  EXPECT_THROW(Delaunay(b, b, simplices, neighbors, 2, tr), ex::WrongDataException);
}

TEST(Delaunay, BoundarySimplicesAreOrderedFirst) {
  // A fan of four triangles around the centre 4 of a square, with one inner triangle
  // pretended in between: rows 0 and 2 have no hull facet.
  IndexMatrix simplices(4, 3), neighbors(4, 3);
  const int64_t s[4][3] = {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}};
  const int64_t n[4][3] = {{1, 2, 3}, {-1, 0, 2}, {0, 1, 3}, {2, -1, 0}};
  Matrix transforms(4, 6);
  for (int64_t r = 0; r < 4; ++r)
    for (int64_t k = 0; k < 3; ++k) {
      simplices(r, k) = s[r][k];
      neighbors(r, k) = n[r][k];
      transforms(r, 2 * k) = transforms(r, 2 * k + 1) = double(10 * r + k);
    }
  int64_t boundary = 0;
  const std::vector<int64_t> order = orderBoundaryFirst(simplices, neighbors, transforms, boundary);
  EXPECT_EQ(order, (std::vector<int64_t>{1, 3, 0, 2}));
  EXPECT_EQ(boundary, 2);
  // Row by row: the moved simplex, its neighbours renumbered, its transform.
  const int64_t wantNeighbors[4][3] = {{-1, 2, 3}, {3, -1, 2}, {0, 3, 1}, {2, 0, 1}};
  for (int64_t r = 0; r < 4; ++r)
    for (int64_t k = 0; k < 3; ++k) {
      EXPECT_EQ(simplices(r, k), s[order[static_cast<std::size_t>(r)]][k]);
      EXPECT_EQ(neighbors(r, k), wantNeighbors[r][k]) << r << "," << k;
      EXPECT_EQ(transforms(r, 2 * k), double(10 * order[static_cast<std::size_t>(r)] + k));
    }

  // Without a hull facet anywhere the count is still 1; an empty transform table stays.
  IndexMatrix inner(1, 3), innerNeighbors(1, 3, 0);
  Matrix none;
  orderBoundaryFirst(inner, innerNeighbors, none, boundary);
  EXPECT_EQ(boundary, 1);
}

namespace {

using qv::k4core::model::testing::Bytes;

Bytes saved(const Delaunay& t) {
  Bytes out;
  t.save(qv::k4core::model::testing::writer(out).get());
  return out;
}

std::unique_ptr<Delaunay> loaded(const Bytes& in) {
  return std::unique_ptr<Delaunay>(
      qv::k4core::model::ObjectLoader<Delaunay>::load(qv::k4core::model::testing::reader(in).get()));
}

bool sameBits(const Matrix& a, const Matrix& b) {
  if (a.rows != b.rows || a.cols != b.cols) return false;
  for (int64_t i = 0; i < a.rows; ++i)
    if (std::memcmp(a.rowPtr(i), b.rowPtr(i), static_cast<std::size_t>(a.cols) * sizeof(double)) != 0) return false;
  return true;
}

bool sameEntries(const IndexMatrix& a, const IndexMatrix& b) {
  if (a.rows != b.rows || a.cols != b.cols) return false;
  for (int64_t i = 0; i < a.rows; ++i)
    for (int64_t j = 0; j < a.cols; ++j)
      if (a(i, j) != b(i, j)) return false;
  return true;
}

}  // namespace

TEST(DelaunayStorage, RoundTripIsBitIdenticalWithNaNTransforms) {
  // The square with projections, and one with a flat (NaN) simplex.
  const Matrix flat = pointsOf({{0, 0}, {1, 0}, {0, 1}, {0.5, 0.5}});
  for (const Delaunay& t : {square(true), triangulation(flat, {{0, 1, 2}, {3, 2, 1}}, 2, 4)}) {
    const Bytes bytes = saved(t);
    const std::string signature = "{F80A2EED-5917-42C1-B8C4-D52A9112BA68}";
    ASSERT_NE(std::search(bytes.begin(), bytes.end(), signature.begin(), signature.end()), bytes.end());
    const std::unique_ptr<Delaunay> back = loaded(bytes);
    EXPECT_TRUE(sameBits(back->transforms(), t.transforms()));
    EXPECT_TRUE(sameEntries(back->simplices(), t.simplices()));
    EXPECT_TRUE(sameEntries(back->neighbors(), t.neighbors()));
    EXPECT_EQ(back->boundaryCount(), t.boundaryCount());
    for (int64_t j = 0; j < 2; ++j) {
      EXPECT_EQ(back->lowerBound()[j], t.lowerBound()[j]);
      EXPECT_EQ(back->upperBound()[j], t.upperBound()[j]);
    }
    EXPECT_TRUE(back->legacyOrder().empty());
    EXPECT_EQ(saved(*back), bytes);
  }
}

TEST(DelaunayStorage, OlderRecordsMoveTheBoundarySimplicesFirst) {
  // Three triangles of a fan around the centre 4 of a square, stored with a simplex
  // without a hull facet (the neighbours are made up for the test) before the two with one.
  const Matrix p = pointsOf({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}});
  const int64_t s[3][3] = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}};
  const int64_t n[3][3] = {{1, 2, 2}, {-1, 2, 0}, {0, 1, -1}};
  IndexMatrix simplices(3, 3), neighbors(3, 3);
  Matrix transforms(3, 6);
  for (int64_t r = 0; r < 3; ++r) {
    for (int64_t k = 0; k < 3; ++k) {
      simplices(r, k) = s[r][k];
      neighbors(r, k) = n[r][k];
    }
    computeTransform(simplices.rowPtr(r), p, transforms.rowPtr(r));
  }
  Bytes bytes;
  {
    auto f = qv::k4core::model::testing::writer(bytes);
    qv::k4core::beginObjectSave(f.get(), "{9E4E3D67-ACA1-4754-9251-4BE68649FB23}");
    saveMatrix(f.get(), p);
    saveVector(f.get(), Vector(2, 0.0));
    saveVector(f.get(), Vector(2, 1.0));
    const double pair[2] = {1, 2};
    vex::qx::ifile::raw_save<double>(f.get(), 2, pair);
    saveIndexMatrix(f.get(), simplices);
    saveIndexMatrix(f.get(), neighbors);
    saveMatrix(f.get(), Matrix(1, 1, 3.0));
    saveMatrix(f.get(), transforms);
    const int64_t count = 0;
    vex::qx::ifile::raw_save<int64_t>(f.get(), 1, &count);
  }
  const std::unique_ptr<Delaunay> t = loaded(bytes);
  EXPECT_EQ(t->legacyOrder(), (std::vector<int64_t>{1, 2, 0}));
  EXPECT_EQ(t->boundaryCount(), 2);
  EXPECT_TRUE(sameBits(t->legacyPoints(), p));
  for (int64_t k = 0; k < 3; ++k) {
    EXPECT_EQ(t->simplices()(0, k), s[1][k]);
    EXPECT_EQ(t->simplices()(2, k), s[0][k]);
  }
  EXPECT_EQ(t->neighbors()(2, 0), 0);  // stored simplex 1 is now first
  EXPECT_EQ(t->transforms()(0, 0), transforms(1, 0));
  // Saved again it is the current record, without the legacy fields.
  const std::unique_ptr<Delaunay> again = loaded(saved(*t));
  EXPECT_TRUE(again->legacyOrder().empty());
  EXPECT_EQ(again->legacyPoints().rows, 0);
}

TEST(DelaunayStorage, TablesThatDoNotFitAreDamagedData) {
  const Delaunay t = square(false);
  struct Case {
    const char* what;
    IndexMatrix simplices, neighbors;
    Matrix transforms;
  };
  IndexMatrix farNeighbor = t.neighbors().clone(), negativeVertex = t.simplices().clone();
  farNeighbor(1, 2) = 2;
  negativeVertex(0, 1) = -1;
  const Case cases[] = {
      {"neighbour out of range", t.simplices(), farNeighbor, t.transforms()},
      {"negative vertex", negativeVertex, t.neighbors(), t.transforms()},
      {"short transforms", t.simplices(), t.neighbors(), t.transforms().subarray(0, 1, 0, 4).clone()},
      {"transform rows", t.simplices(), t.neighbors(), t.transforms().subarray(0, 0, 0, 5).clone()},
  };
  for (const Case& c : cases) {
    Bytes bytes;
    {
      auto f = qv::k4core::model::testing::writer(bytes);
      qv::k4core::beginObjectSave(f.get(), "{F80A2EED-5917-42C1-B8C4-D52A9112BA68}");
      saveVector(f.get(), t.lowerBound());
      saveVector(f.get(), t.upperBound());
      saveIndexMatrix(f.get(), c.simplices);
      saveIndexMatrix(f.get(), c.neighbors);
      saveMatrix(f.get(), c.transforms);
      const int64_t count = 2;
      vex::qx::ifile::raw_save<int64_t>(f.get(), 1, &count);
    }
    EXPECT_THROW(loaded(bytes), ex::IOStreamReadError) << c.what;
  }
  Bytes other = saved(t);
  other[5] = 'X';
  EXPECT_THROW(loaded(other), ex::Exception);
}
