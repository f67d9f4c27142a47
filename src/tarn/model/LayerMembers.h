#pragma once
// The members a wrapping model function declares: the operations of SomeFunction it
// overrides, and those it carries behind the capability layers of its wrapper stack
// (tarn/common/layers/FunctionWrappers.h). One macro per group of operations, so that every
// wrapping class declares a group alike (the one-line members isSmoothed and exportModel are
// written out). A class names, in its public section, the groups it implements itself; the
// groups it answers with its inner model's operations come from layer::InnerModelForwarding,
// for the classes that derive from it. The layer members are plain, never virtual: the
// layers forward to them.

#include "tarn/model/FunctionInterfaces.h"

// The operations of SomeFunction that every wrapping class overrides: its variables and
// sizes, evaluation at a point and in batches, storage, copy and the readable form.
#define QV_LAYER_FUNCTION_OVERRIDES                                                                               \
  ::qv::k4core::model::SomeFunction::VariableInfo variableInfo(                                                   \
      ::qv::k4core::model::SomeFunction::VariableCausality causality, int64_t index) const override;              \
  int64_t sizeX() const override;                                                                                 \
  int64_t sizeF() const override;                                                                                 \
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,                 \
            ::qv::k4core::model::GradientOutputOrder order) const override;                                       \
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF, int64_t incF) \
      const override;                                                                                             \
  bool calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,       \
                         int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,                                 \
                         ::qv::k4core::model::GradientOutputOrder order) const override;                          \
  void save(::vex::qx::IFile* stream) const override;                                                             \
  ::qv::k4core::model::SomeFunction* clone() const override;                                                      \
  std::string writeHRF(::qv::k4core::model::HRFWriter& writer) const override;

// Smoothing: a smoothed copy and the copy without the smoothing interface.
#define QV_LAYER_SMOOTHING_MEMBERS                                                                                    \
  ::qv::k4core::model::SomeFunction* createSmoothClone(const ::qv::k4core::linalg::Matrix& factors, bool outputMajor) \
      const;                                                                                                          \
  ::qv::k4core::model::SomeFunction* stripSmoothingInterface() const;

// Second derivatives.
#define QV_LAYER_HESSIAN_MEMBERS                                                                         \
  void calculateHessian(::qv::k4core::model::HessianCalculationMode mode, const double* x, int64_t incx, \
                        double* hessian, int64_t blockStride, int64_t rowStride) const;                  \
  int getHessianProperties() const;

// The one error predictor at a point, and the copy without error prediction.
#define QV_LAYER_ERROR_PREDICTION_MEMBERS                                                                   \
  void errorPrediction(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients, \
                       int64_t ldGradients, ::qv::k4core::model::GradientOutputOrder order) const;          \
  ::qv::k4core::model::SomeFunction* removeErrorPrediction() const;

// The error predictor's batches of estimates and of their gradients (the layer falls back
// to point calls for a class without them).
#define QV_LAYER_ERROR_PREDICTION_BATCH_MEMBERS                                                                     \
  void errorPredictionBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors, int64_t ldE, \
                            int64_t incE) const;                                                                    \
  void errorPredictionGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors,      \
                                    int64_t ldE, int64_t incE, double* gradients, int64_t ldD, int64_t ldGradients, \
                                    ::qv::k4core::model::GradientOutputOrder order) const;

// The description of the error predictor.
#define QV_LAYER_ERROR_PREDICTOR_INFO_MEMBERS           \
  const std::string& errorPredictorName() const;        \
  const std::string& errorPredictorDescription() const; \
  int errorPredictorFlags() const;

// Tunable parameters and their Jacobian.
#define QV_LAYER_TUNABLE_PARAMETERS_MEMBERS                                                     \
  int64_t tunableParametersCount() const;                                                       \
  void readAllParameters(double* destination, int64_t increment) const;                         \
  void writeAllParameters(const double* source, int64_t increment);                             \
  void calculateParametersJacobian(                                                             \
      const double* x, int64_t incx, ::qv::k4core::linalg::SparseBlockMatrixCallback& jacobian, \
      ::qv::k4core::model::GradientOutputOrder order, const double* outputs, int64_t incOutputs) const;

// Decomposition into models of output groups.
#define QV_LAYER_DECOMPOSITION_MEMBERS                                                   \
  std::vector<std::shared_ptr<::qv::k4core::model::SomeFunction>> decomposeModelOutputs( \
      const std::vector<int64_t>& outputs, bool grouped) const;

// The class probabilities' sizes and encodings.
#define QV_LAYER_PROBABILITY_SIZES_MEMBERS \
  int64_t sizeP(int64_t output) const;     \
  int64_t totalSizeP() const;              \
  std::map<int64_t, std::string> getOutputEncoding(int64_t output) const;

// The class probabilities of one output or of all: the class defines the form that takes
// allOutputs, the two forms of the probabilistic interface call it.
#define QV_LAYER_PROBABILITY_MEMBERS                                                                                  \
  void estimateProbabilities(bool allOutputs, int64_t output, const double* x, int64_t incx, double* p, int64_t incp, \
                             double* dp, int64_t lddp, ::qv::k4core::model::GradientOutputOrder order) const;         \
  void estimateProbabilities(int64_t output, const double* x, int64_t incx, double* p, int64_t incp, double* dp,      \
                             int64_t lddp, ::qv::k4core::model::GradientOutputOrder order) const {                    \
    estimateProbabilities(false, output, x, incx, p, incp, dp, lddp, order);                                          \
  }                                                                                                                   \
  void estimateProbabilities(const double* x, int64_t incx, double* p, int64_t incp, double* dp, int64_t lddp,        \
                             ::qv::k4core::model::GradientOutputOrder order) const {                                  \
    estimateProbabilities(true, 0, x, incx, p, incp, dp, lddp, order);                                                \
  }

// The training samples the model holds.
#define QV_LAYER_TRAINING_SAMPLE_MEMBERS \
  uint64_t trainingSamplesCount() const; \
  uint32_t trainingSampleFlags() const;  \
  ::qv::k4core::model::Sample trainingSampleData(uint64_t index) const;
