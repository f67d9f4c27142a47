/*
 * Builds the text of generated Octave and C99 routines that map data to and from a normalized
 * scale, and of the C99 routine that converts gradients between the two. The routine writers
 * declare arguments and constants on the HRFWriter passed in and assemble statements as strings;
 * the arithmetic on samples happens only when the generated code runs. The Octave and C helpers
 * return a body for the caller to install, whereas the gradient conversion sets the body and
 * finishes the function itself. A list of retained column indices runs through most of it, linking
 * full data columns to their compact normalized positions.
 */
#include "tarn/common/normalization/NormalizerCode.h"

#include "tarn/codegen/HRFWriter.h"
#include "toolbox/exception/Exception.h"

#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace details {

namespace ex = ::qv::toolbox::exception;
namespace la = ::qv::k4core::linalg;

namespace {

// Position of every data column among the retained ones, -1 for a dropped column.
std::vector<int64_t> positions(int64_t size, const la::IndexVector& used) {
  // With size 3 and used {0, 2} this gives {0, -1, 1}. Indices are not range-checked here, so each
  // must lie in [0, size).
  std::vector<int64_t> result(static_cast<std::size_t>(size), -1);
  for (int64_t i = 0; i < used.size; ++i) result[static_cast<std::size_t>(used[i])] = i;
  return result;
}

// Row r steps by the DF stride and column c by the DX stride: ("gradIn", "inputNext", 1, 2) gives
// "gradIn[1 * inputNextDF + 2 * inputNextDX]".
std::string element(const char* name, const char* next, int64_t r, int64_t c) {
  return std::string(name) + "[" + std::to_string(r) + " * " + next + "DF + " + std::to_string(c) + " * " + next +
         "DX]";
}

}  // namespace

la::Vector entriesAt(const la::Vector& values, const la::IndexVector& indices) {
  la::Vector result(indices.size);
  for (int64_t i = 0; i < indices.size; ++i) result[i] = values[indices[i]];
  return result;
}

std::string writeOctaveNormalizer(bool apply, const OctaveNormalizerText& t, HRFWriter& writer) {
  using Argument = HRFWriter::ArgumentType;
  writer.declareFunctionArgument(HRFWriter::Output, "output", Argument::matrix(-1, -1), "");
  writer.declareFunctionArgument(HRFWriter::Input, "input", Argument::matrix(-1, -1), "");
  // Closes a "repmat(" opened by the text before it, widening a column constant to one column per
  // column of input, so samples are columns.
  const std::string repeated = ",1,size(input,2))";
  if (!apply) {
    const std::string bias = writer.declareConstant("bias", t.reverseBias, 0, nullptr);
    std::string body = "  output = repmat(" + bias + repeated + ";\n";
    // Without used components the bias alone is the output, and neither gain nor the index
    // constant is declared.
    if (t.used.size > 0) {
      const std::string gain = writer.declareConstant("gain", t.reverseGain, 0, nullptr);
      const std::string columns = writer.declareConstant("nonconstantColumns", t.used, 1, 0);
      body += "  output(" + columns + "(:),:) = output(" + columns + "(:),:) + " + t.reverseInput + " .* repmat(" +
              gain + repeated + ";\n";
    }
    return body;
  }
  // Tested before the empty case, so a replicator copies its input even when no component is used.
  if (t.replicator) return "  output = input;\n";
  if (t.used.size == 0) return "  output = [];\n";
  const std::string bias = writer.declareConstant("bias", t.forwardBias, 0, nullptr);
  const std::string gain = writer.declareConstant("gain", t.forwardGain, 0, nullptr);
  const std::string columns = writer.declareConstant("nonconstantColumns", t.used, 1, 0);
  return "  output = " + t.forwardPrefix + "(input(" + columns + "(:),:) - repmat(" + bias + repeated + ") .* repmat(" +
         gain + repeated + ";\n";
}

std::string declareCNormalizerArguments(bool apply, int64_t n, int64_t m, HRFWriter& writer) {
  using Argument = HRFWriter::ArgumentType;
  const std::string unscaled = "(unscaled) vector of size " + std::to_string(n);
  const std::string normalized = "(normalized) vector of size " + std::to_string(m);
  writer.declareFunctionArgument(HRFWriter::Input, "X", Argument::vector(-1),
                                 "input " + (apply ? unscaled : normalized));
  writer.declareFunctionArgument(HRFWriter::Output, "Y", Argument::vector(-1),
                                 "output " + (apply ? normalized : unscaled));
  return copyStatements(n);
}

std::string copyStatements(int64_t n) {
  std::string body;
  for (int64_t k = 0; k < n; ++k) {
    const std::string index = std::to_string(k);
    body += "  Y[" + index + " * incY] = X[" + index + " * incX];\n";
  }
  return body;
}

std::string reverseStatements(int64_t n, const la::IndexVector& used,
                              const std::function<std::string(int64_t)>& constant,
                              const std::function<std::string(int64_t, int64_t)>& term) {
  std::string body;
  // k advances only on a match, so used must be strictly ascending; an entry out of order would
  // block the terms of all later ones. For n = 3 and used {0, 2}, the calls are term(0, 0) and
  // term(1, 2), and component 1 gets its constant only.
  int64_t k = 0;
  for (int64_t i = 0; i < n; ++i) {
    body += "  Y[" + std::to_string(i) + " * incY] = " + constant(i);
    if (k < used.size && used[k] == i) body += term(k++, i);
    body += ";\n";
  }
  return body;
}

std::string writeGradientConversion(bool apply, const GradientConversion& c, HRFWriter& writer,
                                    const la::IndexVector& nanInputs) {
  using Argument = HRFWriter::ArgumentType;
  writer.setFunctionDescription("consider derivatives of input and output normalization");
  if (!writer.isC99()) QV_THROW(ex::NotImplementedException());
  // Filled and range-checked in both directions, although only the reverse branch reads it.
  std::vector<bool> undefined(static_cast<std::size_t>(c.inputSize), false);
  for (int64_t k = 0; k < nanInputs.size; ++k) {
    const int64_t x = nanInputs[k];
    if (x < 0 || x >= c.inputSize)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("Index of an input with undefined derivatives is out of the valid range."));
    undefined[static_cast<std::size_t>(x)] = true;
  }
  const Argument flag = Argument::make(Argument::ScalarInt, -1, -1);
  writer.declareFunctionArgument(HRFWriter::Input, "gradIn", Argument::matrix(-1, -1), "input gradient");
  writer.declareFunctionArgument(HRFWriter::Input, "gradInFMajor", flag, "is input gradient has F-major order");
  writer.declareFunctionArgument(HRFWriter::Output, "gradOut", Argument::matrix(-1, -1), "output gradient");
  writer.declareFunctionArgument(HRFWriter::Input, "gradOutFMajor", flag, "is output gradient has F-major order");
  std::string body =
      "  const int inputNextDF = gradInFMajor? ldGradIn : 1;\n"
      "  const int inputNextDX = gradInFMajor? 1 : ldGradIn;\n"
      "  const int outputNextDF = gradOutFMajor? ldGradOut : 1;\n"
      "  const int outputNextDX = gradOutFMajor? 1 : ldGradOut;\n";
  if (c.blankLineAfterStrides) body += "\n";
  // Forward output is compact while gradIn keeps the data layout: with outputUsed {1} and
  // inputUsed {0, 2}, gradOut(0, 1) is read from gradIn(1, 2).
  if (apply) {
    for (int64_t i = 0; i < c.outputUsed.size; ++i) {
      const int64_t f = c.outputUsed[i];
      for (int64_t j = 0; j < c.inputUsed.size; ++j) {
        const int64_t x = c.inputUsed[j];
        body += "  " + element("gradOut", "outputNext", i, j) + " = " + c.format(c.factor(f, x)) + " * " +
                element("gradIn", "inputNext", f, x) + ";\n";
      }
    }
  } else {
    // The reverse direction loops over data columns, so it needs the inverse of the retained lists
    // to find where gradIn holds each entry.
    const std::vector<int64_t> in = positions(c.inputSize, c.inputUsed);
    const std::vector<int64_t> out = positions(c.outputSize, c.outputUsed);
    for (int64_t g = 0; g < c.outputSize; ++g) {
      for (int64_t k = 0; k < c.inputSize; ++k) {
        body += "  " + element("gradOut", "outputNext", g, k) + " = ";
        const int64_t col = in[static_cast<std::size_t>(k)];
        const int64_t row = out[static_cast<std::size_t>(g)];
        // Tested first, so an undefined input gives NAN in every output row, even where the input
        // or output was dropped and would otherwise give zero. The -1 test must likewise precede
        // the last branch, which would write negative positions into the generated index.
        if (undefined[static_cast<std::size_t>(k)])
          body += "NAN;\n";
        else if (col < 0 || row < 0)
          body += "0.;\n";
        else
          body += c.format(c.factor(g, k)) + " * " + element("gradIn", "inputNext", row, col) + ";\n";
      }
    }
  }
  writer.setFunctionBody(body);
  return writer.finishFunction();
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
