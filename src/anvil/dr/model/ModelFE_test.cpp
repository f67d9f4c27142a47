// The feature-extraction model against hand computations, and its three stored layouts
// written by hand.

#include "anvil/dr/model/ModelFE.h"
#include "anvil/dr/model/QXDRModelImpl.h"
#include "core/ByteVectorFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "core/StreamTestSupport.h"
#include "linalg/MatrixStorage.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
using qv::k4core::qxdr::ModelFE;
using vex::qx::testing::adopt;

// Three inputs, the directions a rotation in the plane of inputs 0 and 1 and input 2 last;
// input 1 constant (scale 0).
la::Matrix rotation() {
  // Since 0.36 + 0.64 = 1, the columns have unit length and are orthogonal, so keeping all three
  // directions lets decompression undo compression for the inputs that are not constant.
  const double c = 0.6, s = 0.8;
  la::Matrix p(3, 3, 0.0);
  p(0, 0) = c;
  p(1, 0) = s;
  p(0, 1) = -s;
  p(1, 1) = c;
  p(2, 2) = 1;
  return p;
}
la::Vector values(std::initializer_list<double> v) {
  la::Vector r(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (double x : v) r[i++] = x;
  return r;
}

TEST(ModelFE, TransformsAgainstHandComputations) {
  // The default dimension 2 is smaller than the 3 directions. The calls below pass their own k, so
  // the default matters only for getCompressedDimension at the end.
  const ModelFE m(rotation(), values({1, 2, 3}), values({2, 0, 0.5}), 2, "{}");
  const double x[3] = {5, 7, 4};
  // u = ((5 - 1) / 2, shift 2 for the constant input, (4 - 3) / 0.5) = (2, 2, 2)
  double z[3];
  m.compress(x, 1, z, 1, 3);
  EXPECT_DOUBLE_EQ(z[0], 0.6 * 2 + 0.8 * 2);
  EXPECT_DOUBLE_EQ(z[1], -0.8 * 2 + 0.6 * 2);
  EXPECT_DOUBLE_EQ(z[2], 2);
  double r[3];
  // With z = (2.8, -0.4, 2), input 0 comes back as 2 * (0.6 * 2.8 + 0.8 * 0.4) + 1 = 5. Input 1
  // was 7, but compression never used that value.
  m.decompress(z, 1, r, 1, 3);
  EXPECT_DOUBLE_EQ(r[0], 5);
  EXPECT_EQ(r[1], 2);  // a constant input restores to its shift
  EXPECT_DOUBLE_EQ(r[2], 4);
  // With k = 2 the compression Jacobian is 2 x 3 and the decompression Jacobian 3 x 2. The leading
  // dimensions passed below are therefore 3 for gc, 2 for its order 1 form gcT and 2 for gd.
  double gc[2 * 3], gcT[3 * 2], gd[3 * 2];
  m.gradCompress(x, 1, gc, 3, 2, 0);
  m.gradCompress(x, 1, gcT, 2, 2, 1);
  m.gradDecompress(z, 1, gd, 2, 2, 0);
  EXPECT_DOUBLE_EQ(gc[0 * 3 + 0], 0.6 / 2);
  EXPECT_EQ(gc[0 * 3 + 1], 0.0);
  // Output 0 by feature 1 is the element -0.8 times scale 2. The next check is exact because the
  // scale of the constant input is 0.
  EXPECT_DOUBLE_EQ(gd[0 * 2 + 1], -0.8 * 2);
  EXPECT_EQ(gd[1 * 2 + 0], 0.0);
  // Order 1 must hold the same elements transposed: element (1, 2) is gcT[5] and also gc[5], while
  // (0, 1) is gcT[2] but gc[1].
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 3; ++b) EXPECT_EQ(gcT[a + b * 2], gc[a * 3 + b]);
  // The values 0 and 4 lie just outside the accepted range of 1 to 3. The try block is the loop
  // body, so the second value is tested after the first has thrown.
  for (uint64_t k : {0u, 4u}) try {
      m.compress(x, 1, z, 1, k);
      ADD_FAILURE() << k;
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_EQ(std::string(e.what()), "Wrong compressed size " + std::to_string(k) + "!");
    }
  EXPECT_TRUE(m.hasFeature(0));
  EXPECT_FALSE(m.hasFeature(1));
  EXPECT_EQ(m.getCompressedDimension(), 2u);
}

// The payload of one layout behind its identifier.
std::vector<unsigned char> layout(int version, int32_t dimension, const std::string& commentTag) {
  std::vector<uint8_t> bytes;
  auto f = adopt(qv::toolbox::ByteVectorWriter::create(bytes));
  vex::qx::ifile::save(f.get(), version == 1   ? ModelFE::kFirstIdentifier
                                : version == 2 ? ModelFE::kSecondIdentifier
                                               : ModelFE::kIdentifier);
  la::saveMatrix(f.get(), rotation());
  la::saveVector(f.get(), values({1, 2, 3}));
  la::saveVector(f.get(), values({2, 0, 0.5}));
  // The first layout has no such field, so the dimension argument has no effect for version 1.
  if (version > 1) vex::qx::ifile::raw_save<int32_t>(f.get(), 1, &dimension);
  vex::qx::ifile::save(f.get(), "{a23f8989-e6d6-4572-966c-81418e3fda9d}");
  // Single quotes and a capitalized True are not valid JSON, so this text also exercises the
  // repair done while a section is read.
  vex::qx::ifile::save(f.get(), "{'stored': True}");
  if (version == 3) {
    // The tag is a parameter so that the refusal test can write a wrong one in an otherwise
    // complete payload.
    vex::qx::ifile::save(f.get(), commentTag);
    vex::qx::ifile::save(f.get(), "a comment");
    vex::qx::ifile::save(f.get(), "{a2475bd4-c0da-4231-bb5a-6200739ab2bd}");
    vex::qx::ifile::save(f.get(), "");
    vex::qx::ifile::save(f.get(), "{80cdc405-1fa0-4aa7-8fb0-7c6cc360c25c}");
    vex::qx::ifile::save(f.get(), "");
  }
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

const char* const kCommentTag = "{e9225a3d-a228-4359-a293-69d8cc0a69dd}";

TEST(ModelFE, TheThreeLayoutsLoad) {
  struct Case {
    int version;
    int32_t dimension;
    uint64_t compressed;
    const char* comment;
  };
  // The expected size is the stored default when there is one. Version 1 stores none and -7 counts
  // as none, so both give all 3 directions.
  for (const Case& c : {Case{1, 0, 3, ""}, Case{2, 2, 2, ""}, Case{2, -7, 3, ""}, Case{3, 1, 1, "a comment"}}) {
    const std::vector<unsigned char> bytes = layout(c.version, c.dimension, kCommentTag);
    QXDRModelImpl model;
    model.load(bytes.data(), bytes.size());
    EXPECT_EQ(model.getCompressedDimension(), c.compressed) << c.version;
    EXPECT_EQ(model.getOriginalDimension(), 3u);
    EXPECT_EQ(model.getComment(), c.comment);
    EXPECT_NE(model.getInfo().find("true"), std::string::npos) << model.getInfo();
    // Saved again in the current layout, the model keeps what it holds (the missing
    // default dimension stays -1 in the stored bytes).
    uint64_t size = 0;
    // The first call passes no buffer and obtains the size, and the second fills a buffer of that
    // size.
    model.save(nullptr, &size);
    std::vector<unsigned char> again(size);
    model.save(again.data(), &size);
    QXDRModelImpl back;
    back.load(again.data(), again.size());
    EXPECT_EQ(back.getCompressedDimension(), c.compressed);
    const double x[3] = {5, 7, 4};
    double a[3], b[3];
    // All 3 directions are used, even where the default is smaller, so the comparison covers the
    // whole matrix. It is exact because the stored doubles must come back unchanged.
    model.compress(x, 1, a, 1, 3);
    back.compress(x, 1, b, 1, 3);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(a[j], b[j]);
  }
}

TEST(ModelFE, InconsistentOrDamagedLayoutsAreRefused) {
  // The first case asks for 4 of 3 directions, and the second has a comment tag that differs from
  // kCommentTag in its last character.
  std::vector<std::pair<const char*, std::vector<unsigned char>>> cases = {
      {"default dimension above the directions", layout(2, 4, kCommentTag)},
      {"comment tag", layout(3, 1, "{e9225a3d-a228-4359-a293-69d8cc0a69de}")},
  };
  {
    // This payload is written by hand because layout() writes three shifts. The remaining fields
    // are consistent, which leaves the shift size as the reason for refusal.
    std::vector<uint8_t> bytes;
    auto f = adopt(qv::toolbox::ByteVectorWriter::create(bytes));
    vex::qx::ifile::save(f.get(), ModelFE::kSecondIdentifier);
    la::saveMatrix(f.get(), rotation());
    la::saveVector(f.get(), values({1, 2}));  // two shifts for three inputs
    la::saveVector(f.get(), values({2, 0, 0.5}));
    const int32_t none = -1;
    vex::qx::ifile::raw_save<int32_t>(f.get(), 1, &none);
    vex::qx::ifile::save(f.get(), "{a23f8989-e6d6-4572-966c-81418e3fda9d}");
    vex::qx::ifile::save(f.get(), "");
    cases.push_back({"shift size", std::vector<unsigned char>(bytes.begin(), bytes.end())});
  }
  for (const auto& c : cases) {
    QXDRModelImpl model;
    try {
      model.load(c.second.data(), c.second.size());
      ADD_FAILURE() << c.first;
    } catch (const ex::WrongLoadedModelFile& e) {
      // The cases fail at different checks in ModelFE::read but share one message, because each
      // ends as a null model that IModel::load turns into the inner text.
      EXPECT_EQ(std::string(e.what()), "Failed to load model, cause: 'Failed to load model!'") << c.first;
    }
    EXPECT_FALSE(model.loaded());
  }
}

TEST(ModelFE, CopiesShareTextsUntilReplaced) {
  ModelFE m(rotation(), values({1, 2, 3}), values({2, 0, 0.5}), -1, "{}");
  m.setComment(std::make_shared<const std::string>("first"));
  std::unique_ptr<qv::k4core::qxdr::IModel> copy(m.clone());
  // A null text empties the comment of m by giving it a new string. The copy still holds the
  // pointer it took when cloned and keeps "first".
  m.setComment(nullptr);
  EXPECT_EQ(copy->getComment(), "first");
  EXPECT_EQ(m.getComment(), "");
  // The default of -1 is cloned too, so the copy reports its 3 directions.
  EXPECT_EQ(copy->getCompressedDimension(), 3u);
}

}  // namespace
