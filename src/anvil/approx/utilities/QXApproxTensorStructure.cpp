// The exported tensor-structure checks: how close the inputs of a sample come to a grid
// (the Cartesian product of the point sets of groups of inputs), the full check recording
// its estimate and the factors it found in the caller's options manager, the incomplete
// check answering from a recorded estimate when it can. Both report any failure as -1.

#include "anvil/QXApprox.h"
#include "anvil/approx/options/OptionEnumerations.h"
#include "anvil/approx/options/Options.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/ta/training/TensorStructure.h"
#include "tarn/ta/training/driver/IncompleteTATrainDriver.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace la = qv::k4core::linalg;
namespace model = qv::k4core::model;
namespace opt = qv::toolbox::options;
namespace qa = qv::k4core::qxapprox;
namespace option = qv::k4core::qxapprox::option;
namespace ta = qv::k4core::model::TA;
namespace tao = qv::k4core::model::ta_options;

using Estimate = QXCartesianStructureEstimation;
using Technique = qa::Options::Technique;
using Decomposition = qa::TensorFactorsOption::Decomposition;

namespace {

constexpr int64_t kSaturatedProduct = 4611686018427387903;  // 2^62 - 1

// What a tensor technique presumes of its sample: a full grid for TA and TGP, an
// incomplete one for iTA; a mixture of approximators presumes what its technique does.
Estimate estimateStructureFromTechnique(Technique technique, const opt::OptionsMap& options) {
  switch (technique) {
    case Technique::TA:
    case Technique::TGP:
      return Estimate::FullFactorial;
    case Technique::iTA:
      return Estimate::IncompleteFullFactorial;
    case Technique::MoA: {
      const Technique inner = option::MoATechnique.readAndValidate(options);
      return inner == Technique::MoA ? Estimate::NoCartesianProduct : estimateStructureFromTechnique(inner, options);
    }
    default:
      return Estimate::NoCartesianProduct;
  }
}

// The product of the counts, kept at 2^62 - 1 once it would pass it.
int64_t saturatedProduct(const la::IndexVector& counts) {
  int64_t p = 1;
  for (int64_t j = 0; j < counts.size; ++j) {
    if (counts[j] != 0 && p > kSaturatedProduct / counts[j]) return kSaturatedProduct;
    p *= counts[j];
  }
  return p;
}

// Whether the grid spanned by the counts (product p) is filled closely enough by u
// distinct points: ln p / ln u - 1 below the proximity threshold.
bool closeToGrid(int64_t p, int64_t u, const opt::OptionsMap& options) {
  const double r = std::log(static_cast<double>(p)) / std::log(static_cast<double>(u)) - 1.0;
  return tao::ProximityTresholdMain.readAndValidate(options) > r;
}

// The d single-input factors with the default technique.
Decomposition singleInputFactors(uint64_t d) {
  Decomposition factors;
  for (uint64_t j = 0; j < d; ++j) factors.push_back({{j}, model::TensorApproximationTechnique::Auto});
  return factors;
}

std::vector<la::IndexVector> indexSets(const Decomposition& factors) {
  std::vector<la::IndexVector> sets;
  for (const auto& f : factors) {
    la::IndexVector s(static_cast<int64_t>(f.indices.size()));
    for (std::size_t i = 0; i < f.indices.size(); ++i) s[static_cast<int64_t>(i)] = static_cast<int64_t>(f.indices[i]);
    sets.push_back(s);
  }
  return sets;
}

// The caller's factors, validated against the other options (a factor may not mix
// categorical and continuous inputs) and read as given, over all inputs of the sample.
Decomposition requestedFactors(const opt::OptionsMap& options) {
  option::TensorFactors.validate(options);
  const auto it = option::TensorFactors.findValue(options);
  if (it == options.end()) return {};
  return option::TensorFactors.readAndValidate(opt::valueToString(it->second));
}

// The sample analysed: the estimate, with the factors updated to the structure found.
Estimate analyseSample(const la::Matrix& X, Decomposition& factors, const opt::OptionsMap& options) {
  const int64_t d = X.cols;
  const la::IndexVector counts = ta::countUniqueColumnValues(X);
  int64_t u = 0;
  bool found = false;
  if (ta::mayHaveTensorStructure(X.rows, counts)) {
    if (factors.empty()) {
      const la::Matrix distinct = ta::uniqueRows(X);
      u = distinct.rows;
      for (const la::IndexVector& s : ta::findTensorFactors(distinct, counts, options)) {
        std::vector<uint64_t> indices;
        for (int64_t i = 0; i < s.size; ++i) indices.push_back(static_cast<uint64_t>(s[i]));
        factors.push_back({indices, model::TensorApproximationTechnique::Auto});
      }
      found = !factors.empty();
    } else {
      const auto check = ta::validateTensorStructure(X, indexSets(factors), true, counts);
      u = check.second;
      found = check.first;
      if (!found) factors.clear();
    }
  } else {
    factors.clear();
  }
  if (found)
    return static_cast<int64_t>(factors.size()) == d ? Estimate::FullFactorial : Estimate::MultidimensionalFactorial;

  const int64_t p = saturatedProduct(counts);
  if (p <= 1) return Estimate::NoCartesianProduct;
  if (p >= static_cast<int64_t>(tao::MaximalDictionarySize.readAndValidate(options)))
    return Estimate::NoCartesianProduct;
  if (u == 0) {
    la::IndexVector all(d);
    for (int64_t j = 0; j < d; ++j) all[j] = j;
    u = ta::countUniqueElements(all, X);
  }
  return closeToGrid(p, u, options) ? Estimate::IncompleteFullFactorial : Estimate::NoCartesianProduct;
}

// The incomplete-grid estimate of a sample without given factors: the incomplete tensor
// driver's own (a complete grid of the single inputs, or how closely the points, duplicates
// counted, fill the grid; a sample of one combination is none).
Estimate incompleteEstimate(const la::Matrix& X, const opt::OptionsMap& options) {
  return static_cast<Estimate>(model::IncompleteTATrainDriver::checkCartesianStructure(X, {}, options));
}

// The common beginning of both checks: 0 for a single point or input, -1 for a missing
// sample or a leading dimension below d, else the work's estimate under a catch-all.
template <class F>
int32_t tensorCheck(uint64_t n, uint64_t d, const double* x, uint64_t ld, F&& work) noexcept {
  if (n <= 1 || d <= 1) return static_cast<int32_t>(Estimate::NoCartesianProduct);
  if (!x || ld < d) return static_cast<int32_t>(Estimate::Unknown);
  try {
    const la::Matrix X(static_cast<int64_t>(n), static_cast<int64_t>(d), const_cast<double*>(x),
                       static_cast<int64_t>(ld));
    return static_cast<int32_t>(work(X));
  } catch (...) {
    return static_cast<int32_t>(Estimate::Unknown);
  }
}

}  // namespace

QX_API int32_t QXApproxUtilitiesFullCheckTensorStructure(uint64_t n, uint64_t d, const double* x, uint64_t ld,
                                                         QXOptionsManagerImpl* manager) {
  return tensorCheck(n, d, x, ld, [&](const la::Matrix& X) {
    const opt::OptionsMap options = manager ? manager->snapshot() : opt::OptionsMap();
    Decomposition factors = manager ? requestedFactors(options) : Decomposition();
    Estimate result;
    if (option::DryRun.readAndValidate(option::DryRun.readValue(options)) == opt::OptionAutoBool::Auto) {
      if (!factors.empty()) {
        result = factors.size() == d ? Estimate::FullFactorial : Estimate::MultidimensionalFactorial;
      } else {
        result = estimateStructureFromTechnique(option::Technique.readAndValidate(options), options);
        if (result == Estimate::FullFactorial) factors = singleInputFactors(d);
      }
    } else {
      result = analyseSample(X, factors, options);
    }
    if (manager) {
      // Both texts are made before either option is written.
      const std::string structureText = option::Service_CartesianStructure.toString(factors);
      const std::string estimateText = option::Service_CartesianStructureEstimation.getEnumeratorName(result);
      manager->setOption(option::Service_CartesianStructure.name(), structureText);
      manager->setOption(option::Service_CartesianStructureEstimation.name(), estimateText);
    }
    return result;
  });
}

QX_API int32_t QXApproxUtilitiesCheckIncompleteTensorStructure(uint64_t n, uint64_t d, const double* x, uint64_t ld,
                                                               QXOptionsManagerImpl* manager) {
  return tensorCheck(n, d, x, ld, [&](const la::Matrix& X) {
    const opt::OptionsMap options = manager ? manager->snapshot() : opt::OptionsMap();
    if (manager) {
      const Estimate recorded = option::Service_CartesianStructureEstimation.readAndValidate(options);
      if (recorded == Estimate::NoCartesianProduct || recorded == Estimate::FullFactorial ||
          recorded == Estimate::IncompleteFullFactorial)
        return recorded;
    }
    return incompleteEstimate(X, options);
  });
}
