#include "anvil/opt/ResponseCache.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include "anvil/opt/Markers.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>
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
  const auto fill = [&](ResponseCache& cache) {
    for (const Row& row : rows) {
      ResponseCache::Transaction t(cache, 1);
      auto& p = t.record(0);
      p.key.assign(row.key, row.key + 2);
      p.values.assign(row.values, row.values + 3);
      p.flags = {1, 1, 1};
    }
  };
  const std::uint64_t perRecord = ResponseCache(2, 3, 1e-14).recordBytes();
  ResponseCache unbounded(2, 3, 1e-14);
  fill(unbounded);
  const std::uint64_t notes = unbounded.notedBytes();
  EXPECT_EQ(unbounded.storedBytes(), 5 * perRecord + notes);
  // Budgets smaller than the notes, of the notes alone and of the notes and one record: every
  // point is dropped, or all but the last; the notes stay and count.
  for (const auto& [budget, records] : {std::pair{std::uint64_t(0), 0u}, std::pair{notes, 0u},
                                        std::pair{notes + perRecord, 1u}}) {
    SCOPED_TRACE(budget);
    ResponseCache cache(2, 3, 1e-14, {}, {}, budget);
    fill(cache);
    EXPECT_EQ(cache.size(), std::size_t(records));
    EXPECT_EQ(cache.notedBytes(), notes);
    EXPECT_EQ(cache.storedBytes(), records * perRecord + notes);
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

// A point of many variables with one objective, one constraint and a gradient entry per
// variable: its note keeps the objective's and the constraint's values outside the finite
// range and the first undefined gradient entry, whatever the number of variables, and costs
// noteBytes of it.
TEST(ResponseCache, ANoteKeepsTheFirstUndefinedGradientEntryOnly) {
  constexpr std::size_t n = 3000, m = 2 + n;
  const double nan = std::nan(""), inf = HUGE_VAL;
  using Note = ResponseCache::Note;
  // A commit at one of two points: the objective, the constraint, one value for all gradient
  // entries and other values for a few (by variable), and the point's note after it.
  struct Commit {
    int at;
    double f, c, all;
    std::vector<std::pair<std::size_t, double>> entries;
    Note note;
  };
  const std::vector<Commit> commits = {
      {0, 1.0, 1.0, nan, {}, {{2, nan}}},  // every gradient entry NaN
      {0, 1.0, 1.0, nan, {}, {{2, nan}}},  // once more
      {1, nan, -inf, 1.0, {{0, 1e39}, {5, -inf}, {7, nan}}, {{0, nan}, {1, -inf}, {7, -inf}}},
      {1, 2.0, -1e300, 1.0, {{2, nan}}, {{0, nan}, {1, -1e300}, {4, nan}}},  // an earlier entry
      {1, inf, 3.0, 1.0, {{n - 1, inf}}, {{0, inf}, {1, -1e300}, {4, nan}}},  // a later one
      {1, 1.0, 1.0, 4e38, {}, {{0, inf}, {1, -1e300}, {4, nan}}},  // beyond the range, finite
  };
  std::vector<double> point(n, 0.5);
  ResponseCache cache(n, m, 1e-14, {}, {}, std::numeric_limits<std::uint64_t>::max(), 2, n);
  for (std::size_t k = 0; k < commits.size(); ++k) {
    SCOPED_TRACE(k);
    const Commit& c = commits[k];
    point[0] = c.at == 0 ? 0.25 : 0.5;
    const std::uint64_t bytes = cache.notedBytes();
    {
      ResponseCache::Transaction t(cache, 0);
      auto& p = t.addRecord(point.data());
      p.values.assign(m, c.all);
      p.values[0] = c.f;
      p.values[1] = c.c;
      for (const auto& [variable, value] : c.entries) p.values[2 + variable] = value;
      p.flags.assign(m, 1);
    }
    if (k == 1) {
      EXPECT_EQ(cache.notedBytes(), bytes);
    }
    const Note note = cache.note(point.data());
    ASSERT_EQ(note.size(), c.note.size());
    for (std::size_t e = 0; e < note.size(); ++e) {
      EXPECT_EQ(note[e].first, c.note[e].first) << e;
      if (std::isnan(c.note[e].second)) {
        EXPECT_TRUE(std::isnan(note[e].second)) << e;
      } else {
        EXPECT_EQ(note[e].second, c.note[e].second) << e;
      }
    }
  }
  EXPECT_EQ(cache.notesCount(), 2u);
  point[0] = 0.25;
  const Note first = cache.note(point.data());
  point[0] = 0.5;
  const Note second = cache.note(point.data());
  EXPECT_EQ(cache.notedBytes(), ResponseCache::noteBytes(first) + ResponseCache::noteBytes(second));
  EXPECT_LE(cache.notedBytes(), 2 * ResponseCache::noteBytes(Note(8)));
  EXPECT_EQ(cache.storedBytes(), 2 * cache.recordBytes() + cache.notedBytes());
}

// Whether the allocator's statistics (mallinfo2) give the heap the process holds: not under a
// sanitizer, whose allocator keeps its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ANVIL_HEAP_READABLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ANVIL_HEAP_READABLE 0
#endif
#endif
#ifndef ANVIL_HEAP_READABLE
#define ANVIL_HEAP_READABLE 1
#endif

// Many points whose gradient entries all came back NaN, under a budget of a few records:
// the records and the notes the cache counts stay within it, and so does the heap the cache
// takes, beside the storage of one transaction. The notes took 16 bytes for every gradient
// entry of every point, outside the budget.
TEST(ResponseCache, NotesOfUndefinedGradientsStayWithinTheBudget) {
#if !ANVIL_HEAP_READABLE
  GTEST_SKIP() << "the sanitizer's allocator keeps the heap";
#else
  constexpr std::size_t n = 1000, m = 2 + n, points = 300;
  const std::uint64_t perRecord = ResponseCache(n, m, 1e-14).recordBytes();
  std::vector<double> point(n, 0.5), values(m, std::nan(""));
  values[0] = values[1] = 1.0;
  const auto heap = [] {
    const struct mallinfo2 info = mallinfo2();
    return std::uint64_t(info.uordblks) + std::uint64_t(info.hblkhd);
  };
  const std::uint64_t before = heap();
  std::uint64_t grown = 0;
  {
    ResponseCache cache(n, m, 1e-14, {}, {}, 4 * perRecord, 2, n);
    for (std::size_t k = 0; k < points; ++k) {
      point[0] = double(k);
      ResponseCache::Transaction t(cache, 0);
      auto& p = t.addRecord(point.data());
      std::copy(values.begin(), values.end(), p.values.begin());
      p.flags.assign(m, 1);
    }
    const std::uint64_t after = heap();
    grown = after > before ? after - before : 0;
    EXPECT_EQ(cache.notesCount(), points);
    EXPECT_LE(cache.storedBytes(), cache.maximalBytes());
    EXPECT_EQ(cache.storedBytes(), cache.size() * perRecord + cache.notedBytes());
    EXPECT_GE(cache.size(), 1u);
    // The oldest point's record is gone, its note stays.
    point[0] = 0.0;
    const ResponseCache::Note note = cache.note(point.data());
    ASSERT_FALSE(note.empty());
    EXPECT_EQ(note.size(), 1u);
    EXPECT_EQ(note[0].first, 2u);
    ResponseCache::Record r;
    EXPECT_FALSE(cache.find(point.data(), r));
  }
  // One transaction's records and the key of the last look-up, with the allocator's share.
  const std::uint64_t transaction = 2 * (8 * n + 10 * m) + 4096;
  EXPECT_LE(grown, 4 * perRecord + transaction);
#endif
}

TEST(Markers, RecogniseTheirPatternsOnly) {
  EXPECT_TRUE(qxopt::isHoleMarker(qxopt::holeMarker()));
  EXPECT_FALSE(qxopt::isLibraryMarker(qxopt::holeMarker()));
  EXPECT_TRUE(qxopt::isLibraryMarker(qxopt::libraryMarker()));
  EXPECT_TRUE(qxopt::isLibraryMarker(-qxopt::libraryMarker()));
  EXPECT_FALSE(qxopt::isHoleMarker(qxopt::libraryMarker()));
}

}  // namespace
