// Scaling transforms and the C# methods applying them, the standard entry points of
// exported classes, and the small text routines of the C# export.

#include "tarn/codegen/LinearTransforms.h"

#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/StandardMethods.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace codegen {
namespace {

using linalg::IndexVector;
using linalg::Vector;
using testing::RecordingCSharpGenerator;

// The vector gets its full length before the loop writes it by index, so the list order becomes
// the element order and an empty list gives a vector of length zero.
Vector vec(std::initializer_list<double> v) {
  Vector r(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (double x : v) r[i++] = x;
  return r;
}
IndexVector idx(std::initializer_list<int64_t> v) {
  IndexVector r(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (int64_t x : v) r[i++] = x;
  return r;
}

// An exception without an attached message gives an empty string, so a check on the text fails
// with a readable mismatch instead of dereferencing null.
std::string message(const toolbox::exception::Exception& e) {
  const std::string* m = toolbox::exception::attached<toolbox::exception::TagMessage>(e);
  return m ? *m : std::string();
}

// Each row breaks at most a few of the conditions behind the two flags. "fewer positions" maps 0
// to 0 and 1 to 1 but has three scales for two positions, which alone clears both flags. With no
// positions and no scales the conditions hold trivially, yet a non-zero bias still clears
// isIdentity.
TEST(ScalingTransform, FlagsTellIdentityAndIdentityIndices) {
  struct Case {
    const char* what;
    IndexVector indices;
    Vector shift, scale, bias;
    bool identity, identityIndices;
  };
  // NaN compares unequal to 1 and to 0, so a NaN scale or shift has to count as a change; treating
  // it as identity would drop it from the exported code.
  const double nan = std::nan("");
  const Case cases[] = {
      {"identity", idx({0, 1, 2}), Vector(0), vec({1, 1, 1}), Vector(0), true, true},
      {"permutation", idx({0, 2, 1}), Vector(0), vec({1, 1, 1}), Vector(0), false, false},
      {"fewer positions", idx({0, 1}), Vector(0), vec({1, 1, 1}), Vector(0), false, false},
      {"scaled", idx({0, 1}), Vector(0), vec({1, 2}), Vector(0), false, true},
      {"NaN scale", idx({0, 1}), Vector(0), vec({nan, 1}), Vector(0), false, true},
      {"shifted", idx({0, 1}), vec({0, 0.5}), vec({1, 1}), Vector(0), false, true},
      {"NaN shift", idx({0, 1}), vec({0, nan}), vec({1, 1}), Vector(0), false, true},
      {"zero shift and bias", idx({0, 1}), vec({0, 0}), vec({1, 1}), vec({0, 0}), true, true},
      {"bias", idx({0, 1}), Vector(0), vec({1, 1}), vec({0, -1}), false, true},
      {"empty", IndexVector(0), Vector(0), Vector(0), Vector(0), true, true},
      {"empty with bias", IndexVector(0), Vector(0), Vector(0), vec({2}), false, true},
  };
  for (const Case& c : cases) {
    // The trace adds the row's label to a failure, since the loop reports the same line for every
    // row.
    SCOPED_TRACE(c.what);
    const ScalingTransform t(c.indices, c.shift, c.scale, c.bias);
    EXPECT_EQ(c.identity, t.isIdentity);
    EXPECT_EQ(c.identityIndices, t.hasIdentityIndices);
  }
  // The scale is a named variable because the check needs the caller's array after the record has
  // been built from it.
  Vector scale = vec({1, 2});
  const ScalingTransform t(idx({0, 1}), Vector(0), scale, Vector(0));
  EXPECT_EQ(scale.data, t.scale.data) << "the record shares the caller's storage";
}

// Builds a method through a class generator without a root and returns its text.
struct Generated {
  CSharpCodeGenerator g{"M", nullptr};
  // This goes in as the requested method name and is overwritten with the text that calls the
  // method, for example "M.Method". It keeps its value when nothing is written.
  std::string name = "Method";
  bool written = false;

  Generated(TransformMethod kind, const ScalingTransform& in, const ScalingTransform& out,
            const IndexVector& undefined = IndexVector(0)) {
    written = generateLinearTransformMethod(g, kind, name, in, out, undefined);
  }
  // back() on an empty list is undefined behaviour, so the case with no method gives an empty
  // string, which makes the text checks fail normally.
  std::string method() const { return g.methods().empty() ? std::string() : g.methods().back(); }
  // The initializer carries its own " = " and the closing ";\n", so type, name and initializer
  // join into the whole declaration. at() throws if the generator recorded fewer fields than the
  // test expects.
  std::string field(std::size_t i) const {
    const auto& m = g.members().at(i);
    return m.type + " " + m.name + m.initializer;
  }
};

// Passed for the side a test isn't about, so that all scaling in the expected text comes from the
// other transform.
const ScalingTransform identity3(idx({0, 1, 2}), Vector(0), vec({1, 1, 1}), Vector(0));

TEST(LinearTransformMethods, IdentityTransformsWriteNothing) {
  for (TransformMethod kind : {TransformMethod::NormalizeInput, TransformMethod::TransformOutput,
                               TransformMethod::TransformAE, TransformMethod::TransformGradient}) {
    SCOPED_TRACE(static_cast<int>(kind));
    RecordingCSharpGenerator r;
    std::string name = "Keep";
    EXPECT_FALSE(generateLinearTransformMethod(r, kind, name, identity3, identity3, IndexVector(0)));
    // The name must survive a false result, because no method exists that a caller could call by a
    // new one.
    EXPECT_EQ("Keep", name);
    EXPECT_TRUE(r.calls.empty());
  }
  // The AE gradient is always written; explicitly it halves the model's gradient.
  const ScalingTransform one(idx({0}), Vector(0), vec({1}), Vector(0));
  // Both transforms are identities here, so the factor 0.5 is the only thing left in the generated
  // statements.
  const Generated m(TransformMethod::TransformAEGradient, one, one);
  EXPECT_TRUE(m.written);
  EXPECT_EQ("M.Method", m.name);
  // A null row is allocated together with its values, while a row the caller supplied is filled in
  // place and so stays the same array.
  EXPECT_EQ(
      "    public static void Method(double[][] dYdZ, double[][] dAEdX) {\n"
      "      if (dAEdX[0] == null) {\n"
      "        dAEdX[0] = new double[1] {\n"
      "          0.5 * dYdZ[0][0],\n"
      "        };\n"
      "      } else {\n"
      "        dAEdX[0][0] = 0.5 * dYdZ[0][0];\n"
      "      }\n"
      "    }\n",
      m.method());
}

TEST(LinearTransformMethods, RefusalsComeBeforeAnythingIsWritten) {
  RecordingCSharpGenerator r;
  r.languageCode = 4;
  std::string name = "N";
  try {
    // Both the language and the kind are wrong in this call, so the exception type shows that the
    // language is checked first.
    generateLinearTransformMethod(r, static_cast<TransformMethod>(9), name, identity3, identity3, IndexVector(0));
    ADD_FAILURE() << "another language was accepted";
  } catch (const toolbox::exception::NotImplementedException& e) {
    EXPECT_EQ("The model supports export to C# only.", message(e));
  }
  r.languageCode = AlienCodeGenerator::kCSharp;
  try {
    // With the language valid again only the kind is wrong. The transforms are identities, so this
    // also shows that an unknown kind throws instead of returning false as a method that changes
    // nothing.
    generateLinearTransformMethod(r, static_cast<TransformMethod>(9), name, identity3, identity3, IndexVector(0));
    ADD_FAILURE() << "an unknown kind was accepted";
  } catch (const toolbox::exception::WrongArgumentException& e) {
    EXPECT_EQ("Invalid or unsupported kind of export", message(e));
  }
  // Checked after both refusals: neither may leave a call in the generator or alter the name.
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ("N", name);
}

TEST(LinearTransformMethods, NormalizeInputWritesEveryPosition) {
  // Position 0 reads variable 2 (scale 0), position 1 variable 0, position 2 variable 1.
  const ScalingTransform in(idx({2, 0, 1}), vec({0.5, -1.0, 0.0}), vec({2.0, 1.0, 0.0}), vec({0.0, 3.0, 0.25}));
  const Generated m(TransformMethod::NormalizeInput, in, identity3);
  // Position 1 reads variable 0 with bias 3, shift 0.5 and scale 2, giving 3.0 + (X[0] - 0.5) *
  // 2.0. Position 2 reads variable 1: the shift -1 turns into + 1.0 and the unit scale is left
  // out. At position 0 the zero scale removes the variable, leaving the zero bias.
  EXPECT_EQ(
      "    public static double[] Method(double[] X) {\n"
      "      return new double[3] {\n"
      "        0.0,\n"
      "        (3.0 + (X[0] - 0.5) * 2.0),\n"
      "        (0.25 + (X[1] + 1.0)),\n"
      "      };\n"
      "    }\n",
      m.method());
  // Reading variable 1 at position 0 keeps this from being an identity, so a method is written,
  // but with unit scale and no centers the element is the bare variable.
  const ScalingTransform plain(idx({1}), Vector(0), vec({1.0, 1.0}), Vector(0));
  EXPECT_NE(std::string::npos, Generated(TransformMethod::NormalizeInput, plain, identity3).method().find("  X[1],\n"));
}

TEST(LinearTransformMethods, FewOutputsAreWrittenExplicitly) {
  // Raw output 1 has no model output: only its center is written.
  const ScalingTransform out(idx({0, 2}), vec({1.0, 7.0, 0.0}), vec({2.0, -0.5, 4.0}), vec({0.0, -3.0}));
  const Generated f(TransformMethod::TransformOutput, identity3, out);
  // Outputs run from the normalized to the raw side as shift + scale * (Y - bias), with the scale
  // still multiplying. Raw output 2 comes from position 1, whose bias is -3 and raw center 0,
  // hence 4.0 * (Y[1] + 3.0). The scale -0.5 of the uncovered output 1 appears nowhere.
  EXPECT_EQ(
      "    public static void Method(double[] Y, double[] F) {\n"
      "      F[0] = 1.0 + 2.0 * Y[0];\n"
      "      F[1] = 7.0;\n"
      "      F[2] = 4.0 * (Y[1] + 3.0);\n"
      "    }\n",
      f.method());
  const Generated ae(TransformMethod::TransformAE, identity3, out);
  // Both centers drop out, since moving a value by a constant doesn't change its error. The
  // uncovered output has no estimate to scale and gets NaN, not its center.
  EXPECT_EQ(
      "    public static void Method(double[] Y, double[] AE) {\n"
      "      AE[0] = 2.0 * Y[0];\n"
      "      AE[1] = Double.NaN;\n"
      "      AE[2] = 4.0 * Y[1];\n"
      "    }\n",
      ae.method());
  // The sign of the scale is merged into the operator, so the text reads "1.0 - 2.0 *" and not
  // "1.0 + -2.0 *".
  const ScalingTransform negative(idx({0}), vec({1.0}), vec({-2.0}), Vector(0));
  EXPECT_NE(std::string::npos,
            Generated(TransformMethod::TransformOutput, identity3, negative).method().find("F[0] = 1.0 - 2.0 * Y[0];"));
}

TEST(LinearTransformMethods, ManyOutputsBecomeLoopsOverClassArrays) {
  // Five outputs with one common normalized center: a literal in the loop.
  const ScalingTransform out(idx({0, 1, 2, 3, 4}), Vector(0), vec({1, 1, 1, 1, 2}), Vector(5, 0.5));
  const Generated f(TransformMethod::TransformOutput, identity3, out);
  // The scales differ, so they go to a class array that the method reads through a local variable,
  // while the shared center 0.5 stays a literal.
  EXPECT_EQ(
      "    public static void Method(double[] Y, double[] F) {\n"
      "      double[] dFdY = M.dFdY;\n"
      "      for(int i = 0; i < 5; ++ i) {\n"
      "        F[i] = (Y[i] - 0.5) * dFdY[i];\n"
      "      }\n"
      "    }\n",
      f.method());
  EXPECT_EQ("double[] dFdY = { 1.0, 1.0, 1.0, 1.0, 2.0 };\n", f.field(0));

  // Outputs 0 and 5 uncovered, a raw center and differing normalized centers.
  const ScalingTransform mapped(idx({4, 3, 2, 1}), vec({0, 1, 0, 0, 0, 0}), vec({1, 2, 3, 4, 5, 6}), vec({1, 2, 3, 4}));
  const Generated g(TransformMethod::TransformOutput, identity3, mapped);
  // The first loop must come before the += statements: it sets every output to its raw center,
  // which is also the final value of the uncovered outputs 0 and 5. Run later, it would overwrite
  // the scaled parts. The four covered positions are written out singly, the six outputs in a
  // loop.
  EXPECT_EQ(
      "    public static void Method(double[] Y, double[] F) {\n"
      "      double[] dFdY = M.dFdY;\n"
      "      int[] F_map = M.F_map;\n"
      "      double[] F_bias = M.F_bias;\n"
      "      for(int i = 0; i < 6; ++ i) {\n"
      "        F[i] = F_bias[i];\n"
      "      }\n"
      "      \n"
      "      double[] Y_bias = M.Y_bias;\n"
      "      F[F_map[0]] += (Y[0] - Y_bias[0]) * dFdY[0];\n"
      "      F[F_map[1]] += (Y[1] - Y_bias[1]) * dFdY[1];\n"
      "      F[F_map[2]] += (Y[2] - Y_bias[2]) * dFdY[2];\n"
      "      F[F_map[3]] += (Y[3] - Y_bias[3]) * dFdY[3];\n"
      "    }\n",
      g.method());
  // The slopes are stored by position, not by raw output: position 0 belongs to output 4, whose
  // scale is 5, so the array starts with 5.0 and lines up with F_map.
  EXPECT_EQ("double[] dFdY = { 5.0, 4.0, 3.0, 2.0 };\n", g.field(0));
  EXPECT_EQ("int[] F_map = { 4, 3, 2, 1 };\n", g.field(1));

  const Generated ae(TransformMethod::TransformAE, identity3, mapped);
  // The covered outputs are assigned with = here, as there is no center to add to.
  EXPECT_NE(std::string::npos, ae.method().find("      AE[0] = Double.NaN;\n      AE[5] = Double.NaN;\n      \n"
                                                "      AE[F_map[0]] = Y[0] * dFdY[0];\n"));
}

TEST(LinearTransformMethods, GradientsSwitchToLoopsPastSixteenEntries) {
  // Five inputs times four outputs make 20 gradient entries, enough for the loop form.
  const ScalingTransform in(idx({0, 1, 2, 3, 4}), Vector(0), vec({1, 2, 1, 1, 1}), Vector(0));
  const ScalingTransform out(idx({0, 1, 2, 3}), Vector(0), vec({3, 1, 1, 1}), Vector(0));
  const Generated loop(TransformMethod::TransformAEGradient, in, out);
  const std::string m = loop.method();
  EXPECT_NE(std::string::npos, m.find("      BLASX.initialize(5, dAEdX, Double.NaN);\n      \n"));
  // The chain rule gives the factors: output scale times model gradient times input scale, halved
  // for accuracy estimates. For output 0 and input 1 that is 0.5 * 3 * 2, so the model's entry is
  // multiplied by 3.
  EXPECT_NE(std::string::npos, m.find("      for(int j = 0; j < 5; ++ j) {\n"
                                      "        dAEdX[0][j] = dYdZ[0][j] * 0.5 * dFdY[0] * dZdX[j];\n"))
      << m;
  // The loop form closes every loop it opens.
  EXPECT_EQ(std::count(m.begin(), m.end(), '{'), std::count(m.begin(), m.end(), '}')) << m;
  // Accuracy-estimate gradients are halved also when the outputs are not scaled.
  const ScalingTransform same(idx({0, 1, 2, 3}), Vector(0), vec({1, 1, 1, 1}), Vector(0));
  const std::string halved = Generated(TransformMethod::TransformAEGradient, in, same).method();
  EXPECT_NE(std::string::npos, halved.find("dAEdX[0][j] = dYdZ[0][j] * 0.5 * dZdX[j];\n")) << halved;
  EXPECT_EQ(std::count(halved.begin(), halved.end(), '{'), std::count(halved.begin(), halved.end(), '}'));

  // An undefined input keeps the explicit form, NaN in its column.
  const Generated marked(TransformMethod::TransformGradient, in, out, idx({1}));
  EXPECT_EQ(std::string::npos, marked.method().find("BLASX.initialize"));
  EXPECT_NE(std::string::npos, marked.method().find("        dFdX[0][1] = Double.NaN;\n"));
  // A combined factor of 1 is still written out in this form.
  EXPECT_NE(std::string::npos, marked.method().find("        dFdX[3][0] = 1.0 * dYdZ[3][0];\n"));
  EXPECT_NE(std::string::npos, marked.method().find("        dFdX[0][0] = 3.0 * dYdZ[0][0];\n"));

  // An output without model output: zeros in the plain gradient, NaN in the AE gradient.
  const ScalingTransform partial(idx({1}), Vector(0), vec({1, 1}), Vector(0));
  const ScalingTransform x1(idx({0}), Vector(0), vec({1}), Vector(0));
  // An uncovered output is constant, so its derivative is zero. C# fills a new array with zeros,
  // so the allocation needs no values, but a row supplied by the caller may hold old numbers and
  // is cleared explicitly.
  EXPECT_NE(std::string::npos,
            Generated(TransformMethod::TransformGradient, x1, partial)
                .method()
                .find("        dFdX[0] = new double[1];\n      } else {\n        dFdX[0][0] = 0.0;\n"));
  // NaN isn't the default content of a new array, so here the allocation has to list it.
  EXPECT_NE(std::string::npos, Generated(TransformMethod::TransformAEGradient, x1, partial)
                                   .method()
                                   .find("dAEdX[0] = new double[1] {\n          Double.NaN,\n"));
}

TEST(CSharpTextRoutines, DotProductsInitializersAndIndentation) {
  // Only the lengths 1 and 2 are spelled out; 0 and 3 go to the library call. The sum of two
  // products is parenthesized so that it stays whole inside a larger expression.
  EXPECT_EQ("BLASX.ddot(0, a, b)", dotProduct(0, "a", "b"));
  EXPECT_EQ("a[0] * b[0]", dotProduct(1, "a", "b"));
  EXPECT_EQ("(a[0] * b[0] + a[1] * b[1])", dotProduct(2, "a", "b"));
  EXPECT_EQ("BLASX.ddot(3, A[i], X)", dotProduct(3, "A[i]", "X"));

  std::vector<int64_t> order;
  const auto element = [&](int64_t i) {
    order.push_back(i);
    return std::to_string(i + 1);
  };
  // The prefix "x = " has four characters, so the following lines start with four blanks, which
  // puts each comma under the brace.
  EXPECT_EQ("x = { 1\n    , 2\n    , 3 };", arrayInitializer("x = ", ";", 3, element));
  // The callback may have side effects, so it must run once per element and in ascending order.
  EXPECT_EQ((std::vector<int64_t>{0, 1, 2}), order);
  // With no elements the callback isn't called, so even an empty function is accepted; with one
  // element the same empty function throws.
  EXPECT_EQ("p{  }s", arrayInitializer("p", "s", 0, nullptr));
  EXPECT_THROW(arrayInitializer("p", "s", 1, nullptr), std::bad_function_call);

  EXPECT_EQ("  a\n  b\n", indentText("a\nb\n", 2));
  EXPECT_EQ("  a\n  b", indentText("a\nb", 2));
  // An empty line inside the text is indented too, whereas the empty text has no line and stays
  // empty.
  EXPECT_EQ("  a\n  \n  b\n", indentText("a\n\nb\n", 2));
  EXPECT_EQ("", indentText("", 3));
  EXPECT_EQ("a\nb", indentText("a\nb", 0));
}

TEST(StandardMethods, NamesAndArguments) {
  EXPECT_EQ("Calc", standardMethodName(StandardMethod::Calc, ""));
  // CalcAE and CalcAEAlways share one method name; they differ in when the method is written, not
  // in what it is called.
  EXPECT_EQ("ExplanatoryModel.CalcAE", standardMethodName(StandardMethod::CalcAEAlways, "ExplanatoryModel"));
  EXPECT_EQ("CalcAE", standardMethodName(StandardMethod::CalcAE, ""));
  try {
    standardMethodName(static_cast<StandardMethod>(3), "");
    ADD_FAILURE();
  } catch (const toolbox::exception::WrongArgumentException& e) {
    EXPECT_EQ("Invalid or unsupported type of the standard method", message(e));
  }
  std::vector<MethodArgument> a = standardMethodArguments();
  ASSERT_EQ(3u, a.size());
  EXPECT_EQ("double[][]", a[2].type);
  EXPECT_EQ("dFdX", a[2].name);
  // Changing the returned list must not reach later callers, who need the original argument names.
  a[0].name = "changed";
  EXPECT_EQ("X", standardMethodArguments()[0].name);
}

TEST(StandardMethods, GenerationAsksTheGeneratorInOrder) {
  RecordingCSharpGenerator r;
  r.accuracyEnabled = false;
  r.languageCode = 4;
  // Language 4 would be refused, so the empty result shows that the accuracy setting is asked
  // before the language.
  EXPECT_EQ("", generateStandardMethod(StandardMethod::CalcAE, r, "return false;\n"));
  EXPECT_TRUE(r.methods.empty()) << "a disabled CalcAE is not written, and the language is not asked";

  try {
    // Calc doesn't depend on the accuracy setting, so this call gets as far as the language check
    // and fails there.
    generateStandardMethod(StandardMethod::Calc, r, "return true;\n");
    ADD_FAILURE();
  } catch (const toolbox::exception::WrongArgumentException& e) {
    EXPECT_EQ("The code generator language differs from the language requested.", message(e));
  }
  try {
    // Kind and language are both wrong, and the message names the kind: here the kind is checked
    // before the language, the reverse of generateLinearTransformMethod. Both refusals have the
    // same exception type, so only the text tells them apart.
    generateStandardMethod(static_cast<StandardMethod>(3), r, "");
    ADD_FAILURE();
  } catch (const toolbox::exception::WrongArgumentException& e) {
    EXPECT_EQ("Invalid or unsupported type of the standard method", message(e));
  }
  EXPECT_TRUE(r.methods.empty());

  r.languageCode = AlienCodeGenerator::kCSharp;
  // The uneven indentation, the carriage return and the missing final line feed are deliberate:
  // the body must reach the generator unchanged.
  const std::string body = "  if (F != null) { F[0] = 1.0; }\r\nreturn true;";
  // Accuracy is still disabled at this point, yet CalcAEAlways writes its method.
  EXPECT_EQ("Model.CalcAE", generateStandardMethod(StandardMethod::CalcAEAlways, r, body));
  ASSERT_EQ(1u, r.methods.size());
  const auto& m = r.methods[0];
  EXPECT_EQ(body, m.body);
  EXPECT_TRUE(m.fixedName);
  EXPECT_EQ("bool", m.result.type);
  EXPECT_EQ("CalcAE", m.result.name);
  EXPECT_EQ("Calculate the accuracy evaluation estimate and/or gradient of accuracy evaluation.", m.description);
  EXPECT_EQ(3u, m.arguments.size());

  // Written into a class under exactly its name, even when an equal method exists.
  CSharpRootCodeGenerator root("Top", true);
  std::string inner = "Inner";
  AlienCodeGenerator* g = root.createSubgenerator(inner, {});
  EXPECT_EQ("Inner.Calc", generateStandardMethod(StandardMethod::Calc, *g, "return true;\n"));
  // The body equals the one already in Inner, so the returned call text names Inner.Calc. The root
  // still needs a method called exactly Calc, so it gets one that forwards to Inner instead of
  // repeating the body.
  EXPECT_EQ("Inner.Calc", generateStandardMethod(StandardMethod::Calc, root, "return true;\n"));
  ASSERT_EQ(1u, root.methods().size());
  EXPECT_EQ(
      "    public static bool Calc(double[] X, double[] F, double[][] dFdX) {\n"
      "      return Inner.Calc(X, F, dFdX);\n"
      "    }\n",
      root.methods()[0]);
}

}  // namespace
}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
