// The squash topology's progress watch and simplex search through the real manager over
// the process-wide options: the nested sub-problems of the search need the whole option root.

#include "opt/assembly/AssemblyTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/descent/DescentTestSupport.h"
#include "opt/descent/SquashTopology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace qx::opt {
namespace {

using testing::FieldAdapter;
using testing::mat;
using testing::vec;

const std::string kPrefix = "/Algorithms/Squash/";

LoggerPtr squashLogger() { return LoggerManager::getLogger(LoggingFacilityEnum::Squash); }

using testing::rootOptions;

TEST(SquashTopology, StatisticsWindowsOfOneVariable) {
  auto options = rootOptions();
  options->setValue<double>(kPrefix + "simplex_statistics_window_size_factor", 1.0);
  options->setValue<double>(kPrefix + "simplex_statistics_window_distance_factor", 1.0);
  testing::LogRecorder log({LoggingFacilityEnum::Squash});
  const auto logger = squashLogger();
  auto adapter = std::make_shared<FieldAdapter>(
      vec({-5}), vec({5}), [](const Eigen::VectorXd& x) { return x.squaredNorm(); },
      [](const Eigen::VectorXd& x) { return Eigen::VectorXd(2.0 * x); });
  Squash squash(options, false);
  const double points[] = {0.1, -0.1, 0.11, -0.11, 0.1, -0.1, 0.12};
  int call = 0;
  for (double p : points) {
    ++call;
    adapter->placePoint(vec({p}));
    try {
      squash.update(adapter, logger, nullptr, {}, {});
    } catch (const SquashInterrupt& interrupt) {
      EXPECT_EQ(call, 6);
      // The run's message says what the watch saw, in the windows' own length.
      EXPECT_EQ(interrupt.reason().rfind("The descent made no progress: the mean of its last 2 points lay within "
                                         "their spread of the mean of 2 points before them; the nearby search ",
                                         0),
                0u)
          << interrupt.reason();
      break;
    }
    EXPECT_LE(squash.locationHistorySize(), 6u);
    EXPECT_EQ(log.containing("ambient algorithm gets NO PROGRESS!").size(), call < 6 ? 0u : 1u) << call;
  }
  EXPECT_EQ(log.containing("ambient algorithm gets NO PROGRESS!").size(), 1u);
}

// A stalled calling algorithm: it circles the known KKT point at a fixed distance of 0.003,
// beyond the squash radius, so that every point keeps its own gradient.
struct StallCase {
  const char* name;
  std::function<double(const Eigen::VectorXd&)> f;
  FieldAdapter::Gradient g;
  Eigen::VectorXd kkt;
  bool constrained;
};

double noise(const Eigen::VectorXd& x) {
  const double s = std::sin(12345.678 * x[0] + 98765.4321 * x[1]) * 43758.5453;
  return 1e-6 * (s - std::floor(s) - 0.5);
}

TEST(SquashTopology, StalledAlgorithmsAreInterruptedNearTheKKTPoint) {
  // Central differences of the noisy bowl: a step below 1e-2 leaves the noise above the
  // gradient at the target distance.
  const double h = 1e-2;
  const auto noisy = [](const Eigen::VectorXd& x) { return x.squaredNorm() + noise(x); };
  const StallCase cases[] = {
      {"kink", [](const Eigen::VectorXd& x) { return std::fabs(x[0]) + std::fabs(x[1]) + x[0] * x[0]; },
       [](const Eigen::VectorXd& x) {
         return Eigen::VectorXd(vec({(x[0] > 0 ? 1.0 : -1.0) + 2 * x[0], x[1] > 0 ? 1.0 : -1.0}));
       },
       vec({0, 0}), false},
      {"noisy bowl", noisy,
       [noisy, h](const Eigen::VectorXd& x) {
         Eigen::VectorXd g(2);
         for (int i = 0; i < 2; ++i) {
           Eigen::VectorXd y = x, z = x;
           y[i] += h;
           z[i] -= h;
           g[i] = (noisy(y) - noisy(z)) / (2 * h);
         }
         return g;
       },
       vec({0, 0}), false},
      {"minimum on a constraint", [](const Eigen::VectorXd& x) { return x.squaredNorm(); },
       [](const Eigen::VectorXd& x) { return Eigen::VectorXd(2.0 * x); }, vec({0.5, 0.5}), true},
  };
  for (const StallCase& c : cases) {
    auto options = rootOptions();
    // Steps beyond the squash radius: every point keeps its own gradient.
    options->setValue<double>(kPrefix + "squash_opt_scale_factor", 0.0);
    const double tolerance = options->getDouble(kPrefix + "simplex_coordinate_tolerance");
    auto adapter = std::make_shared<FieldAdapter>(vec({-5, -5}), vec({5, 5}), c.f, c.g);
    if (c.constrained) adapter->setLinearConstraints(mat({{1, 1}}), vec({1}), vec({3.4028234663852886e38}));
    Squash squash(options, false);
    bool interrupted = false;
    for (int k = 0; k < 300 && !interrupted; ++k) {
      const double angle = 2.399963229728653 * k;
      const Eigen::VectorXd x = c.kkt + 0.003 * vec({std::cos(angle), std::sin(angle)});
      adapter->placePoint(x);
      ActiveList active;
      if (c.constrained) adapter->activeConstraints(*adapter->constraintsValues(), active, 1.0);
      try {
        squash.update(adapter, squashLogger(), nullptr, active, {});
      } catch (const std::exception& e) {
        // The interruption is an optimizer exception with a single base.
        const auto* interrupt = dynamic_cast<const SquashInterrupt*>(&e);
        ASSERT_NE(interrupt, nullptr) << c.name << ": " << e.what();
        const Eigen::VectorXd p = Eigen::Map<const Eigen::VectorXd>(interrupt->point().data(), 2);
        EXPECT_LE((p - c.kkt).norm(), tolerance * std::max(1.0, c.kkt.norm())) << c.name << " " << e.what();
        const std::string status = e.what();
        EXPECT_TRUE(status == "SUCCESS" || status == "IMPROVED" || status == "MAXIMAL_ITERATIONS_REACHED") << status;
        interrupted = true;
      }
    }
    EXPECT_TRUE(interrupted) << c.name;
  }
}

// A calling algorithm that stalls where the objective still falls (f = x0 + x1 / 2, its
// gradient never small), its points a few 1e-12 apart, so that the simplex of the stall is
// already below the search's target: the squash interrupts it without claiming success.
TEST(SquashTopology, AStallAwayFromAnySolutionIsNoSuccess) {
  auto options = rootOptions();
  auto adapter = std::make_shared<FieldAdapter>(
      vec({-5, -5}), vec({5, 5}), [](const Eigen::VectorXd& x) { return x[0] + 0.5 * x[1]; },
      [](const Eigen::VectorXd&) {
        return Eigen::VectorXd(vec({1, 0.5}));
      });
  Squash squash(options, false);
  std::string status = "(none)", reason;
  for (int k = 0; k < 300 && status == "(none)"; ++k) {
    const double angle = 2.399963229728653 * k;
    adapter->placePoint(vec({0.3, 0.2}) + 3e-12 * vec({std::cos(angle), std::sin(angle)}));
    try {
      squash.update(adapter, squashLogger(), nullptr, {}, {});
    } catch (const SquashInterrupt& interrupt) {
      status = interrupt.what();
      reason = interrupt.reason();
    }
  }
  EXPECT_EQ(status, "IMPROVED");
  EXPECT_NE(reason.find("; its simplex was already below the nearby search's target size."), std::string::npos)
      << reason;
}

TEST(SquashTopology, AFailingSearchLeavesThePointAndTheFrame) {
  auto options = rootOptions();
  auto adapter = std::make_shared<FieldAdapter>(
      vec({-5, -5}), vec({5, 5}), [](const Eigen::VectorXd& x) { return x.squaredNorm(); },
      [](const Eigen::VectorXd& x) { return Eigen::VectorXd(2.0 * x); });
  adapter->failSearch = true;
  Squash squash(options, false);
  bool thrown = false;
  for (int k = 0; k < 300 && !thrown; ++k) {
    const double angle = 2.399963229728653 * k;
    const Eigen::VectorXd x = 0.01 * vec({std::cos(angle), std::sin(angle)});
    adapter->placePoint(x);
    const double trust = adapter->frameTrust();
    try {
      squash.update(adapter, nullptr, nullptr, {}, {});
    } catch (const SquashInterrupt&) {
      FAIL() << "the search cannot succeed";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "gradient failure in the search");
      EXPECT_EQ(*adapter->currentPoint(), x);
      EXPECT_EQ(adapter->frameTrust(), trust);
      thrown = true;
    }
  }
  EXPECT_TRUE(thrown);
}

}  // namespace
}  // namespace qx::opt
