/*
 * Drives the orthogonal array technique directly, with no generator handle or logger. Option
 * values go into a map as text, createTechnique makes a fresh technique, and configureTechnique
 * hands it the map, the box and the initial sample. One test then reads back the value list
 * derived for a variable, while the other goes on to setSampleSize and generate. Refused input is
 * expected to surface as an exception whose text is compared.
 */
#include "anvil/doe/Generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "anvil/doe/options/Options.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;

struct Configured {
  std::vector<double> levels;  // the value list of variable 0 after configuration
  std::string failure;         // what() of the failure, empty when none
};

// Configures an orthogonal array over one variable and reads back its value list.
Configured levelsOf(double lo, double hi, const std::string& type, const std::string& count,
                    const std::string& categories = "[]") {
  opt::OptionsMap map;
  map.emplace("QXDOE/OrthogonalArray/LevelsNumber", opt::OptionValue(count));
  map.emplace("QXDOE/CategoricalVariables", opt::OptionValue(categories));
  // The type gets its brackets here, while count brings its own, so that a case can pass a list
  // longer than the number of variables.
  map.emplace("/QXDOE/VariablesType", opt::OptionValue("[" + type + "]"));
  Configured out;
  // A standard exception from any of the three steps becomes text, and levels then stays empty
  // because it is assigned last.
  try {
    auto technique = createTechnique(TechniqueType::OrthogonalArray, 4, nullptr, nullptr);
    configureTechnique(*technique, map, {{lo, hi}}, StridedMatrix(), StridedMatrix());
    // Reads the technique's options, not map, because the level list is a product of
    // configuration.
    const CategoricalMap result = option::InternalCategoricalVariables.readAndValidate(technique->options());
    if (result.count(0)) out.levels = result.at(0);
  } catch (const std::exception& e) {
    out.failure = e.what();
  }
  return out;
}

TEST(Generator, OrthogonalArrayLevelSets) {
  struct Case {
    double lo, hi;
    std::string type, count, categories;
    std::vector<double> levels;
    std::string failure;
  };
  // The integers within [0.5, 2.5] are 1 and 2, so two levels fit and three are refused. Three
  // continuous levels on [0, 1] include both ends, but a single level sits at the midpoint. A
  // discrete count of 0 gives the same two ends as a count of 2.
  const Case cases[] = {
      {0.5, 2.5, "Integer", "[2]", "[]", {1, 2}, ""},
      {0.5,
       2.5,
       "Integer",
       "[3]",
       "[]",
       {},
       "Option QXDOE/OrthogonalArray/LevelsNumber specifies 3 levels of integer variable #0, while variable bounds "
       "[0.5, 2.5] only allow 2 levels."},
      {0.0, 1.0, "Continuous", "[3]", "[]", {0, 0.5, 1}, ""},
      {0.0, 1.0, "Continuous", "[1]", "[]", {0.5}, ""},
      {2.0, 2.0, "Continuous", "[1]", "[]", {2}, ""},
      {2.0,
       2.0,
       "Continuous",
       "[2]",
       "[]",
       {},
       "Option QXDOE/OrthogonalArray/LevelsNumber specifies 2 levels of variable #0, while variable bounds [2, 2] "
       "only allow single level."},
      {1.0, 5.0, "Discrete", "[0]", "[0, [3, 1, 5, 2, 4]]", {1, 5}, ""},
      {1.0, 5.0, "Discrete", "[2]", "[0, [3, 1, 5, 2, 4]]", {1, 5}, ""},
      {1.0, 5.0, "Discrete", "[1]", "[0, [3, 1, 5, 2, 4]]", {3}, ""},
      {1.0,
       5.0,
       "Discrete",
       "[6]",
       "[0, [1, 2, 3, 4, 5]]",
       {},
       "QXDOE/OrthogonalArray/LevelsNumber option requires 6 levels for Discrete factor #0, but valid number of "
       "levels for this factor must be in [0, 5] range"},
      {1.0, 5.0, "Categorical", "[5]", "[0, [1, 2, 3, 4, 5]]", {1, 2, 3, 4, 5}, ""},
      {1.0,
       5.0,
       "Categorical",
       "[3]",
       "[0, [1, 2, 3, 4, 5]]",
       {},
       "QXDOE/OrthogonalArray/LevelsNumber option requires 3 levels for Categorical factor #0, but valid number of "
       "levels for this factor is either 0 or 5"},
      {0.0,
       1.0,
       "Continuous",
       "[2, 2]",
       "[]",
       {},
       "Number of entries (2) provided by option QXDOE/OrthogonalArray/LevelsNumber does not much the number of "
       "variables (1)!"},
  };
  for (const Case& c : cases) {
    const Configured got = levelsOf(c.lo, c.hi, c.type, c.count, c.categories);
    // A case that should succeed expects an empty string, so an unexpected exception shows its
    // message here.
    EXPECT_EQ(got.failure, c.failure) << c.type << " " << c.count;
    if (c.failure.empty()) {
      EXPECT_EQ(got.levels, c.levels) << c.type << " " << c.count;
    }
  }
}

TEST(Generator, InitialSampleReachesTheOrthogonalArray) {
  opt::OptionsMap map;
  // Two factors of two values make 2 x 2 = 4 combinations, the number of points requested.
  map.emplace("QXDOE/CategoricalVariables", opt::OptionValue(std::string("[0, [0, 1], 1, [0, 1]]")));
  auto technique = createTechnique(TechniqueType::OrthogonalArray, 4, nullptr, nullptr);
  // Column-major storage: the front end hands the technique row-major copies.
  const double columnMajor[] = {0, 1, 1, 0};
  StridedMatrix x;
  x.rows = 2;
  x.columns = 2;
  x.data = columnMajor;
  // Element (i, j) is at data[i + 2 * j]: row 0 reads entries 0 and 2, giving (0, 1), and row 1
  // reads entries 1 and 3, giving (1, 0).
  x.rowStride = 1;
  x.columnStride = 2;
  configureTechnique(*technique, map, {{0, 1}, {0, 1}}, x, StridedMatrix());
  technique->setSampleSize(4);
  const std::unique_ptr<PointRows> points(new PointRows(technique->generate()->toRows()));
  ASSERT_TRUE(points);
  // The full factorial of the two factors, the initial points (0, 1) and (1, 0) among them.
  EXPECT_EQ(points->size(), 4u);
  EXPECT_NE(std::find(points->begin(), points->end(), Point{0, 1}), points->end());
  EXPECT_NE(std::find(points->begin(), points->end(), Point{1, 0}), points->end());

  // Under the same strides the infinity at index 1 is row 1, column 0.
  const double bad[] = {0, std::numeric_limits<double>::infinity(), 1, 0};
  x.data = bad;
  auto other = createTechnique(TechniqueType::OrthogonalArray, 4, nullptr, nullptr);
  // The refusal must come from configuration, before any generate call; an exception of another
  // type leaves the test body and fails the test.
  try {
    configureTechnique(*other, map, {{0, 1}, {0, 1}}, x, StridedMatrix());
    ADD_FAILURE() << "no failure";
  } catch (const ex::NanInfDataException& e) {
    EXPECT_STREQ(e.what(), "NaN or inf values of variables detected in the initial sample.");
  }
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
