// The dimension-reduction model object: its guards, its stored form and the model kinds it
// reads, written by hand where a kind is read only.

#include "anvil/dr/model/ModelPCA_Approx.h"
#include "anvil/dr/model/QXDRModelImpl.h"
#include "core/ByteVectorFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "core/StreamTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
using qv::k4core::qxdr::ModelPCA_Approx;
using vex::qx::testing::adopt;

const char* const kNotLoaded =
    "The feature is not available because QXDR model data is damaged or required model section was not loaded.";

// Returns the text of the expected exception type E. Another standard exception gets a prefix, so
// a wrong type shows up in the comparison together with its text. The handler for E has to come
// first, because the second one would catch it as well.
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

// Twelve points in three dimensions that lie on one plane, so two components can describe them:
// the original dimension is 3 and the compressed one 2. The caller owns the result.
ModelPCA_Approx* planeModel() {
  la::Matrix s(12, 3);
  for (int i = 0; i < 12; ++i) {
    s(i, 0) = std::sin(0.9 * i);
    s(i, 1) = 0.2 * i - 1;
    // The third column depends on the other two. For i = 0 the row is 0, -1, 2, since 0 - 2 * (-1)
    // = 2.
    s(i, 2) = s(i, 0) - 2 * s(i, 1);
  }
  qv::toolbox::options::OptionsMap o;
  o["QXDR/Technique"] = std::string("PCA");
  auto* m = new ModelPCA_Approx();
  m->transform().buildByDim(s, nullptr, 2, o);
  m->setInfo("{\"a\": 1}");
  return m;
}

// Follows the two-call protocol: capacity 0 yields the length, and the second call fills a buffer
// of that length.
std::vector<unsigned char> saved(const QXDRModelImpl& model) {
  uint64_t size = 0;
  model.save(nullptr, &size);
  std::vector<unsigned char> bytes(size);
  model.save(bytes.data(), &size);
  return bytes;
}

TEST(QXDRModelImpl, AnUnloadedObjectRefusesEveryOperation) {
  QXDRModelImpl empty(nullptr);
  double x[3] = {0, 0, 0}, y[3];
  // The null result pointer is reported although no model is held, which fixes the order of the
  // two checks.
  EXPECT_EQ(failure<ex::WrongArgumentException>([&] { empty.compress(x, 1, nullptr, 1, 2); }),
            "Invalid argument is given");
  // The pointers passed here are valid, so the missing model is what fails. hasFeature(1) also
  // shows that the model is checked before the feature number.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"compress", [&] { empty.compress(x, 1, y, 1, 2); }},
      {"decompress", [&] { empty.decompress(x, 1, y, 1, 2); }},
      {"gradCompress", [&] { empty.gradCompress(x, 1, y, 3, 2, 0); }},
      {"gradDecompress", [&] { empty.gradDecompress(x, 1, y, 3, 2, 0); }},
      {"hasFeature", [&] { empty.hasFeature(1); }},
      {"getOriginalDimension", [&] { empty.getOriginalDimension(); }},
      {"getCompressedDimension", [&] { empty.getCompressedDimension(); }},
      {"getInfo", [&] { empty.getInfo(); }},
      {"getComment", [&] { empty.getComment(); }},
      {"setMetainfo", [&] { empty.setMetainfo(nullptr); }},
  };
  for (const auto& c : cases) EXPECT_EQ(failure<ex::WrongUsageException>(c.second), kNotLoaded) << c.first;
  uint64_t size = 0;
  EXPECT_EQ(failure<ex::WrongUsageException>([&] { empty.save(nullptr, &size); }), "Cannot save uninitialized model.");
  EXPECT_EQ(failure<ex::NullPointerException>([&] { empty.save(nullptr, nullptr); }),
            "Cannot save model: NULL pointer to the size of data is given.");
}

TEST(QXDRModelImpl, TheModelGuardsAndTexts) {
  QXDRModelImpl model(planeModel());
  EXPECT_FALSE(model.hasFeature(0));
  EXPECT_EQ(failure<ex::WrongArgumentException>([&] { model.hasFeature(1); }), "Unknown property!");
  double x[3] = {1, 2, 3}, y[3];
  // 1 and 3 lie on either side of the model's compressed dimension of 2, so smaller and larger
  // requests are both refused.
  for (uint64_t k : {1u, 3u})
    EXPECT_EQ(failure<ex::WrongArgumentException>([&] { model.compress(x, 1, y, 1, k); }),
              "Technique doesn't support variable size compress!");
  model.setComment(std::make_shared<const std::string>("first"));
  std::unique_ptr<QXDRModelImpl> copy(model.clone());
  // Changing the copy must not reach the source, even though clone hands the texts over from one
  // to the other.
  copy->setComment(std::make_shared<const std::string>("second"));
  EXPECT_EQ(model.getComment(), "first");
  EXPECT_EQ(copy->getComment(), "second");
  // A null text is allowed and reads back as an empty string.
  model.setAnnotations(nullptr);
  EXPECT_EQ(model.getAnnotations(), "");
}

TEST(QXDRModelImpl, SaveProtocol) {
  QXDRModelImpl model(planeModel());
  // Gives the log an entry, so that the round trip at the end compares more than an empty log.
  model.buildLog.pending.push_back({"built", 1});
  uint64_t size = 0;
  model.save(nullptr, &size);
  // 44 bytes are the stored identifier alone: 4 for the length, 38 characters and 2 for the CRC.
  // The transform and the texts must add to that.
  ASSERT_GT(size, 44u);
  std::vector<unsigned char> bytes(size, 0xAB);
  // One byte too few: the full length is reported and the buffer keeps its 0xAB filling.
  uint64_t shortSize = size - 1;
  model.save(bytes.data(), &shortSize);
  EXPECT_EQ(shortSize, size);
  EXPECT_EQ(bytes[0], 0xAB);
  // A sufficient capacity with a null buffer is an error, and the failure resets the size to 0.
  uint64_t enough = size + 5;
  EXPECT_EQ(failure<ex::IOStreamWriteError>([&] { model.save(nullptr, &enough); }),
            "Failed to save model, cause: NULL pointer is given.");
  EXPECT_EQ(enough, 0u);
  // size still holds the length from the first call, because the failing calls used variables of
  // their own.
  model.save(bytes.data(), &size);
  uint32_t length = 0;
  std::memcpy(&length, bytes.data(), 4);
  EXPECT_EQ(length, 38u);
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 42), ModelPCA_Approx::kIdentifier);
  uint16_t crc = 0;
  std::memcpy(&crc, bytes.data() + 42, 2);
  // The CRC covers the 38 characters at offset 4 without the length in front of them, and starts
  // from 0xFFFF. It is stored at offset 4 + 38 = 42.
  EXPECT_EQ(crc, vex::qx::ifile::updateCrc16(bytes.data() + 4, 38, 0xFFFF));

  QXDRModelImpl back;
  back.load(bytes.data(), bytes.size());
  // Saving the loaded object must give the same bytes again, log included.
  EXPECT_EQ(saved(back), bytes);
  EXPECT_EQ(back.buildLog.text(), model.buildLog.text());
}

// The payload of the older principal-components kind: the identifier, the transform and
// the information section only.
std::vector<unsigned char> olderKind(const ModelPCA_Approx& source, const std::string& infoSection) {
  // Declared before the writer that fills it, so the vector outlives the writer.
  std::vector<uint8_t> bytes;
  auto f = adopt(qv::toolbox::ByteVectorWriter::create(bytes));
  vex::qx::ifile::save(f.get(), ModelPCA_Approx::kInfoOnlyIdentifier);
  source.transform().Save(f.get());
  vex::qx::ifile::save(f.get(), infoSection);
  // The text is deliberately not valid JSON: single quotes, True and nan. Nothing follows it, so
  // the data carry no build log either.
  vex::qx::ifile::save(f.get(), std::string("{'older': True, 'e': nan}"));
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

TEST(QXDRModelImpl, TheOlderKindLoadsWithItsInformationRepaired) {
  std::unique_ptr<ModelPCA_Approx> source(planeModel());
  const std::vector<unsigned char> bytes = olderKind(*source, "{BBA85D2D-EEE6-408c-AD48-C7A05D21350C}");
  QXDRModelImpl model;
  model.load(bytes.data(), bytes.size());
  EXPECT_EQ(model.getComment(), "");
  EXPECT_EQ(model.getInfo().find("True"), std::string::npos);
  EXPECT_NE(model.getInfo().find("true"), std::string::npos);
  // A missing log does not fail the load. It leaves this warning as the log text.
  EXPECT_EQ(model.buildLog.text(), "[w] Log is not present or has been corrupted\n");
  // The section identifier in another letter case is not the information section.
  const std::vector<unsigned char> wrongCase = olderKind(*source, "{BBA85D2D-EEE6-408C-AD48-C7A05D21350C}");
  QXDRModelImpl refused;
  EXPECT_EQ(failure<ex::WrongLoadedModelFile>([&] { refused.load(wrongCase.data(), wrongCase.size()); }),
            "Failed to load model, cause: 'Failed to load model!'");
  EXPECT_FALSE(refused.loaded());
}

TEST(QXDRModelImpl, LoadRefusals) {
  QXDRModelImpl model;
  const unsigned char byte = 0;
  EXPECT_EQ(failure<ex::WrongArgumentException>([&] { model.load(&byte, 0); }), "The model data are empty.");
  EXPECT_EQ(failure<ex::WrongArgumentException>([&] { model.load(nullptr, 4); }),
            "NULL pointer to the model data is given.");
  std::unique_ptr<ModelPCA_Approx> source(planeModel());
  QXDRModelImpl good(source.release());
  std::vector<unsigned char> bytes = saved(good);
  // Offset 6 is the F of the identifier: 4 length bytes, then the brace and the 1.
  bytes[6] = static_cast<unsigned char>(std::tolower(bytes[6]));  // "{1f1455DC-..." with its CRC mended
  // With a matching CRC the changed letter is the only reason left for refusing the data, so the
  // test shows that the identifier is compared with regard to case.
  const uint16_t crc = vex::qx::ifile::updateCrc16(bytes.data() + 4, 38, 0xFFFF);
  std::memcpy(bytes.data() + 42, &crc, 2);
  const std::string what = failure<ex::WrongLoadedModelFile>([&] { model.load(bytes.data(), bytes.size()); });
  EXPECT_NE(what.find("invalid data signature"), std::string::npos) << what;
}

}  // namespace
