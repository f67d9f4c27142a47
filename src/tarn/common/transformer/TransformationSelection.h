#pragma once
// The tests behind the automatic choice of output transformations: chi-square
// goodness-of-fit tests of the values of an output against the uniform, normal and
// exponential distributions (and of their logarithms), and least-squares fits of the
// outputs by linear and quadratic polynomials of the inputs.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/Sample.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace details {

enum FittedDistribution : int { NoDistribution = 0, Uniform = 1, Normal = 2, Exponential = 3 };

// The value that a chi-square variable of k - estimated - 1 degrees of freedom exceeds
// with probability alpha.
double chiSquareCriticalValue(int64_t bins, int64_t estimated, double alpha);
// The chi-square statistic of n ascending values in k equal bins over [x0, x(n-1)]
// against the distribution function; empty expected bins merge into the next one.
double chiSquareStatistic(const std::function<double(double)>& cdf, int64_t bins, const double* x, int64_t n);
// The best of the uniform, normal and exponential fits of n ascending values in k bins,
// with its statistic over the critical value (accepted below 1).
std::pair<FittedDistribution, double> fitDistribution(double alpha, int64_t bins, const double* x, int64_t n);
// The verdict on a column of values (0 to 5, see the selection) and whether the winning
// test accepted. scratch is reused between calls.
std::pair<int, bool> testOutputDistribution(const linalg::Vector& column, double alpha, std::vector<double>& scratch);
// Columns whose (weighted) extreme values agree to the last bits.
std::vector<bool> findConstantColumns(const linalg::Matrix& data, const linalg::Vector& weights);
// Flags the undecided outputs (flags false) that a linear or a quadratic polynomial of
// the inputs reproduces within the goal error times their standard deviation.
void markPolynomialOutputs(const Sample& sample, std::vector<bool>& flags, const toolbox::options::OptionsMap& options);
// The chunk length of a parallel loop over n items of the given cost into about m chunks.
int64_t parallelChunkSize(int64_t n, int64_t cost, int64_t m);

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
