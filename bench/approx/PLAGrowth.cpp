// How a piecewise-linear model grows with its inputs: the Delaunay triangulation of n
// random points of the unit cube in d dimensions (Borehole's eight inputs by default), with
// the time of the triangulation and of the model over it, the number of simplices, the
// bytes of the stored model, the time to load it and to evaluate it at 2000 points, and the
// peak resident memory of the process. One size per run, so that the peak memory belongs
// to that size:
//   approx_pla_growth <n> [d] [seed] [stop seconds]
// prints one JSON line. With a stop time the run's progress callback asks to stop once
// that time has passed, and the line tells how long the triangulation went on after it.

#include "core/ByteVectorFile.h"
#include "tarn/pla/Delaunay.h"
#include "tarn/pla/PLAFunction.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using qv::k4core::linalg::IndexVector;
using qv::k4core::linalg::Matrix;
using qv::k4core::linalg::Vector;
namespace qhull = qv::k4core::model::qhull;

double borehole(const double* u) {
  const double rw = 0.05 + 0.1 * u[0], r = 100 + 49900 * u[1], Tu = 63070 + 52530 * u[2], Hu = 990 + 120 * u[3];
  const double Tl = 63.1 + 52.9 * u[4], Hl = 700 + 120 * u[5], L = 1120 + 560 * u[6], Kw = 9855 + 2190 * u[7];
  const double lr = std::log(r / rw);
  return 2 * M_PI * Tu * (Hu - Hl) / (lr * (1 + 2 * L * Tu / (lr * rw * rw * Kw) + Tu / Tl));
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Asks to stop from the first poll after the given time; notes when it first did.
class StopAfter : public qv::k4core::model::ProgressCallback {
 public:
  explicit StopAfter(double limit) : ProgressCallback(nullptr, nullptr), limit_(limit) {}
  bool watch(bool) override {
    if (seconds(start_) < limit_) return true;
    if (stoppedAt < 0) stoppedAt = seconds(start_);
    return false;
  }
  double stoppedAt = -1;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  double limit_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <n> [d] [seed]\n", argv[0]);
    return 2;
  }
  const int64_t n = std::atoll(argv[1]);
  const int64_t d = argc > 2 ? std::atoll(argv[2]) : 8;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Matrix x(n, d), y(n, 1);
  std::vector<double> point(8, 0.5);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < d; ++j) x(i, j) = point[static_cast<std::size_t>(j % 8)] = u(g);
    y(i, 0) = borehole(point.data());
  }
  auto start = std::chrono::steady_clock::now();
  qhull::DelaunaySettings settings;
  settings.extrapolation = true;
  if (argc > 4) {
    auto stop = std::make_shared<StopAfter>(std::atof(argv[4]));
    settings.progress = stop;
    try {
      qhull::Delaunay::create(x, y, Vector(), settings);
      std::printf("{\"n\": %lld, \"d\": %lld, \"stop\": \"the run ended before the stop\"}\n",
                  static_cast<long long>(n), static_cast<long long>(d));
    } catch (const qv::toolbox::exception::InterruptedException&) {
      std::printf("{\"n\": %lld, \"d\": %lld, \"stop asked at s\": %.3f, \"run ended at s\": %.3f}\n",
                  static_cast<long long>(n), static_cast<long long>(d), stop->stoppedAt, seconds(start));
    }
    return 0;
  }
  auto built = qhull::Delaunay::create(x, y, Vector(), settings);
  const double triangulation = seconds(start);
  const std::shared_ptr<const qhull::Delaunay> t(std::move(built.first));
  IndexVector inputs(d);
  for (int64_t j = 0; j < d; ++j) inputs[j] = j;
  start = std::chrono::steady_clock::now();
  std::unique_ptr<qv::k4core::model::SomeFunction> model(
      qv::k4core::model::PLAFunction::create(d, inputs, built.second, t, qhull::Delaunay::Extrapolate));
  const double modelling = seconds(start);
  std::vector<uint8_t> bytes;
  vex::qx::IFile* file = qv::toolbox::ByteVectorWriter::create(bytes);
  start = std::chrono::steady_clock::now();
  model->save(file);
  const double saving = seconds(start);
  file->Release();
  start = std::chrono::steady_clock::now();
  vex::qx::IFile* in = qv::toolbox::ByteVectorReader::create(bytes);
  std::unique_ptr<qv::k4core::model::SomeFunction> back(qv::k4core::model::SomeFunction::load(in));
  in->Release();
  const double loading = seconds(start);
  // 2000 points inside the cube, in one batch.
  const int64_t m = 2000;
  Matrix probes(m, d);
  std::vector<double> values(static_cast<std::size_t>(m));
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j < d; ++j) probes(i, j) = 0.05 + 0.9 * u(g);
  start = std::chrono::steady_clock::now();
  back->calcBatch(m, probes.rowPtr(0), d, 1, values.data(), 1, 1);
  const double evaluation = seconds(start);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const int64_t regular = t->neighbors().rows, all = t->simplices().rows;
  std::printf(
      "{\"n\": %lld, \"d\": %lld, \"simplices\": %lld, \"projection simplices\": %lld, \"triangulation s\": %.3f, "
      "\"model s\": %.3f, \"save s\": %.3f, \"load s\": %.3f, \"2000 values s\": %.3f, \"stored bytes\": %zu, "
      "\"bytes per simplex\": %.1f, \"peak RSS MB\": %.1f}\n",
      static_cast<long long>(n), static_cast<long long>(d), static_cast<long long>(regular),
      static_cast<long long>(all - regular), triangulation, modelling, saving, loading, evaluation, bytes.size(),
      static_cast<double>(bytes.size()) / static_cast<double>(all), static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
