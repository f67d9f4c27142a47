// Model surgery across output transformations: the inverse wrapping of initial models,
// stripping a requested transformation below rebuildable layers, the texts that describe
// transformations, and per-output decomposition.

#include "tarn/common/output/OutputTransformationWrapper.h"

#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/output/OutputTransformationWrapperTestModels.h"
#include "tarn/common/layers/TestVectors.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using OTW = OutputTransformationWrapper;
using TP = OTW::TransformationParameters;
using Kind = OutputTransformation;
namespace ex = ::qv::toolbox::exception;

const double kInf = std::numeric_limits<double>::infinity();

// The affine model that splits into affine models of chosen outputs.
class DissolvableAffine : public AffineModel, public DissolvableFunction {
 public:
  using AffineModel::AffineModel;
  // The clone must keep the derived type: a wrapper's clone looks for DissolvableFunction on the
  // copied inner model and would otherwise lose its decomposition layer.
  SomeFunction* clone() const override { return new DissolvableAffine(data()); }
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const override {
    std::vector<std::shared_ptr<SomeFunction>> parts;
    // Builds one plain affine model from the chosen rows, in the order given. The part is an
    // AffineModel, so it cannot be decomposed further.
    const auto part = [&](const std::vector<int64_t>& rows) {
      AffineData d;
      d.m = static_cast<int64_t>(rows.size());
      for (const int64_t r : rows) {
        const std::size_t k = static_cast<std::size_t>(r);
        d.c.push_back(data().c[k]);
        d.e.push_back(data().e[k]);
        // A and D hold two numbers for each output, one for each input, so output k owns positions
        // 2k and 2k + 1; for k = 2 these are 4 and 5.
        d.A.insert(d.A.end(), data().A.begin() + static_cast<std::ptrdiff_t>(2 * k),
                   data().A.begin() + static_cast<std::ptrdiff_t>(2 * k + 2));
        d.D.insert(d.D.end(), data().D.begin() + static_cast<std::ptrdiff_t>(2 * k),
                   data().D.begin() + static_cast<std::ptrdiff_t>(2 * k + 2));
      }
      parts.push_back(std::make_shared<AffineModel>(d));
    };
    // Grouped gives one part with all the rows; otherwise each output gets a part with a single
    // row.
    if (grouped)
      part(outputs);
    else
      for (const int64_t k : outputs) part({k});
    return parts;
  }
};

// Evaluates a model of two inputs at one point without a gradient. A failing calc is reported as a
// test failure here, so callers can compare the numbers directly.
std::vector<double> values(const SomeFunction& f, double x0, double x1) {
  const double x[2] = {x0, x1};
  std::vector<double> v(static_cast<std::size_t>(f.sizeF()));
  EXPECT_TRUE(f.calc(x, 1, v.data(), 1, nullptr, 0, GradientFMajor));
  return v;
}

// Covers the outcomes of pretransform on models without layers: cancelling, wrapping in the
// inverse, plain copying and the two rejected inputs.
TEST(OutputTransformationSurgery, PretransformUndoesOrInvertsTheTransformation) {
  const OTW::Transformations lnp1 = {record(Kind::Lnp1)};
  const auto w = wrapped(new AffineModel(affine({0.5})), lnp1);
  // The same transformation cancels: a copy of the inner model.
  const std::unique_ptr<SomeFunction> same(OTW::pretransform(w.get(), lnp1));
  EXPECT_TRUE(dynamic_cast<const AffineModel*>(same.get()) && !dynamic_cast<const OTW*>(same.get()));
  // The constant 0.5 plus 0.15 from the linear part at (0.2, 0.1) gives 0.65, the inner value with
  // no exponential applied.
  EXPECT_DOUBLE_EQ(0.5 + 0.2 - 0.05, values(*same, 0.2, 0.1)[0]);
  // Another one wraps the whole model in the inverse: T(wrapper(x)).
  const std::unique_ptr<SomeFunction> other(OTW::pretransform(w.get(), {record(Kind::Expm1)}));
  const auto* outer = dynamic_cast<const OTW*>(other.get());
  ASSERT_TRUE(outer);
  // An Expm1 request is stored as its inverse, Lnp1, because a wrapper's record names the
  // transformation that its output mapping undoes.
  EXPECT_EQ(Kind::Lnp1, outer->transformations()[0].transformation);
  // Lnp1 and Expm1 records differ, so nothing cancels and the old wrapper stays whole inside the
  // new one.
  EXPECT_TRUE(dynamic_cast<const OTW*>(outer->innerModel().get()));
  const double y = values(*w, 0.2, 0.1)[0];
  // The two mappings apply in turn: 0.65 becomes exp(0.65) - 1, about 0.916, and that becomes
  // exp(0.916) - 1, about 1.498.
  EXPECT_DOUBLE_EQ(std::copysign(std::exp(std::fabs(y)) - 1.0, y), values(*other, 0.2, 0.1)[0]);
  // A plain model with a Log record: its values in the logarithmic scale.
  const AffineModel plain(affine({6.0}));
  const std::unique_ptr<SomeFunction> logScale(OTW::pretransform(&plain, {record(Kind::Log, -5, 1)}));
  // The plain value is 6.15 and the bias of -5 leaves 1.15, whose logarithm is about 0.140.
  EXPECT_NEAR(std::log(6.0 + 0.2 - 0.05 - 5.0), values(*logScale, 0.2, 0.1)[0], 1e-15);
  // Nothing to do: a copy.
  const std::unique_ptr<SomeFunction> copy(OTW::pretransform(&plain, {record(Kind::None)}));
  EXPECT_TRUE(dynamic_cast<const AffineModel*>(copy.get()) && !dynamic_cast<const OTW*>(copy.get()));

  EXPECT_THROW(OTW::pretransform(nullptr, lnp1), ex::NullPointerException);
  // The plain model has one output, so two records must be refused before they are looked at.
  EXPECT_THROW(OTW::pretransform(&plain, {record(Kind::Lnp1), record(Kind::Lnp1)}), ex::WrongArgumentException);
}

// Puts a layer that limits both inputs to [-1, 1] on top of the model and takes ownership of the
// raw pointer.
std::shared_ptr<SomeFunction> limitedOver(SomeFunction* model) {
  const LimitedInputFunction::Limits limits = {
      std::shared_ptr<model_domain::InputLimit>(model_domain::InputLimit::createBox(vec({-1, -1}), vec({1, 1})))};
  return std::shared_ptr<SomeFunction>(LimitedInputFunction::create(
      std::shared_ptr<SomeFunction>(model), LimitedInputFunction::And, limits, ivec({0}), linalg::IndexVector()));
}

// Here the wrapper lies below a limiting layer, so both operations must open the layer, change
// what is inside and put an equal layer back.
TEST(OutputTransformationSurgery, WalksThroughRebuildableLayers) {
  const OTW::Transformations lnp1 = {record(Kind::Lnp1)};
  const auto limited = limitedOver(OTW::create(new AffineModel(affine({0.5})), lnp1));
  const std::unique_ptr<SomeFunction> pre(OTW::pretransform(limited.get(), lnp1));
  const auto* layer = dynamic_cast<const LimitedInputFunction*>(pre.get());
  ASSERT_TRUE(layer);
  // The rebuilt layer must carry the limits of the original, not just produce the same numbers
  // inside them.
  EXPECT_EQ(dynamic_cast<const LimitedInputFunction&>(*limited).limits(), layer->limits());
  EXPECT_FALSE(dynamic_cast<const OTW*>(layer->innerModel().get()));
  EXPECT_DOUBLE_EQ(0.65, values(*pre, 0.2, 0.1)[0]);
  // The first input, 3, lies outside the box, so calc has to report failure through the rebuilt
  // layer.
  const double outside[2] = {3.0, 0.0};
  double f;
  EXPECT_FALSE(pre->calc(outside, 1, &f, 1, nullptr, 0, GradientFMajor)) << "the domain is kept";

  std::vector<std::string> messages;
  const auto tell = [&](const std::string& m) { messages.push_back(m); };
  const std::unique_ptr<SomeFunction> stripped(OTW::stripTransformation(*limited, &lnp1, tell));
  ASSERT_TRUE(dynamic_cast<const LimitedInputFunction*>(stripped.get()));
  EXPECT_FALSE(dynamic_cast<const OTW*>(dynamic_cast<const LimitedInputFunction&>(*stripped).innerModel().get()));
  // A successful strip says nothing; the messages compared below therefore come from the
  // mismatches alone.
  EXPECT_TRUE(messages.empty());
  const OTW::Transformations other = {record(Kind::Log, -5, 1)};
  // The first mismatch goes through the free function, the second through the static member, and
  // both must report to the same callback.
  EXPECT_EQ(nullptr, stripOutputTransformation(*limited, &other, tell));
  EXPECT_EQ(nullptr, OTW::stripTransformation(*limited, nullptr, tell));
  EXPECT_EQ(nullptr, OTW::stripTransformation(*limited, &other, {})) << "an empty callback is not called";
  // Three calls fail but two messages are expected, since the third call had an empty callback.
  // Log appears under the name lnp1, and its bias of -5 shows up as the lower limit 5.
  const std::vector<std::string> expected = {
      "the model uses \"lnp1\" transformation, `\"lnp1\" in [5, +inf)` transformation is requested.",
      "the model uses \"lnp1\" transformation, `none` transformation is requested."};
  EXPECT_EQ(expected, messages);
}

// Without layers, the result depends on the wrapper and the request alone: no wrapper and no
// request gives a copy, no wrapper but a request gives null and one message.
TEST(OutputTransformationSurgery, StripsOnlyTheRequestedTransformation) {
  std::vector<std::string> messages;
  const auto tell = [&](const std::string& m) { messages.push_back(m); };
  const AffineModel plain(affine({1.0}));
  const std::unique_ptr<SomeFunction> copy(OTW::stripTransformation(plain, nullptr, tell));
  EXPECT_TRUE(dynamic_cast<const AffineModel*>(copy.get()));
  const OTW::Transformations log = {record(Kind::Log, -5, 1)};
  EXPECT_EQ(nullptr, OTW::stripTransformation(plain, &log, tell));
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("the model uses `none` transformation, \"lnp1\" in [5, +inf) transformation is requested.", messages[0]);
  const auto w = wrapped(new AffineModel(affine({1.0})), log);
  OTW::Transformations sameButRatio = log;
  // deviationRatio is not part of the comparison, so changing it must not prevent the strip.
  sameButRatio[0].deviationRatio = 3.0;
  const std::unique_ptr<SomeFunction> inner(OTW::stripTransformation(*w, &sameButRatio, tell));
  EXPECT_TRUE(inner && !dynamic_cast<const OTW*>(inner.get()));
}

TEST(OutputTransformationSurgery, DescribesTransformationsByNameAndLimits) {
  TP logit = record(Kind::Logit);
  // The bias and scale of this Logit record are derived from the range [0, 2], and the text below
  // must give the same range back.
  OTW::encodeTransformationParameters(logit, {0, 2});
  const OTW::Transformations two = {record(Kind::Lnp1), logit};
  // The comma before the closing bracket belongs to the expected text.
  EXPECT_EQ("[\"lnp1\", \"lnp1\" in [0, 2], ]", OTW::describeTransformations(&two));
  EXPECT_EQ("\"expm1\" in [0, 2]", OTW::describeTransformation(record(Kind::Sigmoid, 0, 2)));
  // The sign of the scale decides which side is bounded: with -1 the bias 3 is an upper limit,
  // while the positive scale in the next check gives a lower one.
  EXPECT_EQ("\"expm1\" in (-inf, 3]", OTW::describeTransformation(record(Kind::Exp, 3, -1)));
  EXPECT_EQ("\"lnp1\" in [0.5, +inf)", OTW::describeTransformation(record(Kind::Log, -0.5, 1)));
  EXPECT_EQ("none", OTW::describeTransformations(nullptr));
  const OTW::Transformations empty;
  EXPECT_EQ("none", OTW::describeTransformations(&empty));

  EXPECT_TRUE(OTW::sameTransformations({record(Kind::Log, -5, 1)}, {record(Kind::Log, -5, 1)}));
  EXPECT_FALSE(OTW::sameTransformations({record(Kind::Log, -5, 1)}, {record(Kind::Exp, -5, 1)}));
  // The records differ only in the sign of the scale, which is enough to make them different
  // transformations.
  EXPECT_FALSE(OTW::sameTransformations({record(Kind::Log, -5, 1)}, {record(Kind::Log, -5, -1)}));
  const double nan = std::nan("");
  // The bias is NaN on both sides, and NaN equals nothing, so the lists do not match.
  EXPECT_FALSE(OTW::sameTransformations({record(Kind::Log, nan, 1)}, {record(Kind::Log, nan, 1)}));
  EXPECT_EQ(std::string("any"), outputTransformationName(Kind::Any));
  // A number outside the enumeration takes the default branch and reads as none instead of
  // failing.
  EXPECT_EQ(std::string("none"), outputTransformationName(static_cast<Kind>(42)));
  (void)kInf;
}

// The three outputs have different records, so a record attached to the wrong part changes either
// its kind or its values.
TEST(OutputTransformationSurgery, DecomposesIntoPartsWithTheirOwnRecords) {
  const OTW::Transformations t = {record(Kind::Lnp1), record(Kind::None), record(Kind::Log, -5, 1)};
  const auto w = wrapped(new DissolvableAffine(affine({0.5, 1.0, 6.0})), t);
  const auto& dissolvable = dynamic_cast<const DissolvableFunction&>(*w);
  const std::vector<double> all = values(*w, 0.2, 0.1);

  // The request is out of order on purpose: with {2, 0} the position in the result and the output
  // index differ for both parts.
  const auto parts = dissolvable.decomposeModelOutputs({2, 0}, false);
  ASSERT_EQ(2u, parts.size());
  for (std::size_t j = 0; j < 2; ++j) {
    const auto* part = dynamic_cast<const OTW*>(parts[j].get());
    ASSERT_TRUE(part);
    ASSERT_EQ(1u, part->transformations().size());
  }
  EXPECT_EQ(Kind::Log, dynamic_cast<const OTW&>(*parts[0]).transformations()[0].transformation);
  EXPECT_EQ(Kind::Lnp1, dynamic_cast<const OTW&>(*parts[1]).transformations()[0].transformation);
  // Output 2 has the inner value 6.15, and its Log record maps it to exp(6.15) + 5, about 473.7;
  // the part must give the same number on its own.
  EXPECT_DOUBLE_EQ(all[2], values(*parts[0], 0.2, 0.1)[0]);
  EXPECT_DOUBLE_EQ(all[0], values(*parts[1], 0.2, 0.1)[0]);

  const auto grouped = dissolvable.decomposeModelOutputs({2, 0}, true);
  ASSERT_EQ(1u, grouped.size());
  const auto& records = dynamic_cast<const OTW&>(*grouped[0]).transformations();
  ASSERT_EQ(2u, records.size());
  // Inside the grouped part the records stand in the order of the request, Log for output 2 first.
  EXPECT_EQ(Kind::Log, records[0].transformation);
  EXPECT_EQ(Kind::Lnp1, records[1].transformation);
  // A part whose records are all none is wrapped all the same.
  const auto untransformed = dissolvable.decomposeModelOutputs({1}, false);
  EXPECT_TRUE(dynamic_cast<const OTW*>(untransformed[0].get()));

  // Three outputs have the indices 0 to 2, so 3 is the first invalid one.
  EXPECT_THROW(dissolvable.decomposeModelOutputs({3}, false), ex::WrongArgumentException);
  const auto plain = wrapped(new AffineModel(affine({1.0})), {record(Kind::Lnp1)});
  // The inner model here cannot be decomposed, so the member is called on the wrapper class itself
  // and must refuse.
  EXPECT_THROW(dynamic_cast<const OTW&>(*plain).decomposeModelOutputs({0}, false), ex::FeatureNotSupported);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
