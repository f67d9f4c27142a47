#pragma once
// The learning objectives of gradient-boosted trees, in the order of their names
// "reg:linear", "reg:logistic", "binary:logistic", "binary:logitraw", "multi:softmax",
// "multi:softprob"; the values are those of the objective option.

#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {

enum class Objective : int {
  RegLinear = 0,
  RegLogistic = 1,
  BinaryLogistic = 2,
  BinaryLogitraw = 3,
  MultiSoftmax = 4,
  MultiSoftprob = 5,
};

// The objective of a name compared without regard to case ("reg:squarederror" is
// "reg:linear"); any other raises WrongOptionException naming the six.
Objective objectiveOfName(const std::string& name);

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
