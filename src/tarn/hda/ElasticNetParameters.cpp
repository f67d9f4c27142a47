// The stored form of the elastic-net parameters.

#include "tarn/hda/ElasticNetParameters.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/ObjectHeader.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace ElasticNetCV {

namespace ex = ::qv::toolbox::exception;
namespace io = ::vex::qx::ifile;

namespace {

// Writes and reads the record as one fixed sequence on a binary stream: version, output count,
// penalty pairs, seed count, seeds, solver limits and three vectors. Nothing in the stream names a
// field, so save and load must change together, and a new layout needs a new version number. An
// output count of 0 ends the record on both sides.
constexpr uint32_t kVersion = 1;

void checkStream(vex::qx::IFile* file) {
  if (!file) QV_THROW(ex::NullPointerException());
  if (!file->isBinary()) QV_THROW(ex::BinaryModeRequired());
}

// The most values one raw array may hold.
void checkCount(uint32_t count, uint64_t itemSize) {
  // For 16-byte pairs the limit is 134217727, for 4-byte seeds 536870911. The array's byte size
  // then fits a signed 32-bit integer, and so do the element counts cast to int32_t below.
  if (count > static_cast<uint32_t>(INT32_MAX) / itemSize)
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("The stored elastic-net parameters are too many."));
}

}  // namespace

void ElasticNetParameters::save(vex::qx::IFile* file, const ElasticNetParameters* parameters) {
  checkStream(file);
  const uint32_t version = kVersion;
  io::raw_save<uint32_t>(file, 1, &version);
  const uint32_t m = parameters ? static_cast<uint32_t>(parameters->penalties.size()) : 0;
  io::raw_save<uint32_t>(file, 1, &m);
  if (m == 0) return;
  std::vector<double> pairs;
  pairs.reserve(2 * m);
  // Flattened as L1, L2, L1, L2, so {{1, 2}, {3, 4}} is written as 1, 2, 3, 4.
  for (const auto& p : parameters->penalties) {
    pairs.push_back(p.first);
    pairs.push_back(p.second);
  }
  io::raw_save<double>(file, static_cast<int32_t>(pairs.size()), pairs.data());
  // Seeds carry their own count because it need not equal the output count: there are none for the
  // cyclic order.
  const uint32_t s = static_cast<uint32_t>(parameters->seeds.size());
  io::raw_save<uint32_t>(file, 1, &s);
  if (s > 0) io::raw_save<uint32_t>(file, static_cast<int32_t>(s), parameters->seeds.data());
  io::raw_save<double>(file, 1, &parameters->tolerance);
  io::raw_save<uint32_t>(file, 1, &parameters->maxIterations);
  linalg::saveVector(file, parameters->outputMeans);
  linalg::saveVector(file, parameters->inputMeans);
  linalg::saveVector(file, parameters->outputNorms);
}

ElasticNetParameters* ElasticNetParameters::load(vex::qx::IFile* file) {
  checkStream(file);
  uint32_t version = 0;
  io::raw_load<uint32_t>(file, 1, &version);
  if (version != kVersion)
    QV_THROW(
        ex::IOStreamReadError() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("ElasticNetParameters load error: invalid version number: %1%") % version)
                .str()));
  uint32_t m = 0;
  io::raw_load<uint32_t>(file, 1, &m);
  if (m == 0) return nullptr;
  checkCount(m, 16);
  // Both checks on the count come before the allocation it sizes.
  io::requireStored(file, 2 * static_cast<uint64_t>(m), 8, 2);
  std::vector<double> pairs(2 * static_cast<std::size_t>(m));
  io::raw_load<double>(file, static_cast<int32_t>(pairs.size()), pairs.data());
  // Held by a smart pointer until the end, so a read that throws further down frees the
  // half-filled record.
  auto record = std::make_unique<ElasticNetParameters>();
  for (uint32_t o = 0; o < m; ++o) record->penalties.emplace_back(pairs[2 * o], pairs[2 * o + 1]);
  uint32_t s = 0;
  io::raw_load<uint32_t>(file, 1, &s);
  if (s > 0) {
    checkCount(s, 4);
    io::requireStored(file, s, 4, 2);
    record->seeds.resize(s);
    io::raw_load<uint32_t>(file, static_cast<int32_t>(s), record->seeds.data());
  }
  io::raw_load<double>(file, 1, &record->tolerance);
  io::raw_load<uint32_t>(file, 1, &record->maxIterations);
  // The vectors come back in the order save wrote them, which is not the order of the
  // declarations.
  linalg::loadVector(file, record->outputMeans);
  linalg::loadVector(file, record->inputMeans);
  linalg::loadVector(file, record->outputNorms);
  return record.release();
}

}  // namespace ElasticNetCV
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
