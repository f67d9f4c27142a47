// Iterative cross-validation over random subsets: the session protocol and its refusals,
// the partitions, the training and held-out parts, the pooled and per-session statistics,
// retained data, weights and noise variances, missing values, failing and probabilistic
// models.

#include "tarn/cv/IterativeCrossValidationSimple.h"

#include "tarn/cv/CrossValidationTestModels.h"
#include "tarn/statistics/StatisticsType.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <boost/random/mersenne_twister.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace st = qv::k4core::statistics;
using namespace qv::k4core::model;
using namespace qv::k4core::model::testing;

// NaN compares unequal to everything, itself included, so the tests below check for it with
// std::isnan rather than EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Turns the outcome of a call into a string, so one EXPECT_EQ checks both that E was thrown and
// what it says. A different exception or no exception gives a text in angle brackets, which shows
// up in the failure output instead of ending the test. An exception outside std::exception and E
// still escapes.
template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    // The E handler has to stand before the std::exception one, because handlers are tried in
    // order and an E that derives from std::exception would otherwise be reported as the wrong
    // type.
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  } catch (const std::exception& e) {
    return std::string("<other exception> ") + e.what();
  }
  return "<nothing thrown>";
}

// Expected when a setting or a second begin arrives while sessions are running. The message names
// the state the driver is in, not the one the call needs; kSessionState is the mirror case, for
// session calls made before the begin.
const std::string kInitializationState =
    "Initialization requested while iterative cross validation driver is in the 'training session' state";
const std::string kSessionState =
    "The training session requested while iterative cross validation driver is in the 'initialization' state";

// Lets the tests look at the per-session statistics.
class Observed : public IterativeCrossValidationSimple {
 public:
  using IterativeCrossValidationSimple::finalMode;
  using IterativeCrossValidationSimple::IterativeCrossValidationSimple;
  using IterativeCrossValidationSimple::sessionStatistics;
  using IterativeCrossValidationSimple::sessionWeights;
};

// The samples go through preprocessCreate first, so a mismatch in sizes is thrown there, before an
// object exists. A null s stands for no weights and no noise variances.
std::unique_ptr<Observed> validation(const la::Matrix& x, const la::Matrix& y, const SupplementaryData* s = nullptr) {
  return std::make_unique<Observed>(x, y, IterativeCrossValidationSimple::preprocessCreate(x, y, s));
}

// The result is a sequence of name and value pairs, hence the linear search. The pointer refers
// into r and is good only as long as r is neither changed nor destroyed; a missing name gives
// null.
const ValidationValue* find(const ValidationResult& r, const std::string& name) {
  for (const auto& e : r)
    if (e.first == name) return &e.second;
  return nullptr;
}

// Fetches the vector of one statistic, with one element per output component. A missing entry is
// recorded as a test failure without stopping the test, and std::get throws if the entry holds
// another type.
const la::Vector& componentwise(const ValidationResult& r, st::StatisticsType code) {
  const ValidationValue* v = find(r, CrossValidation::componentwiseEntryName(code));
  EXPECT_NE(v, nullptr) << st::getStatisticsName(code, false);
  // Static because the function returns a reference, which must outlive the call even when the
  // entry is missing.
  static const la::Vector none;
  return v ? std::get<la::Vector>(*v) : none;
}

// Runs every session with the models given per session (null skips it) and returns the
// result; outputs of the held-out points of each session go to heldOut (their value
// identifies a point: the training part of a session of s <= n - 2 points is its
// complement).
std::unique_ptr<ValidationResult> runSessions(IterativeCrossValidation& v,
                                              const std::function<const SomeFunction*(int)>& model,
                                              std::vector<std::set<double>>* heldOut = nullptr,
                                              const la::Matrix* all = nullptr) {
  // The order is fixed by the driver: begin, then the options and learning data of a session, then
  // finish for each session, and finalize last. Settings have to be made by the caller beforehand,
  // since they are refused once the begin has passed.
  v.beginValidation();
  opt::OptionsMap options;
  v.prepareTrainingOptions(options);
  int session = 0;
  bool more = true;
  while (more) {
    // The training part must be read before finishTrainingSession, which moves the driver on to
    // the next session.
    if (heldOut) {
      la::Matrix training;
      v.readLearningData(IterativeCrossValidation::LEARNING_OUTPUTS, training);
      std::set<double> out;
      // Starts from all outputs and erases those used for training; what remains was held out.
      // This works only if the outputs are distinct, since a set merges equal values.
      for (int64_t i = 0; i < all->rows; ++i) out.insert((*all)(i, 0));
      for (int64_t i = 0; i < training.rows; ++i) out.erase(training(i, 0));
      heldOut->push_back(out);
    }
    // False comes back with the last session, so the model function is called once per session
    // with 0, 1, 2 and so on.
    more = v.finishTrainingSession(model(session++));
  }
  std::unique_ptr<ValidationResult> result;
  v.finalizeValidation(result);
  return result;
}

// Walks one object through the whole cycle, from initialization to running sessions and back, and
// tries both groups of calls in each state.
TEST(IterativeCrossValidation, ProtocolStatesAndTheirRefusals) {
  const la::Matrix x = column(10, 1), y = column(10, 1);
  auto v = validation(x, y);
  la::Matrix out;
  opt::OptionsMap options;
  std::unique_ptr<ValidationResult> result;
  const std::vector<std::pair<const char*, std::function<void()>>> sessionCalls = {
      {"read", [&] { v->readLearningData(0, out); }},
      {"options", [&] { v->prepareTrainingOptions(options); }},
      {"finish", [&] { v->finishTrainingSession(nullptr); }},
      {"finalize", [&] { v->finalizeValidation(result); }}};
  const std::vector<std::pair<const char*, std::function<void()>>> settings = {
      {"seed", [&] { v->setRandomSeed(3); }},
      {"partitioning", [&] { v->setPartitioning(3, 3); }},
      {"retained", [&] { v->setRetainedData(2); }},
      {"mode", [&] { v->finalStatisticsMode(1); }},
      {"begin", [&] { v->beginValidation(); }}};
  for (const auto& [name, call] : sessionCalls)
    EXPECT_EQ(messageOf<ex::WrongUsageException>(call), kSessionState) << name;
  // The begin is passed over because it would change the state. The setPartitioning(3, 3) made in
  // this loop is also what lets the beginValidation below succeed, as a driver without a
  // partitioning refuses to begin.
  for (const auto& [name, call] : settings) {
    if (std::string(name) != "begin") {
      EXPECT_NO_THROW(call()) << name;
    }
  }
  v->beginValidation();
  // Here the begin takes part too: starting again in the middle of a run is refused like any
  // setting.
  for (const auto& [name, call] : settings)
    EXPECT_EQ(messageOf<ex::WrongUsageException>(call), kInitializationState) << name;
  v->setMissingValueMarker(kNaN);  // accepted in any state
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { v->validateMode(2); }),
            "Invalid or unsupported mode requested");
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { v->validateMode(-1); }),
            "Invalid or unsupported mode requested");
  // Learning data kinds.
  EXPECT_TRUE(v->readLearningData(0, out));
  // The matrix is refilled with 2 x 2 values each time, so the zero row count proves that the call
  // clears its output and does not just return false.
  for (const int empty : {2, 3, 6, 7}) {
    out = la::Matrix(2, 2);
    EXPECT_FALSE(v->readLearningData(empty, out)) << empty;
    EXPECT_EQ(out.rows, 0);
  }
  EXPECT_FALSE(v->readLearningData(IterativeCrossValidation::LEARNING_NOISE_VARIANCES, out));
  EXPECT_FALSE(v->readLearningData(IterativeCrossValidation::LEARNING_WEIGHTS, out));
  // Kinds 0 to 7 are known, so 8 and -1 are the nearest values outside the range.
  for (const int bad : {8, -1})
    EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { v->readLearningData(bad, out); }),
              "Invalid or unsupported learning data requested")
        << bad;
  // A null model completes a session without evaluating anything. With three sessions the call
  // returns true twice and then false, which ends the loop.
  while (v->finishTrainingSession(nullptr)) {
  }
  // Running out of sessions does not leave the session state: a further finish returns false
  // instead of throwing, and it takes finalizeValidation to return to initialization.
  EXPECT_FALSE(v->finishTrainingSession(nullptr));  // all sessions are done
  v->finalizeValidation(result);
  ASSERT_TRUE(result);
  // After the finalize the session calls are refused again with the message of the initialization
  // state, just as before the first begin.
  for (const auto& [name, call] : sessionCalls) {
    if (std::string(name) != "finalize") {
      EXPECT_EQ(messageOf<ex::WrongUsageException>(call), kSessionState) << name;
    }
  }
  for (const auto& [name, call] : settings) {
    if (std::string(name) != "begin") {
      EXPECT_NO_THROW(call()) << name;
    }
  }
  // The same object can run again without a new setPartitioning beyond the one repeated in the
  // loop above.
  EXPECT_NO_THROW(v->beginValidation());
}

TEST(IterativeCrossValidation, SettingsRefusals) {
  const la::Matrix x = column(10, 1), y = column(10, 1);
  auto v = validation(x, y);
  // With ten points, the subsets must lie in 1 to 10 and the sessions in 1 to the number of
  // subsets. The pair {0, 1} breaks two rules, as 1 session is also more than 0 subsets, and its
  // message shows that the range is checked first.
  const struct {
    unsigned subsets, sessions;
    const char* message;
  } partitions[] = {
      {5, 6,
       "The number of training sessions in cross validation is greater than the number of cross validation "
       "subsets: 6 > 5"},
      {11, 1, "The number of cross validation subsets 11 is out of valid range [1, 10]"},
      {0, 1, "The number of cross validation subsets 0 is out of valid range [1, 10]"},
      {3, 0, "Invalid number of training sessions in cross validation given: 0"},
  };
  // Refused values are not stored. Had the last pair, {3, 0}, left its 3 subsets behind, the begin
  // below could not complain about 0 subsets.
  for (const auto& p : partitions)
    EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { v->setPartitioning(p.subsets, p.sessions); }), p.message);
  // Never set: the begin refuses the partitioning.
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { v->beginValidation(); }),
            "The number of cross validation subsets 0 is out of valid range [1, 10]");
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { v->finalStatisticsMode(3); }),
            "Invalid or unsupported final statistics mode of calculation is given.");
  // A valid partitioning is needed to get past the begin, so that the same bad mode 3 can be tried
  // in the other state.
  v->setPartitioning(2, 2);
  v->beginValidation();
  // The state is checked before the value.
  EXPECT_EQ(messageOf<ex::WrongUsageException>([&] { v->finalStatisticsMode(3); }), kInitializationState);
}

TEST(IterativeCrossValidation, SampleAndModelChecks) {
  const la::Matrix x = column(4, 1), y = column(4, 1);
  // Each case breaks one agreement and leaves the rest in order. Noise variances need one row per
  // point and either a single column or as many columns as the outputs, so 2 columns for 3 outputs
  // are refused. Members left as {} count as not given.
  struct Case {
    la::Matrix outputs, noise;
    la::Vector weights;
    const char* message;
  } cases[] = {
      {column(3, 1),
       {},
       {},
       "Different number of points in the input and output parts of the learning sample given: "
       "4 != 3"},
      {y,
       la::Matrix(3, 1, 1.0),
       {},
       "Different number of points in the output part of the learning sample and "
       "output noise variances given: 4 != 3"},
      {la::Matrix(4, 3, 0.0),
       la::Matrix(4, 2, 1.0),
       {},
       "The output noise variance should be 1-dimensional or has the "
       "same dimensionality as output learning sample has: 2 != 3"},
      {y,
       {},
       la::Vector(5, 1.0),
       "The number of learning sample points weights differ from the number of learning "
       "sample points: 5 != 4"},
  };
  for (const Case& c : cases) {
    SupplementaryData s;
    s.outputNoiseVariance = c.noise;
    s.weights = c.weights;
    EXPECT_EQ(messageOf<ex::WrongArgumentException>(
                  [&] { IterativeCrossValidationSimple::preprocessCreate(x, c.outputs, &s); }),
              c.message);
  }
  // The sizes of the sample itself are compared even when there is no supplementary data.
  EXPECT_EQ(messageOf<ex::WrongArgumentException>(
                [&] { IterativeCrossValidationSimple::preprocessCreate(x, column(2, 1), nullptr); }),
            "Different number of points in the input and output parts of the learning sample given: 4 != 2");
  SupplementaryData fine;
  fine.weights = la::Vector(4, 2.0);
  fine.outputNoiseVariance = la::Matrix(4, 1, 0.5);
  const SupplementaryData prepared = IterativeCrossValidationSimple::preprocessCreate(x, y, &fine);
  // The data members are pointers, so this compares addresses: the prepared weights share the
  // caller's buffer and are not a copy.
  EXPECT_EQ(prepared.weights.data, fine.weights.data);

  auto v = validation(x, y);
  // The arguments are the input and output dimensions. Against a sample of one input and one
  // output, wide fails on its inputs, tall on its outputs, and right fits.
  const AffineModel wide(2, 1), tall(1, 2), right(1, 1);
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { v->validateApproximator(nullptr); }),
            "NULL pointer to approximator given");
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { v->validateApproximator(&wide); }),
            "Input dimensionality of the approximator given does not conform to the input sample dimensionality: "
            "2 != 1");
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { v->validateApproximator(&tall); }),
            "Output dimensionality of the approximator given does not conform to the output sample dimensionality: "
            "2 != 1");
  EXPECT_NO_THROW(v->validateApproximator(&right));
  // A marker asks the model for support of missing inputs, so the model accepted one line earlier
  // is now refused.
  v->setMissingValueMarker(-1);
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { v->validateApproximator(&right); }),
            "The approximation model given does not support \"sparse\" input mode.");
  // And a session with that model is refused before it is evaluated.
  v->setPartitioning(2, 2);
  v->beginValidation();
  EXPECT_THROW(v->finishTrainingSession(&right), ex::WrongArgumentException);
  // The model counts its evaluations; zero shows that the check came before any point was
  // predicted.
  EXPECT_EQ(right.calls, 0);
}

// Cells equal to the marker come back as NaN. The copy is made only when there is something to
// replace, which the tests see by comparing the data pointers.
TEST(IterativeCrossValidation, MissingValuesAreRebuiltInACopy) {
  la::Matrix x(3, 2, 1.0);
  x(0, 1) = -1;
  x(2, 0) = -1;
  auto v = validation(x, column(3, 1));
  EXPECT_EQ(v->reconstructMissingValues(x).data, x.data);  // no marker: shared
  v->setMissingValueMarker(-1);
  const la::Matrix rebuilt = v->reconstructMissingValues(x);
  EXPECT_NE(rebuilt.data, x.data);
  EXPECT_TRUE(std::isnan(rebuilt(0, 1)));
  EXPECT_TRUE(std::isnan(rebuilt(2, 0)));
  EXPECT_EQ(rebuilt(1, 1), 1.0);
  EXPECT_EQ(x(0, 1), -1.0);  // the caller's matrix is unchanged
  const la::Matrix clean(2, 2, 3.0);
  // A marker is set here, but no cell holds it, so the given buffer is handed back as it is.
  EXPECT_EQ(v->reconstructMissingValues(clean).data, clean.data);
  // An empty matrix passes without the column check that refuses the 2 x 3 matrix below.
  EXPECT_EQ(v->reconstructMissingValues(la::Matrix()).rows, 0);
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { v->reconstructMissingValues(la::Matrix(2, 3, 0.0)); }),
            "The test sample given does not conform to the input sample dimensionality: 3 != 2");
}

// The arguments are the two starting rows, the number of rows and the matrix. Rows 0 and 1 trade
// places with rows 3 and 4 while row 2 stays, giving 3, 4, 2, 0, 1.
TEST(IterativeCrossValidation, SwapRanges) {
  la::Matrix m(5, 2);
  // Both columns hold the row number, and the check reads column 1, so it would notice a swap that
  // moved only the first column.
  for (int64_t i = 0; i < 5; ++i) m(i, 0) = m(i, 1) = static_cast<double>(i);
  IterativeCrossValidationSimple::swapRanges(0, 3, 2, m);
  const double order[5] = {3, 4, 2, 0, 1};
  for (int64_t i = 0; i < 5; ++i) EXPECT_EQ(m(i, 1), order[i]);
  IterativeCrossValidationSimple::swapRanges(2, 2, 9, m);  // equal ranges: nothing, no check
  la::Matrix empty;
  // On an empty matrix nothing is done and the bounds are not checked, although nine rows are
  // asked for.
  IterativeCrossValidationSimple::swapRanges(0, 9, 9, empty);
  // A start of 4 and a length of 2 end at row 6 of 5. The second range [0, 2) is fine, so the
  // message must name the first; the next check turns this round with a negative second start.
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { IterativeCrossValidationSimple::swapRanges(4, 0, 2, m); }),
            "The first subset range [4, 6) is out of the 5-dimensional dataset bounds");
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { IterativeCrossValidationSimple::swapRanges(0, -1, 2, m); }),
            "The second subset range [-1, 1) is out of the 5-dimensional dataset bounds");
}

TEST(IterativeCrossValidation, SubsetsSessionsAndTrainingParts) {
  const la::Matrix x = column(10, 1), y = column(10, 1);
  auto v = validation(x, y);
  v->setRandomSeed(17);
  v->setPartitioning(3, 3);
  // Subset i takes the positions from bounds[i] up to, but not including, bounds[i + 1]. Ten
  // points in three subsets leave one over, which goes to the first: 4, 3 and 3.
  EXPECT_EQ(v->makeRandomPartition(3).bounds[1], 4);
  const auto bounds = v->makeRandomPartition(3).bounds;
  EXPECT_EQ(std::vector<int64_t>(bounds.data, bounds.data + 4), (std::vector<int64_t>{0, 4, 7, 10}));
  std::vector<std::set<double>> heldOut;
  v->setRetainedData(IterativeCrossValidation::RETAIN_POOL);
  auto r = runSessions(
      *v, [](int) { return nullptr; }, &heldOut, &y);
  ASSERT_EQ(heldOut.size(), 3u);
  EXPECT_EQ(heldOut[0].size(), 4u);
  EXPECT_EQ(heldOut[1].size(), 3u);
  EXPECT_EQ(heldOut[2].size(), 3u);
  // The sizes add up to 10 and the union also has 10 members, so no two sessions share a point.
  std::set<double> all;
  for (const auto& h : heldOut) all.insert(h.begin(), h.end());
  EXPECT_EQ(all.size(), 10u);  // every point held out exactly once
  // The pool keeps the reference outputs of all sessions even though each model was null.
  EXPECT_EQ(std::get<la::Matrix>(*find(*r, "Dataset:Validation Output")).rows, 10);

  // Two sessions of three subsets: seven points held out, the last subset only trains.
  v->setPartitioning(3, 2);
  // runSessions appends to the vector, so the sets of the previous run have to go first.
  heldOut.clear();
  const AffineModel model(1, 1);
  r = runSessions(
      *v, [&](int) { return &model; }, &heldOut, &y);
  EXPECT_EQ(heldOut.size(), 2u);
  EXPECT_EQ(std::get<la::Matrix>(*find(*r, "Dataset:Predicted Output")).rows, 7);
  EXPECT_EQ(componentwise(*r, st::Count)[0], 7);

  // One subset: everything held out, the training part the last two points.
  v->setPartitioning(1, 1);
  v->beginValidation();
  la::Matrix training, trainingInputs, weights;
  EXPECT_TRUE(v->readLearningData(IterativeCrossValidation::LEARNING_OUTPUTS, training));
  EXPECT_TRUE(v->readLearningData(IterativeCrossValidation::LEARNING_INPUTS, trainingInputs));
  // Holding out all ten points would leave nothing to train on, so two of them are used for
  // training as well; the count of 10 below shows that they are still evaluated.
  EXPECT_EQ(training.rows, 2);
  EXPECT_EQ(trainingInputs.rows, 2);
  // Inputs and outputs of this sample are equal, so a mismatch here would mean that the two
  // matrices were permuted differently.
  EXPECT_EQ(training(0, 0), trainingInputs(0, 0));  // rows of one point
  EXPECT_FALSE(v->finishTrainingSession(&model));
  v->finalizeValidation(r);
  EXPECT_EQ(componentwise(*r, st::Count)[0], 10);
}

// The held-out sets of every session, as sets of output values.
std::vector<std::set<double>> heldOutSets(const la::Matrix& x, const la::Matrix& y, unsigned seed, unsigned subsets) {
  // As many sessions as subsets, so each point is held out once. Comparing two results ignores the
  // order of points within a session but not the order of the sessions.
  auto v = validation(x, y);
  v->setRandomSeed(seed);
  v->setPartitioning(subsets, subsets);
  std::vector<std::set<double>> held;
  runSessions(
      *v, [](int) { return nullptr; }, &held, &y);
  return held;
}

TEST(IterativeCrossValidation, PartitionsFollowTheSeedAndTheSetOfPoints) {
  // Twenty points in two inputs, given in two orders (with a NaN input and equal inputs
  // told apart by their outputs).
  la::Matrix x(20, 2), y(20, 1);
  // The output is the index of the point, which makes it a unique label that survives any
  // reordering.
  for (int64_t i = 0; i < 20; ++i) {
    x(i, 0) = static_cast<double>((i * 7) % 5);
    x(i, 1) = i == 3 ? kNaN : static_cast<double>((i * 3) % 4);
    y(i, 0) = static_cast<double>(i);
  }
  la::Matrix xr(20, 2), yr(20, 1);
  // 11 and 20 have no common factor, so j takes each value from 0 to 19 once: row 0 receives point
  // 5, row 1 point 16. Inputs and outputs move together.
  for (int64_t i = 0; i < 20; ++i) {
    const int64_t j = (i * 11 + 5) % 20;
    xr(i, 0) = x(j, 0);
    xr(i, 1) = x(j, 1);
    yr(i, 0) = y(j, 0);
  }
  // The same seed gives the same sessions for both orders, so the split depends on the points and
  // not on how the caller happened to list them.
  const auto a = heldOutSets(x, y, 123, 4), b = heldOutSets(xr, yr, 123, 4);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, heldOutSets(x, y, 124, 4));
  // Seed 0 takes the clock: two runs some time apart differ.
  const auto c = heldOutSets(x, y, 0, 4);
  // The pause lets the clock advance, so that the second run gets another seed. Equal sets by pure
  // chance are out of the question in practice: 20 points split into four fives in about 12
  // billion ways.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_NE(c, heldOutSets(x, y, 0, 4));
}

TEST(IterativeCrossValidation, RandomPartitionOfAnOrderedSample) {
  // Points already in lexicographic order: the permutation is the shuffle of 0..n-1 by
  // the 32-bit Mersenne Twister of the seed, index j of step t the remainder of one
  // output by t + 1 (outputs in the incomplete top range drawn again).
  const int64_t n = 9;
  auto v = validation(column(n, 1), column(n, 2));
  v->setRandomSeed(2024);
  const auto p = v->makeRandomPartition(2);
  // The C++ standard fixes the output sequence of this generator for a given seed, so the expected
  // permutation can be computed here independently on any platform.
  std::mt19937 generator(2024);
  std::vector<int64_t> expected(n);
  for (int64_t i = 0; i < n; ++i) expected[std::size_t(i)] = i;
  for (int64_t t = 1; t < n; ++t) {
    // Step t picks one of the k = t + 1 positions 0 to t, so an element may also stay where it is.
    const uint64_t k = static_cast<uint64_t>(t) + 1, top = 0xFFFFFFFFull;
    uint64_t r;
    // Draws again where the remainder would favour small values. For k = 3, top / k is 1431655765
    // and r = 4294967295 alone is rejected; for k = 2, top % k equals k - 1, the range divides
    // evenly and each draw is accepted.
    do {
      r = generator();
    } while (!(r / k < top / k || top % k == k - 1));
    std::swap(expected[std::size_t(t)], expected[std::size_t(r % k)]);
  }
  EXPECT_EQ(std::vector<int64_t>(p.permutation.data, p.permutation.data + n), expected);
  // Nine points in two subsets: the extra one goes to the first, 5 and 4.
  EXPECT_EQ(std::vector<int64_t>(p.bounds.data, p.bounds.data + 3), (std::vector<int64_t>{0, 5, 9}));
}

TEST(IterativeCrossValidation, PooledStatisticsOfKnownResiduals) {
  // y = x on 0..9, every model predicts x + 0.5.
  const la::Matrix x = column(10, 1), y = column(10, 1);
  auto v = validation(x, y);
  v->setRandomSeed(5);
  v->setPartitioning(3, 3);
  const AffineModel model(1, 1, 0.5);
  const auto r = runSessions(*v, [&](int) { return &model; });
  // The squared deviations of 0 to 9 from their mean 4.5 add up to 82.5, and the divisor is n - 1
  // = 9, giving about 3.03. RRMS is then about 0.165 and R2 about 0.973.
  const double std9 = std::sqrt(82.5 / 9);  // the sample's standard deviation
  // All residuals are 0.5, so the root mean square, mean, maximum and median must agree.
  EXPECT_DOUBLE_EQ(componentwise(*r, st::RMS)[0], 0.5);
  EXPECT_DOUBLE_EQ(componentwise(*r, st::Mean)[0], 0.5);
  EXPECT_DOUBLE_EQ(componentwise(*r, st::Max)[0], 0.5);
  EXPECT_DOUBLE_EQ(componentwise(*r, st::Median)[0], 0.5);
  EXPECT_DOUBLE_EQ(componentwise(*r, st::RRMS)[0], 0.5 / std9);
  EXPECT_DOUBLE_EQ(componentwise(*r, st::R2)[0], 1 - (0.5 / std9) * (0.5 / std9));
  EXPECT_EQ(componentwise(*r, st::Count)[0], 10);
  for (const st::StatisticsType zero : {st::NaNCount, st::InfCount, st::FalseNaNPredictions, st::UnpredictedNaNCount})
    EXPECT_EQ(componentwise(*r, zero)[0], 0) << st::getStatisticsName(zero, false);
  // The model gives no class probabilities, so the entry is present but holds NaN.
  EXPECT_TRUE(std::isnan(componentwise(*r, st::LogLoss)[0]));
  // Only statistics: 14 componentwise entries, each with 3 aggregates.
  EXPECT_EQ(r->size(), 14u * 4u);
  // The order of the entries is part of the result, with RRMS at the front.
  EXPECT_EQ(r->front().first, "Componentwise:RRMS");
  EXPECT_EQ(find(*r, "Dataset:Validation Output"), nullptr);
}

TEST(IterativeCrossValidation, SessionModesCombineTheSessions) {
  // Sessions of 4, 3 and 3 points whose models miss by 1, 2 and 4.
  const la::Matrix x = column(10, 1), y = column(10, 1);
  // Pooled, the squares give (4 * 1 + 3 * 4 + 3 * 16) / 10 = 6.4. By session, the errors 1, 2, 4
  // weigh 4, 3, 3 with running sums 4, 7, 10: the median at 5 falls on 2, the upper quartile at
  // 7.5 on 4.
  AffineModel one(1, 1, 1.0), two(1, 1, 2.0), four(1, 1, 4.0);
  const SomeFunction* models[] = {&one, &two, &four};
  struct Case {
    int mode;
    double rms;
  } cases[] = {{IterativeCrossValidation::POOLED, std::sqrt(6.4)},
               {IterativeCrossValidation::SESSION_MEDIAN, 2.0},
               {IterativeCrossValidation::SESSION_UPPER_QUARTILE, 4.0}};
  for (const Case& c : cases) {
    auto v = validation(x, y);
    v->setRandomSeed(9);
    v->setPartitioning(3, 3);
    v->finalStatisticsMode(c.mode);
    const auto r = runSessions(*v, [&](int s) { return models[s]; });
    EXPECT_NEAR(componentwise(*r, st::RMS)[0], c.rms, 1e-14) << c.mode;
    if (c.mode != IterativeCrossValidation::POOLED) {
      // Each session weighs its number of points; its statistics fill its column.
      EXPECT_EQ(v->sessionWeights[0], 4);
      EXPECT_EQ(v->sessionWeights[2], 3);
      // There is one matrix per statistic, with output components as rows and sessions as columns;
      // 3 is the index of RMS and 8 that of Count.
      EXPECT_DOUBLE_EQ(v->sessionStatistics[3](0, 1), 2.0);  // RMS of session 1
      EXPECT_EQ(v->sessionStatistics[8](0, 0), 4.0);         // Count of session 0
    }
  }
}

TEST(IterativeCrossValidation, ANullModelLeavesNaNInItsColumn) {
  const la::Matrix x = column(10, 1), y = column(10, 1);
  AffineModel one(1, 1, 1.0), four(1, 1, 4.0);
  const SomeFunction* models[] = {&one, nullptr, &four};
  auto v = validation(x, y);
  v->setRandomSeed(9);
  v->setPartitioning(3, 3);
  v->finalStatisticsMode(IterativeCrossValidation::SESSION_MEDIAN);
  const auto r = runSessions(*v, [&](int s) { return models[s]; });
  // The skipped session is column 1, and NaN there keeps it distinct from a session with a real
  // zero.
  for (const la::Matrix& m : v->sessionStatistics) EXPECT_TRUE(std::isnan(m(0, 1)));
  // Weight 0 keeps the skipped session out of the median: of the total weight 7, the first session
  // holds 4, more than half, so its error 1 is the result.
  EXPECT_EQ(v->sessionWeights[1], 0);
  // The median of 1 (4 points) and 4 (3 points).
  EXPECT_DOUBLE_EQ(componentwise(*r, st::RMS)[0], 1.0);
}

TEST(IterativeCrossValidation, SessionModesIgnoreWeightsUnlessThePoolIsKept) {
  const la::Matrix x = column(10, 1), y = column(10, 1);
  SupplementaryData s;
  s.weights = la::Vector(10, 1.0);
  // Weights run from 2 to 4, so the four points of session 0 sum to at least 8. That cannot be
  // confused with the plain count of 4, which is what tells the two cases below apart.
  for (int64_t i = 0; i < 10; ++i) s.weights[i] = 2 + i % 3;
  const AffineModel model(1, 1, 0.5);
  for (const int retained : {0, static_cast<int>(IterativeCrossValidation::RETAIN_POOL)}) {
    auto v = validation(x, y, &s);
    v->setRandomSeed(2);
    v->setPartitioning(3, 3);
    v->finalStatisticsMode(IterativeCrossValidation::SESSION_MEDIAN);
    v->setRetainedData(retained);
    const auto r = runSessions(*v, [&](int) { return &model; });
    if (retained == 0) {
      EXPECT_EQ(v->sessionWeights[0], 4);  // the number of points
      EXPECT_EQ(find(*r, "Dataset:Points Weights"), nullptr);
    } else {
      EXPECT_GE(v->sessionWeights[0], 8);  // the sum of the weights
      EXPECT_NE(find(*r, "Dataset:Points Weights"), nullptr);
    }
  }
}

TEST(IterativeCrossValidation, WeightsAndNoiseVariancesInThePool) {
  // Residual 1 at even x, 3 at odd x; weights 1 at even, 3 at odd.
  const int64_t n = 8;
  la::Matrix x = column(n, 1), y(n, 1);
  // The model returns x itself, so the residual is exactly the amount subtracted here.
  for (int64_t i = 0; i < n; ++i) y(i, 0) = i - (i % 2 ? 3.0 : 1.0);
  const AffineModel model(1, 1);
  SupplementaryData weighted;
  weighted.weights = la::Vector(n);
  for (int64_t i = 0; i < n; ++i) weighted.weights[i] = i % 2 ? 3.0 : 1.0;
  auto v = validation(x, y, &weighted);
  v->setRandomSeed(4);
  v->setPartitioning(4, 4);
  v->setRetainedData(IterativeCrossValidation::RETAIN_POOL | IterativeCrossValidation::RETAIN_INPUTS);
  auto r = runSessions(*v, [&](int) { return &model; });
  // Weighted squares: 4 * 1 * 1 + 4 * 3 * 9 = 112 over a total weight of 16 gives 7, so the RMS is
  // about 2.65. Ignoring the weights would give the root of 5.
  EXPECT_DOUBLE_EQ(componentwise(*r, st::RMS)[0], std::sqrt((4 * 1.0 + 4 * 3 * 9.0) / 16));
  // w and in refer into r, so they must not be used after r is assigned again further down.
  const la::Vector& w = std::get<la::Vector>(*find(*r, "Dataset:Points Weights"));
  const la::Matrix& in = std::get<la::Matrix>(*find(*r, "Dataset:Validation Input"));
  ASSERT_EQ(w.size, n);
  // The pool is in shuffled order, so the weight is checked against the input in the same row, not
  // against the row number.
  for (int64_t i = 0; i < n; ++i) EXPECT_EQ(w[i], static_cast<int64_t>(in(i, 0)) % 2 ? 3.0 : 1.0);

  // Noise variances without weights: the pool weighs 1 / (1e-5 + variance), the result
  // carries no weights.
  SupplementaryData noisy;
  noisy.outputNoiseVariance = la::Matrix(n, 1);
  // Chosen so that 1 / (1e-5 + variance) is 3 at odd and 1 at even x. The pool then has the same
  // weights as above and must give the same RMS, up to rounding.
  for (int64_t i = 0; i < n; ++i) noisy.outputNoiseVariance(i, 0) = i % 2 ? 1.0 / 3 - 1e-5 : 1.0 - 1e-5;
  v = validation(x, y, &noisy);
  v->setRandomSeed(4);
  v->setPartitioning(4, 4);
  v->setRetainedData(IterativeCrossValidation::RETAIN_POOL);
  la::Matrix noise;
  v->beginValidation();
  EXPECT_TRUE(v->readLearningData(IterativeCrossValidation::LEARNING_NOISE_VARIANCES, noise));
  // Four subsets of eight points hold out two at a time, which leaves six rows for training.
  EXPECT_EQ(noise.rows, n - 2);
  // The begin above left the old object in the middle of a run, where settings are refused, so a
  // fresh one is set up for the full run.
  v = validation(x, y, &noisy);
  v->setRandomSeed(4);
  v->setPartitioning(4, 4);
  v->setRetainedData(IterativeCrossValidation::RETAIN_POOL);
  r = runSessions(*v, [&](int) { return &model; });
  EXPECT_NEAR(componentwise(*r, st::RMS)[0], std::sqrt((4 * 1.0 + 4 * 3 * 9.0) / 16), 1e-12);
  EXPECT_EQ(find(*r, "Dataset:Points Weights"), nullptr);
  EXPECT_NE(find(*r, "Dataset:Predicted Output"), nullptr);
}

TEST(IterativeCrossValidation, AFailingPointGivesNaNOnlyThere) {
  const la::Matrix x = column(10, 1), y = column(10, 1);
  AffineModel model(1, 1);
  // The model fails at the input value 6, and the other points of the same session must not be
  // affected.
  model.trap = 6;
  auto v = validation(x, y);
  v->setRandomSeed(1);
  v->setPartitioning(2, 2);
  v->setRetainedData(IterativeCrossValidation::RETAIN_POOL | IterativeCrossValidation::RETAIN_INPUTS);
  const auto r = runSessions(*v, [&](int) { return &model; });
  const la::Matrix& in = std::get<la::Matrix>(*find(*r, "Dataset:Validation Input"));
  const la::Matrix& predicted = std::get<la::Matrix>(*find(*r, "Dataset:Predicted Output"));
  // The inputs are retained for this check, because the row of the failing point depends on the
  // shuffle.
  for (int64_t i = 0; i < 10; ++i) EXPECT_EQ(std::isnan(predicted(i, 0)), in(i, 0) == 6) << in(i, 0);
  // A NaN prediction against a finite reference counts as false, and the point is left out of
  // Count, hence 9 of 10.
  EXPECT_EQ(componentwise(*r, st::FalseNaNPredictions)[0], 1);
  EXPECT_EQ(componentwise(*r, st::Count)[0], 9);
}

TEST(IterativeCrossValidation, ProbabilisticModelsAddTheirLogLoss) {
  // Labels 1 for x > 0: probabilities 0.8 of the true class at x > 0, 0.7 at x = 0.
  la::Matrix x = column(6, 1), y(6, 1, 1.0);
  // Point x = 0 is the sole member of class 0; the other five belong to class 1.
  y(0, 0) = 0;
  const TwoClassModel model;
  for (const int mode : {IterativeCrossValidation::POOLED, IterativeCrossValidation::SESSION_UPPER_QUARTILE}) {
    auto v = validation(x, y);
    v->setRandomSeed(3);
    v->setPartitioning(2, 2);
    v->finalStatisticsMode(mode);
    v->setRetainedData(IterativeCrossValidation::RETAIN_POOL);
    const auto r = runSessions(*v, [&](int) { return &model; });
    // The mean negative logarithm of the probability given to the true class: (5 * 0.2231 +
    // 0.3567) / 6, about 0.245.
    const double pooled = -(5 * std::log(0.8) + std::log(0.7)) / 6;
    if (mode == IterativeCrossValidation::POOLED) {
      EXPECT_NEAR(componentwise(*r, st::LogLoss)[0], pooled, 1e-12);
    } else {
      // By session, three points without x = 0 lose about 0.223 and the three with it about 0.268;
      // the test asks only for a finite value here.
      EXPECT_TRUE(std::isfinite(componentwise(*r, st::LogLoss)[0]));
    }
    const la::Matrix& p = std::get<la::Matrix>(*find(*r, "Dataset:Predicted Probabilities"));
    EXPECT_EQ(p.rows, 6);
    // One column for each of the two classes, and a row for each held-out point.
    EXPECT_EQ(p.cols, 2);
  }
}

TEST(IterativeCrossValidation, TrainingOptionsOfTheSessions) {
  auto v = validation(column(4, 1), column(4, 1));
  v->setPartitioning(2, 2);
  v->beginValidation();
  opt::OptionsMap options;
  // The key differs in case from the one read back below, and the value is a string. The driver
  // has to replace this entry with a boolean false; a second entry beside it would make the size 4
  // instead of 3.
  options["/hda/errorpredictors"] = opt::OptionValue(std::string("True"));
  options["Other"] = opt::OptionValue(3);
  v->prepareTrainingOptions(options);
  EXPECT_EQ(options.size(), 3u);
  EXPECT_EQ(std::get<bool>(options.at("/HDA/ErrorPredictors")), false);
  // This entry is added by the driver and accounts for the third option, next to the replaced one
  // and the unrelated one.
  EXPECT_EQ(std::get<bool>(options.at("//IterativeIV/SessionIsRunning")), true);
  EXPECT_EQ(v->auxiliaryQuery(), 0);
}

}  // namespace
