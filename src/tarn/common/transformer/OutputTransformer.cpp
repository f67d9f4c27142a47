/*
 * Decides which transformation each output gets, applies it to the training sample, and converts
 * models between the caller's units and the transformed space. create reads the output limits
 * first, takes the kinds from preprocessInitialModelTransform when there is no sample and from
 * select when there is one, and then encodes the limits into one record per output. The resulting
 * object keeps the prepared sample and the records, and its model methods work from those same
 * records. Absent records mean that nothing is transformed, so wrapModel hands back the model it
 * was given.
 */
#include "tarn/common/transformer/OutputTransformer.h"

#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/common/output/OutputBoundOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
using Kind = OutputTransformation;
using OTW = OutputTransformationWrapper;
using Records = OutputTransformer::Records;

namespace {

bool finite(double v) { return std::isfinite(v); }

// The kinds whose bias and scale are compared and decoded as output limits; plain Lnp1 and Expm1
// stay out.
bool boundedKind(Kind k) { return k == Kind::Log || k == Kind::Exp || k == Kind::Logit || k == Kind::Sigmoid; }

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// The option value under name, if any (names compare without regard to letter case).
const opt::OptionValue* lookup(const opt::OptionsMap& options, const char* name) {
  const auto it = options.find(name);
  // The pointer refers into options, so it is valid only while that entry stays in the map.
  return it == options.end() ? nullptr : &it->second;
}

class OutputTransformerImpl : public OutputTransformer {
 public:
  OutputTransformerImpl(Sample sample, boost::optional<Records> records)
      : sample_(std::move(sample)), records_(std::move(records)) {
    if (records_) {
      for (const auto& r : *records_) kinds_.push_back(r.transformation);
    } else {
      // Without records each output is listed as None. A default sample has no output columns, so
      // the minimum of 1 gives a single None then, however many kinds were requested.
      kinds_.assign(static_cast<std::size_t>(std::max<int64_t>(sample_.outputs.cols, 1)), Kind::None);
    }
  }

  const Sample& transformedSample() const override { return sample_; }
  const Kinds& transformations() const override { return kinds_; }
  SomeFunction* wrapModel(SomeFunction* model) const override {
    // With no records the result is the argument itself, so a caller must not delete both
    // pointers.
    return records_ ? OTW::create(model, *records_) : model;
  }
  SomeFunction* unwrapInitialModel(const SomeFunction* model,
                                   const std::function<void(const std::string&)>& report) const override {
    if (!model) return nullptr;
    return stripOutputTransformation(*model, records_ ? &*records_ : nullptr, report);
  }
  SomeFunction* pretransformInitialModel(const SomeFunction* model) const override {
    if (!model) return nullptr;
    // The clone gives the caller a separate object to own even when nothing is transformed, unlike
    // wrapModel.
    return records_ ? OTW::pretransform(model, *records_) : model->clone();
  }

 private:
  Sample sample_;
  boost::optional<Records> records_;
  Kinds kinds_;
};

// Records of several parts of the same outputs joined into one record per output: the
// first part's, or the kind none where the parts disagree.
void mergeRecord(OTW::TransformationParameters& into, const OTW::TransformationParameters& other) {
  // Once a record is None it stays None, so the order of the parts does not matter. The bounded
  // kinds must also match exactly in bias and scale, because two Log records with different limits
  // are different transformations.
  if (into.transformation != other.transformation ||
      (boundedKind(into.transformation) && (into.bias != other.bias || into.scale != other.scale)))
    into.transformation = Kind::None;
}

}  // namespace

vex::qx::ILog::ELogLevel transformerLogLevel(const opt::OptionsMap& options) {
  return encoding_options::trainingLogLevel().readAndValidate(options);
}

double transformerGoalError(const opt::OptionsMap& options) {
  const opt::OptionValue* v = lookup(options, "/HDA/GoalError");
  return v ? opt::valueAs<double>(*v) : 1e-6;
}

// The number of finite limits picks the form. For Lnp1, (-inf, inf) keeps Lnp1, (0, inf) gives Log
// and (0, 1) gives Logit; Expm1 becomes Expm1, Exp or Sigmoid in the same way. Other kinds pass
// unchanged, so an explicit Log is not checked against the limits here.
OutputTransformation resolveTransformation(std::pair<double, double> limits, OutputTransformation kind) {
  const int count = (finite(limits.first) ? 1 : 0) + (finite(limits.second) ? 1 : 0);
  if (kind == Kind::Lnp1) return count == 2 ? Kind::Logit : count == 1 ? Kind::Log : Kind::Lnp1;
  if (kind == Kind::Expm1) return count == 2 ? Kind::Sigmoid : count == 1 ? Kind::Exp : Kind::Expm1;
  return kind;
}

std::string transformationName(OutputTransformation kind) { return outputTransformationName(kind); }

// Log and Logit both have the name lnp1, so the suffix is what tells them apart in error messages.
std::string transformationDescription(OutputTransformation kind) {
  const std::string name = transformationName(kind);
  if (kind == Kind::Log || kind == Kind::Exp) return name + " (single bound)";
  if (kind == Kind::Logit || kind == Kind::Sigmoid) return name + " (bounded)";
  return name;
}

std::string formatLimit(double value, bool upperSide) {
  // The side alone picks the text for a value that is not finite: positive infinity or NaN on the
  // lower side prints as -inf.
  if (!finite(value)) return upperSide ? "+inf" : "-inf";
  return qv::toolbox::text::formatF(value);
}

OutputLimits readOutputLimits(int64_t outputs, const opt::OptionsMap& options) {
  const PerOutputBoundOption& lowerOption = outputLowerBoundOption();
  const PerOutputBoundOption& upperOption = outputUpperBoundOption();
  const auto lower = lowerOption.parse(lowerOption.effectiveText(options));
  const auto upper = upperOption.parse(upperOption.effectiveText(options));
  const auto checkLength = [outputs](const opt::VectorWithDefault<double>& v, const char* format) {
    if (v.values && static_cast<int64_t>(v.values->size()) != outputs)
      QV_THROW(ex::WrongOptionException()
               << ex::ErrMessage((qv::toolbox::text::classicFormat(format) % v.values->size() % outputs).str()));
  };
  checkLength(lower, "Invalid length of the lower limits of outputs: %1% (%2% expected)");
  checkLength(upper, "Invalid length of the upper limits of outputs: %1% (%2% expected)");
  OutputLimits limits;
  limits.reserve(static_cast<std::size_t>(std::max<int64_t>(outputs, 0)));
  for (int64_t i = 0; i < outputs; ++i) {
    // A scalar applies to every output, and an unset option leaves that side open. With lower 0
    // and upper [1, inf], two outputs get (0, 1) and (0, inf).
    const auto element = [i](const opt::VectorWithDefault<double>& v, double none) {
      if (v.values) return (*v.values)[static_cast<std::size_t>(i)];
      return v.scalar ? *v.scalar : none;
    };
    limits.emplace_back(element(lower, -INFINITY), element(upper, INFINITY));
  }
  return limits;
}

Records collectTransformationParameters(const SomeFunction* model) {
  if (!model) return {};
  // The outermost wrapper ends the search; the model inside it is not looked at.
  if (const auto* w = dynamic_cast<const OTW*>(model)) return w->transformations();
  // Components are appended in order, so record i belongs to output i of the concatenation: parts
  // with 2, 1 and 1 outputs give 4 records.
  const auto joined = [](const HDA2::ConcatenatedFunction::Components& components) {
    Records records;
    for (const auto& c : components) {
      const Records part = collectTransformationParameters(c.get());
      records.insert(records.end(), part.begin(), part.end());
    }
    return records;
  };
  if (const auto* p = dynamic_cast<const HDA2::ConcatenatedErrorPredictor*>(model))
    return joined(p->function()->components());
  if (const auto* c = dynamic_cast<const HDA2::ConcatenatedFunction*>(model)) return joined(c->components());
  if (const auto* l = dynamic_cast<const LimitedInputFunction*>(model))
    return collectTransformationParameters(l->innerModel().get());
  if (const auto* b = dynamic_cast<const PuncturedBallsFunction*>(model))
    return collectTransformationParameters(b->innerModel().get());
  if (const auto* c = dynamic_cast<const ClippedOutputFunction*>(model))
    return collectTransformationParameters(c->innerModel().get());
  if (const auto* d = dynamic_cast<const DiscreteClassesFunction*>(model)) {
    // One record per output: the class models' records agree or give none.
    Records records;
    for (const auto& classModel : d->classModels()) {
      const Records part = collectTransformationParameters(classModel.get());
      if (records.empty()) {
        records = part;
        continue;
      }
      for (std::size_t i = 0; i < records.size() && i < part.size(); ++i) mergeRecord(records[i], part[i]);
    }
    // Keeps one record per output even if the class models gave fewer; the added ones are default
    // records.
    records.resize(static_cast<std::size_t>(model->sizeF()));
    return records;
  }
  if (const auto* p = dynamic_cast<const ProjectedInputFunction*>(model))
    return collectTransformationParameters(p->innerModel().get());
  return Records(static_cast<std::size_t>(model->sizeF()));
}

// With an initial model the returned kinds are the model's own, so a request acts as a check and
// not as a choice. A wrong output count, kind or limit raises WrongArgumentException. limits needs
// one pair per request, since at raises on a shorter list.
Records preprocessInitialModelTransform(const OutputTransformer::Kinds& requested, const SomeFunction* initialModel,
                                        const OutputLimits& limits) {
  if (!initialModel) {
    Records records(requested.size());
    // Any becomes None because there is no model to inherit a kind from. Auto passes through
    // resolveTransformation unchanged and is left for the caller to settle.
    for (std::size_t i = 0; i < requested.size(); ++i)
      records[i].transformation =
          requested[i] == Kind::Any ? Kind::None : resolveTransformation(limits.at(i), requested[i]);
    return records;
  }
  if (initialModel->sizeF() != static_cast<int64_t>(requested.size()))
    wrongArgument(
        (qv::toolbox::text::classicFormat("The initial model given has invalid output size: %1% (%2% expected)") %
         initialModel->sizeF() % requested.size())
            .str());
  Records records = collectTransformationParameters(initialModel);
  records.resize(requested.size());
  for (std::size_t i = 0; i < requested.size(); ++i) {
    const Kind k = requested[i];
    const Kind m = records[i].transformation;
    const std::pair<double, double> limit = limits.at(i);
    const Kind resolved = resolveTransformation(limit, k);
    // Auto and Any accept whatever the model has. Otherwise its kind may equal the request or the
    // form that the limits give it: Lnp1 with limits (0, 10) accepts a model of kind Lnp1 or
    // Logit.
    if (k != Kind::Auto && k != Kind::Any && m != k && m != resolved)
      wrongArgument((qv::toolbox::text::classicFormat(
                         "The initial model has incompatible output transformation: %1% (%2% proposed)") %
                     transformationDescription(m) % transformationDescription(resolved))
                        .str());
    if (!finite(limit.first) && !finite(limit.second)) continue;
    if (!boundedKind(m)) continue;
    const OTW::Limits own = OTW::decodeTransformationParameters(records[i]);
    // A side that is infinite in either interval is not compared. The tolerance is relative,
    // 2^-23: 10 and 10.000001 differ by 1e-6, under the allowed 1.19e-6, while 10 and 11 are a
    // mismatch.
    const auto mismatch = [](double a, double b) {
      return finite(a) && finite(b) && a != b &&
             std::fabs(a - b) > 1.1920928955078125e-07 * std::max(std::fabs(a), std::fabs(b));
    };
    if (mismatch(own.first, limit.first) || mismatch(own.second, limit.second))
      wrongArgument((qv::toolbox::text::classicFormat(
                         "The initial model has incompatible output limits of '%1%' transformation: [%2%, "
                         "%3%] is incompatible with [%4%, %5%]") %
                     transformationName(m) % formatLimit(own.first, false) % formatLimit(own.second, true) %
                     formatLimit(limit.first, false) % formatLimit(limit.second, true))
                        .str());
  }
  return records;
}

OutputTransformer* OutputTransformer::create(const Kinds& requested, const Sample* sample,
                                             const SomeFunction* initialModel, const opt::OptionsMap& options,
                                             vex::qx::ILog* log, vex::qx::IProgress* progress) {
  // Read before other work, so an invalid logging level raises even when log is null.
  const vex::qx::ILog::ELogLevel level = transformerLogLevel(options);
  const int64_t n = sample ? sample->outputs.cols : static_cast<int64_t>(requested.size());
  const OutputLimits limits = readOutputLimits(n, options);
  Records records;
  if (!sample) {
    records = preprocessInitialModelTransform(requested, initialModel, limits);
    for (std::size_t i = 0; i < records.size(); ++i) {
      // Auto is left here when there is no initial model whose kind could replace it.
      if (records[i].transformation == Kind::Auto)
        wrongArgument("Selection of the output transformation requires dataset.");
      OTW::encodeTransformationParameters(records[i], limits.at(i));
    }
  } else {
    // select reads the same limits again, so its kinds fit the ones encoded below. An empty sample
    // gives an empty list, which then counts as nothing to transform.
    const Kinds kinds = select(requested, *sample, initialModel, options, log, progress);
    records.resize(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      records[i].transformation = kinds[i];
      OTW::encodeTransformationParameters(records[i], limits.at(i));
    }
  }
  const bool nothing = std::all_of(records.begin(), records.end(), [](const OTW::TransformationParameters& r) {
    return r.transformation == Kind::None || r.transformation == Kind::Any;
  });
  if (nothing) return new OutputTransformerImpl(sample ? *sample : Sample(), boost::none);
  if (!sample) return new OutputTransformerImpl(Sample(), records);
  if (log) log->log(level, "Transforming output part of the training dataset...");
  Sample transformed;
  // The returned records, not the ones passed in, are used for models from here on; if they are
  // absent, the object acts as untransformed.
  boost::optional<Records> applied = OTW::transform(records, *sample, transformed, options);
  return new OutputTransformerImpl(std::move(transformed), std::move(applied));
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
