/*
 * Lets a model trained on encoded inputs be called with raw ones: categorical values are looked up
 * in tables and replaced by their codes, other inputs are passed on. The constructor lays the sets
 * out as consecutive encoded columns, and every evaluation relies on that layout. An evaluation
 * encodes the point, calls the inner model, then moves its derivatives back to the raw indices,
 * with NaN for categorical inputs. An unknown category gives NaN results. Creation, copying and
 * loading all go through one stack factory, which adds the interfaces that the inner model offers.
 */
#include "tarn/common/input/InputsEncodingWrapper.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/layers/LayerStack.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/model/BatchForwarding.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/StaticSmoothing.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using IEW = InputsEncodingWrapper;
using Set = IEW::InputsEncodingParameters;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Declared ahead because the registration below takes its address; the definition stands at the
// end of the file.
SomeFunction* loadVersion1(vex::qx::IFile* stream);

// Registered while the library loads; save writes its signature.
const FunctionLoader registration(signatures::InputsEncodingWrapper_V1, &loadVersion1);

// Gives argument failures one exception type, which loadVersion1 relies on to turn them into read
// errors for stored records.
[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// The exact total order of raw values by which prepared mappings are sorted and searched:
// by value (-0 equal to +0), NaN after every number and equal to NaN.
int exactOrder(double a, double b) {
  // NaN is settled first because < is false for it on both sides, which would make it equal to
  // every number and break the ordering that the sort needs. So (NaN, 5) gives 1 and (5, NaN)
  // gives -1.
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The point's values of the variables against a mapping row, in the exact order.
int comparePointToRow(const Set& set, const double* x, int64_t incx, int64_t row) {
  // The first variable that differs decides, exactly as in the sort of prepareForLookup; the
  // bisection finds rows only while the two orders agree.
  for (int64_t k = 0; k < set.variables.size; ++k) {
    const int c = exactOrder(x[set.variables[k] * incx], set.mapping(row, k));
    if (c != 0) return c;
  }
  return 0;
}

// Variables 2 and 0 with a comma give "2,0", in the order of the set.
std::string joinIndices(const linalg::IndexVector& v, const char* separator) {
  std::string text;
  for (int64_t k = 0; k < v.size; ++k) text += (k ? separator : "") + std::to_string(v[k]);
  return text;
}

}  // namespace

// Equality with a relative tolerance of about 1.5e-8, for deciding whether a value is a category:
// 1e9 and 1e9 + 1 are equal, since 1 is less than about 15. Such equality does not carry over from
// neighbour to neighbour, so it cannot serve as a sort order; exactOrder does that. Zero matches
// only zero, because the tolerance scales with the larger value.
int compareCategoricalValues(double a, double b) {
  static const double tolerance = std::sqrt(std::numeric_limits<double>::epsilon());
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  // The exact test has to stay: for two zeros the strict comparison is 0 < 0, and for two equal
  // infinities the difference is NaN.
  if (a == b || std::fabs(a - b) < tolerance * std::max(std::fabs(a), std::fabs(b))) return 0;
  return a < b ? -1 : 1;
}

// Parameter sets.

int64_t Set::encodedWidth() const {
  const int64_t n = variables.size;
  if (passesThrough()) return n;
  // A prepared dummy table holds one position per row in place of the code columns, so the width
  // is the largest position plus one: positions 0, 1 and -1 give 2. If no row has a position the
  // width is 0.
  if (type == Encoding::Dummy && prepared()) {
    double largest = -1.0;
    for (int64_t r = 0; r < mapping.rows; ++r) largest = std::max(largest, mapping(r, n));
    return static_cast<int64_t>(largest) + 1;
  }
  // What follows the raw value columns is codes: 4 columns for 2 variables leave a width of 2.
  return mapping.cols - n;
}

// Returns a copy with its rows sorted for bisection. Pass-through and already prepared sets come
// back unchanged, so preparing twice has no further effect. Rows 30, 10, 20 become 10, 20, 30 with
// source indices 1, 2, 0.
Set Set::prepareForLookup() const {
  if (passesThrough() || prepared()) return *this;
  const int64_t n = variables.size;
  std::vector<int64_t> order(static_cast<std::size_t>(mapping.rows));
  std::iota(order.begin(), order.end(), 0);
  // Sorts row numbers and not rows, which keeps the link to the given table. Rows with equal raw
  // values stay in their given order.
  std::stable_sort(order.begin(), order.end(), [&](int64_t p, int64_t q) {
    for (int64_t k = 0; k < n; ++k) {
      const int c = exactOrder(mapping(p, k), mapping(q, k));
      if (c != 0) return c < 0;
    }
    return false;
  });
  Set result;
  result.variables = variables;
  result.type = type;
  result.sourceRowIndices = linalg::IndexVector(mapping.rows);
  const bool dummy = type == Encoding::Dummy;
  // Dummy codes shrink to a single position column after the raw values; other encodings keep
  // their columns.
  result.mapping = linalg::Matrix(mapping.rows, dummy ? n + 1 : mapping.cols, 0.0);
  for (int64_t j = 0; j < mapping.rows; ++j) {
    const int64_t source = order[static_cast<std::size_t>(j)];
    // Sorted row j came from this given row. The list is stored with the set, and validSet
    // requires it to be a permutation on loading.
    result.sourceRowIndices[j] = source;
    if (!dummy) {
      std::copy(mapping.rowPtr(source), mapping.rowPtr(source) + mapping.cols, result.mapping.rowPtr(j));
      continue;
    }
    std::copy(mapping.rowPtr(source), mapping.rowPtr(source) + n, result.mapping.rowPtr(j));
    // The first code column that is exactly 1, counted from 0, or -1 for a row without one: (1, 0)
    // gives 0, (0, 1) gives 1 and (0, 0) gives -1.
    double position = -1.0;
    for (int64_t k = 0; k < mapping.cols - n; ++k)
      if (mapping(source, n + k) == 1.0) {
        position = static_cast<double>(k);
        break;
      }
    result.mapping(j, n) = position;
  }
  return result;
}

// Every variable of the set must agree within the tolerance; the search order alone does not make
// a row a match.
bool Set::matchesRow(const double* x, int64_t incx, int64_t row) const {
  for (int64_t k = 0; k < variables.size; ++k)
    if (compareCategoricalValues(x[variables[k] * incx], mapping(row, k)) != 0) return false;
  return true;
}

// Writes encodedWidth() values spaced by incOut. When no row matches it returns false and leaves
// out untouched, so the caller has to fill that place.
bool Set::encode(const double* x, int64_t incx, double* out, int64_t incOut) const {
  const int64_t n = variables.size;
  if (passesThrough()) {
    for (int64_t j = 0; j < n; ++j) out[j * incOut] = x[variables[j] * incx];
    return true;
  }
  int64_t candidate = -1;
  if (prepared()) {
    // Rows from hi on sort above the point, and lo moves only to rows that do not. With rows 10,
    // 20, 30 and the value 20, mid 1 sets lo to 1, mid 2 sets hi to 2, and mid falls back to 1,
    // which ends the loop with lo on the row.
    int64_t lo = 0, hi = mapping.rows, mid = hi / 2;
    while (mid > lo) {
      if (comparePointToRow(*this, x, incx, mid) < 0)
        hi = mid;
      else
        lo = mid;
      mid = (lo + hi) / 2;
    }
    // The search orders exactly; a value within the tolerance of a row's may sort just
    // below it, so the row above the bisection's is tried as well.
    if (matchesRow(x, incx, lo))
      candidate = lo;
    else if (lo + 1 < mapping.rows && matchesRow(x, incx, lo + 1))
      candidate = lo + 1;
  } else {
    // Rows in given order need a full scan; the first match wins.
    for (int64_t r = 0; r < mapping.rows && candidate < 0; ++r)
      if (matchesRow(x, incx, r)) candidate = r;
  }
  if (candidate < 0) return false;
  if (type == Encoding::Dummy && prepared()) {
    // Rebuilds the dummy columns from the position: with a width of 2, position 1 gives (0, 1).
    // Position -1 leaves all zeros, the code of a category without a column of its own.
    const int64_t w = encodedWidth();
    for (int64_t p = 0; p < w; ++p) out[p * incOut] = 0.0;
    const double position = mapping(candidate, n);
    if (position >= 0.0) out[static_cast<int64_t>(position) * incOut] = 1.0;
    return true;
  }
  for (int64_t k = 0; k < mapping.cols - n; ++k) out[k * incOut] = mapping(candidate, n + k);
  return true;
}

// The wrapper.

InputsEncodingWrapper::InputsEncodingWrapper(const std::shared_ptr<SomeFunction>& inner, const Parameters& parameters)
    : InnerModelForwarding(inner), parameters_(parameters) {
  // The next free encoded column. With a dummy set of width 2 on input 0 and a plain input 1, the
  // dummy codes take columns 0 and 1, plainColumn_ maps input 1 to column 2, and the counter ends
  // at 3.
  int64_t counter = 0;
  std::set<int64_t> categorical, plain;
  for (const Set& set : parameters_) {
    const int64_t width = set.encodedWidth();
    widths_.push_back(width);
    if (set.type == Encoding::None || set.type == Encoding::Auto) {
      for (int64_t k = 0; k < set.variables.size; ++k) {
        plain.insert(set.variables[k]);
        plainColumn_[set.variables[k]] = counter++;
      }
    } else if (set.type >= Encoding::Dummy && set.type <= Encoding::Ordinal) {
      for (int64_t k = 0; k < set.variables.size; ++k) categorical.insert(set.variables[k]);
      counter += width;
    }
  }
  // Evaluation sizes its point buffer by the inner model's inputs while encode advances by the
  // widths; unequal totals would write past the buffer or leave columns unset.
  if (counter != inner->sizeX())
    wrongArgument((qv::toolbox::text::classicFormat(
                       "Size of the encoded inputs vector does not conform with size of the inner model's "
                       "inputs vector: %1% != %2%") %
                   counter % inner->sizeX())
                      .str());
  // The set iterates in ascending order, so both index lists come out sorted.
  const auto toVector = [](const std::set<int64_t>& s) {
    linalg::IndexVector v(static_cast<int64_t>(s.size()));
    int64_t k = 0;
    for (const int64_t i : s) v[k++] = i;
    return v;
  };
  categorical_ = toVector(categorical);
  plain_ = toVector(plain);
  inputCount_ = categorical_.size + plain_.size;
  // Derivatives are written at the raw indices: every index must be one of the inputs.
  std::set<int64_t> all(categorical.begin(), categorical.end());
  all.insert(plain.begin(), plain.end());
  // An index that is both categorical and plain makes the union smaller than the sum. After that,
  // a smallest index of 0 and a largest of count - 1 leave no room for gaps: {0, 2} has a count of
  // 2 but a largest index of 2, and is refused.
  if (all.size() != categorical.size() + plain.size() ||
      (!all.empty() && (*all.begin() != 0 || *all.rbegin() != inputCount_ - 1)))
    wrongArgument("The encoded variables must be the inputs 0, 1, ... each in one set.");
}

InputsEncodingWrapper::~InputsEncodingWrapper() = default;

// The caller owns the returned object, which shares the inner model. The null test comes first
// because the constructor reads the inner model's size.
SomeFunction* InputsEncodingWrapper::create(std::shared_ptr<SomeFunction> inner, const Parameters& parameters,
                                            bool prepare) {
  if (!inner) wrongArgument("NULL pointer to the template model is given.");
  if (!prepare) return details::makeInputsEncodingStack(inner, parameters);
  Parameters prepared;
  prepared.reserve(parameters.size());
  for (const Set& set : parameters) prepared.push_back(set.prepareForLookup());
  return details::makeInputsEncodingStack(inner, prepared);
}

// Puts the same sets around another inner model. The interfaces are chosen anew from that model,
// so one that lost an ability also loses its layer. The tables need no second preparation, and the
// constructor checks the new model's input count again.
SomeFunction* InputsEncodingWrapper::rewrap(const std::shared_ptr<SomeFunction>& inner) const {
  return details::makeInputsEncodingStack(inner, parameters_);
}

// Writes the sets side by side in their order and returns false if any of them met an unknown
// value. With throwOnUnknown the first unknown value raises an exception that names the variables,
// the encoding and the values.
bool InputsEncodingWrapper::encode(const double* x, int64_t incx, double* out, int64_t incOut,
                                   bool throwOnUnknown) const {
  bool known = true;
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    const Set& set = parameters_[i];
    const int64_t width = widths_[i];
    if (!set.encode(x, incx, out, incOut)) {
      if (throwOnUnknown) {
        qv::toolbox::text::ClassicStringStream values;
        for (int64_t k = 0; k < set.variables.size; ++k) values << (k ? "," : "") << x[set.variables[k] * incx];
        wrongArgument((qv::toolbox::text::classicFormat(
                           "The categorical variable(s) [%1%] with %2% encoding has unknown value(s) [%3%]") %
                       joinIndices(set.variables, ",") % Encoding::typeName(set.type) % values.str())
                          .str());
      }
      // Only this set's columns become NaN; the loop goes on, so the remaining sets are still
      // encoded.
      layer::fillNaN(out, width, incOut);
      known = false;
    }
    // Moves on after an unknown value too, or the following sets would land in the wrong columns.
    out += width * incOut;
  }
  return known;
}

// Encodes each row on its own, so blocks of rows can run in parallel while writing to separate
// rows of the result. Without throwOnUnknown the return value of encode is dropped, and NaN
// columns are the sign of an unknown category.
linalg::Matrix InputsEncodingWrapper::encodeMatrix(const linalg::Matrix& x, bool throwOnUnknown) const {
  linalg::Matrix result(x.rows, inner_->sizeX(), kNaN);
  int64_t cost = 1;
  // A rough cost per row that goes to the planner alone and does not affect results. For 100 rows
  // the logarithm 4.6 rounds up to 5; a set of 4 table columns and 2 variables then counts 4 + 6 *
  // 2 = 16.
  const int64_t logRows = x.rows > 1 ? static_cast<int64_t>(std::ceil(std::log(static_cast<double>(x.rows)))) : 0;
  for (const Set& set : parameters_)
    cost += set.passesThrough() ? set.variables.size : set.mapping.cols + (logRows + 1) * set.variables.size;
  toolbox::parallel::parallelFor(
      x.rows,
      [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) encode(x.rowPtr(i), 1, result.rowPtr(i), 1, throwOnUnknown);
      },
      toolbox::parallel::planStaticParFor(x.rows, cost));
  return result;
}

// Plain inputs are described by the inner model under their encoded column, categorical ones by
// the values in their table.
SomeFunction::VariableInfo InputsEncodingWrapper::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, inputCount_, sizeF());
  if (causality == VariableCausality::Input) {
    for (const Set& set : parameters_) {
      for (int64_t j = 0; j < set.variables.size; ++j) {
        if (set.variables[j] != index) continue;
        if (set.type == Encoding::None || set.type == Encoding::Auto) {
          VariableInfo info = inner_->variableInfo(causality, plainColumn_.at(index));
          // The inner model answered for its own column, such as 2 for raw input 1, so the raw
          // index is put back.
          info.index = index;
          return info;
        }
        if (set.type < Encoding::Dummy || set.type > Encoding::Ordinal) break;
        // The levels the table knows, ascending, NaN last and never merged.
        std::vector<double> levels;
        // Column j holds the raw values of the set's variable j, in given and prepared tables
        // alike.
        for (int64_t r = 0; r < set.mapping.rows && j < set.mapping.cols; ++r) levels.push_back(set.mapping(r, j));
        std::sort(levels.begin(), levels.end(), [](double a, double b) { return exactOrder(a, b) < 0; });
        // Removes neighbouring repeats, which is enough after the sort: values 5, 7, 5 become 5,
        // 5, 7 and then 5, 7. Plain == keeps each NaN, as NaN differs from itself.
        levels.erase(std::unique(levels.begin(), levels.end(), [](double a, double b) { return a == b; }),
                     levels.end());
        linalg::Vector values(static_cast<int64_t>(levels.size()));
        for (std::size_t k = 0; k < levels.size(); ++k) values[static_cast<int64_t>(k)] = levels[k];
        return VariableInfo::enumeration(causality, index, values);
      }
    }
  }
  // Output variables keep their numbers, since the wrapper changes only the inputs.
  return inner_->variableInfo(causality, index);
}

int64_t InputsEncodingWrapper::sizeX() const { return inputCount_; }

int64_t InputsEncodingWrapper::sizeF() const { return inner_->sizeF(); }

// The path of a single point, shared by values, error estimates and probabilities. The callback
// gets the encoded point and a scratch block for derivatives, null if none are wanted, in which
// encoded column c and output k stand at c * ldG + k. It writes values straight to the caller's
// buffer.
template <class Evaluate>
bool InputsEncodingWrapper::evaluateEncoded(const double* x, int64_t incx, int64_t outputs, double* gradients,
                                            int64_t ldGradients, GradientOutputOrder order, double* values,
                                            int64_t incValues, const Evaluate& evaluate) const {
  // Small models use stack buffers and avoid an allocation per call. The two limits are tested
  // apart: 20 encoded inputs fit, while their derivatives for 4 outputs need 80 places and go to
  // the heap.
  constexpr int64_t kLocal = 64;
  const int64_t e = inner_->sizeX();
  double localPoint[kLocal];
  std::vector<double> heapPoint;
  double* point = localPoint;
  if (e > kLocal) {
    heapPoint.resize(static_cast<std::size_t>(e));
    point = heapPoint.data();
  }
  // The inner model is not called for an unknown category; the requested values and derivatives
  // all become NaN.
  if (!encode(x, incx, point, 1, false)) {
    layer::fillNaNResults(inputCount_, outputs, values, incValues, gradients, ldGradients, order);
    return false;
  }
  double localGradient[kLocal];
  std::vector<double> heapGradient;
  double* g = nullptr;
  int64_t ldG = outputs;
  if (gradients) {
    g = localGradient;
    if (e * outputs > kLocal) {
      // Above one output the stride is rounded up to an even number, 3 becoming 4, so later reads
      // must step by ldG and not by the output count.
      ldG = outputs < 2 ? outputs : (outputs + 1) / 2 * 2;
      heapGradient.resize(static_cast<std::size_t>(e * ldG));
      g = heapGradient.data();
    }
  }
  const bool ok = evaluate(point, g, ldG);
  if (!gradients) return ok;
  // Values stay as the inner model left them. The caller's derivatives have not been written yet,
  // so they are filled with NaN here.
  if (!ok) {
    layer::fillNaNResults(inputCount_, outputs, nullptr, 0, gradients, ldGradients, order);
    return ok;
  }
  // Place of output k and raw input j in the caller's layout. With a stride of 2, output 1 and
  // input 0 stand at index 2 when rows are outputs and at index 1 when rows are inputs.
  const auto at = [&](int64_t k, int64_t j) -> double& {
    return order == GradientFMajor ? gradients[k * ldGradients + j] : gradients[j * ldGradients + k];
  };
  for (int64_t k = 0; k < outputs; ++k) {
    // A table lookup has no derivative, so categorical inputs get NaN and not zero. Together with
    // the plain inputs below this covers every raw index, which the constructor's check ensures.
    for (int64_t c = 0; c < categorical_.size; ++c) at(k, categorical_[c]) = kNaN;
    for (const auto& column : plainColumn_) at(k, column.first) = g[column.second * ldG + k];
  }
  return ok;
}

bool InputsEncodingWrapper::calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,
                                 GradientOutputOrder order) const {
  layer::requireInputPoint(x);
  // The inner model is asked for derivatives by input rows whatever the caller's order, because
  // evaluateEncoded reads its scratch block that way.
  return evaluateEncoded(x, incx, sizeF(), dfdx, lddfdx, order, f, incf, [&](const double* e, double* g, int64_t ldG) {
    return inner_->calc(e, 1, f, incf, g, ldG, GradientXMajor);
  });
}

void InputsEncodingWrapper::errorPrediction(const double* x, int64_t incx, double* errors, int64_t incErrors,
                                            double* gradients, int64_t ldGradients, GradientOutputOrder order) const {
  layer::requireInputPoint(x);
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get());
  // Exactly one predictor is required, the same condition under which the stack offers the error
  // interface.
  if (!predicting || predicting->size() != 1)
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("This model does not support accuracy evaluation."));
  if (!errors && !gradients) return;
  // Decides how many error values a point has: one per output if the flags say so, else a single
  // one. Buffers and NaN filling follow this count.
  const int64_t m = (errorPredictorFlags() & ErrorPredictorInfo::kPerOutputEstimates) ? sizeF() : 1;
  evaluateEncoded(x, incx, m, gradients, ldGradients, order, errors, incErrors,
                  [&](const double* e, double* g, int64_t ldG) {
                    predicting->getErrorPredictor(0).calc(e, 1, errors, incErrors, g, ldG, GradientXMajor);
                    // The predictor's call reports no status here, so an unknown category shows
                    // only as NaN in the results.
                    return true;
                  });
}

// Batch form of evaluateEncoded. Points with known categories are packed into one dense block for
// the inner model, the others get NaN at once, and results go back to the callers' rows through
// the list of chosen points. It returns true only if every point could be encoded and the
// evaluation succeeded; an empty batch counts as success.
template <class Evaluate>
bool InputsEncodingWrapper::evaluateEncodedBatch(int64_t count, const double* x, int64_t ldX, int64_t incX,
                                                 int64_t outputs, double* values, int64_t ldV, int64_t incV,
                                                 double* gradients, int64_t ldD, int64_t ldGradients,
                                                 GradientOutputOrder order, const Evaluate& evaluate) const {
  layer::requireInputPoint(x);
  if (count <= 0) return true;
  const int64_t e = inner_->sizeX();
  // At least 1, so that a model without inputs still gets a block that is not empty and a stride
  // that is not zero.
  const int64_t width = std::max<int64_t>(e, 1);
  const auto valuesAt = [&](int64_t p) { return values ? values + p * ldV : nullptr; };
  // The encodable points, encoded into rows of one block.
  std::vector<double> encoded(static_cast<std::size_t>(count * width), 0.0);
  std::vector<int64_t> chosen;
  chosen.reserve(static_cast<std::size_t>(count));
  bool all = true;
  for (int64_t p = 0; p < count; ++p) {
    // The target row is the number of points accepted so far, so a refused point's partly filled
    // row is overwritten by the next one. If point 1 of 0, 1, 2 is unknown, point 2 goes to row 1
    // and chosen holds 0 and 2.
    if (encode(x + p * ldX, incX, encoded.data() + static_cast<int64_t>(chosen.size()) * width, 1, false)) {
      chosen.push_back(p);
      continue;
    }
    layer::fillNaNResults(inputCount_, outputs, valuesAt(p), incV, gradients ? gradients + p * ldD : nullptr,
                          ldGradients, order);
    all = false;
  }
  if (chosen.empty()) return all;
  const int64_t n = static_cast<int64_t>(chosen.size());
  const bool direct = n == count;
  // Values straight to the caller's rows when every point is encodable, else through a block.
  std::vector<double> valueBlock(values && !direct ? static_cast<std::size_t>(n * outputs) : 0, kNaN);
  double* v = values ? (direct ? values : valueBlock.data()) : nullptr;
  // The callback must follow these strides: the caller's own in the direct case, a packed row of
  // outputs otherwise.
  const int64_t ldv = direct ? ldV : outputs, incv = direct ? incV : 1;
  const int64_t ldG = outputs;
  // One block per point of e rows by outputs, so point k starts at k * e * ldG.
  std::vector<double> g(gradients ? static_cast<std::size_t>(n * e * ldG) : 0, kNaN);
  const bool ok = evaluate(n, encoded.data(), width, v, ldv, incv, gradients ? g.data() : nullptr, e * ldG, ldG);
  if (gradients && !ok) {
    // The batch does not tell which points failed: the point calls do, and give those
    // points the results of calc.
    for (const int64_t p : chosen)
      evaluateEncoded(x + p * ldX, incX, outputs, gradients + p * ldD, ldGradients, order, valuesAt(p), incV,
                      [&](const double* point, double* pg, int64_t ld) {
                        return evaluate(1, point, width, valuesAt(p), ldV, incV, pg, e * ld, ld);
                      });
    return false;
  }
  // Also reached when a batch without derivatives failed: its values are still handed back and the
  // return below reports the failure.
  for (int64_t k = 0; k < n; ++k) {
    const int64_t p = chosen[static_cast<std::size_t>(k)];
    // The inner model's row k belongs to the caller's row p. In the direct case the values are
    // already in place.
    if (values && !direct)
      for (int64_t i = 0; i < outputs; ++i)
        values[p * ldV + i * incV] = valueBlock[static_cast<std::size_t>(k * outputs + i)];
    if (!gradients) continue;
    double* out = gradients + p * ldD;
    const double* pg = g.data() + k * e * ldG;
    const auto at = [&](int64_t o, int64_t j) -> double& {
      return order == GradientFMajor ? out[o * ldGradients + j] : out[j * ldGradients + o];
    };
    // The same spreading as for a single point: NaN for categorical inputs, the encoded column's
    // derivative for plain ones.
    for (int64_t o = 0; o < outputs; ++o) {
      for (int64_t c = 0; c < categorical_.size; ++c) at(o, categorical_[c]) = kNaN;
      for (const auto& column : plainColumn_) at(o, column.first) = pg[column.second * ldG + o];
    }
  }
  return ok && all;
}

bool InputsEncodingWrapper::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                      int64_t incF) const {
  // Null derivatives switch off every gradient step, so this form shares the whole path.
  return calcGradientBatch(count, x, ldX, incX, f, ldF, incF, nullptr, 0, 0, GradientFMajor);
}

bool InputsEncodingWrapper::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                              int64_t ldF, int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                                              GradientOutputOrder order) const {
  return evaluateEncodedBatch(count, x, ldX, incX, sizeF(), f, ldF, incF, dfdx, ldD, lddfdx, order,
                              [&](int64_t n, const double* e, int64_t ldE, double* v, int64_t ldv, int64_t incv,
                                  double* g, int64_t ldg, int64_t ld) {
                                // The encoded block is dense, hence the input step of 1; the
                                // gradient order is the one in which evaluateEncodedBatch reads
                                // its block.
                                return batch::evaluate(
                                    *inner_, n, e, ldE, 1,
                                    batch::Outputs::withGradients(v, ldv, incv, g, ldg, ld, GradientXMajor));
                              });
}

void InputsEncodingWrapper::errorPredictionBatch(int64_t count, const double* x, int64_t ldX, int64_t incX,
                                                 double* errors, int64_t ldE, int64_t incE) const {
  errorPredictionGradientBatch(count, x, ldX, incX, errors, ldE, incE, nullptr, 0, 0, GradientFMajor);
}

void InputsEncodingWrapper::errorPredictionGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX,
                                                         double* errors, int64_t ldE, int64_t incE, double* gradients,
                                                         int64_t ldD, int64_t ldGradients,
                                                         GradientOutputOrder order) const {
  layer::requireInputPoint(x);
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get());
  if (!predicting || predicting->size() != 1)
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("This model does not support accuracy evaluation."));
  if (!errors && !gradients) return;
  const SomeErrorPredictor& predictor = predicting->getErrorPredictor(0);
  const int64_t m = (errorPredictorFlags() & ErrorPredictorInfo::kPerOutputEstimates) ? sizeF() : 1;
  evaluateEncodedBatch(count, x, ldX, incX, m, errors, ldE, incE, gradients, ldD, ldGradients, order,
                       [&](int64_t n, const double* e, int64_t ldEnc, double* v, int64_t ldv, int64_t incv, double* g,
                           int64_t ldg, int64_t ld) {
                         // With derivatives wanted one call delivers both results, and v may be
                         // null. Reporting success below means that the point-by-point repeat is
                         // not used for error estimates.
                         if (g)
                           predictor.calcGradientBatch(n, e, ldEnc, 1, v, ldv, incv, g, ldg, ld, GradientXMajor);
                         else if (v)
                           predictor.calcBatch(n, e, ldEnc, 1, v, ldv, incv);
                         return true;
                       });
}

void InputsEncodingWrapper::estimateProbabilities(bool allOutputs, int64_t output, const double* x, int64_t incx,
                                                  double* p, int64_t incp, double* dp, int64_t lddp,
                                                  GradientOutputOrder order) const {
  layer::requireInputPoint(x);
  if (!p && !dp) return;
  const auto* probabilistic = dynamic_cast<const ProbabilisticFunction*>(inner_.get());
  // The buffers of the one-output form hold that output's probabilities only.
  const int64_t m = !probabilistic ? 0 : (allOutputs ? probabilistic->totalSizeP() : probabilistic->sizeP(output));
  evaluateEncoded(x, incx, m, dp, lddp, order, p, incp, [&](const double* e, double* g, int64_t ldG) {
    const ProbabilisticFunction& inner = layer::requireProbabilities(*inner_);
    if (allOutputs)
      inner.estimateProbabilities(e, 1, p, incp, g, ldG, GradientXMajor);
    else
      inner.estimateProbabilities(output, e, 1, p, incp, g, ldG, GradientXMajor);
    return true;
  });
}

// The inner model is cloned before wrapping, so the copy does not hold this object's inner_. Going
// through rewrap also restores the interface layers.
SomeFunction* InputsEncodingWrapper::clone() const {
  const std::shared_ptr<SomeFunction> copy(inner_->clone());
  return rewrap(copy);
}

SomeFunction* InputsEncodingWrapper::createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const {
  // Checked before the inner model is touched, so wrong factors raise an exception without any
  // smoothing work.
  validateStaticSmoothingParameter(factors, outputMajor, inputCount_, inner_->sizeF(), true);
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  if (!smoothable) return nullptr;
  std::shared_ptr<SomeFunction> smoothed(smoothable->createSmoothClone(factors, outputMajor));
  // A null result means that no smoothed copy exists, either because the inner model lacks the
  // interface or because it returned null.
  return smoothed ? rewrap(smoothed) : nullptr;
}

SomeFunction* InputsEncodingWrapper::stripSmoothingInterface() const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  if (!smoothable) return nullptr;
  std::shared_ptr<SomeFunction> stripped(smoothable->stripSmoothingInterface());
  // The stripped model no longer offers smoothing, so the rebuilt stack leaves that layer out by
  // itself.
  return stripped ? rewrap(stripped) : nullptr;
}

SomeFunction* InputsEncodingWrapper::removeErrorPrediction() const {
  std::shared_ptr<SomeFunction> replacement;
  if (const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get()))
    replacement.reset(predicting->removeErrorPrediction());
  // If the inner model has no predictors or returns null, the new wrapper shares the present inner
  // model and keeps its error interface.
  return rewrap(replacement ? replacement : inner_);
}

std::vector<std::shared_ptr<SomeFunction>> InputsEncodingWrapper::decomposeModelOutputs(
    const std::vector<int64_t>& outputs, bool grouped) const {
  const auto* dissolvable = dynamic_cast<const DissolvableFunction*>(inner_.get());
  if (!dissolvable) QV_THROW(ex::FeatureNotSupported());
  std::vector<std::shared_ptr<SomeFunction>> parts = dissolvable->decomposeModelOutputs(outputs, grouped);
  // One part per requested output, or a single one when grouped; any other number is refused
  // before wrapping starts.
  if (parts.size() != (grouped ? 1u : outputs.size())) QV_THROW(ex::FeatureNotSupported());
  // The argument is evaluated before reset lets go, so the new wrapper already shares the part
  // when the old pointer is dropped. Each part keeps the full set of raw inputs.
  for (auto& part : parts) part.reset(rewrap(part));
  return parts;
}

uint64_t InputsEncodingWrapper::trainingSamplesCount() const {
  const auto* keeping = dynamic_cast<const TrainingSampleExtractor*>(inner_.get());
  return keeping ? keeping->trainingSamplesCount() : 0;
}

uint32_t InputsEncodingWrapper::trainingSampleFlags() const {
  const auto* keeping = dynamic_cast<const TrainingSampleExtractor*>(inner_.get());
  if (!keeping) return 0;
  uint32_t flags = keeping->trainingSampleFlags();
  // Bit 1 tells that the sample went through an encoding: inner flags of 2 become 3. Sets that
  // only pass values through leave the flags alone.
  for (const Set& set : parameters_)
    if (!set.passesThrough()) flags |= 1u;
  return flags;
}

// The stacks: six layers over the class, chosen by the probe, innermost first.

namespace details {

// Asks the inner model which interfaces it has and stacks the matching layers. The flags below
// must stand in the same order as the wrapper templates, or a layer would be added for the wrong
// ability. A model with no predictor or with several gets no error layer.
SomeFunction* makeInputsEncodingStack(const std::shared_ptr<SomeFunction>& inner,
                                      const InputsEncodingWrapper::Parameters& parameters) {
  const SomeFunction* m = inner.get();
  const auto* errors = dynamic_cast<const SomeFunctionWithErrorPrediction*>(m);
  return makeLayerStack<InputsEncodingWrapper, StaticallySmoothableFunctionWrapper,
                        SomeFunctionWithSingleErrorPredictorWrapper, AlienableFunctionWrapper,
                        DissolvableFunctionWrapper, TrainingSampleExtractorWrapper, ProbabilisticFunctionWrapper>(
      {dynamic_cast<const StaticallySmoothableFunction*>(m) != nullptr, errors && errors->size() == 1,
       dynamic_cast<const AlienableFunction*>(m) != nullptr, dynamic_cast<const DissolvableFunction*>(m) != nullptr,
       dynamic_cast<const TrainingSampleExtractor*>(m) != nullptr,
       dynamic_cast<const ProbabilisticFunction*>(m) != nullptr},
      inner, parameters);
}

}  // namespace details

// Stored records.

void InputsEncodingWrapper::save(vex::qx::IFile* stream) const {
  // The order of writing is the stored format, and loadVersion1 reads it back step by step, so the
  // two must change together. Widths and column positions are not stored, as the constructor
  // derives them again.
  beginObjectSave(stream, registration.signature);
  inner_->save(stream);
  const uint32_t count = static_cast<uint32_t>(parameters_.size());
  vex::qx::ifile::raw_save<uint32_t>(stream, 1, &count);
  for (const Set& set : parameters_) {
    smartSaveIndexVector(stream, set.variables, true);
    // Stored as 32 bits whatever the size of the enumeration; the loader reads the same width.
    const uint32_t type = static_cast<uint32_t>(set.type);
    vex::qx::ifile::raw_save<uint32_t>(stream, 1, &type);
    smartSaveMatrix(stream, set.mapping, true);
    smartSaveIndexVector(stream, set.sourceRowIndices, true);
  }
}

namespace {

// A stored set that the wrapper could have been given: raw-value columns for its
// variables, a permutation of its rows as source indices, whole positions of dummy codes.
bool validSet(const Set& set) {
  // Runs before a stored set reaches the constructor, which computes widths from the table
  // contents.
  const int64_t n = set.variables.size;
  for (int64_t k = 0; k < n; ++k)
    if (set.variables[k] < 0) return false;
  if (set.passesThrough()) return set.sourceRowIndices.size == 0;
  if (set.type == Encoding::None) return false;
  if (set.mapping.cols < n) return false;
  if (!set.prepared()) return true;
  // The source indices must name each row once: for 3 rows 1, 2, 0 passes and 1, 1, 0 fails at the
  // second 1. The range test comes first because the index is then used to address seen.
  if (set.sourceRowIndices.size != set.mapping.rows) return false;
  std::vector<bool> seen(static_cast<std::size_t>(set.mapping.rows), false);
  for (int64_t r = 0; r < set.mapping.rows; ++r) {
    const int64_t s = set.sourceRowIndices[r];
    if (s < 0 || s >= set.mapping.rows || seen[static_cast<std::size_t>(s)]) return false;
    seen[static_cast<std::size_t>(s)] = true;
  }
  if (set.type != Encoding::Dummy) return true;
  if (set.mapping.cols != n + 1) return false;
  for (int64_t r = 0; r < set.mapping.rows; ++r) {
    const double p = set.mapping(r, n);
    // Whole numbers from -1 to rows - 1 pass: with 3 rows 2 is accepted, 3 and 0.5 are not. The
    // negated form also refuses NaN. This bounds the width that encodedWidth computes from the
    // largest position.
    if (!(p >= -1.0 && p < static_cast<double>(set.mapping.rows)) || p != std::floor(p)) return false;
  }
  return true;
}

// Rebuilds the wrapper in the order of save: the inner model first, then the sets, each checked as
// it is read. The sets are used as stored, without preparing them again.
SomeFunction* loadVersion1(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  const std::shared_ptr<SomeFunction> inner(SomeFunction::load(stream));
  if (!inner) layer::inconsistentRecord("The stored inputs-encoding wrapper has no inner model.");
  uint32_t count = 0;
  vex::qx::ifile::raw_load<uint32_t>(stream, 1, &count);
  IEW::Parameters sets;
  // One set after another: a count larger than the stream holds fails at its end.
  for (uint32_t i = 0; i < count; ++i) {
    Set set;
    set.variables = smartLoadIndexVector(stream, true);
    uint32_t type = 0;
    vex::qx::ifile::raw_load<uint32_t>(stream, 1, &type);
    // Tested as a plain number before the cast, so a value past the last encoding does not get
    // into a set.
    if (type > Encoding::Ordinal) QV_THROW(ex::UnknownEnumerator() << ex::ErrMessage("Unknown encoding type."));
    set.type = static_cast<Encoding::Type>(type);
    set.mapping = smartLoadMatrix(stream, true);
    set.sourceRowIndices = smartLoadIndexVector(stream, true);
    if (!validSet(set)) layer::inconsistentRecord("The stored encoding of categorical inputs is not valid.");
    sets.push_back(std::move(set));
  }
  // The constructor still checks the sets against the inner model. Its argument error becomes a
  // read error with the same message, since here the fault lies in the record; other exceptions
  // pass through unchanged.
  try {
    return details::makeInputsEncodingStack(inner, sets);
  } catch (const ex::WrongArgumentException& e) {
    // Sets that do not fit the stored inner model.
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(ex::attachedOrEmpty<ex::TagMessage>(e)));
  }
}

}  // namespace

}  // namespace model
}  // namespace k4core
}  // namespace qv
