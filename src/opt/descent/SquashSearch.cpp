// The simplex-based nearby-solution search of the squash method and its point proposal.

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/descent/SquashTopology.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace qx::opt {

namespace {

// Length at or below which a distance or a residual norm counts as zero in the degeneracy and
// residual tests of this search.
constexpr double kZero = 2.220446049250313e-12;
constexpr double kFltMax = 3.4028234663852886e38;
// Reflection factor. The proposed vertex lands this many times as far beyond the centroid of the
// other vertices as the old one lay before it. The next constant must stay equal to one plus this
// value, since the weights in proposePoint rely on it.
constexpr double kAlpha = 1.01234567;
constexpr double kOnePlusAlpha = 2.01234567;

const char* sign(bool value) { return value ? "+" : "-"; }

// Every lower bound, or else every upper bound, lies between (or at) the two value vectors.
bool bracketsOneSide(const Eigen::VectorXd& a, const Eigen::VectorXd& b, const Eigen::VectorXd& lower,
                     const Eigen::VectorXd& upper) {
  // A bound lies between two values exactly when the product of their differences to it is zero or
  // negative. With values 1 and 3 and bound 2 the product is -1, with values 3 and 4 it is 2.
  // Keeping the largest product per side means that one unbracketed component fails that whole
  // side. With no constraints both maxima stay at minus infinity and the result is true.
  const Eigen::Index m = std::min({a.size(), b.size(), lower.size()});
  double low = -std::numeric_limits<double>::infinity(), up = low;
  for (Eigen::Index k = 0; k < m; ++k) {
    low = std::max(low, (a[k] - lower[k]) * (b[k] - lower[k]));
    up = std::max(up, (a[k] - upper[k]) * (b[k] - upper[k]));
  }
  return low <= 0.0 || up <= 0.0;
}

bool allFinite(const Eigen::VectorXd& v) {
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    if (!Numerics::isFinite(v[i])) return false;
  }
  return true;
}

// A null matrix counts as defined, because the search leaves the constraint matrix null when no
// constraint is active.
bool definedEntries(const GradientMatrix* m) { return !m || !hasUndefinedEntries(*m); }

std::string summaryOf(const Eigen::VectorXd& v) {
  qv::toolbox::text::ClassicStringStream text;
  printVectorSummary(text, v, false);
  return text.str();
}

}  // namespace

// Tries to reflect one vertex through the centroid of the others (DRIFT) and falls back to halving
// the longest edge (DIVISION). The policy argument is in and out: the caller detects the fallback
// by comparing it before and after. The replaced list receives one vertex for a drift and the two
// edge ends for a division, as pointers into this simplex, so they are usable only while those
// vertices stay in place. The constraint values are written only when there are constraints.
Eigen::VectorXd Squash::Simplex::proposePoint(int& policy, AdapterInterface& adapter,
                                              std::vector<const Vertex*>& replaced, int skipVertex,
                                              Eigen::VectorXd& constraintValues, bool& degenerate) const {
  const int m = adapter.constraintsNumber();
  replaced.clear();
  Eigen::VectorXd l, u;
  if (m > 0) {
    l = *adapter.constraintsLowerBounds();
    u = *adapter.constraintsUpperBounds();
  }
  degenerate = false;
  const Eigen::Index n = dimension_;
  const double N = static_cast<double>(vertices_.size());
  // Two vertices are the minimum here because the reflection weights divide by N - 1.
  if (policy == DRIFT && vertices_.size() >= 2) {
    const std::vector<Eigen::VectorXd> basis = principalDirections();
    Eigen::VectorXd V = Eigen::VectorXd::Zero(n);
    for (const Vertex& w : vertices_) {
      Eigen::VectorXd f = fieldVector(w);
      // Takes away the part of the field along each principal direction, so V ends as the mean of
      // what the simplex's own directions do not explain.
      for (const Eigen::VectorXd& p : basis) f -= f.dot(p) * p;
      V += f;
    }
    V /= N;
    std::vector<const Vertex*> F;
    for (const Vertex& w : vertices_) {
      if (w.feasible) F.push_back(&w);
    }
    std::vector<std::pair<double, const Vertex*>> candidates;
    for (const Vertex& w : vertices_) {
      const double behind = (w.point - centroid_).dot(V);
      // Keeps vertices strictly behind the centroid as seen along V. A zero V leaves no candidates
      // and so leads to the division below; the negated test also drops undefined values.
      if (!(behind < 0.0)) continue;
      // The smallest key is tried first. In a feasible simplex that is the vertex furthest behind;
      // otherwise it is the one with the largest violation, as violations 0.2 and 1.5 give keys
      // -0.2 and -1.5.
      const double key = feasible_ ? behind : -relativeConstraintViolation(w.constraintValues, l, u);
      candidates.emplace_back(key, &w);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // These weights expand c + kAlpha * (c - w), where c is the centroid of the vertices other
    // than w, in terms of the full centroid. They differ by exactly one: for N = 3 they are about
    // 3.0185 and 2.0185.
    const double a = kOnePlusAlpha * N / (N - 1.0);
    const double b = (kAlpha * N + 1.0) / (N - 1.0);
    const Eigen::VectorXd lowerX = *adapter.lowerBounds();
    const Eigen::VectorXd upperX = *adapter.upperBounds();
    const auto reflection = [&](const Vertex& w) {
      Eigen::VectorXd y = a * centroid_ - b * w.point;
      // Clips the reflected point to the variable bounds, which can pull it back as far as the
      // centroid of the others; the degeneracy test further down catches that case.
      return Eigen::VectorXd(y.cwiseMin(upperX).cwiseMax(lowerX));
    };
    const Vertex* chosen = nullptr;
    Eigen::VectorXd y, values;
    bool evaluated = false;
    const Vertex* remembered = nullptr;
    Eigen::VectorXd rememberedPoint, rememberedValues;
    for (const auto& candidate : candidates) {
      const Vertex& w = *candidate.second;
      // The caller passes the id from the preceding drift step here, so that two drifts in a row
      // do not pick the same id.
      if (w.id == skipVertex) continue;
      Eigen::VectorXd trial = reflection(w);
      const bool onlyFeasible = F.size() == 1 && F.front() == &w;
      const bool otherBracket = std::any_of(
          edges_.begin(), edges_.end(), [&w](const Edge& e) { return e.bracket && e.first != &w && e.second != &w; });
      // Replacing w needs no constraint check if the simplex is not feasible anyway, if another
      // vertex is feasible too, or if a bracketing edge that does not touch w survives. Only the
      // sole feasible vertex can fail this test, so at most one candidate goes on to the
      // evaluation below.
      if (!feasible_ || !onlyFeasible || otherBracket) {
        chosen = &w;
        y = std::move(trial);
        break;
      }
      Eigen::VectorXd c(m);
      adapter.evaluateConstraints(trial, c);
      // A trial with undefined constraints is neither accepted nor remembered.
      if (!allFinite(c)) continue;
      // The trial may replace the last feasible vertex if it is feasible itself or if it brackets
      // the constraint bounds together with one of the remaining vertices.
      bool accept = adapter.areConstraintsFeasible(c, 1.0);
      for (const Vertex& v : vertices_) {
        if (accept) break;
        if (&v == &w) continue;
        if (bracketsOneSide(c, v.constraintValues, l, u)) accept = true;
      }
      if (accept) {
        chosen = &w;
        y = std::move(trial);
        values = std::move(c);
        evaluated = true;
        break;
      }
      if (!remembered) {
        remembered = &w;
        rememberedPoint = std::move(trial);
        rememberedValues = std::move(c);
      }
    }
    // The rejected trial is still used when no other candidate was taken, which prefers a drift
    // that may lose feasibility to a division.
    if (!chosen && remembered) {
      chosen = remembered;
      y = std::move(rememberedPoint);
      values = std::move(rememberedValues);
      evaluated = true;
    }
    if (chosen) {
      replaced.push_back(chosen);
      if (m > 0) {
        // Values computed during the acceptance test are reused, so the constraints are evaluated
        // once for the chosen point.
        if (!evaluated) {
          values.resize(m);
          adapter.evaluateConstraints(y, values);
        }
        constraintValues = values;
      }
      // Recovers the centroid of the remaining vertices by taking the chosen one out of the mean.
      // If y coincides with it, the new vertex would add no extent, and the caller drops the old
      // vertex instead of swapping it.
      const Eigen::VectorXd others = (N * centroid_ - chosen->point) / (N - 1.0);
      degenerate = (y - others).norm() <= kZero;
      return y;
    }
  }
  // Reached when drift was not asked for or found no candidate. Among edges of equal length the
  // first one wins.
  policy = DIVISION;
  const Edge* longest = nullptr;
  for (const Edge& e : edges_) {
    if (!longest || e.length > longest->length) longest = &e;
  }
  // A simplex with a single vertex has no edge and ends here.
  if (!longest) throw Exception("Squash simplex: no edge to divide");
  Eigen::VectorXd y = 0.5 * (longest->first->point + longest->second->point);
  replaced = {longest->first, longest->second};
  if (m > 0) {
    constraintValues.resize(m);
    adapter.evaluateConstraints(y, constraintValues);
  }
  return y;
}

// Moves and shrinks the simplex until its scale falls to the target. Each iteration picks a
// policy, gets a point from proposePoint, evaluates gradients and the residual there, tries the
// point in place of each vertex in the replaced list and keeps the best result. Winding simplices
// are divided, the others drift. Rigidity is boosted whenever the two signs conflict or the drift
// gets stuck. Either mop or nlp must be set; mop takes precedence.
OptimizerStatusEnum Squash::Simplex::search(const std::shared_ptr<MOPAdapterInterface>& mop,
                                            const std::shared_ptr<NLPAdapterInterface>& nlp, GradientTypeEnum type,
                                            bool mode, double tolerance, int maximalIterations, const LoggerPtr& logger,
                                            const LoggerDataPtr& loggerData, const bool& fullDebug) {
  AdapterInterface& adapter = mop ? static_cast<AdapterInterface&>(*mop) : static_cast<AdapterInterface&>(*nlp);
  if (!winding_) logWarning(logger, loggerData, "SQUASH SEARCH: input simplex is NOT winding [ignored]");
  if (!feasible_) logWarning(logger, loggerData, "SQUASH SEARCH: input simplex is NOT feasible [ignored]");
  const int m = adapter.constraintsNumber();
  // The target is relative for a centroid far from the origin and absolute near it: tolerance 1e-4
  // gives 5e-3 at norm 50 but stays 1e-4 at norm 0.2. It is fixed here and does not follow the
  // centroid later.
  const double T = tolerance * std::max(1.0, centroid_.norm());
  double s = scale();
  // Returns a reference into the simplex, so it must be used before the vertices change. Without a
  // feasible vertex it gives the centroid.
  const auto firstFeasiblePoint = [this]() -> const Eigen::VectorXd& {
    for (const Vertex& v : vertices_) {
      if (v.feasible) return v.point;
    }
    return centroid_;
  };
  // A small simplex is accepted only with both signs positive. With constraints a feasible vertex
  // is reported, since the centroid itself need not be feasible.
  if (winding_ && feasible_ && T >= s) {
    logInfo(logger, loggerData,
            qv::toolbox::text::classicFormat(
                "SQUASH SEARCH: current simplex is small enough (scale %1%, required %2%), search finished") %
                s % T);
    adapter.setCurrentPoint(m > 0 ? firstFeasiblePoint() : centroid_, false);
    return SUCCESS;
  }
  const Eigen::Index n = dimension_;
  Eigen::VectorXd lower, upper;
  if (m > 0) {
    lower = *adapter.constraintsLowerBounds();
    upper = *adapter.constraintsUpperBounds();
  }
  // Counts drift replacements since the last division, to detect a vertex that never gets
  // replaced.
  std::map<int, int> refresh;  // vertex id -> refresh count
  logInfo(logger, loggerData, qv::toolbox::text::classicFormat("SQUASH SEARCH: STARTED, target scale %1%") % T);
  const double rigidityFactor = owner_->simplexConstraintsRigidityFactor();
  // Boosts the rigidity and logs the signature as it stands afterwards. The format text must have
  // four placeholders when the policy is included and three when it is not.
  const auto raise = [&](const char* success, bool withPolicy, int policy) {
    if (boostRigidity(rigidityFactor)) {
      if (withPolicy) {
        if (logs(logger, LoggingLevelEnum::Debug, loggerData))
          logDebug(logger, loggerData,
                   qv::toolbox::text::classicFormat(success) % rigidity_ % searchPolicyName(policy) % sign(winding_) %
                       sign(feasible_));
      } else {
        if (logs(logger, LoggingLevelEnum::Debug, loggerData))
          logDebug(logger, loggerData,
                   qv::toolbox::text::classicFormat(success) % rigidity_ % sign(winding_) % sign(feasible_));
      }
    } else {
      logWarning(logger, loggerData,
                 "SQUASH SEARCH: cannot rise constraints rigidity, maximal value reached [ignored]");
    }
  };
  OptimizerStatusEnum status = SUCCESS;
  int k = 0;
  int skip = -1;
  bool finished = false;  // the loop left for the final point with a status already set
  while (maximalIterations > 0 && s > T) {
    int P = winding_ ? DIVISION : DRIFT;
    {
      qv::toolbox::text::ClassicStringStream line;
      line << "SQUASH SEARCH: iter " << k << "  policy " << searchPolicyName(P) << "  parent signature ("
           << sign(winding_) << "," << sign(feasible_) << ")"
           << "  rigidity " << rigidity_ << "  scale " << s << "  CM " << summaryOf(centroid_);
      logDebug(logger, loggerData, line.str());
    }
    adapter.setCurrentPoint(centroid_, false);
    if (fullDebug) dumpFullDebug(logger, loggerData, true, "SEARCH");
    bool boosted = false;
    const char* boostedPolicy = "SQUASH SEARCH: rigidity boosted to %1%, policy %2%, signature (%3%,%4%)";
    const char* boostedParent = "SQUASH SEARCH: rigidity boosted to %1%, parent simplex signature (%2%,%3%)";
    if (winding_ && !feasible_) {
      logDebug(logger, loggerData, "SQUASH SEARCH: winding at infeasible position - try to boost constraints rigidity");
      if (boostRigidity(rigidityFactor)) {
        // The policy is derived again from the sign as it stands after the boost.
        P = winding_ ? DIVISION : DRIFT;
        if (logs(logger, LoggingLevelEnum::Debug, loggerData))
          logDebug(logger, loggerData,
                   qv::toolbox::text::classicFormat(boostedPolicy) % rigidity_ % searchPolicyName(P) % sign(winding_) %
                       sign(feasible_));
      } else {
        logWarning(logger, loggerData,
                   "SQUASH SEARCH: cannot rise constraints rigidity, maximal value reached [ignored]");
      }
      boosted = true;
    } else if (P == DRIFT && !refresh.empty()) {
      int smallest = refresh.begin()->second, largest = smallest;
      for (const auto& entry : refresh) {
        smallest = std::min(smallest, entry.second);
        largest = std::max(largest, entry.second);
      }
      // Some vertex has stayed fixed while another was replaced more than n times as often. With n
      // = 2, counts of 0, 1 and 3 differ by 3 and force a division, while 0, 1 and 2 do not.
      if (largest - smallest > n) {
        P = DIVISION;
        logDebug(logger, loggerData,
                 "SQUASH SEARCH: fixed vertex deadlock detected - try to boost constraints rigidity");
        raise(boostedPolicy, true, DIVISION);
        boosted = true;
      }
    }
    // The proposal.
    Eigen::VectorXd values(m);
    std::vector<const Vertex*> R;
    bool degenerate = false;
    const int before = P;
    const Eigen::VectorXd y = proposePoint(P, adapter, R, skip, values, degenerate);
    // The proposal found no vertex to reflect and divided an edge instead, which is taken as a
    // sign that the constraints are weighted too weakly.
    if (before == DRIFT && P == DIVISION) {
      logDebug(logger, loggerData,
               qv::toolbox::text::classicFormat(
                   "SQUASH SEARCH: %1% policy deadlock detected, try to boost constraints rigidity") %
                   "DRIFT");
      raise(boostedParent, false, P);
      boosted = true;
      if (logs(logger, LoggingLevelEnum::Debug, loggerData))
        logDebug(
            logger, loggerData,
            qv::toolbox::text::classicFormat("SQUASH SEARCH: policy changed from %1% to %2%") % "DRIFT" % "DIVISION");
    }
    // Only a drift blocks an id for the next proposal; a division clears the block.
    skip = P == DRIFT ? R.front()->id : -1;
    // Evaluation at y.
    ActiveList activeBounds;
    adapter.activeBounds(y, activeBounds, type == FRAMED ? adapter.frameTrust() : -1.0);
    const DiffParameters parameters = adapter.getDiffParameters();
    auto objectiveGradients = std::make_shared<GradientMatrix>();
    if (mop) {
      mop->evaluateObjectivesGradients(y, *objectiveGradients, parameters);
    } else {
      Eigen::VectorXd g(n);
      nlp->evaluateObjectiveGradient(y, g, parameters);
      // Stores the single gradient as a one-row matrix, so that everything below handles one
      // objective and several in the same way.
      objectiveGradients->resize(1, n);
      for (Eigen::Index j = 0; j < n; ++j) objectiveGradients->insert(0, j) = g[j];
      objectiveGradients->makeCompressed();
    }
    bool feasibleY = true;
    ActiveList active;
    std::shared_ptr<GradientMatrix> A;
    if (m > 0) {
      // The values were filled by proposePoint at y. Undefined ones end the loop, but the final
      // point is still set after it.
      if (!allFinite(values)) {
        logDebug(logger, loggerData, "SQUASH SEARCH: undefined constraints in proposed location");
        status = NAN_INF_PROBLEM;
        finished = true;
        break;
      }
      feasibleY = adapter.areConstraintsFeasible(values, 1.0);
      adapter.activeConstraints(values, active, 1.0);
      GradientMatrix J;
      adapter.evaluateConstraintsGradients(y, J, parameters);
      // Without active constraints A stays null, and later steps read that as no constraint
      // contribution.
      if (!active.empty()) A = signedActiveRows(&J, active);
    }
    if (!definedEntries(objectiveGradients.get()) || !definedEntries(A.get())) {
      logDebug(logger, loggerData, "SQUASH SEARCH: undefined gradients in proposed location");
      status = NAN_INF_PROBLEM;
      finished = true;
      break;
    }
    const DataPtr data = owner_->determineData(
        logger, loggerData,
        mop ? std::static_pointer_cast<AdapterInterface>(mop) : std::static_pointer_cast<AdapterInterface>(nlp), active,
        activeBounds, {objectiveGradients}, {A}, mode);
    if (!data) {
      logError(logger, loggerData, "SQUASH SEARCH: unable to determine squash data!");
      logInfo(logger, loggerData,
              std::string("SQUASH SEARCH: FINISHED, overall status ") +
                  EnumWrapper<OptimizerStatusEnum>(INTERNAL_ERROR).toString());
      return INTERNAL_ERROR;
    }
    const Eigen::VectorXd& r = data->residual;
    // Besides ending the search at y, this keeps the normalisation below from dividing by zero.
    if (r.norm() <= kZero) {
      logInfo(
          logger, loggerData,
          qv::toolbox::text::classicFormat("SQUASH SEARCH: got exactly zero residual (KKT distance %1%), terminating") %
              data->kktResidual);
      adapter.setCurrentPoint(y, false);
      return SUCCESS;
    }
    const Eigen::VectorXd direction = r / r.norm();
    // The explicit vector type gives both branches of the conditional the same type, as Eigen's
    // zero expression is not a vector by itself.
    const Eigen::VectorXd drift = A ? owner_->computeDrift(logger, loggerData, adapter, active, &values, *A, direction)
                                    : Eigen::VectorXd(Eigen::VectorXd::Zero(n));
    if (logs(logger, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat(
                   "SQUASH SEARCH: proposed feasibility %1%, Nactive %2%, NactiveX %3%, KKT distance %4%") %
                   (m > 0 ? relativeConstraintViolation(values, lower, upper) : 0.0) % active.size() %
                   activeBounds.size() % data->kktResidual);
    if (degenerate) logDebug(logger, loggerData, "SQUASH SEARCH: proposed simplex degenerates!");
    // The new vertex and its edges.
    Eigen::VectorXd vPoint = y, vDirection = direction, vPart = drift, vValues = m > 0 ? values : Eigen::VectorXd();
    bool vFeasible = feasibleY;
    std::vector<CandidateEdge> vEdges;
    bool duplicate = false;
    for (const Vertex& w : vertices_) {
      const double d = (w.point - y).norm();
      // An exact match with an existing vertex would create an edge of length zero, so the search
      // stops and reports an improvement.
      if (d == 0.0) {
        duplicate = true;
        break;
      }
      // The flag marks an edge whose ends bracket the constraint bounds. Without constraints it is
      // set on each new edge.
      vEdges.push_back({&w, d, m == 0 || bracketsOneSide(values, w.constraintValues, lower, upper)});
    }
    if (duplicate) {
      logDebug(logger, loggerData, "SQUASH SEARCH: simplex already has proposed point - terminating");
      status = IMPROVED;
      finished = true;
      break;
    }
    // Candidates: v in place of each replaced vertex.
    struct Candidate {
      const Vertex* replaced;
      bool winding, feasible;
      double scale;
    };
    std::vector<Candidate> candidates;
    const bool parentWinding = winding_;
    // Tries the new vertex in place of each listed one, recording signs and scale while it is
    // swapped in. The second swap with the same arguments puts the old vertex back; without it the
    // next trial would start from a changed simplex. The parent's winding sign is restored at the
    // end, and the result tells whether any trial winds.
    const auto pass = [&]() {
      bool anyWinding = false;
      for (size_t i = 0; i < R.size(); ++i) {
        swapVertex(R[i], vPoint, vDirection, vPart, vValues, vFeasible, vEdges);
        std::set<int> excluded;
        // In a degenerate step this vertex will be removed, so the winding test must do without
        // it.
        if (degenerate) excluded.insert(R[i]->id);
        const bool w = isWinding(excluded);
        winding_ = w;
        anyWinding = anyWinding || w;
        candidates.push_back({R[i], w, feasible_, scale()});
        if (logs(logger, LoggingLevelEnum::Trace, loggerData))
          logTrace(logger, loggerData,
                   qv::toolbox::text::classicFormat("SQUASH SEARCH: subsimplex %1% signature (%2%,%3%), scale %4%") %
                       i % sign(w) % sign(feasible_) % scale());
        swapVertex(R[i], vPoint, vDirection, vPart, vValues, vFeasible, vEdges);
      }
      winding_ = parentWinding;
      return anyWinding;
    };
    // A winding parent should pass its winding on to some child. If none has it, the trials are
    // repeated after a boost, and the list is cleared first because pass appends to it.
    if (!pass() && parentWinding) {
      logWarning(logger, loggerData,
                 "SQUASH SEARCH: winding is LOST in subsimplices, try to boost constraints rigidity");
      raise(boostedParent, false, P);
      boosted = true;
      candidates.clear();
      pass();
    }
    // Winding outranks feasibility, and feasibility outranks size: a winding, infeasible child of
    // scale 0.5 comes before a feasible, non-winding one of scale 0.1. The stable sort keeps the
    // order of the replaced list on ties.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      if (a.winding != b.winding) return a.winding;
      if (a.feasible != b.feasible) return a.feasible;
      return a.scale < b.scale;
    });
    const Candidate best = candidates.front();
    // A degenerate step removes the replaced vertex: its id is read before.
    const int replacedId = best.replaced->id;
    if (degenerate) {
      removeVertex(best.replaced);
    } else {
      swapVertex(best.replaced, vPoint, vDirection, vPart, vValues, vFeasible, vEdges);
    }
    // Takes over the sign and scale recorded in the trial, which saves a second winding test.
    winding_ = best.winding;
    s = best.scale;
    // The flag is set by an attempted boost even if it failed, so this call with factor one runs
    // only in iterations without such an attempt.
    if (!boosted) boostRigidity(1.0);
    if (P == DRIFT) {
      if (refresh.empty()) {
        // Starts all present vertices at zero, so that one which is never replaced still counts as
        // the smallest in the deadlock test.
        for (const Vertex& w : vertices_) refresh[w.id] = 0;
      }
      ++refresh[replacedId];
    } else {
      refresh.clear();
    }
    ++k;
    if (k >= maximalIterations) break;
  }
  if (!finished) {
    // This test comes before the iteration limit: a winding, feasible simplex that is still too
    // large reports an improvement even when the limit ended the loop. Without both signs, the
    // limit is reported instead.
    if (s > T && winding_ && feasible_) {
      status = IMPROVED;
    } else if (k == maximalIterations) {
      status = MAXIMAL_ITERATIONS_REACHED;
    } else if (winding_ && feasible_) {
      status = SUCCESS;
    } else {
      // Small, but its fields do not wind around a KKT point at feasible vertices: the
      // point is no solution.
      status = IMPROVED;
    }
  }
  // Also runs after the early exits with a status, so the adapter is left at a simplex point and
  // not at the last proposal.
  adapter.setCurrentPoint(firstFeasiblePoint(), false);
  if (logs(logger, LoggingLevelEnum::Debug, loggerData))
    logDebug(logger, loggerData,
             qv::toolbox::text::classicFormat("SQUASH SEARCH: FINAL simplex signature (%1%,%2%) scale %3%") %
                 sign(winding_) % sign(feasible_) % s);
  logInfo(
      logger, loggerData,
      std::string("SQUASH SEARCH: FINISHED, overall status ") + EnumWrapper<OptimizerStatusEnum>(status).toString());
  return status;
}

OptimizerStatusEnum Squash::Topology::search(const std::shared_ptr<MOPAdapterInterface>& mop,
                                             const std::shared_ptr<NLPAdapterInterface>& nlp, GradientTypeEnum type,
                                             bool mode, double tolerance, int maximalIterations,
                                             const LoggerPtr& logger, const LoggerDataPtr& loggerData) {
  AdapterInterface& adapter = mop ? static_cast<AdapterInterface&>(*mop) : static_cast<AdapterInterface&>(*nlp);
  // Static, so that the reference taken below stays valid. With a flag supplied, the reference
  // follows it, and a change during the search takes effect.
  static const bool noDebug = false;
  const bool& debug = fullDebug ? *fullDebug : noDebug;
  Simplex* chosen = searched(adapter.dimension());
  if (!chosen) return INTERNAL_ERROR;
  return chosen->search(mop, nlp, type, mode, tolerance, maximalIterations, logger, loggerData, debug);
}

// Prefers the history simplex only when both have a positive scale and the right dimension and
// their centroids lie further apart than the sum of the scales. For scales 0.1 and 0.2, a distance
// of 0.5 selects the history and 0.25 the current one. Otherwise the current simplex comes first,
// then the history. The topology keeps ownership; null means that neither is usable, which the
// caller turns into INTERNAL_ERROR.
Squash::Simplex* Squash::Topology::searched(Eigen::Index n) const {
  const double sc = current ? current->scale() : 0.0;
  const double sh = history ? history->scale() : 0.0;
  const Eigen::VectorXd cc = current ? current->centroid() : Eigen::VectorXd();
  const Eigen::VectorXd ch = history ? history->centroid() : Eigen::VectorXd();
  if (cc.size() == n && sc > 0.0 && ch.size() == n && sh > 0.0 && (cc - ch).norm() > sc + sh) return history.get();
  if (sc > 0.0) return current.get();
  if (sh != 0.0) return history.get();
  return nullptr;
}

}  // namespace qx::opt
