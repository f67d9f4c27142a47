// C99 and Octave code of the output transformation wrapper: the inner model becomes a
// routine of its own; the wrapper's routine calls it and maps each output, in C99 also
// the gradient rows and, when the inner model has one error predictor, the accuracy
// estimates with their gradients.

#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <initializer_list>
#include <map>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using Kind = OutputTransformation;
using TP = OutputTransformationWrapper::TransformationParameters;

namespace {

constexpr double kEps = 1.1920928955078125e-07;      // 2^-23
constexpr double kOneMinusEps = 0.9999998807907104;  // 1 - 2^-23

using Loop = CCodeTemplates::IncrementalLoop;
using KindMap = std::map<int, std::vector<uint16_t>>;

// The template with %1%, %2%, ... replaced by the arguments in order.
std::string fill(const char* pattern, std::initializer_list<std::string> args) {
  const std::vector<std::string> a(args);
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9' && p[2] == '%') {
      const std::size_t k = static_cast<std::size_t>(p[1] - '1');
      if (k < a.size()) out += a[k];
      p += 2;
      continue;
    }
    out += *p;
  }
  return out;
}

// Number texts of the writer.
struct Numbers {
  const HRFWriter& w;
  std::string f(double x) const { return w.formatDouble(x, 0); }
  std::string fs(double x) const { return w.formatDouble(x, 1); }
  // Empty for zero, else the signed number.
  std::string S(double x) const { return x == 0.0 ? std::string() : fs(x); }
  // A factor 1/x in front of a term.
  std::string P(double x) const { return x == 1.0 ? std::string() : x == -1.0 ? "-" : f(1.0 / x) + "*"; }
  // A signed factor x in front of a term.
  std::string Q(double x) const { return x == 1.0 ? "+" : x == -1.0 ? "-" : fs(x) + "*"; }
};

// Kinds 1 to 6 present, each with one flag per output.
KindMap outputsByTransformation(const OutputTransformationWrapper::Transformations& t) {
  KindMap map;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const int k = static_cast<int>(t[i].transformation);
    if (k < 1 || k > 6) continue;
    auto& flags = map[k];
    flags.resize(t.size(), 0);
    flags[i] = 1;
  }
  return map;
}

bool allOutputsUse(const KindMap& map, Kind kind) {
  if (map.size() != 1 || map.begin()->first != static_cast<int>(kind)) return false;
  for (const uint16_t flag : map.begin()->second)
    if (!flag) return false;
  return true;
}

// The Octave rows of one kind: empty when every output has it, else "([ 1, 3, ],:)".
std::string octaveRowSelector(const KindMap& map, Kind kind) {
  if (allOutputsUse(map, kind)) return std::string();
  std::string s = "([ ";
  const auto& flags = map.at(static_cast<int>(kind));
  for (std::size_t i = 0; i < flags.size(); ++i)
    if (flags[i]) s += std::to_string(i + 1) + ", ";
  return s + "],:)";
}

class CodeWriter {
 public:
  CodeWriter(const OutputTransformationWrapper& wrapper, HRFWriter& writer, const std::string& innerName)
      : innerModel_(wrapper.innerModel().get()),
        t_(wrapper.transformations()),
        n_(wrapper.sizeX()),
        m_(wrapper.sizeF()),
        inner_(innerName),
        w_(writer),
        num_{writer},
        map_(outputsByTransformation(t_)),
        uniform_(allOutputsUse(map_, Kind::Lnp1) || allOutputsUse(map_, Kind::Expm1)),
        uniformKind_(map_.begin()->first) {}

  void octave(std::ostream& out) const {
    out << "  assert(size(input,1) == " << n_ << ");\n";
    out << "  output = " << inner_ << "(input, varargin{:});\n";
    for (const auto& entry : map_) {
      const Kind kind = static_cast<Kind>(entry.first);
      if (kind == Kind::Lnp1 || kind == Kind::Expm1) {
        const char* pattern = kind == Kind::Lnp1 ? "  output%1% = sign(output%1%).*(exp(abs(output%1%)) - 1.);\n"
                                                 : "  output%1% = sign(output%1%).*(log(abs(output%1%) + 1.));\n";
        out << fill(pattern, {octaveRowSelector(map_, kind)});
        continue;
      }
      for (std::size_t i = 0; i < entry.second.size(); ++i) {
        if (!entry.second[i]) continue;
        const TP& p = t_[i];
        const std::string row = std::to_string(i + 1);
        switch (kind) {
          case Kind::Log:
            out << fill("  output(%1%,:) = %2%.*exp(output(%1%,:))%3%;\n",
                        {row, num_.f(1.0 / p.scale), num_.fs(-p.bias)});
            break;
          case Kind::Exp:
            out << fill("  output(%1%,:) = log(max(%4%, %2%.*(output(%1%,:)%3%)));\n",
                        {row, num_.f(1.0 / p.scale), num_.S(-p.bias), num_.f(kEps)});
            break;
          case Kind::Logit:
            out << fill("  output(%1%,:) = %2%./(1.0+exp(-output(%1%,:)))%3%;\n",
                        {row, num_.f(1.0 / p.scale), num_.S(-p.bias)});
            break;
          case Kind::Sigmoid:
            out << fill("  output(%1%,:) = -log(max(%4%, %2%./max(%4%, output(%1%,:)%3%)-1.0));\n",
                        {row, num_.f(p.scale), num_.S(-p.bias), num_.f(kEps)});
            break;
          default:
            QV_THROW(ex::ImpossibleException("Internal logic has changed."));
        }
      }
    }
  }

  void c99(std::ostream& out) const {
    const bool one = map_.count(static_cast<int>(Kind::Lnp1)) || map_.count(static_cast<int>(Kind::Expm1));
    Loop probe = outputLoop();
    if (one)
      out << "  static const double one = 1.; /* a little bit of not-a-cake for the sake of the bug in tiny C "
             "compiler*/\n";
    if (!probe.unwound()) out << "  int i;\n";
    out << "\n"
        << "  if(0 == gradF && 0 == F) {\n"
        << "    return;\n"
        << "  }\n"
        << "  \n";
    const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(innerModel_);
    if (predicting && predicting->size() == 1) {
      accuracySection(out);
    } else if (w_.mode != w_.nestedWriterMode()) {
      out << w_.noAccuracyEstimateStub(n_, m_) << "\n";
    }

    out << "  if (!gradF) {\n"
        << "    " << inner_ << "(X, incX, F, incF, gradF, ldGradF, options);\n"
        << "\n";
    eachOutput(out, "    ", [&](std::ostream& o, const std::string& indent, const std::string& i, const TP& p) {
      switch (p.transformation) {
        case Kind::Lnp1:
          o << indent << fill("F[%1%*incF] = copysign(exp(fabs(F[%1%*incF])) - one, F[%1%*incF]);\n", {i});
          break;
        case Kind::Expm1:
          o << indent << fill("F[%1%*incF] = copysign(log(fabs(F[%1%*incF]) + one), F[%1%*incF]);\n", {i});
          break;
        case Kind::Log:
          o << indent << fill("F[%1%*incF] = %2%exp(F[%1%*incF])%3%;\n", {i, num_.P(p.scale), num_.S(-p.bias)});
          break;
        case Kind::Exp:
          o << indent
            << fill("{ double tccWork = %2%(F[%1%*incF]%3%); F[%1%*incF] = log(fmax(tccWork, %4%)); }\n",
                    {i, num_.P(p.scale), num_.S(-p.bias), num_.f(kEps)});
          break;
        case Kind::Logit:
          o << indent
            << fill("F[%1%*incF] = %2%/(1.+exp(-F[%1%*incF]))%3%;\n", {i, num_.f(1.0 / p.scale), num_.S(-p.bias)});
          break;
        case Kind::Sigmoid:
          o << indent
            << fill(
                   "{ double tccWork = F[%1%*incF]%3%; F[%1%*incF] = -log(fmax(%4%, %2% / fmax(%4%, tccWork) - 1.)); "
                   "}\n",
                   {i, num_.f(p.scale), num_.S(-p.bias), num_.f(kEps)});
          break;
        default:
          break;
      }
    });

    out << "  } else {\n"
        << "    double work1[" << m_ << "];\n"
        << "    double work2[" << m_ << "];\n";
    gradientLayout(out, "    ");
    out << "\n"
        << "    " << inner_ << "(X, incX, work1, 1, gradF, ldGradF, options);\n"
        << "\n";
    eachOutput(out, "    ", [&](std::ostream& o, const std::string& indent, const std::string& i, const TP& p) {
      const char* scaleRow = "gradF[%1%*nextDF+%2%*nextDX] *= work2[%1%];\n";
      switch (p.transformation) {
        case Kind::Lnp1:
          o << indent << fill("work2[%1%] = exp(fabs(work1[%1%]));\n", {i});
          eachInput(o, indent, i, scaleRow);
          break;
        case Kind::Expm1:
          o << indent << fill("work2[%1%] = fabs(work1[%1%]) + one;\n", {i});
          eachInput(o, indent, i, "gradF[%1%*nextDF+%2%*nextDX] /= work2[%1%];\n");
          break;
        case Kind::Log:
          o << indent << fill("work2[%1%] = %2%exp(work1[%1%]);\n", {i, num_.P(p.scale)});
          eachInput(o, indent, i, scaleRow);
          break;
        case Kind::Exp:
          subtractBias(o, indent, "work1", i, p);
          o << indent
            << fill("work2[%1%] = %2%work1[%1%] >= %3% ? 1. / work1[%1%] : 0.;\n", {i, num_.P(p.scale), num_.f(kEps)});
          eachInput(o, indent, i, scaleRow);
          break;
        case Kind::Logit:
          o << indent << fill("work2[%1%] = %2%/(1.+exp(-work1[%1%]));\n", {i, num_.f(1.0 / p.scale)});
          eachInput(o, indent, i,
                    fill("gradF[%1%*nextDF+%2%*nextDX] *= work2[%1%]*(1.%3%work2[%1%]);\n",
                         {"%1%", "%2%", num_.Q(-p.scale)}));
          break;
        case Kind::Sigmoid:
          subtractBias(o, indent, "work1", i, p);
          o << indent
            << fill(
                   "work2[%1%] = (work1[%1%] >= %3% && work1[%1%] <= %4%) ? %2% / (work1[%1%]*(%2%-work1[%1%])) : "
                   "0.;\n",
                   {i, num_.f(p.scale), num_.f(kEps), num_.f(p.scale * kOneMinusEps)});
          eachInput(o, indent, i, scaleRow);
          break;
        default:
          break;
      }
    });

    out << "\n"
        << "    if (F) {\n";
    eachOutput(out, "      ", [&](std::ostream& o, const std::string& indent, const std::string& i, const TP& p) {
      switch (p.transformation) {
        case Kind::Lnp1:
          o << indent << fill("F[%1%*incF] = copysign(work2[%1%] - one, work1[%1%]);\n", {i});
          break;
        case Kind::Expm1:
          o << indent << fill("F[%1%*incF] = copysign(log(work2[%1%]), work1[%1%]);\n", {i});
          break;
        case Kind::Log:
        case Kind::Logit:
          o << indent << fill("F[%1%*incF] = work2[%1%]%2%;\n", {i, num_.fs(-p.bias)});
          break;
        case Kind::Exp:
          o << indent << fill("F[%1%*incF] = log(fmax(%2%work1[%1%], %3%));\n", {i, num_.P(p.scale), num_.f(kEps)});
          break;
        case Kind::Sigmoid:
          o << indent
            << fill("F[%1%*incF] = -log(fmax(%3%, %2% / fmax(%3%, work1[%1%]) - 1.));\n",
                    {i, num_.f(p.scale), num_.f(kEps)});
          break;
        default:
          o << indent << fill("F[%1%*incF] = work1[%1%];\n", {i});
          break;
      }
    });
    out << "    }\n"
        << "  }\n";
  }

 private:
  using OutputRows = std::function<void(std::ostream&, const std::string&, const std::string&, const TP&)>;

  // Loop "i": a real loop only when every output has the same signed kind.
  Loop outputLoop() const { return Loop("i", 0, m_, 1, CCodeTemplates::LoopUnwindMode{uniform_ ? -1 : 1}); }
  Loop inputLoop() const { return Loop("j", 0, n_, 1, CCodeTemplates::LoopUnwindMode{-1}); }

  void eachOutput(std::ostream& out, const char* indentation, const OutputRows& rows) const {
    Loop loop = outputLoop();
    auto scope = codegen::openLoop(out, loop, indentation);
    while (loop.nextUnwoundIteration()) {
      TP p;
      if (uniform_)
        p.transformation = static_cast<Kind>(uniformKind_);
      else
        p = t_[static_cast<std::size_t>(loop.position)];
      rows(out, loop.indent, loop.indexExpression(), p);
    }
  }

  // The input index (unless the input loop is unwound) and the steps between gradient
  // entries of the caller's layout.
  void gradientLayout(std::ostream& out, const std::string& indent) const {
    if (!inputLoop().unwound()) out << indent << "int j;\n";
    out << indent << "const int gradientFMajor = " << hrfOptionGuard(0) << ";\n"
        << indent << "const int nextDF = gradientFMajor ? ldGradF : 1;\n"
        << indent << "const int nextDX = gradientFMajor ? 1 : ldGradF;\n";
  }

  // Takes the bias off value[i] when there is one.
  void subtractBias(std::ostream& out, const std::string& indent, const char* value, const std::string& i,
                    const TP& p) const {
    if (p.bias != 0.0) out << indent << value << fill("[%1%] -= %2%;\n", {i, num_.f(p.bias)});
  }

  // The condition that value[i] is inside the sigmoid's open range.
  std::string sigmoidRange(const char* value, const std::string& i, const TP& p) const {
    return fill("if (%4%[%1%] >= %2% && %4%[%1%] <= %3%) {\n",
                {i, num_.f(kEps), num_.f(p.scale * kOneMinusEps), value});
  }

  // The j-statement (with %1% the output index text, %2% the input's) per input, in loop
  // "j" opened at the indentation.
  void eachInput(std::ostream& out, const std::string& indentation, const std::string& i,
                 const std::string& pattern) const {
    Loop loop = inputLoop();
    auto scope = codegen::openLoop(out, loop, indentation);
    while (loop.nextUnwoundIteration()) out << loop.indent << fill(pattern.c_str(), {i, loop.indexExpression()});
  }

  void accuracySection(std::ostream& out) const {
    const bool logit = map_.count(static_cast<int>(Kind::Logit)) != 0;
    const bool expm1 = map_.count(static_cast<int>(Kind::Expm1)) != 0;
    out << "  if(" << CCodeTemplates::optionsFlagCondition() << ") {\n"
        << "    " << CCodeTemplates::optionsRecordType << " localApproximationOptions;\n"
        << "    double modelValue[" << m_ << "];\n"
        << CCodeTemplates::defineDoubleArray("    ", "modelGrad", m_, n_, std::nan("")) << "    double modelAEBuffer["
        << m_ << "];\n"
        << "    double* AE = (gradF && !F) ? modelAEBuffer : F;\n"
        << "    const int incAE = (gradF && !F) ? 1 : incF;\n";
    if (logit) out << "    double work[" << m_ << "];\n";
    out << "\n"
        << CCodeTemplates::OptionsFieldExpression("    ", "localApproximationOptions.", "").set(0, "1").str()
        << "    /* evaluate inner model value (required for accuracy estimation) */\n"
        << "    " << inner_
        << "(X, incX, modelValue, 1, (gradF ? modelGrad[0] : 0), (sizeof(modelGrad[0])/sizeof(modelGrad[0][0])), "
           "&localApproximationOptions);\n"
        << "\n"
        << "    /* evaluate inner model accuracy estimation */\n"
        << "    " << inner_ << "(X, incX, AE, incAE, gradF, ldGradF, options);\n"
        << "\n"
        << "    if (!gradF) {\n";
    eachOutput(out, "      ", [&](std::ostream& o, const std::string& I, const std::string& i, const TP& p) {
      switch (p.transformation) {
        case Kind::Lnp1:
          o << I << fill("F[%1%*incF] *= exp(fabs(modelValue[%1%]));\n", {i});
          break;
        case Kind::Expm1:
          o << I << fill("F[%1%*incF] /= one + fabs(modelValue[%1%]);\n", {i});
          break;
        case Kind::Log:
          o << I << fill("F[%1%*incF] *= %2%exp(modelValue[%1%]);\n", {i, num_.P(std::fabs(p.scale))});
          break;
        case Kind::Exp:
          o << I << fill("if (!isnan(F[%1%*incF])) {\n", {i});
          subtractBias(o, I + "  ", "modelValue", i, p);
          o << I
            << fill("  F[%1%*incF] = (%2%modelValue[%1%] >= %3%) ? F[%1%*incF] / fabs(modelValue[%1%]) : 0.;\n",
                    {i, num_.P(p.scale), num_.f(kEps)})
            << I << "}\n";
          break;
        case Kind::Logit:
          o << I << fill("work[%1%] = %2%/(1.+exp(-modelValue[%1%]));\n", {i, num_.f(1.0 / p.scale)}) << I
            << fill("F[%1%*incF] *= fabs(work[%1%]*(1.%2%work[%1%]));\n", {i, num_.Q(-p.scale)});
          break;
        case Kind::Sigmoid:
          subtractBias(o, I, "modelValue", i, p);
          o << I << sigmoidRange("modelValue", i, p) << I
            << fill("  F[%1%*incF] *= fabs(%2%/(modelValue[%1%]*(%2%-modelValue[%1%])));\n", {i, num_.f(p.scale)}) << I
            << "} else {\n"
            << I << fill("  F[%1%*incF] = NAN;\n", {i}) << I << "}\n";
          break;
        default:
          break;
      }
    });

    out << "    } else {\n";
    gradientLayout(out, "      ");
    out << "      double work[" << m_ << "]; /* gradient of output transform w.r.t inner model output */\n";
    if (logit) out << "      double dGdF[" << m_ << "];\n";
    if (expm1) out << "      double signedSquaredWork; /* tcc workaround, see the EXPM1 gradient below */\n";
    out << "      \n";
    const char* const scaleAE =
        "AE[%1%*incAE] *= work[%1%]; /* it's faster to multiply always than check that F != NULL*/\n";
    eachOutput(out, "      ", [&](std::ostream& o, const std::string& I, const std::string& i, const TP& p) {
      const std::string I2 = I + "  ";
      switch (p.transformation) {
        case Kind::Lnp1:
          o << I << fill("work[%1%] = exp(fabs(modelValue[%1%]));\n", {i});
          eachInput(o, I, i,
                    "gradF[%1%*nextDF+%2%*nextDX] = gradF[%1%*nextDF+%2%*nextDX] * work[%1%] + AE[%1%*incAE] * "
                    "copysign(work[%1%], modelValue[%1%]) * modelGrad[%1%][%2%];\n");
          o << I << fill(scaleAE, {i});
          break;
        case Kind::Expm1:
          o << I << fill("work[%1%] = one / (fabs(modelValue[%1%]) + one);\n", {i}) << I
            << fill("signedSquaredWork = copysign(work[%1%] * work[%1%], -modelValue[%1%]);\n", {i});
          eachInput(o, I, i,
                    "gradF[%1%*nextDF+%2%*nextDX] = gradF[%1%*nextDF+%2%*nextDX] * work[%1%] + AE[%1%*incAE] * "
                    "signedSquaredWork * modelGrad[%1%][%2%];\n");
          o << I << fill(scaleAE, {i});
          break;
        case Kind::Log:
          o << I << fill("work[%1%] = %2%exp(modelValue[%1%]);\n", {i, num_.P(std::fabs(p.scale))});
          eachInput(o, I, i,
                    "gradF[%1%*nextDF+%2%*nextDX] = work[%1%] * (gradF[%1%*nextDF+%2%*nextDX] + AE[%1%*incAE] * "
                    "modelGrad[%1%][%2%]);\n");
          o << I << fill(scaleAE, {i});
          break;
        case Kind::Exp:
          subtractBias(o, I, "modelValue", i, p);
          o << I << fill("if (%2%modelValue[%1%] >= %3%) {\n", {i, num_.P(p.scale), num_.f(kEps)}) << I
            << fill("  work[%1%] = fabs(1. / modelValue[%1%]);\n", {i});
          eachInput(o, I2, i,
                    "gradF[%1%*nextDF+%2%*nextDX] = work[%1%] * (gradF[%1%*nextDF+%2%*nextDX] - AE[%1%*incAE] * "
                    "modelGrad[%1%][%2%] / modelValue[%1%]);\n");
          o << I << "  " << fill(scaleAE, {i}) << I << "} else {\n";
          eachInput(o, I2, i, "gradF[%1%*nextDF+%2%*nextDX] = isnan(gradF[%1%*nextDF+%2%*nextDX]) ? NAN : 0.;\n");
          o << I << fill("  AE[%1%*incAE] = isnan(AE[%1%*incAE]) ? NAN : 0.;\n", {i}) << I << "}\n";
          break;
        case Kind::Logit:
          o << I << fill("work[%1%] = %2%/(1.+exp(-modelValue[%1%]));\n", {i, num_.f(1.0 / p.scale)}) << I
            << fill("dGdF[%1%] = work[%1%] * (1.%2%work[%1%]);\n", {i, num_.Q(-p.scale)});
          eachInput(o, I, i,
                    fill("gradF[%1%*nextDF+%2%*nextDX] = dGdF[%1%] * (gradF[%1%*nextDF+%2%*nextDX] + AE[%1%*incAE] * "
                         "modelGrad[%1%][%2%] * (1.%3%*work[%1%]));\n",
                         {"%1%", "%2%", num_.fs(-2.0 * p.scale)}));
          o << I
            << fill("AE[%1%*incAE] *= fabs(dGdF[%1%]); /* it's faster to multiply always than check that F != NULL*/\n",
                    {i});
          break;
        case Kind::Sigmoid:
          subtractBias(o, I, "modelValue", i, p);
          o << I << sigmoidRange("modelValue", i, p) << I
            << fill("  work[%1%] = %2% / (modelValue[%1%] * (%2% - modelValue[%1%]));\n", {i, num_.f(p.scale)}) << I
            << fill("  modelValue[%1%] = AE[%1%*incAE] * work[%1%] * (%2%modelValue[%1%] - 1.);\n",
                    {i, num_.P(p.scale / 2.0)})
            << I << fill("  work[%1%] = fabs(work[%1%]);\n", {i});
          eachInput(o, I2, i,
                    "  gradF[%1%*nextDF+%2%*nextDX] = work[%1%] * (gradF[%1%*nextDF+%2%*nextDX] + modelValue[%1%] * "
                    "modelGrad[%1%][%2%]);\n");
          o << I << "  " << fill(scaleAE, {i}) << I << "} else {\n";
          eachInput(o, I2, i, "  gradF[%1%*nextDF+%2%*nextDX] = NAN;\n");
          o << I << fill("  AE[%1%*incAE] = NAN;\n", {i}) << I << "}\n";
          break;
        default:
          break;
      }
    });
    out << "    }\n"
        << "    \n"
        << "    return;\n"
        << "  }\n"
        << "\n";
  }

  const SomeFunction* innerModel_;
  const OutputTransformationWrapper::Transformations& t_;
  int64_t n_;
  int64_t m_;
  std::string inner_;
  HRFWriter& w_;
  Numbers num_;
  KindMap map_;
  bool uniform_;
  int uniformKind_;
};

}  // namespace

std::string OutputTransformationWrapper::writeHRF(HRFWriter& writer) const {
  if (outputsByTransformation(transformations_).empty()) return inner_->writeHRF(writer);
  writer.declareStandardArguments(sizeX_, sizeF_);
  writer.setFunctionDescription("Exponentiation of output");
  const std::string innerName =
      writer.writeNestedFunction(std::string(), [this](HRFWriter& nested) { return inner_->writeHRF(nested); });
  model::codegen::CodeStream body;
  const CodeWriter code(*this, writer, innerName);
  if (writer.mode == 1)
    code.octave(body);
  else if (writer.isC99())
    code.c99(body);
  else
    QV_THROW(ex::NotImplementedException());
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
