// The output transformer: resolution of the requested kinds by the output limits, the
// checks against an initial model's transformation, the records found through the layers
// of a model, and what the transformer does with samples and models.

#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/common/output/OutputTestModels.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/transformer/OutputTransformer.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
using namespace testing;
using Kind = OutputTransformation;
using OTW = OutputTransformationWrapper;

const double kInf = std::numeric_limits<double>::infinity();

// An empty string leaves the option out of the map, so readOutputLimits sees it as unset and not
// as an empty text.
opt::OptionsMap limitsOptions(const std::string& lower, const std::string& upper) {
  opt::OptionsMap o;
  if (!lower.empty()) o["//Service/OutputLowerBound"] = opt::OptionValue(lower);
  if (!upper.empty()) o["//Service/OutputUpperBound"] = opt::OptionValue(upper);
  return o;
}

// The text "no exception" makes a missing throw show up as a failed comparison. Exceptions not
// derived from boost::exception are not caught here and fail the test.
template <class F>
std::string messageOf(F&& f) {
  try {
    f();
  } catch (const boost::exception& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "no exception";
}

// A model whose outputs carry the transformations of the records.
std::shared_ptr<SomeFunction> transformed(int64_t outputs, const OTW::Transformations& records) {
  PartSettings s;
  s.outputs = outputs;
  return std::shared_ptr<SomeFunction>(OTW::create(new Part<0>(s), records));
}

// Encoding fills bias and scale from the limits, which the checks later decode and compare. The
// default open interval suits kinds without limits, such as Lnp1 and None.
OTW::TransformationParameters record(Kind kind, OTW::Limits limits = {-kInf, kInf}) {
  OTW::TransformationParameters r;
  r.transformation = kind;
  return OTW::encodeTransformationParameters(r, limits);
}

TEST(OutputTransformer, NamesResolutionAndLimitTexts) {
  EXPECT_EQ(Kind::Lnp1, resolveTransformation({-kInf, kInf}, Kind::Lnp1));
  EXPECT_EQ(Kind::Log, resolveTransformation({0, kInf}, Kind::Lnp1));
  EXPECT_EQ(Kind::Logit, resolveTransformation({0, 1}, Kind::Lnp1));
  // One finite limit on either side is enough for the single-bound form; here it is the upper one.
  EXPECT_EQ(Kind::Exp, resolveTransformation({-kInf, 2}, Kind::Expm1));
  EXPECT_EQ(Kind::Auto, resolveTransformation({0, 1}, Kind::Auto));
  EXPECT_EQ("lnp1 (single bound)", transformationDescription(Kind::Log));
  EXPECT_EQ("expm1 (bounded)", transformationDescription(Kind::Sigmoid));
  EXPECT_EQ("any", transformationDescription(Kind::Any));
  // NaN on the upper side and positive infinity on the lower side show that the side, not the
  // value, picks the sign.
  EXPECT_EQ("+inf", formatLimit(std::nan(""), true));
  EXPECT_EQ("-inf", formatLimit(kInf, false));
  EXPECT_EQ("10.000001", formatLimit(10.000001, true));

  const OutputLimits unset = readOutputLimits(2, {});
  EXPECT_EQ(OutputLimits({{-kInf, kInf}, {-kInf, kInf}}), unset);
  // The scalar 0 spreads over both outputs, while the vector gives one upper limit per output.
  EXPECT_EQ(OutputLimits({{0, 1}, {0, kInf}}), readOutputLimits(2, limitsOptions("0", "[1, inf]")));
  // Both vectors have a wrong length; the lower one is checked first and decides the message.
  EXPECT_EQ("Invalid length of the lower limits of outputs: 3 (2 expected)",
            messageOf([] { readOutputLimits(2, limitsOptions("[0, 0, 0]", "[1, 2, 3, 4]")); }));
  EXPECT_EQ("Invalid length of the upper limits of outputs: 1 (2 expected)",
            messageOf([] { readOutputLimits(2, limitsOptions("", "[1]")); }));
}

// The limits pair up by position as (-inf, inf), (0, inf), (0, 1) and (-inf, inf). The three Lnp1
// requests therefore become Lnp1, Log and Logit, and Any becomes None because there is no initial
// model.
TEST(OutputTransformer, CreateWithoutSampleResolvesAndEncodes) {
  const std::unique_ptr<OutputTransformer> t(
      OutputTransformer::create({Kind::Lnp1, Kind::Lnp1, Kind::Lnp1, Kind::Any}, nullptr, nullptr,
                                limitsOptions("[-inf, 0, 0, -inf]", "[inf, inf, 1, inf]"), nullptr, nullptr));
  EXPECT_EQ(std::vector<Kind>({Kind::Lnp1, Kind::Log, Kind::Logit, Kind::None}), t->transformations());
  EXPECT_EQ(0, t->transformedSample().inputs.rows);
  EXPECT_EQ("Selection of the output transformation requires dataset.",
            messageOf([] { OutputTransformer::create({Kind::Auto}, nullptr, nullptr, {}, nullptr, nullptr); }));

  // Nothing transformed: the model itself, clones, the sample unchanged.
  const std::unique_ptr<OutputTransformer> none(
      OutputTransformer::create({Kind::None, Kind::Any}, nullptr, nullptr, {}, nullptr, nullptr));
  // Two kinds were requested but one comes back: without records the list is sized from the output
  // columns of the empty sample, with a minimum of one.
  EXPECT_EQ(std::vector<Kind>({Kind::None}), none->transformations());
  Part<0> model;
  // wrapModel returns the address of a local object here, so the result must not go into an owning
  // pointer, while the clone below must.
  EXPECT_EQ(&model, none->wrapModel(&model));
  const std::unique_ptr<SomeFunction> copy(none->pretransformInitialModel(&model));
  EXPECT_NE(&model, copy.get());
  EXPECT_EQ(nullptr, none->pretransformInitialModel(nullptr));

  Sample s;
  s.inputs = testing::mat(2, 1, {1, 2});
  s.outputs = testing::mat(2, 2, {3, 4, 5, 6});
  const std::unique_ptr<OutputTransformer> plain(
      OutputTransformer::create({Kind::None, Kind::None}, &s, nullptr, {}, nullptr, nullptr));
  EXPECT_EQ(s.outputs.data, plain->transformedSample().outputs.data);
  EXPECT_EQ(std::vector<Kind>({Kind::None, Kind::None}), plain->transformations());
}

TEST(OutputTransformer, CreateWithSampleTransformsTheOutputs) {
  Sample s;
  s.inputs = testing::mat(3, 1, {1, 2, 3});
  s.outputs = testing::mat(3, 1, {0, 1, 10});
  RecordingLog log;
  // Lnp1 is explicit and no limits are set, so it stays plain and select has nothing to report.
  // The log then holds just the line about transforming.
  const std::unique_ptr<OutputTransformer> t(OutputTransformer::create({Kind::Lnp1}, &s, nullptr, {}, &log, nullptr));
  ASSERT_EQ(std::vector<Kind>({Kind::Lnp1}), t->transformations());
  // The third output is 10, and the plain form gives ln(1 + 10).
  EXPECT_EQ(std::log(11.0), t->transformedSample().outputs(2, 0));
  EXPECT_EQ(std::vector<std::string>({"Transforming output part of the training dataset..."}), log.lines);
  // Models trained on the transformed outputs answer in the caller's units.
  const std::unique_ptr<SomeFunction> wrapped(t->wrapModel(new Part<0>()));
  EXPECT_TRUE(dynamic_cast<const OTW*>(wrapped.get()));
}

TEST(OutputTransformer, InitialModelTransformationMustFitTheRequests) {
  const auto bounded = transformed(1, {record(Kind::Logit, {0, 10})});
  // Auto and the empty name keep the initial model's kind; a close limit is accepted.
  for (const Kind k : {Kind::Auto, Kind::Any, Kind::Lnp1}) {
    // The upper limits differ by 1e-6, while the tolerance is about 1.19e-7 times 10, or 1.19e-6.
    // Lnp1 passes the kind check because two finite limits resolve it to Logit.
    const auto records = preprocessInitialModelTransform({k}, bounded.get(), {{0, 10.000001}});
    EXPECT_EQ(Kind::Logit, records[0].transformation);
  }
  // Auto accepts the model's kind, so the check goes on to the limits, where a difference of 1 is
  // far above the tolerance.
  EXPECT_EQ(
      "The initial model has incompatible output limits of 'lnp1' transformation: [0.000000, 10.000000] is "
      "incompatible with [0.000000, 11.000000]",
      messageOf([&] {
        preprocessInitialModelTransform({Kind::Auto}, bounded.get(), {{0, 11}});
      }));
  // None is not changed by the limits, so neither the request nor its resolved form equals the
  // model's Logit.
  EXPECT_EQ("The initial model has incompatible output transformation: lnp1 (bounded) (none proposed)", messageOf([&] {
              preprocessInitialModelTransform({Kind::None}, bounded.get(), {{0, 10}});
            }));
  // The output size is checked before kinds and limits are compared.
  EXPECT_EQ("The initial model given has invalid output size: 1 (2 expected)", messageOf([&] {
              preprocessInitialModelTransform({Kind::Auto, Kind::Auto}, bounded.get(), {{0, 1}, {0, 1}});
            }));

  // Without a sample the records follow the initial model, encoded anew from the limits.
  const std::unique_ptr<OutputTransformer> t(
      OutputTransformer::create({Kind::Auto}, nullptr, bounded.get(), limitsOptions("0", "10"), nullptr, nullptr));
  EXPECT_EQ(std::vector<Kind>({Kind::Logit}), t->transformations());
  // A single-bound initial kind with no limits given: the explicit interval error.
  const auto single = transformed(1, {record(Kind::Log, {0, kInf})});
  // With 60 points and one input the sample is above the minimum of 50, and its outputs are
  // constant, but neither rule is reached: the Log kind inherited from the model is checked
  // against the open limits first and raises.
  Sample s;
  s.inputs = linalg::Matrix(60, 1, 1.0);
  s.outputs = linalg::Matrix(60, 1, 2.0);
  EXPECT_EQ(
      "An explicit specification of a logarithmic output transformation requires an explicit specification of a "
      "half-open response interval.",
      messageOf([&] { OutputTransformer::select({Kind::Auto}, s, single.get(), {}, nullptr, nullptr); }));
}

TEST(OutputTransformer, RecordsAreFoundThroughTheLayers) {
  const auto lnp1 = transformed(2, {record(Kind::Lnp1), record(Kind::None)});
  const auto log = transformed(1, {record(Kind::Log, {0, kInf})});
  const std::shared_ptr<SomeFunction> clipped(ClippedOutputFunction::create(lnp1, testing::vec({0, 0}), {}));
  const std::unique_ptr<SomeFunction> joined(HDA2::ConcatenatedFunction::create({clipped, log, part<0>()}));
  const auto records = collectTransformationParameters(joined.get());
  // The clipped model gives two records, the Log model one and the plain part one default record,
  // in the order of the components.
  ASSERT_EQ(4u, records.size());
  EXPECT_EQ(Kind::Lnp1, records[0].transformation);
  EXPECT_EQ(Kind::None, records[1].transformation);
  EXPECT_EQ(Kind::Log, records[2].transformation);
  EXPECT_EQ(Kind::None, records[3].transformation);
  EXPECT_TRUE(collectTransformationParameters(nullptr).empty());

  // Class models: one record per output, kept where the classes agree and none where
  // they differ.
  const auto classA = transformed(2, {record(Kind::Lnp1), record(Kind::Lnp1)});
  const auto classB = transformed(2, {record(Kind::Lnp1), record(Kind::None)});
  const std::unique_ptr<SomeFunction> classes(DiscreteClassesFunction::create(
      DiscreteClassesFunction::AllInputs, testing::ivec({1}), testing::mat(2, 1, {0, 1}), {classA, classB}));
  // Output 0 is Lnp1 in both classes and is kept. Output 1 is Lnp1 in one and None in the other,
  // so the merge gives None.
  const auto perOutput = collectTransformationParameters(classes.get());
  ASSERT_EQ(2u, perOutput.size());
  EXPECT_EQ(Kind::Lnp1, perOutput[0].transformation);
  EXPECT_EQ(Kind::None, perOutput[1].transformation);
  // Auto takes over the merged kind, and open limits skip the comparison of limits.
  EXPECT_EQ(Kind::Lnp1,
            preprocessInitialModelTransform({Kind::Auto, Kind::Auto}, classes.get(), {{-kInf, kInf}, {-kInf, kInf}})[0]
                .transformation);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
