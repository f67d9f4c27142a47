// One case of the sensitivity-analysis benchmark as a whole command, so that
// scripts/bench-sda.sh can time it from outside beside its peers (run in turn with them):
//   sda_case sample <function 0|1> <n> <seed> <prefix>      writes <prefix>.x, <prefix>.y
//   sda_case correlate <prefix> <function> <threads> <permutations>
//       the correlations of every input with the output (<prefix>.r) and, for a positive
//       count, their permutation p-values (<prefix>.p); prints the times of both parts
//   sda_case entropy-sample <n> <prefix>                    writes <prefix>.x, <prefix>.y
//   sda_case entropy <prefix> <threads>                     32 x 32 bins; writes <prefix>.mi
// Threads 0: all. The files are raw doubles, points in rows.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SdaSamples.h"
#include "anvil/QXSDA.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

int usage() {
  std::fprintf(stderr, "usage: sda_case sample|correlate|entropy-sample|entropy ...\n");
  return 2;
}

int correlate(const std::string& prefix, int function, int threads, int permutations) {
  const std::vector<double> x = sdabench::readDoubles(prefix + ".x"), y = sdabench::readDoubles(prefix + ".y");
  const int d = sdabench::inputsOf(function), n = static_cast<int>(y.size());
  if (n == 0 || x.size() != static_cast<std::size_t>(n) * static_cast<std::size_t>(d)) return usage();
  QXParallelizationSetup* setup = QXSDASetupParallelization(threads);
  int shapeX[2] = {n, d}, stridesX[2] = {d * 8, 8}, shapeY[2] = {n, 1}, stridesY[2] = {8, 8};
  int shape[2] = {0, 0}, strides[2] = {d * 8, 8};
  std::vector<double> r(static_cast<std::size_t>(d)), p(static_cast<std::size_t>(d));
  const Clock::time_point start = Clock::now();
  QXSDADistanceCorrelationChecker* c =
      QXSDACheckerDistanceCorrelationNew(2, shapeX, x.data(), stridesX, 2, shapeY, y.data(), stridesY, 0, nullptr,
                                         nullptr, nullptr, nullptr, shape, nullptr);
  bool ok = c && QXSDACheckerDistanceCorrelationCalc(c, shape, r.data(), strides, nullptr, 0, nullptr);
  const double correlations = msSince(start);
  const Clock::time_point second = Clock::now();
  if (ok && permutations > 0)
    ok = QXSDACheckerDistanceCorrelationPValue(c, permutations, shape, r.data(), strides, shape, p.data(), strides,
                                               nullptr, nullptr);
  const double pvalues = msSince(second);
  if (c) QXSDACheckerDistanceCorrelationFree(c);
  QXSDACleanupParallelization(setup);
  if (!ok) return 1;
  sdabench::writeDoubles(prefix + ".r", r);
  if (permutations > 0) sdabench::writeDoubles(prefix + ".p", p);
  std::printf("correlations_ms=%.3f pvalues_ms=%.3f\n", correlations, permutations > 0 ? pvalues : 0.0);
  return 0;
}

int entropy(const std::string& prefix, int threads) {
  const std::vector<double> x = sdabench::readDoubles(prefix + ".x"), y = sdabench::readDoubles(prefix + ".y");
  const int n = static_cast<int>(x.size());
  if (n == 0 || y.size() != x.size()) return usage();
  QXParallelizationSetup* setup = QXSDASetupParallelization(threads);
  std::vector<double> out(4);
  const Clock::time_point start = Clock::now();
  const bool ok = QXSDACheckerEntropy(n, 32, x.data(), 8, 32, y.data(), 8, &out[0], &out[1], &out[2], &out[3], nullptr);
  const double ms = msSince(start);
  QXSDACleanupParallelization(setup);
  if (!ok) return 1;
  sdabench::writeDoubles(prefix + ".mi", out);
  std::printf("entropy_ms=%.3f\n", ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string what = argv[1];
  if (what == "sample" && argc == 6) {
    const sdabench::Sample s = sdabench::makeSample(std::atoi(argv[2]), std::atoi(argv[3]),
                                                    static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
    const std::string prefix = argv[5];
    return sdabench::writeDoubles(prefix + ".x", s.x) && sdabench::writeDoubles(prefix + ".y", s.y) ? 0 : 1;
  }
  if (what == "correlate" && argc == 6)
    return correlate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (what == "entropy-sample" && argc == 4) {
    const int n = std::atoi(argv[2]);
    const std::vector<double> pair = sdabench::makeEntropySample(n);
    const std::string prefix = argv[3];
    return sdabench::writeDoubles(prefix + ".x", std::vector<double>(pair.begin(), pair.begin() + n)) &&
                   sdabench::writeDoubles(prefix + ".y", std::vector<double>(pair.begin() + n, pair.end()))
               ? 0
               : 1;
  }
  if (what == "entropy" && argc == 4) return entropy(argv[2], std::atoi(argv[3]));
  return usage();
}
