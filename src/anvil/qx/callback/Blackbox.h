#pragma once
// A caller's function evaluated by a computation: its sizes, bounds and values.

#include <cstdint>

namespace qv {
namespace k4core {
namespace qx {

class Blackbox {
 public:
  virtual ~Blackbox() = default;
  virtual uint32_t defineNumberOfFunctions() = 0;
  virtual uint32_t defineNumberOfVariables() = 0;
  // Evaluates count points, the rows of x (leading dimension ldx), into the rows of f
  // (leading dimension ldf).
  virtual void defineFunctions(uint64_t count, const double* x, uint64_t ldx, double* f, uint64_t ldf) = 0;
  virtual void defineVariablesBounds(double* lower, double* upper) = 0;
};

}  // namespace qx
}  // namespace k4core
}  // namespace qv
