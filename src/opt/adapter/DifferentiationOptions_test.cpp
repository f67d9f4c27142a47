/*
 * Checks how a DifferentiationOptions record is filled from an options list: the registered
 * defaults, values set beforehand, and the errors that construction lets through. Each test builds
 * its own list, changes it where needed and constructs the record last, because the options are
 * read during construction.
 */
#include "opt/adapter/DifferentiationOptions.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qx::opt {
namespace {

// The adapter options the record reads, with their registered defaults.
std::shared_ptr<OptionsList> adapterOptions() {
  // The callback fills the registry while it is being constructed. A new registry and list are
  // made on each call, so a value set in one test cannot reach another.
  auto registry = std::make_shared<const Registry>([](Registry& r) {
    r.registerOption("/Adapters/allow_initial_rescaling", true);
    r.registerOption("/Adapters/disable_analytic_diff", false);
    r.registerOption("/Adapters/smooth_objectives", true);
    r.registerOption("/Adapters/smooth_constraints", true);
    r.registerOption("/Adapters/diff_scheme", std::string("DIFF_ADAPTIVE"));
    r.registerOption("/Adapters/numerical_diff_step_size", 1.1920928955078125e-06);
  });
  return std::make_shared<OptionsList>(registry);
}

TEST(DifferentiationOptions, DefaultsFollowTheOptions) {
  const DifferentiationOptions d(adapterOptions());
  // The option says allow and the field says disable, so the sense flips: true in the list gives
  // false here.
  EXPECT_FALSE(d.disableInitialRescaling);
  EXPECT_FALSE(d.forceNumericalDiff);
  EXPECT_FALSE(d.forceFramedDiff);
  EXPECT_FALSE(d.disableAnalyticDiff);
  EXPECT_TRUE(d.smoothObjectives);
  EXPECT_TRUE(d.smoothConstraints);
  EXPECT_EQ(d.diffScheme.value(), DIFF_ADAPTIVE);
  EXPECT_EQ(d.numericalDiffStepSize, 1.1920928955078125e-06);
  EXPECT_FALSE(d.skipInitialPointSearch);
  EXPECT_FALSE(d.tolerateInfeasibility);
  EXPECT_FALSE(d.disableArchive);
  EXPECT_EQ(d.loggerData, nullptr);
}

TEST(DifferentiationOptions, ReadsTheSetValues) {
  auto options = adapterOptions();
  options->setValue("/Adapters/allow_initial_rescaling", false);
  options->setValue("/Adapters/disable_analytic_diff", true);
  options->setValue("/Adapters/smooth_objectives", false);
  options->setValue("/Adapters/diff_scheme", "diff_first");
  options->setValue("/Adapters/numerical_diff_step_size", 0.5);
  const DifferentiationOptions d(options);
  EXPECT_TRUE(d.disableInitialRescaling);
  EXPECT_TRUE(d.disableAnalyticDiff);
  EXPECT_FALSE(d.smoothObjectives);
  // Not set above, so it keeps the registered default while its neighbour changes.
  EXPECT_TRUE(d.smoothConstraints);
  // The name was set in lower case and still selects the scheme.
  EXPECT_EQ(d.diffScheme.value(), DIFF_FIRST);
  EXPECT_EQ(d.numericalDiffStepSize, 0.5);
}

TEST(DifferentiationOptions, AnUnknownSchemeNameThrows) {
  auto options = adapterOptions();
  options->setValue("/Adapters/diff_scheme", "DIFF_THIRD");
  // The bad name is set outside the lambda, so the error expected here comes from constructing the
  // record.
  EXPECT_EQ(testing::whatOf<UnknownEnumName>([&] { DifferentiationOptions d(options); }),
            "Unknown DiffScheme : DIFF_THIRD");
  // Without the adapter options registered the list's own error propagates.
  auto empty = std::make_shared<OptionsList>(std::make_shared<const Registry>([](Registry&) {}));
  EXPECT_THROW(DifferentiationOptions d(empty), InvalidOption);
}

}  // namespace
}  // namespace qx::opt
