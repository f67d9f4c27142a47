// The exported functions that rework trained models without retraining: one model per
// chosen output, the separately trained parts handed out as models of their own, a copy
// with other texts and output bounds or without some of its parts, a statically smoothed
// copy and a copy with transformed outputs derive new models, leaving the given one as it
// was; the ...Unsafe... editors of the input and validity domains and of the
// internal-validation results change the model they are given, in place, installing what
// they built only once everything succeeded.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/modelapi/JsonPath.h"
#include "anvil/approx/modelapi/StridedArrays.h"
#include "anvil/qx/CBoundary.h"
#include "anvil/qx/options/QXJsonUtilities.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/surgery/InputDomainEditing.h"
#include "tarn/common/surgery/ModelSurgery.h"
#include "tarn/common/surgery/Submodels.h"
#include "tarn/common/surgery/ValidityDomain.h"
#include "tarn/common/transformer/OutputTransformer.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/statistics/ClassificationError.h"
#include "tarn/statistics/ErrorCalculators.h"
#include "tarn/statistics/ValidationResult.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/JsonParsing.h"
#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace qx = qv::k4core::qx;
namespace ex = qv::toolbox::exception;
namespace model = qv::k4core::model;
namespace linalg = qv::k4core::linalg;
using qv::k4core::qxapprox::modelCall;

namespace {

using Owned = std::unique_ptr<QXApproxModelImpl>;

// A new bare model holding the function (owned from now on).
Owned bareModel(model::SomeFunction* function) {
  // The function is handed over raw, so callers pass a fresh clone that nothing else owns; both
  // uses in this unit do so. The result starts without texts, training details or validation
  // results from the model the function came from.
  Owned m(new QXApproxModelImpl);
  m->setFunction(function, nullptr, true);
  return m;
}

// The noreturn mark matters to callers that end in this call without a return statement, such as
// the last line of editedInputDomain, where control would otherwise run off the end of a function
// that returns a value.
[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// ---- Output splitting

// The basic training details of the last submodel trained for exactly this output.
void copyOutputDetails(const QXApproxModelImpl& source, int64_t output, QXApproxModelImpl& target) {
  // Without submodel details the target keeps the details it was created with, which is no error.
  const auto& submodels = source.trainingDetails.submodels;
  if (!submodels) return;
  // There is no break, so a later match overwrites an earlier one. With entries trained for {0},
  // {0, 1} and {0}, output 0 skips the second for having two outputs and ends with the details of
  // the third.
  for (const auto& sub : *submodels) {
    if (sub.dependentOutputs.size != 1 || sub.dependentOutputs[0] != output) continue;
    // The cast to the base part limits the assignment to the basic details, so what
    // trainingDetails adds to that base, the list of submodels included, stays as the target had
    // it.
    static_cast<QXApproxModelImpl::ModelTrainingBasicDetails&>(target.trainingDetails) = sub;
  }
}

// ---- Submodels

// The new model of submodel-details entry k, or null when the walk holds no such part.
Owned findSubmodel(const QXApproxModelImpl& m, const std::vector<model::SubmodelEntry>& walk, std::size_t k) {
  // Dereferences the list unchecked: callers must first have compared k with submodelCount, which
  // is 0 for a missing list and so lets no index through.
  const auto& details = *m.trainingDetails.submodels;
  const auto& entry = details[k];
  // The outputs are brought into ascending order before they are compared with the walk. Sorting a
  // clone leaves the order recorded in the model alone.
  linalg::IndexVector outputs = entry.dependentOutputs.clone();
  std::sort(outputs.data, outputs.data + outputs.size);
  const model::SubmodelEntry* found = nullptr;
  // When walk and details have the same length, the part at the same position is tried first. Two
  // parts with equal outputs and signature are thus told apart: if positions 1 and 2 both match,
  // entry 2 gets walk[2], where a plain search would return walk[1] for both entries.
  if (walk.size() == details.size() && walk[k].matches(outputs, entry.categoricalSignature)) found = &walk[k];
  // Falls back to the first match in walk order, for walks whose length or order differs from the
  // details.
  for (std::size_t i = 0; !found && i < walk.size(); ++i)
    if (walk[i].matches(outputs, entry.categoricalSignature)) found = &walk[i];
  // The walk entry refers to a part of the existing model, so the new model gets a clone and the
  // two can be destroyed independently.
  if (!found || !found->function) return nullptr;
  return bareModel(found->function->clone());
}

// A missing list counts as zero submodels, so the range checks in the exported functions also
// protect findSubmodel from a null list.
std::size_t submodelCount(const QXApproxModelImpl& m) {
  return m.trainingDetails.submodels ? m.trainingDetails.submodels->size() : 0;
}

// ---- Modification

// The flags a modification names; built once, then only read.
const qv::toolbox::options::OptionSparseEnumVector<model::ExportedCodeReductionFlags>& modifyFlagsOption() {
  // Initialisation of a local static runs once even when several threads arrive together, so
  // concurrent callers share the finished option without a lock of their own.
  static const auto option = [] {
    qv::toolbox::options::OptionSparseEnumVector<model::ExportedCodeReductionFlags> o("//QXApprox/ModifyModelFlags",
                                                                                      "");
    o.add(model::DegradeFloatingPoint, "degrade_fp")
        .add(model::StripErrorPrediction, "ae")
        .add(model::StripSmoothing, "smoothing")
        .add(model::StripOutputBounds, "output_bounds");
    return o;
  }();
  return option;
}

// Null and empty text both mean no flags. The text may hold a single name or a list, and
// collecting into a set makes repeated names harmless.
std::set<model::ExportedCodeReductionFlags> parseModifyFlags(const char* flags) {
  std::set<model::ExportedCodeReductionFlags> set;
  if (!flags || !*flags) return set;
  try {
    const auto value = modifyFlagsOption().parse(flags);
    if (value.isScalar()) set.insert(*value.scalar);
    if (value.isList()) set.insert(value.values->begin(), value.values->end());
  } catch (...) {
    // Whatever the parser throws leaves here as one wrong-argument error quoting the text. The
    // early return above guarantees that flags is not null when it is appended.
    wrongArgument(std::string("Invalid \"strip\" parameter is given: string or iterable of strings (\"ae\" or "
                              "\"smoothing\" or \"output_bounds\") is expected: ") +
                  flags + " is given.");
  }
  return set;
}

// Reads one side of the bounds: count 0 leaves it infinite.
void readBounds(const char* side, uint64_t count, const double* values, uint64_t inc, linalg::Vector& bounds) {
  // The vector must arrive already sized to the number of outputs and filled with the infinite
  // default, since its size is what count is checked against and a zero count writes nothing.
  const uint64_t n = static_cast<uint64_t>(bounds.size);
  if (count == 0) return;
  if (count != n)
    wrongArgument(
        (qv::toolbox::text::classicFormat("Invalid %3% bound length: %1% (0 or %2% expected)") % count % n % side)
            .str());
  // The pointer is examined only after a nonzero count, so a caller states "no bound on this side"
  // with count 0 and a null pointer.
  if (!values)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage(std::string("NULL pointer to the model ") + side + " bound is given"));
  // The increment counts doubles, not bytes: with n = 3 and inc = 2 the values come from positions
  // 0, 2 and 4.
  for (uint64_t i = 0; i < n; ++i) bounds[static_cast<int64_t>(i)] = values[i * inc];
}

// Clips the model's outputs to the bounds, replacing any clipping it had; bounds that are
// all infinite remove the clipping. Both sides are checked before anything changes.
void clipOutputs(QXApproxModelImpl& m, uint64_t lowerCount, const double* lower, uint64_t lowerInc, uint64_t upperCount,
                 const double* upper, uint64_t upperInc) {
  // The number of outputs, and with it the accepted bound length, comes from the function, so a
  // model without one cannot be clipped.
  if (!m.function) QV_THROW(ex::WrongUsageException() << ex::ErrMessage("The model has not been initialized yet!"));
  const int64_t n = m.function->sizeF();
  linalg::Vector lo(n, -std::numeric_limits<double>::infinity());
  linalg::Vector up(n, std::numeric_limits<double>::infinity());
  readBounds("lower", lowerCount, lower, lowerInc, lo);
  readBounds("upper", upperCount, upper, upperInc, up);
  bool finite = false;
  // One finite value on either side is enough to need clipping; outputs whose two bounds stay
  // infinite simply pass through the same wrapper.
  for (int64_t i = 0; i < n; ++i) finite = finite || std::isfinite(lo[i]) || std::isfinite(up[i]);
  // Looks at the outermost function alone, which is where the clipping installed below ends up.
  const auto* clipped = dynamic_cast<const model::ClippedOutputFunction*>(m.function.get());
  if (!finite) {
    // The inner function is cloned before setFunction replaces the wrapper that refers to it. A
    // model that had no clipping is left untouched.
    if (clipped) m.setFunction(clipped->innerModel()->clone(), nullptr, false);
    return;
  }
  // Starting from the inner function keeps clips from stacking: with old bounds [0, 1] and new
  // bounds [-5, 5], a value of 3 comes out as 3, whereas wrapping the old wrapper would give 1.
  // The shared pointer also keeps the inner function alive while the old wrapper is replaced.
  const std::shared_ptr<model::SomeFunction> inner =
      clipped ? clipped->innerModel() : std::shared_ptr<model::SomeFunction>(m.function->clone());
  m.setFunction(model::ClippedOutputFunction::create(inner, lo, up), nullptr, false);
}

// The output bounds that metainfo's "Output Variables" give, applied to the model; a
// metainfo without that array leaves the bounds as they are.
void clipByMetainfo(QXApproxModelImpl& m, const char* metainfo) {
  rapidjson::Document document;
  qv::toolbox::options::JsonParseError e;
  // Text that is not JSON is an error, whereas valid JSON of another shape, such as a plain number
  // or an object without the array, returns quietly below.
  if (!qv::toolbox::options::parseJson(document, metainfo, std::strlen(metainfo), e))
    wrongArgument("Failed to parse model metainfo: " + e.message + " (" + std::to_string(e.offset) + ")");
  if (!document.IsObject()) return;
  const auto it = document.FindMember("Output Variables");
  if (it == document.MemberEnd() || !it->value.IsArray()) return;
  const auto& variables = it->value;
  // Sized by the metainfo, not by the model, so that clipOutputs detects a mismatch: three
  // variables for a model with two outputs raise a wrong-argument error. An empty array gives
  // count 0 on both sides, which clipOutputs treats as infinite bounds and so removes existing
  // clipping.
  std::vector<double> lower(variables.Size(), -std::numeric_limits<double>::infinity());
  std::vector<double> upper(variables.Size(), std::numeric_limits<double>::infinity());
  for (rapidjson::SizeType i = 0; i < variables.Size(); ++i) {
    // Skipping an entry keeps its infinite defaults and its position, so later entries still line
    // up with their outputs.
    if (!variables[i].IsObject()) continue;
    const auto mn = variables[i].FindMember("min");
    // A missing "min" or one that is not a number leaves this side open. For [{"min": 0}, {"max":
    // 4}] the lower bounds become (0, -inf) and the upper ones (inf, 4).
    if (mn != variables[i].MemberEnd() && mn->value.IsNumber()) lower[i] = mn->value.GetDouble();
    const auto mx = variables[i].FindMember("max");
    if (mx != variables[i].MemberEnd() && mx->value.IsNumber()) upper[i] = mx->value.GetDouble();
  }
  clipOutputs(m, lower.size(), lower.data(), 1, upper.size(), upper.data(), 1);
}

// ---- Smoothing

// The factors widened to outputs x inputs: one column over every input, one row over
// every output.
linalg::Matrix normalisedFactors(const linalg::Matrix& factors, int64_t outputs, int64_t inputs) {
  // A dimension of 1 is stretched and another size is kept as it is. With 2 outputs and 3 inputs,
  // a 1-by-3 matrix becomes two equal rows, a 2-by-1 matrix repeats each factor across three
  // columns, and a 1-by-1 matrix fills the whole 2-by-3 result.
  const int64_t rows = factors.rows == 1 ? outputs : factors.rows;
  const int64_t cols = factors.cols == 1 ? inputs : factors.cols;
  linalg::Matrix full(rows, cols);
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) full(i, j) = factors(factors.rows == 1 ? 0 : i, factors.cols == 1 ? 0 : j);
  return full;
}

// Records the smoothing in the copy's information text; a text that does not parse, or a
// path through a value that is no object, leaves the text as it was.
void recordSmoothing(QXApproxModelImpl& copy, const linalg::Matrix& factors) {
  // The information text is a mere record of the smoothing, so a toolbox exception here must not
  // cost the caller the smoothed model. Exceptions of other types still pass through.
  try {
    rapidjson::Document document;
    qv::toolbox::options::JsonParseError e;
    if (!qv::toolbox::options::parseJson(document, copy.info.data(), copy.info.size(), e, true)) return;
    auto& allocator = document.GetAllocator();
    // The feature is asked of the copy, so the smoothed function must already be installed in it;
    // otherwise the text would describe the function before smoothing.
    qx::jsonFindPath(document, {"ModelInfo", "Model", "Smoothness Available"}, &allocator)
        .SetBool(copy.hasFeature(FeatureStaticSmoothing));
    // Builds one inner array per output, so a 2-by-3 matrix is written as two arrays of three
    // numbers. PushBack moves its argument, which is why a fresh row is created in each pass.
    rapidjson::Value rows(rapidjson::kArrayType);
    for (int64_t i = 0; i < factors.rows; ++i) {
      rapidjson::Value row(rapidjson::kArrayType);
      for (int64_t j = 0; j < factors.cols; ++j) row.PushBack(factors(i, j), allocator);
      rows.PushBack(row, allocator);
    }
    // Assignment in rapidjson moves the value, so rows is null afterwards and must not be used
    // again.
    qx::jsonFindPath(document, {"ModelInfo", "Smoothness Factor"}, &allocator) = rows;
    // The text is replaced as the last step, so an exception from an earlier one leaves the old
    // text whole, even though the parsed document was already changed.
    copy.info = qx::writeInfoJson(document);
  } catch (const ex::Exception&) {
  }
}

// A copy of the model whose function is smoothed by the factors (rows over outputs).
Owned anisotropicSmoothing(const QXApproxModelImpl& m, uint64_t rows, uint64_t cols, const double* factors,
                           uint64_t ld) {
  // Describes the caller's memory by its size and leading distance. The const_cast satisfies the
  // constructor's pointer type; this function only reads through the matrix.
  const linalg::Matrix view(static_cast<int64_t>(rows), static_cast<int64_t>(cols), const_cast<double*>(factors),
                            static_cast<int64_t>(ld));
  // A dynamic_cast of a null pointer gives null, so a model without a function also ends in the
  // error below, before its sizes are asked for.
  const auto* smoothable = dynamic_cast<const model::StaticallySmoothableFunction*>(m.function.get());
  if (!smoothable)
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("This model doesn't support anisotropic smoothing"));
  // The smoothed function is created before the model is cloned, so a refusal costs no copy. The
  // unique_ptr frees it if widening the factors or cloning the model throws.
  std::unique_ptr<model::SomeFunction> smoothed(smoothable->createSmoothClone(view, true));
  if (!smoothed) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the smoothed model given"));
  // The caller's compact matrix goes to the smoothing itself, while this widened form is what gets
  // recorded, so the text shows a factor for each pair of output and input.
  const linalg::Matrix full = normalisedFactors(view, m.function->sizeF(), m.function->sizeX());
  Owned copy(m.clone());
  copy->installFunction(smoothed.release());
  recordSmoothing(*copy, full);
  return copy;
}

// ---- Input domains

void nullPointer(const std::string& message) { QV_THROW(ex::NullPointerException() << ex::ErrMessage(message)); }

// The new function of model with the limit the arguments describe; null when nothing changes.
model::SomeFunction* editedInputDomain(const QXApproxModelImpl& m, const char* operation, const char* combine,
                                       const uint64_t* shape, const double* data, const uint64_t* strides,
                                       uint64_t categoricalCount, const uint64_t* categorical,
                                       uint64_t categoricalStride) {
  // Arguments are checked in the order they are needed: "reset" returns before combine, shape,
  // data and strides are looked at, so these may be null for it. Operation and combine names are
  // compared without regard to case.
  if (!operation) nullPointer("NULL pointer to the input domain operation is given.");
  if (boost::iequals(operation, "reset")) return model::resetInputDomain(m.function.get(), true, false);
  if (!combine) nullPointer("NULL pointer to the logical combine operation is given.");
  model::CombineOp op = model::CombineAnd;
  if (boost::iequals(combine, "or"))
    op = model::CombineOr;
  else if (!boost::iequals(combine, "and"))
    wrongArgument(std::string("Invalid or unsupported logical combine operation is given: \"") + combine + "\"");
  if (!shape || !data || !strides) nullPointer("NULL pointer to the input domain data is given.");
  // The two shape values are the rows and columns of the limit; which shape is right depends on
  // the operation and is checked in its branch below.
  const linalg::Matrix limit = qv::k4core::qxapprox::stridedMatrix(shape[0], shape[1], data, strides, true);
  if (categoricalCount != 0 && !categorical)
    nullPointer((qv::toolbox::text::classicFormat(
                     "NULL pointer to the %1%-dimensional vector of categorical variables is given.") %
                 categoricalCount)
                    .str());
  // The stride counts elements: with count 2 and stride 3 the classes are read from positions 0
  // and 3. A count of 0 gives an empty vector and never touches the pointer.
  linalg::IndexVector classes(static_cast<int64_t>(categoricalCount));
  for (uint64_t i = 0; i < categoricalCount; ++i)
    classes[static_cast<int64_t>(i)] = static_cast<int64_t>(categorical[i * categoricalStride]);
  const int64_t n = static_cast<int64_t>(m.getSizeX());
  if (boost::iequals(operation, "box")) {
    // A box takes two rows with one value per input, so a model with 3 inputs needs a 2-by-3
    // matrix; row 0 and row 1 are passed on as separate vectors.
    if (limit.rows != 2 || limit.cols != n)
      wrongArgument((qv::toolbox::text::classicFormat(
                         "Invalid dimensionality of the box limit data: %1%-by-%2% (2-by-%3% expected)") %
                     limit.rows % limit.cols % n)
                        .str());
    return model::addBoxInputLimit(m.function.get(), limit.row(0).clone(), limit.row(1).clone(), op, classes);
  }
  if (boost::iequals(operation, "ellipsoid")) {
    // One matrix carries two things: row 0 is a vector of n values, and the n rows below it form a
    // square matrix. For n = 3 the data is 4-by-3, split into row 0 and rows 1 to 3 with columns 0
    // to 2.
    if (limit.rows != n + 1 || limit.cols != n)
      wrongArgument((qv::toolbox::text::classicFormat(
                         "Invalid dimensionality of the ellipsoid limit data: %1%-by-%2% (%3%-by-%4% expected)") %
                     limit.rows % limit.cols % (n + 1) % n)
                        .str());
    return model::addEllipsoidInputLimit(m.function.get(), limit.row(0).clone(), limit.subarray(1, n, 0, n - 1).clone(),
                                         op, classes);
  }
  wrongArgument(std::string("Invalid or unsupported input domain operation is given: \"") + operation + "\"");
}

// ---- Validity domain

// The point set of the caller's memory (byte strides: between points, between components).
model::PointSet pointSet(uint64_t count, const double* data, const uint64_t* strides) {
  // An empty set returns before strides is read, which lets callers pass null pointers together
  // with a count of 0.
  model::PointSet s;
  s.count = static_cast<int64_t>(count);
  if (count == 0) return s;
  s.data = data;
  // A single point has no neighbour to step to, so its first stride is ignored and may hold
  // anything; the stride between components is needed even then.
  s.pointStride = count > 1 ? qv::k4core::qxapprox::elementStride(strides[0]) : 0;
  s.componentStride = qv::k4core::qxapprox::elementStride(strides[1]);
  return s;
}

// Narrows the validity domain of the model's function in place; a function that offers no
// restriction stays.
void restrictValidityDomain(QXApproxModelImpl& m, const model::PointSet& valid, const model::PointSet& restricted) {
  // Two empty sets are refused as wrong usage instead of passing as a change that does nothing;
  // one empty set beside a filled one is accepted.
  if (!m.function) QV_THROW(ex::WrongUsageException() << ex::ErrMessage("The model has not been initialized yet!"));
  if (valid.count == 0 && restricted.count == 0)
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("No validity domain restrictions are given."));
  // The new function is complete before setFunction runs, so an exception while building it leaves
  // the model with its old domain.
  if (model::SomeFunction* restrictedFunction =
          model::restrictFunctionValidityDomain(m.function.get(), valid, restricted))
    m.setFunction(restrictedFunction, nullptr, false);
}

// ---- Internal validation

namespace cv = model::CrossValidation;

// Decides what finalizedValidation drops when the dataset is not kept. An entry whose name is
// missing here survives the stripping, so a new kind of held-out data has to be added to this list
// too.
bool isDatasetEntry(const std::string& name) {
  return name == cv::kValidationInputName || name == cv::kValidationOutputName || name == cv::kPredictedOutputName ||
         name == cv::kPointsWeightsName || name == cv::kPredictedProbabilitiesName;
}

// The held-out data of an internal-validation list, each entry the last of its name; an
// entry of another kind than its name says raises InternalFailure.
model::ValidationData validationData(const ValidationValues& list) {
  model::ValidationData d;
  try {
    for (const auto& entry : list) cv::readDatasetEntry(entry, d);
  } catch (const std::bad_variant_access&) {
    throw qv::k4core::qxapprox::InternalFailure();
  }
  return d;
}

// A size above zero marks a categorical output and gives its number of levels. An empty vector
// means no categorical outputs.
bool anyCategorical(const linalg::IndexVector& sizes) {
  for (int64_t k = 0; k < sizes.size; ++k)
    if (sizes[k] > 0) return true;
  return false;
}

// The probability columns of output j: with categorical outputs the levels of j, else j.
std::pair<int64_t, int64_t> probabilityColumns(const linalg::IndexVector& sizes, bool categorical, int64_t j) {
  // With sizes {3, 0, 2}, output 0 covers columns [0, 3), output 1 the empty range [3, 3) and
  // output 2 columns [3, 5). An output beyond the end of sizes also gets an empty range, so
  // callers can loop over the result unchecked.
  if (!categorical) return {j, j + 1};
  int64_t first = 0;
  for (int64_t k = 0; k < j && k < sizes.size; ++k) first += sizes[k];
  return {first, first + (j < sizes.size ? sizes[j] : 0)};
}

// Sets to NaN the predictions (copies in d) of the points the model now treats as outside
// its validity domain, and the probabilities of every NaN prediction; whether a point
// changed.
bool maskInvalidPredictions(const QXApproxModelImpl& m, model::ValidationData& d,
                            const linalg::IndexVector& categoricalSizes) {
  // Cloning first keeps the NaN writes below away from the storage d was filled from, since the
  // stored validation list must stay as it is until a replacement is installed.
  d.predictedOutputs = d.predictedOutputs.clone();
  const bool probabilities = d.predictedProbabilities.rows != 0 && d.predictedProbabilities.cols != 0;
  if (probabilities) d.predictedProbabilities = d.predictedProbabilities.clone();
  const bool categorical = anyCategorical(categoricalSizes);
  const int64_t outputs = d.predictedOutputs.cols;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Several workers may set the flag at once, so it is atomic. Relaxed order suffices because it
  // carries no other data and is read after the parallel loop; the matrices need no lock, as each
  // worker writes just the rows of its own range.
  std::atomic<bool> changed(false);
  const model::SomeFunction& function = *m.function;
  namespace par = qv::toolbox::parallel;
  par::parallelFor(
      d.inputs.rows,
      [&](int64_t begin, int64_t end) {
        // A scratch buffer for each range, so workers do not share it. Its values are discarded;
        // what counts is whether calc succeeds. The minimum length of 1 keeps it from being empty.
        std::vector<double> f(static_cast<std::size_t>(std::max<int64_t>(function.sizeF(), 1)));
        for (int64_t i = begin; i < end; ++i) {
          double* predicted = d.predictedOutputs.rowPtr(i);
          // A row that is already entirely NaN is not evaluated again: the call would be wasted,
          // and masking it anew would wrongly count as a change.
          bool allNaN = true;
          for (int64_t j = 0; j < outputs; ++j) allNaN = allNaN && std::isnan(predicted[j]);
          // A failing calc is taken to mean that the point lies outside the validity domain. The
          // whole row is then masked, including outputs that still held a number.
          if (!allNaN && !function.calc(d.inputs.rowPtr(i), 1, f.data(), 1, nullptr, 0, model::GradientFMajor)) {
            for (int64_t j = 0; j < outputs; ++j) predicted[j] = nan;
            changed.store(true, std::memory_order_relaxed);
          }
          if (!probabilities) continue;
          // Covers outputs that were NaN before as well as those just masked. With sizes {3, 0,
          // 2}, a NaN in output 2 clears columns 3 and 4; the second loop condition stops at the
          // matrix edge if the sizes describe more columns than there are.
          for (int64_t j = 0; j < outputs; ++j) {
            if (!std::isnan(predicted[j])) continue;
            const auto columns = probabilityColumns(categoricalSizes, categorical, j);
            for (int64_t c = columns.first; c < columns.second && c < d.predictedProbabilities.cols; ++c)
              d.predictedProbabilities(i, c) = nan;
          }
        }
      },
      par::planStaticParFor(d.inputs.rows, 0));
  return changed.load();
}

// The statistics of the (updated) held-out predictions.
model::ErrorStatistics recomputedStatistics(const model::ValidationData& d,
                                            const linalg::IndexVector& categoricalSizes) {
  // The codes set the order of the result: values[k] is paired with codes[k], so both calculators
  // must be given this same list.
  const auto& codes = cv::defaultStatisticsCodes();
  std::vector<linalg::Vector> values;
  qv::k4core::statistics::calculateWeightedComponentwiseError(codes, d.validationOutputs, d.predictedOutputs,
                                                              d.pointWeights, values);
  // Runs after the componentwise calculation and on the same vector, and only when there are
  // categorical outputs and probabilities to judge them by.
  if (anyCategorical(categoricalSizes) && d.predictedProbabilities.rows != 0 && d.predictedProbabilities.cols != 0)
    qv::k4core::statistics::calculateClassificationError(true, codes, categoricalSizes, d.validationOutputs,
                                                         d.predictedProbabilities, d.pointWeights, values);
  model::ErrorStatistics errors;
  // Stops at the shorter of the two lists, so a code without a computed value is left out instead
  // of reading past the end.
  for (std::size_t k = 0; k < codes.size() && k < values.size(); ++k) errors.emplace_back(codes[k], values[k]);
  return errors;
}

// The internal-validation list brought in line with the model function, or null when it
// stays as it is.
std::unique_ptr<ValidationValues> finalizedValidation(const QXApproxModelImpl& m, const ValidationValues& list,
                                                      bool keepDataset,
                                                      void (*log)(const char* level, const char* text)) {
  model::ValidationData d = validationData(list);
  const int64_t n = d.inputs.rows;
  // Points can be checked only if inputs, true outputs and predictions exist for the same rows.
  // Otherwise the check is skipped and the stored statistics are left to stand.
  if (n != 0 && d.inputs.cols != 0 && d.validationOutputs.rows == n && d.predictedOutputs.rows == n) {
    const linalg::IndexVector sizes = QXApproxModelImpl::getCategoricalOutputSizes(m.function.get());
    if (log) log("info", "\nChecking internal validation data...");
    if (maskInvalidPredictions(m, d, sizes)) {
      if (log) log("info", "Updating internal validation data...");
      // Once a prediction was masked, the old statistics no longer fit, so the result is built
      // from the recomputed ones. Without keepDataset an empty data set goes in, and the points
      // are dropped after serving the calculation.
      return cv::createValidationResult(recomputedStatistics(d, sizes), keepDataset ? d : model::ValidationData());
    }
  }
  // Predictions are unchanged and the data is to stay, so there is nothing to replace; null tells
  // the caller to leave the model alone.
  if (keepDataset) return nullptr;
  // Predictions are unchanged, so the statistics are still right and are copied over; just the
  // held-out data is left behind.
  auto stripped = std::make_unique<ValidationValues>();
  for (const auto& entry : list)
    if (!isDatasetEntry(entry.first)) stripped->push_back(entry);
  return stripped;
}

}  // namespace

QX_API short QXApproxModelSplitOutputs2(const QXApproxModelImpl* model, uint64_t flags, uint64_t interestCount,
                                        const uint64_t* interest, uint64_t submodelCount, QXApproxModelImpl** submodels,
                                        QXErrorDescriptionImpl** error) {
  if (!model || !model->function || (submodelCount != 0 && !submodels)) return qx::wrongUsage<short>(error, 0);
  // Tells the failure path whether the slots were reached. If a count or pointer check fails
  // first, the caller's array keeps its contents.
  bool slotsCleared = false;
  const short result =
      modelCall(error, [&] {
        // With three outputs of interest, a count of 3 asks for one model per output and a count
        // of 1 for a single model with all three; 2 is refused. Zero passes when there are no
        // outputs of interest, and then nothing is written.
        if (submodelCount != 1 && submodelCount != interestCount)
          QV_THROW(ex::WrongUsageException() << ex::ErrMessage(
                       (qv::toolbox::text::classicFormat(
                            "The number of requested submodels (%1%) must be either 1 or equal to the number "
                            "of outputs of interest (%2%).") %
                        submodelCount % interestCount)
                           .str()));
        if (submodelCount == 0) return;
        if (!interest)
          QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the outputs of interest is given"));
        std::fill(submodels, submodels + submodelCount, nullptr);
        slotsCleared = true;
        const uint64_t outputs = static_cast<uint64_t>(model->function->sizeF());
        std::vector<int64_t> list;
        for (uint64_t i = 0; i < interestCount; ++i) {
          // Compared while still unsigned, so a huge value cannot turn negative in the conversion
          // below and slip past the check.
          if (interest[i] >= outputs)
            wrongArgument((qv::toolbox::text::classicFormat(
                               "List of outputs of interest contains at least one invalid element: %1% is ot "
                               "of [0, %2%) range.") %
                           interest[i] % outputs)
                              .str());
          list.push_back(static_cast<int64_t>(interest[i]));
        }
        // Holds the temporary function without output constraints until the pieces made from it
        // have been cloned. The given model keeps its constraints.
        std::unique_ptr<model::SomeFunction> stripped;
        if (flags & QX_APPROX_SPLIT_REMOVE_OUTPUT_CONSTRAINTS)
          stripped.reset(model::stripOutputConstraints(model->function.get()));
        const model::SomeFunction* source = stripped ? stripped.get() : model->function.get();
        // The last argument is true when several outputs go into one model: 1 < 3 is true, while 3
        // < 3 and 1 < 1 are false.
        const model::ModelList pieces =
            model::invasiveRearrangeApproximatorOutputs(source, list, submodelCount < interestCount);
        // The slots are filled by piece index, so a different number of pieces would overrun the
        // caller's array or leave slots empty.
        if (pieces.size() != submodelCount)
          QV_THROW(ex::FeatureNotSupported()
                   << ex::ErrMessage("Failed to split model to the set of models for individual outputs."));
        // The models stay owned here until the last one exists, so an exception halfway frees
        // those already made. The final loop merely releases pointers and cannot fail.
        std::vector<Owned> made;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
          made.push_back(bareModel(pieces[i]->clone()));
          copyOutputDetails(*model, list[i], *made.back());
        }
        for (std::size_t i = 0; i < made.size(); ++i) submodels[i] = made[i].release();
      });
  // Nothing written in the slots survives a failure.
  if (!result && slotsCleared)
    for (uint64_t i = 0; i < submodelCount; ++i) submodels[i] = nullptr;
  return result;
}

// The caller owns the result. Null does not always mean an error: it is also returned when the
// model has no function or when no part of the walk matches the entry.
QX_API QXApproxModelImpl* QXApproxModelUnsafeFindSubmodel(const QXApproxModelImpl* model, uint64_t index,
                                                          QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<QXApproxModelImpl*>(error, nullptr);
  return qx::standardFrame<QXApproxModelImpl*>(error, nullptr, [&]() -> QXApproxModelImpl* {
    // The index is checked before the function, so an index out of range is reported even for a
    // model without a function.
    const std::size_t count = submodelCount(*model);
    if (index >= count)
      wrongArgument(
          (qv::toolbox::text::classicFormat("Submodel index %1% is out of valid range [0, %2%)") % index % count)
              .str());
    if (!model->function) return nullptr;
    const auto walk = model::collectSubmodels(model->function.get(), 0, nullptr);
    return findSubmodel(*model, walk, static_cast<std::size_t>(index)).release();
  });
}

QX_API short QXApproxModelUnsafeSubmodelsRange(const QXApproxModelImpl* model, uint64_t first, uint64_t last,
                                               QXApproxModelImpl** models, QXErrorDescriptionImpl** error) {
  if (!model || !models) return qx::wrongUsage<short>(error, 0);
  // An empty range succeeds without touching the slots, and its position is not checked, so [9, 9)
  // passes even for a model with two submodels.
  if (first == last) return modelCall(error, [] {});
  // Reversed ends are accepted: 5 and 2 become [2, 5), which needs three slots.
  if (last < first) std::swap(first, last);
  // Clearing happens ahead of the guarded call, so after a failure the slots hold null and not
  // leftovers.
  std::fill(models, models + (last - first), nullptr);
  return modelCall(error, [&] {
    const std::size_t count = submodelCount(*model);
    // After the swap first is less than last, so comparing last alone covers both ends.
    if (last > count)
      wrongArgument((qv::toolbox::text::classicFormat("Submodel range [%1%, %2%) is out of valid range [0, %3%)") %
                     first % last % count)
                        .str());
    if (!model->function) return;
    // One walk serves the whole range; findSubmodel would otherwise need the function traversed
    // again for each entry.
    const auto walk = model::collectSubmodels(model->function.get(), 0, nullptr);
    std::vector<Owned> made;
    // Slot i belongs to entry first + i. An entry without a matching part still takes its place as
    // null, so the positions do not shift.
    for (uint64_t k = first; k < last; ++k) made.push_back(findSubmodel(*model, walk, static_cast<std::size_t>(k)));
    for (std::size_t i = 0; i < made.size(); ++i) models[i] = made[i].release();
  });
}

QX_API QXApproxModelImpl* QXApproxModelModify(const QXApproxModelImpl* model, const char* comment,
                                              const char* annotations, const char* metainfo, const char* flags,
                                              QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<QXApproxModelImpl*>(error, nullptr);
  return qx::standardFrame<QXApproxModelImpl*>(error, nullptr, [&]() -> QXApproxModelImpl* {
    // The flags are parsed before the model is cloned, so a bad text is rejected without the cost
    // of a copy.
    std::set<model::ExportedCodeReductionFlags> set = parseModifyFlags(flags);
    Owned copy(model->clone());
    if (copy->function) {
      // Stripping takes precedence over bounds in a new metainfo. Zero counts stand for infinite
      // bounds on both sides, which makes clipOutputs remove the wrapper.
      if (set.count(model::StripOutputBounds))
        clipOutputs(*copy, 0, nullptr, 1, 0, nullptr, 1);
      else if (metainfo && *metainfo)
        clipByMetainfo(*copy, metainfo);
    }
    // This flag has been dealt with above. If it was the sole one, the set is now empty and the
    // reduction below is skipped.
    set.erase(model::StripOutputBounds);
    // A model without its model section has nothing to reduce; its texts are still set.
    if (!set.empty() && copy->function)
      copy->setFunction(model::reduceExportedModelSize(*copy->function, set), nullptr, false);
    // For these three texts null keeps what the copy inherited, while an empty string replaces it.
    // An empty metainfo therefore clears the text but, by the check above, leaves the output
    // bounds alone.
    if (comment) copy->comment = std::make_shared<const std::string>(comment);
    if (annotations) copy->annotations = std::make_shared<const std::string>(annotations);
    if (metainfo) copy->metainfo = std::make_shared<const std::string>(metainfo);
    return copy.release();
  });
}

QX_API QXApproxModelImpl* QXApproxModelAnisotropicSmoothing(const QXApproxModelImpl* model, uint64_t rows,
                                                            uint64_t columns, const double* factors, uint64_t leading,
                                                            QXErrorDescriptionImpl** error) {
  if (!model || !factors) return qx::wrongUsage<QXApproxModelImpl*>(error, nullptr);
  return qx::standardFrame<QXApproxModelImpl*>(error, nullptr, [&]() -> QXApproxModelImpl* {
    return anisotropicSmoothing(*model, rows, columns, factors, leading).release();
  });
}

QX_API short QXApproxModelUnsafeSetInputDomain(QXApproxModelImpl* model, const char* operation, const char* combine,
                                               const uint64_t* shape, const double* data, const uint64_t* strides,
                                               uint64_t categoricalCount, const uint64_t* categorical,
                                               uint64_t categoricalStride, QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    // The edited function is built completely before the model changes, so a rejected argument
    // leaves the old domain in place.
    model::SomeFunction* edited = editedInputDomain(*model, operation, combine, shape, data, strides, categoricalCount,
                                                    categorical, categoricalStride);
    if (edited) model->setFunction(edited, nullptr, false);
  });
}

QX_API short QXApproxModelUnsafeMergeInputDomains(QXApproxModelImpl* model, size_t count,
                                                  const QXApproxModelImpl* const* others,
                                                  QXErrorDescriptionImpl** error) {
  if (!model || !others) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    // Collects the merged function step by step and stays empty if count is 0 or the others are
    // all null, in which case the model is not changed.
    std::unique_ptr<model::SomeFunction> current;
    for (size_t i = 0; i < count; ++i) {
      if (!others[i]) continue;
      // The first step starts from the model's own function and later ones from the previous
      // result, so for A and B the domain grows to own or A, then to that or B. The reset frees
      // the previous result only after the new one has been built from it.
      const model::SomeFunction* from = current ? current.get() : model->function.get();
      current.reset(model::combineInputDomain(from, others[i]->function.get(), model::CombineOr));
    }
    if (current) model->setFunction(current.release(), nullptr, false);
  });
}

QX_API short QXApproxModelUnsafeRestrictValidityDomain(QXApproxModelImpl* model, short action, uint64_t validCount,
                                                       const double* validPoints, const uint64_t* validStrides,
                                                       uint64_t restrictedCount, const double* restrictedPoints,
                                                       const uint64_t* restrictedStrides,
                                                       QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    // A null pointer is acceptable for a set with count 0, matching the early return in pointSet.
    if (validCount != 0 && (!validPoints || !validStrides))
      nullPointer("NULL pointer to the valid points matrix is given.");
    if (restrictedCount != 0 && (!restrictedPoints || !restrictedStrides))
      nullPointer("NULL pointer to the restricted points matrix is given.");
    if (action != 0) wrongArgument("Invalid or unsupported 'action' code is given: " + std::to_string(action));
    restrictValidityDomain(*model, pointSet(validCount, validPoints, validStrides),
                           pointSet(restrictedCount, restrictedPoints, restrictedStrides));
  });
}

QX_API QXApproxModelImpl* QXApproxModelUnsafeWrapOutputTransform(QXApproxModelImpl* model, short mode,
                                                                 const char* options, QXErrorDescriptionImpl** error) {
  return qx::standardFrame<QXApproxModelImpl*>(error, nullptr, [&]() -> QXApproxModelImpl* {
    // Tested inside the frame, so a null model is reported as a null-pointer exception and not
    // through wrongUsage as in the neighbouring functions.
    if (!model) nullPointer("NULL pointer to the model is given.");
    qv::toolbox::options::OptionsMap map;
    if (options) qx::readJsonOptions(options, map);
    const auto kinds = qv::k4core::qxapprox::readOutputTransformations(map, model->getSizeF());
    const std::unique_ptr<model::OutputTransformer> transformer(
        model::OutputTransformer::create(kinds, nullptr, nullptr, map, nullptr, nullptr));
    Owned copy(model->clone());
    model::SomeFunction* function = nullptr;
    // A nonzero mode wraps the copy's function, which moves into the wrapper; mode 0 asks the
    // transformer for a new function while the old one stays with the copy until it is replaced.
    if (mode != 0) {
      model::SomeFunction* previous = nullptr;
      // Passing the address of previous makes setFunction hand the old function back, and from
      // then on this code must see that it is freed.
      copy->setFunction(nullptr, &previous, false);
      std::unique_ptr<model::SomeFunction> taken(previous);
      if (taken) {
        function = transformer->wrapModel(taken.get());
        // Released only after wrapModel has returned, when the wrapper has taken the function
        // over. If wrapModel throws, the unique_ptr still frees it.
        taken.release();
      }
    } else if (copy->function) {
      function = transformer->pretransformInitialModel(copy->function.get());
    }
    copy->setFunction(function, nullptr, true);
    // Reached with no function when the model had none to transform or the transformer returned
    // null; the copy is then freed and not handed out.
    if (!copy->function) throw qv::k4core::qxapprox::InternalFailure();
    return copy.release();
  });
}

QX_API short QXApproxModelUnsafeCopyInternalValidationInfo(QXApproxModelImpl* target, const QXApproxModelImpl* source,
                                                           QXErrorDescriptionImpl** error) {
  if (!target || !source) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    const auto it = source->validationResults.find(InternalValidation);
    // A source without internal validation still leads to the call below, with null in place of a
    // list; the target is not skipped.
    const ValidationValues* list = it != source->validationResults.end() ? it->second.get() : nullptr;
    target->setValidationResults(InternalValidation, list, false);
  });
}

QX_API short QXApproxModelUnsafeFinalizeIVStatistics(QXApproxModelImpl* model, short keepDataset,
                                                     void (*log)(const char* level, const char* text),
                                                     QXErrorDescriptionImpl** error) {
  if (!model || !model->function) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    const auto it = model->validationResults.find(InternalValidation);
    if (it == model->validationResults.end() || !it->second) return;
    // This second owner keeps the list alive while the model's entry for it is being replaced.
    const std::shared_ptr<const ValidationValues> list = it->second;
    const std::unique_ptr<ValidationValues> updated = finalizedValidation(*model, *list, keepDataset != 0, log);
    // Null means the stored list already fits and stays. Otherwise the new list is installed only
    // after it was built in full, so a failure while checking leaves the old results.
    if (updated) model->setValidationResults(InternalValidation, updated.get(), false);
  });
}
