#pragma once
// Test models for the wrapper stacks: FakeModel<Caps> offers exactly the optional
// interfaces named by the bits of Caps, records the calls that reach it, and computes
// values with known closed forms, so that forwarding, lifetime and capability rules can be
// checked over every stack instead of test by test.
//
// Inputs 3, outputs 2, parameters p = (p0, p1):
//   f0 = p0 x0 + x1,  f1 = x0 x1 + p1 + x2.

#include "core/RawIO.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ObjectHeader.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

enum Capability : unsigned {
  kSmooth = 1,
  kHessian = 2,
  kErrors = 4,
  kTunable = 8,
  kAlien = 16,
  kDissolve = 32,
  kProbabilities = 64,
  kAll = 127,
};

// What reached the fake models, shared by a model and the copies it makes.
struct FakeLog {
  int calcCalls = 0;
  int smoothCalls = 0;
  int hessianCalls = 0;
  int predictorCalls = 0;
  int jacobianCalls = 0;
  int exportCalls = 0;
  int probabilityCalls = 0;
  int lastProbabilitySlot = -1;
  int64_t lastProbabilityOutput = -1;
  std::vector<int64_t> lastDecomposeOutputs;
  bool lastDecomposeGrouped = false;
  const AlienCodeGenerator* lastGenerator = nullptr;
  int alive = 0;
};

// Settings of a fake model that tests change.
struct FakeSettings {
  uint64_t predictors = 1;
  int predictorFlags = ErrorPredictorInfo::kPerOutputEstimates;
  bool smoothed = false;
  // The copy without error prediction (or the smoothed copy) is null.
  bool refuseCopies = false;
  // What sizeX answers (the values read three inputs whatever it says).
  int64_t inputs = 3;
};

// The stored record of a fake model: the capability bits and the two parameters. Tests that
// load fake models register loadFakeModel under this signature.
inline constexpr char kFakeModelSignature[] = "{F0220000-0000-4000-8000-0000000000FA}";

class FakePredictor : public SomeErrorPredictor, public ErrorPredictorInfo {
 public:
  FakePredictor(std::shared_ptr<FakeLog> log, int flags) : log_(std::move(log)), flags_(flags) {}
  const ErrorPredictorInfo& info() const override { return *this; }
  int64_t sizeX() const override { return 3; }
  int64_t sizeF() const override { return (flags_ & kPerOutputEstimates) ? 2 : 1; }
  // Estimates 0.5 (k + 1); every gradient entry 7.
  void calc(const double*, int64_t, double* errors, int64_t incErrors, double* gradients, int64_t ldGradients,
            GradientOutputOrder order) const override {
    ++log_->predictorCalls;
    const int64_t n = sizeF();
    if (errors)
      for (int64_t k = 0; k < n; ++k) errors[k * incErrors] = 0.5 * static_cast<double>(k + 1);
    if (gradients) {
      const int64_t rows = order == GradientFMajor ? n : 3;
      const int64_t cols = order == GradientFMajor ? 3 : n;
      for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) gradients[r * ldGradients + c] = 7.0;
    }
  }
  const std::string& name() const override { return name_; }
  const std::string& description() const override { return description_; }
  int flags() const override { return flags_; }

 private:
  std::shared_ptr<FakeLog> log_;
  int flags_;
  std::string name_ = "fake predictor";
  std::string description_ = "constant estimates of the fake model";
};

template <unsigned K>
struct NoInterface {};

template <bool On, class I, unsigned K>
using MaybeInterface = std::conditional_t<On, I, NoInterface<K>>;

// Its members are compiled once, for every Caps, a quarter of the sets per unit in
// FakeModels<k>_support.cpp (from FakeModelsImpl.h); test files see only the declarations
// and link the tarn_common_layers_support objects.
template <unsigned Caps>
class FakeModel : public SomeFunction,
                  public MaybeInterface<(Caps & kSmooth) != 0, StaticallySmoothableFunction, kSmooth>,
                  public MaybeInterface<(Caps & kHessian) != 0, SomeFunctionHessian, kHessian>,
                  public MaybeInterface<(Caps & kErrors) != 0, SomeFunctionWithErrorPrediction, kErrors>,
                  public MaybeInterface<(Caps & kTunable) != 0, SomeFunctionTunableParameters, kTunable>,
                  public MaybeInterface<(Caps & kAlien) != 0, AlienableFunction, kAlien>,
                  public MaybeInterface<(Caps & kDissolve) != 0, DissolvableFunction, kDissolve>,
                  public MaybeInterface<(Caps & kProbabilities) != 0, ProbabilisticFunction, kProbabilities> {
 public:
  explicit FakeModel(std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>(), FakeSettings settings = {},
                     std::vector<double> params = {2.0, 3.0});
  ~FakeModel() override;

  FakeLog& log() const { return *log_; }

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override;
  int64_t sizeF() const override;
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* stream) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter&) const override;

  // Smoothing: the smoothed copy says so.
  SomeFunction* createSmoothClone(const linalg::Matrix&, bool) const;
  bool isSmoothed() const;
  SomeFunction* stripSmoothingInterface() const;

  // Hessian: element (r, c) of block i is 100 i + 10 r + c, whatever the mode.
  void calculateHessian(HessianCalculationMode, const double*, int64_t, double* h, int64_t blockStride,
                        int64_t rowStride) const;
  int getHessianProperties() const;

  uint64_t size() const;
  const SomeErrorPredictor& getErrorPredictor(uint64_t index) const;
  SomeFunction* removeErrorPrediction() const;

  int64_t tunableParametersCount() const;
  void readAllParameters(double* destination, int64_t increment) const;
  void writeAllParameters(const double* source, int64_t increment);
  // The derivatives by (p0, p1): [[x0, 0], [0, 1]] for order 0, the transpose otherwise,
  // as one block.
  void calculateParametersJacobian(const double* x, int64_t, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder, const double*, int64_t) const;

  void exportModel(AlienCodeGenerator& generator) const;

  // Parts lack the dissolvable interface; one output each unless grouped.
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const;

  // Output o has o + 2 classes; probability k of it is 0.1 (k + 1).
  int64_t sizeP(int64_t output) const;
  int64_t totalSizeP() const;
  std::map<int64_t, std::string> getOutputEncoding(int64_t output) const;
  void estimateProbabilities(int64_t output, const double*, int64_t, double* p, int64_t incp, double*, int64_t,
                             GradientOutputOrder) const;
  void estimateProbabilities(const double*, int64_t, double* p, int64_t incp, double*, int64_t,
                             GradientOutputOrder) const;

 private:
  void recordProbabilities(int slot, int64_t output) const;

  std::shared_ptr<FakeLog> log_;
  FakeSettings settings_;
  std::vector<double> params_;
  std::vector<std::unique_ptr<FakePredictor>> predictors_;
};

// A new fake model offering the interfaces of caps (at most kAll), with parameters params.
SomeFunction* makeFakeModel(unsigned caps, std::vector<double> params);

// The loader registered under kFakeModelSignature.
SomeFunction* loadFakeModel(vex::qx::IFile* stream);

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
