#pragma once
// The filter of the surrogate-based optimizer's local mode: a design enters when no stored
// pair (f, psi) dominates its pair. Pairs are stored with margins, (f − fMargin,
// psi · psiFactor), so that a later design must improve f by the margin or psi by the factor.
// The filter runs on the main loop's thread; its tree locks itself.

#include "opt/common/DecisionTree.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/sbo/ProbabilityImprovement.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <vector>

namespace qx::opt {

class ProbabilityImprovement::LSBO_Filter {
 public:
  // Among the nodes the tree hands over during an insertion, keeps the pair and design of the
  // one nearest to the given design (the first of equally near ones).
  class Handler : public DecisionTree::NodeHandler {
   public:
    Handler(const DesignArchiveEntry& entry, Eigen::VectorXd* pairOut, Eigen::VectorXd* designOut)
        : entry_(entry), pairOut_(pairOut), designOut_(designOut) {}
    void handle(const DecisionTree::Node* node) override;

   private:
    const DesignArchiveEntry& entry_;
    Eigen::VectorXd* pairOut_;
    Eigen::VectorXd* designOut_;
    double best_ = 3.4028234663852886e38;
  };

  // The margin is at least 2^-23 and the factor within [0, 1 − 2^-23] (NaN kept as given);
  // dimension is the designs' length.
  LSBO_Filter(int32_t dimension, double fMargin, double psiFactor);

  // Whether the pair is acceptable: psi below psiMaximal, both values finite and not
  // dominated by a stored pair. With insert the pair is then stored with the entry's design;
  // a given output receives the pair and design of the stored node nearest to the entry's
  // design among those the insertion replaced (left empty when there were none). Throws
  // Exception for a design of another length than the filter's.
  bool add(double f, double psi, const DesignArchiveEntry& entry, Eigen::VectorXd* pairOut, Eigen::VectorXd* designOut,
           bool insert);
  // Lowers the largest accepted psi to the given one, but not below 2^-23; never raises it
  // and ignores a value that is not finite.
  void lowerPsiMaximal(double psi);

  double psiMaximal() const { return psiMaximal_; }
  double fMargin() const { return fMargin_; }
  double psiFactor() const { return psiFactor_; }
  const std::shared_ptr<DecisionTree>& tree() const { return tree_; }

 private:
  double psiMaximal_;
  double fMargin_;
  double psiFactor_;
  std::shared_ptr<DecisionTree> tree_;
};

// Offers every entry of an archive with the expected numbers of objectives and constraints
// to the filter, and keeps the running mean of their psi. The masks and bounds are borrowed
// and must outlive the visit.
class ProbabilityImprovement::LSBO_Filter_Updater : public DesignArchiveVisitorInterface {
 public:
  LSBO_Filter_Updater(std::shared_ptr<LSBO_Filter> filter, int32_t objectives, int32_t constraints, bool useModel,
                      std::shared_ptr<SBOCriterionInterface> criterion, std::shared_ptr<SurrogateModelInterface> model,
                      const std::vector<int32_t>& objectiveMask, const std::vector<int32_t>& constraintMask,
                      const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, double tolerance);

  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& entry) override;
  // The mean psi of the visited entries; 1 before any.
  double meanPsi() const { return visited_ > 0 ? meanPsi_ : 1.0; }

 private:
  std::shared_ptr<LSBO_Filter> filter_;
  int32_t objectives_;
  int32_t constraints_;
  bool useModel_;
  std::shared_ptr<SBOCriterionInterface> criterion_;
  std::shared_ptr<SurrogateModelInterface> model_;
  const std::vector<int32_t>& objectiveMask_;
  const std::vector<int32_t>& constraintMask_;
  const Eigen::VectorXd& lower_;
  const Eigen::VectorXd& upper_;
  double tolerance_;
  double meanPsi_ = 0;
  double visited_ = 0;
};

}  // namespace qx::opt
