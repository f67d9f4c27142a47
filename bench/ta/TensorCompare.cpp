// Evaluation of tensor approximators at 10^5 random points.
//   ta_compare prepare <dir>             writes the grids' values (<case>.grid.f64, first axis
//                                        fastest) and the points (<case>.x.f64, points in rows)
//   ta_compare eval <dir> <case> <gradients 0|1> <threads 0=all> <reps>
//                                        builds the model from the grid values and prints the
//                                        median milliseconds of one pass over the points
//                                        (compute_ms=...) and the sum of the values
// Cases: "spline2" (50 x 50 nodes on [0, 1]^2), "spline3" (30^3) and "gp3" (30 x 30 spline
// nodes and a Gaussian-process axis of 12 nodes). The grid values are
// f(x) = sin(3 x0) cos(2 x1) (+ x2^2 in 3-D).

#include "linalg/FNDArray.h"
#include "tarn/bspline/CubicSplineRegressors.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/ta/CubicSplineTensorFactor.h"
#include "tarn/ta/GPTensorFactor.h"
#include "tarn/ta/TensorApproximator.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
namespace m = qv::k4core::model;
namespace ta = qv::k4core::model::TA;

// Measures how fast a tensor approximator evaluates a batch of points. One command tabulates a
// known function on each case's grid and draws random points; the other reads those files back,
// assembles a model with one factor per axis straight from the grid values, and times repeated
// passes. The two commands share only the files and the case table, so the grid order and the
// sizes must agree between them. Model assembly and file reading stay outside the timed part.
constexpr int64_t kPoints = 100000;

// Sizes holds the node count of each axis, and its length is the input dimension. With gpLast set,
// the last axis gets the Gaussian-process factor and the others splines.
struct Case {
  std::vector<int64_t> sizes;
  bool gpLast;
};

// An unknown name ends the process with status 2, so callers can use the result without a check.
Case caseOf(const std::string& name) {
  if (name == "spline2") return {{50, 50}, false};
  if (name == "spline3") return {{30, 30, 30}, false};
  if (name == "gp3") return {{30, 30, 12}, true};
  std::fprintf(stderr, "unknown case %s\n", name.c_str());
  std::exit(2);
}

// Node i of n evenly spaced ones with both ends included: for n = 30, i = 0 gives 0 and i = 29
// gives 1. It needs n of at least 2.
double node(int64_t n, int64_t i) { return static_cast<double>(i) / static_cast<double>(n - 1); }

double f(const std::vector<double>& x) {
  double v = std::sin(3.0 * x[0]) * std::cos(2.0 * x[1]);
  if (x.size() > 2) v += x[2] * x[2];
  return v;
}

// The interpolating spline on n nodes of [0, 1]: n - 2 core knots, three more on each side.
std::shared_ptr<ta::TensorFactor> spline(int64_t n) {
  // For n = 50 there are 48 core knots and 54 in all, with h = 1/47. A cubic basis on 54 knots has
  // 54 - 4 = 50 functions, one for each node, which is what lets the spline interpolate. The
  // spacing needs n of at least 4.
  const int64_t core = n - 2;
  la::Vector knots(core + 6), nodes(n);
  const double h = 1.0 / static_cast<double>(core - 1);
  // The shift by 3 puts knot 3 at 0 and, for n = 50, knot 50 at 1; the outer three on either side
  // run on with the same step beyond the interval.
  for (int64_t k = 0; k < core + 6; ++k) knots[k] = static_cast<double>(k - 3) * h;
  for (int64_t i = 0; i < n; ++i) nodes[i] = node(n, i);
  auto normalizer = std::make_shared<m::MinmaxDataNormalizer>(0.0, 1.0);
  normalizer->initialize(la::Vector(1, 0.0), la::Vector(1, 1.0), true);
  return std::make_shared<ta::CubicSplineTensorFactor>(
      std::make_shared<m::BSpline::CubicSplineRegressors>(knots, nodes, 3, 0.0, 0.0), normalizer);
}

std::shared_ptr<ta::TensorFactor> gp(int64_t n) {
  std::shared_ptr<m::StdDataNormalizer> normalizer(
      m::StdDataNormalizer::fromStatistics(la::Vector(1, 0.5), la::Vector(1, 0.5)));
  la::Matrix points(n, 1);
  // The points are given in normalized form: 2t - 1 equals (t - 0.5) / 0.5, the mean and deviation
  // passed above, so the axis [0, 1] becomes [-1, 1]. Change both together.
  for (int64_t i = 0; i < n; ++i) points(i, 0) = 2.0 * node(n, i) - 1.0;
  const double theta = std::log(2.0);
  return std::make_shared<ta::GPTensorFactor>(std::make_shared<m::GP::CovarianceExpARDCalculator>(2.0, 1, &theta, 1),
                                              normalizer, 1e-10, points);
}

// A file that can't be opened gives an empty vector, and trailing bytes short of a whole double
// are dropped.
std::vector<double> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> v(bytes.size() / sizeof(double));
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(v.size() * sizeof(double)),
            reinterpret_cast<char*>(v.data()));
  return v;
}

void writeAll(const std::string& path, const std::vector<double>& v) {
  // The stream is a temporary, so it's flushed and closed at the end of this statement.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
}

void prepare(const std::string& dir) {
  for (const std::string name : {"spline2", "spline3", "gp3"}) {
    const Case c = caseOf(name);
    int64_t total = 1;
    for (int64_t n : c.sizes) total *= n;
    std::vector<double> grid(static_cast<std::size_t>(total)), x(c.sizes.size());
    for (int64_t k = 0; k < total; ++k) {
      // Splits k into one index per axis, the first varying fastest. For spline2, k = 53 gives 53
      // % 50 = 3 and then 53 / 50 = 1, hence node (3, 1). The eval command copies the values in
      // this same order.
      int64_t rest = k;
      for (std::size_t a = 0; a < c.sizes.size(); ++a) {
        x[a] = node(c.sizes[a], rest % c.sizes[a]);
        rest /= c.sizes[a];
      }
      grid[static_cast<std::size_t>(k)] = f(x);
    }
    writeAll(dir + "/" + name + ".grid.f64", grid);
    // Seeded anew for each case, so a case's points don't depend on the cases before it; spline3
    // and gp3, both with three inputs, get identical points.
    std::mt19937_64 random(20261228);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> points(static_cast<std::size_t>(kPoints) * c.sizes.size());
    for (double& v : points) v = unit(random);
    writeAll(dir + "/" + name + ".x.f64", points);
  }
}

int eval(const std::string& dir, const std::string& name, bool gradients, int threads, int reps) {
  const Case c = caseOf(name);
  // A count of 0 leaves the pool's limit as it is.
  if (threads > 0) qv::toolbox::parallel::setMaxThreads(threads);
  const int64_t d = static_cast<int64_t>(c.sizes.size());
  la::IndexVector shape(d);
  std::vector<la::IndexVector> axes;
  std::vector<std::vector<std::shared_ptr<ta::TensorFactor>>> factors;
  for (int64_t a = 0; a < d; ++a) {
    shape[a] = c.sizes[static_cast<std::size_t>(a)];
    axes.push_back(la::IndexVector(1, a));
    // Every factor covers a single axis. In gp3, axes 0 and 1 get splines of 30 nodes and axis 2
    // the process of 12.
    const bool isGP = c.gpLast && a == d - 1;
    factors.push_back({isGP ? gp(shape[a]) : spline(shape[a])});
  }
  const std::vector<double> grid = readAll(dir + "/" + name + ".grid.f64");
  la::FNDArray values;
  // The shape has to be set before the copy, which writes through values.data; the file must hold
  // exactly the product of the sizes, 30 x 30 x 12 = 10800 for gp3.
  values.setShape(shape);
  std::copy(grid.begin(), grid.end(), values.data);
  const std::unique_ptr<ta::TensorApproximator> model(
      ta::TensorApproximator::assemble(d, 1, axes, {values}, factors, true, false, {}, la::Matrix()));
  const std::vector<double> x = readAll(dir + "/" + name + ".x.f64");
  const int64_t n = static_cast<int64_t>(x.size()) / d;
  // Allocated once ahead of the loop, so that no pass pays for its output buffers.
  std::vector<double> out(static_cast<std::size_t>(n)), gradient(static_cast<std::size_t>(n * d));
  std::vector<double> times;
  // At least one repetition is needed, because the median is read from times below.
  for (int r = 0; r < reps; ++r) {
    const auto start = std::chrono::steady_clock::now();
    // The model's batch evaluation, which spreads the points over the pool's workers.
    if (gradients)
      model->calcGradientBatch(n, x.data(), d, 1, out.data(), 1, 1, gradient.data(), d, d, m::GradientFMajor);
    else
      model->calcBatch(n, x.data(), d, 1, out.data(), 1, 1);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  double sum = 0.0;
  for (double v : out) sum += v;
  // After sorting, the middle element is the median; with 4 passes it's the third smallest. The
  // sum comes from the last pass and is printed with 17 significant digits, enough to tell any two
  // doubles apart when runs are compared.
  std::printf("compute_ms=%.3f sum=%.17g\n", times[times.size() / 2], sum);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "prepare") {
    prepare(argv[2]);
    return 0;
  }
  if (argc >= 7 && std::string(argv[1]) == "eval")
    return eval(argv[2], argv[3], std::atoi(argv[4]) != 0, std::atoi(argv[5]), std::atoi(argv[6]));
  std::fprintf(stderr,
               "usage: ta_compare prepare <dir> | eval <dir> <spline2|spline3|gp3> <gradients> <threads> <reps>\n");
  return 2;
}
