// The stochastic evaluation cache: what reaches the wrapped problem for single, batch and
// repeated requests, the positions the answers are stored under, the requests that pass
// through, the offered initial designs and the behaviour after failures.

#include "opt/stochastic/StochasticCache.h"

#include "opt/stochastic/StochasticTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace qx::opt {
namespace {

using testing::StreamIterator;

// One variable; objective i at realization k is x + k + 10 i, constraint j is x − k − 10 j.
// Objectives 0 and constraint 0 are expensive unless told otherwise.
class Fake : public UserProblemInterface {
 public:
  Fake(int k, int m, std::vector<int32_t> objectiveCosts, std::vector<int32_t> constraintCosts)
      : k_(k), m_(m), objectiveCosts_(std::move(objectiveCosts)), constraintCosts_(std::move(constraintCosts)) {}
  int32_t variablesCount() override { return 1; }
  int32_t objectivesCount() override { return k_; }
  int32_t constraintsCount() override { return m_; }
  void defineObjectivesCosts(int32_t* c) override { std::copy(objectiveCosts_.begin(), objectiveCosts_.end(), c); }
  void defineConstraintsCosts(int32_t* c) override { std::copy(constraintCosts_.begin(), constraintCosts_.end(), c); }
  SampleIteratorPtr initialSampleIterator() override { return std::make_shared<StreamIterator>(); }

  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr s) override {
    ++singles;
    masks.push_back(mask);
    if (failing) throw std::runtime_error("user failure");
    for (int i = 0; i < k_; ++i)
      out[i] = nanAt == testing::streamIndex(s) ? std::nan("") : x[0] + testing::streamIndex(s) + 10 * i;
  }
  void evaluateObjectivesRepeated(const double* x, double* out, const int32_t* offsets, SampleIteratorPtr s,
                                  int32_t count, const int32_t* mask) override {
    repeated.push_back({testing::streamIndex(s), count});
    for (int j = 0; j < count; ++j) {
      if (failing && j == 1) throw std::runtime_error("user failure");
      for (int i = 0; i < k_; ++i) out[offsets[j] + i] = x[0] + testing::streamIndex(s) + 10 * i;
      s->advance();
    }
  }
  void evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                               int32_t count, const int32_t* mask, SampleIteratorPtr s) override {
    batches.push_back(count);
    for (int j = 0; j < count; ++j)
      for (int i = 0; i < k_; ++i) out[outOffsets[j] + i] = x[xOffsets[j]] + testing::streamIndex(s) + 10 * i;
  }
  void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr s) override {
    ++constraintSingles;
    for (int j = 0; j < m_; ++j) out[j] = x[0] - testing::streamIndex(s) - 10 * j;
  }

  int singles = 0, constraintSingles = 0;
  std::vector<const int32_t*> masks;
  std::vector<std::pair<int, int>> repeated;  // (starting realization, count)
  std::vector<int> batches;
  bool failing = false;
  int nanAt = -1;

 private:
  int k_, m_;
  std::vector<int32_t> objectiveCosts_, constraintCosts_;
};

struct Fixture {
  explicit Fixture(int k = 3, int m = 1, std::vector<int32_t> oc = {1, 0, 0}, std::vector<int32_t> cc = {1})
      : fake(std::make_shared<Fake>(k, m, oc, cc)), cache(std::make_shared<StochasticCache>(fake, 0.5)) {
    std::vector<int32_t> costs(std::max(k, m));
    if (k) cache->defineObjectivesCosts(costs.data());
    if (m) cache->defineConstraintsCosts(costs.data());
    sample = cache->initialSampleIterator();
  }
  uint64_t position() const { return dynamic_cast<StochasticCache::EnumeratedSampleIterator&>(*sample).position(); }
  std::shared_ptr<Fake> fake;
  std::shared_ptr<StochasticCache> cache;
  SampleIteratorPtr sample;
};

TEST(StochasticCache, SingleEvaluationsAreStoredPerRealization) {
  Fixture f;
  const double x = 2.0;
  double out[3] = {};
  const int32_t onlyFirst[3] = {1, 0, 0};
  f.cache->evaluateObjectives(&x, out, onlyFirst, f.sample);
  EXPECT_EQ(f.fake->singles, 1);
  EXPECT_EQ(f.fake->masks.back(), nullptr);  // the store wants all values
  // All three values come back even though the mask asked for one.
  EXPECT_EQ(out[0], 2.0);
  EXPECT_EQ(out[1], 12.0);
  EXPECT_EQ(out[2], 22.0);
  double again[3] = {};
  f.cache->evaluateObjectives(&x, again, nullptr, f.sample);
  EXPECT_EQ(f.fake->singles, 1);
  EXPECT_EQ(again[2], 22.0);
  EXPECT_EQ(f.position(), 0u);
  f.sample->advance();
  f.cache->evaluateObjectives(&x, out, nullptr, f.sample);
  EXPECT_EQ(f.fake->singles, 2);
  EXPECT_EQ(out[0], 3.0);
}

TEST(StochasticCache, RepeatedEvaluationsAskOnlyForMissingRuns) {
  Fixture f;
  const double x = 1.0;
  std::vector<double> out(30);
  std::vector<int32_t> offsets;
  for (int j = 0; j < 10; ++j) offsets.push_back(3 * j);
  f.cache->evaluateObjectivesRepeated(&x, out.data(), offsets.data(), f.sample, 6, nullptr);
  EXPECT_EQ(f.position(), 6u);
  const auto second = f.cache->initialSampleIterator();
  f.cache->evaluateObjectivesRepeated(&x, out.data(), offsets.data(), second, 10, nullptr);
  ASSERT_EQ(f.fake->repeated.size(), 2u);
  EXPECT_EQ(f.fake->repeated[1], std::make_pair(6, 4));
  for (int j = 0; j < 10; ++j) EXPECT_EQ(out[3 * j], 1.0 + j) << j;
  // Fully found: no call, but the iterator still moves on.
  const auto third = f.cache->initialSampleIterator();
  f.cache->evaluateObjectivesRepeated(&x, out.data(), offsets.data(), third, 10, nullptr);
  EXPECT_EQ(f.fake->repeated.size(), 2u);
  EXPECT_EQ(dynamic_cast<StochasticCache::EnumeratedSampleIterator&>(*third).position(), 10u);

  // An iterator at position 4 answers realizations 4 ... and stores them there; a hole in
  // the middle costs one call for its run.
  Fixture g;
  const double y = 0.0;
  for (int i = 0; i < 4; ++i) g.sample->advance();
  g.cache->evaluateObjectives(&y, out.data(), nullptr, g.sample);  // realization 4 alone
  const auto from2 = g.cache->initialSampleIterator();
  from2->advance(), from2->advance();
  g.cache->evaluateObjectivesRepeated(&y, out.data(), offsets.data(), from2, 5, nullptr);
  EXPECT_EQ(g.fake->repeated, (std::vector<std::pair<int, int>>{{2, 2}, {5, 2}}));
  for (int j = 0; j < 5; ++j) EXPECT_EQ(out[3 * j], 2.0 + j) << j;
  const auto at5 = g.cache->initialSampleIterator();
  for (int i = 0; i < 5; ++i) at5->advance();
  g.cache->evaluateObjectives(&y, out.data(), nullptr, at5);
  EXPECT_EQ(g.fake->singles, 1);
  EXPECT_EQ(out[0], 5.0);
}

TEST(StochasticCache, BatchesSendTheirMissesInOneCall) {
  Fixture f;
  const double xs[3] = {0.0, 1.0, 2.0};
  double out[9] = {};
  const int32_t xOffsets[3] = {0, 1, 2}, outOffsets[3] = {0, 3, 6};
  f.cache->evaluateObjectives(&xs[1], out, nullptr, f.sample);
  f.cache->evaluateObjectivesBatch(xs, xOffsets, out, outOffsets, 3, nullptr, f.sample);
  EXPECT_EQ(f.fake->batches, std::vector<int>{2});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[3 * i], xs[i]);
  f.cache->evaluateObjectivesBatch(xs, xOffsets, out, outOffsets, 3, nullptr, f.sample);
  EXPECT_EQ(f.fake->batches.size(), 1u);
  EXPECT_EQ(f.position(), 0u);
}

TEST(StochasticCache, CheapOrForeignRequestsPassThrough) {
  Fixture f;
  const double x = 1.0;
  double out[3] = {};
  const int32_t cheapOnly[3] = {0, 1, 1};
  for (int i = 0; i < 2; ++i) f.cache->evaluateObjectives(&x, out, cheapOnly, f.sample);
  EXPECT_EQ(f.fake->singles, 2);
  EXPECT_EQ(f.fake->masks.back(), cheapOnly);
  const auto foreign = std::make_shared<StreamIterator>();
  for (int i = 0; i < 2; ++i) f.cache->evaluateObjectives(&x, out, nullptr, foreign);
  EXPECT_EQ(f.fake->singles, 4);
  // Nothing was stored: the designs are not offered.
  EXPECT_EQ(f.cache->defineInitialGuesses(nullptr, nullptr, nullptr), 0u);

  // No expensive objective at all: objective values are never stored.
  Fixture cheap(1, 1, {0}, {1});
  cheap.cache->evaluateObjectives(&x, out, nullptr, cheap.sample);
  cheap.cache->evaluateConstraints(&x, out, nullptr, cheap.sample);
  cheap.cache->evaluateObjectives(&x, out, nullptr, cheap.sample);
  EXPECT_EQ(cheap.fake->singles, 2);
  EXPECT_EQ(cheap.cache->defineInitialGuesses(nullptr, nullptr, nullptr), 0u);
}

TEST(StochasticCache, InitialDesignsNeedBothKindsAtOneRealization) {
  Fixture f;
  double out[3] = {};
  const double a = 1.0, b = 4.0;
  EXPECT_EQ(f.cache->defineInitialGuesses(nullptr, nullptr, nullptr), 0u);
  // Constraints only at a: a constraint-only entry is a miss for objectives.
  f.cache->evaluateConstraints(&a, out, nullptr, f.sample);
  EXPECT_EQ(f.cache->defineInitialGuesses(nullptr, nullptr, nullptr), 0u);
  f.cache->evaluateObjectives(&a, out, nullptr, f.sample);
  EXPECT_EQ(f.fake->singles, 1);
  // b: objectives at realization 0, constraints at realization 1 only.
  f.cache->evaluateObjectives(&b, out, nullptr, f.sample);
  f.sample->advance();
  f.cache->evaluateConstraints(&b, out, nullptr, f.sample);
  ASSERT_EQ(f.cache->defineInitialGuesses(nullptr, nullptr, nullptr), 1u);
  double guess = 0;
  EXPECT_EQ(f.cache->defineInitialGuesses(&guess, nullptr, nullptr), 1u);
  EXPECT_EQ(guess, 1.0);
  // The entry at a kept its constraints when the objectives completed it.
  const auto fresh = f.cache->initialSampleIterator();
  f.cache->evaluateConstraints(&a, out, nullptr, fresh);
  EXPECT_EQ(f.fake->constraintSingles, 2);
}

TEST(StochasticCache, FailuresAndUndefinedValues) {
  Fixture f;
  const double x = 1.0;
  double out[3] = {};
  // A NaN realization is returned, not stored: asking again calls the problem again.
  f.fake->nanAt = 0;
  f.cache->evaluateObjectives(&x, out, nullptr, f.sample);
  EXPECT_TRUE(std::isnan(out[0]));
  f.fake->nanAt = -1;
  f.cache->evaluateObjectives(&x, out, nullptr, f.sample);
  EXPECT_EQ(f.fake->singles, 2);
  EXPECT_EQ(out[0], 1.0);
  // A failing repeated evaluation leaves the iterator usable and unlocked, its inner
  // iterator back at the enumerated position.
  const auto s = f.cache->initialSampleIterator();
  s->advance();
  f.fake->failing = true;
  std::vector<double> many(15);
  std::vector<int32_t> offsets = {0, 3, 6, 9, 12};
  const double y = 7.0;
  EXPECT_THROW(f.cache->evaluateObjectives(&y, out, nullptr, s), std::runtime_error);
  f.fake->failing = false;
  f.cache->evaluateObjectives(&y, out, nullptr, s);
  EXPECT_EQ(out[0], 8.0);  // realization 1
  f.fake->failing = true;
  const auto r = f.cache->initialSampleIterator();
  EXPECT_THROW(f.cache->evaluateObjectivesRepeated(&y, many.data(), offsets.data(), r, 5, nullptr), std::runtime_error);
  f.fake->failing = false;
  // The first realization of the failed run was not stored; the next call repeats the run.
  const auto again = f.cache->initialSampleIterator();
  f.cache->evaluateObjectivesRepeated(&y, many.data(), offsets.data(), again, 5, nullptr);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(many[3 * j], 7.0 + j) << j;
}

}  // namespace
}  // namespace qx::opt
