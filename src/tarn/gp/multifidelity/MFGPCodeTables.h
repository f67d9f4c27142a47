#pragma once
// The numbers the generated C99 and C# code of a multi-fidelity calculator is written
// from: the block length of the kernel sums, the table of covariance weights, and for the
// estimates the per-output shares, regularizations, accumulated coarse coefficients and
// the blocks of every output's factor.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class MFGPCalculator;

namespace details {

struct MFGPCodeTables {
  // The smallest power of two above the largest level (1 when every level has one point).
  int64_t blockLength = 1;
  // Per level the transpose of its posterior weights (n x m).
  std::vector<linalg::Matrix> alpha;
  // Row a (a + 1) / 2 + k: the weight of covariance k for level a's values, per output.
  linalg::Matrix coefficients;
  // Filled only for estimates: per output the sum of the level magnitudes, per output and
  // level the share of that sum, the share times the level's regularization, and the
  // product of the coarse coefficients from the level up to the one below the top.
  linalg::Vector magnitude;
  linalg::Matrix shares, regularization, accumulated;
  // Block (t, s), t >= s, at s + t (t + 1) / 2: one output per row, the diagonal blocks'
  // lower triangles packed by rows, the others row by row; sparseBlocks likewise of the
  // sparse posterior's second factors (empty for a dense calculator).
  std::vector<linalg::Matrix> blocks, sparseBlocks;
  // With level trends (empty matrices for levels without): per level its mean weights (m x
  // r); for estimates the trend table like coefficients, the trend shares t_k (m x L), and
  // at a (a + 1) / 2 + k level k's regressors at level a's points times its covariance
  // scale (n_a x r).
  std::vector<linalg::Matrix> trendWeights;
  linalg::Matrix trendCoefficients, trendShares;
  std::vector<linalg::Matrix> trendRegressors;
};

MFGPCodeTables codeTables(const MFGPCalculator& calculator, bool estimates);

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
