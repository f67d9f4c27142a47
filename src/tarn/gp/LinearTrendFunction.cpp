// The polynomial trend of Gaussian-process models: creation from term kinds, evaluation
// with the exact product-rule gradient, storage, output splitting and its code writers.

#include "tarn/codegen/CodeStream.h"
#include "tarn/gp/LinearTrendFunction.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/numerics/WideRangeSum.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/hda/DesignMatrix.h"
#include "tarn/hda/DesignMatrixFactory.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <cmath>
#include <iomanip>
#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;

namespace {

// Each signature has its own loader, so a record of the first layout still loads. Saving the
// loaded trend then writes the second layout, because save has no other form.
const FunctionLoader registrationV1(signatures::GP_LinearTrendFunction_V1, &LinearTrendFunction::loadVersion1);
// save writes the signature of this object.
const FunctionLoader registrationV2(signatures::GP_LinearTrendFunction_V2, &LinearTrendFunction::loadVersion2);

// Both loaders call this before they read fields of their own. The null test has to come first,
// since the pointer is handed straight to beginObjectLoad.
void checkStream(vex::qx::IFile* file) {
  if (!file) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input stream given"));
  beginObjectLoad(file);
}

// Factor and derivative factor of v raised to e.
inline void powerFactors(double v, double e, double& factor, double& derivative) {
  // Exponents 1 and 2 need no pow. Exponent 0 needs its own case: at v = 0 the general formula
  // would give 0 * pow(0, -1), which is 0 times infinity and so NaN, where the derivative must be
  // 0.
  if (e == 1.0) {
    factor = v;
    derivative = 1.0;
  } else if (e == 2.0) {
    factor = v * v;
    derivative = v + v;
  } else if (e == 0.0) {
    factor = 1.0;
    derivative = 0.0;
  } else {
    factor = std::pow(v, e);
    // For v = 3 and e = 1.5 this is 1.5 * sqrt(3). At v = 0 an exponent between 0 and 1 gives an
    // infinite derivative, and a negative v with a fractional exponent gives NaN.
    derivative = e * std::pow(v, e - 1.0);
  }
}

// Infinity equals its own floor, so finiteness is tested separately. The code writers rely on this
// to print digits or repeat factors for finite whole exponents only.
bool isWhole(double e) { return std::isfinite(e) && std::floor(e) == e; }

// Whole exponents up to this one are written in C# as that many factors, higher ones
// through Math.Pow.
constexpr double kRepeatedFactors = 64.0;

}  // namespace

LinearTrendFunction::LinearTrendFunction(const Matrix& exponents) : exponents_(exponents) {}
LinearTrendFunction::~LinearTrendFunction() = default;

SomeFunction* LinearTrendFunction::create(const std::shared_ptr<StdDataNormalizer>& inputNormalizer, int termKinds) {
  if (!inputNormalizer)
    QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to input data structure given"));
  const int64_t d = inputNormalizer->usedSize();
  if (d == 0) return nullptr;
  // The terms of the design-matrix factory over a sample of one point of ones, without
  // categorical inputs.
  HDA2::DesignMatrixFactory factory(Matrix(1, d, 1.0));
  factory.initCategoricalVariables(std::vector<unsigned int>());
  toolbox::options::OptionsMap results;
  factory.createModel(termKinds, results);
  const std::unique_ptr<HDA2::DesignMatrix> model(
      HDA2::DesignMatrix::create(factory.terms(), factory.categoricalVariables()));
  // A termKinds of 0 ends here, as it yields no terms at all.
  if (!model || model->sizeF() == 0)
    QV_THROW(ex::WrongDataException() << ex::ErrMessage("Failed to create polynomial GP trend"));
  const Matrix& design = model->terms();
  // The design matrix has one row per used input, while the trend takes the full user-scale
  // vector. With five inputs of which 0, 2 and 4 are used, design row 1 goes to row 2, and rows 1
  // and 3 stay zero.
  Matrix exponents(inputNormalizer->size(), design.cols, 0.0);
  const linalg::IndexVector& used = inputNormalizer->usedComponents();
  for (int64_t i = 0; i < d; ++i)
    for (int64_t k = 0; k < design.cols; ++k) exponents(used[i], k) = design(i, k);
  // The caller owns the returned object.
  return new LinearTrendFunction(exponents);
}

SomeFunction::VariableInfo LinearTrendFunction::variableInfo(VariableCausality causality, int64_t index) const {
  // The index is checked first because it is used below as a row (input) or a column (output) of
  // the exponents.
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  VariableInfo info;
  info.causality = causality;
  info.index = index;
  bool nonZero = false;
  if (causality == VariableCausality::Input) {
    for (int64_t k = 0; k < exponents_.cols; ++k)
      if (exponents_(index, k) != 0.0) nonZero = true;
    info.variability = nonZero ? VariableVariability::Continuous : VariableVariability::Neglected;
    return info;
  }
  for (int64_t j = 0; j < exponents_.rows; ++j)
    if (exponents_(j, index) != 0.0) nonZero = true;
  // A column of zeros is a product without factors, so the output is 1 at every point and is
  // reported as that constant.
  if (!nonZero) return VariableInfo::constant(causality, index, 1.0);
  info.variability = VariableVariability::Continuous;
  return info;
}

// Each value starts at 1 and is multiplied by one input's power at a time. When a gradient is
// asked for, its cells are built up in the same sweep, so no division by an input is needed and
// zero inputs give correct derivatives.
bool LinearTrendFunction::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                               GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Null pointer to the input vector given"));
  if (!f && !dfdx) return true;
  const int64_t n = exponents_.rows, K = exponents_.cols;
  // The gradient is computed from the running products in f, so a caller who wants only
  // derivatives still needs K cells for them. They are packed, hence the stride of 1 set below.
  details::Scratch own(f ? 0 : K);
  if (!f) {
    f = own.data();
    incF = 1;
  }
  for (int64_t k = 0; k < K; ++k) f[k * incF] = 1.0;
  // Without a gradient the powers follow the same cases as powerFactors, so both paths compute the
  // values alike. An exponent of 0 leaves the product untouched, even for an infinite or NaN
  // input.
  if (!dfdx) {
    for (int64_t j = 0; j < n; ++j) {
      const double v = x[j * incX];
      for (int64_t k = 0; k < K; ++k) {
        const double e = exponents_(j, k);
        if (e == 1.0)
          f[k * incF] *= v;
        else if (e == 2.0)
          f[k * incF] *= v * v;
        else if (e != 0.0)
          f[k * incF] *= std::pow(v, e);
      }
    }
    return true;
  }
  // By now f already holds ones, so an invalid order leaves them behind when it throws. The order
  // is not looked at when no gradient is requested.
  if (order != GradientFMajor && order != GradientXMajor)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid or unsupported gradient output order enumerator"));
  // With GradientFMajor each regressor has a row of n derivatives, so lddfdx must be at least n.
  // Otherwise each input has a row of K, and lddfdx must be at least K.
  auto at = [&](int64_t k, int64_t j) -> double& {
    return order == GradientFMajor ? dfdx[k * lddfdx + j] : dfdx[j * lddfdx + k];
  };
  for (int64_t j = 0; j < n; ++j) {
    const double v = x[j * incX];
    for (int64_t k = 0; k < K; ++k) {
      double factor = 1.0, derivative = 0.0;
      powerFactors(v, exponents_(j, k), factor, derivative);
      // The order of these three steps matters: the new derivative needs the product of the inputs
      // before j, so f is updated last. For x0^2 x1 at (3, 2), input 0 leaves f = 9 and derivative
      // 6; input 1 then sets its own derivative to 1 * 9 = 9, scales the first to 6 * 2 = 12, and
      // makes f = 18.
      at(k, j) = derivative * f[k * incF];
      for (int64_t i = 0; i < j; ++i) at(k, i) *= factor;
      f[k * incF] *= factor;
    }
  }
  return true;
}

void LinearTrendFunction::addWeightedTerms(const double* x, int64_t incX, const double* weights,
                                           const numerics::WideRangeProduct& factor,
                                           numerics::WideRangeSum& sum) const {
  const int64_t n = exponents_.rows, K = exponents_.cols;
  for (int64_t k = 0; k < K; ++k) {
    // The skip comes before any power is formed, so a NaN or infinite input cannot reach the sum
    // through a term of weight 0.
    if (weights[k] == 0.0) continue;
    numerics::WideRangeProduct p = factor;
    p.times(weights[k]);
    for (int64_t j = 0; j < n; ++j) {
      // Inputs with exponent 0 are not read into the product, which keeps an ignored input from
      // affecting the term whatever its value.
      const double e = exponents_(j, k);
      if (e != 0.0) p.timesPower(x[j * incX], e);
    }
    sum.add(p);
  }
}

void LinearTrendFunction::addWeightedTrendTerms(const SomeFunction& trend, const double* x, int64_t incX,
                                                const double* weights, const numerics::WideRangeProduct& factor,
                                                numerics::WideRangeSum& sum) {
  // The polynomial goes term by term because calc works in plain doubles. (-2)^1025 overflows
  // there, yet with a weight of 2^-100 the wide product gives the finite -2^925.
  if (const auto* polynomial = dynamic_cast<const LinearTrendFunction*>(&trend)) {
    polynomial->addWeightedTerms(x, incX, weights, factor, sum);
    return;
  }
  const int64_t K = trend.sizeF();
  std::vector<double> values(static_cast<std::size_t>(K));
  // One evaluation supplies the values for all K terms; the wide range begins only after it.
  trend.calc(x, incX, values.data(), 1, nullptr, 0, GradientXMajor);
  for (int64_t k = 0; k < K; ++k) {
    if (weights[k] == 0.0) continue;
    numerics::WideRangeProduct p = factor;
    p.times(weights[k]);
    p.times(values[static_cast<std::size_t>(k)]);
    sum.add(p);
  }
}

void LinearTrendFunction::save(vex::qx::IFile* file) const {
  if (!file) QV_THROW(ex::NullPointerException());
  // loadVersion2 reads back in this same order, header first and then the matrix, so the two must
  // change together.
  beginObjectSave(file, registrationV2.signature);
  linalg::saveMatrix(file, exponents_);
}

SomeFunction* LinearTrendFunction::loadVersion2(vex::qx::IFile* file) {
  checkStream(file);
  Matrix exponents;
  linalg::loadMatrix(file, exponents);
  // The exponents are not checked here. The other methods therefore have to accept fractional,
  // negative, infinite and very large ones, not just those that create produces.
  return new LinearTrendFunction(exponents);
}

SomeFunction* LinearTrendFunction::loadVersion1(vex::qx::IFile* file) {
  checkStream(file);
  uint32_t n = 0;
  vex::qx::ifile::raw_load<uint32_t>(file, 1, &n);
  linalg::IndexVector linear;
  linalg::loadIndexVector(file, linear);
  // The exponents are not stored but built from the count: n rows of L + 1 cells, L the
  // stored indices. Past the loaders' floor of cells, a count of more than 256 rows per
  // stored term (n > 256 (L + 1)) is more than the record describes and is refused before
  // the matrix is allocated; a trend with a linear term for each of its inputs (L = n)
  // always has its count justified.
  const uint64_t cells = static_cast<uint64_t>(n) * static_cast<uint64_t>(linear.size + 1);
  // This limit of 2^28 cells, 2 GiB of doubles, holds even for a justified count. A trend with a
  // linear term for each input passes it up to n = 16383, where n (n + 1) is 268419072.
  if (cells > (uint64_t(1) << 28))
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("The stored linear trend has an impossible input count."));
  const double columns = static_cast<double>(linear.size + 1);
  // Both sides carry a factor of L + 1, so the test amounts to comparing n with the ratio times (L
  // + 1). For 128 stored indices at the ratio of 256, that allows up to 33024 inputs.
  model::details::requireJustifiedWork(static_cast<double>(cells),
                                       model::details::kJustifiedWorkRatio * columns * columns,
                                       "The stored linear trend has more inputs than its record holds.");
  // These indices become row numbers below, so each must be checked before the first write. A
  // repeated index is accepted and gives two equal columns.
  for (int64_t i = 0; i < linear.size; ++i)
    if (linear[i] < 0 || linear[i] >= static_cast<int64_t>(n))
      QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("The stored linear trend names an input out of range."));
  Matrix exponents(n, linear.size + 1, 0.0);
  // Column 0 stays zero and is the constant regressor, which is why the linear terms start at
  // column 1. For n = 3 and stored indices 0 and 2, the ones go to cells (0, 1) and (2, 2).
  for (int64_t i = 0; i < linear.size; ++i) exponents(linear[i], i + 1) = 1.0;
  return new LinearTrendFunction(exponents);
}

// The constructor shares the matrix it is given, so the cells are cloned first to make the copy
// independent.
SomeFunction* LinearTrendFunction::clone() const { return new LinearTrendFunction(exponents_.clone()); }

std::vector<std::shared_ptr<SomeFunction>> LinearTrendFunction::decomposeModelOutputs(
    const std::vector<int64_t>& outputs, bool grouped) const {
  const int64_t K = exponents_.cols;
  // All indices are checked before any function is built. They are column numbers of the
  // exponents.
  for (int64_t o : outputs)
    if (o < 0 || o >= K)
      QV_THROW(linalg::IndexOutOfBounds() << ex::ErrMessage(
                   (model::codegen::classicFormat("The output index requested (%1%) is out of valid bounds [0, %2%).") %
                    o % K)
                       .str()));
  // Columns are copied in the requested order, and a repeated index repeats its column. All rows
  // are kept, so every part still takes the full input vector.
  auto pick = [&](const std::vector<int64_t>& list) {
    Matrix e(exponents_.rows, static_cast<int64_t>(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i)
      for (int64_t j = 0; j < exponents_.rows; ++j) e(j, static_cast<int64_t>(i)) = exponents_(j, list[i]);
    return std::shared_ptr<SomeFunction>(new LinearTrendFunction(e));
  };
  std::vector<std::shared_ptr<SomeFunction>> result;
  // Grouping applies only to two or more outputs. A single index takes the loop below with the
  // same result, and an empty list gives an empty vector, not a function without outputs.
  if (grouped && outputs.size() >= 2) {
    result.push_back(pick(outputs));
    return result;
  }
  for (int64_t o : outputs) result.push_back(pick({o}));
  return result;
}

std::string LinearTrendFunction::writeHRF(HRFWriter& writer) const {
  const int64_t n = exponents_.rows, K = exponents_.cols;
  writer.declareStandardArguments(n, K);
  writer.setFunctionDescription("GP polynomial trend function");
  model::codegen::CodeStream body;
  // Seventeen digits after the point in scientific form are enough for a double to be read back
  // exactly.
  body << std::scientific << std::setprecision(17);
  if (writer.mode == 1) {
    const int b = writer.indexBase();
    // Points are the columns of input, so each factor is a whole row and the elementwise operators
    // evaluate all points at once.
    body << "  assert(size(input,1) == " << n << ");\n";
    body << "  output=[ ";
    for (int64_t k = 0; k < K; ++k) {
      if (k > 0) body << " ...\n           ";
      model::codegen::CodeStream row;
      row << std::scientific << std::setprecision(17);
      bool any = false;
      for (int64_t j = 0; j < n; ++j) {
        const double e = exponents_(j, k);
        if (e == 0.0) continue;
        if (any) row << " .* ";
        any = true;
        row << "input(" << b + j << ",:)";
        if (e != 1.0) {
          row << ".^";
          // Whole exponents are printed with all their integer digits, however large. Others take
          // the scientific form set on the stream.
          if (isWhole(e))
            row << (model::codegen::classicFormat("%.0f") % e).str();
          else
            row << e;
        }
      }
      // The constant regressor must be a row as wide as the number of points, since a bare 1 would
      // not stack with the other rows.
      body << (any ? row.str() : std::string("ones(1,size(input,2))")) << ";";
    }
    body << "];\n";
  } else if (writer.isC99()) {
    if (writer.mode != writer.nestedWriterMode()) {
      body << "\n" << writer.noAccuracyEstimateStub(n, K) << "\n";
    }
    // The factor text of input j with exponent e; temporaries are declared into decls.
    auto factorText = [&](int64_t j, double e, int& temporaries, std::string& decls) -> std::string {
      if (e == 0.0) return "";
      const std::string xj = (model::codegen::classicFormat("X[%1%*incX]") % j).str();
      if (e == 1.0) return " * " + xj;
      if (e == 2.0) return " * " + xj + " * " + xj;
      const std::string name = (model::codegen::classicFormat("powTemp%1%") % temporaries++).str();
      decls +=
          "      double " + name + " = pow(X[" + std::to_string(j) + "*incX], " + writer.formatDouble(e, 0) + ");\n";
      return " * " + name;
    };
    body << "  \n  if(0 != F) {\n";
    for (int64_t k = 0; k < K; ++k) {
      // The count restarts for each regressor. Names such as powTemp0 can repeat because every
      // statement with temporaries is written inside its own braces.
      int temporaries = 0;
      std::string decls, factors;
      for (int64_t j = 0; j < n; ++j) factors += factorText(j, exponents_(j, k), temporaries, decls);
      if (temporaries == 0)
        body << "    F[" << k << " * incF] = 1." << factors << ";\n";
      else
        body << "    {\n" << decls << "      F[" << k << " * incF] = 1." << factors << ";\n    }\n";
    }
    body << "  }\n  \n  if(0 != gradF) {\n";
    // The guard is a condition in the generated code. Whichever way it turns out, one of the two
    // steps is 1 and the other is ldGradF, so the assignments below serve both gradient layouts.
    const std::string guard = hrfOptionGuard(0);
    body << "    "
         << (model::codegen::classicFormat(
                 "const int %1% = %2%? 1 : %3%; /* distance between dF[i]/dX[j+1] and dF[i]/dX[j] elements "
                 "of derivatives matrix */") %
             "nextDX" % guard % "ldGradF")
                .str()
         << "\n";
    body << "    "
         << (model::codegen::classicFormat(
                 "const int %1% = %2%? %3% : 1; /* distance between dF[i+1]/dX[j] and dF[i]/dX[j] elements "
                 "of derivatives matrix */") %
             "nextDF" % guard % "ldGradF")
                .str()
         << "\n";
    for (int64_t i = 0; i < K; ++i)
      for (int64_t o = 0; o < n; ++o) {
        const double e = exponents_(o, i);
        // The written C code does not clear gradF beforehand, so zero derivatives need an
        // assignment of their own.
        if (e == 0.0) {
          body << (model::codegen::classicFormat("    gradF[%2%*nextDF+%1%*nextDX] = 0.; /* dF[%2%]/dX[%1%] */\n") % o %
                   i)
                      .str();
          continue;
        }
        int temporaries = 0;
        std::string decls, derivative;
        if (e == 1.0) {
          derivative = "1.";
        } else if (e == 2.0) {
          derivative = (model::codegen::classicFormat("2. * X[%1%*incX]") % o).str();
        } else {
          // powTemp0 is taken by the reduced power of the differentiated input. Setting the count
          // to 1 makes factorText name the remaining temporaries from powTemp1 on.
          const std::string name = "powTemp0";
          temporaries = 1;
          decls += "      double " + name + " = pow(X[" + std::to_string(o) + "*incX], " + writer.formatDouble(e, 0) +
                   " - 1.);\n";
          derivative = writer.formatDouble(e, 0) + " * " + name;
        }
        // The other inputs keep their full powers. For x0 x1^2 differentiated by x1, the start "2.
        // * X[1*incX]" gains " * X[0*incX]".
        for (int64_t j = 0; j < n; ++j)
          if (j != o) derivative += factorText(j, exponents_(j, i), temporaries, decls);
        const std::string line =
            (model::codegen::classicFormat("gradF[%2%*nextDF+%1%*nextDX] = %3%; /* dF[%2%]/dX[%1%] */\n") % o % i %
             derivative)
                .str();
        if (temporaries == 0)
          body << "    " << line;
        else
          body << "    {\n" << decls << "      " << line << "    }\n";
      }
    body << "  }\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

void LinearTrendFunction::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  generator.setDescription("GP polynomial trend function");
  const int64_t n = exponents_.rows, K = exponents_.cols;
  // Writes regressor k for a = -1, which matches no input, or its derivative by input a. In the
  // derivative the exponent of a drops by one, and the old exponent becomes the leading
  // coefficient.
  auto term = [&](int64_t k, int64_t a) {
    std::string factors;
    for (int64_t j = 0; j < n; ++j) {
      double f = exponents_(j, k);
      if (j == a) f -= 1.0;
      if (f == 0.0) continue;
      // The limit applies to the exponent after the reduction: for 65 the value uses Math.Pow,
      // while the derivative repeats its factor 64 times. The bounds also keep the cast to int in
      // range.
      if (isWhole(f) && f > 0.0 && f <= kRepeatedFactors) {
        for (int c = 0; c < static_cast<int>(f); ++c) factors += " * X[" + std::to_string(j) + "]";
      } else {
        factors += " * Math.Pow(X[" + std::to_string(j) + "], " + generator.formatDouble(f) + ")";
      }
    }
    const bool differentiated = a >= 0;
    const double e = differentiated ? exponents_(a, k) : 1.0;
    // Every factor begins with " * ", so it can follow the coefficient directly. Without a
    // coefficient the first three characters are cut off, and an empty product becomes 1. For x0
    // x1^2 by x1 the text is "2.0 * X[0] * X[1]".
    if (differentiated && e != 1.0) return generator.formatDouble(e) + factors;
    return factors.empty() ? generator.formatDouble(1.0) : factors.substr(3);
  };
  model::codegen::CodeStream body;
  body << "if (F != null) {\n";
  for (int64_t k = 0; k < K; ++k) body << "  F[" << k << "] = " << term(k, -1) << ";\n";
  // Derivatives with a zero exponent get no line below and rely on this initialization to 0.0, so
  // it must be written before the assignments.
  body << "}\n\nif (dFdX != null) {\n  BLASX.initialize(" << n << ", dFdX, 0.0);\n";
  for (int64_t i = 0; i < K; ++i)
    for (int64_t j = 0; j < n; ++j)
      if (exponents_(j, i) != 0.0) body << "  dFdX[" << i << "][" << j << "] = " << term(i, j) << ";\n";
  body << "}\n\nreturn true;\n";
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, body.str());
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAEAlways, generator, "return false;\n");
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
