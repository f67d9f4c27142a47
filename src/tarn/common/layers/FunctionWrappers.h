#pragma once
// Capability layers of model functions that wrap another model. A wrapping class T
// (a limited-input function, for instance) derives from none of the optional interfaces of
// FunctionInterfaces.h; it carries their operations as plain members that consult its inner
// model. Each layer template derives from the class it is given and from one interface, and
// forwards that interface's operations to the members of T. The stack factory puts exactly
// the layers around T whose interfaces the inner model offers, so that the wrapping object
// offers exactly the abilities of the model inside it.
//
// Layers, innermost first; no layer overrides an operation of SomeFunction:
//   1 StaticallySmoothableFunctionWrapper       StaticallySmoothableFunction
//   2 SomeFunctionHessianWrapper                SomeFunctionHessian
//   3 SomeFunctionWithSingleErrorPredictorWrapper  SomeFunctionWithErrorPrediction (one predictor)
//   4 SomeFunctionTunableParametersWrapper      SomeFunctionTunableParameters
//   5 AlienableFunctionWrapper                  AlienableFunction
//   6 DissolvableFunctionWrapper                DissolvableFunction
//   7 ProbabilisticFunctionWrapper              ProbabilisticFunction
// TrainingSampleExtractorWrapper serves the stacks of other wrapping classes.
//
// Every layer is constructed from T's constructor arguments, takes them by value and hands
// them to its base; the arguments are handles (shared pointers, reference-counted vectors),
// so passing them down copies no data.

#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/StaticSmoothing.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace qv {
namespace k4core {
namespace model {

template <class T>
class StaticallySmoothableFunctionWrapper : public T, public StaticallySmoothableFunction {
 public:
  template <class... Args>
  explicit StaticallySmoothableFunctionWrapper(Args... args) : T(args...) {}

  // The factors are checked against the model's dimensions before the model is asked, so
  // a malformed matrix is an error even where no smoothed copy could be made.
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const override {
    validateStaticSmoothingParameter(factors, outputMajor, this->sizeX(), this->sizeF(), true);
    return T::createSmoothClone(factors, outputMajor);
  }
  bool isSmoothed() const override { return T::isSmoothed(); }
  SomeFunction* stripSmoothingInterface() const override { return T::stripSmoothingInterface(); }
};

template <class T>
class SomeFunctionHessianWrapper : public T, public SomeFunctionHessian {
 public:
  template <class... Args>
  explicit SomeFunctionHessianWrapper(Args... args) : T(args...) {}

  void calculateHessian(HessianCalculationMode mode, const double* x, int64_t incx, double* hessian,
                        int64_t blockStride, int64_t rowStride) const override {
    T::calculateHessian(mode, x, incx, hessian, blockStride, rowStride);
  }
  int getHessianProperties() const override { return T::getHessianProperties(); }
};

// Offers one error predictor, which turns every question into a call of T's members on the
// stack that owns it; it keeps no estimate of its own.
template <class T>
class SomeFunctionWithSingleErrorPredictorWrapper : public T, public SomeFunctionWithErrorPrediction {
 public:
  class ErrorPredictorImplementation : public SomeErrorPredictor, public ErrorPredictorInfo {
   public:
    explicit ErrorPredictorImplementation(const T* owner) : owner_(owner) {}

    const ErrorPredictorInfo& info() const override { return *this; }
    int64_t sizeX() const override { return owner_->sizeX(); }
    int64_t sizeF() const override {
      return (owner_->errorPredictorFlags() & ErrorPredictorInfo::kPerOutputEstimates) ? owner_->sizeF() : 1;
    }
    void calc(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients, int64_t ldGradients,
              GradientOutputOrder order) const override {
      owner_->errorPrediction(x, incx, errors, incErrors, gradients, ldGradients, order);
    }
    // T's own batch of estimates where it has one (errorPredictionBatch), else the point
    // loop of the base.
    void calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors, int64_t ldE,
                   int64_t incE) const override {
      batch(owner_, count, x, ldX, incX, errors, ldE, incE);
    }
    // Likewise errorPredictionGradientBatch.
    void calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors, int64_t ldE,
                           int64_t incE, double* gradients, int64_t ldD, int64_t ldGradients,
                           GradientOutputOrder order) const override {
      gradientBatch(owner_, count, x, ldX, incX, errors, ldE, incE, gradients, ldD, ldGradients, order);
    }
    const std::string& name() const override { return owner_->errorPredictorName(); }
    const std::string& description() const override { return owner_->errorPredictorDescription(); }
    int flags() const override { return owner_->errorPredictorFlags(); }

   private:
    template <class U>
    auto batch(const U* owner, int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors, int64_t ldE,
               int64_t incE) const -> decltype(owner->errorPredictionBatch(count, x, ldX, incX, errors, ldE, incE)) {
      owner->errorPredictionBatch(count, x, ldX, incX, errors, ldE, incE);
    }
    void batch(const void*, int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors, int64_t ldE,
               int64_t incE) const {
      SomeErrorPredictor::calcBatch(count, x, ldX, incX, errors, ldE, incE);
    }

    template <class U>
    auto gradientBatch(const U* owner, int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors,
                       int64_t ldE, int64_t incE, double* gradients, int64_t ldD, int64_t ldGradients,
                       GradientOutputOrder order) const
        -> decltype(owner->errorPredictionGradientBatch(count, x, ldX, incX, errors, ldE, incE, gradients, ldD,
                                                        ldGradients, order)) {
      owner->errorPredictionGradientBatch(count, x, ldX, incX, errors, ldE, incE, gradients, ldD, ldGradients, order);
    }
    void gradientBatch(const void*, int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors,
                       int64_t ldE, int64_t incE, double* gradients, int64_t ldD, int64_t ldGradients,
                       GradientOutputOrder order) const {
      SomeErrorPredictor::calcGradientBatch(count, x, ldX, incX, errors, ldE, incE, gradients, ldD, ldGradients, order);
    }

    const T* owner_;
  };

  // The predictor is made once the base is complete; if that fails, the base is destroyed
  // and the failure passes on.
  template <class... Args>
  explicit SomeFunctionWithSingleErrorPredictorWrapper(Args... args)
      : T(args...), predictor_(new ErrorPredictorImplementation(this)) {}

  uint64_t size() const override { return 1; }
  // Every index gives the one predictor.
  const SomeErrorPredictor& getErrorPredictor(uint64_t) const override { return *predictor_; }
  SomeFunction* removeErrorPrediction() const override { return T::removeErrorPrediction(); }

 private:
  std::unique_ptr<ErrorPredictorImplementation> predictor_;
};

template <class T>
class SomeFunctionTunableParametersWrapper : public T, public SomeFunctionTunableParameters {
 public:
  template <class... Args>
  explicit SomeFunctionTunableParametersWrapper(Args... args) : T(args...) {}

  int64_t tunableParametersCount() const override { return T::tunableParametersCount(); }
  void readAllParameters(double* destination, int64_t increment) const override {
    T::readAllParameters(destination, increment);
  }
  void writeAllParameters(const double* source, int64_t increment) override {
    T::writeAllParameters(source, increment);
  }
  void calculateParametersJacobian(const double* x, int64_t incx, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder order, const double* outputs,
                                   int64_t incOutputs) const override {
    T::calculateParametersJacobian(x, incx, jacobian, order, outputs, incOutputs);
  }
};

template <class T>
class AlienableFunctionWrapper : public T, public AlienableFunction {
 public:
  template <class... Args>
  explicit AlienableFunctionWrapper(Args... args) : T(args...) {}

  void exportModel(AlienCodeGenerator& generator) const override { T::exportModel(generator); }
};

template <class T>
class DissolvableFunctionWrapper : public T, public DissolvableFunction {
 public:
  template <class... Args>
  explicit DissolvableFunctionWrapper(Args... args) : T(args...) {}

  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const override {
    return T::decomposeModelOutputs(outputs, grouped);
  }
};

template <class T>
class ProbabilisticFunctionWrapper : public T, public ProbabilisticFunction {
 public:
  template <class... Args>
  explicit ProbabilisticFunctionWrapper(Args... args) : T(args...) {}

  int64_t sizeP(int64_t output) const override { return T::sizeP(output); }
  int64_t totalSizeP() const override { return T::totalSizeP(); }
  std::map<int64_t, std::string> getOutputEncoding(int64_t output) const override {
    return T::getOutputEncoding(output);
  }
  void estimateProbabilities(int64_t output, const double* x, int64_t incx, double* p, int64_t incp, double* dp,
                             int64_t lddp, GradientOutputOrder order) const override {
    T::estimateProbabilities(output, x, incx, p, incp, dp, lddp, order);
  }
  void estimateProbabilities(const double* x, int64_t incx, double* p, int64_t incp, double* dp, int64_t lddp,
                             GradientOutputOrder order) const override {
    T::estimateProbabilities(x, incx, p, incp, dp, lddp, order);
  }
};

template <class T>
class TrainingSampleExtractorWrapper : public T, public TrainingSampleExtractor {
 public:
  template <class... Args>
  explicit TrainingSampleExtractorWrapper(Args... args) : T(args...) {}

  uint64_t trainingSamplesCount() const override { return T::trainingSamplesCount(); }
  uint32_t trainingSampleFlags() const override { return T::trainingSampleFlags(); }
  Sample trainingSampleData(uint64_t index) const override { return T::trainingSampleData(index); }
};

namespace details {

// The answers of the capability probe, one flag per layer, innermost first.
struct Capabilities {
  bool isStaticallySmoothable = false;
  bool hasHessian = false;
  bool hasSingleErrorPredictor = false;
  bool hasTunableParameters = false;
  bool isAlienable = false;
  bool isDissolvable = false;
  bool isProbabilistic = false;
};

// Asks the model, by dynamic casts, which of the seven interfaces it offers; error
// prediction counts only with exactly one predictor.
Capabilities probeCapabilities(const SomeFunction& model);

template <int Depth, class K>
struct LayerAt;
template <class K>
struct LayerAt<1, K> {
  using type = StaticallySmoothableFunctionWrapper<K>;
  static bool chosen(const Capabilities& c) { return c.isStaticallySmoothable; }
};
template <class K>
struct LayerAt<2, K> {
  using type = SomeFunctionHessianWrapper<K>;
  static bool chosen(const Capabilities& c) { return c.hasHessian; }
};
template <class K>
struct LayerAt<3, K> {
  using type = SomeFunctionWithSingleErrorPredictorWrapper<K>;
  static bool chosen(const Capabilities& c) { return c.hasSingleErrorPredictor; }
};
template <class K>
struct LayerAt<4, K> {
  using type = SomeFunctionTunableParametersWrapper<K>;
  static bool chosen(const Capabilities& c) { return c.hasTunableParameters; }
};
template <class K>
struct LayerAt<5, K> {
  using type = AlienableFunctionWrapper<K>;
  static bool chosen(const Capabilities& c) { return c.isAlienable; }
};
template <class K>
struct LayerAt<6, K> {
  using type = DissolvableFunctionWrapper<K>;
  static bool chosen(const Capabilities& c) { return c.isDissolvable; }
};
template <class K>
struct LayerAt<7, K> {
  using type = ProbabilisticFunctionWrapper<K>;
  static bool chosen(const Capabilities& c) { return c.isProbabilistic; }
};

// The stack factory: at each depth the flag chooses whether the layer of that depth goes
// around the class K built so far; after depth 7 the chosen class is allocated and built
// from the inner model and T's other constructor arguments. Every class over K of the
// depths from Depth on is instantiated wherever the factory is: started at depth 1 over T,
// all 128.
template <class T, int Depth, class K, class... Args>
T* makeWrapperStack(const Capabilities& flags, std::shared_ptr<SomeFunction> model, Args... args) {
  if constexpr (Depth > 7) {
    return new K(std::move(model), std::move(args)...);
  } else {
    if (LayerAt<Depth, K>::chosen(flags))
      return makeWrapperStack<T, Depth + 1, typename LayerAt<Depth, K>::type>(flags, std::move(model),
                                                                              std::move(args)...);
    return makeWrapperStack<T, Depth + 1, K>(flags, std::move(model), std::move(args)...);
  }
}

// The 128 stacks over T come in four parts of 32 classes by their two innermost layers:
// part wrapperStackPart(flags) = smoothing + 2 Hessian. A class compiles each part in a
// unit of its own, by an explicit instantiation of WrapperStackPart, declares the four
// instantiations extern in a small header of its own that only its stack files include,
// and chooses the part at run time (makeWrapperStackOfParts), so that no unit
// instantiates more than 32 stack classes. Fixing the innermost layers keeps the parts
// apart: the bases of a class lie in its own part, so no part builds another's classes
// again (fixing the outermost would).
constexpr unsigned kWrapperStackParts = 4;
inline unsigned wrapperStackPart(const Capabilities& flags) {
  return (flags.isStaticallySmoothable ? 1u : 0u) | (flags.hasHessian ? 2u : 0u);
}

// Part Part of the stacks over T, whose constructor takes the inner model and Args.
template <class T, unsigned Part, class... Args>
struct WrapperStackPart {
  static_assert(Part < kWrapperStackParts, "a part of the stacks");
  // A new object of the stack class over T that carries the layers of flags (whose part
  // is Part), built from model and args; the caller owns it.
  static T* make(const Capabilities& flags, const std::shared_ptr<SomeFunction>& model, const Args&... args);
};

template <class T, unsigned Part, class... Args>
T* WrapperStackPart<T, Part, Args...>::make(const Capabilities& flags, const std::shared_ptr<SomeFunction>& model,
                                            const Args&... args) {
  using Smoothed = std::conditional_t<(Part & 1u) != 0, StaticallySmoothableFunctionWrapper<T>, T>;
  using Inner = std::conditional_t<(Part & 2u) != 0, SomeFunctionHessianWrapper<Smoothed>, Smoothed>;
  return makeWrapperStack<T, 3, Inner>(flags, model, args...);
}

// The stack of flags from the part that holds it: Parts<p> names WrapperStackPart over T
// with T's argument types, so the arguments convert to those of the instantiations.
template <template <unsigned> class Parts, class... Args>
auto makeWrapperStackOfParts(const Capabilities& flags, const std::shared_ptr<SomeFunction>& model,
                             const Args&... args) {
  static_assert(kWrapperStackParts == 4, "one case per part");
  switch (wrapperStackPart(flags)) {
    case 0:
      return Parts<0>::make(flags, model, args...);
    case 1:
      return Parts<1>::make(flags, model, args...);
    case 2:
      return Parts<2>::make(flags, model, args...);
    default:
      return Parts<3>::make(flags, model, args...);
  }
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
