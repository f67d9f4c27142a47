// The stored form of an approximation model: the signature, then named CRC-protected
// chunks, one per part of the model object; and the older unchunked form, which begins
// with the model function itself.

#include "anvil/approx/model/ModelInfoText.h"
#include "anvil/approx/model/ModelStreams.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/qx/storage/ChunkReader.h"
#include "anvil/qx/storage/ChunkWriter.h"
#include "anvil/qx/storage/TypedStorage.h"
#include "core/BufferBasedFile.h"
#include "core/IFileUtils.h"
#include "core/PortableComPtr.h"
#include "core/RawIO.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/exception/Translate.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>

using qv::k4core::linalg::IndexVector;
using qv::k4core::linalg::Matrix;
using qv::k4core::linalg::Vector;
using qv::k4core::model::SomeFunction;
using vex::qx::IFile;
namespace ex = qv::toolbox::exception;
namespace storage = qv::k4core::qx::storage;
namespace cv = qv::k4core::model::CrossValidation;
using storage::checkedRead;
using storage::checkedWrite;

namespace {

// Signatures are compared by explicit length and stored without a terminating zero: 27 bytes for
// this text and 28 for the next. A change of either text needs the matching length changed in
// recognise, and for this one in save too.
const char kApproximationSignature[] = "K4 Core Approximation Model";
const char kMultiFidelitySignature[] = "K4 Core Multi Fidelity Model";
// The start of the class record with which multi-fidelity data without a signature begin.
const char kMultiFidelityRecord[] = "\x26\0\0\0{cb0af8ec-1398-4093-b6be-48bc52b2a92c}";

// Chunk names are part of the stored format: save writes them and the loaders match them by full
// text. A name that loadChunked does not know is passed over without an error, so renaming one
// makes existing data lose that part silently.
const char kDetailsChunk[] = "$Approximation Details$";
const char kDataChunk[] = "Approximation Data";
const char kInfoChunk[] = "Approximation Info";
const char kLogChunk[] = "Train Log";
const char kValidationChunk[] = "Internal Validation Data";
const char kTrainingDetailsChunk[] = "$Training Dataset Details$";
const char kTrainingDatasetChunk[] = "Training Dataset";
const char kOverfittingChunk[] = "Overfitting Control Dataset";
const char kSmartSelectionChunk[] = "SmartSelection Validation";
const char kCommentChunk[] = "Comment";
const char kAnnotationsChunk[] = "Annotations";
const char kMetainfoChunk[] = "$Metainfo$";
const char kDomainsChunk[] = "$TrainingDomains$";
const char kEndChunk[] = "$End of Model Data$";

// Stands for a request of everything. A mask of 0 is widened to this value by save and
// loadChunked's caller, and a request covering all these bits is held to the same strictness as a
// whole-model load.
constexpr uint32_t kAllSections = 0x7F;

// The known chunks in the order the writer puts them. Data that end without the end chunk
// are cut short; a load of some sections still succeeds when each requested section's last
// chunk, or a chunk after it, was read whole before the data end.
const char* const kChunkOrder[] = {kDetailsChunk,
                                   kDataChunk,
                                   kInfoChunk,
                                   kLogChunk,
                                   kValidationChunk,
                                   kTrainingDetailsChunk,
                                   kTrainingDatasetChunk,
                                   kOverfittingChunk,
                                   kSmartSelectionChunk,
                                   kCommentChunk,
                                   kAnnotationsChunk,
                                   kMetainfoChunk,
                                   kDomainsChunk,
                                   kEndChunk};
// Maps each section to the chunk that closes it. The training sample is spread over three chunks,
// so it counts as reached with the last of them, the smart-selection chunk, and not with the
// training dataset itself.
const qv::k4core::qxapprox::SectionChunk kSectionLastChunks[] = {
    {SectionModel, kDataChunk},
    {SectionInfo, kInfoChunk},
    {SectionBuildLog, kLogChunk},
    {SectionInternalValidation, kValidationChunk},
    {SectionTrainingSample, kSmartSelectionChunk},
    {SectionComment, kCommentChunk},
    {SectionAnnotations, kAnnotationsChunk},
};

int chunkPlace(const std::string& name) {
  return qv::k4core::qxapprox::chunkPlace(name, kChunkOrder, std::size(kChunkOrder));
}

// Reads an options map; the stored texts it read otherwise, or null when there are none.
std::shared_ptr<const qv::toolbox::options::OptionsMap> readOptionsKeepingTexts(
    IFile* f, qv::toolbox::options::OptionsMap& options) {
  auto texts = std::make_shared<qv::toolbox::options::OptionsMap>();
  // The second map collects the texts. The result is kept beside the options and handed back to
  // checkedWriteOptions on the next save; a null result stands for an empty map there.
  storage::checkedReadOptions(f, options, texts.get());
  if (texts->empty()) return nullptr;
  return texts;
}

// Feature sets move in blocks of at most this many values.
constexpr uint64_t kFeatureBlock = 262144;

// The older format has no signature of its own, so it is the answer when no known signature
// matches, not something detected positively.
enum DataKind { kOlderFormat = -1, kApproximation = 0, kMultiFidelity = 1 };

[[noreturn]] void refuseArgument(const char* message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

void checkInput(IFile* stream) { qv::k4core::qxapprox::checkInputStream(stream); }
void checkOutput(IFile* stream) { qv::k4core::qxapprox::checkOutputStream(stream); }
vex::qx::PortableComPtr<IFile> readOnlyStream(const void* data, uint64_t size) {
  return qv::k4core::qxapprox::readOnlyModelStream(data, size);
}

[[noreturn]] void refusePosition() {
  QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("Failed to set curent data position"));
}

// Compares the start of the stream with the known signatures, in ascending byte order,
// returning to the start after each mismatch that consumed bytes.
DataKind recognise(IFile* stream) {
  struct Signature {
    const char* bytes;
    int32_t length;
    DataKind kind;
  };
  // Lengths are spelled out because the first entry contains zero bytes, at which a string-length
  // function would stop. The buffer below must be as long as the longest entry, 42 bytes.
  static const Signature kSignatures[] = {
      {kMultiFidelityRecord, 42, kMultiFidelity},
      {kApproximationSignature, 27, kApproximation},
      {kMultiFidelitySignature, 28, kMultiFidelity},
  };
  uint64_t start = 0;
  // An unknown position is not an error yet: it matters only if bytes must be given back after a
  // mismatch.
  const bool knowsStart = stream->getPosition(&start) == 0;
  char buffer[42];
  for (const Signature& s : kSignatures) {
    const int32_t n = stream->read(buffer, 1, s.length);
    // On a match the stream stays just behind the signature, where chunk reading starts. For
    // approximation data the first try consumes up to 42 bytes and fails, the stream goes back,
    // and the second try matches and leaves it at start + 27.
    if (n == s.length && std::memcmp(buffer, s.bytes, static_cast<std::size_t>(n)) == 0) return s.kind;
    // A short read also counts as a mismatch and is undone, so data shorter than a signature can
    // still be tried against the next one and finally be read as the older format from its first
    // byte.
    if (n > 0 && (!knowsStart || stream->setPosition(&start) != 0)) refusePosition();
  }
  return kOlderFormat;
}

// Holds the registered conversion in a function-local static, so it is constructed on first use
// and registration from another file's static initialiser finds it ready. Its functions may be
// unset, and callers test them before use.
MultiFidelityConversion& multiFidelityConversion() {
  static MultiFidelityConversion conversion;
  return conversion;
}

// Back to where recognition started, for data read again from their start.
void returnTo(IFile* stream, bool knowsStart, uint64_t start) {
  if (!knowsStart || stream->setPosition(&start) != 0)
    QV_THROW(ex::IOStreamError("I/O stream error detected.") << ex::ErrMessage("Failed to set curent data position"));
}

// Versions of the older unchunked format, by their exact version text.
int versionNumber(const std::string& text) {
  static std::once_flag once;
  static std::unordered_map<std::string, int>* table = nullptr;
  // The table is built once, even if several threads load at the same time, and is not destroyed,
  // so it stays usable while other static objects are being torn down.
  std::call_once(once, [] {
    table = new std::unordered_map<std::string, int>{{"{260e6919-25f2-465d-98bb-c5fb03bdb393}", 1},
                                                     {"{CB2C603B-5B46-42ae-AAB9-F9907228FDAE}", 2},
                                                     {"{F7C20906-9ECC-4213-8AE1-ED8B9ECF41B0}", 3}};
  });
  // The comparison is case-sensitive, as the mixed-case second entry shows, and a text that is not
  // in the table stops the load, because the layout of the fields that follow depends on the
  // number.
  const auto it = table->find(text);
  if (it == table->end())
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat("Unknown version ID: %1%") % text).str()));
  return it->second;
}

// Feature sets: u64 count, then i32 values.
void writeFeatures(IFile* f, const std::set<ModelFeature>& features) {
  checkedWrite<uint64_t>(f, static_cast<uint64_t>(features.size()));
  std::vector<int32_t> block;
  auto it = features.begin();
  while (it != features.end()) {
    // The block is refilled in set order, so the stored values come out ascending and the same set
    // gives the same bytes.
    block.clear();
    while (it != features.end() && block.size() < kFeatureBlock) block.push_back(*it++);
    for (const int32_t v : block) checkedWrite<int32_t>(f, v);
  }
}

std::set<ModelFeature> readFeatures(IFile* f) {
  const uint64_t count = checkedRead<uint64_t>(f);
  // The count comes from the data, so it is checked together with the 4-byte item size before any
  // value is read.
  vex::qx::ifile::requireStored(f, count, 4);
  std::set<ModelFeature> features;
  std::vector<int32_t> block;
  for (uint64_t done = 0; done < count;) {
    // Reading in blocks bounds the memory taken at one time to 262144 * 4 = 1048576 bytes and
    // keeps the byte count within int32_t. A count of 300000 is read as 262144 values and then
    // 37856.
    const uint64_t n = std::min(count - done, kFeatureBlock);
    block.resize(n);
    storage::details::readItem(f, block.data(), static_cast<int32_t>(n * 4));
    // Repeated values collapse in the set, so the result can be smaller than the stored count.
    for (const int32_t v : block) features.insert(static_cast<ModelFeature>(v));
    done += n;
  }
  return features;
}

void writeEntry(IFile* f, int32_t kind, const ValidationValues& values) {
  checkedWrite<int32_t>(f, kind);
  cv::saveCrossValidationResult(values, f);
}

// Mirrors writeEntry: the kind comes first, then the result. Callers decide what the kind means
// and where the result is kept.
std::pair<int32_t, std::unique_ptr<ValidationValues>> readEntry(IFile* f) {
  const int32_t kind = checkedRead<int32_t>(f);
  return {kind, cv::loadCrossValidationResult(f, false)};
}

// Divides validation results between two chunks: kinds 1 to 8 go into the details chunk, which
// does not depend on the section mask, and the others into the internal validation chunk, which
// does. Both chunks feed the same store on load.
bool isDetailsKind(int32_t kind) { return kind >= 1 && kind <= 8; }

// The field order here is shared with readDataset and is repeated in the smart-selection part of
// save, which adds one more matrix at the end. The three places must change together.
void writeDataset(IFile* f, const DatasetRecord& d) {
  checkedWrite<uint32_t>(f, 1u);
  checkedWrite<Matrix>(f, d.inputs);
  checkedWrite<Matrix>(f, d.outputs);
  checkedWrite<Matrix>(f, d.outputNoiseVariance);
  checkedWrite<Vector>(f, d.pointsWeights);
}

void readDataset(IFile* f, DatasetRecord& d) {
  // The leading number is consumed to reach the first matrix; its value does not influence the
  // reading.
  checkedRead<uint32_t>(f);
  d.inputs = checkedRead<Matrix>(f);
  d.outputs = checkedRead<Matrix>(f);
  d.outputNoiseVariance = checkedRead<Matrix>(f);
  d.pointsWeights = checkedRead<Vector>(f);
}

}  // namespace

namespace qv {
namespace k4core {
namespace qxapprox {

void checkInputStream(IFile* stream) {
  if (!stream) refuseArgument("NULL pointer to the input file stream given.");
  if (!stream->isBinary()) refuseArgument("The input file stream should be opened in a binary mode.");
}

void checkOutputStream(IFile* stream) {
  if (!stream) refuseArgument("NULL pointer to the output file stream given.");
  if (!stream->isBinary()) refuseArgument("The output file stream should be opened in a binary mode.");
}

// Writes the picked entries behind their count. As the count precedes the entries, the map is
// walked twice, and pick must answer the same both times. With kinds 3, 8 and 9 and isDetailsKind
// as pick, the count is 2 and entries 3 and 8 follow. Each result pointer must be non-null, since
// it is dereferenced.
void writeValidationEntries(IFile* f, const ValidationResults& results, const std::function<bool(int32_t)>& pick) {
  uint32_t count = 0;
  for (const auto& entry : results)
    if (pick(entry.first)) ++count;
  checkedWrite<uint32_t>(f, count);
  for (const auto& entry : results)
    if (pick(entry.first)) writeEntry(f, entry.first, *entry.second);
}

// Walks the chunks and gathers the bits of the sections present, without building a model.
// Sections map a chunk name to its bit and label; names in passed add no bit but are checked when
// validate is set; any other name is skipped. The stream must already stand behind the signature.
uint32_t availableSections(IFile* stream, bool validate, const ChunkSection* sections, size_t sectionCount,
                           const char* validationChunk, int32_t validationKind, uint32_t validationBit,
                           std::initializer_list<const char*> passed, const char* endChunk) {
  uint32_t mask = 0;
  storage::ChunkReader reader(stream);
  std::string name;
  const ChunkSection* const end = sections + sectionCount;
  while (reader.nextChunk(name)) {
    const ChunkSection* section = std::find_if(sections, end, [&](const ChunkSection& s) { return name == s.first; });
    if (section != end) {
      // With validation on, a chunk that fails its check simply adds no bit and the scan goes on.
      // Several chunks may carry the same bit, and one good chunk is enough to set it.
      if (!validate || reader.validate(true, section->second.second)) mask |= section->second.first;
    } else if (name == validationChunk) {
      // This chunk is checked even when validate is false, because its contents are parsed below
      // to find out whether the wanted kind is among them. The chunk's presence alone does not set
      // the bit.
      if (!reader.validate(true, "iv_info")) continue;
      IFile* body = reader.body();
      const uint32_t count = checkedRead<uint32_t>(body);
      for (uint32_t k = 0; k < count; ++k) {
        if (checkedRead<int32_t>(body) == validationKind) {
          mask |= validationBit;
          break;
        }
        // The result of another kind has to be read through to bring the body to the next entry's
        // kind; the value itself is dropped.
        cv::loadCrossValidationResult(body, true);
      }
    } else if (std::find(passed.begin(), passed.end(), name) != passed.end()) {
      if (validate) reader.validate(false, nullptr);
    } else if (name == endChunk) {
      if (validate) reader.validate(false, nullptr);
      // Anything behind the end chunk is not looked at. Data that run out before it give the bits
      // found so far, without the complaint loadChunked would make.
      break;
    }
  }
  return mask;
}

vex::qx::PortableComPtr<IFile> readOnlyModelStream(const void* data, uint64_t size) {
  // The size is tested before the pointer, so a null pointer with size 0 is reported as empty
  // data, and the null-pointer message appears only with a nonzero size.
  if (size == 0) refuseArgument("The model data are empty.");
  if (!data) refuseArgument("NULL pointer to the model data is given.");
  vex::qx::PortableComPtr<IFile> stream;
  // The cast is there because create takes a non-const pointer. The last argument is true here,
  // while save passes false for a buffer it writes to.
  stream.attach(qv::toolbox::BufferBasedFile::create(const_cast<void*>(data), size, true));
  if (!stream) refuseArgument("Can not create 'BufferBasedFile' instance!");
  return stream;
}

// Gives the position of a chunk in the writer's order, comparing text and not pointers. An unknown
// name gives -1, which is below every real place and so does not raise the furthest chunk reached.
int chunkPlace(const std::string& name, const char* const* order, size_t orderCount) {
  for (size_t k = 0; k < orderCount; ++k)
    if (name == order[k]) return static_cast<int>(k);
  return -1;
}

void refuseCutData(uint32_t requested, bool whole, int reached, const char* const* order, size_t orderCount,
                   const SectionChunk* sectionLast, size_t sectionCount) {
  // Decides whether a missing end chunk is fatal. It is for a whole-model load or a request of all
  // sections. Otherwise each requested section is compared by place: if the data end after the
  // info chunk (place 2), a request for the model alone (place 1) passes, while one for the build
  // log (place 3) is refused.
  bool lost = whole || (requested & kAllSections) == kAllSections;
  for (size_t k = 0; k < sectionCount; ++k)
    if (requested & sectionLast[k].first) lost = lost || reached < chunkPlace(sectionLast[k].second, order, orderCount);
  if (lost)
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(
                 "Unexpected end of stream detected: the model data end before their end mark (the file or buffer "
                 "is cut short)."));
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

using qv::k4core::qxapprox::availableSections;
using qv::k4core::qxapprox::ChunkSection;
using qv::k4core::qxapprox::writeValidationEntries;

// Training details.

void QXApproxModelImpl::ModelTrainingBasicDetails::write(IFile* f) const {
  checkOutput(f);
  checkedWrite<uint16_t>(f, uint16_t(1));
  checkedWrite<std::string>(f, technique);
  // The counts are signed in memory and stored as unsigned. The value -1, which loadChunked treats
  // as a mark of missing training details, is stored as 4294967295 and becomes -1 again through
  // the cast in read.
  checkedWrite<uint32_t>(f, static_cast<uint32_t>(samplePointsNumber));
  checkedWrite<uint32_t>(f, static_cast<uint32_t>(duplicateSamplePoints));
  checkedWrite<uint32_t>(f, static_cast<uint32_t>(ambiguousPoints));
  // Absent options are written as an empty map, so this record alone cannot tell the two apart;
  // loadChunked restores the absence from the other fields. Hints need no such step, as a flag is
  // stored before them.
  storage::checkedWriteOptions(f, options ? *options : qv::toolbox::options::OptionsMap(), storedOptionTexts.get());
  checkedWrite<uint16_t>(f, uint16_t(hints ? 1 : 0));
  if (hints) storage::checkedWriteOptions(f, *hints, storedHintTexts.get());
}

void QXApproxModelImpl::ModelTrainingBasicDetails::read(IFile* f) {
  checkInput(f);
  // Layout numbers 0 and 1 are read alike. A higher number leaves the members as they were.
  if (checkedRead<uint16_t>(f) >= 2) return;
  technique = checkedRead<std::string>(f);
  samplePointsNumber = static_cast<int32_t>(checkedRead<uint32_t>(f));
  duplicateSamplePoints = static_cast<int32_t>(checkedRead<uint32_t>(f));
  ambiguousPoints = static_cast<int32_t>(checkedRead<uint32_t>(f));
  options = std::make_shared<qv::toolbox::options::OptionsMap>();
  storedOptionTexts = readOptionsKeepingTexts(f, *options);
  // Hints are dropped before the flag is read, so those of an earlier load do not survive when the
  // new record has none.
  hints.reset();
  storedHintTexts.reset();
  if (checkedRead<uint16_t>(f) != 0) {
    hints = std::make_shared<qv::toolbox::options::OptionsMap>();
    storedHintTexts = readOptionsKeepingTexts(f, *hints);
  }
}

void QXApproxModelImpl::SubmodelTrainingDetails::write(IFile* f) const {
  ModelTrainingBasicDetails::write(f);
  // The submodel part carries its own layout number, separate from the one that the basic details
  // have just written.
  checkedWrite<uint16_t>(f, uint16_t(1));
  checkedWrite<IndexVector>(f, dependentOutputs);
  checkedWrite<IndexVector>(f, categoricalInputs);
  checkedWrite<Vector>(f, categoricalSignature);
  // Missing results and an empty result map both store a count of 0, and read turns that count
  // into a null pointer.
  if (submodelResults) {
    writeValidationEntries(f, *submodelResults, [](int32_t) { return true; });
  } else {
    checkedWrite<uint32_t>(f, 0u);
  }
}

void QXApproxModelImpl::SubmodelTrainingDetails::read(IFile* f) {
  ModelTrainingBasicDetails::read(f);
  // The members are cleared before the layout number is tested, so the early return for a number
  // of 2 or more leaves empty values and not those of a previous read.
  dependentOutputs = IndexVector();
  categoricalInputs = IndexVector();
  categoricalSignature = Vector();
  submodelResults.reset();
  if (checkedRead<uint16_t>(f) >= 2) return;
  dependentOutputs = checkedRead<IndexVector>(f);
  categoricalInputs = checkedRead<IndexVector>(f);
  categoricalSignature = checkedRead<Vector>(f);
  const uint32_t count = checkedRead<uint32_t>(f);
  if (count == 0) return;
  auto results = std::make_shared<ValidationResults>();
  for (uint32_t k = 0; k < count; ++k) {
    // A kind that occurs twice keeps the later result, because the assignment replaces the earlier
    // one.
    auto entry = readEntry(f);
    (*results)[entry.first] = std::move(entry.second);
  }
  submodelResults = std::move(results);
}

// Saving.

void QXApproxModelImpl::save(IFile* stream, uint32_t mask) const {
  // Tested before the first byte is written, so a model without its function leaves the stream
  // untouched.
  if (!function)
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage(
                 "Failed to serialize model because the required \"model\" section is absent."));
  checkOutput(stream);
  if (mask == 0) mask = kAllSections;
  if (stream->write(kApproximationSignature, 1, 27) != 27)
    QV_THROW(ex::IOStreamWriteError() << ex::ErrMessage("Failed to write data signature."));
  // Failures inside the chunks are turned into one write error that carries the original message.
  // By then the signature and some chunks may already be in the stream; nothing is rolled back.
  try {
    storage::ChunkWriter w(stream);
    if (generalInfo) {
      w.chunkStart(kDetailsChunk);
      checkedWrite<uint16_t>(stream, uint16_t(1));
      checkedWrite<uint32_t>(stream, generalInfo->sizeX);
      checkedWrite<uint32_t>(stream, generalInfo->sizeF);
      // The list as it was stored is preferred, because loading removes FeatureEvaluation from
      // features. Writing features after a load would drop that entry from the saved data.
      writeFeatures(stream, generalInfo->listed ? *generalInfo->listed : generalInfo->features);
      writeValidationEntries(stream, validationResults, isDetailsKind);
      w.chunkEnd();
    }
    // The model function is written whatever the mask says, since a load of the whole model is
    // refused without it. The mask narrows only the optional sections.
    w.chunkStart(kDataChunk);
    function->save(stream);
    w.chunkEnd();
    if (!info.empty() && (mask & SectionInfo)) {
      w.chunkStart(kInfoChunk);
      checkedWrite<std::string>(stream, info);
      w.chunkEnd();
    }
    if (!buildLog.empty() && (mask & SectionBuildLog)) {
      w.chunkStart(kLogChunk);
      buildLog.save(stream);
      w.chunkEnd();
    }
    if (!validationResults.empty() && (mask & SectionInternalValidation)) {
      w.chunkStart(kValidationChunk);
      // Holds the kinds the details chunk did not take. If every result is of kind 1 to 8, the
      // chunk is still written, with a count of 0.
      writeValidationEntries(stream, validationResults, [](int32_t kind) { return !isDetailsKind(kind); });
      w.chunkEnd();
    }
    w.chunkStart(kTrainingDetailsChunk);
    // Layout 2 is the full basic record followed by a submodel count and the submodels.
    // loadChunked must know any new number given here, because it reads nothing from this chunk
    // for a number other than 0, 1 or 2.
    checkedWrite<uint16_t>(stream, uint16_t(2));
    trainingDetails.write(stream);
    const auto& submodels = trainingDetails.submodels;
    checkedWrite<uint32_t>(stream, static_cast<uint32_t>(submodels ? submodels->size() : 0));
    if (submodels)
      for (const auto& s : *submodels) s.write(stream);
    w.chunkEnd();
    if (mask & SectionTrainingSample) {
      if (!trainingDetails.trainingDataset.empty()) {
        w.chunkStart(kTrainingDatasetChunk);
        writeDataset(stream, trainingDetails.trainingDataset);
        w.chunkEnd();
      }
      if (!trainingDetails.overfittingControlDataset.empty()) {
        w.chunkStart(kOverfittingChunk);
        writeDataset(stream, trainingDetails.overfittingControlDataset);
        w.chunkEnd();
      }
      const SmartSelectionRecord& s = trainingDetails.smartSelectionValidation;
      if (s.complete()) {
        w.chunkStart(kSmartSelectionChunk);
        // Follows the field order of writeDataset, so that loading can use readDataset for the
        // common part and then read the probabilities.
        checkedWrite<uint32_t>(stream, 1u);
        checkedWrite<Matrix>(stream, s.inputs);
        checkedWrite<Matrix>(stream, s.outputs);
        checkedWrite<Matrix>(stream, s.outputNoiseVariance);
        checkedWrite<Vector>(stream, s.pointsWeights);
        checkedWrite<Matrix>(stream, s.predictedProbabilities);
        w.chunkEnd();
      }
    }
    const auto text = [&](const char* name, const std::string& value) {
      w.chunkStart(name);
      checkedWrite<std::string>(stream, value);
      w.chunkEnd();
    };
    if (!comment->empty() && (mask & SectionComment)) text(kCommentChunk, *comment);
    if (!annotations->empty() && (mask & SectionAnnotations)) text(kAnnotationsChunk, *annotations);
    if (!metainfo->empty()) text(kMetainfoChunk, *metainfo);
    // Written even when there are no domains: the chunk's presence tells loadChunked that the list
    // is complete, and it then does not derive domains from the model info.
    w.chunkStart(kDomainsChunk);
    checkedWrite<uint32_t>(stream, static_cast<uint32_t>(trainingDomains.size()));
    for (const TrainingDomain& domain : trainingDomains)
      writeValidationEntries(stream, domain, [](int32_t) { return true; });
    w.chunkEnd();
    // The empty end chunk must be the last one. A load stops at it, and its absence is how
    // cut-short data are noticed.
    w.chunkStart(kEndChunk);
    w.chunkEnd();
  } catch (const std::exception& e) {
    QV_THROW(ex::IOStreamWriteError() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Failed to save model, cause: '%1%'") % e.what()).str()));
  }
}

void QXApproxModelImpl::save(void* buffer, uint64_t* size, uint32_t mask) const {
  if (!function)
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage(
                 "Failed to serialize model because the required \"model\" section is absent."));
  if (!size) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the buffer size given"));
  vex::qx::PortableComPtr<IFile> stream;
  // On entry *size is the capacity of the buffer, so it is used here before being set to 0. A save
  // that throws later leaves *size at 0; a successful one replaces it with the final stream
  // position, the number of bytes used.
  stream.attach(qv::toolbox::BufferBasedFile::create(buffer, *size, false));
  if (!stream) refuseArgument("Can not create 'CVectorIFileAppend' instance!");
  *size = 0;
  save(stream.get(), mask);
  uint64_t position = 0;
  if (stream->getPosition(&position) != 0)
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("Failed to read output stream position!"));
  *size = position;
}

// Loading.

void QXApproxModelImpl::resetForLoad() {
  setFunction(nullptr, nullptr, true);
  // New empty strings replace the pointers and the old strings are not altered, so another holder
  // of the same string keeps its text. The pointers must not be left null, because save
  // dereferences them without a test.
  comment = std::make_shared<const std::string>();
  annotations = std::make_shared<const std::string>();
  metainfo = std::make_shared<const std::string>();
  info.clear();
  trainingDomains.clear();
}

// Replaces the whole conversion. Until its load and availableChunks functions are set,
// multi-fidelity data are recognised but refused with WrongLoadedModelFile.
void registerMultiFidelityConversion(const MultiFidelityConversion& conversion) {
  multiFidelityConversion() = conversion;
}

void QXApproxModelImpl::load(IFile* stream, uint32_t mask, LoadExtent extent) {
  checkInput(stream);
  ex::guardModelRead([&] {
    resetForLoad();
    uint64_t start = 0;
    // The position is taken before recognise moves the stream, because the data-fusion path needs
    // the signature again. Chunked data continue behind the signature, and recognise has already
    // put older data back at their start.
    const bool knowsStart = stream->getPosition(&start) == 0;
    switch (recognise(stream)) {
      case kApproximation:
        loadChunked(stream, mask == 0 ? kAllSections : mask, extent);
        break;
      case kOlderFormat:
        // Every field of the older format is required: data cut short fail as they are read.
        loadOlderFormat(stream);
        break;
      default:
        // Data-fusion model data are taken over through the data-fusion model.
        if (!multiFidelityConversion().load) QV_THROW(ex::WrongLoadedModelFile());
        returnTo(stream, knowsStart, start);
        // The mask is handed on as it was given, with 0 not widened, so the conversion has to
        // interpret 0 itself.
        multiFidelityConversion().load(*this, stream, mask, extent == LoadExtent::WholeModel);
    }
  });
}

void QXApproxModelImpl::load(const void* data, uint64_t size, uint32_t mask, LoadExtent extent) {
  // The temporary stream lives until the end of this full expression, so the raw pointer stays
  // valid for the whole load.
  load(readOnlyStream(data, size).get(), mask, extent);
}

// Reads chunks in whatever order they come and skips those not requested. A bit of mask is cleared
// once its section has been read, so a second chunk of that name is ignored, while requested keeps
// the original bits for the checks after the loop. The training-sample bit stays set because three
// chunks share it.
void QXApproxModelImpl::loadChunked(IFile* stream, uint32_t mask, LoadExtent extent) {
  const uint32_t requested = mask;
  storage::ChunkReader reader(stream, true);
  std::string name;
  bool domainsRead = false, ended = false;
  int reached = -1;
  std::shared_ptr<std::set<ModelFeature>> listed;
  while (reader.nextChunk(name)) {
    // Recorded for skipped chunks too: a later chunk proves that the earlier places were passed,
    // even when an optional chunk was never written.
    reached = std::max(reached, chunkPlace(name));
    IFile* body = reader.body();
    if (name == kDetailsChunk) {
      reader.validate(false, nullptr);
      auto details = std::make_shared<GeneralModelInfo>();
      // Layout 0 holds nothing more, and the details keep their default values.
      if (checkedRead<uint16_t>(body) != 0) {
        details->sizeX = checkedRead<uint32_t>(body);
        details->sizeF = checkedRead<uint32_t>(body);
        details->features = readFeatures(body);
        // The copy is taken before the removal on the next line, so the list exactly as stored can
        // be written again by save.
        listed = std::make_shared<std::set<ModelFeature>>(details->features);
        details->features.erase(FeatureEvaluation);
        const uint32_t count = checkedRead<uint32_t>(body);
        for (uint32_t k = 0; k < count; ++k) {
          auto entry = readEntry(body);
          storeLoadedValidationResults(entry.first, std::move(entry.second));
        }
      }
      // The stored details serve while there is no function, as in a load that does not ask for
      // the model section. If the function is already installed, its general info is not
      // overwritten.
      if (!function) generalInfo = std::move(details);
    } else if (name == kDataChunk && (mask & SectionModel)) {
      reader.validate(false, "model");
      installFunction(SomeFunction::load(body));
      mask &= ~uint32_t(SectionModel);
    } else if (name == kInfoChunk) {
      // Read even when the info section was not requested, because the training domains may have
      // to be derived from it. An unrequested text is cleared at the end.
      reader.validate(false, "info");
      info = checkedRead<std::string>(body);
      qv::k4core::qxapprox::normalizeModelInfo(info);
    } else if (name == kLogChunk && (mask & SectionBuildLog)) {
      reader.validate(false, "build_log");
      buildLog.load(body);
      mask &= ~uint32_t(SectionBuildLog);
    } else if (name == kValidationChunk && (mask & SectionInternalValidation)) {
      reader.validate(false, "iv_info");
      const uint32_t count = checkedRead<uint32_t>(body);
      for (uint32_t k = 0; k < count; ++k) {
        auto entry = readEntry(body);
        storeLoadedValidationResults(entry.first, std::move(entry.second));
      }
      mask &= ~uint32_t(SectionInternalValidation);
    } else if (name == kTrainingDetailsChunk) {
      reader.validate(false, nullptr);
      const uint16_t version = checkedRead<uint16_t>(body);
      // Layout 1 has neither an inner layout number nor hints nor submodels, so its fields are
      // read one by one. Layouts 0 and 2 go through the record's own read.
      if (version == 1) {
        trainingDetails.technique = checkedRead<std::string>(body);
        trainingDetails.samplePointsNumber = static_cast<int32_t>(checkedRead<uint32_t>(body));
        trainingDetails.duplicateSamplePoints = static_cast<int32_t>(checkedRead<uint32_t>(body));
        trainingDetails.ambiguousPoints = static_cast<int32_t>(checkedRead<uint32_t>(body));
        trainingDetails.options = std::make_shared<qv::toolbox::options::OptionsMap>();
        trainingDetails.storedOptionTexts = readOptionsKeepingTexts(body, *trainingDetails.options);
      } else if (version == 0 || version == 2) {
        trainingDetails.read(body);
        const uint32_t count = checkedRead<uint32_t>(body);
        trainingDetails.submodels.reset();
        if (count != 0) {
          // Grown as the records are read, so a count the data cannot hold fails first.
          auto submodels = std::make_shared<std::vector<SubmodelTrainingDetails>>();
          for (uint32_t k = 0; k < count; ++k) {
            submodels->emplace_back();
            submodels->back().read(body);
          }
          trainingDetails.submodels = std::move(submodels);
        }
        // The record of a model without training details (a reduced copy, say) stores its
        // absent options as an empty map: they are absent again, as before the save.
        if (trainingDetails.technique.empty() && trainingDetails.samplePointsNumber == -1 &&
            trainingDetails.duplicateSamplePoints == -1 && trainingDetails.ambiguousPoints == -1 &&
            trainingDetails.options && trainingDetails.options->empty() && !trainingDetails.hints &&
            !trainingDetails.submodels)
          trainingDetails.options.reset();
      }
    } else if ((name == kTrainingDatasetChunk || name == kOverfittingChunk || name == kSmartSelectionChunk) &&
               (mask & SectionTrainingSample)) {
      reader.validate(false, "training_sample");
      if (name == kTrainingDatasetChunk) {
        readDataset(body, trainingDetails.trainingDataset);
      } else if (name == kOverfittingChunk) {
        readDataset(body, trainingDetails.overfittingControlDataset);
      } else {
        SmartSelectionRecord& s = trainingDetails.smartSelectionValidation;
        // Reads the fields this record has in common with the other datasets; the probabilities
        // stored behind them follow separately.
        readDataset(body, s);
        s.predictedProbabilities = checkedRead<Matrix>(body);
      }
    } else if (name == kCommentChunk && (mask & SectionComment)) {
      reader.validate(false, "comment");
      comment = std::make_shared<const std::string>(checkedRead<std::string>(body));
      mask &= ~uint32_t(SectionComment);
    } else if (name == kAnnotationsChunk && (mask & SectionAnnotations)) {
      reader.validate(false, "annotations");
      annotations = std::make_shared<const std::string>(checkedRead<std::string>(body));
      mask &= ~uint32_t(SectionAnnotations);
    } else if (name == kMetainfoChunk) {
      reader.validate(false, nullptr);
      metainfo = std::make_shared<const std::string>(checkedRead<std::string>(body));
    } else if (name == kDomainsChunk) {
      reader.validate(false, nullptr);
      domainsRead = true;
      const uint32_t domains = checkedRead<uint32_t>(body);
      for (uint32_t d = 0; d < domains; ++d) {
        trainingDomains.emplace_back();
        const uint32_t entries = checkedRead<uint32_t>(body);
        for (uint32_t k = 0; k < entries; ++k) {
          auto entry = readEntry(body);
          trainingDomains.back().emplace(entry.first, std::move(entry.second));
        }
      }
    } else if (name == kEndChunk) {
      reader.validate(false, nullptr);
      ended = true;
      break;
    }
  }
  if (!ended)
    qv::k4core::qxapprox::refuseCutData(requested, extent == LoadExtent::WholeModel, reached, kChunkOrder,
                                        std::size(kChunkOrder), kSectionLastChunks, std::size(kSectionLastChunks));
  // Every stored model holds its model chunk: data without one (a damaged chunk name, say)
  // cannot give the whole model.
  const bool wholeRequested = extent == LoadExtent::WholeModel || (requested & kAllSections) == kAllSections;
  // A bit still set in mask means that no model chunk was met. That is an error when the whole was
  // wanted; a request for some sections is let through with the function left null.
  if ((requested & SectionModel) && (mask & SectionModel) && wholeRequested)
    QV_THROW(ex::WrongLoadedModelFile() << ex::ErrMessage(
                 "Failed to load model: the model data hold no \"model\" section."));
  if (function && listed && generalInfo) {
    // The general info is copied before the list is attached, so anyone else holding the present
    // object does not see it change.
    auto kept = std::make_shared<GeneralModelInfo>(*generalInfo);
    kept->listed = std::move(listed);
    generalInfo = std::move(kept);
  }
  // Data without a domains chunk get their domains from the info text. This has to happen before
  // the next line discards an info text that was not requested.
  if (!info.empty() && !domainsRead) trainingDomains = readTrainingDomainsFromModelInfo(info);
  if (!(mask & SectionInfo)) info.clear();
}

// Reads fields that follow one another without names or lengths to skip by, so the order of the
// calls is the format itself. The section mask is not consulted. Version 1 ends with the build
// log, and versions 2 and 3 add their own tail.
void QXApproxModelImpl::loadOlderFormat(IFile* stream) {
  setFunction(SomeFunction::load(stream), nullptr, true);
  if (!function) QV_THROW(ex::WrongLoadedModelFile());
  std::string version;
  vex::qx::ifile::load(stream, version);
  const int number = versionNumber(version);
  vex::qx::ifile::load(stream, info);
  qv::k4core::qxapprox::normalizeModelInfo(info);
  trainingDomains = readTrainingDomainsFromModelInfo(info);
  buildLog.load(stream);
  if (number == 2) {
    uint16_t flag = 0;
    vex::qx::ifile::raw_load<uint16_t>(stream, 1, &flag);
    // Version 2 stores at most one result and no kind, so it is filed under InternalValidation.
    // Version 3 stores a count and a kind before each result.
    if (flag != 0) storeLoadedValidationResults(InternalValidation, cv::loadCrossValidationResult(stream, false));
  } else if (number == 3) {
    uint16_t count = 0;
    vex::qx::ifile::raw_load<uint16_t>(stream, 1, &count);
    for (uint16_t k = 0; k < count; ++k) {
      int32_t kind = 0;
      vex::qx::ifile::raw_load<int32_t>(stream, 1, &kind);
      storeLoadedValidationResults(kind, cv::loadCrossValidationResult(stream, false));
    }
    vex::qx::ifile::load(stream, trainingDetails.technique);
    uint32_t counts[3] = {0, 0, 0};
    for (uint32_t& c : counts) vex::qx::ifile::raw_load<uint32_t>(stream, 1, &c);
    // As in the newer record, an unsigned 4294967295 becomes -1 in the signed member.
    trainingDetails.samplePointsNumber = static_cast<int32_t>(counts[0]);
    trainingDetails.duplicateSamplePoints = static_cast<int32_t>(counts[1]);
    trainingDetails.ambiguousPoints = static_cast<int32_t>(counts[2]);
    // Version 3 stores neither options nor hints, so values from before the load are removed.
    trainingDetails.options.reset();
    trainingDetails.hints.reset();
  }
}

// Availability.

uint32_t QXApproxModelImpl::availableChunks(IFile* stream, bool validate) {
  checkInput(stream);
  uint64_t start = 0;
  const bool knowsStart = stream->getPosition(&start) == 0;
  const DataKind kind = recognise(stream);
  // Older data have no chunks to scan, so the answer is a fixed mask, given without reading
  // further and without regard to validate.
  if (kind == kOlderFormat) return 0xF;
  if (kind == kMultiFidelity) {
    if (!multiFidelityConversion().availableChunks) QV_THROW(ex::WrongLoadedModelFile());
    // The conversion has to see the signature, which recognise has already consumed.
    returnTo(stream, knowsStart, start);
    return multiFidelityConversion().availableChunks(stream, validate);
  }
  // Pairs each chunk with its section bit and the label used in validation. The three dataset
  // chunks share one bit, so any of them reports a training sample. Internal validation is missing
  // here because it is passed separately and needs a look inside the chunk.
  static const ChunkSection kSections[] = {
      {kDataChunk, {SectionModel, "model"}},
      {kInfoChunk, {SectionInfo, "info"}},
      {kLogChunk, {SectionBuildLog, "build_log"}},
      {kTrainingDatasetChunk, {SectionTrainingSample, "training_sample"}},
      {kOverfittingChunk, {SectionTrainingSample, "training_sample"}},
      {kSmartSelectionChunk, {SectionTrainingSample, "training_sample"}},
      {kCommentChunk, {SectionComment, "comment"}},
      {kAnnotationsChunk, {SectionAnnotations, "annotations"}},
  };
  return availableSections(stream, validate, kSections, std::size(kSections), kValidationChunk, InternalValidation,
                           SectionInternalValidation, {kDetailsChunk}, kEndChunk);
}

uint32_t QXApproxModelImpl::availableChunks(const void* data, uint64_t size, bool validate) {
  return availableChunks(readOnlyStream(data, size).get(), validate);
}
