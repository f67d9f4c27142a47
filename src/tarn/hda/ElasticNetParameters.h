#pragma once
// What an elastic-net fit of a linear output layer chose and needs to solve the same
// problems again: the L1 and L2 penalties of every output, the solver's tolerance,
// iteration limit and seeds, the norms of the output columns and the means from which
// the intercepts are rebuilt. Kept with a basic approximator's static smoothing data and
// stored with it.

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
};

}  // namespace ElasticNetCV
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
