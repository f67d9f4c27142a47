/*
 * Settings enter through PartSettings, which a part copies and hands on to the predictors it
 * builds; what was called comes back through PartLog. The log is held by shared_ptr and passed to
 * clones, smoothed copies and dissolved parts, so a test holding one part also sees the calls made
 * on copies of it. Storage runs from save through the loader registered under kPartSignature to
 * loadPart, where makeStoredPart turns the stored capability bits back into a class. The listed
 * capability sets are declared extern here, so their users need the support files at link time.
 */
#pragma once
// Component models for the tests of the output-side layers: Part<Caps> offers exactly the
// optional interfaces named by the bits of Caps, has a chosen number of outputs and
// computes closed forms, so that the placement of every block of a concatenation and
// every clipping decision can be checked against hand-computed values. Parts also write
// themselves as C99, Octave and C# code computing the same values, estimates and
// gradients, and store themselves under a test signature.
//
// Inputs 2, outputs s, parameters (a, b):
//   f_i = (a + i) x0 + b x1^2 + i x0 x1
//   df_i = ((a + i) + i x1, 2 b x1 + i x0),   Hessian_i = [[0, i], [i, 2 b]]
//   estimate_i = 0.1 a (i + 1), its gradient (-(i + 1), i + 1)
//   df_i / d(a, b) = (x0, x1^2)

#include "core/RawIO.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/layers/FakeModels.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ObjectHeader.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

// Part tests capabilities by bits of Caps, so this value must not share a bit with the constants
// it is combined with, such as kHessian or kProbabilities.
enum PartCapability : unsigned {
  kPartSamples = 128,
};

// Const methods write here, which works because the constness of a part does not reach the object
// behind log_. Nothing resets the counters, so a test of one step compares before and after or
// resets log() itself.
struct PartLog {
  int calcCalls = 0;
  int predictorCalls = 0;
  int hessianCalls = 0;
  int jacobianCalls = 0;
  int probabilityCalls = 0;
  int smoothCalls = 0;
  int64_t lastSmoothRows = -1;
  int64_t lastSmoothCols = -1;
  // The factor at (0, 0), or -1 when the matrix was empty.
  double lastSmoothFirst = 0;
  // The all-outputs form of estimateProbabilities also writes -1, so probabilityCalls is needed to
  // tell that form from no call at all.
  int64_t lastProbabilityOutput = -1;
};

// save keeps outputs, predictors, a and b alone. A part that was stored and loaded has the
// defaults below for the rest, for example fails = false even if it was true before.
struct PartSettings {
  int64_t outputs = 1;
  double a = 1.0;
  double b = 0.5;
  // Must be at least 2, since calc reads x0 and x1 whatever stands here. A larger value changes
  // sizeX, but derivative columns from 2 on are not written, so the caller has to clear them to
  // get zeros.
  int64_t inputs = 2;
  bool fails = false;
  // This many predictors are built even when Caps lacks kErrors; loadPart accepts at most 4.
  uint64_t predictors = 1;
  int predictorFlags = ErrorPredictorInfo::kPerOutputEstimates;
  std::string predictorName = "part estimate";
  int hessianProperties = 0;
  bool smoothed = false;
  // Training samples: count, flags, points of each sample (sample k has inputs
  // (k + r, 10 k + r) at row r).
  uint64_t samples = 0;
  uint32_t sampleFlags = 0;
  int64_t samplePoints = 3;
  // clone and stripSmoothingInterface give null.
  bool refuseCopies = false;
  // The value that input 0 takes in variableInfo (NaN: free).
  double fixedInput0 = std::numeric_limits<double>::quiet_NaN();
};

// save writes under this signature and partRegistration binds loadPart to it, so both must go on
// using the same constant.
inline constexpr char kPartSignature[] = "{F0220000-0000-4000-8000-0000000000FB}";

// Predictor and its own info object in one: info() returns the predictor itself, so that reference
// is valid only as long as the predictor lives.
class PartPredictor : public SomeErrorPredictor, public ErrorPredictorInfo {
 public:
  PartPredictor(std::shared_ptr<PartLog> log, const PartSettings& s) : log_(std::move(log)), s_(s) {}
  const ErrorPredictorInfo& info() const override { return *this; }
  int64_t sizeX() const override { return s_.inputs; }
  int64_t sizeF() const override { return (s_.predictorFlags & kPerOutputEstimates) ? s_.outputs : 1; }
  void calc(const double*, int64_t, double* e, int64_t ince, double* g, int64_t ldg,
            GradientOutputOrder order) const override {
    // The point is not read. The estimates are constant although the gradient is not zero, so a
    // finite-difference check of this gradient would fail.
    ++log_->predictorCalls;
    for (int64_t i = 0; i < sizeF(); ++i) {
      if (e) e[i * ince] = 0.1 * s_.a * static_cast<double>(i + 1);
      if (g) {
        // With i = 2, F-major order and ldg = 2 put -3 at g[4] and 3 at g[5]; X-major order with
        // ldg = 3 puts them at g[2] and g[5].
        const double v = static_cast<double>(i + 1);
        (order == GradientFMajor ? g[i * ldg] : g[i]) = -v;
        (order == GradientFMajor ? g[i * ldg + 1] : g[ldg + i]) = v;
      }
    }
  }
  const std::string& name() const override { return s_.predictorName; }
  const std::string& description() const override { return description_; }
  int flags() const override { return s_.predictorFlags; }

 private:
  std::shared_ptr<PartLog> log_;
  PartSettings s_;
  std::string description_ = "closed-form estimates";
};

// Methods of the optional interfaces carry no override, because in a set without that base there
// would be nothing to override. The compiler therefore does not point out a signature that drifts
// from its interface, and a change there must be followed here by hand. Explicit instantiation
// compiles the whole class, so the methods must also compile for listed sets that lack their
// interface.
template <unsigned Caps>
class Part : public SomeFunction,
             public MaybeInterface<(Caps & kSmooth) != 0, StaticallySmoothableFunction, kSmooth>,
             public MaybeInterface<(Caps & kHessian) != 0, SomeFunctionHessian, kHessian>,
             public MaybeInterface<(Caps & kErrors) != 0, SomeFunctionWithErrorPrediction, kErrors>,
             public MaybeInterface<(Caps & kTunable) != 0, SomeFunctionTunableParameters, kTunable>,
             public MaybeInterface<(Caps & kAlien) != 0, AlienableFunction, kAlien>,
             public MaybeInterface<(Caps & kDissolve) != 0, DissolvableFunction, kDissolve>,
             public MaybeInterface<(Caps & kProbabilities) != 0, ProbabilisticFunction, kProbabilities>,
             public MaybeInterface<(Caps & kPartSamples) != 0, TrainingSampleExtractor, kPartSamples> {
 public:
  explicit Part(PartSettings s = {}, std::shared_ptr<PartLog> log = std::make_shared<PartLog>())
      : s_(std::move(s)), log_(std::move(log)) {
    // Each predictor copies the settings as they are now but shares the log. Being held by
    // unique_ptr, the predictors make a part non-copyable, so clone builds a new part from s_ and
    // log_ instead.
    for (uint64_t k = 0; k < s_.predictors; ++k) predictors_.push_back(std::make_unique<PartPredictor>(log_, s_));
  }

  PartLog& log() const { return *log_; }
  const PartSettings& settings() const { return s_; }

  static double value(const PartSettings& s, int64_t i, double x0, double x1) {
    // With a = 1, b = 0.5, i = 1 and x = (2, 3) this is 2 * 2 + 0.5 * 9 + 1 * 2 * 3 = 14.5. calc
    // and trainingSampleData call it, but writeHRF and exportModel spell the formula out as text,
    // so a change here must be repeated in both.
    const double k = static_cast<double>(i);
    return (s.a + k) * x0 + s.b * x1 * x1 + k * x0 * x1;
  }

  VariableInfo variableInfo(VariableCausality c, int64_t index) const override {
    // The constant is only reported: calc goes on using the x0 it is given.
    if (c == VariableCausality::Input && index == 0 && !std::isnan(s_.fixedInput0))
      return VariableInfo::constant(c, index, s_.fixedInput0);
    VariableInfo info;
    info.causality = c;
    info.variability = VariableVariability::Continuous;
    info.index = index;
    // Lets a test tell the outputs apart: with a = 1, output 2 carries the value 3.
    if (c == VariableCausality::Output) info.values = linalg::Vector(1, s_.a + static_cast<double>(index));
    return info;
  }
  int64_t sizeX() const override { return s_.inputs; }
  int64_t sizeF() const override { return s_.outputs; }
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override {
    ++log_->calcCalls;
    const double x0 = x[0], x1 = x[incx];
    for (int64_t i = 0; i < s_.outputs; ++i) {
      const double k = static_cast<double>(i);
      // A failing part still writes: NaN into f, but the ordinary derivatives into dfdx.
      if (f) f[i * incf] = s_.fails ? std::numeric_limits<double>::quiet_NaN() : value(s_, i, x0, x1);
      if (dfdx) {
        (order == GradientFMajor ? dfdx[i * ld] : dfdx[i]) = (s_.a + k) + k * x1;
        (order == GradientFMajor ? dfdx[i * ld + 1] : dfdx[ld + i]) = 2 * s_.b * x1 + k * x0;
      }
    }
    return !s_.fails;
  }
  void save(vex::qx::IFile* stream) const override {
    beginObjectSave(stream, kPartSignature);
    // loadPart reads the fields in this order and with these types. Caps must be one of the sets
    // in makeStoredPart for the stream to be readable again; save does not check this.
    const uint32_t fields[3] = {Caps, static_cast<uint32_t>(s_.outputs), static_cast<uint32_t>(s_.predictors)};
    vex::qx::ifile::raw_save<uint32_t>(stream, 3, fields);
    const double p[2] = {s_.a, s_.b};
    vex::qx::ifile::raw_save<double>(stream, 2, p);
  }
  SomeFunction* clone() const override { return s_.refuseCopies ? nullptr : new Part(s_, log_); }

  // C99: values, gradients in the order the options ask, estimates when asked.
  std::string writeHRF(HRFWriter& w) const override {
    w.declareStandardArguments(s_.inputs, s_.outputs);
    w.setFunctionDescription("test part");
    std::ostringstream body;
    // Seventeen significant digits bring a double back exactly from its decimal text; with fewer,
    // the generated code could differ from calc in the last places.
    body.precision(17);
    // Mode 1 is Octave, where a point is a column of input, hence the elementwise products. This
    // form has values only.
    if (w.mode == 1) {
      body << "  output = [";
      for (int64_t i = 0; i < s_.outputs; ++i)
        body << "(" << s_.a + static_cast<double>(i) << ") * input(1,:) + (" << s_.b << ") * input(2,:).^2 + (" << i
             << ") * input(1,:) .* input(2,:); ";
      body << "];\n";
    } else {
      // The estimate branch comes first and returns, so the code after it serves values alone. It
      // is written even if Caps has no kErrors.
      body << "  const int fMajor = " << hrfOptionGuard(0) << ";\n"
           << "  const double x0 = X[0], x1 = X[incX];\n"
           << "  if (" << CCodeTemplates::optionsFlagCondition() << ") {\n";
      for (int64_t i = 0; i < s_.outputs; ++i) {
        const double v = static_cast<double>(i + 1);
        body << "    if (F) F[" << i << " * incF] = " << 0.1 * s_.a * v << ";\n"
             << "    if (gradF) { gradF[fMajor ? " << i << " * ldGradF : " << i << "] = " << -v << "; gradF[fMajor ? "
             << i << " * ldGradF + 1 : ldGradF + " << i << "] = " << v << "; }\n";
      }
      body << "    return;\n  }\n";
      for (int64_t i = 0; i < s_.outputs; ++i) {
        const double k = static_cast<double>(i);
        // A whole number prints without a point, as (2), but each literal is combined with a
        // double, so no integer arithmetic results.
        body << "  if (F) F[" << i << " * incF] = (" << s_.a + k << ") * x0 + (" << s_.b << ") * x1 * x1 + (" << k
             << ") * x0 * x1;\n"
             << "  if (gradF) { gradF[fMajor ? " << i << " * ldGradF : " << i << "] = (" << s_.a + k << ") + (" << k
             << ") * x1; gradF[fMajor ? " << i << " * ldGradF + 1 : ldGradF + " << i << "] = 2. * (" << s_.b
             << ") * x1 + (" << k << ") * x0; }\n";
      }
    }
    w.setFunctionBody(body.str());
    return w.finishFunction();
  }

  void exportModel(AlienCodeGenerator& g) const {
    std::ostringstream calc, ae;
    calc.precision(17);
    ae.precision(17);
    calc << "double x0 = X[0], x1 = X[1];\n";
    ae << "\n";
    for (int64_t i = 0; i < s_.outputs; ++i) {
      const double k = static_cast<double>(i), v = static_cast<double>(i + 1);
      // The caller may pass dFdX with null rows, which the generated code allocates; their length
      // is 2 whatever inputs says.
      calc << "if (F != null) { F[" << i << "] = (" << s_.a + k << ") * x0 + (" << s_.b << ") * x1 * x1 + (" << k
           << ") * x0 * x1; }\n"
           << "if (dFdX != null) { if (dFdX[" << i << "] == null) { dFdX[" << i << "] = new double[2]; } dFdX[" << i
           << "][0] = (" << s_.a + k << ") + (" << k << ") * x1; dFdX[" << i << "][1] = 2.0 * (" << s_.b << ") * x1 + ("
           << k << ") * x0; }\n";
      ae << "if (F != null) { F[" << i << "] = " << 0.1 * s_.a * v << "; }\n"
         << "if (dFdX != null) { if (dFdX[" << i << "] == null) { dFdX[" << i << "] = new double[2]; } dFdX[" << i
         << "][0] = " << -v << "; dFdX[" << i << "][1] = " << v << "; }\n";
    }
    calc << "return " << (s_.fails ? "false" : "true") << ";\n";
    ae << "return true;\n";
    // CalcAE is generated for every set, but without kErrors its body just returns false.
    codegen::generateStandardMethod(codegen::StandardMethod::Calc, g, calc.str());
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, g,
                                    (Caps & kErrors) ? ae.str() : std::string("return false;\n"));
  }

  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool) const {
    // The factors are recorded, not applied: the copy computes the same values and differs only in
    // smoothed = true. It keeps kSmooth; stripSmoothingInterface is what removes that bit.
    ++log_->smoothCalls;
    log_->lastSmoothRows = factors.rows;
    log_->lastSmoothCols = factors.cols;
    log_->lastSmoothFirst = factors.rows > 0 && factors.cols > 0 ? factors(0, 0) : -1.0;
    PartSettings s = s_;
    s.smoothed = true;
    return new Part(s, log_);
  }
  bool isSmoothed() const { return s_.smoothed; }
  SomeFunction* stripSmoothingInterface() const {
    if (s_.refuseCopies) return nullptr;
    return new Part<Caps & ~static_cast<unsigned>(kSmooth)>(s_, log_);
  }

  void calculateHessian(HessianCalculationMode, const double*, int64_t, double* h, int64_t ldh, int64_t ldr) const {
    // The Hessian is constant, so the point is not read. With ldh = 4, ldr = 2 and b = 0.5, output
    // 1 fills h[4] to h[7] with 0, 1, 1, 1.
    ++log_->hessianCalls;
    for (int64_t i = 0; i < s_.outputs; ++i) {
      double* block = h + i * ldh;
      block[0] = 0.0;
      block[1] = static_cast<double>(i);
      block[ldr] = static_cast<double>(i);
      block[ldr + 1] = 2.0 * s_.b;
    }
  }
  int getHessianProperties() const { return s_.hessianProperties; }

  uint64_t size() const { return predictors_.size(); }
  const SomeErrorPredictor& getErrorPredictor(uint64_t k) const { return *predictors_.at(k); }
  SomeFunction* removeErrorPrediction() const { return new Part<Caps & ~static_cast<unsigned>(kErrors)>(s_, log_); }

  int64_t tunableParametersCount() const { return 2; }
  void readAllParameters(double* p, int64_t inc) const {
    p[0] = s_.a;
    p[inc] = s_.b;
  }
  void writeAllParameters(const double* p, int64_t inc) {
    s_.a = p[0];
    s_.b = p[inc];
  }
  void calculateParametersJacobian(const double* x, int64_t incx, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder order, const double*, int64_t) const {
    ++log_->jacobianCalls;
    // One dense block at (0, 0) holds the whole Jacobian. Two outputs at x = (2, 3) give 2, 9, 2,
    // 9 in F-major order and 2, 2, 9, 9 in X-major order. The buffer dies on return, so the
    // callback must not keep the pointer.
    std::vector<double> block(static_cast<std::size_t>(2 * s_.outputs));
    const double x0 = x[0], x1 = x[incx];
    for (int64_t i = 0; i < s_.outputs; ++i) {
      if (order == GradientFMajor) {
        block[static_cast<std::size_t>(2 * i)] = x0;
        block[static_cast<std::size_t>(2 * i + 1)] = x1 * x1;
      } else {
        block[static_cast<std::size_t>(i)] = x0;
        block[static_cast<std::size_t>(s_.outputs + i)] = x1 * x1;
      }
    }
    if (order == GradientFMajor)
      jacobian.processBlock(0, 0, s_.outputs, 2, block.data(), 2);
    else
      jacobian.processBlock(0, 0, 2, s_.outputs, block.data(), s_.outputs);
  }

  // Parts of one output each, or one part of the listed outputs.
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const {
    std::vector<std::shared_ptr<SomeFunction>> parts;
    // Grouped runs the loop once and reads outputs[0], so the list must not be empty then;
    // ungrouped, an empty list gives no parts.
    for (std::size_t k = 0; k < (grouped ? 1 : outputs.size()); ++k) {
      PartSettings s = s_;
      s.outputs = grouped ? static_cast<int64_t>(outputs.size()) : 1;
      // With a = 1 and outputs {2, 0} this gives parts with a = 3 and a = 1 or, grouped, one
      // two-output part with a = 3. Only a is shifted: the x0 x1 coefficient starts again from 0
      // in the new part.
      s.a = s_.a + static_cast<double>(outputs[k]);
      parts.push_back(std::make_shared<Part<Caps & ~static_cast<unsigned>(kDissolve)>>(s, log_));
    }
    return parts;
  }

  // Two classes per output; the all-outputs form writes a + k, the one-output form
  // a + 10 o + k.
  int64_t sizeP(int64_t) const { return 2; }
  int64_t totalSizeP() const { return 2 * s_.outputs; }
  std::map<int64_t, std::string> getOutputEncoding(int64_t output) const {
    return {{0, "no " + std::to_string(output)}, {1, "yes " + std::to_string(output)}};
  }
  void estimateProbabilities(int64_t output, const double*, int64_t, double* p, int64_t incp, double*, int64_t,
                             GradientOutputOrder) const {
    // The results are position marks, not real probabilities: with a = 1, output 2 gives 21 and
    // 22. This form leaves the gradient unwritten.
    ++log_->probabilityCalls;
    log_->lastProbabilityOutput = output;
    if (p)
      for (int64_t k = 0; k < 2; ++k) p[k * incp] = s_.a + 10.0 * static_cast<double>(output) + static_cast<double>(k);
  }
  void estimateProbabilities(const double*, int64_t, double* p, int64_t incp, double* dp, int64_t lddp,
                             GradientOutputOrder order) const {
    ++log_->probabilityCalls;
    log_->lastProbabilityOutput = -1;
    // With a = 1 and two outputs p gets 1, 2, 3, 4. Of the derivatives only the one by input 0 is
    // written.
    for (int64_t k = 0; k < totalSizeP(); ++k) {
      if (p) p[k * incp] = s_.a + static_cast<double>(k);
      if (dp) (order == GradientFMajor ? dp[k * lddp] : dp[k]) = -s_.a;
    }
  }

  uint64_t trainingSamplesCount() const { return s_.samples; }
  uint32_t trainingSampleFlags() const { return s_.sampleFlags; }
  Sample trainingSampleData(uint64_t index) const {
    if (index >= s_.samples) throw std::out_of_range("no such sample");
    Sample sample;
    sample.inputs = linalg::Matrix(s_.samplePoints, 2);
    sample.outputs = linalg::Matrix(s_.samplePoints, s_.outputs);
    // Sample 2, row 1 has inputs (3, 21); with a = 1 and b = 0.5 its output 0 is 1000 + 3 + 220.5
    // = 1223.5. The 1000 sets a stored target apart from a computed value.
    for (int64_t r = 0; r < s_.samplePoints; ++r) {
      sample.inputs(r, 0) = static_cast<double>(index) + static_cast<double>(r);
      sample.inputs(r, 1) = 10.0 * static_cast<double>(index) + static_cast<double>(r);
      for (int64_t i = 0; i < s_.outputs; ++i)
        sample.outputs(r, i) = 1000.0 + value(s_, i, sample.inputs(r, 0), sample.inputs(r, 1));
    }
    return sample;
  }

 private:
  PartSettings s_;
  std::shared_ptr<PartLog> log_;
  std::vector<std::unique_ptr<PartPredictor>> predictors_;
};

// The capability sets of the parts the tests use, with the copies their members make
// (without smoothing, error prediction or the dissolvable interface), in two halves:
// compiled once in OutputTestModels<k>_support.cpp (tarn_common_output_support), which
// every test of a part links. A set not listed is compiled again in each test that uses
// it: add it to a half.
#define QV_PART_MODELS_0(kind)                                               \
  kind class Part<0>;                                                        \
  kind class Part<kHessian>;                                                 \
  kind class Part<kErrors>;                                                  \
  kind class Part<kSmooth | kTunable>;                                       \
  kind class Part<kErrors | kTunable>;                                       \
  kind class Part<kHessian | kErrors | kTunable>;                            \
  kind class Part<kErrors | kAlien>;                                         \
  kind class Part<kSmooth | kTunable | kAlien>;                              \
  kind class Part<kSmooth | kErrors | kTunable | kAlien>;                    \
  kind class Part<kTunable | kAlien | kDissolve>;                            \
  kind class Part<kErrors | kTunable | kAlien | kDissolve>;                  \
  kind class Part<kProbabilities>;                                           \
  kind class Part<kSmooth | kHessian | kTunable | kProbabilities>;           \
  kind class Part<kSmooth | kHessian | kErrors | kTunable | kProbabilities>; \
  kind class Part<kTunable | kPartSamples>;
// The argument is put before each class: extern template in this header, template in a support
// file. A set may stand in one half only, because a program may hold just one explicit
// instantiation definition of it.
#define QV_PART_MODELS_1(kind)                                        \
  kind class Part<kSmooth>;                                           \
  kind class Part<kSmooth | kHessian>;                                \
  kind class Part<kTunable>;                                          \
  kind class Part<kHessian | kTunable>;                               \
  kind class Part<kSmooth | kErrors | kTunable>;                      \
  kind class Part<kAlien>;                                            \
  kind class Part<kTunable | kAlien>;                                 \
  kind class Part<kErrors | kTunable | kAlien>;                       \
  kind class Part<kDissolve>;                                         \
  kind class Part<kSmooth | kTunable | kAlien | kDissolve>;           \
  kind class Part<kSmooth | kErrors | kTunable | kAlien | kDissolve>; \
  kind class Part<kHessian | kTunable | kProbabilities>;              \
  kind class Part<kHessian | kErrors | kTunable | kProbabilities>;    \
  kind class Part<kPartSamples>;                                      \
  kind class Part<kHessian | kProbabilities | kPartSamples>;
QV_PART_MODELS_0(extern template)
QV_PART_MODELS_1(extern template)

template <unsigned Caps>
std::shared_ptr<SomeFunction> part(PartSettings s = {}) {
  // Each call makes a new log, so two parts made here do not count together. To read the log, a
  // test has to cast back to Part<Caps>.
  return std::make_shared<Part<Caps>>(std::move(s));
}

// The capability sets that stored parts may have.
inline SomeFunction* makeStoredPart(unsigned caps, const PartSettings& s) {
  // Caps is a template argument, so a number read at run time has to be mapped case by case. A set
  // without a case can be saved, but loading it throws. The caller owns the result.
  switch (caps) {
    case 0:
      return new Part<0>(s);
    case kErrors:
      return new Part<kErrors>(s);
    case kAlien:
      return new Part<kAlien>(s);
    case kErrors | kAlien:
      return new Part<kErrors | kAlien>(s);
    case kHessian | kTunable:
      return new Part<kHessian | kTunable>(s);
    case kSmooth | kErrors | kTunable | kAlien | kDissolve:
      return new Part<kSmooth | kErrors | kTunable | kAlien | kDissolve>(s);
    case kHessian | kPartSamples | kProbabilities:
      return new Part<kHessian | kPartSamples | kProbabilities>(s);
    default:
      QV_THROW(::qv::toolbox::exception::IOStreamReadError());
  }
}

inline SomeFunction* loadPart(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  uint32_t fields[3] = {0, 0, 0};
  vex::qx::ifile::raw_load<uint32_t>(stream, 3, fields);
  double p[2] = {0, 0};
  vex::qx::ifile::raw_load<double>(stream, 2, p);
  // The counts are checked before they decide how much a part allocates. A part with 17 outputs
  // can be saved but not read back. An unlisted capability set is caught later, in makeStoredPart.
  if (fields[1] < 1 || fields[1] > 16 || fields[2] > 4) QV_THROW(::qv::toolbox::exception::IOStreamReadError());
  PartSettings s;
  s.outputs = fields[1];
  s.predictors = fields[2];
  s.a = p[0];
  s.b = p[1];
  return makeStoredPart(fields[0], s);
}

// Stored parts are read back by their own loader, registered once per program.
inline const FunctionLoader partRegistration(kPartSignature, &loadPart);

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
