// Tiny records whose headers promise far more data than they hold, given to every loader
// of matrices, vectors and typed fields in a child process whose address space is
// limited: a loader that allocates what the header asks for, instead of what the data
// can fill, runs out of memory there and fails the case. Each must end in the stream read
// error (the build log, which turns damage into a message, in that message).

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/df/model/QXDFModelImpl.h"
#include "anvil/dr/model/QXDRModelImpl.h"
#include "anvil/qx/storage/ChunkReader.h"
#include "anvil/qx/storage/IntermediateLogStorage.h"
#include "anvil/qx/storage/JustifiedWorkRecords.h"
#include "anvil/qx/storage/StorageTestBytes.h"
#include "anvil/qx/storage/TypedStorage.h"
#include "core/BufferBasedFile.h"
#include "core/IFileUtils.h"
#include "core/PortableComPtr.h"
#include "core/UntoldStream.h"
#include "core/ByteVectorFile.h"
#include "core/RawIO.h"
#include "core/ByteVectorFile.h"
#include "linalg/MatrixStorage.h"
#include "linalg/SparseMatrix.h"
#include "qxmodel/QXModelData.h"
#include "tarn/common/limits/InputLimit.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/storage/SmartFileStream.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/bspline/CubicSplineRegressors.h"
#include "tarn/pla/Delaunay.h"
#include "tarn/gbrt/BoostedRegression.h"
#include "tarn/gbrt/RegressionOutputTransformer.h"
#include "tarn/gbrt/RegressionTree.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/VariationalGPCalculator.h"
#include "tarn/gp/tensored/DiscreteClassSelector.h"
#include "tarn/gp/tensored/TensoredGPCalculator.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "tarn/gp/multifidelity/MFGPCalculator.h"
#include "tarn/hda/ElasticNetParameters.h"
#include "tarn/hda/HDAStaticSmoothingParameters.h"
#include "tarn/model/FloatMatrix.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/statistics/ValidationResult.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ANVIL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ANVIL_SANITIZED 1
#endif
#endif

namespace {

using namespace qv::k4core::qx::storage;
using qv::toolbox::exception::IOStreamReadError;
using vex::qx::IFile;
using vex::qx::UntoldStream;
namespace la = qv::k4core::linalg;
using namespace qv::k4core::qx::storage::testing;

#ifdef ANVIL_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Room the child may take beyond what it has at the fork.
constexpr uint64_t kHeadroom = uint64_t(256) << 20;

// Bytes asked of the heap since the count was last reset, by every allocation of the
// process (the allocation functions at the end of this file count them).
std::atomic<uint64_t> gRequestedBytes{0};

// A raw array of one value: its bytes and their CRC.
Bytes checked(uint64_t v, int n) {
  const Bytes b = le(v, n);
  return cat({b, le(vex::qx::ifile::updateCrc16(b.data(), b.size(), 0xFFFF), 2)});
}
// The header of a triangular record.
Bytes triangle(uint32_t rows, uint32_t cols, uint32_t marker) {
  const Bytes h = cat({le(rows, 4), le(cols, 4), le(marker, 4)});
  return cat({h, le(vex::qx::ifile::updateCrc16(h.data(), h.size(), 0xFFFF), 2)});
}
// An IndexVector record of 32-bit elements.
Bytes indexVector(std::initializer_list<int32_t> values) {
  Bytes elements;
  for (int32_t v : values) elements = cat({elements, le(static_cast<uint32_t>(v), 4)});
  return cat({le(values.size(), 4), checked(32, 4), elements,
              le(vex::qx::ifile::updateCrc16(elements.data(), elements.size(), 0xFFFF), 2)});
}
// The object header of a single-precision matrix record.
Bytes floatMatHeader() {
  const Bytes text = {'F', 'l', 'o', 'a', 't', 'M', 'a', 't'};
  return cat({le(8, 4), text, le(vex::qx::ifile::updateCrc16(text.data(), 8, 0xFFFF), 2)});
}
// A raw array of two unsigned 32-bit values and its CRC.
Bytes checked2(uint32_t a, uint32_t b) {
  const Bytes v = cat({le(a, 4), le(b, 4)});
  return cat({v, le(vex::qx::ifile::updateCrc16(v.data(), 8, 0xFFFF), 2)});
}
// A chunk header for a chunk of the given length and an empty name.
Bytes chunk(uint64_t length) {
  Bytes h = cat({le(length, 8), le(0xFFFFFFFF, 4), le(0, 2), le(0, 2)});
  const uint16_t crc = naiveArc(h.data(), h.size());
  h[14] = static_cast<uint8_t>(crc);
  h[15] = static_cast<uint8_t>(crc >> 8);
  return h;
}

// The object header of a stored class (a checked text).
Bytes objectHeader(const char* signature) {
  const std::string text(signature);
  const Bytes b(text.begin(), text.end());
  return cat({le(b.size(), 4), b, le(vex::qx::ifile::updateCrc16(b.data(), b.size(), 0xFFFF), 2)});
}

// The record of a plain Gaussian-process calculator of two points over one input: the
// base record a sparse record starts with.
Bytes plainCalculatorRecord() {
  namespace gp = qv::k4core::model::GP;
  gp::GPCalculator c(gp::GPCalculator::Wlp);
  c.inputNormalizer.reset(qv::k4core::model::StdDataNormalizer::identity(1));
  c.outputNormalizer.reset(qv::k4core::model::StdDataNormalizer::identity(1));
  c.trainPoints = la::Matrix(2, 1, 0.0);
  c.trainPoints(1, 0) = 1.0;
  c.trainValues = la::Matrix(1, 2, 0.5);
  c.covarianceParameters.power = 2.0;
  c.covarianceParameters.inputwiseParameters = la::Vector(1, 0.0);
  c.covarianceParameters.logCovarianceMagnitude = la::Vector(1, 0.0);
  c.covarianceParameters.logNoiseStd = -3.0;
  c.calculatePosteriorAlpha();
  Bytes out;
  vex::qx::PortableComPtr<IFile> f;
  f.attach(qv::toolbox::ByteVectorWriter::create(out));
  c.save(f.get());
  return out;
}

using Loader = std::function<void(IFile*)>;

// A validation-result record read whole and skipped.
void readValidationResult(IFile* f) {
  uint64_t start = 0;
  f->getPosition(&start);
  qv::k4core::model::CrossValidation::loadCrossValidationResult(f, false);
  f->setPosition(&start);
  qv::k4core::model::CrossValidation::loadCrossValidationResult(f, true);
}

void readInputLimit(IFile* f) {
  namespace md = qv::k4core::model::model_domain;
  std::unique_ptr<md::InputLimit>(qv::k4core::model::ObjectLoader<md::InputLimit>::load(f));
}

void readCovariance(IFile* f) {
  namespace gp = qv::k4core::model::GP;
  std::unique_ptr<gp::CovarianceCalculator>(qv::k4core::model::ObjectLoader<gp::CovarianceCalculator>::load(f));
}

void readRegressors(IFile* f) {
  std::unique_ptr<qv::k4core::model::BSpline::CubicSplineRegressors>(
      qv::k4core::model::ObjectLoader<qv::k4core::model::BSpline::CubicSplineRegressors>::load(f));
}
void readDelaunay(IFile* f) {
  std::unique_ptr<qv::k4core::model::qhull::Delaunay>(
      qv::k4core::model::ObjectLoader<qv::k4core::model::qhull::Delaunay>::load(f));
}

void readRegressionTree(IFile* f) {
  namespace gb = qv::k4core::model::GBRT;
  std::unique_ptr<gb::RegressionTree>(qv::k4core::model::ObjectLoader<gb::RegressionTree>::load(f));
}

void readBoostedRegression(IFile* f) {
  namespace gb = qv::k4core::model::GBRT;
  std::unique_ptr<gb::BoostedRegression>(qv::k4core::model::ObjectLoader<gb::BoostedRegression>::load(f));
}

void readOutputTransformer(IFile* f) { qv::k4core::model::GBRT::RegressionOutputTransformer::load(f); }

// A raw array of 32-bit values and its CRC.
Bytes checkedWords(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (const uint32_t v : values) b = cat({b, le(v, 4)});
  return cat({b, le(vex::qx::ifile::updateCrc16(b.data(), b.size(), 0xFFFF), 2)});
}

void readGPCalculator(IFile* f) {
  namespace gp = qv::k4core::model::GP;
  std::unique_ptr<gp::GPCalculator>(qv::k4core::model::ObjectLoader<gp::GPCalculator>::load(f));
}

void readTensoredGPCalculator(IFile* f) {
  namespace gp = qv::k4core::model::GP;
  std::unique_ptr<gp::TensoredGPCalculator>(qv::k4core::model::ObjectLoader<gp::TensoredGPCalculator>::load(f));
}

void readTensoredGPParameters(IFile* f) {
  namespace gp = qv::k4core::model::GP;
  std::unique_ptr<gp::TensoredGPCalculator::ModelParameters>(
      qv::k4core::model::ObjectLoader<gp::TensoredGPCalculator::ModelParameters>::load(f));
}

void readDiscreteClassSelector(IFile* f) {
  namespace ta = qv::k4core::model::TA;
  std::unique_ptr<ta::DiscreteClassSelector>(qv::k4core::model::ObjectLoader<ta::DiscreteClassSelector>::load(f));
}

void readCoKriging(IFile* f) {
  namespace gp = qv::k4core::model::GP;
  std::unique_ptr<gp::CoGPCalculator>(qv::k4core::model::ObjectLoader<gp::CoGPCalculator>::load(f));
}

// The start of a co-kriging record of the second layout: the signature, the flag and an
// empty coefficient vector (no co-kriging models); the fine-only outputs follow.
Bytes coKrigingRecordStart() {
  Bytes out;
  vex::qx::PortableComPtr<IFile> f;
  f.attach(qv::toolbox::ByteVectorWriter::create(out));
  qv::k4core::beginObjectSave(f.get(), qv::k4core::model::signatures::GP_CoGPCalculator_V2);
  const uint16_t flag = 0;
  vex::qx::ifile::raw_save<uint16_t>(f.get(), 1, &flag);
  la::saveVector(f.get(), la::Vector());
  return out;
}

// The start of a multi-fidelity record: the signature, the flag and an identity input
// normalizer of one input; the fine-only outputs follow.
Bytes multiFidelityRecordStart(const char* signature = qv::k4core::model::signatures::GP_MFGPCalculator_V1) {
  Bytes out;
  vex::qx::PortableComPtr<IFile> f;
  f.attach(qv::toolbox::ByteVectorWriter::create(out));
  qv::k4core::beginObjectSave(f.get(), signature);
  const uint16_t flag = 0;
  vex::qx::ifile::raw_save<uint16_t>(f.get(), 1, &flag);
  std::unique_ptr<qv::k4core::model::StdDataNormalizer>(qv::k4core::model::StdDataNormalizer::identity(1))
      ->save(f.get());
  return out;
}

// The same followed by an empty list of fine-only outputs; the level count follows.
Bytes multiFidelityLevelsStart(const char* signature = qv::k4core::model::signatures::GP_MFGPCalculator_V1) {
  Bytes out = multiFidelityRecordStart(signature);
  vex::qx::PortableComPtr<IFile> f;
  f.attach(qv::toolbox::ByteVectorWriter::create(out));
  const uint64_t end = out.size();
  f->setPosition(&end);
  la::saveIndexVector(f.get(), la::IndexVector());
  return out;
}

void readMultiFidelity(IFile* f) {
  namespace gp = qv::k4core::model::GP;
  std::unique_ptr<gp::MFGPCalculator>(qv::k4core::model::ObjectLoader<gp::MFGPCalculator>::load(f));
}

// The record of a blackbox-based co-kriging calculator of a fine-only model alone up to
// its whitened outputs, which follow.
Bytes blackboxCoKrigingRecordStart() {
  namespace gp = qv::k4core::model::GP;
  Bytes part = plainCalculatorRecord();
  vex::qx::PortableComPtr<IFile> in;
  in.attach(qv::toolbox::ByteVectorReader::create(part));
  gp::CoGPCalculator alone;
  alone.fineOnlyModel.reset(qv::k4core::model::ObjectLoader<gp::GPCalculator>::load(in.get()));
  alone.fineOnlyOutputs = la::IndexVector(1, int64_t{0});
  Bytes out;
  vex::qx::PortableComPtr<IFile> f;
  f.attach(qv::toolbox::ByteVectorWriter::create(out));
  gp::BlackboxBasedCoGPCalculator(alone).save(f.get());
  // Without the two empty matrices (their row and column counts).
  out.resize(out.size() - 16);
  return out;
}

// The stored identity normalizer of one input, as a mixture of approximators holds it.
Bytes identityNormalizer() {
  Bytes out;
  vex::qx::PortableComPtr<IFile> f;
  f.attach(qv::toolbox::ByteVectorWriter::create(out));
  std::unique_ptr<qv::k4core::model::StdDataNormalizer>(qv::k4core::model::StdDataNormalizer::identity(1))
      ->save(f.get());
  return out;
}

// The start of a heteroscedastic GP record as its writer makes it: the signature and a
// complete base record of two points over one input, then (with tail) the noise weights,
// the noise parameters and the prior mean; the hostile count follows.
Bytes heteroscedasticRecordStart(bool tail) {
  namespace gp = qv::k4core::model::GP;
  namespace m = qv::k4core::model;
  gp::GPCalculator c(gp::GPCalculator::Wlp);
  c.inputNormalizer.reset(m::StdDataNormalizer::identity(1));
  c.outputNormalizer.reset(m::StdDataNormalizer::identity(1));
  c.trainPoints = la::Matrix(2, 1, 0.0);
  c.trainPoints(1, 0) = 1.0;
  c.trainValues = la::Matrix(1, 2, 1.0);
  c.covarianceParameters.power = 2.0;
  c.covarianceParameters.inputwiseParameters = la::Vector(1, 0.0);
  c.covarianceParameters.logCovarianceMagnitude = la::Vector(1, 0.0);
  c.covarianceParameters.logNoiseStd = -3.0;
  c.calculatePosteriorAlpha();
  Bytes out;
  vex::qx::PortableComPtr<IFile> f;
  f.attach(qv::toolbox::ByteVectorWriter::create(out));
  qv::k4core::beginObjectSave(f.get(), m::signatures::GP_VariationalGPCalculator_VariationalV3);
  c.save(f.get());
  if (tail) {
    const double value = -1.0;
    la::saveVector(f.get(), la::Vector(2, 0.0));
    la::saveVector(f.get(), la::Vector(1, 0.0));
    la::saveVector(f.get(), la::Vector(1, 0.0));
    la::saveVector(f.get(), la::Vector());
    vex::qx::ifile::raw_save<double>(f.get(), 1, &value);
    vex::qx::ifile::raw_save<double>(f.get(), 1, &value);
  }
  return out;
}

void readFunction(IFile* f) {
  std::unique_ptr<qv::k4core::model::SomeFunction>(qv::k4core::model::SomeFunction::load(f));
}

void readErrorPredictor(IFile* f) {
  using qv::k4core::model::SomeErrorPredictor;
  std::unique_ptr<SomeErrorPredictor>(qv::k4core::model::ObjectLoader<SomeErrorPredictor>::load(f));
}

void readLog(IFile* f) {
  qv::k4core::qx::IntermediateLogStorage log;
  log.load(f);
  // The build log reports damage in itself; the case counts that as the read error.
  if (!log.pending.empty() && log.pending.back().text == "Log has been corrupted") QV_THROW(IOStreamReadError());
}

void readChunkVector(IFile* f) {
  ChunkReader reader(f);
  std::string name;
  if (reader.nextChunk(name)) checkedRead<la::Vector>(reader.body());
}

// The head of a first record of the de-duplicating stream with its sizes: a key of zeros,
// the header check over the sizes and the key, and a data check over the sizes.
Bytes smartRecord(const Bytes& sizes) {
  const Bytes key(16, 0);
  const Bytes headerSpan = cat({sizes, key});
  return cat({key, le(vex::qx::ifile::updateCrc16(headerSpan.data(), headerSpan.size(), 0xFFFF), 2),
              le(vex::qx::ifile::updateCrc16(sizes.data(), sizes.size(), 0xFFFF), 2), sizes});
}

// Reads one record through a de-duplicating stream: 0 matrix, 1 vector, 2 index vector.
Loader smartRead(int kind) {
  return [kind](IFile* f) {
    vex::qx::PortableComPtr<IFile> smart;
    smart.attach(qv::k4core::SmartFileStream::create(f));
    qv::k4core::SmartFileStream* records = qv::k4core::SmartFileStream::fromFile(smart.get());
    if (kind == 0) records->readMatrix();
    if (kind == 1) records->readVector();
    if (kind == 2) records->readIndexVector();
  };
}

// A stored model under every section mask (0 and each bit) and in the availability
// query: the loader reports every failure as a model-file failure, whose cause must be
// the stream read error; masks that pass over the chunk read it whole. At least one mask
// must meet the claim.
template <class Model>
void readStoredModel(IFile* f) {
  uint64_t start = 0;
  f->getPosition(&start);
  bool refused = false;
  for (uint32_t mask = 0; mask <= 0x40; mask = mask ? mask << 1 : 1) {
    f->setPosition(&start);
    try {
      Model model;
      model.load(f, mask);
    } catch (const qv::toolbox::exception::WrongLoadedModelFile& e) {
      const std::string cause = e.what();
      if (cause.find("Unexpected end of stream") == std::string::npos &&
          cause.find("Failed to read") == std::string::npos)
        throw;
      refused = true;
    }
  }
  f->setPosition(&start);
  try {
    Model::availableChunks(f, true);
  } catch (const IOStreamReadError&) {
  } catch (const qv::toolbox::exception::WrongLoadedModelFile&) {
  }
  if (refused) QV_THROW(IOStreamReadError());
}

void readApproxModel(IFile* f) { readStoredModel<QXApproxModelImpl>(f); }
void readDataFusionModel(IFile* f) { readStoredModel<QXDFModelImpl>(f); }

// A dimension-reduction model from the rest of the stream: every failure is a model-file
// failure, a refusal here.
void readDimensionReductionModel(IFile* f) {
  Bytes bytes;
  uint8_t buffer[4096];
  for (int32_t n; (n = f->read(buffer, 1, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  try {
    QXDRModelImpl model;
    model.load(bytes.data(), bytes.size());
  } catch (const qv::toolbox::exception::WrongLoadedModelFile&) {
    QV_THROW(IOStreamReadError());
  }
}

// The same bytes through the evaluation library's memory load (model and information
// sections only): a library error is a refusal (the stream read error here), a standard
// exception such as std::bad_alloc is left as it is.
void readQxModel(IFile* f) {
  Bytes bytes;
  uint8_t buffer[4096];
  for (int32_t n; (n = f->read(buffer, 1, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  try {
    qv::k4core::qxmodel::loadModelData(bytes.data(), bytes.size());
  } catch (const qv::toolbox::exception::Exception&) {
    QV_THROW(IOStreamReadError());
  }
}

// A named chunk with its CRCs: total length, CRC-32 of name and body, name length, CRC-16.
Bytes namedChunk(const std::string& name, const Bytes& body) {
  const Bytes tail = cat({Bytes(name.begin(), name.end()), body});
  const uint32_t crc = static_cast<uint32_t>(crc32(0L, tail.data(), static_cast<uInt>(tail.size())));
  Bytes h = cat({le(16 + tail.size(), 8), le(crc, 4), le(name.size(), 2), le(0, 2)});
  const uint16_t arc = naiveArc(h.data(), h.size());
  h[14] = static_cast<uint8_t>(arc);
  h[15] = static_cast<uint8_t>(arc >> 8);
  return cat({h, tail});
}

// The signature of approximation model files, then the chunks.
Bytes approxFile(std::initializer_list<Bytes> chunks) {
  const std::string signature = "K4 Core Approximation Model";
  Bytes b(signature.begin(), signature.end());
  for (const Bytes& c : chunks) b = cat({b, c});
  return b;
}

// The signature of data-fusion model files, then the chunks.
Bytes dataFusionFile(std::initializer_list<Bytes> chunks) {
  const std::string signature = "K4 Core Multi Fidelity Model";
  Bytes b(signature.begin(), signature.end());
  for (const Bytes& c : chunks) b = cat({b, c});
  return b;
}

// A checked text: its length, its bytes and their CRC.
Bytes checkedText(const std::string& text) {
  const Bytes b(text.begin(), text.end());
  return cat({le(b.size(), 4), b, le(vex::qx::ifile::updateCrc16(b.data(), b.size(), 0xFFFF), 2)});
}

// A dimension-reduction model of the principal-components kind whose transform (2
// inputs, 1 compressed, a basis of one component) claims one nonlinear model, up to the
// blob size.
Bytes dimensionReductionPrefix() {
  const Bytes one = le(0x3FF0000000000000ull, 8);
  const Bytes ones = cat({one, one});
  const Bytes pair = cat({le(2, 4), ones, le(vex::qx::ifile::updateCrc16(ones.data(), 16, 0xFFFF), 2)});
  const Bytes row = cat({one, le(vex::qx::ifile::updateCrc16(one.data(), 8, 0xFFFF), 2)});
  const Bytes drSignature = {0x89, 0x44, 0x52, 0x31, 0x0D, 0x0A, 0x1A, 0x0A, 0xB0, 0x10, 0x29, 0x32,
                             0x34, 0x70, 0x49, 0x49, 0x9C, 0x15, 0x0F, 0x7F, 0xD6, 0x94, 0x33, 0x10};
  const Bytes pcaSignature = {0x89, 0x70, 0x63, 0x61, 0x0D, 0x0A, 0x1A, 0x0A, 0x28, 0x2F, 0x3F, 0x58,
                              0x63, 0x58, 0x4F, 0x0A, 0x8B, 0x34, 0x6B, 0x83, 0x1A, 0x2C, 0x21, 0x68};
  return cat({checkedText("{1F1455DC-94EA-4F18-80CF-D59003A190FD}"), drSignature, le(7, 4), le(2, 4), le(1, 4), pair,
              pair, pcaSignature, le(2, 4), le(1, 4), row, row, pair, le(0, 4), le(0, 4), le(1, 4)});
}

// What a smoothing record of one output holds behind its curvature matrices: the
// regularization levels, the mode and, in version 4, an empty elastic-net record.
void smoothingTail(IFile* f, uint32_t version) {
  const double level = 0.0;
  const int64_t mode = 1;
  const uint32_t net[2] = {1, 0};
  vex::qx::ifile::raw_save<double>(f, 1, &level);
  la::saveVector(f, la::Vector(1, 0.0));
  vex::qx::ifile::raw_save<int64_t>(f, 1, &mode);
  if (version == 4)
    for (const uint32_t v : net) vex::qx::ifile::raw_save<uint32_t>(f, 1, &v);
}

struct Case {
  const char* name;
  Loader load;
  Bytes bytes;
  bool untold;  // the stream cannot tell what remains
};

std::vector<Case> loaderCases() {
  using namespace la;
  const uint32_t lower = CblasLower, upper = CblasUpper;
  // One value and its CRC: the body of a triangle of diagonal length 1.
  const Bytes valueAndCrc = [] {
    const Bytes v = le(0x3FF0000000000000ull, 8);
    return cat({v, le(vex::qx::ifile::updateCrc16(v.data(), 8, 0xFFFF), 2)});
  }();
  // Three values and their CRC: the body of a vector of three elements.
  const Bytes valueAndCrc5 = [] {
    Bytes v;
    for (int k = 0; k < 5; ++k) v = cat({v, le(0x3FF0000000000000ull, 8)});
    return cat({v, le(vex::qx::ifile::updateCrc16(v.data(), v.size(), 0xFFFF), 2)});
  }();
  // The vector 1, 2, 3, 4 with its length and CRC.
  const Bytes fourKnots = [] {
    const Bytes v = cat({le(0x3FF0000000000000ull, 8), le(0x4000000000000000ull, 8), le(0x4008000000000000ull, 8),
                         le(0x4010000000000000ull, 8)});
    return cat({le(4, 4), v, le(vex::qx::ifile::updateCrc16(v.data(), v.size(), 0xFFFF), 2)});
  }();
  const Bytes valueAndCrc3 = [] {
    const Bytes v = cat({le(0x3FF0000000000000ull, 8), le(0x3FF0000000000000ull, 8), le(0x3FF0000000000000ull, 8)});
    return cat({v, le(vex::qx::ifile::updateCrc16(v.data(), v.size(), 0xFFFF), 2)});
  }();
  // The index vectors (0) and (1) and the 1 x 1 matrix (1), as their savers write them.
  const auto recordOf = [](const std::function<void(IFile*)>& write) {
    Bytes b;
    vex::qx::PortableComPtr<IFile> f;
    f.attach(qv::toolbox::ByteVectorWriter::create(b));
    write(f.get());
    return b;
  };
  const Bytes zeroIndex = recordOf([](IFile* f) { la::saveIndexVector(f, la::IndexVector(1, 0)); });
  const Bytes oneIndex = recordOf([](IFile* f) { la::saveIndexVector(f, la::IndexVector(1, 1)); });
  const Bytes oneByOne = recordOf([](IFile* f) { la::saveMatrix(f, la::Matrix(1, 1, 1.0)); });
  // A sparse Gaussian-process tensor factor of one input up to its base points.
  const Bytes sparseFactorStart = recordOf([](IFile* f) {
    qv::k4core::beginObjectSave(f, qv::k4core::model::signatures::TA_SGPTensorFactor_V1);
    const double theta = 0.0;
    qv::k4core::model::GP::CovarianceExpARDCalculator(2.0, 1, &theta, 1).save(f);
    std::unique_ptr<qv::k4core::model::StdDataNormalizer>(qv::k4core::model::StdDataNormalizer::identity(1))->save(f);
    for (double v : {1e-6, 0.0, 0.0, 0.0, 1e-8}) vex::qx::ifile::raw_save<double>(f, 1, &v);
    la::saveMatrix(f, la::Matrix(1, 1, 0.0));
  });
  const Bytes emptyVector = le(0, 4);
  const Bytes emptyIndexVector = le(0, 4);
  // The input count and effective input of a one-input piecewise-linear model, with their CRC.
  const Bytes inputPair = [] {
    const Bytes v = cat({le(2, 8), le(1, 8)});
    return cat({v, le(vex::qx::ifile::updateCrc16(v.data(), v.size(), 0xFFFF), 2)});
  }();
  return {
      // Triangles of diagonal length 1 whose matrix is huge: 24 bytes, valid CRCs.
      {"lower triangle 1 x 2^28",
       [](IFile* f) {
         Matrix out;
         loadTriMatrix(f, CblasLower, out);
       },
       cat({triangle(1, 1u << 28, lower), valueAndCrc}), false},
      {"lower triangle 1 x 2^31-1",
       [](IFile* f) {
         Matrix out;
         loadTriMatrix(f, CblasUpper, out);
       },
       cat({triangle(1, 0x7FFFFFFF, lower), valueAndCrc}), false},
      {"upper triangle 2^28 x 1",
       [](IFile* f) {
         Matrix out;
         loadTriMatrix(f, CblasUpper, out);
       },
       cat({triangle(1u << 28, 1, upper), valueAndCrc}), false},
      {"triangle 2^16 x 2^16",
       [](IFile* f) {
         Matrix out;
         loadTriMatrix(f, CblasLower, out);
       },
       cat({triangle(1u << 16, 1u << 16, lower), valueAndCrc}), false},
      // The older sparse triangles: 42 bytes asking for 32 GiB, and a dense body.
      {"sparse triangle 1 x 2^32-1",
       [](IFile* f) {
         Matrix out;
         loadSparseTriMatrix(f, CblasLower, out);
       },
       cat({triangle(1, 0xFFFFFFFF, lower), indexVector({0, 0}), emptyIndexVector, emptyVector}), false},
      {"sparse triangle 2^28 x 1 upper",
       [](IFile* f) {
         Matrix out;
         loadSparseTriMatrix(f, CblasUpper, out);
       },
       cat({triangle(1u << 28, 1, upper), indexVector({0, 0}), emptyIndexVector, emptyVector}), false},
      {"sparse triangle dense body",
       [](IFile* f) {
         Matrix out;
         loadSparseTriMatrix(f, CblasLower, out);
       },
       cat({triangle(1, 1u << 28, lower), indexVector({0, 1})}), false},
      // Dense records.
      {"matrix 2^16 x 2^16",
       [](IFile* f) {
         Matrix out;
         loadMatrix(f, out);
       },
       cat({le(1u << 16, 4), le(1u << 16, 4)}), false},
      {"vector 2^31-1",
       [](IFile* f) {
         Vector out;
         loadVector(f, out);
       },
       le(0x7FFFFFFF, 4), false},
      {"index vector 2^31-1",
       [](IFile* f) {
         IndexVector out;
         loadIndexVector(f, out);
       },
       cat({le(0x7FFFFFFF, 4), checked(64, 4)}), false},
      {"index matrix 2^16 x 2^16",
       [](IFile* f) {
         IndexMatrix out;
         loadIndexMatrix(f, out);
       },
       cat({le(1u << 16, 4), le(1u << 16, 4), le(8, 2)}), false},
      // Sparse records: an empty one of 2^28 rows is 12 bytes.
      {"empty sparse 2^28 rows",
       [](IFile* f) {
         SparseMatrix out;
         loadSparseMatrix(f, out);
       },
       cat({le(1, 4), le(1u << 28, 4), le(0, 4)}), false},
      {"sparse 2^28 rows",
       [](IFile* f) {
         SparseMatrix out;
         loadSparseMatrix(f, out);
       },
       cat({le(1, 4), le(1u << 28, 4), le(1, 4), emptyVector, le(1u << 28, 4)}), false},
      // The same kinds on a stream that cannot tell what remains.
      {"untold matrix",
       [](IFile* f) {
         Matrix out;
         loadMatrix(f, out);
       },
       cat({le(1u << 16, 4), le(1u << 16, 4)}), true},
      {"untold vector",
       [](IFile* f) {
         Vector out;
         loadVector(f, out);
       },
       le(0x7FFFFFFF, 4), true},
      {"untold index vector",
       [](IFile* f) {
         IndexVector out;
         loadIndexVector(f, out);
       },
       cat({le(0x7FFFFFFF, 4), checked(32, 4)}), true},
      {"untold index matrix",
       [](IFile* f) {
         IndexMatrix out;
         loadIndexMatrix(f, out);
       },
       cat({le(1u << 16, 4), le(1u << 16, 4), le(64, 2)}), true},
      {"untold triangle",
       [](IFile* f) {
         Matrix out;
         loadTriMatrix(f, CblasLower, out);
       },
       triangle(1u << 16, 1u << 16, lower), true},
      // What the limit of such streams still allows fits in the child's room.
      {"untold vector at the limit",
       [](IFile* f) {
         Vector out;
         loadVector(f, out);
       },
       le((vex::qx::ifile::kUntoldStreamLimit - 2) / 8, 4), true},
      {"untold index vector at the limit",
       [](IFile* f) {
         IndexVector out;
         loadIndexVector(f, out);
       },
       cat({le((vex::qx::ifile::kUntoldStreamLimit - 2) / 4, 4), checked(32, 4)}), true},
      // Typed fields.
      {"text 2^32-1", [](IFile* f) { checkedRead<std::string>(f); }, le(0xFFFFFFFF, 4), true},
      {"typed matrix 2^20 x 2^20", [](IFile* f) { checkedRead<Matrix>(f); }, cat({le(1u << 20, 8), le(1u << 20, 8)}),
       true},
      {"typed matrix 0 x 5.7e17", [](IFile* f) { checkedRead<Matrix>(f); },
       cat({le(0, 8), le(570000000000000000ull, 8)}), false},
      {"typed vector 2^40", [](IFile* f) { checkedRead<Vector>(f); }, le(uint64_t(1) << 40, 8), true},
      {"typed index vector 2^33", [](IFile* f) { checkedRead<IndexVector>(f); },
       cat({le(uint64_t(1) << 33, 8), le(1, 4)}), true},
      {"typed vector in a chunk longer than its stream", readChunkVector,
       cat({chunk(uint64_t(1) << 40), le(uint64_t(1) << 30, 8)}), true},
      {"option text 2^32-1",
       [](IFile* f) {
         qv::toolbox::options::OptionsMap options;
         checkedReadOptions(f, options);
       },
       cat({le(1, 4), le(1, 4), Bytes{'a'}, le(0, 4), le(uint64_t(1) << 32, 8), le(0xFFFFFFFF, 4)}), true},
      {"checked text 2^31-1",
       [](IFile* f) {
         std::string text;
         vex::qx::ifile::load(f, text);
       },
       le(0x7FFFFFFF, 4), true},
      // Single-precision matrices behind their object header.
      {"float matrix 2^16 x 2^16",
       [](IFile* f) {
         Matrix out;
         loadMatrixAsFloats(f, out);
       },
       cat({floatMatHeader(), checked2(1u << 16, 1u << 16)}), false},
      {"untold float matrix 2^32-1 x 2^32-1",
       [](IFile* f) {
         Matrix out;
         loadMatrixAsFloats(f, out);
       },
       cat({floatMatHeader(), checked2(0xFFFFFFFF, 0xFFFFFFFF)}), true},
      // Records of the de-duplicating stream.
      {"smart matrix 2^20 x 2^20", smartRead(0), smartRecord(cat({le(1u << 20, 4), le(1u << 20, 4)})), false},
      {"smart vector 2^32-1", smartRead(1), smartRecord(le(0xFFFFFFFF, 4)), false},
      {"untold smart index vector 2^32-1", smartRead(2), smartRecord(le(0xFFFFFFFF, 4)), true},
      // Input limits read through their registry.
      {"box bounds 2^31-1", readInputLimit,
       cat({objectHeader(qv::k4core::model::signatures::model_domain_BoxInputLimit_V1), le(0x7FFFFFFF, 4)}), false},
      {"ellipsoid factor 2^16 x 2^16", readInputLimit,
       cat({objectHeader(qv::k4core::model::signatures::model_domain_EllipsoidInputLimit_V1), emptyVector,
            le(1u << 16, 4), le(1u << 16, 4)}),
       true},
      // Covariance calculators read through their registry.
      {"weighted covariance weights 2^31-1", readCovariance,
       cat({objectHeader(qv::k4core::model::signatures::GP_CovarianceExpARDCalculator_V1),
            checked(0x4000000000000000ull, 8), le(0x7FFFFFFF, 4)}),
       false},
      {"Mahalanobis factor 2^16 x 2^16", readCovariance,
       cat({objectHeader(qv::k4core::model::signatures::GP_CovarianceExpMahalCalculator_V1), le(1u << 16, 4),
            le(1u << 16, 4)}),
       true},
      {"periodic frequencies 2^31-1", readCovariance,
       cat({objectHeader(qv::k4core::model::signatures::GP_CovarianceExpPeriodCalculator_V1), emptyVector,
            le(0x7FFFFFFF, 4)}),
       false},
      {"additive cardinalities 2^31-1", readCovariance,
       cat({objectHeader(qv::k4core::model::signatures::GP_CovarianceAdditiveCalculator_V1),
            checked(0x4000000000000000ull, 8), le(0x7FFFFFFF, 4), checked(32, 4)}),
       true},
      // Delaunay triangulations, both record versions, read through their registry.
      {"Delaunay bounds 2^31-1", readDelaunay,
       cat({objectHeader(qv::k4core::model::signatures::qhull_Delaunay_V2), le(0x7FFFFFFF, 4)}), false},
      {"untold Delaunay bounds 2^31-1", readDelaunay,
       cat({objectHeader(qv::k4core::model::signatures::qhull_Delaunay_V2), le(0x7FFFFFFF, 4)}), true},
      {"Delaunay simplices 2^16 x 2^16", readDelaunay,
       cat({objectHeader(qv::k4core::model::signatures::qhull_Delaunay_V2), emptyVector, emptyVector, le(1u << 16, 4),
            le(1u << 16, 4)}),
       true},
      {"older Delaunay points 2^16 x 2^16", readDelaunay,
       cat({objectHeader(qv::k4core::model::signatures::qhull_Delaunay_V1), le(1u << 16, 4), le(1u << 16, 4)}), true},
      // Cubic B-spline regressors: the knots of the current and of the oldest layout.
      {"B-spline regressors knots 2^31-1", readRegressors,
       cat({objectHeader(qv::k4core::model::signatures::BSpline_CubicSplineRegressors_V4), checked(3, 4),
            checked(0, 8), checked(0, 8), le(0x7FFFFFFF, 4)}),
       true},
      {"older B-spline regressors knots 2^31-1", readRegressors,
       cat({objectHeader(qv::k4core::model::signatures::BSpline_CubicSplineRegressors_V1), checked(0, 8),
            checked(0, 8), le(0x7FFFFFFF, 4)}),
       false},
      {"B-spline function knots 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::BSpline_CubicSplineFunction_V1),
            objectHeader(qv::k4core::model::signatures::BSpline_CubicSplineCalculator_V1),
            objectHeader(qv::k4core::model::signatures::BSpline_CubicSplineRegressors_V2), checked(0, 8),
            checked(0, 8), le(0x7FFFFFFF, 4)}),
       true},
      // Piecewise-linear models: the effective inputs, the triangulation inside the model
      // record, and the knots of the one-input model.
      {"PLA effective inputs 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::PLAFunction_V2), checked(3, 8), le(0x7FFFFFFF, 4)}), false},
      {"untold PLA effective inputs 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::PLAFunction_V2), checked(3, 8), le(0x7FFFFFFF, 4)}), true},
      {"older PLA triangulation bounds 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::PLAFunction_V1), checked(3, 8), emptyIndexVector,
            objectHeader(qv::k4core::model::signatures::qhull_Delaunay_V2), le(0x7FFFFFFF, 4)}),
       true},
      {"one-input PLA knots 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::PLA1DFunction_V1), inputPair, le(0x7FFFFFFF, 4)}), true},
      // Tensor approximators: the axes and blocks, each read before the next is made, and
      // the categorical groups after one axis, one block and its factor.
      {"tensor approximator axes 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::TA_TensorApproximator_V4), checked(2, 4), checked(1, 4),
            checked(0, 4), checked(0, 4), checked(0xFFFFFFFF, 4)}),
       true},
      // Incomplete tensor approximators: the base record inside theirs.
      {"incomplete tensor approximator base axes 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::TA_IncompleteTensorApproximator_V2),
            objectHeader(qv::k4core::model::signatures::TA_TensorApproximator_V4), checked(2, 4), checked(1, 4),
            checked(0, 4), checked(0, 4), checked(0xFFFFFFFF, 4)}),
       true},
      {"older incomplete tensor approximator base axes 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::TA_IncompleteTensorApproximator_V1),
            objectHeader(qv::k4core::model::signatures::TA_TensorApproximator_V4), checked(2, 4), checked(1, 4),
            checked(0, 4), checked(0, 4), checked(0xFFFFFFFF, 4)}),
       true},
      {"tensor approximator blocks 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::TA_TensorApproximator_V4), checked(1, 4), checked(1, 4),
            checked(0, 4), checked(0, 4), checked(1, 4), zeroIndex, checked(0xFFFFFFFF, 4)}),
       false},
      {"tensor approximator groups 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::TA_TensorApproximator_V4), checked(2, 4), checked(1, 4),
            checked(0, 4), checked(0, 4), checked(1, 4), zeroIndex, checked(1, 4), oneIndex, oneByOne,
            objectHeader(qv::k4core::model::signatures::TA_MeanTensorFactor_V1), checked(1, 4),
            checked(0x7FFFFFFF, 4)}),
       true},
      {"tensor approximator piecewise-linear knots 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::TA_TensorApproximator_V4), checked(2, 4), checked(1, 4),
            checked(0, 4), checked(0, 4), checked(1, 4), zeroIndex, checked(1, 4), oneIndex, oneByOne,
            objectHeader(qv::k4core::model::signatures::TA_PLATensorFactor1D_V1), checkedWords({2, 0, 2, 0, 0, 0}),
            le(0x7FFFFFFF, 4)}),
       true},
      {"tensor approximator HDA factor points 2^16 x 2^16", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::TA_TensorApproximator_V4), checked(2, 4), checked(1, 4),
            checked(0, 4), checked(0, 4), checked(1, 4), zeroIndex, checked(1, 4), oneIndex, oneByOne,
            objectHeader(qv::k4core::model::signatures::TA_HDATensorFactor_V2), valueAndCrc, valueAndCrc,
            le(1u << 16, 4), le(1u << 16, 4)}),
       true},
      {"tensor approximator piecewise-linear triangulation inputs 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::TA_TensorApproximator_V4), checked(2, 4), checked(1, 4),
            checked(0, 4), checked(0, 4), checked(1, 4), zeroIndex, checked(1, 4), oneIndex, oneByOne,
            objectHeader(qv::k4core::model::signatures::TA_PLATensorFactorND_V1), checkedWords({5, 0, 2, 0}),
            le(0x7FFFFFFF, 4), checked(32, 4)}),
       true},
      {"tensor approximator sparse GP factor remaining points 2^16 x 2^16", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::TA_TensorApproximator_V4), checked(2, 4), checked(1, 4),
            checked(0, 4), checked(0, 4), checked(1, 4), zeroIndex, checked(1, 4), oneIndex, oneByOne,
            sparseFactorStart, le(1u << 16, 4), le(1u << 16, 4)}),
       true},
      // Gradient-boosted trees: trees, forests, output transformers and the model function,
      // each count read before what it counts.
      {"regression tree nodes 2^28-1", readRegressionTree,
       cat({objectHeader(qv::k4core::model::signatures::GBRT_RegressionTree_V2),
            checkedWords({3, 0, 0xC, 2, 0, 0x0FFFFFFF, 0})}),
       true},
      {"regression tree alternatives 2^27-1", readRegressionTree,
       cat({objectHeader(qv::k4core::model::signatures::GBRT_RegressionTree_V1),
            checkedWords({3, 0, 0xC, 2, 0, 1, 0x07FFFFFF})}),
       false},
      {"boosted regression trees 2^32-1", readBoostedRegression,
       cat({objectHeader(qv::k4core::model::signatures::GBRT_BoostedRegression_V1), checked(0xFFFFFFFF, 4)}), true},
      {"softmax classes 2^31-1", readOutputTransformer,
       cat({objectHeader(qv::k4core::model::signatures::GBRT_RegressionOutputSoftmaxMultiClass_V2), checked(1, 4),
            checked(0x7FFFFFFF, 4)}),
       false},
      {"older softmax classes 2^31-1", readOutputTransformer,
       cat({objectHeader(qv::k4core::model::signatures::GBRT_RegressionOutputSoftmaxMultiClass_V1), checked(0, 8),
            checked(1, 4), checked(0x7FFFFFFF, 4)}),
       true},
      {"tree-ensemble forests 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::GBRT_XGBoostFunction_V5), checked(1, 4),
            checked(0xFFFFFFFF, 4)}),
       true},
      {"tree-ensemble parameters 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::GBRT_XGBoostFunction_V5), checked(1, 4), checked(0, 4),
            objectHeader(qv::k4core::model::signatures::GBRT_NoOutputTransformer_V1), checked(0xFFFFFFFF, 4)}),
       false},
      {"tree-ensemble stages 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::GBRT_XGBoostFunction_V5), checked(1, 4), checked(0, 4),
            objectHeader(qv::k4core::model::signatures::GBRT_NoOutputTransformer_V1), checked(0, 4), floatMatHeader(),
            checked2(0, 0), floatMatHeader(), checked2(0, 0), floatMatHeader(), checked2(0, 1), checked(0x7FFFFFFF, 4)}),
       true},
      {"tree-ensemble labels 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::GBRT_XGBoostFunction_V5), checked(1, 4), checked(0, 4),
            objectHeader(qv::k4core::model::signatures::GBRT_NoOutputTransformer_V1), checked(0, 4), floatMatHeader(),
            checked2(0, 0), floatMatHeader(), checked2(0, 0), floatMatHeader(), checked2(0, 1), checked(0, 4),
            checked(0, 4), checked(1, 4), checked(0, 4), checked(0xFFFFFFFF, 4)}),
       false},
      // Gaussian-process calculators and the polynomial trend: a trend inside a calculator
      // record claiming 2^16 x 2^16 exponents, and a trend whose stored input count no
      // record could back.
      {"GP trend exponents 2^16 x 2^16", readGPCalculator,
       cat({objectHeader(qv::k4core::model::signatures::GP_GPCalculator_V8), checked(0, 4), checked(1, 1),
            objectHeader(qv::k4core::model::signatures::GP_LinearTrendFunction_V2), le(1u << 16, 4), le(1u << 16, 4)}),
       true},
      {"GP trend exponents 2^16 x 2^16 in a reduced-precision record", readGPCalculator,
       cat({objectHeader(qv::k4core::model::signatures::GP_GPCalculator_V9), checked(0, 4), checked(1, 1),
            objectHeader(qv::k4core::model::signatures::GP_LinearTrendFunction_V2), le(1u << 16, 4), le(1u << 16, 4)}),
       true},
      // Heteroscedastic GP records whose noise weights or training noise variances claim
      // more than the stream holds.
      {"heteroscedastic GP noise weights 2^31-1", readGPCalculator,
       cat({heteroscedasticRecordStart(false), le(0x7FFFFFFF, 4)}), false},
      {"untold heteroscedastic GP noise weights 2^31-1", readGPCalculator,
       cat({heteroscedasticRecordStart(false), le(0x7FFFFFFF, 4)}), true},
      {"heteroscedastic GP training noise variances 2^31-1", readGPCalculator,
       cat({heteroscedasticRecordStart(true), le(0x7FFFFFFF, 4)}), true},
      // Co-kriging calculators whose coefficients or fine-only outputs claim more than the
      // stream holds.
      {"co-kriging coefficients 2^31-1", readCoKriging,
       cat({objectHeader(qv::k4core::model::signatures::GP_CoGPCalculator_V2), checked(0, 2), le(0x7FFFFFFF, 4)}),
       false},
      {"co-kriging coefficients of the difference-trend layout 2^31-1", readCoKriging,
       cat({objectHeader(qv::k4core::model::signatures::GP_CoGPCalculator_V3), checked(0, 2), le(0x7FFFFFFF, 4)}),
       false},
      {"untold co-kriging coefficients 2^31-1", readCoKriging,
       cat({objectHeader(qv::k4core::model::signatures::GP_CoGPCalculator_V1), le(0x7FFFFFFF, 4)}), true},
      {"co-kriging fine-only outputs 2^31-1", readCoKriging,
       cat({coKrigingRecordStart(), le(0x7FFFFFFF, 4), checked(64, 4)}), false},
      {"blackbox co-kriging whitened outputs 2^31-1 rows", readCoKriging,
       cat({blackboxCoKrigingRecordStart(), le(0x7FFFFFFF, 4), le(1, 4)}), false},
      // The co-kriging functions, whose loaders choose the class from the calculator they
      // read, over a calculator record claiming 2^31-1 fine-only outputs.
      {"co-kriging function with estimates, fine-only outputs 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::GP_CoGPFunctionWithErrorPrediction_V1), coKrigingRecordStart(),
            le(0x7FFFFFFF, 4), checked(64, 4)}),
       false},
      {"untold co-kriging function with estimates, fine-only outputs 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::GP_CoGPFunctionWithErrorPrediction_V1), coKrigingRecordStart(),
            le(0x7FFFFFFF, 4), checked(64, 4)}),
       true},
      {"blackbox co-kriging function with estimates, whitened outputs 2^31-1 rows", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::GP_BlackboxBasedCoGPFunction_V1),
            blackboxCoKrigingRecordStart(), le(0x7FFFFFFF, 4), le(1, 4)}),
       false},
      // Multi-fidelity records claiming more fine-only outputs, levels or level points than
      // the stream holds.
      {"multi-fidelity fine-only outputs 2^31-1", readMultiFidelity,
       cat({multiFidelityRecordStart(), le(0x7FFFFFFF, 4), checked(64, 4)}), false},
      {"untold multi-fidelity fine-only outputs 2^31-1", readMultiFidelity,
       cat({multiFidelityRecordStart(), le(0x7FFFFFFF, 4), checked(64, 4)}), true},
      // The multi-fidelity function, whose loader chooses the class from the calculator it
      // reads, over a calculator record claiming 2^31-1 fine-only outputs.
      {"multi-fidelity function, fine-only outputs 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::GP_MFGPFunction_V1), multiFidelityRecordStart(),
            le(0x7FFFFFFF, 4), checked(64, 4)}),
       false},
      {"untold multi-fidelity function, fine-only outputs 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::GP_MFGPFunction_V1), multiFidelityRecordStart(),
            le(0x7FFFFFFF, 4), checked(64, 4)}),
       true},
      {"multi-fidelity levels 2^32-1", readMultiFidelity, cat({multiFidelityLevelsStart(), checked(0xFFFFFFFF, 4)}),
       false},
      {"untold multi-fidelity levels 2^32-1", readMultiFidelity,
       cat({multiFidelityLevelsStart(), checked(0xFFFFFFFF, 4)}), true},
      {"multi-fidelity with unknown-noise levels 2^32-1", readMultiFidelity,
       cat({multiFidelityLevelsStart(qv::k4core::model::signatures::GP_MFGPCalculator_V2), checked(0xFFFFFFFF, 4)}),
       false},
      {"multi-fidelity with level trends, levels 2^32-1", readMultiFidelity,
       cat({multiFidelityLevelsStart(qv::k4core::model::signatures::GP_MFGPCalculator_V3), checked(0xFFFFFFFF, 4)}),
       false},
      // Mixtures of approximators whose cluster count or activity vector claims more than
      // the stream holds.
      {"mixture clusters 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::MixtureOfApproximatorsImpl_V1), checked(0, 4),
            identityNormalizer(), checked(0xFFFFFFFF, 4)}),
       false},
      {"untold mixture clusters 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::MixtureOfApproximatorsImpl_V4), checked(1, 4),
            identityNormalizer(), checked(0xFFFFFFFF, 4)}),
       true},
      {"mixture activity vector 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::MixtureOfApproximatorsImpl_V3), checked(0, 4),
            identityNormalizer(), checked(0, 4), checked(0, 2), checked(0, 2), le(0x7FFFFFFF, 4)}),
       false},
      {"untold mixture activity vector 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::MixtureOfApproximatorsImpl_V4), checked(0, 4),
            identityNormalizer(), checked(0, 4), checked(0, 2), checked(0, 2), le(0x7FFFFFFF, 4)}),
       true},
      // Constrained linear designs whose output matrix or constraint right side claims more
      // than the stream holds.
      {"constrained design output entries 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::ConstrainedLinearDesign_V1), le(1, 4), le(1, 4), le(1, 4),
            le(0x7FFFFFFF, 4)}),
       false},
      {"untold constrained design output entries 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::ConstrainedLinearDesign_V1), le(1, 4), le(1, 4), le(1, 4),
            le(0x7FFFFFFF, 4)}),
       true},
      {"constrained design right side 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::ConstrainedLinearDesign_V1), le(1, 4), le(0, 4), le(0, 4),
            emptyVector, le(0, 4), le(0, 4), le(1, 4), le(0, 4), le(0, 4), le(1, 4), le(0, 4), le(0, 4),
            le(0x7FFFFFFF, 4)}),
       false},
      {"linear trend inputs 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::GP_LinearTrendFunction_V1), checked(0xFFFFFFFF, 4), le(0, 4)}),
       false},
      // The count of the fuzzer's input: 3 * 2^24 + 2 inputs for one linear term, within
      // the cells any input list could describe but not what one stored index justifies.
      {"linear trend inputs 3 * 2^24 + 2 of one linear term", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::GP_LinearTrendFunction_V1), checked(0x03000002, 4),
            indexVector({1})}),
       false},
      // Componentwise functions and NaN error predictors read through their registries.
      {"componentwise components 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::ComponentwiseBlackboxBasedFunction_V1),
            checked(0xFFFFFFFF, 4)}),
       false},
      {"untold componentwise components 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::ComponentwiseBlackboxBasedFunction_V1),
            checked(0xFFFFFFFF, 4)}),
       true},
      // Output transformation wrappers over a componentwise function of no components,
      // whose kinds vector claims 2^31-1 entries.
      {"output transformation kinds 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::OutputTransformationWrapper_V2),
            objectHeader(qv::k4core::model::signatures::ComponentwiseBlackboxBasedFunction_V1), checked(0, 4),
            le(0x7FFFFFFF, 4), checked(64, 4)}),
       false},
      {"untold output transformation kinds 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::OutputTransformationWrapper_V1),
            objectHeader(qv::k4core::model::signatures::ComponentwiseBlackboxBasedFunction_V1), checked(0, 4),
            le(0x7FFFFFFF, 4), checked(64, 4)}),
       true},
      // Concatenations and their error predictor read through the model-function registry.
      {"concatenated components 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_ConcatenatedFunction_V1), checked(0xFFFFFFFF, 4)}), false},
      {"untold concatenated components 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_ConcatenatedFunction_V1), checked(0xFFFFFFFF, 4)}), true},
      {"de-duplicated concatenated components 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_ConcatenatedFunction_V2), checked(0xFFFFFFFF, 4)}), false},
      {"concatenated predictor components 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_ConcatenatedErrorPredictor_V1),
            objectHeader(qv::k4core::model::signatures::HDA2_ConcatenatedFunction_V1), checked(0xFFFFFFFF, 4)}),
       true},
      // Projected, discrete-classes and categorical table models whose first stored
      // record claims more than any stream could hold.
      {"projection 2^20 x 2^20", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::ProjectedInputFunction_V1),
            smartRecord(cat({le(1u << 20, 4), le(1u << 20, 4)}))}),
       false},
      {"untold categorical inputs 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::DiscreteClassesFunction_V2), smartRecord(le(0xFFFFFFFF, 4))}),
       true},
      {"table signatures 2^20 x 2^20", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::DiscreteClassesOnlyFunction_V3),
            smartRecord(cat({le(1u << 20, 4), le(1u << 20, 4)}))}),
       false},
      // Punctured balls whose tree and encodings whose set list claim more than the
      // stream holds, over a componentwise function of no components.
      {"punctured-balls nodes 2^26", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::PuncturedBallsFunction_V2), checked(0, 4),
            objectHeader(qv::k4core::model::signatures::ComponentwiseBlackboxBasedFunction_V1), checked(0, 4),
            checked(1u << 26, 4)}),
       false},
      {"untold punctured-balls nodes 2^26", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::PuncturedBallsFunction_V1), checked(1, 4),
            objectHeader(qv::k4core::model::signatures::ComponentwiseBlackboxBasedFunction_V1), checked(0, 4),
            checked(1u << 26, 4)}),
       true},
      {"encoded input sets 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::InputsEncodingWrapper_V1),
            objectHeader(qv::k4core::model::signatures::ComponentwiseBlackboxBasedFunction_V1), checked(0, 4),
            checked(0xFFFFFFFF, 4)}),
       true},
      // Normalizers inside their applicators, whose first vector or matrix claims more
      // than any stream could hold.
      {"standard normalizer means 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::MapStdApplicator_V1),
            objectHeader(qv::k4core::model::signatures::StdDataNormalizer_V2), checked(0, 2), le(0x7FFFFFFF, 4)}),
       false},
      {"untold min-max normalizer minima 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::MinmaxApplicator_V2),
            objectHeader(qv::k4core::model::signatures::MinmaxDataNormalizer_V3), checked(0, 2), checked(0, 2),
            checked(0xBFF0000000000000ull, 8), checked(0x4000000000000000ull, 8), le(0x7FFFFFFF, 4)}),
       true},
      {"legacy min-max normalizer maxima 2^16 x 2^16", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::MinmaxApplicator_V1),
            Bytes{0x89, 0x4D, 0x4D, 0x4D, 0x0D, 0x0A, 0x1A, 0x0A, 0x7e, 0x14, 0xef, 0x23,
                  0xf8, 0x19, 0x43, 0x63, 0x8f, 0x1c, 0x1c, 0x49, 0x0f, 0xab, 0xa4, 0xad},
            Bytes(12, 0), le(0, 8), le(0xBFF0000000000000ull, 8), le(0x4000000000000000ull, 8), le(1u << 16, 4),
            le(1u << 16, 4)}),
       false},
      // HDA models: counts of terms, predictors, linear functions and level vectors, and
      // the smoothing and elastic-net records inside a basic approximator.
      {"weighted sum terms 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_WeightedAccumulator_V1), checked(0xFFFFFFFF, 4)}), false},
      {"untold weighted sum terms 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_WeightedAccumulator_V1), checked(0xFFFFFFFF, 4)}), true},
      {"linear functions 2^30", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_LinearFunctionsCollection_V1), checked(2, 4),
            checked(1u << 30, 4)}),
       false},
      {"untold linear functions 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_LinearFunctionsCollection_V1), checked(2, 4),
            checked(0x7FFFFFFF, 4)}),
       true},
      {"design matrix level vectors 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_DesignMatrix_V1), le(0, 4), le(0, 4),
            checked(0xFFFFFFFF, 4)}),
       true},
      // Term matrices with no element: 2^30 terms of no input, 2^30 inputs of no term (and
      // as many level vectors claimed).
      {"design matrix terms 0 x 2^30", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_DesignMatrix_V1), le(0, 4), le(1u << 30, 4),
            checked(0, 4)}),
       false},
      {"design matrix inputs 2^30 x 0", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_DesignMatrix_V1), le(1u << 30, 4), le(0, 4),
            checked(1u << 30, 4)}),
       false},
      {"untold design matrix inputs 2^30 x 0", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_DesignMatrix_V1), le(1u << 30, 4), le(0, 4),
            checked(1u << 30, 4)}),
       true},
      // The constant function: its constants, deviations and sample inputs.
      {"constant function constants 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_ConstantFunction_V4), checked(2, 4), le(0x7FFFFFFF, 4)}),
       false},
      {"untold constant function constants 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_ConstantFunction_V1), checked(2, 4), le(0x7FFFFFFF, 4)}),
       true},
      {"constant function deviations 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_ConstantFunction_V4), checked(2, 4), le(1, 4), valueAndCrc,
            checked(1, 4), le(0x7FFFFFFF, 4)}),
       true},
      {"constant function sample inputs 2^16 x 2^16", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_ConstantFunction_V4), checked(2, 4), le(1, 4), valueAndCrc,
            checked(1, 4), emptyVector, le(1u << 16, 4), le(1u << 16, 4)}),
       false},
      // Splines with tension: the threshold vector and the knots.
      {"tension spline thresholds 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::tspline_TSplineFunc_V2), checked(0, 4), checked(1, 4),
            le(0x7FFFFFFF, 4)}),
       false},
      {"untold one-input tension spline thresholds 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::tspline_TSplineFunc_V1), checked(0, 4), le(0x7FFFFFFF, 4)}),
       true},
      {"tension spline knots 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::tspline_TSplineFunc_V2), checked(0, 4), checked(1, 4),
            le(3, 4), valueAndCrc3, le(0x7FFFFFFF, 4)}),
       true},
      {"smoothed tension spline parameters 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::tspline_TSplineFuncSmooth_V2), checked(0, 4), checked(1, 4),
            le(0x7FFFFFFF, 4)}),
       false},
      {"smoothed tension spline knots 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::tspline_TSplineFuncSmooth_V2), checked(0, 4), checked(1, 4),
            le(5, 4), valueAndCrc5, le(0x7FFFFFFF, 4)}),
       true},
      {"untold tension spline concatenation components 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::tspline_ConcatenatedFuncSmooth_V2), checked(0xFFFFFFFF, 4),
            checked(0, 4), checked(1, 4), le(0, 4), le(0xFFFF, 2)}),
       true},
      {"tension spline concatenation knots 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::tspline_ConcatenatedFunc_V1), checked(1, 4), checked(0, 4),
            checked(1, 4), le(0x7FFFFFFF, 4)}),
       false},
      {"spline accuracy estimate knots 2^31-1", readErrorPredictor,
       cat({objectHeader(qv::k4core::model::signatures::tspline_SplineAEFunc_V2), valueAndCrc, checked(1, 4),
            checked(0, 4), le(0x7FFFFFFF, 4)}),
       false},
      {"untold one-input spline accuracy estimate knots 2^31-1", readErrorPredictor,
       cat({objectHeader(qv::k4core::model::signatures::tspline_SplineAEFunc_V1), checked(0, 4), le(0x7FFFFFFF, 4)}),
       true},
      {"untold spline accuracy estimate components 2^32-1", readErrorPredictor,
       cat({objectHeader(qv::k4core::model::signatures::tspline_ConcatenatedAE_V2), checked(0xFFFFFFFF, 4),
            checked(0, 4), checked(1, 4), le(0, 4), le(0xFFFF, 2)}),
       true},
      {"spline accuracy estimate concatenation knots 2^31-1", readErrorPredictor,
       cat({objectHeader(qv::k4core::model::signatures::tspline_ConcatenatedAE_V1), checked(1, 4), checked(0, 4),
            checked(1, 4), le(0x7FFFFFFF, 4)}),
       false},
      {"smoothed tension spline model estimate knots 2^31-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::tspline_TSplineWithAESmooth_V1),
            objectHeader(qv::k4core::model::signatures::tspline_ConcatenatedFuncSmooth_V2), checked(1, 4),
            checked(0, 4), checked(1, 4), fourKnots, le(5, 4), valueAndCrc5, fourKnots, fourKnots, fourKnots,
            checked(1, 4), checked(1, 4), le(0x7FFFFFFF, 4)}),
       false},
      {"error predictors 2^32-1", readFunction,
       cat({objectHeader(qv::k4core::model::signatures::HDA2_ApproximatorWithErrorPrediction_V1),
            objectHeader(qv::k4core::model::signatures::ComponentwiseBlackboxBasedFunction_V1), checked(0, 4),
            checked(0xFFFFFFFF, 4)}),
       false},
      {"smoothing curvature matrices 2^32-1",
       [](IFile* f) { qv::k4core::model::HDA2::HDAStaticSmoothingParameters::load(f); },
       cat({checked(4, 4), checked(0xFFFFFFFF, 4), triangle(1, 1, lower), valueAndCrc, le(1, 4), le(1, 4),
            valueAndCrc}),
       true},
      // Symmetric matrices stored as lower triangles that are not square, in records whole
      // otherwise: the mirror of the triangle would run past the matrix.
      {"smoothing penalized covariance triangle 24 x 1",
       [](IFile* f) { qv::k4core::model::HDA2::HDAStaticSmoothingParameters::load(f); },
       cat({checked(4, 4), checked(1, 4), triangle(24, 1, lower), valueAndCrc, recordOf([](IFile* f) {
              la::saveMatrix(f, la::Matrix(24, 1, 0.5));
              la::saveSparseMatrix(f, la::SparseMatrix(0, 0, la::SparseMatrix::CompressedRows));
              smoothingTail(f, 4);
            })}),
       false},
      {"older smoothing curvature triangle 3 x 1",
       [](IFile* f) { qv::k4core::model::HDA2::HDAStaticSmoothingParameters::load(f); },
       cat({checked(3, 4), checked(1, 4), triangle(1, 1, lower), valueAndCrc, oneByOne, triangle(3, 1, lower),
            indexVector({0, 1, 1, 1}), indexVector({0}), le(1, 4), valueAndCrc,
            recordOf([](IFile* f) { smoothingTail(f, 3); })}),
       true},
      // An older record's dense curvature matrix of 2^28 rows and no columns: no elements,
      // and no row starts to make for them.
      // The oldest record's one smoothing level for every output, as many as its cross
      // covariance of no rows has columns.
      {"oldest smoothing cross covariance 0 x 2^30",
       [](IFile* f) { qv::k4core::model::HDA2::HDAStaticSmoothingParameters::load(f); },
       cat({checked(1, 4), checked(1, 4), oneByOne, le(0, 4), le(1u << 30, 4), oneByOne, valueAndCrc, valueAndCrc}),
       false},
      {"older smoothing curvature matrix 2^28 x 0",
       [](IFile* f) { qv::k4core::model::HDA2::HDAStaticSmoothingParameters::load(f); },
       cat({checked(2, 4), checked(1, 4), oneByOne, oneByOne,
            recordOf([](IFile* f) { la::saveMatrix(f, la::Matrix(int64_t(1) << 28, 0)); })}),
       false},
      {"elastic-net outputs 2^31-1",
       [](IFile* f) { delete qv::k4core::model::HDA2::ElasticNetCV::ElasticNetParameters::load(f); },
       cat({checked(1, 4), checked(0x7FFFFFFF, 4)}), false},
      {"untold elastic-net outputs 2^27",
       [](IFile* f) { delete qv::k4core::model::HDA2::ElasticNetCV::ElasticNetParameters::load(f); },
       cat({checked(1, 4), checked(1u << 27, 4)}), true},
      {"elastic-net seeds 2^30",
       [](IFile* f) { delete qv::k4core::model::HDA2::ElasticNetCV::ElasticNetParameters::load(f); },
       cat({checked(1, 4), checked(1, 4), Bytes(16, 0),
            le(vex::qx::ifile::updateCrc16(Bytes(16, 0).data(), 16, 0xFFFF), 2), checked(1u << 30, 4)}),
       false},
      {"NaN predictor name 2^32-1", readErrorPredictor,
       cat({objectHeader(qv::k4core::model::signatures::NaNErrorPredictor_V1), checked(1, 4), checked(1, 4),
            le(0xFFFFFFFF, 4)}),
       true},
      {"log block 2^31-1", readLog,
       cat({le(38, 4),
            [] {
              const std::string id = "{d8a0233b-8c39-428c-b439-e5fe2d9592f5}";
              const Bytes b(id.begin(), id.end());
              return cat({b, le(vex::qx::ifile::updateCrc16(b.data(), b.size(), 0xFFFF), 2)});
            }(),
            checked(0, 4), checked(0, 4), checked(1, 4), checked(0x7FFFFFFF, 4)}),
       true},
      // Validation results whose entry count or first value claims more than the stream holds.
      {"validation result entries 2^32-1", readValidationResult,
       cat({objectHeader(qv::k4core::model::CrossValidation::kValidationResultSignature), checked(0xFFFFFFFF, 4)}),
       false},
      {"untold validation result entries 2^32-1", readValidationResult,
       cat({objectHeader(qv::k4core::model::CrossValidation::kValidationResultSignature), checked(0xFFFFFFFF, 4)}),
       true},
      {"validation result vector 2^31-1", readValidationResult,
       cat({objectHeader(qv::k4core::model::CrossValidation::kValidationResultSignature), checked(1, 4),
            objectHeader("a"), checked(2, 1), le(0x7FFFFFFF, 4)}),
       true},
      // Approximation model files whose counts and lengths claim more than they hold.
      {"model features 2^40", readApproxModel,
       approxFile(
           {namedChunk("$Approximation Details$", cat({le(1, 2), le(1, 4), le(1, 4), le(uint64_t(1) << 40, 8)}))}),
       false},
      {"untold model features 2^40", readApproxModel,
       approxFile(
           {namedChunk("$Approximation Details$", cat({le(1, 2), le(1, 4), le(1, 4), le(uint64_t(1) << 40, 8)}))}),
       true},
      {"model detail results 2^32-1", readApproxModel,
       approxFile(
           {namedChunk("$Approximation Details$", cat({le(1, 2), le(1, 4), le(1, 4), le(0, 8), le(0xFFFFFFFF, 4)}))}),
       false},
      {"model information text 2^32-1", readApproxModel,
       approxFile({namedChunk("Approximation Info", le(0xFFFFFFFF, 4))}), false},
      {"untold model comment 2^32-1", readApproxModel, approxFile({namedChunk("Comment", le(0xFFFFFFFF, 4))}), true},
      {"model submodels 2^32-1", readApproxModel,
       approxFile({namedChunk("$Training Dataset Details$", cat({le(2, 2), le(1, 2), le(0, 4), le(0, 4), le(0, 4),
                                                                 le(0, 4), le(0, 4), le(0, 2), le(0xFFFFFFFF, 4)}))}),
       true},
      {"model technique text 2^32-1", readApproxModel,
       approxFile({namedChunk("$Training Dataset Details$", cat({le(2, 2), le(1, 2), le(0xFFFFFFFF, 4)}))}), false},
      {"model training domains 2^32-1", readApproxModel,
       approxFile({namedChunk("$TrainingDomains$", le(0xFFFFFFFF, 4))}), false},
      {"model domain entries 2^32-1", readApproxModel,
       approxFile({namedChunk("$TrainingDomains$", cat({le(1, 4), le(0xFFFFFFFF, 4)}))}), true},
      {"model validation entries 2^32-1", readApproxModel,
       approxFile({namedChunk("Internal Validation Data", le(0xFFFFFFFF, 4))}), false},
      {"model training dataset 2^20 x 2^20", readApproxModel,
       approxFile({namedChunk("Training Dataset", cat({le(1, 4), le(1u << 20, 8), le(1u << 20, 8)}))}), false},
      // Data-fusion model files whose counts claim more than they hold.
      {"data-fusion features 2^40", readDataFusionModel,
       dataFusionFile({namedChunk("$Multi Fidelity Approximation Details$",
                                  cat({le(1, 2), le(1, 4), le(1, 4), le(1, 4), le(uint64_t(1) << 40, 8)}))}),
       false},
      // The feature list a loaded model keeps for its next save, from an untold stream.
      {"untold data-fusion features 2^40", readDataFusionModel,
       dataFusionFile({namedChunk("$Multi Fidelity Approximation Details$",
                                  cat({le(1, 2), le(1, 4), le(1, 4), le(1, 4), le(uint64_t(1) << 40, 8)}))}),
       true},
      {"data-fusion detail results 2^32-1", readDataFusionModel,
       dataFusionFile({namedChunk("$Multi Fidelity Approximation Details$",
                                  cat({le(1, 2), le(1, 4), le(1, 4), le(1, 4), le(0, 8), le(0xFFFFFFFF, 4)}))}),
       true},
      {"data-fusion sample records 2^32-1", readDataFusionModel,
       dataFusionFile({namedChunk("$Training Dataset Statistics ver. 1.0$", le(0xFFFFFFFF, 4))}), false},
      {"untold data-fusion sample records 2^32-1", readDataFusionModel,
       dataFusionFile({namedChunk("$Training Dataset Statistics ver. 1.0$", le(0xFFFFFFFF, 4))}), true},
      {"data-fusion record statistics 2^32-1", readDataFusionModel,
       dataFusionFile({namedChunk("$Training Dataset Statistics ver. 1.0$",
                                  cat({le(1, 4), le(1, 2), le(0xFFFFFFFF, 4), le(0, 4), le(0, 4), le(0xFFFFFFFF, 4)}))}),
       false},
      {"data-fusion submodels 2^32-1", readDataFusionModel,
       dataFusionFile({namedChunk("Multi Fidelity Approximation Data", le(0xFFFFFFFF, 4))}), false},
      {"data-fusion training dataset 2^20 x 2^20", readDataFusionModel,
       dataFusionFile({namedChunk("Training Dataset", cat({le(1, 4), le(1u << 20, 8), le(1u << 20, 8)}))}), false},
      {"data-fusion technique text 2^32-1", readDataFusionModel,
       dataFusionFile({namedChunk("$Multi Fidelity Training Dataset Details$", cat({le(1, 2), le(0xFFFFFFFF, 4)}))}),
       false},
      {"untold data-fusion comment 2^32-1", readDataFusionModel,
       dataFusionFile({namedChunk("Comment", le(0xFFFFFFFF, 4))}), true},
      // Dimension-reduction model data whose sizes claim more than they hold.
      {"dimension-reduction identifier 2^32-1", readDimensionReductionModel, le(0xFFFFFFFF, 4), false},
      {"dimension-reduction model blob 2^31-1", readDimensionReductionModel,
       cat({dimensionReductionPrefix(), checked(0x7FFFFFFF, 4)}), false},
      {"dimension-reduction mean 2^31-1", readDimensionReductionModel,
       [] {
         const Bytes prefix = dimensionReductionPrefix();
         return cat({Bytes(prefix.begin(), prefix.begin() + 80), le(0x7FFFFFFF, 4)});
       }(),
       false},
      {"older model version text 2^31-1", readApproxModel,
       cat({objectHeader(qv::k4core::model::signatures::ComponentwiseBlackboxBasedFunction_V1), checked(0, 4),
            le(0x7FFFFFFF, 4)}),
       true},
      // Tensored Gaussian processes: every factor, parameter vector and class is read
      // before the next is made.
      {"tensored GP calculator factors 2^32-1", readTensoredGPCalculator,
       cat({objectHeader(qv::k4core::model::signatures::GP_TensoredGPCalculator_V1), checked(0xFFFFFFFF, 4)}), true},
      {"tensored GP calculator factor points 2^31-1", readTensoredGPCalculator,
       cat({objectHeader(qv::k4core::model::signatures::GP_TensoredGPCalculator_V1), checked(1, 4), zeroIndex,
            le(0x7FFFFFFF, 4), le(1, 4)}),
       false},
      {"tensored GP parameters vector 2^31-1", readTensoredGPParameters,
       cat({objectHeader(qv::k4core::model::signatures::GP_TensoredGPCalculator_ModelParameters_V1),
            le(0x7FFFFFFF, 4)}),
       false},
      {"discrete class selector factors 2^32-1", readDiscreteClassSelector,
       cat({objectHeader(qv::k4core::model::signatures::TA_DiscreteClassSelector_V1), checked(0xFFFFFFFF, 4)}), true},
      {"tensored GP function without its classes", readFunction,
       recordOf([](IFile* f) {
         namespace m = qv::k4core::model;
         qv::k4core::beginObjectSave(f, m::signatures::GP_TensoredGPFunction_V2);
         std::unique_ptr<m::StdDataNormalizer>(m::StdDataNormalizer::identity(2))->save(f);
         la::Matrix levels(2, 1);
         levels(0, 0) = 0;
         levels(1, 0) = 1;
         std::unique_ptr<m::TA::DiscreteClassSelector>(
             m::TA::DiscreteClassSelector::create({la::IndexVector(1, 0)}, {levels}))
             ->save(f);
       }),
       true},
      {"validation result matrix 2^16 x 2^16", readValidationResult,
       cat({objectHeader(qv::k4core::model::CrossValidation::kValidationResultSignature), checked(1, 4),
            objectHeader("a"), checked(3, 1), le(1u << 16, 4), le(1u << 16, 4)}),
       false},
  };
}

// Every case, and each stored approximation model once more through the evaluation
// library's memory load.
std::vector<Case> cases() {
  static std::deque<std::string> names;
  std::vector<Case> all = loaderCases();
  const size_t n = all.size();
  for (size_t i = 0; i < n; ++i) {
    const auto* load = all[i].load.target<void (*)(IFile*)>();
    if (!load || *load != &readApproxModel) continue;
    names.push_back(std::string("qxmodel ") + all[i].name);
    all.push_back({names.back().c_str(), readQxModel, all[i].bytes, all[i].untold});
  }
  return all;
}

enum Outcome { kReadError = 0, kFinished, kOutOfMemory, kOtherLibraryError, kOtherError, kNoLimit };

const char* describe(int outcome) {
  switch (outcome) {
    case kReadError:
      return "the stream read error";
    case kFinished:
      return "no error";
    case kOutOfMemory:
      return "out of memory";
    case kOtherLibraryError:
      return "another library error";
    case kOtherError:
      return "a standard exception";
    case kNoLimit:
      return "no address-space limit could be set";
    default:
      return "an unexpected exit";
  }
}

// The address space the process holds now, in bytes.
uint64_t addressSpace() {
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Runs the loader in a child limited to kHeadroom more address space; the outcome. Given
// requested, it receives the bytes the load asked of the heap in all.
int runLimited(const Case& c, uint64_t* requested = nullptr) {
  int pipeEnds[2] = {-1, -1};
  if (requested && pipe(pipeEnds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = addressSpace() + kHeadroom;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(kNoLimit);
    Bytes bytes = c.bytes;
    vex::qx::PortableComPtr<IFile> memory;
    memory.attach(qv::toolbox::BufferBasedFile::create(bytes.data(), bytes.size(), true));
    UntoldStream untold(memory.get());
    int outcome = kFinished;
    gRequestedBytes.store(0);
    try {
      c.load(c.untold ? static_cast<IFile*>(&untold) : memory.get());
    } catch (const IOStreamReadError&) {
      outcome = kReadError;
    } catch (const std::bad_alloc&) {
      outcome = kOutOfMemory;
    } catch (const qv::toolbox::exception::Exception&) {
      outcome = kOtherLibraryError;
    } catch (...) {
      outcome = kOtherError;
    }
    if (requested) {
      const uint64_t bytes = gRequestedBytes.load();
      if (write(pipeEnds[1], &bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) _exit(kOtherError);
    }
    _exit(outcome);
  }
  if (requested) close(pipeEnds[1]);
  int status = 0;
  const bool waited = child > 0 && waitpid(child, &status, 0) == child;
  if (requested) {
    if (read(pipeEnds[0], requested, sizeof *requested) != static_cast<ssize_t>(sizeof *requested)) *requested = ~0ull;
    close(pipeEnds[0]);
  }
  if (!waited) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Records whose hostile sizes come behind a complete base record, longer than the
// headers of the table above.
std::vector<Case> casesBehindABaseRecord() {
  const Bytes base = plainCalculatorRecord();
  return {
      // Sparse calculators: extra points claiming 2^20 x 2^20 and, in a version-3 record,
      // extra outputs claiming 2^31-1 rows.
      {"sparse GP extra points 2^20 x 2^20", readGPCalculator,
       cat({objectHeader(qv::k4core::model::signatures::GP_SparseGPCalculator_V4), base, checked(0, 8), le(1u << 20, 4),
            le(1u << 20, 4)}),
       false},
      {"untold sparse GP extra points 2^20 x 2^20", readGPCalculator,
       cat({objectHeader(qv::k4core::model::signatures::GP_SparseGPCalculator_V4), base, checked(0, 8), le(1u << 20, 4),
            le(1u << 20, 4)}),
       true},
      {"sparse GP extra outputs 2^31-1 x 2", readGPCalculator,
       cat({objectHeader(qv::k4core::model::signatures::GP_SparseGPCalculator_V3), base, checked(0, 8), le(0, 4),
            le(0, 4), le(0, 4), le(0, 4), le(0x7FFFFFFF, 4), le(2, 4)}),
       false},
      // A classifier of one output whose labels are stored for output 100000 (calc wrote
      // them there).
      {"tree-ensemble labels of output 100000 of 1", readFunction, labelledClassifier(100000), false},
      {"untold tree-ensemble labels of output 100000 of 1", readFunction, labelledClassifier(100000), true},
  };
}

// Records whose counts their bytes back but whose loads would derive work far beyond them:
// a decomposition, a covariance table, constant columns, a search grid, a fit. Each is
// refused before the work starts (the search grid, which needs no refusal, is built
// within the limits), in a child that may take kHeadroom more memory. The work a load
// derives is measured by the bytes it asks of the heap in all, freed or not, which do not
// depend on the machine's speed: each row gives its budget, a few times what the load
// needs; a load that derives the work its row guards against asks for hundreds of MiB
// (the decomposition of the tensored factor alone for 220 MiB) or runs out of memory.
struct WorkCase {
  const char* name;
  Loader load;
  Bytes bytes;
  int expected;
  uint64_t heapMiB;
};

void readDelaunayAndSearch(IFile* f) {
  namespace qh = qv::k4core::model::qhull;
  std::unique_ptr<qh::Delaunay> d(qv::k4core::model::ObjectLoader<qh::Delaunay>::load(f));
  const double x[2] = {0.5, 0.5};
  d->find_simplex(x, 1, qh::Delaunay::Extrapolate, qh::Delaunay::kTolerance);
}

// A linear trend of the first layout over the given inputs with a linear term for input 0:
// the matrix of its exponents, built at load, has inputs x 2 cells.
Bytes linearTrendInputs(uint32_t inputs) {
  return cat({objectHeader(qv::k4core::model::signatures::GP_LinearTrendFunction_V1), checked(inputs, 4),
              indexVector({0})});
}

std::vector<WorkCase> casesOfDerivedWork() {
  return {
      {"multi-fidelity calculator of 200 one-point levels", readMultiFidelity, multiFidelityLevels(200), kReadError, 4},
      {"tensored GP factor of 2100 points by 2", readTensoredGPCalculator, tensoredFactor(2100), kReadError, 4},
      {"constant function of 2100 constant columns over 2048 points", readFunction, constantColumns(2048, 2100),
       kReadError, 4},
      {"triangulation of 8000 simplices none of which can be recovered", readDelaunayAndSearch,
       unrecoverableSimplices(8000), kFinished, 8},
      {"triangulation of 8000 simplices each reaching the whole box", readDelaunayAndSearch, overlappingSimplices(8000),
       kFinished, 96},
      {"tensor approximator of a 2100-point Gaussian-process axis", readFunction, gaussianProcessAxis(2100), kReadError,
       4},
      {"incomplete tensor approximator of 10^6 iterations", readFunction, incompleteIterations(1000000), kReadError, 4},
      {"boosted regression of 20000 chain trees of 12 levels", readBoostedRegression, chainTrees(20000, 12), kFinished,
       128},
      {"smoothed spline of 8 knots whose estimates refit six folds", readFunction, smoothedSplineEstimates(8),
       kFinished, 512},
      {"tensor approximator of 2^30 inputs over two axes", readFunction, tensorModelInputs(1u << 30), kReadError, 4},
      {"linear trend of 2^23 inputs and one linear term", readFunction, linearTrendInputs(1u << 23), kReadError, 4},
  };
}

TEST(HostileHeaders, LoadersDeriveOnlyTheWorkTheirRecordsJustify) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve address space that an RLIMIT_AS limit cannot leave room for";
  for (const WorkCase& c : casesOfDerivedWork()) {
    uint64_t requested = 0;
    const int outcome = runLimited({c.name, c.load, c.bytes, false}, &requested);
    EXPECT_EQ(c.expected, outcome) << c.name << ": ended in " << describe(outcome);
    EXPECT_LE(requested, c.heapMiB << 20) << c.name << ": asked the heap for " << requested << " bytes";
  }
}

// The same kinds at sizes their records justify load as before: saved again, the same
// bytes.
TEST(HostileHeaders, RecordsOfJustifiedWorkLoadAsBefore) {
  namespace m = qv::k4core::model;
  const auto resaved = [](const Bytes& bytes, const std::function<void(IFile*, IFile*)>& loadAndSave) {
    Bytes copy = bytes;
    vex::qx::PortableComPtr<IFile> in;
    in.attach(qv::toolbox::BufferBasedFile::create(copy.data(), copy.size(), true));
    return writtenBy([&](IFile* out) { loadAndSave(in.get(), out); });
  };
  const auto function = [](IFile* in, IFile* out) {
    std::unique_ptr<m::SomeFunction>(m::SomeFunction::load(in))->save(out);
  };
  const Bytes levels = multiFidelityLevels(20);
  EXPECT_EQ(levels, resaved(levels, [](IFile* in, IFile* out) {
              std::unique_ptr<m::GP::MFGPCalculator>(m::ObjectLoader<m::GP::MFGPCalculator>::load(in))->save(out);
            }));
  const Bytes factor = tensoredFactor(300);
  EXPECT_EQ(
      factor, resaved(factor, [](IFile* in, IFile* out) {
        std::unique_ptr<m::GP::TensoredGPCalculator>(m::ObjectLoader<m::GP::TensoredGPCalculator>::load(in))->save(out);
      }));
  const Bytes columns = constantColumns(100, 200);
  EXPECT_EQ(columns, resaved(columns, function));
  const Bytes simplices = unrecoverableSimplices(100);
  EXPECT_EQ(simplices, resaved(simplices, [](IFile* in, IFile* out) {
              std::unique_ptr<m::qhull::Delaunay>(m::ObjectLoader<m::qhull::Delaunay>::load(in))->save(out);
            }));
  const Bytes axis = gaussianProcessAxis(300);
  EXPECT_EQ(axis, resaved(axis, function));
  const Bytes inputs = tensorModelInputs(2);
  EXPECT_EQ(inputs, resaved(inputs, function));
  const Bytes incomplete = incompleteIterations(1000);
  EXPECT_EQ(incomplete, resaved(incomplete, function));
  const Bytes chains = chainTrees(100, 12);
  EXPECT_EQ(
      chains, resaved(chains, [](IFile* in, IFile* out) {
        std::unique_ptr<m::GBRT::BoostedRegression>(m::ObjectLoader<m::GBRT::BoostedRegression>::load(in))->save(out);
      }));
  const Bytes labelled = labelledClassifier(0);
  EXPECT_EQ(labelled, resaved(labelled, function));
  const Bytes spline = smoothedSplineEstimates(8);
  EXPECT_EQ(spline, resaved(spline, function));
}

TEST(HostileHeaders, LoadersAllocateOnlyWhatTheDataCanFill) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve address space that an RLIMIT_AS limit cannot leave room for";
  for (const Case& c : cases()) {
    // Small inputs only: none could back what its counts claim (records that hold a
    // complete inner model record before their hostile count need a few hundred bytes).
    ASSERT_LT(c.bytes.size(), 512u) << c.name;
    const int outcome = runLimited(c);
    EXPECT_EQ(kReadError, outcome) << c.name << ": ended in " << describe(outcome);
  }
}

TEST(HostileHeaders, RecordsBehindABaseRecordAllocateOnlyWhatTheDataCanFill) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve address space that an RLIMIT_AS limit cannot leave room for";
  for (const Case& c : casesBehindABaseRecord()) {
    const int outcome = runLimited(c);
    EXPECT_EQ(kReadError, outcome) << c.name << ": ended in " << describe(outcome);
  }
}

}  // namespace

#ifndef ANVIL_SANITIZED
// The heap's allocation functions of this process, counting the bytes asked for and
// leaving the allocations to the C library's own.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) noexcept {
  gRequestedBytes.fetch_add(size, std::memory_order_relaxed);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
  gRequestedBytes.fetch_add(count * size, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) noexcept {
  gRequestedBytes.fetch_add(size, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
  gRequestedBytes.fetch_add(size, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** p, size_t alignment, size_t size) noexcept {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* q = memalign(alignment, size);
  if (!q) return ENOMEM;
  *p = q;
  return 0;
}
}
#endif
