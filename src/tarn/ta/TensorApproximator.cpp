// The tensor approximator's structure: assembly and its invariants, copies, variable
// descriptions, the workspace bounds of evaluation, the coefficients computed factor by
// factor, and the split into outputs.

#include "tarn/ta/TensorApproximator.h"

#include "tarn/ta/CubicSplineTensorFactor.h"

#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using linalg::FNDArray;
using linalg::IndexVector;
using linalg::Matrix;

namespace {

// Whether row a of the levels lies strictly before row b in colexicographic order (the
// last column most significant).
bool colexLess(const Matrix& levels, int64_t a, int64_t b) {
  // For two columns, (2, 0) precedes (1, 1) because the last column decides first. Equal rows give
  // false both ways, which is how the caller's check of neighbouring rows also catches duplicates.
  for (int64_t c = levels.cols - 1; c >= 0; --c) {
    const double u = levels(a, c), v = levels(b, c);
    if (u < v) return true;
    if (v < u) return false;
  }
  return false;
}

}  // namespace

// Moves the parts into a new model, checks them, and only then computes. Any violation ends in a
// WrongArgumentException, with the half-built model freed by the unique_ptr; on success the caller
// owns the returned model.
TensorApproximator* TensorApproximator::assemble(int64_t inputCount, int64_t outputCount, std::vector<IndexVector> axes,
                                                 std::vector<FNDArray> trainingValues,
                                                 std::vector<std::vector<std::shared_ptr<TensorFactor>>> factors,
                                                 bool componentwise, bool separateSmoothedFactors,
                                                 std::vector<DiscreteGroup> groups, Matrix regularization) {
  std::unique_ptr<TensorApproximator> model(new TensorApproximator());
  model->inputCount_ = inputCount;
  model->outputCount_ = outputCount;
  model->factorInputs_ = std::move(axes);
  model->trainingValues_ = std::move(trainingValues);
  model->componentwise_ = componentwise;
  model->separateSmoothedFactors_ = separateSmoothedFactors;
  model->discreteGroups_ = std::move(groups);
  model->regularization_ = std::move(regularization);
  const int64_t d = static_cast<int64_t>(model->factorInputs_.size());
  const int64_t B = static_cast<int64_t>(model->trainingValues_.size());
  model->blockCount_ = B;
  // Holds the first problem found; the loops and checks below stop as soon as it is not empty.
  std::string why;
  if (static_cast<int64_t>(factors.size()) != d) why = "The factor table has another number of axes than the model";
  for (int64_t a = 0; a < d && why.empty(); ++a) {
    const auto& row = factors[static_cast<std::size_t>(a)];
    const int64_t given = static_cast<int64_t>(row.size());
    // A row with a single factor stands for all blocks, but only if blocks do not have factors of
    // their own. With two axes and B = 3, rows {f} and {g} expand to f f f g g g, the same pointer
    // being repeated within an axis.
    if (given != B && !(given == 1 && !model->ownFactorsPerBlock()))
      why = "The factor table has another number of blocks than the model";
    for (int64_t b = 0; b < B && why.empty(); ++b)
      model->factors_.push_back(row[static_cast<std::size_t>(given == 1 ? 0 : b)]);
  }
  if (why.empty()) why = model->invariantViolation();
  if (!why.empty()) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(why));
  // The coefficients must come first, because the workspace sizes are derived from their number
  // and their row counts.
  model->calculateCoefficients();
  model->updateWorkspaceSizes();
  return model.release();
}

// Returns an empty string when the model is sound, otherwise the first violation. The order of the
// checks matters: the sizes of the tables are settled before later checks index into them, and no
// coefficient is looked at, since assemble calls this before there are any.
std::string TensorApproximator::invariantViolation() const {
  using qv::toolbox::text::classicFormat;
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  const int64_t B = static_cast<int64_t>(trainingValues_.size());
  if (d < 1) return "A tensor approximator needs at least one axis";
  if (B < 1 || outputCount_ < 1) return "A tensor approximator needs at least one output";
  if (inputCount_ < 1) return "A tensor approximator needs at least one input";
  if (blockCount_ != B || static_cast<int64_t>(factors_.size()) != d * B)
    return "The factor table does not match the axes and blocks";
  // Every input belongs to exactly one axis or group. The inputs claimed so far are kept
  // as a set: the input count is a stored number, which the axes' and groups' own index
  // lists must back before any table of that size is made.
  std::unordered_set<int64_t> seen;
  // Records the inputs of one axis or group; a failed insert means that an earlier axis or group,
  // or the same list, already has that input. A failure may leave some inputs recorded, which does
  // no harm as both callers return at once.
  auto claim = [&](const IndexVector& inputs) {
    if (inputs.size < 1) return false;
    for (int64_t i = 0; i < inputs.size; ++i) {
      const int64_t v = inputs[i];
      if (v < 0 || v >= inputCount_ || !seen.insert(v).second) return false;
    }
    return true;
  };
  for (int64_t a = 0; a < d; ++a)
    if (!claim(factorInputs_[static_cast<std::size_t>(a)]))
      return (classicFormat("The inputs of axis %1% are empty, repeated or out of range") % a).str();
  int64_t classes = 1;
  for (std::size_t g = 0; g < discreteGroups_.size(); ++g) {
    const DiscreteGroup& group = discreteGroups_[g];
    if (!claim(group.inputs))
      return (classicFormat("The inputs of categorical group %1% are empty, repeated or out of range") % g).str();
    if (group.levels.rows < 1 || group.levels.cols != group.inputs.size)
      return (classicFormat("The levels of categorical group %1% do not match its inputs") % g).str();
    for (int64_t r = 1; r < group.levels.rows; ++r)
      if (!colexLess(group.levels, r - 1, r))
        return (classicFormat("The levels of categorical group %1% are not sorted and distinct") % g).str();
    // Dividing B instead of multiplying classes keeps the product at most B, so large level tables
    // cannot overflow it. With B = 6 and groups of 2 and 3 levels, 1 <= 6 / 2 and 2 <= 6 / 3 pass
    // and classes becomes 6; a second group of 4 levels would fail, as 2 > 6 / 4 = 1.
    if (classes > B / group.levels.rows) return "The blocks do not match the categorical classes and outputs";
    classes *= group.levels.rows;
  }
  // The claimed inputs are distinct and in range, so an equal count means that none is left out.
  if (static_cast<int64_t>(seen.size()) != inputCount_) return "Some input belongs to no axis and no categorical group";
  // The remainder is needed as well: 7 blocks with 6 classes give the quotient 1 and would
  // otherwise pass for one output.
  if (B / classes != outputCount_ || B % classes != 0)
    return "The blocks do not match the categorical classes and outputs";
  const FNDArray& first = trainingValues_[0];
  if (first.dimensions() != d) return "The training values do not have one mode per axis";
  for (int64_t b = 0; b < B; ++b) {
    const FNDArray& values = trainingValues_[static_cast<std::size_t>(b)];
    if (values.dimensions() != d) return "The training values do not have one mode per axis";
    for (int64_t a = 0; a < d; ++a)
      if (values.shape[a] < 1 || values.shape[a] != first.shape[a])
        return "The training values of the blocks lie on different grids";
  }
  for (int64_t a = 0; a < d; ++a)
    for (int64_t b = 0; b < B; ++b) {
      const TensorFactor* f = factors_[factorSlot(a, b)].get();
      if (!f) return "A factor is missing";
      if (f->sizeX() != factorInputs_[static_cast<std::size_t>(a)].size || f->regressorsCount() < 1)
        return (classicFormat("The factor of axis %1% does not match the axis's inputs") % a).str();
      // Sharing is a matter of identity: an equal copy in another block does not count. clone
      // keeps to this rule by sharing its copies in the same way.
      if (!ownFactorsPerBlock() && f != factors_[factorSlot(a, 0)].get()) return "Shared factors differ between blocks";
    }
  if (!(regularization_.rows == 0 && regularization_.cols == 0) &&
      !(regularization_.rows == B && regularization_.cols == d))
    return "The regularization does not have one row per block and one column per axis";
  // The regularization matrix may be left out entirely, but once present it binds the factors of
  // every axis and block.
  if (regularization_.rows > 0)
    for (const auto& f : factors_)
      if (!dynamic_cast<const CubicSplineTensorFactor*>(f.get()) || f->sizeX() != 1)
        return "A regularization is given for factors other than one-input cubic splines";
  return std::string();
}

// A cheap check of table sizes, which also requires computed coefficients; unlike
// invariantViolation it does not look at the contents.
bool TensorApproximator::isConsistent() const {
  return !factorInputs_.empty() && !coefficients_.empty() &&
         static_cast<int64_t>(factors_.size()) == static_cast<int64_t>(factorInputs_.size()) * blockCount_ &&
         static_cast<int64_t>(coefficients_.size()) == blockCount_;
}

// Inverts the division in updateWorkspaceSizes: 12 blocks with 2 blocks per class give 6 classes.
// The result is 0 while no positive class size is set.
int64_t TensorApproximator::classCount() const {
  return blocksPerClass_ > 0 ? static_cast<int64_t>(coefficients_.size()) / blocksPerClass_ : 0;
}

SomeFunction::VariableInfo TensorApproximator::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  VariableInfo info;
  info.causality = causality;
  info.index = index;
  if (causality == VariableCausality::Output) {
    info.variability = VariableVariability::Continuous;
    return info;
  }
  if (causality != VariableCausality::Input) QV_THROW(ex::NotImplementedException());
  // Categorical inputs are settled first. Their values are column j of the group's levels, one per
  // level row and in the order of the rows.
  for (const DiscreteGroup& group : discreteGroups_)
    for (int64_t j = 0; j < group.inputs.size; ++j)
      if (group.inputs[j] == index) {
        info.variability = VariableVariability::Enumeration;
        info.values = linalg::Vector(group.levels.rows);
        for (int64_t r = 0; r < group.levels.rows; ++r) info.values[r] = group.levels(r, j);
        return info;
      }
  for (std::size_t a = 0; a < factorInputs_.size(); ++a)
    for (int64_t j = 0; j < factorInputs_[a].size; ++j)
      if (factorInputs_[a][j] == index) {
        // Neglected is the starting point of the union over the blocks' factors, and Continuous
        // ends the loop early because nothing further needs to be learned. The index is the
        // position j within the axis while merging, to go with the factors' own descriptions, and
        // is set back to the model's input index afterwards.
        info.variability = VariableVariability::Neglected;
        info.index = j;
        for (int64_t b = 0; b < blockCount_ && info.variability != VariableVariability::Continuous; ++b)
          info = unionVariableInfo(info, factors_[factorSlot(static_cast<int64_t>(a), b)]->variableInfo(j));
        info.index = index;
        return info;
      }
  info.variability = VariableVariability::Neglected;
  return info;
}

SomeFunction* TensorApproximator::clone() const {
  std::unique_ptr<TensorApproximator> copy(new TensorApproximator());
  for (const IndexVector& axis : factorInputs_) copy->factorInputs_.push_back(axis.clone());
  for (const Matrix& c : coefficients_) copy->coefficients_.push_back(c.clone());
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  copy->blockCount_ = blockCount_;
  copy->factors_.resize(factors_.size());
  for (int64_t a = 0; a < d; ++a) {
    // Factors are copied with the same sharing as here: one clone per block and axis if blocks own
    // their factors, otherwise one clone per axis held by all its blocks. Cloning per block in the
    // second case would break the identity that invariantViolation demands.
    if (ownFactorsPerBlock()) {
      for (int64_t b = 0; b < blockCount_; ++b)
        copy->factors_[factorSlot(a, b)].reset(factors_[factorSlot(a, b)]->clone());
    } else if (blockCount_ > 0) {
      const std::shared_ptr<TensorFactor> one(factors_[factorSlot(a, 0)]->clone());
      for (int64_t b = 0; b < blockCount_; ++b) copy->factors_[factorSlot(a, b)] = one;
    }
  }
  copy->inputCount_ = inputCount_;
  copy->outputCount_ = outputCount_;
  for (const FNDArray& values : trainingValues_) {
    // Giving the array its own shape and then copying the elements in detaches the copy from this
    // model's training values.
    FNDArray own;
    own.setShape(values.shape);
    own.inject(values);
    copy->trainingValues_.push_back(own);
  }
  copy->componentwise_ = componentwise_;
  copy->separateSmoothedFactors_ = separateSmoothedFactors_;
  copy->maxRegressorsCount_ = maxRegressorsCount_;
  copy->maxIntermediateSize_ = maxIntermediateSize_;
  copy->maxFactorInputs_ = maxFactorInputs_;
  copy->blocksPerClass_ = blocksPerClass_;
  copy->activeBound_ = activeBound_;
  // These are plain pointers into the factors, so they must be derived from the copy's factors;
  // copying the list would leave it pointing at this model's. Entries are null for factors that
  // are not compact, which keeps the positions equal to those in factors_.
  for (const auto& f : copy->factors_)
    copy->compactFactors_.push_back(dynamic_cast<const CompactTensorFactor*>(f.get()));
  for (const DiscreteGroup& group : discreteGroups_)
    copy->discreteGroups_.push_back(DiscreteGroup{group.inputs.clone(), group.levels.clone()});
  copy->regularization_ = regularization_.clone();
  return copy.release();
}

// Must run after a change of the factors or of the coefficients' shape, since all the cached
// bounds come from these.
void TensorApproximator::updateWorkspaceSizes() {
  // Dividing the block count by the levels of each group leaves the blocks of one class: 12 blocks
  // with groups of 2 and 3 levels give 12 / 2 / 3 = 2.
  blocksPerClass_ = static_cast<int64_t>(coefficients_.size());
  for (const DiscreteGroup& group : discreteGroups_)
    if (group.levels.rows > 0) blocksPerClass_ /= group.levels.rows;
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  // The largest number of regressors that can be nonzero at one point: a compact factor states its
  // own bound, and any other factor counts in full.
  auto boundOf = [](const TensorFactor& f) {
    const auto* compact = dynamic_cast<const CompactTensorFactor*>(&f);
    return compact ? compact->maxNonzeroCount() : f.regressorsCount();
  };
  compactFactors_.clear();
  for (const auto& f : factors_) compactFactors_.push_back(dynamic_cast<const CompactTensorFactor*>(f.get()));
  maxRegressorsCount_ = 0;
  for (const auto& f : factors_) maxRegressorsCount_ = std::max(maxRegressorsCount_, boundOf(*f));
  maxIntermediateSize_ = 1;
  activeBound_ = 0;
  // With a compact factor of 10 regressors, at most 4 nonzero, and a full one of 5, the product is
  // 4 * 5 = 20 and the block counts as narrowed, so 20 bounds the intermediate. If no factor
  // narrows, the row count of the coefficients is taken instead. Both maxima run over the blocks.
  for (int64_t b = 0; b < blockCount_ && b < static_cast<int64_t>(coefficients_.size()); ++b) {
    int64_t product = 1;
    bool narrowed = false;
    for (int64_t a = 0; a < d; ++a) {
      const TensorFactor& f = *factors_[factorSlot(a, b)];
      const int64_t c = boundOf(f);
      narrowed = narrowed || c < f.regressorsCount();
      product *= c;
    }
    const Matrix& coefficients = coefficients_[static_cast<std::size_t>(b)];
    activeBound_ = std::max(activeBound_, product);
    maxIntermediateSize_ = std::max(maxIntermediateSize_, narrowed && d > 0 ? product : coefficients.rows);
  }
  maxFactorInputs_ = 0;
  for (const IndexVector& axis : factorInputs_) maxFactorInputs_ = std::max(maxFactorInputs_, axis.size);
}

bool TensorApproximator::calculateCoefficients() {
  // A regularization applies only as long as the model is not smoothed; otherwise the plain
  // factor-by-factor solve below is used.
  if (regularization_.rows > 0 && regularization_.cols > 0 && !isSmoothed()) {
    Factorizations factorizations;
    buildFactorizations(factorizations);
    return calculateRegularizedCoefficients(factorizations);
  }
  coefficients_.clear();
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  for (int64_t b = 0; b < blockCount_; ++b) {
    FNDArray t = blockValues(b);
    // Each factor solves along mode 0, turning its points into regressors, and the shift brings
    // the next axis to the front. A 9 x 4 grid with factors of 5 and 4 regressors goes 9 x 4, 5 x
    // 4, shifted 4 x 5, solved 4 x 5, shifted 5 x 4. After d shifts the modes are back in their
    // original order, as appendCoefficients expects.
    for (int64_t a = 0; a < d; ++a) t = factors_[factorSlot(a, b)]->calculateWeights(t).shiftDimensions(1);
    appendCoefficients(t);
  }
  if (singlePrecision_) roundCoefficientsToSinglePrecision();
  return true;
}

// Hands out a separate copy, so that the calculation cannot write into the stored training values.
FNDArray TensorApproximator::blockValues(int64_t block) const {
  FNDArray t;
  t.setShape(trainingValues_[static_cast<std::size_t>(block)].shape);
  t.inject(trainingValues_[static_cast<std::size_t>(block)]);
  return t;
}

void TensorApproximator::appendCoefficients(const FNDArray& t) {
  const int64_t lead = t.shape[0];
  // Axis 0 becomes the columns and all other axes together the rows: a 5 x 4 tensor is stored as a
  // 4 x 5 matrix. This row count is what updateWorkspaceSizes reads.
  Matrix c(t.totalElements() / lead, lead);
  t.unfold(true, c);
  coefficients_.push_back(c);
}

// Switching on rounds the present coefficients at once, and later calls of calculateCoefficients
// that solve factor by factor round their own results. Switching off changes only the flag; digits
// already rounded away come back only by computing again.
void TensorApproximator::setSinglePrecision(bool on) {
  if (on == singlePrecision_) return;
  singlePrecision_ = on;
  if (on) roundCoefficientsToSinglePrecision();
}

void TensorApproximator::roundCoefficientsToSinglePrecision() {
  namespace par = ::qv::toolbox::parallel;
  for (Matrix& c : coefficients_) {
    // This copy shares its elements with c, so writing through m changes the stored coefficients
    // even though m is const.
    const Matrix m = c;
    par::parallelFor(
        m.rows,
        [&m](int64_t begin, int64_t end) {
          // Each job handles its own range of rows. Passing through float keeps the storage in
          // double but drops the extra digits, so 0.1 becomes about 0.10000000149; rounding a
          // second time changes nothing.
          for (int64_t i = begin; i < end; ++i)
            for (int64_t j = 0; j < m.cols; ++j) m(i, j) = static_cast<double>(static_cast<float>(m(i, j)));
        },
        par::planStaticParFor(m.rows, m.cols));
  }
}

std::vector<std::shared_ptr<SomeFunction>> TensorApproximator::decomposeModelOutputs(
    const std::vector<int64_t>& outputs, bool) const {
  std::vector<std::shared_ptr<SomeFunction>> result;
  if (!outputs.empty()) return result;
  // With one output there is nothing to split, so the result is a single deep copy that is
  // independent of this model.
  if (outputCount_ == 1) {
    result.emplace_back(clone());
    return result;
  }
  QV_THROW(
      ex::FeatureNotSupported() << ex::ErrMessage("Tensor approximation does not support outputs reordering, yet."));
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
