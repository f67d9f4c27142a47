/*
 * Sends a point to one of several models according to the exact values of its categorical inputs.
 * Creation checks the arguments and sorts the table of class signatures with its models;
 * evaluation then bisects that table, passes the model either the whole point or only the variable
 * inputs, and moves the gradient columns back to the outer inputs. A point of no class gets NaN.
 * Transformed copies reuse the sorted table without new checks, so they must keep one model per
 * row in table order.
 */
#include "tarn/common/input/DiscreteClassesFunction.h"

#include "tarn/common/storage/DeduplicatingStream.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/common/input/InnerModelLayer.h"
#include "tarn/common/input/ModelStackSupport.h"
#include "tarn/common/layers/LayerStack.h"
#include "tarn/model/BatchForwarding.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/StaticSmoothing.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <set>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using DCF = DiscreteClassesFunction;

namespace {

SomeFunction* loadVersion1(vex::qx::IFile* stream);
SomeFunction* loadVersion2(vex::qx::IFile* stream);

// Registered while the library loads; save writes the signature of version 2.
const FunctionLoader registration1(signatures::DiscreteClassesFunction_V1, &loadVersion1);
const FunctionLoader registration2(signatures::DiscreteClassesFunction_V2, &loadVersion2);

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// Reads the fields in the order save writes them: categorical inputs, signatures, one model per
// row, mode. Version 1 records end before the mode, which then stays VariableInputsOnly.
SomeFunction* loadFields(vex::qx::IFile* file, bool withMode) {
  beginObjectLoad(file);
  // The holder owns the wrapping stream for the whole function; the raw pointer below is only a
  // shorthand and must not outlive it.
  const vex::qx::PortableComPtr<vex::qx::IFile> holder = details::deduplicatingStream(file);
  vex::qx::IFile* stream = holder.get();
  const linalg::IndexVector categorical = smartLoadIndexVector(stream, true);
  const linalg::Matrix signatures = smartLoadMatrix(stream, true);
  // One model after another: a row count larger than the stream holds fails at its end.
  DCF::Models models;
  for (int64_t i = 0; i < signatures.rows; ++i) {
    models.emplace_back(SomeFunction::load(stream));
    if (!models.back()) layer::inconsistentRecord("The stored discrete-classes function lacks a class model.");
  }
  int32_t mode = DCF::VariableInputsOnly;
  if (withMode) vex::qx::ifile::raw_load<int32_t>(stream, 1, &mode);
  // Checked while still an integer, before the cast to the enumeration further down.
  if (mode != DCF::VariableInputsOnly && mode != DCF::AllInputs)
    layer::inconsistentRecord("The stored mode of operation is not valid.");
  try {
    // Stored data pass the same checks as a caller's arguments and are sorted again; a table
    // already in order keeps its order because the sort is stable. A refusal is reported as an
    // inconsistent record, since the caller of a load supplied no such arguments.
    return DCF::create(static_cast<DCF::ModeOfOperation>(mode), categorical, signatures, models);
  } catch (const ex::WrongArgumentException&) {
    layer::inconsistentRecord("The stored discrete-classes function is not consistent.");
  }
}

SomeFunction* loadVersion1(vex::qx::IFile* stream) { return loadFields(stream, false); }
SomeFunction* loadVersion2(vex::qx::IFile* stream) { return loadFields(stream, true); }

// Zero stands for a model without probabilities, so create can compare probabilistic and other
// models by one number.
int64_t probabilityCount(const SomeFunction& model) {
  const auto* p = dynamic_cast<const ProbabilisticFunction*>(&model);
  return p ? p->totalSizeP() : 0;
}

}  // namespace

namespace details {

// Decides which optional interfaces the result offers. One smoothable class model is enough for
// smoothing, because the others can be kept as they are, but every class model must support
// alienation, dissolving or probabilities for the result to do so. With three models of which one
// is not dissolvable, the result is not dissolvable either.
DiscreteClassesFunction* makeDiscreteClassesStack(DCF::ModeOfOperation mode, const linalg::IndexVector& categorical,
                                                  const linalg::Matrix& signatures, const DCF::Models& models) {
  bool smooth = false, alien = true, dissolve = true, probabilistic = true;
  for (const auto& m : models) {
    smooth = smooth || dynamic_cast<const StaticallySmoothableFunction*>(m.get());
    alien = alien && dynamic_cast<const AlienableFunction*>(m.get());
    dissolve = dissolve && dynamic_cast<const DissolvableFunction*>(m.get());
    probabilistic = probabilistic && dynamic_cast<const ProbabilisticFunction*>(m.get());
  }
  // The error-predicting class models must agree on one predictor.
  const SomeErrorPredictor* reference = nullptr;
  bool errors = true;
  for (const auto& m : models) {
    const auto* e = dynamic_cast<const SomeFunctionWithErrorPrediction*>(m.get());
    if (!e) continue;
    // One estimate source per class is needed, since the result exposes a single predictor; a
    // model with another number of them switches the interface off for the whole function.
    if (e->size() != 1) {
      errors = false;
      break;
    }
    const SomeErrorPredictor& p = e->getErrorPredictor(0);
    if (!reference) {
      reference = &p;
      continue;
    }
    // Of the flags only kPerOutputEstimates must agree, because it sets how many numbers are
    // written per point. Differences in the others are settled by errorPredictorFlags, which keeps
    // the common ones.
    if (p.sizeF() != reference->sizeF() || p.info().name() != reference->info().name() ||
        ((p.info().flags() ^ reference->info().flags()) & ErrorPredictorInfo::kPerOutputEstimates)) {
      errors = false;
      break;
    }
  }
  // Without a reference no class model predicts errors. Models that lack a predictor were skipped
  // above, so they do not prevent the interface; their points get NaN estimates.
  errors = errors && reference;
  // The flags in braces belong to the wrapper types by position, so both lists must be changed
  // together.
  return makeLayerStack<DCF, StaticallySmoothableFunctionWrapper, SomeFunctionWithSingleErrorPredictorWrapper,
                        AlienableFunctionWrapper, DissolvableFunctionWrapper, ProbabilisticFunctionWrapper>(
      {smooth, errors, alien, dissolve, probabilistic}, mode, categorical, signatures, models);
}

}  // namespace details

// Derives the variable inputs as the outer inputs that are not categorical. This needs
// categorical_ in ascending order without duplicates, as create delivers it, because one pass with
// a single cursor finds the gaps.
DCF::DiscreteClassesFunction(ModeOfOperation mode, const linalg::IndexVector& categorical,
                             const linalg::Matrix& signatures, const Models& models)
    : mode_(mode), categorical_(categorical), signatures_(signatures), models_(models) {
  const int64_t inner = models_.empty() ? 0 : models_.front()->sizeX();
  // Class models in the mode AllInputs count the categorical inputs among their own, so these are
  // subtracted. Two inner inputs in the mode VariableInputsOnly, or three in AllInputs, with
  // categorical input 1 both give variable inputs {0, 2}.
  const int64_t count = mode_ == VariableInputsOnly ? inner : inner - categorical_.size;
  std::vector<int64_t> v;
  int64_t next = 0;
  for (int64_t j = 0; static_cast<int64_t>(v.size()) < count; ++j) {
    if (next < categorical_.size && categorical_[next] == j)
      ++next;
    else
      v.push_back(j);
  }
  variable_ = linalg::IndexVector(static_cast<int64_t>(v.size()));
  for (std::size_t k = 0; k < v.size(); ++k) variable_[static_cast<int64_t>(k)] = v[k];
}

DCF::~DiscreteClassesFunction() = default;

// Formats a signature for error messages: inputs 1 and 4 with the values 3 and 0.5 become "[x_1=3,
// x_4=0.5]".
std::string DCF::signatureToString(const linalg::IndexVector& categorical, const double* row) {
  std::string s = "[";
  for (int64_t k = 0; k < categorical.size; ++k)
    s += (k ? ", x_" : "x_") + std::to_string(static_cast<long long>(categorical[k])) + "=" +
         qv::toolbox::text::formatG(row[k], 15);
  return s + "]";
}

// The order of the checks matters: later ones read models.front(), the signature rows and the
// model pointers, which the earlier ones have shown to exist. After the checks both the columns
// and the rows are sorted, which the constructor and findClass rely on.
DCF* DCF::create(ModeOfOperation mode, const linalg::IndexVector& categorical, const linalg::Matrix& signatures,
                 const Models& models) {
  if (mode != VariableInputsOnly && mode != AllInputs)
    wrongArgument("Invalid or unknown 'mode of operation' indicator is given!");
  if (categorical.size == 0 || signatures.rows == 0 || signatures.cols == 0) wrongArgument("No categories given!");
  {
    std::set<int64_t> seen;
    for (int64_t k = 0; k < categorical.size; ++k)
      if (!seen.insert(categorical[k]).second)
        wrongArgument("The categorical variables vector given contains duplicated values.");
  }
  if (categorical.size != signatures.cols)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "The number of categorical variables does not conform length of the categories "
                       "signatures: %1% != %2%") %
                   categorical.size % signatures.cols)
                      .str());
  if (signatures.rows != static_cast<int64_t>(models.size()))
    wrongArgument((qv::toolbox::text::classicFormat(
                       "The number of categories does not conform the number of models: %1% != %2%") %
                   signatures.rows % models.size())
                      .str());
  for (int64_t i = 0; i < signatures.rows; ++i)
    if (!models[static_cast<std::size_t>(i)])
      wrongArgument((qv::toolbox::text::classicFormat("NULL pointer to the categoria %1% model given.") %
                     signatureToString(categorical, signatures.rowPtr(i)))
                        .str());
  const SomeFunction& first = *models.front();
  const int64_t X0 = first.sizeX(), F0 = first.sizeF(), P0 = probabilityCount(first);
  // In the mode VariableInputsOnly the class models do not know the categorical inputs, so the
  // outer function has more inputs than they do. Models of two inputs and one categorical input
  // allow the indices 0 to 2.
  const int64_t limit = X0 + (mode == VariableInputsOnly ? categorical.size : 0);
  for (int64_t k = 0; k < categorical.size; ++k)
    if (categorical[k] < 0 || categorical[k] >= limit)
      wrongArgument(
          (qv::toolbox::text::classicFormat("Invalid categorical variable index: %1% is out of valid [0, %2%) range.") %
           categorical[k] % limit)
              .str());
  // Comparing each model with the first is enough, as equality of sizes carries over to the rest.
  // The lambda does not return, because wrongArgument throws.
  for (std::size_t i = 1; i < models.size(); ++i) {
    const SomeFunction& m = *models[i];
    const auto mismatch = [&](const char* what, int64_t a, int64_t b) {
      wrongArgument(
          (qv::toolbox::text::classicFormat("Models for categoria %1% and %2% have different %3%: %4% != %5%") %
           signatureToString(categorical, signatures.rowPtr(0)) %
           signatureToString(categorical, signatures.rowPtr(static_cast<int64_t>(i))) % what % a % b)
              .str());
    };
    if (m.sizeX() != X0) mismatch("input size", X0, m.sizeX());
    if (m.sizeF() != F0) mismatch("output size", F0, m.sizeF());
    if (probabilityCount(m) != P0) mismatch("probability vector size", P0, probabilityCount(m));
  }

  // Categorical inputs ascending, each column moving with its input.
  const int64_t nD = categorical.size, nC = signatures.rows;
  // A permutation of the columns, so that inputs and signature columns move together. Categorical
  // inputs {4, 1} give columns {1, 0}, the list {1, 4}, and a first table column taken from
  // signature column 1.
  std::vector<int64_t> columns(static_cast<std::size_t>(nD));
  std::iota(columns.begin(), columns.end(), 0);
  std::sort(columns.begin(), columns.end(), [&](int64_t a, int64_t b) { return categorical[a] < categorical[b]; });
  linalg::IndexVector list(nD);
  linalg::Matrix byColumn(nC, nD);
  for (int64_t k = 0; k < nD; ++k) {
    list[k] = categorical[columns[static_cast<std::size_t>(k)]];
    for (int64_t i = 0; i < nC; ++i) byColumn(i, k) = signatures(i, columns[static_cast<std::size_t>(k)]);
  }
  // Rows in a strict weak order (NaN last), equal rows in their given order.
  std::vector<int64_t> rows(static_cast<std::size_t>(nC));
  std::iota(rows.begin(), rows.end(), 0);
  // Compares rows lexicographically with the same level comparison that findClass uses; a
  // different order here would make the bisection miss classes.
  std::stable_sort(rows.begin(), rows.end(), [&](int64_t a, int64_t b) {
    for (int64_t k = 0; k < nD; ++k)
      if (const int c = details::compareLevels(byColumn(a, k), byColumn(b, k))) return c < 0;
    return false;
  });
  linalg::Matrix table(nC, nD);
  Models sorted;
  sorted.reserve(models.size());
  // Table rows and models are taken through one permutation, so that row i of the table keeps
  // describing model i.
  for (int64_t i = 0; i < nC; ++i) {
    const int64_t r = rows[static_cast<std::size_t>(i)];
    for (int64_t k = 0; k < nD; ++k) table(i, k) = byColumn(r, k);
    sorted.push_back(models[static_cast<std::size_t>(r)]);
  }
  return details::makeDiscreteClassesStack(mode, list, table, sorted);
}

// Bisects for the last row that does not come after the point, then checks that it really is
// equal. Returns the row, or the number of rows for no class. Of equal rows the last one answers:
// for the rows 1, 2, 2, 3 and the value 2, mid goes 2, 3, 2 and row 2 is returned.
int64_t DCF::findClass(const double* x, int64_t incx) const {
  const int64_t n = signatures_.rows, nD = categorical_.size;
  // Whether row r comes after the point in the order of the table.
  const auto rowGreater = [&](int64_t r) {
    for (int64_t k = 0; k < nD; ++k)
      if (const int c = details::compareLevels(signatures_(r, k), x[categorical_[k] * incx])) return c > 0;
    return false;
  };
  // Rows from hi on come after the point, with n as an imaginary last row; lo is either 0 or a row
  // that does not. Row 0 itself is never tested in the loop, so a point before the whole table
  // also ends there and is turned away by the equality check.
  int64_t lo = 0, hi = n, mid = n / 2;
  while (mid > lo) {
    if (rowGreater(mid))
      hi = mid;
    else
      lo = mid;
    mid = (lo + hi) / 2;
  }
  // Values must match exactly, without tolerance: a computed 0.1 + 0.2 does not find a class
  // stored as 0.3. Written as a negated equality so that NaN, in the point or in the table,
  // matches nothing.
  for (int64_t k = 0; k < nD; ++k)
    if (!(signatures_(mid, k) == x[categorical_[k] * incx])) return n;
  return mid;
}

// Null for a point of no class. The pointer is borrowed from models_ and lives as long as this
// function does.
const SomeFunction* DCF::findClassModel(const double* x, int64_t incx) const {
  const int64_t c = findClass(x, incx);
  return c < signatures_.rows ? models_[static_cast<std::size_t>(c)].get() : nullptr;
}

int64_t DCF::sizeX() const { return variable_.size + categorical_.size; }

// Any class model could answer, since create has made sure that there is one and that their output
// sizes agree.
int64_t DCF::sizeF() const { return models_.front()->sizeF(); }

// Turns a gradient laid out by a class model's inputs into one by the outer inputs, in place. The
// buffer must already have room for sizeX() derivatives per row. Derivatives by categorical inputs
// do not exist and become NaN, also in the mode AllInputs where the class model has written
// numbers there.
void DCF::spreadGradient(int64_t count, double* g, int64_t ld, GradientOutputOrder order) const {
  // Going from the last column down is necessary because variable_[k] >= k. With variable inputs
  // {1, 2}, column 1 moves to 2 and then column 0 to 1; upwards, column 0 would overwrite column 1
  // before it was read.
  if (mode_ == VariableInputsOnly)
    for (int64_t k = variable_.size - 1; k >= 0; --k) {
      const int64_t v = variable_[k];
      if (v == k) continue;
      for (int64_t i = 0; i < count; ++i)
        details::gradientAt(g, i, v, ld, order) = details::gradientAt(g, i, k, ld, order);
    }
  // Must follow the moves: until then a categorical column may still hold the derivative of a
  // variable input.
  for (int64_t k = 0; k < categorical_.size; ++k)
    for (int64_t i = 0; i < count; ++i)
      details::gradientAt(g, i, categorical_[k], ld, order) = std::numeric_limits<double>::quiet_NaN();
}

// Evaluates a single point. False is returned with NaN results when no class matches; otherwise
// the result is that of the class model. The strides refer to the outer point, whereas the
// gathered copy is contiguous.
bool DCF::calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,
               GradientOutputOrder order) const {
  layer::requireInputPoint(x);
  const SomeFunction* model = findClassModel(x, incx);
  if (!model) {
    layer::fillNaNResults(sizeX(), sizeF(), f, incf, dfdx, lddfdx, order);
    return false;
  }
  bool result;
  if (mode_ == AllInputs) {
    result = model->calc(x, incx, f, incf, dfdx, lddfdx, order);
  } else {
    details::Scratch z(variable_.size);
    for (int64_t k = 0; k < variable_.size; ++k) z.data()[k] = x[variable_[k] * incx];
    // When all inputs are categorical, the class models are constants in effect and are called
    // with no point at all.
    result = variable_.size ? model->calc(z.data(), 1, f, incf, dfdx, lddfdx, order)
                            : model->calc(nullptr, 0, f, incf, dfdx, lddfdx, order);
  }
  if (dfdx) spreadGradient(sizeF(), dfdx, lddfdx, order);
  return result;
}

// Shared by values and error estimates. Points are grouped by class so that each class model is
// called once for all its points: classes 1, 0, 1 give members[0] = {1} and members[1] = {0, 2}.
// The evaluate callback fills a block and returns false if some result is not valid, which makes
// the whole call return false without stopping the other classes.
template <class Evaluate>
bool DCF::evaluateClassesBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, int64_t outputs,
                               const batch::Outputs& out, const Evaluate& evaluate) const {
  layer::requireInputPoint(x);
  if (count <= 0) return true;
  // The points of each class, in order; those of no class get NaN.
  std::vector<std::vector<int64_t>> members(models_.size());
  bool all = true;
  for (int64_t p = 0; p < count; ++p) {
    const int64_t c = findClass(x + p * ldX, incX);
    if (c < signatures_.rows) {
      members[static_cast<std::size_t>(c)].push_back(p);
      continue;
    }
    layer::fillNaNResults(sizeX(), outputs, out.valuesAt(p), out.incF, out.gradientAt(p), out.ld, out.order);
    all = false;
  }
  // The number of inputs a class model takes, which is also the width of the gradients in its
  // block; the wider outer layout appears only after delivery.
  const int64_t e = mode_ == AllInputs ? sizeX() : variable_.size;
  for (std::size_t c = 0; c < members.size(); ++c) {
    const std::vector<int64_t>& points = members[c];
    if (points.empty()) continue;
    const SomeFunction& model = *models_[c];
    const int64_t n = static_cast<int64_t>(points.size());
    batch::PointBlock block(n, e, outputs, e, out);
    for (int64_t k = 0; k < n; ++k) {
      const double* point = x + points[static_cast<std::size_t>(k)] * ldX;
      if (mode_ == AllInputs) {
        block.setInput(k, point, incX);
      } else {
        double* row = block.inputs() + k * e;
        for (int64_t j = 0; j < e; ++j) row[j] = point[variable_[j] * incX];
      }
    }
    if (!evaluate(model, n, block.inputs(), e, block.outputs())) all = false;
    // Row k of the block goes back to the caller's position of that point, which restores the
    // original order. This happens even after a failed evaluation, so that the NaN or partial
    // results reach the caller.
    for (int64_t k = 0; k < n; ++k) block.deliver(k, out, points[static_cast<std::size_t>(k)]);
  }
  // Runs over the caller's buffer after all deliveries. Points of no class are included without
  // harm, as their columns are NaN and only NaN is moved.
  if (out.d)
    for (int64_t p = 0; p < count; ++p) spreadGradient(outputs, out.gradientAt(p), out.ld, out.order);
  return all;
}

bool DCF::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                    int64_t incF) const {
  return calcGradientBatch(count, x, ldX, incX, f, ldF, incF, nullptr, 0, 0, GradientFMajor);
}

bool DCF::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                            int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx, GradientOutputOrder order) const {
  // Class models without inputs take no point: their point calls serve.
  if (mode_ != AllInputs && variable_.size == 0)
    return SomeFunction::calcGradientBatch(count, x, ldX, incX, f, ldF, incF, dfdx, ldD, lddfdx, order);
  return evaluateClassesBatch(count, x, ldX, incX, sizeF(),
                              batch::Outputs::withGradients(f, ldF, incF, dfdx, ldD, lddfdx, order),
                              [](const SomeFunction& model, int64_t n, const double* px, int64_t ld,
                                 const batch::Outputs& o) { return batch::evaluate(model, n, px, ld, 1, o); });
}

// The first model in table order that has a predictor speaks for all of them; models without one
// may come before it.
const SomeFunctionWithErrorPrediction& DCF::firstPredicting() const {
  for (const auto& m : models_)
    if (const auto* e = dynamic_cast<const SomeFunctionWithErrorPrediction*>(m.get())) return *e;
  QV_THROW(ex::WrongUsageException() << ex::ErrMessage("This model does not support accuracy evaluation."));
}

const std::string& DCF::errorPredictorName() const { return firstPredicting().getErrorPredictor(0).info().name(); }

// Names are compared when the stack is built but descriptions are not, so this is the text of the
// first predicting class.
const std::string& DCF::errorPredictorDescription() const {
  return firstPredicting().getErrorPredictor(0).info().description();
}

// Keeps the flags that all predicting class models share: 3 and 6 give 2. The first call is there
// for its exception; without it a function with no predictor would return all bits set.
int DCF::errorPredictorFlags() const {
  firstPredicting();
  int flags = ~0;
  for (const auto& m : models_)
    if (const auto* e = dynamic_cast<const SomeFunctionWithErrorPrediction*>(m.get())) {
      flags &= e->getErrorPredictor(0).info().flags();
      if (!flags) return 0;
    }
  return flags;
}

// Estimates for one point, with the same gathering of inputs and spreading of gradients as calc. A
// class model without a predictor is treated like a missing class.
void DCF::errorPrediction(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients,
                          int64_t ldGradients, GradientOutputOrder order) const {
  layer::requireInputPoint(x);
  if (!errors && !gradients) return;
  const int64_t count = (errorPredictorFlags() & ErrorPredictorInfo::kPerOutputEstimates) ? sizeF() : 1;
  // The cast of a null pointer is null, so one test below covers both a point of no class and a
  // class without estimates.
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(findClassModel(x, incx));
  if (!predicting) {
    layer::fillNaNResults(sizeX(), count, errors, incErrors, gradients, ldGradients, order);
    return;
  }
  const SomeErrorPredictor& predictor = predicting->getErrorPredictor(0);
  if (mode_ == AllInputs) {
    predictor.calc(x, incx, errors, incErrors, gradients, ldGradients, order);
  } else if (mode_ == VariableInputsOnly) {
    details::Scratch z(variable_.size);
    for (int64_t k = 0; k < variable_.size; ++k) z.data()[k] = x[variable_[k] * incx];
    predictor.calc(variable_.size ? z.data() : nullptr, variable_.size ? 1 : 0, errors, incErrors, gradients,
                   ldGradients, order);
  } else {
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("Invalid or unknown mode of operation!"));
  }
  if (gradients) spreadGradient(count, gradients, ldGradients, order);
}

void DCF::errorPredictionBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors, int64_t ldE,
                               int64_t incE) const {
  errorPredictionGradientBatch(count, x, ldX, incX, errors, ldE, incE, nullptr, 0, 0, GradientFMajor);
}

void DCF::errorPredictionGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors,
                                       int64_t ldE, int64_t incE, double* gradients, int64_t ldD, int64_t ldGradients,
                                       GradientOutputOrder order) const {
  layer::requireInputPoint(x);
  // Nothing was asked for, so a model without predictors is not refused here: the flags, which may
  // throw, are read only afterwards.
  if (!errors && !gradients) return;
  const int64_t estimates = (errorPredictorFlags() & ErrorPredictorInfo::kPerOutputEstimates) ? sizeF() : 1;
  if ((mode_ != AllInputs && variable_.size == 0) || (mode_ != AllInputs && mode_ != VariableInputsOnly)) {
    // The point calls serve what takes no point, and refuse an unknown mode.
    for (int64_t p = 0; p < count; ++p)
      errorPrediction(x + p * ldX, incX, errors ? errors + p * ldE : nullptr, incE,
                      gradients ? gradients + p * ldD : nullptr, ldGradients, order);
    return;
  }
  evaluateClassesBatch(count, x, ldX, incX, estimates,
                       batch::Outputs::withGradients(errors, ldE, incE, gradients, ldD, ldGradients, order),
                       [](const SomeFunction& model, int64_t n, const double* px, int64_t ld, const batch::Outputs& o) {
                         const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&model);
                         // A class without estimates keeps the block's NaN.
                         if (!predicting) return false;
                         const SomeErrorPredictor& predictor = predicting->getErrorPredictor(0);
                         // The two calls differ because the block has gradient storage only when
                         // the caller asked for gradients.
                         if (o.d)
                           predictor.calcGradientBatch(n, px, ld, 1, o.f, o.ldF, o.incF, o.d, o.ldD, o.ld, o.order);
                         else
                           predictor.calcBatch(n, px, ld, 1, o.f, o.ldF, o.incF);
                         return true;
                       });
}

// The first class model answers for all; 0 when it gives no probabilities.
int64_t DCF::sizeP(int64_t output) const {
  const auto* p = dynamic_cast<const ProbabilisticFunction*>(models_.front().get());
  return p ? p->sizeP(output) : 0;
}

int64_t DCF::totalSizeP() const { return probabilityCount(*models_.front()); }

std::map<int64_t, std::string> DCF::getOutputEncoding(int64_t output) const {
  const auto* p = dynamic_cast<const ProbabilisticFunction*>(models_.front().get());
  return p ? p->getOutputEncoding(output) : std::map<int64_t, std::string>();
}

void DCF::estimateProbabilities(bool allOutputs, int64_t output, const double* x, int64_t incx, double* p, int64_t incp,
                                double* dp, int64_t lddp, GradientOutputOrder order) const {
  layer::requireInputPoint(x);
  if (!p && !dp) return;
  const int64_t count = totalSizeP();
  const SomeFunction* model = findClassModel(x, incx);
  if (!model) {
    layer::fillNaNResults(sizeX(), count, p, incp, dp, lddp, order);
    return;
  }
  // Reached only with a model found, so the reference stays valid during the call; models_ owns
  // it.
  const ProbabilisticFunction& probabilistic = layer::requireProbabilities(*model);
  details::Scratch z(variable_.size);
  const double* point = x;
  int64_t inc = incx;
  // In the mode AllInputs the caller's point and stride go on unchanged. Otherwise the variable
  // inputs are gathered into z, and a class model without inputs receives null with stride 0, as
  // in calc.
  if (mode_ == VariableInputsOnly) {
    for (int64_t k = 0; k < variable_.size; ++k) z.data()[k] = x[variable_[k] * incx];
    point = variable_.size ? z.data() : nullptr;
    inc = variable_.size ? 1 : 0;
  }
  if (allOutputs)
    probabilistic.estimateProbabilities(point, inc, p, incp, dp, lddp, order);
  else
    probabilistic.estimateProbabilities(output, point, inc, p, incp, dp, lddp, order);
  if (dp) spreadGradient(count, dp, lddp, order);
}

// The mode comes last, so a version 2 record is laid out like version 1 with one integer added.
// Changing the order here needs the same change in loadFields and a new signature.
void DCF::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration2.signature);
  const vex::qx::PortableComPtr<vex::qx::IFile> holder = details::deduplicatingStream(file);
  vex::qx::IFile* stream = holder.get();
  smartSaveIndexVector(stream, categorical_, true);
  smartSaveMatrix(stream, signatures_, true);
  for (const auto& m : models_) m->save(stream);
  // Copied into a fixed-width integer because raw_save writes from an address and the size of an
  // enumeration is not fixed by the format.
  const int32_t mode = mode_;
  vex::qx::ifile::raw_save<int32_t>(stream, 1, &mode);
}

// Builds a function with the same classes around other models. Nothing is checked or sorted, so
// the models must come one per table row, in table order and with agreeing sizes. The optional
// interfaces are determined anew from the models given.
DCF* DCF::rewrap(const Models& models) const {
  return details::makeDiscreteClassesStack(mode_, categorical_, signatures_, models);
}

// Clones the list and the table along with the class models, whereas rewrap passes on the existing
// ones.
SomeFunction* DCF::clone() const {
  Models copies;
  for (const auto& m : models_) copies.emplace_back(m->clone());
  return details::makeDiscreteClassesStack(mode_, categorical_.clone(), signatures_.clone(), copies);
}

// Smooths the class models that can be smoothed and puts them back under the same table. Factors
// may come as outputs by inputs or the reverse; a side of length 1 for the inputs applies to all
// of them and is passed on untouched.
SomeFunction* DCF::createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const {
  validateStaticSmoothingParameter(factors, outputMajor, sizeX(), sizeF(), true);
  linalg::Matrix passed = factors;
  bool major = outputMajor;
  const int64_t inputsSide = outputMajor ? factors.cols : factors.rows;
  // Class models of mode 1 take every input and get the factors of every input; those of
  // mode 0 get the factors of the variable inputs, one column each.
  if (inputsSide != 1 && mode_ == VariableInputsOnly) {
    const int64_t outputsSide = outputMajor ? factors.rows : factors.cols;
    // Drops the factors of the categorical inputs, which the class models do not have. With
    // variable inputs {0, 2} the row (0.1, 9, 0.3) becomes (0.1, 0.3). The new matrix is outputs
    // by inputs whatever the given orientation, hence major is set to true.
    passed = linalg::Matrix(outputsSide, variable_.size);
    for (int64_t i = 0; i < outputsSide; ++i)
      for (int64_t k = 0; k < variable_.size; ++k)
        passed(i, k) = outputMajor ? factors(i, variable_[k]) : factors(variable_[k], i);
    major = true;
  }
  Models smoothed;
  for (const auto& m : models_) {
    const auto* s = dynamic_cast<const StaticallySmoothableFunction*>(m.get());
    if (!s) {
      // A class model that cannot be smoothed is shared with this function, not copied.
      smoothed.push_back(m);
      continue;
    }
    std::shared_ptr<SomeFunction> copy(s->createSmoothClone(passed, major));
    // One failure gives up the whole clone; the copies made so far are released by their shared
    // pointers.
    if (!copy) return nullptr;
    smoothed.push_back(std::move(copy));
  }
  return rewrap(smoothed);
}

// One smoothed class model is enough, matching the rule by which the smoothing interface is
// offered.
bool DCF::isSmoothed() const {
  for (const auto& m : models_) {
    const auto* s = dynamic_cast<const StaticallySmoothableFunction*>(m.get());
    if (s && s->isSmoothed()) return true;
  }
  return false;
}

// Every class model is replaced by a new object: stripped where it has the interface, cloned where
// it does not.
SomeFunction* DCF::stripSmoothingInterface() const {
  Models stripped;
  for (const auto& m : models_) {
    const auto* s = dynamic_cast<const StaticallySmoothableFunction*>(m.get());
    std::shared_ptr<SomeFunction> copy(s ? s->stripSmoothingInterface() : m->clone());
    if (!copy) return nullptr;
    stripped.push_back(std::move(copy));
  }
  return rewrap(stripped);
}

// A model without error prediction, or one that yields no plain copy, is kept and shared, so the
// list still has one model per class. The stack built by rewrap then decides whether any predictor
// is left to expose.
SomeFunction* DCF::removeErrorPrediction() const {
  Models plain;
  for (const auto& m : models_) {
    const auto* e = dynamic_cast<const SomeFunctionWithErrorPrediction*>(m.get());
    std::shared_ptr<SomeFunction> copy(e ? e->removeErrorPrediction() : nullptr);
    plain.push_back(copy ? copy : m);
  }
  return rewrap(plain);
}

// Each class model is split into the same parts, and the result is regrouped from class by part to
// part by class. Three classes split into two parts give two functions of three class models each,
// all with the same signatures.
std::vector<std::shared_ptr<SomeFunction>> DCF::decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                      bool grouped) const {
  std::vector<Models> parts;
  for (const auto& m : models_) {
    const auto* d = dynamic_cast<const DissolvableFunction*>(m.get());
    if (!d) QV_THROW(ex::FeatureNotSupported());
    std::vector<std::shared_ptr<SomeFunction>> split = d->decomposeModelOutputs(outputs, grouped);
    if (parts.empty()) parts.resize(split.size());
    // A class with a different number of parts would leave some function without a model for one
    // of its table rows.
    if (split.size() != parts.size()) QV_THROW(ex::FeatureNotSupported());
    // Appending class after class keeps the table order that rewrap needs.
    for (std::size_t i = 0; i < split.size(); ++i) parts[i].push_back(std::move(split[i]));
  }
  std::vector<std::shared_ptr<SomeFunction>> result;
  for (const Models& p : parts) result.emplace_back(rewrap(p));
  return result;
}

// A categorical input is described as an enumeration of its distinct table values. Other inputs
// and the outputs get the union of what the class models report, since each class may use them
// differently.
SomeFunction::VariableInfo DCF::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  int64_t inner = index;
  if (causality == VariableCausality::Input) {
    for (int64_t k = 0; k < categorical_.size; ++k)
      if (categorical_[k] == index)
        return VariableInfo::enumeration(causality, index, details::distinctLevels(signatures_, k));
    if (mode_ == VariableInputsOnly) {
      inner = -1;
      // Translates the outer index to the class model's own: with variable inputs {0, 2}, outer
      // input 2 is inner input 1. In the mode AllInputs the two are the same.
      for (int64_t k = 0; k < variable_.size; ++k)
        if (variable_[k] == index) inner = k;
    } else if (mode_ != AllInputs) {
      QV_THROW(ex::NotImplementedException());
    }
  }
  VariableInfo info;
  info.causality = causality;
  // The union starts from a neglected variable and takes in one class after another. The loop ends
  // early once the variable is continuous.
  info.variability = VariableVariability::Neglected;
  info.index = inner;
  if (inner < 0) {
    info.index = index;
    return info;
  }
  for (const auto& m : models_) {
    if (info.variability == VariableVariability::Continuous) break;
    VariableInfo next = m->variableInfo(causality, inner);
    // Both sides of the union carry the inner index while merging; the outer index is put back
    // after the loop.
    next.index = inner;
    info = unionVariableInfo(info, next);
  }
  info.index = index;
  return info;
}

std::unique_ptr<GeneralModelParameters> DCF::createParametersCollection() const {
  std::vector<linalg::Vector> levels(static_cast<std::size_t>(sizeX()));
  // Only categorical inputs get levels; the entries of the variable inputs stay empty vectors.
  for (int64_t k = 0; k < categorical_.size; ++k)
    levels[static_cast<std::size_t>(categorical_[k])] = details::distinctLevels(signatures_, k);
  std::unique_ptr<GeneralModelParameters> collection = createGeneralModelParameters(sizeX(), sizeF(), levels);
  // Levels per input alone would admit combinations that have no model: signatures (1, 1) and (2,
  // 2) have two levels in each input but only two of the four combinations. The table is therefore
  // passed as a further constraint.
  if (collection) collection->constrainToDiscreteClasses(true, signatures_);
  return collection;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
