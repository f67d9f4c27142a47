// The reduction transform against closed forms: samples on known linear manifolds, a
// constant component, the Jacobians of a linear map, the refusals of an empty transform,
// and the stored record byte by byte.

#include "anvil/dr/transform/CBasicTrf.h"
#include "anvil/dr/transform/RestoreErrorTestSupport.h"
#include "core/ByteVectorFile.h"
#include "core/RawIO.h"
#include "core/StreamTestSupport.h"
#include "tarn/pca/BasicPca.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
using qv::k4core::DR::CBasicTrf;
using qv::k4core::DR::testing::blockwiseRestoreError;
using qv::toolbox::options::OptionsMap;
using vex::qx::testing::adopt;

class Recorder : public qv::k4core::qx::LoggerInterface {
 public:
  // Nonlinear training may log from pool threads.
  void log(int level, const std::string& text) override {
    std::lock_guard<std::mutex> hold(mutex);
    lines.push_back({level, text});
  }
  bool has(int level, const std::string& text) const {
    for (const auto& l : lines)
      if (l.first == level && l.second == text) return true;
    return false;
  }
  std::vector<std::pair<int, std::string>> lines;
  std::mutex mutex;
};

OptionsMap linearOnly() {
  OptionsMap o;
  o["QXDR/Technique"] = std::string("PCA");
  return o;
}

// 20 points of the plane x2 = x0 + x1.
la::Matrix plane() {
  la::Matrix s(20, 3);
  for (int i = 0; i < 20; ++i) {
    s(i, 0) = std::sin(0.7 * i) + 0.1 * i;
    s(i, 1) = std::cos(1.9 * i) - 0.05 * i;
    s(i, 2) = s(i, 0) + s(i, 1);
  }
  return s;
}

template <class E>
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other exception: ") + e.what();
  }
  return "no exception";
}

TEST(CBasicTrf, PlaneCompressesToTwoAndRestores) {
  const la::Matrix s = plane();
  for (const char* normalize : {"false", "true"}) {
    OptionsMap o = linearOnly();
    o["QXDR/Normalize"] = std::string(normalize);
    CBasicTrf trf;
    trf.buildByDim(s, nullptr, 2, o);
    EXPECT_EQ(trf.compressedSize(), 2);
    for (int64_t i = 0; i < s.rows; ++i) {
      double c[2], x[3];
      trf.Compress(s.rowPtr(i), 1, c, 1);
      trf.DeCompress(c, 1, x, 1);
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(x[j], s(i, j), 1e-12) << normalize << " row " << i;
    }
    EXPECT_LT(trf.CalcRestoreError(s), 1e-12);
  }
}

TEST(CBasicTrf, ConstantComponentRestoresToItsMean) {
  la::Matrix s(20, 4);
  const la::Matrix p = plane();
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 3; ++j) s(i, j) = p(i, j);
    s(i, 3) = 7.25;
  }
  Recorder log;
  CBasicTrf trf;
  trf.SetLogger(&log);
  trf.buildByDim(s, nullptr, 2, linearOnly());
  EXPECT_TRUE(log.has(2, "Effective input dimension is 3"));
  const double point[4] = {0.3, -1.0, 2.5, -100.0};
  double c[2], x[4];
  trf.Compress(point, 1, c, 1);
  trf.DeCompress(c, 1, x, 1);
  EXPECT_EQ(x[3], 7.25);
  double dc[2 * 4], dd[4 * 2];
  trf.gradCompress(point, 1, dc, 4, 0);
  trf.gradDecompress(c, 1, dd, 2, 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(dc[i * 4 + 3], 0.0);
    EXPECT_EQ(dd[3 * 2 + i], 0.0);
  }
  const la::IndexVector kept = trf.NonConstantComponents(1);
  ASSERT_EQ(kept.size, 3);
  EXPECT_EQ(kept[0], 1);
  EXPECT_EQ(kept[2], 3);
}

TEST(CBasicTrf, ExcludedMiddleComponentIsSkippedInTheIndexList) {
  la::Matrix s(10, 4);
  for (int i = 0; i < 10; ++i) {
    s(i, 0) = i;
    s(i, 1) = std::sin(i);
    s(i, 2) = -3;
    s(i, 3) = std::cos(2.0 * i);
  }
  CBasicTrf trf;
  trf.buildByDim(s, nullptr, 2, linearOnly());
  const la::IndexVector kept = trf.NonConstantComponents(1);
  ASSERT_EQ(kept.size, 3);
  EXPECT_EQ(kept[0], 1);
  EXPECT_EQ(kept[1], 2);
  EXPECT_EQ(kept[2], 4);
}

TEST(CBasicTrf, ByErrorFindsTheDimensionOfALinearManifold) {
  // 40 points of a 3-dimensional subspace of R^6 (known directions) plus a tiny offset.
  la::Matrix s(40, 6);
  for (int i = 0; i < 40; ++i) {
    const double a = std::sin(0.3 * i), b = std::cos(1.1 * i), c = 0.01 * i * i - 3;
    const double row[6] = {a + b, a - c, 2 * b, c, a + b + c, 1 - a};
    for (int j = 0; j < 6; ++j) s(i, j) = row[j];
  }
  CBasicTrf trf;
  trf.buildByErr(s, nullptr, 1e-9, linearOnly());
  EXPECT_EQ(trf.compressedSize(), 3);
  EXPECT_LT(trf.CalcRestoreError(s), 1e-9);
  trf.buildByErr(s, nullptr, 0.0, linearOnly());
  EXPECT_LE(trf.compressedSize(), 6);
}

TEST(CBasicTrf, JacobiansOfTheLinearMap) {
  const la::Matrix s = plane();
  OptionsMap o = linearOnly();
  o["QXDR/Normalize"] = std::string("true");
  CBasicTrf trf;
  trf.buildByDim(s, nullptr, 2, o);
  const double x0[3] = {0.2, 0.4, 0.6};
  double c0[2];
  trf.Compress(x0, 1, c0, 1);
  // Columns of the compression Jacobian: the change of the compact vector per unit input.
  double jc[2 * 3], jcT[3 * 2], jd[3 * 2], jdT[2 * 3];
  trf.gradCompress(x0, 1, jc, 3, 0);
  trf.gradCompress(x0, 1, jcT, 2, 1);
  trf.gradDecompress(c0, 1, jd, 2, 0);
  trf.gradDecompress(c0, 1, jdT, 3, 1);
  for (int j = 0; j < 3; ++j) {
    double x1[3] = {x0[0], x0[1], x0[2]}, c1[2];
    x1[j] += 1.0;
    trf.Compress(x1, 1, c1, 1);
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(jc[i * 3 + j], c1[i] - c0[i], 1e-12);
      EXPECT_EQ(jcT[j * 2 + i], jc[i * 3 + j]);
    }
  }
  for (int i = 0; i < 2; ++i) {
    double c1[2] = {c0[0], c0[1]}, xa[3], xb[3];
    c1[i] += 1.0;
    trf.DeCompress(c0, 1, xa, 1);
    trf.DeCompress(c1, 1, xb, 1);
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(jd[j * 2 + i], xb[j] - xa[j], 1e-12);
      EXPECT_EQ(jdT[i * 3 + j], jd[j * 2 + i]);
    }
  }
}

TEST(CBasicTrf, ProjectionBuildHasNoCompressionJacobian) {
  OptionsMap o = linearOnly();
  o["/QXDR/UseProjection"] = true;
  CBasicTrf trf;
  trf.buildByDim(plane(), nullptr, 2, o);
  const double x[3] = {1, 2, 3};
  double g[6];
  // No message of its own: the class's fixed text.
  EXPECT_EQ(failure<ex::NotImplementedException>([&] { trf.gradCompress(x, 1, g, 3, 0); }),
            std::string(ex::NotImplementedException().what()));
  EXPECT_NO_THROW(trf.gradDecompress(x, 1, g, 2, 0));
}

TEST(CBasicTrf, EmptyTransformRefusesEveryProcedure) {
  CBasicTrf trf, other;
  const double x[3] = {1, 2, 3};
  double y[6];
  std::vector<uint8_t> bytes;
  auto out = adopt(qv::toolbox::ByteVectorWriter::create(bytes));
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"Compress", [&] { trf.Compress(x, 1, y, 1); }},
      {"DeCompress", [&] { trf.DeCompress(x, 1, y, 1); }},
      {"gradCompress", [&] { trf.gradCompress(x, 1, y, 3, 0); }},
      {"gradDecompress", [&] { trf.gradDecompress(x, 1, y, 3, 0); }},
      {"Save", [&] { trf.Save(out.get()); }},
      {"clone", [&] { other.clone(trf); }},
  };
  for (const auto& c : cases) EXPECT_EQ(failure<ex::WrongUsageException>(c.second), "Invalid DR procedure") << c.first;
  EXPECT_TRUE(bytes.empty());
}

TEST(CBasicTrf, BuildRefusals) {
  CBasicTrf trf;
  const la::Matrix s = plane();
  const double badWeights[3] = {1, -0.5, 1};
  EXPECT_EQ(failure<ex::WrongArgumentException>([&] { trf.buildByDim(s, nullptr, 0, linearOnly()); }),
            "Invalid compressed size is given: 0.");
  EXPECT_EQ(failure<ex::WrongArgumentException>([&] { trf.buildByDim(s, badWeights, 2, linearOnly()); }),
            "Invalid weight[1] = -0.5");
  EXPECT_EQ(failure<ex::WrongArgumentException>([&] { trf.buildByErr(s, nullptr, std::nan(""), linearOnly()); }),
            "Invalid error value nan");
  la::Matrix constant(5, 2, 1.0);
  EXPECT_EQ(failure<ex::WrongDataException>([&] { trf.buildByDim(constant, nullptr, 1, linearOnly()); }),
            "Effective dimensionality of input data is zero!");
  la::Matrix one(5, 2, 1.0);
  for (int i = 0; i < 5; ++i) one(i, 0) = i;
  EXPECT_EQ(failure<ex::WrongDataException>([&] { trf.buildByErr(one, nullptr, 0.1, linearOnly()); }),
            "All columns except one of data sample matrix contain only constant values. ErrorBased DR procedure "
            "will not be constructed");
  EXPECT_EQ(trf.flags(), 0);
  trf.buildByDim(s, nullptr, 2, linearOnly());
  const la::Matrix narrow(4, 2, 0.0);
  EXPECT_EQ(failure<ex::WrongArgumentException>([&] { trf.CalcRestoreError(narrow); }),
            "Invalid dimension of vectors 2 (3 expected)");
}

// The statistics of a column times 2^k are those of the column times 2^k, bit for bit, at
// every k, also where the squares of the values lie far outside the doubles and where the
// values themselves are below the normal numbers.
TEST(CBasicTrf, ColumnStatisticsScaleWithTheValues) {
  // Columns 1, 2, 3, 4 (mean 2.5, deviation sqrt(5 / 3)) and -6, -2, 0, 8 (mean 0,
  // deviation sqrt(104 / 3)).
  const double column[2][4] = {{1, 2, 3, 4}, {-6, -2, 0, 8}};
  const double mean[2] = {2.5, 0}, deviation[2] = {std::sqrt(5.0 / 3.0), std::sqrt(104.0 / 3.0)};
  for (int k : {0, -540, -1000, -1070, 540, 1000}) {
    la::Matrix m(4, 2);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 2; ++j) m(i, j) = std::ldexp(column[j][i], k);
    la::Vector mu, sigma;
    qv::k4core::DR::columnStatistics(m, mu, sigma);
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(mu[j], std::ldexp(mean[j], k)) << "2^" << k << ", column " << j;
      EXPECT_EQ(sigma[j], std::ldexp(deviation[j], k)) << "2^" << k << ", column " << j;
    }
  }
}

// Spreads the principal components cannot be computed from: a varying component whose
// deviation is not a normal number, and without normalization a sample whose squared
// deviations all fall below the normal numbers. Both are refused with their reason and
// leave the transform empty.
TEST(CBasicTrf, SpreadsBelowTheNormalNumbersAreRefused) {
  const OptionsMap plain = linearOnly();
  OptionsMap normalized = plain;
  normalized["QXDR/Normalize"] = std::string("true");
  la::Matrix subnormal = plane(), tiny = plane();
  for (int i = 0; i < subnormal.rows; ++i) {
    subnormal(i, 1) = 1e-310 * (1 + 0.5 * subnormal(i, 1));
    for (int j = 0; j < 3; ++j) tiny(i, j) *= 1e-160;
  }
  const struct {
    const la::Matrix& sample;
    const OptionsMap& options;
    const char* reason;
  } table[] = {
      {subnormal, normalized, "The spread of component 1 (0-based) of the sample, standard deviation "},
      {subnormal, plain, "The spread of component 1 (0-based) of the sample, standard deviation "},
      {tiny, plain, "The spread of the sample, largest standard deviation "},
  };
  for (const auto& row : table) {
    CBasicTrf trf;
    trf.buildByDim(plane(), nullptr, 2, linearOnly());
    const std::string what =
        failure<ex::WrongDataException>([&] { trf.buildByDim(row.sample, nullptr, 2, row.options); });
    EXPECT_EQ(what.rfind(row.reason, 0), 0u) << what;
    EXPECT_EQ(trf.flags(), 0);
  }
  // Normalized, the same tiny sample is the plane.
  CBasicTrf trf;
  trf.buildByDim(tiny, nullptr, 2, normalized);
  double c[2], r[3];
  trf.Compress(tiny.rowPtr(3), 1, c, 1);
  trf.DeCompress(c, 1, r, 1);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(r[j] / 1e-160, tiny(3, j) / 1e-160, 1e-12);
}

TEST(CBasicTrf, ZeroWeightExcludesAComponent) {
  const la::Matrix s = plane();
  const double weights[3] = {1, 0, 1};
  CBasicTrf trf;
  trf.buildByDim(s, weights, 2, linearOnly());
  const double x[3] = {5, 6, 7};
  double c[2], r[3];
  trf.Compress(x, 1, c, 1);
  trf.DeCompress(c, 1, r, 1);
  EXPECT_EQ(r[1], trf.mean()[1]);
}

// Points of the curved surface (u, v, u^2, uv, v^2 / 2) over [-1, 1]^2.
la::Matrix surface(int count, int seed) {
  la::Matrix s(count, 5);
  for (int i = 0; i < count; ++i) {
    const double u = std::sin(1.3 * (i + seed) + 0.2), v = std::cos(2.9 * (i + seed) + 0.7 * seed);
    s(i, 0) = u;
    s(i, 1) = v;
    s(i, 2) = u * u;
    s(i, 3) = u * v;
    s(i, 4) = 0.5 * v * v;
  }
  return s;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::vector<uint8_t> saved(const CBasicTrf& trf);

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The batches and the restore error against the one-point calls, bit for bit: plain and
// normalized transforms, a constant component, a zero weight and nonlinear components; the
// points a column apart in a wider array, and the restore error as its definition has it
// (rows of 256, each row's deviations in order into one norm per block, the blocks in
// order), over a sample that is not a whole number of blocks.
TEST(CBasicTrf, BatchesAndTheRestoreErrorHaveTheBitsOfOnePointCalls) {
  struct Case {
    const char* technique;
    const char* normalize;
    bool weighted;
    bool constant;
    long k;
  } cases[] = {{"PCA", "false", false, false, 2},
               {"PCA", "true", false, true, 2},
               {"PCA", "false", true, true, 3},
               {"NLPCA", "true", false, false, 2},
               {"NLPCA", "false", false, true, 1}};
  for (const Case& c : cases) {
    la::Matrix sample = surface(600, 3);
    if (c.constant)
      for (int64_t i = 0; i < sample.rows; ++i) sample(i, 1) = 2.5;
    const double weights[5] = {1, 2, 0, 0.5, 1};
    OptionsMap o;
    o["QXDR/Technique"] = std::string(c.technique);
    o["QXDR/Normalize"] = std::string(c.normalize);
    CBasicTrf trf;
    trf.buildByDim(sample, c.weighted ? weights : nullptr, c.k, o);
    const std::string what = std::string(c.technique) + " normalize " + c.normalize + " weighted " +
                             std::to_string(c.weighted) + " constant " + std::to_string(c.constant) + " models " +
                             std::to_string(trf.models().size());
    const int64_t count = 70, d = 5, k = trf.compressedSize();
    // Two layouts: point p at column p of a 6 x count array (point stride 1, component
    // stride count) with its coordinates two apart, and at row p of it (point stride 6,
    // component stride 1) with contiguous coordinates.
    for (const bool rows : {false, true}) {
      const uint64_t point = rows ? 6 : 1, inc = rows ? 1 : count, yInc = rows ? 1 : 2, yPoint = rows ? k : 2 * k;
      std::vector<double> points(static_cast<std::size_t>(6 * count));
      for (int64_t p = 0; p < count; ++p)
        for (int64_t j = 0; j < d; ++j) points[p * point + j * inc] = sample((p * 7) % sample.rows, j) + 0.01 * p;
      std::vector<double> y(static_cast<std::size_t>(count * 2 * k), 9.0), x(points.size(), 9.0);
      trf.CompressBatch(count, points.data(), point, inc, y.data(), yPoint, yInc);
      trf.DeCompressBatch(count, y.data(), yPoint, yInc, x.data(), point, inc);
      for (int64_t p = 0; p < count; ++p) {
        std::vector<double> y1(static_cast<std::size_t>(k)), x1(static_cast<std::size_t>(d));
        trf.Compress(points.data() + p * point, inc, y1.data(), 1);
        trf.DeCompress(y1.data(), 1, x1.data(), 1);
        for (int64_t j = 0; j < k; ++j)
          EXPECT_TRUE(sameBits(y[p * yPoint + j * yInc], y1[std::size_t(j)])) << what << " rows " << rows;
        if (!rows) {
          EXPECT_EQ(y[std::size_t(p * yPoint + 1)], 9.0) << what;
        }
        for (int64_t j = 0; j < d; ++j)
          EXPECT_TRUE(sameBits(x[p * point + j * inc], x1[std::size_t(j)])) << what << " rows " << rows;
      }
    }
    EXPECT_TRUE(sameBits(trf.CalcRestoreError(sample), blockwiseRestoreError(trf, sample))) << what;
  }
}

TEST(CBasicTrf, NonlinearComponentsRestoreACurvedSurfaceBetterThanPrincipalComponents) {
  const la::Matrix train = surface(100, 0), check = surface(200, 1000);
  CBasicTrf pca;
  pca.buildByDim(train, nullptr, 2, linearOnly());
  const double linear = pca.CalcRestoreError(check);

  Recorder log;
  CBasicTrf nl;
  nl.SetLogger(&log);
  nl.buildByDim(train, nullptr, 2, OptionsMap());
  EXPECT_EQ(nl.compressedSize(), 2);
  ASSERT_FALSE(nl.models().empty());
  EXPECT_TRUE(nl.flags() & CBasicTrf::HasModels);
  const double nonlinear = nl.CalcRestoreError(check);
  EXPECT_LT(nonlinear, 0.5 * linear) << "linear " << linear;
  EXPECT_TRUE(log.has(1, "  [preprocess] 60 points were selected for training nonlinear components."));
  EXPECT_TRUE(log.has(1, "  [preprocess] 40 points were selected to test nonlinear components."));
  bool accepted = false, driverLine = false;
  for (const auto& l : log.lines) {
    accepted = accepted ||
               (startsWith(l.second, "Lin(2)+NonLin(1) error ") && l.second.find(" ACCEPTED") != std::string::npos);
    driverLine = driverLine || startsWith(l.second, "  [NonLin #1] ");
  }
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(driverLine);

  // The same sample and options give the same transform, and its record restores it.
  CBasicTrf again;
  again.buildByDim(train, nullptr, 2, OptionsMap());
  const std::vector<uint8_t> bytes = saved(nl);
  EXPECT_EQ(saved(again), bytes);
  CBasicTrf loaded;
  auto in = adopt(qv::toolbox::ByteVectorReader::create(bytes));
  loaded.Load(in.get(), false);
  EXPECT_EQ(loaded.CalcRestoreError(check), nonlinear);
}

// count points t (1, 0.5, -0.3) with t uniform on [-1, 1], or, on a curve, (t, 0.6 t^2, 0.3 t^3),
// each entry plus uniform noise of half-width noise; the same for a seed on every platform.
la::Matrix seededPoints(int count, unsigned seed, bool curve, double noise) {
  std::mt19937_64 random(seed);
  const auto uniform = [&random] { return 2.0 * double(random() >> 11) * 0x1.0p-53 - 1.0; };
  la::Matrix s(count, 3);
  for (int i = 0; i < count; ++i) {
    const double t = uniform();
    const double exact[3] = {t, curve ? 0.6 * t * t : 0.5 * t, curve ? 0.3 * t * t * t : -0.3 * t};
    for (int j = 0; j < 3; ++j) s(i, j) = exact[j] + noise * uniform();
  }
  return s;
}

// RMS over every entry of check minus its reconstruction from one principal component of
// train: the line through the mean of train along the leading eigenvector of its covariance,
// found by power iteration on the 3 x 3 matrix.
double onePrincipalComponentError(const la::Matrix& train, const la::Matrix& check) {
  double mean[3] = {0, 0, 0}, c[3][3] = {{0}};
  for (int64_t i = 0; i < train.rows; ++i)
    for (int j = 0; j < 3; ++j) mean[j] += train(i, j) / double(train.rows);
  for (int64_t i = 0; i < train.rows; ++i)
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) c[a][b] += (train(i, a) - mean[a]) * (train(i, b) - mean[b]);
  double v[3] = {1, 1, 1};
  for (int iteration = 0; iteration < 500; ++iteration) {
    double w[3] = {0, 0, 0}, norm = 0;
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) w[a] += c[a][b] * v[b];
      norm += w[a] * w[a];
    }
    for (int a = 0; a < 3; ++a) v[a] = w[a] / std::sqrt(norm);
  }
  double sum = 0;
  for (int64_t i = 0; i < check.rows; ++i) {
    double t = 0;
    for (int j = 0; j < 3; ++j) t += (check(i, j) - mean[j]) * v[j];
    for (int j = 0; j < 3; ++j) {
      const double d = check(i, j) - mean[j] - t * v[j];
      sum += d * d;
    }
  }
  return std::sqrt(sum / double(3 * check.rows));
}

TEST(CBasicTrf, NonlinearComponentsOfNoiseAreRejectedOnNewPoints) {
  // Points near a line, one component: beyond the first principal coordinate there is only
  // noise, so a model of the second one fits its training points and restores new ones worse.
  // With 8 or 9 points nothing is held out; with 22 and 25 points 8 and 10 are, and on them
  // the models gain a little, by no more than chance allows.
  const la::Matrix check = seededPoints(400, 999, false, 0.1);
  const struct {
    int count;
    unsigned seed;
  } cases[] = {{8, 8}, {9, 4}, {22, 1}, {25, 1}};
  for (const auto& c : cases) {
    const la::Matrix train = seededPoints(c.count, c.seed, false, 0.1);
    const double linear = onePrincipalComponentError(train, check);
    CBasicTrf pca;
    pca.buildByDim(train, nullptr, 1, linearOnly());
    ASSERT_NEAR(pca.CalcRestoreError(check), linear, 1e-12 * linear) << c.count << " points";
    CBasicTrf nl;
    nl.buildByDim(train, nullptr, 1, OptionsMap());
    EXPECT_LE(nl.CalcRestoreError(check), linear * (1 + 1e-12)) << c.count << " points, seed " << c.seed;
  }
}

TEST(CBasicTrf, NonlinearComponentsOfACurveFromFewPointsBeatOnePrincipalComponent) {
  // 24 points of the curve (t, 0.6 t^2, 0.3 t^3), 15 to train and 9 to test: one component
  // follows t and the models restore the bend that a line through the points misses.
  const la::Matrix train = seededPoints(24, 1, true, 0.01), check = seededPoints(400, 999, true, 0.01);
  const double linear = onePrincipalComponentError(train, check);
  CBasicTrf nl;
  nl.buildByDim(train, nullptr, 1, OptionsMap());
  EXPECT_FALSE(nl.models().empty());
  EXPECT_LT(nl.CalcRestoreError(check), 0.25 * linear) << "one principal component " << linear;
}

TEST(CBasicTrf, NonlinearComponentsUseAtLeastFourPerComponentPlusFivePoints) {
  // 20 points, 3 linear components: 17 train and 3 test at the default ratio; with ratio 0
  // there is no split at all.
  const la::Matrix s = surface(20, 5);
  for (const double ratio : {0.4, 0.0}) {
    OptionsMap o;
    o["/QXDR/NLPCAValidationRatio"] = ratio;
    Recorder log;
    CBasicTrf trf;
    trf.SetLogger(&log);
    trf.buildByDim(s, nullptr, 3, o);
    EXPECT_EQ(log.has(1, "  [preprocess] 17 points were selected for training nonlinear components."), ratio > 0);
    EXPECT_EQ(log.has(1, "  [preprocess] 3 points were selected to test nonlinear components."), ratio > 0);
    bool split = false;
    for (const auto& l : log.lines) split = split || startsWith(l.second, "  [preprocess] Splitting a dataset");
    EXPECT_EQ(split, ratio > 0);
  }
}

std::vector<uint8_t> saved(const CBasicTrf& trf) {
  std::vector<uint8_t> bytes;
  auto out = adopt(qv::toolbox::ByteVectorWriter::create(bytes));
  trf.Save(out.get());
  return bytes;
}

TEST(CBasicTrf, RecordLayoutAndRoundTrip) {
  CBasicTrf trf;
  trf.buildByDim(plane(), nullptr, 2, linearOnly());
  const std::vector<uint8_t> bytes = saved(trf);
  const unsigned char signature[8] = {0x89, 'D', 'R', '1', 0x0D, 0x0A, 0x1A, 0x0A};
  ASSERT_GT(bytes.size(), 96u);
  EXPECT_EQ(std::memcmp(bytes.data(), signature, 8), 0);
  int32_t head[3];
  std::memcpy(head, bytes.data() + 24, 12);
  EXPECT_EQ(head[0], 0x1 | 0x2);
  EXPECT_EQ(head[1], 3);
  EXPECT_EQ(head[2], 2);
  // mean: count 3, 24 bytes, CRC of them.
  uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 36, 4);
  EXPECT_EQ(count, 3u);
  uint16_t crc = 0;
  std::memcpy(&crc, bytes.data() + 64, 2);
  EXPECT_EQ(crc, vex::qx::ifile::updateCrc16(bytes.data() + 40, 24, 0xFFFF));
  // The basis record follows at 96 and M = 0 closes the record.
  const unsigned char pcaLeadIn[4] = {0x89, 'p', 'c', 'a'};
  EXPECT_EQ(std::memcmp(bytes.data() + 96, pcaLeadIn, 4), 0);
  int32_t m = -1;
  std::memcpy(&m, bytes.data() + bytes.size() - 4, 4);
  EXPECT_EQ(m, 0);

  CBasicTrf back;
  auto in = adopt(qv::toolbox::ByteVectorReader::create(bytes));
  back.Load(in.get(), false);
  EXPECT_EQ(saved(back), bytes);
  const la::Matrix s = plane();
  for (int64_t i = 0; i < s.rows; ++i) {
    double a[2], b[2], xa[3], xb[3], ga[6], gb[6];
    trf.Compress(s.rowPtr(i), 1, a, 1);
    back.Compress(s.rowPtr(i), 1, b, 1);
    trf.DeCompress(a, 1, xa, 1);
    back.DeCompress(b, 1, xb, 1);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(std::memcmp(xa, xb, sizeof xa), 0);
    trf.gradDecompress(a, 1, ga, 2, 0);
    back.gradDecompress(b, 1, gb, 2, 0);
    EXPECT_EQ(std::memcmp(ga, gb, sizeof ga), 0);
  }
  EXPECT_EQ(trf.CalcRestoreError(s), back.CalcRestoreError(s));

  // The stream positioned after the signature.
  std::vector<uint8_t> tail(bytes.begin() + 24, bytes.end());
  CBasicTrf fromTail;
  auto inTail = adopt(qv::toolbox::ByteVectorReader::create(tail));
  fromTail.Load(inTail.get(), true);
  EXPECT_EQ(saved(fromTail), bytes);
}

TEST(CBasicTrf, DamagedRecordsAreRefusedAndLeaveTheTransformEmpty) {
  CBasicTrf trf;
  trf.buildByDim(plane(), nullptr, 2, linearOnly());
  const std::vector<uint8_t> good = saved(trf);
  const auto patchI32 = [&](std::size_t at, int32_t v) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  std::vector<uint8_t> signature = good;
  signature[10] ^= 1;
  std::vector<uint8_t> meanByte = good;
  meanByte[45] ^= 0x10;
  const std::string readError = ex::IOStreamReadError().what();
  const std::vector<Case> cases = {
      {"signature", signature, "Invalid data signature"},
      {"mean value", meanByte, "CRC failure detected: the input stream contains invalid or damaged data."},
      {"valid without basis", patchI32(24, 0x1), readError},
      {"models flag without models", patchI32(24, 0x1 | 0x2 | 0x4), readError},
      {"nInput", patchI32(28, 4), readError},
      {"nCompressed 0", patchI32(32, 0), readError},
      {"nCompressed above the basis", patchI32(32, 4), readError},
      {"models beyond the effective dimension", patchI32(good.size() - 4, 2), readError},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 2), readError},
  };
  for (const Case& c : cases) {
    CBasicTrf back;
    auto in = adopt(qv::toolbox::ByteVectorReader::create(c.bytes));
    const std::string what = failure<ex::IOStreamError>([&] { back.Load(in.get(), false); });
    EXPECT_EQ(what.rfind(c.message, 0), 0u) << c.name << ": " << what;
    EXPECT_EQ(back.flags(), 0) << c.name;
  }
}

}  // namespace
