/*
 * Descriptions of a variable's possible values are built, checked and combined here. Intersection
 * and union first refuse descriptions of different variables, then kinds outside the known range,
 * and only then pick a result kind through an ordered chain of tests in which an earlier return
 * narrows what later lines can see. Where values have to be merged, both rely on the value-set
 * functions, which keep the order of their operands and look membership up in a sorted copy. The
 * result takes its causality and index from the first operand, which the opening check has shown
 * to match the second.
 */
#include "tarn/model/VariableInfo.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace qv {
namespace k4core {

using model::SomeFunction;
using Info = SomeFunction::VariableInfo;
using Causality = SomeFunction::VariableCausality;
using Variability = SomeFunction::VariableVariability;
using namespace qv::toolbox::exception;

}  // namespace k4core

namespace k4core {
namespace model {

SomeFunction::VariableInfo SomeFunction::VariableInfo::constant(VariableCausality causality, int64_t index,
                                                                double value) {
  return {causality, VariableVariability::Constant, index, linalg::Vector(1, value)};
}

// The values share the buffer of levels, as the tests confirm by comparing data pointers, so a
// later write to the elements of one shows in the other. The same holds for set below.
SomeFunction::VariableInfo SomeFunction::VariableInfo::enumeration(VariableCausality causality, int64_t index,
                                                                   const linalg::Vector& levels) {
  return {causality, VariableVariability::Enumeration, index, levels};
}

SomeFunction::VariableInfo SomeFunction::VariableInfo::set(VariableCausality causality, int64_t index,
                                                           const linalg::Vector& values) {
  return {causality, VariableVariability::Set, index, values};
}

}  // namespace model

void validateVariableInfoParameters(Causality causality, int64_t index, int64_t sizeX, int64_t sizeF) {
  const char* word = nullptr;
  int64_t bound = 0;
  if (causality == Causality::Input) {
    word = "input";
    bound = sizeX;
  } else if (causality == Causality::Output) {
    word = "output";
    bound = sizeF;
  } else {
    QV_THROW(WrongArgumentException() << ErrMessage("Invalid or unsuported variable causality is given."));
  }
  // The valid range is half open: with sizeX 5, index 4 passes and 5 is refused. The arguments are
  // fed as word, bound, index, while the text prints the index (%3%) before the bound (%2%), so
  // reordering the feed would swap the numbers in the message.
  if (index < 0 || index >= bound)
    QV_THROW(
        WrongArgumentException() << ErrMessage(
            (qv::toolbox::text::classicFormat("Index of the %1% variable given (%3%) is out of valid [0, %2%) range.") %
             word % bound % index)
                .str()));
}

namespace {

// A strict weak order on doubles: ascending, NaN after every number.
bool lessNanLast(double a, double b) {
  // Two NaNs are equivalent under this order. Plain < would make a NaN equivalent to every number,
  // which breaks the ordering std::sort and std::lower_bound require. The values 7, NaN, 1 sort to
  // 1, 7, NaN.
  if (std::isnan(a)) return false;
  return std::isnan(b) || a < b;
}

// Membership in a reference set, sorted once. A NaN counts as present in any non-empty
// set: no comparison with it can tell it apart.
class SortedValues {
 public:
  // Sorting works on a private copy, so the caller's vector keeps its order.
  explicit SortedValues(const linalg::Vector& v) : values_(static_cast<std::size_t>(v.size)) {
    for (int64_t i = 0; i < v.size; ++i) values_[static_cast<std::size_t>(i)] = v[i];
    std::sort(values_.begin(), values_.end(), lessNanLast);
  }
  bool contains(double x) const {
    if (values_.empty()) return false;
    // This has to be settled before the search, because the final equality test would reject a NaN
    // even when the set holds one.
    if (std::isnan(x)) return true;
    const auto at = std::lower_bound(values_.begin(), values_.end(), x, lessNanLast);
    // The search yields the first element not below x, which need not be x. In {1, 5, NaN} it
    // stops at 5 for 3 and at the NaN for 8, and the equality test turns both away.
    return at != values_.end() && *at == x;
  }

 private:
  std::vector<double> values_;
};

linalg::Vector fromValues(const std::vector<double>& values) {
  linalg::Vector v(static_cast<int64_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) v[static_cast<int64_t>(i)] = values[i];
  return v;
}

// A NaN in either vector makes the answer false, even for a vector compared with itself.
bool sameElements(const linalg::Vector& x, const linalg::Vector& y) {
  if (x.size != y.size) return false;
  for (int64_t i = 0; i < x.size; ++i)
    if (!(x[i] == y[i])) return false;
  return true;
}

}  // namespace

linalg::Vector intersectValueSets(const linalg::Vector& x, const linalg::Vector& y) {
  if (x.size == 0 || y.size == 0) return linalg::Vector();
  // With equal elements everything in x is kept anyway, so the sort can be skipped. The clone
  // gives the result its own buffer.
  if (sameElements(x, y)) return x.clone();
  const SortedValues reference(y);
  std::vector<double> kept;
  for (int64_t i = 0; i < x.size; ++i)
    if (reference.contains(x[i])) kept.push_back(x[i]);
  return fromValues(kept);
}

linalg::Vector uniteValueSets(const linalg::Vector& x, const linalg::Vector& y) {
  if (x.size == 0) return y.clone();
  if (y.size == 0) return x.clone();
  // The reference is built from x alone and does not grow as y is added, so repeats within y
  // survive: {3, 1} with {1, 4, 4} gives {3, 1, 4, 4}. A NaN in y is dropped, since any non-empty
  // x counts as holding it.
  const SortedValues reference(x);
  std::vector<double> all;
  for (int64_t i = 0; i < x.size; ++i) all.push_back(x[i]);
  for (int64_t i = 0; i < y.size; ++i)
    if (!reference.contains(y[i])) all.push_back(y[i]);
  return fromValues(all);
}

namespace {

void checkSameVariable(const Info& a, const Info& b) {
  if (a.causality != b.causality || a.index != b.index)
    QV_THROW(WrongArgumentException() << ErrMessage("The variables given have different indices and/or causality."));
}

// This relies on Constant being the lowest and Set the highest known enumerator. A kind added
// outside that span is refused by both operations until the range is widened.
bool known(Variability v) { return v >= Variability::Constant && v <= Variability::Set; }

Info made(const Info& a, Variability variability, const linalg::Vector& values) {
  return {a.causality, variability, a.index, values};
}

// Two NaN constants count as different, and so does a constant without a value.
bool constantsEqual(const Info& a, const Info& b) {
  return a.values.size > 0 && b.values.size > 0 && a.values[0] == b.values[0];
}

// The constant c when one of the set's values equals it, else the constant NaN.
Info constantInSet(const Info& a, const Info& constant, const Info& set) {
  // A constant without a value is treated as NaN, which equals no element, so the loop falls
  // through to the NaN result.
  const double c = constant.values.size > 0 ? constant.values[0] : std::nan("");
  for (int64_t i = 0; i < set.values.size; ++i)
    if (set.values[i] == c) return made(a, Variability::Constant, linalg::Vector(1, c));
  return made(a, Variability::Constant, linalg::Vector(1, std::nan("")));
}

}  // namespace

// The variables are compared before the kinds, so a mismatch is reported even when a kind is
// unknown as well.
Info intersectVariableInfo(const Info& a, const Info& b) {
  checkSameVariable(a, b);
  if (!known(a.variability) || !known(b.variability)) QV_THROW(NotImplementedException());
  const Variability va = a.variability, vb = b.variability;
  // Neglected yields to everything; Continuous to everything but Neglected.
  if (va == Variability::Neglected) return b;
  if (vb == Variability::Neglected) return a;
  if (va == Variability::Continuous) return b;
  if (vb == Variability::Continuous) return a;
  // Different constants, such as 2 and 3, have no value in common; the result is then Neglected
  // with no values.
  if (va == Variability::Constant && vb == Variability::Constant)
    return constantsEqual(a, b) ? a : made(a, Variability::Neglected, linalg::Vector());
  if (va == Variability::Constant && vb == Variability::Set) return constantInSet(a, a, b);
  if (va == Variability::Set && vb == Variability::Constant) return constantInSet(a, b, a);
  if (va == Variability::Set && vb == Variability::Set)
    return made(a, Variability::Set, intersectValueSets(a.values, b.values));
  // An enumeration with a constant, an enumeration or a set.
  if (va == Variability::Enumeration && vb == Variability::Constant)
    return made(a, Variability::Enumeration, intersectValueSets(b.values, a.values));
  // The kind stays Enumeration even when nothing is left: the constant 2 against {1, 3} gives an
  // enumeration with no values. The first operand sets the order, so {1, 2, 3} with {3, 1} gives
  // {1, 3}.
  return made(a, Variability::Enumeration, intersectValueSets(a.values, b.values));
}

Info unionVariableInfo(const Info& a, const Info& b) {
  checkSameVariable(a, b);
  if (!known(a.variability) || !known(b.variability)) QV_THROW(NotImplementedException());
  const Variability va = a.variability, vb = b.variability;
  // Neglected yields to everything; an enumeration absorbs everything else; Continuous
  // absorbs constants and sets.
  if (va == Variability::Neglected) return b;
  if (vb == Variability::Neglected) return a;
  // This test must precede those for Continuous, which would otherwise discard the levels. A
  // Continuous operand without values adds nothing, so {1, 2} stays {1, 2}.
  if (va == Variability::Enumeration || vb == Variability::Enumeration)
    return made(a, Variability::Enumeration, uniteValueSets(a.values, b.values));
  if (va == Variability::Continuous) return a;
  if (vb == Variability::Continuous) return b;
  if (va == Variability::Constant && vb == Variability::Constant && constantsEqual(a, b)) return a;
  // Unequal constants and any mix of constants and sets end here: 2 and 3 give {2, 3}, and the
  // constant 2 with {1, 2} gives {2, 1}.
  return made(a, Variability::Set, uniteValueSets(a.values, b.values));
}

}  // namespace k4core
}  // namespace qv
