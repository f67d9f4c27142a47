/*
 * Builds function models whose base interfaces are picked at compile time by a bit mask and whose
 * answers can be worked out by hand. A model, its predictors and the copies it makes share one
 * FakeLog, so a test that keeps the log can still count calls and living models after the models
 * are gone. Settings and parameters are copied by value, so a later parameter write does not reach
 * earlier copies. A saved record holds the mask and the parameters; loading turns the mask, known
 * only at run time, back into a template instance through a table of makers.
 */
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

// Single bits without gaps, so that each number from 0 to kAll is a valid set and can index the
// table of makers.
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
  // The counters go up inside const methods: the model holds the log by pointer, so its constness
  // does not extend to them.
  int calcCalls = 0;
  int smoothCalls = 0;
  int hessianCalls = 0;
  int predictorCalls = 0;
  int jacobianCalls = 0;
  int exportCalls = 0;
  int probabilityCalls = 0;
  // 3 after the overload for one output, 4 after the one for the whole model, -1 before either was
  // called.
  int lastProbabilitySlot = -1;
  // Also -1 after a call for the whole model, so read it together with the slot.
  int64_t lastProbabilityOutput = -1;
  std::vector<int64_t> lastDecomposeOutputs;
  bool lastDecomposeGrouped = false;
  // Not owned and possibly dangling once the generator is gone; meant for comparing addresses.
  const AlienCodeGenerator* lastGenerator = nullptr;
  // Raised by the model's constructor and lowered by its destructor. The unique_ptr members rule
  // out implicit copies, so no model escapes the count.
  int alive = 0;
};

// Settings of a fake model that tests change.
struct FakeSettings {
  // Tests fill this struct by position, as in FakeSettings{1, 1, false, true}, so the order of the
  // fields is part of its use.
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

// One object serves as the predictor and as its own info, so a reference from info() lives as long
// as the predictor does.
class FakePredictor : public SomeErrorPredictor, public ErrorPredictorInfo {
 public:
  FakePredictor(std::shared_ptr<FakeLog> log, int flags) : log_(std::move(log)), flags_(flags) {}
  const ErrorPredictorInfo& info() const override { return *this; }
  int64_t sizeX() const override { return 3; }
  // The flag decides the number of estimates: one for each of the two outputs, or a single one.
  int64_t sizeF() const override { return (flags_ & kPerOutputEstimates) ? 2 : 1; }
  // Estimates 0.5 (k + 1); every gradient entry 7.
  void calc(const double*, int64_t, double* errors, int64_t incErrors, double* gradients, int64_t ldGradients,
            GradientOutputOrder order) const override {
    ++log_->predictorCalls;
    const int64_t n = sizeF();
    // Either destination may be null; the call is counted all the same. With two estimates the
    // values are 0.5 and 1.0.
    if (errors)
      for (int64_t k = 0; k < n; ++k) errors[k * incErrors] = 0.5 * static_cast<double>(k + 1);
    if (gradients) {
      // The order swaps the shape: with two estimates, 2 rows of 3 for GradientFMajor and 3 rows
      // of 2 otherwise.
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

// For Caps = 5 (kSmooth | kErrors) two real interfaces become bases, and the other five bits give
// NoInterface<2>, <8>, <16>, <32> and <64>.
template <bool On, class I, unsigned K>
using MaybeInterface = std::conditional_t<On, I, NoInterface<K>>;

// Methods of the optional interfaces are declared without override, so they compile whether or not
// the interface is a base. Without the base they are ordinary members that a dynamic_cast on
// SomeFunction cannot reach.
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
                     std::vector<double> params = {2.0, 3.0})
      : log_(std::move(log)), settings_(settings), params_(std::move(params)) {
    // The predictors get the model's own log, so their calls are counted next to the model's.
    for (uint64_t k = 0; k < settings_.predictors; ++k)
      predictors_.push_back(std::make_unique<FakePredictor>(log_, settings_.predictorFlags));
    ++log_->alive;
  }
  ~FakeModel() override { --log_->alive; }

  FakeLog& log() const { return *log_; }

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override {
    // The same constant for whatever causality and index is asked, which lets a test recognise a
    // forwarded answer.
    return VariableInfo::constant(causality, index, 42.0);
  }
  int64_t sizeX() const override { return settings_.inputs; }
  int64_t sizeF() const override { return 2; }
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override {
    ++log_->calcCalls;
    // Three inputs are read whatever settings_.inputs says, so x must hold them at stride incx.
    const double x0 = x[0], x1 = x[incx], x2 = x[2 * incx];
    if (f) {
      f[0] = params_[0] * x0 + x1;
      f[incf] = x0 * x1 + params_[1] + x2;
    }
    if (dfdx) {
      const double g[2][3] = {{params_[0], 1.0, 0.0}, {x1, x0, 1.0}};
      // The derivative of f1 by x0 lands at index 3 for GradientFMajor with ld 3, and at index 1
      // in the other order with ld 2.
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) (order == GradientFMajor ? dfdx[i * ld + j] : dfdx[j * ld + i]) = g[i][j];
    }
    return true;
  }
  void save(vex::qx::IFile* stream) const override {
    // loadFakeModel must read these fields in this order. Log and settings are not stored: a
    // loaded model starts with a new log and default settings.
    beginObjectSave(stream, kFakeModelSignature);
    const uint32_t caps = Caps;
    vex::qx::ifile::raw_save<uint32_t>(stream, 1, &caps);
    vex::qx::ifile::raw_save<double>(stream, 2, params_.data());
  }
  SomeFunction* clone() const override { return new FakeModel(log_, settings_, params_); }
  std::string writeHRF(HRFWriter&) const override { return std::string(); }

  // Smoothing: the smoothed copy says so.
  SomeFunction* createSmoothClone(const linalg::Matrix&, bool) const {
    // Counted before the refusal, so a test sees the request even when it gets null.
    ++log_->smoothCalls;
    if (settings_.refuseCopies) return nullptr;
    FakeSettings s = settings_;
    s.smoothed = true;
    return new FakeModel(log_, s, params_);
  }
  bool isSmoothed() const { return settings_.smoothed; }
  SomeFunction* stripSmoothingInterface() const {
    // Clears one bit and keeps the rest: 127 becomes 126. The result is a different type, so the
    // interface is really gone rather than switched off.
    return new FakeModel<Caps & ~static_cast<unsigned>(kSmooth)>(log_, settings_, params_);
  }

  // Hessian: element (r, c) of block i is 100 i + 10 r + c, whatever the mode.
  void calculateHessian(HessianCalculationMode, const double*, int64_t, double* h, int64_t blockStride,
                        int64_t rowStride) const {
    ++log_->hessianCalls;
    for (int i = 0; i < 2; ++i)
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) h[i * blockStride + r * rowStride + c] = 100.0 * i + 10.0 * r + c;
  }
  int getHessianProperties() const { return 5; }

  uint64_t size() const { return predictors_.size(); }
  const SomeErrorPredictor& getErrorPredictor(uint64_t index) const { return *predictors_.at(index); }
  SomeFunction* removeErrorPrediction() const {
    if (settings_.refuseCopies) return nullptr;
    return new FakeModel<Caps & ~static_cast<unsigned>(kErrors)>(log_, settings_, params_);
  }

  int64_t tunableParametersCount() const { return static_cast<int64_t>(params_.size()); }
  void readAllParameters(double* destination, int64_t increment) const {
    for (std::size_t k = 0; k < params_.size(); ++k) destination[static_cast<int64_t>(k) * increment] = params_[k];
  }
  void writeAllParameters(const double* source, int64_t increment) {
    for (std::size_t k = 0; k < params_.size(); ++k) params_[k] = source[static_cast<int64_t>(k) * increment];
  }
  // The derivatives by (p0, p1): [[x0, 0], [0, 1]] for order 0, the transpose otherwise,
  // as one block.
  void calculateParametersJacobian(const double* x, int64_t, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder, const double*, int64_t) const {
    ++log_->jacobianCalls;
    // Diagonal and thus its own transpose, which is why the order argument can stay unread.
    const double block[4] = {x[0], 0.0, 0.0, 1.0};
    jacobian.processBlock(0, 0, 2, 2, block, 2);
  }

  void exportModel(AlienCodeGenerator& generator) const {
    ++log_->exportCalls;
    log_->lastGenerator = &generator;
  }

  // Parts lack the dissolvable interface; one output each unless grouped.
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const {
    log_->lastDecomposeOutputs = outputs;
    log_->lastDecomposeGrouped = grouped;
    std::vector<std::shared_ptr<SomeFunction>> parts;
    // A grouped request gives one part even for an empty list; ungrouped, {1, 0, 1} gives three
    // parts, duplicates included.
    const std::size_t count = grouped ? 1 : outputs.size();
    for (std::size_t k = 0; k < count; ++k)
      parts.push_back(std::make_shared<FakeModel<Caps & ~static_cast<unsigned>(kDissolve)>>(log_, settings_, params_));
    return parts;
  }

  // Output o has o + 2 classes; probability k of it is 0.1 (k + 1).
  int64_t sizeP(int64_t output) const { return output + 2; }
  int64_t totalSizeP() const { return 5; }
  std::map<int64_t, std::string> getOutputEncoding(int64_t output) const {
    return {{output, "class " + std::to_string(output)}, {output + 1, "other"}};
  }
  void estimateProbabilities(int64_t output, const double*, int64_t, double* p, int64_t incp, double*, int64_t,
                             GradientOutputOrder) const {
    // Recorded before p is tested, so a call with a null destination still shows in the log.
    recordProbabilities(3, output);
    if (p)
      for (int64_t k = 0; k < sizeP(output); ++k) p[k * incp] = 0.1 * static_cast<double>(k + 1);
  }
  void estimateProbabilities(const double*, int64_t, double* p, int64_t incp, double*, int64_t,
                             GradientOutputOrder) const {
    recordProbabilities(4, -1);
    if (p)
      for (int64_t k = 0; k < totalSizeP(); ++k) p[k * incp] = 0.1 * static_cast<double>(k + 1);
  }

 private:
  void recordProbabilities(int slot, int64_t output) const {
    ++log_->probabilityCalls;
    log_->lastProbabilitySlot = slot;
    log_->lastProbabilityOutput = output;
  }

  std::shared_ptr<FakeLog> log_;
  FakeSettings settings_;
  std::vector<double> params_;
  std::vector<std::unique_ptr<FakePredictor>> predictors_;
};

// Does not check caps, which must be at most the last value of the sequence; loadFakeModel tests
// it first.
template <unsigned... Caps>
SomeFunction* makeFakeModel(unsigned caps, std::vector<double> params, std::integer_sequence<unsigned, Caps...>) {
  using Maker = SomeFunction* (*)(std::vector<double>);
  // One captureless lambda per capability set, each convertible to a plain function pointer. The
  // sequence counts up from 0, so entry k makes FakeModel<k>.
  static const Maker makers[] = {[](std::vector<double> p) -> SomeFunction* {
    return new FakeModel<Caps>(std::make_shared<FakeLog>(), {}, p);
  }...};
  return makers[caps](std::move(params));
}

inline SomeFunction* loadFakeModel(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  uint32_t caps = 0;
  vex::qx::ifile::raw_load<uint32_t>(stream, 1, &caps);
  // Sized before the read, because raw_load fills memory that must already exist.
  std::vector<double> params(2);
  vex::qx::ifile::raw_load<double>(stream, 2, params.data());
  // Has to come before the table lookup, where a larger number from the stream would index past
  // the end.
  if (caps > kAll) QV_THROW(::qv::toolbox::exception::IOStreamReadError());
  return makeFakeModel(caps, params, std::make_integer_sequence<unsigned, 128>());
}

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
