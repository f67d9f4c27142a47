/*
 * Checks the base class of the surrogate models through two kinds of model: the plain interface
 * object, which cannot predict, and FixedModel, whose raw answers are constants, so that a result
 * differing from those constants comes from the base class. Points enter through addPoint and wait
 * as pending, counted apart as defined and undefined; update then works them in and trains. The
 * queries that follow show how values, errors and gradients change near archived and undefined
 * points. Each test builds its own options and models, so an option set in one does not reach
 * another.
 */
#include "opt/surrogate/SurrogateModelInterface.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/surrogate/SurrogateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::opt {
namespace {

using testing::LogRecorder;
using testing::surrogateTestOptions;
using Model = SurrogateModelInterface;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Elements follow the narrowing rules of braces: constants such as 0 or 1 convert to double, but
// an int variable needs a cast, as in vec({double(i)}).
Eigen::VectorXd vec(std::initializer_list<double> v) {
  Eigen::VectorXd out(Eigen::Index(v.size()));
  Eigen::Index i = 0;
  for (double d : v) out[i++] = d;
  return out;
}

// A model whose raw answers are fixed: values `value`, errors `error`, gradients `slope`
// in every entry; its training succeeds unless told otherwise.
class FixedModel : public SurrogateModelInterface {
 public:
  FixedModel(std::shared_ptr<OptionsList> options, int n, int m) : SurrogateModelInterface(options, n, m, nullptr) {}
  std::string name() const override { return "Fixed"; }
  Status calcRawValues(const Eigen::VectorXd&, Eigen::VectorXd& f) const override {
    // Until a training has succeeded, each raw query returns NOT_AVAILABLE before it touches its
    // output.
    if (!trained) return NOT_AVAILABLE;
    f = Eigen::VectorXd::Constant(outputSize(), value);
    return SUCCESS;
  }
  Status calcRawErrors(const Eigen::VectorXd&, Eigen::VectorXd& e) const override {
    if (!trained) return NOT_AVAILABLE;
    e = Eigen::VectorXd::Constant(outputSize(), error);
    return SUCCESS;
  }
  Status calcRawGradients(const Eigen::VectorXd&, Jacobian& J) const override {
    if (!trained) return NOT_AVAILABLE;
    // coeffRef creates an entry that is missing, so the block of outputs by inputs becomes dense,
    // while entries outside it keep what the caller stored. J must already be at least that large.
    for (int i = 0; i < int(outputSize()); ++i)
      for (int j = 0; j < int(inputSize()); ++j) J.coeffRef(i, j) = slope;
    return SUCCESS;
  }
  Status calcRawErrorGradients(const Eigen::VectorXd&, Jacobian& J) const override {
    if (!trained) return NOT_AVAILABLE;
    // The zeros are written out because entries left in J by the caller would otherwise survive.
    // As the raw gradient is zero, a non-zero error gradient can only come from the base class.
    for (int i = 0; i < int(outputSize()); ++i)
      for (int j = 0; j < int(inputSize()); ++j) J.coeffRef(i, j) = 0.0;
    return SUCCESS;
  }
  Status train(ArchivePtr, const std::vector<DesignArchiveEntry>&, SurrogateModelWatcherInterface*) override {
    // A failed training also withdraws an earlier success: the raw queries go back to
    // NOT_AVAILABLE.
    trained = trainSucceeds;
    return trainSucceeds ? SUCCESS : FAILED;
  }
  // The 20.0 expected at undefined points depends on the defaults of value and error; a test that
  // needs other numbers sets the fields before its update.
  double value = 10.0;
  double error = 0.5;
  double slope = 1.0;
  bool trained = false;
  bool trainSucceeds = true;
};

TEST(SurrogateModelTest, OptionsAndAFreshModel) {
  auto options = surrogateTestOptions();
  const std::string p = Model::kPrefix;
  EXPECT_EQ(options->getDouble(p + "length_scale_reduction_factor"), 0.125);
  EXPECT_EQ(options->registry()->find(p + "length_scale_reduction_factor").description(),
            "'Hard-core' radius is this number times archived minimal length scale");
  EXPECT_EQ(options->getDouble(p + "minimal_hard_core_radius"), 0.0001);
  EXPECT_TRUE(options->getBool(p + "enforce_error_deformation"));
  EXPECT_TRUE(options->getBool(p + "nan_set_clustering"));
  EXPECT_EQ(options->getDouble(p + "error_minimal_value"), 1.1920928955078126e-08);
  EXPECT_EQ(options->getDouble(p + "neighborhood_scale_factor"), 2.0);
  EXPECT_EQ(options->getInt(p + "scan_grid_size"), -1);
  // The valid range leaves out 0 and 0.3 but still takes 0.25, so the default 0.125 lies inside
  // it.
  EXPECT_THROW(options->setValue<double>(p + "length_scale_reduction_factor", 0.0), InvalidOption);
  EXPECT_THROW(options->setValue<double>(p + "length_scale_reduction_factor", 0.3), InvalidOption);
  EXPECT_TRUE(options->setValue<double>(p + "length_scale_reduction_factor", 0.25));

  const Model model(surrogateTestOptions(), 3, 2, nullptr);
  EXPECT_EQ(model.summary(), "Default empty model:      inputs 3   outputs 2   archive 0   pending 0/0   NaN/Inf 0");
  Eigen::VectorXd x = Eigen::VectorXd::Zero(3), f, s;
  Model::Jacobian J;
  EXPECT_EQ(model.calcValues(x, f).value(), Model::NOT_AVAILABLE);
  EXPECT_EQ(model.calcGradients(x, J).value(), Model::NOT_AVAILABLE);
  EXPECT_FALSE(model.isImplemented());
  EXPECT_FALSE(model.isLocalized());
  EXPECT_FALSE(model.calcSigma(s));
  EXPECT_EQ(model.report(), "");
  // With an empty archive there is no distance to report; these four queries answer -1, which no
  // real distance can equal.
  EXPECT_EQ(model.nearestDistance(x), -1.0);
  EXPECT_EQ(model.minimalDistance(), -1.0);
  EXPECT_EQ(model.meanDistance(), -1.0);
  EXPECT_EQ(model.localMeanDistance(x), -1.0);
}

TEST(SurrogateModelTest, PointIntake) {
  Model model(surrogateTestOptions(), 2, 2, nullptr);
  const Eigen::VectorXd x = vec({1, 2});
  const Eigen::VectorXd noise0 = vec({0, 0}), shortNoise = vec({0.1}), nanNoise = vec({0.1, kNaN});
  struct Case {
    Eigen::VectorXd x, f;
    const Eigen::VectorXd* noise;
    bool accepted;
    unsigned pending, undefined;
  };
  // The rows share one model, so pending and undefined are running totals after each row, and
  // moving a row changes the numbers of its neighbours. A refused row leaves both totals as they
  // were. After the fifth row x is held twice, once as undefined and once with a response: intake
  // does not reconcile the two.
  const Case cases[] = {
      {vec({kNaN, 1}), vec({1, 2}), nullptr, false, 0, 0},  // NaN input
      {x, Eigen::VectorXd(), nullptr, true, 0, 1},          // empty f: undefined
      {x, vec({1, kNaN}), nullptr, false, 0, 1},            // NaN response
      {x, vec({1, 2}), &nanNoise, false, 0, 1},             // NaN noise
      {x, vec({1, 2}), &noise0, true, 1, 1},                // zero noise: stored without
      {vec({3, 4}), vec({1, 2}), &shortNoise, true, 2, 1},  // short noise: stored without
      {vec({1e39, 4}), vec({1, 2}), nullptr, false, 2, 1},  // beyond the optimizer's range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model.addPoint(c.x, c.f, c.noise), c.accepted);
    EXPECT_EQ(model.pendingCount(), c.pending);
    EXPECT_EQ(model.pendingUndefinedCount(), c.undefined);
  }
  // A negative scale ends up as 1, while zero is a legal value and is kept.
  model.setErrorScale(-1.0);
  EXPECT_EQ(model.errorScale(), 1.0);
  model.setErrorScale(0.0);
  EXPECT_EQ(model.errorScale(), 0.0);
}

TEST(SurrogateModelTest, UpdateOfAModelThatCannotPredictKeepsItsUndefinedPoints) {
  LogRecorder log({LoggingFacilityEnum::SBO});
  // The plain interface is used on purpose: its values are NOT_AVAILABLE, so update has no
  // response to put in place of an undefined one.
  Model model(surrogateTestOptions(), 2, 1, nullptr);
  // An update with nothing pending succeeds silently, so the warning counted at the end can only
  // come from the second update.
  EXPECT_EQ(model.update(nullptr, false).value(), Model::SUCCESS);
  EXPECT_TRUE(log.containing("NOT updated").empty());
  model.addPoint(vec({0, 0}), vec({1}), nullptr);
  model.addPoint(vec({1, 1}), Eigen::VectorXd(), nullptr);
  // The defined point reaches the archive, while the undefined one goes back to waiting. The
  // status is SUCCESS all the same; only the log tells that the model was not updated.
  EXPECT_EQ(model.update(nullptr, false).value(), Model::SUCCESS);
  EXPECT_EQ(model.archiveSize(), 1u);
  EXPECT_EQ(model.pendingCount(), 0u);
  EXPECT_EQ(model.pendingUndefinedCount(), 1u);
  EXPECT_EQ(log.containing("Cannot get model responses at former UNDEFINED point, status NOT_AVAILABLE").size(), 1u);
  EXPECT_EQ(log.containing("Surrogate model was NOT updated!").size(), 1u);
}

TEST(SurrogateModelTest, ImputedResponsesOfUndefinedPoints) {
  auto options = surrogateTestOptions();
  // Without clustering the undefined point is treated on its own, so the query can hit exactly its
  // location.
  options->setValue<bool>(std::string(Model::kPrefix) + "nan_set_clustering", false);
  FixedModel unbounded(options, 1, 1);
  unbounded.addPoint(vec({0}), vec({1}), nullptr);
  unbounded.addPoint(vec({1}), vec({1}), nullptr);
  unbounded.addPoint(vec({0.5}), Eigen::VectorXd(), nullptr);
  ASSERT_EQ(unbounded.update(nullptr, false).value(), Model::SUCCESS);
  EXPECT_EQ(unbounded.undefinedCount(), 1u);
  // At the undefined point the value is its imputed response: 10 + max(10, 5).
  Eigen::VectorXd f;
  ASSERT_EQ(unbounded.calcValues(vec({0.5}), f).value(), Model::SUCCESS);
  EXPECT_DOUBLE_EQ(f[0], 20.0);

  FixedModel bounded(options, 1, 1);
  // Same layout as above, but with smaller raw answers and an upper bound of 5 on output 0.
  bounded.value = 4.0;
  bounded.error = 0.25;
  bounded.setOutputBounds(0, -3.4028234663852886e38, 5.0);
  bounded.addPoint(vec({0}), vec({1}), nullptr);
  bounded.addPoint(vec({1}), vec({1}), nullptr);
  bounded.addPoint(vec({0.5}), Eigen::VectorXd(), nullptr);
  ASSERT_EQ(bounded.update(nullptr, false).value(), Model::SUCCESS);
  ASSERT_EQ(bounded.calcValues(vec({0.5}), f).value(), Model::SUCCESS);
  // The imputed response lies above both the raw value 4 and the upper bound 5, so the bound
  // limits neither the response nor the query at this point.
  EXPECT_DOUBLE_EQ(f[0], 7.5);
}

TEST(SurrogateModelTest, NeighbouringUndefinedPointsFormOneCluster) {
  FixedModel model(surrogateTestOptions(), 1, 1);
  // Defined points at 0, 1, ..., 10 surround the two undefined ones, which lie only 0.1 apart
  // between 5 and 6.
  for (int i = 0; i <= 10; ++i) model.addPoint(vec({double(i)}), vec({1}), nullptr);
  model.addPoint(vec({5.2}), Eigen::VectorXd(), nullptr);
  model.addPoint(vec({5.3}), Eigen::VectorXd(), nullptr);
  ASSERT_EQ(model.update(nullptr, false).value(), Model::SUCCESS);
  EXPECT_EQ(model.undefinedCount(), 2u);
  Eigen::VectorXd f;
  // 5.25 is neither of the added points, yet it gets the full imputed value instead of the raw 10:
  // the cluster covers the gap between its members. 5.26 is refused for the same reason.
  ASSERT_EQ(model.calcValues(vec({5.25}), f).value(), Model::SUCCESS);
  EXPECT_DOUBLE_EQ(f[0], 20.0);
  EXPECT_FALSE(model.isAdmissiblePoint(vec({5.26})));
  // Another update clusters the same members again.
  model.addPoint(vec({11}), vec({1}), nullptr);
  ASSERT_EQ(model.update(nullptr, false).value(), Model::SUCCESS);
  EXPECT_EQ(model.undefinedCount(), 2u);
  // Switching clustering off takes effect at once, without an update, and the count of undefined
  // points drops to 0.
  model.setNanSetClustering(false);
  EXPECT_EQ(model.undefinedCount(), 0u);
}

TEST(SurrogateModelTest, DeformationsNearKnownAndUndefinedPoints) {
  auto options = surrogateTestOptions();
  FixedModel model(options, 2, 1);
  for (const auto& x : {vec({0, 0}), vec({1, 0}), vec({0, 1}), vec({1, 1})}) model.addPoint(x, vec({1}), nullptr);
  ASSERT_EQ(model.update(nullptr, false).value(), Model::SUCCESS);
  Eigen::VectorXd e;
  ASSERT_EQ(model.calcErrors(vec({1, 0}), e).value(), Model::SUCCESS);
  // At an archived point the error falls from the raw 0.5 to the floor, the default of
  // error_minimal_value.
  EXPECT_EQ(e[0], 1.1920928955078126e-08);
  // A NaN coordinate makes the error query fail, but the admissibility check lets the same point
  // through, so a caller cannot use that check to filter NaN.
  EXPECT_EQ(model.calcErrors(vec({kNaN, 0}), e).value(), Model::FAILED);
  EXPECT_TRUE(model.isAdmissiblePoint(vec({kNaN, 0})));
  // This point is 0.00005 away from the archived (1, 0), closer than the default
  // minimal_hard_core_radius of 0.0001. The centre (0.5, 0.5) is about 0.707 away from all four
  // corners and is admitted.
  EXPECT_FALSE(model.isAdmissiblePoint(vec({1.00005, 0})));
  EXPECT_TRUE(model.isAdmissiblePoint(vec({0.5, 0.5})));
  // A Jacobian with an extra row and column keeps them; the model's row is dense.
  Model::Jacobian J(2, 3);
  J.insert(1, 0) = 5.0;
  J.insert(0, 2) = 6.0;
  ASSERT_EQ(model.calcGradients(vec({0.3, 0.6}), J).value(), Model::SUCCESS);
  EXPECT_EQ(J.coeff(1, 0), 5.0);
  EXPECT_EQ(J.coeff(0, 2), 6.0);
  EXPECT_EQ(J.coeff(0, 0), 1.0);
  // Error gradients follow the deformation exactly.
  Model::Jacobian G(1, 2);
  // The nearest archived point is (1, 0), at a distance of about 0.11.
  const Eigen::VectorXd x = vec({0.9, 0.05});
  ASSERT_EQ(model.calcErrorGradients(x, G).value(), Model::SUCCESS);
  for (int j = 0; j < 2; ++j) {
    Eigen::VectorXd up = x, down = x, eu, ed;
    // Central difference: the two errors are taken 2e-7 apart along coordinate j, so their
    // difference is divided by 2e-7. The tolerance of 1e-5 leaves room for rounding, which so
    // small a step magnifies.
    up[j] += 1e-7;
    down[j] -= 1e-7;
    model.calcErrors(up, eu);
    model.calcErrors(down, ed);
    EXPECT_NEAR(G.coeff(0, j), (eu[0] - ed[0]) / 2e-7, 1e-5);
  }
  // A zero-error point acts at once, without an update: error gradients are no longer available,
  // even at an x that had them before, and the error at the new point is the floor although
  // nothing was archived there.
  model.addZeroErrorPoint(vec({0.5, 0.5}));
  EXPECT_EQ(model.calcErrorGradients(x, G).value(), Model::NOT_AVAILABLE);
  ASSERT_EQ(model.calcErrors(vec({0.5, 0.5}), e).value(), Model::SUCCESS);
  EXPECT_EQ(e[0], 1.1920928955078126e-08);
}

TEST(SurrogateModelTest, ScanOfAGridTooLargeIsSkipped) {
  auto options = surrogateTestOptions();
  options->setValue<int>(std::string(Model::kPrefix) + "scan_grid_size", 10);
  FixedModel model(options, 7, 1);
  LogRecorder log({LoggingFacilityEnum::SBO});
  model.addPoint(Eigen::VectorXd::Zero(7), vec({1}), nullptr);
  ASSERT_EQ(model.update(nullptr, false).value(), Model::SUCCESS);
  EXPECT_EQ(log.containing("Scanning grid size 10 is too large in dimensionality 7, skipping scan").size(), 1u);
  // The skip message contains "Scanning", so this holds only because the search respects case.
  EXPECT_TRUE(log.containing("SCAN").empty());
}

TEST(SurrogateModelTest, InitialGuesses) {
  auto options = surrogateTestOptions();
  const Model empty(options, 2, 1, nullptr);
  const auto global = empty.makeGlobalInitialGuesses(vec({-10, -10}), vec({10, 10}), nullptr, 10);
  // Ten guesses are allowed, but a model without points offers just one, the middle of the box:
  // (-10 + 10) / 2 = 0 on each axis.
  ASSERT_EQ(global->size(), 1);
  DesignArchiveEntry only;
  global->nearestPoint(only, nullptr, false);
  EXPECT_EQ(only.x, vec({0, 0}));

  auto geometry = std::make_shared<Model::LocalizationGeometry>(2);
  geometry->center = vec({3, 4});
  geometry->radius = 2.0;
  const auto local = empty.makeLocalInitialGuesses(geometry, vec({0, 0}), vec({10, 10}), nullptr, 10);
  // The centre and two points per axis, 1 + 2 * 2 = 5. Each step is half the radius: from (3, 4)
  // with radius 2 it leads to (4, 4), (2, 4), (3, 5) and (3, 3), all within the box.
  EXPECT_EQ(local->size(), 5);
  for (const auto& x : {vec({3, 4}), vec({4, 4}), vec({2, 4}), vec({3, 5}), vec({3, 3})}) {
    DesignArchiveEntry found;
    EXPECT_TRUE(local->findPoint(found, DesignArchiveEntry(x))) << x.transpose();
  }

  Model line(options, 1, 1, nullptr);
  line.addPoint(vec({0}), vec({1}), nullptr);
  line.addPoint(vec({1}), vec({1}), nullptr);
  line.update(nullptr, false);
  const auto guesses = line.makeGlobalInitialGuesses(vec({-10}), vec({10}), nullptr, 0);
  // Archived points at 0 and 1 give their midpoint 0.5 and a point half their spacing beyond each
  // end, -0.5 and 1.5. They are returned although the last argument is 0.
  ASSERT_EQ(guesses->size(), 3);
  for (double v : {0.5, -0.5, 1.5}) {
    DesignArchiveEntry found;
    EXPECT_TRUE(guesses->findPoint(found, DesignArchiveEntry(vec({v})))) << v;
  }
  class Stop : public SurrogateModelWatcherInterface {
    // Being private here does no harm: the call goes through the public notify of the base class.
    bool notify() override { return false; }
  } stop;
  // A watcher that answers false stops the search, and the result is a null pointer, not a partial
  // set.
  EXPECT_FALSE(line.makeGlobalInitialGuesses(vec({-10}), vec({10}), &stop, 5));
}

}  // namespace
}  // namespace qx::opt
