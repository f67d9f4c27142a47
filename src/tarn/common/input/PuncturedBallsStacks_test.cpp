// The wrapper stacks over the punctured-balls function: exactly the inner model's
// interfaces, forwarding through the class, the copies that follow their new inner
// models, shared domain data and destruction through every deleting base.

#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <set>
#include <typeindex>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using PBF = PuncturedBallsFunction;
namespace ex = ::qv::toolbox::exception;

// Balls of radius 1 sit around (0, 0, 0) and (5, 5, 5), with unit weights and no categorical
// inputs. The point (3, 1, 2) used by the tests lies sqrt(14) and sqrt(29) away, so it is in the
// punctured domain, while (0, 0, 0) is a centre and is not. The caller owns the raw pointer.
PBF* wrap(const std::shared_ptr<SomeFunction>& inner) {
  return PBF::create(PBF::Punctured, inner, mat(2, 3, {0, 0, 0, 5, 5, 5}), vec({1, 1}), vec({1, 1, 1}),
                     linalg::IndexVector());
}

// Rebuilds the capability bits by casting across to each optional interface, so the result
// compares directly with the Caps of the inner fake model.
unsigned layersOf(const SomeFunction* f) {
  unsigned caps = 0;
  if (dynamic_cast<const StaticallySmoothableFunction*>(f)) caps |= kSmooth;
  if (dynamic_cast<const SomeFunctionHessian*>(f)) caps |= kHessian;
  if (dynamic_cast<const SomeFunctionWithErrorPrediction*>(f)) caps |= kErrors;
  if (dynamic_cast<const SomeFunctionTunableParameters*>(f)) caps |= kTunable;
  if (dynamic_cast<const AlienableFunction*>(f)) caps |= kAlien;
  if (dynamic_cast<const DissolvableFunction*>(f)) caps |= kDissolve;
  if (dynamic_cast<const ProbabilisticFunction*>(f)) caps |= kProbabilities;
  return caps;
}

TEST(PuncturedBallsStacks, EveryCombinationGetsItsOwnLayers) {
  // Seven capability bits run from 0 to 127, so 128 distinct dynamic types mean that no two
  // combinations share a class.
  std::set<std::type_index> types;
  for (unsigned caps = 0; caps <= kAll; ++caps) {
    std::shared_ptr<SomeFunction> inner(makeFakeModel(caps, {2.0, 3.0}));
    const std::unique_ptr<SomeFunction> f(wrap(inner));
    EXPECT_EQ(caps, layersOf(f.get())) << caps;
    EXPECT_NE(nullptr, dynamic_cast<const GeneralSomeFunctionParameters*>(f.get()));
    types.insert(typeid(*f));
  }
  EXPECT_EQ(128u, types.size());

  // Pins the nesting order: smoothing sits directly on the class and probabilities are outermost.
  // An inner model with no capability must get the bare class.
  const std::unique_ptr<SomeFunction> full(wrap(std::make_shared<FakeModel<kAll>>()));
  using Full = ProbabilisticFunctionWrapper<DissolvableFunctionWrapper<
      AlienableFunctionWrapper<SomeFunctionTunableParametersWrapper<SomeFunctionWithSingleErrorPredictorWrapper<
          SomeFunctionHessianWrapper<StaticallySmoothableFunctionWrapper<PBF>>>>>>>;
  EXPECT_EQ(typeid(Full), typeid(*full));
  const std::unique_ptr<SomeFunction> bare(wrap(std::make_shared<FakeModel<0>>()));
  EXPECT_EQ(typeid(PBF), typeid(*bare));

  // No predictor, or two: no error-prediction layer.
  for (const uint64_t predictors : {0u, 2u}) {
    FakeSettings s;
    s.predictors = predictors;
    // The fake still implements the error-prediction interface here, so the layer must depend on
    // the number of predictors and not on the cast alone; the other six layers stay.
    const std::unique_ptr<SomeFunction> f(wrap(std::make_shared<FakeModel<kAll>>(std::make_shared<FakeLog>(), s)));
    EXPECT_EQ(kAll & ~static_cast<unsigned>(kErrors), layersOf(f.get()));
  }
}

TEST(PuncturedBallsStacks, LayersForwardThroughTheClass) {
  auto log = std::make_shared<FakeLog>();
  auto inner = std::make_shared<FakeModel<kAll>>(log);
  const std::unique_ptr<SomeFunction> f(wrap(inner));
  const double in[] = {3, 1, 2}, out[] = {0, 0, 0};

  const auto& errors = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*f);
  EXPECT_EQ(1u, errors.size());
  EXPECT_EQ(&errors.getErrorPredictor(0), &errors.getErrorPredictor(5));
  const SomeErrorPredictor& predictor = errors.getErrorPredictor(0);
  EXPECT_EQ(2, predictor.sizeF());
  EXPECT_EQ("fake predictor", predictor.info().name());
  double e[2];
  predictor.calc(in, 1, e, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(0.5, e[0]);
  EXPECT_EQ(1.0, e[1]);
  // Outside the domain both estimates become NaN without the inner predictor being asked, so its
  // call count stays at the 1 left by the call before.
  predictor.calc(out, 1, e, 1, nullptr, 0, GradientFMajor);
  EXPECT_TRUE(std::isnan(e[0]) && std::isnan(e[1]));
  EXPECT_EQ(1, log->predictorCalls);

  FakeSettings single;
  single.predictorFlags = 0;
  const std::unique_ptr<SomeFunction> one(wrap(std::make_shared<FakeModel<kErrors>>(log, single)));
  EXPECT_EQ(1, dynamic_cast<const SomeFunctionWithErrorPrediction&>(*one).getErrorPredictor(0).sizeF());

  const auto& probabilities = dynamic_cast<const ProbabilisticFunction&>(*f);
  // Output o has o + 2 classes, so 2 + 3 = 5 entries hold both outputs. The two overloads must
  // arrive at the inner model as different slots, 4 without an output index and 3 with one.
  double p[5];
  probabilities.estimateProbabilities(in, 1, p, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(4, log->lastProbabilitySlot);
  probabilities.estimateProbabilities(1, in, 1, p, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(3, log->lastProbabilitySlot);
  EXPECT_EQ(1, log->lastProbabilityOutput);
  EXPECT_EQ(3, probabilities.sizeP(1));
  EXPECT_EQ(5, probabilities.totalSizeP());

  // Two outputs of 3 x 3 entries, with blocks 9 apart and rows 3 apart: h[9 + 3 + 2] is block 1,
  // row 1, column 2, hence 100 + 10 + 2 = 112.
  double h[18];
  dynamic_cast<const SomeFunctionHessian&>(*f).calculateHessian(HessianCalculationMode{}, in, 1, h, 9, 3);
  EXPECT_EQ(112.0, h[9 + 3 + 2]);
  EXPECT_EQ(5, dynamic_cast<const SomeFunctionHessian&>(*f).getHessianProperties());

  auto& tunable = dynamic_cast<SomeFunctionTunableParameters&>(*f);
  EXPECT_EQ(2, tunable.tunableParametersCount());
  // The new p0 = 4 must reach the inner model through the layer: f0 = p0 x0 + x1 = 4 * 3 + 1 = 13,
  // where the default p0 of 2 would give 7.
  const double written[] = {4, 5};
  tunable.writeAllParameters(written, 1);
  double values[2];
  EXPECT_TRUE(f->calc(in, 1, values, 1, nullptr, 0, GradientFMajor));
  EXPECT_EQ(4.0 * 3 + 1, values[0]);
}

TEST(PuncturedBallsStacks, CopiesFollowTheirNewInnerModels) {
  auto log = std::make_shared<FakeLog>();
  const std::unique_ptr<SomeFunction> f(wrap(std::make_shared<FakeModel<kAll>>(log)));
  const auto& smoothable = dynamic_cast<const StaticallySmoothableFunction&>(*f);

  // Both matrices must be refused before the inner model is asked, which the zero count below
  // shows.
  EXPECT_THROW(smoothable.createSmoothClone(mat(3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}), true), ex::WrongArgumentException);
  EXPECT_THROW(smoothable.createSmoothClone(mat(1, 1, {1.5}), true), ex::WrongArgumentException);
  EXPECT_EQ(0, log->smoothCalls);
  const std::unique_ptr<SomeFunction> smooth(smoothable.createSmoothClone(mat(1, 1, {0.5}), true));
  EXPECT_TRUE(dynamic_cast<const StaticallySmoothableFunction&>(*smooth).isSmoothed());
  // The smoothed copy gets a new inner model but shares the tree by pointer instead of building
  // another.
  EXPECT_EQ(dynamic_cast<const PBF&>(*f).tree(), dynamic_cast<const PBF&>(*smooth).tree());

  const std::unique_ptr<SomeFunction> stripped(smoothable.stripSmoothingInterface());
  EXPECT_EQ(kAll & ~static_cast<unsigned>(kSmooth), layersOf(stripped.get()));

  const std::unique_ptr<SomeFunction> plain(
      dynamic_cast<const SomeFunctionWithErrorPrediction&>(*f).removeErrorPrediction());
  EXPECT_EQ(kAll & ~static_cast<unsigned>(kErrors), layersOf(plain.get()));

  // An inner model that makes no copy: a new stack over the same inner model.
  FakeSettings refusing;
  // The fake now returns null for its copies. Removing error prediction then falls back to a stack
  // that keeps the layer, while createSmoothClone passes the null on to the caller.
  refusing.refuseCopies = true;
  const std::unique_ptr<SomeFunction> g(wrap(std::make_shared<FakeModel<kErrors | kSmooth>>(log, refusing)));
  const std::unique_ptr<SomeFunction> same(
      dynamic_cast<const SomeFunctionWithErrorPrediction&>(*g).removeErrorPrediction());
  EXPECT_EQ(unsigned(kErrors | kSmooth), layersOf(same.get()));
  EXPECT_EQ(dynamic_cast<const PBF&>(*g).innerModel(), dynamic_cast<const PBF&>(*same).innerModel());
  EXPECT_EQ(nullptr, dynamic_cast<const StaticallySmoothableFunction&>(*g).createSmoothClone(mat(1, 1, {0.5}), true));
}

TEST(PuncturedBallsStacks, SharesAndReleasesTheDomainData) {
  auto log = std::make_shared<FakeLog>();
  std::unique_ptr<PBF> f(wrap(std::make_shared<FakeModel<kAll>>(log)));
  const auto other = std::make_shared<FakeModel<kAll>>(log);
  // Counts are taken before the create so that each check below is a difference of one: the new
  // stack takes one share each of the inner model, the tree and the ball matrix storage.
  const long innerUses = other.use_count(), treeUses = f->tree().use_count();
  const int32_t ballShares = f->ballsMatrix().storage.refCount->load();
  PBF* g = PBF::create(other, f.get());
  EXPECT_EQ(innerUses + 1, other.use_count());
  EXPECT_EQ(treeUses + 1, f->tree().use_count());
  EXPECT_EQ(ballShares + 1, f->ballsMatrix().storage.refCount->load());

  // The copy and the parts are made before g is deleted and outlive it. The inner count returning
  // to its start shows that they hold no share of other, and their calc calls show that they do
  // not depend on g.
  const std::unique_ptr<SomeFunction> copy(g->clone());
  const auto parts = dynamic_cast<const DissolvableFunction&>(*g).decomposeModelOutputs({0, 1}, false);
  // Deleting through a base with a virtual destructor destroys the whole object.
  delete dynamic_cast<SomeFunctionTunableParameters*>(static_cast<SomeFunction*>(g));
  EXPECT_EQ(innerUses, other.use_count());
  double v[2];
  const double in[] = {3, 1, 2};
  EXPECT_TRUE(copy->calc(in, 1, v, 1, nullptr, 0, GradientFMajor));
  for (const auto& part : parts) EXPECT_TRUE(part->calc(in, 1, v, 1, nullptr, 0, GradientFMajor));

  // Each round makes a new stack and deletes it through a different base; a destructor that missed
  // the derived parts would leave the inner model's count one too high.
  for (int base = 0; base < 4; ++base) {
    SomeFunction* s = PBF::create(other, f.get());
    switch (base) {
      case 0:
        delete dynamic_cast<SomeFunctionHessian*>(s);
        break;
      case 1:
        delete dynamic_cast<StaticallySmoothableFunction*>(s);
        break;
      case 2:
        delete dynamic_cast<SomeFunctionParameters*>(s);
        break;
      default:
        delete s;
    }
    EXPECT_EQ(innerUses, other.use_count()) << base;
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
