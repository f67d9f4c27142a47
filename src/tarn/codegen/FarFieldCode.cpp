// The far field of affinely continued models in their C99, C# and Octave code.

#include "tarn/codegen/FarFieldCode.h"

#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/Literals.h"

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

namespace {

// 2^64, the ratio of the probe distance to the scale.
constexpr const char* kReach = "18446744073709551616.0";

// The flags of the inputs the model reads ("1, 0, 1"); empty when it reads all.
std::string usedFlags(const FarField& field) {
  // Indices in used must lie from 0 to inputs - 1; a repeated index just sets its flag again. The
  // empty text also tells the callers to leave out the farRead table and each test of it.
  if (field.used.empty()) return std::string();
  std::vector<int> flag(static_cast<std::size_t>(field.inputs), 0);
  for (const int64_t j : field.used) flag[static_cast<std::size_t>(j)] = 1;
  std::string text;
  for (std::size_t j = 0; j < flag.size(); ++j) text += (j ? ", " : "") + std::to_string(flag[j]);
  return text;
}

}  // namespace

// Writes a block to stand ahead of the routine's usual calculation. If a read input is infinite
// and none is NaN, it evaluates core at a finite probe point, extends the result linearly with the
// slopes found there, and returns; otherwise control falls through. For 2x + 1 at plus infinity
// and probe p, the value 2p + 1 grows by 2 * (infinity - p) to infinity, and the gradient is 2.
std::string farFieldC99(const FarField& field, const std::string& core) {
  const std::string n = std::to_string(field.inputs), m = std::to_string(field.outputs);
  const std::string at = "X[farJ * incX]", slope = "farSlopes[farO * " + n + " + farJ]";
  const std::string flags = usedFlags(field), read = flags.empty() ? "" : "farRead[farJ] && ";
  CodeStream s;
  s << "  {\n"
    << "    /* an infinite input: the affine continuation from a probe far out */\n";
  if (!flags.empty()) s << "    static const int farRead[" << n << "] = { " << flags << " };\n";
  // The probe distance is the larger of the scale and the greatest finite magnitude among the read
  // inputs, times the reach, but at most the limit. With scale 1 and a finite input of 1000 it is
  // 1000 * 2^64, about 1.8e22, if the limit allows. Inputs beyond the distance are clamped with
  // their sign kept, which includes a finite one above the limit. A NaN in an unread input fails
  // the comparison and is passed on as it is.
  s << "    int farInfinite = 0, farUnknown = 0, farJ, farO;\n"
    << "    for (farJ = 0; farJ < " << n << "; ++farJ) {\n"
    << (flags.empty() ? "" : "      if (!farRead[farJ]) {\n        continue;\n      }\n") << "      if (isnan(" << at
    << ")) {\n        farUnknown = 1;\n"
    << "      } else if (isinf(" << at << ")) {\n        farInfinite = 1;\n      }\n    }\n"
    << "    if (farInfinite && !farUnknown && (0 != F || 0 != gradF)) {\n"
    << "      double farProbe[" << n << "], farValues[" << m << "], farSlopes[" << m << " * " << n << "];\n"
    << "      double farDistance = " << CCodeTemplates::formatDouble(field.scale) << ", farValue;\n"
    << "      " << CCodeTemplates::optionsRecordType << " farOptions;\n"
    << "      for (farJ = 0; farJ < " << n << "; ++farJ) {\n"
    << "        if (" << read << "!isinf(" << at << ") && fabs(" << at << ") > farDistance) {\n"
    << "          farDistance = fabs(" << at << ");\n        }\n      }\n"
    << "      farDistance *= " << kReach << ";\n"
    << "      if (farDistance > " << CCodeTemplates::formatDouble(field.limit) << ") {\n"
    << "        farDistance = " << CCodeTemplates::formatDouble(field.limit) << ";\n      }\n"
    << "      for (farJ = 0; farJ < " << n << "; ++farJ) {\n"
    << "        farProbe[farJ] = fabs(" << at << ") > farDistance ? (" << at
    << " > 0. ? farDistance : -farDistance) : " << at << ";\n      }\n"
    << "      if (0 != options) {\n        farOptions = *options;\n      } else {\n";
  // A null options pointer means the defaults, so the local record is filled field by field before
  // one field is changed.
  for (const auto& f : calculationOptionsFields())
    s << "        farOptions." << f.second.name << " = " << f.second.defaultText << ";\n";
  // The first option selects the gradient layout and is forced to 1, since farSlopes is read with
  // one row per output. The change is made in a copy, and the caller's own choice still decides
  // where gradF is written. Slopes of zero are skipped because 0 times infinity would turn a
  // constant direction into NaN. With unknownSlopes, a value that is not finite makes the slopes
  // of the inputs within the distance NaN, while those beyond it keep theirs.
  s << "      }\n"
    << "      farOptions." << calculationOptionsFields().at(0).name << " = 1;\n"
    << "      " << core << "(farProbe, 1, farValues, 1, farSlopes, " << n << ", &farOptions);\n"
    << "      for (farO = 0; farO < " << m << "; ++farO) {\n"
    << "        farValue = farValues[farO];\n"
    << "        for (farJ = 0; farJ < " << n << "; ++farJ) {\n"
    << "          if (fabs(" << at << ") > farDistance && " << slope << " != 0.) {\n"
    << "            farValue += " << slope << " * (" << at << " - farProbe[farJ]);\n          }\n        }\n"
    << "        if (0 != F) {\n          F[farO * incF] = farValue;\n        }\n"
    << "        if (0 != gradF) {\n"
    << "          for (farJ = 0; farJ < " << n << "; ++farJ) {\n"
    << "            gradF[" << hrfOptionGuard(0) << " ? farO * ldGradF + farJ : farJ * ldGradF + farO] = "
    << (field.unknownSlopes ? "(fabs(" + at + ") <= farDistance && !isfinite(farValue)) ? NAN : " : "") << slope
    << ";\n          }\n        }\n      }\n"
    << "      return;\n    }\n  }\n";
  return s.str();
}

// Follows the same steps as farFieldC99, but core can fail: its false is returned before F or dFdX
// is written. The rows of farSlopes are allocated before the call, and a null row of dFdX is
// allocated before it is filled. The closing "return true;" keeps the usual calculation from
// running after the continuation.
std::string farFieldCSharp(const FarField& field, const std::string& core) {
  const std::string n = std::to_string(field.inputs), m = std::to_string(field.outputs);
  const std::string slope = "farSlopes[farO][farJ]";
  const std::string flags = usedFlags(field), read = flags.empty() ? "" : "farRead[farJ] != 0 && ";
  CodeStream s;
  s << "// An infinite input: the affine continuation from a probe far out.\n";
  if (!flags.empty()) s << "int[] farRead = { " << flags << " };\n";
  s << "bool farInfinite = false, farUnknown = false;\n"
    << "for (int farJ = 0; farJ < " << n << "; ++farJ) {\n"
    << (flags.empty() ? "" : "  if (farRead[farJ] == 0) {\n    continue;\n  }\n")
    << "  if (Double.IsNaN(X[farJ])) {\n    farUnknown = true;\n"
    << "  } else if (Double.IsInfinity(X[farJ])) {\n    farInfinite = true;\n  }\n}\n"
    << "if (farInfinite && !farUnknown && (F != null || dFdX != null)) {\n"
    << "  double farDistance = " << formatDouble(field.scale) << ";\n"
    << "  for (int farJ = 0; farJ < " << n << "; ++farJ) {\n"
    << "    if (" << read << "!Double.IsInfinity(X[farJ]) && Math.Abs(X[farJ]) > farDistance) {\n"
    << "      farDistance = Math.Abs(X[farJ]);\n    }\n  }\n"
    << "  farDistance = Math.Min(farDistance * " << kReach << ", " << formatDouble(field.limit) << ");\n"
    << "  double[] farProbe = new double[" << n << "];\n"
    << "  for (int farJ = 0; farJ < " << n << "; ++farJ) {\n"
    << "    farProbe[farJ] = Math.Abs(X[farJ]) > farDistance ? (X[farJ] > 0.0 ? farDistance : -farDistance) : "
       "X[farJ];\n"
    << "  }\n"
    << "  double[] farValues = new double[" << m << "];\n"
    << "  double[][] farSlopes = new double[" << m << "][];\n"
    << "  for (int farO = 0; farO < " << m << "; ++farO) {\n    farSlopes[farO] = new double[" << n << "];\n  }\n"
    << "  if (!" << core << "(farProbe, farValues, farSlopes)) {\n    return false;\n  }\n"
    << "  for (int farO = 0; farO < " << m << "; ++farO) {\n"
    << "    double farValue = farValues[farO];\n"
    << "    for (int farJ = 0; farJ < " << n << "; ++farJ) {\n"
    << "      if (Math.Abs(X[farJ]) > farDistance && " << slope << " != 0.0) {\n"
    << "        farValue += " << slope << " * (X[farJ] - farProbe[farJ]);\n      }\n    }\n"
    << "    if (F != null) {\n      F[farO] = farValue;\n    }\n"
    << "    if (dFdX != null) {\n"
    << "      if (dFdX[farO] == null) {\n        dFdX[farO] = new double[" << n << "];\n      }\n"
    << "      for (int farJ = 0; farJ < " << n << "; ++farJ) {\n"
    << "        dFdX[farO][farJ] = "
    << (field.unknownSlopes ? "(Math.Abs(X[farJ]) <= farDistance && (Double.IsNaN(farValue) || "
                              "Double.IsInfinity(farValue))) ? Double.NaN : "
                            : "")
    << slope << ";\n      }\n    }\n  }\n"
    << "  return true;\n}\n\n";
  return s.str();
}

// Here core gives values only, so each slope comes from a second call with one probe coordinate
// doubled. The coordinate moves by p, hence the slope is farStep / p: for 3x + 1 the values 3p + 1
// and 6p + 1 differ by 3p, giving 3. Twice the limit must therefore still be finite. The block
// replaces columns of output, so it belongs after the code that fills them.
std::string farFieldOctave(const FarField& field, const std::string& core) {
  const std::string flags = usedFlags(field);
  CodeStream s;
  s << "  % an infinite input: the affine continuation from a probe far out\n";
  // Either form gives a logical column with one entry per input row, which the masks below combine
  // with farX.
  if (flags.empty())
    s << "  farRead = true(size(input, 1), 1);\n";
  else
    s << "  farRead = logical([" << flags << "]');\n";
  // The dimension 1 in any() keeps one answer per point even when a single row is read. The
  // transpose after find makes the inner loop take one index at a time. Steps within rounding
  // error are set to zero, as noise times an infinite input would become infinite: with both
  // values near 1e20 the threshold is about 3.6e5. Rows without a step are left out by farMoving,
  // because 0 times infinity is NaN.
  s << "  for farP = find(any(isinf(input(farRead, :)), 1) & ~any(isnan(input(farRead, :)), 1))\n"
    << "    farX = input(:, farP);\n"
    << "    farDistance = min(max([" << details::formatOctaveNumber(field.scale, 17, nullptr, false)
    << "; abs(farX(farRead & ~isinf(farX)))]) * 2^64, " << details::formatOctaveNumber(field.limit, 17, nullptr, false)
    << ");\n"
    << "    farBeyond = farRead & abs(farX) > farDistance;\n"
    << "    farProbe = farX;\n"
    << "    farProbe(farBeyond) = sign(farX(farBeyond)) * farDistance;\n"
    << "    farBase = " << core << "(farProbe);\n"
    << "    farValue = farBase;\n"
    << "    for farJ = find(farBeyond)'\n"
    << "      farTwice = farProbe;\n"
    << "      farTwice(farJ) = 2 * farProbe(farJ);\n"
    << "      farStep = " << core << "(farTwice) - farBase;\n"
    // Each step is measured against the value at the probe, not against the sum so far
    // (which an earlier infinite input has made infinite).
    << "      farStep(abs(farStep) <= 8 * eps * (abs(farBase) + abs(farStep + farBase))) = 0;\n"
    << "      farMoving = farStep ~= 0;\n"
    << "      farValue(farMoving) = farValue(farMoving) + farStep(farMoving) / farProbe(farJ) * (farX(farJ) - "
       "farProbe(farJ));\n"
    << "    end\n"
    << "    output(:, farP) = farValue;\n"
    << "  end\n";
  return s.str();
}

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
