#pragma once
// The representation behind a model's published regression surface and its input and
// output constraints: weighted sums of product terms of the variables.
//
// Row t of terms is one term. In the column of a continuous variable the entry is the
// exponent of that variable in the term (0: absent). In the column of a categorical
// variable (a key of categoricalVariables) the entry is a level: the term is 1 only where
// the variable equals it; NaN there leaves the term unrestricted by that variable. Output
// or constraint o is the sum over t of weights(o, t) times term t. Empty terms stand for
// the identity (term v is variable v), empty weights for the identity (output t is term
// t). Constraint c holds when its value lies in [lowerBounds[c], upperBounds[c]]; missing
// bounds are infinite. The formula combines the constraints in reverse Polish notation:
// i >= 0 pushes constraint i, -1 is AND, -2 is OR, -3 is NOT.
//
// Operations report failure by their result (false or null), never by an exception,
// except where a comment says otherwise. Copying a model shares its matrices, vectors and
// categorical map with the source.

#include "linalg/Matrix.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

// Categorical variables by index, each with its levels in ascending order.
using CategoricalVariablesMap = std::map<int64_t, linalg::Vector>;
using CategoricalVariablesPtr = std::shared_ptr<CategoricalVariablesMap>;

// Join opcodes of the constraint formulas.
enum ConstraintsOpcode : int {
  ConstraintsAnd = -1,
  ConstraintsOr = -2,
  ConstraintsNot = -3,
};

struct RegressorsModel {
  enum Kind : int32_t { Empty = 0, Surface = 1, Constraints = 2 };

  Kind kind = Empty;
  // Inputs of a surface or of input constraints; outputs for output constraints.
  int64_t variablesCount = 0;
  // Outputs of a surface, or the number of constraints.
  int64_t outputsCount = 0;
  // Whether constantTermIndex has been searched; the index is negative when there is none.
  bool constantTermKnown = false;
  int64_t constantTermIndex = 0;
  linalg::Matrix terms;
  linalg::Matrix weights;
  CategoricalVariablesPtr categoricalVariables;
  linalg::Vector lowerBounds;
  linalg::Vector upperBounds;
  linalg::IndexVector formula;

  explicit RegressorsModel(Kind k) : kind(k) {}

  bool isValid() const;
  // Raises WrongArgumentException with a message naming the first fault when the model
  // is not valid.
  void requireValid() const;
  // Number of terms: the rows of terms, or variablesCount when the terms are implicit.
  int64_t termsCount() const;

  // Finds the constant term (0 in every continuous column, NaN in every categorical one)
  // and, with append, adds it when there is none, making terms and weights explicit.
  bool findConstantTerm(bool append);
  // New outputs are m times the old ones (surfaces only). Unchanged on failure.
  bool transformOutputs(const linalg::Matrix& m);
  // Old variable v = factors[v] times new variable v. Longer factors insert new variables
  // at the positions of zero factors; the caller renumbers the categorical map first.
  bool scaleVariables(const linalg::Vector& factors);
  // Output i times factors[i] (surfaces only); longer factors insert zero outputs at the
  // positions of zero factors.
  bool scaleOutputs(const linalg::Vector& factors);
  // Old variable u = v + factor * offset for continuous variables (terms re-expanded by
  // the binomial theorem); the levels of categorical variables move by factor * offset.
  bool shiftVariables(double factor, const linalg::Vector& offset);
  // Outputs grow by factor * offset (the constant term's weights); constraints without a
  // constant term move their bounds instead.
  bool shiftOutputs(double factor, const linalg::Vector& offset);

 private:
  std::string whyInvalid() const;
  bool isCategorical(int64_t variable) const;
  void makeWeightsExplicit();
};

using RegressorsModelPtr = std::shared_ptr<RegressorsModel>;

// A Surface sharing the three arguments, or null when it is not valid.
std::unique_ptr<RegressorsModel> makeRegressionSurface(const linalg::Matrix& terms, const linalg::Matrix& weights,
                                                       const CategoricalVariablesPtr& categoricalVariables);

// A model whose variable l is the source's variable map[l]; a negative entry is a new
// variable that no term uses. Null when an entry is out of range or a source variable is
// missing from the map.
std::unique_ptr<RegressorsModel> remapVariables(const RegressorsModel& source, const linalg::IndexVector& map);

// A square matrix with ones on the diagonal and zeros elsewhere (0-by-0 included).
bool isIdentityMatrix(const linalg::Matrix& m);

// Joins two constraint models by AND (-1) or OR (-2): the new formula is lhs's, then
// rhs's, then the opcode, over the distinct constraints of both. Either side may be null
// (a copy of the other). Any other opcode raises WrongArgumentException.
std::unique_ptr<RegressorsModel> combineConstraints(const RegressorsModelPtr& lhs, const RegressorsModelPtr& rhs,
                                                    int opcode);

// The union of the categorical levels of the models, which must agree on their
// categorical variables (a model of the constant term alone is neutral). The map is null
// when there are no categorical variables. May cache the constant-term search of the
// models.
std::pair<bool, CategoricalVariablesPtr> mergeCategoricalVariables(const std::vector<RegressorsModelPtr>& models);

// Constraints over A's variables followed by B's, all of A's and B's constraints joined
// by AND.
std::unique_ptr<RegressorsModel> juxtaposeConstraints(const RegressorsModel& a, const RegressorsModel& b);

// One surface over the common inputs whose outputs are those of the surfaces in order.
std::unique_ptr<RegressorsModel> stackRegressionSurfaces(const std::vector<RegressorsModelPtr>& surfaces);

namespace details {
// The order in which equal terms are found: shorter vectors first, then element by
// element from the last towards the first; NaN is below every number and equal to NaN.
bool termLess(const std::vector<double>& a, const std::vector<double>& b);
struct TermLess {
  bool operator()(const std::vector<double>& a, const std::vector<double>& b) const { return termLess(a, b); }
};
// Doubles ordered with NaN below every number and equal to NaN.
bool valueLess(double a, double b);
struct ValueLess {
  bool operator()(double a, double b) const { return valueLess(a, b); }
};
using LevelSet = std::set<double, ValueLess>;
// The values in ascending order as a fresh vector.
linalg::Vector levelsVector(const LevelSet& values);
// Row t of the model's terms (the identity row when the terms are implicit).
std::vector<double> termRow(const RegressorsModel& model, int64_t t);
// A rows x cols matrix of zeros with ones at (i, i).
linalg::Matrix identityMatrix(int64_t rows, int64_t cols);
}  // namespace details

}  // namespace model
}  // namespace k4core
}  // namespace qv
