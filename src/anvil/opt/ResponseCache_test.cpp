#include "anvil/opt/ResponseCache.h"

#include <gtest/gtest.h>

#include "anvil/opt/Markers.h"
#include "toolbox/exception/Exception.h"

#include <cmath>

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

TEST(Markers, RecogniseTheirPatternsOnly) {
  EXPECT_TRUE(qxopt::isHoleMarker(qxopt::holeMarker()));
  EXPECT_FALSE(qxopt::isLibraryMarker(qxopt::holeMarker()));
  EXPECT_TRUE(qxopt::isLibraryMarker(qxopt::libraryMarker()));
  EXPECT_TRUE(qxopt::isLibraryMarker(-qxopt::libraryMarker()));
  EXPECT_FALSE(qxopt::isHoleMarker(qxopt::libraryMarker()));
}

}  // namespace
