// Code export of the componentwise function: every component is written as a class or
// routine of its own, and a short class or routine calls them in output order and gathers
// their results. In C# identical components are written and evaluated once.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxBasedFunction.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace details {

namespace ex = ::qv::toolbox::exception;

namespace {

constexpr char kDescription[] = "Componentwise Blackbox-Based approximation";

// Thrown for a component without the AlienableFunction interface. Being noreturn, it lets callers
// use the cast pointer right after the null test.
[[noreturn]] void noCSharpExport() {
  QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
}

// The body of a standard method over the component classes: each distinct class is
// evaluated once into arrays of its own, whose values and gradient rows are then copied
// to every output it serves.
std::string standardMethodBody(codegen::StandardMethod method, const std::vector<std::string>& names,
                               const std::vector<int64_t>& outputs, int64_t sizeX) {
  using codegen::CSIncrementalLoop;
  using codegen::LoopUnwind;
  const std::size_t n = names.size();
  // served[i]: the first component with the class name of component i.
  std::vector<std::size_t> served(n);
  std::vector<int64_t> offsets(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // Class names A, B, A give served = 0, 1, 0, so component 2 reads the results of component 0.
    // The search stops at the first match, so served always points at a component that is itself
    // evaluated.
    served[i] = i;
    for (std::size_t k = 0; k < i; ++k)
      if (names[k] == names[i]) {
        served[i] = k;
        break;
      }
    // Offsets are running sums of the output counts: counts 2, 3, 1 give 0, 2, 5. Repeated classes
    // still take up their own outputs.
    if (i > 0) offsets[i] = offsets[i - 1] + outputs[i - 1];
  }
  const auto first = [&](std::size_t i) { return served[i] == i; };

  model::codegen::CodeStream out;
  // Both outer arrays start with null entries in C#. If the caller passes null for F or dFdX, they
  // stay null and the component methods receive null as well.
  out << "double[][] Fi = new double[" << n << "][];\n"
      << "double[][][] dFidX = new double[" << n << "][][];\n"
      << "\n";
  out << "if (F != null) {\n";
  for (std::size_t i = 0; i < n; ++i)
    if (first(i)) out << "  Fi[" << i << "] = new double[" << outputs[i] << "];\n";
  out << "}\n\n";
  out << "if (dFdX != null) {\n";
  for (std::size_t i = 0; i < n; ++i) {
    if (!first(i)) continue;
    // The component gets the caller's own row arrays by reference, including rows that are still
    // null.
    out << "  dFidX[" << i << "] = new double[" << outputs[i] << "][] { ";
    for (int64_t q = 0; q < outputs[i]; ++q) out << "dFdX[" << offsets[i] + q << "], ";
    out << "};\n";
  }
  out << "}\n\n";
  // The generated method returns false at the first component that fails, before anything is
  // copied to F. This differs from evaluateComponents, which goes on and marks the failed slots
  // with NaN.
  for (std::size_t i = 0; i < n; ++i)
    if (first(i))
      out << model::codegen::classicFormat("if (!%1%(X, Fi[%2%], dFidX[%2%])) { return false; }\n") %
                 codegen::standardMethodName(method, names[i]) % i;

  out << "\n"
      << "if (F != null) {\n";
  // This loop covers repeated classes too. For names A, B, A with one output each, the last line
  // written is in effect F[2+0] = Fi[0][0].
  for (std::size_t i = 0; i < n; ++i) {
    CSIncrementalLoop k("k", 0, outputs[i], 1, LoopUnwind::Auto);
    auto scope = codegen::openLoop(out, k, "  ");
    // The loop may be written out or kept as a loop in the generated code, so the index text must
    // come from indexExpression and not from a literal k.
    while (k.nextUnwoundIteration())
      out << k.indent
          << model::codegen::classicFormat("F[%1%+%3%] = Fi[%2%][%3%];\n") % offsets[i] % served[i] %
                 k.indexExpression();
  }
  out << "}\n\n";

  out << "if (dFdX != null) {\n";
  for (std::size_t i = 0; i < n; ++i) {
    CSIncrementalLoop k("k", 0, outputs[i], 1, LoopUnwind::Auto);
    auto scope = codegen::openLoop(out, k, "  ");
    while (k.nextUnwoundIteration()) {
      // For the component that was evaluated, assigning the row reference is enough: it hands back
      // rows that the component method allocated in place of null ones.
      if (first(i)) {
        out << k.indent
            << model::codegen::classicFormat("dFdX[%2%+%3%] = dFidX[%1%][%3%];\n") % i % offsets[i] %
                   k.indexExpression();
        continue;
      }
      // A repeated class needs its values copied element by element. Assigning the reference would
      // make two outputs share one row array, and a later change to one gradient would show up in
      // the other.
      const std::string row = (model::codegen::classicFormat("%1%+%2%") % offsets[i] % k.indexExpression()).str();
      out << k.indent << "if (dFdX[" << row << "] == null) {\n"
          << k.indent << "  dFdX[" << row << "] = new double[" << sizeX << "];\n"
          << k.indent << "}\n";
      CSIncrementalLoop j("j", 0, sizeX, 1, LoopUnwind::Auto);
      auto inner = codegen::openLoop(out, j, k);
      while (j.nextUnwoundIteration())
        out << j.indent
            << model::codegen::classicFormat("dFdX[%2%+%3%][%1%] = dFidX[%4%][%3%][%1%];\n") % j.indexExpression() %
                   offsets[i] % k.indexExpression() % served[i];
    }
  }
  out << "}\n\n"
      << "return true;\n";
  return out.str();
}

}  // namespace

// Writes a nested class per distinct component and then the two standard methods that call them.
// The component names must be settled before the method bodies are built, since the bodies find
// repeated components by comparing names.
void ComponentwiseBlackboxBasedFunction::doExportModel(AlienCodeGenerator& generator, bool withErrorPrediction) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  // A single component is exported directly under the generator's own class name, without a
  // gathering class around it. The error prediction flag plays no part in that case.
  if (components_.size() == 1) {
    const auto* alienable = dynamic_cast<const AlienableFunction*>(components_.front().get());
    if (!alienable) noCSharpExport();
    alienable->exportModel(generator);
    return;
  }
  generator.setDescription(kDescription);
  std::vector<std::string> names;
  std::vector<int64_t> outputs;
  for (std::size_t i = 0; i < components_.size(); ++i) {
    const SomeFunction& c = *components_[i];
    const auto* alienable = dynamic_cast<const AlienableFunction*>(&c);
    if (!alienable) noCSharpExport();
    // The names built here end in the component index and so differ from one another. Equal names
    // can reach standardMethodBody only if createSubgenerator changes the name it is given.
    std::string name = (model::codegen::classicFormat("%1%_CWBB_%2%") % generator.className() % i).str();
    // The serialized model is the key by which components are compared, so two objects count as
    // identical when their stored bytes agree, even if they are separate instances.
    const std::vector<unsigned char> key = codegen::serializeModel(c);
    // A null subgenerator means that no class is to be written for this component; its name is
    // still recorded, because its outputs have to be filled.
    if (AlienCodeGenerator* nested = generator.createSubgenerator(name, std::vector<char>(key.begin(), key.end())))
      alienable->exportModel(*nested);
    names.push_back(name);
    outputs.push_back(c.sizeF());
  }
  using codegen::StandardMethod;
  codegen::generateStandardMethod(StandardMethod::Calc, generator,
                                  standardMethodBody(StandardMethod::Calc, names, outputs, sizeX()));
  // Without error prediction the method is still generated, but it reports failure at once, so the
  // exported class has the same methods in both cases.
  codegen::generateStandardMethod(StandardMethod::CalcAE, generator,
                                  withErrorPrediction
                                      ? standardMethodBody(StandardMethod::CalcAE, names, outputs, sizeX())
                                      : std::string("return false;\n"));
}

std::string ComponentwiseBlackboxBasedFunction::doWriteHRF(HRFWriter& writer, bool withErrorPrediction) const {
  // As in doExportModel, a single component stands for the whole function, and its own routine
  // name is returned.
  if (components_.size() == 1) return components_.front()->writeHRF(writer);
  const int64_t n = sizeX(), m = sizeF();
  writer.declareStandardArguments(n, m);
  writer.setFunctionDescription(kDescription);
  std::vector<std::string> names;
  for (const auto& c : components_) {
    std::string name;
    // The nested routine is written during this call, ahead of the body that refers to it by the
    // returned name.
    if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, "")) name = c->writeHRF(*nested);
    names.push_back(name);
  }
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    body << "  assert(size(input,1) == " << n << ");\n";
    // Each routine returns its outputs as rows, and the semicolons in the output expression stack
    // them in component order. The generated variables count from 1, so component 0 becomes y1.
    for (std::size_t i = 0; i < names.size(); ++i)
      body << "  y" << i + 1 << " = " << names[i] << "(input, varargin{:});\n";
    body << "\n  output=[";
    for (std::size_t i = 0; i < names.size(); ++i) body << "y" << i + 1 << ";";
    body << "];"
         << "\n";
  } else if (writer.isC99()) {
    // The steps are zero for null pointers, so F + 2 * nextF stays null when F is null and the
    // component routine can still see that no values are wanted. For a gradient, the step between
    // outputs is ldGradF or 1, depending on the option.
    body << "  const int nextDF = (0 == gradF)? 0 : (" << hrfOptionGuard(0) << "? ldGradF : 1);\n"
         << "  const int nextF = (0 == F)? 0 : incF;\n\n";
    if (!withErrorPrediction && writer.mode != writer.nestedWriterMode())
      body << writer.noAccuracyEstimateStub(n, m) << "\n";
    int64_t offset = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The offset counts outputs and is scaled by the steps in the generated code. The third of
      // three single-output components is thus called with F + 2 * nextF and gradF + 2 * nextDF.
      body << model::codegen::classicFormat(
                  "  %1%(X, incX, F + %2% * nextF, incF, gradF + %2% * nextDF, ldGradF, options);\n") %
                  names[i] % offset;
      offset += components_[i]->sizeF();
    }
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
