// The stored record of the sparse Gaussian-process calculator (the base record, then the
// sparse members) with the readers of its four versions and their shape checks, output
// splitting and the training sample of base and extra points in user units.

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
namespace io = ::vex::qx::ifile;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Stores sparse calculators as a nested base record followed by the sparse members, and rebuilds
// them from four record versions. The registration objects tie each signature to loadVersionX with
// its version number, which decides the members to read and their format. Saving and loading must
// agree on the member order, and both apply validateSparseState, before writing and after reading.
// Splitting and sample extraction work on the same members, whose matrices have one row per used
// output and one column per extra point.
template <int Version>
GPCalculator* loadVersion(vex::qx::IFile* file) {
  return SparseGPCalculator::loadVersionX(file, Version);
}

// Each object binds one stored signature to its reader. Removing one would leave records with that
// signature without the reader registered here.
const ObjectLoader<GPCalculator> registrationV1(signatures::GP_SparseGPCalculator_V1, &loadVersion<1>);
const ObjectLoader<GPCalculator> registrationV2(signatures::GP_SparseGPCalculator_V2, &loadVersion<2>);
const ObjectLoader<GPCalculator> registrationV3(signatures::GP_SparseGPCalculator_V3, &loadVersion<3>);
// save writes the signature of this object.
const ObjectLoader<GPCalculator> registrationV4(signatures::GP_SparseGPCalculator_V4, &loadVersion<4>);

// A matrix without cells stands for an absent optional member, so the shape checks and copies
// below pass over it.
bool hasCells(const Matrix& m) { return m.rows > 0 && m.cols > 0; }

// Reports a read error, which suits loading; save catches this type and reports an invalid state
// instead.
[[noreturn]] void inconsistent(const std::string& what) {
  QV_THROW(
      ex::IOStreamReadError() << ex::ErrMessage("The stored sparse Gaussian-process model is inconsistent: " + what));
}

[[noreturn]] void invalidState() {
  QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Object can't be saved because it's now in invalid state"));
}

Matrix loadMatrixRecord(vex::qx::IFile* file) {
  Matrix m;
  linalg::loadMatrix(file, m);
  return m;
}

// Rows come out in the order of the list, and a repeated index repeats its row: the list {2, 0}
// gives old row 2, then old row 0. An absent matrix stays absent.
Matrix selectRows(const Matrix& m, const std::vector<int64_t>& list) {
  if (!hasCells(m)) return Matrix();
  Matrix r(static_cast<int64_t>(list.size()), m.cols);
  for (std::size_t c = 0; c < list.size(); ++c)
    for (int64_t j = 0; j < m.cols; ++j) r(static_cast<int64_t>(c), j) = m(list[c], j);
  return r;
}

// False for an empty vector and for one that holds only NaN or infinities.
bool anyFinite(const Vector& v) {
  for (int64_t k = 0; k < v.size; ++k)
    if (std::isfinite(v[k])) return true;
  return false;
}

}  // namespace

// The shape rules of the sparse members against the base part: a record that breaks one
// could drive reads out of bounds.
void SparseGPCalculator::validateSparseState() const {
  const int64_t m = usedOutputs(), d = usedInputs(), Ne = extraPoints.rows;
  if (Ne > 0 && extraPoints.cols != d) inconsistent("the extra points do not match the used inputs.");
  if (hasCells(extraKnownNoiseVariances) && (extraKnownNoiseVariances.rows != m || extraKnownNoiseVariances.cols != Ne))
    inconsistent("the known noise variances of the extra points do not match them.");
  if (hasCells(extraTrainingValues) && (extraTrainingValues.rows != m || extraTrainingValues.cols != Ne))
    inconsistent("the outputs of the extra points do not match them.");
}

void SparseGPCalculator::save(vex::qx::IFile* file) const {
  // Every check before the first byte, so that a refused save writes nothing.
  if (!inputNormalizer || !outputNormalizer || outputNormalizer->usedSize() != posteriorAlpha.cols) invalidState();
  try {
    validateSparseState();
  } catch (const ex::IOStreamReadError&) {
    invalidState();
  }
  if (hasCells(knownNoiseVariance) && !noiseModel)
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(
                 "Object can't be saved because it holds known noise variances without a noise model"));
  // New records carry the version 4 signature, so the members written below must match what
  // loadVersionX reads for version 4.
  beginObjectSave(file, registrationV4.signature);
  // The qualified call writes the plain base part as a record nested inside this one; loadVersionX
  // reads it back through ObjectLoader.
  GPCalculator::save(file);
  io::raw_save<double>(file, 1, &basePointsLogNoiseSigma);
  smartSaveMatrix(file, extraPoints, true);
  linalg::saveMatrix(file, extraKnownNoiseVariances);
  linalg::saveMatrix(file, extraTrainingValues);
}

// Version 1 has the noise level and the extra points, version 2 adds the noise variances of those
// points, version 3 their outputs, and version 4 stores the points in the format of
// smartSaveMatrix. A member missing from an old record keeps its state from construction. The
// caller owns the returned object.
GPCalculator* SparseGPCalculator::loadVersionX(vex::qx::IFile* file, int version) {
  beginObjectLoad(file);
  std::unique_ptr<GPCalculator> base(ObjectLoader<GPCalculator>::load(file));
  if (!base) inconsistent("the base model is missing.");
  // The base record is a plain one; a sparse record in its place would lose its own
  // extra points.
  if (dynamic_cast<const SparseGPCalculator*>(base.get())) inconsistent("the base model is itself sparse.");
  std::unique_ptr<SparseGPCalculator> c(new SparseGPCalculator(*base));
  base.reset();
  io::raw_load<double>(file, 1, &c->basePointsLogNoiseSigma);
  c->extraPoints = version > 3 ? smartLoadMatrix(file, true) : loadMatrixRecord(file);
  if (version > 1) c->extraKnownNoiseVariances = loadMatrixRecord(file);
  if (version > 2) c->extraTrainingValues = loadMatrixRecord(file);
  // Runs once all members are read and before their sizes are used to fill in the variances below.
  c->validateSparseState();
  // The first records kept no noise variances of the extra points: they are unknown.
  const int64_t m = c->usedOutputs(), Ne = c->extraPoints.rows;
  if (version == 1 && hasCells(c->knownNoiseVariance) && Ne > 0 && m > 0)
    c->extraKnownNoiseVariances = Matrix(m, Ne, details::kNaN);
  // Until this point the unique pointer owns the object, so an exception from a read or a check
  // frees it.
  return c.release();
}

GPCalculator* SparseGPCalculator::splitOutputs(const std::vector<int64_t>& outputs) const {
  std::unique_ptr<GPCalculator> base(GPCalculator::splitOutputs(outputs));
  std::unique_ptr<SparseGPCalculator> c(new SparseGPCalculator(*base));
  base.reset();
  const linalg::IndexVector& used = outputNormalizer->usedComponents();
  // Sparse members are indexed by position among the used outputs, while the request names user
  // outputs. With used outputs {0, 2, 3}, the request {3, 1} gives the positions {2}: output 1 is
  // not used and has no row to copy.
  std::vector<int64_t> positions;
  for (int64_t o : outputs)
    for (int64_t i = 0; i < used.size; ++i)
      if (used[i] == o) {
        positions.push_back(i);
        break;
      }
  c->basePointsLogNoiseSigma = basePointsLogNoiseSigma;
  // The extra points and the noise level do not depend on the output and are taken over whole.
  c->extraPoints = extraPoints;
  c->extraKnownNoiseVariances = selectRows(extraKnownNoiseVariances, positions);
  if (extraNoiseCutoffs.size > 0) {
    c->extraNoiseCutoffs = Vector(static_cast<int64_t>(positions.size()));
    for (std::size_t k = 0; k < positions.size(); ++k)
      c->extraNoiseCutoffs[static_cast<int64_t>(k)] = extraNoiseCutoffs[positions[k]];
  }
  c->extraTrainingValues = selectRows(extraTrainingValues, positions);
  if (!baseCovarianceInverseFactors.empty())
    for (int64_t k : positions) c->baseCovarianceInverseFactors.push_back(baseCovarianceInverseFactors[static_cast<std::size_t>(k)]);
  return c.release();
}

Sample SparseGPCalculator::trainingSampleData() const {
  // If any of the four matrices is absent, the sample cannot join base and extra points, and the
  // base class answers instead.
  if (!hasCells(trainPoints) || !hasCells(trainValues) || !hasCells(extraPoints) || !hasCells(extraTrainingValues))
    return GPCalculator::trainingSampleData();
  const int64_t K = trainPoints.rows, Ne = extraPoints.rows, n = K + Ne;
  const int64_t D = inputNormalizer->size(), M = outputNormalizer->size();
  Sample s;
  s.inputs = Matrix(n, D);
  s.outputs = Matrix(n, M);
  for (int64_t p = 0; p < K; ++p) {
    inputNormalizer->reverse(trainPoints.rowPtr(p), 1, s.inputs.rowPtr(p), 1);
    // Values are stored with one row per output, so a point is a column: the pointer starts at
    // column p and steps by the row length. With a row length of 20, point 3 is read from cells 3,
    // 23 and so on.
    outputNormalizer->reverse(trainValues.data + p, trainValues.ld, s.outputs.rowPtr(p), 1);
  }
  for (int64_t p = 0; p < Ne; ++p) {
    // Extra points follow the K base points, so extra point p goes to row K + p in inputs, outputs
    // and variances alike.
    inputNormalizer->reverse(extraPoints.rowPtr(p), 1, s.inputs.rowPtr(K + p), 1);
    outputNormalizer->reverse(extraTrainingValues.data + p, extraTrainingValues.ld, s.outputs.rowPtr(K + p), 1);
  }
  if (hasCells(knownNoiseVariance) && anyFinite(maxKnownNoiseVariance)) {
    Matrix& v = s.supplementary.outputNoiseVariance;
    // Starting from NaN leaves unused outputs, and points whose variances are not filled in below,
    // marked as unknown.
    v = Matrix(n, M, details::kNaN);
    const linalg::IndexVector& used = outputNormalizer->usedComponents();
    const Vector& dev = outputNormalizer->deviation();
    // A variance scales with the square of the deviation: a stored 0.5 with deviation 3 becomes
    // 4.5 in user units. The deviation is looked up by user output, the stored row by position
    // among the used ones.
    auto put = [&](int64_t row, const Matrix& variances, int64_t column) {
      for (int64_t i = 0; i < used.size; ++i) v(row, used[i]) = dev[used[i]] * dev[used[i]] * variances(i, column);
    };
    for (int64_t p = 0; p < K; ++p) put(p, knownNoiseVariance, p);
    // The cut-offs of the extra points are derived data, empty after loading: taken afresh.
    if (hasCells(extraKnownNoiseVariances) && anyFinite(rowwiseNanMax(extraKnownNoiseVariances)))
      for (int64_t p = 0; p < Ne; ++p) put(K + p, extraKnownNoiseVariances, p);
  }
  return s;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
