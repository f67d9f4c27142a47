#pragma once
// Enumerations of the optimizer infrastructure with their name tables (the texts are part
// of the option vocabulary, the log format and the result reports).

#include "opt/common/EnumWrapper.h"

#include <array>

namespace qx {
namespace opt {

// Value type of an option; a registered option never has Unknown.
enum OptionTypeEnum {
  OPTION_TYPE_UNKNOWN = 0,
  OPTION_TYPE_INTEGER,
  OPTION_TYPE_REAL,
  OPTION_TYPE_STRING,
  OPTION_TYPE_BOOL
};

template <>
struct EnumNames<OptionTypeEnum> {
  static constexpr const char* shortName = "OptionType";
  static constexpr std::array<const char*, 5> names = {"Unknown", "Integer", "Real", "String", "Bool"};
};

enum OptionValidatorTypeEnum { EMPTY_VALIDATOR = 0, BOUNDED_VALIDATOR, STRING_VALIDATOR, STRING_LIST_VALIDATOR };

template <>
struct EnumNames<OptionValidatorTypeEnum> {
  static constexpr const char* shortName = "OptionValidatorType";
  static constexpr std::array<const char*, 4> names = {"EmptyValidator", "BoundedValidator", "StringValidator",
                                                       "StringListValidator"};
};

enum OptimizerStatusEnum {
  SUCCESS = 0,
  IMPROVED,
  NO_CHANGE,
  INFEASIBLE_PROBLEM,
  INVALID_PROBLEM,
  MAXIMAL_ITERATIONS_REACHED,
  INTERNAL_ERROR,
  INVALID_OPTION,
  USER_TERMINATED,
  NAN_INF_PROBLEM,
  UNSUPPORTED_PROBLEM
};

template <>
struct EnumNames<OptimizerStatusEnum> {
  static constexpr const char* shortName = "OptimizerStatus";
  static constexpr std::array<const char*, 11> names = {"SUCCESS",
                                                        "IMPROVED",
                                                        "NO_CHANGE",
                                                        "INFEASIBLE_PROBLEM",
                                                        "INVALID_PROBLEM",
                                                        "MAXIMAL_ITERATIONS_REACHED",
                                                        "INTERNAL_ERROR",
                                                        "INVALID_OPTION",
                                                        "USER_TERMINATED",
                                                        "NAN_INF_PROBLEM",
                                                        "UNSUPPORTED_PROBLEM"};
};

// Scoped: other enumerations of the optimizer have an AUTO value of their own.
enum class EnabledDisabledAutoEnum { ENABLED = 0, DISABLED, AUTO };

template <>
struct EnumNames<EnabledDisabledAutoEnum> {
  static constexpr const char* shortName = "EnabledDisabledAuto";
  static constexpr std::array<const char*, 3> names = {"ENABLED", "DISABLED", "AUTO"};
};

// Kind of an active bound: lower, upper, or both (the variable is blocked).
enum ActiveConstraintTypeEnum { ACTIVE_CONSTRAINT_LOWER = 0, ACTIVE_CONSTRAINT_UPPER, ACTIVE_CONSTRAINT_BOTH };

template <>
struct EnumNames<ActiveConstraintTypeEnum> {
  static constexpr const char* shortName = "ActiveConstraintType";
  static constexpr std::array<const char*, 3> names = {"ACTIVE_CONSTRAINT_LOWER", "ACTIVE_CONSTRAINT_UPPER",
                                                       "ACTIVE_CONSTRAINT_BOTH"};
};

}  // namespace opt
}  // namespace qx
