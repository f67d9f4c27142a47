/*
 * Decides whether the shapes, noise variances and weights of a sample can be used, and describes
 * what is wrong in text. The noise and weight checks append to one string of reasons, and an empty
 * string means that the data passed. checkDatasetConformance sits on top: it compares the
 * dimensions first, then runs these checks and turns their text into an exception. At most one
 * reason is written for the noise, while the weights can add two more.
 */
#include "tarn/model/SampleValidation.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace la = linalg;
using namespace qv::toolbox::exception;

namespace {

bool hasNoise(const SupplementaryData& data) {
  return data.outputNoiseVariance.rows != 0 && data.outputNoiseVariance.cols != 0;
}

const double kLargest = std::numeric_limits<double>::max();
// For floating-point types min() is the smallest positive normal number, about 2.2e-308, not the
// most negative value.
const double kSmallestNormal = std::numeric_limits<double>::min();

// The reasons of the noise variances: at most one is written, the first found.
class NoiseReasons {
 public:
  // Keeps a reference to the caller's string and appends to it, so the string must outlive this
  // object.
  explicit NoiseReasons(std::string& text) : text_(text) {}

  bool found() const { return found_; }

  void add(const std::string& reason) {
    // Later reasons are dropped here, so callers can go on reporting without testing found()
    // first.
    if (found_) return;
    text_ += reason;
    found_ = true;
  }

  // A variance must be NaN, 0 or a positive normal number.
  void checkValue(int64_t row, int64_t col, double x) {
    // NaN fails every comparison and so passes, as does 0. Positive infinity is caught by the
    // upper limit and negative infinity by x < 0. The value is fed to the format first, although
    // the text names the position before it.
    if (x < 0 || x > kLargest)
      add((qv::toolbox::text::classicFormat(
               "Invalid value found in the variance of the output noise matrix at 0-based position (%2%, "
               "%3%): %1%\n") %
           x % row % col)
              .str());
    else if (x > 0 && x < kSmallestNormal)
      add((qv::toolbox::text::classicFormat(
               "Invalid (subnormal) value found in the variance of the output noise matrix at 0-based "
               "position (%2%, %3%): %1%\n") %
           x % row % col)
              .str());
  }

  // Takes the 0-based column whose counted entries mix numbers with NaN.
  void partialColumn(int64_t col) {
    add((qv::toolbox::text::classicFormat(
             "The variance of the output noise matrix contains column (%1%) partially filled with nan "
             "values.\n") %
         col)
            .str());
  }

  void partialRow(int64_t row) {
    add((qv::toolbox::text::classicFormat(
             "The variance of the output noise matrix contains row (%1%) partially filled with nan "
             "values.\n") %
         row)
            .str());
  }

 private:
  std::string& text_;
  bool found_ = false;
};

// Several outputs: ignoring the entries of outputs that are not finite and the rows left
// all NaN, every column is all NaN or free of NaN.
void checkNoiseColumns(const la::Matrix& outputs, const la::Matrix& noise, NoiseReasons& reasons) {
  const int64_t m = noise.cols;
  // Per column: valid counts the entries that matter, nan those of them that are NaN. A column is
  // mixed when nan lies strictly between 0 and valid.
  std::vector<int64_t> valid(static_cast<size_t>(m), 0), nan(static_cast<size_t>(m), 0);
  // The columns of the current row with a finite output, kept so that their counts can be taken
  // back.
  std::vector<int64_t> present;
  for (int64_t i = 0; i < noise.rows && !reasons.found(); ++i) {
    present.clear();
    int64_t rowNan = 0;
    for (int64_t j = 0; j < m; ++j) {
      // A variance beside an output that is not finite is ignored whatever its value, so it is
      // neither counted nor checked.
      if (!std::isfinite(outputs(i, j))) continue;
      present.push_back(j);
      ++valid[static_cast<size_t>(j)];
      const double x = noise(i, j);
      if (std::isnan(x)) {
        ++nan[static_cast<size_t>(j)];
        ++rowNan;
      } else {
        reasons.checkValue(i, j, x);
      }
    }
    // Also true for a row without any finite output, where both sides are 0. The counts of the row
    // are undone because a row of nothing but NaN must not make its columns look mixed.
    if (rowNan == static_cast<int64_t>(present.size())) {
      // Nothing but NaN (or nothing at all): the row takes no part.
      for (const int64_t j : present) {
        --valid[static_cast<size_t>(j)];
        --nan[static_cast<size_t>(j)];
      }
      continue;
    }
    // A full row may still supply numbers to a column that had NaN earlier; the loop over the
    // columns at the end finds that case.
    if (rowNan == 0) continue;
    // For the rows {1, 2} and {3, NaN}, column 1 has valid = 2 and nan = 1 at the second row, so
    // row 1 is reported. A number in a column that already had NaN reports the column instead.
    for (const int64_t j : present) {
      const size_t k = static_cast<size_t>(j);
      if (!std::isnan(noise(i, j))) {
        if (nan[k] > 0) reasons.partialColumn(j);
      } else if (valid[k] != nan[k]) {
        reasons.partialRow(i);
      }
    }
  }
  if (reasons.found()) return;
  for (int64_t j = 0; j < m; ++j) {
    const size_t k = static_cast<size_t>(j);
    // With the rows {3, NaN} and {1, 2} the mixed row comes first and raises nothing, and the full
    // row is skipped above. Only here does nan = 1 against valid = 2 show that column 1 is mixed.
    if (nan[k] > 0 && nan[k] < valid[k]) {
      reasons.partialColumn(j);
      return;
    }
  }
}

void checkNoise(const la::Matrix& outputs, const la::Matrix& noise, NoiseReasons& reasons) {
  // The shapes must agree before any entry is read, because the column check uses the same indices
  // in both matrices.
  if (noise.rows != outputs.rows || noise.cols != outputs.cols) {
    reasons.add((qv::toolbox::text::classicFormat(
                     "Variance of the output noise should be %1%-by-%2% matrix (%3%-by-%4% matrix given)\n") %
                 outputs.rows % outputs.cols % noise.rows % noise.cols)
                    .str());
    return;
  }
  // With a single output NaN may stand in any row, so the rule about mixed columns does not apply.
  // The outputs are not consulted here, so a variance beside an output that is not finite is
  // checked too.
  if (noise.cols == 1) {
    for (int64_t i = 0; i < noise.rows && !reasons.found(); ++i)
      if (!std::isnan(noise(i, 0))) reasons.checkValue(i, 0, noise(i, 0));
    return;
  }
  checkNoiseColumns(outputs, noise, reasons);
}

// The count reason, and the first weight that is not finite, negative or subnormal.
void checkWeights(int64_t points, const la::Vector& w, std::string& reasons) {
  // A wrong count does not end the check. The loop runs over the weights that are there, so a
  // count reason and a value reason can both be written.
  if (w.size != points)
    reasons +=
        (qv::toolbox::text::classicFormat("The sample points weights should be an empty or %1%-dimensional vector "
                                          "(%2%-dimensional vector given)\n") %
         points % w.size)
            .str();
  for (int64_t i = 0; i < w.size; ++i) {
    const double v = w[i];
    // isfinite catches NaN and both infinities. Zero is allowed and passes the subnormal test
    // below as well.
    if (!std::isfinite(v) || v < 0) {
      reasons += (qv::toolbox::text::classicFormat(
                      "Invalid value found in the weights of the sample points vector at 0-based position "
                      "(%2%): %1% (valid range is [0., +inf))\n") %
                  v % i)
                     .str();
      return;
    }
    if (v > 0 && v < kSmallestNormal) {
      reasons += (qv::toolbox::text::classicFormat(
                      "Invalid (subnormal) value found in the weights of the sample points vector at 0-based "
                      "position (%2%): %1%\n") %
                  v % i)
                     .str();
      return;
    }
  }
}

}  // namespace

bool validateSupplementaryData(const la::Matrix& outputs, const SupplementaryData& data, std::string& reasons,
                               bool /*flag*/) {
  // Clearing first matters because the result is read from the string: text left by an earlier
  // call would count as a failure.
  reasons.clear();
  NoiseReasons noise(reasons);
  // Absent noise and absent weights are both valid and skip their checks. The noise goes first, so
  // its reason precedes those of the weights.
  if (hasNoise(data)) checkNoise(outputs, data.outputNoiseVariance, noise);
  if (data.weights.size != 0) checkWeights(outputs.rows, data.weights, reasons);
  return reasons.empty();
}

bool validateSupplementaryData(const la::Matrix&, const la::Matrix& outputs, const SupplementaryData& data,
                               std::string& reasons, bool flag) {
  // The inputs have no influence on the result; only the outputs are passed on.
  return validateSupplementaryData(outputs, data, reasons, flag);
}

void checkDatasetConformance(int64_t sizeX, int64_t sizeF, const Sample& sample, bool nanWeightsAllowed) {
  // The dimension checks run in a fixed order and the first mismatch throws, so a message
  // describes one problem at a time.
  if (sample.inputs.cols != sizeX)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat("Invalid input dataset dimensionality: %1% (%2% expected)") %
                  sample.inputs.cols % sizeX)
                     .str()));
  if (sample.outputs.cols != sizeF)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat("Invalid output dataset dimensionality: %1% (%2% expected)") %
                  sample.outputs.cols % sizeF)
                     .str()));
  if (sample.inputs.rows != sample.outputs.rows)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of vectors in the input and output datasets are different: %1% != %2%") %
                  sample.inputs.rows % sample.outputs.rows)
                     .str()));
  // A sample with neither noise nor weights is accepted once its dimensions agree.
  if (hasNoise(sample.supplementary) || sample.supplementary.weights.size != 0) {
    // Where missing weights are allowed they take no part in the check.
    SupplementaryData checked = sample.supplementary;
    const la::Vector& w = checked.weights;
    bool missing = false;
    // Stops at the first NaN, since a single one is enough to need the cleaned copy.
    for (int64_t i = 0; i < w.size && !missing; ++i) missing = std::isnan(w[i]);
    if (nanWeightsAllowed && missing) {
      // Copying the record shares the weight buffer, so it is cloned before the zeros are written.
      // Otherwise the caller's sample would lose its NaN marks.
      checked.weights = w.clone();
      // Zero passes the weight check, so {NaN, 2} is checked as {0, 2}, while negative or infinite
      // weights are still refused.
      for (int64_t i = 0; i < checked.weights.size; ++i)
        if (std::isnan(checked.weights[i])) checked.weights[i] = 0.0;
    }
    std::string reasons;
    // Bad contents throw WrongDataException with all the collected reasons, whereas wrong
    // dimensions throw WrongArgumentException, so callers can tell the two apart.
    if (!validateSupplementaryData(sample.inputs, sample.outputs, checked, reasons, nanWeightsAllowed))
      QV_THROW(WrongDataException() << ErrMessage(reasons));
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
