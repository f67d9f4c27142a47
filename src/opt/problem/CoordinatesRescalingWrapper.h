#pragma once
// A problem wrapper that presents a badly proportioned design box in rescaled internal
// coordinates: points from the solver are mapped to user coordinates (u = clamp(x·s)) before
// the problem sees them, coordinates handed out (bounds, guesses, resolutions, levels,
// reported designs) are mapped to internal ones (x = u / s), gradient values are scaled by
// the column's factor. Integer variables keep the factor 1 and get integral bounds; the
// responses of integer problems can be declared expensive by linearity.
//
// Concurrency: fixed at construction except the gradient column records, one per kind for
// the whole wrapper, written under its lock by the first pattern query and read by every
// thread afterwards; batch evaluations use scratch space of their own.

#include "opt/problem/ProblemWrapper.h"

#include "opt/common/SharedMutex.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qx {
namespace opt {

class CoordinatesRescalingWrapper : public ProblemWrapper, public UserProgressInterface {
 public:
  CoordinatesRescalingWrapper(double maxRatio, std::shared_ptr<UserProblemInterface> problem,
                              std::shared_ptr<UserProgressInterface> progress, bool linearExpensive,
                              bool quadraticExpensive, bool genericExpensive);

  bool rescaled() const { return rescaled_; }
  double lengthScale() const { return lengthScale_; }
  const std::vector<double>& scales() const { return scales_; }
  // To user coordinates: true when no coordinate had to be clamped.
  bool toUser(const double* internal, double* user) const;
  void toInternal(const double* user, double* internal) const;
  // The same mappings in place; toUserScale keeps a NaN coordinate NaN (and answers false).
  bool toUserScale(double* x) const;
  void toInternalScale(double* x) const { toInternal(x, x); }

  int32_t variablesCount() override { return n_; }
  void defineVariablesTypes(int32_t* types) override;
  bool isIntegerRelaxed() override { return nativeRelaxation_; }
  void defineVariablesResolution(double* resolution) override;
  void defineVariablesTolerance(double* tolerance) override;
  void defineBounds(double* lower, double* upper) override;
  bool defineInitialGuess(double* x) override;
  unsigned defineInitialGuesses(double* x, double* f, double* c) override;
  void defineSteppedLevels(int32_t variable, double* levels) override;

  void defineObjectivesLinearity(int32_t* l) override;
  void defineObjectivesCosts(int32_t* c) override;
  void defineConstraintsLinearity(int32_t* l) override;
  void defineConstraintsCosts(int32_t* c) override;

  // Reported designs in user coordinates.
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override;
  bool watch(bool flag = false, bool force = false) override;

 protected:
  // At the point in user coordinates; gradient values scaled by their columns' factors.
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
  struct ColumnRecord {
    bool known = false;
    std::vector<int32_t> columns;
  };
  bool mapToUser(const double* internal, double* user, bool keepNaN) const;
  std::vector<double> userPoint(const double* x) const;
  std::vector<double> userPoints(const double* x, const int32_t* xOffsets, int32_t count,
                                 std::vector<int32_t>& offsets) const;
  void adjustCosts(int32_t* costs, const std::vector<int32_t>& linearity) const;

  double maxRatio_;
  std::shared_ptr<UserProgressInterface> progress_;
  bool linearExpensive_, quadraticExpensive_, genericExpensive_;
  bool nativeRelaxation_ = false;
  bool hasIntegers_ = false;
  bool rescaled_ = false;
  double lengthScale_ = -1;
  int32_t n_ = 0;
  std::vector<double> scales_;
  std::vector<double> lowerBounds_, upperBounds_;
  std::vector<int32_t> variablesTypes_, objectivesLinearity_, constraintsLinearity_;
  ColumnRecord objectiveColumns_, constraintColumns_;  // guarded by columnsMutex_
  mutable qx::opt::SharedMutex columnsMutex_;
};

}  // namespace opt
}  // namespace qx
