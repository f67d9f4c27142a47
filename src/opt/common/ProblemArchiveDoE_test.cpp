// Tests of the DoE mode of the surrogate-based problem archive: what is stored where, what
// is delivered, and the capacity report.

#include "opt/common/CommonTestSupport.h"
#include "opt/common/Enumerations.h"
#include "opt/common/ProblemArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

// Exercises ProblemArchiveSBO in its DoE modes on a one-variable problem whose responses are
// handed in rather than computed. Designs enter through store, or as arrays offered to
// deliverResults, and come back through a progress sink that records the latest delivery by its x
// value. The tests compare that record with the expected designs, kinds and statuses, and also
// look at the archive sizes, the log, the diagnostics and the text dump. Within one archive the
// designs need distinct x values, because the record would merge equal ones.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One variable in [0, 1], one objective and one constraint c ≤ 0.
class UnitProblem : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 1; }
  void defineBounds(double* lower, double* upper) override {
    lower[0] = 0;
    upper[0] = 1;
  }
  int32_t constraintsCount() override { return 1; }
  void defineConstraintsBounds(double* lower, double* upper) override {
    // With so low a lower bound, the sign of c alone settles feasibility for the values used here:
    // c = 0 still holds, c = 0.5 is a violation of 0.5.
    lower[0] = -1e30;
    upper[0] = 0;
  }
  // Left empty because the tests pass the response values to store and deliverResults themselves.
  void evaluateObjectives(const double*, double*, const int32_t*, SampleIteratorPtr) override {}
};

// Holds copies of one design's responses; an empty vector means that the delivery carried no
// values for that group.
struct Delivered {
  int32_t kind;
  std::vector<double> f, c;
};

// Keeps the latest delivery as a map from x[0] to the design. Iteration therefore runs in
// ascending x whatever the order of delivery, and two designs with the same x would collapse into
// one entry and lower the size the tests check.
class DeliveryRecorder : public UserProgressInterface {
 public:
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef*) override {
    lastStatus = status;
    // Without this, designs from an earlier delivery would survive into the next one, since a test
    // may deliver several times to the same recorder.
    designs.clear();
    for (int32_t i = 0; i < count; ++i) {
      // A null values pointer becomes an empty vector, which is how a delivery without objectives
      // shows up. Copying lets the tests read the values after the callback has returned.
      const auto values = [](const DesignVectorRef& r) {
        return r.values ? std::vector<double>(r.values, r.values + r.size) : std::vector<double>();
      };
      designs[xs[i].values[0]] = {statuses[i].kind, values(fs[i]), values(cs[i])};
    }
  }
  bool watch(bool, bool) override { return true; }
  int32_t lastStatus = -100;
  std::map<double, Delivered> designs;
};

class RecordingDiagnostics : public DiagnosticSinkInterface {
 public:
  void addDiagnostic(EnumWrapper<DiagnosticSeverityEnum> severity, const std::string& text) override {
    records.emplace_back(int(severity.value()), text);
  }
  std::vector<std::pair<int, std::string>> records;
};

// The map merely views v's buffer, which dies with the call; the VectorXd return type forces a
// copy, so returning auto or the map itself would leave a dangling view.
Eigen::VectorXd vec(std::vector<double> v) {
  return Eigen::Map<const Eigen::VectorXd>(v.data(), Eigen::Index(v.size()));
}

// Exact comparison in which NaN matches NaN, as plain == on the vectors would fail on undefined
// responses. The size check comes first, so an empty vector differs from {NaN}.
bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  }
  return true;
}

// Builds a fresh archive on a new UnitProblem. A null progress is used by the tests that never
// deliver, and the logger matters just to the capacity test.
std::shared_ptr<ProblemArchiveSBO> doeArchive(std::shared_ptr<UserProgressInterface> progress,
                                              ProblemArchiveSBO::DoEModeEnum mode, LoggerPtr logger = nullptr) {
  return std::make_shared<ProblemArchiveSBO>(std::make_shared<UnitProblem>(), std::move(progress), mode, 0.0,
                                             OPTIMAL_SELECTION_EXTENDED, 0, std::move(logger), nullptr);
}

// Both modes must store alike: x = 0.3 lands in the undefined archive even when objectives are not
// delivered. The modes part at delivery, where 0.3 is UNDEFINED with its NaN objective but
// NOT_DOMINATED without it, because c = 0 satisfies the constraint.
TEST(ProblemArchiveDoE, StoresDefinedAndUndefinedDesignsApartAndDeliversThemAll) {
  for (const auto mode : {ProblemArchiveSBO::DOE_ALL_RESPONSES, ProblemArchiveSBO::DOE_NO_OBJECTIVES}) {
    SCOPED_TRACE(mode);
    const bool objectives = mode == ProblemArchiveSBO::DOE_ALL_RESPONSES;
    auto progress = std::make_shared<DeliveryRecorder>();
    auto archive = doeArchive(progress, mode);
    const Eigen::VectorXd none;
    EXPECT_TRUE(archive->store(vec({0.1}), vec({1}), none, vec({-1}), none, 0));    // feasible
    EXPECT_TRUE(archive->store(vec({0.2}), vec({2}), none, vec({3}), none, 0));     // infeasible
    EXPECT_TRUE(archive->store(vec({0.3}), vec({kNaN}), none, vec({0}), none, 0));  // undefined
    EXPECT_FALSE(archive->store(vec({1.5}), vec({0}), none, vec({0}), none, 0));    // outside the box
    EXPECT_EQ(archive->doeArchive()->size(), 2);
    EXPECT_EQ(archive->doeUndefinedArchive()->size(), 1);

    // An offered design outside the box is merged (only finiteness is tested); an offered
    // undefined design with vectors of the wrong sizes is delivered with NaN vectors.
    const double outside = 2, odd = 0.4, f = 5, c[] = {kNaN, 1};
    const DesignVectorRef xs[] = {{1, &outside, nullptr}, {1, &odd, nullptr}};
    const DesignVectorRef fs[] = {{1, &f, nullptr}, {0, nullptr, nullptr}};
    // c + 1 gives the design at 2 the single value 1, a violation. The design at 0.4 gets both
    // values although the problem has one constraint, and its objective reference above is empty.
    const DesignVectorRef cs[] = {{1, c + 1, nullptr}, {2, c, nullptr}};
    // Both offered statuses are identical, yet INFEASIBLE is expected for 2 and UNDEFINED for 0.4,
    // so the archive has to work out the kinds from the responses.
    const DesignStatus statuses[2] = {};
    archive->deliverResults(SUCCESS, 2, statuses, xs, fs, cs, xs, nullptr);
    EXPECT_EQ(progress->lastStatus, SUCCESS);
    EXPECT_EQ(archive->getStatus(), SUCCESS);
    // Three stored designs plus two offered ones; x = 1.5, refused by store, must not appear.
    ASSERT_EQ(progress->designs.size(), 5u);
    const auto objective = [&](double v) { return objectives ? std::vector<double>{v} : std::vector<double>(); };
    const std::map<double, Delivered> expected = {
        {0.1, {DesignStatus::NOT_DOMINATED, objective(1), {-1}}},
        {0.2, {DesignStatus::INFEASIBLE, objective(2), {3}}},
        // Without objectives the design's delivered responses are all defined.
        {0.3, {objectives ? DesignStatus::UNDEFINED : DesignStatus::NOT_DOMINATED, objective(kNaN), {0}}},
        {0.4, {DesignStatus::UNDEFINED, objective(kNaN), {kNaN}}},
        {2.0, {DesignStatus::INFEASIBLE, objective(5), {1}}},
    };
    for (const auto& e : expected) {
      SCOPED_TRACE(e.first);
      // A missing x would insert a blank entry here; its empty c then fails the comparison below,
      // as each expected design has one constraint value.
      const Delivered& got = progress->designs[e.first];
      EXPECT_EQ(got.kind, e.second.kind);
      EXPECT_TRUE(sameValues(got.f, e.second.f));
      EXPECT_TRUE(sameValues(got.c, e.second.c));
    }
  }
}

// An archive without designs does not count as infeasible, so the first delivery stays SUCCESS.
// Once the sole design has c = 2, the same call reports INFEASIBLE_PROBLEM, whereas the status -1
// is passed on unchanged.
TEST(ProblemArchiveDoE, OnlyInfeasibleDesignsTurnAFinalSuccessIntoAnInfeasibleProblem) {
  auto progress = std::make_shared<DeliveryRecorder>();
  auto archive = doeArchive(progress, ProblemArchiveSBO::DOE_ALL_RESPONSES);
  archive->deliverResults(SUCCESS, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(progress->lastStatus, SUCCESS);
  EXPECT_TRUE(progress->designs.empty());
  archive->store(vec({0.5}), vec({1}), Eigen::VectorXd(), vec({2}), Eigen::VectorXd(), 0);
  archive->deliverResults(SUCCESS, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(progress->lastStatus, INFEASIBLE_PROBLEM);
  archive->deliverResults(-1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(progress->lastStatus, -1);
  // An intermediate delivery keeps the status of the final one.
  EXPECT_EQ(archive->getStatus(), INFEASIBLE_PROBLEM);
}

// The run's initial designs, as the problem layer knows them.
class InitialDesigns : public ProblemLayerInterface {
 public:
  explicit InitialDesigns(std::vector<double> x) : x_(std::move(x)) {}
  void reportFinalStatus(int32_t) override {}
  bool isInitialDesign(const Eigen::VectorXd& x) override {
    // Exact comparison suffices because the test uses the same literal 0.9 here and in store; a
    // value reached by arithmetic could miss.
    return std::find(x_.begin(), x_.end(), x[0]) != x_.end();
  }

 private:
  std::vector<double> x_;
};

// Growing the limit shows the ranking: 2 gives the feasible pair, 3 adds 0.3, 4 adds 0.25, 5 adds
// 0.2 with its larger violation, and 6 adds 0.35. A limit of 0 means no limit. The initial design
// takes no place in the count, so limit 2 delivers three designs.
TEST(ProblemArchiveDoE, ADeliveredLimitKeepsTheFeasibleDesignsFirstAndTheInitialOnesBesides) {
  // Feasible 0.1 and 0.15; undefined with its constraint holding 0.3; infeasible 0.25
  // (violation 0.5) and 0.2 (violation 3); undefined and infeasible 0.35; the initial 0.9
  // (infeasible) is delivered whatever the limit.
  const std::vector<std::pair<int32_t, std::vector<double>>> cases = {
      {0, {0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.9}},
      {2, {0.1, 0.15, 0.9}},                        {3, {0.1, 0.15, 0.3, 0.9}},
      {4, {0.1, 0.15, 0.25, 0.3, 0.9}},             {5, {0.1, 0.15, 0.2, 0.25, 0.3, 0.9}},
      {6, {0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.9}}, {100, {0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.9}},
  };
  InitialDesigns oracle({0.9});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    auto progress = std::make_shared<DeliveryRecorder>();
    auto archive = doeArchive(progress, ProblemArchiveSBO::DOE_ALL_RESPONSES);
    archive->setDeliveredDesignsLimit(c.first);
    const Eigen::VectorXd none;
    // The storing order differs from the ranking: the first two stored designs are 0.2 and 0.35,
    // so an archive that merely cut its list at the limit would fail.
    archive->store(vec({0.2}), vec({1}), none, vec({3}), none, 0);
    archive->store(vec({0.35}), vec({kNaN}), none, vec({2}), none, 0);
    archive->store(vec({0.1}), vec({1}), none, vec({-1}), none, 0);
    archive->store(vec({0.25}), vec({1}), none, vec({0.5}), none, 0);
    archive->store(vec({0.9}), vec({1}), none, vec({5}), none, 0);
    archive->store(vec({0.3}), vec({kNaN}), none, vec({0}), none, 0);
    archive->store(vec({0.15}), vec({1}), none, vec({-0.5}), none, 0);
    archive->deliverResults(SUCCESS, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &oracle);
    std::vector<double> delivered;
    // The map yields ascending x, hence the sorted lists in cases; the order of delivery itself is
    // not tested.
    for (const auto& d : progress->designs) delivered.push_back(d.first);
    EXPECT_EQ(delivered, c.second);
    EXPECT_EQ(progress->lastStatus, SUCCESS);
    // A design keeps its status: the first kept design is feasible.
    EXPECT_EQ(progress->designs[0.1].kind, DesignStatus::NOT_DOMINATED);
    // Being exempt from the limit does not change the kind: with c = 5 the initial design is still
    // reported as infeasible.
    EXPECT_EQ(progress->designs[0.9].kind, DesignStatus::INFEASIBLE);
  }
}

TEST(ProblemArchiveDoE, DesignsBeyondTheCapacityAreReportedOnce) {
  auto logger = std::make_shared<Logger>(LoggingFacilityEnum::Adapters);
  auto appender = std::make_shared<testing::RecordingAppender>();
  logger->addAppender(appender);
  RecordingDiagnostics diagnostics;
  auto archive = doeArchive(nullptr, ProblemArchiveSBO::DOE_ALL_RESPONSES, logger);
  // The archive gets a raw pointer, so diagnostics is declared before the archive and outlives it.
  archive->setDiagnosticSink(&diagnostics);
  const Eigen::VectorXd none;
  const int32_t capacity = ProblemArchiveSBO::kDoECapacity;
  for (int32_t i = 0; i < capacity; ++i) {
    // The cast avoids integer division, which would make each x zero. The points run from 0 to
    // just below 1, all distinct and inside the box. ASSERT stops at the first refusal instead of
    // reporting thousands.
    ASSERT_TRUE(archive->store(vec({double(i) / capacity}), vec({1}), none, vec({-1}), none, 0));
  }
  EXPECT_EQ(archive->droppedDesigns(), 0);
  EXPECT_TRUE(appender->lines().empty());
  // Both points lie inside the box and differ from the stored ones, so the full archive is what
  // refuses them.
  EXPECT_FALSE(archive->store(vec({0.99999995}), vec({1}), none, vec({-1}), none, 0));
  EXPECT_FALSE(archive->store(vec({0.99999997}), vec({1}), none, vec({-1}), none, 0));
  // The undefined-response archive still has room.
  EXPECT_TRUE(archive->store(vec({0.99999999}), vec({kNaN}), none, vec({-1}), none, 0));
  // Two designs were dropped but one warning and one diagnostic are expected; the undefined design
  // stored above does not count as dropped.
  EXPECT_EQ(archive->droppedDesigns(), 2);
  ASSERT_EQ(appender->lines().size(), 1u);
  EXPECT_EQ(appender->lines()[0].first, LoggingLevelEnum::Warn);
  // The number is spelled out here while the loop uses kDoECapacity, so a change of capacity that
  // reaches the message has to be repeated in this text.
  EXPECT_NE(appender->lines()[0].second.find("DoE problem archive is full: designs beyond 100000 are not stored"),
            std::string::npos);
  ASSERT_EQ(diagnostics.records.size(), 1u);
  EXPECT_EQ(diagnostics.records[0].first, 1);
  EXPECT_EQ(archive->doeArchive()->size(), capacity);
}

TEST(ProblemArchiveDoE, DumpShowsBothArchives) {
  auto archive = doeArchive(nullptr, ProblemArchiveSBO::DOE_NO_OBJECTIVES);
  archive->store(vec({0.5}), vec({1}), Eigen::VectorXd(), vec({-1}), Eigen::VectorXd(), 0);
  std::ostringstream text;
  text << *archive;
  // Position 0 requires the dump to begin with this heading, not just contain it. The heading of
  // the undefined archive is expected even though that archive is empty.
  EXPECT_EQ(text.str().find("DoE problem archive volume 1\n"), 0u);
  EXPECT_NE(text.str().find("DoE problem NaN archive volume 0\n"), std::string::npos);
  EXPECT_EQ(text.str().find("f="), std::string::npos);  // objectives stripped
}

}  // namespace
}  // namespace opt
}  // namespace qx
