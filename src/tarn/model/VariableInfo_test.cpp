/*
 * The rules for checking and combining descriptions of variables are pinned down here, mostly
 * through tables of operand pairs with the expected kind and values. Most table operands come from
 * one small maker that fixes the variable, so the rows differ only in what the operations decide
 * on. Further tests cover the value-set functions underneath, with their treatment of order,
 * repeats and NaN, the order in which bad operands are refused, and the sharing of buffers by the
 * maker functions.
 */
#include "tarn/model/VariableInfo.h"

#include "tarn/model/ModelTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using namespace qv::k4core;
using namespace qv::toolbox::exception;
using model::SomeFunction;
using Info = SomeFunction::VariableInfo;
using C = SomeFunction::VariableCausality;
using V = SomeFunction::VariableVariability;
namespace la = qv::k4core::linalg;

const double NaN = std::nan("");

using model::testing::values;
using model::testing::vec;

// Causality and index are the same in every result, so any two of them describe one variable and
// pass the check that opens both operations.
Info info(V variability, std::initializer_list<double> vals = {}) { return {C::Output, variability, 3, vec(vals)}; }

TEST(VariableInfo, ValidationNamesTheVariableAndItsRange) {
  // The rows take the first index past the end, an index below zero, and a causality that is
  // neither input nor output. The last uses index 0, which either range would accept, so the
  // causality alone causes the refusal.
  const struct {
    C causality;
    int64_t index;
    const char* message;
  } cases[] = {
      {C::Input, 5, "Index of the input variable given (5) is out of valid [0, 5) range."},
      {C::Output, -1, "Index of the output variable given (-1) is out of valid [0, 2) range."},
      {static_cast<C>(3), 0, "Invalid or unsuported variable causality is given."},
  };
  for (const auto& c : cases) {
    try {
      validateVariableInfoParameters(c.causality, c.index, 5, 2);
      // Reached only when nothing was thrown; it records a failure and lets the remaining rows
      // run.
      ADD_FAILURE() << c.message;
    } catch (const WrongArgumentException& e) {
      EXPECT_STREQ(c.message, e.what());
    }
  }
  // The last valid indices, 4 of 5 inputs and 1 of 2 outputs, sit right beside the refused ones
  // above.
  EXPECT_NO_THROW(validateVariableInfoParameters(C::Input, 4, 5, 2));
  EXPECT_NO_THROW(validateVariableInfoParameters(C::Output, 1, 5, 2));
}

TEST(VariableInfo, ValueSetsKeepOrderAndRepeats) {
  // Order and repeats come from the first argument: 3 is dropped, and both 1s stay around the 2.
  EXPECT_EQ((std::vector<double>{1, 2, 1}), values(intersectValueSets(vec({3, 1, 2, 1}), vec({1, 2}))));
  EXPECT_EQ((std::vector<double>{3, 1, 4, 4}), values(uniteValueSets(vec({3, 1}), vec({1, 4, 4}))));
  // An empty operand on either side empties an intersection, while a union returns the other
  // operand.
  EXPECT_TRUE(values(intersectValueSets(vec({}), vec({1}))).empty());
  EXPECT_TRUE(values(intersectValueSets(vec({1}), vec({}))).empty());
  EXPECT_EQ((std::vector<double>{5}), values(uniteValueSets(vec({}), vec({5}))));
  // A NaN is present in any non-empty set, and the reference set's NaN does not disturb
  // the membership of the numbers around it.
  const auto kept = values(intersectValueSets(vec({NaN, 2, 7}), vec({7, NaN, 1, NaN, 2})));
  ASSERT_EQ(3u, kept.size());
  EXPECT_TRUE(std::isnan(kept[0]));
  EXPECT_EQ(2, kept[1]);
  EXPECT_EQ(7, kept[2]);
  // Both NaNs count as already present in {4}, so only 9 is added.
  EXPECT_EQ((std::vector<double>{4, 9}), values(uniteValueSets(vec({4}), vec({NaN, 9, NaN}))));
  // In the sorted reference 1, 5, NaN, NaN the search for 3 stops at 5 and the search for 8 at the
  // first NaN. Neither is equal to what was found, so nothing is kept.
  EXPECT_EQ((std::vector<double>{}), values(intersectValueSets(vec({3, 8}), vec({NaN, 1, 5, NaN}))));
}

// Several pairs appear in both operand orders because the code decides them in separate branches.
// An enumeration's result keeps its kind even when no value is left, whereas a constant missing
// from a set turns into the constant NaN.
TEST(VariableInfo, IntersectionTable) {
  const struct {
    const char* name;
    Info a, b;
    V variability;
    std::vector<double> values;  // NaN written as -99
  } cases[] = {
      {"equal constants", info(V::Constant, {2}), info(V::Constant, {2}), V::Constant, {2}},
      {"different constants", info(V::Constant, {2}), info(V::Constant, {3}), V::Neglected, {}},
      {"NaN constants", info(V::Constant, {NaN}), info(V::Constant, {NaN}), V::Neglected, {}},
      {"constant in set", info(V::Constant, {3}), info(V::Set, {1, 3}), V::Constant, {3}},
      {"constant not in set", info(V::Constant, {2}), info(V::Set, {1, 3}), V::Constant, {-99}},
      {"set with constant", info(V::Set, {1, 3}), info(V::Constant, {1}), V::Constant, {1}},
      {"constant and enumeration", info(V::Constant, {2}), info(V::Enumeration, {1, 3}), V::Enumeration, {}},
      {"enumeration and constant", info(V::Enumeration, {1, 2}), info(V::Constant, {2}), V::Enumeration, {2}},
      {"enumerations", info(V::Enumeration, {1, 2, 3}), info(V::Enumeration, {3, 1}), V::Enumeration, {1, 3}},
      {"set and enumeration", info(V::Set, {1, 2}), info(V::Enumeration, {2}), V::Enumeration, {2}},
      {"sets", info(V::Set, {1, 2}), info(V::Set, {2, 5}), V::Set, {2}},
      {"continuous and neglected", info(V::Continuous), info(V::Neglected), V::Continuous, {}},
      {"neglected and continuous", info(V::Neglected), info(V::Continuous), V::Continuous, {}},
      {"continuous and set", info(V::Continuous), info(V::Set, {4}), V::Set, {4}},
      {"set and continuous", info(V::Set, {4}), info(V::Continuous), V::Set, {4}},
      {"neglected and constant", info(V::Neglected), info(V::Constant, {1}), V::Constant, {1}},
  };
  for (const auto& c : cases) {
    const Info r = intersectVariableInfo(c.a, c.b);
    EXPECT_EQ(c.variability, r.variability) << c.name;
    EXPECT_EQ(C::Output, r.causality) << c.name;
    EXPECT_EQ(3, r.index) << c.name;
    std::vector<double> got = values(r.values);
    // A NaN never compares equal, so it is swapped for the marker used in the table before whole
    // vectors are compared.
    for (double& x : got)
      if (std::isnan(x)) x = -99;
    EXPECT_EQ(c.values, got) << c.name;
  }
}

// The expected order of values matters as much as their presence: the constant 2 united with {1,
// 2} gives {2, 1}, the first operand's value leading. Continuous gives way to an enumeration on
// either side but absorbs constants and sets.
TEST(VariableInfo, UnionTable) {
  const struct {
    const char* name;
    Info a, b;
    V variability;
    std::vector<double> values;
  } cases[] = {
      {"equal constants", info(V::Constant, {2}), info(V::Constant, {2}), V::Constant, {2}},
      {"different constants", info(V::Constant, {2}), info(V::Constant, {3}), V::Set, {2, 3}},
      {"constant and set", info(V::Constant, {2}), info(V::Set, {1, 2}), V::Set, {2, 1}},
      {"enumeration and continuous", info(V::Enumeration, {1, 2}), info(V::Continuous), V::Enumeration, {1, 2}},
      {"continuous and enumeration", info(V::Continuous), info(V::Enumeration, {1}), V::Enumeration, {1}},
      {"constant and enumeration", info(V::Constant, {5}), info(V::Enumeration, {1}), V::Enumeration, {5, 1}},
      {"constant and continuous", info(V::Constant, {5}), info(V::Continuous), V::Continuous, {}},
      {"continuous and set", info(V::Continuous), info(V::Set, {1}), V::Continuous, {}},
      {"set and continuous", info(V::Set, {1}), info(V::Continuous), V::Continuous, {}},
      {"enumeration and neglected", info(V::Enumeration, {1}), info(V::Neglected), V::Enumeration, {1}},
      {"neglected and set", info(V::Neglected), info(V::Set, {1}), V::Set, {1}},
      {"sets", info(V::Set, {1, 2}), info(V::Set, {2, 3}), V::Set, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    const Info r = unionVariableInfo(c.a, c.b);
    EXPECT_EQ(c.variability, r.variability) << c.name;
    // No row here contains a NaN, so the vectors can be compared as they are.
    EXPECT_EQ(c.values, values(r.values)) << c.name;
  }
}

TEST(VariableInfo, DifferentVariablesAndUnknownKindsAreRefused) {
  // One operand differs from the rest only in its index and the next only in its causality, so
  // each half of the comparison is tested alone.
  Info other = info(V::Constant, {1});
  other.index = 4;
  Info input = info(V::Constant, {1});
  input.causality = C::Input;
  Info unknown = info(V::Constant, {1});
  // The value 6 lies outside the span from Constant to Set, which makes the kind unknown to both
  // operations.
  unknown.variability = static_cast<V>(6);
  for (auto op : {&intersectVariableInfo, &unionVariableInfo}) {
    for (const Info& b : {other, input}) {
      try {
        op(unknown, b);  // the variables are compared before their kinds
        ADD_FAILURE();
      } catch (const WrongArgumentException& e) {
        EXPECT_STREQ("The variables given have different indices and/or causality.", e.what());
      }
    }
    // The variables match now, so the kind is what gets refused. Continuous is a telling partner:
    // without the early check, both operations would return one of the operands instead of
    // throwing.
    EXPECT_THROW(op(unknown, info(V::Continuous)), NotImplementedException);
  }
}

TEST(VariableInfo, MakersShareTheValuesTheyAreGiven) {
  const la::Vector levels = vec({1, 2});
  const Info e = Info::enumeration(C::Input, 1, levels);
  const Info s = Info::set(C::Output, 0, levels);
  EXPECT_EQ(V::Enumeration, e.variability);
  EXPECT_EQ(V::Set, s.variability);
  // Equal data pointers show that the descriptions refer to the buffer of levels rather than to
  // copies of it.
  EXPECT_EQ(levels.data, e.values.data);
  EXPECT_EQ(levels.data, s.values.data);
  const Info c = Info::constant(C::Output, 2, 0.5);
  EXPECT_EQ(V::Constant, c.variability);
  EXPECT_EQ(2, c.index);
  EXPECT_EQ((std::vector<double>{0.5}), values(c.values));
}

}  // namespace
