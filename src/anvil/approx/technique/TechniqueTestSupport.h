#pragma once
// What the technique tests share: option values of text, the kind and message of what a
// translation or check raised, the entries of a translated option map, a small grid
// sample, a technique's translation of the public options and a table of applicability
// outcomes.

#include "anvil/approx/model/SampleData.h"
#include "linalg/Matrix.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace testing {

// The names the technique tests use unqualified (through using namespace testing).
using linalg::Matrix;
using toolbox::options::OptionsMap;
using toolbox::options::OptionValue;

inline toolbox::options::OptionValue S(const char* s) { return toolbox::options::OptionValue(std::string(s)); }

// "<kind>: <message>" of what f raised ("option", "data" or "inapplicable"), or "none".
inline std::string outcome(const std::function<void()>& f) {
  namespace ex = qv::toolbox::exception;
  try {
    f();
  } catch (const ex::WrongOptionException& e) {
    return "option: " + ex::attachedOrEmpty<ex::TagMessage>(e);
  } catch (const ex::WrongDataException& e) {
    return "data: " + ex::attachedOrEmpty<ex::TagMessage>(e);
  } catch (const ex::InapplicableTechniqueException& e) {
    return "inapplicable: " + ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "none";
}

// The entry's text, or "-" when the map lacks it.
inline std::string entry(const toolbox::options::OptionsMap& m, const char* name) {
  const auto it = m.find(name);
  return it == m.end() ? std::string("-") : toolbox::options::valueToString(it->second);
}

// The 5 x 4 grid over [0, 1]^2 with a smooth output; x receives the inputs.
inline SampleData smoothGridSample(linalg::Matrix& x) {
  x = linalg::Matrix(20, 2);
  linalg::Matrix y(20, 1);
  for (int64_t i = 0; i < 20; ++i) {
    x(i, 0) = static_cast<double>(i % 5) / 4;
    x(i, 1) = static_cast<double>(i / 5) / 3;
    y(i, 0) = std::sin(2 * x(i, 0)) + x(i, 1);
  }
  return SampleData::create(x, y, model::SupplementaryData(), DuplicatePointsFilteringMode::Ignore);
}

// What the technique's translation of the public options in makes of them.
template <class Technique>
toolbox::options::OptionsMap translated(const toolbox::options::OptionsMap& in) {
  toolbox::options::OptionsMap out;
  Technique::translateExplicitOptions(in, out);
  return out;
}

// Options and the outcome (as outcome() gives it) of setting them on a fresh technique and
// testing its applicability to the data; "none" stands for any outcome but "none".
struct ApplicabilityCase {
  toolbox::options::OptionsMap options;
  std::string expected;
};

template <class Technique>
void expectApplicabilityOutcomes(const SampleData& data, const std::vector<ApplicabilityCase>& cases) {
  for (const ApplicabilityCase& c : cases) {
    Technique t(nullptr, nullptr);
    const std::string got = outcome([&] {
      t.setOptions(c.options);
      t.isTechniqueApplicable(data);
    });
    if (c.expected == "none")
      EXPECT_NE(got, "none");
    else
      EXPECT_EQ(got, c.expected);
  }
}

}  // namespace testing
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
