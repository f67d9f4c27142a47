#pragma once
// What an elastic-net fit of a linear output layer chose and needs to solve the same
// problems again: the L1 and L2 penalties of every output, the solver's tolerance,
// iteration limit and seeds, the norms of the output columns and the means from which
// the intercepts are rebuilt. Kept with a basic approximator's static smoothing data and
// stored with it.

#include "linalg/Cblas.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vex {
namespace qx {
struct IFile;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace ElasticNetCV {

struct ElasticNetParameters {
  // One mean per output and per regressor column; both empty when no intercepts were fit.
  linalg::Vector outputMeans;
  linalg::Vector inputMeans;
  linalg::Vector outputNorms;
  double tolerance = 0.0;
  uint32_t maxIterations = 0;
  // Per output (L1, L2); the record's output count.
  std::vector<std::pair<double, double>> penalties;
  // Per output the seed of the random coordinate order; empty for the cyclic order.
  std::vector<uint32_t> seeds;

  // Writes the record (format version 1); a null record or one without outputs is written
  // as the empty record, which reads back as null.
  static void save(vex::qx::IFile* file, const ElasticNetParameters* parameters);
  // A new record owned by the caller, or null for the empty record.
  static ElasticNetParameters* load(vex::qx::IFile* file);

  // The record of the marked regressors (the input means cut to them), or null when none
  // is marked; the marks must match the input means when there are any
  // (WrongArgumentException). Owned by the caller.
  ElasticNetParameters* input_subarray(const std::vector<bool>& marks) const;
  // The record of the marked outputs, or null when none is marked; one mark per output
  // (WrongArgumentException). Owned by the caller.
  ElasticNetParameters* output_subarray(const std::vector<bool>& marks) const;
};

// The settings of one Gram-form solve: the duality-gap tolerance relative to ||y||^2, the
// seed of the random coordinate order (null: cyclic) and the iteration limit. The solve
// reports the iterations it ran and the last duality gap it computed.
struct CoordinateDescentSettings {
  double tolerance = 1e-4;
  const uint32_t* seed = nullptr;
  uint32_t maxIterations = 1000;
  mutable uint32_t iterations = 0;
  mutable double gap = 0;
};

// Minimises 1/2 ||y - X beta||^2 + a ||beta||_1 + b/2 ||beta||^2 from the Gram matrix
// G = X'X, q = X'y and ||y|| by coordinate descent with soft thresholding, stopped when the
// duality gap falls below tolerance ||y||^2; beta holds the start and receives the last
// iterate. True when converged.
bool coordinateDescentGram(double a, double b, const linalg::Matrix& G, const linalg::Vector& q, double yNorm,
                           linalg::Vector& beta, const CoordinateDescentSettings& settings);

// Solves the stored problems again on new X'X (p x p) and X'Y (p x m): coefficients
// m x p for CblasTrans, p x m otherwise (0 for a solve that does not converge);
// intercepts from the stored means when the record has them, else left untouched.
// Shapes that do not fit raise WrongArgumentException.
void fit(const ElasticNetParameters& parameters, const linalg::Matrix& XtX, const linalg::Matrix& XtY,
         linalg::CBLAS_TRANSPOSE layout, linalg::Matrix& coefficients, linalg::Vector& intercepts);

}  // namespace ElasticNetCV
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
