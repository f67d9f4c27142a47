#pragma once
// The user-side layer for continuous solvers on a problem whose integer variables may only
// be evaluated at integral values: a relaxed point is answered from evaluations at integral
// points combined with weights. With at most the given number of integer variables the
// relaxation is smooth (the integer grid of IntRelaxationSupport: the cell stencil for
// generic responses, the linear stencil for linear ones); beyond it, rough (a first-order
// extension from the rounded point). Gradients are offered only for a kind of responses
// that are all linear. No state of its own beyond construction; evaluations use call-local
// buffers.

#include "opt/problem/IntRelaxationSupport.h"
#include "opt/problem/UserInterface.h"

#include <memory>
#include <vector>

namespace qx {
namespace opt {

class UserInterfaceIntWrapper : public UserInterface {
 public:
  UserInterfaceIntWrapper(std::shared_ptr<UserProblemInterface> problem,
                          std::shared_ptr<UserProgressInterface> progress, int32_t maxRelaxedIntegers,
                          double constraintsTolerance, OptimizationManagerInterface* manager, LoggerDataPtr loggerData,
                          int32_t querySize, const EnumWrapper<OptimalSelectionEnum>& selection, double selectionAngle);

  EnumWrapper<IntegerRelaxationTypeEnum> integerRelaxationType() override;
  void defineVariablesResolution(double* out) override;
  void defineVariablesTolerance(double* out) override;
  void defineObjectivesLinearity(int32_t* out) override;
  void defineConstraintsLinearity(int32_t* out) override;
  void evaluateObjectivesBatch(const double* points, double* out, int32_t n) override;
  void evaluateObjectives(const double* x, double* out) override;
  void evaluateObjectivesUncertaintyBatch(const double* points, double* out, int32_t n) override;
  void evaluateObjectivesUncertainty(const double* x, double* out) override;
  void evaluateConstraintsBatch(const double* points, double* out, int32_t n) override;
  void evaluateConstraints(const double* x, double* out) override;
  void evaluateConstraintsUncertaintyBatch(const double* points, double* out, int32_t n) override;
  void evaluateConstraintsUncertainty(const double* x, double* out) override;
  bool hasObjectivesGradients() override;
  void objectivesGradientsSparsity(const double* x, int32_t* count, int32_t* rows, int32_t* cols,
                                   double* values) override;
  bool hasConstraintsGradients() override;
  void constraintsGradientsSparsity(const double* x, int32_t* count, int32_t* rows, int32_t* cols,
                                    double* values) override;

  const std::shared_ptr<IntRelaxationSupport>& support() const { return support_; }

 private:
  void setupRelaxation(int32_t limit);
  void evaluateRelaxed(const double* points, double* out, int32_t n, bool objectives, bool values);
  void evaluateSmooth(const double* points, double* out, int32_t n, bool objectives, bool values);
  void evaluateRough(const double* points, double* out, int32_t n, bool objectives, bool values);
  // The base's evaluation of count points of the kind, in chunks of at most chunk.
  void evaluateBase(const std::vector<double>& points, std::vector<double>& values, size_t count, int32_t chunk,
                    bool objectives, bool isValues);

  bool objectivesGeneric_ = false;
  std::vector<int32_t> objectivesLinearity_;
  bool constraintsGeneric_ = false;
  std::vector<int32_t> constraintsLinearity_;
  std::shared_ptr<IntRelaxationSupport> support_;
};

}  // namespace opt
}  // namespace qx
