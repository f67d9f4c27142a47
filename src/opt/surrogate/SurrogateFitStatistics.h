#pragma once
// Running fit statistics of a surrogate model over known points: the means of the responses
// f, the predictions p, their squares and products, and the largest |f − p|, per output.

#include "opt/common/LightDesignArchive.h"
#include "opt/surrogate/SurrogateModelInterface.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>

namespace qx::opt::details {

class FitStatistics : public DesignArchiveVisitorInterface {
 public:
  FitStatistics(const SurrogateModelInterface& model, int outputs)
      : model_(model),
        observed(Eigen::VectorXd::Zero(outputs)),
        observedSquare(observed),
        predicted(observed),
        predictedSquare(observed),
        cross(observed),
        maximalDeviation(observed) {}
  using DesignArchiveVisitorInterface::visit;
  // Points the model cannot predict are left out.
  void visit(const DesignArchiveEntry& e) override {
    Eigen::VectorXd p = Eigen::VectorXd::Zero(observed.size());
    if (model_.calcRawValues(e.x, p).value() != SurrogateModelInterface::SUCCESS) return;
    if (e.f.size() != observed.size() || p.size() != observed.size()) return;
    const double n = count;
    const Eigen::VectorXd& y = e.f;
    const auto mean = [n](Eigen::VectorXd& old, const Eigen::VectorXd& v) { old = (n * old + v) / (n + 1.0); };
    mean(observed, y);
    mean(observedSquare, y.cwiseAbs2());
    mean(predicted, p);
    mean(predictedSquare, p.cwiseAbs2());
    mean(cross, y.cwiseProduct(p));
    maximalDeviation = maximalDeviation.cwiseMax((y - p).cwiseAbs());
    ++count;
  }
  // The correlation coefficient of predictions and responses, each factor at least 2.22e-12.
  Eigen::VectorXd correlation() const {
    const double eps = 2.220446049250313e-12;
    Eigen::VectorXd cc(observed.size());
    for (Eigen::Index i = 0; i < cc.size(); ++i) {
      cc[i] = std::max(eps, cross[i] - observed[i] * predicted[i]) /
              std::max(eps, std::sqrt((predictedSquare[i] - predicted[i] * predicted[i]) *
                                      (observedSquare[i] - observed[i] * observed[i])));
    }
    return cc;
  }
  Eigen::VectorXd rmse() const { return (observedSquare + predictedSquare - 2.0 * cross).cwiseSqrt(); }

 private:
  const SurrogateModelInterface& model_;

 public:
  Eigen::VectorXd observed, observedSquare, predicted, predictedSquare, cross, maximalDeviation;
  int count = 0;
};

}  // namespace qx::opt::details
