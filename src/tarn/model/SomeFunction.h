#pragma once
// The root interface of every model function: trained models, their wrappers, composite
// models and functions served by a caller's response. The order of the virtual operations
// is fixed: every model class of the library derives from it.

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

  // What is known about the values of one input or output (see VariableInfo.h for the
  // operations on it).
  struct VariableInfo {
    VariableCausality causality = VariableCausality{};
    VariableVariability variability = VariableVariability{};
    int64_t index = 0;
    linalg::Vector values;

    // The variable always has this value (a fresh one-element vector).
    static VariableInfo constant(VariableCausality causality, int64_t index, double value);
    // A categorical variable with these levels (the vector is shared, not copied).
    static VariableInfo enumeration(VariableCausality causality, int64_t index, const linalg::Vector& levels);
    // A finite set of numeric values (the vector is shared, not copied).
    static VariableInfo set(VariableCausality causality, int64_t index, const linalg::Vector& values);
  };

  // A loader of the model-function registry: reads the payload behind the object header
  // and returns a new model function owned by the caller.
  using Loader = SomeFunction* (*)(vex::qx::IFile* stream);

  // Restores any model function: reads the object header and hands the stream, now at the
  // payload, to the loader registered for its signature; returns the loader's result,
  // owned by the caller. An unknown signature is refused (see RegisteredClasses.h).
  static SomeFunction* load(vex::qx::IFile* stream);
  // Registers a loader under a signature; nothing when either is null. A signature that is
  // registered already keeps its first loader. Registration runs while a library loads.
  static void registerLoader(const char* signature, Loader loader);

  virtual ~SomeFunction() = default;

  virtual VariableInfo variableInfo(VariableCausality causality, int64_t index) const = 0;
  virtual int64_t sizeX() const = 0;
  virtual int64_t sizeF() const = 0;
  // Evaluates one point: input j at x[j * incX]; output i to f[i * incF] when f is given;
  // derivatives in the layout of order when dfdx is given. False when the values written
  // are not valid. May be called from several threads at once.
  virtual bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                    GradientOutputOrder order) const = 0;
  // Writes the object header with the signature of the class's current layout, then the
  // payload that the loader registered for that signature reads. Never changes the model.
  virtual void save(vex::qx::IFile* stream) const = 0;
  // A copy owned by the caller.
  virtual SomeFunction* clone() const = 0;
  // Emits the evaluation code through the writer; returns what the writer defines.
  virtual std::string writeHRF(HRFWriter& writer) const = 0;
  // Values at count points: point p at x + p * ldX with input j at stride incX, its output
  // i to f[p * ldF + i * incF]. Every point gets the bits calc gives it, whatever the
  // number of workers. False when the values of some point are not valid. A failing point
  // raises, and the first failure passes on; points of other workers may still have been
  // written. The default runs calc at every point, the points spread over the worker pool
  // in runs of consecutive points; models that evaluate many points faster override it.
  virtual bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                         int64_t incF) const;
  // Values and derivatives at count points: the values as calcBatch writes them (f may be
  // null), point p's derivatives at dfdx + p * ldD in the layout of order with leading
  // dimension lddfdx. Every point gets the bits calc gives it when asked for both. The
  // default runs calc at every point like calcBatch.
  virtual bool calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                 int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                                 GradientOutputOrder order) const;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
