// Input domains added to, joined with and removed from finished models: the layers of the
// result, and its domain checked by evaluation at points inside and outside.

#include "tarn/common/surgery/InputDomainEditing.h"

#include "tarn/common/limits/InputLimit.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/common/surgery/SurgeryTestSupport.h"
#include "tarn/model/ModelTestSupport.h"

#include <gtest/gtest.h>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using LIF = LimitedInputFunction;
using model_domain::InputLimit;

// Empty list: no input is categorical.
const linalg::IndexVector kNone;

// The model limited to x0 in [lo, hi].
Shared limitX0(const Shared& inner, double lo, double hi) {
  // The infinite bounds on x1 leave only x0 limited. inner is shared rather than cloned, which the
  // pointer comparisons in the tests rely on.
  const LIF::Limits limits{std::shared_ptr<InputLimit>(InputLimit::createBox(vec({lo, -kInf}), vec({hi, kInf})))};
  return Shared(LIF::create(inner, LIF::And, limits, indices({0}), kNone));
}

// Gives each output the same pair of bounds; an infinite bound leaves that side unclipped.
Shared clip(const Shared& inner, double lo, double hi) {
  return Shared(
      ClippedOutputFunction::create(inner, linalg::Vector(inner->sizeF(), lo), linalg::Vector(inner->sizeF(), hi)));
}

// The base model has no domain, so CombineOr has nothing to join with and the box alone decides: a
// point outside it gives NaN for all outputs.
TEST(InputDomainEditing, BoxLimitsACopyOfAPlainModel) {
  const Shared base = part<kErrors>({2});
  const Shared limited(addBoxInputLimit(base.get(), vec({0, 0}), vec({1, 1}), CombineOr, kNone));
  ASSERT_TRUE(as<LIF>(limited));
  EXPECT_NE(as<LIF>(limited)->innerModel(), base);  // a clone, not the given model
  // The model given predicts errors, and the added domain layer must not hide that.
  EXPECT_TRUE(as<SomeFunctionWithErrorPrediction>(limited));
  EXPECT_EQ(eval(*limited, 0.5, 0.5), std::vector<double>({partValue(0, 0.5, 0.5), partValue(1, 0.5, 0.5)}));
  // x0 = 2.0 lies above the upper bound 1, and below x1 = -0.1 lies under the lower bound 0, so
  // both sides of the box are tried. The base model still answers at the first point, so it was
  // not changed.
  EXPECT_TRUE(allNaN(eval(*limited, 2.0, 0.5)));
  EXPECT_TRUE(allNaN(eval(*limited, 0.5, -0.1)));
  EXPECT_FALSE(allNaN(eval(*base, 2.0, 0.5)));
}

// Input 1 is categorical and has to end with infinite bounds whatever was given, while input 0
// keeps [0, 1].
TEST(InputDomainEditing, BoxLeavesCategoricalInputsFree) {
  struct Case {
    double lo, hi;
    double expectedLo, expectedHi;
  };
  // A finite pair is opened, an infinite pair passes through as it is, and a pair with only one
  // finite side is opened as well.
  const std::vector<Case> cases = {
      {0, 5, -kInf, kInf},
      {-kInf, kInf, -kInf, kInf},
      {kNaN, 5, -kInf, kInf},
  };
  const Shared base = part<0>({1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lo);
    const linalg::Vector lower = vec({0, c.lo});
    const linalg::Vector upper = vec({1, c.hi});
    const Shared limited(addBoxInputLimit(base.get(), lower, upper, CombineAnd, indices({1})));
    // Reads the stored box itself, because evaluation alone could not tell infinite bounds from
    // merely wide ones.
    const auto* box = dynamic_cast<const model_domain::BoxInputLimit*>(as<LIF>(limited)->limits().at(0).get());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->lowerBounds()[1], c.expectedLo);
    EXPECT_EQ(box->upperBounds()[1], c.expectedHi);
    EXPECT_EQ(box->lowerBounds()[0], 0.0);
    EXPECT_EQ(as<LIF>(limited)->categoricalInputs().size, 1);
    EXPECT_EQ(as<LIF>(limited)->categoricalInputs()[0], 1);
    // x1 = 100 is far above the given upper bound 5 and is still accepted, while x0 = 1.5 is
    // refused because input 0 stays limited.
    EXPECT_FALSE(allNaN(eval(*limited, 0.5, 100.0)));
    EXPECT_TRUE(allNaN(eval(*limited, 1.5, 0.0)));
    // The caller's vectors are not written.
    EXPECT_TRUE(lower[1] == c.lo || (std::isnan(lower[1]) && std::isnan(c.lo)));
  }
}

// The start is a clipping over a domain over a plain model. The new box must go into the existing
// domain layer, under the clipping, instead of adding a second domain layer.
TEST(InputDomainEditing, NewLimitJoinsTheDomainBelowTheClipping) {
  const Shared inner = part<0>({1});
  const Shared limited = limitX0(inner, 0, 1);
  const Shared clipped = clip(limited, -kInf, 1.0);
  const Shared both(addBoxInputLimit(clipped.get(), vec({-kInf, 0}), vec({kInf, 1}), CombineAnd, kNone));
  const Shared either(addBoxInputLimit(clipped.get(), vec({-kInf, 0}), vec({kInf, 1}), CombineOr, kNone));
  // The operation changes only how the two limits are joined, so both results must have the same
  // layers.
  for (const Shared& r : {both, either}) {
    const auto* c = as<ClippedOutputFunction>(r);
    ASSERT_TRUE(c);
    EXPECT_EQ(values(c->upperBounds()), std::vector<double>({1.0}));
    const auto* domain = as<LIF>(c->innerModel());
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->limits().size(), 2u);
    EXPECT_EQ(domain->innerModel(), inner);  // one domain layer over the shared model
  }
  // x0 in [0, 1] and x1 in [0, 1]; values clipped at 1.
  EXPECT_EQ(eval(*both, 0.2, 0.5), std::vector<double>({partValue(0, 0.2, 0.5)}));
  // Inside both limits the value is cut to the upper bound 1, which shows that the clipping still
  // acts on the limited model.
  EXPECT_EQ(eval(*both, 0.9, 0.9), std::vector<double>({1.0}));
  // x1 = 2 breaks only the new box and x0 = 2 only the old one, so And refuses both points and Or
  // accepts both. At (2, 2) neither limit holds and Or refuses too.
  EXPECT_TRUE(allNaN(eval(*both, 0.5, 2.0)));
  EXPECT_TRUE(allNaN(eval(*both, 2.0, 0.5)));
  EXPECT_FALSE(allNaN(eval(*either, 0.5, 2.0)));
  EXPECT_FALSE(allNaN(eval(*either, 2.0, 0.5)));
  EXPECT_TRUE(allNaN(eval(*either, 2.0, 2.0)));
  // The given model keeps its own domain.
  EXPECT_FALSE(allNaN(eval(*clipped, 0.5, 2.0)));
}

// With the identity matrix and centre 0 the ellipsoid is the unit disc.
TEST(InputDomainEditing, EllipsoidIgnoresCategoricalCoordinates) {
  const Shared base = part<0>({1});
  linalg::Matrix identity(2, 2);
  identity(0, 0) = identity(1, 1) = 1.0;
  identity(0, 1) = identity(1, 0) = 0.0;
  const linalg::Vector centre = vec({0, 0});
  const Shared disc(addEllipsoidInputLimit(base.get(), centre, identity, CombineAnd, kNone));
  // 0.36 + 0.36 = 0.72 is below 1 and lies inside; 0.64 + 0.64 = 1.28 lies outside.
  EXPECT_FALSE(allNaN(eval(*disc, 0.6, 0.6)));
  EXPECT_TRUE(allNaN(eval(*disc, 0.8, 0.8)));
  // With x1 categorical only x0 counts: 0.9 squared is 0.81, inside even at x1 = 100, and 1.1
  // squared is 1.21, outside.
  const Shared band(addEllipsoidInputLimit(base.get(), centre, identity, CombineAnd, indices({1})));
  EXPECT_FALSE(allNaN(eval(*band, 0.9, 100.0)));
  EXPECT_TRUE(allNaN(eval(*band, 1.1, 0.0)));
  // The NaN was written to a clone, so the caller's centre still holds 0.
  EXPECT_EQ(centre[1], 0.0);
}

// Each message is compared in full, so the texts and the order of their numbers are part of what
// is tested. Each call has one wrong argument, except the join with a null source, which shows
// that the operation is checked even when there is no domain to join.
TEST(InputDomainEditing, RefusalsNameTheOffendingValues) {
  const Shared base = part<0>({1});
  const Shared clipped = clip(base, 0, 1);
  // tall has 3 rows for 2 inputs and fails the size check of the edit itself. wide has the right 2
  // rows and gets past it, so it is tried separately at the end.
  linalg::Matrix square(2, 2), wide(2, 3), tall(3, 2);
  square(0, 0) = square(1, 1) = 1.0;
  square(0, 1) = square(1, 0) = 0.0;
  // The first value after the two enumerators.
  const auto bad = static_cast<CombineOp>(2);
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[&] {
         addBoxInputLimit(nullptr, vec({0, 0}), vec({1, 1}), CombineAnd, kNone);
       },
       "NULL pointer to the model is given."},
      {[&] {
         addEllipsoidInputLimit(nullptr, vec({0, 0}), square, CombineAnd, kNone);
       },
       "NULL pointer to the model is given."},
      {[&] { combineInputDomain(nullptr, base.get(), CombineAnd); }, "NULL pointer to the model is given."},
      {[&] {
         excludeBallsFromValidityDomain(nullptr, square, vec({1, 1}), vec({1, 1}), kNone);
       },
       "NULL pointer to the model is given."},
      {[&] { resetInputDomain(nullptr, true, true); }, "NULL pointer to the model is given."},
      {[&] {
         addBoxInputLimit(base.get(), vec({0, 0}), vec({1, 1}), bad, kNone);
       },
       "Invalid or unsupported mode of operation is given."},
      {[&] {
         addEllipsoidInputLimit(base.get(), vec({0, 0}), square, bad, kNone);
       },
       "Invalid or unsupported mode of operation is given."},
      {[&] { combineInputDomain(clipped.get(), nullptr, bad); }, "Invalid or unsupported mode of operation is given."},
      {[&] {
         addBoxInputLimit(base.get(), vec({0}), vec({1, 1}), CombineAnd, kNone);
       },
       "Unconformed dimensionality of the lower bounds (1), upper bounds (2) and model input (2)."},
      {[&] {
         addEllipsoidInputLimit(base.get(), vec({0, 0}), tall, CombineAnd, kNone);
       },
       "Unconformed dimensionality of the ellipsoid center point (2), quadratic matrix (3, 2) and model input (2)."},
      {[&] {
         addBoxInputLimit(base.get(), vec({0, 0}), vec({1, 1}), CombineAnd, indices({2}));
       },
       "Invalid categorical variable index: 2 is out of [0, 2) range."},
      {[&] {
         // Index 0 is valid and comes first, so the refusal of -1 shows that the check covers the
         // whole list.
         addBoxInputLimit(base.get(), vec({0, 0}), vec({1, 1}), CombineAnd, indices({0, -1}));
       },
       "Invalid categorical variable index: -1 is out of [0, 2) range."},
      {[&] {
         addEllipsoidInputLimit(base.get(), vec({0, 0}), square, CombineAnd, indices({2}));
       },
       "Invalid categorical variable index: 2 is out of [0, 2) range."},
  };
  // The number of the case is printed on failure, since the calls themselves have no names.
  for (std::size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(messageOf(cases[k].call), cases[k].message) << k;
  // A matrix of the right height but the wrong width is refused by the ellipsoid itself.
  EXPECT_THROW(addEllipsoidInputLimit(base.get(), vec({0, 0}), wide, CombineAnd, kNone),
               ::qv::toolbox::exception::WrongArgumentException);
}

// The source lends its domain and nothing else. The clipping of the target has to stay outermost
// in the result.
TEST(InputDomainEditing, CombineTakesOnlyTheDomainOfALimitedSource) {
  const Shared inner = part<0>({1});
  const Shared source = limitX0(part<0>({1}), 0, 1);
  const Shared clipped = clip(inner, -kInf, 10.0);

  // The result takes the limit x0 in [0, 1] from the source, so 0.5 is accepted and 1.5 is not.
  const Shared combined(combineInputDomain(clipped.get(), source.get(), CombineAnd));
  ASSERT_TRUE(as<ClippedOutputFunction>(combined));
  EXPECT_TRUE(as<LIF>(as<ClippedOutputFunction>(combined)->innerModel()));
  EXPECT_FALSE(allNaN(eval(*combined, 0.5, 0.0)));
  EXPECT_TRUE(allNaN(eval(*combined, 1.5, 0.0)));

  // A source whose domain sits below a clipping gives nothing: a plain copy.
  const Shared hidden = clip(source, -kInf, 10.0);
  const Shared copy(combineInputDomain(clipped.get(), hidden.get(), CombineAnd));
  ASSERT_TRUE(as<ClippedOutputFunction>(copy));
  EXPECT_FALSE(as<LIF>(as<ClippedOutputFunction>(copy)->innerModel()));
  // x0 = 1.5 would give NaN if the hidden domain had been found.
  EXPECT_FALSE(allNaN(eval(*copy, 1.5, 0.0)));

  // Two domains joined by or.
  const Shared other = limitX0(inner, 2, 3);
  const Shared joined(combineInputDomain(other.get(), source.get(), CombineOr));
  EXPECT_FALSE(allNaN(eval(*joined, 0.5, 0.0)));
  EXPECT_FALSE(allNaN(eval(*joined, 2.5, 0.0)));
  EXPECT_TRUE(allNaN(eval(*joined, 1.5, 0.0)));
}

// One ball of radius 0.5 around the origin, with weights of 1, so distances are the usual ones.
TEST(InputDomainEditing, BallsAreCutOutBelowTheClipping) {
  const Shared clipped = clip(part<0>({1}), -kInf, 10.0);
  linalg::Matrix centres(1, 2);
  centres(0, 0) = centres(0, 1) = 0.0;
  const Shared punctured(excludeBallsFromValidityDomain(clipped.get(), centres, vec({0.5}), vec({1, 1}), kNone));
  const auto* c = as<ClippedOutputFunction>(punctured);
  ASSERT_TRUE(c);
  EXPECT_TRUE(as<PuncturedBallsFunction>(c->innerModel()));
  // (0.1, 0.1) is about 0.14 from the centre and falls in the ball. (1, 1) is about 1.41 away and
  // keeps its value, and (20, 0) is outside too but is cut to the clipping bound 10.
  EXPECT_TRUE(allNaN(eval(*punctured, 0.1, 0.1)));
  EXPECT_EQ(eval(*punctured, 1.0, 1.0), std::vector<double>({partValue(0, 1.0, 1.0)}));
  EXPECT_EQ(eval(*punctured, 20.0, 0.0), std::vector<double>({10.0}));
}

// Goes from a plain model to a domain at the top, one below a clipping and one below punctured
// balls, checking what is removed and what stays.
TEST(InputDomainEditing, ResetRemovesTheFirstDomainOnEachPath) {
  const Shared plain = part<0>({1});
  // Nothing to remove gives null even when the search is recursive; asking for a copy gives a new
  // object instead.
  EXPECT_EQ(resetInputDomain(plain.get(), true, false), nullptr);
  const Shared copy(resetInputDomain(plain.get(), true, true));
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, plain);

  const Shared limited = limitX0(plain, 0, 1);
  // A domain at the very top is removed without recursion.
  const Shared free(resetInputDomain(limited.get(), false, false));
  ASSERT_TRUE(free);
  EXPECT_FALSE(as<LIF>(free));
  EXPECT_EQ(eval(*free, 5.0, 0.0), std::vector<double>({partValue(0, 5.0, 0.0)}));

  // Below a clipping, which stays.
  const Shared clipped = clip(limited, -kInf, 3.0);
  // Recursion is off here too, because a clipping is always looked through. At x0 = 5 the value is
  // no longer NaN but is still cut to 3.
  const Shared unclipped(resetInputDomain(clipped.get(), false, false));
  ASSERT_TRUE(as<ClippedOutputFunction>(unclipped));
  EXPECT_EQ(eval(*unclipped, 5.0, 0.0), std::vector<double>({3.0}));
  // The null from below has to come through the clipping instead of producing a rebuilt but
  // unchanged model.
  EXPECT_EQ(resetInputDomain(clip(plain, 0, 1).get(), true, false), nullptr);

  // Punctured balls are kept, only when walked into.
  linalg::Matrix centres(1, 2);
  // The ball lies around (5, 0), away from the domain x0 in [0, 1], so the two layers can be told
  // apart by evaluation.
  centres(0, 0) = 5.0;
  centres(0, 1) = 0.0;
  const Shared balls(PuncturedBallsFunction::create(PuncturedBallsFunction::Punctured, limited, centres, vec({0.5}),
                                                    vec({1, 1}), kNone));
  // Without recursion the balls layer is not entered, so the domain below it is not found.
  EXPECT_EQ(resetInputDomain(balls.get(), false, false), nullptr);
  const Shared kept(resetInputDomain(balls.get(), true, false));
  ASSERT_TRUE(as<PuncturedBallsFunction>(kept));
  EXPECT_FALSE(as<LIF>(as<PuncturedBallsFunction>(kept)->innerModel()));
  // (5, 0.1) is 0.1 from the centre and still cut out. (3, 0) is 2 away from it and outside the
  // old [0, 1], so a value there proves that the domain is gone.
  EXPECT_TRUE(allNaN(eval(*kept, 5.0, 0.1)));
  EXPECT_FALSE(allNaN(eval(*kept, 3.0, 0.0)));
}

// Only the middle part has a domain. The parts are given different second arguments, so the
// expected values also show that their order is kept.
TEST(InputDomainEditing, ResetInsideAConcatenationSharesTheUntouchedParts) {
  const Shared first = part<0>({1});
  const Shared third = part<0>({1, 2.0});
  const Shared second = limitX0(part<0>({1, 3.0}), 0, 1);
  const Shared joined(HDA2::ConcatenatedFunction::create({first, second, third}));
  // x0 = 2 is outside the middle part's domain, so its output is NaN before the reset.
  const std::vector<double> outside = eval(*joined, 2.0, 0.0);
  EXPECT_TRUE(std::isnan(outside[1]));
  const Shared reset(resetInputDomain(joined.get(), true, false));
  const auto* cat = as<HDA2::ConcatenatedFunction>(reset);
  ASSERT_TRUE(cat);
  ASSERT_EQ(cat->components().size(), 3u);
  // Compares pointers: parts without a domain must be the same objects as before, not equal
  // copies.
  EXPECT_EQ(cat->components()[0], first);
  EXPECT_EQ(cat->components()[2], third);
  EXPECT_FALSE(as<LIF>(cat->components()[1]));
  EXPECT_EQ(eval(*reset, 2.0, 0.0),
            std::vector<double>({partValue(0, 2.0, 0.0), partValue(0, 2.0, 0.0, 3.0), partValue(0, 2.0, 0.0, 2.0)}));
  // Without recursion the parts of a concatenation are not searched.
  EXPECT_EQ(resetInputDomain(joined.get(), false, false), nullptr);
}

// The domain here is stated in encoded coordinates, three of them for two raw inputs, so it makes
// sense only on the model below the encoding.
TEST(InputDomainEditing, DomainsGoBelowTheInputEncodingWhenJoinedOrReset) {
  // The encoded point's first coordinate d0 in [0.5, 1.5]: raw x0 = 10 only.
  const LIF::Limits dummyTen{
      std::shared_ptr<InputLimit>(InputLimit::createBox(vec({0.5, -kInf, -kInf}), vec({1.5, kInf, kInf})))};
  const Shared source(LIF::create(encodedPart(), LIF::And, dummyTen, indices({0}), kNone));
  const Shared model = encoded(encodedPart());
  // Both a clipping and an encoding lie over the target, so the join has to pass through two
  // layers and rebuild both.
  const Shared combined(combineInputDomain(clip(model, -kInf, 100.0).get(), source.get(), CombineAnd));
  const auto* c = as<ClippedOutputFunction>(combined);
  ASSERT_TRUE(c);
  const auto* wrapper = as<InputsEncodingWrapper>(c->innerModel());
  ASSERT_TRUE(wrapper);
  EXPECT_TRUE(as<LIF>(wrapper->innerModel()));
  // d0 = 1, d1 = 0 for x0 = 10: f = d0 + 0.5 d1^2.
  EXPECT_EQ(eval(*combined, 10.0, 0.3), std::vector<double>({1.0}));
  // x0 = 20 encodes to d0 = 0, which is below the lower bound 0.5.
  EXPECT_TRUE(allNaN(eval(*combined, 20.0, 0.3)));
  EXPECT_TRUE(allNaN(eval(*combined, 30.0, 0.3)));

  // Joining looks through an encoding by itself, but reset does so only when recursive; hence null
  // first and a result next.
  const Shared limitedInside = encoded(source);
  EXPECT_EQ(resetInputDomain(limitedInside.get(), false, false), nullptr);
  const Shared reset(resetInputDomain(limitedInside.get(), true, false));
  ASSERT_TRUE(as<InputsEncodingWrapper>(reset));
  EXPECT_FALSE(as<LIF>(as<InputsEncodingWrapper>(reset)->innerModel()));
  // d0 = 0, d1 = 1 for x0 = 20.
  EXPECT_EQ(eval(*reset, 20.0, 0.3), std::vector<double>({0.5}));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
