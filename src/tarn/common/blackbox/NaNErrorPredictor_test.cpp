// The NaN error predictor: NaN estimates and gradient blocks in both layouts, its identity
// kept through the stored form, and stored sizes it refuses.

#include "tarn/common/blackbox/NaNErrorPredictor.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using details::NaNErrorPredictor;
namespace ex = ::qv::toolbox::exception;

// The two texts have 12 and 11 characters, and the size arithmetic of the storage test counts on
// exactly these lengths.
std::unique_ptr<NaNErrorPredictor> predictor(int64_t x, int64_t f, int flags = 1) {
  return std::unique_ptr<NaNErrorPredictor>(NaNErrorPredictor::create(x, f, "nan estimate", "no estimate", flags));
}

TEST(NaNErrorPredictor, FillsEstimatesAndTheGradientBlockOnly) {
  const auto p = predictor(2, 3);
  const double x[2] = {1, 2};
  struct Case {
    GradientOutputOrder order;
    int64_t ld;
    std::vector<int> filled;
  };
  // Gradient entry (row, column) sits at row * ld + column. With ld 4 and rows of 3, the entries 3
  // and 7 are padding and must keep their 1.0; with ld 3 and rows of 2, the entries 2, 5 and 8
  // are.
  const Case cases[] = {
      {GradientXMajor, 4, {0, 1, 2, 4, 5, 6}},  // 2 rows of 3
      {GradientFMajor, 3, {0, 1, 3, 4, 6, 7}},  // 3 rows of 2
  };
  for (const Case& c : cases) {
    // Three estimates at stride 2 land on entries 0, 2 and 4 of ae, so the odd entries show
    // whether the stride is respected.
    std::vector<double> ae(6, 1.0), dae(12, 1.0);
    p->calc(x, 1, ae.data(), 2, dae.data(), c.ld, c.order);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(k % 2 == 0, std::isnan(ae[k])) << k;
    for (int k = 0; k < 12; ++k) {
      const bool expected = std::find(c.filled.begin(), c.filled.end(), k) != c.filled.end();
      EXPECT_EQ(expected, std::isnan(dae[k])) << "entry " << k << " order " << c.order;
    }
    std::vector<double> again(6, 1.0);
    // Null blackbox and null point are accepted here because the answer depends on neither. With
    // stride 1 the estimates fill entries 0 to 2, and entry 3 must stay 1.0.
    p->calcWithBlackbox(nullptr, nullptr, 1, again.data(), 1, nullptr, 0, c.order);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isnan(again[k]));
    EXPECT_EQ(1.0, again[3]);
  }
  p->calc(x, 1, nullptr, 1, nullptr, 1, GradientFMajor);  // nothing to write
  EXPECT_EQ(&p->info(), static_cast<const ErrorPredictorInfo*>(p.get()));
  EXPECT_THROW(predictor(0, 1), ex::WrongArgumentException);
  EXPECT_THROW(predictor(1, 0), ex::WrongArgumentException);
}

TEST(NaNErrorPredictor, StoredFormKeepsIdentityAndNegativeFlags) {
  const auto p = predictor(4, 2, -5);
  testing::Bytes bytes;
  p->save(testing::writer(bytes).get());
  // Header 44, two sizes of 4 + 2, two texts, flags 8 + 2 sign-extended.
  const std::size_t texts = (4 + 12 + 2) + (4 + 11 + 2);
  // The sum is 44 + 12 + 35 + 10 = 101 bytes, where each text costs a 4-byte length, its
  // characters and 2 more bytes.
  ASSERT_EQ(44u + 12 + texts + 10, bytes.size());
  EXPECT_EQ(testing::le(4, 4), testing::Bytes(bytes.begin() + 44, bytes.begin() + 48));
  // The last 10 bytes are the 8-byte flags and 2 trailing bytes. Widening -5 through int64_t first
  // gives the sign-extended pattern expected on the stream.
  EXPECT_EQ(testing::le(static_cast<uint64_t>(int64_t{-5}), 8), testing::Bytes(bytes.end() - 10, bytes.end() - 2));
  const std::unique_ptr<SomeErrorPredictor> back(ObjectLoader<SomeErrorPredictor>::load(testing::reader(bytes).get()));
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(4, back->sizeX());
  EXPECT_EQ(2, back->sizeF());
  EXPECT_EQ("nan estimate", back->info().name());
  EXPECT_EQ("no estimate", back->info().description());
  EXPECT_EQ(-5, back->info().flags());
  EXPECT_NE(nullptr, dynamic_cast<const BlackboxBasedErrorPredictor*>(back.get()));

  // Writes the fields by hand, in the order the loader reads them, so that sizes which create
  // refuses can still reach the loader.
  const auto stored = [](uint32_t x, uint32_t f) {
    testing::Bytes b;
    auto w = testing::writer(b);
    beginObjectSave(w.get(), signatures::NaNErrorPredictor_V1);
    vex::qx::ifile::raw_save<uint32_t>(w.get(), 1, &x);
    vex::qx::ifile::raw_save<uint32_t>(w.get(), 1, &f);
    vex::qx::ifile::save(w.get(), "n");
    vex::qx::ifile::save(w.get(), "d");
    const uint64_t flags = 1;
    vex::qx::ifile::raw_save<uint64_t>(w.get(), 1, &flags);
    return b;
  };
  EXPECT_THROW(ObjectLoader<SomeErrorPredictor>::load(testing::reader(stored(3, 0)).get()), ex::WrongArgumentException);
  const testing::Bytes good = stored(3, 1);
  EXPECT_NO_THROW(
      std::unique_ptr<SomeErrorPredictor>(ObjectLoader<SomeErrorPredictor>::load(testing::reader(good).get())));
  // One cut loses the final byte of the flags field. The other, at 50 = 44 + 4 + 2, ends right
  // after the first size, so the second one has no bytes at all.
  for (std::size_t cut : {good.size() - 1, std::size_t(50)}) {
    const testing::Bytes part(good.begin(), good.begin() + static_cast<long>(cut));
    EXPECT_THROW(ObjectLoader<SomeErrorPredictor>::load(testing::reader(part).get()), ex::IOStreamReadError) << cut;
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
