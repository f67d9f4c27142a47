#pragma once
// The factors of a near-orthogonal array and the run-size facts derived from them: which
// variables are frozen, which are factors (variables with a list of two or more values,
// and continuous variables discretised into equally spaced levels), how many levels each
// factor has, the multiples a run size must be for balanced and for strength-2 orthogonal
// arrays, and the size of the full factorial.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "anvil/doe/options/Enumerations.h"
#include "anvil/doe/framework/Technique.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace noa {

struct Properties {
  ArrayRequirements requirements = ArrayRequirements::Balanced;
  uint32_t seed = 0;
  uint64_t count = 0;
  uint64_t levelsNumber = 2;    // levels of every continuous factor
  uint64_t balancedStep = 1;    // a balanced array's run size is a multiple of it
  uint64_t orthogonalStep = 1;  // a strength-2 orthogonal array's run size is a multiple of it
  uint64_t spaceSize = 1;       // points of the full factorial; all ones when it does not fit
  uint64_t levelsLcm = 1;
  uint64_t pairsLcm = 1;
  uint64_t levelsProduct = 1;
};

// One entry per factor: its variable index and its level values, by variable index.
using FactorValues = std::vector<std::pair<uint64_t, std::vector<double>>>;

struct Factors {
  Properties properties;
  FactorValues values;
  std::vector<uint16_t> levels;  // level count per factor
  uint64_t factorsCount = 0;     // factors (the variable count when there is none)
  bool hashSafe = false;         // the product of the level counts fits 64 bits
};

// lcm of two numbers (0 when either is 0). A result past 64 bits, or an argument already
// saturated, gives all ones: no run size can be a multiple of it.
uint64_t lcm(uint64_t a, uint64_t b);

// Derives the factors of the technique's bounds and options for sampleSize points.
// hasInitialSample: the caller gave initial points (continuous factors are refused then).
// log receives (level, message).
Factors preprocess(const BoxDefinition& bounds, const toolbox::options::OptionsMap& options, uint64_t sampleSize,
                   bool hasInitialSample, const std::function<void(int, const std::string&)>& log);

}  // namespace noa
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
