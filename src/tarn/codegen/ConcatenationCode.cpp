// The C# body of a concatenation's standard method.

#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/ConcatenationCode.h"

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <memory>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

// The text is built in passes over the components: buffers, calls, values, gradients. With sizes
// 2, 3, 2 and names A, B, A, first becomes 0, 1, 0 and offsets become 0, 2, 5. A is then called
// once, and its buffer Fi[0] fills F[0] and F[1] as well as F[5] and F[6].
std::string concatenationMethodBody(int64_t inputs, const std::vector<int64_t>& sizes,
                                    const std::vector<std::string>& names) {
  const std::size_t count = sizes.size();
  // first[i]: the smallest index whose method is that of component i.
  std::vector<std::size_t> first(count), offsets(count);
  int64_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    first[i] = i;
    // Components of equal name must have equal sizes: the buffer is made with the size of the
    // first one, while the copy loops run to the size of the repeated one.
    for (std::size_t j = 0; j < i; ++j)
      if (names[j] == names[i]) {
        first[i] = j;
        break;
      }
    offsets[i] = static_cast<std::size_t>(offset);
    offset += sizes[i];
  }
  model::codegen::CodeStream out;
  // The outer arrays are made even when F or dFdX is null, because the component calls index them.
  // Their elements then stay null, and that null is what the component receives.
  out << "double[][] Fi = new double[" << count << "][];\n"
      << "double[][][] dFidX = new double[" << count << "][][];\n"
      << "\n"
      << "if (F != null) {\n";
  for (std::size_t i = 0; i < count; ++i)
    if (first[i] == i) out << "  Fi[" << i << "] = new double[" << sizes[i] << "];\n";
  out << "}\n\n"
      << "if (dFdX != null) {\n";
  for (std::size_t i = 0; i < count; ++i) {
    if (first[i] != i) continue;
    // The component receives the caller's own row arrays, and a null row is passed on as null. A
    // component with 3 outputs at offset 2 gets dFdX[2], dFdX[3] and dFdX[4].
    out << "  dFidX[" << i << "] = new double[" << sizes[i] << "][] { ";
    for (int64_t r = 0; r < sizes[i]; ++r) out << "dFdX[" << static_cast<int64_t>(offsets[i]) + r << "], ";
    out << "};\n";
  }
  out << "}\n\n";
  // The calls come before the copies, so when a component returns false the method ends with F
  // still unwritten.
  for (std::size_t i = 0; i < count; ++i)
    if (first[i] == i)
      out << model::codegen::classicFormat("if (!%1%(X, Fi[%2%], dFidX[%2%])) { return false; }\n") % names[i] % i;
  out << "\n"
      << "if (F != null) {\n";
  for (std::size_t i = 0; i < count; ++i) {
    CSIncrementalLoop k("k", 0, sizes[i], 1, LoopUnwind::Auto);
    auto scope = openLoop(out, k, "  ");
    while (k.nextUnwoundIteration())
      out << k.indent
          << model::codegen::classicFormat("F[%1%+%3%] = Fi[%2%][%3%];\n") % offsets[i] % first[i] %
                 k.indexExpression();
  }
  out << "}\n\n"
      << "if (dFdX != null) {\n";
  for (std::size_t i = 0; i < count; ++i) {
    CSIncrementalLoop k("k", 0, sizes[i], 1, LoopUnwind::Auto);
    auto scope = openLoop(out, k, "  ");
    while (k.nextUnwoundIteration()) {
      const std::string row = k.indexExpression();
      // For the first component of a method the row reference is stored back, so a row array that
      // the component has put into dFidX reaches the caller.
      if (first[i] == i) {
        out << k.indent << model::codegen::classicFormat("dFdX[%2%+%3%] = dFidX[%1%][%3%];\n") % i % offsets[i] % row;
        continue;
      }
      // A repeated component needs rows of its own. Storing the shared reference again would make
      // two output rows one array, and a later write to either would change both. So a null row is
      // allocated and the numbers are copied one by one.
      const std::string r = (model::codegen::classicFormat("%1%+%2%") % offsets[i] % row).str();
      out << k.indent << "if (dFdX[" << r << "] == null) {\n"
          << k.indent << "  dFdX[" << r << "] = new double[" << inputs << "];\n"
          << k.indent << "}\n";
      CSIncrementalLoop j("j", 0, inputs, 1, LoopUnwind::Auto);
      auto nested = openLoop(out, j, k.indent);
      while (j.nextUnwoundIteration())
        out << j.indent
            << model::codegen::classicFormat("dFdX[%2%+%3%][%1%] = dFidX[%4%][%3%][%1%];\n") % j.indexExpression() %
                   offsets[i] % row % first[i];
    }
  }
  out << "}\n\n"
      << "return true;\n";
  return out.str();
}

void exportConcatenation(AlienCodeGenerator& generator, const std::string& description, int64_t inputs,
                         const std::vector<const SomeFunction*>& components, bool withErrorPrediction) {
  namespace ex = ::qv::toolbox::exception;
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  generator.setDescription(description);
  const std::size_t count = components.size();
  std::vector<std::string> names;
  std::vector<int64_t> sizes;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto* alienable = dynamic_cast<const AlienableFunction*>(components[i]);
    if (!alienable)
      QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
    names.push_back((model::codegen::classicFormat("%1%F%2%") % generator.className() % i).str());
    // The index makes the proposed names differ, while the method bodies merge components by equal
    // names. Sharing therefore rests on this call, which gets the stored form as key and
    // names.back() itself; the name found there afterwards is the one that the bodies use.
    const std::vector<unsigned char> key = serializeModel(*components[i]);
    if (AlienCodeGenerator* nested =
            generator.createSubgenerator(names.back(), std::vector<char>(key.begin(), key.end())))
      alienable->exportModel(*nested);
    sizes.push_back(components[i]->sizeF());
  }
  // Calc and CalcAE differ only in the component methods they call; sizes and offsets are the
  // same. The names must be final before this runs.
  const auto body = [&](StandardMethod method) {
    std::vector<std::string> methods(count);
    for (std::size_t i = 0; i < count; ++i) methods[i] = standardMethodName(method, names[i]);
    return concatenationMethodBody(inputs, sizes, methods);
  };
  generateStandardMethod(StandardMethod::Calc, generator, body(StandardMethod::Calc));
  generateStandardMethod(StandardMethod::CalcAE, generator,
                         withErrorPrediction ? body(StandardMethod::CalcAE) : "return false;\n");
}

std::string writeConcatenationHRF(HRFWriter& writer, int64_t inputs, const std::vector<const SomeFunction*>& components,
                                  bool withErrorPrediction) {
  std::vector<std::function<std::string(HRFWriter&)>> writers;
  std::vector<int64_t> sizes;
  for (const SomeFunction* c : components) {
    // The pointer is captured by value because c changes with each turn of the loop. The writers
    // run within the call below, so the components need to live no longer than that.
    writers.push_back([c](HRFWriter& w) { return c->writeHRF(w); });
    sizes.push_back(c->sizeF());
  }
  return writeConcatenationHRF(writer, inputs, writers, sizes, withErrorPrediction,
                               "concatenating function of the componentwise model");
}

std::string writeConcatenationHRF(HRFWriter& writer, int64_t inputs,
                                  const std::vector<std::function<std::string(HRFWriter&)>>& components,
                                  const std::vector<int64_t>& sizes, bool withErrorPrediction,
                                  const std::string& description) {
  // The return comes before any argument is declared, so a single component gets the writer
  // untouched and the description is not used.
  if (components.size() == 1) return components.front()(writer);
  int64_t outputs = 0;
  for (int64_t s : sizes) outputs += s;
  writer.declareStandardArguments(inputs, outputs);
  std::vector<std::string> names;
  names.reserve(components.size());
  for (std::size_t i = 0; i < components.size(); ++i) {
    // The name to call is the one the component's writer returns, which need not be the candidate.
    // Without a nested writer the candidate itself is called.
    const std::string candidate = writer.functionName() + "Y" + std::to_string(i);
    std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, candidate);
    names.push_back(nested ? components[i](*nested) : candidate);
  }
  writer.setFunctionDescription(description);
  model::codegen::CodeStream body;
  // Points are columns here, so the component results are stacked as rows: two components give
  // "output=[y1;y2;];".
  if (writer.mode == 1) {
    body << "  assert(size(input,1) == " << inputs << ");\n";
    for (std::size_t i = 0; i < names.size(); ++i)
      body << "  y" << i + 1 << " = " << names[i] << "(input, varargin{:});\n";
    body << "\n  output=[";
    for (std::size_t i = 0; i < names.size(); ++i) body << "y" << i + 1 << ";";
    body << "];\n";
  } else if (writer.isC99()) {
    // The steps from one output to the next are 0 for a null pointer, so adding an offset leaves
    // it null. For gradients the step is ldGradF or 1, depending on the layout option: at offset 2
    // with ldGradF 3 the component starts at gradF + 6 or gradF + 2.
    body << "  const int nextDF = (0 == gradF)? 0 : (" << hrfOptionGuard(0)
         << "? ldGradF : 1);\n  const int nextF = (0 == F)? 0 : incF;\n\n";
    // The stub has to stand ahead of the component calls. A writer that is itself in the nested
    // mode gets none.
    if (!withErrorPrediction && writer.mode != writer.nestedWriterMode())
      body << writer.noAccuracyEstimateStub(inputs, outputs) << "\n";
    int64_t offset = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      body << model::codegen::classicFormat(
                  "  %1%(X, incX, F + %2% * nextF, incF, gradF + %2% * nextDF, ldGradF, options);\n") %
                  names[i] % offset;
      offset += sizes[i];
    }
  } else {
    QV_THROW(::qv::toolbox::exception::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
