/*
 * Checks that the dispatcher gives the same result as calling each back end directly. One small
 * model, which can describe itself both to the HRF writers and to the C# generator, is exported
 * twice into separate in-memory projects, and the returned identifiers and file texts are
 * compared. Codes outside 1 to 5 must leave the project empty.
 */
#include "tarn/codegen/ModelCodeDispatch.h"

#include <gtest/gtest.h>

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/model/FunctionInterfaces.h"

namespace qv {
namespace k4core {
namespace model {
namespace {

// y = 2 x in every language.
class Doubling : public SomeFunction, public AlienableFunction {
 public:
  VariableInfo variableInfo(VariableCausality, int64_t) const override { return VariableInfo{}; }
  int64_t sizeX() const override { return 1; }
  int64_t sizeF() const override { return 1; }
  bool calc(const double* x, int64_t, double* f, int64_t, double*, int64_t, GradientOutputOrder) const override {
    // The output pointer may be null, in which case nothing is computed.
    if (f) f[0] = 2 * x[0];
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new Doubling(); }
  std::string writeHRF(HRFWriter& w) const override {
    // The arguments are declared before the body is set, and finishFunction comes last because it
    // assembles what was declared.
    w.declareStandardArguments(1, 1);
    // The casts to void keep a C compiler from warning about parameters that this body does not
    // use.
    w.setFunctionBody(w.isC99() ? "  (void)gradF;\n  (void)ldGradF;\n  (void)options;\n  if (F) F[0] = 2 * X[0];\n"
                                : "  output = 2 * input;\n");
    return w.finishFunction();
  }
  void exportModel(AlienCodeGenerator& g) const override {
    codegen::generateStandardMethod(codegen::StandardMethod::Calc, g,
                                    "if (F != null) F[0] = 2 * X[0];\nreturn true;\n");
  }
};

// Reduces a project to its file texts in opening order. File names are left out, so the comparison
// does not cover them.
std::vector<std::string> texts(const MemoryMultifileProject& project) {
  std::vector<std::string> out;
  for (const auto& f : project.files()) out.push_back(f.text);
  return out;
}

TEST(ModelCodeDispatch, EachLanguageCodeReachesItsBackEnd) {
  const Doubling model;
  const uint64_t none = 0;
  struct Case {
    int language;
    std::function<unsigned long long(MemoryMultifileProject&)> direct;
  };
  // Each direct call repeats the arguments the dispatcher should pass on. For the header, code 4,
  // this is the all-ones limit and not the 0 given to the dispatcher.
  const Case cases[] = {
      {1, [&](MemoryMultifileProject& p) { return details::writeOctaveModelCode(model, "twice", p, 0, 0); }},
      {2, [&](MemoryMultifileProject& p) { return codegen::generateC99FunctionCode(model, "twice", 2, p, 0, 0); }},
      {3, [&](MemoryMultifileProject& p) { return codegen::generateC99FunctionCode(model, "twice", 3, p, 0, 0); }},
      {4,
       [&](MemoryMultifileProject& p) {
         return codegen::generateC99FunctionCode(model, "twice", 4, p, 0, ~uint64_t(0));
       }},
      {5,
       [&](MemoryMultifileProject& p) { return codegen::CSharpRootCodeGenerator::generate(model, "twice", p, 0, 0); }},
  };
  for (const Case& c : cases) {
    // Two fresh projects make the handles comparable, as both start numbering at 1.
    MemoryMultifileProject dispatched, direct;
    const uint64_t got = codegen::generateModelCode(model, "twice", c.language, dispatched, none, 0);
    EXPECT_EQ(got, c.direct(direct)) << c.language;
    // Without this check, two back ends that both wrote nothing would count as equal.
    EXPECT_FALSE(dispatched.files().empty()) << c.language;
    EXPECT_EQ(texts(dispatched), texts(direct)) << c.language;
  }
  // Codes without a back end write nothing and hand back the identifier.
  for (int language : {0, 6, -1}) {
    MemoryMultifileProject project;
    // Handle 7 was never opened in this project, so getting it back shows that it is passed
    // through unexamined.
    const uint64_t file = 7;
    EXPECT_EQ(codegen::generateModelCode(model, "twice", language, project, file, 0), 7u);
    EXPECT_TRUE(project.files().empty());
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
