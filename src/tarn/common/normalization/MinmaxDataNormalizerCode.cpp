// Source code of a min-max normalizer: the forward or reverse map as a routine of the C99
// and Octave writers, the conversion of a gradient matrix between the scales as a C99
// routine, and the linear transforms of a pair of normalizers as C# methods.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/common/normalization/NormalizerCode.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <string>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace la = ::qv::k4core::linalg;

namespace {

// Passed to formatDouble where the number follows other text with no operator written between
// them, so its own sign has to join the terms.
constexpr int kWithSign = 1;

}  // namespace

// Sets the description, builds the body text for the writer's target, then hands it over and lets
// finishFunction close the routine. A target that is neither of the two raises
// NotImplementedException before a body is set.
std::string MinmaxDataNormalizer::writeHRF(bool apply, HRFWriter& writer) const {
  writer.setFunctionDescription(replicator_ ? "minmax normalizer in replicator mode"
                                            : (apply ? "apply minmax normalization" : "reverse minmax normalization"));
  const int64_t n = size(), m = usedSize();
  const double L = lowerBound_;
  std::string body;
  // The reverse text subtracts L by choosing the operator and printing |L|: L = -1 gives "(input +
  // 1)" and L = 0.5 gives "(input - 0.5)". The forward text puts L in front, followed by " + ".
  if (writer.mode == 1) {
    // The lower bound gets the writer's full-precision formatting.
    const details::OctaveNormalizerText text{
        nonconstantColumns_,
        replicator_,
        minimum_,
        details::entriesAt(inverseGain_, nonconstantColumns_),
        "(input" + std::string(L <= 0 ? " + " : " - ") + writer.formatDouble(std::fabs(L), 0) + ")",
        details::entriesAt(minimum_, nonconstantColumns_),
        details::entriesAt(gain_, nonconstantColumns_),
        writer.formatDouble(L, 0) + " + "};
    body = details::writeOctaveNormalizer(apply, text, writer);
  } else if (writer.isC99()) {
    // Needed on every C99 path for the argument declarations; the returned text serves as the body
    // only in replicator mode.
    const std::string copy = details::declareCNormalizerArguments(apply, n, m, writer);
    if (replicator_) {
      body = copy;
    } else if (apply) {
      // A zero bound adds no term. With L = -1, gain 0.2 and minimum 5, data column 3 retained at
      // position 1 gives a line like "Y[1 * incY] = 0.2*(X[3*incX]-5)-1;".
      const std::string tail = L != 0.0 || std::isnan(L) ? writer.formatDouble(L, kWithSign) : std::string();
      for (int64_t k = 0; k < m; ++k) {
        const int64_t c = nonconstantColumns_[k];
        body += "  Y[" + std::to_string(k) + " * incY] = " + writer.formatDouble(gain_[c], 0) + "*(X[" +
                std::to_string(c) + "*incX]" + writer.formatDouble(-minimum_[c], kWithSign) + ")" + tail + ";\n";
      }
    } else {
      // Here X holds normalized values, read at position k, and i is the data column. The second
      // function's text starts with its sign so that it can follow the minimum, as in
      // "5+2*(X[1*incX]+1)" for minimum 5, inverse gain 2 and L = -1.
      body = details::reverseStatements(
          n, nonconstantColumns_, [&](int64_t i) { return writer.formatDouble(minimum_[i], 0); },
          [&](int64_t k, int64_t i) {
            return writer.formatDouble(inverseGain_[i], kWithSign) + "*(X[" + std::to_string(k) + "*incX]" +
                   writer.formatDouble(-L, kWithSign) + ")";
          });
    }
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(body);
  return writer.finishFunction();
}

std::string MinmaxDataNormalizer::writeDerivativeHRF(bool apply, const MinmaxDataNormalizer& input,
                                                     const MinmaxDataNormalizer& output, HRFWriter& writer,
                                                     la::IndexVector nanInputs) {
  // The factor takes data columns f and x, not retained positions. With an output gain of 0.5
  // (inverse 2) and an input gain of 0.25 (inverse 4), apply uses 0.5 * 4 = 2 and the reverse 0.25
  // * 2 = 0.5, so the two cancel. The functions capture by reference and must not outlive this
  // call.
  const details::GradientConversion conversion{input.size(),
                                               input.nonconstantColumns_,
                                               output.size(),
                                               output.nonconstantColumns_,
                                               [&](int64_t f, int64_t x) {
                                                 return apply ? output.gain_[f] * input.inverseGain_[x]
                                                              : input.gain_[x] * output.inverseGain_[f];
                                               },
                                               [&](double v) { return writer.formatDouble(v, 0); },
                                               true};
  return details::writeGradientConversion(apply, conversion, writer, nanInputs);
}

bool MinmaxDataNormalizer::generateTransform(AlienCodeGenerator& generator, codegen::TransformMethod method,
                                             std::string& code, const MinmaxDataNormalizer& input,
                                             const MinmaxDataNormalizer& output, const la::IndexVector& indices) {
  return codegen::generateMinmaxNormalizationTransform(method, code, input, output, generator, indices);
}

namespace codegen {

bool generateMinmaxNormalizationTransform(TransformMethod method, std::string& code, const MinmaxDataNormalizer& input,
                                          const MinmaxDataNormalizer& output, AlienCodeGenerator& generator,
                                          const la::IndexVector& undefinedInputs) {
  // The input transform takes the gains and the output transform the inverse gains, since one
  // leads into the normalized scale and the other out of it. The bias vectors repeat L once per
  // retained column, whereas the minima and gains have one entry per data column.
  const ScalingTransform in(input.nonconstantColumns(), input.minimum(), input.gain(),
                            la::Vector(input.usedSize(), input.lowerBound()));
  const ScalingTransform out(output.nonconstantColumns(), output.minimum(), output.inverseGain(),
                             la::Vector(output.usedSize(), output.lowerBound()));
  return generateLinearTransformMethod(generator, method, code, in, out, undefinedInputs);
}

}  // namespace codegen

}  // namespace model
}  // namespace k4core
}  // namespace qv
