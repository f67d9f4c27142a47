// Installs catalogues into the process.
#include "opt/manager/DoECriterionFactory.h"

#include "opt/common/OptException.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::opt {
namespace {

// Makes what it is told to for each type and records what it was given.
class CriterionCatalog : public SolverCatalog {
 public:
  // Gives one outcome per type: an exception for the generic adaptive one, an empty pointer for
  // contour estimation and a non-null pointer otherwise. The type and level are recorded first, so
  // they are kept even when it throws.
  std::shared_ptr<DoECriterionInterface> createDoECriterion(EnumWrapper<DoETypeEnum> type, std::shared_ptr<OptionsList>,
                                                            const DoECriterionArguments& arguments) const override {
    seenType = type.value();
    seenLevel = arguments.level;
    if (type.value() == GENERIC_ADAPTIVE_DOE) throw Exception("Cannot create simple model");
    if (type.value() == CONTOUR_ESTIMATION_DOE) return nullptr;
    // A criterion object is never looked at here: any pointer stands for one.
    return std::shared_ptr<DoECriterionInterface>(token, reinterpret_cast<DoECriterionInterface*>(token.get()));
  }
  std::shared_ptr<int> token = std::make_shared<int>(0);
  // Mutable because the creating method is const; -1 means that the catalogue has not been asked.
  mutable int seenType = -1;
  mutable double seenLevel = 0.0;
};

// Returns the message of the exception, or "(nothing)" when none was thrown, so a missing
// exception shows up as a text mismatch.
std::string failure(const EnumWrapper<DoETypeEnum>& type, const DoECriterionArguments& arguments = {}) {
  try {
    createDoECriterion(&type, nullptr, arguments);
  } catch (const Exception& e) {
    return e.what();
  }
  return "(nothing)";
}

TEST(DoECriterionFactory, MakesTheCriterionOfTheTypeThroughTheCatalogue) {
  auto catalog = std::make_shared<CriterionCatalog>();
  SolverCatalog::install(catalog);
  EXPECT_EQ(createDoECriterion(nullptr, nullptr, {}), nullptr);
  EXPECT_EQ(catalog->seenType, -1);  // a null type makes nothing

  DoECriterionArguments arguments;
  arguments.level = 2.5;
  const EnumWrapper<DoETypeEnum> regular(REGULAR_DOE);
  const auto criterion = createDoECriterion(&regular, nullptr, arguments);
  EXPECT_NE(criterion, nullptr);
  EXPECT_EQ(catalog->seenType, REGULAR_DOE);
  EXPECT_EQ(catalog->seenLevel, 2.5);

  // The value 3 lies outside the three types and is refused by the factory itself, before the
  // catalogue is reached.
  EXPECT_EQ(failure(static_cast<DoETypeEnum>(3)), "Unknown DoE criterion type");
  EXPECT_EQ(failure(CONTOUR_ESTIMATION_DOE), "Cannot create DoE criterion of type CONTOUR_ESTIMATION_DOE");
  EXPECT_EQ(failure(GENERIC_ADAPTIVE_DOE), "Cannot create simple model");  // passes through

  // With no catalogue installed, creation must throw UnsupportedProblem with the type's name, not
  // return an empty pointer. This also removes the test's catalogue from the process.
  SolverCatalog::install(nullptr);
  try {
    createDoECriterion(&regular, nullptr, arguments);
    ADD_FAILURE();
  } catch (const UnsupportedProblem& e) {
    EXPECT_STREQ(e.what(), "DoE criterion REGULAR_DOE is not in the installed solver catalogue");
  }
}

}  // namespace
}  // namespace qx::opt
