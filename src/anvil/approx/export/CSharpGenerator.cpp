/*
 * Writes the C# source of a model: a public class of static methods with argument checks, label
 * handling and documentation, followed by the implementation class. generate_csharp_source splits
 * and checks the two dotted names, works out which namespaces they share and writes the public
 * class into the main file, where CSharpRootCodeGenerator then continues. The two classes meet in
 * the qualified name Q, through which the public methods call Calc and CalcAE. Text labels decide
 * whether the public methods take and return object arrays, in which case EncodeX and DecodeF
 * translate between labels and codes.
 */
#include "anvil/approx/export/ExportGenerators.h"

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/codegen/MultifileProject.h"

#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {

// Splits a dotted name into namespaces and a class name: A.B.Model gives {A, B} and Model. A name
// without a dot is taken as a namespace and the class gets defaultClass, so the returned list has
// at least one entry. Adjacent dots and empty text give empty segments.
std::vector<std::string> splitNamespaceName(const std::string& text, const std::string& defaultClass,
                                            std::string& className) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (std::size_t dot; (dot = text.find('.', start)) != std::string::npos; start = dot + 1)
    segments.push_back(text.substr(start, dot - start));
  segments.push_back(text.substr(start));
  if (segments.size() < 2) {
    className = defaultClass;
    return {text};
  }
  className = segments.back();
  segments.pop_back();
  return segments;
}

// In a C# verbatim literal backslashes and line breaks stand for themselves, so the quote is the
// one character that has to be changed: a"b becomes @"a""b".
std::string writeVerbatimStringLiteral(const std::string& text) {
  std::string out = "@\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

namespace ExportedFormatGenerators {

namespace {

const char* const kFormat = "C# Source";
const char* const kXParameter =
    "    /// <param name=\"X\">Point to evaluate. Array must have length equal to InputSize.</param>\n";

void summary(std::ostream& s, std::initializer_list<const char*> lines) {
  s << "    /// <summary>\n";
  for (const char* l : lines) s << l << "\n";
  s << "    /// </summary>\n";
}

std::string csNumber(double value) { return model::codegen::formatDouble(value); }

// The culture-independent conversion of an element to a number.
std::string toDouble(const std::string& element) {
  return "Convert.ToDouble(" + element + ", System.Globalization.CultureInfo.InvariantCulture)";
}

// Codes of the inputs from labels: a text label gives its code; for an input with numeric
// labels a value that converts to a label's number gives that label's code and another
// number stays as it is; anything else (null too) takes the unknown-label code. A null
// element of an input without labels is NaN.
std::string encodeX(const CategoricalLabels& labels, uint64_t n) {
  model::codegen::CodeStream s;
  s << "\n";
  summary(s, {"    /// Encodes categorical inputs by replacing string values with corresponding indices.",
              "    /// Throws ArgumentException if <paramref name=\"X\"/> has invalid dimensionality."});
  s << "    /// <param name=\"X\">Input array to encode</param>\n"
    << "    /// <returns>Double array with encoded categorical input values</returns>\n"
    << "    public static double[] EncodeX(object[] X) {\n      ValidateInputArgument<object>(X);\n"
    << "      double[] encodedX = new double[" << n << "];\n";
  for (uint64_t i = 0; i < n; ++i) {
    const std::string xi = "X[" + std::to_string(i) + "]", ei = "encodedX[" + std::to_string(i) + "]";
    const LabelMap& map = labels.inputLabels(i);
    if (map.empty()) {
      s << "      " << ei << " = " << xi << " == null ? Double.NaN : " << toDouble(xi) << ";\n";
      continue;
    }
    const std::string unknown = csNumber(labels.unknownInputValue(i));
    const std::vector<std::pair<double, double>> numeric = numericLabels(map);
    // The switch works on the text of the element, so the caller may pass strings or other
    // objects. There is no case for null, so it goes to the default branch.
    s << "      switch (" << xi << " == null ? null : " << xi << ".ToString()) {\n";
    for (const auto& entry : map) {
      double number;
      // Labels that read as numbers get no case; the default branch compares them by value, so a
      // boxed 1 and the text "1.0" find the same label.
      if (labelNumber(entry.second, number)) continue;
      s << "        case " << writeVerbatimStringLiteral(entry.second) << ":\n          " << ei << " = "
        << csNumber(entry.first) << ";\n          break;\n";
    }
    s << "        default:\n";
    if (numeric.empty()) {
      s << "          " << ei << " = " << unknown << ";\n";
    } else {
      s << "          try {\n            " << ei << " = " << toDouble(xi) << ";\n";
      bool first = true;
      for (const auto& v : numeric) {
        // Nothing to write for a number equal to its code. This can drop the first entry, so the
        // flag, not the position, decides which test opens the chain. Because the tests are one
        // else-if chain, a code just stored is not taken for another label's number.
        if (v.first == v.second) continue;
        s << (first ? "            if" : " else if") << " (" << ei << " == " << csNumber(v.first) << ") {\n"
          << "              " << ei << " = " << csNumber(v.second) << ";\n            }";
        first = false;
      }
      s << (first ? "" : " \n") << "          } catch {\n            " << ei << " = " << unknown << ";\n          }\n";
    }
    s << "          break;\n      }\n";
  }
  s << "      return encodedX;\n    }\n";
  return s.str();
}

// Labels of the outputs: an output value that is one of its codes (compared exactly) gives
// the label (a number for a numeric label), any other value stays itself.
std::string decodeF(const CategoricalLabels& labels, uint64_t m) {
  model::codegen::CodeStream s;
  s << "\n";
  summary(s, {"    /// Decodes categorical outputs by replacing indices with corresponding string values.",
              "    /// Throws ArgumentException if <paramref name=\"F\"/> has invalid dimensionality."});
  // Null on either side means there is nothing to decode; Evaluate relies on this when it is
  // called without an output buffer.
  s << "    /// <param name=\"F\">Output array to decode</param>\n"
    << "    /// <returns>Object array with double values for continuous outputs and string values for categorical "
       "outputs</returns>\n"
    << "    public static void DecodeF(double[] F, object[] Fo) {\n      if (F == null || Fo == null) {\n"
    << "        return;\n      }\n      ValidateOutputArgument<double>(F, \"F\");\n"
    << "      ValidateOutputArgument<object>(Fo, \"F\");\n";
  for (uint64_t k = 0; k < m; ++k) {
    const std::string fk = "F[" + std::to_string(k) + "]", ok = "Fo[" + std::to_string(k) + "]";
    s << "      ";
    for (const auto& entry : labels.outputLabels(k)) {
      double number;
      s << "if (" << fk << " == " << csNumber(entry.first) << ") {\n        " << ok << " = "
        << (labelNumber(entry.second, number) ? csNumber(number) : writeVerbatimStringLiteral(entry.second))
        << ";\n      } else ";
    }
    // A value that equals no code is stored as a boxed double, so the NaNs of a failed calculation
    // reach the caller unchanged.
    if (labels.outputLabels(k).empty())
      s << ok << " = " << fk << ";\n";
    else
      s << "{\n        " << ok << " = " << fk << ";\n      }\n";
  }
  s << "    }\n";
  return s.str();
}

// Returns the text of the public class C, whose methods call Q. The evaluating methods share a
// pattern: check the arguments, encode labelled inputs, call the implementation, and fill the
// result with NaN if that call returns false. n and m are written into the text as literals, so
// they have to match the model given to the code generator.
std::string publicClass(const std::string& C, const std::string& Q, uint64_t n, uint64_t m, bool hasAE,
                        const std::string& description, const std::string& info, const CategoricalLabels& labels) {
  model::codegen::CodeStream s;
  const bool labelledX = labels.hasNonNumericalInputs(), labelledF = labels.hasNonNumericalOutputs();
  // With labelled inputs the parameter is named Xo, which leaves X free for the encoded array; the
  // text after the check can then use X in both cases. Fo and F are split in the same way.
  const std::string X = labelledX ? "object[] Xo" : "double[] X";
  const std::string check = labelledX ? "      ValidateInputArgument<object>(Xo);\n      double[] X = EncodeX(Xo);\n"
                                      : "      ValidateInputArgument<double>(X);\n";
  // For CalcAE and GradAE the encoding is held apart from the check. Without accuracy evaluation
  // they return NaNs and do not need X, but a wrong argument must still throw.
  const std::string checkOnly =
      labelledX ? "      ValidateInputArgument<object>(Xo);\n" : "      ValidateInputArgument<double>(X);\n";
  const std::string encodeLater = labelledX && hasAE ? "      double[] X = EncodeX(Xo);\n" : "";
  // An open call that its users complete with an array name. It carries six spaces of indentation,
  // so a use inside an if block puts two more in front.
  const std::string nanFill = "      BLASX.initialize(" + std::to_string(n) + ", ";
  s << "  #region Public model implementation\n  /// <summary>\n  /// Demo of model export.\n  /// </summary>\n"
    << "  public sealed class " << C << " {\n";
  summary(s, {"    /// Model input dimension."});
  s << "    public static readonly int InputSize = " << n << ";\n\n";
  summary(s, {"    /// Model output dimension."});
  s << "    public static readonly int OutputSize = " << m << ";\n\n";
  summary(s, {"    /// If True, the model supports accuracy evaluation. If False, then ",
              "    /// accuracy evaluation is not available, and the methods CalcAE, GradAE ",
              "    /// returns NaN-filled arrays."});
  s << "    public static readonly bool HasAE = " << (hasAE ? "true" : "false") << ";\n\n";
  summary(s, {"    /// Model description."});
  s << "    public static readonly System.String Description = " << writeVerbatimStringLiteral(description) << ";\n\n";
  summary(s, {"    /// Unstructured technical information which can be gathered from the model."});
  s << "    public static readonly System.String Info = " << writeVerbatimStringLiteral(info) << ";\n\n";

  summary(s, {"    /// Evaluate the model and/or model gradient and/or accuracy evaluation estimate and/or gradient of "
              "accuracy evaluation estimate."});
  // Evaluate checks the shapes of its arguments before it calculates, so a wrong one throws with
  // nothing written. Null and zero-length buffers both mean not requested, and the latter are set
  // to null so that later tests need to look for null alone. With labelled outputs the numbers go
  // to a local F of length m, made only if Fo is wanted. result becomes true when a requested
  // calculation succeeds, so it stays false if nothing is requested.
  s << kXParameter
    << "    /// <param name=\"F\">Optional buffer for model evaluation. Must be null or OutputSize-dimensional "
       "array.</param>\n"
    << "    /// <param name=\"dFdX\">Optional buffer for model gradient. Must be null or OutputSize-dimensional "
       "array.\n"
    << "    /// Elements of array must be null or InputSize-dimensional arrays. On output, dFdX[i][j] is partial "
       "derivative of \n"
    << "    /// the i-th model output with respect to the j-th model input.</param>\n"
    << "    /// <param name=\"AE\">Optional buffer for model accuracy evaluation estimate. Must be null or "
       "OutputSize-dimensional array.</param>\n"
    << "    /// <param name=\"dAEdX\">Optional buffer for gradient of the model accuracy evaluation estimate. Must be "
       "null or OutputSize-dimensional array.\n"
    << "    /// Elements of array must be null or InputSize-dimensional arrays. On output, dAEdX[i][j] is partial "
       "derivative of \n"
    << "    /// the i-th <paramref name=\"AE\"/> element with respect to the j-th model input.</param>\n"
    << "    /// <returns>True on success or false if model evaluation failed due to input vector value (e.g. invalid "
       "categorical variable value is given \n"
    << "    /// or all output parameters are null) and all buffers are filled with NaNs.</returns>\n"
    << "    public static bool Evaluate(" << X << (labelledF ? ", object[] Fo" : ", double[] F")
    << ", double[][] dFdX, double[] AE, double[][] dAEdX) {\n"
    << check
    << (labelledF ? "      ValidateOutputArgument<object>(Fo, \"F\");\n"
                  : "      ValidateOutputArgument<double>(F, \"F\");\n")
    << "      ValidateGradientArgument(dFdX, \"dFdX\");\n      ValidateOutputArgument<double>(AE, \"AE\");\n"
    << "      ValidateGradientArgument(dAEdX, \"dAEdX\");\n      bool result = false;\n"
    << (labelledF
            ? "      double[] F = (Fo == null || Fo.Length == 0) ? null : new double[" + std::to_string(m) + "];\n"
            : std::string("      if (F != null && F.Length == 0) F = null;\n"))
    << "      if (dFdX != null && dFdX.Length == 0) dFdX = null;\n"
    << "      if (F != null || dFdX != null) {\n        if (" << Q << ".Calc(X, F, dFdX)) {\n"
    << "          result = true;\n        } else {\n          BLASX.fill(F, Double.NaN);\n"
    << "          BLASX.initialize(" << n << ", dFdX, Double.NaN);\n        }\n      }\n";
  // Values and estimates have separate calls and separate NaN fills, so one can fail while the
  // other holds results; result is then true.
  if (hasAE) {
    s << "      if (AE != null && AE.Length == 0) AE = null;\n"
      << "      if (dAEdX != null && dAEdX.Length == 0) dAEdX = null;\n"
      << "      if (AE != null || dAEdX != null) {\n        if (" << Q << ".CalcAE(X, AE, dAEdX)) {\n"
      << "          result = true;\n        } else {\n          BLASX.fill(AE, Double.NaN);\n"
      << "          BLASX.initialize(" << n << ", dAEdX, Double.NaN);\n        }\n      }\n";
  } else {
    // result is left alone here, so a call that asks for estimates alone returns false.
    s << "      // This model does not support accuracy evaluation.\n      BLASX.fill(AE, Double.NaN);\n"
      << nanFill << "dAEdX, Double.NaN);\n";
  }
  // Runs after the NaN fill as well as after a success, so a requested Fo is written in both
  // cases.
  if (labelledF) s << "      DecodeF(F, Fo);\n";
  s << "      return result;\n    }\n\n";

  summary(s, {"    /// Evaluate the model."});
  s << kXParameter << "    /// <returns>Model values.</returns>\n"
    << "    public static " << (labelledF ? "object[]" : "double[]") << " Calc(" << X << ") {\n"
    << check << "      double[] F = new double[" << m << "];\n      if (!" << Q << ".Calc(X, F, null)) {\n"
    << "        BLASX.fill(F, Double.NaN);\n      }\n";
  if (labelledF)
    s << "      object[] Fo = new object[" << m << "];\n      DecodeF(F, Fo);\n      return Fo;\n    }\n\n";
  else
    s << "      return F;\n    }\n\n";

  summary(s,
          {"    /// Evaluate model gradient or, more generally, Jacobi matrix of the first order ",
           "    /// partial derivatives of the approximation model. Returns OutputSize-dimensional array of",
           "    /// InputSize-dimensional arrays. The [i][j]-th element of the returned array is partial derivative ",
           "    /// of i-th output w.r.t j-th input. "});
  // Allocates the outer array alone and passes it with null rows. The NaN fill is therefore given
  // n as the row length, which null rows cannot supply.
  s << kXParameter << "    /// <returns>Model gradients.</returns>\n    /// <seealso cref=\"Transpose\"/>\n"
    << "    public static double[][] Grad(" << X << ") {\n"
    << check << "      double[][] dFdX = new double[" << m << "][];\n      if (!" << Q << ".Calc(X, null, dFdX)) {\n"
    << "  " << nanFill << "dFdX, Double.NaN);\n      }\n      return dFdX;\n    }\n\n";

  summary(s, {"    /// Calculate the accuracy evaluation estimate."});
  s << kXParameter << "    /// <returns></returns>\n    public static double[] CalcAE(" << X << ") {\n" << checkOnly;
  if (hasAE) {
    s << encodeLater << "      double[] AE = new double[" << m << "];\n      if (!" << Q << ".CalcAE(X, AE, null)) {\n"
      << "        BLASX.fill(AE, Double.NaN);\n      }\n      return AE;\n";
  } else {
    s << "      // This model does not support accuracy evaluation.\n      return new double[" << m << "] { Double.NaN";
    // Starts a new line at each index divisible by 8: with m = 10 the first line holds elements 0
    // to 7 and the second 8 and 9.
    for (uint64_t k = 1; k < m; ++k) s << (k % 8 == 0 ? ",\n                             Double.NaN" : ", Double.NaN");
    s << " };\n";
  }
  s << "    }\n\n";

  summary(s,
          {"    /// Evaluate gradient of the accuracy evaluation estimate or, more generally, Jacobi matrix of the "
           "first order ",
           "    /// partial derivatives of the accuracy evaluation estimate. Returns OutputSize-dimensional array of",
           "    /// InputSize-dimensional arrays. The [i][j]-th element of the returned array is partial derivative ",
           "    /// of i-th output w.r.t j-th input. "});
  s << kXParameter
    << "    /// <returns>Gradient of accuracy evaluation estimate at point <paramref name=\"X\"/></returns>\n"
    << "    public static double[][] GradAE(" << X << ") {\n"
    << checkOnly << "\n"
    << encodeLater << "      double[][] dAEdX = new double[" << m << "][];\n";
  if (hasAE)
    s << "      if (!" << Q << ".CalcAE(X, null, dAEdX)) {\n  " << nanFill << "dAEdX, Double.NaN);\n      }\n";
  else
    s << "      // This model does not support accuracy evaluation.\n" << nanFill << "dAEdX, Double.NaN);\n";
  s << "      return dAEdX;\n    }\n\n";

  summary(s, {"    /// Helper function: transpose the array given. Length of the transposed array is maximal",
              "    /// length of elements of the <paramref name=\"matrix\"/>. All subarrays are padded with zeros if "
              "needed."});
  // Null and an empty matrix are answered here, so BLASX.transpose receives at least one row.
  s << "    /// <param name=\"matrix\">The matrix to transpose</param>\n"
    << "    /// <returns>Transposed array of arrays</returns>\n"
    << "    public static double[][] Transpose(double[][] matrix) {\n"
    << "      return matrix == null ? null : ((matrix.Length == 0) ? new double[0][] : BLASX.transpose(matrix));\n"
    << "    }\n\n";

  summary(s, {"    /// Validates model input argument. Throws ArgumentException if <paramref name=\"X\"/> is null or "
              "has invalid dimensionality."});
  // Generic because it checks object[] before encoding and double[] otherwise. Null is refused
  // here, while the output checks accept it as not requested.
  s << "    /// <param name=\"X\">Input vector.</param>\n"
    << "    public static void ValidateInputArgument<T>(T[] X) {\n      if (X == null || X.Length != " << n << ") {\n"
    << "        throw new ArgumentException(String.Format(\"Input value array must have length {0}\", InputSize), "
       "\"X\");\n      }\n    }\n\n";

  summary(s, {"    /// Validates model output argument. Throws ArgumentException if <paramref name=\"F\"/> has invalid "
              "dimensionality."});
  s << "    /// <param name=\"F\">Array to validate</param>\n"
    << "    /// <param name=\"name\">Name of the output argument.</param>\n"
    << "    public static void ValidateOutputArgument<T>(T[] F, string name) {\n"
    << "      if (F != null && F.Length != 0 && F.Length != " << m << ") {\n"
    << "        throw new ArgumentException(String.Format(\"Output value array {0} must be either null or have length "
       "{1}.\", name, OutputSize), name);\n      }\n    }\n\n";

  summary(s, {"    /// Validates model gradient argument. Throws ArgumentException if <paramref name=\"dFdX\"/> has "
              "invalid dimensionality",
              "    /// or if any element of F is not null and have invalid dimensionality."});
  // A wrong outer length skips the loop, and the first bad row ends it. A null row is valid.
  s << "    /// <param name=\"dFdX\">Jagged array to validate.</param>\n    /// <param name=\"name\"></param>\n"
    << "    public static void ValidateGradientArgument(double[][] dFdX, string name) {\n"
    << "      if (dFdX == null || dFdX.Length == 0) {\n        return;\n      }\n"
    << "      bool valid = (dFdX.Length == " << m << ");\n"
    << "      for (int i = 0; valid && i < dFdX.Length; ++i) {\n"
    << "        valid = dFdX[i] == null || dFdX[i].Length == " << n << ";\n      }\n"
    << "      if (!valid) {\n"
    << "        throw new ArgumentException(String.Format(\"Gradient array {0} must be either null or double[{1}][null "
       "or {2}] shaped.\", name, OutputSize, InputSize), name);\n      }\n    }\n";
  // The helpers are written under the same flags that decide whether the methods above call them,
  // so there is no call without a definition. Their place after the callers does not matter in C#.
  if (labelledX) s << encodeX(labels, n);
  if (labelledF) s << decodeF(labels, m);
  s << "  }\n  #endregion\n\n";
  return s.str();
}

}  // namespace

void generate_csharp_source(bool hasAE, const std::string& name, const std::string& implementationName,
                            const model::SomeFunction& model, const std::string& description,
                            const std::string& modelInfo, model::MultifileProject& project, uint64_t sizeLimit,
                            const CategoricalLabels& labels) {
  std::string C, D;
  std::vector<std::string> P = splitNamespaceName(name, "Model", C);
  validateAndFixFunctionName(C, nullptr, kFormat, true);
  for (const auto& p : P) validateAndFixFunctionName(p, nullptr, kFormat, true);
  // Needs C from the split above, since a name without a dot gets the class C + "Impl".
  std::vector<std::string> I = splitNamespaceName(implementationName, C + "Impl", D);
  validateAndFixFunctionName(D, nullptr, kFormat, true);
  for (const auto& i : I) validateAndFixFunctionName(i, nullptr, kFormat, true);
  // Leading namespaces that both names share are already open when the implementation is written,
  // so they are removed from I. What remains is nested inside P; if nothing remains, both classes
  // sit in the same namespace.
  std::size_t shared = 0;
  while (shared < I.size() && shared < P.size() && I[shared] == P[shared]) ++shared;
  I.erase(I.begin(), I.begin() + static_cast<std::ptrdiff_t>(shared));
  std::string Q, usingLine;
  for (const auto& i : I) Q += i + ".";
  // Q still ends in a dot here, which the using line drops. The class name is added after that, so
  // the order of these lines matters.
  if (!I.empty()) usingLine = "  using " + Q.substr(0, Q.size() - 1) + ";\n";
  Q += D;

  std::string header1, footer1 = "\n", header2, footer2;
  for (const auto& p : P) header1 += "namespace " + p + " {\n", footer1 += "} // namespace " + p + "\n";
  header1 += "  using System;\n\n";
  // header2 and footer2 stay empty if the implementation shares the public namespace, and the test
  // of footer2 at the end depends on that.
  if (!I.empty()) {
    footer2 = "\n";
    for (const auto& i : I) header2 += "namespace " + i + " {\n", footer2 += "} // namespace " + i + "\n";
    header2 += "\n";
  }
  const uint64_t n = static_cast<uint64_t>(model.sizeX()), m = static_cast<uint64_t>(model.sizeF());
  const unsigned long long main = project.open(std::string());
  model::SequentialCodeStream& s = project.get(main);
  // The main file was opened on project itself, not through the wrappers below, so its opening
  // lines are written by hand. usingLine must come straight after header1, as C# wants using
  // directives before the types of a namespace. header2 comes last and leaves the implementation
  // namespaces open for the generator.
  s.write(header1 + usingLine + publicClass(C, Q, n, m, hasAE, description, modelInfo, labels) + header2);
  model::codegen::HeaderFooterMultifileProject inner(project, header1, footer1);
  model::codegen::HeaderFooterMultifileProject outer(inner, header2, footer2);
  const unsigned long long last = model::codegen::CSharpRootCodeGenerator::generate(model, D, outer, main, sizeLimit);
  // The braces of the implementation namespaces have to close before the public ones. The last
  // file is closed through inner, which was given footer1 alone, so footer2 is written first by
  // hand.
  if (!footer2.empty() && inner.isOpen(last)) inner.get(last).write(footer2);
  inner.close(last);
}

}  // namespace ExportedFormatGenerators
}  // namespace qx
}  // namespace k4core
}  // namespace qv
