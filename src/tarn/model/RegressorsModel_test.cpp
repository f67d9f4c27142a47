/*
 * Hand-computed examples fix how surfaces and constraint sets are validated, edited in place and
 * combined. A row of terms holds the exponents of one term, a column of weights belongs to the
 * term of the same row, and a row of weights is one output. Most tests build a small model through
 * the surface() or constraints() helper, run one operation and compare the resulting matrices with
 * literal rows. A refused operation shows as a false return or a null result, while requireValid
 * and a bad opcode are expected to throw.
 */
#include "tarn/model/RegressorsModel.h"

#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ParametersTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

namespace {

using namespace qv::k4core::model;
using namespace qv::k4core::model::testing;
namespace la = qv::k4core::linalg;
using namespace qv::toolbox::exception;

TEST(RegressorsModel, Validity) {
  // A surface of 3 terms over 2 variables with implicit weights has 3 outputs.
  auto s = surface({{1, 0}, {0, 1}, {0, 0}}, {});
  // ASSERT stops the test here when the helper gives a null pointer, because the next lines
  // dereference it.
  ASSERT_TRUE(s);
  EXPECT_EQ(2, s->variablesCount);
  EXPECT_EQ(3, s->outputsCount);
  EXPECT_FALSE(surface({}, {{1, 2}}));
  // Two weight columns cannot pair with a single term, so the helper returns null.
  EXPECT_FALSE(surface({{1, 0}}, {{1, 2}}));

  const struct {
    std::initializer_list<int64_t> formula;
    bool valid;
  } formulas[] = {{{0, 1, -1}, true}, {{0, 1}, false},     {{-1}, false}, {{0, -3, -3}, true},
                  {{2}, false},       {{0, 1, -4}, false}, {{}, false},   {{1, 0, -2, -3}, true}};
  // The results fit a postfix reading: an entry from 0 up pushes that constraint, -1 and -2 take
  // two operands, -3 takes one, and exactly one result must remain. So {0, 1, -1} ends with one
  // value, {0, 1} leaves two, {-1} finds no operands, {2} is outside the two constraints and -4 is
  // no operation.
  for (const auto& f : formulas)
    EXPECT_EQ(f.valid, constraints(2, {}, {}, {0, 1}, {}, f.formula)->isValid()) << f.formula.size();
  // With neither bounds nor weights there is no constraint 0 for the formula to name.
  EXPECT_FALSE(constraints(2, {}, {}, {}, {}, {0})->isValid());
  // Two lower bounds against one upper bound disagree on the number of constraints.
  EXPECT_FALSE(constraints(2, {}, {}, {0, 1}, {1}, {0, 1, -1})->isValid());

  auto withFormula = surface({{1}}, {{2}});
  // A formula belongs to constraints only, so adding one makes an otherwise valid surface invalid.
  withFormula->formula = ivec({0});
  EXPECT_FALSE(withFormula->isValid());
  auto keyOutside = surface({{1, 0}}, {{2}});
  // Keys are 0-based, so key 2 is already outside a model of two variables. Next an allowed key
  // with an empty level list is refused, and last the levels 0 and 1, which include the term's
  // entry 0 in column 1, are accepted.
  keyOutside->categoricalVariables = categories({{2, {1}}});
  EXPECT_FALSE(keyOutside->isValid());
  keyOutside->categoricalVariables = categories({{1, {}}});
  EXPECT_FALSE(keyOutside->isValid());
  keyOutside->categoricalVariables = categories({{1, {0, 1}}});
  EXPECT_TRUE(keyOutside->isValid());
}

TEST(RegressorsModel, RequireValidNamesTheFault) {
  const struct {
    std::function<void(RegressorsModel&)> spoil;
    const char* message;
  } cases[] = {
      {[](RegressorsModel& m) {
         m.terms = mat({{1, 0, 0}});
       },
       "The terms name 3 variables of a model of 2 variables"},
      {[](RegressorsModel& m) {
         m.weights = mat({{1, 2, 3}});
       },
       "The weights have 3 coefficients for 2 terms"},
      {[](RegressorsModel& m) {
         m.categoricalVariables = categories({{5, {1}}});
       },
       "The categorical variable 5 is outside the 2 variables of the model"},
  };
  for (const auto& c : cases) {
    // Each case spoils a fresh model, so a fault cannot carry over into the next one.
    RegressorsModel m = *surface({{1, 0}, {0, 2}}, {{1, 2}});
    // The unspoiled model must pass first. This call stands outside the try block, so a throw here
    // fails the test and is not mistaken for the expected one.
    m.requireValid();
    c.spoil(m);
    try {
      m.requireValid();
      // Reached only when nothing was thrown. ADD_FAILURE records the failure without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << c.message;
    } catch (const WrongArgumentException& e) {
      EXPECT_EQ(c.message, attachedOrEmpty<TagMessage>(e));
    }
  }
}

TEST(RegressorsModel, FindConstantTerm) {
  // Only the counts are set: terms and weights stay implicit, which stands for the identity, y0 =
  // x0 and y1 = x1.
  RegressorsModel implicit(RegressorsModel::Surface);
  implicit.variablesCount = 2;
  implicit.outputsCount = 2;
  // With true a missing constant term is appended. The implicit matrices have to be written out
  // for that, and the new row {0, 0} gets weight 0 in both outputs, so the values of the model do
  // not change.
  ASSERT_TRUE(implicit.findConstantTerm(true));
  EXPECT_TRUE(sameRows({{1, 0}, {0, 1}, {0, 0}}, implicit.terms));
  EXPECT_TRUE(sameRows({{1, 0, 0}, {0, 1, 0}}, implicit.weights));
  EXPECT_EQ(2, implicit.constantTermIndex);

  // A categorical column of the constant term is NaN; a level there is not constant.
  auto m = surface({{1, 2}, {0, kNaN}}, {{3, 4}}, categories({{1, {2, 5}}}));
  // With false nothing may be added, so the term has to be there already: row 1 has exponent 0 for
  // x0 and NaN in the categorical column.
  ASSERT_TRUE(m->findConstantTerm(false));
  EXPECT_EQ(1, m->constantTermIndex);
  auto levelled = surface({{0, 2}, {1, kNaN}}, {{3, 4}}, categories({{1, {2, 5}}}));
  // Neither row is constant: {0, 2} applies to level 2 only, and {1, kNaN} depends on x0. The row
  // {0, kNaN} is therefore appended with weight 0.
  ASSERT_TRUE(levelled->findConstantTerm(true));
  EXPECT_TRUE(sameRows({{0, 2}, {1, kNaN}, {0, kNaN}}, levelled->terms));
  EXPECT_TRUE(sameRows({{3, 4, 0}}, levelled->weights));
  EXPECT_EQ(2, levelled->constantTermIndex);

  // An Empty model refuses a constant term even when appending is allowed.
  RegressorsModel empty(RegressorsModel::Empty);
  EXPECT_FALSE(empty.findConstantTerm(true));
}

TEST(RegressorsModel, TransformOutputs) {
  // The matrix multiplies the weights from the left, one row per new output. Row {1, 1} gives {1 +
  // 3, 2 + 4} = {4, 6}, row {2, 0} doubles the first output and row {0, 1} copies the second.
  auto s = surface({{1, 0}, {0, 1}}, {{1, 2}, {3, 4}});
  EXPECT_TRUE(s->transformOutputs(mat({{1, 1}, {2, 0}, {0, 1}})));
  EXPECT_EQ(3, s->outputsCount);
  EXPECT_TRUE(sameRows({{4, 6}, {2, 4}, {3, 4}}, s->weights));
  // A size mismatch leaves the model as it was.
  EXPECT_FALSE(s->transformOutputs(mat({{1, 1}})));
  EXPECT_TRUE(sameRows({{4, 6}, {2, 4}, {3, 4}}, s->weights));
  // An empty matrix is accepted, in keeping with isIdentityMatrix, which takes it for an identity.
  EXPECT_TRUE(s->transformOutputs(la::Matrix()));

  // Implicit weights act as a 2 by 2 identity, so three columns do not fit, and with {{1, 2}} the
  // product is that matrix itself.
  auto implicitWeights = surface({{1, 0}, {0, 1}}, {});
  EXPECT_FALSE(implicitWeights->transformOutputs(mat({{1, 2, 3}})));
  EXPECT_TRUE(implicitWeights->transformOutputs(mat({{1, 2}})));
  EXPECT_TRUE(sameRows({{1, 2}}, implicitWeights->weights));
  EXPECT_EQ(1, implicitWeights->outputsCount);

  // Constraints are refused even for an identity matrix of the right size.
  EXPECT_FALSE(constraints(2, {}, {}, {0, 1}, {}, {0, 1, -1})->transformOutputs(mat({{1, 0}, {0, 1}})));
}

TEST(RegressorsModel, ScaleVariablesInsertsAndScales) {
  // y = 5 x0^2 + 7 x1, with variables scaled by [2, 0, 3]: a new middle variable.
  auto s = surface({{2, 0}, {0, 1}}, {{5, 7}});
  // Replacing x0 by 2 v0 turns 5 x0^2 into 5 * 4 = 20, and 7 x1 becomes 7 * 3 = 21. The factor 0
  // takes no old variable: it inserts one with exponent 0 in both terms.
  ASSERT_TRUE(s->scaleVariables(vec({2, 0, 3})));
  EXPECT_EQ(3, s->variablesCount);
  EXPECT_TRUE(sameRows({{2, 0, 0}, {0, 0, 1}}, s->terms));
  EXPECT_TRUE(sameRows({{20, 21}}, s->weights));

  // A categorical column scales its levels, not the weights; NaN entries stay.
  auto c = surface({{1, 2}, {0, kNaN}}, {{3, 4}}, categories({{1, {2}}}));
  // Column 1 is categorical, so its level goes from 2 to 20 while the factor 1 of x0 leaves weight
  // 3 alone.
  ASSERT_TRUE(c->scaleVariables(vec({1, 10})));
  EXPECT_TRUE(sameRows({{1, 20}, {0, kNaN}}, c->terms));
  EXPECT_TRUE(sameRows({{3, 4}}, c->weights));

  // By now s has three variables, so a single factor cannot cover them.
  EXPECT_FALSE(s->scaleVariables(vec({1})));
}

TEST(RegressorsModel, ScaleOutputs) {
  auto s = surface({{1}, {0}}, {{1, 2}, {3, 4}});
  // As with variables, a factor 0 inserts something new, here an output with zero weights. The
  // factors 5 and 2 then go to the old outputs in order: 5 * {1, 2} = {5, 10} and 2 * {3, 4} = {6,
  // 8}.
  ASSERT_TRUE(s->scaleOutputs(vec({0, 5, 2})));
  EXPECT_EQ(3, s->outputsCount);
  EXPECT_TRUE(sameRows({{0, 0}, {5, 10}, {6, 8}}, s->weights));
  auto implicitWeights = surface({{1}, {0}}, {});
  // The implicit identity has to be written out before its rows can carry the factors 3 and 4.
  ASSERT_TRUE(implicitWeights->scaleOutputs(vec({3, 4})));
  EXPECT_TRUE(sameRows({{3, 0}, {0, 4}}, implicitWeights->weights));
  EXPECT_FALSE(implicitWeights->scaleOutputs(vec({3})));
  // Constraints refuse output scaling although the one factor matches their single output.
  EXPECT_FALSE(constraints(1, {}, {}, {0}, {}, {0})->scaleOutputs(vec({2})));
}

TEST(RegressorsModel, RemapVariables) {
  auto source = surface({{1, 2}, {3, 0}}, {{1, 1}}, categories({{0, {4, 5}}}));
  // The map has one entry per new variable, holding the old index or -1 for a variable that is
  // new. With {1, -1, 0} the row {1, 2} becomes {2, 0, 1}: old column 1, a zero exponent, then old
  // column 0.
  auto m = remapVariables(*source, ivec({1, -1, 0}));
  ASSERT_TRUE(m);
  EXPECT_EQ(3, m->variablesCount);
  EXPECT_TRUE(sameRows({{2, 0, 1}, {0, 0, 3}}, m->terms));
  ASSERT_TRUE(m->categoricalVariables);
  ASSERT_EQ(1u, m->categoricalVariables->size());
  // The level list moves with its variable: entry 2 of the map holds 0, so key 0 becomes key 2.
  EXPECT_EQ(source->categoricalVariables->at(0).data, m->categoricalVariables->at(2).data);
  EXPECT_EQ(source->weights.data, m->weights.data);
  // Old variable 0 is used twice here and old variable 1 is lost; the next map names an old
  // variable 2 that does not exist.
  EXPECT_FALSE(remapVariables(*source, ivec({0, 0})));
  EXPECT_FALSE(remapVariables(*source, ivec({0, 1, 2})));

  // The terms are implicit, and a new leading variable means they are no longer an identity. They
  // must appear as explicit rows with a zero in front.
  auto implicit = constraints(2, {}, {}, {1, 2}, {}, {0, 1, -1});
  auto widened = remapVariables(*implicit, ivec({-1, 0, 1}));
  ASSERT_TRUE(widened);
  EXPECT_TRUE(sameRows({{0, 1, 0}, {0, 0, 1}}, widened->terms));
}

TEST(RegressorsModel, IdentityMatrixTest) {
  // An empty matrix counts as an identity by convention.
  EXPECT_TRUE(isIdentityMatrix(la::Matrix()));
  EXPECT_TRUE(isIdentityMatrix(mat({{1, 0}, {0, 1}})));
  EXPECT_FALSE(isIdentityMatrix(mat({{1, 0}, {0, kNaN}})));
  EXPECT_FALSE(isIdentityMatrix(mat({{1, 0}})));
  // The comparison is exact: even 1e-300 off the diagonal is too much.
  EXPECT_FALSE(isIdentityMatrix(mat({{1, 0}, {1e-300, 1}})));
}

// y = w0 + w1 u + w2 u^2 at u = v + 2 is (w0 + 2 w1 + 4 w2) + (w1 + 4 w2) v + w2 v^2.
TEST(RegressorsModel, ShiftVariablesExpandsPowers) {
  const double w0 = 3, w1 = 5, w2 = 7;
  auto s = surface({{0}, {1}, {2}}, {{w0, w1, w2}});
  // The shift is the first argument times the vector, here u = v + 2. The new weights are 3 + 10 +
  // 28 = 41, 5 + 28 = 33 and 7.
  ASSERT_TRUE(s->shiftVariables(1, vec({2})));
  EXPECT_TRUE(sameRows({{0}, {1}, {2}}, s->terms));
  EXPECT_TRUE(sameRows({{w0 + 2 * w1 + 4 * w2, w1 + 4 * w2, w2}}, s->weights));

  // The same polynomial with descending exponents: contributions must be placed by exponent, not
  // by row position.
  auto reversed = surface({{2}, {1}, {0}}, {{w2, w1, w0}});
  ASSERT_TRUE(reversed->shiftVariables(1, vec({2})));
  EXPECT_TRUE(sameRows({{w2, w1 + 4 * w2, w0 + 2 * w1 + 4 * w2}}, reversed->weights));

  // 3 u at u = v - 5: the constant row is appended.
  auto linear = surface({{1}}, {{3}});
  // The factor -1 makes the shift -5, so 3 (v - 5) = 3 v - 15 needs a constant term that the model
  // did not have.
  ASSERT_TRUE(linear->shiftVariables(-1, vec({5})));
  EXPECT_TRUE(sameRows({{1}, {0}}, linear->terms));
  EXPECT_TRUE(sameRows({{3, -15}}, linear->weights));
}

TEST(RegressorsModel, ShiftVariablesOfSeveralVariables) {
  // u0 u1^2 at u0 = v0 + 1, u1 = v1 - 2: v0 v1^2 - 4 v0 v1 + 4 v0 + v1^2 - 4 v1 + 4.
  auto s = surface({{1, 2}}, {{1}});
  ASSERT_TRUE(s->shiftVariables(1, vec({1, -2})));
  // The shift must not leave a constant term marked as known.
  EXPECT_FALSE(s->constantTermKnown);
  // Summing the weights by exponent pair makes the comparison independent of the order in which
  // new rows were added.
  std::map<std::vector<double>, double> polynomial;
  for (int64_t t = 0; t < s->terms.rows; ++t) polynomial[{s->terms(t, 0), s->terms(t, 1)}] += s->weights(0, t);
  const std::map<std::vector<double>, double> expected{{{1, 2}, 1}, {{1, 1}, -4}, {{1, 0}, 4},
                                                       {{0, 2}, 1}, {{0, 1}, -4}, {{0, 0}, 4}};
  EXPECT_EQ(expected, polynomial);
  // The map would hide repeated rows by adding them up. Six rows for six distinct exponent pairs
  // show that there are none.
  EXPECT_EQ(6, s->terms.rows);
  // The appended constant row stays where findConstantTerm put it.
  EXPECT_TRUE(sameRows({{1, 2}, {0, 0}}, s->terms.subarray(0, 1, 0, 1)));
}

TEST(RegressorsModel, ShiftVariablesRefusals) {
  // Only whole, non-negative exponents expand into finitely many powers, which rules out 1.5 and
  // -1. NaN has no meaning in a column that is not categorical, and two shifts do not fit one
  // variable.
  EXPECT_FALSE(surface({{1.5}}, {{1}})->shiftVariables(1, vec({1})));
  EXPECT_FALSE(surface({{kNaN}}, {{1}})->shiftVariables(1, vec({1})));
  EXPECT_FALSE(surface({{-1}}, {{1}})->shiftVariables(1, vec({1})));
  EXPECT_FALSE(surface({{1}}, {{1}})->shiftVariables(1, vec({1, 2})));
  // An exponent whose binomial coefficients overflow 64 bits is refused.
  EXPECT_FALSE(surface({{100}}, {{1}})->shiftVariables(1, vec({1})));
  // Either a zero factor or a zero vector makes the whole shift zero. Nothing is expanded then, so
  // even the exponent 1.5 is accepted and the terms stay as they were.
  for (auto args : {std::make_pair(0.0, vec({4})), std::make_pair(1.0, vec({0}))}) {
    auto s = surface({{1.5}}, {{1}});
    EXPECT_TRUE(s->shiftVariables(args.first, args.second));
    EXPECT_TRUE(sameRows({{1.5}}, s->terms));
  }
}

TEST(RegressorsModel, ShiftVariablesMovesCategoricalLevels) {
  auto s = surface({{1, 2}, {0, kNaN}}, {{3, 4}}, categories({{1, {1, 2}}}));
  // A level is moved by the shift itself, 2 + 3 = 5, without any expansion. NaN still means that
  // the term does not depend on the category.
  ASSERT_TRUE(s->shiftVariables(1, vec({0, 3})));
  EXPECT_TRUE(sameRows({{1, 5}, {0, kNaN}}, s->terms));
  EXPECT_TRUE(sameRows({{3, 4}}, s->weights));
}

TEST(RegressorsModel, ShiftOutputs) {
  auto s = surface({{1}, {0}}, {{2, 1}, {3, 0}});
  // Row {0} is the constant term, so only its weights move: 1 + 2 * 1 = 3 and 0 + 2 * 5 = 10.
  ASSERT_TRUE(s->shiftOutputs(2, vec({1, 5})));
  EXPECT_TRUE(sameRows({{2, 3}, {3, 10}}, s->weights));
  auto noConstant = surface({{1}}, {});
  // The weight 1 of x0 was implicit. It is written out next to the appended constant, which
  // receives the shift 4.
  ASSERT_TRUE(noConstant->shiftOutputs(1, vec({4})));
  EXPECT_TRUE(sameRows({{1}, {0}}, noConstant->terms));
  EXPECT_TRUE(sameRows({{1, 4}}, noConstant->weights));

  auto c = constraints(1, {{1}}, {{1}}, {1}, {kInf}, {0});
  // Constraints keep their weights and move their bounds the opposite way: 1 - 2 = -1. The factor
  // 7 does not enter the result, and an infinite upper bound stays infinite.
  ASSERT_TRUE(c->shiftOutputs(7, vec({2})));
  EXPECT_EQ(std::vector<double>({-1}), values(c->lowerBounds));
  EXPECT_EQ(std::vector<double>({kInf}), values(c->upperBounds));
  EXPECT_FALSE(c->shiftOutputs(1, vec({2, 3})));
}

// ---- combining ----------------------------------------------------------------

TEST(CombineConstraints, EqualConstraintsAreMerged) {
  auto a = constraints(2, {{1, 0}}, {{2}}, {0}, {1}, {0});
  auto same = constraints(2, {{1, 0}}, {{2}}, {0}, {1}, {0});
  // Both the same object and a separate model with equal contents must collapse to a single
  // constraint that keeps the terms of the left side.
  for (const auto& rhs : {a, same}) {
    auto m = combineConstraints(a, rhs, ConstraintsOr);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::vector<int64_t>({0}), ivalues(m->formula));
    EXPECT_EQ(a->terms.data, m->terms.data);
  }
  auto other = constraints(2, {{1, 0}}, {{2}}, {0}, {3}, {0});
  // Only the upper bounds differ, 1 against 3, so both constraints are kept. They share the one
  // term, each has its own row of weights, and -2 joins them.
  auto m = combineConstraints(a, other, ConstraintsOr);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::vector<int64_t>({0, 1, -2}), ivalues(m->formula));
  EXPECT_EQ(2, m->outputsCount);
  EXPECT_TRUE(sameRows({{1, 0}}, m->terms));
  EXPECT_TRUE(sameRows({{2}, {2}}, m->weights));
  EXPECT_EQ(std::vector<double>({0, 0}), values(m->lowerBounds));
  EXPECT_EQ(std::vector<double>({1, 3}), values(m->upperBounds));

  // Missing lower bounds are the same as minus infinity.
  auto open = constraints(2, {{1, 0}}, {{2}}, {}, {1}, {0});
  auto minusInf = constraints(2, {{1, 0}}, {{2}}, {-kInf}, {1}, {0});
  // The two models differ only in how they say that there is no lower bound, so they must merge
  // into one constraint.
  m = combineConstraints(open, minusInf, ConstraintsAnd);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::vector<int64_t>({0}), ivalues(m->formula));
}

TEST(CombineConstraints, DistinctTermsAndOneSide) {
  // x0 + x1 in [0, 1] AND x1 in [2, 3] over two terms, terms shared by row.
  auto a = constraints(2, {{1, 0}, {0, 1}}, {{1, 1}}, {0}, {1}, {0});
  auto b = constraints(2, {{0, 1}}, {{1}}, {2}, {3}, {0});
  // The only term of b is already among those of a, so the union has two rows, not three.
  auto m = combineConstraints(a, b, ConstraintsAnd);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::vector<int64_t>({0, 1, -1}), ivalues(m->formula));
  EXPECT_EQ(2, m->terms.rows);
  // Constraint 0 uses both terms, constraint 1 only x1.
  double x1Weight0 = 0, x1Weight1 = 0;
  // The order of the united terms is not fixed by this test, so the row of x1 is found by its
  // exponent.
  for (int64_t t = 0; t < 2; ++t)
    if (m->terms(t, 1) == 1) {
      x1Weight0 = m->weights(0, t);
      x1Weight1 = m->weights(1, t);
    }
  EXPECT_EQ(1, x1Weight0);
  EXPECT_EQ(1, x1Weight1);

  // With one side missing the result is a copy of the other. Two missing sides, different variable
  // counts and a surface in place of constraints all give null.
  auto copy = combineConstraints(nullptr, b, ConstraintsAnd);
  ASSERT_TRUE(copy);
  EXPECT_EQ(b->terms.data, copy->terms.data);
  EXPECT_FALSE(combineConstraints(nullptr, nullptr, ConstraintsAnd));
  EXPECT_FALSE(combineConstraints(a, constraints(3, {}, {}, {0}, {}, {0}), ConstraintsAnd));
  EXPECT_FALSE(combineConstraints(nullptr, surface({{1}}, {{1}}), ConstraintsAnd));
}

TEST(CombineConstraints, OnlyAndAndOrAreOpcodes) {
  auto a = constraints(1, {}, {}, {0}, {}, {0});
  // -3 is a valid formula entry but takes one operand, so it cannot join two models; 0 and 1 would
  // read as constraint indices.
  for (int opcode : {-3, 0, 1, -4}) {
    try {
      combineConstraints(a, a, opcode);
      ADD_FAILURE() << opcode;
    } catch (const WrongArgumentException& e) {
      EXPECT_EQ("Invalid opcode of joined constraints: " + std::to_string(opcode) + " (-1 or -2 expected)",
                attachedOrEmpty<TagMessage>(e));
    }
  }
}

TEST(MergeCategoricalVariables, UnitesLevelsOfAgreeingModels) {
  auto a = surface({{1, kNaN}}, {{1}}, categories({{1, {1, 2}}}));
  auto b = surface({{0, kNaN}}, {{1}}, categories({{1, {2, 3}}}));
  // The result is a pair: whether the models agree, and the united levels, here {1, 2} and {2, 3}
  // giving {1, 2, 3}.
  auto merged = mergeCategoricalVariables({a, b});
  ASSERT_TRUE(merged.first);
  ASSERT_TRUE(merged.second);
  EXPECT_EQ(std::vector<double>({1, 2, 3}), values(merged.second->at(1)));
  EXPECT_TRUE(sameRows({{1, kNaN}}, a->terms));

  // A model with only zero exponents depends on no variable, so its lack of levels contradicts
  // nobody.
  auto constantOnly = surface({{0, 0}}, {{4}});
  merged = mergeCategoricalVariables({a, constantOnly, b});
  ASSERT_TRUE(merged.first);
  EXPECT_EQ(std::vector<double>({1, 2, 3}), values(merged.second->at(1)));

  // Levels on variable 0 contradict levels on variable 1.
  auto otherKey = surface({{kNaN, 0}}, {{1}}, categories({{0, {1}}}));
  EXPECT_FALSE(mergeCategoricalVariables({a, b, otherKey}).first);
  // This model uses x0 and has no categories, so it disagrees with a in either order.
  auto plain = surface({{1, 0}}, {{1}});
  EXPECT_FALSE(mergeCategoricalVariables({a, plain}).first);
  EXPECT_FALSE(mergeCategoricalVariables({plain, a}).first);
  // Agreement without any categories is a success with null levels, so callers have to test both
  // members of the pair.
  merged = mergeCategoricalVariables({plain, constantOnly});
  EXPECT_TRUE(merged.first);
  EXPECT_FALSE(merged.second);
  // A null entry alone gives no result, but next to a real model it is passed over.
  EXPECT_FALSE(mergeCategoricalVariables({nullptr}).first);
  EXPECT_EQ(a->categoricalVariables, mergeCategoricalVariables({nullptr, a}).second);
}

TEST(JuxtaposeConstraints, PlacesModelsSideBySide) {
  auto a = constraints(2, {}, {}, {0, 1}, {}, {0, 1, -1});
  auto b = constraints(1, {{kNaN}, {2}}, {{1, 3}}, {}, {5}, {0});
  b->categoricalVariables = categories({{0, {2, 4}}});
  // The variables of b follow the two of a, so its variable 0 becomes 2 and its constraint 0
  // becomes 2 as well. The formula of b is appended renumbered, and a final -1 requires both
  // parts.
  auto m = juxtaposeConstraints(*a, *b);
  ASSERT_TRUE(m);
  EXPECT_EQ(3, m->variablesCount);
  EXPECT_EQ(3, m->outputsCount);
  EXPECT_EQ(std::vector<int64_t>({0, 1, -1, 2, -1}), ivalues(m->formula));
  // Each side lacks one kind of bound; the gaps are filled with the infinity that leaves the
  // constraint open.
  EXPECT_EQ(std::vector<double>({0, 1, -kInf}), values(m->lowerBounds));
  EXPECT_EQ(std::vector<double>({kInf, kInf, 5}), values(m->upperBounds));
  // Rows from a get NaN in the categorical column, meaning any level, while rows from b get
  // exponent 0 for the variables of a. The weights form two diagonal blocks.
  EXPECT_TRUE(sameRows({{1, 0, kNaN}, {0, 1, kNaN}, {0, 0, kNaN}, {0, 0, 2}}, m->terms));
  EXPECT_TRUE(sameRows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 3}}, m->weights));
  ASSERT_TRUE(m->categoricalVariables);
  EXPECT_EQ(1u, m->categoricalVariables->count(2));
  EXPECT_FALSE(juxtaposeConstraints(*a, *surface({{1}}, {{1}})));
}

TEST(StackRegressionSurfaces, JoinsOutputsOverCommonTerms) {
  // y0 = 1 + x0 and y1 = 2 + 3 x1.
  auto a = surface({{0, 0}, {1, 0}}, {{1, 1}});
  auto b = surface({{0, 0}, {0, 1}}, {{2, 3}});
  // The constant row {0, 0} occurs in both surfaces and is kept once. Each output has weight 0 for
  // a term that only the other one uses.
  auto m = stackRegressionSurfaces({a, b});
  ASSERT_TRUE(m);
  EXPECT_EQ(2, m->outputsCount);
  EXPECT_TRUE(sameRows({{0, 0}, {1, 0}, {0, 1}}, m->terms));
  EXPECT_TRUE(sameRows({{1, 1, 0}, {2, 0, 3}}, m->weights));

  RegressorsModel linear(RegressorsModel::Surface);
  linear.variablesCount = 2;
  linear.outputsCount = 1;
  linear.weights = mat({{1, 2}});
  RegressorsModel other = linear;
  other.weights = mat({{3, 4}});
  // Both surfaces have the same implicit terms, so these stay implicit and the weight rows are
  // simply stacked.
  m = stackRegressionSurfaces({std::make_shared<RegressorsModel>(linear), std::make_shared<RegressorsModel>(other)});
  ASSERT_TRUE(m);
  EXPECT_TRUE(sameRows({}, m->terms));
  EXPECT_TRUE(sameRows({{1, 2}, {3, 4}}, m->weights));

  // An empty list, a null entry and surfaces of two and one variables are all refused.
  EXPECT_FALSE(stackRegressionSurfaces({}));
  EXPECT_FALSE(stackRegressionSurfaces({a, nullptr}));
  EXPECT_FALSE(stackRegressionSurfaces({a, surface({{1}}, {{1}})}));
  auto single = stackRegressionSurfaces({a});
  ASSERT_TRUE(single);
  EXPECT_EQ(a->terms.data, single->terms.data);
}

TEST(StackRegressionSurfaces, ConstantPartMeetsCategoricalConstant) {
  // y0 = 2 where x1 = 1, else 0; y1 = 5 everywhere (a constant without categories).
  auto a = surface({{0, 1}, {0, kNaN}}, {{2, 0}}, categories({{1, {1, 2}}}));
  auto b = surface({{0, 0}}, {{5}});
  // Once x1 is categorical, the row {0, 0} of b would name a level 0. It has to be recognised as
  // the constant and united with {0, kNaN}, where y1 keeps its 5.
  auto m = stackRegressionSurfaces({a, b});
  ASSERT_TRUE(m);
  EXPECT_TRUE(sameRows({{0, kNaN}, {0, 1}}, m->terms));
  EXPECT_TRUE(sameRows({{0, 2}, {5, 0}}, m->weights));
  EXPECT_EQ(a->categoricalVariables->at(1).size, m->categoricalVariables->at(1).size);
}

}  // namespace
