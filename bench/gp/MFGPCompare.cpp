// The multi-fidelity GP beside co-kriging of its two top levels and the GP of the fine
// sample alone, on three-level ladders:
//   forrester (d = 1): coarse 0.5 f(x) + 10 (x - 0.5) - 5 at 21 equally spaced points of
//     [0, 1], the mean of coarse and fine at 8 (equally spaced from 0.02), fine
//     f(x) = (6x - 2)^2 sin(12x - 4) at {0, 0.4, 0.6, 1};
//   park (d = 4): coarse (1 + sin(x1) / 10) f(x) - 2 x1 + x2^2 + x3^2 + 0.5 at 200, the mean
//     at 60, fine x1/2 (sqrt(1 + (x2 + x3^2) x4 / x1^2) - 1) + (x1 + 3 x4) exp(1 + sin x3) at
//     15 Latin-hypercube points of (0, 1]^4;
//   park-large: park with 5000 coarse points, where the coarse level is sparse; park-<n>:
//     park with n coarse points (for profiles of how training grows with n).
// Test RMSE on 10^4 points (equally spaced for forrester, uniform random for park) and the
// training wall time. The samples are written to a folder so that other libraries can be
// run on the same data (scripts/bench-mfgp-peers.sh).
//   gp_mfgp_compare <folder> <ladder> <method> <threads> [repetitions]
// ladder: forrester, park, park-large or park-<n>; method: mfgp, cokriging or fine-only;
// threads: 1 or all. Prints one JSON object per repetition: ladder, method, threads, seconds, rmse.
#include "MultiFidelityBenchSupport.h"

#include "linalg/Matrix.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "tarn/gp/multifidelity/MFGPCalculator.h"
#include "tarn/gp/multifidelity/training/CoGPFactory.h"
#include "tarn/gp/multifidelity/training/MFGPFactory.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/options/OptionValue.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::forresterCoarse;
using bench::forresterFine;
using bench::latinHypercube;
using bench::parkCoarse;
using bench::parkFine;
using bench::write;
namespace gp = qv::k4core::model::GP;
namespace m = qv::k4core::model;
using qv::k4core::linalg::Matrix;
using Options = qv::toolbox::options::OptionsMap;

struct Ladder {
  std::string name;
  std::vector<m::Sample> levels;
  Matrix testX, testY;
};

m::Sample sampleOf(const Matrix& x, const std::function<double(const double*)>& f) {
  m::Sample s;
  s.inputs = x;
  s.outputs = Matrix(x.rows, 1);
  for (int64_t i = 0; i < x.rows; ++i) s.outputs(i, 0) = f(x.rowPtr(i));
  return s;
}

Matrix grid(int64_t n, double offset) {
  Matrix x(n, 1);
  for (int64_t i = 0; i < n; ++i) x(i, 0) = std::min(1.0, offset + static_cast<double>(i) / static_cast<double>(n - 1));
  return x;
}

Ladder forrester() {
  Ladder l{"forrester", {}, grid(10000, 0.0), Matrix(10000, 1)};
  Matrix fine(4, 1);
  const double at[4] = {0.0, 0.4, 0.6, 1.0};
  for (int64_t i = 0; i < 4; ++i) fine(i, 0) = at[i];
  l.levels.push_back(sampleOf(grid(21, 0.0), [](const double* x) { return forresterCoarse(*x); }));
  l.levels.push_back(
      sampleOf(grid(8, 0.02), [](const double* x) { return 0.5 * (forresterCoarse(*x) + forresterFine(*x)); }));
  l.levels.push_back(sampleOf(fine, [](const double* x) { return forresterFine(*x); }));
  for (int64_t i = 0; i < 10000; ++i) l.testY(i, 0) = forresterFine(l.testX(i, 0));
  return l;
}

Ladder park(int64_t coarsePoints, const std::string& name) {
  std::mt19937_64 random(27211);
  Ladder l{name, {}, Matrix(10000, 4), Matrix(10000, 1)};
  const Matrix low = latinHypercube(coarsePoints, 4, random), middle = latinHypercube(60, 4, random),
               high = latinHypercube(15, 4, random);
  l.levels.push_back(sampleOf(low, parkCoarse));
  l.levels.push_back(sampleOf(middle, [](const double* x) { return 0.5 * (parkCoarse(x) + parkFine(x)); }));
  l.levels.push_back(sampleOf(high, parkFine));
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int64_t i = 0; i < 10000; ++i) {
    for (int64_t j = 0; j < 4; ++j) l.testX(i, j) = 1.0 - u(random);
    l.testY(i, 0) = parkFine(l.testX.rowPtr(i));
  }
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <folder> <ladder> <method> <threads> [repetitions]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1], name = argv[2], method = argv[3], threads = argv[4];
  const int reps = argc > 5 ? std::max(1, std::atoi(argv[5])) : 1;
  const int64_t coarse = name == "park"                     ? 200
                         : name == "park-large"             ? 5000
                         : name.compare(0, 5, "park-") == 0 ? std::atoll(name.c_str() + 5)
                                                            : 0;
  const Ladder l = name == "forrester" ? forrester() : park(std::max<int64_t>(coarse, 1), name);
  if ((name != "forrester" && coarse < 2) || (method != "mfgp" && method != "cokriging" && method != "fine-only")) {
    std::fprintf(stderr, "unknown ladder or method\n");
    return 2;
  }
  for (size_t k = 0; k < l.levels.size(); ++k) {
    write(folder, name + "-x" + std::to_string(k), l.levels[k].inputs);
    write(folder, name + "-y" + std::to_string(k), l.levels[k].outputs);
  }
  write(folder, name + "-test-x", l.testX);
  write(folder, name + "-test-y", l.testY);
  qv::toolbox::parallel::setMaxThreads(threads == "1" ? 1 : -1);
  const m::Sample &middle = l.levels[1], &high = l.levels[2];
  for (int r = 0; r < reps; ++r) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<gp::MFGPCalculator> mf;
    std::unique_ptr<gp::CoGPCalculator> co;
    std::unique_ptr<m::SomeFunction> alone;
    Options effective;
    if (method == "mfgp") {
      std::shared_ptr<m::random_generator> generator;
      mf.reset(gp::MFGPFactory::create(l.levels, Options(), nullptr, generator, effective));
    } else if (method == "cokriging") {
      co.reset(gp::CoGPFactory::create(middle.inputs, middle.outputs, high.inputs, high.outputs, Options(), nullptr,
                                       effective));
    } else {
      alone.reset(gp::GPFactoryBase::create(high, nullptr, Options(), nullptr));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!mf && !co && !alone) {
      std::fprintf(stderr, "%s %s: no model\n", name.c_str(), method.c_str());
      return 1;
    }
    double sse = 0.0;
    for (int64_t i = 0; i < l.testX.rows; ++i) {
      double f = 0.0;
      const double* x = l.testX.rowPtr(i);
      if (mf)
        mf->calc(x, 1, &f, 1, nullptr, 0, m::GradientFMajor);
      else if (co)
        co->calc(x, 1, &f, 1, nullptr, 0, m::GradientFMajor);
      else
        alone->calc(x, 1, &f, 1, nullptr, 0, m::GradientFMajor);
      sse += (f - l.testY(i, 0)) * (f - l.testY(i, 0));
    }
    std::printf("{\"ladder\": \"%s\", \"method\": \"%s\", \"threads\": \"%s\", \"seconds\": %.6g, \"rmse\": %.6g}\n",
                name.c_str(), method.c_str(), threads == "1" ? "one" : "all", seconds,
                std::sqrt(sse / static_cast<double>(l.testX.rows)));
    std::fflush(stdout);
  }
  return 0;
}
