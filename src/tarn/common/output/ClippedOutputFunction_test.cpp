// The clipped function: the checks and completion of the bounds, clipping of values and
// derivatives, accuracy estimates of clipped outputs, decomposition, the published output
// constraints, the wrapper stacks and the stored record.

#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/storage/SmartFileStream.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/OutputTestModels.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
namespace ex = ::qv::toolbox::exception;
using COF = ClippedOutputFunction;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes ownership of the raw pointer that create returns. A null result, meaning that nothing has
// to be clipped, becomes an empty unique_ptr, which the tests compare with nullptr.
std::unique_ptr<COF> clip(const std::shared_ptr<SomeFunction>& inner, const linalg::Vector& lo,
                          const linalg::Vector& hi) {
  return std::unique_ptr<COF>(COF::create(inner, lo, hi));
}

std::vector<double> values(const linalg::Vector& v) {
  std::vector<double> r;
  for (int64_t i = 0; i < v.size; ++i) r.push_back(v[i]);
  return r;
}

// Returns the message of a WrongArgumentException, or an empty string if none is attached. The
// text "no exception" keeps a missing exception apart from one without a message; an exception of
// another type passes through and fails the test.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::WrongArgumentException& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "no exception";
}

TEST(ClippedOutputFunction, CreateChecksAndCompletesTheBounds) {
  const auto inner = part<0>({3});
  struct Case {
    linalg::Vector lower, upper;
    const char* message;
  };
  // An empty vector leaves its side unchecked, so the rows test one side at a time, except for the
  // one with both sides wrong. The last row expects the exception with an empty message, which
  // still differs from "no exception".
  const Case refused[] = {
      {vec({0, 1}), linalg::Vector(), "Invalid lower bounds vector length: 2 ( 0 or 3 expected)"},
      {linalg::Vector(), vec({0, 1, 2, 3}), "Invalid upper bounds vector length: 4 ( 0 or 3 expected)"},
      {vec({0, kNaN, 1}), linalg::Vector(), "NaN bound is not allowed"},
      {vec({0, kInf, 1}), linalg::Vector(), "+Inf lower bound is not allowed"},
      // The lower side is checked completely before the upper side.
      {vec({kInf, 0, 0}), vec({kNaN, 0, 0}), "+Inf lower bound is not allowed"},
      {linalg::Vector(), vec({1, kNaN, 1}), "NaN bound is not allowed"},
      {linalg::Vector(), vec({1, -kInf, 1}), ""},
  };
  for (const Case& c : refused) EXPECT_EQ(c.message, messageOf([&] { clip(inner, c.lower, c.upper); }));
  EXPECT_EQ("NULL pointer to the wrapped model is given.", messageOf([&] { clip(nullptr, vec({0}), vec({1})); }));

  // Infinite bounds on their own side are legal input, so these calls return null instead of
  // throwing.
  EXPECT_EQ(nullptr, clip(inner, vec({-kInf, -kInf, -kInf}), linalg::Vector()));
  EXPECT_EQ(nullptr, clip(inner, linalg::Vector(), vec({kInf, kInf, kInf})));

  // The omitted lower side is filled with one -inf for each of the three outputs. The completed
  // vector is what lowerBounds returns, yet hasLowerBounds stays false because it looks for a
  // finite entry.
  const auto upperOnly = clip(inner, linalg::Vector(), vec({kInf, 4, kInf}));
  ASSERT_TRUE(upperOnly);
  EXPECT_EQ(std::vector<double>({-kInf, -kInf, -kInf}), values(upperOnly->lowerBounds()));
  EXPECT_FALSE(upperOnly->hasLowerBounds());
  EXPECT_TRUE(upperOnly->hasUpperBounds());
  // A lower side without a finite entry is completed like an empty one.
  const auto lowerOnly = clip(inner, vec({-kInf, 1, -kInf}), vec({kInf, kInf, kInf}));
  EXPECT_EQ(std::vector<double>({kInf, kInf, kInf}), values(lowerOnly->upperBounds()));

  // Crossed bounds are swapped on copies: the caller's vectors keep their values.
  const linalg::Vector lo = vec({0, 5, -1}), hi = vec({1, 2, -1});
  // The swap works entry by entry: only output 1 is crossed (5 > 2), so it becomes [2, 5]. Output
  // 0 keeps [0, 1], and output 2 with equal bounds stays at [-1, -1].
  const auto crossed = clip(inner, lo, hi);
  EXPECT_EQ(std::vector<double>({0, 2, -1}), values(crossed->lowerBounds()));
  EXPECT_EQ(std::vector<double>({1, 5, -1}), values(crossed->upperBounds()));
  EXPECT_EQ(std::vector<double>({0, 5, -1}), values(lo));
  EXPECT_EQ(std::vector<double>({1, 2, -1}), values(hi));
  // Bounds in order are shared, not copied.
  const linalg::Vector okLo = vec({0, 0, 0}), okHi = vec({1, 1, 1});
  EXPECT_EQ(okLo.data, clip(inner, okLo, okHi)->lowerBounds().data);
}

TEST(ClippedOutputFunction, ClipsValuesAndZeroesTheirDerivatives) {
  // f_i = (1 + i) x0 + 0.5 x1^2 + i x0 x1 at (2, 2): 4, 10, 16, 22; derivatives
  // (1 + 3 i, 2 + 2 i).
  PartSettings s;
  s.outputs = 4;
  // The bounds are [5, inf], [-inf, 7], [0, 16] and [0, 30] for the values 4, 10, 16 and 22, which
  // gives one case each of below, above, on the bound and inside.
  const auto clipped = clip(part<0>(s), vec({5, -kInf, 0, 0}), vec({kInf, 7, 16, 30}));
  const double x[2] = {2, 2};
  // Row lengths differ between the layouts: F-major has a row of 2 derivatives per output, X-major
  // a row of 4 outputs per input. The leading dimension has to follow, and the helper d below
  // hides the difference from the checks.
  for (const GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    double f[4], g[8];
    ASSERT_TRUE(clipped->calc(x, 1, f, 1, g, order == GradientFMajor ? 2 : 4, order));
    // Output 0 is raised to 5, output 1 lowered to 7, output 2 lies on its upper bound
    // and output 3 inside.
    EXPECT_EQ(std::vector<double>({5, 7, 16, 22}), std::vector<double>(f, f + 4));
    const auto d = [&](int i, int j) { return order == GradientFMajor ? g[i * 2 + j] : g[j * 4 + i]; };
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(0.0, d(0, j));
      EXPECT_EQ(0.0, d(1, j));
    }
    // The value 16 equals its upper bound and is not clipped, so its derivatives stay at 1 + 3*2 =
    // 7 and 2 + 2*2 = 6.
    EXPECT_EQ(7.0, d(2, 0));
    EXPECT_EQ(6.0, d(2, 1));
    EXPECT_EQ(10.0, d(3, 0));
    EXPECT_EQ(8.0, d(3, 1));
  }

  // Gradients alone: the values are computed for the decision but not returned.
  double g[8];
  // With two derivatives per output, g[0] belongs to output 0, g[3] to output 1 and g[4] to output
  // 2; the first two outputs are clipped, the third is not.
  ASSERT_TRUE(clipped->calc(x, 1, nullptr, 0, g, 2, GradientFMajor));
  EXPECT_EQ(0.0, g[0]);
  EXPECT_EQ(0.0, g[3]);
  EXPECT_EQ(7.0, g[4]);

  // The spacing of X-major rows: output 1 of a 2 x 3 model with row stride 5.
  const auto fake = std::make_shared<FakeModel<0>>();
  const auto clippedFake = clip(fake, linalg::Vector(), vec({kInf, 0}));
  double fx[2], gx[15];
  // The array is filled with -1 so that a zero found later must have been written by the call.
  std::fill(gx, gx + 15, -1.0);
  const double y[3] = {1, 1, 1};
  ASSERT_TRUE(clippedFake->calc(y, 1, fx, 1, gx, 5, GradientXMajor));
  EXPECT_EQ(0.0, fx[1]);
  // Output 1 is at 1 + 5*j for the inputs j = 0, 1, 2, that is at 1, 6 and 11. Using the number of
  // outputs instead of the stride 5 as the step would hit other places. The entries 0 and 5 belong
  // to output 0, which has no finite bound.
  for (int k : {1, 6, 11}) EXPECT_EQ(0.0, gx[k]) << k;
  for (int k : {0, 5}) EXPECT_NE(0.0, gx[k]) << k;

  // A null point is refused even though neither values nor derivatives are requested.
  EXPECT_THROW(clipped->calc(nullptr, 1, nullptr, 0, nullptr, 0, GradientFMajor), ex::NullPointerException);
}

TEST(ClippedOutputFunction, LeavesNaNAndFailedEvaluationsAsTheInnerModelWrote) {
  PartSettings s;
  s.outputs = 2;
  s.fails = true;
  // The bounds [100, 200] lie far from what the model gives at (1, 1), so clipping would act on
  // any number. NaN must come through all the same and not turn into 100.
  const auto clipped = clip(part<0>(s), vec({100, 100}), vec({200, 200}));
  const double x[2] = {1, 1};
  double f[2], g[4];
  EXPECT_FALSE(clipped->calc(x, 1, f, 1, g, 2, GradientFMajor));
  EXPECT_TRUE(std::isnan(f[0]) && std::isnan(f[1]));
  // Derivatives of NaN values are not touched.
  EXPECT_EQ(1.0, g[0]);
}

TEST(ClippedOutputFunction, AccuracyEstimatesOfClippedOutputsBecomeNaN) {
  // At (2, 2) the values are 4 and 10; estimates 0.1 and 0.2, gradients (-1, 1), (-2, 2).
  PartSettings s;
  s.outputs = 2;
  const double x[2] = {2, 2};
  struct Case {
    linalg::Vector lower, upper;
    bool nan0, nan1;
  };
  // The values 4 and 10 are compared with the bounds, not the estimates. The second row clips
  // output 0 (4 < 5), the third output 1 (10 > 7), and in the last both values lie on their
  // bounds, which leaves the estimates alone.
  const Case cases[] = {
      {vec({0, 0}), vec({10, 10}), false, false},
      {vec({5, 0}), linalg::Vector(), true, false},
      {linalg::Vector(), vec({kInf, 7}), false, true},
      {vec({4, 10}), vec({4, 10}), false, false},
  };
  for (const Case& c : cases) {
    const auto model = part<kErrors>(s);
    const auto clipped = clip(model, c.lower, c.upper);
    // The cast to a reference throws if the stack lacks the error layer. The predictor is reached
    // through clipped, so clipped is kept alive until the checks are done.
    const auto& predictor = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*clipped).getErrorPredictor(0);
    double e[2], g[4];
    predictor.calc(x, 1, e, 1, g, 2, GradientFMajor);
    EXPECT_EQ(c.nan0, std::isnan(e[0]));
    EXPECT_EQ(c.nan1, std::isnan(e[1]));
    // The gradient row of an output has to become NaN together with its estimate, and both
    // derivatives of the row are checked.
    EXPECT_EQ(c.nan0, std::isnan(g[0]) && std::isnan(g[1]));
    EXPECT_EQ(c.nan1, std::isnan(g[2]) && std::isnan(g[3]));
    if (!c.nan0) {
      EXPECT_EQ(0.1, e[0]);
    }
    if (!c.nan1) {
      EXPECT_EQ(-2.0, g[2]);
    }
  }

  // Estimates of bounded outputs that are NaN already: the model is not evaluated again.
  PartSettings nanSettings = s;
  nanSettings.a = kNaN;
  const auto nanModel = std::make_shared<Part<kErrors>>(nanSettings);
  // Only output 0 has a finite bound. Output 1 is free, so its estimate can never be a reason to
  // evaluate the model, whatever it holds.
  const auto clipped = clip(nanModel, vec({0, -kInf}), linalg::Vector());
  double e[2];
  // The count is taken after construction, so calls made while wrapping would not disturb the
  // comparison.
  const int before = nanModel->log().calcCalls;
  dynamic_cast<const SomeFunctionWithErrorPrediction&>(*clipped).getErrorPredictor(0).calc(x, 1, e, 1, nullptr, 0,
                                                                                           GradientFMajor);
  EXPECT_EQ(before, nanModel->log().calcCalls);

  // Without a predictor inside, every requested estimate is NaN and the names are refused.
  const auto plain = clip(part<0>(s), vec({0, 0}), linalg::Vector());
  double ae[2] = {1, 1}, ag[4] = {1, 1, 1, 1};
  plain->errorPrediction(x, 1, ae, 1, ag, 2, GradientFMajor);
  for (double v : ae) EXPECT_TRUE(std::isnan(v));
  for (double v : ag) EXPECT_TRUE(std::isnan(v));
  try {
    plain->errorPredictorName();
    ADD_FAILURE() << "no exception";
  } catch (const ex::WrongUsageException& err) {
    EXPECT_EQ("This model does not support accuracy evaluation.", ex::attachedOrEmpty<ex::TagMessage>(err));
  }
  // A failing inner evaluation turns the estimates into NaN as well.
  PartSettings failing = s;
  failing.fails = true;
  // Without model values it cannot be decided whether an output was clipped, and an estimate that
  // might belong to a clipped output must not be reported as a number.
  const auto failed = clip(part<kErrors>(failing), vec({0, 0}), linalg::Vector());
  double fe[2];
  failed->errorPrediction(x, 1, fe, 1, nullptr, 0, GradientFMajor);
  EXPECT_TRUE(std::isnan(fe[0]) && std::isnan(fe[1]));
}

TEST(ClippedOutputFunction, DecompositionClipsOnlyThePartsWithBounds) {
  PartSettings s;
  s.outputs = 3;
  // Output 0 is free, output 1 has the lower bound 1 and output 2 the upper bound 4, so a part
  // shows by its bounds which output it came from.
  const auto clipped = clip(part<kDissolve>(s), vec({-kInf, 1, -kInf}), vec({kInf, kInf, 4}));
  const auto& dissolvable = dynamic_cast<const DissolvableFunction&>(*clipped);
  // With false as second argument there is one function per requested output, in the order of the
  // request: the first part is output 2 with the bounds [-inf, 4], the second is output 0, which
  // needs no clipping and comes without a wrapper.
  const auto parts = dissolvable.decomposeModelOutputs({2, 0}, false);
  ASSERT_EQ(2u, parts.size());
  const auto* first = dynamic_cast<const COF*>(parts[0].get());
  ASSERT_TRUE(first);
  EXPECT_EQ(std::vector<double>({-kInf}), values(first->lowerBounds()));
  EXPECT_EQ(std::vector<double>({4}), values(first->upperBounds()));
  EXPECT_FALSE(dynamic_cast<const COF*>(parts[1].get()));

  // With true the outputs stay together in one function. Its bounds follow the request {2, 1}, not
  // the order in the full model, so the entry for output 2 comes first.
  const auto joint = dissolvable.decomposeModelOutputs({2, 1}, true);
  ASSERT_EQ(1u, joint.size());
  const auto* joined = dynamic_cast<const COF*>(joint[0].get());
  ASSERT_TRUE(joined);
  EXPECT_EQ(std::vector<double>({-kInf, 1}), values(joined->lowerBounds()));
  EXPECT_EQ(std::vector<double>({4, kInf}), values(joined->upperBounds()));
  // Outputs without a finite bound: the inner parts unchanged.
  EXPECT_FALSE(dynamic_cast<const COF*>(dissolvable.decomposeModelOutputs({0}, true)[0].get()));

  // The inner model cannot be decomposed and the stack does not offer the interface; the member
  // called directly must refuse rather than return a part.
  EXPECT_THROW(clip(part<0>(s), vec({0, 0, 0}), linalg::Vector())->decomposeModelOutputs({0}, false),
               ex::FeatureNotSupported);
}

TEST(ClippedOutputFunction, PublishesTheBoundsAsOutputConstraints) {
  PartSettings s;
  s.outputs = 3;
  const auto some = clip(part<0>(s), vec({-kInf, 1, -kInf}), vec({kInf, kInf, 4}));
  // The free output 0 gets no row. The two rows follow the order of the outputs: row 0 has its 1
  // in column 1 and row 1 has it in column 2.
  const linalg::Matrix terms = some->getParameterValue("/OutputConstraints.Model");
  // One row per bounded output selecting it.
  ASSERT_EQ(2, terms.rows);
  ASSERT_EQ(3, terms.cols);
  EXPECT_EQ(1.0, terms(0, 1));
  EXPECT_EQ(1.0, terms(1, 2));
  EXPECT_EQ(0.0, terms(0, 0) + terms(0, 2) + terms(1, 0) + terms(1, 1));
  const linalg::Matrix bounds = some->getParameterValue("/OutputConstraints.Bounds");
  // Two constraints with a lower and an upper entry each make four numbers; the check leaves open
  // how they are arranged in rows and columns.
  ASSERT_EQ(4, bounds.rows * bounds.cols);

  const auto none = clip(part<0>(s), linalg::Vector(), vec({kInf, kInf, 9}));
  std::set<std::string> names;
  none->listParameters(names);
  EXPECT_EQ(1u, names.count("/OutputConstraints.Bounds"));
}

TEST(ClippedOutputFunction, StackOffersThePassedOnInterfacesOfTheInnerModel) {
  struct Case {
    unsigned caps;
    bool smooth, errors, tunable, alien, dissolve;
  };
  // A row gives the inner model's capabilities and the interfaces expected outside. The fourth row
  // holds only capabilities that clipping does not pass on, so its stack looks like that of a
  // plain model.
  const Case cases[] = {
      {0, false, false, false, false, false},
      {kAll, true, true, true, true, true},
      {kSmooth | kAlien, true, false, false, true, false},
      {kHessian | kProbabilities, false, false, false, false, false},
      {kErrors | kDissolve, false, true, false, false, true},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<SomeFunction> inner(makeFakeModel(c.caps, {2.0, 3.0}));
    const auto clipped = clip(inner, vec({0, 0}), linalg::Vector());
    const SomeFunction* f = clipped.get();
    EXPECT_EQ(c.smooth, dynamic_cast<const StaticallySmoothableFunction*>(f) != nullptr) << c.caps;
    EXPECT_EQ(c.errors, dynamic_cast<const SomeFunctionWithErrorPrediction*>(f) != nullptr) << c.caps;
    EXPECT_EQ(c.tunable, dynamic_cast<const SomeFunctionTunableParameters*>(f) != nullptr) << c.caps;
    EXPECT_EQ(c.alien, dynamic_cast<const AlienableFunction*>(f) != nullptr) << c.caps;
    EXPECT_EQ(c.dissolve, dynamic_cast<const DissolvableFunction*>(f) != nullptr) << c.caps;
    // Checked for all rows, including the one where the inner model has every capability: clipping
    // must not let these interfaces through.
    EXPECT_FALSE(dynamic_cast<const SomeFunctionHessian*>(f));
    EXPECT_FALSE(dynamic_cast<const ProbabilisticFunction*>(f));
    EXPECT_FALSE(dynamic_cast<const TrainingSampleExtractor*>(f));
  }

  // Only a single predictor with one estimate per output gives the error layer.
  for (const auto& settings : {FakeSettings{2}, FakeSettings{1, 0}}) {
    const auto inner = std::make_shared<FakeModel<kErrors>>(std::make_shared<FakeLog>(), settings);
    // The temporary returned by clip lives until the end of the full expression, so the pointer
    // from the cast is tested while the object still exists.
    EXPECT_FALSE(dynamic_cast<const SomeFunctionWithErrorPrediction*>(clip(inner, vec({0, 0}), {}).get()));
  }
  const auto withErrors = clip(std::make_shared<FakeModel<kErrors>>(), vec({0, 0}), {});
  const auto& predicting = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*withErrors);
  EXPECT_EQ(1u, predicting.size());
  // There is a single predictor and its index is not used for a lookup: 7 gives the same object as
  // 0.
  EXPECT_EQ(&predicting.getErrorPredictor(0), &predicting.getErrorPredictor(7));
  EXPECT_EQ(2, predicting.getErrorPredictor(0).sizeF());
  EXPECT_EQ("fake predictor", predicting.getErrorPredictor(0).info().name());
}

TEST(ClippedOutputFunction, CopiesKeepTheBoundsAndFollowTheirInnerModel) {
  const auto log = std::make_shared<FakeLog>();
  const auto inner = std::make_shared<FakeModel<kSmooth | kErrors | kTunable>>(log);
  const auto clipped = clip(inner, vec({0, -kInf}), vec({1, 9}));
  // Checks that a copy is still a clipped function with equal bounds. A failed ASSERT_TRUE leaves
  // only the lambda, not the test.
  const auto same = [&](const SomeFunction* copy) {
    const auto* c = dynamic_cast<const COF*>(copy);
    ASSERT_TRUE(c);
    EXPECT_EQ(values(clipped->lowerBounds()), values(c->lowerBounds()));
    EXPECT_EQ(values(clipped->upperBounds()), values(c->upperBounds()));
  };
  const std::unique_ptr<SomeFunction> plain(
      dynamic_cast<const SomeFunctionWithErrorPrediction&>(*clipped).removeErrorPrediction());
  // Removing one interface must take away that layer alone: the bounds and the smoothing layer
  // remain. The raw pointers returned by these methods belong to the caller.
  same(plain.get());
  EXPECT_FALSE(dynamic_cast<const SomeFunctionWithErrorPrediction*>(plain.get()));
  EXPECT_TRUE(dynamic_cast<const StaticallySmoothableFunction*>(plain.get()));

  const auto& smoothable = dynamic_cast<const StaticallySmoothableFunction&>(*clipped);
  const std::unique_ptr<SomeFunction> stripped(smoothable.stripSmoothingInterface());
  same(stripped.get());
  EXPECT_FALSE(dynamic_cast<const StaticallySmoothableFunction*>(stripped.get()));
  const std::unique_ptr<SomeFunction> smooth(smoothable.createSmoothClone(linalg::Matrix(1, 1, 0.5), true));
  same(smooth.get());
  EXPECT_TRUE(dynamic_cast<const StaticallySmoothableFunction&>(*smooth).isSmoothed());
  // Taken after the successful smoothing above, so the two refused calls must leave the count as
  // it is. The first has the accepted 1 x 1 shape with the value 1.5, the second the accepted
  // value 0.5 in a 3 x 2 shape, so each fails for one reason.
  const int smoothCalls = log->smoothCalls;
  EXPECT_THROW(smoothable.createSmoothClone(linalg::Matrix(1, 1, 1.5), true), ex::WrongArgumentException);
  EXPECT_THROW(smoothable.createSmoothClone(linalg::Matrix(3, 2, 0.5), true), ex::WrongArgumentException);
  EXPECT_EQ(smoothCalls, log->smoothCalls) << "bad factors never reach the inner model";

  const std::unique_ptr<SomeFunction> copy(clipped->clone());
  same(copy.get());
  // The same dynamic type means the same set of wrapper layers. The inner model, in contrast, must
  // be a separate object, so that changing parameters of the copy does not reach the original.
  EXPECT_EQ(typeid(*clipped), typeid(*copy));
  EXPECT_NE(inner.get(), dynamic_cast<const COF&>(*copy).innerModel().get());

  // Parameters written through the clipped function change the shared inner model.
  const double p[2] = {-4.0, 1.0};
  dynamic_cast<SomeFunctionTunableParameters&>(*clipped).writeAllParameters(p, 1);
  double q[2];
  inner->readAllParameters(q, 1);
  EXPECT_EQ(-4.0, q[0]);
}

TEST(ClippedOutputFunction, StoredRecordRoundTrips) {
  PartSettings s;
  s.outputs = 3;
  s.a = 1.25;
  // The bounds mix finite and infinite entries on both sides, so the record has to carry
  // infinities through saving and loading.
  const auto clipped = clip(part<kErrors | kAlien>(s), vec({-kInf, 1, 2}), vec({kInf, 3, kInf}));
  Bytes bytes;
  clipped->save(writer(bytes).get());
  const std::unique_ptr<SomeFunction> loaded(SomeFunction::load(reader(bytes).get()));
  const auto* back = dynamic_cast<const COF*>(loaded.get());
  ASSERT_TRUE(back);
  // Loading has to rebuild the wrapper stack with the same layers, not just a function with the
  // same bounds.
  EXPECT_EQ(typeid(*clipped), typeid(*loaded));
  EXPECT_EQ(values(clipped->lowerBounds()), values(back->lowerBounds()));
  EXPECT_EQ(values(clipped->upperBounds()), values(back->upperBounds()));
  const double x[2] = {0.5, 1.5};
  double a[3], b[3];
  clipped->calc(x, 1, a, 1, nullptr, 0, GradientFMajor);
  loaded->calc(x, 1, b, 1, nullptr, 0, GradientFMajor);
  // A comparison of the bytes demands identical results, without any tolerance.
  EXPECT_EQ(0, std::memcmp(a, b, sizeof a));

  // A record whose bounds hold no finite entry loads as the inner model.
  Bytes free;
  {
    // Such a record cannot come from save, since create returns null for these bounds, so it is
    // written by hand: the header, then the inner model and the lower and upper vectors through
    // the smart stream. The loader depends on this order. Both streams are released at the end of
    // the block, before the bytes are read.
    const auto out = writer(free);
    beginObjectSave(out.get(), signatures::ClippedOutputFunction_V1);
    vex::qx::PortableComPtr<vex::qx::IFile> smart;
    smart.attach(SmartFileStream::create(out.get()));
    part<kAlien>(s)->save(smart.get());
    smartSaveVector(smart.get(), linalg::Vector(3, -kInf), true);
    smartSaveVector(smart.get(), linalg::Vector(3, kInf), true);
  }
  const std::unique_ptr<SomeFunction> unclipped(SomeFunction::load(reader(free).get()));
  ASSERT_TRUE(unclipped);
  EXPECT_FALSE(dynamic_cast<const COF*>(unclipped.get()));
  // The exact type shows that the result is the stored model itself, without a clipping layer
  // around it.
  EXPECT_EQ(typeid(Part<kAlien>), typeid(*unclipped));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
