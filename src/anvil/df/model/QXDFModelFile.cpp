// The stored form of a data-fusion model: the signature, then named CRC-protected
// chunks (the details record, the training-sample records, the approximation models as
// complete streams of their own, the texts and the end mark); and the older unchunked
// form, read only.

#include "anvil/approx/model/ModelInfoText.h"
#include "anvil/approx/model/ModelStreams.h"
#include "anvil/df/model/QXDFModelImpl.h"
#include "anvil/qx/storage/ChunkReader.h"
#include "anvil/qx/storage/ChunkWriter.h"
#include "anvil/qx/storage/TypedStorage.h"
#include "core/BufferBasedFile.h"
#include "core/FileRange.h"
#include "core/IFileUtils.h"
#include "core/PortableComPtr.h"
#include "core/RawIO.h"
#include "tarn/statistics/ValidationResult.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/exception/Translate.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>

using qv::k4core::linalg::Matrix;
using qv::k4core::linalg::Vector;
using vex::qx::IFile;
namespace ex = qv::toolbox::exception;
namespace storage = qv::k4core::qx::storage;
namespace cv = qv::k4core::model::CrossValidation;
using storage::checkedRead;
using storage::checkedWrite;

namespace {

const char kSignature[] = "K4 Core Multi Fidelity Model";
// The 28 characters of the signature without the terminating zero, which is not stored.
constexpr int32_t kSignatureLength = 28;
// These names are written into the data and compared character by character on reading, so
// changing one makes the chunk unrecognisable in models already saved.
const char kDetailsChunk[] = "$Multi Fidelity Approximation Details$";
const char kStatisticsChunk[] = "$Training Dataset Statistics ver. 1.0$";
const char kDataChunk[] = "Multi Fidelity Approximation Data";
const char kInfoChunk[] = "Approximation Info";
const char kLogChunk[] = "Train Log";
const char kValidationChunk[] = "Internal Validation Data";
const char kTrainingDetailsChunk[] = "$Multi Fidelity Training Dataset Details$";
const char kTrainingDatasetChunk[] = "Training Dataset";
const char kCommentChunk[] = "Comment";
const char kAnnotationsChunk[] = "Annotations";
const char kMetainfoChunk[] = "$Metainfo$";
const char kEndChunk[] = "$End of Model Data$";

// The known chunks in the order the writer puts them, and the last chunk that may hold each
// section: data that end before the end chunk lost every section whose chunk was not reached.
const char* const kChunkOrder[] = {kDetailsChunk,       kStatisticsChunk, kDataChunk,
                                   kInfoChunk,          kLogChunk,        kValidationChunk,
                                   kTrainingDetailsChunk, kTrainingDatasetChunk, kCommentChunk,
                                   kAnnotationsChunk,   kMetainfoChunk,   kEndChunk};
// The rows follow the order of the chunks, not of the bits, which is why 0x20 comes before 0x10.
const qv::k4core::qxapprox::SectionChunk kSectionLastChunks[] = {
    {0x1, kDataChunk},        {0x2, kInfoChunk},    {0x4, kLogChunk},          {0x8, kValidationChunk},
    {0x20, kTrainingDatasetChunk}, {0x10, kCommentChunk}, {0x40, kAnnotationsChunk},
};

// Identifiers that introduce the parts of the older form. They are compared when reading and never
// written here.
const char kOlderModelId[] = "{cb0af8ec-1398-4093-b6be-48bc52b2a92c}";
const char kOlderFlagId[] = "{c5d2ff8f-9e86-4bb1-957e-76eff1870deb}";
const char kOlderResultsId[] = "{FF40D450-7A8A-4FE4-9602-9815454FF673}";
const char kOlderInfoId[] = "{260e6919-25f2-465d-98bb-c5fb03bdb393}";

// The union of the seven section bits below; save and load put it in place of a mask of 0.
constexpr uint32_t kAllSections = 0x7F;
constexpr uint32_t kModel = 0x1, kInfo = 0x2, kLog = 0x4, kIV = 0x8, kComment = 0x10, kSamples = 0x20,
                   kAnnotations = 0x40;

using qv::k4core::qxapprox::checkInputStream;
using qv::k4core::qxapprox::checkOutputStream;
using qv::k4core::qxapprox::readOnlyModelStream;
using qv::k4core::qxapprox::writeValidationEntries;

// The common refusal for models that are missing or contradict the details record.
[[noreturn]] void refuseModel() {
  QV_THROW(
      ex::WrongLoadedModelFile("Failed to read model data: binary data are corrupted or model was created in a "
                               "newer version."));
}

// True when the stream starts with the signature; otherwise the stream is moved back.
bool readSignature(IFile* stream, bool moveBack) {
  uint64_t start = 0;
  // An unknown position is not an error yet; it matters only if the stream has to be moved back.
  const bool knowsStart = stream->getPosition(&start) == 0;
  char buffer[kSignatureLength];
  const int32_t n = stream->read(buffer, 1, kSignatureLength);
  // A stream shorter than 28 bytes fails the length test and counts as having no signature.
  if (n == kSignatureLength && std::memcmp(buffer, kSignature, kSignatureLength) == 0) return true;
  // If nothing was read, the stream has not moved and needs no repositioning.
  if (moveBack && n > 0) {
    if (!knowsStart)
      QV_THROW(ex::IOStreamReadError("Failed to read data from the input stream.")
               << ex::ErrMessage("Failed to read curent data position"));
    if (stream->setPosition(&start) != 0)
      QV_THROW(ex::IOStreamReadError("Failed to read data from the input stream.")
               << ex::ErrMessage("Failed to set curent data position"));
  }
  return false;
}

// Reads count entries (i32 kind, result list) into the results, a later kind replacing an
// earlier one.
void readEntries(IFile* f, ValidationResults& results) {
  const uint32_t count = checkedRead<uint32_t>(f);
  for (uint32_t k = 0; k < count; ++k) {
    const int32_t kind = checkedRead<int32_t>(f);
    std::unique_ptr<ValidationValues> list = cv::loadCrossValidationResult(f, false);
    // An entry without a list removes a result of the same kind read before, so the later entry
    // wins in this case too.
    if (list)
      results[kind] = std::shared_ptr<const ValidationValues>(std::move(list));
    else
      results.erase(kind);
  }
}

// Splits the results between two chunks: kinds 1 to 5 go into the details record under any mask,
// the others into the validation chunk on request. Since otherKind is the exact complement, no
// result is written twice.
bool statisticsKind(int32_t kind) { return kind >= 1 && kind <= 5; }
bool otherKind(int32_t kind) { return !statisticsKind(kind); }
bool anyKind(int32_t) { return true; }

// Numbers outside 1 to 7 give "Auto"; 6, for example, gives "VFGP_BB".
std::string techniqueNameOf(int32_t technique) {
  static const char* const kNames[] = {"Auto", "DA", "HFA", "VFGP", "SVFGP", "DA_BB", "VFGP_BB", "MFGP"};
  return technique >= 1 && technique <= 7 ? kNames[technique] : kNames[0];
}

}  // namespace

// Writes the version, three counts and the results. The fixed part takes 2 + 3 * 4 = 14 bytes, and
// the reader's minimum of 18 per record adds the 4-byte entry count.
void QXDFModelImpl::TrainingSampleDetails::write(IFile* stream) const {
  checkOutputStream(stream);
  checkedWrite<uint16_t>(stream, uint16_t(1));
  checkedWrite<uint32_t>(stream, static_cast<uint32_t>(sampleSize));
  checkedWrite<uint32_t>(stream, static_cast<uint32_t>(duplicatePointsCount));
  checkedWrite<uint32_t>(stream, static_cast<uint32_t>(ambiguousPointsCount));
  writeValidationEntries(stream, statistics, anyKind);
}

// Returns false for a version above 1, before any field is changed and with the stream just behind
// the version number. The caller then cannot find the next record, because records carry no
// length.
bool QXDFModelImpl::TrainingSampleDetails::read(IFile* stream) {
  checkInputStream(stream);
  if (checkedRead<uint16_t>(stream) > 1) return false;
  sampleSize = static_cast<int32_t>(checkedRead<uint32_t>(stream));
  duplicatePointsCount = static_cast<int32_t>(checkedRead<uint32_t>(stream));
  ambiguousPointsCount = static_cast<int32_t>(checkedRead<uint32_t>(stream));
  // Needed because readEntries adds to the map and does not empty it.
  statistics.clear();
  readEntries(stream, statistics);
  return true;
}

// Writes the chunks in the order of kChunkOrder. The loader judges incomplete data by that order,
// so a chunk moved here must be moved there as well.
void QXDFModelImpl::save(IFile* stream, uint32_t mask) const {
  checkOutputStream(stream);
  if (mask == 0) mask = kAllSections;
  try {
    if (stream->write(kSignature, 1, kSignatureLength) != kSignatureLength)
      QV_THROW(ex::IOStreamWriteError() << ex::ErrMessage("Failed to write data signature."));
    storage::ChunkWriter w(stream);
    w.chunkStart(kDetailsChunk);
    checkedWrite<uint16_t>(stream, uint16_t(1));
    checkedWrite<int32_t>(stream, technique);
    checkedWrite<uint32_t>(stream, static_cast<uint32_t>(sizeX));
    checkedWrite<uint32_t>(stream, static_cast<uint32_t>(sizeF));
    // A model that was loaded writes back the list it was loaded with, because the loader takes
    // ModelsPresent out of features.
    const std::set<int32_t>& list = listedFeatures ? *listedFeatures : features;
    checkedWrite<uint64_t>(stream, static_cast<uint64_t>(list.size()));
    for (const int32_t code : list) checkedWrite<int32_t>(stream, code);
    writeValidationEntries(stream, validationResults, statisticsKind);
    w.chunkEnd();
    // When this chunk is absent, the loader reads the model data and the training samples even
    // under a mask that leaves them out.
    if (!trainingSampleDetails.empty()) {
      w.chunkStart(kStatisticsChunk);
      checkedWrite<uint32_t>(stream, static_cast<uint32_t>(trainingSampleDetails.size()));
      for (const TrainingSampleDetails& record : trainingSampleDetails) record.write(stream);
      w.chunkEnd();
    }
    // Written under any mask, because the loader refuses a full load without this chunk.
    w.chunkStart(kDataChunk);
    checkedWrite<uint32_t>(stream, static_cast<uint32_t>(models.size()));
    for (const auto& model : models) {
      if (!model)
        QV_THROW(ex::WrongUsageException("The library cannot solve the problem given by the method requested.")
                 << ex::ErrMessage("Failed to serialize model because the required \"model\" section is absent."));
      // Only the model section of each part is stored; texts, logs and samples are kept once, at
      // the level of the data-fusion model.
      model->save(stream, kModel);
    }
    w.chunkEnd();
    // Stores one string as a chunk of its own. Empty texts are skipped by the callers, since the
    // loader starts from empty texts anyway.
    const auto text = [&](const char* name, const std::string& value) {
      w.chunkStart(name);
      checkedWrite<std::string>(stream, value);
      w.chunkEnd();
    };
    if (!info.empty() && (mask & kInfo)) text(kInfoChunk, info);
    if (!buildLog.empty() && (mask & kLog)) {
      w.chunkStart(kLogChunk);
      buildLog.save(stream);
      w.chunkEnd();
    }
    if (!validationResults.empty() && (mask & kIV)) {
      w.chunkStart(kValidationChunk);
      writeValidationEntries(stream, validationResults, otherKind);
      w.chunkEnd();
    }
    // The technique name and the options belong to no section, so they are stored whatever the
    // mask says.
    w.chunkStart(kTrainingDetailsChunk);
    checkedWrite<uint16_t>(stream, uint16_t(1));
    checkedWrite<std::string>(stream, trainingDatasetDetails.techniqueName);
    // Missing options are written as an empty map, which keeps the layout of the chunk the same.
    storage::checkedWriteOptions(
        stream, trainingDatasetDetails.options ? *trainingDatasetDetails.options : qv::toolbox::options::OptionsMap(),
        trainingDatasetDetails.storedOptionTexts.get());
    w.chunkEnd();
    if (!trainingDatasetDetails.samples.empty() && (mask & kSamples)) {
      w.chunkStart(kTrainingDatasetChunk);
      checkedWrite<uint32_t>(stream, static_cast<uint32_t>(trainingDatasetDetails.samples.size()));
      // The loader reads the four parts of a sample in this same order; they carry no tags, so the
      // order must not change on one side only.
      for (const auto& sample : trainingDatasetDetails.samples) {
        checkedWrite<Matrix>(stream, sample.inputs);
        checkedWrite<Matrix>(stream, sample.outputs);
        checkedWrite<Matrix>(stream, sample.supplementary.outputNoiseVariance);
        checkedWrite<Vector>(stream, sample.supplementary.weights);
      }
      w.chunkEnd();
    }
    if (!comment->empty() && (mask & kComment)) text(kCommentChunk, *comment);
    if (!annotations->empty() && (mask & kAnnotations)) text(kAnnotationsChunk, *annotations);
    // The metainfo has no section bit; only an empty text keeps it out.
    if (!metainfo->empty()) text(kMetainfoChunk, *metainfo);
    // An empty chunk that marks the data as complete. Without it the loader treats them as cut
    // off.
    w.chunkStart(kEndChunk);
    w.chunkEnd();
  } catch (const std::exception& e) {
    // Any standard exception from the steps above leaves as a write error, with the original text
    // kept as the cause.
    QV_THROW(ex::IOStreamWriteError("Failed to write data to the output stream.") << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Failed to save model, cause: %1%") % e.what()).str()));
  }
}

// On entry size gives the capacity of the buffer, on return the number of bytes written.
void QXDFModelImpl::save(void* buffer, uint64_t* size, uint32_t mask) const {
  if (!size)
    QV_THROW(ex::NullPointerException("NULL pointer is given.")
             << ex::ErrMessage("NULL pointer to the buffer size given"));
  vex::qx::PortableComPtr<IFile> stream;
  // The capacity must be read before size is set to 0 below; from then on a failure leaves 0 in
  // it.
  stream.attach(qv::toolbox::BufferBasedFile::create(buffer, *size, false));
  if (!stream) QV_THROW(ex::Exception("Can not create 'CVectorIFileAppend' instance!"));
  *size = 0;
  save(stream.get(), mask);
  // The stream was created for this call alone, so its final position is the length of the stored
  // model.
  uint64_t position = 0;
  if (stream->getPosition(&position) != 0)
    QV_THROW(ex::IOStreamWriteError("Failed to write data to the output stream.")
             << ex::ErrMessage("Failed to get output stream position!"));
  *size = position;
}

// Resets the fields listed below, reads either stored form, then checks the models and fills in
// what the data left out. A mask of 0 requests all sections.
void QXDFModelImpl::load(IFile* stream, uint32_t mask, bool whole) {
  checkInputStream(stream);
  if (mask == 0) mask = kAllSections;
  ex::guardModelRead([&] {
    technique = 0;
    sizeX = sizeF = 0;
    features.clear();
    listedFeatures.reset();
    models.clear();
    info.clear();
    validationResults.clear();
    trainingSampleDetails.clear();
    trainingDatasetDetails = TrainingDatasetDetails();
    // Absent texts are empty strings and not null pointers, because save and the text getters
    // dereference them without a test.
    comment = std::make_shared<const std::string>();
    annotations = std::make_shared<const std::string>();
    metainfo = std::make_shared<const std::string>();
    // The stream has to be moved back when there is no signature, since the older form begins with
    // an identifier of its own that must be read from its first byte.
    if (readSignature(stream, true))
      loadChunked(stream, mask, whole);
    else
      loadOlderFormat(stream);
    // A partial load may bring no models; the checks against the details record apply only when
    // there are some.
    if (!models.empty()) {
      checkLoadedModels();
      initializeFeaturesList();
    } else {
      // Without models the list as stored is dropped, so a later save writes features, from which
      // ModelsPresent was removed.
      listedFeatures.reset();
    }
    // Data without a technique name get it from the number; 3, for example, gives "VFGP".
    if (trainingDatasetDetails.techniqueName.empty()) trainingDatasetDetails.techniqueName = techniqueNameOf(technique);
    completeTrainingSampleDetails();
  });
}

void QXDFModelImpl::load(const void* data, uint64_t size, uint32_t mask) {
  load(readOnlyModelStream(data, size).get(), mask);
}

// Verifies that the stored models fit the details record: two for a difference technique,
// otherwise one, each with a function and with the recorded input and output sizes.
void QXDFModelImpl::checkLoadedModels() const {
  if (technique < 1 || technique > 7) refuseModel();
  const std::size_t expected = differenceTechnique(technique) ? 2 : 1;
  if (models.size() != expected) refuseModel();
  for (const auto& model : models)
    if (!model || !model->function || model->getSizeX() != sizeX || model->getSizeF() != sizeF) refuseModel();
}

// Goes through the chunks until the end mark. The log, validation, comment and annotations
// branches clear their bit in mask, so a second chunk of the same name is passed over. The details
// and statistics chunks are read under any mask.
void QXDFModelImpl::loadChunked(IFile* stream, uint32_t mask, bool whole) {
  // The original request is kept for the checks after the loop, because mask changes on the way.
  const uint32_t requested = mask;
  storage::ChunkReader reader(stream);
  std::string name;
  bool ended = false, dataRead = false;
  int reached = -1;
  while (reader.nextChunk(name)) {
    // Remembers the furthest known chunk; if the end mark is missing, this tells which sections
    // cannot have been seen.
    reached = std::max(reached, qv::k4core::qxapprox::chunkPlace(name, kChunkOrder, std::size(kChunkOrder)));
    IFile* body = reader.body();
    if (name == kDetailsChunk) {
      reader.validate(false, nullptr);
      // Version 0 is skipped, which leaves the technique and the sizes at 0.
      if (checkedRead<uint16_t>(body) != 0) {
        technique = checkedRead<int32_t>(body);
        sizeX = checkedRead<uint32_t>(body);
        sizeF = checkedRead<uint32_t>(body);
        const uint64_t count = checkedRead<uint64_t>(body);
        // Compares the count with the stored bytes, 4 per code, before the loop, so that a damaged
        // count cannot drive it.
        vex::qx::ifile::requireStored(body, count, 4);
        for (uint64_t k = 0; k < count; ++k) features.insert(checkedRead<int32_t>(body));
        // The copy is taken before ModelsPresent is removed, so that save can write the list back
        // as it was read.
        listedFeatures = std::make_shared<const std::set<int32_t>>(features);
        features.erase(ModelsPresent);
        readEntries(body, validationResults);
      }
    } else if (name == kStatisticsChunk) {
      reader.validate(false, nullptr);
      const uint32_t count = checkedRead<uint32_t>(body);
      // Each record takes at least 18 bytes.
      vex::qx::ifile::requireStored(body, count, 18);
      // All records are created first. If reading stops at a later version, that record and those
      // after it keep their default values.
      trainingSampleDetails.assign(count, TrainingSampleDetails());
      for (uint32_t k = 0; k < count; ++k)
        if (!trainingSampleDetails[k].read(body)) break;  // a later version: the rest cannot be located
    } else if (name == kDataChunk && ((mask & kModel) || trainingSampleDetails.empty())) {
      // Also reached without the model bit when no statistics were read. This relies on the
      // statistics chunk being stored before this one.
      reader.validate(false, "model");
      const uint32_t count = checkedRead<uint32_t>(body);
      // Each stored approximation model takes at least its signature.
      vex::qx::ifile::requireStored(body, count, 27);
      models.clear();
      dataRead = true;
      for (uint32_t k = 0; k < count; ++k) {
        auto model = std::make_shared<QXApproxModelImpl>();
        // The models lie one after another in the chunk, so each load must leave the stream at the
        // start of the next.
        model->load(body, kModel, QXApproxModelImpl::LoadExtent::RequestedSections);
        models.push_back(std::move(model));
      }
      mask ^= kModel;
    } else if (name == kInfoChunk && (mask & kInfo)) {
      reader.validate(false, "info");
      info = checkedRead<std::string>(body);
      // If normalizeModelInfo returns false, the bit stays set and a later info chunk would still
      // be read.
      if (qv::k4core::qxapprox::normalizeModelInfo(info)) mask &= ~kInfo;
    } else if (name == kLogChunk && (mask & kLog)) {
      reader.validate(false, "build_log");
      buildLog.load(body);
      mask &= ~kLog;
    } else if (name == kValidationChunk && (mask & kIV)) {
      reader.validate(false, "iv_info");
      // Adds to the results of kinds 1 to 5 taken from the details chunk, so the map must not be
      // cleared here.
      readEntries(body, validationResults);
      mask &= ~kIV;
    } else if (name == kTrainingDetailsChunk) {
      reader.validate(false, nullptr);
      if (checkedRead<uint16_t>(body) >= 1) {
        trainingDatasetDetails.techniqueName = checkedRead<std::string>(body);
        trainingDatasetDetails.options = std::make_shared<qv::toolbox::options::OptionsMap>();
        auto texts = std::make_shared<qv::toolbox::options::OptionsMap>();
        storage::checkedReadOptions(body, *trainingDatasetDetails.options, texts.get());
        // The option texts are kept only if there are any; otherwise the pointer stays null, and
        // save hands over null in the same way.
        trainingDatasetDetails.storedOptionTexts.reset();
        if (!texts->empty()) trainingDatasetDetails.storedOptionTexts = std::move(texts);
      }
    } else if (name == kTrainingDatasetChunk && ((mask & kSamples) || trainingSampleDetails.empty())) {
      // Like the model data, the samples are also read without their bit when no statistics
      // records were found.
      reader.validate(false, "training_sample");
      const uint32_t count = checkedRead<uint32_t>(body);
      // Each sample takes at least its four sizes.
      vex::qx::ifile::requireStored(body, count, 32);
      trainingDatasetDetails.samples.clear();
      for (uint32_t k = 0; k < count; ++k) {
        qv::k4core::model::Sample sample;
        sample.inputs = checkedRead<Matrix>(body);
        sample.outputs = checkedRead<Matrix>(body);
        sample.supplementary.outputNoiseVariance = checkedRead<Matrix>(body);
        sample.supplementary.weights = checkedRead<Vector>(body);
        trainingDatasetDetails.samples.push_back(std::move(sample));
      }
    } else if (name == kCommentChunk && (mask & kComment)) {
      reader.validate(false, "comment");
      comment = std::make_shared<const std::string>(checkedRead<std::string>(body));
      mask &= ~kComment;
    } else if (name == kAnnotationsChunk && (mask & kAnnotations)) {
      reader.validate(false, "annotations");
      annotations = std::make_shared<const std::string>(checkedRead<std::string>(body));
      mask &= ~kAnnotations;
    } else if (name == kMetainfoChunk) {
      // Read under any mask, just as it is written under any mask.
      reader.validate(false, nullptr);
      metainfo = std::make_shared<const std::string>(checkedRead<std::string>(body));
    } else if (name == kEndChunk) {
      // Reading stops here, so bytes behind the end mark are not looked at.
      reader.validate(false, nullptr);
      ended = true;
      break;
    }
  }
  // The decision depends on what was requested and how far the data go. If they end after the info
  // chunk (place 3), the log (place 4) and the sections behind it were not reached.
  if (!ended)
    qv::k4core::qxapprox::refuseCutData(requested, whole, reached, kChunkOrder, std::size(kChunkOrder),
                                        kSectionLastChunks, std::size(kSectionLastChunks));
  // Every stored model holds its model chunk; data without one cannot give the whole model.
  if ((requested & kModel) && !dataRead && (whole || (requested & kAllSections) == kAllSections)) refuseModel();
}

// Reads the unchunked form: identifier, four numbers, model lengths, optional validation parts,
// information text, build log and the models. There is no mask, because without chunks the parts
// can only be read in sequence.
void QXDFModelImpl::loadOlderFormat(IFile* stream) {
  std::string id;
  vex::qx::ifile::load(stream, id);
  if (id != kOlderModelId) QV_THROW(ex::InvalidSignature() << ex::ErrMessage("QXDF Model identifier is invalid."));
  uint32_t values[4] = {0, 0, 0, 0};
  // The values are, in order, the technique, the input size, the output size and the number of
  // models.
  for (uint32_t& v : values) vex::qx::ifile::raw_load<uint32_t>(stream, 1, &v);
  technique = static_cast<int32_t>(values[0]);
  sizeX = values[1];
  sizeF = values[2];
  const uint32_t count = values[3];
  // Must precede the allocation, so that a damaged count cannot ask for a huge array.
  vex::qx::ifile::requireStored(stream, count, 4);
  std::vector<uint32_t> lengths(count);
  if (count != 0) vex::qx::ifile::raw_load<uint32_t>(stream, count, lengths.data());
  validationResults.clear();
  // The next identifier decides which part follows. Each optional part, once consumed, reads the
  // identifier behind it, so one that is absent costs nothing.
  vex::qx::ifile::load(stream, id);
  if (id == kOlderFlagId) {
    uint16_t flag = 0;
    vex::qx::ifile::raw_load<uint16_t>(stream, 1, &flag);
    // A nonzero flag says that a result list follows; it is stored as kind 0.
    if (flag != 0) {
      std::unique_ptr<ValidationValues> list = cv::loadCrossValidationResult(stream, false);
      if (list) validationResults[0] = std::shared_ptr<const ValidationValues>(std::move(list));
    }
    vex::qx::ifile::load(stream, id);
  }
  if (id == kOlderResultsId) {
    uint16_t entries = 0;
    vex::qx::ifile::raw_load<uint16_t>(stream, 1, &entries);
    for (uint16_t k = 0; k < entries; ++k) {
      int32_t kind = 0;
      vex::qx::ifile::raw_load<int32_t>(stream, 1, &kind);
      std::unique_ptr<ValidationValues> list = cv::loadCrossValidationResult(stream, false);
      // An entry of kind 0 here replaces the one from the flagged part before it.
      if (list) validationResults[kind] = std::shared_ptr<const ValidationValues>(std::move(list));
    }
    vex::qx::ifile::load(stream, id);
  }
  // The information part is obligatory: after the optional parts its identifier must be the
  // current one.
  if (id != kOlderInfoId)
    QV_THROW(ex::InapplicableTechniqueException("The technique requested is incompatible with the problem given.")
             << ex::ErrMessage("The QXDF model \"info\" section identifier is invalid. May be the model was created in "
                               "a newer version."));
  vex::qx::ifile::load(stream, info);
  qv::k4core::qxapprox::normalizeModelInfo(info);
  buildLog.load(stream);
  for (uint32_t k = 0; k < count; ++k) {
    // The start is recorded because the next model is located from it and not from where this load
    // stops.
    uint64_t position = 0;
    if (stream->getPosition(&position) != 0)
      QV_THROW(ex::WrongLoadedModelFile() << ex::ErrMessage("Invalid size of model!"));
    // The stated length must be present in the stream before a window of that size is opened.
    vex::qx::ifile::requireStored(stream, lengths[k], 1);
    vex::qx::PortableComPtr<IFile> window;
    // The window limits the load to this model's bytes, so damaged data cannot make it run into
    // the next model.
    window.attach(qv::toolbox::FileRange::create(stream, lengths[k]));
    if (!window) QV_THROW(ex::WrongLoadedModelFile() << ex::ErrMessage("Unexpected end-of-data detected!"));
    auto model = std::make_shared<QXApproxModelImpl>();
    model->load(window.get(), kModel, QXApproxModelImpl::LoadExtent::RequestedSections);
    models.push_back(std::move(model));
    // A model stored at position 1000 with length 250 is followed by the next one at 1250, however
    // many bytes its load consumed.
    const uint64_t next = position + lengths[k];
    if (stream->setPosition(&next) != 0)
      QV_THROW(ex::WrongLoadedModelFile() << ex::ErrMessage("Unexpected end-of-data detected!"));
  }
}

// Tells which sections the data hold without loading a model.
uint32_t QXDFModelImpl::availableChunks(IFile* stream, bool validate) {
  checkInputStream(stream);
  return ex::guardModelRead([&]() -> uint32_t {
    // The older form has no chunks to list and is reported as 0xF, that is model, info, log and
    // validation; its reader takes no samples, comment or annotations. The stream need not be
    // moved back, as nothing more is read.
    if (!readSignature(stream, false)) return 0xF;
    // Pairs each chunk name with its bit and the section name used for it on loading. The
    // validation chunk is missing from the table because it is passed as a separate argument with
    // its own bit.
    static const qv::k4core::qxapprox::ChunkSection kSections[] = {
        {kDataChunk, {kModel, "model"}},        {kInfoChunk, {kInfo, "info"}},
        {kLogChunk, {kLog, "build_log"}},       {kTrainingDatasetChunk, {kSamples, "training_sample"}},
        {kCommentChunk, {kComment, "comment"}}, {kAnnotationsChunk, {kAnnotations, "annotations"}},
    };
    return qv::k4core::qxapprox::availableSections(stream, validate, kSections, std::size(kSections), kValidationChunk,
                                                   0, kIV, {kDetailsChunk, kTrainingDetailsChunk}, kEndChunk);
  });
}

uint32_t QXDFModelImpl::availableChunks(const void* data, uint64_t size, bool validate) {
  return availableChunks(readOnlyModelStream(data, size).get(), validate);
}
