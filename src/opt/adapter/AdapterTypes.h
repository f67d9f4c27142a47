#pragma once
// Types shared by the layers of the adapter chain: the enumerations its slots take, the
// shared vectors and gradient matrices they hand out, active sets, the final-status record,
// design tags and the closeness and infinity tests of every default body.
//
// Conventions of the chain: near(a, b) is |a − b| ≤ (min(|a|, |b|) + 1) · 2.220446049250313e-12;
// an absent bound is stored as ∓3.4028234663852886e38 and a value near it counts as infinite.
// Gradients have one row per function (row-major, 32-bit indices).

#include "opt/common/EnumWrapper.h"
#include "opt/common/Enumerations.h"
#include "opt/common/Numerics.h"
#include "opt/common/UserProblemInterface.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

namespace qx::opt {

enum DiffSchemeEnum { DIFF_FIRST = 0, DIFF_SECOND, DIFF_MIXED, DIFF_ADAPTIVE };

template <>
struct EnumNames<DiffSchemeEnum> {
  static constexpr const char* shortName = "DiffScheme";
  static constexpr std::array<const char*, 4> names = {"DIFF_FIRST", "DIFF_SECOND", "DIFF_MIXED", "DIFF_ADAPTIVE"};
};

// How the integer variables of a problem are relaxed: not at all, by the problem itself, or
// by the integer wrapper's smooth or rough relaxation.
enum IntegerRelaxationTypeEnum {
  INTEGER_RELAXATION_NONE = 0,
  INTEGER_RELAXATION_NATIVE,
  INTEGER_RELAXATION_SMOOTH,
  INTEGER_RELAXATION_ROUGH
};

template <>
struct EnumNames<IntegerRelaxationTypeEnum> {
  static constexpr const char* shortName = "IntegerRelaxationType";
  static constexpr std::array<const char*, 4> names = {"INTEGER_RELAXATION_NONE", "INTEGER_RELAXATION_NATIVE",
                                                       "INTEGER_RELAXATION_SMOOTH", "INTEGER_RELAXATION_ROUGH"};
};

// What an active-constraint record of the descent machinery refers to.
enum ActiveConstraintKindEnum { ACTIVE_CONSTRAINT_GENERIC = 0, ACTIVE_CONSTRAINT_BOX, ACTIVE_OBJECTIVE };

template <>
struct EnumNames<ActiveConstraintKindEnum> {
  static constexpr const char* shortName = "ActiveConstraintKind";
  static constexpr std::array<const char*, 3> names = {"ACTIVE_CONSTRAINT_GENERIC", "ACTIVE_CONSTRAINT_BOX",
                                                       "ACTIVE_OBJECTIVE"};
};

// An active constraint, bound or objective with its dual value.
struct ActiveConstraint {
  EnumWrapper<ActiveConstraintKindEnum> kind;
  EnumWrapper<ActiveConstraintTypeEnum> type;
  int32_t index = 0;
  double lambda = 0.0;
};

// One active bound or linear constraint with its multiplier, as the QP solver takes a
// starting active set from its caller and gives the final one back.
struct ActiveConstraintRecord {
  EnumWrapper<ActiveConstraintKindEnum> kind;
  EnumWrapper<ActiveConstraintTypeEnum> type;
  int32_t index = 0;
  double lambda = 0.0;
};

// "Kind: <kind>   Type: <type>   Index: <index>   Lambda: <lambda>", no line break.
std::ostream& operator<<(std::ostream& out, const ActiveConstraint& record);
// Every record after three blanks, the records separated by line feeds; nothing when empty.
std::ostream& operator<<(std::ostream& out, const std::vector<ActiveConstraint>& records);

using VectorPtr = std::shared_ptr<Eigen::VectorXd>;
using ConstVectorPtr = std::shared_ptr<const Eigen::VectorXd>;
using ConstMatrixPtr = std::shared_ptr<const Eigen::MatrixXd>;
using GradientMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int32_t>;
using ConstGradientPtr = std::shared_ptr<const GradientMatrix>;
using VariableTypes = std::vector<EnumWrapper<DesignVariableTypeEnum>>;
using VariableTypesPtr = std::shared_ptr<VariableTypes>;
using LinearityTypes = std::vector<EnumWrapper<LinearityTypeEnum>>;
using ConstLinearityTypesPtr = std::shared_ptr<const LinearityTypes>;

// Active bounds or constraints: (index, kind) in increasing index order; an index appears
// twice (lower, then upper) only among active bounds.
using ActiveSet = ActiveBounds;
using ConstActiveSetPtr = std::shared_ptr<const ActiveSet>;

// The final status handed through the chain's final delivery and written back by it.
struct StatusRecord {
  int32_t status = 0;
};

// The 16-byte tag an adapter attaches to a design it records.
struct DesignTag {
  std::array<int32_t, 4> words{};
};

namespace chain {

constexpr double kNearTolerance = 2.220446049250313e-12;

inline bool near(double a, double b) { return Numerics::isClose(a, b, kNearTolerance); }
inline bool isMinusInfinity(double v) { return near(v, -kOptimizerInfinity); }
inline bool isPlusInfinity(double v) { return near(v, kOptimizerInfinity); }
// Every entry finite in the optimizer's sense.
bool allFinite(const Eigen::VectorXd& v);
bool allFinite(const GradientMatrix& m);

}  // namespace chain

}  // namespace qx::opt

namespace qx::opt::chain {

// The questions a default layer must not be asked throw Exception with these texts.
[[noreturn]] void throwUnconstrained();  // "Should not ask, this is default unconstrained problem"
[[noreturn]] void throwCSP();            // "Should not ask, this is default CSP"
[[noreturn]] void throwShouldNotAsk();   // "Should not ask"

}  // namespace qx::opt::chain
