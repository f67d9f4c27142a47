// The stored form of approximation models, checked on files made here byte by byte from
// the chunk layout (headers with their CRC-16/ARC, bodies with their CRC-32), on what the
// writer produces, and on the older unchunked form.

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/qx/storage/StorageTestBytes.h"
#include "anvil/qx/storage/TypedStorage.h"
#include "core/BufferBasedFile.h"
#include "core/ByteVectorFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "core/StreamTestSupport.h"
#include "tarn/common/layers/FakeModels.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using qv::k4core::linalg::Matrix;
using qv::k4core::linalg::Vector;
using qv::k4core::model::SomeFunction;
using vex::qx::IFile;
using namespace qv::k4core::model::testing;
using namespace qv::k4core::qx::storage::testing;
namespace storage = qv::k4core::qx::storage;
namespace cv = qv::k4core::model::CrossValidation;

// Registers the fake model's loader during static initialisation, before any test runs, so that
// function records carrying its signature can be read back. The comma expression gives the
// constant a value whatever registerLoader returns.
const bool registered = (SomeFunction::registerLoader(kFakeModelSignature, &loadFakeModel), true);

const char kModelAbsent[] = "Failed to evaluate model because the required \"model\" section is absent.";

// Collects what a writing callback puts into a file. The vector is declared before the writer, so
// the writer is destroyed first and never outlives the bytes it appends to.
Bytes written(const std::function<void(IFile*)>& write) {
  Bytes out;
  auto f = vex::qx::testing::adopt(qv::toolbox::ByteVectorWriter::create(out));
  write(f.get());
  return out;
}

// A string as a 4-byte length and its characters, with no terminator: "GP" takes 6 bytes.
Bytes text(const std::string& s) { return cat({le(s.size(), 4), Bytes(s.begin(), s.end())}); }

// A chunk: total length, CRC-32 of name and body, name length, CRC-16/ARC of the header.
Bytes chunk(const std::string& name, const Bytes& body) {
  // The CRC-32 runs over the name and body together, so the two are joined first. A flipped bit in
  // either breaks this checksum but leaves the header's own one intact.
  const Bytes tail = cat({Bytes(name.begin(), name.end()), body});
  const uint32_t crc = static_cast<uint32_t>(crc32(0L, tail.data(), static_cast<uInt>(tail.size())));
  // The 16 header bytes are length at 0, CRC-32 at 8, name length at 12 and header CRC at 14. The
  // length counts the header too: the end chunk, with a 19-character name and no body, stores 35.
  Bytes header = cat({le(16 + tail.size(), 8), le(crc, 4), le(name.size(), 2), le(0, 2)});
  // The header CRC is taken over all 16 bytes while its own two are still zero, so it has to be
  // computed before they are filled in, low byte first.
  const uint16_t arc = naiveArc(header.data(), 16);
  header[14] = static_cast<uint8_t>(arc);
  header[15] = static_cast<uint8_t>(arc >> 8);
  return cat({header, tail});
}

// 27 characters, stored without a length or terminator. The cuts at 1, 26 and 27 bytes and the
// 26-byte save buffer further down depend on this size.
const Bytes kSignature = {'K', '4', ' ', 'C', 'o', 'r', 'e', ' ', 'A', 'p', 'p', 'r', 'o', 'x',
                          'i', 'm', 'a', 't', 'i', 'o', 'n', ' ', 'M', 'o', 'd', 'e', 'l'};

Vector vec(std::initializer_list<double> values) {
  Vector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

// A values record (the record's own layout belongs to the validation code).
Bytes values(const ValidationValues& list) {
  return written([&](IFile* f) { cv::saveCrossValidationResult(list, f); });
}
// One validation result: its kind in 4 bytes, then the values record. Chunks that hold such
// entries put a 4-byte count in front of them.
Bytes entry(int32_t kind, const ValidationValues& list) {
  return cat({le(static_cast<uint32_t>(kind), 4), values(list)});
}

// The sizes 3 and 2 stored here come back as getSizeX and getSizeF. In a file without a function
// this is what supplies them, and the accuracy vector has two components to match the two outputs.
Bytes detailsChunk() {
  return chunk("$Approximation Details$", cat({le(1, 2), le(3, 4), le(2, 4), le(2, 8), le(0, 4), le(3, 4), le(1, 4),
                                               entry(TrainingSetAccuracy, {{"Componentwise:RMS", vec({0.5, 0.25})}})}));
}
// Version 2 is the form the loader reads; the tolerance test passes 3 to stand for a newer one. Of
// the numbers, 10 comes back as the sample size and 0xFFFFFFFF as -1 ambiguous points.
Bytes trainingDetailsChunk(uint16_t version = 2) {
  const Bytes noOptions = written([](IFile* f) { storage::checkedWriteOptions(f, {}); });
  return chunk("$Training Dataset Details$", cat({le(version, 2), le(1, 2), text("GP"), le(10, 4), le(0, 4),
                                                  le(0xFFFFFFFF, 4), noOptions, le(0, 2), le(0, 4)}));
}
// The end mark is an ordinary chunk with an empty body, so its CRC-32 covers the name alone.
Bytes endChunk() { return chunk("$End of Model Data$", {}); }

// Dictionary text with single quotes and True, which loading must turn into JSON. The nested path
// down to the input's Min also has to yield exactly one training domain.
const std::string kInfo =
    "{'ModelInfo': {'Builder': {'Initial Model': {'ModelInfo': {'Builder': {'Training Dataset': "
    "{'Sample Statistics': {'Input': {'Min': [1, 2.5]}}}}}}}}, 'Flag': True}";

// Variants of one model file. The damaged ones differ from the full file by a single flipped bit,
// so a different result can be put down to that bit.
struct Files {
  Bytes detailsOnly, full, damagedComment, damagedDetails, damagedHeader;
};

// Builds the sample files. Only the function and values records go through the library's writers;
// the chunk framing is made by hand, so reader and writer cannot agree on a wrong layout
// unnoticed.
Files files() {
  Files f;
  f.detailsOnly = cat({kSignature, detailsChunk(), trainingDetailsChunk(), endChunk()});
  const Bytes data = chunk("Approximation Data", written([](IFile* s) {
                             std::unique_ptr<SomeFunction>(makeFakeModel(kErrors, {2.0, 3.0}))->save(s);
                           }));
  const Bytes info = chunk("Approximation Info", text(kInfo));
  // Only RRMS is stored, so any R^2 found after loading must have been derived from it.
  const Bytes validation = chunk("Internal Validation Data",
                                 cat({le(1, 4), entry(InternalValidation, {{"Componentwise:RRMS", vec({0.1, 0.5})}})}));
  const Bytes comment = chunk("Comment", text("a comment"));
  const Bytes details = detailsChunk();
  // The chunk order matters: the test of shortened data refers to these chunks by their position,
  // 0 for the details up to 6 for the end mark.
  const auto assemble = [&](const Bytes& d, const Bytes& c) {
    return cat({kSignature, d, data, info, validation, trainingDetailsChunk(), c, endChunk()});
  };
  f.full = assemble(details, comment);
  Bytes badComment = comment;
  // The flip comes after the checksums were made, so the body no longer matches its CRC-32 while
  // the header stays valid and the chunk can still be stepped over.
  badComment.back() ^= 1;
  f.damagedComment = assemble(details, badComment);
  Bytes badDetails = details;
  badDetails.back() ^= 1;
  f.damagedDetails = assemble(badDetails, comment);
  Bytes badHeader = comment;
  // Byte 3 belongs to the length field, so this breaks the header CRC instead of the body's.
  badHeader[3] ^= 1;
  f.damagedHeader = assemble(details, badHeader);
  return f;
}

// The what-text of the failure, "" when none.
std::string loadFailure(QXApproxModelImpl& model, const Bytes& bytes, uint32_t mask) {
  // Only WrongLoadedModelFile gives its bare text. Any other standard exception gets a prefix, so
  // a comparison with the expected message also fails when the class is wrong.
  try {
    model.load(bytes.data(), bytes.size(), mask);
  } catch (const qv::toolbox::exception::WrongLoadedModelFile& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("unexpected class: ") + e.what();
  }
  return "";
}

// Loads each file under several masks and checks the exact failure text or, on success, that just
// the requested sections are present, while the details and training details arrive under every
// mask.
TEST(ModelFile, HandMadeFilesLoadByTheirSections) {
  const Files f = files();
  const std::string kCommentCrc =
      "Failed to load model, cause: 'Failed to read 'comment' section: CRC error detected.'";
  const std::string kDetailsCrc =
      "Failed to load model, cause: 'Failed to read internal data chunk '$Approximation Details$': CRC error "
      "detected.'";
  // The cases point into the Files object, which must outlive the table. The address also tells
  // the loop which file it is dealing with.
  struct Case {
    const Bytes* bytes;
    uint32_t mask;
    std::string failure;
  };
  // Mask 0 asks for everything. A damaged comment matters only when bit 0x10 is requested, so 0xF
  // still loads. The details chunk is read under any mask, so its damage fails even 0x2. A damaged
  // header fails masks that do not ask for its chunk, because the walk needs a valid length to
  // step on.
  const Case cases[] = {
      // Data without a model chunk give no whole model; the other sections still load.
      {&f.detailsOnly, 0, "Failed to load model: the model data hold no \"model\" section."},
      {&f.detailsOnly, 0x7E, ""},
      {&f.full, 0, ""},
      {&f.full, 0x1, ""},
      {&f.full, 0x2, ""},
      {&f.full, 0x18, ""},
      {&f.damagedComment, 0, kCommentCrc},
      {&f.damagedComment, 0x10, kCommentCrc},
      {&f.damagedComment, 0xF, ""},
      {&f.damagedDetails, 0x1, kDetailsCrc},
      {&f.damagedDetails, 0x2, kDetailsCrc},
      {&f.damagedHeader, 0x1, "Failed to load model, cause: 'Data CRC error!'"},
      {&f.damagedHeader, 0x20, "Failed to load model, cause: 'Data CRC error!'"},
  };
  for (const Case& c : cases) {
    QXApproxModelImpl model;
    EXPECT_EQ(c.failure, loadFailure(model, *c.bytes, c.mask)) << c.mask;
    if (!c.failure.empty()) continue;
    // Mask 0 is widened to the seven section bits, so the expectations below can test single bits.
    const uint32_t mask = c.mask ? c.mask : 0x7F;
    const bool full = c.bytes != &f.detailsOnly;
    EXPECT_EQ(full && (mask & 0x1), model.function != nullptr) << c.mask;
    EXPECT_EQ(full && (mask & 0x2), !model.info.empty()) << c.mask;
    EXPECT_EQ(full && (mask & 0x8), model.validationResults.count(InternalValidation) == 1) << c.mask;
    // The pointer is dereferenced in every successful case, so a load must leave a non-null
    // comment even when the section was not requested.
    EXPECT_EQ(full && (mask & 0x10), *model.comment == "a comment") << c.mask;
    // The domains come from the information text, also when it is not kept.
    EXPECT_EQ(full ? 1u : 0u, model.trainingDomains.size()) << c.mask;
    EXPECT_EQ("GP", model.trainingDetails.technique);
    EXPECT_EQ(10, model.trainingDetails.samplePointsNumber);
    EXPECT_EQ(-1, model.trainingDetails.ambiguousPoints);
    EXPECT_EQ(1u, model.validationResults.count(TrainingSetAccuracy));
    EXPECT_EQ(3u, model.getSizeX());
    EXPECT_EQ(2u, model.getSizeF());
    EXPECT_TRUE(model.hasFeature(FeatureAccuracyEvaluation));
    // The evaluation feature follows the presence of the function, whereas accuracy evaluation is
    // reported even for the file that holds only details.
    EXPECT_EQ(model.function != nullptr, model.hasFeature(FeatureEvaluation));
  }

  // A file without a function loads when bit 0x1 is not requested. The missing model is reported
  // only on evaluation, as a usage error.
  QXApproxModelImpl detailsOnly;
  detailsOnly.load(f.detailsOnly.data(), f.detailsOnly.size(), 0x2);
  const double x[3] = {1, 2, 3};
  double out[2];
  try {
    detailsOnly.calcF(x, 1, out, 1);
    ADD_FAILURE();
  } catch (const qv::toolbox::exception::WrongUsageException& e) {
    EXPECT_STREQ(kModelAbsent, e.what());
  }

  QXApproxModelImpl model;
  model.load(f.full.data(), f.full.size(), 0);
  EXPECT_EQ(
      "{\"ModelInfo\": {\"Builder\": {\"Initial Model\": {\"ModelInfo\": {\"Builder\": {\"Training Dataset\": "
      "{\"Sample Statistics\": {\"Input\": {\"Min\": [1, 2.5]}}}}}}}}, \"Flag\": true}",
      model.info);
  // R^2 and its aggregates derived on load from the stored RRMS.
  const ValidationValues& iv = *model.validationResults.at(InternalValidation);
  // One stored entry becomes five. For the second component R^2 is 1 - 0.5 * 0.5 = 0.75, which is
  // the value checked at index 1.
  ASSERT_EQ(5u, iv.size());
  EXPECT_EQ("Componentwise:R^2", iv[1].first);
  EXPECT_DOUBLE_EQ(0.75, std::get<Vector>(iv[1].second)[1]);
  model.calcF(x, 1, out, 1);
  EXPECT_EQ(4.0, out[0]);
}

// Reports the stored sections as mask bits without loading the model. The flag decides whether the
// CRCs of bodies are checked as well, apart from the validation chunk, which is checked either
// way.
TEST(ModelFile, AvailabilityOfStoredSections) {
  const Files f = files();
  const auto available = [](const Bytes& b, bool validate) {
    return QXApproxModelImpl::availableChunks(b.data(), b.size(), validate);
  };
  // 0x1B is 0x1 for the function, 0x2 for the information, 0x8 for the validation and 0x10 for the
  // comment. The details and training details have no bit, hence 0 for the file that holds nothing
  // else.
  EXPECT_EQ(0x1Bu, available(f.full, false));
  EXPECT_EQ(0x1Bu, available(f.full, true));
  EXPECT_EQ(0u, available(f.detailsOnly, true));
  EXPECT_EQ(0x1Bu, available(f.damagedComment, false));
  // With checking on, the damaged comment is just left out: 0x1B without 0x10 is 0x0B. Damaged
  // details make the whole call throw instead.
  EXPECT_EQ(0x0Bu, available(f.damagedComment, true));
  EXPECT_EQ(0x1Bu, available(f.damagedDetails, false));
  EXPECT_THROW(available(f.damagedDetails, true), qv::toolbox::exception::WrongDataException);
  // Bytes that do not start with a known signature are taken for the older format, and the answer
  // is a fixed 0xF without parsing them.
  EXPECT_EQ(0xFu, available(Bytes{1, 2, 3}, true));
  // A damaged internal-validation chunk is always checked.
  Bytes damagedValidation = f.full;
  // The first match lies in the validation chunk, since the details chunk before it holds only
  // "Componentwise:RMS", which does not contain "RRMS".
  const Bytes marker = {'R', 'R', 'M', 'S'};
  const auto at = std::search(damagedValidation.begin(), damagedValidation.end(), marker.begin(), marker.end());
  ASSERT_NE(damagedValidation.end(), at);
  *at ^= 1;
  // 0x1B without the 0x8 of the damaged chunk is 0x13, although checking is off.
  EXPECT_EQ(0x13u, available(damagedValidation, false));
  // Only kinds 1 to 8: the chunk is written with a count of 0 and gives no 0x8.
  QXApproxModelImpl model;
  // A model whose only result is of kind TrainingSetAccuracy, outside 1 to 8, so just the function
  // bit is reported once it is saved.
  model.setFunction(makeFakeModel(0, {2.0, 3.0}), nullptr, false);
  ValidationValues list{{"v", 1.0}};
  model.setValidationResults(TrainingSetAccuracy, &list, false);
  uint64_t size = 0;
  model.save(nullptr, &size, 0);
  Bytes saved(size);
  model.save(saved.data(), &size, 0);
  EXPECT_EQ(0x1u, available(saved, true));
}

// Walks the chunks after the signature: names and bodies.
std::vector<std::pair<std::string, Bytes>> chunks(const Bytes& b) {
  // Reads the framing on its own, without the library's reader and without checking CRCs. The
  // numbers are copied straight into integers, which relies on a little-endian host.
  std::vector<std::pair<std::string, Bytes>> out;
  EXPECT_TRUE(std::equal(kSignature.begin(), kSignature.end(), b.begin()));
  std::size_t at = kSignature.size();
  while (at + 16 <= b.size()) {
    uint64_t length = 0;
    uint16_t nameLength = 0;
    std::memcpy(&length, &b[at], 8);
    std::memcpy(&nameLength, &b[at + 12], 2);
    out.emplace_back(std::string(b.begin() + at + 16, b.begin() + at + 16 + nameLength),
                     Bytes(b.begin() + at + 16 + nameLength, b.begin() + at + length));
    // The stored length includes the header, so adding it lands on the next chunk. The check after
    // the loop demands that the last chunk ends exactly at the end of the data.
    at += length;
  }
  EXPECT_EQ(b.size(), at);
  return out;
}

// Saving takes two calls: a null buffer asks for the size, then the second call writes. Both need
// the same mask, since the size depends on the chunks it selects. On return the capacity holds the
// bytes written, which must equal the size announced.
Bytes saved(const QXApproxModelImpl& model, uint32_t mask) {
  uint64_t size = 0;
  model.save(nullptr, &size, mask);
  Bytes b(size);
  uint64_t capacity = size;
  model.save(b.data(), &capacity, mask);
  EXPECT_EQ(size, capacity);
  return b;
}

// Fills every part of a model that has a chunk of its own, so a full save writes each chunk and a
// lost field shows up in the round trip.
std::unique_ptr<QXApproxModelImpl> richModel() {
  auto model = std::make_unique<QXApproxModelImpl>();
  model->setFunction(makeFakeModel(kErrors, {2.0, 3.0}), nullptr, false);
  model->info = "{\"a\": 1}";
  model->buildLog.pending.push_back({"built", 2});
  ValidationValues list{{"Componentwise:RMS", vec({1, 2})}};
  model->setValidationResults(InternalValidation, &list, false);
  model->setValidationResults(TrainingInputStatistics, &list, false);
  model->trainingDetails.trainingDataset.inputs = Matrix(2, 3, 1.0);
  model->trainingDetails.trainingDataset.outputs = Matrix(2, 2, 2.0);
  model->comment = std::make_shared<const std::string>("c");
  model->annotations = std::make_shared<const std::string>("a");
  model->metainfo = std::make_shared<const std::string>("{}");
  auto submodels = std::make_shared<std::vector<QXApproxModelImpl::SubmodelTrainingDetails>>(1);
  submodels->front().technique = "RSM";
  submodels->front().categoricalSignature = vec({4});
  // Copies the results as they stand now, with both kinds already set. Moving this above the
  // setValidationResults calls would break the later check for two submodel results.
  submodels->front().submodelResults = std::make_shared<ValidationResults>(model->validationResults);
  model->trainingDetails.submodels = submodels;
  model->trainingDetails.hints = std::make_shared<qv::toolbox::options::OptionsMap>();
  (*model->trainingDetails.hints)["/X"] = 1;
  model->trainingDomains.push_back(model->validationResults);
  return model;
}

// Checks which chunks each mask writes and in what order, then that a full save loads back and
// saves again to identical bytes.
TEST(ModelFile, SavingWritesTheChunksOfTheMask) {
  const auto model = richModel();
  const auto names = [](const Bytes& b) {
    std::vector<std::string> n;
    for (const auto& c : chunks(b)) n.push_back(c.first);
    return n;
  };
  // Mask 0x1 still writes the details, training details, metainfo, training domains and end mark.
  // What it drops are the sections with mask bits of their own.
  EXPECT_EQ((std::vector<std::string>{"$Approximation Details$", "Approximation Data", "$Training Dataset Details$",
                                      "$Metainfo$", "$TrainingDomains$", "$End of Model Data$"}),
            names(saved(*model, 0x1)));
  EXPECT_EQ(
      (std::vector<std::string>{"$Approximation Details$", "Approximation Data", "Approximation Info", "Train Log",
                                "Internal Validation Data", "$Training Dataset Details$", "Training Dataset", "Comment",
                                "Annotations", "$Metainfo$", "$TrainingDomains$", "$End of Model Data$"}),
      names(saved(*model, 0)));

  // Everything saved comes back.
  const Bytes all = saved(*model, 0);
  QXApproxModelImpl back;
  back.load(all.data(), all.size(), 0);
  EXPECT_EQ(model->info, back.info);
  EXPECT_EQ(model->buildLog.text(), back.buildLog.text());
  EXPECT_EQ("a", *back.annotations);
  EXPECT_EQ("{}", *back.metainfo);
  ASSERT_TRUE(back.trainingDetails.submodels);
  EXPECT_EQ("RSM", back.trainingDetails.submodels->front().technique);
  EXPECT_EQ(4.0, back.trainingDetails.submodels->front().categoricalSignature[0]);
  EXPECT_EQ(2u, back.trainingDetails.submodels->front().submodelResults->size());
  ASSERT_TRUE(back.trainingDetails.hints);
  EXPECT_EQ(1u, back.trainingDetails.hints->size());
  EXPECT_EQ(2, back.trainingDetails.trainingDataset.inputs.rows);
  ASSERT_EQ(1u, back.trainingDomains.size());
  EXPECT_EQ(2u, back.trainingDomains[0].size());
  EXPECT_EQ(2u, back.validationResults.size());
  EXPECT_EQ(all, saved(back, 0));

  // Mask 0x1: loaded again, the model function chunk is the same byte for byte and
  // evaluates bitwise as before.
  const Bytes one = saved(*model, 0x1);
  QXApproxModelImpl again;
  again.load(one.data(), one.size(), 0);
  // Index 1 is the "Approximation Data" chunk, second in the order checked above.
  EXPECT_EQ(chunks(one)[1], chunks(saved(again, 0x1))[1]);
  const double x[3] = {0.1, 0.7, -3.0};
  double a[2], b[2];
  model->calcF(x, 1, a, 1);
  again.calcF(x, 1, b, 1);
  // Comparing bytes rather than values also catches differences that == hides, such as 0.0 against
  // -0.0.
  EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
}

// Checks the failure texts of saving and what a failed save leaves in the buffer and in the size.
TEST(ModelFile, SavingFailsCleanly) {
  QXApproxModelImpl empty;
  uint64_t size = 100;
  Bytes buffer(100, 0xEE);
  const auto messageOf = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ("Failed to serialize model because the required \"model\" section is absent.",
            messageOf([&] { empty.save(buffer.data(), &size, 0); }));
  // The missing function is noticed before anything is written, so the buffer keeps its 0xEE fill.
  EXPECT_EQ(Bytes(100, 0xEE), buffer);

  const auto model = richModel();
  EXPECT_EQ("NULL pointer to the buffer size given", messageOf([&] { model->save(buffer.data(), nullptr, 0); }));
  uint64_t needed = 0;
  model->save(nullptr, &needed, 0);
  // One byte too few makes the write fail near the end, and the size is then reported as 0.
  size = needed - 1;
  Bytes shortBuffer(needed - 1);
  EXPECT_EQ("Failed to save model, cause: 'Failed to write data to the output stream.'",
            messageOf([&] { model->save(shortBuffer.data(), &size, 0); }));
  EXPECT_EQ(0u, size);
  // The size has to be set again because the failure above zeroed it. 26 is one byte less than the
  // signature, which fails with its own message, without the "Failed to save model" wrapper.
  size = 26;
  EXPECT_EQ("Failed to write data signature.", messageOf([&] { model->save(shortBuffer.data(), &size, 0); }));
}

// Each file holds something the reader must pass over, and the function must still load from it.
TEST(ModelFile, TheChunkWalkIsTolerant) {
  const Bytes model = chunk("Approximation Data", written([](IFile* s) {
                              std::unique_ptr<SomeFunction>(makeFakeModel(0, {2.0, 3.0}))->save(s);
                            }));
  Bytes unknown = chunk("Unknown", {1, 2, 3});
  // Spoils the body of a chunk with an unknown name. Its header stays valid, so the walk can skip
  // it, and the bad CRC-32 must not matter.
  unknown.back() ^= 0xFF;
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"trailing bytes", cat({kSignature, model, endChunk(), Bytes{9, 9, 9}})},
      {"unknown chunk with a bad CRC", cat({kSignature, unknown, model, endChunk()})},
      {"newer training details", cat({kSignature, model, trainingDetailsChunk(3), endChunk()})},
      {"second comment ignored",
       cat({kSignature, model, chunk("Comment", text("one")), chunk("Comment", text("two")), endChunk()})},
  };
  for (const Case& c : cases) {
    QXApproxModelImpl m;
    EXPECT_EQ("", loadFailure(m, c.bytes, 0)) << c.what;
    EXPECT_TRUE(m.function) << c.what;
  }
  // The table is used by index here: entry 3 has the two comments, of which the first wins, and
  // entry 2 the newer training details, which leave the technique and options unset. Reordering
  // the table breaks these checks.
  QXApproxModelImpl m;
  m.load(cases[3].bytes.data(), cases[3].bytes.size(), 0);
  EXPECT_EQ("one", *m.comment);
  m.load(cases[2].bytes.data(), cases[2].bytes.size(), 0);
  EXPECT_EQ("", m.trainingDetails.technique);
  EXPECT_FALSE(m.trainingDetails.options);
}

// Data cut short: a load of all sections (or of the whole model) fails wherever the data
// end before the end chunk; a load of some sections succeeds once each requested section's
// chunk, or a chunk after its place, has been read whole.
TEST(ModelFile, DataCutShortAreRefused) {
  const Bytes whole = files().full;
  // Chunk k ends at ends[k]: details, data, info, validation, training details, comment, end.
  std::vector<std::size_t> ends;
  for (std::size_t p = kSignature.size(); p + 16 <= whole.size();) {
    uint64_t length = 0;
    std::memcpy(&length, &whole[p], 8);
    p += static_cast<std::size_t>(length);
    ends.push_back(p);
  }
  ASSERT_EQ(7u, ends.size());
  ASSERT_EQ(whole.size(), ends.back());
  // An index past the last chunk. A cut leaves at most six whole chunks, so "more whole chunks
  // than 7" cannot hold and the load must fail.
  const std::size_t never = ends.size();
  using Extent = QXApproxModelImpl::LoadExtent;
  struct Case {
    uint32_t mask;
    Extent extent;
    std::size_t needed;  // the chunk that must be whole
  };
  // With several sections requested the last one decides, so 0x3 needs chunk 2. A section missing
  // from the file counts as settled once a chunk that belongs after it has been read.
  const Case cases[] = {
      {0, Extent::RequestedSections, never},
      {0x7F, Extent::RequestedSections, never},
      {0x1, Extent::WholeModel, never},
      {0x1, Extent::RequestedSections, 1},
      {0x2, Extent::RequestedSections, 2},
      {0x3, Extent::RequestedSections, 2},
      {0x8, Extent::RequestedSections, 3},
      {0x4, Extent::RequestedSections, 3},   // no log: the validation chunk comes after its place
      {0x20, Extent::RequestedSections, 5},  // no sample: the comment comes after its place
      {0x10, Extent::RequestedSections, 5},
      {0x40, Extent::RequestedSections, never},  // only the end chunk follows the annotations' place
  };
  // Inside the signature, one byte short of it, and the signature alone.
  std::vector<std::size_t> cuts = {1, 26, 27};
  std::size_t start = kSignature.size();
  for (std::size_t k = 0; k + 1 < ends.size(); ++k) {
    // Offsets around the parts of a chunk: inside and just after the 8-byte length, just before,
    // at and after the end of the 16-byte header, the middle, and one byte short of the end. The
    // cut at the end itself is added separately.
    for (const std::size_t inside : {std::size_t(1), std::size_t(8), std::size_t(15), std::size_t(16), std::size_t(17),
                                     (ends[k] - start) / 2, ends[k] - start - 1})
      cuts.push_back(start + inside);
    cuts.push_back(ends[k]);
    start = ends[k];
  }
  cuts.push_back(whole.size() - 1);
  for (const Case& c : cases)
    for (const std::size_t cut : cuts) {
      const std::size_t wholeChunks = static_cast<std::size_t>(
          std::count_if(ends.begin(), ends.end(), [&](std::size_t end) { return end <= cut; }));
      const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      QXApproxModelImpl m;
      std::string failure;
      // Only WrongLoadedModelFile is caught, so any other exception for shortened data fails the
      // test.
      try {
        m.load(bytes.data(), bytes.size(), c.mask, c.extent);
      } catch (const qv::toolbox::exception::WrongLoadedModelFile& e) {
        failure = e.what();
      }
      // A cut at ends[1] leaves two whole chunks, and 2 > 1 means a request for the function alone
      // loads. One byte less leaves one, and the load must fail.
      const bool loads = wholeChunks > c.needed;
      EXPECT_EQ(loads, failure.empty()) << "mask " << c.mask << ", cut at " << cut << ": " << failure;
      if (loads && (c.mask & 0x1)) {
        EXPECT_TRUE(m.function) << cut;
      }
      if (!loads) {
        EXPECT_EQ(0u, failure.find("Failed to load model, cause: '")) << cut << ": " << failure;
      }
    }
  QXApproxModelImpl m;
  // Cut exactly after the training details. No chunk is broken, so only the absent end mark can
  // reveal the loss.
  const Bytes atBoundary(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(ends[4]));
  EXPECT_EQ(
      "Failed to load model, cause: 'Unexpected end of stream detected: the model data end before their end mark "
      "(the file or buffer is cut short).'",
      loadFailure(m, atBoundary, 0));
  // The stream form reads the same way.
  auto stream = vex::qx::testing::adopt(qv::toolbox::ByteVectorReader::create(atBoundary));
  EXPECT_THROW(m.load(stream.get(), 0), qv::toolbox::exception::WrongLoadedModelFile);
  // A fresh reader is needed because the failed load has already consumed the first one. The
  // function and information lie before the cut, so mask 0x3 succeeds on the same bytes.
  auto again = vex::qx::testing::adopt(qv::toolbox::ByteVectorReader::create(atBoundary));
  m.load(again.get(), 0x3);
  EXPECT_TRUE(m.function);
  EXPECT_FALSE(m.info.empty());
}

// The older unchunked form: the function record, then guarded fields.
Bytes olderFile(int version, const std::string& versionText) {
  // All versions share the function, version text, information and log. Version 2 adds a flag and
  // one values record without a kind; version 3 adds a counted list of kinds with records, the
  // technique name and three counts.
  return written([&](IFile* f) {
    std::unique_ptr<SomeFunction>(makeFakeModel(0, {2.0, 3.0}))->save(f);
    vex::qx::ifile::save(f, versionText);
    vex::qx::ifile::save(f,
                         "{'ModelInfo': {'Builder': {'Initial Model': {'ModelInfo': {'Builder': "
                         "{'Training Dataset': {'Sample Statistics': {'Output': {'Max': 2}}}}}}}}}");
    qv::k4core::qx::IntermediateLogStorage log;
    log.pending.push_back({"old", 2});
    log.save(f);
    if (version == 2) {
      const uint16_t flag = 1;
      vex::qx::ifile::raw_save<uint16_t>(f, 1, &flag);
      cv::saveCrossValidationResult({{"Componentwise:RRMS", 0.5}}, f);
    }
    if (version == 3) {
      const uint16_t count = 2;
      vex::qx::ifile::raw_save<uint16_t>(f, 1, &count);
      for (const int32_t kind : {0, 2}) {
        vex::qx::ifile::raw_save<int32_t>(f, 1, &kind);
        cv::saveCrossValidationResult({{"Min", 1.0}}, f);
      }
      vex::qx::ifile::save(f, "HDA");
      // 20 comes back as the sample size and the last number, 2, as the ambiguous points.
      for (const uint32_t c : {20u, 1u, 2u}) vex::qx::ifile::raw_save<uint32_t>(f, 1, &c);
    }
  });
}

// Loads each older version and checks that its fields arrive in the same members as those of the
// chunked form.
TEST(ModelFile, OlderUnchunkedFormat) {
  // Ordered by version, as the loop picks entry version - 1. The letter case is part of the text:
  // the second one in lower case is refused further down as an unknown version.
  const char* const texts[] = {"{260e6919-25f2-465d-98bb-c5fb03bdb393}", "{CB2C603B-5B46-42ae-AAB9-F9907228FDAE}",
                               "{F7C20906-9ECC-4213-8AE1-ED8B9ECF41B0}"};
  for (int version = 1; version <= 3; ++version) {
    const Bytes b = olderFile(version, texts[version - 1]);
    QXApproxModelImpl m;
    ASSERT_EQ("", loadFailure(m, b, 0x1)) << version;  // the mask is not consulted
    EXPECT_TRUE(m.function);
    EXPECT_EQ(0u, m.info.find("{\"ModelInfo\""));
    EXPECT_EQ(1u, m.trainingDomains.size());
    EXPECT_NE(std::string::npos, m.buildLog.text().find("old"));
    // Version 1 stores no validation results, version 2 one and version 3 two, which is version -
    // 1 each time. The single result of version 2, stored without a kind, is found under kind 0.
    EXPECT_EQ(static_cast<std::size_t>(version - 1), m.validationResults.size()) << version;
    if (version == 2) {
      EXPECT_EQ(5u, m.validationResults.at(0)->size());  // R^2 completed
    }
    if (version == 3) {
      EXPECT_EQ("HDA", m.trainingDetails.technique);
      EXPECT_EQ(20, m.trainingDetails.samplePointsNumber);
      EXPECT_EQ(2, m.trainingDetails.ambiguousPoints);
    }
    // The older form gives a fixed 0xF, even for version 1, which holds no validation results.
    EXPECT_EQ(0xFu, QXApproxModelImpl::availableChunks(b.data(), b.size(), true));
  }
  QXApproxModelImpl m;
  EXPECT_EQ("Failed to load model, cause: 'Unknown version ID: {cb2c603b-5b46-42ae-aab9-f9907228fdae}'",
            loadFailure(m, olderFile(2, "{cb2c603b-5b46-42ae-aab9-f9907228fdae}"), 0));
  // Shorter than every signature: read as an older file, failing in the function record.
  const std::string failure = loadFailure(m, Bytes{'K', '4', ' '}, 0);
  EXPECT_EQ(0u, failure.find("Failed to load model, cause: '")) << failure;
}

// The older format has no end mark and every field is required: a cut anywhere fails.
TEST(ModelFile, OlderFilesCutShortFail) {
  const Bytes whole = olderFile(3, "{F7C20906-9ECC-4213-8AE1-ED8B9ECF41B0}");
  // Starts at 1 because empty data are refused earlier, as an argument error with a different
  // text.
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    QXApproxModelImpl m;
    const std::string failure =
        loadFailure(m, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)), 0);
    EXPECT_EQ(0u, failure.find("Failed to load model, cause: '")) << cut << ": " << failure;
  }
}

TEST(ModelFile, DataFusionDataAreRefusedAsAnotherModelKind) {
  // The explicit length 4 keeps the zero bytes, which would otherwise end the literal. 0x26 is 38,
  // the length of the braced text that follows: 36 characters and two braces.
  const std::string record = std::string("\x26\0\0\0", 4) + "{cb0af8ec-1398-4093-b6be-48bc52b2a92c}rest";
  // Both forms of the other model kind are tried, the signature text and the length-prefixed
  // record. Loading and the availability query must each refuse them.
  for (const std::string& s : {std::string("K4 Core Multi Fidelity Model and more"), record}) {
    const Bytes b(s.begin(), s.end());
    QXApproxModelImpl m;
    EXPECT_EQ("Failed to read model data: binary data are corrupted or model was created in a newer version.",
              loadFailure(m, b, 0));
    EXPECT_THROW(QXApproxModelImpl::availableChunks(b.data(), b.size(), false),
                 qv::toolbox::exception::WrongLoadedModelFile);
  }
}

// Bad arguments raise WrongArgumentException rather than a load failure. Any other exception
// escapes the helper and fails the test.
TEST(ModelFile, ArgumentsOfTheMemoryForms) {
  QXApproxModelImpl m;
  const uint8_t byte = 0;
  const auto messageOf = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const qv::toolbox::exception::WrongArgumentException& e) {
      return std::string(e.what());
    }
    return std::string("no argument error");
  };
  EXPECT_EQ("The model data are empty.", messageOf([&] { m.load(&byte, 0, 0); }));
  EXPECT_EQ("NULL pointer to the model data is given.", messageOf([&] { m.load(nullptr, 4, 0); }));
  // With two arguments the null pointer selects the stream form, hence the different message.
  EXPECT_EQ("NULL pointer to the input file stream given.", messageOf([&] { m.load(nullptr, 0); }));
  EXPECT_EQ("The model data are empty.", messageOf([&] { QXApproxModelImpl::availableChunks(&byte, 0, false); }));
}

}  // namespace
