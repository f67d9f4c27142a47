// Simplification of domain formulas: the rewrites on hand-checked formulas, the cases kept as
// given (sharing the caller's buffer), and equivalence with the given formula over every
// assignment of truth values to the limits for a sweep of random formulas.

#include "tarn/common/limits/InputDomainSimplifier.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

// Codes read as a domain formula: -1 and, -2 or, -3 not.
constexpr int64_t AND = -1;
constexpr int64_t OR = -2;
constexpr int64_t NOT = -3;

linalg::IndexVector codes(const std::vector<int64_t>& v) {
  linalg::IndexVector r(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) r[static_cast<int64_t>(i)] = v[i];
  return r;
}

std::vector<int64_t> values(const linalg::IndexVector& v) {
  std::vector<int64_t> r;
  for (int64_t i = 0; i < v.size; ++i) r.push_back(v[i]);
  return r;
}

struct Case {
  const char* what;
  std::vector<int64_t> given;
  std::vector<int64_t> expected;  // empty with keep: the given vector itself
  bool keep;
};

TEST(InputDomainSimplifier, RewritesAndKeepsFormulas) {
  const std::vector<Case> cases = {
      {"idempotence", {0, 0, OR}, {0}, false},
      {"idempotence under and", {0, 0, AND}, {0}, false},
      {"absorption of the later chain", {0, 0, 1, AND, OR}, {0}, false},
      {"absorption, chain first: not tested", {0, 1, AND, 0, OR}, {}, true},
      {"limit or its complement: whole space", {0, 0, NOT, OR}, {}, false},
      {"limit and its complement: constant kept as given", {0, 0, NOT, AND}, {}, true},
      {"repeated operand of a chain", {0, 1, OR, 0, OR}, {1, 0, OR}, false},
      {"double negation", {0, NOT, NOT}, {0}, false},
      {"gathered negations", {0, NOT, 1, NOT, AND}, {1, 0, OR, NOT}, false},
      {"gathered negations under or", {0, NOT, 1, NOT, OR}, {1, 0, AND, NOT}, false},
      {"common factor", {0, 1, AND, 0, 2, AND, OR}, {0, 2, 1, OR, AND}, false},
      {"common factor under or", {0, 1, OR, 0, 2, OR, AND}, {0, 2, 1, AND, OR}, false},
      {"nothing to gain", {0, 1, AND}, {}, true},
      {"two trees left", {0, 1}, {}, true},
      {"operator without operands", {0, AND}, {}, true},
      {"negation of nothing", {NOT}, {}, true},
      {"empty formula", {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const linalg::IndexVector given = codes(c.given);
    const linalg::IndexVector result = simplifyInputDomainExpression(given);
    if (c.keep) {
      EXPECT_EQ(values(result), c.given);
      EXPECT_EQ(result.data, given.data);
    } else {
      EXPECT_EQ(values(result), c.expected);
      if (result.size > 0) {
        EXPECT_NE(result.data, given.data);
        EXPECT_EQ(result.stride, 1);
      }
    }
  }
}

TEST(InputDomainSimplifier, ReadsOnlyTheLowWordOfEachCode) {
  // 2^32 + 0 reads as limit 0, 2^32 - 2 as or.
  const int64_t high = int64_t(1) << 32;
  const linalg::IndexVector given = codes({high, high, high + OR});
  EXPECT_EQ(values(simplifyInputDomainExpression(given)), std::vector<int64_t>({0}));
}

TEST(InputDomainSimplifier, LeavesTheCallersVectorUnchanged) {
  const std::vector<int64_t> formula = {0, 1, AND, 0, 2, AND, OR};
  const linalg::IndexVector given = codes(formula);
  (void)simplifyInputDomainExpression(given);
  EXPECT_EQ(values(given), formula);
}

// Truth value of a domain formula for the assignment bits (bit i: limit i holds); an empty
// formula is the whole space.
bool evaluate(const std::vector<int64_t>& f, unsigned bits) {
  std::vector<bool> st;
  for (const int64_t c : f) {
    if (c >= 0) {
      st.push_back(((bits >> c) & 1u) != 0);
    } else if (c == NOT) {
      st.back() = !st.back();
    } else {
      const bool b = st.back();
      st.pop_back();
      st.back() = c == AND ? (st.back() && b) : (st.back() || b);
    }
  }
  return st.empty() ? true : st.back();
}

// A random well-formed formula over limits 0 .. limits-1 with the given count of leaves.
std::vector<int64_t> randomFormula(std::mt19937& gen, int leaves, int limits) {
  std::vector<int64_t> f;
  int depth = 0;
  int left = leaves;
  while (left > 0 || depth > 1) {
    const unsigned r = gen() % 6;
    if (left > 0 && (depth < 2 || r < 2)) {
      f.push_back(static_cast<int64_t>(gen() % static_cast<unsigned>(limits)));
      ++depth;
      --left;
    } else if (r == 2) {
      f.push_back(NOT);
    } else {
      f.push_back(gen() % 2 ? AND : OR);
      --depth;
    }
  }
  return f;
}

TEST(InputDomainSimplifier, SimplifiedFormulasDescribeTheSameDomain) {
  std::mt19937 gen(20261219u);
  int shortened = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int limits = 1 + trial % 4;
    const std::vector<int64_t> f = randomFormula(gen, 1 + trial % 7, limits);
    const linalg::IndexVector given = codes(f);
    const std::vector<int64_t> g = values(simplifyInputDomainExpression(given));
    ASSERT_LE(g.size(), f.size());
    if (g.size() < f.size()) ++shortened;
    for (const int64_t c : g) ASSERT_TRUE(c >= NOT && c < limits);
    for (unsigned bits = 0; bits < (1u << limits); ++bits) {
      ASSERT_EQ(evaluate(f, bits), evaluate(g, bits)) << "trial " << trial << " assignment " << bits;
    }
  }
  EXPECT_GT(shortened, 100);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
