#pragma once
// A model whose outputs are an affine map of d explanatory variables that an inner model
// predicts: the explanatory values are clipped to bounds and corrected, group of
// constraints by group, towards the linear equations leftSide z = rightSide, moving only
// the variables each constraint's update row names. Immutable after construction; the
// matrices are shared by every design derived from it.

#include "linalg/Matrix.h"
#include "linalg/SparseMatrix.h"
#include "linalg/Vector.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/SomeFunction.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class AlienCodeGenerator;

class ConstrainedLinearDesign : public SomeFunction, public GeneralSomeFunctionParameters, public DissolvableFunction {
 public:
  // One set of linear constraints over the explanatory variables.
  struct Constraints {
    linalg::SparseMatrix leftSide;         // m x d
    linalg::SparseMatrix update;           // m x d: the variables each constraint may move
    linalg::Vector rightSide;              // m
    linalg::Vector convergenceThresholds;  // m: largest residual that counts as satisfied
    linalg::SparseMatrix squaredCoupling;  // d x d: squares of update^T leftSide
  };

  // A new design over explanatoryModel (owned by the caller), or null when the arguments
  // ask for nothing beyond the explanatory model itself. explanatoryVariables is n x (d+1)
  // (coefficients, then the constant term) or empty; explanatoryVariablesClip is 2 x d
  // (lower, upper) or empty; the constraints are m x d, m, m x d and m, or all empty.
  // Rejections raise WrongArgumentException (NullPointerException for a null model).
  static SomeFunction* create(const std::shared_ptr<SomeFunction>& explanatoryModel,
                              const linalg::Matrix& explanatoryVariables,
                              const linalg::Matrix& explanatoryVariablesClip, const linalg::Matrix& constraintsLeftSide,
                              const linalg::Vector& constraintsRightSide, const linalg::Matrix& constraintsUpdate,
                              const linalg::Vector& convergenceThresholds);
  // A design over innerModel sharing every other part with templateModel; innerModel must
  // have the inputs and outputs of the template's explanatory model.
  static SomeFunction* create(const std::shared_ptr<SomeFunction>& innerModel,
                              const ConstrainedLinearDesign* templateModel);

  // Reads the record behind the object header (one layout; version takes no part). A record
  // whose parts do not fit together is refused with IOStreamError.
  static SomeFunction* loadVersionX(vex::qx::IFile* file, int version);

  // Takes the validated parts; builds the constraint groups when none are given and the
  // squared couplings when they are missing.
  ConstrainedLinearDesign(std::shared_ptr<SomeFunction> explanatoryModel, linalg::SparseMatrix outputMatrix,
                          linalg::Vector outputOffset, linalg::Matrix explanatoryBounds, Constraints constraints,
                          std::vector<Constraints> constraintGroups);

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override;
  int64_t sizeF() const override;
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  // The explanatory values of blocks of points through the explanatory model's batch, then
  // each point as calc does it (the same bits).
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override;
  void save(vex::qx::IFile* stream) const override;
  SomeFunction* clone() const override;
  // The evaluation routine in C99 (values, gradients, and accuracy estimates where the
  // design offers them) or Octave (values).
  std::string writeHRF(HRFWriter& writer) const override;
  // The design as a C# class beside the class of its explanatory model, which must be
  // exportable; served through the export layer, which the design carries when its
  // explanatory model offers C# export.
  void exportModel(AlienCodeGenerator& generator) const;

  // Models of the listed outputs (all in one with grouped set, else one per output), each
  // over the explanatory variables and constraints those outputs need.
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const override;
  // The explanatory model's published parameters with the constraints, the explanatory
  // bounds and the output map of the design.
  std::unique_ptr<GeneralModelParameters> createParametersCollection() const override;

  // A design whose explanatory bounds come from bounds on its outputs (each empty or of n
  // entries): an output a z_j + b with a single coefficient bounds z_j by (lo - b) / a and
  // (hi - b) / a; the other outputs bound nothing.
  SomeFunction* clipOutputs(const linalg::Vector& lower, const linalg::Vector& upper) const;

  // The design rebuilt over model, which must have the inputs and outputs of the
  // explanatory model; owned by the caller.
  SomeFunction* replaceModel(const std::shared_ptr<SomeFunction>& model) const;

  // Accuracy estimates of the n outputs at x and, when gradients is given, their n x s
  // derivatives in the layout of order; served through the error-predictor layer, which
  // the design carries when its explanatory model has a single error predictor.
  void errorPrediction(const double* x, int64_t incX, double* errors, int64_t incErrors, double* gradients,
                       int64_t ldGradients, GradientOutputOrder order) const;
  const std::string& errorPredictorName() const;
  const std::string& errorPredictorDescription() const;
  int errorPredictorFlags() const;
  // The design over the explanatory model without its error prediction (the same model
  // when it cannot drop it); owned by the caller.
  SomeFunction* removeErrorPrediction() const;

  // Smoothing, served through the smoothing layer, which the design carries when its
  // explanatory model is smoothable: factors per output are turned into factors per
  // explanatory variable; null when the explanatory model declines.
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const;
  bool isSmoothed() const;
  SomeFunction* stripSmoothingInterface() const;

  // The text of constant + multiplier * sum of terms over the elements name[index] in
  // generated C and Octave code (offset added to every index), and in C# (suffix after
  // every element, literals by the generator): no blanks, signs folded, unit factors and
  // zero terms left out; "0." (or the generator's zero) when nothing remains.
  static std::string linearExpressionText(const linalg::SparseVector& terms, const std::string& name, int64_t offset,
                                          double constant, double multiplier);
  static std::string linearExpressionCSharpText(const AlienCodeGenerator& generator, const linalg::SparseVector& terms,
                                                const std::string& name, const std::string& suffix, double constant,
                                                double multiplier);

  // The next group of constraints usable at the explanatory values z (d of them): the
  // group's rows that read no NaN or infinite value, a group without such rows passed
  // over. position starts at 0; false when no group is left.
  bool nextConstraintGroup(const double* z, linalg::SparseMatrix& leftSide, linalg::SparseMatrix& update,
                           linalg::Vector& rightSide, linalg::Vector& thresholds, linalg::SparseMatrix* squaredCoupling,
                           int64_t& position) const;

  const std::shared_ptr<SomeFunction>& explanatoryModel() const { return explanatoryModel_; }
  const linalg::SparseMatrix& outputMatrix() const { return outputMatrix_; }
  const linalg::Vector& outputOffset() const { return outputOffset_; }
  const linalg::Matrix& explanatoryBounds() const { return explanatoryBounds_; }
  const Constraints& constraints() const { return constraints_; }
  const std::vector<Constraints>& constraintGroups() const { return constraintGroups_; }

  // Clamps the finite values of z into [lower, upper] (no bounds when lower is null),
  // zeroing the rows of G (d x s, may be empty) of the values that changed; true when any
  // did.
  static bool clipExplanatoryVariables(const double* lower, const double* upper, int64_t d, double* z,
                                       linalg::Matrix& G);
  // One correction step of a group: moves z along U^T r, with the step factor alpha
  // shrunk until the residual norm falls to 0.999 of its start (10 attempts). r is the
  // residual b - A z, updated with z. True when a value of z moved.
  static bool constraintsCorrectionStep(linalg::Vector& r, linalg::Vector& w, double* z, const linalg::SparseMatrix& A,
                                        const linalg::SparseMatrix& U, const linalg::Vector& t, double& alpha);

  // The parts of calc that the batch runs after correcting four points at a time as far as
  // they go together: the correction of correctExplanatoryValues (without gradients) from
  // the group at position on, and the outputs of corrected explanatory values.
  void finishCorrection(double* z, std::size_t position) const;
  void outputsOf(const double* z, double* f, int64_t incF) const;

 private:
  // Clips z (d values) and corrects it group by group, G (d x s, or empty) with it.
  void correctExplanatoryValues(double* z, linalg::Matrix& G) const;
  // The group-by-group correction from the group at position on.
  void correctGroups(double* z, linalg::Matrix& G, std::size_t position) const;
  // The outputs of z and, when dfdx is given, their gradient from G.
  void mapToOutputs(const double* z, const linalg::Matrix& G, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                    GradientOutputOrder order) const;

  // Parts of the generated code: the C99 clipping and accuracy routines, the statements
  // that switch off the constraints of a group reading a non-finite value, and the C#
  // methods.
  std::string exportClipExplanatoryVariablesC99(HRFWriter& writer) const;
  std::string exportAccuracyEvaluationC99(HRFWriter& writer, const std::string& innerName,
                                          const std::string& clipName) const;
  static void collectActiveConstraintsC99(std::ostream& body, const std::string& indent, const std::string& activeName,
                                          const Constraints& group);
  std::string exportMarkActiveConstraintsCSharp(AlienCodeGenerator& generator, std::size_t group) const;
  std::string exportEvaluationCSharp(AlienCodeGenerator& generator, const std::string& explanatoryClass,
                                     const std::string& clipName, const std::vector<std::string>& markNames) const;
  std::string exportAccuracyEvaluationCSharp(AlienCodeGenerator& generator, const std::string& explanatoryClass,
                                             const std::string& clipName,
                                             const std::vector<std::string>& markNames) const;

  void buildConstraintGroups();
  void completeSquaredCouplings();

  std::shared_ptr<SomeFunction> explanatoryModel_;
  linalg::SparseMatrix outputMatrix_;
  linalg::Vector outputOffset_;
  linalg::Matrix explanatoryBounds_;
  Constraints constraints_;
  std::vector<Constraints> constraintGroups_;
};

// The design over explanatoryModel with the given parts, wrapped as the explanatory model
// calls for; owned by the caller.
SomeFunction* makeConstrainedLinearDesign(std::shared_ptr<SomeFunction> explanatoryModel,
                                          const linalg::SparseMatrix& outputMatrix, const linalg::Vector& outputOffset,
                                          const linalg::Matrix& explanatoryBounds,
                                          const ConstrainedLinearDesign::Constraints& constraints,
                                          const std::vector<ConstrainedLinearDesign::Constraints>& constraintGroups);

}  // namespace model
}  // namespace k4core
}  // namespace qv
