#pragma once
// Inner models for the tests of the output transformation wrapper: an affine model
// z = c + A x with accuracy estimates ae = e + D x, written also as C99, Octave and C#
// code, so that the wrapper's values, gradients and estimates can be checked against
// hand-computed transforms, finite differences and the generated code.

#include "core/IFile.h"
#include "core/RawIO.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ObjectHeader.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

struct AffineData {
  int64_t n = 2;
  int64_t m = 1;
  std::vector<double> c, A, e, D;  // A and D row-major m x n
};

// A transformation record of the kind with bias and scale.
inline OutputTransformationWrapper::TransformationParameters record(OutputTransformation kind, double bias = 0.0,
                                                                    double scale = 1.0) {
  OutputTransformationWrapper::TransformationParameters p;
  p.transformation = kind;
  p.bias = bias;
  p.scale = scale;
  return p;
}

// Outputs z_k = c_k + (1 + k) x0 - 0.5 x1 + 0.1 (x2 + ...), estimates e_k + 0.25 x0 +
// 0.1 k x1, over n inputs; every e_k is 0.1 unless given.
inline AffineData affine(const std::vector<double>& c, std::vector<double> e = {}, int64_t n = 2) {
  AffineData d;
  d.n = n;
  d.m = static_cast<int64_t>(c.size());
  d.c = c;
  d.e = e.empty() ? std::vector<double>(c.size(), 0.1) : e;
  for (int64_t k = 0; k < d.m; ++k) {
    for (int64_t j = 0; j < n; ++j) {
      d.A.push_back(j == 0 ? 1.0 + static_cast<double>(k) : j == 1 ? -0.5 : 0.1);
      d.D.push_back(j == 0 ? 0.25 : j == 1 ? 0.1 * static_cast<double>(k) : 0.0);
    }
  }
  return d;
}

// The wrapper create makes of inner and the records (inner itself when nothing is transformed).
inline std::unique_ptr<SomeFunction> wrapped(SomeFunction* inner,
                                             const OutputTransformationWrapper::Transformations& t) {
  return std::unique_ptr<SomeFunction>(OutputTransformationWrapper::create(inner, t));
}

inline constexpr char kAffineSignature[] = "{0A7F0000-0000-4000-8000-00000000AF0E}";

class AffineModel : public SomeFunction, public AlienableFunction {
 public:
  explicit AffineModel(AffineData d) : d_(std::move(d)) {}

  const AffineData& data() const { return d_; }

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override {
    VariableInfo v;
    v.causality = causality;
    v.variability = VariableVariability::Continuous;
    v.index = index;
    return v;
  }
  int64_t sizeX() const override { return d_.n; }
  int64_t sizeF() const override { return d_.m; }
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* g, int64_t ld,
            GradientOutputOrder order) const override {
    evaluate(d_.c, d_.A, x, incx, f, incf, g, ld, order);
    return true;
  }
  void save(vex::qx::IFile* stream) const override {
    beginObjectSave(stream, kAffineSignature);
    const int64_t sizes[2] = {d_.n, d_.m};
    vex::qx::ifile::raw_save<int64_t>(stream, 2, sizes);
    for (const auto* v : {&d_.c, &d_.A, &d_.e, &d_.D}) vex::qx::ifile::raw_save<double>(stream, v->size(), v->data());
  }
  static SomeFunction* load(vex::qx::IFile* stream);
  SomeFunction* clone() const override { return new AffineModel(d_); }

  // C99: values or (with _estimateError) estimates and their gradients. Octave: values.
  std::string writeHRF(HRFWriter& w) const override {
    w.declareStandardArguments(d_.n, d_.m);
    w.setFunctionDescription("affine test model");
    std::ostringstream b;
    if (w.mode == 1) {
      b << "  output = repmat(" << octaveMatrix(d_.c, d_.m, 1) << ", 1, size(input, 2)) + "
        << octaveMatrix(d_.A, d_.m, d_.n) << " * input;\n";
    } else {
      b << "  static const double c[" << d_.m << "] = " << cArray(d_.c) << ";\n"
        << "  static const double A[" << d_.m * d_.n << "] = " << cArray(d_.A) << ";\n"
        << "  static const double e[" << d_.m << "] = " << cArray(d_.e) << ";\n"
        << "  static const double D[" << d_.m * d_.n << "] = " << cArray(d_.D) << ";\n"
        << "  const int ae = " << CCodeTemplates::optionsFlagCondition() << ";\n"
        << "  const int fmajor = " << hrfOptionGuard(0) << ";\n"
        << "  const double* c0 = ae ? e : c;\n"
        << "  const double* A0 = ae ? D : A;\n"
        << "  int i, j;\n"
        << "  for (i = 0; i < " << d_.m << "; ++i) {\n"
        << "    double s = c0[i];\n"
        << "    for (j = 0; j < " << d_.n << "; ++j) s += A0[i * " << d_.n << " + j] * X[j * incX];\n"
        << "    if (F) F[i * incF] = s;\n"
        << "    if (gradF) for (j = 0; j < " << d_.n
        << "; ++j) gradF[fmajor ? i * ldGradF + j : j * ldGradF + i] = A0[i * " << d_.n << " + j];\n"
        << "  }\n";
    }
    w.setFunctionBody(b.str());
    return w.finishFunction();
  }

  void exportModel(AlienCodeGenerator& g) const override {
    g.setDescription("affine test model");
    codegen::generateStandardMethod(codegen::StandardMethod::Calc, g, csharpBody(g, d_.c, d_.A));
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, g, csharpBody(g, d_.e, d_.D));
  }

 public:
  void evaluate(const std::vector<double>& c, const std::vector<double>& A, const double* x, int64_t incx, double* f,
                int64_t incf, double* g, int64_t ld, GradientOutputOrder order) const {
    for (int64_t i = 0; i < d_.m; ++i) {
      double s = c[static_cast<std::size_t>(i)];
      for (int64_t j = 0; j < d_.n; ++j) s += A[static_cast<std::size_t>(i * d_.n + j)] * x[j * incx];
      if (f) f[i * incf] = s;
      if (g)
        for (int64_t j = 0; j < d_.n; ++j)
          (order == GradientFMajor ? g[i * ld + j] : g[j * ld + i]) = A[static_cast<std::size_t>(i * d_.n + j)];
    }
  }

 private:
  static std::string cArray(const std::vector<double>& v) {
    std::string s = "{";
    for (double x : v) s += CCodeTemplates::formatDouble(x) + ", ";
    return s + "}";
  }
  static std::string octaveMatrix(const std::vector<double>& v, int64_t rows, int64_t cols) {
    std::string s = "[";
    for (int64_t i = 0; i < rows; ++i) {
      for (int64_t j = 0; j < cols; ++j)
        s += details::formatOctaveNumber(v[static_cast<std::size_t>(i * cols + j)], 17, nullptr, false) + " ";
      s += ";";
    }
    return s + "]";
  }
  std::string csharpBody(const AlienCodeGenerator& g, const std::vector<double>& c,
                         const std::vector<double>& A) const {
    std::ostringstream b;
    for (int64_t i = 0; i < d_.m; ++i) {
      b << "if (F != null) {\n  F[" << i << "] = " << g.formatDouble(c[static_cast<std::size_t>(i)]);
      for (int64_t j = 0; j < d_.n; ++j)
        b << " + " << g.formatDouble(A[static_cast<std::size_t>(i * d_.n + j)]) << " * X[" << j << "]";
      b << ";\n}\n";
      b << "if (dFdX != null) {\n  if (dFdX[" << i << "] == null) {\n    dFdX[" << i << "] = new double[" << d_.n
        << "];\n  }\n";
      for (int64_t j = 0; j < d_.n; ++j)
        b << "  dFdX[" << i << "][" << j << "] = " << g.formatDouble(A[static_cast<std::size_t>(i * d_.n + j)])
          << ";\n";
      b << "}\n";
    }
    b << "return true;\n";
    return b.str();
  }

  AffineData d_;
};

// The affine model with one error predictor: estimates e + D x, per output.
class PredictingAffineModel : public AffineModel, public SomeFunctionWithErrorPrediction {
 public:
  explicit PredictingAffineModel(AffineData d) : AffineModel(std::move(d)), predictor_(*this) {}

  SomeFunction* clone() const override { return new PredictingAffineModel(data()); }
  uint64_t size() const override { return 1; }
  const SomeErrorPredictor& getErrorPredictor(uint64_t) const override { return predictor_; }
  SomeFunction* removeErrorPrediction() const override { return new AffineModel(data()); }

 private:
  class Predictor : public SomeErrorPredictor, public ErrorPredictorInfo {
   public:
    explicit Predictor(const PredictingAffineModel& owner) : owner_(owner) {}
    const ErrorPredictorInfo& info() const override { return *this; }
    int64_t sizeX() const override { return owner_.data().n; }
    int64_t sizeF() const override { return owner_.data().m; }
    void calc(const double* x, int64_t incx, double* errors, int64_t incErrors, double* g, int64_t ld,
              GradientOutputOrder order) const override {
      owner_.evaluate(owner_.data().e, owner_.data().D, x, incx, errors, incErrors, g, ld, order);
    }
    const std::string& name() const override { return name_; }
    const std::string& description() const override { return description_; }
    int flags() const override { return kPerOutputEstimates; }

   private:
    const PredictingAffineModel& owner_;
    std::string name_ = "affine estimates";
    std::string description_ = "e + D x";
  };

  Predictor predictor_;
};

inline SomeFunction* AffineModel::load(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  int64_t sizes[2] = {0, 0};
  vex::qx::ifile::raw_load<int64_t>(stream, 2, sizes);
  AffineData d;
  d.n = sizes[0];
  d.m = sizes[1];
  d.c.resize(static_cast<std::size_t>(d.m));
  d.A.resize(static_cast<std::size_t>(d.m * d.n));
  d.e.resize(static_cast<std::size_t>(d.m));
  d.D.resize(static_cast<std::size_t>(d.m * d.n));
  for (auto* v : {&d.c, &d.A, &d.e, &d.D}) vex::qx::ifile::raw_load<double>(stream, v->size(), v->data());
  return new PredictingAffineModel(d);
}

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
