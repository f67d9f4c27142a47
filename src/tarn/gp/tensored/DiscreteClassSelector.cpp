// The discrete class selector: class numbering, the level search, the stored record and the
// generated class search.

#include "tarn/codegen/CodeStream.h"
#include "tarn/gp/tensored/DiscreteClassSelector.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/ta/TensorApproximator.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;

namespace {

// save writes the signature held by this object, so the record that is written and the loader that
// is looked up for it stay in agreement.
const ObjectLoader<DiscreteClassSelector> registration(signatures::TA_DiscreteClassSelector_V1,
                                                       &DiscreteClassSelector::loadVersion1);

[[noreturn]] void refuse(const std::string& text) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(text)); }

// Row r of the levels against the key, comparing from the last column towards the first:
// -1 when the row is less, 1 when greater, 0 when equal; NaN counts as different and
// not less.
int compareRow(const Matrix& levels, int64_t r, const double* key) {
  // The first difference found from the right decides, so with two columns the row (1, 1) is less
  // than the row (0, 2): 1 < 2 in the last column, and the first is not looked at.
  for (int64_t c = levels.cols - 1; c >= 0; --c) {
    const double a = levels(r, c), b = key[c];
    // With a NaN on either side a != b holds and a < b does not, so the result is 1. A bisection
    // then moves left, and the final test for equality fails.
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

}  // namespace

// The arguments are checked before an object exists, and the caller owns the returned pointer. The
// rows of a factor with several inputs must arrive sorted by compareRow's order: factorLevel
// bisects them, and nothing here sorts them.
DiscreteClassSelector* DiscreteClassSelector::create(const std::vector<IndexVector>& inputs,
                                                     const std::vector<Matrix>& levels) {
  if (inputs.size() != levels.size())
    refuse((model::codegen::classicFormat("Unconformed number of the categorical cartesian factors: %1% != %2%") %
            inputs.size() % levels.size())
               .str());
  // The widest factor sets the length of the key buffer in discreteClassIndex, which one buffer
  // serves for the whole loop over the factors.
  int64_t widest = 0;
  for (std::size_t f = 0; f < inputs.size(); ++f) {
    if (inputs[f].size != levels[f].cols)
      refuse((model::codegen::classicFormat(
                  "Unconformed dimensionality of the categorical cartesian factor #%1%: %2% != %3%") %
              f % inputs[f].size % levels[f].cols)
                 .str());
    // The searches need an input and discreteClassValues a level in every factor.
    if (inputs[f].size == 0 || levels[f].rows == 0)
      refuse((model::codegen::classicFormat("The categorical cartesian factor #%1% has no inputs or no levels") % f)
                 .str());
    // factorLevel casts the index to uint64_t before multiplying by the stride, so a negative one
    // would become a huge offset into x.
    for (int64_t k = 0; k < inputs[f].size; ++k)
      if (inputs[f][k] < 0)
        refuse((model::codegen::classicFormat("Invalid input index %1% of the categorical cartesian factor #%2%") %
                inputs[f][k] % f)
                   .str());
    widest = std::max(widest, inputs[f].size);
  }
  std::unique_ptr<DiscreteClassSelector> s(new DiscreteClassSelector());
  s->factorInputs_ = inputs;
  s->factorLevels_ = levels;
  s->maxFactorInputs_ = widest;
  return s.release();
}

// Gives the row of factor f that equals the values in x, or the row count as the sign of no match.
// The key must have room for the inputs of the factor; a factor of one input leaves it untouched.
int64_t DiscreteClassSelector::factorLevel(std::size_t f, const double* x, uint64_t incx, double* key) const {
  const IndexVector& inputs = factorInputs_[f];
  const Matrix& levels = factorLevels_[f];
  const int64_t L = levels.rows;
  if (inputs.size == 1) {
    const double v = x[static_cast<uint64_t>(inputs[0]) * incx];
    // A plain scan needs no sorted rows. NaN equals no level and so falls through to the row
    // count.
    for (int64_t r = 0; r < L; ++r)
      if (levels(r, 0) == v) return r;
    return L;
  }
  // The strided inputs are gathered side by side, so that key[c] lines up with column c of the
  // levels in compareRow.
  for (int64_t k = 0; k < inputs.size; ++k) key[k] = x[static_cast<uint64_t>(inputs[k]) * incx];
  // Lower bound: the first row not less than the key.
  int64_t lo = 0, hi = L;
  // Rows before lo are less than the key, and rows from hi on are not. With rows (0,1), (1,1),
  // (0,2) and key (1,1): mid 1 is not less, so hi = 1; mid 0 is less, so lo = 1; row 1 is the
  // match.
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (compareRow(levels, mid, key) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // lo equals L when the key is greater than the last row, so the range test has to come before
  // row lo is read.
  return lo < L && compareRow(levels, lo, key) == 0 ? lo : L;
}

// Adds up the mixed radix number factor by factor. With 3 and 2 levels, level 2 of the first and
// level 1 of the second give 2 + 1 * 3 = 5.
uint64_t DiscreteClassSelector::discreteClassIndex(const double* x, uint64_t incx) const {
  if (factorInputs_.empty()) return 0;
  // Keys of up to 64 inputs stay on the stack, so the usual lookup allocates nothing; only a wider
  // factor takes the vector.
  double small[64];
  std::vector<double> large(maxFactorInputs_ > 64 ? static_cast<std::size_t>(maxFactorInputs_) : 0);
  double* key = large.empty() ? small : large.data();
  uint64_t result = 0, multiplier = 1;
  for (std::size_t f = 0; f < factorInputs_.size(); ++f) {
    const int64_t L = factorLevels_[f].rows;
    const int64_t level = factorLevel(f, x, incx, key);
    // Valid classes run from 0 to the count less one, so the count itself cannot be mistaken for a
    // class. One unmatched factor is enough to end the search.
    if (level >= L) return discreteClassesCount();
    result += static_cast<uint64_t>(level) * multiplier;
    multiplier *= static_cast<uint64_t>(L);
  }
  return result;
}

// Undoes discreteClassIndex by peeling off one digit per factor, first factor first. With 3 and 2
// levels, class 5 gives row 5 % 3 = 2, then 5 / 3 = 1 and row 1 % 2 = 1.
Vector DiscreteClassSelector::discreteClassValues(uint64_t index) const {
  // Without factors the result is an empty vector whatever the index; the range test below is not
  // reached.
  if (factorInputs_.empty()) return Vector();
  int64_t total = 0;
  for (const Matrix& levels : factorLevels_) total += levels.cols;
  Vector out(total);
  int64_t at = 0;
  for (const Matrix& levels : factorLevels_) {
    const uint64_t L = static_cast<uint64_t>(levels.rows);
    const int64_t row = static_cast<int64_t>(index % L);
    for (int64_t c = 0; c < levels.cols; ++c) out[at++] = levels(row, c);
    index /= L;
  }
  // What is left after the last factor is nonzero exactly when the index was too large. With 3 and
  // 2 levels, index 6 becomes 2 and then 1, and is refused.
  if (index != 0) refuse("The categoria index given is out of valid range");
  return out;
}

// Without factors the empty product is 1: a single class, the class 0 that discreteClassIndex
// returns.
uint64_t DiscreteClassSelector::discreteClassesCount() const {
  uint64_t count = 1;
  for (const Matrix& levels : factorLevels_) count *= static_cast<uint64_t>(levels.rows);
  return count;
}

// The order is that of discreteClassValues: entry k there is the value of the input named by entry
// k here.
IndexVector DiscreteClassSelector::discreteInputIndices() const {
  int64_t total = 0;
  for (const IndexVector& inputs : factorInputs_) total += inputs.size;
  IndexVector out(total);
  int64_t at = 0;
  for (const IndexVector& inputs : factorInputs_)
    for (int64_t k = 0; k < inputs.size; ++k) out[at++] = inputs[k];
  return out;
}

// The order of the fields is the format that loadVersion1 reads back: the factor count as an
// unsigned int, then the inputs and the levels of one factor after another.
void DiscreteClassSelector::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration.signature);
  const unsigned int F = static_cast<unsigned int>(factorInputs_.size());
  vex::qx::ifile::raw_save<unsigned int>(file, 1, &F);
  for (std::size_t f = 0; f < factorInputs_.size(); ++f) {
    linalg::saveIndexVector(file, factorInputs_[f]);
    linalg::saveMatrix(file, factorLevels_[f]);
  }
}

DiscreteClassSelector* DiscreteClassSelector::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  unsigned int F = 0;
  vex::qx::ifile::raw_load<unsigned int>(file, 1, &F);
  std::vector<IndexVector> inputs;
  std::vector<Matrix> levels;
  for (unsigned int f = 0; f < F; ++f) {
    IndexVector idx;
    Matrix lv;
    linalg::loadIndexVector(file, idx);
    linalg::loadMatrix(file, lv);
    inputs.push_back(idx);
    levels.push_back(lv);
  }
  // The class count must stay countable.
  uint64_t classes = 1;
  for (const Matrix& lv : levels) {
    const uint64_t L = static_cast<uint64_t>(lv.rows);
    // Dividing before multiplying finds the overflow without causing it. The test L > 0 prevents a
    // division by zero; a factor without levels passes here and is refused by create.
    if (L > 0 && classes > UINT64_MAX / L)
      QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("Too many discrete classes"));
    classes *= L;
  }
  // To the reader of a stream, arguments that create refuses mean a bad record, so the error
  // changes its type and keeps its text.
  try {
    return create(inputs, levels);
  } catch (const ex::WrongArgumentException& e) {
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(e.what()));
  }
}

std::string DiscreteClassSelector::writeHRF(HRFWriter& writer) const {
  if (writer.mode != 1 && !writer.isC99()) QV_THROW(ex::NotImplementedException());
  std::vector<TensorApproximator::DiscreteGroup> groups;
  int64_t sizeX = 0;
  for (std::size_t f = 0; f < factorInputs_.size(); ++f) {
    groups.push_back({factorInputs_[f], factorLevels_[f]});
    // The generated routine needs the length of x, taken here as the highest input used plus one:
    // inputs {0, 2} and {3} give 4.
    for (int64_t k = 0; k < factorInputs_[f].size; ++k) sizeX = std::max(sizeX, factorInputs_[f][k] + 1);
  }
  return TensorApproximator::writeClassSearchHRF(groups, sizeX, static_cast<int64_t>(discreteClassesCount()),
                                                 "selects categoria index for the vector given", "discreteClassIndex",
                                                 "invalid categoria signature", writer);
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
