#pragma once
// A problem wrapper that recovers evaluations refused because an integer variable is not
// integral or a stepped variable is off its levels (the generic cache's point check): when
// every requested response is linear, the responses are evaluated at a nearby valid design
// and extended linearly to the requested one, one more evaluation per discrete variable.
// Otherwise the refusal is logged and passed on. The description (variable count, bounds,
// response counts) is answered from copies taken at construction; every other query is
// forwarded. No locks: the members are read-only after construction.

#include "opt/common/Logger.h"
#include "opt/problem/CacheExceptions.h"
#include "opt/problem/ProblemWrapper.h"
#include "opt/problem/SteppedSupport.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qx {
namespace opt {

class UserCachedWatcher : public ProblemWrapper {
 public:
  UserCachedWatcher(std::shared_ptr<UserProblemInterface> problem, LoggerPtr logger, LoggerDataPtr loggerData);

  int32_t variablesCount() override { return variablesCount_; }
  void defineBounds(double* lower, double* upper) override;
  int32_t objectivesCount() override { return int32_t(objectives_.linear.size()); }
  int32_t constraintsCount() override { return int32_t(constraints_.linear.size()); }

  // A design whose discrete coordinates are valid near x, and the step of each discrete
  // variable (stepped ones first): the next level up, or down from the top level; +1 for an
  // integer, or −1 when +1 would leave the box.
  std::pair<std::vector<double>, std::vector<double>> roundedDesign(const double* x) const;
  // The responses of the kind at x by linear extension from the rounded design.
  void recoverAt(bool objectives, const double* x, double* out, const SampleIteratorPtr& sample);

 protected:
  // The wrapped problem's evaluations; a refusal for a discrete coordinate is recovered
  // when every requested response is linear.
  bool evaluateKindUncertainty(bool objectives, const double* x, double* out, const int32_t* mask) override;
  void evaluateKindRepeated(bool objectives, const double* x, double* out, const int32_t* outOffsets,
                            SampleIteratorPtr sample, int32_t count, const int32_t* mask) override;
  void evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                         const int32_t* outOffsets, int32_t count, const int32_t* mask,
                         SampleIteratorPtr sample) override;
  void evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                    SampleIteratorPtr sample) override;
  void evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                             double* values, const int32_t* mask, SampleIteratorPtr sample) override;

 private:
  struct Kind {
    std::vector<int32_t> linear;  // 1 for a linear response
    std::vector<int32_t> linearList, otherList;
  };
  const Kind& kind(bool objectives) const { return objectives ? objectives_ : constraints_; }
  bool recoverable(bool objectives, const void* x, const int32_t* mask) const;
  // The discrete variables in step order: stepped ones, then integers.
  std::vector<int32_t> discreteVariables() const;
  template <class Call, class Recover>
  void guarded(bool objectives, const void* x, const int32_t* mask, Call call, Recover recover);

  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  int32_t variablesCount_;
  std::vector<double> lowerBounds_, upperBounds_;
  std::vector<int32_t> integerVariables_;
  std::shared_ptr<SteppedSupport> steppedSupport_;
  bool hasDiscreteVariables_;
  Kind objectives_, constraints_;
};

}  // namespace opt
}  // namespace qx
