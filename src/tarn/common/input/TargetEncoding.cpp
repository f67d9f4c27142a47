/*
 * Replaces each combination of values in the chosen input columns with the mean of the outputs
 * seen with it. encodeInputs gets a combination index per row from collectCombinations, gathers
 * counts and means in one pass, then settles the codes: fallbacks for rare or unseen combinations
 * come first, the pull towards the global mean after them. The returned table pairs the
 * combinations with their codes, while encoded receives the codes row by row, optionally with the
 * row's own output taken out.
 */
#include "tarn/common/input/Encoding.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace Encoding {

namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::IndexVector;
using linalg::Matrix;

double average(const double* v, int64_t n) {
  double s = 0;
  for (int64_t j = 0; j < n; ++j) s += v[j];
  return s / static_cast<double>(n);
}

}  // namespace

Matrix encodeInputs(const Matrix& inputs, const IndexVector& columns, const Matrix& outputs, const Matrix& initial,
                    Matrix& encoded, const DeclaredLevels& levels, bool averageOutputs, double smoothing,
                    bool leaveOneOut, int64_t minimalCount) {
  if (outputs.rows != inputs.rows)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of vectors in the input and output datasets are different: %1% != %2%") %
                  inputs.rows % outputs.rows)
                     .str()));
  const int64_t c = columns.size, n = inputs.rows, m = outputs.cols;
  const int64_t s = averageOutputs && m > 0 ? 1 : m;
  // Earlier codes count only if initial has the expected layout, c value columns and then s codes;
  // with another width it is ignored as a whole.
  const Matrix usedInitial = initial.cols == c + s ? initial : Matrix();
  const auto [rowToCombination, combinations] = collectCombinations(inputs, columns, usedInitial, levels);
  const int64_t t = combinations.rows;

  // Counts and running means of every combination's outputs, and the global mean.
  std::vector<int64_t> count(static_cast<std::size_t>(t), 0);
  Matrix means(t, m, 0.0);
  std::vector<double> global(static_cast<std::size_t>(m), 0.0);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t J = rowToCombination[i];
    const int64_t k = ++count[J];
    for (int64_t o = 0; o < m; ++o) {
      const double y = outputs(i, o);
      means(J, o) =
          k == 1 ? y : means(J, o) * static_cast<double>(k - 1) / static_cast<double>(k) + y / static_cast<double>(k);
      global[o] = global[o] + (y - global[o]) / static_cast<double>(i + 1);
    }
  }
  if (averageOutputs && m > 1) {
    const double g = average(global.data(), m);
    global.assign(1, g);
    Matrix averaged(t, 1);
    for (int64_t r = 0; r < t; ++r) averaged(r, 0) = average(means.rowPtr(r), m);
    means = averaged;
  }

  Matrix result(t, c + s, 0.0);
  for (int64_t r = 0; r < t; ++r)
    for (int64_t i = 0; i < c; ++i) result(r, i) = combinations(r, i);
  auto code = [&](int64_t r, int64_t j) -> double& { return result(r, c + j); };
  for (int64_t r = 0; r < t; ++r)
    for (int64_t j = 0; j < s; ++j) {
      if (count[r] > 0)
        code(r, j) = means(r, j);
      else if (r < usedInitial.rows)
        code(r, j) = usedInitial(r, c + j);
      else
        code(r, j) = global[j];
      // This covers unseen combinations too: with a minimalCount of 1 or more, a code taken from
      // usedInitial gives way to the global mean.
      if (count[r] < minimalCount) code(r, j) = global[j];
    }
  const bool smoothed = smoothing > 0;
  std::vector<double> weight(static_cast<std::size_t>(t), 0.0);
  if (smoothed)
    for (int64_t r = 0; r < t; ++r) {
      if (count[r] < minimalCount) continue;
      // With 3 rows and a smoothing of 1 the weight is 0.75, so a mean of 4 and a global mean of 2
      // give 3.5. A weight of 0 leaves the code as chosen above.
      weight[r] = static_cast<double>(count[r]) / (static_cast<double>(count[r]) + smoothing);
      if (weight[r] > 0)
        for (int64_t j = 0; j < s; ++j) code(r, j) = weight[r] * code(r, j) + (1 - weight[r]) * global[j];
    }

  const Matrix codes = s > 0 ? result.subarray(0, t - 1, c, c + s - 1) : Matrix(t, 0);
  if (!leaveOneOut) {
    encoded = linalg::selectRows(rowToCombination, codes);
    return result;
  }
  encoded = Matrix(n, s);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t J = rowToCombination[i];
    const int64_t k = count[J];
    for (int64_t j = 0; j < s; ++j) {
      const double q = code(J, j);
      if (k < 2) {
        encoded(i, j) = smoothed ? q : global[j];
        continue;
      }
      const auto d = static_cast<double>(std::max<int64_t>(1, k - 1));
      const double w = smoothed ? weight[J] : 1.0;
      const double b = smoothed ? (1 - w) * global[j] : 0.0;
      const double v = averageOutputs ? average(outputs.rowPtr(i), m) : outputs(i, j);
      // q - b is w times the mean, so this equals w (k mean - v) / (k - 1) + b, built on the mean
      // without row i. For outputs 2, 4 and 6 with w = 1, the row holding 6 gets 3 / 2 * 4 - 6 / 2
      // = 3, the mean of 2 and 4.
      encoded(i, j) = (static_cast<double>(k) / d) * (q - b) - w * v / d + b;
    }
  }
  return result;
}

}  // namespace Encoding
}  // namespace model
}  // namespace k4core
}  // namespace qv
