// The outer-approximation pass that Cbc runs at the integer solutions of its node LPs.

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/OptException.h"
#include "opt/lp/ClpGuard.h"
#include "opt/mip/CoinStatus.h"
#include "opt/mip/MINLPCbc.h"
#include "opt/nlp/CSPfeasibilityTerminator.h"
#include "opt/nlp/NLPfeasibilityAdapter.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <coin/CbcCountRowCut.hpp>
#include <coin/CbcModel.hpp>
#include <coin/CbcNode.hpp>
#include <coin/CoinPackedVector.hpp>
#include <coin/OsiAuxInfo.hpp>
#include <coin/OsiCuts.hpp>
#include <coin/OsiRowCut.hpp>
#include <coin/OsiSolverInterface.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace qx::opt {

using namespace minlp;

// Linearises the problem at the given point, or at the design columns of the LP solution when the
// point is null. Each row becomes a cut, and the violated ones are appended to the list and put
// into the LP. Returns how many this call appended, with 0 also standing for a generator that gave
// no data.
int MINLPSolver::produceCuts(OsiSolverInterface& lp, std::vector<OsiRowCut>& cuts, const Eigen::VectorXd* point,
                             CbcRowCuts* store) {
  const Eigen::VectorXd x = point ? Eigen::VectorXd(*point) : Eigen::VectorXd(candidateFromLP(lp).head(n_));
  bool reused = false;
  const auto set = generator_->oaCuts(x, false, true, true, true, reused);
  if (!set) {
    logWarning(logger_, loggerData_, "Got NULL OA data, no cuts produced!");
    return 0;
  }
  if (reused) logWarning(logger_, loggerData_, "OA cuts attempted at duplicated design point!");
  // Violations are measured against the solution from before this call. The new rows go into the
  // LP after the loop, so the pointer is not disturbed while it is read.
  const double* solution = lp.getColSolution();
  const size_t first = cuts.size();
  // The inverted start values make the first violated cut set both the smallest and the largest.
  double smallest = kFltMax, largest = -kFltMax;
  const int rows = int(set->matrix.rows());
  for (int i = 0; i < rows; ++i) {
    std::vector<int> index;
    std::vector<double> value;
    for (Eigen::SparseMatrix<double, Eigen::RowMajor>::InnerIterator it(set->matrix, i); it; ++it) {
      index.push_back(int(it.col()));
      value.push_back(it.value());
    }
    OsiRowCut cut;
    cut.setRow(CoinPackedVector(int(index.size()), index.data(), value.data(), true));
    cut.setLb(set->lower[i]);
    cut.setUb(set->upper[i]);
    // The cut is declared valid for the whole tree, not just for the current node, and the largest
    // effectiveness ranks it ahead of other cuts.
    cut.setGloballyValid(true);
    cut.setEffectiveness(kDblMax);
    if (store) {
      // The result is 0 when the cut was stored, positive for a duplicate and negative when the
      // store is full. Storing comes before the violation test, so a cut that is inactive here is
      // still kept and can be handed to Cbc at the end of the pass.
      const int added = store->addCutIfNotDuplicate(cut, 0);
      if (added < 0) throw Exception("Cut storage: No space left");
      if (added > 0) {
        logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("Duplicated cut %1%, skipped!") % i);
        continue;
      }
    }
    // The violation is zero when the row holds at the solution, so such a cut would not move this
    // LP.
    const double v = cut.violated(solution);
    if (std::abs(v) <= kTiny) {
      logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("Inactive cut %1%, skipped!") % i);
      continue;
    }
    smallest = std::min(smallest, v);
    largest = std::max(largest, v);
    cuts.push_back(cut);
  }
  // The list may already hold cuts of earlier calls. With 5 on entry and 4 rows of which one is a
  // duplicate, it ends at 8, so 3 are reported as generated and 1 as skipped.
  const int g = int(cuts.size() - first);
  if (g == 0) {
    logWarning(logger_, loggerData_, "No cuts produced!");
  } else {
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("Generated %1% cuts [skipped %2%], min/max violation %3% / %4%") % g %
                (rows - g) % smallest % largest);
    addCutsKeepingBasis(lp, cuts.data() + first, g);
  }
  return g;
}

// Works on a clone of the node LP. Each round fixes the integers, gathers cuts there, frees the
// integers again and re-solves. The rounds end when the relaxed LP turns fractional, passes the
// cutoff, cannot be solved or gets no cuts. The new cuts then go to Cbc, and the node's bound
// tells it whether to prune.
void MINLPSolver::generateOACuts(const OsiSolverInterface& si, OsiCuts& cs) {
  // A bound of the largest double makes Cbc drop the node, its negative leaves the node open. The
  // running model's solver is preferred to the one passed in, and without auxiliary information of
  // the expected type nothing is set.
  auto setNodeBound = [&](bool prune) {
    OsiSolverInterface* solver = runningModel_ ? runningModel_->solver() : nullptr;
    OsiAuxInfo* info = solver ? solver->getAuxiliaryInfo() : si.getAuxiliaryInfo();
    if (auto* bab = dynamic_cast<OsiBabSolver*>(info)) bab->setMipBound(prune ? kDblMax : -kDblMax);
  };
  // Once the run is stopped every node Cbc still asks about is pruned: a node left without a
  // bound is solved again and again inside Cbc's node processing, which never reaches the
  // event that would end the search.
  const MINLPStatusEnum global = globalStatus();
  if (global == MINLPStatusEnum::TERMINATED || global == MINLPStatusEnum::FATAL_TERMINATED) {
    stopRunningModel();
    setNodeBound(true);
    return;
  }
  const bool lpMode = config_.bbTypeIsLP;
  const char* mode = lpMode ? "LP-BB" : "NLP-BB";
  // Column n_ carries the objective, and the two after it are the relaxation variables, which
  // should be zero at a proper solution.
  auto revived = [&](const double* x) { return std::abs(x[n_ + 1]) > kSingle || std::abs(x[n_ + 2]) > kSingle; };
  double c = cutoff(1.0);
  double z = si.getObjValue();
  if (!isLPSolutionFeasible(si, config_.colTolerance, config_.rowTolerance, n_) ||
      !isIntegral(si.getColSolution(), integerIndices_, config_.intTolerance)) {
    logError(logger_, loggerData_, "CBC provides unexpected INVALID input solution");
    setNodeBound(true);
    return;
  }
  if (z >= c) {
    logError(logger_, loggerData_,
             qv::toolbox::text::classicFormat(
                 "CBC provides unexpected INVALID input solution: obj %1% is beyond current cutoff %2%") %
                 z % c);
    setNodeBound(true);
    return;
  }
  const CbcModel* model = runningModel_;
  const CbcNode* node = model ? model->currentNode() : nullptr;
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat("OA cuts [%1%]: node %2%, depth %3%, obj %4%, cutoff %5% [best obj %6%]") %
              mode % (model ? model->getNodeCount() : 0) % (node ? node->depth() : -1) % z % c % bestObjective());
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat("OA cuts [%1%]: input geometry %2% cols, %3% rows, global cuts %4%") % mode %
              si.getNumCols() % si.getNumRows() % (runningModel_ ? runningModel_->globalCuts()->sizeRowCuts() : 0));
  if (revived(si.getColSolution()))
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Revived relaxation vars on input: %1% / %2%") %
                   si.getColSolution()[n_ + 1] % si.getColSolution()[n_ + 2]);
  // Bound changes and trial cuts stay in the clone, and the node's own LP is touched once, at the
  // end.
  const std::unique_ptr<OsiSolverInterface> copy(si.clone(true));
  const std::vector<double> savedLower(copy->getColLower(), copy->getColLower() + n_);
  const std::vector<double> savedUpper(copy->getColUpper(), copy->getColUpper() + n_);
  CbcRowCuts passStore(0, 4);
  std::vector<OsiRowCut> cutList;
  int iterations = 0;
  bool prune = false;
  // AWAITING means that the pass has decided nothing, and in that case the global status is left
  // alone.
  MINLPStatusEnum pass = MINLPStatusEnum::AWAITING;
  bool terminate = !watch();
  while (!terminate) {
    Eigen::VectorXd nlpPoint;
    if (!lpMode) {
      logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("OA cuts [%1%]: resolve int-fixed NLP") % mode);
      Status s = INTERNAL_ERROR;
      solveNLPSubproblem(s, problem_, true, copy.get(), NLPKindEnum::OA_NLP, nullptr);
      logInfo(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("OA cuts [%1%]: resolve int-fixed NLP status %2%") % mode % s.toString());
      // A feasibility problem makes sense while continuous variables can still move. With 3
      // integers among 3 free variables, fixing them leaves nothing to solve; with 3 among 5, two
      // remain.
      if (s == INFEASIBLE_PROBLEM && int(integerIndices_.size()) < freedom_) {
        logInfo(logger_, loggerData_,
                qv::toolbox::text::classicFormat("OA cuts [%1%]: resolve int-fixed FRP NLP") % mode);
        const auto terminator = std::make_shared<CSPfeasibilityTerminator>(problem_, options_, 1.0, 0.0);
        setCurrentPoint(candidateFromLP(*copy));
        const auto frp = std::make_shared<NLPfeasibilityAdapter>(options_, problem_, 1.0, terminator.get());
        solveNLPSubproblem(s, frp, true, nullptr, NLPKindEnum::OA_FRP, nullptr);
        setCurrentPoint(*frp->currentPoint());
        Eigen::VectorXd fx, fc;
        // The terminator stops the solve by the same status as the user. If it holds a result, the
        // stop was its own and counts as success; otherwise the status stays and ends the pass
        // below.
        if (s == USER_TERMINATED && terminator->result(fx, fc)) {
          setCurrentPoint(fx);
          s = SUCCESS;
        }
        logInfo(logger_, loggerData_,
                qv::toolbox::text::classicFormat("OA cuts [%1%]: resolve int-fixed FRP NLP status %2%") % mode %
                    s.toString());
      }
      if (isFatal(s.value())) {
        pass = s == USER_TERMINATED ? MINLPStatusEnum::TERMINATED : MINLPStatusEnum::FATAL_TERMINATED;
        break;
      }
      nlpPoint = *problem_->currentPoint();
      // The LP supplies the objective and relaxation columns, and the design columns are replaced
      // by the nonlinear solution before the candidate is judged.
      Eigen::VectorXd candidate = candidateFromLP(*copy);
      candidate.head(n_) = nlpPoint;
      if (examineCandidate(nullptr, &candidate, nullptr) == MINLPStatusEnum::GOOD_LUCK) {
        // A better solution tightens the cutoff, so it is read again before the tests further down
        // use it.
        c = cutoff(1.0);
        pass = MINLPStatusEnum::GOOD_LUCK;
      }
    }
    {
      const double* x = copy->getColSolution();
      for (const int i : integerIndices_) {
        // Rounding removes the integrality tolerance from the fixed value: 2.9999999 becomes
        // exactly 3.
        const double r = std::rint(x[i]);
        copy->setColBounds(i, r, r);
      }
    }
    int k = produceCuts(*copy, cutList, lpMode ? nullptr : &nlpPoint, &passStore);
    if (k == 0) {
      prune = true;
      // In LP mode the first round goes on to the integer-fixed LP even without cuts. The NLP mode
      // and later rounds have no other source of progress and stop.
      if (!lpMode || iterations > 0) break;
    }
    if (lpMode) {
      double bestSeen = kFltMax;
      // Each pass solves the integer-fixed LP, judges its point and cuts at that point, so the LP
      // closes in on the nonlinear problem for this integer assignment.
      for (int p = 0; p < config_.maxLPPasses; ++p) {
        guardedResolve(*copy);
        if (!copy->isProvenOptimal()) {
          logInfo(logger_, loggerData_,
                  qv::toolbox::text::classicFormat("OA cuts [%1%]: cannot resolve int-fixed LP: '%2%'") % mode %
                      lpStatusText(*copy));
          break;
        }
        z = copy->getObjValue();
        if (revived(copy->getColSolution()))
          logWarning(logger_, loggerData_,
                     qv::toolbox::text::classicFormat("Revived relaxation vars in int-fixed LP solution: %1% / %2%") %
                         copy->getColSolution()[n_ + 1] % copy->getColSolution()[n_ + 2]);
        const MINLPStatusEnum r = examineCandidate(copy.get(), nullptr, &bestSeen);
        if (r == MINLPStatusEnum::NAN_INF_CONSTRAINTS || r == MINLPStatusEnum::NAN_INF_OBJECTIVE) break;
        if (r == MINLPStatusEnum::GOOD_LUCK) {
          c = cutoff(1.0);
          pass = MINLPStatusEnum::GOOD_LUCK;
        }
        k = produceCuts(*copy, cutList, nullptr, &passStore);
        if (k == 0) break;
        // The target lies slightly below the best value seen, by at most one percent of its size.
        // With 200 seen and an epsilon of 0.001 it is 199.8, and an LP objective at or above that
        // ends the loop. Below a size of 1 the step is absolute.
        const double t = bestSeen - std::max(std::abs(bestSeen), 1.0) * std::min(0.01, config_.decrementEpsilon);
        if (z >= std::min(c, t)) {
          logInfo(logger_, loggerData_,
                  qv::toolbox::text::classicFormat("OA cuts [%1%]: inner loop converged in gap") % mode);
          break;
        }
      }
    }
    // The node's own integer bounds return, so that the next solve covers the whole box of the
    // node with the collected cuts in place.
    for (const int i : integerIndices_) copy->setColBounds(i, savedLower[size_t(i)], savedUpper[size_t(i)]);
    guardedResolve(*copy);
    if (!copy->isProvenOptimal()) {
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("OA cuts [%1%]: cannot resolve relaxed LP: '%2%'") % mode %
                  lpStatusText(*copy));
      prune = true;
      break;
    }
    z = copy->getObjValue();
    if (z >= c) {
      logInfo(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("OA cuts [%1%]: relaxed LP obj %2% went beyond cutoff %3%") % mode % z % c);
      prune = true;
      break;
    }
    // A fractional solution leaves the node open: the cuts are passed on and Cbc branches.
    if (!isIntegral(copy->getColSolution(), integerIndices_, config_.intTolerance)) {
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("OA cuts [%1%]: relaxed LP is not int-feasible") % mode);
      break;
    }
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("OA cuts [%1%]: relaxed LP is int-feasible, obj %2%") % mode % z);
    if (revived(copy->getColSolution()))
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Revived relaxation vars in relaxed LP: %1% / %2%") %
                     copy->getColSolution()[n_ + 1] % copy->getColSolution()[n_ + 2]);
    // An integral solution proposes the integer values for the next round, unless the watcher
    // refuses first.
    ++iterations;
    terminate = !watch();
  }
  if (terminate) {
    logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("OA cuts [%1%]: end-user termination event") % mode);
    pass = MINLPStatusEnum::TERMINATED;
  }
  if (pass != MINLPStatusEnum::AWAITING) setGlobalStatus(pass);
  if (pass == MINLPStatusEnum::TERMINATED || pass == MINLPStatusEnum::FATAL_TERMINATED) {
    stopRunningModel();
    setNodeBound(true);
  } else {
    if (passStore.sizeRowCuts() > 0) {
      // A copy of Cbc's global cuts serves for the duplicate test, so that testing does not change
      // Cbc's own store. The list is rebuilt from the pass store, which also holds the inactive
      // cuts.
      CbcRowCuts global = runningModel_ ? *runningModel_->globalCuts() : CbcRowCuts(0, 4);
      cutList.clear();
      for (int i = 0; i < passStore.sizeRowCuts(); ++i) {
        const OsiRowCut& cut = *passStore.cut(i);
        const int added = global.addCutIfNotDuplicate(cut, 0);
        if (added < 0) throw Exception("Cut storage: No space left");
        if (added > 0) continue;
        cutList.push_back(cut);
        cs.insert(cut);
      }
      if (cutList.empty()) {
        // Without a new row Cbc would face the same LP at this node again, so the node is closed.
        logWarning(logger_, loggerData_, "No new cuts produced - current branch forcedly pruned!");
        prune = true;
      } else {
        // Cbc expects the pass to have put its new rows into the node's LP already.
        OsiSolverInterface& node = const_cast<OsiSolverInterface&>(si);
        addCutsKeepingBasis(node, cutList.data(), int(cutList.size()));
        // The re-solve brings the node's solution in line with the rows just added.
        guardedResolve(node);
      }
    }
    setNodeBound(prune);
  }
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat("OA cuts [%1%]: finished in %2% iterations, generated %3% new cuts") % mode %
              (iterations + 1) % cutList.size());
}

}  // namespace qx::opt
