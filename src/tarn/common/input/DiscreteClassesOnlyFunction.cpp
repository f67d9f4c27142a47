/*
 * A table model that answers only for input rows it has stored: a point equal to a stored
 * signature yields that row's outputs, and any other point yields NaN. Creation validates a
 * sample, sorts and deduplicates its rows, optionally merges them with an earlier model's table,
 * and hands the result to the constructor. Evaluation is a binary search, so it depends on rows
 * staying distinct and in the order that creation set up. Loading goes back through creation,
 * while cloning and splitting by outputs reuse the sorted rows directly.
 */
#include "tarn/common/input/DiscreteClassesOnlyFunction.h"

#include "tarn/common/storage/DeduplicatingStream.h"

#include "core/IFile.h"
#include "linalg/Exceptions.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/common/input/InnerModelLayer.h"
#include "tarn/common/input/ModelStackSupport.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <numeric>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using DCO = DiscreteClassesOnlyFunction;

namespace {

SomeFunction* loadVersion1(vex::qx::IFile* stream);
SomeFunction* loadVersion2(vex::qx::IFile* stream);
SomeFunction* loadVersion3(vex::qx::IFile* stream);

// Registered while the library loads; save writes the signature of version 3.
const FunctionLoader registration1(signatures::DiscreteClassesOnlyFunction_V1, &loadVersion1);
const FunctionLoader registration2(signatures::DiscreteClassesOnlyFunction_V2, &loadVersion2);
const FunctionLoader registration3(signatures::DiscreteClassesOnlyFunction_V3, &loadVersion3);

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// Row a of A against row b of B in the order of signatures.
int compareRows(const linalg::Matrix& A, int64_t a, const linalg::Matrix& B, int64_t b) {
  // The first differing column decides, so (1, 5) against (1, 7) ties on column 0 and is settled
  // by column 1. B must have at least as many columns as A.
  for (int64_t k = 0; k < A.cols; ++k)
    if (const int c = details::compareLevels(A(a, k), B(b, k))) return c;
  return 0;
}

linalg::IndexVector sortedCopy(const linalg::IndexVector& v) {
  linalg::IndexVector r = v.clone();
  std::sort(r.data, r.data + r.size);
  return r;
}

// Gathers every bad index before throwing, so one message reports them all: the list 0, 3, -1 with
// limit 3 reports "[ 3 -1 ]". An empty list passes, and so does a repeated index.
void checkIndices(const linalg::IndexVector& list, int64_t limit, const char* what) {
  qv::toolbox::text::ClassicStringStream bad;
  bool any = false;
  for (int64_t k = 0; k < list.size; ++k)
    if (list[k] < 0 || list[k] >= limit) {
      bad << list[k] << ' ';
      any = true;
    }
  if (any)
    wrongArgument(std::string("Invalid values encountered in the list of categorical ") + what + ": [ " + bad.str() +
                  "]. Indices of categorical " + what + " must be greater than or equal to 0 and less than " +
                  std::to_string(limit));
}

// The versions differ only in what follows the two matrices: version 1 has one more vector,
// version 2 has nothing, and version 3 has the two index lists. The reads must keep the order in
// which save writes the fields.
SomeFunction* loadFields(vex::qx::IFile* file, int version) {
  beginObjectLoad(file);
  const vex::qx::PortableComPtr<vex::qx::IFile> holder = details::deduplicatingStream(file);
  vex::qx::IFile* stream = holder.get();
  const linalg::Matrix signatures = smartLoadMatrix(stream, true);
  const linalg::Matrix values = smartLoadMatrix(stream, true);
  linalg::IndexVector inputs, outputs;
  // The vector is read only to move the stream past it; its content is dropped.
  if (version == 1) smartLoadVector(stream, true);
  if (version == 3) {
    inputs = smartLoadIndexVector(stream, false);
    outputs = smartLoadIndexVector(stream, false);
  }
  // Going through create checks the stored data again and restores the row order if the record
  // lacks it. Its exceptions about bad arguments or ambiguous rows are turned into a report of an
  // inconsistent record.
  try {
    return DCO::create(signatures, values, inputs, outputs, nullptr);
  } catch (const ex::WrongArgumentException&) {
    layer::inconsistentRecord("The stored table model is not consistent.");
  } catch (const ex::InvalidProblem&) {
    layer::inconsistentRecord("The stored table model repeats a signature.");
  }
}

SomeFunction* loadVersion1(vex::qx::IFile* stream) { return loadFields(stream, 1); }
SomeFunction* loadVersion2(vex::qx::IFile* stream) { return loadFields(stream, 2); }
SomeFunction* loadVersion3(vex::qx::IFile* stream) { return loadFields(stream, 3); }

}  // namespace

// Checks nothing. Callers must pass at least one row, distinct signatures already in compareRows
// order, and values with a matching row count.
DCO::DiscreteClassesOnlyFunction(const linalg::Matrix& signatures, const linalg::Matrix& values,
                                 const linalg::IndexVector& categoricalInputs,
                                 const linalg::IndexVector& categoricalOutputs)
    : signatures_(signatures),
      values_(values),
      categoricalInputs_(categoricalInputs),
      categoricalOutputs_(categoricalOutputs) {}

// Builds a model from sample inputs x and outputs f; initial may be null. The caller owns the
// returned object.
DCO* DCO::create(const linalg::Matrix& x, const linalg::Matrix& f, const linalg::IndexVector& categoricalInputs,
                 const linalg::IndexVector& categoricalOutputs, const DCO* initial) {
  if (x.rows == 0 || x.cols == 0) wrongArgument("No categories given!");
  if (x.rows != f.rows)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "The number of categories signatures does not conform the number of categories "
                       "output values: %1% != %2%") %
                   x.rows % f.rows)
                      .str());
  if (initial && (initial->sizeX() != x.cols || initial->sizeF() != f.cols))
    wrongArgument("The initial model given is incompatible with training dataset given.");
  checkIndices(categoricalInputs, x.cols, "inputs");
  checkIndices(categoricalOutputs, f.cols, "outputs");

  // Every distinct row is a signature; rows equal in the order must agree on the outputs.
  std::vector<int64_t> order(static_cast<std::size_t>(x.rows));
  std::iota(order.begin(), order.end(), 0);
  // Stability matters for repeated rows: the one that came first in the sample stays first and is
  // the one kept.
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return compareRows(x, a, x, b) < 0; });
  std::vector<int64_t> kept;
  // Equal rows are neighbours after sorting, so comparing with the last kept row is enough. For
  // inputs 2, 1, 2 the order is 1, 0, 2 and kept becomes 1, 0, provided rows 0 and 2 have the same
  // outputs.
  for (const int64_t r : order) {
    if (!kept.empty() && compareRows(x, r, x, kept.back()) == 0) {
      // The negated equality makes a NaN output in a repeated row count as a disagreement too.
      for (int64_t j = 0; j < f.cols; ++j)
        if (!(f(r, j) == f(kept.back(), j)))
          QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
                       "Ambiguous points are prohibited if approximation is based on categorical "
                       "variables only."));
      continue;
    }
    kept.push_back(r);
  }

  // The rows taken: (true, r) from the new sample, (false, r) from the initial table.
  std::vector<std::pair<bool, int64_t>> taken;
  if (initial) {
    const linalg::Matrix& old = initial->signatures_;
    std::size_t n = 0;
    int64_t o = 0;
    // Merges two sorted, duplicate-free lists, so the result needs no further sorting. New
    // signatures 1, 3 and old ones 2, 3 give new 1, old 2, new 3.
    while (n < kept.size() || o < old.rows) {
      const int c = n == kept.size() ? 1 : o == old.rows ? -1 : compareRows(x, kept[n], old, o);
      if (c > 0) {
        taken.emplace_back(false, o++);
      } else {
        taken.emplace_back(true, kept[n++]);
        // Both tables hold this signature: the new row has been taken, and the old one is skipped,
        // so new outputs replace old ones.
        if (c == 0) ++o;
      }
    }
  } else {
    for (const int64_t r : kept) taken.emplace_back(true, r);
  }

  // With no initial model, and a sample already sorted and free of repeats, x and f serve as the
  // tables directly and no rows are copied.
  bool unchanged = !initial && static_cast<int64_t>(kept.size()) == x.rows;
  for (std::size_t i = 0; unchanged && i < kept.size(); ++i) unchanged = kept[i] == static_cast<int64_t>(i);
  linalg::Matrix signatures = x, values = f;
  if (!unchanged) {
    const int64_t rows = static_cast<int64_t>(taken.size());
    signatures = linalg::Matrix(rows, x.cols);
    values = linalg::Matrix(rows, f.cols);
    for (int64_t i = 0; i < rows; ++i) {
      // A row that is not fresh can only come from the merge branch, so initial is non-null
      // whenever it is dereferenced here.
      const auto& [fresh, r] = taken[static_cast<std::size_t>(i)];
      const linalg::Matrix& S = fresh ? x : initial->signatures_;
      const linalg::Matrix& V = fresh ? f : initial->values_;
      for (int64_t k = 0; k < x.cols; ++k) signatures(i, k) = S(r, k);
      for (int64_t k = 0; k < f.cols; ++k) values(i, k) = V(r, k);
    }
  }
  return new DCO(signatures, values, sortedCopy(categoricalInputs), sortedCopy(categoricalOutputs));
}

// Returns whether the point was found. Components of x and f are incx and incf apart, and f may be
// null when only the match matters.
bool DCO::calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,
               GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input vector given."));
  const int64_t n = signatures_.rows, m = signatures_.cols;
  // Whether the point comes before row r in the order of the table.
  const auto pointLess = [&](int64_t r) {
    for (int64_t k = 0; k < m; ++k)
      if (const int c = details::compareLevels(x[k * incx], signatures_(r, k))) return c < 0;
    return false;
  };
  // Finds the last row that does not come after the point. With n = 3 and a point equal to row 2,
  // mid goes 1, 2 and stops with lo = 2. A point before every row ends at row 0, and the equality
  // test below rejects it.
  int64_t lo = 0, hi = n, mid = n / 2;
  while (mid > lo) {
    if (pointLess(mid))
      hi = mid;
    else
      lo = mid;
    mid = (lo + hi) / 2;
  }
  bool match = true;
  // The search gives only a candidate, so each component must be exactly equal. A NaN component
  // never matches.
  for (int64_t k = 0; k < m && match; ++k) match = x[k * incx] == signatures_(mid, k);
  if (f) {
    if (match)
      for (int64_t i = 0; i < values_.cols; ++i) f[i * incf] = values_(mid, i);
    else
      layer::fillNaN(f, values_.cols, incf);
  }
  // A table has no derivatives to offer, so they are requested as NaN even on a match. The outputs
  // were handled above, hence the null in their place.
  layer::fillNaNResults(m, values_.cols, nullptr, 0, dfdx, lddfdx, order);
  return match;
}

SomeFunction::VariableInfo DCO::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  const bool input = causality == VariableCausality::Input;
  const linalg::Matrix& table = input ? signatures_ : values_;
  const linalg::IndexVector& list = input ? categoricalInputs_ : categoricalOutputs_;
  const linalg::Vector levels = details::distinctLevels(table, index);
  // The categorical list is consulted before the level count, so a categorical variable with a
  // single level is still an enumeration, not a constant.
  for (int64_t k = 0; k < list.size; ++k)
    if (list[k] == index) return VariableInfo::enumeration(causality, index, levels);
  if (levels.size == 1) return VariableInfo::constant(causality, index, levels[0]);
  return VariableInfo::set(causality, index, levels);
}

// The field order must stay in step with the version 3 branch of loadFields. The holder has to
// outlive the writes because stream is a raw pointer taken from it.
void DCO::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration3.signature);
  const vex::qx::PortableComPtr<vex::qx::IFile> holder = details::deduplicatingStream(file);
  vex::qx::IFile* stream = holder.get();
  smartSaveMatrix(stream, signatures_, true);
  smartSaveMatrix(stream, values_, true);
  smartSaveIndexVector(stream, categoricalInputs_, false);
  smartSaveIndexVector(stream, categoricalOutputs_, false);
}

// Bypasses create, since the rows are already sorted and distinct.
SomeFunction* DCO::clone() const {
  return new DCO(signatures_.clone(), values_.clone(), categoricalInputs_.clone(), categoricalOutputs_.clone());
}

// Gives one model for all requested outputs if grouped is set and there are at least two,
// otherwise one model per output in the requested order. An empty request gives an empty result.
std::vector<std::shared_ptr<SomeFunction>> DCO::decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                      bool grouped) const {
  for (const int64_t o : outputs)
    if (o < 0 || o >= sizeF())
      QV_THROW(
          linalg::IndexOutOfBounds() << ex::ErrMessage(
              (qv::toolbox::text::classicFormat("The output index requested (%1%) is out of valid bounds [0, %2%).") %
               o % sizeF())
                  .str()));
  const auto categoricalOutput = [&](int64_t o) {
    return std::find(categoricalOutputs_.data, categoricalOutputs_.data + categoricalOutputs_.size, o) !=
           categoricalOutputs_.data + categoricalOutputs_.size;
  };
  // Only output columns are selected; signatures keep their rows and order, so the constructor can
  // be called directly.
  const auto model = [&](const std::vector<int64_t>& columns) {
    linalg::Matrix v(signatures_.rows, static_cast<int64_t>(columns.size()));
    std::vector<int64_t> categorical;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      for (int64_t i = 0; i < v.rows; ++i) v(i, static_cast<int64_t>(c)) = values_(i, columns[c]);
      // Records the position in the new model, not the old index: for columns 4, 2 with output 2
      // categorical, the list holds 1. Positions are visited in rising order, so the list comes
      // out sorted.
      if (categoricalOutput(columns[c])) categorical.push_back(static_cast<int64_t>(c));
    }
    linalg::IndexVector list(static_cast<int64_t>(categorical.size()));
    for (std::size_t k = 0; k < categorical.size(); ++k) list[static_cast<int64_t>(k)] = categorical[k];
    return std::shared_ptr<SomeFunction>(new DCO(signatures_, v, categoricalInputs_, list));
  };
  std::vector<std::shared_ptr<SomeFunction>> parts;
  if (grouped && outputs.size() >= 2) {
    parts.push_back(model(outputs));
  } else {
    for (const int64_t o : outputs) parts.push_back(model({o}));
  }
  return parts;
}

std::unique_ptr<GeneralModelParameters> DCO::createParametersCollection() const {
  std::vector<linalg::Vector> levels(static_cast<std::size_t>(sizeX()));
  // Every input takes only the levels of its signature column.
  for (int64_t k = 0; k < sizeX(); ++k) levels[static_cast<std::size_t>(k)] = details::distinctLevels(signatures_, k);
  std::unique_ptr<GeneralModelParameters> collection = createGeneralModelParameters(sizeX(), sizeF(), levels);
  // Levels per input cannot say which combinations exist: signatures (0, 0) and (1, 1) have levels
  // 0 and 1 in both columns, yet (0, 1) is not in the table. The whole signature table is
  // therefore passed as well.
  if (collection) collection->constrainToDiscreteClasses(false, signatures_);
  return collection;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
