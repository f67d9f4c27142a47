// The C# class generators: names, comments, constant declarations, methods, delegate
// types, nested classes and the layout of the written file.

#include "tarn/codegen/CSharpCodeGenerator.h"

#include "tarn/codegen/MultifileProject.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace codegen {
namespace {

using linalg::IndexMatrix;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;
using Scope = AlienCodeGenerator::Scope;

// The length is fixed from the list before the copy, so vec({}) gives a vector of length zero.
Vector vec(std::initializer_list<double> v) {
  Vector r(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (double x : v) r[i++] = x;
  return r;
}

// An exception thrown without a message yields an empty string, so a check on the text then fails
// with a readable difference instead of reading through a null pointer.
std::string message(const toolbox::exception::WrongArgumentException& e) {
  const std::string* m = toolbox::exception::attached<toolbox::exception::TagMessage>(e);
  return m ? *m : std::string();
}

// The first use of a name keeps it bare, and each repeat adds a counter of four uppercase
// hexadecimal digits. Seventeen declarations are needed to get past the letters: the repeat at
// index 10 ends in 000A, and the one at index 16 is the first with a carry, 0010.
TEST(CSharpCodeGenerator, UniqueNamesCountInHexadecimal) {
  CSharpCodeGenerator g("M", nullptr);
  for (int i = 0; i < 17; ++i) g.declare("Coef", 1.0, AlienCodeGenerator::Member, "", "");
  ASSERT_EQ(17u, g.members().size());
  EXPECT_EQ("Coef", g.members()[0].name);
  EXPECT_EQ("Coef0001", g.members()[1].name);
  EXPECT_EQ("Coef0009", g.members()[9].name);
  EXPECT_EQ("Coef000A", g.members()[10].name);
  EXPECT_EQ("Coef000F", g.members()[15].name);
  EXPECT_EQ("Coef0010", g.members()[16].name);
}

// A Global name is drawn from one set shared by the whole file, a Member name from the set of its
// own class. So the second Coef becomes Coef0001 although class B holds no other Coef, while both
// classes may own a K.
TEST(CSharpCodeGenerator, GlobalNamesServeTheFileMemberNamesTheClass) {
  CSharpRootCodeGenerator root("Top", false);
  std::string a = "A", b = "B";
  AlienCodeGenerator* ga = root.createSubgenerator(a, {});
  AlienCodeGenerator* gb = root.createSubgenerator(b, {});
  EXPECT_EQ("double Coef = A.Coef;\n", ga->declare("Coef", 1.0, Scope::Global, "", ""));
  EXPECT_EQ("double Coef = B.Coef0001;\n", gb->declare("Coef", 2.0, Scope::Global, "", ""));
  EXPECT_EQ("double K = A.K;\n", ga->declare("K", 1.0, Scope::Member, "", ""));
  EXPECT_EQ("double K = B.K;\n", gb->declare("K", 1.0, Scope::Member, "", ""));
  // Model is taken in every file; class names come from the same set.
  std::string m = "Model", n = "A";
  // The name argument is rewritten in place with the name actually given, which is why m and n are
  // checked after the calls. No model key is passed, so neither call can be answered with an
  // existing class.
  root.createSubgenerator(m, {});
  root.createSubgenerator(n, {});
  EXPECT_EQ("Model0001", m);
  EXPECT_EQ("A0001", n);
}

// The column is where the text before the comment ends, and the lead is the number of blanks put
// between that text and the comment. Later lines are indented by the sum of both, so column 10
// with lead 1 gives 11 blanks.
TEST(CSharpCodeGenerator, CommentBlocksCannotCloseOrOpenAComment) {
  struct Case {
    const char* text;
    int column, lead;
    std::string want;
  };
  // A lead of -1 stands for a comment on lines of its own: the first line is then indented by the
  // column as well. The marks inside a text are split by a blank, a final line break adds no empty
  // comment, and an empty text gives no output at all.
  const Case cases[] = {
      {"a\nb", 10, 1, " /* a */\n" + std::string(11, ' ') + "/* b */"},
      {"a\r\nb", 10, 1, " /* a */\n" + std::string(11, ' ') + "/* b */"},
      {"line\n", 4, 1, " /* line */"},
      {"a*/b", 0, 1, " /* a* /b */"},
      {"x/*y", 0, 0, "/* x/ *y */"},
      {"a\nb", 2, -1, "  /* a */\n  /* b */"},
      {"", 5, 1, ""},
  };
  for (const Case& c : cases) {
    // The trace adds the text of the case to a failure message, since the check itself is the same
    // line for every case.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, CSharpCodeGenerator::commentBlock(c.text, c.column, c.lead));
  }
}

// A declaration has two results: the returned line, which a method body uses as a local alias, and
// the stored member, which becomes a field of the class. The checks look at both.
TEST(CSharpCodeGenerator, VectorFieldsAreSharedAcrossTheFile) {
  CSharpRootCodeGenerator root("Clip", false);
  const Vector lb = vec({-1.5, 2.0});
  EXPECT_EQ("double[] LBound = Clip.LBound; /* Lower clipping bounds */\n",
            root.declare("LBound", lb, Scope::Member, "Lower clipping bounds", ""));
  ASSERT_EQ(1u, root.members().size());
  const auto& m = root.members()[0];
  // The prefix, type, name and initializer are joined here in the same way as in writeClass, so
  // the expected string is the line as it appears in the written class.
  EXPECT_EQ("    public static readonly double[] LBound = { -1.5, 2.0 }; /* Lower clipping bounds */\n",
            fieldPrefix + m.type + " " + m.name + m.initializer);
  // An equal value anywhere in the file: a local alias of the stored field.
  std::string inner = "Inner";
  AlienCodeGenerator* g = root.createSubgenerator(inner, {});
  // The vector is built anew with equal values, so the match rests on content and not on identity.
  // The alias keeps the requested local name Lo but points to the field of the outer class, and no
  // field is added for it.
  EXPECT_EQ("double[] Lo = Clip.LBound; /* again */\n", g->declare("Lo", vec({-1.5, 2.0}), Scope::Global, "again", ""));
  EXPECT_EQ("double[] Lo = Clip.LBound;\n", root.declare("Lo", lb, Scope::Member, "", ""));
  EXPECT_EQ(1u, root.members().size());
  // Local scope writes the value in full and leaves the store alone.
  EXPECT_EQ("double[] L = { -1.5, 2.0 };\n", g->declare("L", lb, Scope::Local, "", ""));
  // An initializer replaces the literal.
  EXPECT_EQ("double[] W = new double[4]; /* w */\n", root.declare("W", vec({9.0}), Scope::Local, "w", "new double[4]"));
  // A vector holding a NaN never equals a stored one.
  root.declare("N", vec({std::nan("")}), Scope::Member, "", "");
  // The second N is not matched with the first, so it needs a field of its own and gets the next
  // free name, N0001.
  EXPECT_EQ("double[] N = Clip.N0001;\n", root.declare("N", vec({std::nan("")}), Scope::Member, "", ""));
}

// Local scope gives a constant written in place, while Member scope gives an alias and keeps the
// value in the stored initializer. The last argument of the integer overloads is the C# type, and
// an empty one means int.
TEST(CSharpCodeGenerator, ScalarsAndIntegerDeclarations) {
  CSharpCodeGenerator g("M", nullptr);
  EXPECT_EQ("const double EPS = 0.5;\n", g.declare("EPS", 0.5, Scope::Local, "", ""));
  EXPECT_EQ("const long N = 7; /* count */\n", g.declare("N", 7LL, Scope::Local, "count", "", "long"));
  EXPECT_EQ("int K = M.K;\n", g.declare("K", -5LL, Scope::Member, "", "", ""));
  EXPECT_EQ(" = -5;\n", g.members().back().initializer);
  EXPECT_EQ("long[] idx = M.idx;\n", g.declare("idx", IndexVector(2, 3), Scope::Member, "", "", "long"));
  EXPECT_EQ("long[]", g.members().back().type);
  EXPECT_EQ(" = { 3, 3 };\n", g.members().back().initializer);
  // A description of two lines: the second "/*" under the first.
  EXPECT_EQ("double V = M.V; /* a */\n" + std::string(16, ' ') + "/* b */\n",
            g.declare("V", 1.0, Scope::Member, "a\nb", ""));
  // The indent is the width of the field line up to its comment: 27 for the field prefix, 6 for
  // "double", 1 blank, 1 for the name, 7 for " = 1.0;" and 1 blank, 43 in all. A change to the
  // prefix changes this sum.
  EXPECT_EQ(" = 1.0; /* a */\n" + std::string(27 + 6 + 1 + 1 + 7 + 1, ' ') + "/* b */\n",
            g.members().back().initializer);
  EXPECT_EQ("-5", g.formatInteger(-5));
  EXPECT_EQ("0", g.formatInteger(0));
  // The smallest 64-bit value has no positive counterpart, so a formatter that negates first and
  // then prints the digits would overflow here.
  EXPECT_EQ("-9223372036854775808", g.formatInteger(LLONG_MIN));
  // This generator was built with a null root, so it has no root to ask and answers true.
  EXPECT_TRUE(g.isFeatureEnabled(0));
  std::string name = "X";
  // Nested classes are kept by the root. Without one the request is refused with a null pointer,
  // and the name passed in stays as it was.
  EXPECT_EQ(nullptr, g.createSubgenerator(name, {'k'}));
  EXPECT_EQ("X", name);
}

// Lists of doubles and of integers are broken at different places, and the cases sit on both sides
// of each threshold.
TEST(CSharpCodeGenerator, ListsBreakByTheirRules) {
  CSharpCodeGenerator g("M", nullptr);
  // The value is chosen for its length: it prints as 19 characters, so eight of them with their
  // separators already take 166.
  Vector fifteen(15, 0.10000000000000001), sixteen(16, 0.10000000000000001);
  // Fifteen values stay on one line although they need far more than 80 characters; with sixteen
  // the same values are split after the eighth. Width alone therefore does not cause a break.
  EXPECT_EQ(std::string::npos, g.declare("a", fifteen, Scope::Local, "", "").find("\n  "));
  const std::string v = "0.10000000000000001";
  std::string row;
  for (int i = 0; i < 8; ++i) row += (i ? ", " : "") + v;
  // The blank after the comma stays at the end of the broken line, so the expected text holds a
  // comma, a blank and only then the line break.
  EXPECT_EQ("double[] b = { " + row + ", \n  " + row + " };\n", g.declare("b", sixteen, Scope::Local, "", ""));
  // Short values never pass 80 characters: no break.
  EXPECT_EQ(std::string::npos, g.declare("c", Vector(16, 1.0), Scope::Local, "", "").find("\n  "));
  IndexVector i31(31, 1), i32(32, 2);
  // Thirty-one integers stay on one line, and thirty-two are split after the sixteenth.
  EXPECT_EQ(std::string::npos, g.declare("d", i31, Scope::Local, "", "", "").find("\n  "));
  std::string twos;
  for (int i = 0; i < 16; ++i) twos += (i ? ", " : "") + std::string("2");
  EXPECT_EQ("int[] e = { " + twos + ", \n  " + twos + " };\n", g.declare("e", i32, Scope::Local, "", "", ""));
  // An empty list is still a valid C# initializer, with one blank between the braces.
  EXPECT_EQ("double[] f = { };\n", g.declare("f", Vector(0), Scope::Local, "", ""));
  // The suffix F is needed because C# does not convert a double literal to float implicitly.
  EXPECT_EQ("float[] h = { 0.5F, 2.0F };\n", g.declare("h", std::vector<float>{0.5f, 2.0f}, Scope::Local, "", ""));
}

// Only the part named by the structure is written, so the rows of a triangular literal differ in
// length. Generated code has to index them accordingly.
TEST(CSharpCodeGenerator, MatrixLiteralsFollowTheStructure) {
  CSharpCodeGenerator g("M", nullptr);
  Matrix m(3, 3);
  // The matrix is filled row by row with 1 to 9, so each number in the expected text shows which
  // element it came from.
  for (int i = 0; i < 9; ++i) m(i / 3, i % 3) = i + 1;
  EXPECT_EQ(
      "double[][] L = { /* lower */\n"
      "      new double[] { 1.0 },\n"
      "      new double[] { 4.0, 5.0 },\n"
      "      new double[] { 7.0, 8.0, 9.0 },\n"
      "    };\n",
      g.declare("L", m, Scope::Local, "lower", AlienCodeGenerator::LowerTriangular, ""));
  // An upper row starts at its diagonal element. Row 1 is written as 5.0, 6.0, so its position 0
  // holds column 1 of the matrix.
  g.declare("U", m, Scope::Member, "", AlienCodeGenerator::UpperTriangular, "");
  EXPECT_EQ(
      " = {\n"
      "      new double[] { 1.0, 2.0, 3.0 },\n"
      "      new double[] { 5.0, 6.0 },\n"
      "      new double[] { 9.0 },\n"
      "    };\n",
      g.members().back().initializer);
  // A matrix without rows still gets its braces, and the description stays behind the opening one.
  g.declare("E", Matrix(0, 3), Scope::Member, "none", AlienCodeGenerator::Full, "");
  EXPECT_EQ(" = { /* none */\n    };\n", g.members().back().initializer);
  IndexMatrix im(2, 2);
  im(0, 0) = 1, im(0, 1) = 2, im(1, 0) = 3, im(1, 1) = 4;
  EXPECT_EQ("int[][] I = {\n      new int[] { 1, 2 },\n      new int[] { 3, 4 },\n    };\n",
            g.declare("I", im, Scope::Local, "", AlienCodeGenerator::Full, "", ""));
  // An unknown structure: refused when the literal is needed, nothing added.
  const auto bad = static_cast<AlienCodeGenerator::MatrixStructure>(3);
  // The count is taken before the call to show that the exception leaves no half-made member
  // behind.
  const std::size_t before = g.members().size();
  try {
    g.declare("B", m, Scope::Member, "", bad, "");
    ADD_FAILURE() << "an unknown structure was accepted";
  } catch (const toolbox::exception::WrongArgumentException& e) {
    EXPECT_EQ("Invalid or unsupported matrix structure.", message(e));
  }
  EXPECT_EQ(before, g.members().size());
  // With an initializer no literal has to be built, so the structure is not examined and the same
  // bad value passes.
  EXPECT_EQ("double[][] B = make();\n", g.declare("B", m, Scope::Local, "", bad, "make()"));
}

// The two matrices differ only at (0, 1), above the diagonal, with 99 against -7. The lower
// triangle is all that is written, so they have the same literal and can share one field.
TEST(CSharpCodeGenerator, TriangularMatricesShareFieldsByTheirTriangle) {
  CSharpRootCodeGenerator root("R", false);
  Matrix a(2, 2), b(2, 2);
  a(0, 0) = 1, a(1, 0) = 2, a(1, 1) = 3, a(0, 1) = 99;
  b(0, 0) = 1, b(1, 0) = 2, b(1, 1) = 3, b(0, 1) = -7;
  root.declare("A", a, Scope::Member, "", AlienCodeGenerator::LowerTriangular, "");
  EXPECT_EQ("double[][] B = R.A;\n", root.declare("B", b, Scope::Member, "", AlienCodeGenerator::LowerTriangular, ""));
  EXPECT_EQ(99, a(0, 1)) << "the caller's matrix is not changed";
}

// The first index runs fastest in the data and becomes the innermost C# index, so an element is
// read as T[i2][i1][i0]. The values 1 and 2 have i2 = 0 and fill the first outer block; 3 and 4
// have i2 = 1 and fill the second.
TEST(CSharpCodeGenerator, ArraysOfThreeDimensionsNestInReverse) {
  CSharpCodeGenerator g("M", nullptr);
  IndexVector shape(3);
  shape[0] = 2, shape[1] = 1, shape[2] = 2;
  Vector data(4);
  for (int i = 0; i < 4; ++i) data[i] = i + 1;  // (i0, 0, i2) at i0 + 2 * i2
  const linalg::FNDArray a(shape, data);
  EXPECT_EQ(
      "double[][][] T = {\n"
      "      new double[][] {\n"
      "        new double [] { 1.0, 2.0 }\n"
      "      },\n"
      "      new double[][] {\n"
      "        new double [] { 3.0, 4.0 }\n"
      "      }\n"
      "    };\n",
      g.declare("T", a, Scope::Local, "", ""));
}

// A method defined with an empty body declares a delegate type. Types are compared by result and
// arguments and not by name, so the request for Other is answered with M.Fn.
TEST(CSharpCodeGenerator, DelegateTypesAndArrays) {
  CSharpCodeGenerator g("M", nullptr);
  const std::vector<MethodArgument> args = {{"double[]", "x", "", ""}};
  EXPECT_EQ("M.Fn", g.defineMethod({"double", "Fn", "", ""}, args, "", "", false));
  EXPECT_EQ("M.Fn", g.defineMethod({"double", "Other", "", ""}, args, "", "", false));
  // The argument type differs, so a new type is needed; the wanted name is taken and the counter
  // makes it Fn0001.
  EXPECT_EQ("M.Fn0001", g.defineMethod({"double", "Fn", "", ""}, {{"int", "x", "", ""}}, "", "", false));
  // The element type is found through the signature alone, as the method name passed here is
  // empty. It matches Fn, so the array adds no third delegate type.
  EXPECT_EQ("Fn[] fs = M.fs; /* calls */\n",
            g.declare("fs", {"M.a", "M.b"}, {"double", "", "", ""}, args, Scope::Member, "calls"));
  EXPECT_EQ(" = { M.a, M.b }; /* calls */\n", g.members().back().initializer);
  ASSERT_EQ(2u, g.delegates().size());
  EXPECT_EQ("double Fn(double[] x)", g.delegates().begin()->second.declaration);
}

// Equal methods are found by the store in the root, across all classes of the file. The last
// argument of defineMethod tells whether the class must have a method of its own even if an equal
// one exists.
TEST(CSharpCodeGenerator, EqualMethodsAreWrittenOnce) {
  CSharpCodeGenerator alone("M", nullptr);
  alone.defineMethod({"int", "F", "", ""}, {}, "return 1;\n", "", false);
  EXPECT_EQ("M.F", alone.defineMethod({"int", "F", "", ""}, {}, "return 1;\n", "", false));
  // A generator without a root has no such store, so both definitions are kept in its list.
  EXPECT_EQ(2u, alone.methods().size());
  EXPECT_EQ("    public static int F() {\n      return 1;\n    }\n", alone.methods()[0]);

  CSharpRootCodeGenerator root("Top", false);
  std::string a = "A", b = "B";
  AlienCodeGenerator* ga = root.createSubgenerator(a, {});
  AlienCodeGenerator* gb = root.createSubgenerator(b, {});
  const std::vector<MethodArgument> args = {{"double[]", "X", "", ""}, {"out double[]", "Y", "", ""}};
  EXPECT_EQ("A.Go", ga->defineMethod({"void", "Go", "", ""}, args, "Y = X;\n", "", false));
  // The method name is no part of the comparison. Class B asks for Run, gets the name of the equal
  // method in class A, and writes nothing itself, as the next check shows.
  EXPECT_EQ("A.Go", gb->defineMethod({"void", "Run", "", ""}, args, "Y = X;\n", "", false));
  EXPECT_TRUE(root.nested()[1]->methods().empty());
  // With the flag set, class B gets a Run that forwards to A.Go. The returned name is still that
  // of the method holding the body.
  EXPECT_EQ("A.Go", gb->defineMethod({"void", "Run", "", ""}, args, "Y = X;\n", "", true));
  ASSERT_EQ(1u, root.nested()[1]->methods().size());
  EXPECT_EQ(
      "    public static void Run(double[] X, out double[] Y) {\n"
      "      A.Go(X, out Y);\n"
      "    }\n",
      root.nested()[1]->methods()[0]);
  gb->defineMethod({"int", "V", "", ""}, {{"ref int", "k", "", ""}}, "return k;\n", "", false);
  // A forwarding call has to repeat the ref or out of each argument, since C# demands it at the
  // call too. A result other than void is passed on with return.
  ga->defineMethod({"int", "W", "", ""}, {{"ref int", "k", "", ""}}, "return k;\n", "", true);
  EXPECT_EQ("    public static int W(ref int k) {\n      return B.V(ref k);\n    }\n", root.nested()[0]->methods()[1]);
  // Bodies past 1024 bytes are kept packed and still found equal.
  const std::string longBody = std::string(3000, ' ') + "return 2;\n";
  // The body has 3010 bytes, nearly all blanks, so it takes the compressed path of offerMethod;
  // the second call has to arrive at the same key.
  EXPECT_EQ("A.Long", ga->defineMethod({"int", "Long", "", ""}, {}, longBody, "", false));
  EXPECT_EQ("A.Long", gb->defineMethod({"int", "Other", "", ""}, {}, longBody, "", false));
}

// The set of required routines grows as bodies are offered, and the support class is then written
// in the order of the catalogue, whatever the order of use.
TEST(CSharpRootCodeGenerator, SupportRoutinesFollowTheBodiesInCatalogueOrder) {
  CSharpRootCodeGenerator root("Top", false);
  EXPECT_EQ((std::set<std::string>{"BLASX.fill", "BLASX.initialize", "BLASX.transpose"}), root.requiredRoutines());
  // Both calls only contain the name BLASX.ddot as part of a longer identifier, so neither counts
  // as a use and the set keeps its three initial entries.
  root.defineMethod({"int", "F", "", ""}, {}, "MyBLASX.ddot2(x); BLASX.ddotx(y);\n", "", false);
  EXPECT_EQ(3u, root.requiredRoutines().size());
  // The body names dpotrf, Uplo and ddot. The routine dsyr is not named in it and comes in through
  // the needs of dpotrf.
  root.defineMethod({"int", "G", "", ""}, {}, "BLASX.dpotrf(BLASX.Uplo.L, C); BLASX.ddot(1, a, b);\n", "", false);
  EXPECT_EQ((std::set<std::string>{"BLASX.fill", "BLASX.initialize", "BLASX.transpose", "BLASX.dpotrf", "BLASX.Uplo",
                                   "BLASX.dsyr", "BLASX.ddot"}),
            root.requiredRoutines());
  MemoryMultifileProject project;
  const unsigned long long h = project.open("");
  root.writeSupportClass(project, h);
  const std::string& t = project.file(h).text;
  EXPECT_EQ(0u, t.find(supportClassOpening));
  std::size_t last = 0;
  // Each name is searched with its return type or keyword, which finds the definition and not a
  // call from another routine.
  for (const char* name : {"void fill(", "void initialize(", "double ddot(", "double[][] transpose(", "enum Uplo",
                           "void dsyr(", "void dpotrf("}) {
    const std::size_t at = t.find(name);
    ASSERT_NE(std::string::npos, at) << name;
    EXPECT_LT(last, at) << name;
    last = at;
  }
  // The closing text has to be the very end of what was written, so its last occurrence must start
  // exactly its own length before the end.
  EXPECT_EQ(t.size() - std::string(supportClassClosing).size(), t.rfind(supportClassClosing));
}

// The same model key gives the same class: the second request returns null, and its name argument
// is set to the existing class.
TEST(CSharpRootCodeGenerator, NestedClassesAreKeyedByTheModel) {
  CSharpRootCodeGenerator root("Top", true);
  std::string a = "Inner", b = "Inner", c = "Inner";
  AlienCodeGenerator* first = root.createSubgenerator(a, {'k', '1'});
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(nullptr, root.createSubgenerator(b, {'k', '1'}));
  EXPECT_EQ("Inner", b);
  // An empty key is never looked up, so this request makes a new class, and the taken name gets a
  // counter.
  EXPECT_NE(nullptr, root.createSubgenerator(c, {}));
  EXPECT_EQ("Inner0001", c);
  // Nested generators forward to the root.
  std::string d = "Deep";
  // The new class is added to the list of the root and not below the first one, so all nested
  // classes end up side by side.
  EXPECT_NE(nullptr, first->createSubgenerator(d, {'k', '2'}));
  EXPECT_EQ(3u, root.nested().size());
  // The nested generator passes the question on to the root, which was built with error
  // prediction; the next line shows the answer of a root built without.
  EXPECT_TRUE(first->isFeatureEnabled(0));
  EXPECT_FALSE(CSharpRootCodeGenerator("X", false).isFeatureEnabled(0));
}

// With a limit of 100, Small adds 47 characters and the alias of Wide 58, so the section stands at
// 105 when the first method is met. The method therefore opens a new section; it adds 51, which
// leaves room for the second method in the same file.
TEST(CSharpRootCodeGenerator, ClassesPastTheLimitContinueInSectionsAndDataClasses) {
  CSharpRootCodeGenerator root("Big", false);
  root.declare("Small", 1.0, Scope::Member, "", "");
  root.declare("Wide", Vector(40, 0.10000000000000001), Scope::Member, "", "");
  root.defineMethod({"int", "F", "", ""}, {}, "return 1;\n", "", false);
  root.defineMethod({"int", "G", "", ""}, {}, "return 2;\n", "", false);
  MemoryMultifileProject project;
  const unsigned long long h = root.writeClass(root, project, project.open(""), 100);
  const auto& files = project.files();
  ASSERT_EQ(3u, files.size());
  // File 1: the first section with the alias of the data field; file 2 the data class;
  // file 3 the next section, holding the methods met after the limit was passed.
  EXPECT_EQ(0u, files[0].text.find(std::string(submodelsRegionOpening) +
                                   "  internal static partial class Big {\n"
                                   "    public static readonly double Small = 1.0;\n"
                                   "    public static readonly double[] Wide = Big_DATA.Wide;\n"));
  EXPECT_FALSE(files[0].open);
  EXPECT_EQ(0u,
            files[1].text.find(std::string(submodelsRegionOpening) + "  internal static class Big_DATA {\n"
                                                                     "    public static readonly double[] Wide = {"));
  EXPECT_FALSE(files[1].open);
  // The returned handle is that of the last main section and not of the data class, because the
  // caller goes on writing there.
  EXPECT_EQ(3u, h);
  EXPECT_EQ(std::string(submodelsRegionOpening) + "  internal static partial class Big {\n\n" + root.methods()[0] +
                "\n" + root.methods()[1] + "  }\n" + submodelsRegionClosing,
            files[2].text);

  // Below the limit: one section, no "partial", no data file.
  CSharpRootCodeGenerator small("Small", false);
  // The description is written before the region line, as a comment block of its own with an
  // indent of two.
  small.setDescription("d");
  small.declare("K", 1.0, Scope::Member, "", "");
  MemoryMultifileProject one;
  const unsigned long long k = small.writeClass(small, one, one.open(""), 1000);
  EXPECT_EQ(1u, one.files().size());
  EXPECT_EQ("  /* d */\n" + std::string(submodelsRegionOpening) +
                "  internal static class Small {\n    public static readonly double K = 1.0;\n  }\n" +
                submodelsRegionClosing,
            one.file(k).text);
}

// A model that implements SomeFunction but not the interface for export. The overrides exist only
// so that the class can be instantiated; generate refuses it before any of them matters.
class PlainModel : public SomeFunction {
 public:
  VariableInfo variableInfo(VariableCausality, int64_t) const override { return VariableInfo{}; }
  int64_t sizeX() const override { return 1; }
  int64_t sizeF() const override { return 1; }
  bool calc(const double*, int64_t, double*, int64_t, double*, int64_t, GradientOutputOrder) const override {
    return false;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return nullptr; }
  std::string writeHRF(HRFWriter&) const override { return std::string(); }
};

TEST(CSharpRootCodeGenerator, AModelWithoutCSharpExportIsRefused) {
  MemoryMultifileProject project;
  try {
    CSharpRootCodeGenerator::generate(PlainModel(), "M", project, 0, 0);
    ADD_FAILURE() << "a model without C# export was accepted";
  } catch (const toolbox::exception::WrongArgumentException& e) {
    EXPECT_EQ("The model given does not support export to C#", message(e));
  }
  // The refusal comes before a file is opened, so a failed call leaves the project untouched.
  EXPECT_TRUE(project.files().empty());
}

}  // namespace
}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
