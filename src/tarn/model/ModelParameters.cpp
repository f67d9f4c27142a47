/*
 * Publishes the make-up of a model (regression terms, constraints, categorical levels) as matrices
 * that callers fetch by name. Two catalogues tie codes to names, one for single parameters and one
 * for level lists numbered by input. A GeneralModelParameters record holds the parts, and its
 * value, describe and list methods read them through the catalogues. GeneralSomeFunctionParameters
 * builds such a record on the first request and hands it out as const, so constraints and shifts
 * have to be applied before that. Constraints are built from sizeX and sizeF, which must be set
 * earlier.
 */
#include "tarn/model/ModelParameters.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {

namespace la = linalg;
using namespace qv::toolbox::exception;
using Code = GeneralModelParameters::ParameterCode;

namespace {

const double inf = std::numeric_limits<double>::infinity();

const char* const kWeightsDescription =
    "The n_constraints-by-n_regressors dimensional matrix of term weight coefficients for each model constraint. Each "
    "column corresponds to a term, and each row specifies term weights for a single constraint.";

// Each code in the ranges that list walks needs an entry here, because list looks its name up by
// code. Level lists are left out: their names carry an index and come from the vector catalogue.
GeneralParametersCatalogue buildCatalogue() {
  GeneralParametersCatalogue c;
  c.add(GeneralModelParameters::CategoricalVariablesList, "/CategoricalVariables.List",
        "List of 0-based indexes of the categorical input variables.")
      .add(GeneralModelParameters::RegressionSurfaceModel, "/RegressionSurface.Model",
           "The n_regressors-by-n_inputs dimensional matrix describing model terms. Each column corresponds to an "
           "input variable, and each row describes a single term.")
      .add(GeneralModelParameters::RegressionSurfaceWeights, "/RegressionSurface.Weights",
           "The n_outputs-by-n_regressors dimensional matrix of term weight coefficients for each model output. Each "
           "column corresponds to a term, and each row specifies term weights for a single output.")
      .add(GeneralModelParameters::OutputConstraintsModel, "/OutputConstraints.Model",
           "The n_regressors-by-n_outputs dimensional matrix describing output constraints terms. Each column "
           "corresponds to an output variable, and each row describes a single term.")
      .add(GeneralModelParameters::OutputConstraintsWeights, "/OutputConstraints.Weights", kWeightsDescription)
      .add(GeneralModelParameters::OutputConstraintsBounds, "/OutputConstraints.Bounds",
           "The 2-by-n_constraints matrix of output constraints bounds. The first row is lower bound while the second "
           "row is the upper bounds.")
      .add(GeneralModelParameters::OutputConstraintsRPNFormula, "/OutputConstraints.RPNFormula",
           "Logical formula of output constraints validation in RPN format with the following opcodes: -1 is AND, -2 "
           "is OR, -3 is NOT, i=[0, n_constraints) - push i-th constraint onto the stack.")
      .add(GeneralModelParameters::InputConstraintsModel, "/InputConstraints.Model",
           "The n_regressors-by-n_inputs dimensional matrix describing input constraints terms. Each column "
           "corresponds to an input variable, and each row describes a single term.")
      .add(GeneralModelParameters::InputConstraintsWeights, "/InputConstraints.Weights", kWeightsDescription)
      .add(GeneralModelParameters::InputConstraintsBounds, "/InputConstraints.Bounds",
           "The 2-by-n_constraints matrix of input constraints bounds. The first row is lower bound while the second "
           "row is the upper bounds.")
      .add(GeneralModelParameters::InputConstraintsRPNFormula, "/InputConstraints.RPNFormula",
           "Logical formula of input constraints validation in RPN format with the following opcodes: -1 is AND, -2 "
           "is OR, -3 is NOT, i=[0, n_constraints) - push i-th constraint onto the stack.");
  return c;
}

la::Matrix rowMatrix(const la::Vector& v) {
  la::Matrix m(1, v.size);
  for (int64_t i = 0; i < v.size; ++i) m(0, i) = v[i];
  return m;
}

// Pads short or missing bound vectors with infinities, so that both rows have a value per
// constraint. With three constraints, lower bounds {0, 1} and no upper bounds, the rows are {0, 1,
// -inf} and {inf, inf, inf}.
la::Matrix boundsMatrix(const RegressorsModel& m) {
  la::Matrix b(2, m.outputsCount);
  for (int64_t i = 0; i < m.outputsCount; ++i) {
    b(0, i) = i < m.lowerBounds.size ? m.lowerBounds[i] : -inf;
    b(1, i) = i < m.upperBounds.size ? m.upperBounds[i] : inf;
  }
  return b;
}

// The part of the record that a scalar code publishes, or null.
const RegressorsModel* partOf(const GeneralModelParameters& r, Code code) {
  switch (code) {
    case GeneralModelParameters::RegressionSurfaceModel:
    case GeneralModelParameters::RegressionSurfaceWeights:
      return r.regressionSurface.get();
    case GeneralModelParameters::OutputConstraintsModel:
    case GeneralModelParameters::OutputConstraintsWeights:
    case GeneralModelParameters::OutputConstraintsBounds:
    case GeneralModelParameters::OutputConstraintsRPNFormula:
      return r.outputConstraints.get();
    case GeneralModelParameters::InputConstraintsModel:
    case GeneralModelParameters::InputConstraintsWeights:
    case GeneralModelParameters::InputConstraintsBounds:
    case GeneralModelParameters::InputConstraintsRPNFormula:
      return r.inputConstraints.get();
    // CategoricalVariablesList ends here, so value and describe test for that code themselves.
    default:
      return nullptr;
  }
}

// The scalar parameter of the name, or null when the name is not one.
const GeneralParametersCatalogue::Parameter* scalarParameter(const char* name) {
  try {
    // The lookup reports an unknown name by throwing; null instead lets the callers go on to try
    // the level lists. The pointer leads into a static catalogue and stays valid after the return.
    return &generalParametersCatalogue().find(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The index of a member of the levels family, or false when the name is not one.
bool levelsMember(const char* name, uint64_t& index) {
  try {
    const auto p = generalVectorParametersCatalogue().find(name);
    // Set before the code is checked, so index has a meaning only when the function returns true.
    index = p.index;
    return p.code == GeneralModelParameters::CategoricalVariablesLevels;
  } catch (const std::exception&) {
    return false;
  }
}

bool anyFinite(const la::Vector& v) {
  for (int64_t i = 0; i < v.size; ++i)
    if (std::isfinite(v[i])) return true;
  return false;
}

}  // namespace

const GeneralParametersCatalogue& generalParametersCatalogue() {
  static const GeneralParametersCatalogue catalogue = buildCatalogue();
  return catalogue;
}

const GeneralVectorParametersCatalogue& generalVectorParametersCatalogue() {
  static const GeneralVectorParametersCatalogue catalogue = [] {
    GeneralVectorParametersCatalogue c;
    c.add(GeneralModelParameters::CategoricalVariablesLevels, "/CategoricalVariables.Levels");
    return c;
  }();
  return catalogue;
}

const std::string& categoricalLevelsDescriptionFormat() {
  static const std::string format = "List of valid values for the categorical input variable with 0-based index %1%";
  return format;
}

// A map without entries counts as no map, and a record that has nothing but its sizes set is empty
// too.
bool GeneralModelParameters::isEmpty() const {
  return !regressionSurface && !inputConstraints && !outputConstraints &&
         (!categoricalVariables || categoricalVariables->empty());
}

// Tries the name as a single parameter first and then as a level list. An unknown name, a missing
// part and an empty formula all come back as nullopt, which getParameterValue turns into an
// exception.
std::optional<la::Matrix> GeneralModelParameters::value(const char* name) const {
  if (isEmpty()) return std::nullopt;
  if (const auto* p = scalarParameter(name)) {
    if (p->code == CategoricalVariablesList) {
      if (!categoricalVariables) return std::nullopt;
      la::Matrix m(1, static_cast<int64_t>(categoricalVariables->size()));
      int64_t i = 0;
      // The indices follow the map's order, the same order in which constrainToDiscreteClasses
      // reads the columns of a narrow class matrix.
      for (const auto& e : *categoricalVariables) m(0, i++) = static_cast<double>(e.first);
      return m;
    }
    const RegressorsModel* part = partOf(*this, p->code);
    if (!part) return std::nullopt;
    switch (p->code) {
      case RegressionSurfaceModel:
      case OutputConstraintsModel:
      case InputConstraintsModel:
        return part->terms;
      case RegressionSurfaceWeights:
      case OutputConstraintsWeights:
      case InputConstraintsWeights:
        return part->weights;
      case OutputConstraintsBounds:
      case InputConstraintsBounds:
        return boundsMatrix(*part);
      // Only the formula codes get here. The formula {0, 1, -2} becomes a 1-by-3 matrix of the
      // same numbers.
      default: {
        if (!part->formula.size) return std::nullopt;
        la::Matrix f(1, part->formula.size);
        for (int64_t i = 0; i < part->formula.size; ++i) f(0, i) = static_cast<double>(part->formula[i]);
        return f;
      }
    }
  }
  uint64_t index = 0;
  // The catalogue's index is unsigned and the map is searched with a signed key; the range check
  // stops a huge index from turning into a negative key.
  if (!categoricalVariables || !levelsMember(name, index) ||
      index > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  const auto it = categoricalVariables->find(static_cast<int64_t>(index));
  if (it == categoricalVariables->end()) return std::nullopt;
  return rowMatrix(it->second);
}

std::optional<std::string> GeneralModelParameters::describe(const char* name) const {
  if (isEmpty()) return std::nullopt;
  if (const auto* p = scalarParameter(name)) {
    const bool present =
        p->code == CategoricalVariablesList ? categoricalVariables != nullptr : partOf(*this, p->code) != nullptr;
    if (!present) return std::nullopt;
    return p->description;
  }
  uint64_t index = 0;
  if (!categoricalVariables || !levelsMember(name, index)) return std::nullopt;
  return (qv::toolbox::text::classicFormat(categoricalLevelsDescriptionFormat()) % index).str();
}

void GeneralModelParameters::list(std::set<std::string>& names) const {
  const GeneralParametersCatalogue& c = generalParametersCatalogue();
  auto add = [&](Code from, Code to) {
    // The loop counts through the enum's numbers, so the codes of a group must be consecutive, and
    // a code placed between the two ends is listed with the group.
    for (int code = from; code <= to; ++code) names.insert(c.find(static_cast<Code>(code)).name);
  };
  if (regressionSurface) add(RegressionSurfaceModel, RegressionSurfaceWeights);
  if (outputConstraints) add(OutputConstraintsModel, OutputConstraintsRPNFormula);
  if (inputConstraints) add(InputConstraintsModel, InputConstraintsRPNFormula);
  if (categoricalVariables) {
    add(CategoricalVariablesList, CategoricalVariablesList);
    for (const auto& e : *categoricalVariables)
      names.insert(generalVectorParametersCatalogue().name(CategoricalVariablesLevels, static_cast<uint64_t>(e.first)));
  }
}

GeneralSomeFunctionParameters::~GeneralSomeFunctionParameters() = default;

const GeneralModelParameters* GeneralSomeFunctionParameters::parametersCollection() const {
  std::call_once(once_, [this] {
    collection_.reset();
    // An exception that left the lambda would keep the flag unset and make later calls build
    // again. Caught here, a failure is final and reads as no record.
    try {
      std::unique_ptr<GeneralModelParameters> record = createParametersCollection();
      // An empty record is dropped, so null is the one sign that there is nothing to publish.
      if (record && !record->isEmpty()) collection_ = std::move(record);
    } catch (...) {
      // A model that cannot build its record publishes nothing.
    }
  });
  return collection_.get();
}

void GeneralSomeFunctionParameters::listParameters(std::set<std::string>& names) const {
  if (const GeneralModelParameters* r = parametersCollection()) r->list(names);
}

la::Matrix GeneralSomeFunctionParameters::getParameterValue(const char* name) const {
  if (const GeneralModelParameters* r = parametersCollection())
    if (auto v = r->value(name)) return *v;
  // Reached without a record as well as for a name it cannot answer. The call must not return, as
  // there is no value to give back.
  details::throwParameterNotFound(name);
}

std::string GeneralSomeFunctionParameters::getParameterDescription(const char* name) const {
  if (const GeneralModelParameters* r = parametersCollection())
    if (auto d = r->describe(name)) return *d;
  details::throwParameterNotFound(name);
}

// Works on copies, so the record does not depend on the caller's matrices. levels is indexed by
// input, and an empty vector marks an input without levels: {}, {1, 2}, {} gives a map with the
// single key 1.
std::unique_ptr<GeneralModelParameters> createRegressionSurfaceParameters(const la::Matrix& terms,
                                                                          const la::Matrix& weights,
                                                                          const std::vector<la::Vector>& levels) {
  auto record = std::make_unique<GeneralModelParameters>();
  auto map = std::make_shared<CategoricalVariablesMap>();
  for (std::size_t i = 0; i < levels.size(); ++i)
    if (levels[i].size) (*map)[static_cast<int64_t>(i)] = levels[i].clone();
  // Null instead of an empty map keeps list from naming a list of categorical variables that has
  // no entries.
  if (map->empty()) map.reset();
  record->regressionSurface = makeRegressionSurface(terms.clone(), weights.clone(), map);
  if (!record->regressionSurface) return nullptr;
  record->categoricalVariables = map;
  record->sizeX = record->regressionSurface->variablesCount;
  record->sizeF = record->regressionSurface->outputsCount;
  return record;
}

// Writes the postfix formula that joins count constraints by one opcode. Count 3 and value -2 give
// {0, 1, -2, 2, -2}: push 0 and 1, join them, push 2, join again. A count of 1 gives {0}, and 0 or
// less an empty formula.
la::IndexVector makeAlternatingIndexVector(int value, int64_t count) {
  if (count <= 0) return {};
  la::IndexVector v(2 * count - 1);
  v[0] = 0;
  for (int64_t i = 1; i < count; ++i) {
    v[2 * i - 1] = i;
    v[2 * i] = value;
  }
  return v;
}

// Joins a group of constraints to those already on the chosen side by joinOpcode. A group without
// a finite bound restricts nothing and is skipped; an invalid one is dropped as well. The
// arguments are cloned, so the caller's data stays independent of the record.
void GeneralModelParameters::addConstraints(bool outputSide, int joinOpcode, const la::Matrix& terms,
                                            const la::Matrix& weights, const la::Vector& lowerBounds,
                                            const la::Vector& upperBounds, const la::IndexVector& formula) {
  if (!anyFinite(lowerBounds) && !anyFinite(upperBounds)) return;
  auto added = std::make_shared<RegressorsModel>(RegressorsModel::Constraints);
  added->terms = terms.clone();
  added->weights = weights.clone();
  added->lowerBounds = lowerBounds.clone();
  added->upperBounds = upperBounds.clone();
  added->formula = formula.clone();
  // Output constraints are functions of the outputs, so the outputs are their variables.
  added->variablesCount = outputSide ? sizeF : sizeX;
  added->outputsCount = std::max(lowerBounds.size, upperBounds.size);
  // The map's keys are input indices, which mean nothing to constraints on outputs.
  if (!outputSide) added->categoricalVariables = categoricalVariables;
  if (!added->isValid()) return;
  RegressorsModelPtr& side = outputSide ? outputConstraints : inputConstraints;
  side = combineConstraints(side, added, joinOpcode);
  // The combination may hand back an object other than the added one, so the map is set on its
  // result.
  if (side && !outputSide) side->categoricalVariables = categoricalVariables;
}

// Ties the categorical inputs to their levels, one input at a time. A level becomes a term row
// with both bounds 1; the rows of an input are joined by OR, the inputs by AND. With three inputs,
// levels {1, 2} for input 0 and {5, 7} for input 2, one pass builds the rows {1, 0, NaN} and {2,
// 0, NaN}, the other {NaN, 0, 5} and {NaN, 0, 7}.
bool GeneralModelParameters::constrainCategoricalLevels() {
  if (!categoricalVariables || categoricalVariables->empty()) return false;
  // The map is not changed below, so it can be walked while constraints are added.
  for (const auto& e : *categoricalVariables) {
    const int64_t n = e.second.size;
    la::Matrix terms(n, sizeX, 0.0);
    // This fills the input's own column too, so its levels have to be written afterwards.
    for (const auto& other : *categoricalVariables)
      if (other.first >= 0 && other.first < sizeX)
        terms.col(other.first).fill(std::numeric_limits<double>::quiet_NaN());
    if (e.first >= 0 && e.first < sizeX)
      for (int64_t j = 0; j < n; ++j) terms(j, e.first) = e.second[j];
    const la::Vector ones(n, 1.0);
    // An input with an empty level list gives empty bounds, for which addConstraints changes
    // nothing.
    addConstraints(false, ConstraintsAnd, terms, la::Matrix(), ones, ones,
                   makeAlternatingIndexVector(ConstraintsOr, n));
  }
  return true;
}

// Allows listed combinations of values where constrainCategoricalLevels treats the inputs
// independently: rows {1, 5} and {2, 7} admit these two pairs, but not 1 with 7. The flag tells
// whether classes has a column per categorical input or per input; another width returns false and
// changes nothing.
bool GeneralModelParameters::constrainToDiscreteClasses(bool categoricalColumnsOnly, const la::Matrix& classes) {
  if (!categoricalVariables || categoricalVariables->empty() || classes.rows == 0 || classes.cols == 0) return false;
  const int64_t categorical = static_cast<int64_t>(categoricalVariables->size());
  if (classes.cols != (categoricalColumnsOnly ? categorical : sizeX)) return false;
  // The keys serve as column numbers below, so one outside the inputs has to stop here.
  for (const auto& e : *categoricalVariables)
    if (e.first < 0 || e.first >= sizeX) return false;
  const int64_t n = classes.rows;
  la::Matrix terms;
  if (categorical == sizeX) {
    terms = classes.clone();
  } else if (categoricalColumnsOnly) {
    terms = la::Matrix(n, sizeX, 0.0);
    int64_t column = 0;
    // With four inputs, of which 1 and 3 are categorical, the class row {5, 7} becomes {0, 5, 0,
    // 7}.
    for (const auto& e : *categoricalVariables) terms.col(e.first).inject(classes.col(column++));
  } else {
    terms = classes.clone();
    for (int64_t j = 0; j < sizeX; ++j)
      if (!categoricalVariables->count(j)) terms.col(j).fill(0.0);
  }
  const la::Vector ones(n, 1.0);
  addConstraints(false, ConstraintsAnd, terms, la::Matrix(), ones, ones, makeAlternatingIndexVector(ConstraintsOr, n));
  return true;
}

// Levels move first, by factor * offset and in place, so input constraints that share the map see
// the new levels when their own shift runs. Factor 1 and offset 10 turn the levels {1, 2} into
// {11, 12}. Output constraints do not involve the inputs and stay as they are.
bool GeneralModelParameters::shiftInputs(double factor, const la::Vector& offset) {
  if (categoricalVariables)
    for (auto& e : *categoricalVariables) {
      // An input outside the offset is left to the failing shift of the models below.
      if (e.first < 0 || e.first >= offset.size) continue;
      const double c = factor * offset[e.first];
      if (c == 0.0) continue;
      for (int64_t i = 0; i < e.second.size; ++i) e.second[i] += c;
    }
  // A model that cannot be shifted is removed, since its old terms would describe the unshifted
  // inputs.
  if (regressionSurface && !regressionSurface->shiftVariables(factor, offset)) regressionSurface.reset();
  if (inputConstraints && !inputConstraints->shiftVariables(factor, offset)) inputConstraints.reset();
  return !isEmpty();
}

// Levels and input constraints concern the inputs alone and are left untouched. A part whose shift
// fails is removed, and the result is false once the record has nothing left; remaining levels are
// enough for true.
bool GeneralModelParameters::shiftOutputs(double factor, const la::Vector& offset) {
  if (regressionSurface && !regressionSurface->shiftOutputs(factor, offset)) regressionSurface.reset();
  if (outputConstraints && !outputConstraints->shiftVariables(-factor, offset)) outputConstraints.reset();
  return !isEmpty();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
