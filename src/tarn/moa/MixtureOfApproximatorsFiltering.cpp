// Filtering of the local models of a mixture on a sample: the error of the full mixture is
// compared with that of a baseline model (the low-fidelity model, or a constant model of the
// sample); clusters are then added to the baseline one at a time while each addition lowers
// the error (forward selection), or removed from the mixture one at a time while the error
// stays within a threshold (backward elimination). The clusters left out move to the
// disabled ones, which the model keeps but never evaluates.

#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/WeightedStatistics.h"
#include "tarn/moa/MixtureOfApproximatorsFactory.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/statistics/ErrorCalculators.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace st = ::qv::k4core::statistics;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Above this many candidates a pass after its first step takes improvements in list order
// instead of ranking all candidates.
constexpr std::size_t kRankingLimit = 16;

// The error statistic the filtering measures with and the default threshold factor, or
// false when the statistic turns filtering off.
bool filteringStatistic(st::StatisticsType& statistic, double& factor) {
  const bool unset = !(factor > 0.0) || !std::isfinite(factor);
  switch (statistic) {
    case st::Max:
    case st::Median:
    case st::Q95:
    case st::Q99:
    case st::Range:
    case st::Q3:
    case st::IQR:
      if (unset) factor = 1.0;
      return true;
    case st::Min:
    case st::Mean:
    case st::RMS:
    case st::Q1:
    case st::Q001:
    case st::Q005:
      if (unset) factor = 1.01;
      return true;
    case st::RRMS:
    case st::RMSRange:
    case st::R2:
      statistic = st::RMS;
      if (unset) factor = 1.01;
      return true;
    case st::Std:
    case st::Var:
    case st::NaNCount:
    case st::InfCount:
    case st::Count:
    case st::FalseNaNPredictions:
    case st::UnpredictedNaNCount:
    case st::Weight:
    case st::LogLoss:
      return false;
  }
  // Unknown codes reach the statistics, which refuse them.
  return true;
}

}  // namespace

class MixtureOfApproximatorsFactory::Filtering {
 public:
  Filtering(MixtureOfApproximatorsFactory& factory, const Sample& sample, const FilteringCallback& callback,
            st::StatisticsType errorStatistic, st::StatisticsType aggregationStatistic)
      : f_(factory),
        sample_(sample),
        callback_(callback),
        error_(errorStatistic),
        aggregation_(aggregationStatistic),
        name_(st::getStatisticsName(errorStatistic, false)) {}

  // The aggregated error of a model on the sample; +infinity when no output has a value.
  double errorOf(const SomeFunction& model) const {
    const st::EvaluationFunction evaluate = [&model](const double* x, int64_t incX, double* y, int64_t incY) {
      model.calc(x, incX, y, incY, nullptr, 0, GradientFMajor);
    };
    std::vector<Vector> perOutput;
    st::calculateFunctionComponentwiseError({error_}, evaluate, sample_.inputs, sample_.outputs,
                                            sample_.supplementary.weights, perOutput);
    const Vector& v = perOutput.front();
    Matrix column(v.size, 1);
    for (int64_t j = 0; j < v.size; ++j) column(j, 0) = v[j];
    std::vector<Vector> aggregated;
    st::calculateComponentwiseStatistics({aggregation_, st::Count}, column, Vector(), aggregated, linalg::CblasRowwise,
                                         nullptr);
    if (aggregated[1][0] == 0.0) return std::numeric_limits<double>::infinity();
    return aggregated[0][0];
  }

  // The error of the mixture of the given clusters (without accuracy estimates).
  double errorOf(const Clusters& clusters) const {
    std::unique_ptr<MixtureOfApproximatorsImpl> candidate(
        instantiate(f_.modelType_, f_.inputsEncodingModel_, f_.inputNormalizer_, clusters, Clusters(), false,
                    f_.lowFidelityModel_, f_.smoothedLowFidelityModel_, f_.lowFidelityUsage_));
    return errorOf(*candidate);
  }

  // The short name of the error statistic.
  const std::string& statisticName() const { return name_; }

  bool report(const boost::format& message) const {
    return !callback_ || callback_(static_cast<uint64_t>(f_.clusters_.size()), message.str());
  }

  // Adds disabled clusters while each addition lowers the error c; returns the final error.
  double selectForward(double c) {
    Clusters& active = f_.clusters_;
    Clusters& disabled = f_.disabledClusters_;
    for (bool first = true; !disabled.empty(); first = false) {
      if (first || disabled.size() <= kRankingLimit) {
        const auto ranked = rank(disabled.size(), [&](std::size_t k) {
          Clusters candidate = active;
          candidate.push_back(disabled[k]);
          return errorOf(candidate);
        });
        if (!(ranked.front().second < c)) break;
        Clusters rest;
        for (std::size_t r = 1; r < ranked.size(); ++r) rest.push_back(disabled[ranked[r].first]);
        active.push_back(disabled[ranked.front().first]);
        disabled = std::move(rest);
        c = ranked.front().second;
        if (!report(qv::toolbox::text::classicFormat("  %1% clusters in use, error %2%") % active.size() % c)) break;
      } else {
        bool added = false, stop = false;
        for (std::size_t i = 0; i < disabled.size() && !stop;) {
          Clusters candidate = active;
          candidate.push_back(disabled[i]);
          const double e = errorOf(candidate);
          if (c > e) {
            active.push_back(disabled[i]);
            disabled.erase(disabled.begin() + static_cast<std::ptrdiff_t>(i));
            c = e;
            added = true;
            stop = !report(qv::toolbox::text::classicFormat("  %1% clusters in use, error %2%") % active.size() % c);
          } else {
            ++i;
          }
        }
        if (stop || !added) break;
      }
    }
    return c;
  }

  // Removes active clusters while the error stays within threshold t (never the last one);
  // returns the final error.
  double eliminateBackward(double full, double t) {
    Clusters& active = f_.clusters_;
    Clusters& disabled = f_.disabledClusters_;
    std::vector<double> history{full};
    double c = full;
    const auto accepted = [&](double v) {
      return v <= t && (history.size() == 1 || history.back() > history.front() || v <= history.back());
    };
    const auto without = [&](std::size_t k) {
      Clusters candidate;
      for (std::size_t j = 0; j < active.size(); ++j)
        if (j != k) candidate.push_back(active[j]);
      return candidate;
    };
    for (bool first = true; active.size() >= 2; first = false) {
      if (first || active.size() <= kRankingLimit) {
        const auto ranked = rank(active.size(), [&](std::size_t k) { return errorOf(without(k)); });
        const double v = ranked.front().second;
        if (!accepted(v)) break;
        Clusters rest;
        for (std::size_t r = 1; r < ranked.size(); ++r) rest.push_back(active[ranked[r].first]);
        disabled.push_back(active[ranked.front().first]);
        active = std::move(rest);
        c = v;
        history.push_back(v);
        if (!report(qv::toolbox::text::classicFormat("  %1% clusters left, error %2% (threshold %3%)") % active.size() %
                    c % t))
          break;
      } else {
        bool removed = false, stop = false;
        for (std::size_t i = 0; i < active.size() && !stop;) {
          const double v = errorOf(without(i));
          if (accepted(v)) {
            disabled.push_back(active[i]);
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
            c = v;
            history.push_back(v);
            removed = true;
            stop = !report(qv::toolbox::text::classicFormat("  %1% clusters left, error %2% (threshold %3%)") %
                           active.size() % c % t) ||
                   active.size() < 2;
          } else {
            ++i;
          }
        }
        if (stop || !removed) break;
      }
    }
    return c;
  }

 private:
  // Candidates 0 .. n-1 with their errors, sorted by ascending error; a candidate goes
  // before the first one whose error is not below its own, so of equal errors the later
  // candidate comes first.
  template <class ErrorOf>
  static std::vector<std::pair<std::size_t, double>> rank(std::size_t n, const ErrorOf& errorOf) {
    std::vector<std::pair<std::size_t, double>> ranked;
    for (std::size_t k = 0; k < n; ++k) {
      const double e = errorOf(k);
      auto at = ranked.begin();
      while (at != ranked.end() && at->second < e) ++at;
      ranked.insert(at, {k, e});
    }
    return ranked;
  }

  MixtureOfApproximatorsFactory& f_;
  const Sample& sample_;
  const FilteringCallback& callback_;
  const st::StatisticsType error_;
  const st::StatisticsType aggregation_;
  const std::string& name_;
};

uint64_t MixtureOfApproximatorsFactory::filterApproximators(const Sample& sample, FilteringCallback callback,
                                                            double threshold, st::StatisticsType errorStatistic,
                                                            st::StatisticsType aggregationStatistic) {
  for (auto& c : disabledClusters_) clusters_.push_back(std::move(c));
  disabledClusters_.clear();
  const auto allInUse = [&]() {
    if (callback)
      callback(clusters_.size(),
               (qv::toolbox::text::classicFormat(
                    "Filtering of the approximators mixture is turned off: all %1% approximators are in use.") %
                clusters_.size())
                   .str());
    return static_cast<uint64_t>(clusters_.size());
  };
  if (!filteringStatistic(errorStatistic, threshold)) return allInUse();
  if (sample.outputs.rows == 0 || sample.outputs.cols == 0 || clusters_.empty()) return allInUse();

  if (smoothedLowFidelityModel_) {
    baselineModel_ = smoothedLowFidelityModel_;
  } else if (lowFidelityModel_) {
    baselineModel_ = lowFidelityModel_;
  } else {
    Vector mean;
    const Vector deviation =
        calculateWeightedStandardDeviation(sample.supplementary.weights, sample.outputs, mean, linalg::CblasRowwise);
    baselineModel_.reset(HDA2::ConstantFunction::create(sample.inputs.cols, mean, HDA2::ConstantFunction::Smoothable,
                                                        deviation, sample.clone()));
  }

  Filtering filtering(*this, sample, callback, errorStatistic, aggregationStatistic);
  const double full = filtering.errorOf(clusters_);
  const double t = full * threshold;
  if (!filtering.report(qv::toolbox::text::classicFormat(
                            "Filtering the mixture of %1% approximators using %2% error threshold %3%.") %
                        clusters_.size() % filtering.statisticName() % t))
    return clusters_.size();
  const double base = filtering.errorOf(*baselineModel_);

  double final = base;
  if (base <= t || clusters_.size() == 1) {
    disabledClusters_ = std::move(clusters_);
    clusters_.clear();
    final = filtering.selectForward(base);
  } else {
    const double back = filtering.eliminateBackward(full, t);
    if (back >= base) {
      for (auto& c : clusters_) disabledClusters_.push_back(std::move(c));
      clusters_.clear();
    } else {
      final = back;
    }
  }
  filtering.report(
      qv::toolbox::text::classicFormat("Filtering complete: using the mixture of %1% approximators (%2% error %3%).") %
      clusters_.size() % filtering.statisticName() % final);
  return clusters_.size();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
