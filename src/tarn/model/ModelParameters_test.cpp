/*
 * Checks parameter records from construction through publishing by name, constraining, shifting,
 * importing and transforming to joining into composites. Tests of an operation fill a bare record,
 * call the operation and compare the resulting matrices; tests of publishing wrap a record factory
 * in a model and read the record back by name. The parts of a record share one categorical map, so
 * some tests keep a pointer to it and watch it change in place. In the expected terms a number in
 * a continuous column is an exponent, a number in a categorical column is the level required, and
 * NaN there means the input does not matter.
 */
#include "tarn/model/ModelParameters.h"

#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ParametersTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

namespace {

using namespace qv::k4core::model;
using namespace qv::k4core::model::testing;
namespace la = qv::k4core::linalg;
using namespace qv::toolbox::exception;

// Builds a record that has sizes but no models, to which a test attaches what it needs. The map is
// held by shared pointer, not copied, so a test that passes its own map sees later in-place edits
// through it.
std::unique_ptr<GeneralModelParameters> record(int64_t x, int64_t f, CategoricalVariablesPtr map = nullptr) {
  auto r = std::make_unique<GeneralModelParameters>();
  r->sizeX = x;
  r->sizeF = f;
  r->categoricalVariables = map;
  return r;
}

// Returns the message of the expected WrongArgumentException, from the value query or the
// description query. An answer without an exception is recorded as a failure and yields an empty
// string; an exception of another type is not caught here and ends the test.
std::string notFound(const SomeFunctionParameters& p, const char* name, bool value) {
  try {
    if (value)
      p.getParameterValue(name);
    else
      p.getParameterDescription(name);
  } catch (const WrongArgumentException& e) {
    EXPECT_STREQ("Invalid argument is given", attachedOrEmpty<TagWhat>(e).c_str());
    return attachedOrEmpty<TagMessage>(e);
  }
  ADD_FAILURE() << name;
  return {};
}

// Starts from an empty set because listParameters inserts into the set it is given, so the result
// holds this object's names alone.
std::set<std::string> names(const SomeFunctionParameters& p) {
  std::set<std::string> n;
  p.listParameters(n);
  return n;
}

// ---- publishing ---------------------------------------------------------------

TEST(GeneralSomeFunctionParameters, PublishesCategoricalInputs) {
  // Inputs 1 and 4 are categorical, so the names are the list itself and one levels member for
  // each of these two inputs.
  PublishingModel model(5, 1, [] { return record(5, 1, categories({{1, {0, 2}}, {4, {1, 2, 3}}})); });
  EXPECT_EQ(std::set<std::string>(
                {"/CategoricalVariables.Levels[1]", "/CategoricalVariables.Levels[4]", "/CategoricalVariables.List"}),
            names(model));
  EXPECT_TRUE(sameRows({{1, 4}}, model.getParameterValue("/CategoricalVariables.List")));
  EXPECT_TRUE(sameRows({{1, 2, 3}}, model.getParameterValue("/CategoricalVariables.Levels[4]")));
  // The index is read as a number and text after the closing bracket is ignored, so "[001]tail"
  // reaches member 1.
  EXPECT_TRUE(sameRows({{0, 2}}, model.getParameterValue("/CategoricalVariables.Levels[001]tail")));
  EXPECT_EQ("Parameter '/CategoricalVariables.Levels[2]' not found",
            notFound(model, "/CategoricalVariables.Levels[2]", true));
  // A description needs less than a value: input 2 is continuous and has no levels, yet as a
  // member of the family it is described as long as the record has categorical inputs.
  EXPECT_EQ("List of valid values for the categorical input variable with 0-based index 2",
            model.getParameterDescription("/CategoricalVariables.Levels[2]"));
  EXPECT_EQ("Parameter '/RegressionSurface.Model' not found", notFound(model, "/RegressionSurface.Model", true));
  EXPECT_EQ("Parameter '/RegressionSurface.Model' not found", notFound(model, "/RegressionSurface.Model", false));
  // This index is beyond the range of int64_t. It must end as not found, not wrap around to some
  // input that exists.
  EXPECT_EQ("Parameter '/CategoricalVariables.Levels[99999999999999999999]' not found",
            notFound(model, "/CategoricalVariables.Levels[99999999999999999999]", true));
  // A null name is reported like an empty one.
  EXPECT_EQ("Parameter '' not found", notFound(model, nullptr, true));
  // All the queries above, failed ones included, were served from a single record.
  EXPECT_EQ(1, model.factoryCalls.load());
}

TEST(GeneralSomeFunctionParameters, PublishesSurfaceAndConstraints) {
  PublishingModel model(2, 1, [] {
    auto r = record(2, 1);
    r->regressionSurface = surface({{1, 0}, {0, 1}}, {});
    // The lower side is left empty here, which means unbounded, and the upper bound is 4.
    r->inputConstraints = constraints(2, {{1, 0}}, {{1}}, {}, {4}, {0});
    // These constraints have neither terms nor weights, but their Model and Weights names are
    // still expected in the list below.
    r->outputConstraints = constraints(1, {}, {}, {0, 1}, {1, kInf}, {0, 1, -1});
    return r;
  });
  EXPECT_EQ(
      std::set<std::string>({"/RegressionSurface.Model", "/RegressionSurface.Weights", "/InputConstraints.Model",
                             "/InputConstraints.Weights", "/InputConstraints.Bounds", "/InputConstraints.RPNFormula",
                             "/OutputConstraints.Model", "/OutputConstraints.Weights", "/OutputConstraints.Bounds",
                             "/OutputConstraints.RPNFormula"}),
      names(model));
  EXPECT_TRUE(sameRows({{1, 0}, {0, 1}}, model.getParameterValue("/RegressionSurface.Model")));
  // Implicit identity weights are published as an empty matrix.
  EXPECT_TRUE(sameRows({}, model.getParameterValue("/RegressionSurface.Weights")));
  // Row 0 holds the lower bounds and row 1 the upper ones, with one column per constraint. The
  // empty lower side is filled with minus infinity, so the result is always two full rows.
  EXPECT_TRUE(sameRows({{-kInf}, {4}}, model.getParameterValue("/InputConstraints.Bounds")));
  EXPECT_TRUE(sameRows({{0}}, model.getParameterValue("/InputConstraints.RPNFormula")));
  EXPECT_TRUE(sameRows({{0, 1}, {1, kInf}}, model.getParameterValue("/OutputConstraints.Bounds")));
  EXPECT_TRUE(sameRows({{0, 1, -1}}, model.getParameterValue("/OutputConstraints.RPNFormula")));
  EXPECT_EQ(generalParametersCatalogue().find("/OutputConstraints.Bounds").description,
            model.getParameterDescription("/OutputConstraints.Bounds"));
  // Without any categorical input the whole family is absent, so here even the description of a
  // member is refused.
  EXPECT_EQ("Parameter '/CategoricalVariables.List' not found", notFound(model, "/CategoricalVariables.List", true));
  EXPECT_EQ("Parameter '/CategoricalVariables.Levels[0]' not found",
            notFound(model, "/CategoricalVariables.Levels[0]", false));
}

TEST(GeneralSomeFunctionParameters, EmptyOrFailedRecordPublishesNothing) {
  // Three ways to have nothing to publish: a categorical map without entries, a null record and a
  // factory that throws. Callers must not be able to tell them apart.
  const PublishingModel::Factory factories[] = {
      [] { return record(2, 1, std::make_shared<CategoricalVariablesMap>()); },
      [] { return std::unique_ptr<GeneralModelParameters>(); },
      []() -> std::unique_ptr<GeneralModelParameters> { throw std::runtime_error("no record"); },
  };
  for (const auto& factory : factories) {
    PublishingModel model(2, 1, factory);
    EXPECT_TRUE(names(model).empty());
    EXPECT_EQ("Parameter '/CategoricalVariables.List' not found", notFound(model, "/CategoricalVariables.List", true));
    EXPECT_EQ(nullptr, model.parametersCollection());
    // The count must stay 1 after the throwing factory too. std::call_once runs its function again
    // if an exception leaves it, so the exception has to be absorbed inside the call.
    EXPECT_EQ(1, model.factoryCalls.load());
  }
}

TEST(GeneralSomeFunctionParameters, CopyBuildsItsOwnRecord) {
  PublishingModel model(1, 1, [] { return createRegressionSurfaceParameters(mat({{1}}), mat({{2}}), {}); });
  const GeneralModelParameters* first = model.parametersCollection();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, model.parametersCollection());
  std::unique_ptr<SomeFunction> copy(model.clone());
  const auto* published = dynamic_cast<const PublishingModel*>(copy.get());
  ASSERT_TRUE(published);
  // The copy constructor takes over neither the once flag nor the record. Comparing addresses is
  // meaningful because the original model is still alive and holds its record, so that address
  // cannot have been reused.
  EXPECT_NE(first, published->parametersCollection());
  EXPECT_TRUE(sameRows({{2}}, published->getParameterValue("/RegressionSurface.Weights")));
}

TEST(CreateRegressionSurfaceParameters, MapsOnlyCategoricalInputs) {
  // The number of inputs comes from the two columns of the terms and the number of outputs from
  // the single row of weights. An empty levels vector marks input 0 as continuous, so the map gets
  // one entry, for input 1.
  auto r = createRegressionSurfaceParameters(mat({{1, kNaN}, {0, 1}}), mat({{3, 4}}), {la::Vector(), vec({0, 1})});
  ASSERT_TRUE(r);
  EXPECT_EQ(2, r->sizeX);
  EXPECT_EQ(1, r->sizeF);
  ASSERT_TRUE(r->categoricalVariables);
  EXPECT_EQ(1u, r->categoricalVariables->size());
  EXPECT_EQ(std::vector<double>({0, 1}), values(r->categoricalVariables->at(1)));
  // Both must be the same object, not equal copies, or a later shift of the levels would leave the
  // surface with the old ones.
  EXPECT_EQ(r->categoricalVariables, r->regressionSurface->categoricalVariables);
  EXPECT_FALSE(r->inputConstraints);
  // One term cannot carry two weights, so no record is made.
  EXPECT_FALSE(createRegressionSurfaceParameters(mat({{1, 0}}), mat({{3, 4}}), {}));
  // Empty weights stand for the identity and are accepted. With no categorical input the map stays
  // null instead of being created empty.
  auto plain = createRegressionSurfaceParameters(mat({{1}}), la::Matrix(), {la::Vector()});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->categoricalVariables);
}

// ---- constraints ---------------------------------------------------------------

TEST(AlternatingIndexVector, JoinsCountConstraints) {
  // The formula is postfix: 0 and 1 are pushed and joined, then each further constraint is pushed
  // and joined to the result so far. Four constraints need three operators, which makes 7 entries.
  EXPECT_EQ(std::vector<int64_t>({0, 1, -2, 2, -2, 3, -2}), ivalues(makeAlternatingIndexVector(-2, 4)));
  EXPECT_EQ(std::vector<int64_t>({0}), ivalues(makeAlternatingIndexVector(-1, 1)));
  EXPECT_EQ(0, makeAlternatingIndexVector(-1, 0).size);
  EXPECT_EQ(0, makeAlternatingIndexVector(-2, -3).size);
}

TEST(AddConstraints, JoinsByAnd) {
  auto r = record(2, 1);
  // An infinite or NaN bound does not limit anything, so neither constraint has a finite side and
  // the call leaves the record as it was.
  r->addConstraints(false, ConstraintsAnd, mat({{1, 0}, {0, 1}}), la::Matrix(), vec({-kInf, kNaN}), vec({kInf, kInf}),
                    ivec({0, 1, -1}));
  EXPECT_FALSE(r->inputConstraints);
  // One finite side is enough; the empty upper vector means no upper limit.
  r->addConstraints(false, ConstraintsAnd, mat({{1, 0}}), la::Matrix(), vec({0}), la::Vector(), ivec({0}));
  ASSERT_TRUE(r->inputConstraints);
  EXPECT_EQ(std::vector<int64_t>({0}), ivalues(r->inputConstraints->formula));
  r->addConstraints(false, ConstraintsAnd, mat({{0, 1}}), la::Matrix(), vec({1}), la::Vector(), ivec({0}));
  // Both models came with the formula {0}. One of them is renumbered to 1 when they are joined,
  // and the AND goes last.
  EXPECT_EQ(std::vector<int64_t>({0, 1, -1}), ivalues(r->inputConstraints->formula));
  // A constraint model that is not valid adds nothing.
  r->addConstraints(false, ConstraintsAnd, mat({{0, 1, 1}}), la::Matrix(), vec({1}), la::Vector(), ivec({0}));
  // Terms of three columns do not fit a record of two inputs, so the two constraints joined before
  // remain.
  EXPECT_EQ(2, r->inputConstraints->outputsCount);
  // The output side is over the outputs and carries no categorical map.
  r->categoricalVariables = categories({{0, {1}}});
  r->addConstraints(true, ConstraintsAnd, mat({{1}}), la::Matrix(), vec({0}), vec({1}), ivec({0}));
  ASSERT_TRUE(r->outputConstraints);
  EXPECT_EQ(1, r->outputConstraints->variablesCount);
  EXPECT_FALSE(r->outputConstraints->categoricalVariables);
}

TEST(ConstrainCategoricalLevels, OneOrPerInputJoinedByAnd) {
  auto r = record(3, 1, categories({{0, {1, 2}}, {2, {5}}}));
  ASSERT_TRUE(r->constrainCategoricalLevels());
  const RegressorsModel& c = *r->inputConstraints;
  EXPECT_EQ(3, c.outputsCount);
  // Levels of one input are alternatives and different inputs must all hold. Constraints 0 and 1
  // are the levels 1 and 2 of input 0, joined by OR; constraint 2 is the level 5 of input 2,
  // joined to them by AND.
  EXPECT_EQ(std::vector<int64_t>({0, 1, -2, 2, -1}), ivalues(c.formula));
  EXPECT_EQ(r->categoricalVariables, c.categoricalVariables);
  // Each constraint is one term of weight 1 in [1, 1].
  std::set<std::vector<double>, qv::k4core::model::details::TermLess> rows;
  // Collecting the rows in a set keeps the check independent of the order of terms. The set needs
  // its own ordering because NaN breaks the plain comparison of vectors.
  for (int64_t t = 0; t < c.terms.rows; ++t) rows.insert({c.terms(t, 0), c.terms(t, 1), c.terms(t, 2)});
  EXPECT_EQ(3u, rows.size());
  // Reads as: input 0 is at level 1, continuous input 1 has exponent 0, and categorical input 2 is
  // free.
  EXPECT_EQ(1u, rows.count({1, 0, kNaN}));
  EXPECT_EQ(1u, rows.count({2, 0, kNaN}));
  EXPECT_EQ(1u, rows.count({kNaN, 0, 5}));
  // Such a term is 1 when its level is taken and 0 otherwise, so bounds of 1 on both sides demand
  // the level.
  EXPECT_EQ(std::vector<double>({1, 1, 1}), values(c.lowerBounds));
  EXPECT_EQ(std::vector<double>({1, 1, 1}), values(c.upperBounds));

  EXPECT_FALSE(record(3, 1, std::make_shared<CategoricalVariablesMap>())->constrainCategoricalLevels());
  EXPECT_FALSE(record(3, 1)->constrainCategoricalLevels());
}

TEST(ConstrainToDiscreteClasses, TermsFromClassRows) {
  const la::Matrix classes = mat({{1, 7, 2}, {3, 8, 4}});
  auto r = record(3, 1, categories({{0, {1, 3}}, {2, {2, 4}}}));
  ASSERT_TRUE(r->constrainToDiscreteClasses(false, classes));
  // Column 1 belongs to a continuous input, so its class values 7 and 8 are not used and the
  // exponent there is 0.
  EXPECT_TRUE(sameRows({{1, 0, 2}, {3, 0, 4}}, r->inputConstraints->terms));
  // An input vector has to match one class, hence OR between the rows.
  EXPECT_EQ(std::vector<int64_t>({0, 1, -2}), ivalues(r->inputConstraints->formula));

  auto byColumns = record(3, 1, categories({{0, {1, 3}}, {2, {2, 4}}}));
  // Here column 0 stands for input 0 and column 1 for input 2, the categorical inputs in ascending
  // order, which gives the same terms as the full-width classes above.
  ASSERT_TRUE(byColumns->constrainToDiscreteClasses(true, mat({{1, 2}, {3, 4}})));
  EXPECT_TRUE(sameRows({{1, 0, 2}, {3, 0, 4}}, byColumns->inputConstraints->terms));

  auto all = record(2, 1, categories({{0, {1}}, {1, {2}}}));
  ASSERT_TRUE(all->constrainToDiscreteClasses(true, mat({{1, 2}})));
  EXPECT_TRUE(sameRows({{1, 2}}, all->inputConstraints->terms));

  auto wrong = record(3, 1, categories({{0, {1, 3}}, {2, {2, 4}}}));
  // The width must fit the chosen layout: two columns are too few for three inputs, and three are
  // too many for two categorical inputs.
  EXPECT_FALSE(wrong->constrainToDiscreteClasses(false, mat({{1, 2}})));
  EXPECT_FALSE(wrong->constrainToDiscreteClasses(true, classes));
  EXPECT_FALSE(wrong->constrainToDiscreteClasses(false, la::Matrix()));
  // The refused calls have left no partial constraints behind.
  EXPECT_FALSE(wrong->inputConstraints);
  EXPECT_FALSE(record(3, 1)->constrainToDiscreteClasses(false, classes));
}

// ---- shifts of a record ----------------------------------------------------------

TEST(ShiftParameters, InputsMoveLevelsAndExpandTerms) {
  auto map = categories({{1, {1, 2}}});
  auto r = record(2, 1, map);
  // y = 3 u0 + 4 [u1 = 2].
  r->regressionSurface = surface({{1, kNaN}, {0, 2}}, {{3, 4}}, map);
  // Substituting u0 = v0 + 5 turns 3 u0 into 3 v0 + 15, so a constant term of weight 15 appears.
  // The level 2 moves by 3 to 5, and its weight 4 is unchanged.
  ASSERT_TRUE(r->shiftInputs(1, vec({5, 3})));
  // The test's own pointer sees the new levels because the map is edited in place.
  EXPECT_EQ(std::vector<double>({4, 5}), values(map->at(1)));
  EXPECT_TRUE(sameRows({{1, kNaN}, {0, 5}, {0, kNaN}}, r->regressionSurface->terms));
  EXPECT_TRUE(sameRows({{3, 4, 15}}, r->regressionSurface->weights));

  // A part that cannot be shifted is dropped; the rest stays published.
  auto fractional = record(1, 1);
  // A shifted input raised to 1.5 has no finite expansion into powers, so this surface cannot
  // follow the shift, while the linear constraint below can.
  fractional->regressionSurface = surface({{1.5}}, {{1}});
  fractional->inputConstraints = constraints(1, {{1}}, {{1}}, {0}, {}, {0});
  EXPECT_TRUE(fractional->shiftInputs(1, vec({1})));
  EXPECT_FALSE(fractional->regressionSurface);
  ASSERT_TRUE(fractional->inputConstraints);
  // The constraint on u becomes one on v + 1: the linear term keeps weight 1 and a constant term
  // of weight 1 joins it.
  EXPECT_TRUE(sameRows({{1, 1}}, fractional->inputConstraints->weights));
  EXPECT_FALSE(fractional->shiftInputs(1, vec({1, 2})));
}

TEST(ShiftParameters, OutputConstraintsFollowShiftedOutputs) {
  // y in [1, 3]; the new outputs are y + 10, so they lie in [11, 13].
  auto r = record(1, 1);
  r->regressionSurface = surface({{1}}, {{2}});
  r->outputConstraints = constraints(1, {{1}}, {{1}}, {1}, {3}, {0});
  ASSERT_TRUE(r->shiftOutputs(1, vec({10})));
  // The surface 2x becomes 2x + 10, which takes a new constant term.
  EXPECT_TRUE(sameRows({{1}, {0}}, r->regressionSurface->terms));
  EXPECT_TRUE(sameRows({{2, 10}}, r->regressionSurface->weights));
  const RegressorsModel& c = *r->outputConstraints;
  for (double y : {1.0, 3.0}) {
    // Value of the constraint at the new output y + 10.
    double value = 0;
    for (int64_t t = 0; t < c.terms.rows; ++t) value += c.weights(0, t) * std::pow(y + 10, c.terms(t, 0));
    EXPECT_EQ(y, value);
  }
  // The shift is absorbed by the constraint's terms, not its bounds: the new output 11 still
  // evaluates to 1 and 13 to 3, so the limits stay at 1 and 3.
  EXPECT_EQ(std::vector<double>({1}), values(c.lowerBounds));
  EXPECT_FALSE(record(1, 1)->shiftOutputs(1, vec({1})));
}

// ---- import and transforms --------------------------------------------------------

std::unique_ptr<GeneralModelParameters> richRecord() {
  auto map = categories({{1, {0, 1}}, {4, {2, 3}}});
  auto r = record(5, 2, map);
  // The first term is x0 when input 4 is at level 2, the second is 1 when input 1 is at level 1.
  // Each row of weights belongs to one output.
  r->regressionSurface = surface({{1, kNaN, 0, 0, 2}, {0, 1, 0, 0, kNaN}}, {{1, 2}, {3, 4}}, map);
  r->inputConstraints = constraints(5, {{1, kNaN, 0, 0, kNaN}}, {{1}}, {0}, {}, {0});
  r->inputConstraints->categoricalVariables = map;
  r->outputConstraints = constraints(2, {}, {}, {0, 1}, {}, {0, 1, -2});
  return r;
}

TEST(ImportParameters, ReproducesThePublishedRecord) {
  PublishingModel model(5, 2, richRecord);
  auto r = record(5, 2);
  ASSERT_TRUE(r->importFrom(&model));
  ASSERT_TRUE(r->categoricalVariables);
  EXPECT_EQ(2u, r->categoricalVariables->size());
  EXPECT_EQ(std::vector<double>({2, 3}), values(r->categoricalVariables->at(4)));
  // The import builds one map and hands it to both the surface and the input constraints. The
  // output constraints get none, since their variables are outputs.
  EXPECT_EQ(r->categoricalVariables, r->regressionSurface->categoricalVariables);
  EXPECT_EQ(r->categoricalVariables, r->inputConstraints->categoricalVariables);
  EXPECT_FALSE(r->outputConstraints->categoricalVariables);
  EXPECT_TRUE(sameRows({{1, kNaN, 0, 0, 2}, {0, 1, 0, 0, kNaN}}, r->regressionSurface->terms));
  EXPECT_TRUE(sameRows({{1, 2}, {3, 4}}, r->regressionSurface->weights));
  // Imported matrices are copies.
  EXPECT_NE(model.parametersCollection()->regressionSurface->terms.data, r->regressionSurface->terms.data);
  // A side published as infinite comes back as a vector of infinities.
  EXPECT_EQ(std::vector<double>({kInf, kInf}), values(r->outputConstraints->upperBounds));
  EXPECT_EQ(std::vector<double>({kInf}), values(r->inputConstraints->upperBounds));
  EXPECT_EQ(std::vector<int64_t>({0, 1, -2}), ivalues(r->outputConstraints->formula));
  EXPECT_TRUE(r->inputConstraints->isValid());

  EXPECT_FALSE(r->importFrom(nullptr));
  // A null source also discards what the previous import had left: an import replaces the record
  // and does not add to it.
  EXPECT_FALSE(r->regressionSurface);
}

// Publishes fixed matrices by name; everything else is not found.
struct TableSource : SomeFunctionParameters {
  std::map<std::string, la::Matrix> values;
  // Listing no names is deliberate here: the imports below still succeed, so they must ask for
  // parameters by their fixed names and not rely on the list.
  void listParameters(std::set<std::string>&) const override {}
  la::Matrix getParameterValue(const char* name) const override {
    const auto it = values.find(name);
    // This exception is not the WrongArgumentException of the interface, so the import has to
    // absorb other types as well.
    if (it == values.end()) throw std::out_of_range(name);
    return it->second;
  }
  std::string getParameterDescription(const char*) const override { return {}; }
};

TEST(ImportParameters, DropsWhatDoesNotFit) {
  TableSource source;
  source.values["/CategoricalVariables.List"] = mat({{1}});
  // Levels are expected as one row, and this column of two rows does not qualify.
  source.values["/CategoricalVariables.Levels[1]"] = mat({{0}, {1}});
  source.values["/RegressionSurface.Model"] = mat({{1, 0}});
  source.values["/RegressionSurface.Weights"] = mat({{2}});
  source.values["/OutputConstraints.Bounds"] = mat({{0}, {1}});
  source.values["/OutputConstraints.Model"] = mat({{1}});
  source.values["/OutputConstraints.Weights"] = mat({{1}});
  auto r = record(2, 1);
  // Each formula fails for its own reason: 0.5 is not whole, -4 lies below the smallest code, {0,
  // 0} leaves two values with no operator to join them, and 1 names a second constraint where
  // there is one.
  for (const std::vector<double>& formula : Rows{{0.5}, {-4}, {0, 0}, {1}}) {
    source.values["/OutputConstraints.RPNFormula"] = mat({formula});
    ASSERT_TRUE(r->importFrom(&source));
    EXPECT_FALSE(r->outputConstraints) << formula[0];
  }
  // A levels member of two rows drops the whole map but keeps the surface.
  EXPECT_FALSE(r->categoricalVariables);
  ASSERT_TRUE(r->regressionSurface);
  EXPECT_FALSE(r->regressionSurface->categoricalVariables);
  // With a usable formula the same terms, weights and bounds are accepted, so the formula alone
  // caused the refusals above.
  source.values["/OutputConstraints.RPNFormula"] = mat({{0}});
  ASSERT_TRUE(r->importFrom(&source));
  EXPECT_TRUE(r->outputConstraints);

  // Both ends of the range pass, -3 and the count 2 itself. The conversion looks at entries one by
  // one and does not ask whether the formula can be evaluated.
  EXPECT_EQ(std::vector<int64_t>({0, -3, 2}), ivalues(formulaFromMatrix(mat({{0, -3, 2}}), 2)));
  EXPECT_EQ(0, formulaFromMatrix(mat({{0, kNaN}}), 2).size);
  EXPECT_EQ(0, formulaFromMatrix(mat({{0}, {1}}), 2).size);
  EXPECT_EQ(0, formulaFromMatrix(mat({{3}}), 2).size);
  // Converting 1e300 to int64_t is undefined in C++, so the range has to be tested on the double
  // first.
  EXPECT_EQ(0, formulaFromMatrix(mat({{1e300}}), 2).size);
}

TEST(TransformParameters, OutputConstraintsSurviveOnlyAnIdentity) {
  auto r = richRecord();
  ASSERT_TRUE(r->transformOutputs(mat({{1, 0}, {0, 1}})));
  EXPECT_TRUE(r->outputConstraints);
  ASSERT_TRUE(r->transformOutputs(mat({{2, 0}, {0, 1}})));
  EXPECT_FALSE(r->outputConstraints);
  // The first output is doubled, so its weights {1, 2} become {2, 4}; the second row is unchanged.
  EXPECT_TRUE(sameRows({{2, 4}, {3, 4}}, r->regressionSurface->weights));
  ASSERT_TRUE(r->transformOutputs(mat({{1, 1}})));
  EXPECT_EQ(1, r->sizeF);
  // The new output is the sum of the two old ones: 2 + 3 and 4 + 4.
  EXPECT_TRUE(sameRows({{5, 8}}, r->regressionSurface->weights));
  // A matrix that does not fit drops the surface.
  EXPECT_TRUE(r->transformOutputs(mat({{1, 1}})));
  // The call above still returned true because the categorical map and the input constraints are
  // left to publish.
  EXPECT_FALSE(r->regressionSurface);
}

TEST(TransformParameters, ScaleInputsRenumbersCategories) {
  auto map = categories({{1, {1, 2}}});
  auto r = record(2, 1, map);
  r->regressionSurface = surface({{1, kNaN}, {0, 2}}, {{3, 4}}, map);
  // New input 0 is the old one, new input 1 is inserted, and new input 2 is twice the old input 1.
  // The map entry therefore moves from key 1 to key 2 and its levels {1, 2} become {2, 4}.
  ASSERT_TRUE(r->scaleInputs(vec({1, 0, 2})));
  EXPECT_EQ(3, r->sizeX);
  ASSERT_EQ(1u, map->size());
  EXPECT_EQ(std::vector<double>({2, 4}), values(map->at(2)));
  EXPECT_EQ(map, r->regressionSurface->categoricalVariables);
  // The inserted input gets exponent 0 in both terms, and the level 2 required by the second term
  // is rewritten to 4 along with the map.
  EXPECT_TRUE(sameRows({{1, 0, kNaN}, {0, 0, 4}}, r->regressionSurface->terms));
  EXPECT_TRUE(sameRows({{3, 4}}, r->regressionSurface->weights));
}

TEST(TransformParameters, ScaleOutputs) {
  auto r = record(1, 2);
  r->regressionSurface = surface({{1}}, {{1}, {2}});
  // The constraint on y0 is rewritten for old y0 = 2 new y0: the weight of y0 doubles.
  r->outputConstraints = constraints(2, {{1, 0}}, {{1}}, {0}, {1}, {0});
  ASSERT_TRUE(r->scaleOutputs(vec({2, 3})));
  EXPECT_TRUE(sameRows({{2}, {6}}, r->regressionSurface->weights));
  EXPECT_TRUE(sameRows({{2}}, r->outputConstraints->weights));
  EXPECT_EQ(2, r->sizeF);
}

TEST(ReduceForConstrainedOutputs, DependentOutputsBecomeEqualities) {
  auto r = record(1, 2);
  r->regressionSurface = surface({{1}, {0}}, {{1, 0}, {0, 1}});
  r->outputConstraints = constraints(2, {{1, 0}}, {{1}}, {0}, {}, {0});
  // The first two rows of the matrix copy the outputs, and the third defines y'2 = y0 + y1 + 5,
  // which depends on the other two.
  ASSERT_TRUE(reduceForConstrainedOutputs(*r, mat({{1, 0}, {0, 1}, {1, 1}}), vec({0, 0, 5})));
  EXPECT_EQ(3, r->sizeF);
  // The third row is {1, 0} + {0, 1} = {1, 1}, and the offset 5 is added to the weight of the
  // existing constant term, giving 6.
  EXPECT_TRUE(sameRows({{1, 0}, {0, 1}, {1, 6}}, r->regressionSurface->weights));
  const RegressorsModel& c = *r->outputConstraints;
  EXPECT_EQ(3, c.variablesCount);
  // The bound on the first output is kept and one equality is added, joined by AND.
  EXPECT_EQ(2, c.outputsCount);
  EXPECT_EQ(std::vector<int64_t>({0, 1, -1}), ivalues(c.formula));
  // The equality y'2 - y'0 - y'1 in [5, 5].
  int64_t equality = c.lowerBounds[0] == 5 ? 0 : 1;
  EXPECT_EQ(5, c.lowerBounds[equality]);
  EXPECT_EQ(5, c.upperBounds[equality]);
  // Weights are summed per output over the linear terms, so the check does not depend on how the
  // terms are ordered.
  std::map<int64_t, double> weightOf;
  for (int64_t t = 0; t < c.terms.rows; ++t)
    for (int64_t j = 0; j < 3; ++j)
      if (c.terms(t, j) == 1) weightOf[j] += c.weights(equality, t);
  EXPECT_EQ((std::map<int64_t, double>{{0, -1}, {1, -1}, {2, 1}}), weightOf);
}

TEST(ReduceForConstrainedOutputs, Refusals) {
  auto r = record(1, 2);
  r->regressionSurface = surface({{1}}, {{1}, {2}});
  r->outputConstraints = constraints(2, {{1, 0}}, {{1}}, {0}, {}, {0});
  // Row 0 has no 1 in column 0, so column 0 finds no pivot.
  EXPECT_FALSE(reduceForConstrainedOutputs(*r, mat({{0, 1}, {1, 0}}), vec({0, 0})));
  EXPECT_FALSE(r->outputConstraints);
  EXPECT_TRUE(r->regressionSurface);
  // False does not mean that the record is untouched: the outputs have been swapped in the
  // surface, and the output constraints have been dropped.
  EXPECT_TRUE(sameRows({{2}, {1}}, r->regressionSurface->weights));
  // Three columns do not match two outputs, so this time the surface is lost as well.
  EXPECT_FALSE(reduceForConstrainedOutputs(*r, mat({{1, 0, 0}}), la::Vector()));
  EXPECT_FALSE(r->regressionSurface);

  auto shifted = record(1, 1);
  shifted->regressionSurface = surface({{1}}, {{1}});
  // An empty matrix stands for the identity, which leaves the offset alone to apply: x becomes x +
  // 3.
  ASSERT_TRUE(reduceForConstrainedOutputs(*shifted, la::Matrix(), vec({3})));
  EXPECT_TRUE(sameRows({{1, 3}}, shifted->regressionSurface->weights));
}

TEST(CategoricalVariablesOfModel, ReadsPublishedKeys) {
  PublishingModel model(5, 1, [] { return record(5, 1, categories({{4, {1}}, {1, {0, 1}}})); });
  // The keys come back in ascending order, whatever order the map was written in.
  EXPECT_EQ(std::vector<int64_t>({1, 4}), ivalues(getCategoricalVariables(&model)));
  EXPECT_EQ(0, getCategoricalVariables(nullptr).size);
  PublishingModel nothing(5, 1, nullptr);
  EXPECT_EQ(0, getCategoricalVariables(&nothing).size);
}

// ---- composites ------------------------------------------------------------------

TEST(DiscreteClassesParameters, JoinsClassSurfaces) {
  // Class input 2 with levels 0 and 1; each class publishes y = x0.
  auto a = record(3, 1), b = record(3, 1);
  a->regressionSurface = surface({{1, 0, 0}}, {{1}});
  b->regressionSurface = surface({{1, 0, 0}}, {{1}});
  auto r = createDiscreteClassesParameters(3, 1, ivec({2}), mat({{0}, {1}}), {a.get(), b.get()});
  ASSERT_TRUE(r);
  // Each class surface is multiplied by the indicator of its class. Column 2 is categorical now,
  // so its 0 in the first term means level 0, not an absent input.
  EXPECT_TRUE(sameRows({{1, 0, 0}, {1, 0, 1}}, r->regressionSurface->terms));
  EXPECT_TRUE(sameRows({{1, 1}}, r->regressionSurface->weights));
  ASSERT_TRUE(r->categoricalVariables);
  EXPECT_EQ(std::vector<double>({0, 1}), values(r->categoricalVariables->at(2)));
  EXPECT_FALSE(r->inputConstraints);

  auto otherSize = record(3, 2);
  // Null is returned when a class has another number of outputs, when no class has a record, and
  // when there are fewer records than classes.
  EXPECT_FALSE(createDiscreteClassesParameters(3, 1, ivec({2}), mat({{0}, {1}}), {a.get(), otherSize.get()}));
  EXPECT_FALSE(createDiscreteClassesParameters(3, 1, ivec({2}), mat({{0}, {1}}), {nullptr, nullptr}));
  EXPECT_FALSE(createDiscreteClassesParameters(3, 1, ivec({2}), mat({{0}, {1}}), {a.get()}));
  auto wide = record(3, 1);
  // The declared sizes agree but the terms have four columns for three inputs. This mismatch
  // raises an exception, unlike the null results above.
  wide->regressionSurface = surface({{1, 0, 0, 0}}, {{1}});
  EXPECT_THROW(createDiscreteClassesParameters(3, 1, ivec({2}), mat({{0}, {1}}), {a.get(), wide.get()}),
               qv::k4core::linalg::UnconformedDimensions);
}

TEST(DiscreteClassesParameters, InputConstraintsPinnedToTheirClass) {
  auto map = categories({{1, {0, 1}}});
  // Class 0 already fixes input 1 to 0; class 1 only bounds x0.
  auto a = record(2, 1, map), b = record(2, 1, map);
  a->inputConstraints = constraints(2, {{1, 0}}, {{1}}, {-1}, {1}, {0});
  b->inputConstraints = constraints(2, {{1, kNaN}}, {{1}}, {2}, {3}, {0});
  auto r = createDiscreteClassesParameters(2, 1, ivec({1}), mat({{0}, {1}}), {a.get(), b.get()});
  ASSERT_TRUE(r);
  const RegressorsModel& c = *r->inputConstraints;
  // Class 0 as it was, OR (class 1's bound AND the indicator of class 1).
  EXPECT_EQ(3, c.outputsCount);
  // Read as postfix: 1 AND 2 are joined first, as the bound of class 1 and its indicator, and the
  // result is then joined by OR with constraint 0 of class 0. Without the indicator the bound of
  // class 1 would also admit inputs of class 0.
  EXPECT_EQ(std::vector<int64_t>({0, 1, 2, -1, -2}), ivalues(c.formula));
  EXPECT_EQ(r->categoricalVariables, c.categoricalVariables);
  std::set<std::vector<double>, qv::k4core::model::details::TermLess> rows;
  for (int64_t t = 0; t < c.terms.rows; ++t) rows.insert({c.terms(t, 0), c.terms(t, 1)});
  EXPECT_EQ(3u, rows.size());
  for (const std::vector<double>& row : Rows{{1, 0}, {1, kNaN}, {0, 1}}) EXPECT_EQ(1u, rows.count(row));
}

TEST(ConcatenatedParameters, OutputConstraintsAtTheirPositions) {
  auto oneOutput = [] {
    auto r = record(1, 1);
    r->regressionSurface = surface({{1}}, {{1}});
    r->outputConstraints = constraints(1, {{1}}, {{1}}, {0}, {}, {0});
    return r;
  };
  PublishingModel first(1, 1, oneOutput), last(1, 1, oneOutput);
  PublishingModel middle(1, 2, [] {
    auto r = record(1, 2);
    r->regressionSurface = surface({{0}}, {{2}, {3}});
    return r;
  });
  // The parts have 1, 2 and 1 outputs, so they occupy positions 0, 1 to 2, and 3 of the joined
  // model.
  auto r = createConcatenatedParameters(1, 4, {&first, &middle, &last});
  ASSERT_TRUE(r);
  const RegressorsModel& c = *r->outputConstraints;
  EXPECT_EQ(4, c.variablesCount);
  EXPECT_EQ(2, c.outputsCount);
  for (int64_t t = 0; t < c.terms.rows; ++t) {
    // Outputs 1 and 2 come from the middle part, which has no constraints, so both constraints
    // leave them at exponent 0.
    EXPECT_EQ(0, c.terms(t, 1));
    EXPECT_EQ(0, c.terms(t, 2));
  }
  EXPECT_EQ(4, r->regressionSurface->outputsCount);
  EXPECT_TRUE(sameRows({{0}, {1}}, r->regressionSurface->terms));
  // The parts share one list of terms, the constant and x. The first and last rows weight x by 1,
  // and the middle rows hold the constants 2 and 3.
  EXPECT_TRUE(sameRows({{0, 1}, {2, 0}, {3, 0}, {0, 1}}, r->regressionSurface->weights));

  PublishingModel otherInputs(2, 1, oneOutput);
  // The output counts add up to 2, so the refusal is due to the second part having two inputs
  // instead of one.
  EXPECT_FALSE(createConcatenatedParameters(1, 2, {&first, &otherInputs}));
}

TEST(ConcatenatedParameters, CategoricalMapsOfParts) {
  auto mapOnly = [](CategoricalVariablesPtr map) { return [map] { return record(3, 1, map); }; };
  PublishingModel a(3, 1, mapOnly(categories({{0, {1, 2}}}))), b(3, 1, mapOnly(categories({{2, {1}}})));
  // The parts disagree on which input is categorical, 0 in one and 2 in the other, so they cannot
  // share a map.
  EXPECT_FALSE(createConcatenatedParameters(3, 2, {&a, &b}));
  PublishingModel c(3, 1, mapOnly(categories({{0, {2, 3}}})));
  auto r = createConcatenatedParameters(3, 2, {&a, &c});
  ASSERT_TRUE(r);
  // When the same input is categorical in both parts the levels are united: {1, 2} and {2, 3} give
  // {1, 2, 3}, with the common level 2 kept once.
  EXPECT_EQ(std::vector<double>({1, 2, 3}), values(r->categoricalVariables->at(0)));
}

}  // namespace
