/*
 * Feeds a finished sample to a problem archive and notes, for each design, the status kind of the
 * first delivery that contains it. FilteringProblem plays both the problem and the progress
 * receiver, so the archive's deliveries come back into filter()'s own vectors. The address of a
 * design's index goes into the archive as a tag and returns in the status, which ties a delivered
 * design to its place in the sample. After the first delivery, designs not yet delivered are
 * stored again, round by round, until nothing new comes out.
 */
#include "opt/common/SampleFiltering.h"

#include "opt/common/OptException.h"
#include "opt/common/ProblemArchive.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace qx {
namespace opt {
namespace filtering {

namespace {

// Describes the sample to the archive and receives its deliveries.
class FilteringProblem : public UserProblemInterface, public UserProgressInterface {
 public:
  class DummySampleIterator : public SampleIteratorInterface {
   public:
    void advance() override {}
    std::shared_ptr<SampleIteratorInterface> clone() const override { return std::make_shared<DummySampleIterator>(); }
  };

  // The pointers are borrowed and must outlive the problem; filter() declares both vectors ahead
  // of it.
  FilteringProblem(int32_t n, int32_t m, int32_t k, const double* lower, const double* upper, bool hasUncertainties,
                   std::vector<int32_t>* result, std::vector<size_t>* reported)
      : n_(n),
        m_(m),
        k_(k),
        lower_(lower),
        upper_(upper),
        hasUncertainties_(hasUncertainties),
        result_(result),
        reported_(reported) {}

  int32_t variablesCount() override { return n_; }
  int32_t objectivesCount() override { return m_; }
  int32_t constraintsCount() override { return k_; }
  void defineConstraintsBounds(double* lower, double* upper) override {
    std::copy(lower_, lower_ + k_, lower);
    std::copy(upper_, upper_ + k_, upper);
  }
  // A non-null iterator goes out exactly when filter() picks the stochastic archive, so the two
  // choices must stay in step.
  SampleIteratorPtr initialSampleIterator() override {
    return hasUncertainties_ ? std::make_shared<DummySampleIterator>() : nullptr;
  }
  void evaluateObjectives(const double*, double* out, const int32_t*, SampleIteratorPtr) override { out[0] = 0.0; }

  bool watch(bool, bool) override { return true; }
  void reportIntermediateResults(int32_t, int32_t count, const DesignStatus* statuses, const DesignVectorRef*,
                                 const DesignVectorRef*, const DesignVectorRef*, const DesignVectorRef*) override {
    // Holds only what the latest delivery added. If designs 0 and 2 come first and 2 and 1 next,
    // the list is {0, 2} and then {1}.
    reported_->clear();
    for (int32_t i = 0; i < count; ++i) {
      if (!statuses[i].tag) continue;
      const size_t index = *reinterpret_cast<const size_t*>(statuses[i].tag);
      if (index < result_->size() && (*result_)[index] < 0) {
        (*result_)[index] = statuses[i].kind;
        reported_->push_back(index);
      }
    }
  }

 private:
  int32_t n_, m_, k_;
  const double* lower_;
  const double* upper_;
  bool hasUncertainties_;
  std::vector<int32_t>* result_;
  std::vector<size_t>* reported_;
};

// Missing arrays become zeros, so a null df with m = 3 is stored as (0, 0, 0); a count of zero
// gives an empty vector.
Eigen::VectorXd copyOf(const double* values, int32_t count) {
  if (count <= 0) return Eigen::VectorXd();
  if (!values) return Eigen::VectorXd::Zero(count);
  return Eigen::Map<const Eigen::VectorXd>(values, count);
}

bool anyNonZero(const double* values, int32_t count) {
  if (!values || count <= 0) return false;
  double largest = 0;
  // The absolute value lets negative entries count. A NaN never replaces largest, because std::max
  // keeps its first argument when the comparison is false.
  for (int32_t i = 0; i < count; ++i) largest = std::max(largest, std::fabs(values[i]));
  return largest > 0;
}

bool storeSampleDesign(ProblemArchiveInterface& archive, int32_t n, int32_t m, int32_t k, const SampleDesign& design,
                       const size_t* index) {
  return archive.store(copyOf(design.x, n), copyOf(design.f, m), copyOf(design.df, m), copyOf(design.c, k),
                       copyOf(design.dc, k), reinterpret_cast<uint64_t>(index));
}

}  // namespace

std::vector<int32_t> filter(int32_t n, int32_t m, int32_t k, const std::vector<SampleDesign>& sample,
                            const double* constraintsLower, const double* constraintsUpper, double constraintsTolerance,
                            int32_t selection, double filteringLevel) {
  if (sample.empty()) return {};
  std::vector<int32_t> result(sample.size(), -1);
  // Tags point into this vector, so it must not be resized while the archive is in use.
  std::vector<size_t> indices(sample.size());
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  std::vector<size_t> reported;
  bool hasUncertainties = false;
  // One nonzero uncertainty in one design switches the whole sample to the stochastic archive;
  // arrays of zeros count the same as null.
  for (const SampleDesign& design : sample) {
    if ((m > 0 && anyNonZero(design.df, m)) || (k > 0 && anyNonZero(design.dc, k))) {
      hasUncertainties = true;
      break;
    }
  }
  auto problem = std::make_shared<FilteringProblem>(n, m, k, constraintsLower, constraintsUpper, hasUncertainties,
                                                    &result, &reported);
  const EnumWrapper<OptimalSelectionEnum> selected(static_cast<OptimalSelectionEnum>(selection));
  std::unique_ptr<ProblemArchiveInterface> made;
  if (hasUncertainties) {
    made.reset(new ProblemArchiveStoch(problem, problem, constraintsTolerance, false, selected, filteringLevel, nullptr,
                                       nullptr));
  } else {
    made.reset(new ProblemArchiveSBO(problem, problem, ProblemArchiveSBO::NO_DOE, constraintsTolerance, selected,
                                     filteringLevel, nullptr, nullptr));
  }
  ProblemArchiveInterface& archive = *made;
  for (size_t i = 0; i < sample.size(); ++i) storeSampleDesign(archive, n, m, k, sample[i], &indices[i]);
  archive.deliverResults(-1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::vector<size_t> remaining;
  for (size_t i = 0; i < result.size(); ++i) {
    if (result[i] < 0) remaining.push_back(i);
  }
  // With five designs of which 0 and 3 were delivered first, this starts from {1, 2, 4}; if 2
  // comes next, {1, 4} go in again. Designs left when a round stores or delivers nothing keep
  // their -1.
  while (!remaining.empty()) {
    bool kept = false;
    // The store call stands left of || so that it runs for each remaining design; the other way
    // round, the first success would skip the rest.
    for (size_t i : remaining) kept = storeSampleDesign(archive, n, m, k, sample[i], &indices[i]) || kept;
    if (!kept) break;
    archive.deliverResults(-1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (reported.empty()) break;
    std::vector<size_t> next;
    for (size_t i : remaining) {
      if (result[i] < 0) next.push_back(i);
    }
    remaining.swap(next);
  }
  return result;
}

}  // namespace filtering
}  // namespace opt
}  // namespace qx
