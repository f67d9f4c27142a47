// Tests of the robust design options and of the configuration records built from them:
// registered defaults and ranges, the records' defaults, parsing and their print-outs.

#include "opt/rdo/RDOConfig.h"

#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/rdo/RDOOptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace qx {
namespace opt {
namespace {

// Built on the first call and shared by the tests. It is const, so a test changes values in its
// own OptionsList and leaves the registry as it was. Building it inside a function also puts
// registration after the initialization of kRDOOptionsPrefix, a namespace-scope string of another
// source file.
std::shared_ptr<const Registry> rdoRegistry() {
  static const auto registry = std::make_shared<const Registry>(registerRDOOptions);
  return registry;
}

std::shared_ptr<OptionsList> freshOptions() { return std::make_shared<OptionsList>(rdoRegistry()); }

// Tries one value on a new list, so a value accepted by one check cannot influence the next. A
// refusal may arrive as a false return or as an Exception; both give false. T is deduced from the
// argument, so the literal selects the setValue instantiation: 0 is tried as an int, 1.0 as a
// double.
template <class T>
bool accepts(const std::string& name, const T& value) {
  try {
    return freshOptions()->setValue<T>("/Algorithms/SolverRDO/" + name, value);
  } catch (const Exception&) {
    return false;
  }
}

TEST(RDOOptions, RegisteredDefaultsRangesAndTexts) {
  // 8 driver settings, 12 archive keys, 7 archive entry keys and 5 OCBA keys make 32, so adding or
  // removing an option must change this number too.
  EXPECT_EQ(rdoRegistry()->size(), 32u);
  const auto options = freshOptions();
  EXPECT_EQ(options->getInt("/Algorithms/SolverRDO/sample_size_minimal"), 10);
  EXPECT_EQ(options->getInt("/Algorithms/SolverRDO/sample_size_maximal"), 5000);
  EXPECT_EQ(options->getDouble("/Algorithms/SolverRDO/regulator_minimal"), 1.1920928955078125e-7);
  EXPECT_EQ(options->getDouble("/Algorithms/SolverRDO/cheap_precision"), 0.01);
  EXPECT_EQ(options->getDouble("/Algorithms/SolverRDO/total_budget_factor"), 2.5);
  EXPECT_EQ(options->getInt("/Algorithms/SolverRDO/search_points_per_iteration"), 3);
  EXPECT_EQ(options->getString("/Algorithms/SolverRDO/RDOArchive::Config::scenario"), "AUTO");

  // The upper bound 0.5 / sqrt(2) belongs to the range, so its double value passes and 0.36 fails.
  EXPECT_TRUE(accepts("regulator_target_factor", 0.35355339059327373));
  EXPECT_FALSE(accepts("regulator_target_factor", 0.36));
  EXPECT_FALSE(accepts("regulator_minimal", 1e-8));
  // The lower bound of the factor options is excluded: exactly 1 would mean no increase, while
  // 1.0000001 is enough.
  EXPECT_FALSE(accepts("total_budget_factor", 1.0));
  EXPECT_TRUE(accepts("total_budget_factor", 1.0000001));
  EXPECT_FALSE(accepts("best_point_budget_factor", 1.0));
  // This option is registered without a validator, so zero and negative counts pass as well.
  EXPECT_TRUE(accepts("search_points_per_iteration", 0));
  EXPECT_TRUE(accepts("search_points_per_iteration", -4));
  EXPECT_FALSE(accepts("sample_size_minimal", 0));
  EXPECT_FALSE(accepts("sample_size_maximal", 10001));
  EXPECT_FALSE(accepts("cheap_precision", 1.5));

  const auto& registry = *rdoRegistry();
  EXPECT_EQ(registry.find("/Algorithms/SolverRDO/RDOArchiveEntry::Config::flavor").description(), "");
  EXPECT_NE(registry.find("/Algorithms/SolverRDO/sample_size_maximal").description().find("should not  be notable"),
            std::string::npos);
  EXPECT_EQ(registry.find("/Algorithms/SolverRDO/regulator_minimal").description(),
            "Chance constraints minimal allowed regulator value (lower cufoff)");
}

TEST(RDOConfig, BuiltRecordsCarryTheRegisteredDefaults) {
  const auto options = freshOptions();
  auto data = std::make_shared<LoggerData>(2.0);
  const auto archive = makeRDOArchiveConfig(options, nullptr, data);
  EXPECT_TRUE(archive->make_surrogates);
  EXPECT_FALSE(archive->OCBA_score);
  EXPECT_EQ(archive->scenario, RDOScenarioOCBAenum::AUTO);
  EXPECT_EQ(archive->max_ocba_volume, 20);
  EXPECT_EQ(archive->options, options);
  EXPECT_EQ(archive->loggerData, data);
  // Direct construction keeps the record's own defaults even though it receives the option list:
  // both flags are the reverse of what the factory reads from the registered options.
  const RDOArchiveConfig constructed(options);
  EXPECT_FALSE(constructed.make_surrogates);
  EXPECT_TRUE(constructed.OCBA_score);

  const auto ocba = makeOCBAConfig(options, std::make_shared<Logger>(LoggingFacilityEnum::RDO), data);
  EXPECT_EQ(ocba->coordinate_tolerance, 1.1920928955078125e-7);
  EXPECT_EQ(ocba->flavor, OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM);
  // The factory received a logger, but the record is expected to hold none, while the logger data
  // arrives as the same object.
  EXPECT_FALSE(ocba->logger);
  EXPECT_EQ(ocba->loggerData, data);

  const auto entry = makeRDOArchiveEntryConfig(options, nullptr, data);
  // The depth added per level is measured on a child of a parent at depth 0, so the check below
  // does not depend on its size. The entry's data must lie six such levels under the parent, whose
  // own depth stays 2.
  const double step = LoggerData::create(std::make_shared<LoggerData>(0.0))->depth();
  EXPECT_DOUBLE_EQ(entry->loggerData->depth(), 2.0 + 6 * step);
  EXPECT_EQ(data->depth(), 2.0);
  EXPECT_EQ(entry->maximal_iterations, 30);
  EXPECT_EQ(entry->rate_function_tolerance, 1e-8);
  EXPECT_FALSE(makeRDOArchiveEntryConfig(options, nullptr, nullptr)->loggerData);
}

TEST(RDOConfig, NamesParseWithoutCaseAndUnknownNamesThrow) {
  auto options = freshOptions();
  options->setValue<std::string>("/Algorithms/SolverRDO/OCBA::Config::flavor", "pi_internal_auxiliary_problem");
  options->setValue<std::string>("/Algorithms/SolverRDO/RDOArchive::Config::scenario", "Direct");
  EXPECT_EQ(makeOCBAConfig(options, nullptr, nullptr)->flavor,
            OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM);
  EXPECT_EQ(makeRDOArchiveConfig(options, nullptr, nullptr)->scenario, RDOScenarioOCBAenum::DIRECT);
  // The list takes any text here because the scenario has no validator; the unknown name comes to
  // light when the record is built.
  options->setValue<std::string>("/Algorithms/SolverRDO/RDOArchive::Config::scenario", "SOMETIMES");
  try {
    makeRDOArchiveConfig(options, nullptr, nullptr);
    // Reached when nothing was thrown, which would otherwise let the test pass unnoticed.
    ADD_FAILURE();
  } catch (const UnknownEnumName& e) {
    EXPECT_STREQ(e.what(), "Unknown ScenarioOCBA : SOMETIMES");
  }
}

TEST(RDOConfig, PrintOuts) {
  const auto options = freshOptions();
  auto archive = makeRDOArchiveConfig(options, nullptr, nullptr);
  // The registered default is true; turning it off makes the type line read EXPENSIVE. The other
  // lines show registered defaults.
  archive->problem_is_cheap = false;
  std::ostringstream a, e, o;
  a << *archive;
  EXPECT_EQ(a.str(),
            "RDOArchive OCBA Config:\n"
            "  Gradient      tolerance: 0.0001\n"
            "  Objective     tolerance: 1e-06\n"
            "  Coordinate    tolerance: 1e-05\n"
            "  Maximal      iterations: 20\n"
            "  Subproblem       flavor: PI_INTERNAL_AUXILIARY_PROBLEM\n"
            "  Subproblem     scenario: AUTO\n"
            "  Subproblem         type: EXPENSIVE\n"
            "  Surrogated subproblem? : YES\n"
            "  Consider       SCOREs? : NO\n"
            "  Minimal best  fraction : 0.1\n"
            "  Maximal OCBA    volume : 20");
  e << *makeRDOArchiveEntryConfig(options, nullptr, nullptr);
  EXPECT_EQ(e.str(),
            "RDOArchiveEntry Config:\n"
            "  Gradient      tolerance: 0.0001\n"
            "  Objective     tolerance: 1e-08\n"
            "  Coordinate    tolerance: 1e-09\n"
            "  Constraints   tolerance: 0.0001\n"
            "  Rate function tolerance: 1e-08\n"
            "  Maximal      iterations: 30\n"
            "  Subproblem       flavor: PI_INTERNAL_AUXILIARY_PROBLEM");
  o << *makeOCBAConfig(options, nullptr, nullptr);
  // The stream's default of six significant digits shortens 1.1920928955078125e-7 to 1.19209e-07.
  // The text ends without a newline.
  EXPECT_EQ(o.str(),
            "OCBA Config:\n"
            "  Gradient      tolerance: 0.0005\n"
            "  Objective     tolerance: 1e-05\n"
            "  Coordinate    tolerance: 1.19209e-07\n"
            "  Maximal      iterations: 20\n"
            "  Subproblem       flavor: PI_INTERNAL_AUXILIARY_PROBLEM");
}

}  // namespace
}  // namespace opt
}  // namespace qx
