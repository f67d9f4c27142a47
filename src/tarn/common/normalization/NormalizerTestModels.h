/*
 * Evaluates a quadratic polynomial, its gradient and its constant Hessian directly, and also
 * writes the same formulas out as source text for the generated-code paths. The direct path runs
 * from calc through value and derivative, and from calculateHessian through second. writeHRF and
 * exportModel repeat those formulas as strings, so a change to the polynomial has to be made in
 * each of them to keep the results comparable. The public switches alter only calc and
 * variableInfo, and they are neither stored nor written into generated code. save and
 * loadPolyModel exchange just the two dimensions, inputs first.
 */
#pragma once
// A test model for the normalization applicators with closed-form values, gradients and
// Hessians, written as C99, Octave and C# code too:
//   f_i(z) = (i + 1) z_0 z_{k-1} + sum_j ((j + 1) z_j^2 + (i - j) z_j) + i / 2
// for k inputs and m outputs. It is stored under a signature of its own (its dimensions),
// which tests register with loadPolyModel.

#include "core/RawIO.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ObjectHeader.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

inline constexpr char kPolyModelSignature[] = "{F0220000-0000-4000-8000-0000000000B1}";

class PolyModel : public SomeFunction, public SomeFunctionHessian, public AlienableFunction {
 public:
  // At least one input is required, because value and derivative read z[0] and z[k_ - 1]
  // unconditionally. With one input both are the same element and the product term becomes a
  // square.
  PolyModel(int64_t inputs, int64_t outputs) : k_(inputs), m_(outputs) {}

  // Inputs listed as categorical report two levels.
  int64_t categoricalInput = -1;
  bool fail = false;
  // Fails at the points whose first input is above this (or NaN when NaN is given).
  double failAbove = std::numeric_limits<double>::infinity();
  // An output (index) left unwritten by a successful evaluation.
  int64_t unwritten = -1;

  // Only the input side can be categorical: an output with the same index is still reported as
  // continuous. The default index of -1 matches no valid input.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override {
    if (causality == VariableCausality::Input && index == categoricalInput) {
      linalg::Vector levels(2);
      levels[0] = -1.0;
      levels[1] = 1.0;
      return VariableInfo::enumeration(causality, index, levels);
    }
    VariableInfo info;
    info.causality = causality;
    info.variability = VariableVariability::Continuous;
    info.index = index;
    return info;
  }
  int64_t sizeX() const override { return k_; }
  int64_t sizeF() const override { return m_; }

  // inc is the distance between neighbouring inputs. For k = 2, i = 1 and z = (2, 3), the start is
  // 2 * 2 * 3 + 0.5 = 12.5, j = 0 adds 4 + 2 and j = 1 adds 18 + 0, giving 36.5.
  double value(int64_t i, const double* z, int64_t inc) const {
    double v = static_cast<double>(i + 1) * z[0] * z[(k_ - 1) * inc] + 0.5 * static_cast<double>(i);
    for (int64_t j = 0; j < k_; ++j) {
      const double zj = z[j * inc];
      v += static_cast<double>(j + 1) * zj * zj + static_cast<double>(i - j) * zj;
    }
    return v;
  }
  double derivative(int64_t i, int64_t j, const double* z, int64_t inc) const {
    double d = 2.0 * static_cast<double>(j + 1) * z[j * inc] + static_cast<double>(i - j);
    // The product term contributes to the first and the last input. These are two separate tests
    // rather than an else branch, so that with k = 1 both apply and give 2 (i + 1) z_0, the
    // derivative of the square. For the point (2, 3) with i = 1 the derivatives are 11 and 16.
    if (j == 0) d += static_cast<double>(i + 1) * z[(k_ - 1) * inc];
    if (j == k_ - 1) d += static_cast<double>(i + 1) * z[0];
    return d;
  }
  double second(int64_t i, int64_t j, int64_t l) const {
    double h = j == l ? 2.0 * static_cast<double>(j + 1) : 0.0;
    if (j == 0 && l == k_ - 1) h += static_cast<double>(i + 1);
    if (j == k_ - 1 && l == 0) h += static_cast<double>(i + 1);
    return h;
  }

  bool calc(const double* z, int64_t inc, double* f, int64_t incF, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override {
    // A comparison with NaN is false, so a NaN threshold needs its own test. On failure the first
    // output is overwritten before false is returned, which lets a test see whether a caller
    // relies on values from a failed call.
    if (fail || z[0] > failAbove || (std::isnan(failAbove) && std::isnan(z[0]))) {
      if (f) f[0] = 1.0;
      return false;
    }
    for (int64_t i = 0; i < m_; ++i) {
      // Either result pointer may be null. A skipped output keeps what the buffer held before,
      // while its gradient is still written.
      if (f && i != unwritten) f[i * incF] = value(i, z, inc);
      if (dfdx)
        for (int64_t j = 0; j < k_; ++j)
          (order == GradientFMajor ? dfdx[i * ld + j] : dfdx[j * ld + i]) = derivative(i, j, z, inc);
    }
    return true;
  }
  // The point is ignored because second derivatives of a quadratic are constant.
  void calculateHessian(HessianCalculationMode mode, const double*, int64_t, double* h, int64_t blockStride,
                        int64_t rowStride) const override {
    for (int64_t i = 0; i < m_; ++i)
      for (int64_t j = 0; j < k_; ++j)
        for (int64_t l = 0; l < k_; ++l) {
          const bool diagonal = mode == HessianDiagonal || mode == HessianDiagonalOnly;
          if ((diagonal && j != l) || (mode == HessianLower && l > j) || (mode == HessianUpper && l < j)) continue;
          // Both index forms address row j of block i; the diagonal one steps by a row plus one
          // element. With a row stride of 3, j = 2 lands on element 8 of the block. Elements
          // outside the requested part are left untouched.
          h[i * blockStride + (diagonal ? (rowStride + 1) * j : rowStride * j + l)] = second(i, j, l);
        }
  }
  int getHessianProperties() const override { return 3; }

  void save(vex::qx::IFile* stream) const override {
    beginObjectSave(stream, kPolyModelSignature);
    const int64_t sizes[2] = {k_, m_};
    vex::qx::ifile::raw_save<int64_t>(stream, 2, sizes);
  }
  SomeFunction* clone() const override { return new PolyModel(*this); }

  std::string writeHRF(HRFWriter& w) const override {
    w.declareStandardArguments(k_, m_);
    w.setFunctionDescription("polynomial test model");
    std::ostringstream b;
    const std::string K = std::to_string(k_), M = std::to_string(m_);
    // In this text each column of input is one point, so the elementwise operators handle all N
    // points together. Indices shift by one because the language counts from 1. No gradient is
    // produced in this mode.
    if (w.mode == 1) {
      b << "  N = size(input, 2);\n  output = zeros(" << M << ", N);\n  for i = 0:" << m_ - 1 << "\n"
        << "    v = (i + 1) * input(1, :) .* input(" << K << ", :) + 0.5 * i;\n"
        << "    for j = 0:" << k_ - 1 << "\n"
        << "      v = v + (j + 1) * input(j + 1, :) .^ 2 + (i - j) * input(j + 1, :);\n"
        << "    end\n    output(i + 1, :) = v;\n  end\n";
    } else {
      // The C text computes d in the same pass as v and guards both output pointers, like calc.
      // The storage order is decided when the generated code runs, through fMajor.
      b << "  int i, j;\n  const int fMajor = " << hrfOptionGuard(0) << ";\n"
        << "  for (i = 0; i < " << M << "; ++i) {\n"
        << "    double v = (i + 1.) * X[0] * X[(" << K << " - 1) * incX] + 0.5 * i;\n"
        << "    for (j = 0; j < " << K << "; ++j) {\n"
        << "      const double zj = X[j * incX];\n"
        << "      double d = 2. * (j + 1) * zj + (i - j);\n"
        << "      v += (j + 1.) * zj * zj + (double)(i - j) * zj;\n"
        << "      if (j == 0) d += (i + 1.) * X[(" << K << " - 1) * incX];\n"
        << "      if (j == " << K << " - 1) d += (i + 1.) * X[0];\n"
        << "      if (gradF) gradF[fMajor ? i * ldGradF + j : j * ldGradF + i] = d;\n"
        << "    }\n    if (F) F[i * incF] = v;\n  }\n";
    }
    w.setFunctionBody(b.str());
    return w.finishFunction();
  }

  void exportModel(AlienCodeGenerator& g) const override {
    g.setDescription("polynomial test model");
    std::ostringstream b;
    // Gradient rows are allocated on demand when the caller passes an outer array with null
    // entries.
    b << "for (int i = 0; i < " << m_ << "; ++i) {\n"
      << "  double v = (i + 1.0) * X[0] * X[" << k_ - 1 << "] + 0.5 * i;\n"
      << "  if (dFdX != null && dFdX[i] == null) { dFdX[i] = new double[" << k_ << "]; }\n"
      << "  for (int j = 0; j < " << k_ << "; ++j) {\n"
      << "    double d = 2.0 * (j + 1) * X[j] + (i - j);\n"
      << "    v += (j + 1.0) * X[j] * X[j] + (double)(i - j) * X[j];\n"
      << "    if (j == 0) { d += (i + 1.0) * X[" << k_ - 1 << "]; }\n"
      << "    if (j == " << k_ - 1 << ") { d += (i + 1.0) * X[0]; }\n"
      << "    if (dFdX != null) { dFdX[i][j] = d; }\n"
      << "  }\n  if (F != null) { F[i] = v; }\n}\nreturn true;\n";
    codegen::generateStandardMethod(codegen::StandardMethod::Calc, g, b.str());
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, g, "return false;\n");
  }

 private:
  int64_t k_;
  int64_t m_;
};

inline SomeFunction* loadPolyModel(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  int64_t sizes[2] = {0, 0};
  vex::qx::ifile::raw_load<int64_t>(stream, 2, sizes);
  // Dimensions are checked before the model is built: zero inputs would make evaluation read
  // outside the point, whereas zero outputs merely leave the loops empty.
  if (sizes[0] < 1 || sizes[0] > 64 || sizes[1] < 0 || sizes[1] > 64)
    QV_THROW(::qv::toolbox::exception::IOStreamReadError());
  return new PolyModel(sizes[0], sizes[1]);
}

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
