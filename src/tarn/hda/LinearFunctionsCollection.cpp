// Linear basis functions without intercept: values with their constant gradient, zero
// Hessians, the published surface, output selection, variable descriptions, joining and
// storage.

#include "tarn/hda/LinearFunctionsCollection.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "tarn/hda/HdaDetails.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <set>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using linalg::IndexVector;
using linalg::Matrix;

namespace {

// Constructed at program start, it ties the signature to loadVersion1. save writes the signature
// taken from this same object, so what is written and what is registered cannot drift apart.
const FunctionLoader registration(signatures::HDA2_LinearFunctionsCollection_V1,
                                  &LinearFunctionsCollection::loadVersion1);

}  // namespace

// The indices are stored unchecked. Each must lie in 0 to inputCount - 1, because the evaluation
// methods use them directly as offsets; repeated indices are fine and give equal outputs.
LinearFunctionsCollection::LinearFunctionsCollection(int64_t inputCount, const IndexVector& inputIndices)
    : inputCount_(inputCount), indices_(inputIndices) {}

LinearFunctionsCollection::~LinearFunctionsCollection() = default;

// Builds the identity selection: d = 3 gives the indices 0, 1, 2, and d = 0 gives a collection
// without outputs. A negative d is refused before the index vector is sized with it.
LinearFunctionsCollection* LinearFunctionsCollection::create(int64_t d) {
  if (d < 0)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Invalid input dimensionality given (%1% < 0)") % d).str()));
  IndexVector indices(d);
  for (int64_t i = 0; i < d; ++i) indices[i] = i;
  return new LinearFunctionsCollection(d, indices);
}

// Only the number of columns matters; the values in the matrix are not read.
LinearFunctionsCollection* LinearFunctionsCollection::createInitialLinearFunctions(const Matrix& inputs) {
  return create(inputs.cols);
}

bool LinearFunctionsCollection::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                          int64_t ldF, int64_t incF) const {
  return calcInRuns(*this, *this, count, x, ldX, incX, f, ldF, incF);
}

// ldX and ldF step between points, incX and incF between components, so points may lie in rows or
// in columns. With ldX = 3, incX = 1 and a first index of 2, output 0 of point 1 reads x[3 + 2].
// Neither pointer is tested for null here.
bool LinearFunctionsCollection::blockValues(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                            int64_t ldF, int64_t incF) const {
  for (int64_t p = 0; p < count; ++p)
    for (int64_t i = 0; i < indices_.size; ++i) f[p * ldF + i * incF] = x[p * ldX + indices_[i] * incX];
  return true;
}

// Values and gradient are each optional, but x is required even when both are left out. The order
// is checked only when a gradient is asked for.
bool LinearFunctionsCollection::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx,
                                     int64_t lddfdx, GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException());
  const int64_t m = indices_.size, d = inputCount_;
  if (f)
    for (int64_t i = 0; i < m; ++i) f[i * incF] = x[indices_[i] * incX];
  if (!dfdx) return true;
  details::checkGradientOrder(order);
  // The slope by a NaN input is NaN, as the value is.
  const auto slope = [&](int64_t i) { return std::isnan(x[indices_[i] * incX]) ? details::kNaN : 1.0; };
  // Both branches clear the block and then set one entry per output. For the indices 2, 0, 2 over
  // three inputs, the F-major rows are (0, 0, 1), (1, 0, 0), (0, 0, 1). Values between the row's
  // end and the leading dimension stay untouched.
  if (order == GradientFMajor) {
    for (int64_t i = 0; i < m; ++i) {
      for (int64_t j = 0; j < d; ++j) dfdx[i * lddfdx + j] = 0.0;
      dfdx[i * lddfdx + indices_[i]] = slope(i);
    }
  } else {
    for (int64_t j = 0; j < d; ++j)
      for (int64_t i = 0; i < m; ++i) dfdx[j * lddfdx + i] = 0.0;
    for (int64_t i = 0; i < m; ++i) dfdx[indices_[i] * lddfdx + i] = slope(i);
  }
  return true;
}

// Second derivatives of a copied input are zero everywhere, so x is tested for null but its values
// are not read; a NaN input does not show up here as it does in the gradient.
void LinearFunctionsCollection::calculateHessian(HessianCalculationMode mode, const double* x, int64_t, double* h,
                                                 int64_t ldOutput, int64_t ldRow) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to input vector given"));
  fillHessianMatrix(0.0, inputCount_, indices_.size, mode, h, ldOutput, ldRow);
}

std::unique_ptr<GeneralModelParameters> LinearFunctionsCollection::createParametersCollection() const {
  // One row per output, with a 1 in the column of the input it copies and zeros elsewhere.
  Matrix terms(indices_.size, inputCount_, 0.0);
  for (int64_t i = 0; i < indices_.size; ++i) terms(i, indices_[i]) = 1.0;
  return createRegressionSurfaceParameters(terms, Matrix(), {});
}

SomeFunction* LinearFunctionsCollection::rearrangeOutputs(int64_t count, const int64_t* indices) const {
  // Has to come first, as the requested positions are used as subscripts into indices_ below.
  details::checkRearrangement(count, indices, indices_.size);
  IndexVector picked(count);
  // Composes the two selections: with the stored indices 2, 0, 2, a request for outputs 1, 0
  // yields 0, 2. The input count stays, even if some inputs are no longer used.
  for (int64_t i = 0; i < count; ++i) picked[i] = indices_[indices[i]];
  return new LinearFunctionsCollection(inputCount_, picked);
}

SomeFunction::VariableInfo LinearFunctionsCollection::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  VariableInfo info;
  info.causality = causality;
  info.index = index;
  info.variability = VariableVariability::Continuous;
  if (causality == VariableCausality::Input) {
    // An input that no output copies is reported as Neglected: with the indices 2, 0, 2 that is
    // input 1. Outputs stay Continuous.
    bool used = false;
    for (int64_t i = 0; i < indices_.size && !used; ++i) used = indices_[i] == index;
    if (!used) info.variability = VariableVariability::Neglected;
  }
  return info;
}

SomeFunction* LinearFunctionsCollection::clone() const {
  return new LinearFunctionsCollection(inputCount_, indices_.clone());
}

SomeFunction* LinearFunctionsCollection::join(std::deque<std::shared_ptr<SomeFunction>>& list) {
  // taken holds plain pointers, while the shared pointers in keep last until this function
  // returns.
  std::vector<std::shared_ptr<SomeFunction>> keep;
  const auto taken = details::takeCollections<LinearFunctionsCollection>(
      list, keep, details::inconsistentApproximator<ex::GeneralAlgorithmError>);
  // The set drops repeats and sorts, so joining 2, 0, 2 with 1, 2 gives 0, 1, 2. Output positions
  // of the joined parts are therefore not preserved.
  std::set<int64_t> distinct;
  for (const auto* c : taken)
    for (int64_t i = 0; i < c->indices_.size; ++i) distinct.insert(c->indices_[i]);
  // Covers both an empty taken and collections without outputs, and so guards the call of front
  // below.
  if (distinct.empty()) return nullptr;
  IndexVector indices(static_cast<int64_t>(distinct.size()));
  int64_t k = 0;
  for (int64_t i : distinct) indices[k++] = i;
  return new LinearFunctionsCollection(taken.front()->inputCount_, indices);
}

void LinearFunctionsCollection::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration.signature);
  // The record after the header is the input count, the output count, then the indices, all as
  // 32-bit unsigned values; loadVersion1 reads them in this order.
  const uint32_t d = static_cast<uint32_t>(inputCount_), m = static_cast<uint32_t>(indices_.size);
  vex::qx::ifile::raw_save<uint32_t>(file, 1, &d);
  vex::qx::ifile::raw_save<uint32_t>(file, 1, &m);
  std::vector<uint32_t> low(static_cast<std::size_t>(m));
  for (uint32_t i = 0; i < m; ++i) low[i] = static_cast<uint32_t>(indices_[i]);
  vex::qx::ifile::raw_save<uint32_t>(file, static_cast<int32_t>(m), low.data());
}

SomeFunction* LinearFunctionsCollection::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  uint32_t d = 0, m = 0;
  vex::qx::ifile::raw_load<uint32_t>(file, 1, &d);
  vex::qx::ifile::raw_load<uint32_t>(file, 1, &m);
  // raw_load takes a signed 32-bit count, so a larger m would turn negative in the cast below.
  if (m > static_cast<uint32_t>(INT32_MAX)) details::refuseRecord("The stored linear functions are too many.");
  // Runs before low is sized, so the stored count is checked against the file before memory is
  // allocated for it.
  vex::qx::ifile::requireStored(file, m, 4, 2);
  std::vector<uint32_t> low(m);
  vex::qx::ifile::raw_load<uint32_t>(file, static_cast<int32_t>(m), low.data());
  IndexVector indices(m);
  // The constructor does not check indices, so the range is enforced here. With d = 3 an index of
  // 3 is refused, and with d = 0 only an empty list passes.
  for (uint32_t i = 0; i < m; ++i) {
    // Every output copies one of the inputs, as create makes them.
    if (low[i] >= d) details::refuseRecord("The stored linear functions name an input out of range.");
    indices[i] = low[i];
  }
  return new LinearFunctionsCollection(d, indices);
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
