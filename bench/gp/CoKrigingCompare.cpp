// Co-kriging beside Gaussian processes of the fine sample alone, on two known two-fidelity
// pairs:
//   Forrester (d = 1): fine f(x) = (6x - 2)^2 sin(12x - 4) at {0, 0.4, 0.6, 1}, coarse
//     0.5 f(x) + 10 (x - 0.5) - 5 at 11 equally spaced points of [0, 1];
//   Park (d = 4): 20 fine and 100 coarse Latin-hypercube points of (0, 1]^4, fine
//     x1/2 (sqrt(1 + (x2 + x3^2) x4 / x1^2) - 1) + (x1 + 3 x4) exp(1 + sin x3), coarse
//     (1 + sin(x1) / 10) f(x) - 2 x1 + x2^2 + x3^2 + 0.5.
// Test RMSE on 10^4 points (equally spaced for Forrester, uniform random for Park) and the
// training wall time (median of the repetitions, on one thread and on all). The samples are
// written to a folder so that other libraries can be run on the same data
// (scripts/bench-cokriging-peers.sh).
//   gp_cokriging_compare <folder> [repetitions] [name=value ...]
// where each name=value is an option given to both trainers.
// prints one JSON object per line: pair, method ("cokriging" or "fine-only"), threads,
// seconds, rmse.
#include "MultiFidelityBenchSupport.h"

#include "linalg/Matrix.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "tarn/gp/multifidelity/training/CoGPFactory.h"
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

using bench::forresterFine;
using bench::latinHypercube;
using bench::parkCoarse;
using bench::parkFine;
using bench::write;
namespace gp = qv::k4core::model::GP;
namespace m = qv::k4core::model;
using qv::k4core::linalg::Matrix;
using Options = qv::toolbox::options::OptionsMap;

struct Pair {
  std::string name;
  Matrix lowX, lowY, highX, highY, testX, testY;
};

Pair forrester() {
  Pair p{"forrester", Matrix(11, 1), Matrix(11, 1), Matrix(4, 1), Matrix(4, 1), Matrix(10000, 1), Matrix(10000, 1)};
  for (int64_t i = 0; i < 11; ++i) {
    p.lowX(i, 0) = 0.1 * static_cast<double>(i);
    p.lowY(i, 0) = 0.5 * forresterFine(p.lowX(i, 0)) + 10.0 * (p.lowX(i, 0) - 0.5) - 5.0;
  }
  const double fine[4] = {0.0, 0.4, 0.6, 1.0};
  for (int64_t i = 0; i < 4; ++i) {
    p.highX(i, 0) = fine[i];
    p.highY(i, 0) = forresterFine(fine[i]);
  }
  for (int64_t i = 0; i < 10000; ++i) {
    p.testX(i, 0) = static_cast<double>(i) / 9999.0;
    p.testY(i, 0) = forresterFine(p.testX(i, 0));
  }
  return p;
}

Pair park() {
  std::mt19937_64 random(15313);
  Pair p{"park",          latinHypercube(100, 4, random),
         Matrix(100, 1),  latinHypercube(20, 4, random),
         Matrix(20, 1),   Matrix(10000, 4),
         Matrix(10000, 1)};
  for (int64_t i = 0; i < 100; ++i) p.lowY(i, 0) = parkCoarse(p.lowX.rowPtr(i));
  for (int64_t i = 0; i < 20; ++i) p.highY(i, 0) = parkFine(p.highX.rowPtr(i));
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int64_t i = 0; i < 10000; ++i) {
    for (int64_t j = 0; j < 4; ++j) p.testX(i, j) = 1.0 - u(random);
    p.testY(i, 0) = parkFine(p.testX.rowPtr(i));
  }
  return p;
}

double rmse(const Pair& p, const std::function<double(const double*)>& model) {
  double sse = 0.0;
  for (int64_t i = 0; i < p.testX.rows; ++i) {
    const double e = model(p.testX.rowPtr(i)) - p.testY(i, 0);
    sse += e * e;
  }
  return std::sqrt(sse / static_cast<double>(p.testX.rows));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [repetitions]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  Options options;
  for (int i = 3; i < argc; ++i) {
    const std::string assignment = argv[i];
    const size_t at = assignment.find('=');
    if (at == std::string::npos) {
      std::fprintf(stderr, "not an option assignment: %s\n", argv[i]);
      return 2;
    }
    options[assignment.substr(0, at)] = assignment.substr(at + 1);
  }
  for (const Pair& p : {forrester(), park()}) {
    write(folder, p.name + "-low-x", p.lowX);
    write(folder, p.name + "-low-y", p.lowY);
    write(folder, p.name + "-high-x", p.highX);
    write(folder, p.name + "-high-y", p.highY);
    write(folder, p.name + "-test-x", p.testX);
    write(folder, p.name + "-test-y", p.testY);
    for (const bool cokriging : {true, false})
      for (const int threads : {1, -1}) {
        qv::toolbox::parallel::setMaxThreads(threads);
        std::vector<double> times;
        double error = 0.0;
        for (int r = 0; r < reps; ++r) {
          const auto start = std::chrono::steady_clock::now();
          std::unique_ptr<gp::CoGPCalculator> c;
          std::unique_ptr<m::SomeFunction> g;
          Options effective;
          if (cokriging) {
            c.reset(gp::CoGPFactory::create(p.lowX, p.lowY, p.highX, p.highY, options, nullptr, effective));
          } else {
            m::Sample sample;
            sample.inputs = p.highX;
            sample.outputs = p.highY;
            g.reset(gp::GPFactoryBase::create(sample, nullptr, options, nullptr));
          }
          times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
          if (!c && !g) {
            std::fprintf(stderr, "%s: no model\n", p.name.c_str());
            return 1;
          }
          error = rmse(p, [&](const double* x) {
            double f = 0.0;
            if (c)
              c->calc(x, 1, &f, 1, nullptr, 0, m::GradientFMajor);
            else
              g->calc(x, 1, &f, 1, nullptr, 0, m::GradientFMajor);
            return f;
          });
        }
        std::sort(times.begin(), times.end());
        std::printf("{\"pair\": \"%s\", \"method\": \"%s\", \"threads\": \"%s\", \"seconds\": %.6g, \"rmse\": %.6g}\n",
                    p.name.c_str(), cokriging ? "cokriging" : "fine-only", threads == 1 ? "one" : "all",
                    times[times.size() / 2], error);
        std::fflush(stdout);
      }
  }
  qv::toolbox::parallel::setMaxThreads(-1);
  return 0;
}
