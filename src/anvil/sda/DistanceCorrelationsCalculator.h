#pragma once
// Distance correlations between the variables of one sample: every input variable (a
// column of X) against every output variable (a column of Y, or all of Y as one variable),
// or against every other input when there are no outputs. The per-variable statistics are
// prepared once by create(); afterwards correlation matrices are filled on request, for
// the data in their order or for permutations of the points of the input variables.
//
// Correlation matrices are output-major: row j belongs to output j (input j without
// outputs), column i to input i. Internally a pair is keyed by i + j * K.

#include <cstdint>
#include <memory>
#include <vector>

#include "anvil/sda/InterlacedMatrix.h"
#include "anvil/sda/PointwiseDistances.h"

namespace qv {
namespace k4core {
namespace qxsda {

class DistanceCorrelationsCalculator {
 public:
  // Null when x is empty. y and z may be empty views. With dependentY the columns of y
  // (of x when there is no y) form one output variable. tolerance is the relative
  // tolerance of the constant-variable test.
  static DistanceCorrelationsCalculator* create(const InterlacedMatrixBase<double>& x,
                                                const InterlacedMatrixBase<double>& y,
                                                const InterlacedMatrixBase<double>& z, bool unbiased, bool dependentY,
                                                double tolerance);
  virtual ~DistanceCorrelationsCalculator() = default;

  // One R-by-K matrix (strides in doubles); with a permutation (n point indices, element k
  // at permutation[k * permutationStride]) that of the permuted data.
  virtual void calc(double* correlations, int columnStride, int rowStride, const int* permutation,
                    int permutationStride) const;
  // count matrices, matrix k at correlations + k * matrixStride, one per row of the
  // count-by-n permutations matrix.
  virtual void permuted_corr(int count, double* correlations, int matrixStride, int columnStride, int rowStride,
                             const int* permutations, int permutationsRowStride, int permutationsColumnStride) const;

  void evaluate(std::vector<InterlacedMatrixBase<double>>& correlations,
                const InterlacedMatrixBase<int>& permutations) const;
  void validateCorrelationIndex(uint64_t inputIndex, uint64_t outputIndex) const;

  int64_t correlationRows() const { return scales_.rows; }
  int64_t correlationColumns() const { return static_cast<int64_t>(inputs_.size()); }
  int64_t points() const { return inputs_.empty() ? 0 : inputs_.front()->points(); }
  bool isCorrelationConstant(uint64_t inputIndex, uint64_t outputIndex) const {
    validateCorrelationIndex(inputIndex, outputIndex);
    return scales_.at(static_cast<int64_t>(outputIndex), static_cast<int64_t>(inputIndex)) == 0;
  }
  double auxiliaryInformation(uint64_t inputIndex, uint64_t outputIndex) const {
    validateCorrelationIndex(inputIndex, outputIndex);
    return auxiliary_.at(static_cast<int64_t>(outputIndex), static_cast<int64_t>(inputIndex));
  }

 private:
  // A dense R-by-K matrix, row-major.
  struct Dense {
    int64_t rows = 0;
    int64_t columns = 0;
    std::vector<double> values;
    void reset(int64_t r, int64_t c, double v) {
      rows = r;
      columns = c;
      values.assign(static_cast<std::size_t>(r * c), v);
    }
    double& at(int64_t r, int64_t c) { return values[static_cast<std::size_t>(r * columns + c)]; }
    double at(int64_t r, int64_t c) const { return values[static_cast<std::size_t>(r * columns + c)]; }
  };

  explicit DistanceCorrelationsCalculator(bool unbiased) : unbiased_(unbiased) {}
  void initialize(const std::vector<DistanceDataPtr>& inputs, const std::vector<DistanceDataPtr>& outputs,
                  const DistanceDataPtr& explanatory);
  // Projects every variable off a varying Z; false when no coefficient reaches the floor
  // (Z is then not used).
  bool initializePartial(const DistanceDataPtr& explanatory, std::vector<DistanceDataPtr>& projectedInputs,
                         std::vector<DistanceDataPtr>& projectedOutputs);
  void setPair(int64_t row, int64_t column, const PointwiseDistanceData& output, const PointwiseDistanceData& input,
               double projectedProduct, double m);

  std::vector<DistanceDataPtr> inputs_;
  std::vector<DistanceDataPtr> outputs_;
  DistanceDataPtr explanatory_;
  std::vector<double> inputCoefficients_;
  std::vector<double> outputCoefficients_;
  Dense scales_;
  Dense auxiliary_;
  bool unbiased_ = false;
};

// The record of one sample, with its jobs appended unless the sample is constant.
DistanceDataPtr createDistanceData(const InterlacedMatrixBase<double>& sample, bool unbiased, double tolerance,
                                   MeanJobs& meanJobs, StdDevJobs& stdDevJobs);
// Runs the mean jobs, combines them, then the same for the standard-deviation jobs;
// empties both lists.
void runDistanceDataJobs(bool unbiased, MeanJobs& meanJobs, StdDevJobs& stdDevJobs);

}  // namespace qxsda
}  // namespace k4core
}  // namespace qv
