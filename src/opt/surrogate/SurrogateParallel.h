#pragma once
// The surrogate models' parallel loop: body(i) for i < n, in an OpenMP team only when the
// loop holds at least kParallelWork coordinate terms (shorter loops cost less than a team's
// start). The first exception of a body is carried out of the team and rethrown after it.

#include "toolbox/parallel/TeamOrdering.h"

#include <algorithm>
#include <exception>

namespace qx::opt::details {

constexpr long long kParallelWork = 32768;

template <class Body>
void parallelFor(long long n, int d, const Body& body) {
  if (n * std::max(d, 1) < kParallelWork) {
    for (long long i = 0; i < n; ++i) body(i);
    return;
  }
  std::exception_ptr failure;
  qv::toolbox::parallel::TeamOrdering order;
  order.open();
#pragma omp parallel for schedule(static)
  for (long long i = 0; i < n; ++i) {
    const qv::toolbox::parallel::TeamOrdering::Member member(order);
    try {
      body(i);
    } catch (...) {  // carried out of the OpenMP region, rethrown below
#pragma omp critical(qx_opt_surrogate_parallel_failure)
      if (!failure) failure = std::current_exception();
    }
  }
  order.close();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qx::opt::details
