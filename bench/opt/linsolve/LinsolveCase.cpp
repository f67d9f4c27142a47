// One case of the linear-solver benchmarks as a whole command, for timing ours and Eigen's
// side by side from outside: opt_linsolve_case CASE SIDE REPETITIONS, CASE one of ldlt,
// kkt, kktqp, qr, pcg, lsmr and SIDE ours or eigen (for kkt and kktqp, Eigen's LDLT of the
// assembled matrix). It prints the case's first solution entry and, for the iterative cases, the
// iteration count of the last solve.

#include "LinsolveCases.h"

using namespace linsolve_bench;

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Runs an iterative case's solve and reads its iteration count.
template <class Case, class Count>
void choose(std::function<double()>& run, std::function<long()>& iterations, Case& (*get)(), Count count) {
  run = [get] { return get().run(); };
  iterations = [get, count] { return count(get()); };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ldlt|kkt|kktqp|qr|pcg|lsmr ours|eigen REPETITIONS\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  const bool ours = std::strcmp(argv[2], "ours") == 0;
  if (!ours && std::strcmp(argv[2], "eigen") != 0) {
    std::fprintf(stderr, "side must be ours or eigen\n");
    return 2;
  }
  const int repetitions = std::atoi(argv[3]);
  std::function<double()> run;
  std::function<long()> iterations = [] { return -1L; };
  if (name == "ldlt") {
    run = ours ? blockLdlt : eigenLdlt;
  } else if (name == "kkt") {
    run = ours ? kktDirect : eigenLdlt;
  } else if (name == "kktqp") {
    run = ours ? kktWorkingSet : eigenLdltWorkingSet;
  } else if (name == "qr") {
    run = ours ? lsSolverQr : eigenColPivQr;
  } else if (name == "pcg" && ours) {
    choose(run, iterations, pcgCase, [](OwnIterative& c) { return long(c.info.iterations); });
  } else if (name == "pcg") {
    choose(run, iterations, eigenCgCase, [](auto& c) { return long(c.solver.iterations()); });
  } else if (name == "lsmr" && ours) {
    choose(run, iterations, lsmrCase, [](OwnIterative& c) { return long(c.info.iterations); });
  } else if (name == "lsmr") {
    choose(run, iterations, eigenLscgCase, [](auto& c) { return long(c.solver.iterations()); });
  } else {
    std::fprintf(stderr, "unknown case %s\n", name.c_str());
    return 2;
  }
  double value = 0.0;
  for (int i = 0; i < repetitions; ++i) value = run();
  std::printf("%s %s x0=%.17g iterations=%ld\n", name.c_str(), argv[2], value, iterations());
  return 0;
}
