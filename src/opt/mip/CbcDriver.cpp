/*
 * Builds a C-style argument list around the caller's strings and hands it to Cbc's two-stage
 * command driver. The pointers refer to the caller's strings, which therefore must stay unchanged
 * during the run.
 */
#include "opt/mip/CbcDriver.h"

#include <coin/CbcModel.hpp>
#include <coin/CbcSolver.hpp>

namespace qx::opt {

namespace {
int doNothing(CbcModel*, int) { return 0; }
}  // namespace

int runCbcDriver(const std::vector<std::string>& arguments, CbcModel& model) {
  std::vector<const char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back("cbc");
  for (const auto& a : arguments) argv.push_back(a.c_str());
  argv.push_back("-quit");
  CbcSolverUsefulData data;
  CbcMain0(model, data);
  return CbcMain1(static_cast<int>(argv.size()), argv.data(), model, doNothing, data);
}

}  // namespace qx::opt
