// Source code of the constant function: the C99 routine (the constants, zero gradients in
// either layout, and the deviations as accuracy estimates), the Octave function (the
// constants repeated per input column) and the C# class.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/HdaCodeSupport.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;

namespace {

// Counts the deviations that are numbers; an empty vector gives 0. Callers compare the result with
// the number of outputs, so {0.5, NaN} counts 1 against 2 and is treated as having no estimates.
int64_t countEstimates(const linalg::Vector& deviations) {
  int64_t k = 0;
  for (int64_t i = 0; i < deviations.size; ++i)
    if (!std::isnan(deviations[i])) ++k;
  return k;
}

}  // namespace

std::string vectorToString(const linalg::Vector& v) {
  std::string s = "[";
  for (int64_t i = 0; i < v.size; ++i) {
    // A fresh stream for each value, so that one.str() holds that value alone and keeps the
    // default format, unlike the scientific stream of writeHRF.
    model::codegen::CodeStream one;
    one << v[i];
    s += (i ? "," : "") + one.str();
  }
  return s + "]";
}

std::string ConstantFunction::writeHRF(HRFWriter& writer) const {
  const int64_t n = sizeX(), m = sizeF();
  const linalg::Vector& c = constants();
  const linalg::Vector& d = deviations();
  writer.declareStandardArguments(n, m);
  writer.setFunctionDescription("constant function F=" + vectorToString(c));
  model::codegen::CodeStream body;
  // The format reaches only doubles put straight into the stream, here c[0] of the Octave text;
  // the values passed through formatDouble arrive as finished strings, and integers ignore it.
  body << std::scientific << std::setprecision(17);
  if (writer.mode == 1) {
    body << "  assert(size(input,1) == " << n << ");\n";
    // c[0] exists because create refuses an empty vector of constants. The values are joined by ";
    // " into a column, which the generated repmat repeats once per input column.
    body << "  output=repmat([" << c[0];
    for (int64_t i = 1; i < m; ++i) body << "; " << writer.formatDouble(c[i], 0);
    body << "],1,size(input,2));\n";
  } else if (writer.isC99()) {
    const std::string guard = hrfOptionGuard(0);
    // Estimates only when every output has one (as the function offers them).
    if (m > 0 && countEstimates(d) == m) {
      // The estimate block must stand before the values and end in its own return, or the
      // generated routine would go on and overwrite the estimates with the constants.
      body << "  if (" << CCodeTemplates::optionsFlagCondition() << ") {\n    if (F) {\n";
      for (int64_t i = 0; i < m; ++i) body << "      F[incF*" << i << "] = " << writer.formatDouble(d[i], 0) << ";\n";
      body << "    }\n\n    if (gradF) {\n";
      body << "      " << CCodeTemplates::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n";
      // With a single input each output has one derivative, so nextDF alone addresses the gradient
      // and nextDX is not declared.
      if (n < 2) {
        for (int64_t i = 0; i < m; ++i) body << "      gradF[nextDF*" << i << "] = 0.;\n";
      } else {
        body << "      " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n";
        for (int64_t i = 0; i < m; ++i)
          for (int64_t j = 0; j < n; ++j) body << "      gradF[nextDF*" << i << "+nextDX*" << j << "] = 0.;\n";
      }
      body << "    }\n\n    return;\n  }\n\n";
    } else if (d.size != 0 || writer.mode != writer.nestedWriterMode()) {
      // Reached when some deviation is NaN, or when there are no deviations and the routine is not
      // a nested one. A nested routine without deviations gets no accuracy code.
      body << writer.noAccuracyEstimateStub(n, m) << "\n";
    }
    body << "  if(F) {\n";
    for (int64_t i = 0; i < m; ++i) body << "    F[" << i << " * incF] = " << writer.formatDouble(c[i], 0) << ";\n";
    body << "  }\n  \n  if(gradF) {\n";
    // A 1-by-1 gradient is the same single element in both layouts, so the generated code needs no
    // layout test.
    if (m > 1 || n > 1) {
      const int64_t limit = CCodeTemplates::loopUnwindLimit();
      body << "    if(" << guard << ") {\n      /* gradient matrix is F-major " << m << "-by-" << n << " */\n";
      for (int64_t i = 0; i < m; ++i) {
        // Rows are cleared one at a time because ldGradF may be larger than the row, and the gap
        // between rows must stay untouched. Here a row has n entries, in the X-major branch m;
        // each is compared with the limit separately, so one branch may use memset while the other
        // spells out assignments.
        if (n > limit)
          body << "      memset(gradF + " << i << " * ldGradF, 0, sizeof(double) * " << n << ");\n";
        else
          for (int64_t j = 0; j < n; ++j) body << "      gradF[" << i << " * ldGradF + " << j << "] = 0.;\n";
      }
      body << "    } else {\n      /* gradient matrix is X-major " << n << "-by-" << m << " */\n";
      for (int64_t j = 0; j < n; ++j) {
        if (m > limit)
          body << "      memset(gradF + " << j << " * ldGradF, 0, sizeof(double) * " << m << ");\n";
        else
          for (int64_t i = 0; i < m; ++i) body << "      gradF[" << j << " * ldGradF + " << i << "] = 0.;\n";
      }
      body << "    }\n";
    } else {
      body << "    gradF[0] = 0.;\n";
    }
    body << "  }\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  return details::finishRoutine(writer, body);
}

void ConstantFunction::exportModel(AlienCodeGenerator& generator) const {
  details::beginCSharpClass(generator, "Constant function");
  const int64_t n = sizeX(), m = sizeF();
  const linalg::Vector& d = deviations();
  model::codegen::CodeStream value;
  value << "if (F != null) {\n";
  for (int64_t i = 0; i < m; ++i) value << "  F[" << i << "] = " << generator.formatDouble(constants()[i]) << ";\n";
  value << "}\n\nBLASX.initialize(" << n << ", dFdX, 0.0);\n\nreturn true;\n";
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, value.str());
  model::codegen::CodeStream estimate;
  // Three answers: no deviations returns false, a number for every output writes the numbers, and
  // a single NaN among them makes the whole estimate NaN while still returning true.
  if (d.size == 0) {
    estimate << "return false;\n";
  } else if (countEstimates(d) == m) {
    // Every output has an estimate (as the function offers them only then).
    estimate << "if (F != null) {\n";
    for (int64_t i = 0; i < m; ++i) estimate << "  F[" << i << "] = " << generator.formatDouble(d[i]) << ";\n";
    estimate << "}\n\nif (dFdX != null) {\n";
    estimate << "  BLASX.initialize(" << n << ", dFdX, 0.0);\n";
    estimate << "}\n\nreturn true;\n";
  } else {
    estimate << "BLASX.fill(F, Double.NaN);\nBLASX.initialize(" << n << ", dFdX, Double.NaN);\n\nreturn true;\n";
  }
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, estimate.str());
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
