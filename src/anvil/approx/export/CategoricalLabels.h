#pragma once
// The labels of a model's categorical inputs and outputs, for exported code: exported code
// takes a categorical input as its label (a text, or a number that stands for a level) and
// gives a categorical output as its label, while the model function itself reads and
// writes numeric codes. Every export builds the table once from the model.

#include <rapidjson/fwd.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
class SomeFunction;
}  // namespace model
namespace qx {

// Code -> label of one variable, in ascending code order; empty for a numeric variable.
using LabelMap = std::map<double, std::string>;

// Whether the whole label reads as a number (strtod of the C locale, whatever locale the
// process has set, takes at least one character and stops at its end; leading white space,
// inf and nan included); the number in value.
bool labelNumber(const std::string& label, double& value);

// The (number, code) pairs of the labels of the map that read as numbers, in code order.
std::vector<std::pair<double, double>> numericLabels(const LabelMap& labels);

// An Octave text literal: single quotes, a single quote inside doubled, every other byte
// as it is (Octave reads it back unchanged).
std::string octaveTextLiteral(const std::string& text);

class CategoricalLabels {
 public:
  // One map per input and one per output; the unknown-label code of every labelled input
  // is computed here.
  CategoricalLabels(std::vector<LabelMap> inputs, std::vector<LabelMap> outputs);

  // Index checks as std::vector::at.
  const LabelMap& inputLabels(std::size_t i) const { return inputs_.at(i); }
  const LabelMap& outputLabels(std::size_t i) const { return outputs_.at(i); }
  // The code that an input label missing from the map takes: never one of the map's codes
  // (NaN for an input without labels).
  double unknownInputValue(std::size_t i) const { return fallback_.at(i); }
  bool hasNonNumericalInputs() const;
  bool hasNonNumericalOutputs() const;
  std::size_t inputCount() const { return inputs_.size(); }
  std::size_t outputCount() const { return outputs_.size(); }

  // Octave lists for the wrapper of exported Octave code, items joined by ", " in code
  // order: the codes and the labels of input i whose label is a number (numeric) or is
  // not; all codes and all labels of output j. A numeric label is written as its number, a
  // text label as an Octave text literal.
  std::string inputCodesList(std::size_t i, bool numeric) const;
  std::string inputLabelsList(std::size_t i, bool numeric) const;
  std::string outputCodesList(std::size_t j) const;
  std::string outputLabelsList(std::size_t j) const;

 private:
  std::vector<LabelMap> inputs_;
  std::vector<LabelMap> outputs_;
  std::vector<double> fallback_;
};

// The compact JSON text of a value: no white space, numbers in the shortest form that
// reads back to the same double (a whole number keeps ".0"), NaN, Infinity, -Infinity.
std::string compactJson(const rapidjson::Value& value);

// The labels of the model for an export format (numbers that serve as labels are written
// as the format writes numbers): output labels from the class encoding of a probabilistic
// function's categorical outputs; input labels of categorical inputs from the metainfo's
// "Input Variables" (one element per input, with "labels" and "enumerators" of one length
// that do not merely repeat each other). A metainfo that does not parse gives no input
// labels.
CategoricalLabels makeCategoricalLabels(const model::SomeFunction& function, const std::string& metainfo,
                                        int32_t format);

}  // namespace qx
}  // namespace k4core
}  // namespace qv
