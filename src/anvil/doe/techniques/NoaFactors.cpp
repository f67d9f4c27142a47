/*
 * Turns a design's bounds and options into the list of factors and the run-size multiples that a
 * near-orthogonal array needs. preprocess first gathers the variables with a value list and those
 * of negligible width in one map, so a variable absent from it is continuous. It folds the level
 * counts of the listed factors into saturating products and lcms, then picks one common level
 * count for the continuous variables. The steps and the space size follow from both. Sorting by
 * variable index comes before the level counts are read off, which keeps the two lists aligned.
 */
#include "anvil/doe/techniques/NoaFactors.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>

#include "anvil/doe/options/Options.h"
#include "anvil/doe/random/FreshSeed.h"
#include "anvil/doe/framework/RangeMap.h"
#include "anvil/doe/techniques/DesignInputs.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace noa {

namespace ex = qv::toolbox::exception;

namespace {
constexpr uint64_t kAll = ~uint64_t(0);

uint64_t gcd(uint64_t a, uint64_t b) {
  while (b) {
    const uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}
}  // namespace

// Dividing by the gcd before multiplying makes the overflow test exact: 4 and 6 give 4 / 2 = 2,
// then 2 * 6 = 12.
uint64_t lcm(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a == kAll || b == kAll) return kAll;
  const uint64_t x = a / gcd(a, b);
  return x > kAll / b ? kAll : x * b;
}

Factors preprocess(const BoxDefinition& bounds, const toolbox::options::OptionsMap& options, uint64_t sampleSize,
                   bool hasInitialSample, const std::function<void(int, const std::string&)>& log) {
  Factors out;
  Properties& P = out.properties;
  P.requirements = option::OrthogonalArray_ArrayType.readAndValidate(options);
  // 0 stands for no seed given; the seed in use is stored and logged either way.
  const uint32_t given = option::InternalSeed.readAndValidate(options);
  if (given != 0) {
    P.seed = given;
    log(0, "Initializing NOA with custom seed " + std::to_string(given));
  } else {
    P.seed = freshSeed();
    log(0, "Initializing NOA with random seed " + std::to_string(P.seed));
  }
  P.count = sampleSize;
  const std::size_t d = bounds.size();
  out.factorsCount = d;
  CategoricalMap M = option::InternalCategoricalVariables.readAndValidate(options);
  uint64_t frozen = 0;
  for (std::size_t i = 0; i < d; ++i) {
    const auto it = M.find(static_cast<int64_t>(i));
    if (it != M.end()) {
      // A listed variable is not tested against its bounds; only a single-value list freezes it.
      frozen += it->second.size() == 1;
      continue;
    }
    const double lo = bounds[i].first, hi = bounds[i].second;
    // Compares the width with the rounding error at the size of the bounds: 5 and 5 give 6 * 2^-52
    // >= 0, so the variable is frozen. The + 1 keeps the tolerance above zero for bounds at 0.
    // Storing the midpoint as a one-value list keeps the variable out of the continuous ones.
    if ((std::min(std::fabs(lo), std::fabs(hi)) + 1) * std::ldexp(1.0, -52) >= std::fabs(hi - lo)) {
      M[static_cast<int64_t>(i)] = {midpoint(lo, hi)};
      ++frozen;
    }
  }
  if (frozen > 0) log(2, "Encountered " + std::to_string(frozen) + " frozen variable(s).");
  const std::vector<VariableType> kinds = option::InternalVariablesType2.read(options);
  if (M.size() < d) {
    if (hasInitialSample)
      illFormulated("Orthogonal array does not support continuous and integer variables if initial sample is given.");
    for (std::size_t i = 0; i < kinds.size() && i < d; ++i) {
      if (M.count(static_cast<int64_t>(i)) || kinds[i] == VariableType::Continuous) continue;
      illFormulated((qv::toolbox::text::classicFormat(
                         "Orthogonal array does not support discretization of `%1%` variables. Use `%2%` "
                         "option to specifies the number of levels for variables in an orthogonal array "
                         "design.") %
                     variableKindName(kinds[i]) % (std::string(kPrefix) + "OrthogonalArray/LevelsNumber"))
                        .str());
    }
  }
  std::vector<uint64_t> K;
  for (const auto& entry : M) {
    const uint64_t n = entry.second.size();
    if (n == 1 || entry.first < 0 || static_cast<std::size_t>(entry.first) >= d) continue;
    if (n >= 65535) {
      QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat("Categorical variable #%1% has too many levels: %2% > %3%.") %
                    entry.first % n % 65535)
                       .str()));
    }
    // K holds the earlier factors, so each pair is folded in once. Levels 2 and 4 give pairsLcm 8
    // but levelsLcm 4.
    for (uint64_t c : K) P.pairsLcm = lcm(P.pairsLcm, n * c);
    P.levelsLcm = lcm(P.levelsLcm, n);
    K.push_back(n);
    P.levelsProduct = (kAll / P.levelsProduct < n) ? kAll : P.levelsProduct * n;
    out.values.emplace_back(static_cast<uint64_t>(entry.first), entry.second);
  }
  // A single listed factor forms no pair, so its own level count takes the place of the pair lcm.
  if (K.size() == 1) P.pairsLcm = P.levelsLcm;
  if (P.levelsProduct == kAll)
    log(2,
        "Cardinality of the full factorial design is out of integer value limits. Numerical overflow issues are "
        "possible.");
  // M holds both listed and frozen variables by now, which leaves q as the number of continuous
  // factors.
  const uint64_t q = d - M.size();
  if (q == 0) {
    P.balancedStep = P.levelsLcm;
    P.orthogonalStep = P.pairsLcm;
    P.spaceSize = P.levelsProduct;
  } else {
    std::vector<uint64_t> reduced = K;
    std::sort(reduced.begin(), reduced.end());
    reduced.erase(std::unique(reduced.begin(), reduced.end()), reduced.end());
    // Drops a level count that divides a larger one, because n * c then divides the larger product
    // and cannot change the lcm: {2, 3, 4} becomes {3, 4}.
    for (std::size_t pos = reduced.size() >= 2 ? reduced.size() - 1 : 0; pos-- > 0;) {
      bool divides = false;
      for (std::size_t later = pos + 1; later < reduced.size(); ++later)
        divides = divides || reduced[later] % reduced[pos] == 0;
      if (divides) reduced.erase(reduced.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    if (!reduced.empty() && reduced.front() == 1) reduced.erase(reduced.begin());
    // The orthogonal step if the continuous factors had n levels: it covers listed pairs,
    // continuous pairs (n * n, only when there are two or more) and mixed pairs.
    const auto f = [&](uint64_t n) {
      uint64_t v = P.pairsLcm;
      if (q >= 2) v = lcm(v, n * n);
      for (uint64_t c : reduced) v = lcm(v, n * c);
      return v;
    };
    if (K.empty()) {
      const uint64_t L = q == 1 ? P.count : static_cast<uint64_t>(std::floor(std::sqrt(static_cast<double>(P.count))));
      P.levelsNumber = std::max<uint64_t>(2, std::min<uint64_t>(L, 65535));
    } else {
      // R is the largest multiple of pairsLcm within the count, or pairsLcm itself if the count is
      // smaller. Two 2-level factors and 20 points give pairsLcm 4, R 20 and L0 10.
      const uint64_t R = P.pairsLcm * std::max<uint64_t>(1, P.count / P.pairsLcm);
      uint64_t L0 = std::min<uint64_t>(65535, R / *std::max_element(K.begin(), K.end()));
      if (q >= 2) L0 = std::min<uint64_t>(L0, static_cast<uint64_t>(std::floor(std::sqrt(static_cast<double>(R)))));
      uint64_t best = 0;
      // Searches downwards for the n whose step comes closest to R without passing it; the strict
      // comparison keeps the larger n on a tie. If no n fits, levelsNumber stays at its default of
      // 2.
      for (uint64_t n = std::max<uint64_t>(2, L0); n >= 2 && best < R; --n) {
        const uint64_t v = f(n);
        if (v <= R && v > best) {
          best = v;
          P.levelsNumber = n;
        }
      }
    }
    if (P.levelsLcm == 1) {
      P.balancedStep = P.levelsNumber;
      P.orthogonalStep = q == 1 ? P.levelsNumber : P.levelsNumber * P.levelsNumber;
    } else {
      P.balancedStep = lcm(P.levelsLcm, P.levelsNumber);
      P.orthogonalStep = f(P.levelsNumber);
    }
    P.spaceSize = P.levelsProduct;
    for (uint64_t t = 0; t < q && P.spaceSize != kAll; ++t)
      P.spaceSize = kAll / P.spaceSize < P.levelsNumber ? kAll : P.spaceSize * P.levelsNumber;
    for (std::size_t i = 0; i < d; ++i) {
      if (M.count(static_cast<int64_t>(i))) continue;
      const double lo = bounds[i].first, hi = bounds[i].second;
      const uint64_t n = P.levelsNumber;
      std::vector<double> v(static_cast<std::size_t>(n));
      const RangeMap steps(lo, hi, static_cast<double>(n - 1));
      for (uint64_t k = 0; k < n; ++k) v[k] = steps.atProduct(static_cast<double>(k));
      // The end levels are set to the bounds themselves, so rounding in the steps cannot shift
      // them.
      v.front() = lo;
      v.back() = hi;
      out.values.emplace_back(i, std::move(v));
    }
  }
  std::sort(out.values.begin(), out.values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : out.values) out.levels.push_back(static_cast<uint16_t>(entry.second.size()));
  // Without factors, factorsCount keeps the variable count and hashSafe stays false.
  if (out.values.empty()) {
    log(2, "User-specified design domain contains only one point");
    return out;
  }
  if (out.values.size() < d) log(0, "Found " + std::to_string(d - out.values.size()) + " frozen variables");
  out.factorsCount = out.values.size();
  uint64_t h = kAll;
  // Repeated integer division reaches 0 exactly when the product of the levels exceeds 64 bits,
  // without computing that product.
  for (uint16_t l : out.levels) h /= l;
  out.hashSafe = h != 0;
  if (!out.hashSafe) log(2, "Internal hash may collide due to the problem size: performance degradation is possible.");
  log(0, (qv::toolbox::text::classicFormat(
              "Required number of points for\n  Orthogonal array: %1%\n  Balanced array: %2%\n  Space size: "
              "%3%. Requested %4%\n  Discretization %5%\n  Requested type: %6%.") %
          P.orthogonalStep % P.balancedStep %
          (P.spaceSize == kAll ? std::string("<out-of-limits>") : std::to_string(P.spaceSize)) % sampleSize %
          P.levelsNumber % option::OrthogonalArray_ArrayType.getEnumeratorName(P.requirements))
             .str());
  return out;
}

}  // namespace noa
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
