/*
 * Confines a model to a domain of its inputs: for values, error estimates and probabilities,
 * points inside go to the inner model and points outside give NaN. The domain is a list of limits
 * joined by a postfix formula and is kept in two forms: the formula, which is saved and joined
 * with further ones, and the program compiled from it, which isInsideDomain runs. The create
 * methods, the loader and rewrap build the object through makeLimitedInputStack. Optional
 * abilities, such as smoothing or tunable parameters, are looked up in the inner model by
 * dynamic_cast.
 */
#include "tarn/common/limits/LimitedInputFunction.h"

#include "tarn/common/storage/DeduplicatingStream.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "core/PortableComPtr.h"
#include "tarn/common/limits/InputDomainSimplifier.h"
#include "tarn/common/limits/LimitedInputStacks.h"
#include "tarn/common/storage/SmartFileStream.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/model/BatchForwarding.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <unordered_map>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using model_domain::InputLimit;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Declared ahead because the registration below takes its address before the definition.
SomeFunction* loadLimitedInputFunction(vex::qx::IFile* stream);

// Registered while the library loads; save writes its signature.
const FunctionLoader registration(signatures::LimitedInputFunction_V1, &loadLimitedInputFunction);

// Callers use what they have just checked right after this call, so it must not return.
[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// Runs before the domain test hands x to the limits, so a null point ends in an exception even
// when no output is asked for.
void nullInputPoint(const double* x) {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input vector given."));
}

// Sets n values at stride inc to NaN.
void fillNaN(double* p, int64_t n, int64_t inc) {
  // With n = 3 and inc = 2 this writes p[0], p[2] and p[4]; the values between them belong to the
  // caller and stay as they are.
  for (int64_t i = 0; i < n; ++i) p[i * inc] = kNaN;
}

// Sets a gradient block of rows outputs by cols inputs to NaN: one row per output for
// order 0, one row per input otherwise, rows ld apart.
void fillGradientNaN(double* g, int64_t outputs, int64_t inputs, int64_t ld, GradientOutputOrder order) {
  // For 2 outputs, 3 inputs and ld = 5, order 0 writes 3 values at each of the offsets 0 and 5;
  // the other order writes 2 values at each of 0, 5 and 10. The rest of a row, up to ld, is left
  // alone.
  const int64_t rows = order == GradientFMajor ? outputs : inputs;
  const int64_t cols = order == GradientFMajor ? inputs : outputs;
  for (int64_t r = 0; r < rows; ++r) fillNaN(g + r * ld, cols, 1);
}

// The stack depth a formula leaves, or -1 when an entry is not valid over limitCount
// limits; early exits are accepted and leave the depth alone. With kept, the entries
// other than early exits are appended to it.
int64_t formulaDepth(const linalg::IndexVector& formula, int64_t limitCount, std::vector<int64_t>* kept) {
  // Runs the formula on a counter in place of a stack: {0, 1, And} over two limits goes 1, 2, 1,
  // while {0, And} fails because And needs two operands. Callers demand a result of 1, so an empty
  // formula, which gives 0, is refused as well. After -1, kept may hold the entries read up to the
  // bad one.
  int64_t depth = 0;
  for (int64_t k = 0; k < formula.size; ++k) {
    const int64_t e = formula[k];
    if (e >= 0 && e < limitCount) {
      ++depth;
    } else if (e == LimitedInputFunction::Not) {
      if (depth < 1) return -1;
    } else if (e == LimitedInputFunction::And || e == LimitedInputFunction::Or) {
      if (depth < 2) return -1;
      --depth;
    } else if (e >= -7 && e <= -4) {
      // Jumps over the push below, so a list collected in kept holds limits and operators alone.
      continue;
    } else {
      return -1;
    }
    if (kept) kept->push_back(e);
  }
  return depth;
}

linalg::IndexVector toIndexVector(const std::vector<int64_t>& v) {
  linalg::IndexVector r(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) r[static_cast<int64_t>(i)] = v[i];
  return r;
}

// Compares position by position, so both lists must be in the same order.
bool sameIndices(const linalg::IndexVector& a, const linalg::IndexVector& b) {
  if (a.size != b.size) return false;
  for (int64_t i = 0; i < a.size; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The limit table of joined domains: equal limits share one index.
struct LimitHasher {
  // A null pointer hashes to 0 and LimitEqual takes two nulls as equal. Limits that isEqual
  // accepts must have the same hash, or the table would not find them.
  std::size_t operator()(const std::shared_ptr<InputLimit>& l) const {
    return l ? static_cast<std::size_t>(l->hash()) : 0;
  }
};
struct LimitEqual {
  bool operator()(const std::shared_ptr<InputLimit>& a, const std::shared_ptr<InputLimit>& b) const {
    if (!a || !b) return !a && !b;
    return a->isEqual(*b);
  }
};
using LimitTable = std::unordered_map<std::shared_ptr<InputLimit>, int64_t, LimitHasher, LimitEqual>;

// Gives every limit of the list its index in the table (new ones the next free index) and
// appends the formula to joined with the limit indices mapped.
void mergeDomainFormula(LimitTable& table, const linalg::IndexVector& formula,
                        const LimitedInputFunction::Limits& limits, std::vector<int64_t>& joined) {
  // Maps the list's own indices to those of the table. If the table holds A at 0 and B at 1, the
  // list {B, C} gives index {1, 2}, and its formula {0, 1, And} is appended as 1, 2, And.
  std::vector<int64_t> index(limits.size());
  for (std::size_t i = 0; i < limits.size(); ++i) {
    const auto found = table.find(limits[i]);
    if (found != table.end()) {
      index[i] = found->second;
    } else {
      // The size is read before the insertion, so indices run from 0 without gaps; create relies
      // on this when it turns the table back into a list.
      const int64_t next = static_cast<int64_t>(table.size());
      table.emplace(limits[i], next);
      index[i] = next;
    }
  }
  for (int64_t k = 0; k < formula.size; ++k) {
    const int64_t e = formula[k];
    // Operators are negative and pass unchanged. The formula must have been checked against
    // limits, as its entries index the list directly.
    joined.push_back(e >= 0 ? index[static_cast<std::size_t>(e)] : e);
  }
}

// Refuses stored data that create would not have made: the stream read error.
[[noreturn]] void inconsistentRecord(const char* what) { QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(what)); }

// Reads in the order in which save writes: inner model, number of limits, limits, formula,
// categorical indices. A change to one of the two needs the same change in the other.
SomeFunction* loadLimitedInputFunction(vex::qx::IFile* file) {
  beginObjectLoad(file);
  // The holder must outlive the raw stream pointer taken from it below.
  const vex::qx::PortableComPtr<vex::qx::IFile> holder = details::deduplicatingStream(file);
  vex::qx::IFile* stream = holder.get();
  std::shared_ptr<SomeFunction> inner(SomeFunction::load(stream));
  if (!inner) inconsistentRecord("The stored limited-input function has no inner model.");
  uint32_t count = 0;
  vex::qx::ifile::raw_load<uint32_t>(stream, 1, &count);
  LimitedInputFunction::Limits limits;
  // One limit after another: a count larger than the stream holds fails at its end.
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<InputLimit> limit(ObjectLoader<InputLimit>::load(stream));
    // Checked as soon as the limit is read, because the domain test passes the same x to the
    // limits and to the inner model.
    if (!limit || limit->sizeX() != inner->sizeX())
      inconsistentRecord("The stored input limit does not match the inner model's input dimension.");
    limits.push_back(std::move(limit));
  }
  const linalg::IndexVector formula = smartLoadIndexVector(stream, true);
  const linalg::IndexVector categorical = smartLoadIndexVector(stream, true);
  // A record without limits fails here too: no index is valid then, and an empty formula leaves
  // depth 0.
  if (formulaDepth(formula, static_cast<int64_t>(limits.size()), nullptr) != 1)
    inconsistentRecord("The stored input domain formula is not valid over the stored limits.");
  // The indices must lie in the input range and rise strictly, so {2, 0} and {1, 1} are both
  // refused. This is the form that create gives to indices passed by its caller.
  for (int64_t i = 0; i < categorical.size; ++i)
    if (categorical[i] < 0 || categorical[i] >= inner->sizeX() || (i > 0 && categorical[i] <= categorical[i - 1]))
      inconsistentRecord("The stored categorical input indices are not valid.");
  // The program is not part of the record, so it is compiled again from the formula.
  return details::makeLimitedInputStack(inner, limits, formula, details::compileDomainFormula(formula), categorical);
}

}  // namespace

namespace details {

// For a caller that already knows the capabilities of the stack; the overload below finds them out
// from the inner model.
LimitedInputFunction* makeLimitedInputStack(const Capabilities& layers, const std::shared_ptr<SomeFunction>& inner,
                                            const LimitedInputFunction::Limits& limits,
                                            const linalg::IndexVector& formula, const linalg::IndexVector& program,
                                            const linalg::IndexVector& categorical) {
  return makeWrapperStackOfParts<LimitedInputStackPart>(layers, inner, limits, formula, program, categorical);
}

LimitedInputFunction* makeLimitedInputStack(const std::shared_ptr<SomeFunction>& inner,
                                            const LimitedInputFunction::Limits& limits,
                                            const linalg::IndexVector& formula, const linalg::IndexVector& program,
                                            const linalg::IndexVector& categorical) {
  // Reads the inner model to find its capabilities, so inner must not be null here.
  return makeLimitedInputStack(probeCapabilities(*inner), inner, limits, formula, program, categorical);
}

// The result may hold the early exits -4 to -7 that isInsideDomain understands, which is why it is
// kept apart from the formula.
linalg::IndexVector compileDomainFormula(const linalg::IndexVector& formula) {
  return simplifyInputDomainExpression(formula);
}

}  // namespace details

// Takes its parts without checking them: the formula must be valid over the limits, and the
// program must be the one compiled from that formula.
LimitedInputFunction::LimitedInputFunction(const std::shared_ptr<SomeFunction>& inner, const Limits& limits,
                                           const linalg::IndexVector& formula, const linalg::IndexVector& program,
                                           const linalg::IndexVector& categorical)
    : inner_(inner), limits_(limits), formula_(formula), program_(program), categorical_(categorical) {}

LimitedInputFunction::~LimitedInputFunction() = default;

// The caller owns the result. A model that already has limits is not wrapped a second time: its
// domain and the new one are joined by operation into a single domain around its inner model.
SomeFunction* LimitedInputFunction::create(const std::shared_ptr<SomeFunction>& model, LogicalOperation operation,
                                           const Limits& limits, const linalg::IndexVector& formula,
                                           const linalg::IndexVector& categorical) {
  if (!model) wrongArgument("NULL pointer to the wrapped model or input limit is given.");
  const auto* limited = dynamic_cast<const LimitedInputFunction*>(model.get());
  const int64_t n = model->sizeX();

  // The set sorts the indices and drops duplicates, so {3, 1, 3} becomes {1, 3}.
  std::set<int64_t> sorted;
  for (int64_t i = 0; i < categorical.size; ++i) sorted.insert(categorical[i]);
  linalg::IndexVector indices;
  if (!sorted.empty()) {
    indices = toIndexVector(std::vector<int64_t>(sorted.begin(), sorted.end()));
    // In a sorted set the first and last values decide whether the whole lies in the range. The
    // message lists the indices as the caller gave them.
    if (*sorted.begin() < 0 || *sorted.rbegin() >= n) {
      qv::toolbox::text::ClassicStringStream message;
      message << "Invalid categorical variables indices are given: [ ";
      for (int64_t i = 0; i < categorical.size; ++i) message << categorical[i] << ' ';
      message << "] contains value(s) out of valid range [0 ... " << n << ").";
      wrongArgument(message.str());
    }
    // One wrapper holds one list of categorical inputs, so joined domains have to agree on it;
    // when none are given, the list of the existing wrapper is taken over.
    if (limited && !sameIndices(indices, limited->categorical_))
      wrongArgument("Categorical variables must be the same for different input domains.");
  } else if (limited) {
    indices = limited->categorical_;
  } else {
    // None given: those that the model publishes.
    indices = getCategoricalVariables(model.get());
  }

  // Comes after the check of the categorical indices, so bad ones are refused even without limits,
  // while operation and formula are not looked at.
  if (limits.empty()) return model->clone();

  // Checked even if the model has no limits yet and the operation would join nothing.
  if (operation != And && operation != Or)
    wrongArgument("Invalid logical operation for joining input domains is given.");
  for (const auto& limit : limits)
    if (!limit || limit->sizeX() != n) wrongArgument("Invalid predicate is given.");
  // Collects the formula without early exits. They belong to the compiled form, and one inside a
  // joined formula could end the test before the other domain is considered.
  std::vector<int64_t> checked;
  if (formulaDepth(formula, static_cast<int64_t>(limits.size()), &checked) != 1)
    wrongArgument("Invalid formula for input domain is given.");
  const linalg::IndexVector copy = toIndexVector(checked);

  // Example: a model with limits {A} and formula {0} gets limits {B, A}, formula {0, 1, Or} and
  // operation And. The table holds A at 0 and B at 1, and the joined formula is {0, 1, 0, Or,
  // And}, that is A && (B || A).
  if (limited) {
    LimitTable table;
    std::vector<int64_t> joined;
    // Room for both formulas and the joining operation.
    joined.reserve(static_cast<std::size_t>(limited->formula_.size + copy.size + 1));
    mergeDomainFormula(table, limited->formula_, limited->limits_, joined);
    mergeDomainFormula(table, copy, limits, joined);
    // Each of the two formulas leaves one value, so one more operator brings the depth back to 1.
    joined.push_back(operation);
    Limits joinedLimits(table.size());
    // An unordered map has no useful order; the stored index puts each limit in the place that the
    // joined formula refers to.
    for (const auto& entry : table) joinedLimits[static_cast<std::size_t>(entry.second)] = entry.first;
    const linalg::IndexVector joinedFormula = toIndexVector(joined);
    return details::makeLimitedInputStack(limited->inner_, joinedLimits, joinedFormula,
                                          details::compileDomainFormula(joinedFormula), indices);
  }
  return details::makeLimitedInputStack(model, limits, copy, details::compileDomainFormula(copy), indices);
}

// Puts the template's domain around another model. Formula and program are taken over as a pair,
// so nothing is compiled again. The numbers of inputs must agree, while the outputs may differ.
LimitedInputFunction* LimitedInputFunction::create(const std::shared_ptr<SomeFunction>& model,
                                                   const LimitedInputFunction* templateModel) {
  if (!templateModel) wrongArgument("NULL pointer to the template model is given.");
  if (!model) wrongArgument("NULL pointer to the wrapped model is given.");
  if (model->sizeX() != templateModel->sizeX()) {
    const std::string message =
        (qv::toolbox::text::classicFormat(
             "Input dimensionality of the inner model given (%1%) does not conform template model (%2%)") %
         model->sizeX() % templateModel->sizeX())
            .str();
    wrongArgument(message);
  }
  return details::makeLimitedInputStack(model, templateModel->limits_, templateModel->formula_, templateModel->program_,
                                        templateModel->categorical_);
}

// Puts this domain around another inner model, which must have the same inputs. The capabilities
// are probed anew, so the new wrapper follows what that model can do. The caller owns the result.
LimitedInputFunction* LimitedInputFunction::rewrap(const std::shared_ptr<SomeFunction>& inner) const {
  return details::makeLimitedInputStack(inner, limits_, formula_, program_, categorical_);
}

SomeFunction::VariableInfo LimitedInputFunction::variableInfo(VariableCausality causality, int64_t index) const {
  return inner_->variableInfo(causality, index);
}

int64_t LimitedInputFunction::sizeX() const { return inner_->sizeX(); }

int64_t LimitedInputFunction::sizeF() const { return inner_->sizeF(); }

bool LimitedInputFunction::isInsideDomain(const double* x, int64_t incx) const {
  // The flags are two blocks of count entries: whether a limit was tested, then its answer. With 3
  // limits, limit 2 uses flags 2 and 5, so a limit named several times is evaluated once per call.
  const std::size_t count = limits_.size();
  const std::size_t length = static_cast<std::size_t>(program_.size);
  // Working state of the call: small domains stay on the stack.
  constexpr std::size_t kLocal = 64;
  bool localFlags[2 * kLocal];
  bool localStack[kLocal];
  std::vector<bool> heapFlags;
  // char and not bool, because vector<bool> packs its bits and cannot give the bool& that slot
  // returns.
  std::vector<char> heapStack;
  // An entry pushes at most one value, so a stack as long as the program is deep enough. Both
  // sizes must fit, as the flags depend on count and the stack on length.
  const bool small = count <= kLocal && length <= kLocal;
  if (!small) {
    heapFlags.assign(2 * count, false);
    heapStack.assign(length, 0);
  } else {
    std::fill(localFlags, localFlags + 2 * count, false);
  }
  // Reads a flag of either block: tested(count + i) is the answer for limit i.
  const auto tested = [&](std::size_t i) { return small ? localFlags[i] : static_cast<bool>(heapFlags[i]); };
  const auto setFlag = [&](std::size_t i, bool v) {
    if (small)
      localFlags[i] = v;
    else
      heapFlags[i] = v;
  };
  const auto slot = [&](std::size_t d) -> bool& {
    return small ? localStack[d] : reinterpret_cast<bool&>(heapStack[d]);
  };
  std::size_t depth = 0;
  for (std::size_t k = 0; k < length; ++k) {
    const int64_t e = program_[static_cast<int64_t>(k)];
    if (e >= 0) {
      const std::size_t i = static_cast<std::size_t>(e);
      // A program that does not fit the limits counts as outside, here and at the other checks in
      // the loop, so the caller gets NaN and no exception.
      if (i >= count) return false;
      if (!tested(i)) {
        // A limit is evaluated when the program reaches it, so those behind an early exit cost
        // nothing.
        setFlag(count + i, limits_[i]->contains(x, incx));
        setFlag(i, true);
      }
      slot(depth++) = tested(count + i);
      continue;
    }
    if (depth == 0) return false;
    bool& top = slot(depth - 1);
    switch (e) {
      case And:
      case Or:
        if (depth < 2) return false;
        // Both operands are already on the stack and the result replaces the lower one: true,
        // false becomes false for And and true for Or. Work is saved by the early exits, not by
        // this operator.
        slot(depth - 2) = e == And ? (slot(depth - 2) && top) : (slot(depth - 2) || top);
        --depth;
        break;
      case Not:
        top = !top;
        break;
      // The early exits look at the top value and leave it in place: -4 and -5 end with inside, -6
      // and -7 with outside. In {0, -7, 1, And} a false limit 0 ends the test before limit 1 is
      // evaluated; a true one stays as the left operand of And.
      case -4:
        if (top) return true;
        break;
      case -5:
        if (!top) return true;
        break;
      case -6:
        if (top) return false;
        break;
      case -7:
        if (!top) return false;
        break;
      default:
        return false;
    }
  }
  // An empty program is a domain that reduced to true.
  return depth == 0 ? true : slot(depth - 1);
}

// Outside the domain the requested outputs become NaN and the result is false; inside, the result
// is that of the inner model. Either output may be null.
bool LimitedInputFunction::calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,
                                GradientOutputOrder order) const {
  nullInputPoint(x);
  if (isInsideDomain(x, incx)) return inner_->calc(x, incx, f, incf, dfdx, lddfdx, order);
  if (f) fillNaN(f, sizeF(), incf);
  if (dfdx) fillGradientNaN(dfdx, sizeF(), sizeX(), lddfdx, order);
  return false;
}

void LimitedInputFunction::errorPrediction(const double* x, int64_t incx, double* errors, int64_t incErrors,
                                           double* gradients, int64_t ldGradients, GradientOutputOrder order) const {
  nullInputPoint(x);
  // Without an output to fill, neither the domain nor the predictor is consulted.
  if (!errors && !gradients) return;
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get());
  if (predicting && predicting->size() != 0 && isInsideDomain(x, incx)) {
    predicting->getErrorPredictor(0).calc(x, incx, errors, incErrors, gradients, ldGradients, order);
    return;
  }
  // One estimate per output or a single one for the model, depending on the flags. Asking for the
  // flags throws if the inner model has no error prediction interface, so such a model does not
  // end in NaN.
  const int64_t estimates = (errorPredictorFlags() & ErrorPredictorInfo::kPerOutputEstimates) ? sizeF() : 1;
  if (errors) fillNaN(errors, estimates, incErrors);
  if (gradients) fillGradientNaN(gradients, estimates, sizeX(), ldGradients, order);
}

bool LimitedInputFunction::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                     int64_t incF) const {
  // With no gradient requested, the strides and the order passed here are placeholders.
  return calcGradientBatch(count, x, ldX, incX, f, ldF, incF, nullptr, 0, 0, GradientFMajor);
}

bool LimitedInputFunction::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                             int64_t ldF, int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                                             GradientOutputOrder order) const {
  nullInputPoint(x);
  // The helper hands the test a pointer to a point; the lambda adds the stride between its
  // components. The test is the one that calc uses, so batch and single calls agree on the domain.
  return batch::forwardInsideOrNaN(*inner_, sizeX(), sizeF(), count, x, ldX, incX,
                                   batch::Outputs::withGradients(f, ldF, incF, dfdx, ldD, lddfdx, order),
                                   [&](const double* p) { return isInsideDomain(p, incX); });
}

void LimitedInputFunction::errorPredictionBatch(int64_t count, const double* x, int64_t ldX, int64_t incX,
                                                double* errors, int64_t ldE, int64_t incE) const {
  errorPredictionGradientBatch(count, x, ldX, incX, errors, ldE, incE, nullptr, 0, 0, GradientFMajor);
}

void LimitedInputFunction::errorPredictionGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX,
                                                        double* errors, int64_t ldE, int64_t incE, double* gradients,
                                                        int64_t ldD, int64_t ldGradients,
                                                        GradientOutputOrder order) const {
  nullInputPoint(x);
  if (!errors && !gradients) return;
  // Needed before a point is looked at, so without the error prediction interface the call throws
  // even if the whole batch lies outside.
  const int64_t estimates = (errorPredictorFlags() & ErrorPredictorInfo::kPerOutputEstimates) ? sizeF() : 1;
  batch::estimateInsideOrNaN(*inner_, sizeX(), estimates, count, x, ldX, incX,
                             batch::Outputs::withGradients(errors, ldE, incE, gradients, ldD, ldGradients, order),
                             [&](const double* p) { return isInsideDomain(p, incX); });
}

namespace {
// Name, description and flags go through this one check and come from predictor 0, the same one
// that errorPrediction evaluates.
const ErrorPredictorInfo& innerPredictorInfo(const SomeFunction& inner) {
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&inner);
  if (!predicting)
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("This model does not support accuracy evaluation."));
  return predicting->getErrorPredictor(0).info();
}
}  // namespace

const std::string& LimitedInputFunction::errorPredictorName() const { return innerPredictorInfo(*inner_).name(); }

const std::string& LimitedInputFunction::errorPredictorDescription() const {
  return innerPredictorInfo(*inner_).description();
}

int LimitedInputFunction::errorPredictorFlags() const { return innerPredictorInfo(*inner_).flags(); }

SomeFunction* LimitedInputFunction::removeErrorPrediction() const {
  std::shared_ptr<SomeFunction> replacement;
  if (const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get()))
    replacement.reset(predicting->removeErrorPrediction());
  // If the inner model has no error prediction interface, or returns null, the new wrapper shares
  // the present inner model.
  return rewrap(replacement ? replacement : inner_);
}

// Null means that the inner model cannot be smoothed or gave no smoothed clone; otherwise the
// caller owns the new wrapper.
SomeFunction* LimitedInputFunction::createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  if (!smoothable) return nullptr;
  std::shared_ptr<SomeFunction> smoothed(smoothable->createSmoothClone(factors, outputMajor));
  return smoothed ? rewrap(smoothed) : nullptr;
}

bool LimitedInputFunction::isSmoothed() const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  return smoothable && smoothable->isSmoothed();
}

SomeFunction* LimitedInputFunction::stripSmoothingInterface() const {
  if (!inner_) return nullptr;
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(inner_.get());
  // A model without the smoothing interface has nothing to strip and is cloned.
  std::shared_ptr<SomeFunction> stripped(smoothable ? smoothable->stripSmoothingInterface() : inner_->clone());
  return stripped ? rewrap(stripped) : nullptr;
}

void LimitedInputFunction::calculateHessian(HessianCalculationMode mode, const double* x, int64_t incx, double* hessian,
                                            int64_t blockStride, int64_t rowStride) const {
  if (const auto* h = dynamic_cast<const SomeFunctionHessian*>(inner_.get())) {
    h->calculateHessian(mode, x, incx, hessian, blockStride, rowStride);
    return;
  }
  // An inner model without a Hessian gives NaN here and 0 from getHessianProperties.
  fillHessianMatrix(kNaN, sizeX(), sizeF(), mode, hessian, blockStride, rowStride);
}

int LimitedInputFunction::getHessianProperties() const {
  const auto* h = dynamic_cast<const SomeFunctionHessian*>(inner_.get());
  return h ? h->getHessianProperties() : 0;
}

// A count of 0 tells the caller that there is nothing to tune; the read, write and Jacobian
// methods then do nothing.
int64_t LimitedInputFunction::tunableParametersCount() const {
  const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get());
  return t ? t->tunableParametersCount() : 0;
}

void LimitedInputFunction::readAllParameters(double* destination, int64_t increment) const {
  if (const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get()))
    t->readAllParameters(destination, increment);
}

// Writes through to the inner model, so another wrapper that shares it sees the new values as
// well.
void LimitedInputFunction::writeAllParameters(const double* source, int64_t increment) {
  if (auto* t = dynamic_cast<SomeFunctionTunableParameters*>(inner_.get())) t->writeAllParameters(source, increment);
}

void LimitedInputFunction::calculateParametersJacobian(const double* x, int64_t incx,
                                                       linalg::SparseBlockMatrixCallback& jacobian,
                                                       GradientOutputOrder order, const double* outputs,
                                                       int64_t incOutputs) const {
  if (const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(inner_.get()))
    t->calculateParametersJacobian(x, incx, jacobian, order, outputs, incOutputs);
}

std::vector<std::shared_ptr<SomeFunction>> LimitedInputFunction::decomposeModelOutputs(
    const std::vector<int64_t>& outputs, bool grouped) const {
  const auto* dissolvable = dynamic_cast<const DissolvableFunction*>(inner_.get());
  if (!dissolvable) QV_THROW(ex::FeatureNotSupported());
  std::vector<std::shared_ptr<SomeFunction>> parts = dissolvable->decomposeModelOutputs(outputs, grouped);
  // rewrap runs before reset, and the new wrapper holds its own reference to the part, so the part
  // lives on when reset drops the old pointer. Each part gets the full domain, because it still
  // depends on the same inputs.
  for (auto& part : parts) part.reset(rewrap(part));
  return parts;
}

// Without the probabilistic interface the sizes are 0 and the encoding is empty;
// estimateProbabilities throws in that case.
int64_t LimitedInputFunction::sizeP(int64_t output) const {
  const auto* p = dynamic_cast<const ProbabilisticFunction*>(inner_.get());
  return p ? p->sizeP(output) : 0;
}

int64_t LimitedInputFunction::totalSizeP() const {
  const auto* p = dynamic_cast<const ProbabilisticFunction*>(inner_.get());
  return p ? p->totalSizeP() : 0;
}

std::map<int64_t, std::string> LimitedInputFunction::getOutputEncoding(int64_t output) const {
  const auto* p = dynamic_cast<const ProbabilisticFunction*>(inner_.get());
  return p ? p->getOutputEncoding(output) : std::map<int64_t, std::string>();
}

void LimitedInputFunction::estimateProbabilities(bool allOutputs, int64_t output, const double* x, int64_t incx,
                                                 double* p, int64_t incp, double* dp, int64_t lddp,
                                                 GradientOutputOrder order) const {
  nullInputPoint(x);
  if (!p && !dp) return;
  const auto* probabilistic = dynamic_cast<const ProbabilisticFunction*>(inner_.get());
  // Comes before the domain test, so a model without probabilities throws for points outside too
  // and does not answer with NaN.
  if (!probabilistic || probabilistic->totalSizeP() == 0)
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("The model does not support probability estimation"));
  if (isInsideDomain(x, incx)) {
    if (allOutputs)
      probabilistic->estimateProbabilities(x, incx, p, incp, dp, lddp, order);
    else
      probabilistic->estimateProbabilities(output, x, incx, p, incp, dp, lddp, order);
    return;
  }
  // The block to fill is as long as the inner model would have written: the probabilities of the
  // whole model or those of one output.
  const int64_t n = allOutputs ? probabilistic->totalSizeP() : probabilistic->sizeP(output);
  if (p) fillNaN(p, n, incp);
  if (dp) fillGradientNaN(dp, n, sizeX(), lddp, order);
}

// The copy gets a clone of the inner model, while the limit objects are shared by both wrappers.
SomeFunction* LimitedInputFunction::clone() const {
  const std::shared_ptr<SomeFunction> copy(inner_->clone());
  return rewrap(copy);
}

// The loader depends on this order. The number of limits goes before them so that it knows how
// many to read, and the program is left out because the formula is enough to rebuild it.
void LimitedInputFunction::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration.signature);
  const vex::qx::PortableComPtr<vex::qx::IFile> holder = details::deduplicatingStream(file);
  vex::qx::IFile* stream = holder.get();
  inner_->save(stream);
  const uint32_t count = static_cast<uint32_t>(limits_.size());
  vex::qx::ifile::raw_save<uint32_t>(stream, 1, &count);
  for (const auto& limit : limits_) limit->save(stream);
  smartSaveIndexVector(stream, formula_, true);
  smartSaveIndexVector(stream, categorical_, true);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
