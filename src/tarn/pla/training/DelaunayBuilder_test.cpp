#include "tarn/model/ModelTestSupport.h"
#include "tarn/pla/Delaunay.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

namespace {

using qv::k4core::linalg::Matrix;
using qv::k4core::linalg::Vector;
using qv::k4core::model::ProgressCallback;
using qv::k4core::model::qhull::Delaunay;
using qv::k4core::model::qhull::DelaunaySettings;
namespace ex = qv::toolbox::exception;

constexpr double kTol = Delaunay::kTolerance;

Matrix rowsMatrix(const std::vector<std::vector<double>>& rows) {
  Matrix m(static_cast<int64_t>(rows.size()), static_cast<int64_t>(rows.empty() ? 0 : rows[0].size()));
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j) m(int64_t(i), int64_t(j)) = rows[i][j];
  return m;
}

Vector vectorOf(const std::vector<double>& v) {
  Vector out(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) out[int64_t(i)] = v[i];
  return out;
}

// One response column of a linear function a0 x0 + a1 x1 + ... + b.
Matrix linearResponses(const Matrix& p, const std::vector<double>& a, double b) {
  Matrix y(p.rows, 1);
  for (int64_t i = 0; i < p.rows; ++i) {
    double v = b;
    for (int64_t j = 0; j < p.cols; ++j) v += a[std::size_t(j)] * p(i, j);
    y(i, 0) = v;
  }
  return y;
}

// The interpolated response at x: the search, then the barycentric sum.
double interpolate(const Delaunay& t, const Matrix& z, const std::vector<double>& x, Delaunay::SearchMode mode) {
  const int64_t s = t.find_simplex(x.data(), 1, mode, kTol);
  if (s < 0) return std::nan("");
  std::vector<double> c(std::size_t(t.dimension() + 1));
  t.barycentric_coords(s, x.data(), 1, c.data(), 1);
  double v = 0;
  for (int64_t k = 0; k <= t.dimension(); ++k) v += c[std::size_t(k)] * z(t.simplices()(s, k), 0);
  return v;
}

std::string detailOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::Exception& e) {
    const std::string* m = ex::attached<ex::TagMessage>(e);
    return m ? *m : std::string();
  }
  return "no failure";
}

const std::vector<std::vector<double>> kPentagon = {{1, 0},
                                                    {0.30901699437494745, 0.95105651629515353},
                                                    {-0.80901699437494734, 0.58778525229247325},
                                                    {-0.80901699437494756, -0.58778525229247303},
                                                    {0.30901699437494723, -0.95105651629515364}};

TEST(DelaunayCreate, TablesOfSmallTriangulations) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> points;
    bool extrapolation;
    int64_t simplices, regular, boundary, responses;
  };
  std::vector<std::vector<double>> pentagonAndCentre = kPentagon;
  pentagonAndCentre.push_back({0.01, -0.02});
  const Case cases[] = {
      {"three points", {{0, 0}, {1, 0}, {0, 1}}, true, 1, 1, 1, 3},
      {"a square", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, true, 2, 2, 2, 4},
      {"a pentagon", kPentagon, false, 3, 3, 3, 5},
      {"a pentagon with extrapolation", kPentagon, true, 8, 3, 3, 6},
      {"a pentagon around a point", pentagonAndCentre, true, 5, 5, 5, 6},
  };
  for (const Case& c : cases) {
    const Matrix p = rowsMatrix(c.points);
    DelaunaySettings settings;
    settings.extrapolation = c.extrapolation;
    const auto built = Delaunay::create(p, linearResponses(p, {1, 2}, 0.5), Vector(), settings);
    const Delaunay& t = *built.first;
    EXPECT_EQ(t.simplices().rows, c.simplices) << c.what;
    EXPECT_EQ(t.neighbors().rows, c.regular) << c.what;
    EXPECT_EQ(t.boundaryCount(), c.boundary) << c.what;
    EXPECT_EQ(built.second.rows, c.responses) << c.what;
    if (c.points.size() == 3) {
      for (int64_t k = 0; k < 3; ++k) EXPECT_EQ(t.neighbors()(0, k), -1);
    }
    // Every vertex response is the linear function at its point, so the model reproduces
    // it anywhere inside the hull and, through the projection simplices, beyond it.
    for (const std::vector<double>& x : {std::vector<double>{0.2, 0.1}, std::vector<double>{0.05, 0.3}})
      EXPECT_NEAR(interpolate(t, built.second, x, Delaunay::InsideOnly), x[0] + 2 * x[1] + 0.5, 1e-13) << c.what;
    if (c.simplices > c.regular) {
      // The centroid's row is the mean of three exact extrapolations: the function there.
      double cx = 0, cy = 0;
      for (const auto& q : c.points) cx += q[0] / 5, cy += q[1] / 5;
      EXPECT_NEAR(built.second(5, 0), cx + 2 * cy + 0.5, 1e-14);
      for (int64_t s = t.neighbors().rows; s < t.simplices().rows; ++s) EXPECT_EQ(t.simplices()(s, 2), 5);
      EXPECT_NEAR(interpolate(t, built.second, {3, -2}, Delaunay::Extrapolate), 3 - 4 + 0.5, 1e-12);
    }
  }
}

TEST(DelaunayCreate, MergesRepeatedPointsByWeightAndDropsZeroWeights) {
  const Matrix p = rowsMatrix({{0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 1}});
  const Matrix y = rowsMatrix({{1}, {5}, {6}, {3}, {7}});
  {
    const auto built = Delaunay::create(p, y, Vector(), DelaunaySettings());
    EXPECT_EQ(built.second(0, 0), 2.0);  // the plain mean of 1 and 3
  }
  {
    const auto built = Delaunay::create(p, y, vectorOf({1, 1, 1, 3, 1}), DelaunaySettings());
    EXPECT_DOUBLE_EQ(built.second(0, 0), (1 + 3 * 3) / 4.0);
  }
  {
    // A zero weight in the middle: that row is dropped and the rest keep their order.
    const auto built = Delaunay::create(p, y, vectorOf({1, 0, 1, 1, 1}), DelaunaySettings());
    EXPECT_EQ(built.second.rows, 4);
    EXPECT_EQ(built.second(0, 0), 2.0);
    EXPECT_EQ(built.second(1, 0), 6.0);
    EXPECT_EQ(built.second(3, 0), 7.0);
    EXPECT_EQ(built.first->simplices().rows, 1);
  }
}

TEST(DelaunayCreate, FurthestSiteDropsInteriorPoints) {
  const Matrix p = rowsMatrix({{0, 0}, {2, 0}, {0, 2}, {2, 2}, {1, 0.9}});
  DelaunaySettings settings;
  settings.furthestSite = true;
  const auto built = Delaunay::create(p, linearResponses(p, {1, 1}, 0), Vector(), settings);
  EXPECT_EQ(built.second.rows, 4);
  EXPECT_EQ(built.first->pointCount(), 4);
  EXPECT_EQ(built.first->simplices().rows, 2);
}

TEST(DelaunayCreate, JoggledAndSeededRuns) {
  // A grid of cocircular points: joggling triangulates it too, within the joggle.
  std::vector<std::vector<double>> grid;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) grid.push_back({double(i), double(j)});
  const Matrix p = rowsMatrix(grid);
  DelaunaySettings settings;
  settings.qhullOptions = "QJ";
  const auto built = Delaunay::create(p, linearResponses(p, {1, -1}, 0), Vector(), settings);
  // 18 triangles, and thin ones along the sides whose points the joggle moved off line.
  EXPECT_GE(built.first->simplices().rows, 18);
  EXPECT_NEAR(built.first->lowerBound()[0], 0.0, 1e-9);
  EXPECT_NEAR(built.first->upperBound()[1], 3.0, 1e-9);
  EXPECT_NEAR(interpolate(*built.first, built.second, {1.3, 2.2}, Delaunay::InsideOnly), -0.9, 1e-8);
}

TEST(DelaunayCreate, RefusesBadInput) {
  const Matrix square = rowsMatrix({{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  const std::string invalid;
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string detail;
  };
  const DelaunaySettings none;
  DelaunaySettings traced;
  traced.qhullOptions = "Qt TO out.txt";
  const Case cases[] = {
      {"no rows", [&] { Delaunay::create(Matrix(0, 2), Matrix(), Vector(), none); }, invalid + "No input data given."},
      {"one column",
       [&] {
         Delaunay::create(rowsMatrix({{0}, {1}}), Matrix(), Vector(), none);
       },
       invalid + "Delaunay tesselation requires at least 2-D data."},
      {"responses", [&] { Delaunay::create(square, Matrix(3, 1, 0.0), Vector(), none); },
       invalid + "Number of responses must be equal to the number of points: 3 != 4"},
      {"weight count",
       [&] {
         Delaunay::create(square, Matrix(), vectorOf({1, 1}), none);
       },
       invalid + "Number of weights must be equal to the number of points: 2 != 4"},
      {"negative weight",
       [&] {
         Delaunay::create(square, Matrix(), vectorOf({1, -0.5, 1, -0.25}), none);
       },
       invalid + "Invalid value (-0.5) encountered in the weights vector: weights must be non-negative."},
      {"all zero",
       [&] {
         Delaunay::create(square, Matrix(), vectorOf({0, 0, 0, 0}), none);
       },
       invalid + "All input points have zero weight."},
      {"collinear",
       [&] {
         Delaunay::create(rowsMatrix({{0, 0}, {1, 1}, {2, 2}}), Matrix(), Vector(), none);
       },
       "Delaunay tesselation has failed."},
  };
  for (const Case& c : cases) EXPECT_EQ(detailOf(c.run), c.detail) << c.what;
  // Trace words and file names never reach Qhull, whoever set the text.
  EXPECT_THROW(Delaunay::create(square, Matrix(), Vector(), traced), ex::WrongOptionException);
}

// Counts its polls and stops at the given one.
class StoppingCallback : public ProgressCallback {
 public:
  StoppingCallback(vex::qx::ILog* log, int stopAt) : ProgressCallback(log, nullptr), stopAt_(stopAt) {}
  bool watch(bool) override { return ++polls < stopAt_; }
  int polls = 0;

 private:
  int stopAt_;
};

Matrix randomPoints(int64_t n, int64_t d, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Matrix p(n, d);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < d; ++j) p(i, j) = u(gen);
  return p;
}

TEST(DelaunayCreate, MessagesReachTheLogAndAStopEndsTheRun) {
  const Matrix p = randomPoints(3000, 3, 7);
  {
    qv::k4core::model::testing::RecordingLog log;
    DelaunaySettings settings;
    auto callback = std::make_shared<StoppingCallback>(&log, 1 << 30);
    settings.progress = callback;
    const auto built = Delaunay::create(p, Matrix(), Vector(), settings);
    EXPECT_GT(built.first->simplices().rows, 3000);
    // The level-1 trace (codes 1000 on) reaches the log at debug level, the messages of
    // code 0 (the options report) at info level; every message polls the callback.
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.levels.front(), vex::qx::ILog::Info);
    EXPECT_NE(log.lines.front().find("qh_initqhull_globals"), std::string::npos) << log.lines.front();
    int adds = 0;
    for (std::size_t i = 0; i < log.lines.size(); ++i)
      if (log.lines[i].find("qh_addpoint: add p") != std::string::npos) {
        EXPECT_EQ(log.levels[i], vex::qx::ILog::Debug);
        ++adds;
      }
    EXPECT_GT(adds, 100);
    EXPECT_GE(callback->polls, static_cast<int>(log.lines.size()));
  }
  {
    // A sink that records no debug messages gets the others all the same, and every
    // message still polls the callback.
    struct NoDebugLog : qv::k4core::model::testing::RecordingLog {
      int32_t levelMask() override { return ~(int32_t(1) << Debug); }
    } log;
    DelaunaySettings settings;
    auto callback = std::make_shared<StoppingCallback>(&log, 1 << 30);
    settings.progress = callback;
    Delaunay::create(p, Matrix(), Vector(), settings);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines.front().find("qh_initqhull_globals"), std::string::npos) << log.lines.front();
    EXPECT_EQ(std::count(log.levels.begin(), log.levels.end(), vex::qx::ILog::Debug), 0);
    EXPECT_GT(callback->polls, 100 + static_cast<int>(log.lines.size()));
  }
  // The run ends at the stop, in few dimensions as in many (200 points of 8 inputs take
  // minutes to triangulate in full): no further polls but the final one.
  struct Stop {
    Matrix points;
    int at;
  };
  for (const Stop& c : {Stop{p, 5}, Stop{randomPoints(200, 8, 3), 40}}) {
    DelaunaySettings settings;
    auto callback = std::make_shared<StoppingCallback>(nullptr, c.at);
    settings.progress = callback;
    EXPECT_THROW(Delaunay::create(c.points, Matrix(), Vector(), settings), ex::InterruptedException) << c.points.cols;
    EXPECT_LE(callback->polls, c.at + 1) << c.points.cols;
  }
}

// A stop that comes once Qhull's run is over (the forced poll after it said go on) ends
// the work on the tables and the search grid, which take the larger part of the time for
// many simplices; the grid polls as it goes.
TEST(DelaunayCreate, AStopAfterQhullsRunEndsTheTablesAndTheGrid) {
  class StopAfterTheRun : public ProgressCallback {
   public:
    explicit StopAfterTheRun(int allowed) : ProgressCallback(nullptr, nullptr), allowed_(allowed) {}
    bool watch(bool force) override {
      if (force && !ran) return ran = true;
      if (!ran) return true;
      ++after;
      return after <= allowed_;
    }
    bool ran = false;
    int after = 0;

   private:
    int allowed_;
  };
  const Matrix p = randomPoints(3000, 3, 7);
  for (int allowed : {0, 3, 5}) {
    DelaunaySettings settings;
    auto callback = std::make_shared<StopAfterTheRun>(allowed);
    settings.progress = callback;
    EXPECT_THROW(Delaunay::create(p, Matrix(), Vector(), settings), ex::InterruptedException) << allowed;
    EXPECT_TRUE(callback->ran);
    EXPECT_EQ(callback->after, allowed + 1);
  }
}

// The output of one Qhull run through the given entry points, its error stream read back.
template <class NewQhull, class FreeQhull, class FreeShort>
std::string qhullOutput(NewQhull newQhull, FreeQhull freeQhull, FreeShort freeShort, const Matrix& p,
                        const char* command) {
  std::vector<double> coordinates;
  for (int64_t i = 0; i < p.rows; ++i)
    for (int64_t j = 0; j < p.cols; ++j) coordinates.push_back(p(i, j));
  FILE* err = std::tmpfile();
  // A fresh state, as qh_zero leaves it: qh_new_qhull then sets up its memory itself.
  qhT qh;
  std::memset(&qh, 0, sizeof qh);
  std::string cmd = command;
  newQhull(&qh, static_cast<int>(p.cols), static_cast<int>(p.rows), coordinates.data(), False, &cmd[0], nullptr, err);
  freeQhull(&qh, qh_ALL);
  int curlong = 0, totlong = 0;
  freeShort(&qh, &curlong, &totlong);
  std::fflush(err);
  std::rewind(err);
  std::string text;
  for (int ch; (ch = std::fgetc(err)) != EOF;) text += static_cast<char>(ch);
  std::fclose(err);
  // Traces report times; a failure report names a run id drawn from the clock.
  text = std::regex_replace(text, std::regex("[0-9.e+-]+ CPU"), "t CPU");
  return std::regex_replace(text, std::regex("run-id [0-9]+"), "run-id N");
}

TEST(DelaunayCreate, OtherQhullUsersGetQhullsOwnMessages) {
  // The library's message routine is the one Qhull calls.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "qh_fprintf"), reinterpret_cast<void*>(&qh_fprintf));
  // A copy of Qhull in a namespace of its own calls its own routine.
  void* own = dlmopen(LM_ID_NEWLM, "libqhull_r.so.8.0", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(own, nullptr) << dlerror();
  using NewQhull = int (*)(qhT*, int, int, coordT*, boolT, char*, FILE*, FILE*);
  using FreeQhull = void (*)(qhT*, boolT);
  using FreeShort = void (*)(qhT*, int*, int*);
  auto ownNew = reinterpret_cast<NewQhull>(dlsym(own, "qh_new_qhull"));
  auto ownFree = reinterpret_cast<FreeQhull>(dlsym(own, "qh_freeqhull"));
  auto ownShort = reinterpret_cast<FreeShort>(dlsym(own, "qh_memfreeshort"));
  ASSERT_TRUE(ownNew && ownFree && ownShort);
  const Matrix p = randomPoints(40, 2, 3);
  const Matrix flat = rowsMatrix({{0, 0}, {1, 1}, {2, 2}});
  for (const char* command : {"qhull d Qbb Qc Qt Qz T1 ", "qhull d Qt Tv", "qhull d QJ T2 "}) {
    const std::string mine = qhullOutput(&qh_new_qhull, &qh_freeqhull, &qh_memfreeshort, p, command);
    // A library run at the same time on this thread leaves a foreign run untouched.
    DelaunaySettings settings;
    settings.progress = std::make_shared<StoppingCallback>(nullptr, 1 << 30);
    Delaunay::create(p, Matrix(), Vector(), settings);
    EXPECT_FALSE(mine.empty()) << command;
    EXPECT_EQ(mine, qhullOutput(ownNew, ownFree, ownShort, p, command)) << command;
  }
  EXPECT_EQ(qhullOutput(&qh_new_qhull, &qh_freeqhull, &qh_memfreeshort, flat, "qhull d Qt"),
            qhullOutput(ownNew, ownFree, ownShort, flat, "qhull d Qt"));
  dlclose(own);
}

}  // namespace

namespace {

// The search as the plain lowest-index scan over every simplex, written out here.
int64_t scanned(const Delaunay& t, const double* x, Delaunay::SearchMode mode) {
  const int64_t d = t.dimension(), R = t.neighbors().rows, S = t.simplices().rows;
  const double tol = kTol, broad = std::sqrt(tol);
  auto flat = [&](int64_t s) { return std::isnan(t.transforms()(s, 0)); };
  std::vector<double> c(static_cast<std::size_t>(d + 1));
  if (S > R || mode == Delaunay::InsideOnly) {
    for (int64_t j = 0; j < d; ++j)
      if (x[j] < t.lowerBound()[j] - tol || x[j] > t.upperBound()[j] + tol) {
        if (mode == Delaunay::InsideOnly) return -1;
        goto projections;
      }
  }
  for (int64_t s = 0; s < R; ++s) {
    if (flat(s)) continue;
    t.barycentric_coords(s, x, 1, c.data(), 1);
    int verdict = 1, over = 0, outside = 0;
    for (int64_t k = 0; k <= d && verdict == 1; ++k) {
      if (!(c[std::size_t(k)] < -tol)) {
        over += c[std::size_t(k)] > 1 + tol;
        continue;
      }
      const int64_t n = t.neighbors()(s, k);
      if (n >= 0) {
        if (!flat(n) || c[std::size_t(k)] < -broad) verdict = 2;
      } else if (mode == Delaunay::Extrapolate && S == R) {
        ++outside;
      } else {
        verdict = 0;
      }
    }
    if (verdict == 1 && outside == 0 && over > 0) verdict = 2;
    if (verdict == 1) return s;
    if (verdict == 0) {
      if (mode == Delaunay::InsideOnly) return -1;
      goto projections;
    }
  }
  return -1;
projections:
  for (int64_t s = R; s < S; ++s) {
    t.barycentric_coords(s, x, 1, c.data(), 1);
    bool ok = c[std::size_t(d)] <= tol;
    for (int64_t k = 0; k < d; ++k) ok = ok && c[std::size_t(k)] > -tol;
    if (ok) return s;
  }
  return -1;
}

}  // namespace

TEST(DelaunayCreate, SearchFindsWhatTheWholeScanFinds) {
  // Random points, and a grid (many shared faces and coplanar hull facets), in 2-D, 3-D
  // and 4-D; in 8-D, where each simplex meets so many cells that the search grid is made
  // coarser after a first try.
  std::vector<Matrix> clouds = {randomPoints(500, 2, 21), randomPoints(300, 3, 22), randomPoints(400, 4, 23),
                                randomPoints(30, 8, 25)};
  {
    std::vector<std::vector<double>> grid;
    for (int i = 0; i <= 12; ++i)
      for (int j = 0; j <= 12; ++j) grid.push_back({i / 12.0, j / 12.0});
    clouds.push_back(rowsMatrix(grid));
  }
  // Random points beyond the range of a float, and the queries with them.
  constexpr double kFar = 1e60;
  clouds.push_back(randomPoints(300, 2, 24));
  for (int64_t i = 0; i < clouds.back().rows; ++i)
    for (int64_t j = 0; j < 2; ++j) clouds.back()(i, j) = kFar * (1.0 + clouds.back()(i, j));
  for (const Matrix& p : clouds) {
    const int64_t d = p.cols;
    const bool far = &p == &clouds.back();
    for (const bool extrapolation : {false, true}) {
      DelaunaySettings settings;
      settings.extrapolation = extrapolation;
      const auto built = Delaunay::create(p, Matrix(), Vector(), settings);
      const Delaunay& t = *built.first;
      ASSERT_GT(t.neighbors().rows - t.boundaryCount(), 32);
      std::mt19937_64 gen(5);
      std::uniform_real_distribution<double> u(-0.3, 1.3);
      std::vector<std::vector<double>> queries;
      for (int q = 0; q < 600; ++q) {
        std::vector<double> x(static_cast<std::size_t>(d));
        for (auto& v : x) v = far ? kFar * (1.0 + u(gen)) : u(gen);
        queries.push_back(x);
      }
      for (int64_t i = 0; i + 1 < p.rows; i += 7) {
        std::vector<double> vertex(static_cast<std::size_t>(d)), mid(static_cast<std::size_t>(d));
        for (int64_t j = 0; j < d; ++j) {
          vertex[std::size_t(j)] = p(i, j);
          mid[std::size_t(j)] = 0.5 * (p(i, j) + p(i + 1, j));
        }
        queries.push_back(vertex);
        queries.push_back(mid);
      }
      // On hull facets and just inside and outside them: the facet's centroid moved away
      // from the opposite vertex by the given share of their distance.
      for (int64_t s = 0; s < t.boundaryCount(); s += 1 + t.boundaryCount() / 100)
        for (int64_t k = 0; k <= d; ++k) {
          if (t.neighbors()(s, k) >= 0) continue;
          std::vector<double> centroid(static_cast<std::size_t>(d), 0.0);
          // Every input point is a vertex here: the regular simplices keep their numbers.
          for (int64_t v = 0; v <= d; ++v) ASSERT_LT(t.simplices()(s, v), p.rows);
          for (int64_t v = 0; v <= d; ++v)
            if (v != k)
              for (int64_t j = 0; j < d; ++j) centroid[std::size_t(j)] += p(t.simplices()(s, v), j) / double(d);
          for (const double share : {-1e-9, -1e-14, 0.0, 1e-14, 1e-9, 1e-3}) {
            std::vector<double> x(centroid);
            for (int64_t j = 0; j < d; ++j)
              x[std::size_t(j)] += share * (centroid[std::size_t(j)] - p(t.simplices()(s, k), j));
            queries.push_back(x);
          }
        }
      for (const Delaunay::SearchMode mode : {Delaunay::InsideOnly, Delaunay::Extrapolate})
        for (const auto& x : queries) ASSERT_EQ(t.find_simplex(x.data(), 1, mode, kTol), scanned(t, x.data(), mode));
    }
  }
}
