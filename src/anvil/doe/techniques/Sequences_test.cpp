#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "anvil/doe/techniques/HaltonFaure.h"
#include "anvil/doe/techniques/SobolDirections.h"
#include "anvil/doe/techniques/SobolDoe.h"
#include "anvil/doe/techniques/TechniqueTesting.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/numbers/Primes.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

using namespace testing;
namespace ex = qv::toolbox::exception;

TEST(Sobol, DirectionTableMatchesTheKnownDirectionIntegers) {
  const uint32_t* v = sobolDirections();
  const uint32_t m[4][6] = {{1, 1, 1, 1, 1, 1}, {1, 3, 5, 15, 17, 51}, {1, 3, 3, 9, 29, 23}, {1, 3, 1, 5, 31, 29}};
  for (unsigned j = 0; j < 4; ++j)
    for (unsigned c = 0; c < 6; ++c) EXPECT_EQ(v[c * kSobolDimensions + j], m[j][c] << (31 - c)) << j << " " << c;
  // Every direction integer is odd and below 2^(c+1): the low bits of the word are clear and
  // bit 31 - c is set.
  for (unsigned c = 0; c < kSobolBits; ++c)
    for (unsigned j = 0; j < kSobolDimensions; ++j) {
      const uint32_t w = v[c * kSobolDimensions + j];
      ASSERT_EQ(w & ((1u << (31 - c)) - 1), 0u);
      ASSERT_NE(w & (1u << (31 - c)), 0u);
    }
}

TEST(Sobol, FirstPointsOfTheStandardSequence) {
  EXPECT_EQ(column(generated<SobolDoe>({{0.0, 1.0}}, 8), 0),
            (std::vector<double>{0, 0.5, 0.75, 0.25, 0.375, 0.875, 0.625, 0.125}));
  EXPECT_EQ(generated<SobolDoe>({{0.0, 1.0}, {0.0, 1.0}}, 4),
            (PointRows{{0, 0}, {0.5, 0.5}, {0.75, 0.25}, {0.25, 0.75}}));
  EXPECT_EQ(column(generated<SobolDoe>({{0.0, 1.0}}, 3, {{"Sequential/skip", "1"}}), 0),
            (std::vector<double>{0.5, 0.75, 0.25}));
  EXPECT_EQ(column(generated<SobolDoe>({{0.0, 1.0}}, 4, {{"Sequential/leap", "1"}}), 0),
            (std::vector<double>{0, 0.75, 0.375, 0.625}));

  // The Gray-code point k is the XOR of the direction words of the set bits of k ^ (k >> 1),
  // computed here from the known direction integers of the first four dimensions.
  const uint32_t m[4][6] = {{1, 1, 1, 1, 1, 1}, {1, 3, 5, 15, 17, 51}, {1, 3, 3, 9, 29, 23}, {1, 3, 1, 5, 31, 29}};
  const PointRows points = generated<SobolDoe>({{0.0, 1.0}, {-1.0, 1.0}, {0.0, 8.0}, {2.0, 3.0}}, 64, {{"Seed", "1"}});
  const BoxDefinition box = {{0.0, 1.0}, {-1.0, 1.0}, {0.0, 8.0}, {2.0, 3.0}};
  for (uint32_t k = 0; k < 64; ++k) {
    const uint32_t g = k ^ (k >> 1);
    for (unsigned j = 0; j < 4; ++j) {
      uint32_t x = 0;
      for (unsigned c = 0; c < 6; ++c)
        if ((g >> c) & 1u) x ^= m[j][c] << (31 - c);
      const double u = x / 4294967296.0;
      EXPECT_EQ(points[k][j], (1 - u) * box[j].first + u * box[j].second) << k << " " << j;
    }
  }
  // The seed does not change the sequence.
  EXPECT_EQ(points, generated<SobolDoe>(box, 64, {{"Seed", "999"}}));
}

TEST(Sobol, LimitsOfTheDirectionTableAreRefused) {
  BoxDefinition wide(kSobolDimensions, {0.0, 1.0});
  EXPECT_EQ(generated<SobolDoe>(wide, 2).size(), 2u);
  wide.push_back({0.0, 1.0});
  EXPECT_THROW(generated<SobolDoe>(wide, 2), ex::WrongArgumentException);
  EXPECT_THROW(generated<SobolDoe>({{0.0, 1.0}}, 1, {{"Sequential/skip", "1073741824"}}), ex::WrongArgumentException);
  // A leap past the last index ends the sequence after the current point.
  auto t = configured<SobolDoe>({{0.0, 1.0}}, 0, {{"Sequential/leap", "1073741823"}});
  t->initialize();
  EXPECT_EQ(*t->nextPoint(), Point{0.0});
  EXPECT_THROW(t->nextPoint(), ex::WrongArgumentException);
}

TEST(Sequences, VariableKindsAndLevels) {
  // Wide integer ranges are rounded inside [ceil(lower), floor(upper)].
  const PointRows ints = generated<SobolDoe>({{0.5, 16777216.5}}, 4, {{"VariablesType", "[Integer]"}});
  EXPECT_EQ(column(ints, 0), (std::vector<double>{1, 8388609, 12582913, 4194305}));
  // A variable with one level always takes it.
  const PointRows level =
      generated<HaltonDoe>({{0.0, 1.0}, {0.0, 1.0}}, 2,
                           {{"VariablesType", "[Categorical, Continuous]"}, {"CategoricalVariables", "[0, [4]]"}});
  EXPECT_EQ(level, (PointRows{{4, 0.5}, {4, 0.25}}));

  struct Case {
    std::string technique, kinds, categories, message;
  };
  const Case cases[] = {
      {"SobolSeq", "[Integer]", "[]",
       "Technique `SobolSeq` only supports `Integer` variables if the range of the variable is greater than or "
       "equal to 8388608."},
      {"HaltonSeq", "[Continuous]", "[0, [1, 2]]",
       "Technique `HaltonSeq` does not support `Continuous` variables with a limited number of acceptable levels."},
      {"FaureSeq", "[Categorical]", "[0, [1, 2]]", "Technique `FaureSeq` does not support `Categorical` variables."},
  };
  for (const Case& c : cases) {
    const std::map<std::string, std::string> opts = {{"VariablesType", c.kinds},
                                                     {"CategoricalVariables", c.categories}};
    std::unique_ptr<SequentialTechnique> t;
    if (c.technique == "SobolSeq") t = configured<SobolDoe>({{0.0, 10.0}}, 2, opts);
    if (c.technique == "HaltonSeq") t = configured<HaltonDoe>({{0.0, 10.0}}, 2, opts);
    if (c.technique == "FaureSeq") t = configured<FaureDoe>({{0.0, 10.0}}, 2, opts);
    EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { t->generate(); }), c.message);
  }
}

TEST(Halton, RadicalInversesInPrimeBases) {
  EXPECT_EQ(column(generated<HaltonDoe>({{0.0, 1.0}}, 4), 0), (std::vector<double>{0.5, 0.25, 0.75, 0.125}));
  const PointRows two = generated<HaltonDoe>({{0.0, 1.0}, {0.0, 1.0}}, 3);
  EXPECT_EQ(two[0][0], 0.5);
  EXPECT_EQ(two[1][0], 0.25);
  EXPECT_EQ(two[2][0], 0.75);
  EXPECT_DOUBLE_EQ(two[0][1], 1.0 / 3);
  EXPECT_DOUBLE_EQ(two[1][1], 2.0 / 3);
  EXPECT_DOUBLE_EQ(two[2][1], 1.0 / 9);
  EXPECT_EQ(column(generated<HaltonDoe>({{0.0, 1.0}}, 1, {{"Sequential/skip", "2"}}), 0), (std::vector<double>{0.75}));
  EXPECT_EQ(column(generated<HaltonDoe>({{0.0, 1.0}}, 3, {{"Sequential/leap", "1"}}), 0),
            (std::vector<double>{0.5, 0.75, 0.625}));
  // A frozen first variable keeps its bound and consumes no prime.
  const PointRows frozen = generated<HaltonDoe>({{3.0, 3.0}, {0.0, 1.0}}, 2, {{"Seed", "5"}});
  EXPECT_EQ(frozen, (PointRows{{3.0, 0.5}, {3.0, 0.25}}));
  EXPECT_DOUBLE_EQ(radicalInverse(10, 3), 1.0 / 3 + 0.0 / 9 + 1.0 / 27);
}

TEST(Halton, BatchesOfEveryLengthAreRadicalInverses) {
  // Batches are generated several points at a time: every remainder of a length, with skip
  // and leap, and bases both inside and beyond the term table (the 98th prime, 521, has
  // too many terms for it) and beyond the groups of shared digits (the 173rd, 1031) give
  // the radical inverses of the walk's indices; 5000 points span blocks of rows and whole
  // groups of up to 1021 indices.
  const std::size_t d = 176;
  std::vector<uint32_t> bases;
  qv::toolbox::numbers::PrimesGenerator primes;
  for (std::size_t k = 0; k < d; ++k) bases.push_back(primes());
  ASSERT_EQ(bases[97], 521u);
  ASSERT_EQ(bases[171], 1021u);
  ASSERT_EQ(bases[172], 1031u);
  for (uint32_t count : {16u, 17u, 18u, 19u, 1003u, 5000u})
    for (const auto& step : std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}, {9, 2}}) {
      const PointRows points = generated<HaltonDoe>(
          BoxDefinition(d, {0.0, 1.0}), count,
          {{"Sequential/skip", std::to_string(step.first)}, {"Sequential/leap", std::to_string(step.second)}});
      ASSERT_EQ(points.size(), count);
      for (uint64_t i = 0; i < count; ++i)
        for (std::size_t k = 0; k < d; ++k)
          ASSERT_EQ(points[i][k], radicalInverse(step.first + 1 + i * (step.second + 1), bases[k]))
              << count << " " << i << " " << k;
    }
}

// Coordinate l of Faure point n from the digits of n through the generator matrix of
// entries C(e, m) l^(e - m) mod p, an independent route to the repeated transpose.
double faureByPowers(uint64_t n, unsigned l, uint64_t p) {
  std::vector<uint64_t> digits;
  for (; n; n /= p) digits.push_back(n % p);
  const auto choose = [](uint64_t a, uint64_t b) {
    double r = 1;
    for (uint64_t i = 0; i < b; ++i) r = r * double(a - i) / double(i + 1);
    return static_cast<uint64_t>(std::llround(r));
  };
  double sum = 0, power = 1;
  for (std::size_t m = 0; m < digits.size(); ++m) {
    uint64_t acc = 0;
    for (std::size_t e = m; e < digits.size(); ++e) {
      uint64_t lp = 1;
      for (std::size_t k = m; k < e; ++k) lp = lp * l % p;
      acc = (acc + choose(e, m) % p * lp % p * digits[e]) % p;
    }
    power *= double(p);
    sum += double(acc) / power;
  }
  return sum;
}

TEST(Faure, DigitsTurnedByThePascalMatrix) {
  EXPECT_EQ(generated<FaureDoe>({{0.0, 1.0}, {0.0, 1.0}}, 3), (PointRows{{0.5, 0.5}, {0.25, 0.75}, {0.75, 0.25}}));
  const PointRows three = generated<FaureDoe>(BoxDefinition(3, {0.0, 1.0}), 200);
  for (double c : three[0]) EXPECT_DOUBLE_EQ(c, 1.0 / 3);
  for (uint64_t i = 0; i < three.size(); ++i)
    for (unsigned l = 0; l < 3; ++l) EXPECT_DOUBLE_EQ(three[i][l], faureByPowers(i + 1, l, 3)) << i << " " << l;
  const PointRows four = generated<FaureDoe>(BoxDefinition(4, {0.0, 1.0}), 1);
  for (double c : four[0]) EXPECT_DOUBLE_EQ(c, 0.2);  // base 5
  const PointRows leaped = generated<FaureDoe>(BoxDefinition(3, {0.0, 1.0}), 3, {{"Sequential/leap", "1"}});
  EXPECT_EQ(leaped, (PointRows{three[0], three[2], three[4]}));
  // Base 2 carries 30 digits: the index 2^30 is refused rather than wrapped.
  auto t = configured<FaureDoe>({{0.0, 1.0}}, 0, {{"Sequential/skip", "1073741822"}});
  t->initialize();
  EXPECT_DOUBLE_EQ((*t->nextPoint())[0], radicalInverse(1073741823, 2));
  EXPECT_THROW(t->nextPoint(), ex::WrongArgumentException);
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
