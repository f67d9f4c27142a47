// Models split by outputs and joined again: the parts of a concatenation inside the layers of
// the whole give the whole's values output by output; joined models lift their clippings into
// one; copies for smaller exported code lose exactly the interfaces named and never write into
// the model given.

#include "tarn/common/surgery/ModelSurgery.h"

#include "tarn/common/blackbox/ComponentwiseBlackboxBasedErrorPredictor.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxBasedFunction.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxTestModels.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/common/surgery/SurgeryTestSupport.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/model/ModelTestSupport.h"

#include <gtest/gtest.h>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using LIF = LimitedInputFunction;
using Concat = HDA2::ConcatenatedFunction;

// Fills the optional index argument of the limit and ball layers where a test has nothing to list.
const linalg::IndexVector kNone;

// Varies only the output count and the factor a; b and the rest keep their defaults. Parts built
// with different a can be told apart by their values, so a swapped or lost part shows in the
// checks.
PartSettings settings(int64_t outputs, double a) {
  PartSettings s;
  s.outputs = outputs;
  s.a = a;
  return s;
}

// Three one-output parts with a = 1, 2, 3.
ModelList threeParts() { return {part<0>(settings(1, 1)), part<0>(settings(1, 2)), part<0>(settings(1, 3))}; }

// Takes ownership of the raw model that create returns. The bounds hold one entry per output,
// infinite where that output is free, and at least one must be finite, since create gives null
// when the bounds limit nothing.
Shared clipped(const Shared& inner, const linalg::Vector& lower, const linalg::Vector& upper) {
  return Shared(ClippedOutputFunction::create(inner, lower, upper));
}

// Compares exactly, with b as the reference. Where b is NaN, a must be NaN too, because NaN == NaN
// is false and EXPECT_EQ would fail on a correct result. The size check comes first since the loop
// reads b by the index of a; its ASSERT leaves this helper only, not the calling test.
void expectSameValues(const std::vector<double>& a, const std::vector<double>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(b[i]))
      EXPECT_TRUE(std::isnan(a[i])) << i;
    else
      EXPECT_EQ(a[i], b[i]) << i;
  }
}

// Chosen to fall on both sides of the layers below: x0 = 0.5 and 0.1 lie inside the box [-0.5,
// 1.5], -1.0 and 2.0 outside it, and (2.0, -1.5) is the centre of the excluded ball.
const std::vector<std::pair<double, double>> kPoints = {{0.5, 0.5}, {-1.0, 0.2}, {2.0, -1.5}, {0.1, 3.0}};

TEST(ModelSurgery, RearrangeChecksTheListAndDecomposes) {
  const Shared whole(Concat::create(threeParts()));
  // With an empty list a null model is accepted and gives an empty result; the same null with an
  // index to look up is refused below.
  EXPECT_TRUE(invasiveRearrangeApproximatorOutputs(nullptr, {}, true).empty());

  const Shared plain = part<0>(settings(3, 1));
  EXPECT_EQ(messageOf([&] { invasiveRearrangeApproximatorOutputs(nullptr, {0}, false); }),
            "NULL pointer to the approximation model is given.");
  // Index 0 is valid, so the message has to name 3, the first entry that breaks the range.
  EXPECT_EQ(messageOf([&] {
              invasiveRearrangeApproximatorOutputs(whole.get(), {0, 3}, false);
            }),
            "Approximation model output index 3 is out of valid [0, 3) bounds.");
  EXPECT_EQ(messageOf([&] { invasiveRearrangeApproximatorOutputs(whole.get(), {-1}, true); }),
            "Approximation model output index -1 is out of valid [0, 3) bounds.");
  // Index 1 is in range for three outputs, so this failure comes from the model itself: a plain
  // part cannot be split by outputs.
  EXPECT_EQ(messageOf([&] { invasiveRearrangeApproximatorOutputs(plain.get(), {1}, false); }),
            "Failed to rearrange approximation model outputs");

  // The identity list with joint set copies even a model that cannot be decomposed.
  const ModelList same = invasiveRearrangeApproximatorOutputs(plain.get(), {0, 1, 2}, true);
  ASSERT_EQ(same.size(), 1u);
  // The result must be a new object, not another holder of the model given.
  EXPECT_NE(same[0], plain);
  expectSameValues(eval(*same[0], 0.5, 2.0), eval(*plain, 0.5, 2.0));

  // Without the joint flag each list entry gives a one-output model, in list order, and an index
  // may repeat: {2, 0, 2} gives three models, for outputs 2, 0 and 2.
  const ModelList split = invasiveRearrangeApproximatorOutputs(whole.get(), {2, 0, 2}, false);
  ASSERT_EQ(split.size(), 3u);
  // With the joint flag the same pieces are joined in the order asked for, so {2, 1, 0} gives one
  // model returning f[2], f[1], f[0].
  const ModelList reversed = invasiveRearrangeApproximatorOutputs(whole.get(), {2, 1, 0}, true);
  ASSERT_EQ(reversed.size(), 1u);
  for (const auto& p : kPoints) {
    const std::vector<double> f = eval(*whole, p.first, p.second);
    EXPECT_EQ(eval(*split[0], p.first, p.second), std::vector<double>({f[2]}));
    EXPECT_EQ(eval(*split[1], p.first, p.second), std::vector<double>({f[0]}));
    EXPECT_EQ(eval(*split[2], p.first, p.second), std::vector<double>({f[2]}));
    EXPECT_EQ(eval(*reversed[0], p.first, p.second), std::vector<double>({f[2], f[1], f[0]}));
  }
}

// Puts each kind of layer over the same two-part concatenation and checks that moving the layer
// onto the parts changes no value. The first part computes outputs 0 and 1, the second output 2,
// so data kept per output, such as bounds and records, must be cut after its second entry.
TEST(ModelSurgery, CollectedPartsAnswerAsTheWholeOutputByOutput) {
  const ModelList parts = {part<0>(settings(2, 1)), part<0>(settings(1, 4))};
  const Shared whole(Concat::create(parts));
  const std::shared_ptr<model_domain::InputLimit> box(
      model_domain::InputLimit::createBox(vec({-0.5, -kInf}), vec({1.5, kInf})));
  // Outside the box this model answers NaN, so its values can only be compared through
  // expectSameValues.
  const Shared limited(LIF::create(whole, LIF::And, {box}, indices({0}), kNone));
  linalg::Matrix centre(1, 2);
  centre(0, 0) = 2.0;
  centre(0, 1) = -1.5;
  const Shared balls(
      PuncturedBallsFunction::create(PuncturedBallsFunction::Punctured, whole, centre, vec({0.3}), vec({1, 1}), kNone));
  // A rotation (0.6 * 0.6 + 0.8 * 0.8 = 1) that mixes both inputs, so a part that lost the
  // projection would be evaluated at a different point.
  linalg::Matrix rotation(2, 2);
  rotation(0, 0) = 0.6;
  rotation(0, 1) = -0.8;
  rotation(1, 0) = 0.8;
  rotation(1, 1) = 0.6;
  // The layer takes over the raw model it is given, so it gets a clone; whole stays owned by its
  // shared pointer and is used again below.
  const Shared projected(ProjectedInputFunction::create(rotation, whole->clone(), 0.0));
  OutputTransformationWrapper::Transformations records(3);
  // A different bias per output makes a record attached to the wrong output visible.
  const double biases[3] = {0.1, 0.2, 0.3};
  for (std::size_t k = 0; k < 3; ++k) {
    records[k].transformation = OutputTransformation::Lnp1;
    records[k].bias = biases[k];
  }
  const Shared transformed(OutputTransformationWrapper::create(whole->clone(), records));
  // Bounds output 1 alone, which belongs to the first part; the second part has nothing to clip.
  const Shared clip = clipped(whole, vec({-kInf, 0, -kInf}), vec({kInf, kInf, kInf}));
  // Here both parts are bounded, output 1 above by 2 and output 2 below by 1, and two layers have
  // to be moved down in the right nesting.
  const Shared clipOverLimited = clipped(limited, vec({-kInf, -kInf, 1}), vec({kInf, 2, kInf}));

  const std::vector<std::pair<const char*, Shared>> stacks = {
      {"concatenation", whole},
      {"limited", limited},
      {"balls", balls},
      {"projected", projected},
      {"transformed", transformed},
      {"clipped", clip},
      {"clipped over limited", clipOverLimited},
  };
  for (const auto& s : stacks) {
    SCOPED_TRACE(s.first);
    ModelList collected;
    ASSERT_TRUE(collectConcatenatedComponents(s.second.get(), collected));
    ASSERT_EQ(collected.size(), 2u);
    ASSERT_EQ(collected[0]->sizeF(), 2);
    ASSERT_EQ(collected[1]->sizeF(), 1);
    for (const auto& p : kPoints) {
      const std::vector<double> f = eval(*s.second, p.first, p.second);
      const std::vector<double> f0 = eval(*collected[0], p.first, p.second);
      const std::vector<double> f1 = eval(*collected[1], p.first, p.second);
      // The outputs of the parts laid end to end, two and then one, must be those of the whole.
      expectSameValues({f0[0], f0[1], f1[0]}, f);
    }
  }

  // Records 0 and 1 go with the first part, record 2 with the second.
  ModelList collected;
  // The list still has no entries from the loop, whose own list was local; the later call reuses
  // this one and finds three parts in it, not five, because each collection starts from an empty
  // list.
  ASSERT_TRUE(collectConcatenatedComponents(transformed.get(), collected));
  const auto* first = as<OutputTransformationWrapper>(collected[0]);
  const auto* second = as<OutputTransformationWrapper>(collected[1]);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->transformations().size(), 2u);
  ASSERT_EQ(second->transformations().size(), 1u);
  EXPECT_EQ(first->transformations()[1].bias, 0.2);
  EXPECT_EQ(second->transformations()[0].bias, 0.3);

  // Only the part whose outputs are bounded gets a clipping.
  const ModelList single = threeParts();
  const Shared clippedThree = clipped(Shared(Concat::create(single)), vec({-kInf, 0, -kInf}), vec({kInf, kInf, kInf}));
  ASSERT_TRUE(collectConcatenatedComponents(clippedThree.get(), collected));
  ASSERT_EQ(collected.size(), 3u);
  // Pointer comparison: a part without finite bounds comes back as the very object that was
  // concatenated, with no copy and no empty clipping around it.
  EXPECT_EQ(collected[0], single[0]);
  EXPECT_EQ(collected[2], single[2]);
  const auto* middle = as<ClippedOutputFunction>(collected[1]);
  ASSERT_TRUE(middle);
  // Entry 1 of the whole's bounds has become entry 0 of the one-output part.
  EXPECT_EQ(middle->lowerBounds()[0], 0.0);
  EXPECT_EQ(middle->upperBounds()[0], kInf);
  // The new clipping shares the original part instead of cloning it.
  EXPECT_EQ(middle->innerModel(), single[1]);
}

TEST(ModelSurgery, ComponentwiseModelsHandOutTheirComponents) {
  ComponentSettings first, second;
  first.b = 1.0;
  second.b = 2.0;
  const ModelList components = {component<kErrorComponent>(first), component<kErrorComponent>(second)};
  const Shared plain(details::ComponentwiseBlackboxBasedFunction::create(components));
  // Both kinds of componentwise model are built from the same list, so one expected result serves
  // for the two.
  const Shared predicting(details::ComponentwiseBlackboxBasedErrorPredictor::createFromComponents(components, true));
  ASSERT_TRUE(as<details::ComponentwiseBlackboxBasedErrorPredictor>(predicting));
  for (const Shared& m : {plain, predicting}) {
    ModelList collected;
    ASSERT_TRUE(collectConcatenatedComponents(m.get(), collected));
    // Equality of shared pointers is identity: the components themselves are handed out, in order,
    // and not copies with equal values.
    EXPECT_EQ(collected, components);
  }
}

TEST(ModelSurgery, CollectRefusesModelsThatAreNoConcatenation) {
  // Starts with one entry to show that a refusal also empties the list, so no stale parts are left
  // for the caller.
  ModelList list = {part<0>()};
  EXPECT_FALSE(collectConcatenatedComponents(part<0>(settings(1, 1)).get(), list));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(collectConcatenatedComponents(part<0>(settings(3, 1)).get(), list));
  // Null is refused by the return value, without an exception.
  EXPECT_FALSE(collectConcatenatedComponents(nullptr, list));
  // The limit layer is one that can be moved onto parts, but the model inside it has no parts, so
  // the stack as a whole is refused.
  const Shared limitedPlain(LIF::create(
      part<0>(settings(3, 1)), LIF::And,
      {std::shared_ptr<model_domain::InputLimit>(model_domain::InputLimit::createBox(vec({0, 0}), vec({1, 1})))},
      indices({0}), kNone));
  EXPECT_FALSE(collectConcatenatedComponents(limitedPlain.get(), list));
  // A one-output concatenation is one part already.
  const Shared one(Concat::create({part<0>(settings(1, 1))}));
  EXPECT_FALSE(collectConcatenatedComponents(one.get(), list));
}

TEST(ModelSurgery, ConcatenationLiftsTheClippingsOfItsParts) {
  const ModelList plain = threeParts();
  // None of the parts is clipped, so the result must be the bare concatenation without a clipping
  // layer on top.
  const Shared joined(concatenateComponentModels(plain));
  ASSERT_TRUE(joined);
  EXPECT_FALSE(as<ClippedOutputFunction>(joined));
  EXPECT_EQ(joined->sizeF(), 3);
  EXPECT_EQ(eval(*joined, 2.0, 1.0),
            std::vector<double>({partValue(0, 2, 1, 1), partValue(0, 2, 1, 2), partValue(0, 2, 1, 3)}));

  // Only this part is clipped, to [0, 1]. Its bounds should move to output 0 of the joined model,
  // while the two outputs of pair get infinite bounds.
  const Shared unit = clipped(part<0>(settings(1, 1)), vec({0}), vec({1}));
  const Shared pair = part<0>(settings(2, 5));
  const Shared lifted(concatenateComponentModels({unit, pair}));
  const auto* clip = as<ClippedOutputFunction>(lifted);
  ASSERT_TRUE(clip);
  EXPECT_EQ(values(clip->lowerBounds()), std::vector<double>({0, -kInf, -kInf}));
  EXPECT_EQ(values(clip->upperBounds()), std::vector<double>({1, kInf, kInf}));
  const auto* inner = dynamic_cast<const Concat*>(clip->innerModel().get());
  ASSERT_TRUE(inner);
  // The joined model holds what was inside the clipping, not the clipped part, so the bounds are
  // applied once, at the top; both models are shared with the originals.
  EXPECT_EQ(inner->components()[0], as<ClippedOutputFunction>(unit)->innerModel());
  EXPECT_EQ(inner->components()[1], pair);
  for (const auto& p : kPoints) {
    const std::vector<double> u = eval(*unit, p.first, p.second);
    const std::vector<double> v = eval(*pair, p.first, p.second);
    EXPECT_EQ(eval(*lifted, p.first, p.second), std::vector<double>({u[0], v[0], v[1]}));
  }
}

// Each row of signatures holds one class's values of the categorical inputs, here x1 alone: row 0
// selects a at x1 = 0 and row 1 selects b at x1 = 1.
TEST(ModelSurgery, ClassModelsAreClippedToTheIntersectionOfTheirRanges) {
  linalg::Matrix signatures(2, 1);
  signatures(0, 0) = 0.0;
  signatures(1, 0) = 1.0;
  const Shared a = part<0>(settings(1, 1));
  const Shared b = part<0>(settings(1, 3));
  const Shared plain(composeClassModels(indices({1}), signatures, {a, b}));
  ASSERT_TRUE(as<DiscreteClassesFunction>(plain));

  // One clipping serves all classes, so it takes the largest lower and the smallest upper bound:
  // [0, 10] and [2, 12] give [2, 10].
  const Shared composed(
      composeClassModels(indices({1}), signatures, {clipped(a, vec({0}), vec({10})), clipped(b, vec({2}), vec({12}))}));
  const auto* clip = as<ClippedOutputFunction>(composed);
  ASSERT_TRUE(clip);
  EXPECT_EQ(values(clip->lowerBounds()), std::vector<double>({2}));
  EXPECT_EQ(values(clip->upperBounds()), std::vector<double>({10}));
  ASSERT_TRUE(as<DiscreteClassesFunction>(clip->innerModel()));
  // Class 0 (x1 = 0): f = x0; class 1 (x1 = 1): f = 3 x0 + 0.5.
  EXPECT_EQ(eval(*composed, 1.0, 0.0), std::vector<double>({2.0}));
  EXPECT_EQ(eval(*composed, 5.0, 0.0), std::vector<double>({5.0}));
  EXPECT_EQ(eval(*composed, 11.0, 0.0), std::vector<double>({10.0}));
  EXPECT_EQ(eval(*composed, 1.0, 1.0), std::vector<double>({3.5}));
  // 3 * 4 + 0.5 = 12.5 is cut to 10, although the class's own upper bound was 12.
  EXPECT_EQ(eval(*composed, 4.0, 1.0), std::vector<double>({10.0}));

  // Class models of other output counts are refused before their bounds are read.
  EXPECT_THROW(
      composeClassModels(indices({1}), signatures,
                         {clipped(a, vec({0}), vec({10})), clipped(part<0>(settings(2, 1)), vec({0, 0}), vec({1, 1}))}),
      ::qv::toolbox::exception::WrongArgumentException);
}

TEST(ModelSurgery, ReducedCopiesLoseWhatTheFlagsName) {
  const Shared full = part<kSmooth | kErrors | kTunable>(settings(2, 1));
  // No flags still means a new model, with each interface checked here kept.
  const Shared copy(reduceExportedModelSize(*full, {}));
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, full);
  EXPECT_TRUE(as<SomeFunctionWithErrorPrediction>(copy));
  EXPECT_TRUE(as<StaticallySmoothableFunction>(copy));

  // Error prediction and smoothing are named and must go; the tunable parameters are not named and
  // must stay, and so must the values.
  const Shared bare(reduceExportedModelSize(*full, {StripErrorPrediction, StripSmoothing}));
  EXPECT_FALSE(as<SomeFunctionWithErrorPrediction>(bare));
  EXPECT_FALSE(as<StaticallySmoothableFunction>(bare));
  EXPECT_TRUE(as<SomeFunctionTunableParameters>(bare));
  EXPECT_EQ(eval(*bare, 0.5, 2.0), eval(*full, 0.5, 2.0));
  const Shared unpredicted(reduceExportedModelSize(*full, {StripErrorPrediction}));
  EXPECT_FALSE(as<SomeFunctionWithErrorPrediction>(unpredicted));
  EXPECT_TRUE(as<StaticallySmoothableFunction>(unpredicted));

  EXPECT_EQ(messageOf([&] { reduceExportedModelSize(*full, {static_cast<ExportedCodeReductionFlags>(8)}); }),
            "Invalid or unsupported exported code reduction flag is given.");
}

// The GP function shares its calculator with the test, so a mask written into the original would
// show up in calculator->flags. The checks on 0 prove that reduction works on a calculator of its
// own.
TEST(ModelSurgery, PrecisionMaskReachesCopiesOfTheCalculatorsOnly) {
  const auto calculator = GP::testing::makeCalculator(GP::testing::ModelRecipe{});
  const Shared gp(GP::GPFunction::create(calculator, false));
  const Shared given = clipped(gp, vec({-kInf}), vec({100.0}));
  const Shared reduced(reduceExportedModelSize(*given, {DegradeFloatingPoint, StripErrorPrediction}));
  const auto* clip = as<ClippedOutputFunction>(reduced);
  ASSERT_TRUE(clip);
  const auto* inner = as<GP::GPFunction>(clip->innerModel());
  ASSERT_TRUE(inner);
  // The mask joins the bits of both flags: DegradeFloatingPoint alone gives 1, as seen below, and
  // StripErrorPrediction adds 2.
  EXPECT_EQ(inner->calculator()->flags, 3u);
  EXPECT_EQ(calculator->flags, 0u);
  // The mask leaves the values computed here unchanged.
  EXPECT_EQ(eval(*reduced, 0.3, -1.0), eval(*given, 0.3, -1.0));

  // Inside a concatenation the component that holds a calculator is rebuilt.
  const Shared other = part<0>(settings(1, 2));
  // Only the first component leads to a calculator, and it does so through a clipping, so both
  // layers have to be passed to reach it.
  const Shared joined(Concat::create({given, other}));
  const Shared reducedJoined(reduceExportedModelSize(*joined, {DegradeFloatingPoint}));
  const auto* cat = as<Concat>(reducedJoined);
  ASSERT_TRUE(cat);
  ASSERT_TRUE(as<ClippedOutputFunction>(cat->components()[0]));
  EXPECT_EQ(as<GP::GPFunction>(as<ClippedOutputFunction>(cat->components()[0])->innerModel())->calculator()->flags, 1u);
  EXPECT_EQ(calculator->flags, 0u);
  expectSameValues(eval(*reducedJoined, 0.3, -1.0), eval(*joined, 0.3, -1.0));

  // Handed straight to a model of its own, the mask is stored in place.
  const Shared own(GP::GPFunction::create(std::make_shared<GP::GPCalculator>(*calculator), false));
  const Shared ownStack = clipped(own, vec({-kInf}), vec({100.0}));
  propagateCodeReductionFlags(ownStack.get(), 1);
  EXPECT_EQ(as<GP::GPFunction>(own)->calculator()->flags, 1u);
  EXPECT_EQ(calculator->flags, 0u);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
