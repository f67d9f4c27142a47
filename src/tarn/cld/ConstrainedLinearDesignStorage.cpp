// The stored record of constrained linear designs and what they tell of their variables.

#include "core/IFile.h"
#include "linalg/MatrixStorage.h"
#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/cld/ConstrainedLinearDesignDetails.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::SparseMatrix;
using linalg::Vector;

using cld::isEmpty;

namespace {

SomeFunction* loadVersion1(vex::qx::IFile* file) { return ConstrainedLinearDesign::loadVersionX(file, 1); }

// save writes this loader's signature, which ties the records written below to the layout that
// loadVersion1 reads.
const FunctionLoader loader(signatures::ConstrainedLinearDesign_V1, &loadVersion1);

// Enumerated output values are listed up to this many; an output that could take more is
// described as continuous.
constexpr int64_t kLargestValueSet = int64_t{1} << 20;

[[noreturn]] void controversy() {
  QV_THROW(ex::IOStreamError() << ex::ErrMessage("Controversy model data is loaded."));
}

// Column indices ascending within every row (the record reader has checked their range).
bool columnsAscend(const SparseMatrix& s) {
  // Equal neighbours fail too, so a row that passes holds no column twice: 0, 2, 2 is refused.
  // Rows with no entry or one entry pass.
  for (int64_t i = 0; i < s.rows; ++i)
    for (int64_t k = s.rowPointers[i] + 1; k < s.rowPointers[i + 1]; ++k)
      if (s.columnIndices[k] <= s.columnIndices[k - 1]) return false;
  return true;
}

}  // namespace

// The order of the fields is the format and must match loadVersionX step by step. The constraint
// groups are not written; loading passes an empty list in their place.
void ConstrainedLinearDesign::save(vex::qx::IFile* stream) const {
  beginObjectSave(stream, loader.signature);
  linalg::saveSparseMatrix(stream, outputMatrix_);
  linalg::saveVector(stream, outputOffset_);
  linalg::saveMatrix(stream, explanatoryBounds_);
  linalg::saveSparseMatrix(stream, constraints_.leftSide);
  linalg::saveSparseMatrix(stream, constraints_.update);
  linalg::saveVector(stream, constraints_.rightSide);
  linalg::saveVector(stream, constraints_.convergenceThresholds);
  explanatoryModel_->save(stream);
}

SomeFunction* ConstrainedLinearDesign::loadVersionX(vex::qx::IFile* file, int) {
  beginObjectLoad(file);
  SparseMatrix outputMatrix;
  Vector outputOffset;
  Matrix bounds;
  Constraints constraints;
  linalg::loadSparseMatrix(file, outputMatrix);
  linalg::loadVector(file, outputOffset);
  linalg::loadMatrix(file, bounds);
  linalg::loadSparseMatrix(file, constraints.leftSide);
  linalg::loadSparseMatrix(file, constraints.update);
  linalg::loadVector(file, constraints.rightSide);
  linalg::loadVector(file, constraints.convergenceThresholds);
  // The explanatory model comes last in the record, and its output count d is what the shapes are
  // measured against, so the checks wait until everything is read. The shared pointer owns the
  // model from here on, so a failed check releases it.
  const std::shared_ptr<SomeFunction> explanatory(SomeFunction::load(file));
  if (!explanatory) controversy();
  const int64_t d = explanatory->sizeF();
  if (isEmpty(outputMatrix)) controversy();
  if (outputMatrix.cols != d || outputMatrix.rows != outputOffset.size) controversy();
  // Bounds are either absent or two rows of d columns, the lower limits in row 0 and the upper
  // limits in row 1.
  if (bounds.rows != 0 && bounds.cols != 0 && (bounds.rows != 2 || bounds.cols != d)) controversy();
  const SparseMatrix& L = constraints.leftSide;
  const SparseMatrix& U = constraints.update;
  // Each constraint needs its right side, its threshold and its update row. A left side without
  // stored entries counts as no constraints, and then nothing may be left over in the other three.
  if (!isEmpty(L)) {
    const int64_t m = L.rows;
    if (L.cols != d || m != constraints.rightSide.size || m != constraints.convergenceThresholds.size || m != U.rows ||
        U.cols != d)
      controversy();
  } else if (!isEmpty(U) || constraints.rightSide.size != 0 || constraints.convergenceThresholds.size != 0) {
    controversy();
  }
  if (!columnsAscend(outputMatrix) || !columnsAscend(L) || !columnsAscend(U)) controversy();
  // A matrix with only one zero dimension also means no bounds and is reduced to the plain empty
  // one.
  if (bounds.rows == 0 || bounds.cols == 0) bounds = Matrix();
  return makeConstrainedLinearDesign(explanatory, outputMatrix, outputOffset, bounds, constraints, {});
}

SomeFunction::VariableInfo ConstrainedLinearDesign::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  if (causality == VariableCausality::Input) {
    VariableInfo info;
    for (int64_t j = 0; j < explanatoryModel_->sizeX(); ++j) {
      VariableInfo next = explanatoryModel_->variableInfo(causality, j);
      next.index = index;
      info = j == 0 ? next : unionVariableInfo(info, next);
    }
    info.index = index;
    return info;
  }
  // Continuous is the answer that fits any output, and the code below returns it as soon as the
  // values cannot be listed.
  VariableInfo info;
  info.causality = causality;
  info.index = index;
  info.variability = VariableVariability::Continuous;
  // b gathers everything that does not vary: the offset here and the constant variables in the
  // loop.
  double b = outputOffset_[index];
  const int64_t first = outputMatrix_.rowPointers[index], last = outputMatrix_.rowPointers[index + 1];
  // The explanatory variables of finitely many values, with their coefficients.
  std::vector<std::pair<double, Vector>> finite;
  // product is the number of value combinations so far. A set counts as two enumerations, so the
  // count ends at 1 only when a single enumerated variable is involved.
  int64_t product = 1, enumerations = 0;
  for (int64_t q = first; q < last; ++q) {
    const int64_t j = outputMatrix_.columnIndices[q];
    const double c = outputMatrix_.values[q];
    const VariableInfo z = explanatoryModel_->variableInfo(VariableCausality::Output, j);
    switch (z.variability) {
      case VariableVariability::Constant:
        if (z.values.size > 0) b += c * z.values[0];
        break;
      case VariableVariability::Enumeration:
      case VariableVariability::Set: {
        const int64_t L = z.values.size;
        // Dividing instead of multiplying avoids overflow, and the test for zero guards the
        // division. With product 1024, a variable of 1024 values just fits the limit of 2^20,
        // while 1025 values give 1023 < 1024 and the output is called continuous.
        if (L == 0 || kLargestValueSet / L < product) return info;
        product *= L;
        enumerations += z.variability == VariableVariability::Enumeration ? 1 : 2;
        finite.emplace_back(c, z.values);
        break;
      }
      // A neglected variable adds nothing to the value and does not make the output continuous.
      case VariableVariability::Neglected:
        break;
      default:
        return info;
    }
  }
  // A variable that the constraints read can be moved away from its own values.
  const SparseMatrix& L = constraints_.leftSide;
  // Any stored entry counts here, even a zero one, which can only err towards continuous.
  if (!isEmpty(L))
    for (int64_t q = first; q < last; ++q) {
      const int64_t j = outputMatrix_.columnIndices[q];
      for (int64_t k = 0; k < L.nnz(); ++k)
        if (L.columnIndices[k] == j) return info;
    }
  if (product == 1) return VariableInfo::constant(causality, index, b);
  // Each round adds every value of one variable to every sum so far. With b = 1, coefficient 2
  // over {0, 1} and coefficient 1 over {0, 5}, the set goes from {1} to {1, 3} to {1, 6, 3, 8}.
  std::vector<double> set{b};
  for (const auto& [c, values] : finite) {
    std::vector<double> next;
    next.reserve(set.size() * static_cast<std::size_t>(values.size));
    for (double s : set)
      for (int64_t t = 0; t < values.size; ++t) next.push_back(s + c * values[t]);
    set = std::move(next);
  }
  std::sort(set.begin(), set.end());
  // Only equal neighbours are removed, so the sort has to come first. The comparison is exact:
  // sums that differ by rounding stay separate values.
  set.erase(std::unique(set.begin(), set.end()), set.end());
  Vector sorted(static_cast<int64_t>(set.size()));
  for (std::size_t i = 0; i < set.size(); ++i) sorted[static_cast<int64_t>(i)] = set[i];
  // The values of one enumerated variable, scaled and shifted, still form an enumeration; sums
  // over several variables, or over a set, are reported as a set.
  return enumerations == 1 ? VariableInfo::enumeration(causality, index, sorted)
                           : VariableInfo::set(causality, index, sorted);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
