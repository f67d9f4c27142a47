#pragma once
// Principal component analysis of a sample of points (one per row), optionally with one
// scale factor per variable: the map of a point to its first k principal coordinates
// (compression), the map back (decompression), their constant Jacobians, and how well each
// number of components reconstructs a sample.
//
// With d variables, the scaled centred vector of a point x is e_i = (x_i - mean_i) * s_i
// (s_i = 1 without scales); the principal directions are unit vectors of that space,
// ordered by non-increasing eigenvalue, the variance of the sample along each direction
// divided by the number of points. Creation keeps I of them: the eigenvalues up to the
// first one below min(max(first, 0), 1) times the machine epsilon. Calls that take k
// accept 1 <= k <= d; coordinates from I on are zero in every map.
//
// Strides and leading dimensions count elements. The const operations may run on one
// object from several threads at once; create must not overlap any other call.

#include "core/IFile.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
class HRFWriter;
}  // namespace model
namespace pca {

class basic_pca {
 public:
  virtual ~basic_pca() = default;

  // Replaces the whole state by the analysis of the sample (at least one point and one
  // variable); scales, when not null, holds d factors incScales apart. A factor of
  // magnitude at most twice the smallest normal double has the inverse 0: its variable
  // does not influence compression and decompresses to its mean.
  virtual void create(const linalg::Matrix& sample, const double* scales, int64_t incScales) = 0;
  // y[j * incY] for j < k: the principal coordinates of the d values x[i * incX].
  virtual void compress(long k, const double* x, int64_t incX, double* y, int64_t incY) const = 0;
  // x[i * incX] for i < d: the point of the k coordinates y[j * incY].
  virtual void decompress(long k, const double* y, int64_t incY, double* x, int64_t incX) const = 0;
  // grad[j * ldOut + i * ldIn] = d y_j / d x_i (x is not read but must not be null).
  virtual void gradCompress(long k, const double* x, int64_t incX, double* grad, int64_t ldOut, int64_t ldIn) const = 0;
  // grad[i * ldOut + j * ldIn] = d x_i / d y_j (y is not read but must not be null).
  virtual void gradDecompress(long k, const double* y, int64_t incY, double* grad, int64_t ldOut,
                              int64_t ldIn) const = 0;

  // Batches of count points, one per row (ldX, ldY or ldOut apart, values contiguous),
  // with the checks and bits of compress and decompress point by point (four points at a
  // time on the 4-wide unit where the processor has it): row p of y the k coordinates of
  // row p of x, row p of x the point of the k coordinates of row p of y, and row p of out
  // decompress(k, compress(k, row p of x)).
  void compressRows(long k, const double* x, int64_t ldX, int64_t count, double* y, int64_t ldY) const;
  void decompressRows(long k, const double* y, int64_t ldY, int64_t count, double* x, int64_t ldX) const;
  void reconstruct(long k, const double* x, int64_t ldX, int64_t count, double* out, int64_t ldOut) const;

  // Entry j < I: the root mean square over all entries of the sample (d columns) of its
  // difference from its reconstruction from j + 1 components; entries from I on repeat
  // entry I - 1. The points go in chunks of 512, each its own norm, the chunks joined in
  // order: the same on any number of threads.
  linalg::Vector reconstructionErrors(const linalg::Matrix& sample) const;

  // The stored analysis truncated to k components (1 <= k <= d): a 24-byte signature, the
  // basis restricted to its first min(I, k) columns, mean, scales and inverse scales, and,
  // when there are eigenvalues, the first min(I, k) of them (the signature tells which).
  // The sample reconstruction errors are not stored.
  void save(vex::qx::IFile* file, long k) const;
  // Reads what save wrote. version 0 reads and checks the signature; otherwise the caller
  // consumed it and version > 1 means the record holds eigenvalues. A failure leaves the
  // members read so far replaced; the caller discards the object.
  void load(vex::qx::IFile* file, int version);
  // Writes the compression map (d inputs, k outputs) or the decompression map (k inputs,
  // d outputs) as one routine through the writer (Octave or C); returns its name.
  // Coordinates from I on are zero. k is not checked: 1 <= k <= d.
  std::string writeHRF(bool compress, int64_t k, model::HRFWriter& writer) const;

  linalg::Matrix basis;                       // d x I, one direction per column
  linalg::Vector mean;                        // d column means of the creating sample
  linalg::Vector scales;                      // d or empty
  linalg::Vector inverseScales;               // d or empty
  linalg::Vector eigenvalues;                 // I, non-increasing
  linalg::Vector sampleReconstructionErrors;  // reconstructionErrors of the creating sample
};

namespace details {
// How many of a non-increasing list of eigenvalues creation keeps: all of fewer than two;
// otherwise those before the first one below min(max(first, 0), 1) times the machine
// epsilon.
int64_t keptComponents(const linalg::Vector& eigenvalues);

// The pass of reconstructionErrors over one chunk of points, laid out for its loops: the
// basis row by row (d x lanes, kept rounded up to four lanes) for the coordinates and
// column by column (kept x span, d rounded up to eight) for the residuals, and the inverse
// scales (1 without scales), zero past the kept components and the variables. On the
// 4-wide unit (wide, only where the processor has it) or not, with the same bits.
struct ErrorPass {
  ErrorPass(const basic_pca& pca, bool wide);
  // norms[j] for j < kept: the overflow-safe norm of the residuals, in the data's units,
  // of the points [begin, end) of the sample after j + 1 components.
  void accumulate(const basic_pca& pca, const linalg::Matrix& sample, int64_t begin, int64_t end, double* norms) const;

  int64_t d, kept, lanes, span;
  bool wide;
  bool unit = true;  // every inverse scale 1
  std::vector<double> rows, columns, inverse;
};
}  // namespace details

// A new, empty analysis (every array empty) owned by the caller.
basic_pca* createBasicPca();

// Dimension 0: the 1 x cols matrix of column means; 1: the rows x 1 matrix of row means;
// any other: the 1 x 1 mean of the column means.
linalg::Matrix meanAlongDimension(const linalg::Matrix& X, int dimension);

// The regression matrix of the points (n x m, one point per row) for a regression model of
// the optimal designs (modelType: the term kinds as flags, 1 constant, 2 linear, 4
// interaction, 8 squared; 3, 7, 11 and 15 are the designs' models): the n x p values of the
// response-surface design matrix's p terms, the inputs listed in "/RSM/CategoricalVariables"
// of the options being categorical with the levels their columns take. Unknown flags and
// categorical indices outside the inputs throw WrongArgumentException.
linalg::Matrix calculateRegressorsMatrix(const linalg::Matrix& points, int modelType,
                                         const toolbox::options::OptionsMap& options);

}  // namespace pca
}  // namespace k4core
}  // namespace qv
