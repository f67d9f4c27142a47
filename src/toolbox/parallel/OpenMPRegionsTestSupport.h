#pragma once
// Test support: the OpenMP parallel regions a test program opens, counted at the run time's
// entry that GCC's code calls (GOMP_parallel) before the region runs as usual. The counter
// lives in OpenMPRegions_support.cpp, which the test programs naming
// toolbox_parallel_support link; programs without it keep the run time's own entry.

namespace qv {
namespace toolbox {
namespace parallel {
namespace testing {

// The regions opened in this program so far, on any thread.
int openMPRegionsOpened();

}  // namespace testing
}  // namespace parallel
}  // namespace toolbox
}  // namespace qv
