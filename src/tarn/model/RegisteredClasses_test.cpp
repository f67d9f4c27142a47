/*
 * Checks the table of stored class layouts, both as a whole and through findRegisteredClass. The
 * table-wide tests copy the range through rows() and count rows, registries, letter-case forms and
 * written signatures per class. The lookup tests fetch chosen signatures and compare what the row
 * says about class, loader, version and saving. The totals are exact, so a row added or removed
 * has to be reflected in the expected numbers of several tests.
 */
#include "tarn/model/RegisteredClasses.h"

#include "tarn/model/Signatures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

namespace {

using namespace qv::k4core::model;

// Returns a vector by value; in a range-for over rows() that temporary lives until the loop ends,
// so references to its rows stay valid.
std::vector<RegisteredClass> rows() { return {registeredClassesBegin(), registeredClassesEnd()}; }

TEST(RegisteredClasses, HoldEveryStoredLayoutOnceInItsRegistry) {
  const auto all = rows();
  EXPECT_EQ(153u, all.size());
  std::set<std::string> distinct;
  // A text may recur in another registry but not within one, so the key is the pair; emplace
  // reports false on a repeat.
  std::set<std::pair<Registry, std::string>> perRegistry;
  for (const auto& r : all) {
    distinct.insert(r.signature);
    EXPECT_TRUE(perRegistry.emplace(r.registry, r.signature).second) << r.signature;
  }
  // One fewer than the rows, because one text is registered in two registries.
  EXPECT_EQ(152u, distinct.size());
}

TEST(RegisteredClasses, SpreadOverTheRegistriesAsDocumented) {
  std::map<Registry, int> counts;
  for (const auto& r : rows()) ++counts[r.registry];
  // The counts add up to the 153 rows. Comparing whole maps also fails when rows turn up in a
  // registry that is not listed here.
  const std::map<Registry, int> expected = {
      {Registry::ModelFunction, 81},        {Registry::InputLimit, 2},
      {Registry::CovarianceCalculator, 5},  {Registry::TensoredGPModelParameters, 1},
      {Registry::SomeErrorPredictor, 5},    {Registry::TensorFactor, 12},
      {Registry::BoostedRegression, 1},     {Registry::RegressionOutputTransformer, 6},
      {Registry::CoGPCalculator, 4},        {Registry::CubicSplineCalculator, 1},
      {Registry::CubicSplineRegressors, 4}, {Registry::Delaunay, 2},
      {Registry::DiscreteClassSelector, 1}, {Registry::GPCalculator, 17},
      {Registry::MFGPCalculator, 3},        {Registry::MinmaxDataNormalizer, 3},
      {Registry::RegressionTree, 2},        {Registry::StdDataNormalizer, 2},
      {Registry::TensoredGPCalculator, 1},
  };
  EXPECT_EQ(expected, counts);
}

// Upper case throughout, upper case but for a lower-case third group, lower case throughout.
TEST(RegisteredClasses, SignaturesAreGuidTextsInThreeLetterCaseForms) {
  int upper = 0, thirdLower = 0, lower = 0;
  for (const auto& r : rows()) {
    const std::string s = r.signature;
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38; asserting the length first keeps the
    // indexing below in range.
    ASSERT_EQ(38u, s.size()) << s;
    ASSERT_EQ('{', s.front());
    ASSERT_EQ('}', s.back());
    for (size_t k : {9u, 14u, 19u, 24u}) ASSERT_EQ('-', s[k]) << s;
    // Each flag starts true and only a letter of the other case clears it, so a group made of
    // digits alone counts as both lower and upper.
    bool groupLower[5] = {true, true, true, true, true}, groupUpper[5] = {true, true, true, true, true};
    const size_t starts[5] = {1, 10, 15, 20, 25}, ends[5] = {9, 14, 19, 24, 37};
    for (int g = 0; g < 5; ++g)
      for (size_t k = starts[g]; k < ends[g]; ++k) {
        ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(s[k]))) << s;
        if (std::isupper(static_cast<unsigned char>(s[k]))) groupLower[g] = false;
        if (std::islower(static_cast<unsigned char>(s[k]))) groupUpper[g] = false;
      }
    const bool othersUpper = groupUpper[0] && groupUpper[1] && groupUpper[3] && groupUpper[4];
    const bool othersLower = groupLower[0] && groupLower[1] && groupLower[3] && groupLower[4];
    // The order decides ties: with the other groups in upper case, a third group such as 4082
    // counts as upper, while 4f82 falls to the next branch.
    if (othersUpper && groupUpper[2]) {
      ++upper;
    } else if (othersUpper && groupLower[2]) {
      ++thirdLower;
    } else if (othersLower && groupLower[2]) {
      ++lower;
    } else {
      ADD_FAILURE() << s;
    }
  }
  EXPECT_EQ(68, upper);
  EXPECT_EQ(75, thirdLower);
  EXPECT_EQ(10, lower);
}

TEST(RegisteredClasses, OneTextStandsInTwoRegistriesForTwoClasses) {
  // A lookup needs registry and text together: this text finds a different class in each of two
  // registries and yields null in a third.
  const std::string shared = "{a19f2200-60ab-489e-9c21-5f125190d7d4}";
  const RegisteredClass* f = findRegisteredClass(Registry::ModelFunction, shared);
  const RegisteredClass* e = findRegisteredClass(Registry::SomeErrorPredictor, shared);
  ASSERT_TRUE(f && e);
  EXPECT_STREQ("tspline::TSplineFunc", f->className);
  EXPECT_STREQ("tspline::SplineAEFunc", e->className);
  EXPECT_EQ(f->signature, signatures::tspline_TSplineFunc_V1);
  EXPECT_EQ(nullptr, findRegisteredClass(Registry::GPCalculator, shared));
}

TEST(RegisteredClasses, RowsNameTheirLoaderVersionAndSavedLayout) {
  // The nine calculator layouts in table order, the eighth written (the ninth, with the
  // reduced-precision mark, is only read).
  const char* calculator[] = {"{FDC3DA19-7A48-45d4-B401-3A1FC95D88F1}", "{5588EC56-E48C-4a2f-9E8D-C4961E68F0DA}",
                              "{4AE58760-40A8-4e06-AEFB-FE8A58BB3431}", "{2567308E-DDC9-40b6-97C4-491EEC764614}",
                              "{DC723B7B-035A-4e36-B76E-840F46AE609C}", "{81002538-CCBE-43d7-9F5D-A98663095DC2}",
                              "{FF3C4093-A692-49F8-B285-7439FA1BE16F}", "{00E47074-F624-4F8B-A999-CDFCB0F926A5}",
                              "{7F37F4F5-4508-43C2-8AA2-ADEF303F7E5B}"};
  for (int v = 1; v <= 9; ++v) {
    const RegisteredClass* r = findRegisteredClass(Registry::GPCalculator, calculator[v - 1]);
    ASSERT_TRUE(r) << v;
    EXPECT_STREQ("GP::GPCalculator", r->className);
    EXPECT_STREQ("loadVersionX", r->loader);
    EXPECT_EQ(v, r->version);
    EXPECT_EQ(v == 8, r->saved);
  }
  // Two texts, one loader, the newer one written.
  const RegisteredClass* older = findRegisteredClass(Registry::ModelFunction, "{DD3CD19D-0088-4f82-8C13-04830157C35D}");
  const RegisteredClass* newer = findRegisteredClass(Registry::ModelFunction, "{109CAAE5-1729-4c11-B15A-9FB1A2BFB954}");
  ASSERT_TRUE(older && newer);
  EXPECT_STREQ(older->loader, newer->loader);
  EXPECT_FALSE(older->saved);
  EXPECT_TRUE(newer->saved);
  // Only the data-fusion row is left to the full library.
  int fullOnly = 0;
  // The flag adds 0 or 1, so the sum is the number of marked rows.
  for (const auto& r : rows()) fullOnly += r.fullLibraryOnly;
  EXPECT_EQ(1, fullOnly);
  EXPECT_TRUE(findRegisteredClass(Registry::ModelFunction, "{1584dd12-c242-4211-bd21-8f1fa22abbbb}")->fullLibraryOnly);
}

TEST(RegisteredClasses, EachClassWritesOneSignatureButAFewThatChooseByContent) {
  // Rows that are only read are left out, so a class without a saved row has no entry and is not
  // checked. The registry name in the key keeps equal class names in different registries apart.
  std::map<std::string, int> written;
  for (const auto& r : rows())
    if (r.saved) ++written[std::string(registryName(r.registry)) + "/" + r.className];
  for (const auto& [name, count] : written) {
    const bool twoForms = name == "SomeFunction/GP::GPFunction" || name == "SomeFunction/MixtureOfApproximatorsImpl" ||
                          name == "SomeErrorPredictor/tspline::ConcatenatedAE" ||
                          name == "GP::CoGPCalculator/GP::CoGPCalculator";
    // The multi-fidelity calculator: without known noise, with it, with level trends.
    const bool threeForms = name == "GP::MFGPCalculator/GP::MFGPCalculator";
    EXPECT_EQ(threeForms ? 3 : twoForms ? 2 : 1, count) << name;
  }
}

}  // namespace
