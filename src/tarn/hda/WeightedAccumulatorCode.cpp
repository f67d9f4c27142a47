// Source code of the weighted sum: every component writes its own code first (a nested
// routine or a component class), and the sum's code adds their values and gradients with
// the weights, and their accuracy estimates as the root of the weighted sum of squares.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "tarn/hda/HdaCodeSupport.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <limits>
#include <sstream>
#include <utility>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using CLoop = CCodeTemplates::IncrementalLoop;
using CSLoop = codegen::CSIncrementalLoop;

namespace {

// Turns a weighted sum into source text along two paths. writeHRF lets the components write their
// routines through nested writers, keeps the returned names in term order and composes a body that
// calls them, either in the input/varargin form or in C. exportModel works with C# classes: it
// merges components of equal stored form, defines a weighted update helper and chains it over the
// component classes. Both build their text through overOutputs, and both write real accuracy code
// only when the object itself offers SomeFunctionWithErrorPrediction, which depends on the stack
// it was built in.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The format of a text that may use fewer of the arguments it is given.
boost::format lenient(const std::string& text) {
  boost::format f(text, std::locale::classic());
  // Only the error for surplus arguments is switched off: a text that uses just %1% may still be
  // fed the extra value, while bad directives and missing arguments keep throwing.
  f.exceptions(boost::io::all_error_bits ^ boost::io::too_many_args_bit);
  return f;
}

// Writes the text once per trip of loop i (at the indentation), or of loop j inside each
// trip of i when j is given; format arguments: the index of i, the index of j, then the
// extra value.
template <class Loop>
void overOutputs(std::ostream& out, Loop& i, Loop* j, const std::string& indent, const std::string& text,
                 const std::string& extra) {
  auto outer = codegen::openLoop(out, i, indent);
  while (i.nextUnwoundIteration()) {
    // With one loop the extra value is argument %2%, with two loops it is %3%, so a text fits only
    // the number of loops it was written for.
    if (!j) {
      out << i.indent << lenient(text) % i.indexExpression() % extra << "\n";
      continue;
    }
    auto inner = codegen::openLoop(out, *j, i);
    while (j->nextUnwoundIteration())
      out << j->indent << lenient(text) % i.indexExpression() % j->indexExpression() % extra << "\n";
  }
}

}  // namespace

std::string WeightedAccumulator::writeHRF(HRFWriter& writer) const {
  // A single component of weight 1 needs no wrapper: it writes itself with this very writer in
  // place of the sum.
  if (terms_.size() == 1 && terms_.front().weight == 1.0) return terms_.front().function->writeHRF(writer);
  const int64_t n = sizeX(), m = sizeF();
  writer.declareStandardArguments(n, m);
  std::vector<std::string> names;
  for (const WeightedBFC& t : terms_) {
    std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, writer.functionName());
    // One name is stored per term, even an empty one without a nested writer, because the loops
    // below pair names[k] with terms_[k].
    names.push_back(nested ? t.function->writeHRF(*nested) : std::string());
  }
  writer.setFunctionDescription("calculates weighted sum of approximators");
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    body << "  assert(size(input,1) == " << n << ");\n";
    for (std::size_t k = 0; k < names.size(); ++k)
      body << "  y" << k + 1 << " = " << names[k] << "(input, varargin{:});\n";
    body << "  output = ";
    // No operator is written between the products; the sign joining y2 and later ones has to come
    // from formatDouble, which is why it gets 1 for k > 0.
    for (std::size_t k = 0; k < terms_.size(); ++k)
      body << writer.formatDouble(terms_[k].weight, k > 0 ? 1 : 0) << "*y" << k + 1;
    body << ";\n";
  } else if (writer.isC99()) {
    CLoop i("i", 0, m, 1, CCodeTemplates::LoopUnwindMode{-1}), j("j", 0, n, 1, CCodeTemplates::LoopUnwindMode{-1});
    if (!i.unwound()) body << "  int i; /* index of output */\n";
    if (!j.unwound()) body << "  int j; /* index of input */\n";
    // nextDF and nextDX are the steps between outputs and between inputs in gradF. Taking both
    // from the options at run time lets one index expression serve either gradient layout.
    body << "  " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n"
         << "  " << CCodeTemplates::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n"
         << "  struct QVCalculationOptions innerOptions;\n\n"
         << "  if (!" << CCodeTemplates::optionsFlagCondition() << ") {\n"
         << "    double crntF[" << m << "];\n"
         << CCodeTemplates::defineDoubleArray("    ", "crntGrad", m, n, kNaN) << "\n"
         << CCodeTemplates::OptionsFieldExpression("    ", "innerOptions.", "options").set(0, "1").set(1, "0").str();
    // The first component writes straight into the caller's F and gradF with the caller's options
    // and is scaled in place; later ones go through crntF and crntGrad and are added. With weights
    // 0.25 and 0.75 and values 4 and 8, F goes 4, 1, 7. Scaling after an addition would scale the
    // later components too.
    for (std::size_t k = 0; k < terms_.size(); ++k) {
      const std::string w = CCodeTemplates::formatDouble(terms_[k].weight);
      body << "\n    " << names[k];
      if (k == 0)
        body << "(X, incX, F, incF, gradF, ldGradF, options);\n";
      else
        body << "(X, incX, (F ? crntF : 0), 1, (gradF ? crntGrad[0] : 0), " << n << ", &innerOptions);\n";
      body << "    if (F) {\n";
      overOutputs(body, i, static_cast<CLoop*>(nullptr), "      ",
                  k == 0 ? "F[%1%*incF] *= %2%;" : "F[%1%*incF] += %2% * crntF[%1%];", w);
      body << "    }\n    if (gradF) {\n";
      overOutputs(
          body, i, &j, "      ",
          k == 0 ? "gradF[%1%*nextDF+%2%*nextDX] *= %3%;" : "gradF[%1%*nextDF+%2%*nextDX] += %3% * crntGrad[%1%][%2%];",
          w);
      body << "    }\n";
    }
    body << "  } else {\n";
    if (dynamic_cast<const SomeFunctionWithErrorPrediction*>(this)) {
      body << "    /* accuracy evaluation */\n"
           << "    double AE[" << m << "];\n"
           << "    double varAE[" << m << "];\n"
           << CCodeTemplates::defineDoubleArray("    ", "dAEdX", m, n, kNaN) << "\n"
           << CCodeTemplates::OptionsFieldExpression("    ", "innerOptions.", "options").set(0, "1").set(1, "1").str();
      // Here even the first component goes through temporaries, because the gradient needs its
      // plain estimate. varAE collects w * AE^2 and gradF collects w * AE * dAE, half the
      // derivative of varAE; the factor 2 cancels against the 1/2 of the root. Estimates 3 and 4
      // with weights 0.5 give varAE = 4.5 + 8 = 12.5 and F = 3.536.
      for (std::size_t k = 0; k < terms_.size(); ++k) {
        const std::string w = CCodeTemplates::formatDouble(terms_[k].weight);
        body << "\n    " << names[k] << "(X, incX, AE, 1, (gradF ? dAEdX[0] : 0), " << n << ", &innerOptions);\n\n";
        overOutputs(body, i, static_cast<CLoop*>(nullptr), "    ",
                    k == 0 ? "varAE[%1%] = %2% * AE[%1%] * AE[%1%];" : "varAE[%1%] += %2% * AE[%1%] * AE[%1%];", w);
        body << "    if (gradF) {\n";
        overOutputs(body, i, &j, "      ",
                    k == 0 ? "gradF[%1%*nextDF+%2%*nextDX] = %3% * AE[%1%] * dAEdX[%1%][%2%];"
                           : "gradF[%1%*nextDF+%2%*nextDX] += %3% * AE[%1%] * dAEdX[%1%][%2%];",
                    w);
        body << "    }\n";
      }
      body << "\n    if (F) {\n";
      overOutputs(body, i, static_cast<CLoop*>(nullptr), "      ", "F[%1%*incF] = sqrt(varAE[%1%]);", "");
      body << "    }\n\n    if (gradF) {\n";
      {
        auto outer = codegen::openLoop(body, i, "      ");
        while (i.nextUnwoundIteration()) {
          const std::string r = i.indexExpression();
          // Dividing by the root needs a positive sum. Otherwise the gradient row is filled with
          // varAE itself: a zero estimate gets a zero gradient, and a NaN, which fails the
          // comparison, spreads through the row.
          body << i.indent << "if (varAE[" << r << "] > 0.) {\n"
               << i.indent << "  double invSigma = 1. / sqrt(varAE[" << r << "]);\n";
          {
            auto inner = codegen::openLoop(body, j, i);
            while (j.nextUnwoundIteration())
              body << j.indent
                   << model::codegen::classicFormat("  gradF[%1%*nextDF+%2%*nextDX] *= invSigma;\n") % r %
                          j.indexExpression();
          }
          body << i.indent << "} else {\n";
          {
            auto inner = codegen::openLoop(body, j, i);
            while (j.nextUnwoundIteration())
              body << j.indent
                   << model::codegen::classicFormat("  gradF[%1%*nextDF+%2%*nextDX] = varAE[%1%];\n") % r %
                          j.indexExpression();
          }
          body << i.indent << "}\n";
        }
      }
      body << "    }\n";
    } else {
      // An accuracy request stays callable but answers NaN; the strides worked out above let the
      // fill follow the caller's gradient layout.
      writer.markNoAccuracyEstimate();
      body << "    /* this function doesn't support accuracy evaluation - fill output with nans */\n"
           << "    aux_fillnan(" << m << ", " << n << ", F, incF, gradF, nextDF, nextDX);\n";
    }
    body << "  }\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  return details::finishRoutine(writer, body);
}

// The order of steps matters: component classes must be named before Calc and CalcAE can call
// them, and a helper must be defined before its returned name goes into the calls. A component
// without AlienableFunction ends the export with an exception, when the class has already been
// begun.
void WeightedAccumulator::exportModel(AlienCodeGenerator& generator) const {
  details::beginCSharpClass(generator, "Weighted sum of submodels");
  // One entry per component class: equal stored forms share a class and add their weights.
  std::vector<std::pair<std::string, double>> entries;
  for (std::size_t k = 0; k < terms_.size(); ++k) {
    const auto* alienable = dynamic_cast<const AlienableFunction*>(terms_[k].function.get());
    if (!alienable)
      QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
    std::string name = (model::codegen::classicFormat("%1%W%2%") % generator.className() % k).str();
    const std::vector<unsigned char> key = codegen::serializeModel(*terms_[k].function);
    const double w = terms_[k].weight;
    // A null subgenerator means that no new class is to be written for this stored form. The name
    // is then looked up among the entries, which can match only if the call has replaced it by an
    // existing class's name.
    if (AlienCodeGenerator* nested = generator.createSubgenerator(name, std::vector<char>(key.begin(), key.end()))) {
      alienable->exportModel(*nested);
      entries.emplace_back(name, w);
      continue;
    }
    bool known = false;
    // Adding the weights is right for values and for squared estimates alike, as w1 AE^2 + w2 AE^2
    // = (w1 + w2) AE^2. Two equal components of weights 0.25 and 0.5 become one call with 0.75.
    for (auto& entry : entries)
      if (entry.first == name) {
        entry.second += w;
        known = true;
        break;
      }
    if (!known) entries.emplace_back(name, w);
  }
  const int64_t n = sizeX(), m = sizeF();
  CSLoop i("i", 0, m, 1, codegen::LoopUnwind::Auto), j("j", 0, n, 1, codegen::LoopUnwind::Auto);
  using Arg = codegen::MethodArgument;
  const Arg result{"bool", "", "", "Indicates value and/or gradient are successfully updated"};
  const auto named = [](Arg a, const char* name) {
    a.name = name;
    return a;
  };
  model::codegen::CodeStream update;
  // gate receives the component's own success flag. On false the helper returns before it touches
  // F or dFdX, so nothing of a failed component is added.
  update << "if (!gate) {\n  return false;\n}\n\nif (F != null) {\n";
  overOutputs(update, i, static_cast<CSLoop*>(nullptr), "  ", "F[%1%] += w * Y[%1%];", "");
  update << "}\n\nif (dFdX != null) {\n";
  overOutputs(update, i, &j, "  ", "dFdX[%1%][%2%] += w * dYdX[%1%][%2%];", "");
  update << "}\n\nreturn true;\n";
  const std::vector<Arg> valueArguments = {
      {"bool", "gate", "", "Indicates whether to apply update"},
      {"double", "w", "", "Weight"},
      {"double[]", "Y", "", "Source value"},
      {"double[][]", "dYdX", "", "Source gradient"},
      {"double[]", "F", "", "Destination value: on exit F = F + w*Y"},
      {"double[][]", "dFdX", "", "Destination gradient: on exit dFdx = dFdX + w * dYdX"}};
  const std::string U = generator.defineMethod(named(result, "UpdateValue"), valueArguments, update.str(),
                                               "Weighted update value and/or gradient", false);
  model::codegen::CodeStream calc;
  // Y and dYdX are allocated once and reused by the components; each is null when the caller did
  // not ask for that part. F and dFdX start from zero because the helper only adds to them.
  calc << "double[] Y = (F == null) ? null : new double[" << m << "];\n"
       << "double[][] dYdX = (dFdX == null) ? null : new double[" << m << "][];\n\n"
       << "BLASX.fill(F, 0.0);\nBLASX.initialize(" << n << ", dFdX, 0.0);\n\n";
  // The calls are joined with &&, so the first failing component ends the chain and later ones are
  // not run. C# evaluates arguments from left to right, so the component's Calc has run before
  // UpdateValue reads Y and dYdX.
  for (std::size_t e = 0; e < entries.size(); ++e)
    calc << (e == 0 ? "return " : "\n    && ") << U << "("
         << codegen::standardMethodName(codegen::StandardMethod::Calc, entries[e].first) << "(X, Y, dYdX), "
         << generator.formatDouble(entries[e].second) << ", Y, dYdX, F, dFdX)";
  calc << ";\n";
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, calc.str());

  if (!generator.isFeatureEnabled(AlienCodeGenerator::kAccuracyEvaluation) ||
      !dynamic_cast<const SomeFunctionWithErrorPrediction*>(this)) {
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, "return false;\n");
    return;
  }
  model::codegen::CodeStream updateAE;
  // Unlike the C code, totAE holds the root after each step: hypot(tot, sqrt(w) AE) = sqrt(tot^2 +
  // w AE^2). With weights 0.5 and estimates 3 and 4 it goes 0, 2.121, 3.536.
  updateAE << "if (!gate) {\n  return false;\n}\n\ndouble sqrt_w = Math.Sqrt(w);\n";
  overOutputs(updateAE, i, static_cast<CSLoop*>(nullptr), "", "totAE[%1%] = BLASX.Hypot(totAE[%1%], sqrt_w * AE[%1%]);",
              "");
  updateAE << "if (dFdX != null) {\n";
  overOutputs(updateAE, i, static_cast<CSLoop*>(nullptr), "  ", "BLASX.daxpy(%2%, w * AE[%1%], dAEdX[%1%], dFdX[%1%]);",
              std::to_string(n));
  updateAE << "}\n\nreturn true;\n";
  const std::vector<Arg> aeArguments = {
      valueArguments[0],
      valueArguments[1],
      {"double[]", "AE", "", "Source value"},
      {"double[][]", "dAEdX", "", "Source gradient"},
      {"double[]", "totAE", "", "Destination value: on exit totAE = sqrt(totAE * totAE + w * AE * AE)"},
      {"double[][]", "dFdX", "", "Destination gradient: on exit dFdx = dFdX + w * AE * dAEdX"}};
  const std::string UA = generator.defineMethod(named(result, "UpdateAE"), aeArguments, updateAE.str(),
                                                "Weighted update value and/or gradient", false);
  model::codegen::CodeStream calcAE;
  // AE is allocated even when only the gradient is asked for, since each gradient term has the
  // factor AE.
  calcAE << "double[] AE = new double[" << m << "];\n"
         << "double[] totAE = new double[" << m << "];\n"
         << "double[][] dAEdX = (dFdX == null) ? null : new double[" << m << "][];\n\n"
         << "BLASX.fill(totAE, 0.0);\nBLASX.initialize(" << n << ", dFdX, 0.0);\n\n";
  // The negated form of the chain in Calc: the first failing component makes the condition true,
  // and CalcAE returns false before F is written.
  for (std::size_t e = 0; e < entries.size(); ++e)
    calcAE << (e == 0 ? "if (!" : "\n || !") << UA << "("
           << codegen::standardMethodName(codegen::StandardMethod::CalcAE, entries[e].first) << "(X, AE, dAEdX), "
           << generator.formatDouble(entries[e].second) << ", AE, dAEdX, totAE, dFdX)";
  calcAE << ") {\n  return false;\n}\n\nif (F != null) {\n  for (int i = 0; i < " << m
         << "; ++i) {\n    F[i] = totAE[i];\n  }\n}\n\nif (dFdX != null) {\n";
  {
    auto scope = codegen::openLoop(calcAE, i, "  ");
    while (i.nextUnwoundIteration()) {
      const std::string r = i.indexExpression();
      // drscl divides the row by the total, which completes the sum of w AE dAE over totAE. For a
      // total of zero or NaN the row is filled with the total instead, which avoids 0/0 and passes
      // NaN on.
      calcAE << i.indent
             << model::codegen::classicFormat("if (totAE[%1%] > 0.0) BLASX.drscl(%2%, totAE[%1%], dFdX[%1%]);\n") % r %
                    n
             << i.indent << model::codegen::classicFormat("else BLASX.fill(dFdX[%1%], totAE[%1%]);\n") % r;
    }
  }
  calcAE << "}\n\nreturn true;\n";
  codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, calcAE.str());
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
