#pragma once
// The piecewise-linear model of two or more varying inputs: a Delaunay triangulation of
// the effective inputs and one row of responses per triangulation point. Its value is the
// barycentric mix of the responses at the vertices of the simplex that holds the point,
// its gradient that of the simplex's affine piece. Outside the hull it has no value, or
// in the extrapolating search mode continues the affine piece of the simplex the search
// assigns. Immutable after construction; clones and split-off models share the
// triangulation and the buffers.

#include "linalg/Matrix.h"
#include "tarn/codegen/FarFieldCode.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/pla/Delaunay.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class PLAFunction : public SomeFunction, public AlienableFunction, public DissolvableFunction {
 public:
  // Checks, in this order: a triangulation (NullPointerException), initialized, responses
  // with rows and columns, as many effective inputs as the triangulation's dimension, at
  // least its point count of response rows, every effective input in [0, inputCount)
  // (WrongArgumentException). Takes the arguments as they are.
  static SomeFunction* create(int64_t inputCount, const linalg::IndexVector& effectiveInputs,
                              const linalg::Matrix& responses, std::shared_ptr<const qhull::Delaunay> triangulation,
                              qhull::Delaunay::SearchMode mode);
  // Reads a stored record of version 1 (per-simplex affine pieces, converted to vertex
  // responses, inside-only search) or 2, then creates the model through create.
  static SomeFunction* loadVersionX(vex::qx::IFile* file, int version);

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return inputCount_; }
  int64_t sizeF() const override { return responses_.cols; }
  // False (NaN values and gradient) when the point has no simplex.
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  // The points in the order of the regions of the triangulation's search structure (each
  // point as calc gives it), spread over the worker pool in runs of that order.
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;
  void exportModel(AlienCodeGenerator& generator) const override;
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const override;

  const linalg::IndexVector& effectiveInputs() const { return effectiveInputs_; }
  const linalg::Matrix& responses() const { return responses_; }
  const qhull::Delaunay& triangulation() const { return *triangulation_; }
  qhull::Delaunay::SearchMode searchMode() const { return mode_; }

 private:
  PLAFunction(int64_t inputCount, const linalg::IndexVector& effectiveInputs, const linalg::Matrix& responses,
              std::shared_ptr<const qhull::Delaunay> triangulation, qhull::Delaunay::SearchMode mode);
  // All inputs are effective, in their order.
  bool allInputsInOrder() const;
  // The effective inputs of x (stride incX) gathered into point (d values), or x itself
  // when every input is effective.
  const double* effectivePoint(const double* x, int64_t incX, double* point, int64_t& inc) const;
  // calc at a point with an infinite coordinate and no NaN, or with finite coordinates so
  // far out that the plain evaluation overflows: the far field of the affine piece that
  // continues the model in that direction.
  bool calcFarField(const double* point, int64_t inc, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                    GradientOutputOrder order) const;
  // Beyond this distance the affine piece of the far field is found at a probe point no
  // farther out and continued from there.
  static constexpr double kFarField = 0x1p1000;
  // The routine and the C# method of the model at points without infinite inputs, through
  // which writeHRF's routine and the C# Calc answer infinite ones.
  std::string writeCalcAtHRF(HRFWriter& writer) const;
  std::string exportCalcAt(AlienCodeGenerator& generator) const;
  // The far field of the generated code.
  codegen::FarField farField() const;
  // calc at a point of finite coordinates, through the simplex that holds it.
  bool calcAt(const double* point, int64_t inc, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
              GradientOutputOrder order) const;

  int64_t inputCount_;
  linalg::IndexVector effectiveInputs_;
  std::shared_ptr<const qhull::Delaunay> triangulation_;
  linalg::Matrix responses_;
  qhull::Delaunay::SearchMode mode_;
};

// Checks the output indices against [0, count) (IndexOutOfBounds naming the first bad
// one), then gives each requested group of columns: one group of all of them when grouped
// with at least two, else one group per index.
std::vector<std::vector<int64_t>> outputGroups(const std::vector<int64_t>& outputs, bool grouped, int64_t count);
// The columns of one group: a view of the column for one, a new matrix of copies for more.
linalg::Matrix outputColumns(const linalg::Matrix& m, const std::vector<int64_t>& group);

}  // namespace model
}  // namespace k4core
}  // namespace qv
