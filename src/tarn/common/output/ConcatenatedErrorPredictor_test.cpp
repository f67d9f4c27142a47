// The concatenated error predictor: matching of the components' predictors, placement of
// the estimates, the fallback to a plain concatenation, the stacks and the stored forms.

#include "linalg/Exceptions.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/common/output/OutputTestModels.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
namespace ex = ::qv::toolbox::exception;
using HDA2::ConcatenatedErrorPredictor;
using HDA2::ConcatenatedFunction;
using Components = ConcatenatedFunction::Components;

// Builds the settings of one test part, where n is its output count and a scales its estimates.
// Other fields keep their defaults and are changed by the tests that need them.
PartSettings outputs(int64_t n, double a = 1.0) {
  PartSettings s;
  s.outputs = n;
  s.a = a;
  return s;
}

// Takes ownership of the raw pointer. By default a failed match raises, while passing false asks
// for the plain concatenation instead.
std::unique_ptr<SomeFunction> predicting(const Components& c, bool mustPredict = true) {
  return std::unique_ptr<SomeFunction>(ConcatenatedErrorPredictor::createWrapped(c, mustPredict));
}

// Uses unequal output counts so that a wrong offset shows up. The three components must start at
// outputs 0, 1 and 3.
TEST(ConcatenatedErrorPredictor, EstimatesLandAtTheComponentsOutputs) {
  // Output counts 1, 2, 1 with a = 1, 2, 3: estimates 0.1 a (i + 1) per local output i.
  const auto model =
      predicting({part<kErrors>(outputs(1, 1)), part<kErrors>(outputs(2, 2)), part<kErrors>(outputs(1, 3))});
  const auto& p = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*model);
  ASSERT_EQ(1u, p.size());
  const SomeErrorPredictor& e = p.getErrorPredictor(0);
  EXPECT_EQ(4, e.sizeF());
  EXPECT_EQ(2, e.sizeX());
  EXPECT_EQ("part estimate", e.info().name());
  EXPECT_TRUE(e.info().flags() & ErrorPredictorInfo::kPerOutputEstimates);
  const double x[2] = {1, 2};
  for (const GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    double v[8], g[16];
    // The stride is the length of one gradient row: two inputs when each output has a row, four
    // outputs when each input has one. Both layouts fill 8 of the 16 values.
    const int64_t ld = order == GradientFMajor ? 2 : 4;
    e.calc(x, 1, v, 2, g, ld, order);
    // The products are spelled out rather than rounded to literals such as 0.4, because the
    // comparison below is exact.
    const double expected[4] = {0.1 * 1, 0.1 * 2, 0.1 * 2 * 2, 0.1 * 3};
    // The slopes follow the local output number i + 1 and not a, which gives 1, then 1 and 2, then
    // 1. They are negative for the first input and positive for the second.
    const double slope[4] = {1, 1, 2, 1};
    for (int i = 0; i < 4; ++i) {
      // The estimates were requested with a stride of 2, so output i is found at v[2 * i]. This
      // shows that the component offset is multiplied by the stride.
      EXPECT_EQ(expected[i], v[2 * i]) << i;
      EXPECT_EQ(-slope[i], order == GradientFMajor ? g[i * ld] : g[i]) << i;
      // For output 3 the second input's slope is g[7] in both layouts, as 3 * 2 + 1 and as 4 + 3.
      // The first input's slope is g[6] in one and g[3] in the other.
      EXPECT_EQ(slope[i], order == GradientFMajor ? g[i * ld + 1] : g[ld + i]) << i;
    }
  }
  // There is one predictor, so index 1 is the first one out of range.
  EXPECT_THROW(p.getErrorPredictor(1), linalg::IndexOutOfBounds);

  // Values are those of the concatenation.
  double f[4], h[4];
  model->calc(x, 1, f, 1, nullptr, 0, GradientFMajor);
  dynamic_cast<const ConcatenatedErrorPredictor&>(*model).function()->calc(x, 1, h, 1, nullptr, 0, GradientFMajor);
  // Compares the bytes, so the wrapper must forward the calculation and not merely come close to
  // it.
  EXPECT_EQ(0, std::memcmp(f, h, sizeof f));
}

// Each list in refused breaks one rule of createPredictorsList(): a part without predictors,
// another name, two predictors against one, a differing per-output flag, and an overall estimate
// for several outputs.
TEST(ConcatenatedErrorPredictor, RefusesComponentsWhosePredictorsDiffer) {
  PartSettings renamed = outputs(1), two = outputs(1), overall = outputs(1), wide = outputs(3);
  renamed.predictorName = "other";
  two.predictors = 2;
  overall.predictorFlags = 0;
  wide.inputs = 3;
  const std::vector<Components> refused = {
      {part<0>(outputs(1)), part<kErrors>(outputs(1))},
      {part<kErrors>(outputs(1)), part<kErrors>(renamed)},
      {part<kErrors>(outputs(1)), part<kErrors>(two)},
      {part<kErrors>(outputs(1)), part<kErrors>(overall)},
      // One estimate for a component of two outputs.
      {part<kErrors>([] {
        // A single component has nothing to be compared with, so this case reaches the later
        // check, where an output count of 2 instead of 1 is refused.
        PartSettings s = outputs(2);
        s.predictorFlags = 0;
        return s;
      }())},
  };
  for (const Components& c : refused) {
    try {
      predicting(c);
      // Reached only when nothing was raised. The explicit try block is used so that the message
      // can be examined along with the type.
      ADD_FAILURE() << "no exception";
    } catch (const ex::GeneralAlgorithmError& e) {
      EXPECT_EQ("Error prediction does not supported by underlying function", ex::attachedOrEmpty<ex::TagMessage>(e));
    }
    // Without the demand the components join without error prediction.
    const auto plain = predicting(c, false);
    // The same list must still give a usable model, which shows that the fallback builds the
    // concatenation again after the failed match.
    EXPECT_TRUE(dynamic_cast<const ConcatenatedFunction*>(plain.get()));
    EXPECT_FALSE(dynamic_cast<const SomeFunctionWithErrorPrediction*>(plain.get()));
  }
  // Overall estimates of single-output components give one estimate per output.
  const auto singles = predicting({part<kErrors>(overall), part<kErrors>(overall)});
  const SomeErrorPredictor& e = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*singles).getErrorPredictor(0);
  EXPECT_EQ(2, e.sizeF());
  EXPECT_TRUE(e.info().flags() & ErrorPredictorInfo::kPerOutputEstimates);
  // Create accepts concatenations only.
  EXPECT_THROW(ConcatenatedErrorPredictor::create(std::unique_ptr<SomeFunction>(part<kErrors>()->clone())),
               ex::GeneralAlgorithmError);
}

TEST(ConcatenatedErrorPredictor, StackFollowsTheInnerConcatenation) {
  const auto bare = predicting({part<kErrors>(), part<kErrors>()});
  EXPECT_FALSE(dynamic_cast<const SomeFunctionHessian*>(bare.get()));
  EXPECT_FALSE(dynamic_cast<const StaticallySmoothableFunction*>(bare.get()));
  EXPECT_TRUE(dynamic_cast<const AlienableFunction*>(bare.get()));
  EXPECT_TRUE(dynamic_cast<const DissolvableFunction*>(bare.get()));
  EXPECT_TRUE(dynamic_cast<const SomeFunctionParameters*>(bare.get()));

  // Only the first part offers smoothing and probabilities. Smoothing must still appear on the
  // result, while probabilities must not.
  const auto full = predicting({part<kErrors | kHessian | kSmooth | kTunable | kProbabilities>(outputs(2)),
                                part<kErrors | kHessian | kTunable>()});
  EXPECT_TRUE(dynamic_cast<const SomeFunctionHessian*>(full.get()));
  EXPECT_TRUE(dynamic_cast<const StaticallySmoothableFunction*>(full.get()));
  EXPECT_TRUE(dynamic_cast<const SomeFunctionTunableParameters*>(full.get()));
  EXPECT_FALSE(dynamic_cast<const ProbabilisticFunction*>(full.get()));
  // The count covers the parameters of both parts, as the concatenation reports them.
  EXPECT_EQ(4, dynamic_cast<const SomeFunctionTunableParameters&>(*full).tunableParametersCount());

  // A smooth copy and a stripped copy keep the error prediction.
  const auto& s = dynamic_cast<const StaticallySmoothableFunction&>(*full);
  // The smooth copy passes through create(), so its predictors are matched again and its stack is
  // chosen from the smoothed concatenation.
  const std::unique_ptr<SomeFunction> smooth(s.createSmoothClone(linalg::Matrix(1, 1, 0.5), true));
  EXPECT_TRUE(dynamic_cast<const SomeFunctionWithErrorPrediction*>(smooth.get()));
  EXPECT_TRUE(dynamic_cast<const StaticallySmoothableFunction&>(*smooth).isSmoothed());
  // Stripping chooses the stack anew from a concatenation without smoothing, so the interface
  // disappears from the type itself.
  const std::unique_ptr<SomeFunction> stripped(s.stripSmoothingInterface());
  EXPECT_TRUE(dynamic_cast<const SomeFunctionWithErrorPrediction*>(stripped.get()));
  EXPECT_FALSE(dynamic_cast<const StaticallySmoothableFunction*>(stripped.get()));

  // Removing the prediction gives a concatenation of the components' error-free copies.
  const std::unique_ptr<SomeFunction> plain(
      dynamic_cast<const SomeFunctionWithErrorPrediction&>(*full).removeErrorPrediction());
  // The result must be the plain class, and the loop below makes sure that no component kept its
  // predictors.
  const auto* c = dynamic_cast<const ConcatenatedFunction*>(plain.get());
  ASSERT_TRUE(c);
  for (const auto& part : c->components())
    EXPECT_FALSE(dynamic_cast<const SomeFunctionWithErrorPrediction*>(part.get()));

  // Joint decomposition predicts; per-output parts are the components' parts.
  const auto& d = dynamic_cast<const DissolvableFunction&>(*bare);
  // The outputs are taken from two different components, and the grouped request must join their
  // parts into one model.
  const auto joint = d.decomposeModelOutputs({1, 0}, true);
  ASSERT_EQ(1u, joint.size());
  EXPECT_TRUE(dynamic_cast<const SomeFunctionWithErrorPrediction*>(joint[0].get()));
}

// Checks the exact bytes of a saved model first, then what the loader makes of the three kinds of
// inner record.
TEST(ConcatenatedErrorPredictor, StoredFormsRoundTrip) {
  const auto model = predicting({part<kErrors>(outputs(2, 1.5)), part<kErrors | kAlien>(outputs(1, 3))});
  Bytes bytes;
  model->save(writer(bytes).get());
  // The signature, then the concatenation's own record.
  Bytes inner;
  dynamic_cast<const ConcatenatedErrorPredictor&>(*model).function()->save(writer(inner).get());
  Bytes head;
  beginObjectSave(writer(head).get(), signatures::HDA2_ConcatenatedErrorPredictor_V1);
  // Equality of the whole buffer proves that nothing but the header precedes or follows the inner
  // record, so no predictor data is stored.
  EXPECT_EQ(cat({head, inner}), bytes);

  const std::unique_ptr<SomeFunction> loaded(SomeFunction::load(reader(bytes).get()));
  // Applied to dereferenced pointers, typeid compares the dynamic types, so loading must choose
  // the same wrapper stack.
  EXPECT_EQ(typeid(*model), typeid(*loaded));
  const double x[2] = {0.5, 0.25};
  // Three values suffice, as the parts have 2 and 1 outputs. The null gradients also exercise a
  // calculation of estimates alone.
  double a[3], b[3];
  dynamic_cast<const SomeFunctionWithErrorPrediction&>(*loaded).getErrorPredictor(0).calc(x, 1, a, 1, nullptr, 0,
                                                                                          GradientFMajor);
  dynamic_cast<const SomeFunctionWithErrorPrediction&>(*model).getErrorPredictor(0).calc(x, 1, b, 1, nullptr, 0,
                                                                                         GradientFMajor);
  EXPECT_EQ(0, std::memcmp(a, b, sizeof a));

  // The older signature reads alike; components without predictors load as a plain
  // concatenation.
  Bytes older;
  // The older header is written by hand because save() produces only the newer signature.
  beginObjectSave(writer(older).get(), signatures::HDA2_ConcatenatedErrorPredictor_V1Older);
  // The first part has no predictors, so the match fails while loading, and loadVersion1() must
  // return the plain concatenation instead of raising.
  const std::unique_ptr<SomeFunction> plain(ConcatenatedFunction::create({part<0>(), part<kAlien>()}));
  Bytes plainBytes;
  plain->save(writer(plainBytes).get());
  const std::unique_ptr<SomeFunction> fallback(SomeFunction::load(reader(cat({older, plainBytes})).get()));
  EXPECT_TRUE(dynamic_cast<const ConcatenatedFunction*>(fallback.get()));
  EXPECT_FALSE(dynamic_cast<const SomeFunctionWithErrorPrediction*>(fallback.get()));
  // Another model inside passes through as it is.
  Bytes other;
  // This record holds a single part and not a concatenation, so it is returned unwrapped. The part
  // keeps its own type, including its predictors.
  part<kErrors>()->save(writer(other).get());
  const std::unique_ptr<SomeFunction> passed(SomeFunction::load(reader(cat({older, other})).get()));
  EXPECT_EQ(typeid(Part<kErrors>), typeid(*passed));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
