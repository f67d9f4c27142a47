// Source code of a clipped function: the routine calls the inner model's routine and then
// clips its values to the bounds (zeroing the derivatives of clipped outputs); in the
// accuracy mode it turns the estimates of outputs whose value lies outside into NaN.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <cmath>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;

namespace codegen {
std::string declareNaNConstant(const char* name, const char* indent) {
  return std::string(indent) + "const double " + name + " = doubleQNAN();";
}
}  // namespace codegen

namespace {

using CLoop = CCodeTemplates::IncrementalLoop;

// A statement template filled with the output index text (%1%) and the input index text
// (%2%, when given).
std::string fill(const std::string& pattern, const std::string& i) {
  return (model::codegen::classicFormat(pattern) % i).str();
}
std::string fill(const std::string& pattern, const std::string& i, const std::string& j) {
  return (model::codegen::classicFormat(pattern) % i % j).str();
}

// True for an empty vector too, since no entry fails the test. For {0, -inf} it is false although
// one bound is finite, which is the difference from hasLowerBounds and hasUpperBounds: those ask
// for some finite entry, this one for a side without gaps.
bool allFinite(const linalg::Vector& v) {
  for (int64_t i = 0; i < v.size; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Writes one line per output: before(I), an input loop of lines inner(I, J) indented by
// innerIndent beyond the output loop, then after(I). Either hook may write nothing.
template <class Before, class Inner, class After>
void outputLoop(std::ostringstream& out, CLoop& outputs, CLoop& inputs, const char* indent,
                const std::string& innerIndent, const Before& before, const Inner& inner, const After& after) {
  // The scope object is held until the function returns, so every line of the body, the nested
  // input loop included, is written while the output loop is open.
  auto scope = codegen::openLoop(out, outputs, indent);
  // A pass writes one copy of the body. The index text has to be fetched anew in each pass,
  // because it belongs to the copy being written.
  while (outputs.nextUnwoundIteration()) {
    const std::string i = outputs.indexExpression();
    out << before(outputs.indent, i);
    // A null pointer, not an empty std::function, is the sign for "no input loop"; the callers
    // pass noInner for it when the derivatives play no part.
    if (inner) {
      auto nested = codegen::openLoop(out, inputs, outputs.indent + innerIndent);
      while (inputs.nextUnwoundIteration()) out << inputs.indent << (*inner)(i, inputs.indexExpression());
    }
    out << after(outputs.indent, i);
  }
}

}  // namespace

// Declares the arguments and constants with the writer, has the inner model write its own routine
// through a nested writer, and then builds a body that calls that routine by the returned name. A
// side without a finite bound gets neither a constant nor a comparison, so the text below must not
// mention lbound or ubound unless the matching flag is set.
std::string ClippedOutputFunction::writeHRF(HRFWriter& writer) const {
  const bool lowerSide = hasLowerBounds();
  const bool upperSide = hasUpperBounds();
  if (!lowerSide && !upperSide) return inner_->writeHRF(writer);
  const int64_t n = sizeF();
  const int64_t m = sizeX();
  writer.declareStandardArguments(m, n);
  writer.setFunctionDescription("Bounded output function");
  std::string inner;
  if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, "")) inner = inner_->writeHRF(*nested);
  if (lowerSide) writer.declareConstant("lbound", lower_, 0, nullptr);
  if (upperSide) writer.declareConstant("ubound", upper_, 0, nullptr);

  model::codegen::CodeStream body;
  // The matrix form works on all points at once, so a bound column is repeated over the columns of
  // the input. The minimum is nested inside the maximum; because lower <= upper the order does not
  // change the result: for bounds [0, 5] a value of 7 gives max(0, min(5, 7)) = 5. The NaN mask is
  // taken before clipping, since min and max of a NaN and a number can return the number, which
  // would turn an undefined value into a bound.
  if (writer.mode == 1) {
    std::string expression = "output";
    if (upperSide) expression = "min(repmat(ubound, 1, size(input, 2)), " + expression + ")";
    if (lowerSide) expression = "max(repmat(lbound, 1, size(input, 2)), " + expression + ")";
    body << "  output = " << inner << "(input, varargin{:});\n"
         << "  nan_mask = isnan(output);\n"
         << "  output = " << expression << ";\n"
         << "  output(nan_mask) = NaN;\n";
  } else if (writer.isC99()) {
    // These two loop objects are reused for all loops of the C body. An unwound loop needs no
    // counter, so the index variable is declared only when the loop is really written as one.
    CLoop outputs("i", 0, n, 1, CCodeTemplates::LoopUnwindMode{-1});
    CLoop inputs("j", 0, m, 1, CCodeTemplates::LoopUnwindMode{-1});
    if (!outputs.unwound()) body << "  int i;\n";
    if (!inputs.unwound()) body << "  int j;\n";
    // The work array holds one point's values. It serves the accuracy branch, which needs the
    // model values beside the estimates, and the gradient-only call, where the caller gives no F.
    // The early return lets the code after it rely on F or gradF being present: where gradF is
    // null, F can be written without another test.
    body << "  double work[" << n << "];\n"
         << "  \n"
         << "  if (!F && !gradF) {\n"
         << "    /* quick return */\n"
         << "    return;\n"
         << "  }\n"
         << "\n";
    // The generated steps make one index formula fit both gradient layouts: output i and input j
    // are at i*nextDF + j*nextDX. With ldGradF = 5, output 1 and input 2 are at 1*5 + 2 = 7 when
    // the guard holds and at 1 + 2*5 = 11 otherwise.
    const std::string guard = hrfOptionGuard(0);
    const std::string strides =
        "    const int nextDF = " + guard + "? ldGradF : 1;\n    const int nextDX = " + guard + "? 1 : ldGradF;\n";
    const std::function<std::string(const std::string&, const std::string&)>* noInner = nullptr;
    const auto nothing = [](const std::string&, const std::string&) { return std::string(); };
    const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get());
    // The accuracy branch is written for exactly one inner predictor. It ends in its own return,
    // so estimates never run into the value clipping further down, which would compare them with
    // bounds meant for values.
    if (predicting && predicting->size() == 1) {
      // Which outputs have a finite bound, in the simplest test that names exactly them.
      std::string condition, guardOpen;
      // If either side is finite throughout, each output has a finite bound and no test is needed.
      // Otherwise the test names the sides that have finite entries: lower {0, -inf} with upper
      // {inf, inf} needs isfinite(lbound[i]) alone, while lower {0, -inf} with upper {inf, 3}
      // needs both joined by "or".
      if (!allFinite(lower_) && !allFinite(upper_)) {
        if (!upperSide) {
          condition = " && isfinite(lbound[%1%])";
          guardOpen = "if (isfinite(lbound[%1%])) {\n";
        } else if (!lowerSide) {
          condition = " && isfinite(ubound[%1%])";
          guardOpen = "if (isfinite(ubound[%1%])) {\n";
        } else {
          condition = " && (isfinite(lbound[%1%]) || isfinite(ubound[%1%]))";
          guardOpen = "if (isfinite(lbound[%1%]) || isfinite(ubound[%1%])) {\n";
        }
      }
      // The comparisons are strict, so a value equal to its bound keeps its estimate. They read
      // work with step 1, matching the increment passed to the second inner call, whatever incF
      // the caller uses. An infinite bound never satisfies its comparison, so the free outputs
      // need no extra test here.
      const std::string validity =
          lowerSide && upperSide ? "if (!isnan(work[%1%]) && (work[%1%] < lbound[%1%] || work[%1%] > ubound[%1%])) {\n"
          : lowerSide            ? "if (!isnan(work[%1%]) && work[%1%] < lbound[%1%]) {\n"
                                 : "if (!isnan(work[%1%]) && work[%1%] > ubound[%1%]) {\n";
      // Used when the caller asks for gradients without values: one derivative that is a number is
      // enough to make the second evaluation necessary.
      const std::function<std::string(const std::string&, const std::string&)> gradientUsed = [](const std::string& i,
                                                                                                 const std::string& j) {
        return "evaluateModel |= !isnan(gradF[" + i + "*nextDF+" + j + "*nextDX]);\n";
      };
      const std::function<std::string(const std::string&, const std::string&)> gradientNaN = [](const std::string& i,
                                                                                                const std::string& j) {
        return fill("  gradF[nextDF*%1%+nextDX*%2%] = NaN;\n", i, j);
      };
      const auto validityLine = [&](const std::string& in, const std::string& i) { return in + fill(validity, i); };
      const auto valueNaN = [&](const std::string& in, const std::string& i) {
        return in + validityLine("", i) + in + fill("  F[%1% * incF] = NaN;\n", i);
      };
      const auto closing = [](const std::string& in, const std::string&) { return in + "}\n"; };

      // The first inner call writes the estimates straight into the caller's arrays. The model
      // itself is evaluated afterwards, and only if an estimate that a bound could invalidate is
      // still a number; for an output that is free or already NaN the second call could change
      // nothing.
      body << "  if (" << CCodeTemplates::optionsFlagCondition() << ") {\n"
           << "    " << codegen::declareNaNConstant("NaN", "") << "\n"
           << strides << "    int evaluateModel = 0;\n"
           << "\n"
           << "    " << inner << "(X, incX, F, incF, gradF, ldGradF, options); /* accuracy evaluation */\n\n"
           << "    /* detect whether we must evaluate the model */\n"
           << "    if (F) {\n"
           << "      /* NaN value implies NaN gradient */\n";
      outputLoop(
          body, outputs, inputs, "      ", "",
          [&](const std::string& in, const std::string& i) {
            return in + "evaluateModel |= !isnan(" + fill("F[%1% * incF]", i) + ")" +
                   (condition.empty() ? std::string() : fill(condition, i)) + ";\n";
          },
          noInner, nothing);
      body << "    } else {\n";
      // With a guard the input loop sits inside an extra if block, hence the two additional spaces
      // and the closing brace from the last hook. Without one, both hooks write nothing and the
      // derivatives of all outputs are looked at.
      outputLoop(
          body, outputs, inputs, "      ", guardOpen.empty() ? "" : "  ",
          [&](const std::string& in, const std::string& i) {
            return guardOpen.empty() ? std::string() : in + fill(guardOpen, i);
          },
          &gradientUsed,
          [&](const std::string& in, const std::string&) { return guardOpen.empty() ? std::string() : in + "}\n"; });
      body << "    }\n"
           << "\n"
           << "    if (evaluateModel) {\n"
           << "      " << inner << "(X, incX, work, 1, 0, 0, 0); /* predict model value to check AE validity */\n"
           << "\n"
           << "      if (F) {\n"
           << "        if (gradF) {\n";
      // The three variants differ in which caller arrays exist. In the last one F is null, so the
      // block opens with the test line alone and writes NaN to gradF, which the early return
      // guarantees to be present.
      outputLoop(body, outputs, inputs, "          ", "", valueNaN, &gradientNaN, closing);
      body << "        } else {\n";
      outputLoop(body, outputs, inputs, "          ", "", valueNaN, noInner, closing);
      body << "        }\n"
           << "      } else {\n";
      outputLoop(body, outputs, inputs, "        ", "", validityLine, &gradientNaN, closing);
      body << "      }\n"
           << "    }\n"
           << "\n"
           << "    return;\n"
           << "  }\n\n";
    } else if (writer.mode != writer.nestedWriterMode()) {
      body << writer.noAccuracyEstimateStub(m, n) << "\n";
    }

    // The value block: clip Y (the caller's F or the work array) and zero the clipped
    // outputs' derivatives, or clip F alone.
    const auto clipLines = [&](const std::string& y, const std::string& incY, bool withGradient) {
      const std::function<std::string(const std::string&, const std::string&)> zero =
          [](const std::string& i, const std::string& j) { return fill("gradF[nextDF*%1%+nextDX*%2%] = 0.;\n", i, j); };
      auto scope = codegen::openLoop(body, outputs, "    ");
      while (outputs.nextUnwoundIteration()) {
        const std::string i = outputs.indexExpression();
        const std::string& in = outputs.indent;
        // Writes the test and the assignment for one side and leaves the block open, so that the
        // caller can continue it with "} else " or close it. No NaN test is needed: a NaN compares
        // false with both bounds and passes through. For y = 7 and an upper bound of 5 the
        // generated code stores 5 and, in the gradient variant, zeroes the derivatives of that
        // output.
        const auto side = [&](const char* test, const char* bound) {
          body << fill(std::string("if (") + y + "[%1% * " + incY + "] " + test + " " + bound + "[%1%]) {\n", i) << in
               << fill(std::string("  ") + y + "[%1% * " + incY + "] = " + bound + "[%1%];\n", i);
          if (withGradient) {
            auto nested = codegen::openLoop(body, inputs, in + "  ");
            while (inputs.nextUnwoundIteration()) body << inputs.indent << zero(i, inputs.indexExpression());
          }
        };
        body << in;
        if (lowerSide) side("<", "lbound");
        if (upperSide) {
          if (lowerSide) body << in << "} else ";
          side(">", "ubound");
        }
        body << in << "}\n";
      }
    };
    // Whether a derivative is zeroed depends on the value, so the values are computed even when
    // only gradF was asked for; Y then points to work with step 1 and the clipped values are
    // dropped. In the other branch F is present and is clipped in place.
    body << "  if (gradF) {\n"
         << strides << "    double* Y = F ? F : work;\n"
         << "    const int incY = F ? incF : 1;\n"
         << "\n"
         << "    " << inner << "(X, incX, Y, incY, gradF, ldGradF, options);\n"
         << "\n";
    clipLines("Y", "incY", true);
    body << "  } else {\n"
         << "    " << inner << "(X, incX, F, incF, gradF, ldGradF, options);\n"
         << "\n";
    clipLines("F", "incF", false);
    body << "  }\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

// Exports the inner model as a class of its own and then generates Calc and CalcAE, which call
// that class and correct its results. The language and the inner model's support are checked
// before the subgenerator is created.
void ClippedOutputFunction::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  generator.setDescription("Function with bounded output domain");
  const auto* alienable = dynamic_cast<const AlienableFunction*>(inner_.get());
  if (!alienable) QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
  std::string innerClass = "UnboundedModel";
  // The serialized inner model is handed over as the key of the subgenerator. If no subgenerator
  // comes back, the inner export is skipped here, and the method names below are built from
  // innerClass in either case.
  const std::vector<unsigned char> key = codegen::serializeModel(*inner_);
  if (AlienCodeGenerator* nested = generator.createSubgenerator(innerClass, std::vector<char>(key.begin(), key.end())))
    alienable->exportModel(*nested);

  const int64_t n = sizeF();
  codegen::CSIncrementalLoop outputs("i", 0, n, 1, codegen::LoopUnwind::Auto);
  // Called once for each generated method that compares values. Both sides are declared in full,
  // infinite entries included, so the C# text needs no variants: a comparison with an infinite
  // bound on its own side is simply false.
  const auto bounds = [&]() {
    return generator.declare("LBound", lower_, AlienCodeGenerator::Member, "Lower clipping bounds", "") +
           generator.declare("UBound", upper_, AlienCodeGenerator::Member, "Upper clipping bounds", "");
  };
  // One block per output at the indentation, the output index text standing for I.
  const auto perOutput = [&](std::ostringstream& out, const char* indent,
                             const std::function<std::string(const std::string&)>& lines) {
    auto scope = codegen::openLoop(out, outputs, indent);
    while (outputs.nextUnwoundIteration()) {
      std::istringstream text(lines(outputs.indexExpression()));
      for (std::string line; std::getline(text, line);) out << outputs.indent << line << "\n";
    }
  };
  const std::string calc = codegen::standardMethodName(codegen::StandardMethod::Calc, innerClass);
  {
    model::codegen::CodeStream body;
    // Y is the caller's F when there is one, so assigning to Y[i] clips F itself. A failed inner
    // call returns before any clipping and leaves the arrays as the inner model wrote them.
    body << "double[] Y = (F == null) ? new double[" << n << "] : F;\n"
         << "\n"
         << "if (!" << calc << "(X, Y, dFdX)) {\n"
         << "  return false;\n"
         << "}\n"
         << "\n"
         << bounds() << "\n"
         << "if (F != null) {\n"
         << "  if (dFdX != null) {\n";
    const auto clip = [](bool gradient) {
      return [gradient](const std::string& i) {
        const std::string zero = gradient ? "    BLASX.fill(dFdX[" + i + "], 0.0);\n" : "";
        return "if (!Double.IsNaN(Y[" + i + "])) {\n" + "  if (Y[" + i + "] < LBound[" + i + "]) {\n" + "    Y[" + i +
               "] = LBound[" + i + "];\n" + zero + "  } else if (Y[" + i + "] > UBound[" + i + "]) {\n" + "    Y[" + i +
               "] = UBound[" + i + "];\n" + zero + "  }\n" + "}\n";
      };
    };
    perOutput(body, "    ", clip(true));
    body << "  } else {\n";
    perOutput(body, "  ", clip(false));
    body << "  }\n"
         << "} else if (dFdX != null) {\n";
    // Here Y is a scratch array, so the clipped values need not be stored; the row of an output
    // outside its bounds is zeroed and nothing else is written.
    perOutput(body, "  ", [](const std::string& i) {
      return "if (!Double.IsNaN(Y[" + i + "]) && (Y[" + i + "] < LBound[" + i + "]\n" +
             "                                                || Y[" + i + "] > UBound[" + i + "])) {\n" +
             "  BLASX.fill(dFdX[" + i + "], 0.0);\n" + "}\n";
    });
    body << "}\n"
         << "\n"
         << "return true;\n";
    codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, body.str());
  }
  // Asks this object, not the inner model: the interface is present only if the wrapper stack
  // added its error layer, so the exported class offers estimates exactly when the C++ object
  // does.
  if (dynamic_cast<const SomeFunctionWithErrorPrediction*>(this)) {
    model::codegen::CodeStream body;
    body << "if (!" << codegen::standardMethodName(codegen::StandardMethod::CalcAE, innerClass) << "(X, F, dFdX)) {\n"
         << "  return false;\n"
         << "}\n"
         << "\n"
         << bounds() << "int clippedOutputs = 0;\n"
         << "double[] Y = new double[" << n << "];\n"
         << "\n"
         << "if (!" << calc << "(X, Y, null)) {\n"
         << "  /* Return true because accuracy evaluation returned true and there is nothing to clip */\n"
         << "  return true;\n"
         << "}\n"
         << "\n"
         << "if (F != null) {\n"
         << "  if (dFdX != null) {\n";
    // Builds the block for one combination of requested arrays. The counter is raised in all of
    // them, because the return value depends on it.
    const auto invalidate = [](bool value, bool gradient) {
      return [value, gradient](const std::string& i) {
        return "if (!Double.IsNaN(Y[" + i + "]) && (Y[" + i + "] < LBound[" + i + "] || Y[" + i + "] > UBound[" + i +
               "])) {\n" + (value ? "  F[" + i + "] = Double.NaN;\n" : std::string()) +
               (gradient ? "  BLASX.fill(dFdX[" + i + "], Double.NaN);\n" : std::string()) + "  clippedOutputs ++;\n" +
               "}\n";
      };
    };
    perOutput(body, "    ", invalidate(true, true));
    body << "  } else {\n";
    perOutput(body, "    ", invalidate(true, false));
    body << "  }\n"
         << "} else if (dFdX != null) {\n";
    perOutput(body, "  ", invalidate(false, true));
    body << "}\n"
         << "\n"
         << "return clippedOutputs < " << n << ";\n";
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, body.str());
  } else {
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, "return false;\n");
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
