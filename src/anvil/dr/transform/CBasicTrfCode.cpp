// The compression and decompression procedures of a reduction transform as generated
// code: the basis and each nonlinear component write routines of their own, and these
// procedures add dropping excluded components, normalization, the assembly of the
// components and the chain rule of the derivatives around them.

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/dr/transform/CBasicTrf.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/pca/BasicPca.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <cmath>
#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace DR {

namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
namespace ct = qv::k4core::model::CCodeTemplates;
using model::HRFWriter;

namespace {

// The type name spelled into the generated C for the local modifiedOptions that both procedures
// hand to their nested routines.
const char* const kOptions = "struct QVCalculationOptions";

// Taken from the first entry of the options table, so the derivative layout switch has to stay the
// first field there; at(0) throws if the table is empty.
std::string gradientOptionField() { return model::codegen::calculationOptionsFields().at(0).name; }

// Ends both procedure writers for a writer that is neither in mode 1 nor C99, so no body is set
// for a format they don't know.
[[noreturn]] void unknownFormat() {
  QV_THROW(ex::WrongArgumentException("Invalid argument is given")
           << ex::ErrMessage("Unknown or unsupported output format"));
}

// The indices of the effective components; 0 .. n-1 when none is excluded.
std::vector<int64_t> effectiveList(const la::IndexVector& listed, int64_t n) {
  // An empty list means that nothing is excluded, not that nothing is left, so it becomes the
  // identity: n = 3 gives 0, 1, 2, while a listed {0, 2} is copied as it stands. Callers can then
  // use the list's size as the count of effective components in either case.
  std::vector<int64_t> list;
  if (listed.size == 0)
    for (int64_t j = 0; j < n; ++j) list.push_back(j);
  else
    for (int64_t p = 0; p < listed.size; ++p) list.push_back(listed[p]);
  return list;
}

// The modified options of the inner calls: the caller's with F-major derivatives.
std::string modifiedOptions(const std::string& indent) {
  // The generated code copies the caller's options before overriding the one field, so the other
  // settings reach the nested calls and the caller's struct stays unchanged. The else branch fills
  // the local struct when the options pointer is null; without it the struct would be passed on
  // uninitialized.
  return indent + "if(0 != options) {\n" + indent + "  modifiedOptions = *options;\n" + indent + "  modifiedOptions." +
         gradientOptionField() + " = 1;\n" + indent + "} else {\n" +
         ct::assignCalculationOptions(indent + "  modifiedOptions.", 0, "1") + indent + "}\n";
}

}  // namespace

// Both procedure writers dereference the basis without a test of their own, so this entry checks
// for it and for the Valid flag before choosing one.
std::string CBasicTrf::writeHRF(int32_t function, HRFWriter& writer) const {
  if (!basis_ || !(flags_ & Valid))
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("DR procedure hasn't been initialized properly!"));
  if (function == 0) return writeCompressProcedure(writer);
  if (function == 1) return writeDecompressProcedure(writer);
  QV_THROW(ex::WrongArgumentException("Invalid argument is given")
           << ex::ErrMessage("Unknown function type requested"));
}

// Writes a function of n inputs and k outputs that drops the excluded components, normalizes the
// rest and calls the nested basis routine. In C99 it also turns that routine's derivatives back
// into derivatives by the original inputs.
std::string CBasicTrf::writeCompressProcedure(HRFWriter& writer) const {
  const int64_t n = nInput_, k = nCompressed_;
  writer.declareStandardArguments(n, k);
  writer.setFunctionDescription("PCA-based vector compression function");
  // The body calls the routine by the name returned here, not by the requested one.
  const std::string routine =
      writer.writeNestedFunction("applyPCA", [&](HRFWriter& nested) { return basis_->writeHRF(true, k, nested); });
  // Offset 0 keeps the indices zero-based, as the C text needs them; the Octave text adds the
  // writer's index base where it prints them.
  const la::IndexVector listed = NonConstantComponents(0);
  const bool excluded = listed.size != 0;
  const std::vector<int64_t> list = effectiveList(listed, n);
  const int64_t m = static_cast<int64_t>(list.size());
  const bool normalized = (flags_ & Normalized) != 0;
  std::string inputStd = "inputStd", inputMean = "inputMean";
  if (normalized) {
    // These constants hold effective components only, so generated code indexes them by the
    // position p and not by the component c. With n = 3 and component 1 excluded, the list is {0,
    // 2} and inputStd[1] holds dispersion_[2]. Leaving out the excluded components also keeps
    // their zero dispersions out of the divisions.
    la::Vector dispersion(m), mean(m);
    for (int64_t p = 0; p < m; ++p) {
      dispersion[p] = dispersion_[list[std::size_t(p)]];
      mean[p] = mean_[list[std::size_t(p)]];
    }
    inputStd = writer.declareConstant("inputStd", dispersion, 0, nullptr);
    inputMean = writer.declareConstant("inputMean", mean, 0, nullptr);
  }
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    // Rows are components and columns are points. The selection has to come before the
    // normalization, whose constants have only m rows; the list {0, 2} with index base 1 gives
    // input([1,3],:).
    if (excluded) {
      body << "  input = input([";
      for (int64_t p = 0; p < m; ++p) body << (p ? "," : "") << writer.indexBase() + list[std::size_t(p)];
      body << "],:);\n";
    }
    if (normalized)
      body << "  input = (input - repmat(" << inputMean << ", 1, size(input,2))) ./ repmat(" << inputStd
           << ", 1, size(input,2));\n";
    body << "  output = " << routine << "(input, varargin{:});\n";
  } else if (writer.isC99()) {
    // The C99 function also has to deliver gradF, and a transform built with the projection option
    // has no compression Jacobian.
    if (flags_ & Projection)
      QV_THROW(ex::NotImplementedException()
               << ex::ErrMessage("Export of the compression procedure with projection has not been implemented yet"));
    // Without exclusion or normalization the basis routine can read X with the caller's stride,
    // and no scratch vector is declared.
    const bool pre = excluded || normalized;
    const std::string input = pre ? "normalizedX" : "X", stride = pre ? "1" : "incX";
    if (pre) body << ct::declareDoubleArray("  ", "normalizedX", m, std::nan(""));
    body << writer.noAccuracyEstimateStub(n, k) << "  \n";
    if (pre) {
      body << "  /* preprocess input vector */\n";
      for (int64_t p = 0; p < m; ++p) {
        const int64_t c = list[std::size_t(p)];
        if (normalized)
          body << model::codegen::classicFormat("  normalizedX[%1%] = (X[%2%*incX] - %3%[%1%]) / %4%[%1%];\n") % p % c %
                      inputMean % inputStd;
        else
          body << model::codegen::classicFormat("  normalizedX[%1%] = X[%2%*incX];\n") % p % c;
      }
      body << "  \n";
      body << "  if (0 != gradF) {\n";
      // The strides come from the caller's own options, because gradF must follow the layout the
      // caller asked for, whatever layout the nested call uses.
      body << "    " << ct::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n";
      body << "    " << ct::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n";
      body << ct::defineDoubleArray("    ", "normalizedGradF", k, m, std::nan(""));
      body << "    " << kOptions << " modifiedOptions;\n    \n";
      body << "    /*  calculate normalized gradient in F-major mode */\n" << modifiedOptions("    ") << "    \n";
      // F is written straight to the caller, since preprocessing changes only the inputs. The
      // derivatives go to a k by m scratch array with leading dimension m, where [i][p] is output
      // i by normalized component p.
      body << "    " << routine << "(" << input << ", " << stride << ", F, incF, normalizedGradF[0], " << m
           << ", &modifiedOptions);\n    \n";
      body << "    /*  postprocess gradient */\n";
      // Walks the components c and the list position p together, which relies on the list being
      // ascending. For {0, 2} and n = 3, c = 0 uses p = 0, c = 1 gets zeros and c = 2 uses p = 1.
      // As the normalized value is (x - mean) / std, the chain rule divides by inputStd[p]. The
      // test p < m stops reads past the end of the list.
      int64_t p = 0;
      for (int64_t c = 0; c < n; ++c) {
        const bool effective = p < m && list[std::size_t(p)] == c;
        for (int64_t i = 0; i < k; ++i) {
          if (!effective)
            body << model::codegen::classicFormat("    gradF[%1%*nextDF+%2%*nextDX] = 0.;\n") % i % c;
          else if (normalized)
            body << model::codegen::classicFormat(
                        "    gradF[%1%*nextDF+%2%*nextDX] = normalizedGradF[%1%][%3%] / %4%[%3%];\n") %
                        i % c % p % inputStd;
          else
            body << model::codegen::classicFormat("    gradF[%1%*nextDF+%2%*nextDX] = normalizedGradF[%1%][%3%];\n") %
                        i % c % p;
        }
        if (effective) ++p;
      }
      // With no gradient wanted there is no layout to force, so the caller's options pass through
      // unchanged.
      body << "  } else {\n    " << routine << "(" << input << ", " << stride << ", F, incF, 0, 0, options);\n  }\n";
    } else {
      body << "  " << routine << "(X, incX, F, incF, gradF, ldGradF, options);\n";
    }
  } else {
    unknownFormat();
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

// Writes a function of k inputs and n outputs. The models, if there are any, first extend the k
// coordinates to k + L, the nested basis routine restores the effective components, and the rest
// undoes the normalization and puts the excluded components back as their means.
std::string CBasicTrf::writeDecompressProcedure(HRFWriter& writer) const {
  const int64_t n = nInput_, k = nCompressed_, L = static_cast<int64_t>(models_.size());
  const bool nl = L > 0;
  writer.declareStandardArguments(k, n);
  writer.setFunctionDescription(
      (model::codegen::classicFormat("%1%-based vector decompression function") % (nl ? "NLPCA" : "PCA")).str());
  // The basis routine is written for k + L coordinates because the model predictions are fed to it
  // as further principal coordinates.
  const std::string routine = writer.writeNestedFunction(
      "reversePCA", [&](HRFWriter& nested) { return basis_->writeHRF(false, k + L, nested); });
  // Kept in model order: the routine at position t supplies coordinate k + t, both in the values
  // and in the chain rule.
  std::vector<std::string> names;
  for (const auto& model : models_)
    names.push_back(writer.writeNestedFunction("approximate",
                                               [&](HRFWriter& nested) { return model->function->writeHRF(nested); }));
  const la::IndexVector listed = NonConstantComponents(0);
  const bool excluded = listed.size != 0;
  const std::vector<int64_t> list = effectiveList(listed, n);
  const int64_t m = static_cast<int64_t>(list.size());
  const bool normalized = (flags_ & Normalized) != 0;
  std::string outputStd = "outputStd", outputMean = "outputMean";
  // Unlike the compression constants, these cover all n components and are indexed by c, since an
  // excluded component still needs its mean in the output.
  if (normalized) {
    outputStd = writer.declareConstant("outputStd", dispersion_, 0, nullptr);
    outputMean = writer.declareConstant("outputMean", mean_, 0, nullptr);
  }
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    const std::string out = excluded ? "variableOutput" : "output";
    if (nl) {
      // One row per model and one column per point; stacked below the input, they give the k + L
      // rows that the basis routine takes.
      body << "  approximatedInputs = zeros(" << L << ", size(input,2));\n";
      for (int64_t t = 0; t < L; ++t)
        body << model::codegen::classicFormat("  approximatedInputs(%1%,:) = %2%(input, varargin{:});\n") % (t + 1) %
                    names[std::size_t(t)];
      body << model::codegen::classicFormat("  %1% = %2%([input;approximatedInputs], varargin{:});\n") % out % routine;
    } else {
      body << model::codegen::classicFormat("  %1% = %2%(input, varargin{:});\n") % out % routine;
    }
    // The restored rows are scattered into a full-size output. With normalization the excluded
    // rows start at zero, and the final scaling and shift turn them into their means. Without it
    // no shift follows, so the output starts as the means and only the effective rows are
    // overwritten; the mean constant is declared here for that case alone.
    if (excluded) {
      if (normalized) {
        body << "  output = zeros(" << n << ", size(input,2));\n";
      } else {
        outputMean = writer.declareConstant("outputMean", mean_, 0, nullptr);
        body << "  output = repmat(" << outputMean << ", 1, size(input,2));\n";
      }
      body << "  output([";
      for (int64_t p = 0; p < m; ++p) body << (p ? "," : "") << writer.indexBase() + list[std::size_t(p)];
      body << "],:) = " << out << ";\n";
    }
    if (normalized)
      body << "  output = output .* repmat(" << outputStd << ", 1, size(input,2)) + repmat(" << outputMean
           << ", 1, size(input,2));\n";
  } else if (writer.isC99()) {
    const int64_t kk = k + L;
    const bool post = excluded || normalized;
    // Both loops are used only when there are models, i over the k given coordinates and j over
    // the m restored components. A loop that is not unwound needs its counter declared in the
    // generated function.
    ct::IncrementalLoop i("i", 0, k, 1, ct::LoopUnwindMode{-1});
    ct::IncrementalLoop j("j", 0, m, 1, ct::LoopUnwindMode{-1});
    if (nl) {
      if (!i.unwound()) body << "  int i;\n";
      if (!j.unwound()) body << "  int j;\n";
      body << ct::declareDoubleArray("  ", "fullX", kk, std::nan(""));
      body << ct::defineDoubleArray("  ", "approximatorGrad", L, k, std::nan(""));
    }
    std::string arguments;
    // The tail of the basis call has three forms. With postprocessing, values and derivatives both
    // go to scratch arrays. With models alone, F can be written directly, but the derivatives
    // still have kk columns to fold into k. Otherwise everything passes through. The conditionals
    // hand on a null F or gradF as null, which a local array by itself could never be.
    if (post)
      arguments = (model::codegen::classicFormat(
                       "((0 == F) ? 0 : normalizedF), 1, ((0 == gradF) ? 0 : normalizedGradF[0]), %1%, "
                       "&modifiedOptions") %
                   kk)
                      .str();
    else if (nl)
      arguments =
          (model::codegen::classicFormat("F, incF, ((0 == gradF) ? 0 : normalizedGradF[0]), %1%, &modifiedOptions") %
           kk)
              .str();
    else
      arguments = "F, incF, gradF, ldGradF, options";
    if (post) {
      body << ct::declareDoubleArray("  ", "normalizedF", m, std::nan(""));
      body << ct::defineDoubleArray("  ", "normalizedGradF", m, kk, std::nan(""));
    } else if (nl) {
      body << ct::defineDoubleArray("  ", "normalizedGradF", m, kk, std::nan(""));
    }
    if (post || nl)
      body << "  " << kOptions << " modifiedOptions;\n  \n  /* calculate inner gradients in F-major mode */\n"
           << modifiedOptions("  ") << "  \n";
    body << writer.noAccuracyEstimateStub(k, n) << "  \n";
    if (nl) {
      {
        // The input is copied without its stride into the front of fullX, leaving the last L
        // places for the predictions.
        auto loop = model::codegen::openLoop(body, i, "  ");
        while (i.nextUnwoundIteration())
          body << i.indent << "fullX[" << i.indexExpression() << "] = X[" << i.indexExpression() << " * incX];\n";
      }
      body << "  \n";
      // Each model reads the first k entries and writes one behind them, so all of them must run
      // before the basis call. With k = 2 and t = 0 it reads fullX[0] and fullX[1] and writes
      // fullX[2]; its derivatives fill row t of approximatorGrad.
      for (int64_t t = 0; t < L; ++t)
        body << model::codegen::classicFormat(
                    "  %1%(fullX, 1, fullX+%2%+%3%, 1, ((0 == gradF) ? 0 : approximatorGrad[%3%]), %2%, "
                    "&modifiedOptions);\n") %
                    names[std::size_t(t)] % k % t;
      body << "  \n  " << routine << "(fullX, 1, " << arguments << ");\n  \n";
      body << "  if (0 != gradF) {\n    /* take into account approximators gradient */\n";
      // The predicted coordinates depend on the inputs too, so column i gains the model's
      // derivative by input i times column k + t. With k = 2 and t = 0, column 0 gains
      // approximatorGrad[0][0] times column 2. Updating in place works because only columns below
      // k are written and only those from k on are read as factors.
      for (int64_t t = 0; t < L; ++t) {
        auto outer = model::codegen::openLoop(body, j, "    ");
        while (j.nextUnwoundIteration()) {
          auto inner = model::codegen::openLoop(body, i, j);
          while (i.nextUnwoundIteration())
            body << i.indent
                 << model::codegen::classicFormat(
                        "normalizedGradF[%1%][%2%] += approximatorGrad[%3%][%2%] * normalizedGradF[%1%][%4%+%3%];\n") %
                        j.indexExpression() % i.indexExpression() % t % k;
        }
      }
      body << "  }\n";
    } else {
      body << "  " << routine << "(X, incX, " << arguments << ");\n";
    }
    body << "  \n";
    if (post) {
      body << "  if (0 != F) {\n";
      // The same joint walk of c and p as in compression. Without normalization no mean constant
      // exists in the C text, so an excluded component's mean is printed as a literal with 19
      // significant digits, more than the 17 that reproduce a double exactly.
      int64_t p = 0;
      for (int64_t c = 0; c < n; ++c) {
        const bool effective = p < m && list[std::size_t(p)] == c;
        if (normalized) {
          if (!effective)
            body << model::codegen::classicFormat("    F[%1%*incF] = %2%[%1%];\n") % c % outputMean;
          else
            body << model::codegen::classicFormat("    F[%1%*incF] = %3%[%1%] + %4%[%1%] * normalizedF[%2%];\n") % c %
                        p % outputMean % outputStd;
        } else {
          if (!effective)
            body << model::codegen::classicFormat("    F[%1%*incF] = %2$.19g;\n") % c % mean_[c];
          else
            body << model::codegen::classicFormat("    F[%1%*incF] = normalizedF[%2%];\n") % c % p;
        }
        if (effective) ++p;
      }
      body << "  }\n  \n";
    }
    if (post || nl) {
      body << "  if (0 != gradF) {\n    /* write gradient to output */\n";
      body << "    " << ct::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n";
      body << "    " << ct::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n    \n";
      // Only the first k columns are written out, as the others are already folded in. An excluded
      // component is constant, so its row is zero; a normalized one is mean + std * r, so its row
      // is multiplied by outputStd[c]. With models but neither exclusion nor normalization, p
      // equals c and this is a plain copy into the caller's layout.
      int64_t p = 0;
      for (int64_t c = 0; c < n; ++c) {
        const bool effective = p < m && list[std::size_t(p)] == c;
        for (int64_t ii = 0; ii < k; ++ii) {
          if (!effective)
            body << model::codegen::classicFormat("    gradF[%1%*nextDF+%2%*nextDX] = 0.;\n") % c % ii;
          else if (normalized)
            body << model::codegen::classicFormat(
                        "    gradF[%1%*nextDF+%2%*nextDX] = normalizedGradF[%3%][%2%] * %4%[%1%];\n") %
                        c % ii % p % outputStd;
          else
            body << model::codegen::classicFormat("    gradF[%1%*nextDF+%2%*nextDX] = normalizedGradF[%3%][%2%];\n") %
                        c % ii % p;
        }
        if (effective) ++p;
      }
      body << "  }\n";
    }
  } else {
    unknownFormat();
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

}  // namespace DR
}  // namespace k4core
}  // namespace qv
