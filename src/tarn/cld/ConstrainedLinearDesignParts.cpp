// Constrained linear designs taken apart: models of chosen outputs, each over the
// explanatory variables and constraints those outputs need, and the published parameters
// of a design (the explanatory model's, with the constraints, bounds and output map).

#include "linalg/Exceptions.h"
#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/cld/ConstrainedLinearDesignDetails.h"
#include "tarn/common/layers/ParametersCopy.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::SparseMatrix;
using linalg::Vector;
using Shared = std::shared_ptr<SomeFunction>;

using cld::isEmpty;

namespace {

[[noreturn]] void cannotRearrange() {
  QV_THROW(ex::FeatureNotSupported() << ex::ErrMessage(
               "Failed to rearrange outputs of the model with partial linear dependencies between outputs."));
}

// The one model that computes the listed outputs of model in their order.
Shared restrictOutputs(const Shared& model, const std::vector<int64_t>& outputs) {
  // The list 0, 1, ..., n-1 asks for the model as it is, so a clone serves and the model need not
  // be dissolvable. Any other list, such as {1, 0} or {0} of two outputs, has to go through the
  // model's own decomposition.
  const int64_t n = model->sizeF();
  bool all = static_cast<int64_t>(outputs.size()) == n;
  for (std::size_t i = 0; all && i < outputs.size(); ++i) all = outputs[i] == static_cast<int64_t>(i);
  if (all) return Shared(model->clone());
  const auto* dissolvable = dynamic_cast<const DissolvableFunction*>(model.get());
  if (!dissolvable) cannotRearrange();
  std::vector<Shared> parts = dissolvable->decomposeModelOutputs(outputs, true);
  // Callers index the outputs of a single model by their place in the list, so anything but
  // exactly one non-null part is refused.
  if (parts.size() != 1 || !parts.front()) cannotRearrange();
  return parts.front();
}

}  // namespace

std::vector<Shared> ConstrainedLinearDesign::decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const {
  // An empty list would otherwise count as all copies below and be handed on to the explanatory
  // model.
  if (outputs.empty()) return {};
  const int64_t n = outputMatrix_.rows, d = outputMatrix_.cols, p = sizeX();
  const SparseMatrix& T = outputMatrix_;
  const SparseMatrix& L = constraints_.leftSide;
  const bool bounded = !isEmpty(explanatoryBounds_);
  // Marks the variables that some constraint really reads; a stored zero does not count.
  std::vector<bool> constrained(static_cast<std::size_t>(d), false);
  for (int64_t k = 0; k < L.nnz(); ++k)
    if (L.values[k] != 0.0) constrained[static_cast<std::size_t>(L.columnIndices[k])] = true;
  // The explanatory variable each listed output copies, -1 for an output that does more.
  std::vector<int64_t> copied;
  bool allCopies = true;
  // The whole list is checked here before any part is built, so a bad index anywhere in it throws
  // without a partial result.
  for (const int64_t o : outputs) {
    if (o < 0 || o >= n)
      QV_THROW(linalg::IndexOutOfBounds() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat("Output index %1% is out of [0, %2%) bounds") % o % n).str()));
    int64_t j = -1, nonZeros = 0;
    double a = 0.0;
    for (int64_t q = T.rowPointers[o]; q < T.rowPointers[o + 1]; ++q)
      if (T.values[q] != 0.0) {
        ++nonZeros;
        j = T.columnIndices[q];
        a = T.values[q];
      }
    // An output equals its variable only with the single coefficient 1, no offset, no finite bound
    // and no constraint on that variable, since clipping or correction would change the value. The
    // count is tested first because j is still -1 for a row without nonzeros and must not index
    // the bounds.
    const bool copy =
        nonZeros == 1 && a == 1.0 && outputOffset_[o] == 0.0 &&
        !(bounded && (std::isfinite(explanatoryBounds_(0, j)) || std::isfinite(explanatoryBounds_(1, j)))) &&
        !constrained[static_cast<std::size_t>(j)];
    allCopies = allCopies && copy;
    copied.push_back(copy ? j : -1);
  }
  if (allCopies) {
    // A grouped request for every explanatory output in its own order gets the shared model
    // itself, not a clone: copied {0, 1} of a two-output model qualifies, {1, 0} does not.
    bool inOrder = grouped && explanatoryModel_->sizeF() == static_cast<int64_t>(outputs.size());
    for (std::size_t i = 0; inOrder && i < copied.size(); ++i) inOrder = copied[i] == static_cast<int64_t>(i);
    if (inOrder) return {explanatoryModel_};
    // A model that cannot be dissolved falls through to the general path, which can still succeed
    // when a part needs all of the explanatory variables.
    if (const auto* dissolvable = dynamic_cast<const DissolvableFunction*>(explanatoryModel_.get()))
      return dissolvable->decomposeModelOutputs(copied, grouped);
  }

  // Parts without variables become constants that no longer hold the explanatory model, so its
  // smoothing state is noted here and passed on to them.
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(explanatoryModel_.get());
  const HDA2::ConstantFunction::SmoothingMode smoothing = !smoothable ? HDA2::ConstantFunction::NotSmoothable
                                                          : smoothable->isSmoothed()
                                                              ? HDA2::ConstantFunction::Smoothed
                                                              : HDA2::ConstantFunction::Smoothable;
  // The step is the whole list or a single output, so it divides the list evenly and start + chunk
  // never runs past the end.
  const std::size_t chunk = grouped ? outputs.size() : 1;
  std::vector<Shared> result;
  for (std::size_t start = 0; start < outputs.size(); start += chunk) {
    const std::vector<int64_t> part(outputs.begin() + static_cast<std::ptrdiff_t>(start),
                                    outputs.begin() + static_cast<std::ptrdiff_t>(start + chunk));
    std::set<int64_t> used;
    for (const int64_t o : part)
      for (int64_t q = T.rowPointers[o]; q < T.rowPointers[o + 1]; ++q)
        if (T.values[q] != 0.0) used.insert(T.columnIndices[q]);
    // No variable is read, so the offsets are the values. The constant still takes p inputs, which
    // lets it stand beside the other parts.
    if (used.empty()) {
      Vector offsets(static_cast<int64_t>(part.size()));
      for (std::size_t i = 0; i < part.size(); ++i) offsets[static_cast<int64_t>(i)] = outputOffset_[part[i]];
      result.emplace_back(HDA2::ConstantFunction::create(p, offsets, smoothing, Vector(), Sample()));
      continue;
    }
    // The constraints that read a used variable bring in every variable they read.
    std::vector<int64_t> marked;
    if (!isEmpty(L)) {
      std::vector<bool> mark(static_cast<std::size_t>(L.rows), false);
      // Passes repeat until one marks nothing, because a later row can add a variable that an
      // earlier row reads. With y reading z0, row 0 reading z1 and z2, and row 1 reading z0 and
      // z1, the first pass marks row 1 and adds z1, the second marks row 0 and adds z2, and the
      // third ends the loop. Rows are never unmarked, so it terminates.
      for (bool grew = true; grew;) {
        grew = false;
        for (int64_t i = 0; i < L.rows; ++i) {
          if (mark[static_cast<std::size_t>(i)]) continue;
          bool reads = false;
          for (int64_t q = L.rowPointers[i]; q < L.rowPointers[i + 1] && !reads; ++q)
            reads = L.values[q] != 0.0 && used.count(L.columnIndices[q]);
          if (!reads) continue;
          mark[static_cast<std::size_t>(i)] = true;
          grew = true;
          for (int64_t q = L.rowPointers[i]; q < L.rowPointers[i + 1]; ++q)
            if (L.values[q] != 0.0) used.insert(L.columnIndices[q]);
        }
      }
      for (int64_t i = 0; i < L.rows; ++i)
        if (mark[static_cast<std::size_t>(i)]) marked.push_back(i);
    }
    // The set yields ascending indices, and position is the inverse of U: for d = 4 and U = {1, 3}
    // it holds -1, 0, -1, 1. The columns of the constraints, bounds and map below all follow this
    // order.
    const std::vector<int64_t> U(used.begin(), used.end());
    const int64_t u = static_cast<int64_t>(U.size());
    std::vector<int64_t> position(static_cast<std::size_t>(d), -1);
    for (int64_t k = 0; k < u; ++k) position[static_cast<std::size_t>(U[static_cast<std::size_t>(k)])] = k;
    // Entries of a constraint row outside the chosen variables are dropped: an update entry
    // there would move a variable the part does not have.
    const auto restrictRows = [&](const SparseMatrix& s) {
      Matrix r(static_cast<int64_t>(marked.size()), u, 0.0);
      for (std::size_t k = 0; k < marked.size(); ++k)
        for (int64_t q = s.rowPointers[marked[k]]; q < s.rowPointers[marked[k] + 1]; ++q) {
          const int64_t at = position[static_cast<std::size_t>(s.columnIndices[q])];
          if (at >= 0) r(static_cast<int64_t>(k), at) = s.values[q];
        }
      return r;
    };
    Matrix leftSide, update;
    Vector rightSide, thresholds;
    if (!marked.empty()) {
      // The left side loses no nonzero entry here, since a marked row has put all its nonzero
      // columns into the used set; only the update can have entries outside it.
      leftSide = restrictRows(L);
      update = restrictRows(constraints_.update);
      rightSide = Vector(static_cast<int64_t>(marked.size()));
      thresholds = Vector(static_cast<int64_t>(marked.size()));
      for (std::size_t k = 0; k < marked.size(); ++k) {
        rightSide[static_cast<int64_t>(k)] = constraints_.rightSide[marked[k]];
        thresholds[static_cast<int64_t>(k)] = constraints_.convergenceThresholds[marked[k]];
      }
    }
    Matrix bounds;
    if (bounded) {
      // Bounds go along only if a chosen variable has a finite one; otherwise the part gets an
      // empty matrix and is unbounded. When they do go along, unbounded variables keep their
      // infinite entries so that the columns still match U.
      bool finite = false;
      for (const int64_t j : U)
        finite = finite || std::isfinite(explanatoryBounds_(0, j)) || std::isfinite(explanatoryBounds_(1, j));
      if (finite) {
        bounds = Matrix(2, u);
        for (int64_t k = 0; k < u; ++k) {
          bounds(0, k) = explanatoryBounds_(0, U[static_cast<std::size_t>(k)]);
          bounds(1, k) = explanatoryBounds_(1, U[static_cast<std::size_t>(k)]);
        }
      }
    }
    // Output k of the restricted model is variable U[k], which is what column k of every matrix
    // passed to create refers to.
    const Shared restricted = restrictOutputs(explanatoryModel_, U);
    // The last column holds the offset: with U = {0, 1}, the output 3 z1 + 1 becomes the row 0, 3,
    // 1.
    Matrix map(static_cast<int64_t>(part.size()), u + 1, 0.0);
    for (std::size_t r = 0; r < part.size(); ++r) {
      for (int64_t q = T.rowPointers[part[r]]; q < T.rowPointers[part[r] + 1]; ++q)
        map(static_cast<int64_t>(r), position[static_cast<std::size_t>(T.columnIndices[q])]) = T.values[q];
      map(static_cast<int64_t>(r), u) = outputOffset_[part[r]];
    }
    Shared model(create(restricted, map, bounds, leftSide, rightSide, update, thresholds));
    if (!model) model = restricted;
    if (!model) cannotRearrange();
    result.push_back(std::move(model));
  }
  return result;
}

// The record starts out describing the explanatory model, gains the constraints and bounds on its
// outputs, and is turned into a record of the design's outputs only at the end.
std::unique_ptr<GeneralModelParameters> ConstrainedLinearDesign::createParametersCollection() const {
  const int64_t d = outputMatrix_.cols;
  std::unique_ptr<GeneralModelParameters> record;
  if (dynamic_cast<const SomeFunctionParameters*>(explanatoryModel_.get()))
    record = copyParametersCollection(explanatoryModel_.get());
  // A model that publishes no parameters, or whose copy comes back null, is represented by a blank
  // record of the same sizes.
  if (!record) record = createGeneralModelParameters(explanatoryModel_->sizeX(), explanatoryModel_->sizeF(), {});
  if (!record) return record;
  const SparseMatrix& L = constraints_.leftSide;
  // The right side is passed as both lower and upper limit, which makes each row an equality: z0 +
  // z1 = 1 is stored with limits 1 and 1.
  if (!isEmpty(L))
    record->addConstraints(true, ConstraintsAnd, Matrix(), L.dense(), constraints_.rightSide, constraints_.rightSide,
                           makeAlternatingIndexVector(ConstraintsAnd, L.rows));
  // The box limits the variables themselves, so no coefficient matrix is given and there is one
  // entry per variable, infinite where a side is open.
  if (!isEmpty(explanatoryBounds_)) {
    Vector lower(d), upper(d);
    for (int64_t j = 0; j < d; ++j) {
      lower[j] = explanatoryBounds_(0, j);
      upper[j] = explanatoryBounds_(1, j);
    }
    record->addConstraints(true, ConstraintsAnd, Matrix(), Matrix(), lower, upper,
                           makeAlternatingIndexVector(ConstraintsAnd, d));
  }
  // This must come last: the constraints above have one column per explanatory variable, while the
  // output map changes the outputs from z to T z plus offset.
  reduceForConstrainedOutputs(*record, outputMatrix_.dense(), outputOffset_);
  return record;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
