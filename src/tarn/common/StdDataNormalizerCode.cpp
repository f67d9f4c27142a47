// Source code of a mean and deviation normalizer: the normalization or its reverse as a
// routine of the C99 and Octave writers, the conversion of a gradient matrix between the
// scales as a C99 routine, and the linear transforms of a pair of normalizers as C#
// methods.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/common/StdDataNormalizer.h"
#include "toolbox/exception/Exception.h"

#include <cstdio>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace la = ::qv::k4core::linalg;

namespace {

// Passed to formatDouble for a factor that follows another term with no operator written between
// them, so the number's own text has to bring the plus or minus sign.
constexpr int kWithSign = 1;

// The values at the used components, in used order.
la::Vector usedValues(const la::Vector& values, const la::IndexVector& used) {
  // With values {5, 7, 9} and used {0, 2} the result is {5, 9}. The result has one entry per used
  // component, so later code indexes it by position and no longer by component number.
  la::Vector result(used.size);
  for (int64_t i = 0; i < used.size; ++i) result[i] = values[used[i]];
  return result;
}

// Scientific notation with 17 digits after the point.
std::string scientific(double value) {
  // The longest finite text takes 25 characters: sign, digit, point, 17 digits, the letter e, its
  // sign and a three-digit exponent. The 18 significant digits are enough for a compiler to read
  // back the same double.
  char text[40];
  std::snprintf(text, sizeof text, "%.17e", value);
  return text;
}

// Position of every component among the used ones, -1 for a constant component.
std::vector<int64_t> positions(const StdDataNormalizer& normalizer) {
  // This is the inverse of the used list: for three components with used {0, 2} it gives {0, -1,
  // 1}. The reverse directions walk over all components and need it to find the normalized slot of
  // each, if there is one.
  std::vector<int64_t> result(static_cast<std::size_t>(normalizer.size()), -1);
  const la::IndexVector& used = normalizer.usedComponents();
  for (int64_t i = 0; i < used.size; ++i) result[static_cast<std::size_t>(used[i])] = i;
  return result;
}

std::string vectorDescription(const char* side, int64_t size) {
  return std::string("(") + side + ") vector of size " + std::to_string(size);
}

}  // namespace

// The full side has size() values and the normalized side usedSize(), with used_ mapping a
// normalized position to its component. Each branch declares its arguments and constants first and
// only collects text in body; the text is handed over once at the end, and finishFunction returns
// the complete routine.
std::string StdDataNormalizer::writeHRF(bool apply, HRFWriter& writer) const {
  using Argument = HRFWriter::ArgumentType;
  writer.setFunctionDescription(replicator_
                                    ? "standard normalizer in replicator mode"
                                    : (apply ? "apply standard normalization" : "reverse standard normalization"));
  const int64_t n = size(), m = usedSize();
  std::string body;
  if (writer.mode == 1) {
    writer.declareFunctionArgument(HRFWriter::Output, "output", Argument::matrix(-1, -1), "");
    writer.declareFunctionArgument(HRFWriter::Input, "input", Argument::matrix(-1, -1), "");
    // In the Octave form each column of input is one point, so the constants are repeated
    // size(input,2) times to match it.
    if (!apply) {
      const std::string bias = writer.declareConstant("bias", mean_, 0, nullptr);
      // The output starts as the full mean for every point, which already is the final value of a
      // constant component. The next step then adds to the used rows only. With mean {5, 7, 9},
      // used {0, 2} and deviations 2 and 4, the input column {1, -1} becomes {7, 7, 5}.
      body += "  output = repmat(" + bias + ",1,size(input,2));\n";
      // Without used components there is nothing to add, and neither the gain nor the index
      // constant is declared.
      if (m > 0) {
        const std::string gain = writer.declareConstant("gain", usedValues(deviation_, used_), 0, nullptr);
        const std::string columns = writer.declareConstant("nonconstantColumns", used_, 1, 0);
        body += "  output(" + columns + "(:),:) = output(" + columns + "(:),:) + input .* repmat(" + gain +
                ",1,size(input,2));\n";
      }
    } else if (replicator_) {
      body += "  output = input;\n";
    } else if (m > 0) {
      const std::string bias = writer.declareConstant("bias", usedValues(mean_, used_), 0, nullptr);
      const std::string gain = writer.declareConstant("gain", usedValues(scale_, used_), 0, nullptr);
      const std::string columns = writer.declareConstant("nonconstantColumns", used_, 1, 0);
      // The used rows are picked before the subtraction, so bias and gain hold used components
      // only and the result has that many rows. With means 5 and 9 and scales 0.5 and 0.25 the
      // column {7, 7, 5} becomes {1, -1}.
      body += "  output = (input(" + columns + "(:),:) - repmat(" + bias + ",1,size(input,2))) .* repmat(" + gain +
              ",1,size(input,2));\n";
    } else {
      // When every component is constant the normalized side has no rows, and the routine returns
      // an empty matrix.
      body += "  output = [];\n";
    }
  } else if (writer.isC99()) {
    const std::string unscaled = vectorDescription("unscaled", n);
    const std::string normalized = vectorDescription("normalized", m);
    // The body uses the strides incX and incY without declaring them; they belong to the vector
    // arguments, so renaming X or Y here means changing the names in the body too. The lengths
    // appear only in the descriptions.
    writer.declareFunctionArgument(HRFWriter::Input, "X", Argument::vector(-1),
                                   "input " + (apply ? unscaled : normalized));
    writer.declareFunctionArgument(HRFWriter::Output, "Y", Argument::vector(-1),
                                   "output " + (apply ? normalized : unscaled));
    if (replicator_) {
      body += "  /* standard normalizer in replicator mode */\n";
      for (int64_t k = 0; k < n; ++k) {
        const std::string index = std::to_string(k);
        body += "  Y[" + index + " * incY] = X[" + index + " * incX];\n";
      }
    } else if (apply) {
      body += "  /* apply standard normalization */\n";
      for (int64_t i = 0; i < m; ++i) {
        const int64_t k = used_[i];
        // The mean is negated while the code is generated and written as the first term, so either
        // sign of the mean gives a valid expression. For i = 1, component 2, mean 3 and scale 0.5
        // the line computes Y[1 * incY] as (-3 + X[2 * incX]) * 0.5.
        body += "  Y[" + std::to_string(i) + " * incY] = (" + writer.formatDouble(-mean_[k], 0) + " + X[" +
                std::to_string(k) + " * incX]) * " + writer.formatDouble(scale_[k], 0) + ";\n";
      }
    } else {
      body += "  /* reverse standard normalization */\n";
      const std::vector<int64_t> position = positions(*this);
      // The loop runs over all components and not just the used ones, because each entry of Y has
      // to be assigned. A constant component has no X entry and gets its mean alone.
      for (int64_t k = 0; k < n; ++k) {
        body += "  Y[" + std::to_string(k) + " * incY] = " + writer.formatDouble(mean_[k], 0);
        const int64_t i = position[static_cast<std::size_t>(k)];
        // With mean 3, deviation 2 and normalized position 1, component 2 becomes 3 + 2 * X[1 *
        // incX]. The input index is the position among the used components, the output index the
        // component itself.
        if (i >= 0) body += writer.formatDouble(deviation_[k], kWithSign) + "*X[" + std::to_string(i) + " * incX]";
        body += ";\n";
      }
    }
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(body);
  return writer.finishFunction();
}

// The chain rule gives one constant factor per matrix element. With apply, a gradient in original
// units becomes one between normalized values: multiplied by the input's deviation and the
// output's scale. The reverse multiplies by the input's scale and the output's deviation. The
// means drop out because they are only shifts.
std::string StdDataNormalizer::writeDerivativeHRF(bool apply, const StdDataNormalizer& input,
                                                  const StdDataNormalizer& output, HRFWriter& writer,
                                                  la::IndexVector nanInputs) {
  using Argument = HRFWriter::ArgumentType;
  writer.setFunctionDescription("consider derivatives of input and output normalization");
  if (!writer.isC99()) QV_THROW(ex::NotImplementedException());
  const int64_t nX = input.size(), nF = output.size();
  // The flags are indexed by full input component, so repeated entries in nanInputs do no harm.
  // The indices are checked in both directions, but only the reverse one reads the flags.
  std::vector<bool> undefined(static_cast<std::size_t>(nX), false);
  for (int64_t k = 0; k < nanInputs.size; ++k) {
    const int64_t c = nanInputs[k];
    if (c < 0 || c >= nX)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("Index of an input with undefined derivatives is out of the valid range."));
    undefined[static_cast<std::size_t>(c)] = true;
  }
  writer.declareFunctionArgument(HRFWriter::Input, "gradIn", Argument::matrix(-1, -1), "input gradient");
  writer.declareFunctionArgument(HRFWriter::Input, "gradInFMajor", Argument::make(Argument::ScalarInt, -1, -1),
                                 "is input gradient has F-major order");
  writer.declareFunctionArgument(HRFWriter::Output, "gradOut", Argument::matrix(-1, -1), "output gradient");
  writer.declareFunctionArgument(HRFWriter::Input, "gradOutFMajor", Argument::make(Argument::ScalarInt, -1, -1),
                                 "is output gradient has F-major order");
  // Storage order is settled when the generated routine runs. Element (r, c), output r by input c,
  // lies at r * DF + c * DX. With a leading dimension of 5, element (1, 2) is at 1 * 5 + 2 = 7 in
  // F-major order and at 1 + 2 * 5 = 11 otherwise.
  std::string body =
      "  const int inputNextDF = gradInFMajor? ldGradIn : 1;\n"
      "  const int inputNextDX = gradInFMajor? 1 : ldGradIn;\n"
      "  const int outputNextDF = gradOutFMajor? ldGradOut : 1;\n"
      "  const int outputNextDX = gradOutFMajor? 1 : ldGradOut;\n";
  // The prefix in next is joined with DF and DX, so it must match the stride constants declared at
  // the top of the generated body.
  const auto element = [](const char* name, const char* next, int64_t r, int64_t c) {
    return std::string(name) + "[" + std::to_string(r) + " * " + next + "DF + " + std::to_string(c) + " * " + next +
           "DX]";
  };
  if (apply) {
    for (int64_t i = 0; i < output.usedSize(); ++i) {
      const int64_t f = output.used_[i];
      for (int64_t j = 0; j < input.usedSize(); ++j) {
        const int64_t x = input.used_[j];
        // Reading uses the full indices f and x, writing the compact ones i and j, so rows and
        // columns of constant components vanish from the result. With input deviation 2 and output
        // scale 0.25 the factor is 0.5.
        body += "  " + element("gradOut", "outputNext", i, j) + " = " +
                scientific(input.deviation_[x] * output.scale_[f]) + " * " + element("gradIn", "inputNext", f, x) +
                ";\n";
      }
    }
  } else {
    const std::vector<int64_t> inPosition = positions(input);
    const std::vector<int64_t> outPosition = positions(output);
    for (int64_t g = 0; g < nF; ++g) {
      for (int64_t k = 0; k < nX; ++k) {
        body += "  " + element("gradOut", "outputNext", g, k) + " = ";
        const int64_t c = inPosition[static_cast<std::size_t>(k)];
        const int64_t r = outPosition[static_cast<std::size_t>(g)];
        // The undefined flag is tested first, so an input that is both undefined and constant
        // gives NAN and not zero.
        if (undefined[static_cast<std::size_t>(k)])
          body += "NAN;\n";
        else if (c < 0 || r < 0)
          body += "0.;\n";
        else
          body +=
              scientific(input.scale_[k] * output.deviation_[g]) + " * " + element("gradIn", "inputNext", r, c) + ";\n";
      }
    }
  }
  writer.setFunctionBody(body);
  return writer.finishFunction();
}

bool StdDataNormalizer::generateTransform(AlienCodeGenerator& generator, codegen::TransformMethod method,
                                          std::string& code, const StdDataNormalizer& input,
                                          const StdDataNormalizer& output, const la::IndexVector& indices) {
  return codegen::generateStdNormalizationTransform(generator, method, code, input, output, indices);
}

namespace codegen {

bool generateStdNormalizationTransform(AlienCodeGenerator& generator, TransformMethod method, std::string& code,
                                       const StdDataNormalizer& input, const StdDataNormalizer& output,
                                       const la::IndexVector& indices) {
  // The two transforms take different factors because they run in opposite directions: inputs are
  // normalized with the scale, outputs are brought back to original units with the deviation.
  const ScalingTransform in(input.usedComponents(), input.mean(), input.scale(), la::Vector());
  const ScalingTransform out(output.usedComponents(), output.mean(), output.deviation(), la::Vector());
  return generateLinearTransformMethod(generator, method, code, in, out, indices);
}

}  // namespace codegen

}  // namespace model
}  // namespace k4core
}  // namespace qv
