#pragma once
// The tensor approximator: a model of a sample on a full grid. The non-categorical inputs
// are split into axes, each modelled by a tensor factor, and every output of every
// categorical class (a block) is the contraction of its coefficient tensor with the
// factors' regressor vectors.
//
// Blocks: block b = class * blocksPerClass + output. The class of a point is a mixed-radix
// number over the categorical groups, the first group least significant; a group's levels
// are its admissible value combinations, sorted colexicographically (the last column most
// significant).
//
// Tensor layout: mode 0 fastest. A tensor held as a matrix has one column per index of
// mode 0 and one row per combination of the other modes.
//
// Only the grid structure, the training values on the grid, the factors, the groups and
// the regularization are stored; a load recomputes the coefficients. Evaluation changes
// nothing and keeps its working storage local, so any number of threads may evaluate one
// model at once; the results are the same bits on any number of workers.

#include "linalg/FNDArray.h"
#include "linalg/Matrix.h"
#include "tarn/bspline/CubicSplineRegressors.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/ta/TensorFactor.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

class TensorApproximator : public SomeFunction,
                           public StaticallySmoothableFunction,
                           public AlienableFunction,
                           public DissolvableFunction {
 public:
  struct DiscreteGroup {
    linalg::IndexVector inputs;
    linalg::Matrix levels;
  };

  TensorApproximator() = default;
  ~TensorApproximator() override = default;

  // Checks every invariant of an assembled model and computes its coefficients and
  // workspace bounds; WrongArgumentException naming the first broken one.
  static TensorApproximator* assemble(int64_t inputCount, int64_t outputCount, std::vector<linalg::IndexVector> axes,
                                      std::vector<linalg::FNDArray> trainingValues,
                                      std::vector<std::vector<std::shared_ptr<TensorFactor>>> factors,
                                      bool componentwise, bool separateSmoothedFactors,
                                      std::vector<DiscreteGroup> groups, linalg::Matrix regularization);

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return inputCount_; }
  int64_t sizeF() const override { return outputCount_; }
  // False, with NaN outputs and gradients, for a point of no categorical class; the
  // derivatives by categorical inputs are NaN.
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  // calc at a point with an infinite input and no NaN, or with finite inputs so far out
  // that the plain evaluation overflows to NaN: the limit of the model's continuation,
  // ±infinity for a non-zero slope at an infinite input.
  bool calcFarField(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                    GradientOutputOrder order) const;
  // At a point of finite inputs some of which lie beyond the far field, where the plain
  // evaluation overflows: the values f (when two or more lie beyond) and the derivatives
  // dfdx (either may be null) as the model's multilinear continuation in those inputs,
  // summed with a wide exponent range (the finite value or the infinity of the leading
  // products).
  void farProducts(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                   GradientOutputOrder order) const;
  // calc at a point with finite or NaN inputs; a value or derivative whose products of
  // finite regressors overflow on the way comes from their contraction rescaled, the
  // model's value there or the infinity it overflows to.
  bool calcAt(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
              GradientOutputOrder order) const;
  // The points of a batch through calc, the same bits at every point; the batch is spread
  // over the worker pool only when its estimated work pays for the split.
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override;
  bool calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                         int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                         GradientOutputOrder order) const override;
  // Writes the current record; GeneralAlgorithmError "Tensor approximator is in invalid
  // state" for a model without axes or blocks, before anything is written.
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;
  // An empty list of outputs: one copy of a one-output model; FeatureNotSupported for more
  // outputs. Any other list: nothing.
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const override;

  // A copy whose smoothable factors are smoothed on the training values by the factors in
  // [0, 1] (one row per output and one column per input when outputMajor, else the
  // transpose; a dimension of 1 shared), with its coefficients recomputed. Factors shared
  // by the blocks stay shared for smoothing common to all outputs and become one per
  // block otherwise. The model itself is not changed.
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const override;
  // Some factor carries a smoothing.
  bool isSmoothed() const override;
  // A copy (which keeps its factors' smoothing).
  SomeFunction* stripSmoothingInterface() const override { return clone(); }

  // The spectral factorizations of the spline factors, extents blocks x axes (block
  // first); entries of other factors are empty, and shared factors share one entry.
  using Factorizations = std::vector<std::vector<std::shared_ptr<BSpline::CubicSplineRegressors::FactorizationData>>>;

  // Rebuilds the coefficients from the training values; true on success. With a
  // regularization matrix and no smoothed factor, the regularized spline fit.
  virtual bool calculateCoefficients();
  // The regularized spline fit of every block: along each axis, the spline's smoothing fit
  // of weight max(regularization(b, a), the spline's base regularization) in its spectral
  // basis. Every factor must be a spline with an entry in the array; always true.
  virtual bool calculateRegularizedCoefficients(const Factorizations& factorizations);
  void buildFactorizations(Factorizations& factorizations) const;

  // The spectral transforms of a block over an array with an entry for every axis (P_a:
  // row k is sigma_k times column k of U_a transposed for k < t_a, zero beyond). The work
  // vector is grown to twice spectralWorkspaceSize when shorter (or strided) and reused.
  // z = (P_0 x ... x P_{d-1}) y for grid values y (mode 0 fastest); returns the shape
  // (r_0, ..., r_{d-1}). z must hold spectralCoefficientCount elements.
  linalg::IndexVector projectOnFactorizations(int64_t block, const Factorizations& factorizations,
                                              const linalg::Vector& y, linalg::Vector& z, linalg::Vector& work) const;
  // y = (P_0' x ... x P_{d-1}') c, the transpose of the projection; returns the grid shape.
  linalg::IndexVector expandFromFactorizations(int64_t block, const Factorizations& factorizations,
                                               const linalg::Vector& c, linalg::Vector& y, linalg::Vector& work) const;
  // x (a contiguous spectral tensor) times the Kronecker product of the per-axis squared
  // sigma vectors, in place.
  void scaleBySquaredSigma(int64_t block, const Factorizations& factorizations, linalg::Vector& x,
                           linalg::Vector& work) const;
  // The first r_a elements of temporary (grown when shorter): sigma_k^2 for k < t_a, 0 beyond.
  static linalg::Vector squaredSigmaVector(int64_t block, int64_t axis, const Factorizations& factorizations,
                                           linalg::Vector& temporary);
  // r_0 x ... x r_{d-1} of the block (1 without axes), and the product of max(n_a, r_a).
  int64_t spectralCoefficientCount(int64_t block, const Factorizations& factorizations) const;
  int64_t spectralWorkspaceSize(int64_t block, const Factorizations& factorizations) const;
  // Rounds the coefficients to single precision now and after each recomputation.
  void setSinglePrecision(bool on);
  bool singlePrecision() const { return singlePrecision_; }

  // The class index of a point, or the class count when some group has no matching level.
  int64_t findDiscreteBlockIndex(const double* x, int64_t incX) const;
  int64_t classCount() const;
  // A model with axes and blocks whose factor table matches them.
  bool isConsistent() const;

  const std::vector<linalg::IndexVector>& factorInputs() const { return factorInputs_; }
  const std::vector<linalg::Matrix>& coefficients() const { return coefficients_; }
  const std::vector<linalg::FNDArray>& trainingValues() const { return trainingValues_; }
  const TensorFactor& factor(int64_t axis, int64_t block) const { return *factors_[factorSlot(axis, block)]; }
  std::shared_ptr<const TensorFactor> sharedFactor(int64_t axis, int64_t block) const {
    return factors_[factorSlot(axis, block)];
  }
  const std::vector<DiscreteGroup>& discreteGroups() const { return discreteGroups_; }
  const linalg::Matrix& regularization() const { return regularization_; }
  bool componentwise() const { return componentwise_; }
  bool separateSmoothedFactors() const { return separateSmoothedFactors_; }
  int64_t blocksPerClass() const { return blocksPerClass_; }
  int64_t maxRegressorsCount() const { return maxRegressorsCount_; }
  int64_t maxIntermediateSize() const { return maxIntermediateSize_; }
  int64_t maxFactorInputs() const { return maxFactorInputs_; }

  static SomeFunction* loadVersionXX(vex::qx::IFile* file, int version);

  // Generated code. The loops over the active regressors of each axis in the C99 routine.
  struct AxisLoopInfo {
    int64_t minActiveCount = 0;
    int64_t maxActiveCount = 0;
    // The distance between consecutive regressors of the axis in every block's
    // coefficients, -1 when the blocks differ.
    int64_t leadingDimension = 0;
    bool dense = true;
    bool fixedTripCount = false;
  };
  // The derivative terms of an axis: term t is the derivative by model input inputs[t],
  // of the axis at position localPositions[t], or of a lower axis (-1).
  struct DerivativeTerms {
    std::vector<int64_t> localPositions;
    std::vector<int64_t> inputs;
  };
  std::vector<AxisLoopInfo> collectAxisLoopInfo() const;
  void collectDerivativeTerms(std::vector<DerivativeTerms>& terms, std::set<int64_t>& inputsOutsideAxes) const;
  void writeContractionHRF(std::ostream& s, bool withGradient, const std::vector<AxisLoopInfo>& info) const;
  bool hasBlockSpecificFactors() const;
  // The coefficients of a block row by row, one zero added to an odd count.
  linalg::Vector coefficientData(int64_t block) const;
  std::string alphaCellReference(int64_t block, const char* classText) const;
  std::string approximatorCellReference(int64_t blockInClass, int64_t axis, const char* classText) const;
  // Beyond this distance the factors are evaluated through their far field: a probe point
  // no farther out, then the continuation from it.
  static constexpr double kFarField = 0x1p600;
  // The routine of the model at points without infinite inputs; writeHRF's routine answers
  // infinite ones through it, the C# class's Calc likewise through the method of
  // exportCalcAt.
  std::string writeCalcAtHRF(HRFWriter& writer) const;
  // The routine that finds the categorical class of a point (C99: the class count for a
  // point of no class; Octave: -1).
  std::string writeFindDiscreteBlockIndexToHRF(HRFWriter& writer) const;
  // The same routine for any groups of categorical inputs of a point of sizeX inputs, with
  // their sorted level rows: the C99 result argument is named output, its comment on a point of no class is
  // invalidComment.
  static std::string writeClassSearchHRF(const std::vector<DiscreteGroup>& groups, int64_t sizeX, int64_t classCount,
                                         const std::string& description, const std::string& output,
                                         const std::string& invalidComment, HRFWriter& writer);
  // The C99 predicate: the point's values at inputs come before a row in colexicographic
  // order.
  static std::string generateLessSubvectorPredicateFunction(const linalg::IndexVector& inputs, HRFWriter& writer);
  // The C# class: the methods of the factors, Calc (one method per categorical class with
  // the dispatch on the point's categorical values) and CalcAE (no estimate).
  // NotImplementedException "The model supports export to C# only." for another language.
  void exportModel(AlienCodeGenerator& generator) const override;
  // The C# contraction of one block writing output `output`.
  void writeContractionCS(std::ostream& s, bool withGradient, const std::vector<int64_t>& ld, const std::string& A,
                          int64_t output, const std::vector<AxisLoopInfo>& info) const;

 protected:
  void updateWorkspaceSizes();
  // The estimated work of evaluating one point, in products of the contraction.
  int64_t pointWork(bool gradient) const;
  // The checks of assemble, as the text of the first broken invariant (empty when none).
  std::string invariantViolation() const;
  void roundCoefficientsToSinglePrecision();
  // A copy of the training values of a block, and the coefficients of a block appended from
  // its fitted tensor (one row per combination of the later axes' regressors).
  linalg::FNDArray blockValues(int64_t block) const;
  void appendCoefficients(const linalg::FNDArray& fitted);
  void smoothFactorsPerBlock(const linalg::Matrix& factors, bool outputMajor);
  void smoothSharedFactors(const linalg::Matrix& factors, bool outputMajor);
  // Smooths the factor of axis a in block b by the smoothing row s (one element, or one
  // per model input) on the values v (one row per grid point of the axis).
  void smoothFactor(int64_t axis, int64_t block, const linalg::Vector& s, linalg::Matrix& v);
  std::size_t factorSlot(int64_t axis, int64_t block) const {
    return static_cast<std::size_t>(axis * blockCount_ + block);
  }
  bool ownFactorsPerBlock() const { return componentwise_ || separateSmoothedFactors_; }

  bool singlePrecision_ = false;
  std::vector<linalg::IndexVector> factorInputs_;
  std::vector<linalg::Matrix> coefficients_;
  // factors_[a * blockCount_ + b]: the factor of axis a in block b.
  std::vector<std::shared_ptr<TensorFactor>> factors_;
  int64_t blockCount_ = 0;
  int64_t inputCount_ = 0;
  int64_t outputCount_ = 0;
  std::vector<linalg::FNDArray> trainingValues_;
  bool componentwise_ = true;
  bool separateSmoothedFactors_ = false;
  int64_t maxRegressorsCount_ = 0;
  int64_t maxIntermediateSize_ = 0;
  int64_t maxFactorInputs_ = 0;
  int64_t blocksPerClass_ = 0;
  // The compact interface of each factor (null for others), in the order of factors_.
  std::vector<const CompactTensorFactor*> compactFactors_;
  // The largest product over the axes of a block's window bounds: the room evaluation
  // needs for a block's active coefficients.
  int64_t activeBound_ = 0;
  std::vector<DiscreteGroup> discreteGroups_;
  linalg::Matrix regularization_;
};

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
