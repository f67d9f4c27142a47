#pragma once
// The root interface of every model function: trained models, their wrappers, composite
// models and functions served by a caller's response.

#include "linalg/Vector.h"

#include <cstdint>
#include <string>

namespace vex {
namespace qx {
struct IFile;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {

class HRFWriter;

// Layout of the derivatives written by calc.
enum GradientOutputOrder : int32_t {
  // Row i (at dfdx + i * lddfdx) holds the derivatives of output i, element j by input j.
  GradientFMajor = 0,
  // Row j (at dfdx + j * lddfdx) holds the derivatives by input j, element i of output i.
  GradientXMajor = 1,
};

class SomeFunction {
 public:
  enum class VariableCausality : int32_t { Input = 1, Output = 2 };
  enum class VariableVariability : int32_t { Constant = 1, Enumeration = 2, Continuous = 3, Neglected = 4, Set = 5 };

  // What is known about the values of one input or output.
  struct VariableInfo {
    VariableCausality causality = VariableCausality{};
    VariableVariability variability = VariableVariability{};
    int64_t index = 0;
    linalg::Vector values;
  };

  virtual ~SomeFunction() = default;

  virtual VariableInfo variableInfo(VariableCausality causality, int64_t index) const = 0;
  virtual int64_t sizeX() const = 0;
  virtual int64_t sizeF() const = 0;
  // Evaluates one point: input j at x[j * incX]; output i to f[i * incF] when f is given;
  // derivatives in the layout of order when dfdx is given. False when the values written
  // are not valid. May be called from several threads at once.
  virtual bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                    GradientOutputOrder order) const = 0;
  virtual void save(vex::qx::IFile* stream) const = 0;
  // A copy owned by the caller.
  virtual SomeFunction* clone() const = 0;
  // Emits the evaluation code through the writer; returns what the writer defines.
  virtual std::string writeHRF(HRFWriter& writer) const = 0;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
