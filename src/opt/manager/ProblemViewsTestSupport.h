/*
 * Supplies both ends of a problem view under test: a problem that answers from tables and stored
 * functions, and a sink that keeps what it is told. A test fills the public vectors, wraps the
 * problem in a view, drives the view and then reads the counters, the buffer flag or the recorded
 * reports. The number of variables follows from lower and the numbers of responses from the
 * function vectors, so the remaining vectors have to fit those sizes.
 */
#pragma once
// Test helpers of the problem views: a user problem whose description and responses are
// public members, and a progress sink that records what reaches it.

#include "opt/common/UserProblemInterface.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace qx::opt::testing {

class TableProblem : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return static_cast<int32_t>(lower.size()); }
  void defineVariablesTypes(int32_t* t) override { std::copy(types.begin(), types.end(), t); }
  void defineBounds(double* l, double* u) override {
    std::copy(lower.begin(), lower.end(), l);
    std::copy(upper.begin(), upper.end(), u);
  }
  // A null x asks for the number of guesses alone; otherwise designs and objectives are written
  // row after row. The list is read anew on each call, so a guess added between the two calls
  // makes the second write more than the first announced.
  unsigned defineInitialGuesses(double* x, double* f, double* c) override {
    ++guessQueries;
    const auto m = static_cast<unsigned>(guessDesigns.size());
    if (!x) return m;
    for (unsigned i = 0; i < m; ++i) {
      std::copy(guessDesigns[i].begin(), guessDesigns[i].end(), x + i * lower.size());
      if (f) std::copy(guessObjectives[i].begin(), guessObjectives[i].end(), f + i * objectives.size());
      // A fixed 7 lets a test tell written slots from those it prefilled.
      if (c) std::fill_n(c + i * constraints.size(), constraints.size(), 7.0);
    }
    // Not reached by the size query, so the flag describes the last call that passed designs.
    objectivesBufferSeen = f != nullptr;
    return m;
  }
  bool evaluateObjectivesUncertainty(const double* x, double* out, const int32_t*) override {
    // A null x asks only whether uncertainties exist, and out may then be null as well.
    if (x) std::copy(objectiveUncertainties.begin(), objectiveUncertainties.end(), out);
    return !objectiveUncertainties.empty();
  }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    ++objectiveEvaluations;
    for (std::size_t i = 0; i < objectives.size(); ++i) out[i] = objectives[i](x);
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    for (std::size_t i = 0; i < constraints.size(); ++i) out[i] = constraints[i](x);
  }
  int32_t objectivesCount() override { return static_cast<int32_t>(objectives.size()); }
  void defineObjectivesLinearity(int32_t* l) override {
    // An empty vector leaves the caller's buffer as it was.
    std::copy(objectiveLinearity.begin(), objectiveLinearity.end(), l);
  }
  void defineObjectivesCosts(int32_t* c) override { std::fill_n(c, objectives.size(), 0); }
  // Declares 1 for each objective, so a 0 seen through a view must come from the view.
  void defineObjectivesUncertainties(int32_t* u) override { std::fill_n(u, objectives.size(), 1); }
  int32_t constraintsCount() override { return static_cast<int32_t>(constraints.size()); }
  void defineConstraintsLinearity(int32_t* l) override {
    std::copy(constraintLinearity.begin(), constraintLinearity.end(), l);
  }
  void defineConstraintsCosts(int32_t* c) override { std::fill_n(c, constraints.size(), 0); }
  void defineConstraintsUncertainties(int32_t* u) override { std::fill_n(u, constraints.size(), 1); }

  std::vector<double> lower{0.0, 0.0}, upper{4.0, 4.0};
  std::vector<int32_t> types{0, 0};
  std::vector<std::function<double(const double*)>> objectives, constraints;
  std::vector<int32_t> objectiveLinearity, constraintLinearity;
  std::vector<double> objectiveUncertainties;
  // Needs one row of objectives per design, because both are read with the same index.
  std::vector<std::vector<double>> guessDesigns, guessObjectives;
  int objectiveEvaluations = 0, guessQueries = 0;
  bool objectivesBufferSeen = false;
};

class RecordingProgress : public UserProgressInterface {
 public:
  struct Report {
    int32_t status = 0, count = 0;
    bool hadDesigns = false;
    std::vector<std::vector<double>> objectives;
  };
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus*, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef*, const DesignVectorRef*) override {
    // The values are copied, since the references point into the caller's arrays. With a null fs
    // the list stays empty while count is kept.
    Report r{status, count, xs != nullptr, {}};
    for (int32_t i = 0; fs && i < count; ++i) r.objectives.emplace_back(fs[i].values, fs[i].values + fs[i].size);
    reports.push_back(r);
  }
  bool watch(bool flag, bool force) override {
    // The fixed answer false differs from the true that Problem2CSP gives without a sink, so a
    // relayed answer can be recognised.
    watches.emplace_back(flag, force);
    return false;
  }
  std::vector<Report> reports;
  std::vector<std::pair<bool, bool>> watches;
};

}  // namespace qx::opt::testing
