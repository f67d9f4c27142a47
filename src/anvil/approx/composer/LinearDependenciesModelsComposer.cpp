/*
 * Joins the outputs of several models and passes them through an affine map, optionally with
 * bounds and linear constraints, to make one model. The joined outputs are the explanatory
 * variables: column j of the map belongs to the j-th of them, and explanatoryVariables[j] is the
 * composed output it stands for. The setters store their arguments; flush() checks them, computes
 * the convergence thresholds, creates the design and describes it, or falls back to the
 * componentwise composer when the design would change nothing. Merging the held-out predictions
 * applies the same design again with the stored thresholds, so these must be computed first.
 */
#include "anvil/approx/composer/ModelComposer.h"

#include "anvil/approx/options/Options.h"
#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/common/input/DiscreteClassesOnlyFunction.h"
#include "tarn/statistics/ErrorCalculators.h"
#include "tarn/statistics/StatisticsType.h"
#include "tarn/statistics/ValidationResult.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = toolbox::exception;
namespace cv = model::CrossValidation;
namespace opt = toolbox::options;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::SparseMatrix;
using linalg::Vector;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Tells whether a matrix has been given at all; one with no rows or no columns counts as not set.
bool hasRowsAndColumns(const Matrix& m) { return m.rows > 0 && m.cols > 0; }

// Element k of a validation value: the number itself (k = 0), entry k of a vector or of a
// matrix of one row or one column; NaN for anything else.
double elementOf(const model::ValidationValue& value, int64_t k) {
  if (const auto* d = std::get_if<double>(&value)) return k == 0 ? *d : kNaN;
  if (const auto* v = std::get_if<Vector>(&value)) return k < v->size ? (*v)[k] : kNaN;
  // A value that is neither a number nor a vector must hold a matrix, or std::get throws.
  const Matrix& m = std::get<Matrix>(value);
  if (m.rows == 1 && k < m.cols) return m(0, k);
  if (m.cols == 1 && k < m.rows) return m(k, 0);
  return kNaN;
}

// Orders points by their coordinates, so equal rows at different addresses are one key in a map.
// Points with a NaN are kept out of that map, since NaN has no place in such an order.
struct PointLess {
  int64_t size;
  bool operator()(const double* a, const double* b) const { return rowLess(a, b, size); }
};

std::vector<unsigned int> indexOption(const opt::OptionVector<unsigned int>& option, const opt::OptionsMap& map) {
  return option.parse(opt::valueToString(option.readValue(map)));
}

// Copies the parsed list into the index type that the lookup table takes.
IndexVector indices(const std::vector<unsigned int>& list) {
  IndexVector v(static_cast<int64_t>(list.size()));
  for (std::size_t k = 0; k < list.size(); ++k) v[static_cast<int64_t>(k)] = list[k];
  return v;
}

}  // namespace

// Replaces the whole map and checks nothing; flush() compares it with the parts, which may be
// appended later. Each row of the model has one coefficient per explanatory variable and then the
// constant.
void LinearDependenciesModelsComposerImpl::setEvaluationModel(const IndexVector& explanatory, const Matrix& model) {
  explanatoryVariables = explanatory;
  evaluationModel = model;
}

// The five arguments belong together and replace the earlier ones as a set, so empty matrices
// remove the constraints. The map set by setEvaluationModel() or by an earlier flush stays.
void LinearDependenciesModelsComposerImpl::setConstraints(const Matrix& clip, const Vector& stdev,
                                                          const Matrix& leftSide, const Vector& rightSide,
                                                          const Matrix& update) {
  explanatoryVariablesClip = clip;
  constraintsStdev = stdev;
  constraintsLeftSide = leftSide;
  constraintsRightSide = rightSide;
  constraintsUpdate = update;
}

// Either a map or constraints are enough to try a design; the test whether it changes anything
// comes later, in flush().
bool LinearDependenciesModelsComposerImpl::hasDesign() const {
  return hasRowsAndColumns(evaluationModel) || hasRowsAndColumns(constraintsLeftSide);
}

// For each composed output that is an explanatory variable, gives the part and the output within
// that part. With parts of one and two outputs and the variables 0, 2, 3 the map is 0 to (0, 0), 2
// to (1, 0) and 3 to (1, 1). It reads one entry per joined output, so the list must be at least
// that long, which flush() checks first. If an index occurs twice, emplace keeps its first part.
LinearDependenciesModelsComposerImpl::ExplanatoryMap LinearDependenciesModelsComposerImpl::explanatoryMap() const {
  ExplanatoryMap map;
  int64_t j = 0;
  for (std::size_t m = 0; m < models.size(); ++m)
    for (int64_t k = 0; k < static_cast<int64_t>(models[m]->getSizeF()); ++k, ++j)
      map.emplace(explanatoryVariables[j], std::make_pair(m, k));
  return map;
}

// Gives one threshold per constraint, in the units of its left side: the standard deviation times
// either the factor from the options or one derived from the errors of the parts. Without
// constraints the result is empty.
Vector LinearDependenciesModelsComposerImpl::computeConvergenceThresholds(const ExplanatoryMap& map) const {
  const Matrix& L = constraintsLeftSide;
  if (!hasRowsAndColumns(L)) return Vector();
  // A clone, because the entries are scaled in place below. The stored deviations must stay as
  // given, or a second flush would scale them again.
  Vector r = constraintsStdev.clone();
  const double v = option::PartialDependentOutputs_ConstraintConvergenceRRMSThreshold._readAndValidate(options);
  // NaN stands for the automatic setting. A number is applied directly, so a deviation of 2 with
  // the factor 0.01 gives 0.02.
  if (!std::isnan(v)) {
    for (int64_t i = 0; i < r.size; ++i) r[i] *= v;
    return r;
  }
  // Automatic: half the typical error of each constraint's left side, from the training
  // errors of the explanatory variables it reads.
  const int64_t d = L.cols;
  // One error per column of the left side. A variable whose error cannot be found keeps 1.
  std::vector<double> t(static_cast<std::size_t>(d), 1.0);
  for (int64_t j = 0; j < d && j < explanatoryVariables.size; ++j) {
    const int64_t o = explanatoryVariables[j];
    const auto at = map.find(o);
    if (at == map.end()) continue;
    const QXApproxModelImpl& m = *models[at->second.first];
    const int64_t k = at->second.second;
    double e = kNaN;
    const auto results = m.validationResults.find(TrainingSetAccuracy);
    if (results != m.validationResults.end() && results->second) {
      // The training errors are stored by name, one element per output of the part, so the part's
      // own output number k selects the element.
      const std::string name = cv::componentwiseEntryName(statistics::RRMS);
      for (const auto& entry : *results->second)
        if (entry.first == name) {
          e = elementOf(entry.second, k);
          break;
        }
    }
    // With no usable recorded error the part is evaluated on the training sample, against the
    // column of the composed output o it stands for.
    if (!std::isfinite(e)) e = sampleRRMS(*m.function, k, o);
    t[static_cast<std::size_t>(j)] = std::isfinite(e) ? e : 1.0;
  }
  for (int64_t i = 0; i < L.rows && i < r.size; ++i) {
    double s = 0.0;
    int64_t c = 0;
    for (int64_t j = 0; j < d; ++j) {
      const double b = std::fabs(L(i, j) * t[static_cast<std::size_t>(j)]);
      // Adds b to the root of the sum of squares without squaring large or tiny numbers, which
      // could overflow or vanish. For 0.3 and then 0.4, hi is 0.4 and lo / hi is 0.75, so s
      // becomes 0.4 * 1.25 = 0.5. The test of hi avoids 0 / 0 while both are zero.
      const double hi = std::max(s, b), lo = std::min(s, b);
      if (hi > 0.0) s = hi * std::sqrt(1.0 + (lo / hi) * (lo / hi));
      if (L(i, j) != 0.0) ++c;
    }
    // Dividing by the root of the number of variables read turns the norm into a root mean square.
    // With the norm 0.5 over two variables and a deviation of 2 the threshold is 2 * 0.5 * 0.5 /
    // 1.414, about 0.354. A row of zeros reads none, and the lower limit of 1 then prevents a
    // division by zero.
    r[i] *= 0.5 * s / std::sqrt(static_cast<double>(std::max<int64_t>(c, 1)));
  }
  return r;
}

// The relative error of output k of a part against one column of the training outputs. NaN means
// that it could not be found, either because the sample is absent or of other dimensions or
// because the calculation threw; the caller then counts the error as 1.
double LinearDependenciesModelsComposerImpl::sampleRRMS(const model::SomeFunction& f, int64_t k, int64_t column) const {
  const Matrix& x = sample.inputs;
  const Matrix& y = sample.outputs;
  if (!hasRowsAndColumns(x) || y.rows != x.rows || column >= y.cols || f.sizeX() != x.cols || k >= f.sizeF())
    return kNaN;
  try {
    Matrix reference(x.rows, 1), predicted(x.rows, 1);
    std::vector<double> values(static_cast<std::size_t>(f.sizeF()));
    for (int64_t i = 0; i < x.rows; ++i) {
      const bool ok = f.calc(x.rowPtr(i), 1, values.data(), 1, nullptr, 0, model::GradientFMajor);
      // A point that cannot be evaluated goes in as NaN, so old contents of the buffer are not
      // taken for a prediction.
      predicted(i, 0) = ok ? values[static_cast<std::size_t>(k)] : kNaN;
      reference(i, 0) = y(i, column);
    }
    std::vector<Vector> result;
    statistics::calculateWeightedComponentwiseError({statistics::RRMS}, reference, predicted,
                                                    sample.supplementary.weights, result);
    // One statistic was asked for on matrices of one column, so the number wanted is the first
    // element of the first vector.
    return result.empty() || result.front().size == 0 ? kNaN : result.front()[0];
  } catch (...) {
    return kNaN;
  }
}

// Turns the option given per explanatory variable into one per composed output and stores it in
// the options. The function must be a design, since the cast stands outside the try block and
// throws otherwise.
void LinearDependenciesModelsComposerImpl::deriveOutputTransformations(const model::SomeFunction& function) {
  const auto& design = dynamic_cast<const model::ConstrainedLinearDesign&>(function);
  try {
    const std::vector<model::OutputTransformation> explanatory =
        outputTransformations(static_cast<uint64_t>(design.explanatoryModel()->sizeF()));
    if (explanatory.empty()) return;
    const SparseMatrix& A = design.outputMatrix();
    // An output takes the transformation of the explanatory variables it reads when they
    // agree, none when they do not, and stays automatic when it reads none.
    std::vector<model::OutputTransformation> kinds(static_cast<std::size_t>(A.rows), model::OutputTransformation::Auto);
    // Row o of the sparse matrix lies between rowPointers[o] and rowPointers[o + 1], so a constant
    // output has an empty range and keeps Auto.
    for (int64_t o = 0; o < A.rows; ++o)
      for (int64_t e = A.rowPointers[o]; e < A.rowPointers[o + 1]; ++e) {
        const model::OutputTransformation proposed = explanatory.at(static_cast<std::size_t>(A.columnIndices[e]));
        // The first variable read sets the kind and the later ones can turn it to None. Once None,
        // it stays None: reading Lnp1, None, Lnp1 gives None at the second variable, and the third
        // differs from that again.
        if (e == A.rowPointers[o])
          kinds[static_cast<std::size_t>(o)] = proposed;
        else if (proposed != kinds[static_cast<std::size_t>(o)])
          kinds[static_cast<std::size_t>(o)] = model::OutputTransformation::None;
      }
    // Stored after all the rows are done, so an exception on the way leaves the options untouched.
    storeOutputTransformations(kinds);
  } catch (...) {
    // Options that cannot be read stay as they were.
  }
}

// Builds the description as one JSON object, with an entry per part and one per dependent output
// in the order of the composed outputs, and fills in the technique and the sample size on the way.
// It needs at least one part, whose technique is the starting value.
std::string LinearDependenciesModelsComposerImpl::describeComposition(const ExplanatoryMap& map,
                                                                      const model::SomeFunction& function,
                                                                      ModelInfo& info) const {
  const auto& design = dynamic_cast<const model::ConstrainedLinearDesign&>(function);
  const Matrix& x = sample.inputs;
  info.technique = models.front()->trainingDetails.technique;
  info.samplePointsNumber = hasRowsAndColumns(x) ? static_cast<int32_t>(x.rows) : 0;
  info.duplicatePoints = 0;
  info.ambiguousPoints = 0;
  const SparseMatrix& A = design.outputMatrix();
  const Vector& constants = design.outputOffset();
  qv::toolbox::text::ClassicStringStream text;
  text << "{";
  bool first = true;
  for (int64_t i = 0; i < A.rows; ++i) {
    // The place of output i in the list of explanatory variables; reaching the end of the list
    // means that i depends on others.
    int64_t position = 0;
    while (position < explanatoryVariables.size && explanatoryVariables[position] != i) ++position;
    const auto part = map.find(i);
    if (position < explanatoryVariables.size && part != map.end()) {
      // A part is written once, at its first output, under a title that names all its outputs.
      if (part->second.second != 0) continue;
      const QXApproxModelImpl& m = *models[part->second.first];
      // The technique survives only while the parts agree on it; the first difference clears it
      // for good.
      if (!info.technique.empty() && info.technique != m.trainingDetails.technique) info.technique.clear();
      text << (first ? "" : ",") << "\"";
      if (m.getSizeF() == 1) {
        text << "Model for output #" << i + 1;
      } else {
        text << "Model for outputs #" << i + 1;
        // The outputs of a part follow each other in the list of explanatory variables, even when
        // their composed numbers do not. A part on outputs 1 and 3 is titled "Model for outputs
        // #2, #4".
        for (int64_t k = 1; k < static_cast<int64_t>(m.getSizeF()); ++k)
          text << ", #" << explanatoryVariables[position + k] + 1;
      }
      text << "\": " << m.info;
      first = false;
      continue;
    }
    // A dependent output: its formula over the composed outputs it reads.
    text << (first ? "" : ",") << "\"Model for output #" << i + 1 << "\": \"=";
    first = false;
    const int64_t from = A.rowPointers[i], to = A.rowPointers[i + 1];
    // Tells whether a term stands before the next one, which then needs a plus sign if it is not
    // negative.
    bool written = false;
    // A zero constant is left out unless there is nothing else to print, so an output that reads
    // no variable gives "=0" rather than a bare equals sign.
    if (from == to || constants[i] != 0.0) {
      text << constants[i];
      written = true;
    }
    for (int64_t e = from; e < to; ++e) {
      const double a = A.values[e];
      // A coefficient of 1 or -1 is reduced to its sign, and other negative numbers bring their
      // own minus. The coefficients -1 and 0.25 on outputs 0 and 2 give "=-f[0]+0.25*f[2]".
      if (std::fabs(a) != 1.0)
        text << (written && a >= 0.0 ? "+" : "") << a << "*";
      else
        text << (a < 0.0 ? "-" : written ? "+" : "");
      text << "f[" << explanatoryVariables[A.columnIndices[e]] << "]";
      written = true;
    }
    text << "\"";
  }
  text << "}";
  return text.str();
}

// Records for each part which composed outputs use it, read from the columns of the coefficient
// matrix. With the rows (1, 0), (0, 1) and (1, -0.5) the first part gets the outputs 0 and 2, the
// second 1 and 2.
void LinearDependenciesModelsComposerImpl::fillSubmodelDetails(const SparseMatrix& coefficients,
                                                               QXApproxModelImpl& model) const {
  auto list = std::make_shared<std::vector<QXApproxModelImpl::SubmodelTrainingDetails>>();
  const std::vector<int64_t> offsets = outputOffsets();
  for (std::size_t i = 0; i < models.size(); ++i) {
    // The outputs of part i take the columns from p up to p + n of the coefficient matrix.
    const int64_t p = offsets[i], n = offsets[i + 1] - p;
    // A record names the composed outputs that read any explanatory variable of its part.
    const auto dependent = [&](QXApproxModelImpl::SubmodelTrainingDetails s) {
      std::vector<int64_t> positions;
      // A record without a list stands for the whole part. Otherwise its numbers count within the
      // part and are shifted by p to become columns.
      if (s.dependentOutputs.size == 0)
        for (int64_t k = 0; k < n; ++k) positions.push_back(p + k);
      else
        for (int64_t k = 0; k < s.dependentOutputs.size; ++k) positions.push_back(s.dependentOutputs[k] + p);
      // A set, since several columns may lead to the same output; it also leaves the numbers in
      // ascending order.
      std::set<int64_t> outputs;
      for (const int64_t column : positions) {
        if (column < 0 || column >= coefficients.cols) continue;
        const linalg::SparseVector read = coefficients.readColumn(column);
        for (int64_t k = 0; k < read.indices.size; ++k) outputs.insert(read.indices[k]);
      }
      s.dependentOutputs = IndexVector(static_cast<int64_t>(outputs.size()));
      int64_t k = 0;
      for (const int64_t o : outputs) s.dependentOutputs[k++] = o;
      list->push_back(s);
    };
    // A part that was itself composed hands on the records of its own parts, so the list stays
    // flat. The records are passed by value, and the part keeps its own unchanged.
    if (models[i]->trainingDetails.submodels)
      for (const auto& s : *models[i]->trainingDetails.submodels) dependent(s);
    else
      dependent(partDetails(*models[i]));
  }
  model.trainingDetails.submodels = list;
}

// Creates the composed model, which the caller owns, and leaves the parts and settings in the
// composer so that it can be called again. Unusable settings throw; null means that the model
// could not be built.
QXApproxModelImpl* LinearDependenciesModelsComposerImpl::flush() {
  if (models.empty())
    QV_THROW(
        ex::WrongUsageException() << ex::ErrMessage("There are no models for different output components to join."));
  if (!hasDesign()) return ComponentwiseModelsComposerImpl::flush();
  // The identity map made here is kept in the members, where the later steps and the merging of
  // held-out predictions read it. It also remains for the next flush, even if the constraints are
  // dropped by then.
  if (!hasRowsAndColumns(evaluationModel)) {
    // Constraints alone: every output is its own explanatory variable.
    const int64_t n = constraintsLeftSide.cols;
    evaluationModel = Matrix(n, n + 1, 0.0);
    explanatoryVariables = IndexVector(n);
    for (int64_t i = 0; i < n; ++i) {
      evaluationModel(i, i) = 1.0;
      explanatoryVariables[i] = i;
    }
  }
  // Shared, because the design takes it as its explanatory model while its sizes are still read
  // here.
  const std::shared_ptr<model::SomeFunction> joined(prepareMergedApproximation(false).release());
  if (!sampleFits(static_cast<uint64_t>(joined->sizeX()), static_cast<uint64_t>(evaluationModel.rows)))
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Invalid training sample."));
  // Has to come before explanatoryMap(), which would read past the end of a list that is too
  // short. A list that is too long is left to the creation of the design, which refuses it.
  if (explanatoryVariables.size < joined->sizeF())
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "The number of explanatory variables (%1%) does not conform the number of outputs "
                                    "of the models joined (%2%)") %
                                explanatoryVariables.size % joined->sizeF())
                                   .str()));
  const ExplanatoryMap map = explanatoryMap();
  // Kept as a member, because mergeIVStatistics() builds a second design and must use the same
  // thresholds.
  convergenceThresholds = computeConvergenceThresholds(map);
  std::unique_ptr<model::SomeFunction> composed(
      model::ConstrainedLinearDesign::create(joined, evaluationModel, explanatoryVariablesClip, constraintsLeftSide,
                                             constraintsRightSide, constraintsUpdate, convergenceThresholds));
  const auto* design = dynamic_cast<const model::ConstrainedLinearDesign*>(composed.get());
  // A map that is the identity, without bounds and constraints, composes side by side.
  if (!design) return ComponentwiseModelsComposerImpl::flush();
  deriveOutputTransformations(*design);
  ModelInfo info;
  const std::string details = describeComposition(map, *design, info);
  // Copied out now, because composedModel() takes over the function in the next statement and the
  // design pointer should not be relied on after that.
  const SparseMatrix coefficients = design->outputMatrix();
  std::unique_ptr<QXApproxModelImpl> result = composedModel(
      composed.release(), info, details, "Failed to create approximation model for different output components.");
  if (!result) return nullptr;
  fillSubmodelDetails(coefficients, *result);
  logInfo("Approximation model for different output components has been successfully created.");
  return result.release();
}

// Estimates the accuracy of the composed model from the held-out predictions the parts already
// carry, without training again: they are collected per training point, passed through the same
// design and compared with the sample outputs.
void LinearDependenciesModelsComposerImpl::mergeIVStatistics(const model::SomeFunction& composed, ModelInfo& info) {
  if (!dynamic_cast<const model::ConstrainedLinearDesign*>(&composed))
    return ComponentwiseModelsComposerImpl::mergeIVStatistics(composed, info);
  const bool save = recordIVOptions(info);
  // Cleared first, so that each early return below leaves the statistics marked as absent.
  info.internalValidation = false;
  const auto failed = [this] {
    // The warning is given when internal validation was asked for; otherwise the lack of
    // statistics is no news.
    if (option::InternalValidation.readAndValidate(options))
      logWarning("Failed to merge IV statistics of the final approximation model.");
  };
  const Matrix& x = sample.inputs;
  const int64_t sizeX = composed.sizeX(), nOut = composed.sizeF();
  if (!hasRowsAndColumns(x) || x.cols != sizeX) return failed();
  logInfo("Collecting and merging IV statistics of the final approximation model...");

  // The training points without a NaN input, each once (its first occurrence).
  const PointLess less{sizeX};
  // The keys point into the rows of the sample and the values are row numbers in the reduced set,
  // so the sample must not change while the map is in use.
  std::map<const double*, int64_t, PointLess> rowOf(less);
  std::vector<int64_t> usable;
  for (int64_t i = 0; i < x.rows; ++i) {
    const double* p = x.rowPtr(i);
    bool finite = true;
    for (int64_t j = 0; j < sizeX; ++j) finite = finite && !std::isnan(p[j]);
    // The number is taken before the push, so it equals the position of the point in usable. For
    // the inputs 1, 2, 3, 4, NaN, 2 the list becomes 0, 1, 2, 3: the NaN is skipped and the second
    // 2 is refused by emplace.
    if (finite && rowOf.emplace(p, static_cast<int64_t>(usable.size())).second) usable.push_back(i);
  }
  const int64_t rows = static_cast<int64_t>(usable.size());
  const std::vector<int64_t> offsets = outputOffsets();
  const int64_t explanatory = offsets.back();
  if (rows == 0) return failed();

  // The held-out predictions of the explanatory variables at those points.
  Matrix inputs(rows, sizeX), held(rows, explanatory, statistics::missingValueNaN());
  for (int64_t r = 0; r < rows; ++r) inputs.row(r).inject(x.row(usable[static_cast<std::size_t>(r)]));
  for (std::size_t m = 0; m < models.size(); ++m) {
    const auto it = models[m]->validationResults.find(InternalValidation);
    // A part without such results leaves its columns at NaN, and the other parts can still
    // contribute.
    if (it == models[m]->validationResults.end() || !it->second) continue;
    model::ValidationData d;
    for (const auto& entry : *it->second) cv::readDatasetEntry(entry, d);
    const Matrix &V = d.inputs, &P = d.predictedOutputs;
    const int64_t n = offsets[m + 1] - offsets[m];
    // Records whose dimensions do not match the part or the sample are passed over in the same
    // way.
    if (!hasRowsAndColumns(V) || !hasRowsAndColumns(P) || V.rows != P.rows || V.cols != sizeX || P.cols != n) continue;
    for (int64_t v = 0; v < V.rows; ++v) {
      // Points are matched by their exact coordinates. Predictions at points outside the sample
      // are dropped, and if a part lists a point twice, the later one stays.
      const auto at = rowOf.find(V.rowPtr(v));
      if (at != rowOf.end())
        for (int64_t k = 0; k < n; ++k) held(at->second, offsets[m] + k) = P(v, k);
    }
  }
  // One finite prediction is enough to keep a point; the outputs that need the others come out as
  // NaN. Points no part has held out would add nothing.
  std::vector<int64_t> kept;
  for (int64_t r = 0; r < rows; ++r) {
    bool any = false;
    for (int64_t j = 0; j < explanatory && !any; ++j) any = std::isfinite(held(r, j));
    if (any) kept.push_back(r);
  }
  if (kept.empty()) return failed();

  // The design applied to the held-out predictions, looked up by point.
  const std::shared_ptr<model::SomeFunction> table(model::DiscreteClassesOnlyFunction::create(
      inputs, held, indices(indexOption(option::CategoricalVariables, options)),
      indices(indexOption(option::CategoricalOutputs, options)), nullptr));
  // The same map, bounds, constraints and thresholds as in flush(), with the table of held-out
  // values in the place of the joined parts.
  const std::unique_ptr<model::SomeFunction> ivModel(
      model::ConstrainedLinearDesign::create(table, evaluationModel, explanatoryVariablesClip, constraintsLeftSide,
                                             constraintsRightSide, constraintsUpdate, convergenceThresholds));
  if (!ivModel) return failed();
  const int64_t count = static_cast<int64_t>(kept.size());
  const Vector& weights = sample.supplementary.weights;
  model::ValidationData data;
  data.inputs = Matrix(count, sizeX);
  data.validationOutputs = Matrix(count, nOut);
  data.predictedOutputs = Matrix(count, nOut);
  if (weights.size != 0) data.pointWeights = Vector(count);
  for (int64_t k = 0; k < count; ++k) {
    // Two steps back to the sample: k counts the kept points, r the distinct ones and i the sample
    // rows. The inputs come from the reduced set, the outputs and weights from the sample.
    const int64_t r = kept[static_cast<std::size_t>(k)], i = usable[static_cast<std::size_t>(r)];
    data.inputs.row(k).inject(inputs.row(r));
    data.validationOutputs.row(k).inject(sample.outputs.row(i));
    // The row is filled in place. A failed evaluation is overwritten with NaN, so that no partial
    // result enters the statistics.
    if (!ivModel->calc(inputs.rowPtr(r), 1, data.predictedOutputs.rowPtr(k), 1, nullptr, 0, model::GradientFMajor))
      for (int64_t o = 0; o < nOut; ++o) data.predictedOutputs(k, o) = kNaN;
    if (weights.size != 0) data.pointWeights[k] = weights[i];
  }
  logInfo("Calculating IV statistics of the final approximation model...");
  const auto& codes = cv::defaultStatisticsCodes();
  std::vector<Vector> values;
  statistics::calculateWeightedComponentwiseError(codes, data.validationOutputs, data.predictedOutputs,
                                                  data.pointWeights, values);
  model::ErrorStatistics errors;
  for (std::size_t k = 0; k < codes.size() && k < values.size(); ++k) errors.emplace_back(codes[k], values[k]);
  // The points and predictions are stored along with the errors if the options ask for them;
  // otherwise an empty dataset goes in.
  info.ivAccuracy = *cv::createValidationResult(errors, save ? data : model::ValidationData());
  // Set last, once the statistics are in place.
  info.internalValidation = true;
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
