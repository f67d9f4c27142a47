#include "anvil/opt/ResponseCache.h"

#include <gtest/gtest.h>

#include "anvil/opt/Markers.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

namespace qxopt = qv::k4core::qxopt;
using qxopt::details::ResponseCache;

namespace {

TEST(ResponseCache, CommitsFlaggedValuesThatWereObtained) {
  ResponseCache cache(2, 3, 1e-14);
  const double a[2] = {1.0, 2.0};
  {
    ResponseCache::Transaction t(cache, 1);
    auto& p = t.record(0);
    p.key = {1.0, 2.0};
    p.values = {5.0, qxopt::holeMarker(), 7.0};
    p.flags = {1, 1, 0};
  }
  ResponseCache::Record r;
  ASSERT_TRUE(cache.find(a, r));
  EXPECT_EQ(r.known, (std::vector<int16_t>{1, 0, 0}));
  EXPECT_EQ(r.values[0], 5.0);
  EXPECT_TRUE(qxopt::isHoleMarker(r.values[1]));
  // A later transaction adds to the record; a key within the tolerance finds it.
  {
    ResponseCache::Transaction t(cache, 0);
    // 2^-52 relative: within the 7 cleared bits of the key.
    const double near[2] = {1.0 + 2.220446049250313e-16, 2.0};
    auto& p = t.addRecord(near);
    p.values[2] = 9.0;
    p.flags[2] = 1;
  }
  ASSERT_TRUE(cache.find(a, r));
  EXPECT_EQ(r.known, (std::vector<int16_t>{1, 0, 1}));
  EXPECT_EQ(cache.size(), 1u);
  const double other[2] = {1.0, 2.001};
  EXPECT_FALSE(cache.find(other, r));
  const double withNaN[2] = {1.0, std::nan("")};
  EXPECT_FALSE(cache.find(withNaN, r));
  EXPECT_THROW(cache.find(nullptr, r), qv::toolbox::exception::NullPointerException);
}

TEST(ResponseCache, KeysAreScaledCoordinates) {
  ResponseCache cache(1, 1, 1e-14, {10.0});
  {
    ResponseCache::Transaction t(cache, 1);
    t.record(0).key = {5.0};
    t.record(0).values[0] = 1.0;
    t.record(0).flags[0] = 1;
  }
  const double same = 5.0, other = 5.5;
  ResponseCache::Record r;
  EXPECT_TRUE(cache.find(&same, r));
  EXPECT_FALSE(cache.find(&other, r));
}

// Neighbouring integers far from zero lie within the key tolerance: an exact coordinate
// keeps them apart, a tolerant one merges them.
TEST(ResponseCache, ExactCoordinatesKeepNeighbouringIntegersApart) {
  for (const bool exact : {false, true}) {
    ResponseCache cache(1, 1, 1e-14, {}, {exact});
    {
      ResponseCache::Transaction t(cache, 1);
      t.record(0).key = {1e15};
      t.record(0).values[0] = 1.0;
      t.record(0).flags[0] = 1;
    }
    const double same = 1e15, next = 1e15 + 1;
    ResponseCache::Record r;
    EXPECT_TRUE(cache.find(&same, r));
    EXPECT_EQ(cache.find(&next, r), !exact);
  }
}

TEST(ResponseCache, KeepsWhatATransactionCollectedWhenItEndsByAnException) {
  ResponseCache cache(1, 1, 1e-14);
  try {
    ResponseCache::Transaction t(cache, 1);
    t.record(0).values[0] = 3.0;
    t.record(0).flags[0] = 1;
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  const double key = 0.0;
  ResponseCache::Record r;
  ASSERT_TRUE(cache.find(&key, r));
  EXPECT_EQ(r.values[0], 3.0);
}

// Transactions reuse the storage of earlier ones (also around a nested one on the same
// thread): each opens with fresh records and commits only its own.
TEST(ResponseCache, LaterTransactionsStartFromFreshRecordsAndCommitOnlyTheirOwn) {
  ResponseCache cache(1, 2, 1e-14);
  const auto fill = [](ResponseCache::Transaction& t, std::size_t i, double key, double value) {
    t.record(i).key = {key};
    t.record(i).values[0] = value;
    t.record(i).flags[0] = 1;
  };
  {
    ResponseCache::Transaction t(cache, 3);
    for (std::size_t i = 0; i < 3; ++i) fill(t, i, double(i + 1), 10.0 * double(i + 1));
  }
  ASSERT_EQ(cache.size(), 3u);
  {
    ResponseCache::Transaction outer(cache, 2);
    for (std::size_t i = 0; i < 2; ++i) {
      const auto& p = outer.record(i);
      EXPECT_EQ(p.key, std::vector<double>{0.0});
      EXPECT_TRUE(qxopt::isHoleMarker(p.values[0]) && qxopt::isHoleMarker(p.values[1]));
      EXPECT_EQ(p.flags, (std::vector<int16_t>{0, 0}));
    }
    EXPECT_EQ(outer.size(), 2u);
    fill(outer, 0, 4.0, 40.0);  // record 1 stays unanswered
    {
      ResponseCache::Transaction inner(cache, 0);
      const double key = 5.0;
      auto& p = inner.addRecord(&key);
      EXPECT_EQ(inner.size(), 1u);
      p.values[1] = 50.0;
      p.flags[1] = 1;
    }
    const double added = 6.0;
    outer.addRecord(&added);  // a third record without answers
    EXPECT_EQ(outer.size(), 3u);
  }
  EXPECT_EQ(cache.size(), 5u);
  ResponseCache::Record r;
  for (const auto& [key, value, known] :
       {std::tuple{1.0, 10.0, 0}, std::tuple{4.0, 40.0, 0}, std::tuple{5.0, 50.0, 1}}) {
    ASSERT_TRUE(cache.find(&key, r)) << key;
    EXPECT_EQ(r.values[std::size_t(known)], value);
    EXPECT_EQ(r.known[std::size_t(known)], 1);
    EXPECT_EQ(r.known[std::size_t(1 - known)], 0);
  }
  const double unanswered = 6.0;
  EXPECT_FALSE(cache.find(&unanswered, r));
}

// Stores the value v for the one-coordinate key k in a transaction of its own.
void storeSingleResponse(ResponseCache& cache, double k, double v) {
  ResponseCache::Transaction t(cache, 0);
  auto& p = t.addRecord(&k);
  p.values[0] = v;
  p.flags[0] = 1;
}

TEST(ResponseCache, StaysWithinItsByteBudgetDroppingTheOldestRecordsFirst) {
  // Budgets in records: none fits, one, three, and more than the run stores.
  for (const std::uint64_t records : {0, 1, 3, 100}) {
    SCOPED_TRACE(records);
    const std::uint64_t perRecord = ResponseCache(1, 2, 1e-14).recordBytes();
    ResponseCache cache(1, 2, 1e-14, {}, {}, records * perRecord);
    const int stored = 10;
    for (int i = 0; i < stored; ++i) {
      storeSingleResponse(cache, double(i), 10.0 * i);
      EXPECT_LE(cache.storedBytes(), cache.maximalBytes());
      EXPECT_EQ(cache.storedBytes(), cache.size() * perRecord);
    }
    const std::size_t kept = std::size_t(std::min<std::uint64_t>(records, stored));
    EXPECT_EQ(cache.size(), kept);
    // The newest records stay, with their values; the older ones are gone.
    ResponseCache::Record r;
    for (int i = 0; i < stored; ++i) {
      const double k = double(i);
      const bool present = i >= stored - int(kept);
      ASSERT_EQ(cache.find(&k, r), present) << i;
      if (present) {
        EXPECT_EQ(r.values[0], 10.0 * i);
      }
    }
  }
}

TEST(ResponseCache, AddingToAStoredRecordTakesNoMoreBytesAndKeepsItsAge) {
  const std::uint64_t perRecord = ResponseCache(1, 2, 1e-14).recordBytes();
  ResponseCache cache(1, 2, 1e-14, {}, {}, 2 * perRecord);
  storeSingleResponse(cache, 1.0, 1.0);
  storeSingleResponse(cache, 2.0, 2.0);
  {
    // The second response of the oldest record: the record is not new, so nothing goes.
    const double k = 1.0;
    ResponseCache::Transaction t(cache, 0);
    auto& p = t.addRecord(&k);
    p.values[1] = 5.0;
    p.flags[1] = 1;
  }
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.storedBytes(), 2 * perRecord);
  ResponseCache::Record r;
  const double one = 1.0, two = 2.0, three = 3.0;
  ASSERT_TRUE(cache.find(&one, r));
  EXPECT_EQ(r.known, (std::vector<int16_t>{1, 1}));
  // A third point drops the record made first, although it was written to last.
  storeSingleResponse(cache, 3.0, 3.0);
  EXPECT_FALSE(cache.find(&one, r));
  EXPECT_TRUE(cache.find(&two, r));
  EXPECT_TRUE(cache.find(&three, r));
}

TEST(ResponseCache, KeepsWhatAPointAnsweredOutsideTheFiniteRangeWhateverTheBudgetDrops) {
  // Budgets of no record and of one: every point but the last is dropped, or all are.
  for (const std::uint64_t records : {0, 1}) {
    SCOPED_TRACE(records);
    const std::uint64_t perRecord = ResponseCache(2, 3, 1e-14).recordBytes();
    ResponseCache cache(2, 3, 1e-14, {}, {}, records * perRecord);
    struct Row {
      double key[2];
      double values[3];
    };
    const double nan = std::nan("");
    const Row rows[] = {
        {{1.0, 1.0}, {0.0, nan, 2.0}},                     // an undefined gradient entry
        {{2.0, 1.0}, {nan, 1.0, 1.0}},                     // a NaN objective
        {{3.0, 1.0}, {HUGE_VAL, -1e300, 4e38}},            // infinite, and beyond the float range
        {{4.0, 1.0}, {3.4028234663852886e38, -1.0, 0.0}},  // at its end: within it
        {{5.0, 1.0}, {1.0, 2.0, 3.0}},
    };
    for (const Row& row : rows) {
      ResponseCache::Transaction t(cache, 1);
      auto& p = t.record(0);
      p.key.assign(row.key, row.key + 2);
      p.values.assign(row.values, row.values + 3);
      p.flags = {1, 1, 1};
    }
    EXPECT_EQ(cache.size(), std::size_t(records));
    const auto noted = [&](const double* key) {
      std::vector<std::pair<std::uint32_t, double>> n = cache.note(key);
      return n;
    };
    const auto first = noted(rows[0].key);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first, 1u);
    EXPECT_TRUE(std::isnan(first[0].second));
    const auto second = noted(rows[1].key);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].first, 0u);
    const auto third = noted(rows[2].key);
    ASSERT_EQ(third.size(), 3u);
    EXPECT_EQ(third[0].second, HUGE_VAL);
    EXPECT_EQ(third[1].second, -1e300);
    EXPECT_EQ(third[2].second, 4e38);
    EXPECT_TRUE(noted(rows[3].key).empty());
    EXPECT_TRUE(noted(rows[4].key).empty());
    // A point never answered, and one beside a noted point, have no note.
    const double never[2] = {1.0, 2.0}, beside[2] = {1.0 + 1e-9, 1.0};
    EXPECT_TRUE(noted(never).empty());
    EXPECT_TRUE(noted(beside).empty());
    EXPECT_EQ(cache.notesCount(), 3u);
  }
}

TEST(Markers, RecogniseTheirPatternsOnly) {
  EXPECT_TRUE(qxopt::isHoleMarker(qxopt::holeMarker()));
  EXPECT_FALSE(qxopt::isLibraryMarker(qxopt::holeMarker()));
  EXPECT_TRUE(qxopt::isLibraryMarker(qxopt::libraryMarker()));
  EXPECT_TRUE(qxopt::isLibraryMarker(-qxopt::libraryMarker()));
  EXPECT_FALSE(qxopt::isHoleMarker(qxopt::libraryMarker()));
}

}  // namespace
