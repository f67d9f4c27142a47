#pragma once
// Test models for the componentwise blackbox-based models: single-output affine
// components with closed-form values, gradients, parameters, samples and accuracy
// estimates, offering the optional interfaces named by the bits of their template
// argument; and a blackbox of several outputs that counts its evaluations.
//
// Component over inputs x (n of them) with weights w, bias b:
//   f(x) = w.x + b (+ blackbox output at x when evaluated with a blackbox), gradient w
//   (+ the blackbox gradient),
//   tunable parameters: the first p weights,
//   accuracy estimate: e + x0 (+ 10 times the blackbox output with a blackbox), gradient
//   (1, 0, ...),
//   training sample at level s: the points (s + r, 0.5, -1, 0, ...) for r = 0, 1 with
//   their values f.
// Blackbox output k at x: (k + 1) x0 + x1 x2 (inputs beyond x2 ignored).

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/blackbox/BlackboxBasedFunction.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"

#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

enum ComponentCapability : unsigned {
  kTunableComponent = 1,
  kSampleComponent = 2,
  kErrorComponent = 4,
  kBlackboxComponent = 8,
  kAlienComponent = 16,
};

inline constexpr char kComponentSignature[] = "{F0220000-0000-4000-8000-0000000000C1}";

// The settings of one component; copies share the log.
struct ComponentSettings {
  std::vector<double> w = {1.0, 2.0, 3.0};
  double b = 0.0;
  int64_t parameters = 0;
  uint64_t samples = 0;
  double e = 0.25;
  std::string predictorName = "estimate";
  std::string predictorDescription = "affine estimate";
  int predictorFlags = 0;
  uint64_t predictors = 1;
  // calc answers false.
  bool fails = false;
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::shared_ptr<int> blackboxCalls = std::make_shared<int>(0);
};

template <unsigned K>
struct NoComponentInterface {};
template <bool On, class I, unsigned K>
using ComponentInterface = std::conditional_t<On, I, NoComponentInterface<K>>;

template <unsigned Caps>
class TestComponent
    : public std::conditional_t<(Caps & kBlackboxComponent) != 0, BlackboxBasedFunction, SomeFunction>,
      public ComponentInterface<(Caps & kTunableComponent) != 0, SomeFunctionTunableParameters, kTunableComponent>,
      public ComponentInterface<(Caps & kSampleComponent) != 0, TrainingSampleExtractor, kSampleComponent>,
      public ComponentInterface<
          (Caps & kErrorComponent) != 0,
          std::conditional_t<(Caps & kBlackboxComponent) != 0, BlackboxBasedFunctionWithErrorPrediction,
                             SomeFunctionWithErrorPrediction>,
          kErrorComponent>,
      public ComponentInterface<(Caps & kAlienComponent) != 0, AlienableFunction, kAlienComponent> {
 public:
  using VariableInfo = SomeFunction::VariableInfo;
  using VariableCausality = SomeFunction::VariableCausality;

  class Predictor : public BlackboxBasedErrorPredictor, public ErrorPredictorInfo {
   public:
    explicit Predictor(const TestComponent* owner) : owner_(owner) {}
    const ErrorPredictorInfo& info() const override { return *this; }
    int64_t sizeX() const override { return owner_->sizeX(); }
    int64_t sizeF() const override { return 1; }
    void calc(const double* x, int64_t incx, double* ae, int64_t, double* dae, int64_t lddae,
              GradientOutputOrder order) const override {
      calcWithBlackbox(nullptr, x, incx, ae, 0, dae, lddae, order);
    }
    void calcWithBlackbox(const SomeFunction* blackbox, const double* x, int64_t incx, double* ae, int64_t, double* dae,
                          int64_t lddae, GradientOutputOrder order) const override {
      double v = 0.0;
      if (blackbox) blackbox->calc(x, incx, &v, 1, nullptr, 0, GradientFMajor);
      if (ae) *ae = owner_->s_.e + x[0] + 10.0 * v;
      if (dae)
        for (int64_t j = 0; j < sizeX(); ++j) dae[order == GradientFMajor ? j : j * lddae] = j == 0 ? 1.0 : 0.0;
    }
    const std::string& name() const override { return owner_->s_.predictorName; }
    const std::string& description() const override { return owner_->s_.predictorDescription; }
    int flags() const override { return owner_->s_.predictorFlags; }

   private:
    const TestComponent* owner_;
  };

  explicit TestComponent(ComponentSettings s = {}) : s_(std::move(s)) {
    for (uint64_t j = 0; j < s_.predictors; ++j) predictors_.push_back(std::make_unique<Predictor>(this));
  }

  const ComponentSettings& settings() const { return s_; }

  VariableInfo variableInfo(VariableCausality c, int64_t index) const override {
    // Input i is the constant i + b when its weight is 0, else ordinary; the output is
    // the set {b, w0}.
    if (c == VariableCausality::Output) {
      linalg::Vector v(2);
      v[0] = s_.b, v[1] = s_.w[0];
      return VariableInfo::set(c, index, v);
    }
    if (s_.w[static_cast<std::size_t>(index)] == 0.0)
      return VariableInfo::constant(c, index, static_cast<double>(index) + s_.b);
    VariableInfo info;
    info.causality = c;
    info.variability = SomeFunction::VariableVariability::Continuous;
    info.index = index;
    return info;
  }
  int64_t sizeX() const override { return static_cast<int64_t>(s_.w.size()); }
  int64_t sizeF() const override { return 1; }
  bool calc(const double* x, int64_t incx, double* f, int64_t, double* dfdx, int64_t lddf,
            GradientOutputOrder order) const override {
    return evaluate(nullptr, x, incx, f, dfdx, lddf, order);
  }
  bool calcWithBlackbox(const SomeFunction* blackbox, const double* x, int64_t incx, double* f, int64_t, double* dfdx,
                        int64_t lddf, GradientOutputOrder order) const {
    return evaluate(blackbox, x, incx, f, dfdx, lddf, order);
  }
  void save(vex::qx::IFile* stream) const override {
    beginObjectSave(stream, kComponentSignature);
    const uint32_t header[2] = {Caps, static_cast<uint32_t>(s_.w.size())};
    vex::qx::ifile::raw_save<uint32_t>(stream, 2, header);
    vex::qx::ifile::raw_save<double>(stream, static_cast<int32_t>(s_.w.size()), s_.w.data());
    const double rest[2] = {s_.b, s_.e};
    vex::qx::ifile::raw_save<double>(stream, 2, rest);
    const int64_t counts[3] = {s_.parameters, static_cast<int64_t>(s_.samples), s_.predictorFlags};
    vex::qx::ifile::raw_save<int64_t>(stream, 3, counts);
    vex::qx::ifile::save(stream, s_.predictorName);
    vex::qx::ifile::save(stream, s_.predictorDescription);
  }
  SomeFunction* clone() const override { return new TestComponent(s_); }

  // C99 and Octave code of f, and in C of the estimate when the options ask for it.
  std::string writeHRF(HRFWriter& w) const override {
    const int64_t n = sizeX();
    w.declareStandardArguments(n, 1);
    w.setFunctionDescription("affine test component");
    std::ostringstream body;
    body.precision(17);
    if (w.mode == 1) {
      body << "  output = " << w.formatDouble(s_.b, 0);
      for (int64_t j = 0; j < n; ++j)
        body << " + " << w.formatDouble(s_.w[static_cast<std::size_t>(j)], 0) << " * input(" << j + 1 << ", :)";
      body << ";\n";
    } else {
      body << "  int j;\n"
           << "  const int fmajor = (0 == options || options->_gradientMatrixFMajor);\n"
           << "  const double w[" << n << "] = {";
      for (int64_t j = 0; j < n; ++j) body << w.formatDouble(s_.w[static_cast<std::size_t>(j)], 0) << ", ";
      body << "};\n"
           << "  if (0 != options && options->_estimateError) {\n"
           << "    if (F) F[0] = " << w.formatDouble(s_.e, 0) << " + X[0];\n"
           << "    if (gradF) for (j = 0; j < " << n << "; ++j) gradF[fmajor ? j : j * ldGradF] = j == 0 ? 1. : 0.;\n"
           << "    return;\n"
           << "  }\n"
           << "  if (F) {\n"
           << "    F[0] = " << w.formatDouble(s_.b, 0) << ";\n"
           << "    for (j = 0; j < " << n << "; ++j) F[0] += w[j] * X[j * incX];\n"
           << "  }\n"
           << "  if (gradF) for (j = 0; j < " << n << "; ++j) gradF[fmajor ? j : j * ldGradF] = w[j];\n"
           << "  (void)incF;\n";
    }
    w.setFunctionBody(body.str());
    return w.finishFunction();
  }

  int64_t tunableParametersCount() const { return s_.parameters; }
  void readAllParameters(double* p, int64_t inc) const {
    for (int64_t k = 0; k < s_.parameters; ++k) p[k * inc] = s_.w[static_cast<std::size_t>(k)];
  }
  void writeAllParameters(const double* p, int64_t inc) {
    for (int64_t k = 0; k < s_.parameters; ++k) s_.w[static_cast<std::size_t>(k)] = p[k * inc];
  }
  // d f / d w_k = x_k.
  void calculateParametersJacobian(const double* x, int64_t incx, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder order, const double*, int64_t) const {
    std::vector<double> row(static_cast<std::size_t>(s_.parameters));
    for (int64_t k = 0; k < s_.parameters; ++k) row[static_cast<std::size_t>(k)] = x[k * incx];
    if (order == GradientFMajor)
      jacobian.processBlock(0, 0, 1, s_.parameters, row.data(), s_.parameters);
    else
      jacobian.processBlock(0, 0, s_.parameters, 1, row.data(), 1);
  }

  uint64_t trainingSamplesCount() const { return s_.samples; }
  uint32_t trainingSampleFlags() const { return 0; }
  Sample trainingSampleData(uint64_t level) const {
    if (level >= s_.samples) throw std::out_of_range("no such sample");
    Sample s;
    s.inputs = linalg::Matrix(2, sizeX(), 0.0);
    s.outputs = linalg::Matrix(2, 1);
    for (int64_t r = 0; r < 2; ++r) {
      s.inputs(r, 0) = static_cast<double>(level) + static_cast<double>(r);
      if (sizeX() > 1) s.inputs(r, 1) = 0.5;
      if (sizeX() > 2) s.inputs(r, 2) = -1.0;
      calc(s.inputs.rowPtr(r), 1, s.outputs.rowPtr(r), 1, nullptr, 0, GradientFMajor);
    }
    return s;
  }

  uint64_t size() const { return predictors_.size(); }
  const SomeErrorPredictor& getErrorPredictor(uint64_t j) const { return *predictors_.at(j); }
  const BlackboxBasedErrorPredictor& getBlackboxBasedErrorPredictor(uint64_t j) const { return *predictors_.at(j); }
  SomeFunction* removeErrorPrediction() const {
    return new TestComponent<Caps & ~static_cast<unsigned>(kErrorComponent)>(s_);
  }

  // A Calc method of the affine map and its gradient row.
  void exportModel(AlienCodeGenerator& g) const {
    std::ostringstream body;
    body << "if (F != null) { F[0] = " << g.formatDouble(s_.b);
    for (std::size_t j = 0; j < s_.w.size(); ++j) body << " + " << g.formatDouble(s_.w[j]) << " * X[" << j << "]";
    body << "; }\nif (dFdX != null) {\n  if (dFdX[0] == null) { dFdX[0] = new double[" << s_.w.size() << "]; }\n";
    for (std::size_t j = 0; j < s_.w.size(); ++j)
      body << "  dFdX[0][" << j << "] = " << g.formatDouble(s_.w[j]) << ";\n";
    body << "}\nreturn true;\n";
    codegen::generateStandardMethod(codegen::StandardMethod::Calc, g, body.str());
  }

 private:
  bool evaluate(const SomeFunction* blackbox, const double* x, int64_t incx, double* f, double* dfdx, int64_t lddf,
                GradientOutputOrder order) const {
    ++*s_.calls;
    const int64_t n = sizeX();
    double v = 0.0;
    std::vector<double> g(static_cast<std::size_t>(n), 0.0);
    if (blackbox) {
      ++*s_.blackboxCalls;
      blackbox->calc(x, incx, &v, 1, dfdx ? g.data() : nullptr, 1, GradientFMajor);
    }
    if (s_.fails) return false;
    if (f) {
      double s = s_.b + v;
      for (int64_t j = 0; j < n; ++j) s += s_.w[static_cast<std::size_t>(j)] * x[j * incx];
      *f = s;
    }
    if (dfdx)
      for (int64_t j = 0; j < n; ++j)
        dfdx[order == GradientFMajor ? j : j * lddf] =
            s_.w[static_cast<std::size_t>(j)] + g[static_cast<std::size_t>(j)];
    return true;
  }

  ComponentSettings s_;
  std::vector<std::unique_ptr<Predictor>> predictors_;
};

template <unsigned Caps>
std::shared_ptr<SomeFunction> component(ComponentSettings s = {}) {
  return std::make_shared<TestComponent<Caps>>(std::move(s));
}

// Reads what TestComponent::save wrote; the capability sets the tests store.
inline SomeFunction* loadTestComponent(vex::qx::IFile* stream) {
  uint32_t header[2] = {0, 0};
  vex::qx::ifile::raw_load<uint32_t>(stream, 2, header);
  ComponentSettings s;
  s.w.assign(header[1], 0.0);
  vex::qx::ifile::raw_load<double>(stream, static_cast<int32_t>(header[1]), s.w.data());
  double rest[2];
  vex::qx::ifile::raw_load<double>(stream, 2, rest);
  s.b = rest[0], s.e = rest[1];
  int64_t counts[3];
  vex::qx::ifile::raw_load<int64_t>(stream, 3, counts);
  s.parameters = counts[0], s.samples = static_cast<uint64_t>(counts[1]),
  s.predictorFlags = static_cast<int>(counts[2]);
  vex::qx::ifile::load(stream, s.predictorName);
  vex::qx::ifile::load(stream, s.predictorDescription);
  switch (header[0]) {
    case 0:
      return new TestComponent<0>(s);
    case kTunableComponent:
      return new TestComponent<kTunableComponent>(s);
    case kTunableComponent | kSampleComponent:
      return new TestComponent<kTunableComponent | kSampleComponent>(s);
    case kErrorComponent:
      return new TestComponent<kErrorComponent>(s);
    case kErrorComponent | kBlackboxComponent:
      return new TestComponent<kErrorComponent | kBlackboxComponent>(s);
    case kErrorComponent | kTunableComponent:
      return new TestComponent<kErrorComponent | kTunableComponent>(s);
    default:
      return nullptr;
  }
}

// Registers loadTestComponent once per test program; every test file that loads test
// components calls it.
inline bool registerTestComponentLoader() {
  static const FunctionLoader registration(kComponentSignature, &loadTestComponent);
  return !registration.signature.empty();
}

// Output k at x: (k + 1) x0 + x1 x2; counts its evaluations.
class TestBlackbox : public SomeFunction {
 public:
  TestBlackbox(int64_t inputs, int64_t outputs) : inputs_(inputs), outputs_(outputs) {}
  mutable int calls = 0;
  VariableInfo variableInfo(VariableCausality c, int64_t i) const override {
    return VariableInfo::constant(c, i, 7.0 + static_cast<double>(i));
  }
  int64_t sizeX() const override { return inputs_; }
  int64_t sizeF() const override { return outputs_; }
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override {
    ++calls;
    for (int64_t k = 0; k < outputs_; ++k) {
      if (f) f[k * incf] = static_cast<double>(k + 1) * x[0] + x[incx] * x[2 * incx];
      if (dfdx)
        for (int64_t j = 0; j < inputs_; ++j) {
          const double d = j == 0 ? static_cast<double>(k + 1) : j == 1 ? x[2 * incx] : j == 2 ? x[incx] : 0.0;
          (order == GradientFMajor ? dfdx[k * ld + j] : dfdx[j * ld + k]) = d;
        }
    }
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new TestBlackbox(inputs_, outputs_); }
  std::string writeHRF(HRFWriter&) const override { return std::string(); }

 private:
  int64_t inputs_, outputs_;
};

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
