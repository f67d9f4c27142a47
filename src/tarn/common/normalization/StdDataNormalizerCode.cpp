// Source code of a mean and deviation normalizer: the normalization or its reverse as a
// routine of the C99 and Octave writers, the conversion of a gradient matrix between the
// scales as a C99 routine, and the linear transforms of a pair of normalizers as C#
// methods.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/common/normalization/NormalizerCode.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include <string>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace la = ::qv::k4core::linalg;

namespace {

// Turns the stored means, deviations and scales into program text that does the arithmetic later,
// in the target language. The state of the writer picks the language in writeHRF, while the
// gradient and C# routines take an input and an output normalizer and combine their factors.
// Scales serve where a component is normalized and deviations where it is restored. Helpers in
// details and codegen lay out the shared statements, and the normalizers themselves are read
// without being changed.
constexpr int kWithSign = 1;

// Scientific notation with 17 digits after the point.
std::string scientific(double value) { return ::qv::toolbox::text::formatE(value, 17); }

}  // namespace

// Works in a fixed sequence: description, body, then finishFunction, whose result is returned.
// Components are addressed twice in the body, by their place i among the used ones and by their
// index k in the unscaled space.
std::string StdDataNormalizer::writeHRF(bool apply, HRFWriter& writer) const {
  writer.setFunctionDescription(replicator_
                                    ? "standard normalizer in replicator mode"
                                    : (apply ? "apply standard normalization" : "reverse standard normalization"));
  const int64_t n = size(), m = usedSize();
  std::string body;
  if (writer.mode == 1) {
    // The means go in twice: in full, because the reverse has to restore constant components too,
    // and cut down to the used components, in step with the deviations and scales beside them.
    const details::OctaveNormalizerText text{used_,
                                             replicator_,
                                             mean_,
                                             details::entriesAt(deviation_, used_),
                                             "input",
                                             details::entriesAt(mean_, used_),
                                             details::entriesAt(scale_, used_),
                                             ""};
    body = details::writeOctaveNormalizer(apply, text, writer);
  } else if (writer.isC99()) {
    const std::string copy = details::declareCNormalizerArguments(apply, n, m, writer);
    // The identity needs no arithmetic, so the copy text obtained with the argument declarations
    // is the whole body, in either direction.
    if (replicator_) {
      body = "  /* standard normalizer in replicator mode */\n" + copy;
    } else if (apply) {
      body += "  /* apply standard normalization */\n";
      for (int64_t i = 0; i < m; ++i) {
        const int64_t k = used_[i];
        // The mean is negated and added instead of subtracted, so a negative mean does not put two
        // minus signs side by side. With mean 1 and scale 0.5 at component 0 the statement
        // computes (-1 + X[0]) * 0.5. Without used components the loop adds no statement.
        body += "  Y[" + std::to_string(i) + " * incY] = (" + writer.formatDouble(-mean_[k], 0) + " + X[" +
                std::to_string(k) + " * incX]) * " + writer.formatDouble(scale_[k], 0) + ";\n";
      }
    } else {
      body += "  /* reverse standard normalization */\n";
      // In the reverse routine X holds the normalized point, hence the compact index i on X and
      // the full index k on the deviation. The mean is supplied for any k, the deviation term for
      // used components.
      body += details::reverseStatements(
          n, used_, [&](int64_t k) { return writer.formatDouble(mean_[k], 0); },
          [&](int64_t i, int64_t k) {
            return writer.formatDouble(deviation_[k], kWithSign) + "*X[" + std::to_string(i) + " * incX]";
          });
    }
  } else {
    // Reached for a writer that is neither in mode 1 nor C99; its description has been set by
    // then, but no body.
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(body);
  return writer.finishFunction();
}

std::string StdDataNormalizer::writeDerivativeHRF(bool apply, const StdDataNormalizer& input,
                                                  const StdDataNormalizer& output, HRFWriter& writer,
                                                  la::IndexVector nanInputs) {
  // The chain rule gives the factor of entry (f, x). With input deviation 2 and output deviation
  // 5, normalizing multiplies by 2 * 0.2 = 0.4 and going back multiplies by 0.5 * 5 = 2.5, so the
  // two undo each other. Both f and x index the unscaled components, because the arrays they read
  // have one entry for each of those.
  const details::GradientConversion conversion{input.size(),
                                               input.used_,
                                               output.size(),
                                               output.used_,
                                               [&](int64_t f, int64_t x) {
                                                 return apply ? input.deviation_[x] * output.scale_[f]
                                                              : input.scale_[x] * output.deviation_[f];
                                               },
                                               scientific,
                                               false};
  return details::writeGradientConversion(apply, conversion, writer, nanInputs);
}

bool StdDataNormalizer::generateTransform(AlienCodeGenerator& generator, codegen::TransformMethod method,
                                          std::string& code, const StdDataNormalizer& input,
                                          const StdDataNormalizer& output, const la::IndexVector& indices) {
  return codegen::generateStdNormalizationTransform(generator, method, code, input, output, indices);
}

namespace codegen {

bool generateStdNormalizationTransform(AlienCodeGenerator& generator, TransformMethod method, std::string& code,
                                       const StdDataNormalizer& input, const StdDataNormalizer& output,
                                       const la::IndexVector& indices) {
  // The two sides differ in their factor: the input side carries scales, to normalize a point, and
  // the output side deviations, to bring a result back to its units.
  const ScalingTransform in(input.usedComponents(), input.mean(), input.scale(), la::Vector());
  const ScalingTransform out(output.usedComponents(), output.mean(), output.deviation(), la::Vector());
  return generateLinearTransformMethod(generator, method, code, in, out, indices);
}

}  // namespace codegen

}  // namespace model
}  // namespace k4core
}  // namespace qv
