// The training side of output transformations: parameters from output limits and back,
// the inverse record, and the transformation of training-sample columns with their noise
// variances.

#include "tarn/common/OutputTransformationWrapper.h"

#include "tarn/common/StdDataNormalizer.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionSparseVector.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using Kind = OutputTransformation;
using OTW = OutputTransformationWrapper;
using TP = OTW::TransformationParameters;

namespace {

// Prescribed output means, read by transform() below. With the default "[]" the parsed list is
// empty and the normalizer receives a zero-length mean vector.
const toolbox::options::ComponentwiseAffectedVector<toolbox::options::OptionVector<double>> gOutputMeanValue(
    toolbox::options::OptionVector<double>("/GP/YMeanValue", "[]"));

// These bounds keep the arguments of the logarithms in forward() strictly inside (0, 1), so a
// value on or beyond an output limit gives a large finite number instead of an infinity or NaN.
constexpr double kEps = 1.1920928955078125e-07;      // 2^-23
constexpr double kOneMinusEps = 0.9999998807907104;  // 1 - 2^-23
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// Relies on the valid kinds being numbered without gaps up to Sigmoid. The unsigned cast maps a
// negative value to a huge one, so one comparison rejects both sides.
bool validKind(Kind kind) { return static_cast<uint32_t>(kind) <= static_cast<uint32_t>(Kind::Sigmoid); }

// The training value of v and the propagated noise variance of s (second order: g'^2 s +
// g''^2 s^2 / 2 of the map g); s is finite and positive here.
double forward(Kind kind, double scale, double bias, double v, double s, double& variance) {
  switch (kind) {
    case Kind::Lnp1: {
      // The map is sign(v) ln(1 + |v|), odd and defined for negative v too. With |g'| = 1/e and
      // |g''| = 1/e^2 the variance reduces to r + r^2/2: v = -3, s = 4 gives e = 4, r = 0.25,
      // variance 0.28125 and value -ln 4.
      const double e = std::fabs(v) + 1.0;
      const double r = s / (e * e);
      variance = r * (1.0 + 0.5 * r);
      return std::copysign(std::log(e), v);
    }
    case Kind::Expm1: {
      // The first and second derivatives both have magnitude e, hence the common factor e^2 s.
      const double e = std::exp(std::fabs(v));
      variance = e * e * s * (1.0 + 0.5 * s);
      return std::copysign(e - 1.0, v);
    }
    case Kind::Log: {
      // The scale is +1 or -1 here and drops out of the variance because the derivatives enter
      // squared. The value is floored at ln(kEps), about -15.94.
      const double h = v + bias;
      const double r = s / (h * h);
      variance = r * (1.0 + 0.5 * r);
      return std::log(std::fmax(scale * (v + bias), kEps));
    }
    case Kind::Exp: {
      // The scale is folded into e, so an upper limit (scale -1) mirrors the curve below bias
      // while the squared e leaves the variance unaffected by the sign.
      const double e = scale * std::exp(v);
      variance = e * e * s * (1.0 + 0.5 * s);
      return e + bias;
    }
    case Kind::Logit: {
      double m = scale * (v + bias);
      // Written as a negated range test so that a NaN m also counts as clamped; it then takes the
      // upper bound.
      const bool clamped = !(m >= kEps && m <= kOneMinusEps);
      if (clamped) m = m < kEps ? kEps : kOneMinusEps;
      if (clamped) {
        // The clamped map is constant, so input noise does not reach the output.
        variance = 0.0;
      } else {
        const double tau = 1.0 / ((1.0 - m) * m);
        const double c = 2.0 * m - 1.0;
        variance = tau * tau * s * (1.0 + 0.5 * c * c * tau * tau * s);
      }
      // Equals ln(m / (1 - m)); m = 0.25 gives -ln 3.
      return -std::log(1.0 / m - 1.0);
    }
    case Kind::Sigmoid: {
      const double e = 1.0 / (std::exp(-v) + 1.0);
      // h is the first derivative and h * c the second, which gives h^2 s (1 + c^2 s / 2).
      const double h = scale * e * (1.0 - e);
      const double c = 1.0 - 2.0 * e;
      variance = h * h * s * (1.0 + 0.5 * c * c * s);
      return scale * e + bias;
    }
    default:
      variance = s;
      return v;
  }
}

// Transforms the column (and its variances when the variance column is not empty) in
// place; returns reference / the weighted deviation of the transformed column, or 0 when
// that deviation has no points or is below DBL_EPSILON. A reference below DBL_EPSILON
// changes nothing and comes back.
double transformColumn(Kind kind, double scale, double bias, const linalg::Vector& column,
                       const linalg::Vector& variance, const linalg::Vector& weights, double reference) {
  if (reference < DBL_EPSILON) return reference;
  const bool withVariance = variance.size != 0;
  for (int64_t i = 0; i < column.size; ++i) {
    // A vector is a view: writing through the const reference changes the caller's buffer.
    double& v = column[i];
    // Missing or infinite outputs stay as they are, and their noise becomes unknown.
    if (!std::isfinite(v)) {
      if (withVariance) variance[i] = kNaN;
      continue;
    }
    // Without variances 1.0 only satisfies forward()'s precondition; the propagated result is
    // dropped.
    const double s = withVariance ? variance[i] : 1.0;
    double propagated = 0.0;
    v = forward(kind, scale, bias, v, s, propagated);
    // A zero variance stays zero; an unusable one is unknown.
    if (withVariance) variance[i] = (std::isfinite(s) && s > 0.0) ? propagated : (s == 0.0 ? 0.0 : kNaN);
  }
  const auto deviation = calculateVectorStatistic(statistics::Std, column, weights);
  // The column is already overwritten at this point, so a caller that treats 0 as a refusal has to
  // restore it, as transform() does.
  if (deviation.second < 1 || deviation.first < DBL_EPSILON) return 0.0;
  return reference / deviation.first;
}

bool anyFinite(const linalg::Vector& v) {
  for (int64_t i = 0; i < v.size; ++i)
    if (std::isfinite(v[i])) return true;
  return false;
}

bool present(const linalg::Matrix& m) { return m.rows > 0 && m.cols > 0; }

}  // namespace

const toolbox::options::ComponentwiseAffectedVector<toolbox::options::OptionVector<double>>& outputMeanValueOption() {
  return gOutputMeanValue;
}

// Fills bias and scale of the given record and returns that same record. Every check throws before
// the assignments at the end, so a rejected record keeps its old values. An infinite or NaN limit
// counts as absent.
TP& OTW::encodeTransformationParameters(TP& record, Limits limits) {
  const bool lower = std::isfinite(limits.first), upper = std::isfinite(limits.second);
  double bias = 0.0, scale = 1.0;
  switch (record.transformation) {
    case Kind::Log:
    case Kind::Exp: {
      const bool log = record.transformation == Kind::Log;
      if (lower && upper)
        wrongArgument(log ? "The logarithmic transformation of the output is incompatible with two-sided output limits."
                          : "The exponentiation of the output is incompatible with two-sided output limits.");
      if (!lower && !upper)
        wrongArgument(log ? "The logarithmic transformation of the output requires the specification of output limits."
                          : "The exponentiation of the output requires the specification of output limits.");
      // Log subtracts the limit and Exp adds it back. A lower limit of 2 gives ln(v - 2) and
      // exp(v) + 2; an upper limit of 10 gives ln(10 - v) and 10 - exp(v).
      const double limit = lower ? limits.first : limits.second;
      bias = log ? -limit : limit;
      scale = lower ? 1.0 : -1.0;
      break;
    }
    case Kind::Logit:
    case Kind::Sigmoid: {
      const bool logit = record.transformation == Kind::Logit;
      if (!lower || !upper)
        wrongArgument(logit ? "The logit transformation of the output requires two-sided output limits."
                            : "The sigmoid transformation of the output requires two-sided output limits.");
      // Strict order keeps the width positive, as Logit divides by it.
      if (!(limits.first < limits.second))
        wrongArgument(logit ? "The logit transformation of the output requires the lower output limit to be less "
                              "than the upper one."
                            : "The sigmoid transformation of the output requires the lower output limit to be less "
                              "than the upper one.");
      // Limits 2 and 10 give Logit bias -2 and scale 0.125, so v = 4 maps to m = 0.25; Sigmoid
      // gets bias 2 and scale 8.
      bias = logit ? -limits.first : limits.first;
      scale = logit ? 1.0 / (limits.second - limits.first) : limits.second - limits.first;
      break;
    }
    default:
      break;
  }
  record.bias = bias;
  record.scale = scale;
  return record;
}

// Undoes encodeTransformationParameters(). For the one-sided kinds the sign of scale tells which
// side the limit is on; for Logit with bias -2 and scale 0.125 the upper limit is 8 + 2 = 10.
OTW::Limits OTW::transformationLimits(const TP& record) {
  switch (record.transformation) {
    case Kind::Log:
    case Kind::Exp: {
      const double a = record.transformation == Kind::Log ? -record.bias : record.bias;
      return record.scale > 0.0 ? Limits(a, kInf) : Limits(-kInf, a);
    }
    case Kind::Logit:
      return Limits(-record.bias, 1.0 / record.scale - record.bias);
    case Kind::Sigmoid:
      return Limits(record.bias, record.bias + record.scale);
    default:
      return Limits(-kInf, kInf);
  }
}

TP OTW::invertTransformationParameters(const TP& record) {
  TP inverse = record;
  switch (record.transformation) {
    case Kind::None:
      return inverse;
    case Kind::Lnp1:
      inverse.transformation = Kind::Expm1;
      return inverse;
    case Kind::Expm1:
      inverse.transformation = Kind::Lnp1;
      return inverse;
    case Kind::Log:
    case Kind::Exp:
    case Kind::Logit:
    case Kind::Sigmoid: {
      // Indexed by distance from Log, so the enumerators must stay consecutive in the order Log,
      // Exp, Logit, Sigmoid.
      static const Kind partner[] = {Kind::Exp, Kind::Log, Kind::Sigmoid, Kind::Logit};
      inverse.transformation = partner[static_cast<int>(record.transformation) - static_cast<int>(Kind::Log)];
      // Logit with bias -2 and scale 0.125 becomes Sigmoid with bias 2 and scale 8. The deviation
      // ratio is copied unchanged.
      inverse.bias = -record.bias;
      inverse.scale = 1.0 / record.scale;
      return inverse;
    }
    default:
      throwUnsupportedTransformation(record.transformation);
  }
}

void OTW::transformSampleColumn(const TP& record, const linalg::Vector& column, const linalg::Vector* noiseVariance) {
  if (record.transformation == Kind::None) return;
  if (!validKind(record.transformation)) throwUnsupportedTransformation(record.transformation);
  // Reference 1.0 gets past the early return, and the returned ratio is ignored, so a column that
  // turns out constant stays transformed here.
  transformColumn(record.transformation, record.scale, record.bias, column,
                  noiseVariance ? *noiseVariance : linalg::Vector(), linalg::Vector(), 1.0);
}

boost::optional<OTW::Transformations> OTW::transform(const Transformations& requested, const Sample& sample,
                                                     Sample& result, const Options& options) {
  // On each return of none, result equals the sample, sharing its buffers.
  result = sample;
  bool any = false;
  for (const TP& p : requested) any = any || p.transformation != Kind::None;
  // A request holding only None leaves before the size check, whatever its length.
  if (!any) return boost::none;
  const int64_t outputs = result.outputs.cols;
  if (static_cast<int64_t>(requested.size()) != outputs)
    wrongArgument("Size of the vector of transformations does not confirm size of the dataset output dimensionality: " +
                  std::to_string(requested.size()) + " != " + std::to_string(outputs));

  // The deviations of the untransformed outputs around the prescribed means, when given.
  const std::vector<double> means = gOutputMeanValue.parse(gOutputMeanValue.effectiveText(options));
  linalg::Vector mean(static_cast<int64_t>(means.size()));
  for (std::size_t i = 0; i < means.size(); ++i) mean[static_cast<int64_t>(i)] = means[i];
  const linalg::Vector& weights = sample.supplementary.weights;
  const std::unique_ptr<StdDataNormalizer> normalizer(
      StdDataNormalizer::create(sample.outputs, weights, mean, linalg::IndexVector()));
  if (normalizer->usedSize() == 0) return boost::none;
  const linalg::Vector& sigma = normalizer->deviation();

  // From here on the result's buffers are its own.
  result.outputs = result.outputs.clone();
  // The clones protect the sample from the in-place writes below and keep it available for the
  // rollback.
  const bool noise = present(result.supplementary.outputNoiseVariance);
  if (noise) result.supplementary.outputNoiseVariance = result.supplementary.outputNoiseVariance.clone();

  Transformations applied = requested;
  bool transformed = false;
  for (int64_t i = 0; i < outputs; ++i) {
    TP& p = applied[static_cast<std::size_t>(i)];
    const double s = sigma[i];
    // For an output left untransformed this is the plain deviation; a successful transformation
    // replaces it with the deviation before over the deviation after, so 5 and 2 give 2.5.
    p.deviationRatio = s;
    if (p.transformation == Kind::None) continue;
    if (!validKind(p.transformation)) throwUnsupportedTransformation(p.transformation);
    // A practically constant output is not transformed; its record is reset to the identity so
    // that it matches the data.
    if (s < DBL_EPSILON) {
      p.transformation = Kind::None;
      p.bias = 0.0;
      p.scale = 1.0;
      continue;
    }
    linalg::Vector column = result.outputs.col(i);
    linalg::Vector variance;
    if (noise) {
      variance = result.supplementary.outputNoiseVariance.col(i);
      // A noise column without a single finite value is handled as absent and keeps its contents.
      if (!anyFinite(variance)) variance = linalg::Vector();
    }
    const double ratio = transformColumn(p.transformation, p.scale, p.bias, column, variance, weights, s);
    // The transformed column has no usable spread, so record, outputs and noise are all put back
    // from the untouched sample.
    if (ratio < DBL_EPSILON) {
      p.transformation = Kind::None;
      p.bias = 0.0;
      p.scale = 1.0;
      p.deviationRatio = s;
      column.inject(sample.outputs.col(i));
      if (variance.size != 0) variance.inject(sample.supplementary.outputNoiseVariance.col(i));
      continue;
    }
    p.deviationRatio = ratio;
    transformed = true;
  }
  // The records are returned only if at least one output was really transformed; otherwise the
  // clones are dropped.
  if (transformed) return applied;
  result = sample;
  return boost::none;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
