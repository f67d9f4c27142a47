#pragma once
// The covariance function k(x, y) of a Gaussian-process model. A calculator is built
// complete from its hyper-parameters (or read back through the registry of
// ObjectLoader<CovarianceCalculator>) and is immutable afterwards: every operation is
// const and safe to run from several threads at once on one shared calculator.
//
// Points are passed as a pointer to the first component and an increment counted in
// doubles; a point has sizeX() components. Point sets are matrices with a storage
// scheme: CblasRowwise ('R') one point per row, CblasColwise ('C') one point per column.
//
// Hyper-parameters are addressed by an index whose meaning each kind fixes:
//   weighted L_p: 0 .. d-1 the inputwise log weights, d the power;
//   Mahalanobis:  r*d + c the entry (r, c) of the upper-triangular factor;
//   periodic:     0 .. d-1 the inputwise log weights, d .. 2d-1 the frequencies;
//   additive:     0 .. n-1 the inputwise log scales, then the interaction magnitudes.
// derivativeByParameter differentiates by the parameter in that form (the logarithm for
// a log-form parameter). An index outside the kind's range is refused with
// WrongArgumentException.

#include "linalg/Cblas.h"
#include "linalg/Matrix.h"
#include "tarn/model/SavableObject.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class HRFWriter;
class AlienCodeGenerator;

namespace GP {

class CovarianceCalculator : public SavableObject {
 public:
  // Writes the class signature, then the kind's fields.
  void save(vex::qx::IFile* file) const override = 0;

  // k(x, y).
  virtual double calc(const double* x, int64_t incX, const double* y, int64_t incY) const = 0;
  // dk(x, y)/dx_j into gradient[j * incGradient] for j < sizeX(); k itself is not returned.
  virtual void calcGradient(const double* x, int64_t incX, const double* y, int64_t incY, double* gradient,
                            int64_t incGradient) const = 0;
  // dk(x, y)/dtheta_parameter in the kind's index layout.
  virtual double derivativeByParameter(int64_t parameter, const double* x, int64_t incX, const double* y,
                                       int64_t incY) const = 0;
  // Writes k as one C99 or Octave routine through the writer and returns the name under
  // which generated code calls it; other writer modes: NotImplementedException.
  virtual std::string writeHRF(HRFWriter& writer) const = 0;
  // The same routine computing k as a GP's evaluation against its training points does
  // (the covariance rows of its batch kernels), where that differs from calc; by default
  // writeHRF.
  virtual std::string writeRowHRF(HRFWriter& writer) const { return writeHRF(writer); }
  // The input dimension d.
  virtual int64_t sizeX() const = 0;
  // Work estimate of one evaluation, used only to plan parallel batch loops.
  virtual int64_t evaluationCost() const = 0;
  // result(i, j) = k(X_i, Y_j) for every point i of X and j of Y; result is resized to
  // nX x nY (its storage is kept when it already has that shape) and fully overwritten.
  virtual void batchCalc(linalg::CBLAS_STOREV storeX, const linalg::Matrix& X, linalg::CBLAS_STOREV storeY,
                         const linalg::Matrix& Y, linalg::Matrix& result) const;
  // result(i, j) = dk(X_i, Y_j)/dtheta_parameter, with the checks and layout of batchCalc.
  virtual void batchDerivativeByParameter(int64_t parameter, linalg::CBLAS_STOREV storeX, const linalg::Matrix& X,
                                          linalg::CBLAS_STOREV storeY, const linalg::Matrix& Y,
                                          linalg::Matrix& result) const;
  // Writes k as one C# method named functionName through the generator and returns its
  // text; any other language: NotImplementedException.
  virtual std::string exportModel(AlienCodeGenerator& generator, const std::string& functionName) const = 0;
  // The same method computing k as writeRowHRF does; by default exportModel.
  virtual std::string exportRowModel(AlienCodeGenerator& generator, const std::string& functionName) const {
    return exportModel(generator, functionName);
  }

  // The layout shared by the batch operations: point counts, point strides and component
  // increments of both sets, after the scheme and dimension checks.
  struct BatchLayout {
    int64_t nX = 0, nY = 0;
    int64_t strideX = 0, incX = 0;
    int64_t strideY = 0, incY = 0;
    // Same data, same count, same strides: the result is symmetric.
    bool symmetric = false;
  };

 protected:
  // Checks the schemes (X first) and the point dimensions against sizeX(), resizes the
  // result and returns the layout.
  BatchLayout prepareBatch(linalg::CBLAS_STOREV storeX, const linalg::Matrix& X, linalg::CBLAS_STOREV storeY,
                           const linalg::Matrix& Y, linalg::Matrix& result) const;
  // Checks the generator's language (C#), the common first step of exportModel.
  static void requireCSharp(const AlienCodeGenerator& generator);
  // Defines the C# method with the common signature and the given body; returns its text.
  static std::string defineCSharpMethod(AlienCodeGenerator& generator, const std::string& functionName,
                                        const std::string& body);
  // Refuses a hyper-parameter index outside [0, count).
  [[noreturn]] static void refuseParameterIndex(const char* kind, int64_t parameter, int64_t count);
};

// Runs row(i) for every row i of an n x n lower triangle, row i costing about (i + 1)
// elementCost, over the pool, dealt to the workers back and forth so that their shares
// cost the same.
void forLowerTriangleRows(int64_t n, int64_t elementCost, const std::function<void(int64_t)>& row);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
