#pragma once
// The HDA functions whose values at a run of points one worker computes at once, each
// point with the bits its calc gives it: the basic approximator passes its points to its
// regressors that way and finishes them with its output layer over the whole run.

#include "tarn/model/SomeFunction.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class BlockValues {
 public:
  // The values at count points in the layout of SomeFunction::calcBatch (x and f not
  // null, count > 0), on the calling thread; false when the values of some point are not
  // valid, that point then holding what calc writes.
  virtual bool blockValues(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                           int64_t incF) const = 0;

 protected:
  ~BlockValues() = default;
};

// calcBatch of a function through its blockValues: the points spread over the worker pool
// in runs of consecutive points. Without values asked for (f null or no point) the default
// batch of SomeFunction; a null x raises the function's own error of calc.
bool calcInRuns(const SomeFunction& function, const BlockValues& runs, int64_t count, const double* x, int64_t ldX,
                int64_t incX, double* f, int64_t ldF, int64_t incF);

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
