// The stored record of the tree-ensemble model function: the current version is written,
// versions 3 to 5 are read and the first two are refused as deprecated.

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "tarn/gbrt/XGBoostFunction.h"
#include "tarn/model/FloatMatrix.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {

namespace ex = ::qv::toolbox::exception;
namespace io = ::vex::qx::ifile;

namespace {

SomeFunction* loadV1(vex::qx::IFile* s) { return XGBoostFunction::loadVersionX(s, 1); }
SomeFunction* loadV2(vex::qx::IFile* s) { return XGBoostFunction::loadVersionX(s, 2); }
SomeFunction* loadV3(vex::qx::IFile* s) { return XGBoostFunction::loadVersionX(s, 3); }
SomeFunction* loadV4(vex::qx::IFile* s) { return XGBoostFunction::loadVersionX(s, 4); }
SomeFunction* loadV5(vex::qx::IFile* s) { return XGBoostFunction::loadVersionX(s, 5); }

// Pair each stored signature with the loader that passes its number on. Versions 1 and 2 are
// registered too, so their records reach the deprecation message in loadVersionX. A new layout
// needs its own loader and registration, and save must then take its signature from the new one.
const FunctionLoader registrationV1(signatures::GBRT_XGBoostFunction_V1, &loadV1);
const FunctionLoader registrationV2(signatures::GBRT_XGBoostFunction_V2, &loadV2);
const FunctionLoader registrationV3(signatures::GBRT_XGBoostFunction_V3, &loadV3);
const FunctionLoader registrationV4(signatures::GBRT_XGBoostFunction_V4, &loadV4);
const FunctionLoader registrationV5(signatures::GBRT_XGBoostFunction_V5, &loadV5);

// Counts and indices take 32 bits in the record, the width getUnsigned reads back, so a value has
// to be below 2^32 to survive the narrowing.
void putUnsigned(vex::qx::IFile* s, uint64_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  io::raw_save<uint32_t>(s, 1, &v);
}

uint32_t getUnsigned(vex::qx::IFile* s) {
  uint32_t v = 0;
  io::raw_load<uint32_t>(s, 1, &v);
  return v;
}

// The vector goes out as an n x 1 matrix, the shape getColumn expects. An empty vector becomes a 0
// x 1 matrix, which getColumn turns back into an empty vector.
void putColumn(vex::qx::IFile* s, const linalg::Vector& v) {
  linalg::Matrix m(v.size, 1);
  for (int64_t k = 0; k < v.size; ++k) m(k, 0) = v[k];
  linalg::saveMatrixAsFloats(s, m);
}

// A stored n x 1 matrix as a vector: empty without rows or columns.
linalg::Vector getColumn(vex::qx::IFile* s) {
  linalg::Matrix m;
  linalg::loadMatrixAsFloats(s, m);
  if (m.rows == 0 || m.cols == 0) return linalg::Vector();
  return m.col(0).clone();
}

}  // namespace

// The order of these writes is the format, and loadVersionX reads the parts in the same order.
// Levels and then labels come last, so the layouts of versions 4 and 3 are simply this one cut
// short.
void XGBoostFunction::save(vex::qx::IFile* stream) const {
  beginObjectSave(stream, registrationV5.signature);
  const int32_t inputs = static_cast<int32_t>(inputsCount_);
  io::raw_save<int32_t>(stream, 1, &inputs);
  putUnsigned(stream, forests_.size());
  for (const auto& f : forests_) f->save(stream);
  RegressionOutputTransformer::save(stream, outputTransformer_.get());
  putUnsigned(stream, boosterParameters_.size());
  for (const auto& p : boosterParameters_) {
    io::save(stream, p.first);
    io::save(stream, p.second);
  }
  linalg::saveMatrixAsFloats(stream, trainingSample_.inputs);
  linalg::saveMatrixAsFloats(stream, trainingSample_.outputs);
  putColumn(stream, trainingSample_.supplementary.weights);
  putUnsigned(stream, trainingStages_.size());
  // The stages follow their count as one raw block; for a count of zero the block is left out, and
  // the loader skips it on the same condition.
  if (!trainingStages_.empty())
    io::raw_save(stream, static_cast<int32_t>(trainingStages_.size()), trainingStages_.data());
  putUnsigned(stream, acceptedLevels_.size());
  if (!acceptedLevels_.empty())
    for (const auto& entry : restoreCategoricalLevels()) {
      putUnsigned(stream, static_cast<uint64_t>(entry.first));
      putColumn(stream, entry.second);
    }
  putUnsigned(stream, outputLabels_.size());
  for (const auto& entry : outputLabels_) {
    putUnsigned(stream, static_cast<uint64_t>(entry.first));
    putUnsigned(stream, entry.second.size());
    for (const std::string& label : entry.second) io::save(stream, label);
  }
}

SomeFunction* XGBoostFunction::loadVersionX(vex::qx::IFile* stream, int version) {
  beginObjectLoad(stream);
  int32_t inputs = 0;
  io::raw_load<int32_t>(stream, 1, &inputs);
  // The input count has been consumed by now, but nothing after it is interpreted, since the rest
  // of a version 1 or 2 record is not known to this loader.
  if (version < 3)
    QV_THROW(ex::FeatureNotSupported() << ex::ErrMessage(
                 "This model version is deprecated and no longer supported. To continue using this model, please "
                 "resave it with Lumen Core v2026.2.11 or earlier."));
  if (inputs < 1) QV_THROW(ex::IOStreamReadError());
  // Every stored forest, string and entry takes more bytes than these.
  const uint32_t forestCount = getUnsigned(stream);
  // The count is tested against the stream before reserve sizes memory by it; keep this order for
  // every count read below.
  io::requireStored(stream, forestCount, 16);
  Forests forests;
  forests.reserve(forestCount);
  for (uint32_t k = 0; k < forestCount; ++k) forests.emplace_back(ObjectLoader<BoostedRegression>::load(stream));
  std::shared_ptr<RegressionOutputTransformer> transformer = RegressionOutputTransformer::load(stream);
  const uint32_t parameterCount = getUnsigned(stream);
  // A parameter is a pair of strings, hence twice the 6 bytes asked for a single label further
  // down.
  io::requireStored(stream, parameterCount, 12);
  BoosterParameters parameters(parameterCount);
  for (auto& p : parameters) {
    io::load(stream, p.first);
    io::load(stream, p.second);
  }
  Sample sample;
  linalg::loadMatrixAsFloats(stream, sample.inputs);
  linalg::loadMatrixAsFloats(stream, sample.outputs);
  sample.supplementary.weights = getColumn(stream);
  const uint32_t stageCount = getUnsigned(stream);
  Stages stages;
  if (stageCount > 0) {
    io::requireStored(stream, stageCount, sizeof(INCREMENTAL_TRAINING_STAGE), 2);
    // raw_load takes a signed 32-bit count, so anything above 2147483647 would turn negative in
    // the cast below.
    if (stageCount > 0x7FFFFFFFu) QV_THROW(ex::IOStreamReadError());
    stages.resize(stageCount);
    io::raw_load(stream, static_cast<int32_t>(stageCount), stages.data());
  }
  CategoricalLevels levels;
  // A version 3 record ends after the stages; its levels stay empty and each input is then a
  // single feature.
  if (version >= 4) {
    const uint32_t count = getUnsigned(stream);
    io::requireStored(stream, count, 12);
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t index = getUnsigned(stream);
      // If an index occurs twice, the later column replaces the earlier one.
      levels[index] = getColumn(stream);
    }
  }
  OutputLabels labels;
  if (version >= 5) {
    const uint32_t count = getUnsigned(stream);
    io::requireStored(stream, count, 12);
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t index = getUnsigned(stream);
      const uint32_t n = getUnsigned(stream);
      io::requireStored(stream, n, 6);
      std::vector<std::string> list(n);
      for (std::string& label : list) io::load(stream, label);
      labels[index] = std::move(list);
    }
  }
  // A record whose parts do not fit together is damaged data.
  try {
    // The cross-checks between parts are left to create, for example a tree testing a feature the
    // model lacks or a level index outside the inputs. Only WrongArgumentException is turned into
    // a read error; other exceptions pass through unchanged.
    return create(inputs, transformer, std::move(forests), std::move(parameters), sample, std::move(stages), levels,
                  std::move(labels));
  } catch (const ex::WrongArgumentException&) {
    QV_THROW(ex::IOStreamReadError());
  }
}

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
