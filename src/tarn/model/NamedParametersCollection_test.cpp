/*
 * Checks which names and codes the two parameter catalogues resolve, how indexed member names are
 * split and rebuilt, and what a failed lookup reports. Most tests read the shared general
 * catalogues through const references; the one that adds entries builds its own collection, so no
 * test depends on another's changes. Lookups expected to fail run inside argumentError, which
 * turns the exception into its message so that plain strings can be compared. Names, codes and
 * messages are matched exactly, so rewording one in the catalogues breaks the matching expectation
 * here.
 */
#include "tarn/model/NamedParametersCollection.h"

#include "tarn/model/ModelParameters.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <string>

namespace {

using namespace qv::k4core::model;
using namespace qv::toolbox::exception;
using Code = GeneralModelParameters::ParameterCode;

// The user message of the WrongArgumentException that f raises.
template <class F>
std::string argumentError(F f) {
  // Only WrongArgumentException is caught, so an exception of another type leaves the helper and
  // fails the calling test.
  try {
    f();
  } catch (const WrongArgumentException& e) {
    EXPECT_STREQ("Invalid argument is given", attachedOrEmpty<TagWhat>(e).c_str());
    return attachedOrEmpty<TagMessage>(e);
  }
  // Reached only when f returns normally. The failure is non-fatal because the helper must still
  // return a string, which the fatal macros do not allow.
  ADD_FAILURE() << "no WrongArgumentException";
  return {};
}

TEST(GeneralParametersCatalogue, NamesCodesAndDescriptions) {
  const auto& c = generalParametersCatalogue();
  // The codes run from 0 to 11 but there are eleven rows: code 1, CategoricalVariablesLevels,
  // names an indexed family and is found in the vector catalogue instead.
  const struct {
    const char* name;
    Code code;
  } table[] = {
      {"/CategoricalVariables.List", GeneralModelParameters::CategoricalVariablesList},
      {"/RegressionSurface.Model", GeneralModelParameters::RegressionSurfaceModel},
      {"/RegressionSurface.Weights", GeneralModelParameters::RegressionSurfaceWeights},
      {"/OutputConstraints.Model", GeneralModelParameters::OutputConstraintsModel},
      {"/OutputConstraints.Weights", GeneralModelParameters::OutputConstraintsWeights},
      {"/OutputConstraints.Bounds", GeneralModelParameters::OutputConstraintsBounds},
      {"/OutputConstraints.RPNFormula", GeneralModelParameters::OutputConstraintsRPNFormula},
      {"/InputConstraints.Model", GeneralModelParameters::InputConstraintsModel},
      {"/InputConstraints.Weights", GeneralModelParameters::InputConstraintsWeights},
      {"/InputConstraints.Bounds", GeneralModelParameters::InputConstraintsBounds},
      {"/InputConstraints.RPNFormula", GeneralModelParameters::InputConstraintsRPNFormula},
  };
  for (const auto& row : table) {
    EXPECT_EQ(row.code, c.find(row.name).code) << row.name;
    // Lookup by code returns the first match in name order, so this round trip holds only while no
    // two entries share a code.
    EXPECT_EQ(row.name, c.find(row.code).name);
  }
  // Pinning both ends of the range catches an enumerator inserted or removed in between that
  // shifts the later values.
  EXPECT_EQ(0, static_cast<int>(GeneralModelParameters::CategoricalVariablesList));
  EXPECT_EQ(11, static_cast<int>(GeneralModelParameters::InputConstraintsRPNFormula));
  EXPECT_EQ("List of 0-based indexes of the categorical input variables.",
            c.find("/CategoricalVariables.List").description);
  EXPECT_EQ(
      "The 2-by-n_constraints matrix of input constraints bounds. The first row is lower bound while the second row "
      "is the upper bounds.",
      c.find("/InputConstraints.Bounds").description);
  EXPECT_EQ(
      "Logical formula of output constraints validation in RPN format with the following opcodes: -1 is AND, -2 is "
      "OR, -3 is NOT, i=[0, n_constraints) - push i-th constraint onto the stack.",
      c.find("/OutputConstraints.RPNFormula").description);
  EXPECT_EQ(c.find(GeneralModelParameters::OutputConstraintsWeights).description,
            c.find(GeneralModelParameters::InputConstraintsWeights).description);
  EXPECT_NE(c.find(GeneralModelParameters::OutputConstraintsModel).description,
            c.find(GeneralModelParameters::InputConstraintsModel).description);
  EXPECT_EQ("List of valid values for the categorical input variable with 0-based index %1%",
            categoricalLevelsDescriptionFormat());
}

TEST(GeneralParametersCatalogue, UnknownNamesAndCodes) {
  const auto& c = generalParametersCatalogue();
  EXPECT_EQ("Parameter '/CategoricalVariables.Levels' not found",
            argumentError([&] { c.find("/CategoricalVariables.Levels"); }));
  EXPECT_EQ("Parameter '/regressionsurface.model' not found",
            argumentError([&] { c.find("/regressionsurface.model"); }));
  EXPECT_EQ("Parameter '' not found", argumentError([&] { c.find(static_cast<const char*>(nullptr)); }));
  // A valid enumerator still fails when no scalar entry carries it. The message shows its number,
  // 1, in parentheses.
  EXPECT_EQ("Parameter with code (1) not found",
            argumentError([&] { c.find(GeneralModelParameters::CategoricalVariablesLevels); }));
}

TEST(GeneralParametersCatalogue, AddReplacesAnEntryOfTheSameName) {
  ExtendedNamedParametersCollection<Code> c;
  c.add(GeneralModelParameters::RegressionSurfaceModel, "/b", "first")
      .add(GeneralModelParameters::RegressionSurfaceModel, "/a", "second");
  // By code the first entry in name order answers.
  EXPECT_EQ("/a", c.find(GeneralModelParameters::RegressionSurfaceModel).name);
  // Replacing "/a" also drops its old code, so the search for RegressionSurfaceModel, which
  // answered "/a" above, now passes over it and reaches "/b".
  c.add(GeneralModelParameters::InputConstraintsModel, "/a", "third");
  EXPECT_EQ(GeneralModelParameters::InputConstraintsModel, c.find("/a").code);
  EXPECT_EQ("third", c.find("/a").description);
  EXPECT_EQ("/b", c.find(GeneralModelParameters::RegressionSurfaceModel).name);
}

TEST(GeneralVectorParametersCatalogue, ParsesMemberNames) {
  const auto& c = generalVectorParametersCatalogue();
  // The index is read as decimal despite leading zeros, so [007] gives 7. The largest value here
  // is 2^64 - 1, the last one that fits.
  const struct {
    const char* name;
    uint64_t index;
    const char* suffix;
  } members[] = {
      {"/CategoricalVariables.Levels[0]", 0, ""},
      {"/CategoricalVariables.Levels[12]x", 12, "x"},
      {"/CategoricalVariables.Levels[007]", 7, ""},
      {"/CategoricalVariables.Levels[3][4]", 3, "[4]"},
      {"/CategoricalVariables.Levels[18446744073709551615]", 18446744073709551615ull, ""},
  };
  for (const auto& m : members) {
    const auto p = c.find(m.name);
    EXPECT_EQ(GeneralModelParameters::CategoricalVariablesLevels, p.code) << m.name;
    EXPECT_EQ(m.index, p.index) << m.name;
    EXPECT_EQ(m.suffix, p.suffix) << m.name;
  }
  // The first three names never show digits between brackets, so the bracket scan runs out. The
  // other three parse well, but their family is not an exact key: a scalar name, a different case,
  // an extra leading character. Both paths report the full name.
  for (const char* name :
       {"/CategoricalVariables.Levels", "/CategoricalVariables.Levels[]", "/CategoricalVariables.Levels[-1]",
        "/CategoricalVariables.List[0]", "/categoricalvariables.levels[0]", "x/CategoricalVariables.Levels[0]"})
    EXPECT_EQ(std::string("Parameter '") + name + "' not found", argumentError([&] { c.find(name); }));
  EXPECT_EQ("Parameter '' not found", argumentError([&] { c.find(nullptr); }));
  // One digit more than 64 bits hold is the number parser's error, not an argument error.
  EXPECT_THROW(c.find("/CategoricalVariables.Levels[18446744073709551616]"), boost::bad_lexical_cast);
}

TEST(GeneralVectorParametersCatalogue, BuildsMemberNames) {
  const auto& c = generalVectorParametersCatalogue();
  EXPECT_EQ("/CategoricalVariables.Levels[5]", c.name(GeneralModelParameters::CategoricalVariablesLevels, 5));
  // The largest index must be printed unsigned; a signed conversion would give -1.
  EXPECT_EQ("/CategoricalVariables.Levels[18446744073709551615]",
            c.name(GeneralModelParameters::CategoricalVariablesLevels, 18446744073709551615ull));
  // Code 2 belongs to a scalar parameter, so no family has it. This message puts the number in
  // quotes, unlike the scalar catalogue's parentheses.
  EXPECT_EQ("Parameter with code '2' not found",
            argumentError([&] { c.name(GeneralModelParameters::RegressionSurfaceModel, 0); }));
}

}  // namespace
