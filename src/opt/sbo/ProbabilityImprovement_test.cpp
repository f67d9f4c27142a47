/*
 * Pins down the option table that ProbabilityImprovement registers and the settings an object
 * derives from it. The option tests read defaults and validators straight from one shared
 * registry, while most object tests give a fresh OptionsList on that registry some values,
 * construct the object and compare what settings() returns. Values are set before the
 * construction, because the constructed object is what gets inspected. The last test follows the
 * other direction, from the object to its watcher and to the thread object it keeps.
 */
#include "opt/sbo/ProbabilityImprovement.h"

#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

const std::string kPrefix = ProbabilityImprovement::kPrefix;

// Built once, on the first call, and handed out as a shared pointer to const, so the tests share
// the declarations while each of them keeps its own values in its own OptionsList.
std::shared_ptr<const Registry> registry() {
  static const auto r = std::make_shared<const Registry>(ProbabilityImprovement::registerOptions);
  return r;
}

// Adds the prefix, so callers pass the bare option name. The static in registry() keeps the table
// alive after the temporary shared pointer is gone, which is what lets a reference be returned.
const Registry::Entry& entry(const std::string& name) { return registry()->find(kPrefix + name); }

std::shared_ptr<OptionsList> freshOptions() { return std::make_shared<OptionsList>(registry()); }

TEST(ProbabilityImprovementOptions, DeclaresTheDefaults) {
  // Adding or removing an option changes this count, so the number has to move together with
  // registerOptions.
  EXPECT_EQ(registry()->size(), 68u);
  auto options = freshOptions();
  const struct {
    const char* name;
    double value;
  } reals[] = {{"coordinate_tolerance", 3.4526698300124393e-4},
               {"objective_tolerance", 1.1920928955078125e-7},
               {"lower_length_scale_cut_factor", 1.1920928955078125e-7},
               {"LSBO_filter_f_reduction_factor", 1.1920928955078125e-5},
               {"maximal_initial_guesses_maximal_factor", 1.75},
               {"error_scale", -1.0},
               {"LSBO_retrain_scale", 1.5},
               {"psi_accuracy_threshold", 0.015},
               {"integer_corrector_maximal_timeout", 60.0}};
  // Compared exactly rather than within a tolerance: a default is a literal that must come through
  // the list without rounding. The streamed name tells which row failed, since the loop reports
  // one source line for all.
  for (const auto& r : reals) EXPECT_EQ(options->getDouble(kPrefix + r.name), r.value) << r.name;
  const struct {
    const char* name;
    int value;
  } ints[] = {{"initial_seed", 1},
              {"LSBO_enforced", -1},
              {"maximal_initial_guesses_maximal", 10000},
              {"constraints_grouping_auto_means_all_threshold", 12},
              {"integer_corrector_amplitude", 2}};
  for (const auto& i : ints) EXPECT_EQ(options->getInt(kPrefix + i.name), i.value) << i.name;
  EXPECT_FALSE(options->getBool(kPrefix + "LSBO_enabled"));
  EXPECT_TRUE(options->getBool(kPrefix + "LSBO_front_push"));
  EXPECT_TRUE(options->getBool(kPrefix + "allow_analytic_derivatives_in_global_optimization"));
  const struct {
    const char* name;
    const char* value;
  } strings[] = {{"surrogate_model_type", "HQFT_APPROX_MODEL"},
                 {"constraints_grouping", "GROUPING_AUTO"},
                 {"csm_type", "CSM_AUTO"},
                 {"scenario", "AUTO"},
                 {"integer_corrector_type", "NEAREST_INTEGER"}};
  for (const auto& s : strings) EXPECT_EQ(options->getString(kPrefix + s.name), s.value) << s.name;

  // The texts are part of the contract as well: two entries share one description, the grouping
  // text starts with a blank, and an option without a description yields an empty string.
  EXPECT_EQ(entry("initial_sample_elasticity_factor").description(), entry("initial_sample_pca_factor").description());
  EXPECT_EQ(entry("constraints_grouping").description(), " expensive constraints grouping policy");
  EXPECT_EQ(entry("LSBO_box_initial_size").description(), "");
  EXPECT_EQ(entry("full_debug").description(), "");
  EXPECT_EQ(entry("initial_seed").description(),
            "Seed to initialize random generator, zero means 'true random' initialization");
}

TEST(ProbabilityImprovementOptions, ValidatorsKeepTheRanges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    std::vector<double> accepted, rejected;
  } reals[] = {{"maximal_allowed_box_asymmetry", {1.0, 3.4028234663852886e38}, {0.5, 1e39, nan}},
               {"LSBO_retrain_scale", {0.5}, {0.4}},
               {"box_reduction_factor", {1.1920928955078125e-7, 1.0}, {0.0, 1.0000001}},
               {"LSBO_box_reduction_factor", {0.0, 1.0}, {-1e-300}},
               {"subproblem_maximal_objective_tolerance", {0.0, 1.0}, {1.5}}};
  // The rows sit on the ends of the ranges. For example, box_reduction_factor accepts 1.0 but
  // neither 0.0 nor 1.0000001, whereas LSBO_box_reduction_factor accepts 0.0 and refuses even
  // -1e-300. The asymmetry row also shows that a NaN is refused.
  for (const auto& c : reals) {
    const auto& validator = *entry(c.name).validator();
    for (double v : c.accepted) EXPECT_TRUE(validator(v)) << c.name << " " << v;
    for (double v : c.rejected) EXPECT_FALSE(validator(v)) << c.name << " " << v;
  }
  const auto& seed = *entry("initial_seed").validator();
  // Zero is a valid seed and 2147483647 is the largest 32-bit int, so the accepted seeds reach the
  // top of the type and only negative ones are refused.
  EXPECT_TRUE(seed(0));
  EXPECT_TRUE(seed(2147483647));
  EXPECT_FALSE(seed(-1));
  // A null validator marks an option without a range check. The checks above dereference theirs,
  // so those options must keep one.
  EXPECT_EQ(entry("LSBO_filter_psi_maximal").validator(), nullptr);
  EXPECT_EQ(entry("initial_train_volume").validator(), nullptr);

  const auto& scenario = *entry("scenario").validator();
  for (const char* name : {"AUTO", "EI", "PI_HARD", "PI_MODERATE", "PI_LIGHT", "PI_SUPER_LIGHT", "PI_STUPID"})
    EXPECT_TRUE(scenario(std::string(name))) << name;
  // Five accepted scenarios begin with "PI_", but the bare "PI" is refused: the whole name has to
  // match.
  EXPECT_FALSE(scenario(std::string("PI")));
  const auto& corrector = *entry("integer_corrector_type").validator();
  EXPECT_TRUE(corrector(std::string("NEAREST_INTEGER")));
  EXPECT_FALSE(corrector(std::string("NONE")));
  const auto& csm = *entry("csm_type").validator();
  for (const char* name : {"CSM_AUTO", "CSM_ONLY_ON", "CSM_ONLY_OFF"}) EXPECT_TRUE(csm(std::string(name))) << name;
}

TEST(ProbabilityImprovementOptions, CSMTypeNames) {
  using CSM = EnumWrapper<ProbabilityImprovement::CSMTypeEnum>;
  // Parsing ignores the case of the name, while toString() gives back the upper-case spelling.
  EXPECT_EQ(CSM("csm_only_off").value(), ProbabilityImprovement::CSM_ONLY_OFF);
  EXPECT_EQ(std::string(CSM(ProbabilityImprovement::CSM_ONLY_ON).toString()), "CSM_ONLY_ON");
  // A try block instead of EXPECT_THROW, because the message is checked too. FAIL() covers the
  // case where the constructor accepts the bad name.
  try {
    CSM bad("CSM_SOMETIMES");
    FAIL();
  } catch (const UnknownEnumName& e) {
    EXPECT_EQ(std::string(e.what()), "Unknown CSMType : CSM_SOMETIMES");
  }
}

TEST(ProbabilityImprovement, DefaultsPassUnchanged) {
  // The defaults already satisfy the order that the next test enforces (0.001 <= 0.1 <= 0.2 for
  // the box sizes, 1.25 <= 2.0 for the sample factors), so the normalisation must leave them
  // alone.
  const ProbabilityImprovement pi(freshOptions());
  const auto& s = pi.settings();
  EXPECT_EQ(s.boxReductionFactor, 0.01);
  EXPECT_EQ(s.boxHalfHistoryReductionFactor, 1.0);
  EXPECT_EQ(s.boxActivityTolerance, 0.001);
  EXPECT_EQ(s.boxReductionPsiMax, 10.0);
  EXPECT_EQ(s.boxReductionPsiMin, 0.1);
  EXPECT_FALSE(s.lsboEnabled);
  EXPECT_EQ(s.lsboEnforced, -1);
  EXPECT_EQ(s.lsboBoxInitialSize, 0.1);
  EXPECT_EQ(s.lsboBoxMaximalSize, 0.2);
  EXPECT_EQ(s.lsboBoxMinimalSize, 0.001);
  EXPECT_EQ(s.lsboBoxEnhancementFactor, 1.1);
  EXPECT_EQ(s.lsboBoxReductionFactor, 0.75);
  EXPECT_EQ(s.lsboDoETimingThreshold, 100.0);
  EXPECT_EQ(s.lsboTimingThreshold, 300.0);
  EXPECT_EQ(s.lsboSampleFactorLower, 1.25);
  EXPECT_EQ(s.lsboSampleFactorUpper, 2.0);
  EXPECT_EQ(s.lsboRetrainScale, 1.5);
  EXPECT_EQ(s.lsboFilterPsiMaximal, 0.25);
  EXPECT_EQ(s.lsboFilterFReductionFactor, 1.1920928955078125e-5);
  EXPECT_EQ(s.lsboFilterPsiReductionFactor, 0.95);
  EXPECT_EQ(s.lsboFilterFRPThreshold, 0.8);
  EXPECT_EQ(s.psiAccuracyThreshold, 0.015);
  EXPECT_EQ(pi.randomGenerator()->getSeed(), 1);
  EXPECT_EQ(pi.loggerData(), nullptr);
}

TEST(ProbabilityImprovement, NormalisesTheLocalModeSettings) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The want fields cover the settings that may move. The initial size and the lower factor have
  // none, because both are expected back as set and the others adapt to them.
  const struct {
    double initial, maximal, minimal;  // box sizes as set
    double lower, upper;               // sample factors as set
    double psi;
    double wantMaximal, wantMinimal, wantUpper, wantPsi;
  } cases[] = {
      // The maximal size is raised to the initial one, the minimal lowered to that.
      {0.5, 0.2, 0.9, 1.25, 2.0, 0.25, 0.5, 0.5, 2.0, 0.25},
      // A minimal size above the initial one stays when it is below the maximal one.
      {0.1, 0.6, 0.3, 3.0, 1.5, -0.3, 0.6, 0.3, 3.0, 0.3},
      {0.1, 0.2, 0.001, 2.0, 2.0, nan, 0.2, 0.001, 2.0, nan},
  };
  // In the first row the maximal size 0.2 rises to the initial 0.5, and the minimal 0.9 then falls
  // to 0.5. In the second the upper factor 1.5 rises to the lower one, 3.0, and psi -0.3 becomes
  // its magnitude 0.3.
  for (const auto& c : cases) {
    auto options = freshOptions();
    options->setValue(kPrefix + "LSBO_box_initial_size", c.initial);
    options->setValue(kPrefix + "LSBO_box_maximal_size", c.maximal);
    options->setValue(kPrefix + "LSBO_box_minimal_size", c.minimal);
    options->setValue(kPrefix + "LSBO_sample_factor_lower", c.lower);
    options->setValue(kPrefix + "LSBO_sample_factor_upper", c.upper);
    options->setValue(kPrefix + "LSBO_filter_psi_maximal", c.psi);
    const ProbabilityImprovement pi(options);
    const auto& s = pi.settings();
    EXPECT_EQ(s.lsboBoxInitialSize, c.initial);
    EXPECT_EQ(s.lsboBoxMaximalSize, c.wantMaximal);
    EXPECT_EQ(s.lsboBoxMinimalSize, c.wantMinimal);
    EXPECT_EQ(s.lsboSampleFactorLower, c.lower);
    EXPECT_EQ(s.lsboSampleFactorUpper, c.wantUpper);
    // A NaN compares unequal even to itself, so the row whose psi stays NaN needs its own check.
    if (std::isnan(c.wantPsi))
      EXPECT_TRUE(std::isnan(s.lsboFilterPsiMaximal));
    else
      EXPECT_EQ(s.lsboFilterPsiMaximal, c.wantPsi);
  }
}

TEST(ProbabilityImprovement, SeedsAndDebugSwitch) {
  auto options = freshOptions();
  options->setValue(kPrefix + "initial_seed", 7);
  // The SBO logger is not enabled at Trace by default: "full_debug" is not read.
  options->setValue(kPrefix + "full_debug", true);
  const ProbabilityImprovement seeded(options);
  EXPECT_EQ(seeded.randomGenerator()->getSeed(), 7);
  EXPECT_FALSE(seeded.settings().traceEnabled);
  EXPECT_FALSE(seeded.settings().fullDebug);
  // Two objects seeded alike draw alike; 0 keeps the time-derived seed.
  const ProbabilityImprovement again(options);
  // Compares the first draw of each generator. A draw taken from just one of them before this line
  // would shift its sequence and break the equality.
  EXPECT_EQ(seeded.randomGenerator()->uniform(), again.randomGenerator()->uniform());
  options->setValue(kPrefix + "initial_seed", 0);
  const ProbabilityImprovement timed(options);
  // The seed now comes from the clock, so no value can be predicted and the test settles for the
  // generator's existence.
  EXPECT_NE(timed.randomGenerator(), nullptr);
}

// Records both arguments of each watch() call and replies with whatever the test put into answer.
// The default false is a request to stop, so a test that wants the run to go on has to set it.
class Watcher : public UserProgressInterface {
 public:
  void reportIntermediateResults(int32_t, int32_t, const DesignStatus*, const DesignVectorRef*, const DesignVectorRef*,
                                 const DesignVectorRef*, const DesignVectorRef*) override {}
  bool watch(bool flag, bool force) override {
    flags.push_back(flag);
    forces.push_back(force);
    return answer;
  }
  bool answer = false;
  std::vector<bool> flags, forces;
};

TEST(ProbabilityImprovement, NotifiesThroughTheWatcherAndKeepsTheThreadsObject) {
  ProbabilityImprovement pi(freshOptions());
  // Without a watcher notify() returns true, which means go on; with one it passes on the
  // watcher's answer.
  EXPECT_TRUE(pi.notify());
  auto watcher = std::make_shared<Watcher>();
  pi.setWatcher(watcher);
  EXPECT_FALSE(pi.notify());
  watcher->answer = true;
  EXPECT_TRUE(pi.notify());
  // One entry for each of the two notify() calls made while the watcher was set, both with flag
  // true and force false.
  EXPECT_EQ(watcher->flags, (std::vector<bool>{true, true}));
  EXPECT_EQ(watcher->forces, (std::vector<bool>{false, false}));
  pi.setWatcher(nullptr);
  EXPECT_TRUE(pi.notify());

  EXPECT_EQ(pi.threadObject(), nullptr);
  // threadObject() returns a reference to the stored pointer, so assigning through it replaces
  // what the object holds and the next call sees the new archive.
  pi.threadObject() = std::make_shared<LightDesignArchive>(1, 10, 10);
  EXPECT_EQ(pi.threadObject()->capacity(), 10);
}

}  // namespace
}  // namespace qx::opt
