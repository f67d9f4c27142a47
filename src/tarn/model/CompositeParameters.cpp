// Published parameters of composite models: one model per discrete class, and models
// concatenated output-wise over the same inputs.

#include "tarn/model/ModelParameters.h"

#include "linalg/Exceptions.h"
#include "tarn/model/SomeFunction.h"

#include <cmath>
#include <set>

namespace qv {
namespace k4core {
namespace model {

namespace la = linalg;

namespace {

bool isEmptyMatrix(const la::Matrix& m) { return m.rows == 0 || m.cols == 0; }

// A copy of the constraints that carries the map when they have none.
RegressorsModelPtr withMap(const RegressorsModel& m, const CategoricalVariablesPtr& map) {
  auto copy = std::make_shared<RegressorsModel>(m);
  if (!copy->categoricalVariables) copy->categoricalVariables = map;
  return copy;
}

// The constraints' terms are explicit and fix every class input to the class's level.
bool pinnedToClass(const RegressorsModel& c, const la::IndexVector& classInputs, const la::Matrix& levels, int64_t k) {
  if (isEmptyMatrix(c.terms)) return false;
  for (int64_t i = 0; i < classInputs.size; ++i) {
    const int64_t column = classInputs[i];
    if (column < 0 || column >= c.terms.cols) return false;
    // Equality is exact and a NaN fails it, so a term that leaves a class column open means not
    // pinned.
    for (int64_t t = 0; t < c.terms.rows; ++t)
      if (!(c.terms(t, column) == levels(k, i))) return false;
  }
  return true;
}

// The identity on the model's variables followed by -1 up to count variables.
std::unique_ptr<RegressorsModel> extendVariables(const RegressorsModel& m, int64_t count) {
  // Entry l names the old variable behind new variable l: 3 variables extended to 5 give {0, 1, 2,
  // -1, -1}.
  la::IndexVector map(count, -1);
  for (int64_t l = 0; l < m.variablesCount && l < count; ++l) map[l] = l;
  return remapVariables(m, map);
}

}  // namespace

// Merges the parameters of one model per class into a single record. Row k of classLevels holds
// the levels that classInputs take in class k; classRecords[k] may be null, but at least one
// record must be present. Input constraints and surface terms are tied to the class's levels
// before they are joined, output constraints are joined as they are.
std::unique_ptr<GeneralModelParameters> createDiscreteClassesParameters(
    int64_t sizeX, int64_t sizeF, const la::IndexVector& classInputs, const la::Matrix& classLevels,
    const std::vector<const GeneralModelParameters*>& classRecords) {
  bool anyRecord = false;
  for (const GeneralModelParameters* r : classRecords) anyRecord = anyRecord || r;
  if (!anyRecord || classLevels.cols != classInputs.size ||
      static_cast<int64_t>(classRecords.size()) != classLevels.rows)
    return nullptr;
  for (int64_t i = 0; i < classInputs.size; ++i)
    if (classInputs[i] < 0 || classInputs[i] >= sizeX) return nullptr;

  auto classMap = std::make_shared<CategoricalVariablesMap>();
  // Collects the distinct levels per class input: rows (1, 5) and (2, 5) give {1, 2} for the first
  // input and {5} for the second. For an input listed twice the first column counts.
  for (int64_t c = 0; c < classInputs.size; ++c) {
    if (classMap->count(classInputs[c])) continue;
    details::LevelSet values;
    for (int64_t k = 0; k < classLevels.rows; ++k) values.insert(classLevels(k, c));
    (*classMap)[classInputs[c]] = details::levelsVector(values);
  }
  auto record = std::make_unique<GeneralModelParameters>();
  record->sizeX = sizeX;
  record->sizeF = sizeF;
  record->categoricalVariables = classMap;

  int64_t totalTerms = 0;
  for (std::size_t k = 0; k < classRecords.size(); ++k) {
    const GeneralModelParameters* r = classRecords[k];
    if (!r) continue;
    if (r->sizeX != sizeX || r->sizeF != sizeF) return nullptr;
    if (r->categoricalVariables) {
      if (static_cast<int64_t>(r->categoricalVariables->size()) != classInputs.size) return nullptr;
      for (int64_t i = 0; i < classInputs.size; ++i)
        if (!r->categoricalVariables->count(classInputs[i])) return nullptr;
    }
    // Counts with the same test as the fill loop further down; the two must stay in step, as the
    // matrices are sized from this sum.
    if (r->regressionSurface && r->regressionSurface->isValid()) totalTerms += r->regressionSurface->termsCount();

    if (r->inputConstraints) {
      const int64_t row = static_cast<int64_t>(k);
      RegressorsModelPtr own;
      if (pinnedToClass(*r->inputConstraints, classInputs, classLevels, row)) {
        own = withMap(*r->inputConstraints, classMap);
      } else {
        // One constraint that picks out the class: a term with the class's levels in the class
        // columns and 0 elsewhere, weight 1 and both bounds 1. Joined by ConstraintsAnd, it limits
        // the model's constraints to this class.
        auto indicator = std::make_shared<RegressorsModel>(RegressorsModel::Constraints);
        indicator->variablesCount = sizeX;
        indicator->outputsCount = 1;
        indicator->terms = la::Matrix(1, sizeX, 0.0);
        for (int64_t i = 0; i < classInputs.size; ++i) indicator->terms(0, classInputs[i]) = classLevels(row, i);
        indicator->weights = la::Matrix(1, 1, 1.0);
        indicator->lowerBounds = la::Vector(1, 1.0);
        indicator->upperBounds = la::Vector(1, 1.0);
        indicator->formula = la::IndexVector(1, 0);
        indicator->categoricalVariables = classMap;
        own = combineConstraints(withMap(*r->inputConstraints, classMap), indicator, ConstraintsAnd);
      }
      // Both sides then carry one map and cannot clash in the merge. own is a fresh model from
      // withMap or combineConstraints, so the class's record is not touched.
      if (own && record->inputConstraints) own->categoricalVariables = record->inputConstraints->categoricalVariables;
      record->inputConstraints =
          record->inputConstraints
              ? RegressorsModelPtr(combineConstraints(record->inputConstraints, own, ConstraintsOr))
              : own;
    }
    if (r->outputConstraints)
      record->outputConstraints =
          record->outputConstraints
              ? RegressorsModelPtr(combineConstraints(record->outputConstraints, r->outputConstraints, ConstraintsOr))
              : r->outputConstraints;
  }

  if (totalTerms > 0) {
    // A class gets its own run of terms: 3 terms in class 0 and 2 in class 1 make 5 rows, with
    // class 1 at rows 3 and 4. The rows of weights, one per output, are shared by the classes.
    la::Matrix terms(totalTerms, sizeX, 0.0), weights(sizeF, totalTerms, 0.0);
    int64_t first = 0;
    for (std::size_t k = 0; k < classRecords.size(); ++k) {
      const GeneralModelParameters* r = classRecords[k];
      if (!r || !r->regressionSurface || !r->regressionSurface->isValid()) continue;
      const RegressorsModel& s = *r->regressionSurface;
      const int64_t count = s.termsCount();
      const bool implicitTerms = isEmptyMatrix(s.terms), implicitWeights = isEmptyMatrix(s.weights);
      if ((implicitTerms ? s.variablesCount : s.terms.cols) > sizeX ||
          (implicitWeights ? s.outputsCount : s.weights.rows) > sizeF || first + count > totalTerms)
        QV_THROW(la::UnconformedDimensions());
      if (implicitTerms) {
        for (int64_t i = 0; i < count; ++i) terms(first + i, i) = 1.0;
      } else {
        terms.subarray(first, first + count - 1, 0, s.terms.cols - 1).inject(s.terms);
      }
      // Must follow the copy of the terms, which it overwrites in the class columns, so that a
      // term is bound to its class even if the class model left the level out.
      for (int64_t i = 0; i < classInputs.size; ++i)
        for (int64_t t = 0; t < count; ++t) terms(first + t, classInputs[i]) = classLevels(static_cast<int64_t>(k), i);
      if (implicitWeights) {
        for (int64_t i = 0; i < std::min(s.outputsCount, count); ++i) weights(i, first + i) = 1.0;
      } else {
        weights.subarray(0, s.weights.rows - 1, first, first + s.weights.cols - 1).inject(s.weights);
      }
      first += count;
    }
    auto surface = std::make_shared<RegressorsModel>(RegressorsModel::Surface);
    surface->variablesCount = sizeX;
    surface->outputsCount = weights.rows;
    surface->terms = terms;
    surface->weights = weights;
    surface->categoricalVariables = classMap;
    if (surface->isValid()) record->regressionSurface = surface;
  }

  // The record, its surface and its input constraints end up with one shared map; the constraints
  // are the record's own copy, so the assignment does not reach the class models.
  if (record->regressionSurface) {
    record->categoricalVariables = record->regressionSurface->categoricalVariables;
    if (record->inputConstraints) record->inputConstraints->categoricalVariables = record->categoricalVariables;
  } else if (record->inputConstraints) {
    record->categoricalVariables = record->inputConstraints->categoricalVariables;
  }
  if (record->isEmpty()) return nullptr;
  return record;
}

// Builds the record of models whose outputs are concatenated; offset is the first output of the
// current part. A null part or one with another sizeX makes the result null.
std::unique_ptr<GeneralModelParameters> createConcatenatedParameters(int64_t sizeX, int64_t sizeF,
                                                                     const std::vector<const SomeFunction*>& parts) {
  auto record = std::make_unique<GeneralModelParameters>();
  record->sizeX = sizeX;
  record->sizeF = sizeF;
  int64_t offset = 0;
  std::vector<RegressorsModelPtr> surfaces;
  std::vector<CategoricalVariablesPtr> maps;
  for (const SomeFunction* part : parts) {
    if (!part || part->sizeX() != sizeX) return nullptr;
    GeneralModelParameters own;
    own.sizeX = part->sizeX();
    own.sizeF = part->sizeF();
    own.importFrom(dynamic_cast<const SomeFunctionParameters*>(part));
    // Pushed even when null: one part without a surface then makes stackRegressionSurfaces return
    // null, and the record has no surface.
    surfaces.push_back(own.regressionSurface);
    if (own.categoricalVariables) maps.push_back(own.categoricalVariables);
    if (own.inputConstraints)
      record->inputConstraints = combineConstraints(record->inputConstraints, own.inputConstraints, ConstraintsOr);
    if (own.outputConstraints) {
      if (offset == 0) {
        record->outputConstraints = own.outputConstraints;
      } else if (!record->outputConstraints) {
        // New variable offset + i is the part's output i, and earlier outputs map to nothing:
        // offset 2 and sizeF 3 give {-1, -1, 0, 1, 2}.
        la::IndexVector map(offset + own.sizeF, -1);
        for (int64_t i = 0; i < own.sizeF; ++i) map[offset + i] = i;
        record->outputConstraints = remapVariables(*own.outputConstraints, map);
      } else {
        // Parts in between without constraints leave a gap to close first, since
        // juxtaposeConstraints puts the new variables right after the old. With sizes 2, 1, 3 and
        // constraints on the first and third, 2 variables grow to 3 and then to 6.
        if (record->outputConstraints->variablesCount < offset)
          record->outputConstraints = extendVariables(*record->outputConstraints, offset);
        record->outputConstraints = record->outputConstraints
                                        ? juxtaposeConstraints(*record->outputConstraints, *own.outputConstraints)
                                        : nullptr;
      }
    }
    offset += own.sizeF;
  }
  // Covers trailing parts that have no output constraints.
  if (record->outputConstraints && record->outputConstraints->variablesCount < sizeF)
    record->outputConstraints = extendVariables(*record->outputConstraints, sizeF);
  record->regressionSurface = stackRegressionSurfaces(surfaces);

  if (record->regressionSurface) {
    record->categoricalVariables = record->regressionSurface->categoricalVariables;
    // combineConstraints returns a new model even for a single side, so the part's own constraints
    // keep their map.
    if (record->inputConstraints) record->inputConstraints->categoricalVariables = record->categoricalVariables;
  } else if (record->inputConstraints) {
    record->categoricalVariables = record->inputConstraints->categoricalVariables;
  } else if (!maps.empty()) {
    // Without surface and input constraints the parts' maps are united if they name the same
    // variables: {1, 2} and {2, 3} for variable 0 give {1, 2, 3}. Equal sizes and keys found in
    // the first map ensure that; parts without a map are not compared.
    std::map<int64_t, details::LevelSet> levels;
    bool same = true;
    for (const CategoricalVariablesPtr& m : maps) {
      if (m->size() != maps.front()->size()) same = false;
      for (const auto& e : *m) {
        if (!maps.front()->count(e.first)) same = false;
        for (int64_t i = 0; i < e.second.size; ++i) levels[e.first].insert(e.second[i]);
      }
    }
    if (same) {
      auto merged = std::make_shared<CategoricalVariablesMap>();
      for (const auto& e : levels) (*merged)[e.first] = details::levelsVector(e.second);
      record->categoricalVariables = merged;
    }
  }
  if (record->isEmpty()) return nullptr;
  return record;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
