// The stochastic solver's and the chance tuner's options: names, defaults, ranges and the
// refusal of a second declaration.

#include "opt/stochastic/StochasticOptions.h"

#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::opt {
namespace {

// Checks the declared options through a real Registry and OptionsList, the way a user of the
// options meets them. The registry built here holds both option groups, and accepts() tries one
// value on a new list and reduces the outcome to yes or no. The range test probes values at and
// just beyond the ends, the defaults test reads the options back with typed getters, and the last
// test declares each group twice. Registries and lists are made anew for each use, so the checks
// do not depend on their order.
std::shared_ptr<const Registry> registry() {
  // The registry runs this callback inside its constructor, so the declarations are complete
  // before the const object is handed out.
  return std::make_shared<const Registry>([](Registry& r) {
    registerStochasticSolverOptions(r);
    registerChanceTunerOptions(r);
  });
}

// Written out instead of calling stochasticSolverPrefix() and chanceTunerPrefix(), so that an
// accidental change of a prefix fails these tests.
const std::string kSolver = "/Algorithms/StochasticSolver/";
const std::string kTuner = "/Algorithms/StochasticSolver/ChanceConstraintsTuner/";

// T should match the option's type, which is why the callers wrap names in std::string. A false
// return and an exception both count as a refusal, whatever the cause of the exception.
template <class T>
bool accepts(const std::string& name, const T& value) {
  // A new list for each value, so an earlier setting cannot influence the answer.
  OptionsList options(registry());
  try {
    return options.setValue(name, value);
  } catch (const std::exception&) {
    return false;
  }
}

TEST(StochasticOptions, RangesAcceptAndRefuseAtTheirEnds) {
  struct IntCase {
    const char* name;
    int value;
    bool ok;
  };
  // These ranges include both ends: 1 and 10000 pass while 0 and 10001 fail. The two volumes have
  // no validator, so a large negative number and 2^30 pass as well.
  for (const IntCase& c :
       {IntCase{"minimal_sample_size", 1, true}, IntCase{"minimal_sample_size", 10000, true},
        IntCase{"minimal_sample_size", 0, false}, IntCase{"minimal_sample_size", 10001, false},
        IntCase{"maximal_sample_size", 100000, true}, IntCase{"maximal_sample_size", 100001, false},
        IntCase{"mop_sample_size_reduction_factor", 0, false}, IntCase{"mop_sample_size_reduction_factor", 10000, true},
        IntCase{"search_volume", -123456, true}, IntCase{"train_volume", 1 << 30, true}})
    EXPECT_EQ(accepts(kSolver + c.name, c.value), c.ok) << c.name << " " << c.value;

  struct RealCase {
    const char* name;
    double value;
    bool ok;
  };
  // An open end refuses the limit itself, as with 0.0 and 1.0 for maximal_tolerance_reduction, and
  // a closed end accepts it, as with 0.5 for the regulators. The value 0.5000001 lies just above
  // that closed end, and 1.19e-7 just below the lower limit 1.1920928955078125e-7. The 1e-9 case
  // shows that a regulator may come as close to zero as wanted without reaching it.
  for (const RealCase& c :
       {RealCase{"maximal_tolerance_reduction", 0.0, false}, RealCase{"maximal_tolerance_reduction", 1.0, false},
        RealCase{"maximal_tolerance_reduction", 0.5, true},
        RealCase{"minimal_sample_size_enlargement_factor", 1.0, false},
        RealCase{"minimal_sample_size_enlargement_factor", 1000.0, true},
        RealCase{"maximal_sample_size_enlargement_factor", 100000.0, true},
        RealCase{"maximal_sample_size_enlargement_factor", 1.0, false},
        RealCase{"maximal_chance_regulator", 0.0, false}, RealCase{"minimal_chance_regulator", 0.5, true},
        RealCase{"maximal_chance_tuning_regulator", 0.5000001, false},
        RealCase{"minimal_chance_tuning_regulator", 1e-9, true},
        RealCase{"statistics2tolerances_reduction_factor", 0.0, true},
        RealCase{"statistics2tolerances_reduction_factor", 1.0, true},
        RealCase{"required_sample_size_factor", 0.0, false},
        RealCase{"required_sample_size_factor", 1.1920928955078125e-7, true},
        RealCase{"required_sample_size_factor", 1.19e-7, false}, RealCase{"filtering_factor", -7.0, true}})
    EXPECT_EQ(accepts(kSolver + c.name, c.value), c.ok) << c.name << " " << c.value;

  for (const char* mode : {"REDUCED", "EXTENDED"}) EXPECT_TRUE(accepts(kSolver + "mode", std::string(mode)));
  // FULL, like PI_HEAVY below, is not among the names of its enumeration, so the name validator
  // refuses it.
  EXPECT_FALSE(accepts(kSolver + "mode", std::string("FULL")));
  for (const char* s : {"AUTO", "EI", "PI_HARD", "PI_MODERATE", "PI_LIGHT", "PI_SUPER_LIGHT", "PI_STUPID"})
    EXPECT_TRUE(accepts(kSolver + "scenario", std::string(s))) << s;
  EXPECT_FALSE(accepts(kSolver + "scenario", std::string("PI_HEAVY")));
}

TEST(StochasticOptions, DefaultsAndDescriptions) {
  // Kept in a variable because the list is built on it and the descriptions and validators are
  // looked up in it further down.
  const auto r = registry();
  const OptionsList o(r);
  EXPECT_EQ(o.getInt(kSolver + "minimal_sample_size"), 10);
  EXPECT_EQ(o.getInt(kSolver + "maximal_sample_size"), 50000);
  // Exact comparison of doubles works here because the expected value is the same literal as the
  // declared default and no arithmetic comes between them.
  EXPECT_EQ(o.getDouble(kSolver + "minimal_sample_size_enlargement_factor"), 1.25);
  EXPECT_EQ(o.getDouble(kSolver + "maximal_sample_size_enlargement_factor"), 25.0);
  EXPECT_EQ(o.getDouble(kSolver + "maximal_tolerance_reduction"), 0.1);
  EXPECT_EQ(o.getDouble(kSolver + "maximal_chance_regulator"), 0.5);
  EXPECT_EQ(o.getDouble(kSolver + "minimal_chance_regulator"), 0.025);
  EXPECT_EQ(o.getDouble(kSolver + "maximal_chance_tuning_regulator"), 0.1);
  EXPECT_EQ(o.getDouble(kSolver + "minimal_chance_tuning_regulator"), 0.1);
  EXPECT_FALSE(o.getBool(kSolver + "enable_chance_tuning"));
  EXPECT_TRUE(o.getBool(kSolver + "suspect_problem_infeasibility"));
  EXPECT_EQ(o.getDouble(kSolver + "statistics2tolerances_reduction_factor"), 0.1);
  EXPECT_EQ(o.getDouble(kSolver + "required_sample_size_factor"), 0.1);
  EXPECT_EQ(o.getInt(kSolver + "mop_sample_size_reduction_factor"), 4);
  // Both enumerated defaults are the first name of their enumeration, so reordering those names
  // would show up here.
  EXPECT_EQ(o.getString(kSolver + "mode"), "REDUCED");
  EXPECT_EQ(o.getString(kSolver + "scenario"), "AUTO");
  EXPECT_EQ(o.getInt(kSolver + "search_volume"), -1);
  EXPECT_EQ(o.getInt(kSolver + "train_volume"), -1);
  EXPECT_EQ(o.getDouble(kSolver + "filtering_factor"), 0.75);
  EXPECT_FALSE(o.getBool(kSolver + "allow_premature_termination"));

  EXPECT_EQ(o.getInt(kTuner + "window_length"), 5);
  EXPECT_EQ(o.getDouble(kTuner + "eta"), 0.001);
  EXPECT_EQ(o.getDouble(kTuner + "nominal_minimal_dispersion"), 0.001);
  EXPECT_EQ(o.getDouble(kTuner + "maximal_c_scale"), 100.0);
  EXPECT_EQ(o.getDouble(kTuner + "c_threshold"), 0.2);
  EXPECT_EQ(o.getDouble(kTuner + "minimal_r_scale"), 0.5);
  EXPECT_EQ(o.getDouble(kTuner + "minimal_instant_r_scale_factor"), 0.8);
  EXPECT_EQ(o.getDouble(kTuner + "maximal_instant_r_scale_factor"), 1.2);
  EXPECT_EQ(o.getDouble(kTuner + "r_threshold"), 0.1);
  EXPECT_EQ(o.getDouble(kTuner + "alpha_scale_factor"), 1.5);
  // The tuner's options are real where their defaults are fractions, integer otherwise.
  EXPECT_EQ(o.getType(kTuner + "maximal_c_scale").toString(), std::string("Real"));
  EXPECT_EQ(o.getType(kTuner + "window_length").toString(), std::string("Integer"));

  // Descriptions are compared letter for letter, spelling included, so an edit of the text in the
  // registration has to be made here too.
  EXPECT_EQ(r->find(kSolver + "scenario").description(), "scenarion to use in expensive case");
  EXPECT_EQ(r->find(kTuner + "window_length").description(),
            "Sliding window length in units if problem dimensionality");
  // A null validator means that the tuner's option carries no range of its own.
  EXPECT_EQ(r->find(kTuner + "maximal_c_scale").validator(), nullptr);
  // The four regulators share one range.
  EXPECT_EQ(r->find(kSolver + "maximal_chance_regulator").validator(),
            r->find(kSolver + "minimal_chance_tuning_regulator").validator());
}

TEST(StochasticOptions, ASecondDeclarationFails) {
  // The first call in each callback succeeds and the second meets the names already declared; the
  // exception then leaves the Registry constructor.
  EXPECT_THROW(Registry([](Registry& r) {
                 registerStochasticSolverOptions(r);
                 registerStochasticSolverOptions(r);
               }),
               OptionAlreadyRegistered);
  // The tuner's group is tested separately, because a throw in the solver's group would end the
  // callback before reaching it. Declaring each group once does not clash, as registry() does
  // exactly that.
  EXPECT_THROW(Registry([](Registry& r) {
                 registerChanceTunerOptions(r);
                 registerChanceTunerOptions(r);
               }),
               OptionAlreadyRegistered);
}

}  // namespace
}  // namespace qx::opt
