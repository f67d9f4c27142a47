// Fuzz target for every loader of stored records: chunk walking and validation (nested
// chunks included), typed fields, option-value maps, checked texts, the build-log storage,
// the matrix, vector, index, triangular and sparse records of the linear algebra, and
// stored model objects: object headers, the dispatch of the typed and model-function
// registries with nested objects, single-precision matrix records, the records of the
// de-duplicating stream, and validation-result records.
// The first byte of an input picks the loader (its low bits) and whether the stream can
// tell how many bytes remain (bit 7); the rest is the stream. Every input must end in a
// result or one of the library's exceptions: anything else (a standard exception such as
// std::length_error or std::bad_alloc, a crash, a hang, a huge allocation) is a finding.
//
// Mutations reach the record readers past their checksums: the target's mutator makes the
// checksums of the chunks and raw arrays again after libFuzzer's own mutation (for seven
// mutations in eight), as the writers would have written them. The repair runs the loader
// over the mutated bytes, in a child process: should the loader crash, hang or run out of
// memory there, the bytes as far as the repair got (their chunks sealed again) are the
// mutation's result, which libFuzzer then runs in the target itself and keeps, with its
// stack, when it fails there as well.
//
// Compiled with ANVIL_FUZZ_CORPUS naming a directory, the file is an ordinary test that
// replays the seeds kept there and checks that they are what the writers produce and that
// each loads the records it holds.

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/df/model/QXDFModelImpl.h"
#include "anvil/dr/model/ModelFE.h"
#include "anvil/dr/model/ModelPCA_Approx.h"
#include "anvil/dr/model/QXDRModelImpl.h"
#include "anvil/qx/storage/ChunkHeader.h"
#include "anvil/qx/storage/ChunkReader.h"
#include "anvil/qx/storage/IntermediateLogStorage.h"
#include "anvil/qx/storage/TypedStorage.h"
#include "core/BufferBasedFile.h"
#include "core/IFileUtils.h"
#include "core/PortableComPtr.h"
#include "core/RawIO.h"
#include "core/UntoldStream.h"
#include "linalg/MatrixStorage.h"
#include "linalg/SparseMatrix.h"
#include "qxmodel/QXModelData.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxBasedErrorPredictor.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxBasedFunction.h"
#include "tarn/common/limits/InputLimit.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/bspline/CubicSplineCalculator.h"
#include "tarn/bspline/CubicSplineRegressors.h"
#include "tarn/pla/Delaunay.h"
#include "tarn/pla/PLA1DFunction.h"
#include "tarn/pla/PLAFunction.h"
#include "tarn/gbrt/BoostedRegression.h"
#include "tarn/gbrt/RegressionOutputTransformer.h"
#include "tarn/gbrt/RegressionTree.h"
#include "tarn/gbrt/XGBoostFunction.h"
#include "tarn/common/blackbox/NaNErrorPredictor.h"
#include "tarn/common/blackbox/NumericalGradientWrapper.h"
#include "tarn/common/storage/SmartFileStream.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/common/normalization/MapStdApplicator.h"
#include "tarn/common/normalization/MinmaxApplicator.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/DiscreteClassesOnlyFunction.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "tarn/gp/CovarianceAdditiveCalculator.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/gp/CovarianceExpMahalCalculator.h"
#include "tarn/gp/CovarianceExpPeriodCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/gp/VariationalGPCalculator.h"
#include "tarn/gp/tensored/DiscreteClassSelector.h"
#include "tarn/gp/tensored/TensoredGPCalculator.h"
#include "tarn/gp/tensored/TensoredGPFunction.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPCalculator.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPFunction.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPFunction.h"
#include "tarn/gp/multifidelity/MFGPCalculator.h"
#include "tarn/gp/multifidelity/MFGPFunction.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/hda/ApproximatorWithErrorPrediction.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/BasicSigmoidsCollection.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/DesignMatrix.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/hda/RBFCollection.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "tarn/model/Signatures.h"
#include "tarn/moa/MixtureOfApproximatorsImpl.h"
#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/spline/ConcatenatedFunc.h"
#include "tarn/spline/SplineAE.h"
#include "tarn/spline/TSplineAETrainer.h"
#include "tarn/spline/TSplineFunc.h"
#include "tarn/spline/TSplineWithAESmooth.h"
#include "tarn/spline/TSplineFuncSmooth.h"
#include "tarn/model/FloatMatrix.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/statistics/ValidationResult.h"
#include "tarn/ta/CubicSplineTensorFactor.h"
#include "tarn/ta/MeanTensorFactor.h"
#include "tarn/ta/PLATensorFactor1D.h"
#include "tarn/ta/IncompleteTensorApproximator.h"
#include "tarn/ta/TensorApproximator.h"
#include "tarn/ta/TensorTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <boost/crc.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Present in the sanitized builds, where libFuzzer sets it to save the input it runs.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

using namespace qv::k4core::qx::storage;
using vex::qx::IFile;
using vex::qx::UntoldStream;
namespace la = qv::k4core::linalg;

// The top-level records the last input held that loaded whole: the replay test checks
// that each seed gets as far as its writer meant it to.
std::size_t recordsRead = 0;

// The linear-algebra records, loaded one after the other into the same outputs, so that
// a record of the shape already held takes the path that keeps the output.
enum RecordKind {
  kMatrix,
  kVector,
  kIndexVector,
  kIndexMatrix,
  kUpperTriangle,
  kLowerTriangle,
  kUpperSparseTriangle,
  kLowerSparseTriangle,
  kSparse,
  kRecordKinds
};

void readRecords(IFile* stream, int kind) {
  la::Matrix m;
  la::Vector v;
  la::IndexVector iv;
  la::IndexMatrix im;
  la::SparseMatrix s;
  for (int k = 0; k < 8; ++k) {
    switch (kind % kRecordKinds) {
      case kMatrix:
        la::loadMatrix(stream, m);
        break;
      case kVector:
        la::loadVector(stream, v);
        break;
      case kIndexVector:
        la::loadIndexVector(stream, iv);
        break;
      case kIndexMatrix:
        la::loadIndexMatrix(stream, im);
        break;
      case kUpperTriangle:
        la::loadTriMatrix(stream, la::CblasUpper, m);
        break;
      case kLowerTriangle:
        la::loadTriMatrix(stream, la::CblasLower, m);
        break;
      case kUpperSparseTriangle:
        la::loadSparseTriMatrix(stream, la::CblasUpper, m);
        break;
      case kLowerSparseTriangle:
        la::loadSparseTriMatrix(stream, la::CblasLower, m);
        break;
      default:
        la::loadSparseMatrix(stream, s);
    }
    ++recordsRead;
  }
}

// Typed fields, each preceded by a byte that picks its kind.
void readFields(IFile* stream) {
  for (int k = 0; k < 64; ++k) {
    switch (checkedRead<uint8_t>(stream) % 6) {
      case 0:
        checkedRead<std::string>(stream);
        break;
      case 1:
        checkedRead<la::Matrix>(stream);
        break;
      case 2:
        checkedRead<la::Vector>(stream);
        break;
      case 3:
        checkedRead<la::IndexVector>(stream);
        break;
      case 4: {
        qv::toolbox::options::OptionsMap options;
        checkedReadOptions(stream, options);
        break;
      }
      default: {
        std::string text;
        vex::qx::ifile::load(stream, text);
      }
    }
    ++recordsRead;
  }
}

void readLog(IFile* stream) {
  qv::k4core::qx::IntermediateLogStorage log;
  log.load(stream);
  log.text();
  ++recordsRead;
}

// Chunks whose names start with 'n' hold chunks, 'f' typed fields, 'l' a build log and
// 'r' linear-algebra records of the kind given by the name's second byte.
void walkChunks(IFile* stream, int depth) {
  ChunkReader reader(stream);
  std::string name;
  for (int k = 0; k < 64 && reader.nextChunk(name); ++k) {
    reader.validate(true, nullptr);
    ++recordsRead;
    // A body read to its end or refused ends there; the walk goes on with the next chunk.
    try {
      const char first = name.empty() ? '\0' : name[0];
      if (first == 'n' && depth < 4) walkChunks(reader.body(), depth + 1);
      if (first == 'f') readFields(reader.body());
      if (first == 'l') readLog(reader.body());
      if (first == 'r' && name.size() > 1) readRecords(reader.body(), static_cast<uint8_t>(name[1]));
    } catch (const qv::toolbox::exception::Exception&) {
    }
    if (k % 2) reader.skip();
  }
}

// Stored objects of a registry of this target's own. A part's payload is one byte telling
// what it holds: nothing, a part of the same registry, a model function (which holds one
// part) or a single-precision matrix. So nesting alternates between the two registries.
namespace objects {

using qv::k4core::model::FunctionLoader;
using qv::k4core::model::ObjectLoader;
using qv::k4core::model::SomeFunction;

enum Holds : uint8_t { kNothing, kPart, kFunction, kFloats, kHoldKinds };

struct Part {
  virtual ~Part() = default;
  std::unique_ptr<Part> part;
  std::unique_ptr<SomeFunction> function;
  la::Matrix floats;
};

const ObjectLoader<Part>& partRegistration();
const FunctionLoader& functionRegistration();

class HoldingFunction : public SomeFunction {
 public:
  std::unique_ptr<Part> part;

  VariableInfo variableInfo(VariableCausality c, int64_t index) const override {
    return {c, VariableVariability::Neglected, index, {}};
  }
  int64_t sizeX() const override { return 0; }
  int64_t sizeF() const override { return 0; }
  bool calc(const double*, int64_t, double*, int64_t, double*, int64_t,
            qv::k4core::model::GradientOutputOrder) const override {
    return true;
  }
  void save(IFile* stream) const override;
  SomeFunction* clone() const override { return nullptr; }
  std::string writeHRF(qv::k4core::model::HRFWriter&) const override { return {}; }
};

void savePart(IFile* stream, Holds holds, const std::function<void(IFile*)>& inner) {
  qv::k4core::beginObjectSave(stream, partRegistration().signature);
  const uint8_t b = holds;
  stream->write(&b, 1, 1);
  if (inner) inner(stream);
}

void HoldingFunction::save(IFile* stream) const {
  qv::k4core::beginObjectSave(stream, functionRegistration().signature);
  savePart(stream, kNothing, nullptr);
}

Part* loadPart(IFile* stream) {
  qv::k4core::beginObjectLoad(stream);
  uint8_t holds = 0;
  if (stream->read(&holds, 1, 1) != 1) QV_THROW(qv::toolbox::exception::IOStreamReadError());
  auto p = std::make_unique<Part>();
  switch (holds % kHoldKinds) {
    case kPart:
      p->part.reset(ObjectLoader<Part>::load(stream));
      break;
    case kFunction:
      p->function.reset(SomeFunction::load(stream));
      break;
    case kFloats:
      la::loadMatrixAsFloats(stream, p->floats);
      break;
    default:
      break;
  }
  return p.release();
}

SomeFunction* loadFunction(IFile* stream) {
  qv::k4core::beginObjectLoad(stream);
  auto f = std::make_unique<HoldingFunction>();
  f->part.reset(ObjectLoader<Part>::load(stream));
  return f.release();
}

const ObjectLoader<Part>& partRegistration() {
  static const ObjectLoader<Part> registration("{F0220000-0000-4000-8000-00000000000A}", &loadPart);
  return registration;
}
const FunctionLoader& functionRegistration() {
  static const FunctionLoader registration("{F0220000-0000-4000-8000-00000000000F}", &loadFunction);
  return registration;
}
const bool registered = (partRegistration(), functionRegistration(), true);

// Objects one after the other, read through the typed and the model-function registry in
// turn.
void readObjects(IFile* stream) {
  for (int k = 0; k < 8; ++k) {
    if (k % 2) {
      std::unique_ptr<SomeFunction>(SomeFunction::load(stream));
    } else {
      std::unique_ptr<Part>(ObjectLoader<Part>::load(stream));
    }
    ++recordsRead;
  }
}

}  // namespace objects

// Input limits and limited-input functions, read through the input-limit and the
// model-function registry in turn.
void readLimits(IFile* stream) {
  for (int k = 0; k < 8; ++k) {
    if (k % 2) {
      std::unique_ptr<objects::SomeFunction>(objects::SomeFunction::load(stream));
    } else {
      std::unique_ptr<qv::k4core::model::model_domain::InputLimit>(
          objects::ObjectLoader<qv::k4core::model::model_domain::InputLimit>::load(stream));
    }
    ++recordsRead;
  }
}

// Covariance calculators one after the other, read through their registry.
void readCovariances(IFile* stream) {
  namespace gp = qv::k4core::model::GP;
  for (int k = 0; k < 8; ++k) {
    std::unique_ptr<gp::CovarianceCalculator>(objects::ObjectLoader<gp::CovarianceCalculator>::load(stream));
    ++recordsRead;
  }
}

// Delaunay triangulations one after the other, read through their registry; each one
// loaded is searched once at the centre of its bounds.
void readTriangulations(IFile* stream) {
  namespace qh = qv::k4core::model::qhull;
  for (int k = 0; k < 4; ++k) {
    std::unique_ptr<qh::Delaunay> t(objects::ObjectLoader<qh::Delaunay>::load(stream));
    ++recordsRead;
    const int64_t d = t->dimension();
    if (d > 64) continue;
    std::vector<double> x(static_cast<size_t>(d));
    for (int64_t j = 0; j < d; ++j) x[static_cast<size_t>(j)] = 0.5 * (t->lowerBound()[j] + t->upperBound()[j]);
    t->find_simplex(x.data(), 1, qh::Delaunay::Extrapolate, qh::Delaunay::kTolerance);
  }
}

// Cubic B-spline regressors one after the other, read through their registry; each one
// loaded gives its basis in the middle of its knots and its regressors matrix.
void readRegressors(IFile* stream) {
  namespace bs = qv::k4core::model::BSpline;
  for (int k = 0; k < 4; ++k) {
    std::unique_ptr<bs::CubicSplineRegressors> r(objects::ObjectLoader<bs::CubicSplineRegressors>::load(stream));
    ++recordsRead;
    double values[4];
    const la::Vector& t = r->knots();
    r->calculateNonzeroRegressors(0.5 * (t[0] + t[t.size - 1]), values, 1, nullptr, 0);
    la::Matrix band;
    r->calculateRegressorsMatrix(band);
  }
}

// Tree-ensemble parts, each behind a byte that picks its registry: trees, forests, output
// transformers and model functions. Trees and forests are evaluated at a point of halves
// over the variables they test, transformers on two raw values, model functions of up to
// 64 inputs at a point of halves.
void readTreeEnsembles(IFile* stream) {
  namespace gb = qv::k4core::model::GBRT;
  const std::vector<double> halves(64, 0.5);
  for (int k = 0; k < 8; ++k) {
    uint8_t kind = 0;
    if (stream->read(&kind, 1, 1) != 1) return;
    switch (kind % 4) {
      case 0: {
        std::unique_ptr<gb::RegressionTree> t(objects::ObjectLoader<gb::RegressionTree>::load(stream));
        if (t->variableBound() <= 64) t->leafIndex(halves.data(), 1);
        break;
      }
      case 1: {
        std::unique_ptr<gb::BoostedRegression> f(objects::ObjectLoader<gb::BoostedRegression>::load(stream));
        if (f->variableBound() <= 64) f->predict(halves.data(), 1);
        break;
      }
      case 2: {
        const std::shared_ptr<gb::RegressionOutputTransformer> t = gb::RegressionOutputTransformer::load(stream);
        double out[4];
        if (t && t->sizeF(2) <= 4) t->transform(2, halves.data(), 1, out, 1);
        if (t && t->sizeP(2) <= 4) t->estimateProbabilities(2, halves.data(), 1, out, 1);
        break;
      }
      default: {
        std::unique_ptr<objects::SomeFunction> m(objects::SomeFunction::load(stream));
        if (m->sizeX() <= 64 && m->sizeF() <= 64) {
          std::vector<double> f(static_cast<size_t>(m->sizeF()));
          m->calc(halves.data(), 1, f.data(), 1, nullptr, 1, qv::k4core::model::GradientFMajor);
        }
      }
    }
    ++recordsRead;
  }
}

// Tensor factors and tensor approximators, each behind a byte that picks its registry.
// Factors are evaluated at a point of halves, models of up to 64 inputs at a point of
// halves with values and gradients.
void readTensorModels(IFile* stream) {
  namespace ta = qv::k4core::model::TA;
  const std::vector<double> halves(64, 0.5);
  for (int k = 0; k < 11; ++k) {
    uint8_t kind = 0;
    if (stream->read(&kind, 1, 1) != 1) return;
    if (kind % 2 == 0) {
      std::unique_ptr<ta::TensorFactor> t(objects::ObjectLoader<ta::TensorFactor>::load(stream));
      if (t->sizeX() <= 64 && t->regressorsCount() <= 64) {
        std::vector<double> r(static_cast<size_t>(t->regressorsCount())), g(r.size() * 64);
        t->calculateRegressors(halves.data(), 1, r.data(), 1, g.data(), 64, 0);
      }
    } else {
      std::unique_ptr<objects::SomeFunction> m(objects::SomeFunction::load(stream));
      if (m->sizeX() <= 64 && m->sizeF() <= 64) {
        std::vector<double> f(static_cast<size_t>(m->sizeF())), g(f.size() * 64);
        m->calc(halves.data(), 1, f.data(), 1, g.data(), 64, qv::k4core::model::GradientFMajor);
      }
    }
    ++recordsRead;
  }
}

// Tensored Gaussian-process calculators, their parameters, discrete class selectors and
// tensored model functions, each behind a byte that picks its registry; calculators and
// functions of up to 64 inputs and outputs are evaluated at a point of halves.
void readTensoredGaussianProcesses(IFile* stream) {
  namespace gp = qv::k4core::model::GP;
  namespace m = qv::k4core::model;
  const std::vector<double> halves(64, 0.5);
  for (int k = 0; k < 8; ++k) {
    uint8_t kind = 0;
    if (stream->read(&kind, 1, 1) != 1) return;
    switch (kind % 4) {
      case 0: {
        std::unique_ptr<gp::TensoredGPCalculator> c(objects::ObjectLoader<gp::TensoredGPCalculator>::load(stream));
        if (c->initialized() && c->sizeX <= 64 && c->sizeF() <= 64) {
          std::vector<double> f(static_cast<size_t>(c->sizeF())), g(f.size() * 64);
          c->valuePrediction(halves.data(), 1, f.data(), 1, g.data(), 64, 1);
          c->errorVariancePrediction(halves.data(), 1, f.data(), 1, g.data(), 64, 1);
        }
        break;
      }
      case 1:
        std::unique_ptr<gp::TensoredGPCalculator::ModelParameters>(
            objects::ObjectLoader<gp::TensoredGPCalculator::ModelParameters>::load(stream));
        break;
      case 2: {
        std::unique_ptr<m::TA::DiscreteClassSelector> s(
            objects::ObjectLoader<m::TA::DiscreteClassSelector>::load(stream));
        const la::IndexVector inputs = s->discreteInputIndices();
        bool inside = true;
        for (int64_t k = 0; k < inputs.size; ++k) inside = inside && inputs[k] < 64;
        if (inside) s->discreteClassIndex(halves.data(), 1);
        break;
      }
      default: {
        std::unique_ptr<objects::SomeFunction> f(objects::SomeFunction::load(stream));
        if (f->sizeX() <= 64 && f->sizeF() <= 64) {
          std::vector<double> v(static_cast<size_t>(f->sizeF())), g(v.size() * 64);
          f->calc(halves.data(), 1, v.data(), 1, g.data(), 64, m::GradientFMajor);
          if (const auto* errors = dynamic_cast<const m::SomeFunctionWithErrorPrediction*>(f.get()))
            errors->getErrorPredictor(0).calc(halves.data(), 1, v.data(), 1, g.data(), 64, m::GradientFMajor);
        }
      }
    }
    ++recordsRead;
  }
}

// Gaussian-process calculators and model functions (with their trends), read through the
// calculator and the model-function registry in turn.
void readGaussianProcesses(IFile* stream) {
  namespace gp = qv::k4core::model::GP;
  for (int k = 0; k < 16; ++k) {
    if (k % 2)
      std::unique_ptr<objects::SomeFunction>(objects::SomeFunction::load(stream));
    else
      std::unique_ptr<gp::GPCalculator>(objects::ObjectLoader<gp::GPCalculator>::load(stream));
    ++recordsRead;
  }
}

// Calculators of one registry and model functions, read through that registry and the
// model-function registry in turn; a function is evaluated at a point of halves, with its
// estimates too when asked.
template <class Calculator>
void readCalculatorsAndFunctions(IFile* stream, bool estimates) {
  const std::vector<double> halves(64, 0.5);
  for (int k = 0; k < 8; ++k) {
    if (k % 2) {
      std::unique_ptr<objects::SomeFunction> m(objects::SomeFunction::load(stream));
      if (m->sizeX() <= 64 && m->sizeF() <= 64) {
        std::vector<double> f(static_cast<size_t>(m->sizeF()));
        m->calc(halves.data(), 1, f.data(), 1, nullptr, 1, qv::k4core::model::GradientFMajor);
        const auto* e = dynamic_cast<const qv::k4core::model::SomeFunctionWithErrorPrediction*>(m.get());
        if (estimates && e)
          e->getErrorPredictor(0).calc(halves.data(), 1, f.data(), 1, nullptr, 1, qv::k4core::model::GradientFMajor);
      }
    } else {
      std::unique_ptr<Calculator>(objects::ObjectLoader<Calculator>::load(stream));
    }
    ++recordsRead;
  }
}

// Co-kriging calculators and model functions.
void readCoKriging(IFile* stream) { readCalculatorsAndFunctions<qv::k4core::model::GP::CoGPCalculator>(stream, false); }

// Multi-fidelity calculators and model functions, the functions' estimates evaluated too.
void readMultiFidelity(IFile* stream) {
  readCalculatorsAndFunctions<qv::k4core::model::GP::MFGPCalculator>(stream, true);
}

// Componentwise and numerical-gradient model functions and error predictors, read through
// the model-function and the error-predictor registry in turn.
void readBlackboxModels(IFile* stream) {
  for (int k = 0; k < 8; ++k) {
    if (k % 2) {
      std::unique_ptr<qv::k4core::model::SomeErrorPredictor>(
          objects::ObjectLoader<qv::k4core::model::SomeErrorPredictor>::load(stream));
    } else {
      std::unique_ptr<objects::SomeFunction>(objects::SomeFunction::load(stream));
    }
    ++recordsRead;
  }
}

// Clipped functions, concatenations and concatenated error predictors, read through the
// model-function registry.
void readOutputModels(IFile* stream) {
  for (int k = 0; k < 8; ++k) {
    std::unique_ptr<objects::SomeFunction>(objects::SomeFunction::load(stream));
    ++recordsRead;
  }
}

// Records of a de-duplicating stream over the stream, each preceded by a byte that picks
// its kind.
void readSmartRecords(IFile* stream) {
  vex::qx::PortableComPtr<IFile> smart;
  smart.attach(qv::k4core::SmartFileStream::create(stream));
  qv::k4core::SmartFileStream* records = qv::k4core::SmartFileStream::fromFile(smart.get());
  for (int k = 0; k < 16; ++k) {
    uint8_t kind = 0;
    if (smart->read(&kind, 1, 1) != 1) return;
    switch (kind % 3) {
      case 0:
        records->readMatrix();
        break;
      case 1:
        records->readVector();
        break;
      default:
        records->readIndexVector();
    }
    ++recordsRead;
  }
}

// Validation-result records one after the other, every second one skipped.
void readValidationResults(IFile* stream) {
  for (int k = 0; k < 8; ++k) {
    qv::k4core::model::CrossValidation::loadCrossValidationResult(stream, k % 2 == 1);
    ++recordsRead;
  }
}

// A stored model behind a control byte: its low seven bits are the section mask (bit 0
// also the validate flag of the availability query), bit 7 picks the memory form over the
// stream form. A model that loads is handed to loaded.
template <class Model, class Loaded>
void readStoredModel(IFile* stream, Loaded&& loaded) {
  uint8_t control = 0;
  if (stream->read(&control, 1, 1) != 1) return;
  const uint32_t mask = control & 0x7Fu;
  const bool validate = (control & 1u) != 0;
  Model model;
  if (control & 0x80u) {
    std::vector<uint8_t> rest;
    uint8_t buffer[4096];
    for (int32_t n; (n = stream->read(buffer, 1, sizeof buffer)) > 0;) rest.insert(rest.end(), buffer, buffer + n);
    try {
      Model::availableChunks(rest.data(), rest.size(), validate);
    } catch (const qv::toolbox::exception::Exception&) {
    }
    model.load(rest.data(), rest.size(), mask);
  } else {
    uint64_t start = 0;
    const bool knowsStart = stream->getPosition(&start) == 0;
    try {
      Model::availableChunks(stream, validate);
    } catch (const qv::toolbox::exception::Exception&) {
    }
    if (!knowsStart || stream->setPosition(&start) != 0) return;
    model.load(stream, mask);
  }
  ++recordsRead;  // loaded, with the sections the mask asked for
  loaded(model);
}

// A stored approximation model; one that loads with its function is measured for saving.
void readApproxModel(IFile* stream) {
  readStoredModel<QXApproxModelImpl>(stream, [](QXApproxModelImpl& model) {
    if (!model.function) return;
    uint64_t size = 0;
    model.save(nullptr, &size, 0);
  });
}

// A stored data-fusion model (its training-sample records inside); one that loads with
// its models is measured for saving and evaluated at the origin.
void readDataFusionModel(IFile* stream) {
  readStoredModel<QXDFModelImpl>(stream, [](QXDFModelImpl& model) {
    if (model.models.empty()) return;
    uint64_t size = 0;
    model.save(nullptr, &size, 0);
    if (model.sizeX <= 64 && model.sizeF <= 64) {
      std::vector<double> x(model.sizeX, 0.0), f(model.sizeF, 0.0);
      model.calcF(nullptr, x.data(), 1, f.data(), 1);
    }
  });
}

// Stored dimension-reduction model data (the rest of the stream); a model that loads is
// measured for saving and evaluated at the origin both ways.
void readDimensionReductionModel(IFile* stream) {
  std::vector<uint8_t> rest;
  uint8_t buffer[4096];
  for (int32_t n; (n = stream->read(buffer, 1, sizeof buffer)) > 0;) rest.insert(rest.end(), buffer, buffer + n);
  QXDRModelImpl model;
  model.load(rest.data(), rest.size());
  ++recordsRead;
  uint64_t size = 0;
  model.save(nullptr, &size);
  const uint64_t n = model.getOriginalDimension(), k = model.getCompressedDimension();
  if (n > 64) return;
  std::vector<double> x(n, 0.0), y(k, 0.0), g(n * k, 0.0);
  model.compress(x.data(), 1, y.data(), 1, k);
  model.decompress(y.data(), 1, x.data(), 1, k);
  model.gradDecompress(y.data(), 1, g.data(), k, k, 0);
}

// A stored approximation model through the evaluation library's memory load (the rest of
// the stream as its bytes); a model that loads is evaluated at the origin.
void readQxModel(IFile* stream) {
  namespace q = qv::k4core::qxmodel;
  std::vector<uint8_t> rest;
  uint8_t buffer[4096];
  for (int32_t n; (n = stream->read(buffer, 1, sizeof buffer)) > 0;) rest.insert(rest.end(), buffer, buffer + n);
  if (rest.size() > static_cast<size_t>(INT32_MAX)) return;
  QXModelErrorImpl* error = nullptr;
  QXApproxModelData* model = q::memoryLoad(rest.data(), static_cast<int>(rest.size()), &error);
  q::errorFree(error);
  if (!model) return;
  ++recordsRead;
  if (model->inputSize <= 4096 && model->outputSize <= 4096) {
    std::vector<double> x(static_cast<size_t>(model->inputSize)), f(static_cast<size_t>(model->outputSize));
    q::calc(model, x.data(), 1, f.data(), 1, &error);
    q::errorFree(error);
  }
  q::free(model);
}

// Composite models (mixtures of approximators, constrained linear designs) through the
// model-function registry; each one that loads is evaluated at a point of halves with its
// gradient and, when it has them, its accuracy estimates.
void readComposites(IFile* stream) {
  namespace m = qv::k4core::model;
  const std::vector<double> halves(64, 0.5);
  for (int k = 0; k < 8; ++k) {
    std::unique_ptr<objects::SomeFunction> f(objects::SomeFunction::load(stream));
    ++recordsRead;
    const int64_t n = f->sizeX(), outputs = f->sizeF();
    if (n > 64 || outputs > 64) continue;
    std::vector<double> values(static_cast<size_t>(outputs)), gradient(static_cast<size_t>(n * outputs));
    f->calc(halves.data(), 1, values.data(), 1, gradient.data(), n, m::GradientFMajor);
    if (const auto* errors = dynamic_cast<const m::SomeFunctionWithErrorPrediction*>(f.get()))
      errors->getErrorPredictor(0).calc(halves.data(), 1, values.data(), 1, gradient.data(), outputs,
                                        m::GradientXMajor);
  }
}

// Selectors of the first byte (bit 7 apart).
enum Reader {
  kChunks,
  kFields,
  kLog,
  kRecords,
  kObjects = kRecords + kRecordKinds,
  kLimits,
  kSmart,
  kCovariances,
  kBlackboxModels,
  kOutputModels,
  kGaussianProcesses,
  kValidationResults,
  kApproxModels,
  kQxModels,
  kTriangulations,
  kRegressors,
  kTreeEnsembles,
  kCoKriging,
  kTensorModels,
  kMixtures,
  kDataFusionModels,
  kConstrainedDesigns,
  kDimensionReductionModels,
  kMultiFidelity,
  kTensoredGaussianProcesses,
  kReaders
};
constexpr uint8_t kUntold = 0x80;

void readStream(IFile* stream, int reader) {
  switch (reader) {
    case kChunks:
      walkChunks(stream, 0);
      break;
    case kFields:
      readFields(stream);
      break;
    case kLog:
      readLog(stream);
      break;
    case kObjects:
      objects::readObjects(stream);
      break;
    case kLimits:
      readLimits(stream);
      break;
    case kSmart:
      readSmartRecords(stream);
      break;
    case kCovariances:
      readCovariances(stream);
      break;
    case kBlackboxModels:
      readBlackboxModels(stream);
      break;
    case kOutputModels:
      readOutputModels(stream);
      break;
    case kGaussianProcesses:
      readGaussianProcesses(stream);
      break;
    case kValidationResults:
      readValidationResults(stream);
      break;
    case kApproxModels:
      readApproxModel(stream);
      break;
    case kQxModels:
      readQxModel(stream);
      break;
    case kTriangulations:
      readTriangulations(stream);
      break;
    case kRegressors:
      readRegressors(stream);
      break;
    case kTreeEnsembles:
      readTreeEnsembles(stream);
      break;
    case kCoKriging:
      readCoKriging(stream);
      break;
    case kMultiFidelity:
      readMultiFidelity(stream);
      break;
    case kTensorModels:
      readTensorModels(stream);
      break;
    case kMixtures:
    case kConstrainedDesigns:
      readComposites(stream);
      break;
    case kDataFusionModels:
      readDataFusionModel(stream);
      break;
    case kDimensionReductionModels:
      readDimensionReductionModel(stream);
      break;
    case kTensoredGaussianProcesses:
      readTensoredGaussianProcesses(stream);
      break;
    default:
      readRecords(stream, reader - kRecords);
  }
}

// Checksums made again after a mutation, so that mutated contents reach the record readers
// instead of their checks. What is a checksum is learnt from the input before the
// mutation (one that passed the checks): its chunks, and the 2-byte reads of its loader
// that hold the CRC of the data read just before them; the same places in the mutated
// input, counted in the same order, are then set to what the writers would have written.
namespace repair {

// Per 2-byte read behind contiguous reads of data, in the order the loader makes them: the
// number of those reads, the last first, whose bytes the CRC covers (0: the CRC of no
// bytes, an empty array's), or -1 for a read that is no such CRC (a 2-byte field, or the
// CRC of values in another form than their stored bytes).
using Plan = std::vector<int>;

// A stream over bytes, passing every operation to a memory stream over them (it can seek
// to its end, unlike the untold stream it extends). Learning, it
// writes the plan of what it reads; repairing, it follows the plan, setting each CRC it
// names to that of its data before the loader reads it (places beyond the plan are left).
class RepairingStream : public UntoldStream {
 public:
  // The memory stream the operations pass to, made before the base that keeps it.
  struct Memory {
    vex::qx::PortableComPtr<IFile> stream;
    Memory(uint8_t* bytes, std::size_t size) { stream.attach(qv::toolbox::BufferBasedFile::create(bytes, size, true)); }
  };
  RepairingStream(uint8_t* bytes, std::size_t size, Plan& plan, bool learning)
      : RepairingStream(std::make_unique<Memory>(bytes, size), bytes, size, plan, learning) {}
  // Unlike its base it can seek to its end.
  int32_t seek(int32_t offset, int32_t origin) override { return inner_->stream->seek(offset, origin); }
  int32_t read(void* d, int32_t size, int32_t count) override {
    uint64_t at = 0;
    IFile* inner = inner_->stream.get();
    if (size <= 0 || count <= 0 || inner->getPosition(&at) != 0) return inner->read(d, size, count);
    const uint64_t n = static_cast<uint64_t>(size) * static_cast<uint64_t>(count);
    if (!pieces_.empty() && pieces_.back().second != at) pieces_.clear();
    bool checksum = false;
    if (n == 2 && at + 2 <= size_ && !pieces_.empty()) checksum = learning_ ? learn(at) : repair(at);
    const int32_t items = inner->read(d, size, count);
    if (checksum) {
      pieces_.clear();
    } else {
      if (pieces_.size() >= 64) pieces_.erase(pieces_.begin());
      pieces_.emplace_back(std::min<uint64_t>(at, size_),
                           std::min<uint64_t>(at + static_cast<uint64_t>(items) * static_cast<uint64_t>(size), size_));
    }
    return items;
  }

 private:
  uint16_t stored(uint64_t at) const { return static_cast<uint16_t>(bytes_[at] | (bytes_[at + 1] << 8)); }
  // The CRC of the last m pieces, up to at.
  uint16_t crcOfLast(std::size_t m, uint64_t at) const {
    if (m == 0) return 0xFFFF;
    const uint64_t start = pieces_[pieces_.size() - m].first;
    return vex::qx::ifile::updateCrc16(bytes_ + start, static_cast<std::size_t>(at - start), 0xFFFF);
  }
  bool learn(uint64_t at) {
    int covers = -1;
    for (std::size_t m = 0; m <= pieces_.size() && covers < 0; ++m)
      if (crcOfLast(m, at) == stored(at)) covers = static_cast<int>(m);
    plan_.push_back(covers);
    return covers >= 0;
  }
  bool repair(uint64_t at) {
    if (next_ >= plan_.size()) return false;
    const int covers = plan_[next_++];
    if (covers < 0 || static_cast<std::size_t>(covers) > pieces_.size()) return covers >= 0;
    const uint16_t crc = crcOfLast(static_cast<std::size_t>(covers), at);
    bytes_[at] = static_cast<uint8_t>(crc);
    bytes_[at + 1] = static_cast<uint8_t>(crc >> 8);
    return true;
  }

  RepairingStream(std::unique_ptr<Memory> memory, uint8_t* bytes, std::size_t size, Plan& plan, bool learning)
      : UntoldStream(memory->stream.get()),
        inner_(std::move(memory)),
        bytes_(bytes),
        size_(size),
        plan_(plan),
        learning_(learning) {}

  std::unique_ptr<Memory> inner_;
  uint8_t* bytes_;
  std::size_t size_;
  Plan& plan_;
  bool learning_;
  std::size_t next_ = 0;
  // The contiguous reads of data since the last checksum, oldest first: [start, end).
  std::vector<std::pair<uint64_t, uint64_t>> pieces_;
};

bool validHeader(const uint8_t* bytes, std::size_t at) {
  ChunkHeader h;
  std::memcpy(&h, bytes + at, sizeof h);
  return details::headerCrc16(h) == h.crc16;
}

// The starts of the chunks of bytes [begin, end), when their lengths walk exactly to end;
// empty otherwise.
std::vector<std::size_t> walk(const uint8_t* bytes, std::size_t begin, std::size_t end) {
  std::vector<std::size_t> starts;
  for (std::size_t at = begin; at != end;) {
    if (end - at < sizeof(ChunkHeader) || starts.size() >= 4096) return {};
    ChunkHeader h;
    std::memcpy(&h, bytes + at, sizeof h);
    if (h.length < sizeof h + h.nameLength || h.length > end - at) return {};
    starts.push_back(at);
    at += static_cast<std::size_t>(h.length);
  }
  return starts;
}

// The chunks of bytes [begin, end) made again from the innermost out. A body is taken to
// hold chunks when its lengths walk and its first header holds its CRC.
void reseal(uint8_t* bytes, std::size_t begin, std::size_t end, int depth) {
  for (const std::size_t at : walk(bytes, begin, end)) {
    ChunkHeader h;
    std::memcpy(&h, bytes + at, sizeof h);
    const std::size_t name = at + sizeof h, body = name + h.nameLength, stop = at + static_cast<std::size_t>(h.length);
    const std::vector<std::size_t> inner = walk(bytes, body, stop);
    if (depth < 8 && !inner.empty() && validHeader(bytes, inner.front())) reseal(bytes, body, stop, depth + 1);
    boost::crc_32_type crc;
    crc.process_bytes(bytes + name, stop - name);
    h.crc32 = crc.checksum();
    h.crc16 = details::headerCrc16(h);
    std::memcpy(bytes + at, &h, sizeof h);
  }
}

// Where the chunks of a stream start: at its start or behind a control byte and a file
// signature (up to 66 bytes in), the first place from which they walk to the end with a
// first header that holds its CRC; size when there is none.
std::size_t chunksStart(const uint8_t* bytes, std::size_t size) {
  for (std::size_t at = 0; at < std::min<std::size_t>(size, 66); ++at) {
    const std::vector<std::size_t> starts = walk(bytes, at, size);
    if (!starts.empty() && validHeader(bytes, at)) return at;
  }
  return size;
}

// Runs the input's loader over its stream bytes through a repairing stream.
void run(uint8_t selector, uint8_t* stream, std::size_t length, Plan& plan, bool learning) {
  RepairingStream repairing(stream, length, plan, learning);
  UntoldStream untold(&repairing);
  try {
    readStream(selector & kUntold ? static_cast<IFile*>(&untold) : &repairing, (selector & ~kUntold) % kReaders);
  } catch (...) {
  }
}

}  // namespace repair

// The checksums of an input of the fuzz target made again in place, where the input it was
// made from (the same before a mutation) held them: the chunks, then the raw arrays its
// loader reads, then the chunks again over what that changed.
void repairChecksums(uint8_t* data, std::size_t size, const uint8_t* original, std::size_t originalSize) {
  if (size < 2 || originalSize < 2 || data[0] != original[0]) return;
  std::vector<uint8_t> learnt(original + 1, original + originalSize);
  const std::size_t start = repair::chunksStart(learnt.data(), learnt.size());
  repair::Plan plan;
  repair::run(original[0], learnt.data(), learnt.size(), plan, true);
  uint8_t* stream = data + 1;
  const std::size_t length = size - 1;
  if (start < length) repair::reseal(stream, start, length, 0);
  repair::run(data[0], stream, length, plan, false);
  if (start < length) repair::reseal(stream, start, length, 0);
}

// The chunks of an input of the fuzz target sealed again over its bytes as they stand.
void resealChunks(uint8_t* data, std::size_t size) {
  if (size < 2) return;
  uint8_t* stream = data + 1;
  const std::size_t length = size - 1;
  const std::size_t start = repair::chunksStart(stream, length);
  if (start < length) repair::reseal(stream, start, length, 0);
}

// Repairs inputs in a child process: what a failing repair does to the process it runs
// in stays there. The child is forked on the first request and again after one that it
// did not finish (after 4096 requests too, so that what loaders leave behind does not
// pile up); each request and each reply is a byte on a socket pair (a write to a child
// that has gone fails instead of raising SIGPIPE), the bytes under repair and
// the input they were mutated from live in memory shared with it. The child writes no
// report and no file: standard output and error go to /dev/null and it works in a
// directory of its own, emptied after a failure and removed when the process ends.
class RepairProcess {
  // The children's directory, one for the process (a fuzz job), removed when the process
  // exits; the children never remove it, as they leave by _exit.
  struct ScratchDirectory {
    ScratchDirectory() : owner(::getpid()) {
      char dir[] = "/tmp/anvil-repair-XXXXXX";
      path = ::mkdtemp(dir) ? dir : "/tmp";
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory() {
      if (path == "/tmp" || ::getpid() != owner) return;
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
    pid_t owner;
  };

 public:
  // repair(bytes, size, original, originalSize) changes bytes in place.
  using Repair = std::function<void(uint8_t*, std::size_t, const uint8_t*, std::size_t)>;

  RepairProcess(Repair repair, double seconds) : repair_(std::move(repair)), seconds_(seconds) {}
  RepairProcess(const RepairProcess&) = delete;
  RepairProcess& operator=(const RepairProcess&) = delete;
  ~RepairProcess() {
    stop(false);
    if (shared_) ::munmap(shared_, capacity_);
  }

  // The children's directory; empty before the first child.
  const std::string& scratch() const { return scratch_; }

  // Runs the repair over a copy of the size bytes of data and takes back the copy as the
  // repair left it: whole when the child finished, otherwise as far as it got, with its
  // chunks sealed again (a crash or a hang inside the repair is then the input's own, met
  // again when the input is run). Returns whether the repair finished.
  bool run(uint8_t* data, std::size_t size, const uint8_t* original, std::size_t originalSize) {
    if (!reserve(2 * sizeof(uint64_t) + size + originalSize) || !start()) return false;
    const uint64_t sizes[2] = {size, originalSize};
    std::memcpy(shared_, sizes, sizeof sizes);
    uint8_t* bytes = shared_ + sizeof sizes;
    std::memcpy(bytes, data, size);
    if (originalSize) std::memcpy(bytes + size, original, originalSize);
    const char request = 1;
    bool finished = ::send(socket_, &request, 1, MSG_NOSIGNAL) == 1;
    if (finished) {
      pollfd reply = {socket_, POLLIN, 0};
      char answer = 0;
      finished = ::poll(&reply, 1, static_cast<int>(seconds_ * 1000)) > 0 && ::recv(socket_, &answer, 1, 0) == 1;
    }
    std::memcpy(data, bytes, size);
    if (!finished || ++served_ >= 4096) stop(!finished);
    if (!finished) resealChunks(data, size);
    return finished;
  }

 private:
  bool reserve(std::size_t n) {
    if (n <= capacity_) return true;
    stop(false);
    if (shared_) ::munmap(shared_, capacity_);
    shared_ = nullptr;
    capacity_ = 0;
    void* mapped = ::mmap(nullptr, 2 * n, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    shared_ = static_cast<uint8_t*>(mapped);
    capacity_ = 2 * n;
    return true;
  }

  bool start() {
    if (child_ > 0) return true;
    static const ScratchDirectory scratch;
    scratch_ = scratch.path;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return false;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ends[0]);
      serve(ends[1]);
    }
    ::close(ends[1]);
    if (child < 0) {
      ::close(ends[0]);
      return false;
    }
    child_ = child;
    socket_ = ends[0];
    served_ = 0;
    return true;
  }

  [[noreturn]] void serve(int socket) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
    }
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
    if (::chdir(scratch_.c_str()) != 0) ::_exit(2);
    // The requests end when the fuzzer closes its end.
    for (char request = 0; ::recv(socket, &request, 1, 0) == 1;) {
      uint64_t sizes[2];
      std::memcpy(sizes, shared_, sizeof sizes);
      uint8_t* bytes = shared_ + sizeof sizes;
      repair_(bytes, static_cast<std::size_t>(sizes[0]), bytes + sizes[0], static_cast<std::size_t>(sizes[1]));
      if (::send(socket, &request, 1, MSG_NOSIGNAL) != 1) break;
    }
    ::_exit(0);
  }

  // Ends the child; failed, it may still be running and its directory is emptied.
  void stop(bool failed) {
    if (child_ <= 0) return;
    ::close(socket_);
    if (failed) ::kill(child_, SIGKILL);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    if (failed) {
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(scratch_, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    }
  }

  Repair repair_;
  double seconds_;
  uint8_t* shared_ = nullptr;
  std::size_t capacity_ = 0;
  std::string scratch_;
  pid_t child_ = -1;
  int socket_ = -1;
  int served_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  vex::qx::PortableComPtr<IFile> memory;
  memory.attach(qv::toolbox::BufferBasedFile::create(bytes.data(), bytes.size(), true));
  UntoldStream untold(memory.get());
  IFile* stream = data[0] & kUntold ? static_cast<IFile*>(&untold) : memory.get();
  recordsRead = 0;
  try {
    readStream(stream, (data[0] & ~kUntold) % kReaders);
  } catch (const qv::toolbox::exception::Exception&) {
  }
  return 0;
}

#ifndef ANVIL_FUZZ_CORPUS

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// libFuzzer's mutations, then, for seven mutations in eight, the checksums made again; the
// eighth keeps its stale checksums, so that the checks themselves stay fuzzed. The repair
// runs in a child process for at most 5 seconds; the input it leaves behind, whole or
// not, is the mutation's result.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  static RepairProcess repairs(&repairChecksums, 5.0);
  const std::vector<uint8_t> original(data, data + size);
  size = LLVMFuzzerMutate(data, size, maxSize);
  if (seed % 8 == 0) return size;
  repairs.run(data, size, original.data(), original.size());
  return size;
}

#else

#include "anvil/qx/storage/ChunkWriter.h"
#include "anvil/qx/storage/JustifiedWorkRecords.h"
#include "core/ByteVectorFile.h"
#include "core/RawIO.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes written(uint8_t selector, const std::function<void(IFile*)>& write) {
  Bytes out{selector};
  vex::qx::PortableComPtr<IFile> f;
  f.attach(qv::toolbox::ByteVectorWriter::create(out));
  const uint64_t one = 1;
  f->setPosition(&one);
  write(f.get());
  return out;
}

// The record with the body of its first chunk of the name changed by patch and that
// chunk's checksums made again (the CRC-32 of name and body, the header's CRC-16), so that
// the change reaches the loader past the chunk checks.
Bytes withResealedChunk(Bytes record, const std::string& name, const std::function<void(uint8_t*)>& patch) {
  namespace st = qv::k4core::qx::storage;
  const auto at = std::search(record.begin(), record.end(), name.begin(), name.end());
  const std::size_t start = static_cast<std::size_t>(at - record.begin()) - sizeof(st::ChunkHeader);
  st::ChunkHeader header;
  std::memcpy(&header, &record[start], sizeof header);
  const std::size_t body = start + sizeof header + header.nameLength;
  const std::size_t size = static_cast<std::size_t>(header.length) - sizeof header - header.nameLength;
  patch(&record[body]);
  Bytes bytes(record.begin() + static_cast<std::ptrdiff_t>(body),
              record.begin() + static_cast<std::ptrdiff_t>(body + size));
  vex::qx::PortableComPtr<IFile> in;
  in.attach(qv::toolbox::ByteVectorReader::create(bytes));
  st::details::crc32OfStream(in.get(), size, header.crc32, name);
  header.crc16 = st::details::headerCrc16(header);
  std::memcpy(&record[start], &header, sizeof header);
  return record;
}

// A checked 32-bit value at p: its four bytes and their CRC-16.
void putChecked32(uint8_t* p, uint32_t value) {
  std::memcpy(p, &value, 4);
  const uint16_t crc = vex::qx::ifile::updateCrc16(p, 4, 0xFFFF);
  p[4] = static_cast<uint8_t>(crc);
  p[5] = static_cast<uint8_t>(crc >> 8);
}

la::Matrix filled(int64_t rows, int64_t cols) {
  la::Matrix m(rows, cols);
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) m(i, j) = static_cast<double>(1 + i * cols + j) / 4;
  return m;
}

using qv::k4core::model::TA::testing::squareTriangulation;

// The older record of the square without projections.
void writeOlderTriangulation(IFile* f) {
  namespace m = qv::k4core::model;
  const std::unique_ptr<m::qhull::Delaunay> t(squareTriangulation(false));
  qv::k4core::beginObjectSave(f, m::signatures::qhull_Delaunay_V1);
  la::saveMatrix(f, filled(4, 2));
  la::saveVector(f, t->lowerBound());
  la::saveVector(f, t->upperBound());
  const double pair[2] = {0, 0};
  vex::qx::ifile::raw_save<double>(f, 2, pair);
  la::saveIndexMatrix(f, t->simplices());
  la::saveIndexMatrix(f, t->neighbors());
  la::saveMatrix(f, la::Matrix(1, 1, 0.0));
  la::saveMatrix(f, t->transforms());
  const int64_t count = 0;
  vex::qx::ifile::raw_save<int64_t>(f, 1, &count);
}

// The square with and without projections in the current layout, an older record, and
// last a record whose neighbour names a simplex that does not exist (refused).
void writeTriangulations(IFile* f) {
  namespace m = qv::k4core::model;
  std::unique_ptr<m::qhull::Delaunay>(squareTriangulation(true))->save(f);
  std::unique_ptr<m::qhull::Delaunay>(squareTriangulation(false))->save(f);
  writeOlderTriangulation(f);
  const std::unique_ptr<m::qhull::Delaunay> t(squareTriangulation(false));
  la::IndexMatrix neighbors = t->neighbors().clone();
  neighbors(0, 0) = 5;
  qv::k4core::beginObjectSave(f, m::signatures::qhull_Delaunay_V2);
  la::saveVector(f, t->lowerBound());
  la::saveVector(f, t->upperBound());
  la::saveIndexMatrix(f, t->simplices());
  la::saveIndexMatrix(f, neighbors);
  la::saveMatrix(f, t->transforms());
  const int64_t count = 2;
  vex::qx::ifile::raw_save<int64_t>(f, 1, &count);
}

la::IndexVector indices(std::initializer_list<int64_t> values) {
  la::IndexVector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (int64_t x : values) v[i++] = x;
  return v;
}

// Header of a triangular record: rows, cols, marker and their CRC.
void writeTriangleHeader(IFile* f, uint32_t rows, uint32_t cols, uint32_t marker) {
  uint8_t header[14];
  const uint32_t fields[3] = {rows, cols, marker};
  for (int k = 0; k < 12; ++k) header[k] = static_cast<uint8_t>(fields[k / 4] >> (8 * (k % 4)));
  const uint16_t crc = vex::qx::ifile::updateCrc16(header, 12, 0xFFFF);
  header[12] = static_cast<uint8_t>(crc);
  header[13] = static_cast<uint8_t>(crc >> 8);
  f->write(header, 14, 1);
}

void writeFields(IFile* f) {
  checkedWrite<uint8_t>(f, uint8_t(0));
  checkedWrite<std::string>(f, std::string("abc"));
  checkedWrite<uint8_t>(f, uint8_t(1));
  checkedWrite<la::Matrix>(f, filled(2, 3));
  checkedWrite<uint8_t>(f, uint8_t(2));
  checkedWrite<la::Vector>(f, filled(1, 3).row(0));
  checkedWrite<uint8_t>(f, uint8_t(3));
  checkedWrite<la::IndexVector>(f, indices({5, -300, 70000}));
  checkedWrite<uint8_t>(f, uint8_t(4));
  qv::toolbox::options::OptionsMap options;
  options["Alpha"] = -1;
  options["Name"] = std::string("xy");
  options["Flag"] = true;
  options["Rate"] = 0.25;
  options["Count"] = 7u;
  checkedWriteOptions(f, options);
  checkedWrite<uint8_t>(f, uint8_t(5));
  vex::qx::ifile::save(f, "checked");
}

// A zlib stream holding the text in one stored (uncompressed) block: the same bytes
// whatever the zlib version, unlike what compression produces.
Bytes storedZlib(const std::string& text) {
  const auto n = static_cast<uint16_t>(text.size());
  Bytes z = {0x78,
             0x01,
             0x01,
             static_cast<uint8_t>(n),
             static_cast<uint8_t>(n >> 8),
             static_cast<uint8_t>(~n),
             static_cast<uint8_t>(~n >> 8)};
  z.insert(z.end(), text.begin(), text.end());
  const uLong sum = adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()), n);
  for (int k = 3; k >= 0; --k) z.push_back(static_cast<uint8_t>(sum >> (8 * k)));
  return z;
}

// Punctured balls in the first layout (no categorical list) over a model of two inputs,
// in the mode that keeps only the balls, with a tree of one leaf over two balls, or of no
// node when count is 0.
void writeOlderPuncturedBalls(IFile* f, const qv::k4core::model::SomeFunction& inner, uint32_t count) {
  namespace m = qv::k4core::model;
  qv::k4core::beginObjectSave(f, m::signatures::PuncturedBallsFunction_V1);
  vex::qx::PortableComPtr<IFile> smart;
  smart.attach(qv::k4core::SmartFileStream::create(f));
  const int32_t mode = 1;
  vex::qx::ifile::raw_save<int32_t>(smart.get(), 1, &mode);
  inner.save(smart.get());
  vex::qx::ifile::raw_save<uint32_t>(smart.get(), 1, &count);
  const m::PuncturedBallsFunction::NODE leaf = {std::numeric_limits<double>::quiet_NaN(), 0, 2};
  vex::qx::ifile::raw_save<m::PuncturedBallsFunction::NODE>(smart.get(), static_cast<int32_t>(count), &leaf);
  qv::k4core::smartSaveMatrix(smart.get(), filled(3, 3), true);
}

void writeLog(IFile* f) {
  qv::k4core::qx::IntermediateLogStorage log;
  const std::string packed = "[w] packed\n";
  log.blocks.push_back({storedZlib(packed), static_cast<uint32_t>(packed.size())});
  log.pending.push_back({"pending\nsecond line", 1});
  log.save(f);
}

la::SparseMatrix sparse() {
  la::Matrix d(3, 4, 0.0);
  d(0, 1) = 2.0;
  d(2, 3) = -1.0;
  la::SparseMatrix s(3, 4, la::SparseMatrix::CompressedRows);
  s.init(d);
  return s;
}

// A trained calculator of the kind with a power over two inputs and one output, with a
// trend: the record the seeds of Gaussian processes hold.
std::shared_ptr<qv::k4core::model::GP::GPCalculator> trainedCalculator() {
  namespace gp = qv::k4core::model::GP;
  namespace m = qv::k4core::model;
  auto c = std::make_shared<gp::GPCalculator>(gp::GPCalculator::Wlp);
  c->inputNormalizer.reset(m::StdDataNormalizer::identity(2));
  c->outputNormalizer.reset(m::StdDataNormalizer::identity(1));
  c->trainPoints = filled(3, 2);
  c->trainValues = filled(1, 3);
  c->covarianceParameters.power = 2.0;
  c->covarianceParameters.inputwiseParameters = la::Vector(2, 0.0);
  c->covarianceParameters.logCovarianceMagnitude = la::Vector(1, 0.0);
  c->covarianceParameters.logTrendMagnitude = la::Vector(1, -1.0);
  c->covarianceParameters.logNoiseStd = -3.0;
  c->trendFunction.reset(gp::LinearTrendFunction::create(c->inputNormalizer, 3));
  c->calculateTrainTrendRegressors(c->trainTrendRegressors);
  c->calculatePosteriorAlpha();
  return c;
}

// Level l of a multi-fidelity seed: the trained calculator's covariance and normalizer,
// inputwise parameters -0.5 l, n points; a coarse coefficient 0.7 unless it is the top.
qv::k4core::model::GP::MFGPCalculator::LevelData multiFidelityLevel(const qv::k4core::model::GP::GPCalculator& trained,
                                                                    int l, int64_t n, bool top) {
  qv::k4core::model::GP::MFGPCalculator::LevelData level;
  level.covarianceParameters = trained.covarianceParameters;
  level.covarianceParameters.logTrendMagnitude = la::Vector();
  level.covarianceParameters.inputwiseParameters = la::Vector(2, -0.5 * l);
  level.outputNormalizer = trained.outputNormalizer;
  level.trainPoints = filled(n, 2);
  level.trainValues = filled(1, n);
  if (!top) level.coarseCoefficient = la::Vector(1, 0.7);
  return level;
}

// Two levels of 4 and 3 points over the trained calculator's input normalizer, without a
// posterior.
qv::k4core::model::GP::MFGPCalculator twoLevels(const qv::k4core::model::GP::GPCalculator& trained) {
  qv::k4core::model::GP::MFGPCalculator c;
  c.inputNormalizer = trained.inputNormalizer;
  for (int l = 0; l < 2; ++l) c.levels.push_back(multiFidelityLevel(trained, l, 4 - l, l == 1));
  return c;
}

// The calculator's record of an older stored version (1 to 7), as save wrote it before each
// later field came: the kind from version 2 on, the power ahead of the parameters up to
// version 5 (whose parameter record has no power yet), the known noise variances from 3,
// the training outputs and outputwise regularization from 4, smoothing from 5, training
// points through the de-duplicating stream from 7.
void saveOlderCalculator(IFile* f, const qv::k4core::model::GP::GPCalculator& c, int version) {
  namespace gp = qv::k4core::model::GP;
  namespace sig = qv::k4core::model::signatures;
  static const char* const signatures[] = {nullptr,
                                           sig::GP_GPCalculator_V1,
                                           sig::GP_GPCalculator_V2,
                                           sig::GP_GPCalculator_V3,
                                           sig::GP_GPCalculator_V4,
                                           sig::GP_GPCalculator_V5,
                                           sig::GP_GPCalculator_V6,
                                           sig::GP_GPCalculator_V7};
  qv::k4core::beginObjectSave(f, signatures[version]);
  const uint32_t kind = gp::GPCalculator::Wlp;
  if (version >= 2) vex::qx::ifile::raw_save<uint32_t>(f, 1, &kind);
  if (version <= 5) vex::qx::ifile::raw_save<double>(f, 1, &c.covarianceParameters.power);
  const unsigned char trend = c.trendFunction ? 1 : 0;
  vex::qx::ifile::raw_save<unsigned char>(f, 1, &trend);
  if (c.trendFunction) c.trendFunction->save(f);
  c.inputNormalizer->save(f);
  c.outputNormalizer->save(f);
  c.covarianceParameters.raw_save(gp::GPCalculator::Wlp, f, version >= 6 ? 2 : 1);
  la::saveMatrix(f, c.posteriorAlpha);
  if (version >= 7)
    qv::k4core::smartSaveMatrix(f, c.trainPoints, true);
  else
    la::saveMatrix(f, c.trainPoints);
  vex::qx::ifile::raw_save<double>(f, 1, &c.negativeLogLikelihood);
  vex::qx::ifile::raw_save<double>(f, 1, &c.trendCovarianceScale);
  if (version >= 3) {
    la::saveMatrix(f, c.knownNoiseVariance);
    if (c.knownNoiseVariance.rows > 0) c.noiseModel->save(f);
  }
  if (version >= 4) {
    la::saveMatrix(f, c.trainValues);
    la::saveVector(f, c.outputwiseRegularization);
  }
  if (version >= 5) {
    la::saveVector(f, c.smoothingMagnitude);
    vex::qx::ifile::raw_save<double>(f, 1, &c.smoothingCovarianceScale);
  }
}

// The calculator's record of version 9, which was written for a while for a calculator
// carrying the reduced-precision mark: the version 8 record under the signature of version 9
// (of the same length), followed by the mark.
Bytes version9Record(const qv::k4core::model::GP::GPCalculator& c, uint32_t mark) {
  namespace sig = qv::k4core::model::signatures;
  auto bytesOf = [](const std::function<void(IFile*)>& write) {
    Bytes out;
    vex::qx::PortableComPtr<IFile> f;
    f.attach(qv::toolbox::ByteVectorWriter::create(out));
    write(f.get());
    return out;
  };
  Bytes record = bytesOf([&](IFile* f) {
    c.save(f);
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &mark);
  });
  const Bytes older = bytesOf([](IFile* f) { vex::qx::ifile::save(f, std::string(sig::GP_GPCalculator_V8)); });
  const Bytes newer = bytesOf([](IFile* f) { vex::qx::ifile::save(f, std::string(sig::GP_GPCalculator_V9)); });
  if (older.size() != newer.size() || !std::equal(older.begin(), older.end(), record.begin()))
    throw std::logic_error("the calculator's record does not begin with the signature of version 8");
  std::copy(newer.begin(), newer.end(), record.begin());
  return record;
}

// A co-kriging calculator of two trained GPs with a coarse trend.
qv::k4core::model::GP::CoGPCalculator coKrigingPair() {
  qv::k4core::model::GP::CoGPCalculator c;
  c.coarseModel = trainedCalculator();
  c.differenceModel = trainedCalculator();
  c.coarseCoefficient = la::Vector(c.coarseModel->usedOutputs(), 0.5);
  c.coarseModelPosteriorAlphaHDA = filled(1, c.coarseModel->trendFunction->sizeF());
  c.differenceModelPosteriorAlphaHDA = filled(1, c.coarseModel->trendFunction->sizeF());
  return c;
}

// A trained calculator of two outputs, output 0 constant at 5 (not modelled, so without
// an accuracy estimate), output 1 the trained one.
std::shared_ptr<qv::k4core::model::GP::GPCalculator> constantOutputCalculator() {
  auto c = trainedCalculator();
  la::Vector mean(2, 5.0), deviation(2, 0.0);
  mean[1] = 0.0;
  deviation[1] = 1.0;
  c->outputNormalizer.reset(qv::k4core::model::StdDataNormalizer::fromStatistics(mean, deviation));
  c->initializeErrorPrediction();
  return c;
}

// The seeds: for every loader a few records as the writers produce them (the sparse
// triangle, which nothing writes any more, from its member records).
std::map<std::string, Bytes> seeds() {
  std::map<std::string, Bytes> s;
  s["chunks"] = written(kChunks, [](IFile* f) {
    ChunkWriter w(f);
    w.chunkStart("info");
    checkedWrite<uint32_t>(f, 1u);
    w.chunkEnd();
    w.chunkStart("nest");
    w.chunkStart("fields");
    writeFields(f);
    w.chunkEnd();
    w.chunkEnd();
    w.chunkStart("log");
    writeLog(f);
    w.chunkEnd();
    w.chunkStart(std::string("r") + static_cast<char>(kUpperTriangle));
    la::saveTriMatrix(f, la::CblasUpper, filled(3, 3));
    w.chunkEnd();
  });
  s["fields"] = written(kFields, writeFields);
  s["log"] = written(kLog, writeLog);
  s["matrix"] = written(kRecords + kMatrix, [](IFile* f) {
    la::saveMatrix(f, filled(2, 3));
    la::saveMatrix(f, la::Matrix(0, 5));
  });
  s["vector"] = written(kRecords + kVector, [](IFile* f) {
    la::saveVector(f, filled(1, 3).row(0));
    la::saveVector(f, la::Vector());
  });
  s["index-vector"] = written(kRecords + kIndexVector, [](IFile* f) {
    la::saveIndexVector(f, indices({5, -7}));
    la::saveIndexVector(f, indices({int64_t(1) << 40}));
  });
  s["index-matrix"] = written(kRecords + kIndexMatrix, [](IFile* f) {
    la::IndexMatrix m(2, 2);
    m(0, 0) = 1;
    m(0, 1) = -200;
    m(1, 0) = 40000;
    m(1, 1) = int64_t(1) << 35;
    la::saveIndexMatrix(f, m);
    la::saveIndexMatrix(f, la::IndexMatrix(1, 0));
  });
  for (const auto& [name, kind] : {std::make_pair("upper", kUpperTriangle), std::make_pair("lower", kLowerTriangle)})
    s[std::string(name) + "-triangle"] = written(kRecords + kind, [](IFile* f) {
      la::saveTriMatrix(f, la::CblasUpper, filled(3, 3));
      la::saveTriMatrix(f, la::CblasLower, filled(3, 3));
      la::saveTriMatrix(f, la::CblasLower, filled(2, 3));
      la::saveTriMatrix(f, la::CblasUpper, filled(3, 2));
    });
  for (const auto& [name, kind] :
       {std::make_pair("upper", kUpperSparseTriangle), std::make_pair("lower", kLowerSparseTriangle)})
    s[std::string(name) + "-sparse-triangle"] = written(kRecords + kind, [](IFile* f) {
      // 3 x 3 lower with two entries: the sparse body.
      writeTriangleHeader(f, 3, 3, la::CblasLower);
      la::saveIndexVector(f, indices({0, 1, 1, 2}));
      la::saveIndexVector(f, indices({0, 1}));
      la::saveVector(f, filled(1, 2).row(0));
      // 2 x 2 upper, full: the dense body, one Vector record per row.
      writeTriangleHeader(f, 2, 2, la::CblasUpper);
      la::saveIndexVector(f, indices({0, 2, 3}));
      la::saveVector(f, filled(1, 2).row(0));
      la::saveVector(f, filled(1, 1).row(0));
    });
  s["sparse"] = written(kRecords + kSparse, [](IFile* f) {
    la::saveSparseMatrix(f, sparse());
    la::saveSparseMatrix(f, la::SparseMatrix(2, 0, la::SparseMatrix::CompressedRows));
  });
  s["objects"] = written(kObjects, [](IFile* f) {
    using namespace objects;
    // A part holding a part holding a model function, whose part holds a matrix; then a
    // model function; then a part holding nothing.
    savePart(f, kPart, [](IFile* f) {
      savePart(f, kFunction, [](IFile* f) {
        qv::k4core::beginObjectSave(f, functionRegistration().signature);
        savePart(f, kFloats, [](IFile* f) { la::saveMatrixAsFloats(f, filled(2, 3)); });
      });
    });
    HoldingFunction().save(f);
    savePart(f, kNothing, nullptr);
  });
  s["limits"] = written(kLimits, [](IFile* f) {
    namespace md = qv::k4core::model::model_domain;
    using qv::k4core::model::LimitedInputFunction;
    const double inf = std::numeric_limits<double>::infinity();
    la::Vector lower = filled(1, 3).row(0);
    la::Vector upper = filled(1, 3).row(0);
    lower[1] = -inf;
    upper[0] = 2;
    std::unique_ptr<md::InputLimit>(md::InputLimit::createBox(lower, upper))->save(f);
    // Over the holding function, which has no inputs: limits of no inputs.
    const std::shared_ptr<md::InputLimit> empty(md::InputLimit::createBox(la::Vector(), la::Vector()));
    const std::shared_ptr<md::InputLimit> unit(md::InputLimit::createUnitEllipsoid(la::Vector(), la::Matrix()));
    LimitedInputFunction(std::make_shared<objects::HoldingFunction>(), {empty, unit, empty}, indices({0, 1, -2, 2, -1}),
                         indices({0, 1, -2, 2, -1}), la::IndexVector())
        .save(f);
    la::Matrix a = filled(2, 2);
    a(0, 1) = a(1, 0) = 0.1;
    std::unique_ptr<md::InputLimit>(md::InputLimit::createUnitEllipsoid(filled(1, 2).row(0), a))->save(f);
    LimitedInputFunction(std::make_shared<objects::HoldingFunction>(), {unit}, indices({0, -3}), indices({0, -3}),
                         la::IndexVector())
        .save(f);
  });
  s["smart"] = written(kSmart, [](IFile* f) {
    vex::qx::PortableComPtr<IFile> smart;
    smart.attach(qv::k4core::SmartFileStream::create(f));
    qv::k4core::SmartFileStream* records = qv::k4core::SmartFileStream::fromFile(smart.get());
    // Kinds: 0 matrix, 1 vector, 2 index vector; repeated objects become references.
    const la::Vector v = filled(1, 3).row(0);
    const la::Matrix m = filled(2, 3);
    for (const uint8_t kind : {1, 0, 2, 1, 0, 1}) {
      smart->write(&kind, 1, 1);
      if (kind == 0) records->writeMatrix(m);
      if (kind == 1) records->writeVector(v);
      if (kind == 2) records->writeIndexVector(indices({5, -7, 1}));
    }
    const uint8_t empty = 1;
    smart->write(&empty, 1, 1);
    records->writeVector(la::Vector());
  });
  s["covariances"] = written(kCovariances, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    const double theta[4] = {0.1, -0.2, 0.3, 0.4};
    gp::CovarianceExpARDCalculator(1.5, 3, theta, 1).save(f);
    gp::CovarianceExpMahalCalculator(2, 4, theta, 1).save(f);
    // The older Mahalanobis form: a dropped value before the factor.
    qv::k4core::beginObjectSave(f, qv::k4core::model::signatures::GP_CovarianceExpMahalCalculator_DeprecatedV1);
    const double dropped = 7.0;
    vex::qx::ifile::raw_save<double>(f, 1, &dropped);
    la::saveMatrix(f, filled(1, 1));
    gp::CovarianceExpPeriodCalculator(filled(1, 2).row(0), 2, theta, 1).save(f);
    gp::CovarianceAdditiveCalculator(2.0, indices({2, 1}), filled(1, 2).row(0), filled(1, 3).row(0)).save(f);
  });
  s["blackbox-models"] = written(kBlackboxModels, [](IFile* f) {
    namespace d = qv::k4core::model::details;
    const auto holding = std::make_shared<objects::HoldingFunction>();
    // Function, predictor, function, ...: a componentwise function of no components, a NaN
    // predictor, a wrapper with finite-difference gradients, a predictor with negative
    // flags, and last a componentwise error predictor, whose function of no components
    // it refuses.
    std::unique_ptr<d::ComponentwiseBlackboxBasedFunction>(d::ComponentwiseBlackboxBasedFunction::create({}))->save(f);
    std::unique_ptr<d::NaNErrorPredictor>(d::NaNErrorPredictor::create(2, 3, "nan", "estimates", 1))->save(f);
    std::unique_ptr<d::NumericalGradientWrapper>(d::NumericalGradientWrapper::create(holding, true, 1e-3))->save(f);
    std::unique_ptr<d::NaNErrorPredictor>(d::NaNErrorPredictor::create(1, 1, "", "", -3))->save(f);
    qv::k4core::beginObjectSave(f, qv::k4core::model::signatures::ComponentwiseBlackboxBasedErrorPredictor_V1);
    std::unique_ptr<d::ComponentwiseBlackboxBasedFunction>(d::ComponentwiseBlackboxBasedFunction::create({}))->save(f);
  });
  s["output-models"] = written(kOutputModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    const auto holding = std::make_shared<objects::HoldingFunction>();
    const double inf = std::numeric_limits<double>::infinity();
    // Concatenations in both layouts, a concatenated error predictor under both signatures
    // (its components predict nothing: it loads as a plain concatenation), and clipped
    // functions: bounds without a finite entry (loads as the inner model) and, last,
    // bounds of the wrong length (refused).
    const std::unique_ptr<m::SomeFunction> joined(m::HDA2::ConcatenatedFunction::create({holding, holding}));
    joined->save(f);
    qv::k4core::beginObjectSave(f, m::signatures::HDA2_ConcatenatedFunction_V1);
    const uint32_t two = 2;
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &two);
    holding->save(f);
    holding->save(f);
    for (const char* signature :
         {m::signatures::HDA2_ConcatenatedErrorPredictor_V1, m::signatures::HDA2_ConcatenatedErrorPredictor_V1Older}) {
      qv::k4core::beginObjectSave(f, signature);
      joined->save(f);
    }
    for (const la::Vector& bounds : {la::Vector(), la::Vector(2, inf)}) {
      qv::k4core::beginObjectSave(f, m::signatures::ClippedOutputFunction_V1);
      vex::qx::PortableComPtr<IFile> smart;
      smart.attach(qv::k4core::SmartFileStream::create(f));
      joined->save(smart.get());
      qv::k4core::smartSaveVector(smart.get(), bounds, true);
      qv::k4core::smartSaveVector(smart.get(), la::Vector(), true);
    }
  });
  s["output-transformations"] = written(kOutputModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    const auto holding = std::make_shared<objects::HoldingFunction>();
    // Output transformation wrappers over the holding function, which has no outputs: the
    // newest layout, the first (no scales and biases), and one whose kinds do not match
    // the inner model's outputs (refused).
    m::OutputTransformationWrapper(holding, {}).save(f);
    for (const int64_t kinds : {0, 1}) {
      qv::k4core::beginObjectSave(f, m::signatures::OutputTransformationWrapper_V1);
      holding->save(f);
      qv::k4core::smartSaveIndexVector(f, la::IndexVector(kinds, 3), false);
      qv::k4core::smartSaveVector(f, la::Vector(kinds, 1.0), false);
    }
  });
  s["gaussian-processes"] = written(kGaussianProcesses, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    namespace m = qv::k4core::model;
    // Calculator, function, calculator, ...: a trained record with a trend, a model
    // function with error prediction over it, the older smoothed wrapper around it, a
    // trend of the first layout, and a record whose weights miss a point (refused).
    const auto c = trainedCalculator();
    c->save(f);
    std::unique_ptr<gp::GPFunction>(gp::GPFunction::create(c, true))->save(f);
    qv::k4core::beginObjectSave(f, m::signatures::GP_GPCalculator_SmoothV1);
    c->save(f);
    la::saveVector(f, la::Vector(2, 0.5));
    const double dropped = 1.0;
    vex::qx::ifile::raw_save<double>(f, 1, &dropped);
    qv::k4core::beginObjectSave(f, m::signatures::GP_LinearTrendFunction_V1);
    const uint32_t inputs = 2;
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &inputs);
    la::saveIndexVector(f, indices({1}));
    gp::GPCalculator missing(*c);
    missing.posteriorAlpha = filled(2, 1);
    missing.save(f);
  });
  s["gaussian-process-reduced-precision"] = written(kGaussianProcesses, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    // Calculator, function, calculator: the record of version 9 (the version 8 record and
    // the reduced-precision mark, as it was written for a calculator carrying the mark),
    // the function without error prediction over the calculator, and the version 9 record
    // with a mark of another value (refused).
    const auto c = trainedCalculator();
    const Bytes marked = version9Record(*c, gp::GPCalculator::kFlagSinglePrecisionWeights);
    f->write(marked.data(), 1, static_cast<int32_t>(marked.size()));
    std::unique_ptr<gp::GPFunction>(gp::GPFunction::create(c, false))->save(f);
    const Bytes unknown = version9Record(*c, 3);
    f->write(unknown.data(), 1, static_cast<int32_t>(unknown.size()));
  });
  s["gaussian-process-constant-output"] = written(kGaussianProcesses, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    // A calculator of a constant and a varying output, and the function with error
    // prediction over it as the library wrote it: its record claims the estimates that
    // it loads without.
    const auto c = constantOutputCalculator();
    c->save(f);
    std::unique_ptr<gp::GPFunction>(gp::GPFunction::create(c, true))->save(f);
  });
  s["heteroscedastic-gaussian-processes"] = written(kGaussianProcesses, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    namespace m = qv::k4core::model;
    // Calculator, function, calculator, ...: the heteroscedastic calculator's current
    // record, a model function with error prediction over it, its records of versions 2
    // and 1 (each followed by the function without error prediction), and last a record
    // whose noise weights miss a point (refused).
    auto c = std::make_shared<gp::VariationalGPCalculator>(*trainedCalculator());
    c->variationalNoiseMean = la::Vector(3, 0.1);
    c->trainingNoiseVariances = la::Vector(3, 0.01);
    c->noiseCovarianceParameters.power = 2.0;
    c->noiseCovarianceParameters.inputwiseParameters = la::Vector(2, -0.5);
    c->noiseCovarianceParameters.logCovarianceMagnitude = la::Vector(1, -1.0);
    c->noiseCovarianceParameters.logNoiseStd = -4.0;
    c->noisePriorMean = -2.0;
    c->calculatePosteriorAlpha();
    const std::shared_ptr<gp::GPCalculator> base = c;
    auto older = [&](int version) {
      qv::k4core::beginObjectSave(f, version == 1 ? m::signatures::GP_VariationalGPCalculator_VariationalV1
                                                  : m::signatures::GP_VariationalGPCalculator_VariationalV2);
      c->GPCalculator::save(f);
      const gp::GPCalculator::CovarianceFunctionParameters& p = c->noiseCovarianceParameters;
      la::saveVector(f, c->variationalNoiseMean);
      la::saveVector(f, p.inputwiseParameters);
      la::saveVector(f, p.logCovarianceMagnitude);
      la::saveVector(f, p.logTrendMagnitude);
      vex::qx::ifile::raw_save<double>(f, 1, &p.logNoiseStd);
      vex::qx::ifile::raw_save<double>(f, 1, &c->noisePriorMean);
      if (version == 2) la::saveVector(f, c->trainingNoiseVariances);
    };
    c->save(f);
    std::unique_ptr<gp::GPFunction>(gp::GPFunction::create(base, true))->save(f);
    for (const int version : {2, 1}) {
      older(version);
      std::unique_ptr<gp::GPFunction>(gp::GPFunction::create(base, false))->save(f);
    }
    gp::VariationalGPCalculator missing(*c);
    missing.variationalNoiseMean = la::Vector(2, 0.1);
    missing.save(f);
  });
  s["gaussian-process-versions"] = written(kGaussianProcesses, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    namespace m = qv::k4core::model;
    // Calculator, function, calculator, ...: the calculator's stored versions 1 to 7 (the
    // third with known noise variances and their noise model), and between them the model
    // function under its older signature, with error prediction under both signatures,
    // and without.
    const auto c = trainedCalculator();
    gp::GPCalculator noisy(*c);
    noisy.knownNoiseVariance = la::Matrix(1, 3, 0.01);
    noisy.noiseModel = std::make_shared<gp::LinearTrendFunction>(la::Matrix(2, 1, 0.0));  // 2 inputs, 1 output
    const char* const functions[] = {
        m::signatures::GP_GPFunction_V1Older, m::signatures::GP_GPFunction_WithErrorPredictionV1Older,
        m::signatures::GP_GPFunction_V1, m::signatures::GP_GPFunction_WithErrorPredictionV1};
    for (int version = 1; version <= 7; ++version) {
      saveOlderCalculator(f, version == 3 ? noisy : *c, version);
      if (version == 7) break;
      if (version <= 4) {
        qv::k4core::beginObjectSave(f, functions[version - 1]);
        saveOlderCalculator(f, *c, version);
      } else {
        std::unique_ptr<gp::GPFunction>(gp::GPFunction::create(c, version == 5))->save(f);
      }
    }
  });
  s["sparse-gaussian-processes"] = written(kGaussianProcesses, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    namespace m = qv::k4core::model;
    // Calculator, function, calculator, ...: a sparse calculator of three base and two
    // extra points with known noise, a model function with error prediction over it, the
    // records of versions 1 to 3 with a function over the sparse calculator between them,
    // and a record whose extra outputs miss a point (refused).
    gp::GPCalculator base(*trainedCalculator());
    base.knownNoiseVariance = la::Matrix(1, 3, 0.01);
    base.knownNoiseVariance(0, 1) = std::numeric_limits<double>::quiet_NaN();
    base.noiseModel = std::make_shared<gp::LinearTrendFunction>(la::Matrix(2, 1, 0.0));  // 2 inputs, 1 output
    base.covarianceParameters.logUnknownNoiseStd = -2.0;
    auto c = std::make_shared<gp::SparseGPCalculator>(base);
    c->basePointsLogNoiseSigma = -3.0;
    c->extraPoints = filled(2, 2);
    c->extraPoints(0, 0) = -1.0;
    c->extraKnownNoiseVariances = la::Matrix(1, 2, 0.02);
    c->extraTrainingValues = filled(1, 2);
    c->calculatePosteriorAlpha();
    c->save(f);
    std::unique_ptr<gp::GPFunction>(gp::GPFunction::create(c, true))->save(f);
    static const char* const signatures[] = {nullptr, m::signatures::GP_SparseGPCalculator_V1,
                                             m::signatures::GP_SparseGPCalculator_V2,
                                             m::signatures::GP_SparseGPCalculator_V3};
    auto older = [&](const gp::SparseGPCalculator& s, int version) {
      qv::k4core::beginObjectSave(f, signatures[version]);
      s.GPCalculator::save(f);
      vex::qx::ifile::raw_save<double>(f, 1, &s.basePointsLogNoiseSigma);
      la::saveMatrix(f, s.extraPoints);
      if (version > 1) la::saveMatrix(f, s.extraKnownNoiseVariances);
      if (version > 2) la::saveMatrix(f, s.extraTrainingValues);
    };
    for (int version = 1; version <= 3; ++version) {
      older(*c, version);
      std::unique_ptr<gp::GPFunction>(gp::GPFunction::create(c, version == 2))->save(f);
    }
    gp::SparseGPCalculator missing(*c);
    missing.extraTrainingValues = filled(1, 1);
    older(missing, 3);
  });
  s["input-models"] = written(kOutputModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    // A table model over two inputs in its newest layout and the two older ones, a
    // projection onto it, a discrete-classes function of two table classes in both
    // layouts, and last a projection whose row count does not fit its inner model
    // (refused).
    const std::shared_ptr<m::SomeFunction> table(
        m::DiscreteClassesOnlyFunction::create(filled(3, 2), filled(3, 1), indices({0}), indices({}), nullptr));
    table->save(f);
    for (const bool first : {true, false}) {
      qv::k4core::beginObjectSave(
          f, first ? m::signatures::DiscreteClassesOnlyFunction_V1 : m::signatures::DiscreteClassesOnlyFunction_V2);
      vex::qx::PortableComPtr<IFile> smart;
      smart.attach(qv::k4core::SmartFileStream::create(f));
      qv::k4core::smartSaveMatrix(smart.get(), filled(2, 1), true);
      qv::k4core::smartSaveMatrix(smart.get(), filled(2, 2), true);
      if (first) qv::k4core::smartSaveVector(smart.get(), la::Vector(1, 0.5), true);
    }
    std::unique_ptr<m::SomeFunction>(m::ProjectedInputFunction::create(filled(2, 3), table->clone(), 0.0))->save(f);
    std::unique_ptr<m::SomeFunction>(m::DiscreteClassesFunction::create(m::DiscreteClassesFunction::VariableInputsOnly,
                                                                        indices({1}), filled(2, 1), {table, table}))
        ->save(f);
    qv::k4core::beginObjectSave(f, m::signatures::DiscreteClassesFunction_V1);
    vex::qx::PortableComPtr<IFile> smart;
    smart.attach(qv::k4core::SmartFileStream::create(f));
    qv::k4core::smartSaveIndexVector(smart.get(), indices({2}), true);
    qv::k4core::smartSaveMatrix(smart.get(), filled(1, 1), true);
    table->save(smart.get());
    m::ProjectedInputFunction(filled(1, 3), table).save(f);
  });
  s["input-layers"] = written(kOutputModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    // Over a table model of two inputs: punctured balls in the newest layout and the first
    // (no categorical list), encodings of input 0 as prepared and as given, and last an
    // encoding of an unknown kind (refused).
    const std::shared_ptr<m::SomeFunction> table(
        m::DiscreteClassesOnlyFunction::create(filled(3, 2), filled(3, 1), indices({0}), indices({}), nullptr));
    std::unique_ptr<m::SomeFunction>(m::PuncturedBallsFunction::create(m::PuncturedBallsFunction::Punctured, table,
                                                                       filled(4, 2), la::Vector(4, 0.1),
                                                                       la::Vector(2, 1.0), la::IndexVector()))
        ->save(f);
    writeOlderPuncturedBalls(f, *table, 1);
    m::InputsEncodingWrapper::InputsEncodingParameters ordinal, plain;
    ordinal.variables = indices({0});
    ordinal.type = m::Encoding::Ordinal;
    ordinal.mapping = filled(3, 2);
    plain.variables = indices({1});
    for (const bool prepare : {true, false})
      std::unique_ptr<m::SomeFunction>(m::InputsEncodingWrapper::create(table, {ordinal, plain}, prepare))->save(f);
    qv::k4core::beginObjectSave(f, m::signatures::InputsEncodingWrapper_V1);
    table->save(f);
    const uint32_t one = 1, unknown = 5;
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &one);
    qv::k4core::smartSaveIndexVector(f, indices({0, 1}), true);
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &unknown);
    qv::k4core::smartSaveMatrix(f, filled(2, 3), true);
    qv::k4core::smartSaveIndexVector(f, la::IndexVector(), true);
  });
  s["hda-collections"] = written(kOutputModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    namespace hda = qv::k4core::model::HDA2;
    // Sigmoids in their current and both older layouts, kernels in their older and
    // current layouts, linear functions, a design matrix with a categorical input, and last
    // linear functions naming an input out of range (refused).
    hda::BasicSigmoidsCollection(filled(2, 2), filled(1, 2).row(0)).save(f);
    for (const char* older :
         {m::signatures::HDA2_BasicSigmoidsCollection_DeprecatedV1,
          m::signatures::HDA2_BasicSigmoidsCollection_DeprecatedV2, m::signatures::HDA2_RBFCollection_DeprecatedV1}) {
      qv::k4core::beginObjectSave(f, older);
      la::saveMatrix(f, filled(2, 2));
      la::saveVector(f, filled(1, 2).row(0));
      la::saveVector(f, la::Vector(1, 0.5));
      if (older != m::signatures::HDA2_BasicSigmoidsCollection_DeprecatedV1) {
        const double dropped = 1.0;
        vex::qx::ifile::raw_save<double>(f, 1, &dropped);
      }
    }
    hda::RBFCollection(filled(2, 2), filled(1, 2).row(0)).save(f);
    hda::LinearFunctionsCollection(3, indices({2, 0})).save(f);
    la::Matrix terms = filled(2, 3);
    terms(1, 0) = std::numeric_limits<double>::quiet_NaN();
    terms(1, 1) = 2.0;
    std::unique_ptr<hda::DesignMatrix>(hda::DesignMatrix::create(terms, {{1, filled(1, 2).row(0)}}))->save(f);
    hda::LinearFunctionsCollection(1, indices({1})).save(f);
  });
  s["hda-models"] = written(kOutputModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    namespace hda = qv::k4core::model::HDA2;
    // A layer over sigmoids with a smoothing record and elastic-net parameters, the first
    // layer layout, the layer with an error predictor under both signatures, a sum of them,
    // and last a layer whose weights do not fit its regressors (refused).
    const auto sigmoids = std::make_shared<hda::BasicSigmoidsCollection>(filled(2, 2), filled(1, 2).row(0));
    hda::HDAStaticSmoothingParameters record;
    record.penalizedCovariance = filled(2, 2);
    record.crossCovariance = filled(2, 1);
    la::SparseMatrix curvature(2, 2, la::SparseMatrix::CompressedRows);
    curvature.init(filled(2, 2));
    record.smoothingMatrices = {curvature, la::SparseMatrix(2, 2, la::SparseMatrix::CompressedRows)};
    record.outputwiseSmoothingRegularization = la::Vector(1, 0.0);
    record.mode = hda::HDAStaticSmoothingParameters::CenteredPseudoInverse;
    auto net = std::make_shared<hda::ElasticNetCV::ElasticNetParameters>();
    net->penalties = {{0.5, 0.25}};
    net->seeds = {3};
    net->outputNorms = la::Vector(1, 2.0);
    record.elasticNetParameters = net;
    const std::shared_ptr<m::SomeFunction> layer(
        hda::BasicApproximator::create(sigmoids, filled(1, 2), la::Vector(1, 0.5), record));
    layer->save(f);
    const auto firstLayout = [&](const la::Matrix& weights) {
      qv::k4core::beginObjectSave(f, m::signatures::HDA2_BasicApproximator_V1);
      la::saveMatrix(f, weights);
      la::saveVector(f, la::Vector(1, 0.5));
      sigmoids->save(f);
    };
    firstLayout(filled(1, 2));
    const std::shared_ptr<m::SomeErrorPredictor> nan(m::details::NaNErrorPredictor::create(2, 1, "nan", "", 1));
    const std::shared_ptr<m::SomeFunction> estimated(hda::ApproximatorWithErrorPrediction::create(layer, {nan}));
    estimated->save(f);
    qv::k4core::beginObjectSave(f, m::signatures::HDA2_ApproximatorWithErrorPrediction_V1Older);
    layer->save(f);
    const uint32_t none = 0;
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &none);
    std::unique_ptr<m::SomeFunction>(hda::WeightedAccumulator::create({layer, estimated}, filled(1, 2).row(0), false))
        ->save(f);
    firstLayout(filled(1, 3));
  });
  // A layer whose smoothing record is whole, and the same layer with its penalized
  // covariance stored as a 6 x 2 lower triangle (refused): the header alone differs, the
  // stored rows of both being the same three values.
  s["hda-smoothing-triangles"] = written(kOutputModels, [](IFile* f) {
    namespace hda = qv::k4core::model::HDA2;
    hda::HDAStaticSmoothingParameters record;
    record.penalizedCovariance = filled(2, 2);
    record.crossCovariance = filled(2, 1);
    record.smoothingMatrices.assign(2, la::SparseMatrix(2, 2, la::SparseMatrix::CompressedRows));
    record.outputwiseSmoothingRegularization = la::Vector(1, 0.0);
    record.mode = hda::HDAStaticSmoothingParameters::CenteredPseudoInverse;
    const std::unique_ptr<objects::SomeFunction> layer(hda::BasicApproximator::create(
        std::make_shared<hda::BasicSigmoidsCollection>(filled(2, 2), filled(1, 2).row(0)), filled(1, 2),
        la::Vector(1, 0.5), record));
    Bytes b;
    {
      vex::qx::PortableComPtr<IFile> out;
      out.attach(qv::toolbox::ByteVectorWriter::create(b));
      layer->save(out.get());
    }
    f->write(b.data(), 1, static_cast<int32_t>(b.size()));
    const Bytes square = {2, 0, 0, 0, 2, 0, 0, 0, la::CblasLower, 0, 0, 0};
    const auto at = std::search(b.begin(), b.end(), square.begin(), square.end());
    *at = 6;
    const uint16_t crc = vex::qx::ifile::updateCrc16(&*at, 12, 0xFFFF);
    at[12] = static_cast<uint8_t>(crc);
    at[13] = static_cast<uint8_t>(crc >> 8);
    f->write(b.data(), 1, static_cast<int32_t>(b.size()));
  });
  // A layer whose smoothing record is of the second layout (dense matrices, mode 0, so
  // q = 3) with a curvature matrix of 2^27 rows and no columns, loaded as an empty one.
  s["hda-smoothing-older-empty-curvature"] = written(kOutputModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    qv::k4core::beginObjectSave(f, m::signatures::HDA2_BasicApproximator_V2);
    la::saveMatrix(f, filled(1, 2));
    la::saveVector(f, la::Vector(1, 0.5));
    m::HDA2::BasicSigmoidsCollection(filled(2, 2), filled(1, 2).row(0)).save(f);
    const uint32_t version = 2, count = 2;
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &version);
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &count);
    la::saveMatrix(f, filled(3, 3));
    la::saveMatrix(f, filled(3, 1));
    la::saveMatrix(f, la::Matrix(3, 3, 0.0));
    la::saveMatrix(f, la::Matrix(int64_t(1) << 27, 0));
    const double level = 0.0;
    vex::qx::ifile::raw_save<double>(f, 1, &level);
    la::saveVector(f, la::Vector(1, 0.0));
  });
  // Punctured balls over a table model in the first layout, whole and with a tree of no
  // node (refused).
  s["punctured-balls-trees"] = written(kOutputModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    const std::shared_ptr<m::SomeFunction> table(
        m::DiscreteClassesOnlyFunction::create(filled(3, 2), filled(3, 1), indices({0}), indices({}), nullptr));
    for (const uint32_t count : {1u, 0u}) writeOlderPuncturedBalls(f, *table, count);
  });
  s["constant-function-constant-outputs"] = written(kOutputModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    namespace hda = qv::k4core::model::HDA2;
    // The constant model of two constant outputs, 5 and 0, with the spread 0 of each as its
    // deviation: output 0 has no estimate, and the record loads without estimates.
    la::Vector constants(2, 5.0);
    constants[1] = 0.0;
    std::unique_ptr<m::SomeFunction>(
        hda::ConstantFunction::create(2, constants, hda::ConstantFunction::Smoothable, la::Vector(2, 0.0), m::Sample()))
        ->save(f);
  });
  s["constant-functions"] = written(kOutputModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    namespace hda = qv::k4core::model::HDA2;
    // The current layout with a sample (one output column left out, weights and noise),
    // without one, the three older layouts, and last a record of an unknown smoothing mode
    // (refused).
    m::Sample sample;
    sample.inputs = filled(3, 2);
    sample.outputs = la::Matrix(3, 2, 1.0);
    sample.outputs(1, 1) = 2.0;
    sample.supplementary.weights = filled(1, 3).row(0);
    sample.supplementary.outputNoiseVariance = filled(3, 2);
    std::unique_ptr<m::SomeFunction>(hda::ConstantFunction::create(2, la::Vector(2, 1.0),
                                                                   hda::ConstantFunction::Smoothable,
                                                                   filled(1, 2).row(0), sample))
        ->save(f);
    std::unique_ptr<m::SomeFunction>(hda::ConstantFunction::create(3, filled(1, 2).row(0),
                                                                   hda::ConstantFunction::NotSmoothable, la::Vector(),
                                                                   m::Sample()))
        ->save(f);
    const auto older = [&](const char* signature, int version, int32_t mode) {
      qv::k4core::beginObjectSave(f, signature);
      const uint32_t inputs = 2;
      vex::qx::ifile::raw_save<uint32_t>(f, 1, &inputs);
      la::saveVector(f, filled(1, 2).row(0));
      if (version >= 2) vex::qx::ifile::raw_save<int32_t>(f, 1, &mode);
      if (version >= 3) la::saveVector(f, la::Vector(2, 0.5));
    };
    older(m::signatures::HDA2_ConstantFunction_V1, 1, 0);
    older(m::signatures::HDA2_ConstantFunction_V2, 2, 2);
    older(m::signatures::HDA2_ConstantFunction_V3, 3, 0);
    older(m::signatures::HDA2_ConstantFunction_V3, 3, 3);
  });
  s["bspline-regressors"] = written(kRegressors, [](IFile* f) {
    namespace m = qv::k4core::model;
    namespace bs = qv::k4core::model::BSpline;
    // The current layout with sample points, the three older ones, and last a record of
    // repeated knots (refused).
    const la::Vector knots = filled(1, 8).row(0).clone();
    bs::CubicSplineRegressors(knots, filled(1, 3).row(0).clone(), 3, 0.5, 1e-6).save(f);
    const auto older = [&](const char* signature, bool extra, const la::Vector& k) {
      qv::k4core::beginObjectSave(f, signature);
      if (extra) {
        const uint32_t count = 2;
        vex::qx::ifile::raw_save<uint32_t>(f, 1, &count);
      }
      const double weights[2] = {0.5, 0.25};
      vex::qx::ifile::raw_save<double>(f, 1, &weights[0]);
      vex::qx::ifile::raw_save<double>(f, 1, &weights[1]);
      la::saveVector(f, k);
    };
    older(m::signatures::BSpline_CubicSplineRegressors_V1, false, knots);
    older(m::signatures::BSpline_CubicSplineRegressors_V2, false, knots);
    older(m::signatures::BSpline_CubicSplineRegressors_V3, true, knots);
    la::Vector repeated = knots.clone();
    repeated[4] = repeated[3];
    older(m::signatures::BSpline_CubicSplineRegressors_V2, false, repeated);
  });
  s["bspline-functions"] = written(kOutputModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    namespace bs = qv::k4core::model::BSpline;
    // A function over a calculator of the current layout, one whose regressors are of the
    // oldest layout, and last one whose coefficients do not fit its regressors (refused).
    const la::Vector knots = filled(1, 8).row(0).clone();
    const bs::CubicSplineRegressors regressors(knots, la::Vector(), 3, 0.5, 1e-6);
    std::unique_ptr<m::SomeFunction>(
        bs::CubicSplineFunction::create(std::make_shared<bs::CubicSplineCalculator>(regressors, filled(2, 4))))
        ->save(f);
    const auto older = [&](const la::Matrix& coefficients) {
      qv::k4core::beginObjectSave(f, m::signatures::BSpline_CubicSplineFunction_V1);
      qv::k4core::beginObjectSave(f, m::signatures::BSpline_CubicSplineCalculator_V1);
      qv::k4core::beginObjectSave(f, m::signatures::BSpline_CubicSplineRegressors_V1);
      const double weights[2] = {0.75, 0.25};
      vex::qx::ifile::raw_save<double>(f, 1, &weights[0]);
      vex::qx::ifile::raw_save<double>(f, 1, &weights[1]);
      la::saveVector(f, knots);
      la::saveMatrix(f, coefficients);
    };
    older(filled(1, 4));
    older(filled(1, 5));
  });
  s["triangulations"] = written(kTriangulations, [](IFile* f) { writeTriangulations(f); });
  s["pla-models"] = written(kOutputModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    // A model of three inputs over the square (all layouts of the triangulation read in
    // the seed above), an older record of per-simplex pieces, a one-input model, and last
    // a one-input record whose knots are out of order (refused).
    la::IndexVector effective(2);
    effective[0] = 0;
    effective[1] = 2;
    const std::shared_ptr<const m::qhull::Delaunay> t(squareTriangulation(true));
    std::unique_ptr<m::SomeFunction>(
        m::PLAFunction::create(3, effective, filled(5, 2), t, m::qhull::Delaunay::Extrapolate))
        ->save(f);
    qv::k4core::beginObjectSave(f, m::signatures::PLAFunction_V1);
    const int64_t inputs = 2;
    vex::qx::ifile::raw_save<int64_t>(f, 1, &inputs);
    effective[1] = 1;
    la::saveIndexVector(f, effective);
    writeOlderTriangulation(f);
    la::saveMatrix(f, filled(4, 3));
    std::unique_ptr<m::SomeFunction>(m::PLA1DFunction::create(2, 1, filled(1, 3).row(0), la::Vector(), filled(3, 2)))
        ->save(f);
    qv::k4core::beginObjectSave(f, m::signatures::PLA1DFunction_V1);
    const int64_t pair[2] = {1, 0};
    vex::qx::ifile::raw_save<int64_t>(f, 2, pair);
    la::Vector knots = filled(1, 2).row(0).clone();
    std::swap(knots[0], knots[1]);
    la::saveVector(f, knots);
    la::saveMatrix(f, filled(2, 1));
  });
  s["tension-splines"] = written(kOutputModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    // A spline on input 1 of 2 in the current layout, a one-input record of the older
    // layout, and last an older record on another input than the first (refused).
    const la::Vector t = filled(1, 4).row(0);
    m::tspline::TSplineFunc(t, filled(1, 4).row(0), la::Vector(4, 0.5), la::Vector(4, 0.3), 1e-7, 40, 0.5, 1, 2)
        .save(f);
    const auto older = [&](int32_t index) {
      qv::k4core::beginObjectSave(f, m::signatures::tspline_TSplineFunc_V1);
      vex::qx::ifile::raw_save<int32_t>(f, 1, &index);
      la::Vector parameters(3);
      parameters[0] = 1e-7;
      parameters[1] = 40;
      parameters[2] = 0.5;
      la::saveVector(f, parameters);
      for (int k = 0; k < 4; ++k) la::saveVector(f, filled(1, 3).row(0));
    };
    older(0);
    older(1);
  });
  s["spline-accuracy-estimates"] = written(kBlackboxModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    namespace t = qv::k4core::model::tspline;
    // Model functions and error predictors in turn: a smoothed model with estimates and a
    // stored estimate, its smoothed splines and a stored concatenation with offsets, a
    // spline and a one-input stored estimate, the model again and a concatenation without
    // offsets.
    const qv::k4core::qx::storage::testing::SmoothedSplineWithEstimates built =
        qv::k4core::qx::storage::testing::smoothedSplineWithEstimates(6, 0.0);
    const la::Vector& x = built.x;
    const la::Vector& y = built.y;
    const auto& smooth = built.smooth;
    const auto& function = built.function;
    const auto& model = built.model;
    auto stored = std::make_shared<t::SplineAEFunc>(x, y, y, y, 0.5, 1, 2);
    model->save(f);
    stored->save(f);
    function->save(f);
    t::ConcatenatedAE(x, {stored, stored}, 2).save(f);
    smooth->save(f);
    qv::k4core::beginObjectSave(f, m::signatures::tspline_SplineAEFunc_V1);
    const int32_t one = 1;
    vex::qx::ifile::raw_save<int32_t>(f, 1, &one);
    for (int k = 0; k < 4; ++k) la::saveVector(f, x);
    model->save(f);
    t::ConcatenatedAE(x, {std::make_shared<t::SplineAEFunc>(x, y, y, y, 0.0, 1, 2)}, 2).save(f);
  });
  // A smoothed model of 8 knots with a positive smoothing factor and cross-validated
  // estimates: its load refits them over six folds, each with its own band-width search.
  s["smoothed-spline-estimates-refit"] = written(kBlackboxModels, [](IFile* f) {
    const Bytes b = qv::k4core::qx::storage::testing::smoothedSplineEstimates(8);
    f->write(b.data(), 1, static_cast<int32_t>(b.size()));
  });
  s["tension-spline-concatenations"] = written(kOutputModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    // Two smoothed outputs on input 1 of 2, one plain output, and an older smoothed record.
    const la::Vector t = filled(1, 5).row(0);
    auto smooth = std::make_shared<m::tspline::TSplineFuncSmooth>(t, filled(1, 5).row(0), la::Vector(5, 0.5),
                                                                  la::Vector(5, 0.3), 1e-7, 40, 0.5, 1, 2, 0.2, 0.5);
    m::tspline::ConcatenatedFuncSmooth(t, {smooth, smooth}, 2).save(f);
    auto plain = std::make_shared<m::tspline::TSplineFunc>(t, filled(1, 5).row(0), la::Vector(5, 0.5), la::Vector(5, 3),
                                                           1e-7, 40, 0.5, 0, 1);
    m::tspline::ConcatenatedFunc(t, {plain}, 1).save(f);
    qv::k4core::beginObjectSave(f, m::signatures::tspline_ConcatenatedFuncSmooth_V1);
    const uint32_t count = 1;
    const int32_t index = 0, inputs = 1;
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &count);
    vex::qx::ifile::raw_save<int32_t>(f, 1, &index);
    vex::qx::ifile::raw_save<int32_t>(f, 1, &inputs);
    la::saveVector(f, t);
    la::saveVector(f, la::Vector(4, 0.5));
    for (int k = 0; k < 3; ++k) la::saveVector(f, filled(1, 5).row(0));
  });
  s["smoothed-tension-splines"] = written(kOutputModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    // A smoothed spline on input 1 of 2 in the current layout, then an unsmoothed one.
    const la::Vector t = filled(1, 5).row(0);
    m::tspline::TSplineFuncSmooth(t, filled(1, 5).row(0), la::Vector(5, 0.5), la::Vector(5, 0.3), 1e-7, 40, 0.5, 1, 2,
                                  0.2, 0.5)
        .save(f);
    m::tspline::TSplineFuncSmooth(t, filled(1, 5).row(0), la::Vector(5, 0.5), la::Vector(5, 3), 1e-7, 40, 0.5, 0, 1,
                                  0.2, 0)
        .save(f);
  });
  // Legacy min-max normalizers of the given headers (0, 1, 2) inside the first applicator
  // layout, over the holding function; legacy normalizers keep every column, so the
  // applicator is refused once both are read.
  const auto legacyApplicator = [](IFile* f, int inputKind, int outputKind) {
    namespace m = qv::k4core::model;
    static const uint8_t headers[3][24] = {{0x89, 0x4D, 0x4D, 0x4D, 0x0D, 0x0A, 0x1A, 0x0A, 0x7e, 0x14, 0xef, 0x23,
                                            0xf8, 0x19, 0x43, 0x63, 0x8f, 0x1c, 0x1c, 0x49, 0x0f, 0xab, 0xa4, 0xad},
                                           {0x89, 0x4D, 0x4D, 0x4D, 0x0D, 0x0A, 0x1A, 0x0A, 0x86, 0xaa, 0x29, 0xe2,
                                            0xed, 0xa0, 0x4c, 0x07, 0x93, 0x3c, 0xe2, 0x30, 0xba, 0xfe, 0x8b, 0x0f},
                                           {0x89, 0x4D, 0x4D, 0x33, 0x0D, 0x0A, 0x1A, 0x0A, 0xcd, 0xc2, 0xf2, 0xdf,
                                            0xdb, 0xf2, 0x49, 0xb0, 0xac, 0x0e, 0x8d, 0x4e, 0x8a, 0x29, 0xf8, 0x44}};
    const int32_t ints[3] = {0, 0, 0};
    const double raw[3] = {0.0, -1.0, 2.0};
    qv::k4core::beginObjectSave(f, m::signatures::MinmaxApplicator_V1);
    for (const int kind : {inputKind, outputKind}) {
      f->write(headers[kind], 1, 24);
      f->write(ints, 4, kind == 2 ? 1 : 3);
      f->write(kind == 2 ? raw + 1 : raw, 8, kind == 2 ? 2 : 3);
      if (kind == 0) {
        for (int k = 0; k < 4; ++k) la::saveMatrix(f, filled(1, 2));
      } else {
        la::saveVector(f, la::Vector(2, 4.0));
        la::saveVector(f, la::Vector(2, 0.0));
      }
    }
    objects::HoldingFunction().save(f);
  };
  s["normalizers"] = written(kOutputModels, [&](IFile* f) {
    namespace m = qv::k4core::model;
    const auto holding = std::make_shared<objects::HoldingFunction>();
    // Applicators over the holding function (no inputs, no outputs: every normalized
    // component constant): the mean-and-deviation one with normalizers as written and in
    // their older form, the min-max one with normalizers as written and of the two older
    // signed versions, and last the first layout with legacy normalizers (refused).
    const std::shared_ptr<m::StdDataNormalizer> constant(
        m::StdDataNormalizer::fromStatistics(la::Vector(2, 1.0), la::Vector(2, 0.0)));
    std::unique_ptr<m::SomeFunction>(m::MapStdApplicator::create(holding, constant, constant))->save(f);
    qv::k4core::beginObjectSave(f, m::signatures::MapStdApplicator_V1);
    for (int k = 0; k < 2; ++k) {
      qv::k4core::beginObjectSave(f, m::signatures::StdDataNormalizer_V1);
      la::saveVector(f, la::Vector(2, 1.0));
      la::saveVector(f, la::Vector(2, 0.0));
    }
    holding->save(f);
    const auto dropped = std::make_shared<m::MinmaxDataNormalizer>(-1.0, 2.0);
    dropped->initialize(la::Vector(1, 3.0), la::Vector(1, 3.0), true);
    std::unique_ptr<m::SomeFunction>(m::MinmaxApplicator::create(holding, dropped, dropped))->save(f);
    // The lower bound and the range width, each a value of its own with its checksum.
    const double lower = -1.0, width = 2.0;
    const uint32_t removing = 1;
    qv::k4core::beginObjectSave(f, m::signatures::MinmaxApplicator_V2);
    qv::k4core::beginObjectSave(f, m::signatures::MinmaxDataNormalizer_V1);
    vex::qx::ifile::raw_save<double>(f, 1, &lower);
    vex::qx::ifile::raw_save<double>(f, 1, &width);
    la::saveVector(f, la::Vector(1, 3.0));
    la::saveVector(f, la::Vector(1, 3.0));
    qv::k4core::beginObjectSave(f, m::signatures::MinmaxDataNormalizer_V2);
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &removing);
    vex::qx::ifile::raw_save<double>(f, 1, &lower);
    vex::qx::ifile::raw_save<double>(f, 1, &width);
    la::saveVector(f, la::Vector(1, 3.0));
    la::saveVector(f, la::Vector(1, 3.0));
    holding->save(f);
    legacyApplicator(f, 0, 1);
  });
  s["legacy-normalizers"] = written(kOutputModels, [&](IFile* f) { legacyApplicator(f, 2, 2); });
  s["validation-results"] = written(kValidationResults, [](IFile* f) {
    namespace m = qv::k4core::model;
    // An empty record, one of every kind of value (a matrix without rows among them), and
    // a record read with skip; last a record whose kind code is unknown (refused).
    m::CrossValidation::saveCrossValidationResult({}, f);
    const m::ValidationResult all = {{"Componentwise:RMS", filled(1, 3).row(0)},
                                     {"Aggregate:Mean RMS", 0.5},
                                     {"Dataset:Validation Input", filled(2, 3)},
                                     {"Dataset:Points Weights", la::Vector()},
                                     {"Dataset:Predicted Output", la::Matrix(0, 2)}};
    m::CrossValidation::saveCrossValidationResult(all, f);
    m::CrossValidation::saveCrossValidationResult(all, f);
    vex::qx::ifile::save(f, m::CrossValidation::kValidationResultSignature);
    const uint32_t one = 1;
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &one);
    vex::qx::ifile::save(f, "x");
    const uint8_t unknown = 4;
    vex::qx::ifile::raw_save<uint8_t>(f, 1, &unknown);
  });
  for (const char* name : {"normalizers", "legacy-normalizers"}) {
    Bytes b = s[name];
    b[0] |= kUntold;
    s[std::string("untold-") + name] = b;
  }
  // Approximation models: every section of a model over the holding function (with
  // results completed on load, submodels and domains) read from the stream with the
  // availability query validating, the same under the info and comment mask from memory,
  // and a file of the older unchunked form of its last version.
  const auto approxModel = [] {
    namespace m = qv::k4core::model;
    auto model = std::make_unique<QXApproxModelImpl>();
    model->setFunction(new objects::HoldingFunction, nullptr, true);
    model->info =
        "{'ModelInfo': {'Builder': {'Initial Model': {'ModelInfo': {'Builder': {'Training Dataset': "
        "{'Sample Statistics': {'Input': {'Min': [1, 2]}}}}}}}}}";
    model->buildLog.pending.push_back({"built", 2});
    const m::ValidationResult rrms = {{"Componentwise:RRMS", filled(1, 2).row(0)}};
    model->setValidationResults(InternalValidation, &rrms, false);
    model->setValidationResults(TrainingInputStatistics, &rrms, false);
    model->trainingDetails.technique = "GP";
    model->trainingDetails.options = std::make_shared<qv::toolbox::options::OptionsMap>();
    (*model->trainingDetails.options)["/GP/Seed"] = 1;
    model->trainingDetails.trainingDataset.inputs = filled(2, 1);
    model->trainingDetails.trainingDataset.outputs = filled(2, 1);
    auto submodels = std::make_shared<std::vector<QXApproxModelImpl::SubmodelTrainingDetails>>(1);
    submodels->front().dependentOutputs = indices({0});
    submodels->front().submodelResults = std::make_shared<ValidationResults>(model->validationResults);
    model->trainingDetails.submodels = submodels;
    model->comment = std::make_shared<const std::string>("comment");
    model->metainfo = std::make_shared<const std::string>("{}");
    model->trainingDomains.push_back(model->validationResults);
    return model;
  };
  s["approx-model"] = written(kApproxModels, [&](IFile* f) {
    checkedWrite<uint8_t>(f, uint8_t(0x01));
    approxModel()->save(f, 0);
  });
  s["approx-model-memory"] = written(kApproxModels, [&](IFile* f) {
    checkedWrite<uint8_t>(f, uint8_t(0x80 | 0x12));
    approxModel()->save(f, 0);
  });
  s["qxmodel-memory"] = written(kQxModels, [&](IFile* f) { approxModel()->save(f, 0); });
  s["df-model"] = written(kDataFusionModels, [&](IFile* f) {
    namespace m = qv::k4core::model;
    checkedWrite<uint8_t>(f, uint8_t(0));
    std::shared_ptr<QXApproxModelImpl> low(approxModel().release()), difference(approxModel().release());
    QXDFModelImpl model(1, low->getSizeX(), low->getSizeF(), {low, difference}, true);
    model.comment = std::make_shared<const std::string>("fused");
    model.buildLog.pending.push_back({"built", 1});
    const m::ValidationResult rrms = {{"Componentwise:RRMS", filled(1, 2).row(0)}};
    model.setValidationResults(0, &rrms, false);
    model.trainingSampleDetails.resize(2);
    model.trainingSampleDetails[1].sampleSize = 7;
    model.trainingSampleDetails[1].statistics[2] = std::make_shared<const m::ValidationResult>(rrms);
    model.trainingDatasetDetails.techniqueName = "DA";
    model.save(f, 0);
  });
  s["df-model-constant-output"] = written(kDataFusionModels, [&](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    // A co-kriging data-fusion model as the library once wrote it for a constant and a
    // varying output: the function with estimates over the fine-only model, its feature
    // lists claiming the estimates that it loads without.
    checkedWrite<uint8_t>(f, uint8_t(0));
    auto alone = std::make_shared<gp::CoGPCalculator>();
    alone->fineOnlyModel = constantOutputCalculator();
    alone->fineOnlyOutputs = indices({0, 1});
    auto single = std::make_shared<QXApproxModelImpl>();
    single->setFunction(gp::CoGPFunctionWithErrorPrediction::create(alone), nullptr, true);
    QXDFModelImpl model(3, single->getSizeX(), single->getSizeF(), {single}, true);
    model.save(f, 0);
  });
  // A single-model data-fusion record with every section, its training samples stored;
  // and the same record changed past its chunk checksums where the loader checks the
  // fields of the details chunk (after its checked version, the checked technique code and
  // input count): an unknown technique, a difference technique holding one sub-model,
  // sub-models of another input count.
  s["df-model-every-section"] = written(kDataFusionModels, [&](IFile* f) {
    namespace m = qv::k4core::model;
    checkedWrite<uint8_t>(f, uint8_t(0));
    std::shared_ptr<QXApproxModelImpl> single(approxModel().release());
    QXDFModelImpl model(2, single->getSizeX(), single->getSizeF(), {single}, true);
    const m::ValidationResult rrms = {{"Componentwise:RRMS", filled(1, 2).row(0)}};
    model.setValidationResults(0, &rrms, false);
    model.info = "{\"ModelInfo\": {\"Builder\": {\"Technique\": \"HFA\"}}}";
    model.comment = std::make_shared<const std::string>("fused");
    model.annotations = std::make_shared<const std::string>("{\"a\": 1}");
    model.metainfo = std::make_shared<const std::string>("{}");
    model.buildLog.pending.push_back({"built", 1});
    model.trainingSampleDetails.resize(1);
    model.trainingSampleDetails[0].sampleSize = 2;
    model.trainingSampleDetails[0].statistics[3] = std::make_shared<const m::ValidationResult>(rrms);
    m::Sample sample;
    sample.inputs = filled(2, static_cast<int64_t>(single->getSizeX()));
    sample.outputs = filled(2, static_cast<int64_t>(single->getSizeF()));
    model.trainingDatasetDetails.samples.push_back(sample);
    model.trainingDatasetDetails.techniqueName = "HFA";
    model.save(f, 0);
  });
  {
    const std::string details = "$Multi Fidelity Approximation Details$";
    const Bytes& whole = s["df-model-every-section"];
    s["df-model-unknown-technique"] =
        withResealedChunk(whole, details, [](uint8_t* body) { putChecked32(body + 4, 42); });
    s["df-model-one-of-two"] = withResealedChunk(whole, details, [](uint8_t* body) { putChecked32(body + 4, 1); });
    s["df-model-misfit-inputs"] = withResealedChunk(whole, details, [](uint8_t* body) { putChecked32(body + 10, 7); });
  }
  s["dr-model"] = written(kDimensionReductionModels, [](IFile* f) {
    // Principal components of six points of the plane x2 = x0 + x1, with texts and a log.
    la::Matrix sample(6, 3);
    for (int64_t i = 0; i < 6; ++i) {
      sample(i, 0) = static_cast<double>(i % 3);
      sample(i, 1) = static_cast<double>((i * i) % 5) / 2;
      sample(i, 2) = sample(i, 0) + sample(i, 1);
    }
    qv::toolbox::options::OptionsMap options;
    options["QXDR/Technique"] = std::string("PCA");
    auto* kind = new qv::k4core::qxdr::ModelPCA_Approx();
    kind->transform().buildByDim(sample, nullptr, 2, options);
    kind->setInfo("{}");
    QXDRModelImpl model(kind);
    model.setComment(std::make_shared<const std::string>("reduced"));
    model.buildLog.pending.push_back({"built", 1});
    uint64_t size = 0;
    model.save(nullptr, &size);
    std::vector<unsigned char> bytes(size);
    model.save(bytes.data(), &size);
    f->write(bytes.data(), 1, static_cast<int32_t>(bytes.size()));
  });
  s["dr-fe-model"] = written(kDimensionReductionModels, [](IFile* f) {
    // A feature-extraction model of three inputs, one of them constant.
    la::Matrix directions(3, 2, 0.0);
    directions(0, 0) = directions(1, 1) = 1.0;
    la::Vector shift(3, 0.5), scale(3, 2.0);
    scale[2] = 0;
    QXDRModelImpl model(new qv::k4core::qxdr::ModelFE(directions, shift, scale, 1, "{}"));
    uint64_t size = 0;
    model.save(nullptr, &size);
    std::vector<unsigned char> bytes(size);
    model.save(bytes.data(), &size);
    f->write(bytes.data(), 1, static_cast<int32_t>(bytes.size()));
  });
  s["approx-model-older"] = written(kApproxModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    checkedWrite<uint8_t>(f, uint8_t(0));
    objects::HoldingFunction().save(f);
    vex::qx::ifile::save(f, "{F7C20906-9ECC-4213-8AE1-ED8B9ECF41B0}");
    vex::qx::ifile::save(f, "{'a': True}");
    writeLog(f);
    const uint16_t count = 1;
    vex::qx::ifile::raw_save<uint16_t>(f, 1, &count);
    const int32_t kind = 0;
    vex::qx::ifile::raw_save<int32_t>(f, 1, &kind);
    m::CrossValidation::saveCrossValidationResult({{"Componentwise:RRMS", 0.5}}, f);
    vex::qx::ifile::save(f, "HDA");
    for (const uint32_t c : {3u, 0u, 0u}) vex::qx::ifile::raw_save<uint32_t>(f, 1, &c);
  });
  s["co-kriging"] = written(kCoKriging, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    namespace m = qv::k4core::model;
    // Calculator, function, calculator, ...: both co-kriging models with a fine-only model,
    // the function with estimates over it, the fine-only model alone, the plain function
    // over it, the first layout, and a function over a record of neither model (refused).
    gp::CoGPCalculator c = coKrigingPair();
    c.fineOnlyModel = trainedCalculator();
    c.fineOnlyOutputs = indices({0});
    c.regularizeFineCovariance = true;
    c.save(f);
    const auto shared = std::make_shared<gp::CoGPCalculator>(c);
    std::unique_ptr<gp::CoGPFunctionWithErrorPrediction>(gp::CoGPFunctionWithErrorPrediction::create(shared))->save(f);
    auto alone = std::make_shared<gp::CoGPCalculator>(c);
    alone->coarseModel.reset();
    alone->differenceModel.reset();
    alone->coarseCoefficient = la::Vector();
    alone->save(f);
    std::unique_ptr<gp::CoGPFunction>(gp::CoGPFunction::create(alone))->save(f);
    qv::k4core::beginObjectSave(f, m::signatures::GP_CoGPCalculator_V1);
    la::saveVector(f, la::Vector());
    la::saveIndexVector(f, indices({0}));
    trainedCalculator()->save(f);
    vex::qx::ifile::save(f, std::string(m::signatures::GP_CoGPFunction_V1));
    qv::k4core::beginObjectSave(f, m::signatures::GP_CoGPCalculator_V2);
    const uint16_t flag = 0;
    vex::qx::ifile::raw_save<uint16_t>(f, 1, &flag);
    la::saveVector(f, la::Vector());
    la::saveIndexVector(f, la::IndexVector());
  });
  s["co-kriging-constant-output"] = written(kCoKriging, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    namespace m = qv::k4core::model;
    // Calculator, function, ...: the fine-only model alone over a constant and a varying
    // output, the record of the function with estimates over it (as the trainers once
    // wrote it; it loads without them), the plain function over it, and the same two
    // records of the blackbox-based calculator and function.
    gp::CoGPCalculator alone;
    alone.fineOnlyModel = constantOutputCalculator();
    alone.fineOnlyOutputs = indices({0, 1});
    alone.save(f);
    vex::qx::ifile::save(f, std::string(m::signatures::GP_CoGPFunctionWithErrorPrediction_V1));
    alone.save(f);
    alone.save(f);
    std::unique_ptr<gp::CoGPFunction>(gp::CoGPFunction::create(std::make_shared<gp::CoGPCalculator>(alone)))->save(f);
    const gp::BlackboxBasedCoGPCalculator blackboxBased(alone);
    blackboxBased.save(f);
    vex::qx::ifile::save(f, std::string(m::signatures::GP_BlackboxBasedCoGPFunction_V1));
    blackboxBased.save(f);
  });
  s["co-kriging-difference-trend"] = written(kCoKriging, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    // Calculator, function: a pair whose difference model's trend enters the model (the
    // third layout), and the function with estimates over it.
    gp::CoGPCalculator c = coKrigingPair();
    c.differenceTrend = true;
    c.calculateDensePosteriorParameters(true, false);
    c.save(f);
    const auto shared = std::make_shared<gp::CoGPCalculator>(c);
    std::unique_ptr<gp::CoGPFunctionWithErrorPrediction>(gp::CoGPFunctionWithErrorPrediction::create(shared))->save(f);
  });
  s["sparse-co-kriging"] = written(kCoKriging, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    // Calculator, function, calculator: a pair whose difference model is sparse (under the
    // coarse trend), the function with estimates over it, and the blackbox-based record of
    // that pair (refused).
    gp::CoGPCalculator c = coKrigingPair();
    auto sparse = std::make_shared<gp::SparseGPCalculator>(*trainedCalculator());
    sparse->basePointsLogNoiseSigma = sparse->covarianceParameters.logNoiseStd;
    sparse->extraPoints = filled(2, 2);
    sparse->extraPoints(0, 0) = -1.0;
    sparse->extraTrainingValues = filled(1, 2);
    c.differenceModel = sparse;
    c.calculateDensePosteriorParameters(true, false);
    c.save(f);
    const auto shared = std::make_shared<gp::CoGPCalculator>(c);
    std::unique_ptr<gp::CoGPFunctionWithErrorPrediction>(gp::CoGPFunctionWithErrorPrediction::create(shared))->save(f);
    gp::BlackboxBasedCoGPCalculator(c).save(f);
  });
  s["blackbox-co-kriging"] = written(kCoKriging, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    // Calculator, function, calculator, function: the blackbox-based calculator with its
    // whitened outputs, the function with estimates over it, one of the fine-only model
    // alone, the function without estimates over it, and a calculator whose whitened
    // outputs do not fit its points (refused).
    gp::CoGPCalculator c = coKrigingPair();
    const auto b = std::make_shared<gp::BlackboxBasedCoGPCalculator>(c);
    b->computeWhitenedOutputs();
    b->save(f);
    std::unique_ptr<gp::BlackboxBasedCoGPFunction>(gp::BlackboxBasedCoGPFunction::create(b))->save(f);
    gp::CoGPCalculator alone;
    alone.fineOnlyModel = trainedCalculator();
    alone.fineOnlyOutputs = indices({0});
    const auto a = std::make_shared<gp::BlackboxBasedCoGPCalculator>(alone);
    a->save(f);
    std::unique_ptr<gp::BlackboxBasedCoGPFunctionNoAE>(gp::BlackboxBasedCoGPFunctionNoAE::create(a))->save(f);
    gp::BlackboxBasedCoGPCalculator odd(c);
    odd.coarseModelWhitenedOutputs = filled(1, 2);
    odd.save(f);
  });
  s["multi-fidelity"] = written(kMultiFidelity, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    // Calculator, function, calculator, function: three levels (the middle one with sparse
    // data) with a fine-only model, the function with estimates over it, the fine-only
    // model alone, the function without estimates over a copy without factors, and a
    // calculator whose fine-only index lies beyond its outputs (refused).
    const auto trained = trainedCalculator();
    gp::MFGPCalculator c;
    c.inputNormalizer = trained->inputNormalizer;
    for (int l = 0; l < 3; ++l) {
      gp::MFGPCalculator::LevelData level = multiFidelityLevel(*trained, l, 3 + l, l == 2);
      if (l == 1) {
        level.sparseData = std::make_shared<gp::MFGPCalculator::SparseModelData>();
        level.sparseData->samplePoints = filled(2, 2);
        level.sparseData->sampleValues = filled(1, 2);
        level.sparseData->sparseTag = -3.0;
      }
      c.levels.push_back(level);
    }
    c.alternativeModel = trainedCalculator();
    c.alternativeModel->initializeErrorPrediction();
    c.alternativeOutputIndexes = indices({0});
    c.useCoarseModelRegularization = true;
    c.calculatePosteriorParameters();
    c.save(f);
    const auto shared = std::make_shared<gp::MFGPCalculator>(c);
    std::unique_ptr<qv::k4core::model::SomeFunction>(gp::MFGPFunction::create(shared))->save(f);
    gp::MFGPCalculator alone;
    alone.inputNormalizer = trained->inputNormalizer;
    alone.alternativeModel = c.alternativeModel;
    alone.alternativeOutputIndexes = indices({0});
    alone.save(f);
    const std::shared_ptr<gp::MFGPCalculator> stripped(c.removeErrorPrediction());
    std::unique_ptr<qv::k4core::model::SomeFunction>(gp::MFGPFunction::create(stripped))->save(f);
    qv::k4core::beginObjectSave(f, qv::k4core::model::signatures::GP_MFGPCalculator_V1);
    const uint16_t flag = 0;
    vex::qx::ifile::raw_save<uint16_t>(f, 1, &flag);
    trained->inputNormalizer->save(f);
    la::saveIndexVector(f, indices({3}));
    trainedCalculator()->save(f);
    const uint32_t none = 0;
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &none);
  });
  s["multi-fidelity-constant-output"] = written(kMultiFidelity, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    // Calculator, function: the fine-only model alone over a constant and a varying output,
    // and the function over it (without estimates: the constant output has none).
    gp::MFGPCalculator alone;
    alone.inputNormalizer = trainedCalculator()->inputNormalizer;
    alone.alternativeModel = constantOutputCalculator();
    alone.alternativeOutputIndexes = indices({0, 1});
    alone.save(f);
    std::unique_ptr<qv::k4core::model::SomeFunction>(
        gp::MFGPFunction::create(std::make_shared<gp::MFGPCalculator>(alone)))
        ->save(f);
  });
  s["multi-fidelity-v2"] = written(kMultiFidelity, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    // The second form (a level with known noise variances stores its regularization of
    // unknown noise): two levels, the top one's variances known but one, the function with
    // estimates over it, and the same record with that regularization NaN (refused).
    gp::MFGPCalculator c = twoLevels(*trainedCalculator());
    gp::MFGPCalculator::LevelData& top = c.levels.back();
    top.outputNoiseVariance = la::Matrix(1, 3, 0.01);
    top.outputNoiseVariance(0, 1) = std::numeric_limits<double>::quiet_NaN();
    top.maxOutputNoiseVariance = la::Vector(1, 0.01);
    top.outputNoiseModel = std::make_shared<gp::LinearTrendFunction>(la::Matrix(2, 1, 0.0));  // 2 inputs, 1 output
    top.covarianceParameters.logUnknownNoiseStd = -2.0;
    c.calculatePosteriorParameters();
    c.save(f);
    const auto shared = std::make_shared<gp::MFGPCalculator>(c);
    std::unique_ptr<qv::k4core::model::SomeFunction>(gp::MFGPFunction::create(shared))->save(f);
    gp::MFGPCalculator odd(c);
    odd.levels.back().covarianceParameters.logUnknownNoiseStd = std::numeric_limits<double>::quiet_NaN();
    odd.save(f);
  });
  s["multi-fidelity-v3"] = written(kMultiFidelity, [](IFile* f) {
    namespace gp = qv::k4core::model::GP;
    // The third form (level trends): two levels, the top one with a linear trend, and the
    // function with estimates over it.
    gp::MFGPCalculator c = twoLevels(*trainedCalculator());
    gp::MFGPCalculator::LevelData& top = c.levels.back();
    top.trendFunction.reset(gp::LinearTrendFunction::create(
        c.inputNormalizer, gp::LinearTrendFunction::kConstantTerm | gp::LinearTrendFunction::kLinearTerms));
    top.trendCovarianceScale = 0.5;
    top.covarianceParameters.logTrendMagnitude = la::Vector(1, -0.5);
    c.calculatePosteriorParameters();
    c.save(f);
    const auto shared = std::make_shared<gp::MFGPCalculator>(c);
    std::unique_ptr<qv::k4core::model::SomeFunction>(gp::MFGPFunction::create(shared))->save(f);
  });
  s["mixtures"] = written(kMixtures, [](IFile* f) {
    namespace m = qv::k4core::model;
    namespace hda = qv::k4core::model::HDA2;
    using Moa = m::MixtureOfApproximators;
    using Impl = m::MixtureOfApproximatorsImpl;
    const auto constant = [](double value, double deviation, int64_t inputs = 2) {
      return std::shared_ptr<m::SomeFunction>(hda::ConstantFunction::create(
          inputs, la::Vector(1, value), hda::ConstantFunction::NotSmoothable, la::Vector(1, deviation), m::Sample()));
    };
    const auto cluster = [](std::shared_ptr<m::SomeFunction> model, double centre, double q1, double q2) {
      Impl::Cluster c;
      c.model = std::move(model);
      c.mean = la::Vector(2, centre);
      c.covarianceFactor = la::Matrix(2, 2, 0.0);
      c.covarianceFactor(0, 0) = 1.0;
      c.covarianceFactor(1, 0) = 0.5;
      c.covarianceFactor(1, 1) = 2.0;
      c.weightParameters[0] = q1;
      c.weightParameters[1] = q2;
      return c;
    };
    const std::shared_ptr<m::StdDataNormalizer> two(
        m::StdDataNormalizer::fromStatistics(filled(1, 2).row(0), la::Vector(2, 2.0)));
    const std::shared_ptr<m::StdDataNormalizer> three(
        m::StdDataNormalizer::fromStatistics(filled(1, 3).row(0), la::Vector(3, 2.0)));
    const Impl::Clusters pair = {cluster(constant(1.0, 0.5), 0.0, 0.1, 0.0),
                                 cluster(constant(2.0, 0.25), 1.0, 0.2, 0.0)};
    const Impl::Clusters sigmoids = {cluster(constant(1.0, 0.5), 0.0, 1.0, 4.0),
                                     cluster(constant(2.0, 0.25), 1.0, 0.5, 3.0)};
    Impl::Clusters wider = pair;
    for (Impl::Cluster& c : wider) {
      c.model = constant(c.weightParameters[0], 0.5, 3);
      c.mean = la::Vector(3, 0.5);
      c.covarianceFactor = la::Matrix(3, 3, 0.0);
      for (int64_t i = 0; i < 3; ++i) c.covarianceFactor(i, i) = 1.5;
    }
    const auto save = [f](Impl* model) { std::unique_ptr<Impl>(model)->save(f); };
    // The short forms of both weight kinds; the full form with a boosting low-fidelity
    // model in the test point and a disabled cluster; one with every cluster disabled.
    save(Impl::instantiate(Moa::Probability, nullptr, two, pair, {}, true, nullptr, nullptr, 0));
    save(Impl::instantiate(Moa::Sigmoid, nullptr, two, sigmoids, {}, true, nullptr, nullptr, 0));
    save(Impl::instantiate(Moa::Probability, nullptr, three, {wider[0]}, {wider[1]}, true, constant(0.5, 1.0), nullptr,
                           Moa::Boost | Moa::Forward));
    save(Impl::instantiate(Moa::Probability, nullptr, two, {}, pair, true, constant(0.5, 1.0), nullptr,
                           Moa::IgnoreClustering));
    // The two layouts that are read only: version 2 (low-fidelity and smoothed blocks) and
    // version 3 (with the activity vector), then a record of an unknown model type.
    for (const int version : {2, 3}) {
      qv::k4core::beginObjectSave(f, version == 2 ? m::signatures::MixtureOfApproximatorsImpl_V2
                                                  : m::signatures::MixtureOfApproximatorsImpl_V3);
      const uint32_t type = Moa::Probability, count = 2, usage = Moa::IgnoreClustering;
      vex::qx::ifile::raw_save<uint32_t>(f, 1, &type);
      two->save(f);
      vex::qx::ifile::raw_save<uint32_t>(f, 1, &count);
      for (const Impl::Cluster& c : pair) {
        c.model->save(f);
        la::saveVector(f, c.mean);
        la::saveTriMatrix(f, la::CblasLower, c.covarianceFactor);
        vex::qx::ifile::raw_save<double>(f, 1, &c.weightParameters[0]);
      }
      const uint16_t present = 2, absent = 0;
      vex::qx::ifile::raw_save<uint16_t>(f, 1, &present);
      vex::qx::ifile::raw_save<uint32_t>(f, 1, &usage);
      constant(0.5, 1.0)->save(f);
      vex::qx::ifile::raw_save<uint16_t>(f, 1, &absent);
      if (version == 3) {
        la::Vector activity(2, 1.0);
        activity[1] = -0.0;
        la::saveVector(f, activity);
      }
    }
    qv::k4core::beginObjectSave(f, m::signatures::MixtureOfApproximatorsImpl_V1);
    const uint32_t unknown = 2;
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &unknown);
  });
  s["constrained-designs"] = written(kConstrainedDesigns, [](IFile* f) {
    namespace m = qv::k4core::model;
    using Design = m::ConstrainedLinearDesign;
    const auto constant = [](std::vector<double> values) {
      la::Vector v(static_cast<int64_t>(values.size()));
      for (std::size_t i = 0; i < values.size(); ++i) v[static_cast<int64_t>(i)] = values[i];
      return std::shared_ptr<m::SomeFunction>(m::HDA2::ConstantFunction::create(
          2, v, m::HDA2::ConstantFunction::NotSmoothable, la::Vector(v.size, 0.5), m::Sample()));
    };
    const auto save = [f](m::SomeFunction* model) { std::unique_ptr<m::SomeFunction>(model)->save(f); };
    // Three outputs over two explanatory values with one coupling constraint and bounds; a
    // plain affine map; grouped constraints that the design reorders.
    la::Matrix outputs(3, 3, 0.0), clip(2, 2, 0.0), left(1, 2, 1.0), update(1, 2, 0.5);
    outputs(0, 0) = outputs(1, 1) = outputs(2, 0) = outputs(2, 1) = 1.0;
    outputs(2, 2) = 0.5;
    clip(0, 0) = clip(0, 1) = -4.0;
    clip(1, 0) = clip(1, 1) = 4.0;
    save(Design::create(constant({0.25, 0.5}), outputs, clip, left, la::Vector(1, 1.0), update, la::Vector(1, 0.0)));
    la::Matrix affine(1, 3, 2.0);
    save(Design::create(constant({1.0, -1.0}), affine, la::Matrix(), la::Matrix(), la::Vector(), la::Matrix(),
                        la::Vector()));
    la::Matrix left3(3, 3, 0.0), update3(3, 3, 0.0);
    left3(0, 0) = left3(0, 1) = left3(1, 0) = left3(1, 2) = left3(2, 2) = 1.0;
    update3(0, 0) = update3(0, 1) = update3(1, 0) = update3(1, 2) = update3(2, 2) = 1.0;
    save(Design::create(constant({1.0, 2.0, 3.0}), la::Matrix(), la::Matrix(), left3, la::Vector(3, 1.0), update3,
                        la::Vector(3, 0.0)));
    // A record whose bounds are 3 rows deep is refused.
    qv::k4core::beginObjectSave(f, m::signatures::ConstrainedLinearDesign_V1);
    la::SparseMatrix identity(1, 1, la::SparseMatrix::CompressedRows);
    identity.init(la::Matrix(1, 1, 1.0));
    la::saveSparseMatrix(f, identity);
    la::saveVector(f, la::Vector(1, 0.0));
    la::saveMatrix(f, la::Matrix(3, 1, 0.0));
    for (int k = 0; k < 2; ++k) la::saveSparseMatrix(f, la::SparseMatrix());
    for (int k = 0; k < 2; ++k) la::saveVector(f, la::Vector());
    constant({1.0})->save(f);
  });
  s["tree-ensembles"] = written(kTreeEnsembles, [](IFile* f) {
    namespace gb = qv::k4core::model::GBRT;
    namespace m = qv::k4core::model;
    const auto put = [f](uint8_t kind) { checkedWrite<uint8_t>(f, kind); };
    gb::RegressionTreeNodeEx nodes[3] = {};
    nodes[0].value = 0.5f;
    nodes[0].variable = 3;  // variable 1, NaN to the left
    nodes[0].rightLeapDistance = 2;
    nodes[0].cover = 4;
    nodes[1].value = 1;
    nodes[1].cover = 3;
    nodes[2].value = 5;
    nodes[2].cover = 1;
    const auto stump = gb::RegressionTree::initializeMasks(nodes, nodes + 3);
    const std::shared_ptr<gb::BoostedRegression> forest(gb::BoostedRegression::create({stump, stump}));
    // A tree, a forest, a softmax of the older layout, a classifier over categorical
    // inputs with its sample, stages and labels, and last a model whose trees test a
    // feature it does not have (refused).
    put(0);
    stump->save(f);
    put(1);
    forest->save(f);
    put(2);
    qv::k4core::beginObjectSave(f, m::signatures::GBRT_RegressionOutputSoftmaxMultiClass_V1);
    const double score = 0.25;
    const int32_t flag = 1, classes = 2;
    vex::qx::ifile::raw_save<double>(f, 1, &score);
    vex::qx::ifile::raw_save<int32_t>(f, 1, &flag);
    vex::qx::ifile::raw_save<int32_t>(f, 1, &classes);
    put(3);
    m::Sample sample;
    sample.inputs = filled(3, 2);
    sample.outputs = filled(3, 1);
    sample.supplementary.weights = filled(1, 3).row(0);
    gb::CategoricalLevels levels;
    levels[0] = filled(1, 3).row(0);
    const std::unique_ptr<m::SomeFunction> model(gb::XGBoostFunction::create(
        2, gb::RegressionOutputTransformer::createLogInverse(0.1, 0), {forest}, {{"objective", "binary:logistic"}},
        sample, {{3, 2}}, levels, {{0, {"no", "yes"}}}));
    model->save(f);
    put(3);
    qv::k4core::beginObjectSave(f, m::signatures::GBRT_XGBoostFunction_V3);
    const int32_t one = 1;
    vex::qx::ifile::raw_save<int32_t>(f, 1, &one);
    const uint32_t count = 1, none = 0;
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &count);
    forest->save(f);
    gb::RegressionOutputTransformer::save(f, nullptr);
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &none);
    la::saveMatrixAsFloats(f, la::Matrix());
    la::saveMatrixAsFloats(f, la::Matrix());
    la::saveMatrixAsFloats(f, la::Matrix(0, 1));
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &none);
  });
  s["tensor-models"] = written(kTensorModels, [](IFile* f) {
    namespace m = qv::k4core::model;
    namespace ta = qv::k4core::model::TA;
    const auto put = [f](uint8_t kind) { checkedWrite<uint8_t>(f, kind); };
    // A mean factor, a spline factor, a Gaussian-process factor, a linear factor, a
    // piecewise-linear factor, an HDA factor, a sparse Gaussian-process factor, a
    // piecewise-linear factor over a triangulation, a model of the first two
    // with a categorical input, an incomplete model of two spline axes with two holes, and
    // last
    // a model whose spline axis names an input it does not have (refused).
    const std::shared_ptr<ta::TensorFactor> mean(ta::MeanTensorFactor::create(1));
    const std::shared_ptr<ta::TensorFactor> spline = ta::testing::splineFactor(0.0, 1.0, 9);
    put(0);
    mean->save(f);
    put(0);
    spline->save(f);
    put(0);
    ta::testing::gpFactor(0.0, 1.0, 4)->save(f);
    put(0);
    ta::testing::lrFactor(0.0, 1.0, 3)->save(f);
    put(0);
    ta::PLATensorFactor1D(2, 1, filled(1, 3).row(0)).save(f);
    put(0);
    ta::testing::hdaFactor(0.0, 1.0, 4)->save(f);
    put(0);
    ta::testing::sgpFactor(0.0, 1.0, 5, 3, true)->save(f);
    put(0);
    ta::testing::plaSquareFactor(3, indices({0, 2}), true)->save(f);
    std::vector<la::FNDArray> values;
    for (int b = 0; b < 2; ++b) values.emplace_back(indices({9, 2}), false, filled(9, 2));
    ta::TensorApproximator::DiscreteGroup group{indices({1}), filled(2, 1)};
    const std::unique_ptr<ta::TensorApproximator> model(ta::TensorApproximator::assemble(
        3, 1, {indices({0}), indices({2})}, values, {{spline}, {mean}}, false, false, {group}, la::Matrix()));
    put(1);
    model->save(f);
    const std::unique_ptr<ta::TensorApproximator> splines(ta::TensorApproximator::assemble(
        2, 1, {indices({0}), indices({1})}, {la::FNDArray(indices({9, 9}), false, filled(9, 9))}, {{spline}, {spline}},
        false, false, {}, la::Matrix()));
    ta::IncompleteTensorApproximator incomplete(*splines);
    incomplete.setHolesAndWeights(ta::IncompleteTensorApproximator::HolesList, indices({3, 40}), la::IndexVector(),
                                  la::Vector());
    incomplete.calculateCoefficients();
    put(1);
    incomplete.save(f);
    // The same model without its categorical input, its input count then patched to 1.
    const std::unique_ptr<ta::TensorApproximator> plain(ta::TensorApproximator::assemble(
        2, 1, {indices({0}), indices({1})}, {values[0]}, {{spline}, {mean}}, false, false, {}, la::Matrix()));
    Bytes record;
    {
      vex::qx::PortableComPtr<IFile> out;
      out.attach(qv::toolbox::ByteVectorWriter::create(record));
      plain->save(out.get());
    }
    const std::size_t at = 4 + std::string(m::signatures::TA_TensorApproximator_V4).size() + 2;
    record[at] = 1;
    const uint16_t crc = vex::qx::ifile::updateCrc16(&record[at], 4, 0xFFFF);
    record[at + 4] = static_cast<uint8_t>(crc);
    record[at + 5] = static_cast<uint8_t>(crc >> 8);
    put(1);
    f->write(record.data(), 1, static_cast<int32_t>(record.size()));
  });
  s["tensored-gaussian-processes"] = written(kTensoredGaussianProcesses, [](IFile* f) {
    namespace m = qv::k4core::model;
    namespace gp = qv::k4core::model::GP;
    const auto put = [f](uint8_t kind) { checkedWrite<uint8_t>(f, kind); };
    // A selector, parameters, a calculator, a function of one categorical and one
    // continuous input, and last a calculator whose factor names an input it does not
    // have (refused).
    la::Matrix levels(2, 1);
    levels(0, 0) = 0;
    levels(1, 0) = 1;
    std::shared_ptr<m::TA::DiscreteClassSelector> selector(
        m::TA::DiscreteClassSelector::create({indices({0})}, {levels}));
    put(2);
    selector->save(f);
    gp::TensoredGPCalculator::ModelParameters p;
    p.covarianceVariance = la::Vector(1, 0.0);
    p.covarianceMagnitude = la::Vector(1, 0.0);
    p.regularization = la::Vector(1, -1.0);
    p.lowerCovarianceVariance = la::Vector(1, 0.01);
    p.upperCovarianceVariance = la::Vector(1, 100.0);
    put(1);
    p.save(f);
    std::shared_ptr<gp::TensoredGPCalculator> c(
        gp::TensoredGPCalculator::create({indices({0})}, {filled(3, 1)}, filled(1, 3), 2.0));
    c->setModelParameters(p, false);
    put(0);
    c->save(f);
    la::Vector mean(2, 0.5), deviation(2, 1.0);
    deviation[0] = 0.0;
    std::shared_ptr<m::StdDataNormalizer> input(m::StdDataNormalizer::fromStatistics(mean, deviation));
    std::shared_ptr<m::StdDataNormalizer> output(
        m::StdDataNormalizer::fromStatistics(la::Vector(1, 1.0), la::Vector(1, 2.0)));
    const std::unique_ptr<objects::SomeFunction> function(
        gp::TensoredGPFunction::create(selector, {c, c}, input, {output, output}, 0));
    put(3);
    function->save(f);
    Bytes record;
    {
      vex::qx::PortableComPtr<IFile> out;
      out.attach(qv::toolbox::ByteVectorWriter::create(record));
      std::unique_ptr<gp::TensoredGPCalculator>(
          gp::TensoredGPCalculator::create({indices({0})}, {filled(3, 1)}, filled(1, 3), 2.0))
          ->save(out.get());
    }
    // The factor's single input index 0 becomes 1.
    const std::size_t at = 4 + std::string(m::signatures::GP_TensoredGPCalculator_V1).size() + 2 + 6 + 10;
    record[at] = 1;
    const uint16_t crc = vex::qx::ifile::updateCrc16(&record[at], 4, 0xFFFF);
    record[at + 4] = static_cast<uint8_t>(crc);
    record[at + 5] = static_cast<uint8_t>(crc >> 8);
    put(0);
    f->write(record.data(), 1, static_cast<int32_t>(record.size()));
  });
  // Records whose bytes back their counts but not the work their loads would derive
  // (refused), each after a modest one of its kind where the reader allows (loaded).
  namespace work = qv::k4core::qx::storage::testing;
  const auto raw = [](IFile* f, const Bytes& b) { f->write(b.data(), 1, static_cast<int32_t>(b.size())); };
  s["multi-fidelity-levels"] = written(kMultiFidelity, [&](IFile* f) { raw(f, work::multiFidelityLevels(120)); });
  s["tensored-gaussian-process-factors"] = written(kTensoredGaussianProcesses, [&](IFile* f) {
    for (const int64_t n : {40, 2100}) {
      checkedWrite<uint8_t>(f, uint8_t(0));
      raw(f, work::tensoredFactor(n));
    }
  });
  s["constant-function-columns"] = written(kOutputModels, [&](IFile* f) {
    raw(f, work::constantColumns(10, 20));
    raw(f, work::constantColumns(2048, 2100));
  });
  s["unrecoverable-simplices"] = written(kTriangulations, [&](IFile* f) { raw(f, work::unrecoverableSimplices(40)); });
  s["overlapping-simplices"] = written(kTriangulations, [&](IFile* f) { raw(f, work::overlappingSimplices(40)); });
  s["tensor-model-axes"] = written(kTensorModels, [&](IFile* f) {
    for (const Bytes& b : {work::gaussianProcessAxis(30), work::gaussianProcessAxis(2100)}) {
      checkedWrite<uint8_t>(f, uint8_t(1));
      raw(f, b);
    }
  });
  // Tree ensembles: a forest of short chains and one of chains of 12 levels, whose
  // complete layouts their nodes do not justify (loaded); a classifier with its labels and
  // one whose labels belong to an output it does not have (refused).
  s["chain-trees"] = written(kTreeEnsembles, [&](IFile* f) {
    for (const uint32_t depth : {6u, 12u}) {
      checkedWrite<uint8_t>(f, uint8_t(1));
      raw(f, work::chainTrees(40, depth));
    }
  });
  s["tree-ensemble-labels"] = written(kTreeEnsembles, [&](IFile* f) {
    for (const uint32_t output : {0u, 100000u}) {
      checkedWrite<uint8_t>(f, uint8_t(3));
      raw(f, work::labelledClassifier(output));
    }
  });
  s["tensor-model-inputs"] = written(kTensorModels, [&](IFile* f) {
    for (const Bytes& b : {work::tensorModelInputs(2), work::tensorModelInputs(1u << 30)}) {
      checkedWrite<uint8_t>(f, uint8_t(1));
      raw(f, b);
    }
  });
  s["incomplete-tensor-iterations"] = written(kTensorModels, [&](IFile* f) {
    for (const Bytes& b : {work::incompleteIterations(500), work::incompleteIterations(1000000)}) {
      checkedWrite<uint8_t>(f, uint8_t(1));
      raw(f, b);
    }
  });
  // The same records on a stream that cannot tell what remains.
  for (const char* name : {"chunks",
                           "tree-ensembles",
                           "tree-ensemble-labels",
                           "fields",
                           "matrix",
                           "sparse",
                           "objects",
                           "limits",
                           "smart",
                           "covariances",
                           "blackbox-models",
                           "output-models",
                           "output-transformations",
                           "gaussian-processes",
                           "gaussian-process-versions",
                           "input-models",
                           "input-layers",
                           "validation-results",
                           "approx-model",
                           "approx-model-older",
                           "hda-collections",
                           "hda-models",
                           "constant-functions",
                           "co-kriging",
                           "blackbox-co-kriging",
                           "sparse-co-kriging",
                           "co-kriging-difference-trend",
                           "co-kriging-constant-output",
                           "multi-fidelity",
                           "multi-fidelity-v2",
                           "multi-fidelity-constant-output",
                           "mixtures",
                           "df-model",
                           "df-model-every-section",
                           "constrained-designs"}) {
    Bytes b = s[name];
    b[0] |= kUntold;
    s[std::string("untold-") + name] = b;
  }
  return s;
}

Bytes fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ANVIL_WRITE_FUZZ_SEEDS=1 rewrites the kept seeds from the writers.
TEST(StorageReadersCorpus, SeedsAreWhatTheWritersProduce) {
  const std::filesystem::path dir(ANVIL_FUZZ_CORPUS);
  const bool rewrite = std::getenv("ANVIL_WRITE_FUZZ_SEEDS") != nullptr;
  for (const auto& [name, bytes] : seeds()) {
    const std::filesystem::path p = dir / name;
    if (rewrite) {
      std::filesystem::create_directories(dir);
      std::ofstream(p, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(bytes, fileBytes(p)) << p;
  }
}

TEST(StorageReadersCorpus, TheLogSeedHoldsReadableText) {
  const Bytes bytes = seeds()["log"];
  std::vector<uint8_t> stored(bytes.begin() + 1, bytes.end());
  vex::qx::PortableComPtr<IFile> f;
  f.attach(qv::toolbox::ByteVectorReader::create(stored));
  qv::k4core::qx::IntermediateLogStorage log;
  log.load(f.get());
  EXPECT_EQ("[w] packed\n    pending\n    second line\n", log.text());
}

// Every seed reaches the records it was written for: a seed whose record a loader refuses
// early (a field written in a form its loader does not read) would leave the later
// loaders unfuzzed. The counts are the seeds' top-level records, less the last where a
// seed ends in a record written to be refused.
TEST(StorageReadersCorpus, EverySeedLoadsTheRecordsItHolds) {
  const std::map<std::string, std::size_t> loads = {
      {"chunks", 13},  // 5 chunks, 6 fields, a log, a triangle
      {"fields", 6},   // one of each kind
      {"log", 1},
      {"matrix", 2},
      {"vector", 2},
      {"index-vector", 2},
      {"index-matrix", 2},
      {"upper-triangle", 4},  // both triangles, square and not
      {"lower-triangle", 4},
      {"upper-sparse-triangle", 2},  // sparse body, dense body
      {"lower-sparse-triangle", 2},
      {"sparse", 2},
      {"objects", 3},                     // nested part, function, part
      {"limits", 4},                      // box, limited function, ellipsoid, limited function
      {"smart", 7},                       // six records and an empty vector
      {"covariances", 5},                 // ARD, Mahalanobis in both forms, periodic, additive
      {"blackbox-models", 4},             // the componentwise error predictor is refused
      {"output-models", 5},               // the clipped function of wrong bounds is refused
      {"output-transformations", 2},      // the wrapper of mismatched kinds is refused
      {"gaussian-processes", 4},          // the record missing a weight is refused
      {"gaussian-process-versions", 13},  // versions 1 to 7 and six functions
      {"sparse-gaussian-processes", 8},   // versions 4, 1, 2, 3 with functions; the misfit is refused
      {"input-models", 6},                // the misfit projection is refused
      {"input-layers", 4},                // the encoding of an unknown kind is refused
      {"normalizers", 4},                 // the legacy applicator is refused
      {"legacy-normalizers", 0},          // refused
      {"validation-results", 3},          // the record of an unknown kind code is refused
      {"approx-model", 1},
      {"approx-model-memory", 1},
      {"approx-model-older", 1},
      {"qxmodel-memory", 1},
      {"hda-collections", 7},          // four sigmoid layouts, kernels, linear functions, a design matrix
      {"hda-models", 5},               // the layer whose weights do not fit its regressors is refused
      {"hda-smoothing-triangles", 1},  // the layer of a 6 x 2 penalized covariance is refused
      {"punctured-balls-trees", 1},    // the tree of no node is refused
      {"hda-smoothing-older-empty-curvature", 1},
      {"constant-functions", 5},  // the record of an unknown smoothing mode is refused
      {"tension-splines", 2},     // the one-input record on another input is refused
      {"smoothed-tension-splines", 2},
      {"tension-spline-concatenations", 3},
      {"spline-accuracy-estimates", 8},
      {"smoothed-spline-estimates-refit", 1},
      {"triangulations", 3},               // the record of a neighbour out of range is refused
      {"bspline-regressors", 4},           // the record of repeated knots is refused
      {"bspline-functions", 2},            // the calculator whose coefficients do not fit is refused
      {"pla-models", 3},                   // the one-input record of unordered knots is refused
      {"tensor-models", 10},               // the model of an input out of range is refused
      {"tensored-gaussian-processes", 4},  // the calculator of an input out of range is refused
      {"tree-ensembles", 4},               // the model testing a feature it lacks is refused
      {"co-kriging", 5},                   // the function over a record of neither model is refused
      {"blackbox-co-kriging", 4},          // the record whose whitened outputs do not fit is refused
      {"sparse-co-kriging", 2},            // the blackbox-based record of a sparse pair is refused
      {"co-kriging-difference-trend", 2},
      {"co-kriging-constant-output", 6},
      {"multi-fidelity-constant-output", 2},
      {"multi-fidelity", 4},     // the record of a fine-only index beyond the outputs is refused
      {"multi-fidelity-v2", 2},  // the record of a NaN regularization of unknown noise is refused
      {"multi-fidelity-v3", 2},
      {"mixtures", 6},  // the record of an unknown model type is refused
      {"df-model", 1},
      {"df-model-unknown-technique", 0},  // refused: the technique code 42
      {"df-model-misfit-inputs", 0},      // refused: sub-models of another input count
      {"df-model-one-of-two", 0},         // refused: a difference technique with one sub-model
      {"df-model-every-section", 1},
      {"df-model-constant-output", 1},
      {"gaussian-process-constant-output", 2},
      {"gaussian-process-reduced-precision", 2},  // the record of an unknown mark is refused
      {"constant-function-constant-outputs", 1},
      {"dr-model", 1},
      {"dr-fe-model", 1},
      {"constrained-designs", 3},  // the record of 3-row bounds is refused
      // Records asking for more work than their bytes justify are refused.
      {"multi-fidelity-levels", 0},
      {"tensored-gaussian-process-factors", 1},
      {"constant-function-columns", 1},
      {"unrecoverable-simplices", 1},
      {"overlapping-simplices", 1},
      {"tensor-model-axes", 1},
      {"incomplete-tensor-iterations", 1},
      {"tensor-model-inputs", 1},
      {"chain-trees", 2},
      {"tree-ensemble-labels", 1},  // the classifier labelling an output it lacks is refused
      // The record missing a noise weight is refused.
      {"heteroscedastic-gaussian-processes", 6},
  };
  for (const auto& [name, bytes] : seeds()) {
    const std::string told = name.rfind("untold-", 0) == 0 ? name.substr(7) : name;
    ASSERT_EQ(loads.count(told), 1u) << name;
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    EXPECT_EQ(recordsRead, loads.at(told)) << name;
  }
}

// The repair of the checksums leaves every seed as its writer made it, and brings a
// changed value past the checks to its reader: a label of the stored classifier (a text)
// and a character of a stored model's information text (a text in a chunk).
TEST(StorageReadersCorpus, RepairedChecksumsLetChangedValuesReachTheReaders) {
  for (const auto& [name, bytes] : seeds()) {
    Bytes repaired = bytes;
    repairChecksums(repaired.data(), repaired.size(), bytes.data(), bytes.size());
    const auto differ = std::mismatch(bytes.begin(), bytes.end(), repaired.begin());
    EXPECT_EQ(differ.first, bytes.end()) << name << ": repaired at byte " << (differ.first - bytes.begin());
  }
  struct Case {
    const char* seed;
    Bytes from, to;  // the first occurrence of from becomes to
    std::size_t loads;
  };
  const auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
  const Case cases[] = {
      {"tree-ensembles", text("yes"), text("yup"), 4},
      {"untold-tree-ensembles", text("yes"), text("yup"), 4},
      {"approx-model", text("[1, 2]"), text("[1, 3]"), 1},
      {"untold-approx-model", text("[1, 2]"), text("[1, 3]"), 1},
  };
  for (const Case& c : cases) {
    Bytes changed = seeds()[c.seed];
    const auto at = std::search(changed.begin(), changed.end(), c.from.begin(), c.from.end());
    ASSERT_NE(at, changed.end()) << c.seed;
    std::copy(c.to.begin(), c.to.end(), at);
    LLVMFuzzerTestOneInput(changed.data(), changed.size());
    EXPECT_LT(recordsRead, c.loads) << c.seed << ": the checks stop the change";
    const Bytes seed = seeds()[c.seed];
    repairChecksums(changed.data(), changed.size(), seed.data(), seed.size());
    LLVMFuzzerTestOneInput(changed.data(), changed.size());
    EXPECT_EQ(recordsRead, c.loads) << c.seed;
    EXPECT_NE(changed, seed) << c.seed;
  }
}

// The repair runs in a child process, and whatever ends the child keeps what it did: the
// bytes it changed come back with their chunks sealed again, so that the input they make
// is the one the failure met. Here the repair changes a character of a stored model's
// information text (in a chunk) and then ends in each of the ways a loader can fail;
// each failure leaves the next request to a new child.
TEST(StorageReadersCorpus, ARepairThatDiesKeepsTheBytesItSet) {
  const Bytes seed = seeds()["approx-model"];
  const Bytes from = {'[', '1', ',', ' ', '2', ']'};
  const std::size_t at =
      static_cast<std::size_t>(std::search(seed.begin(), seed.end(), from.begin(), from.end()) - seed.begin());
  ASSERT_LT(at, seed.size());
  struct Case {
    const char* name;
    std::function<void()> end;
    bool finished;
  };
  const Case cases[] = {
      {"returns", [] {}, true},
      {"aborts", [] { std::abort(); }, false},
      {"exits with an error", [] { ::_exit(3); }, false},
      {"hangs", [] { ::pause(); }, false},
  };
  for (const Case& c : cases) {
    RepairProcess repairs(
        [&](uint8_t* b, std::size_t, const uint8_t* original, std::size_t) {
          b[at + 4] = original[at + 4] + 1;
          c.end();
        },
        0.5);
    for (const uint8_t digit : {'3', '4'}) {
      Bytes bytes = seed, original = seed;
      original[at + 4] = static_cast<uint8_t>(digit - 1);
      EXPECT_EQ(c.finished, repairs.run(bytes.data(), bytes.size(), original.data(), original.size())) << c.name;
      EXPECT_EQ(digit, bytes[at + 4]) << c.name;
      if (c.finished) continue;
      // Sealed again: the changed text gets past the chunk checks to its reader.
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      EXPECT_EQ(1u, recordsRead) << c.name;
    }
  }
}

// A process that repaired inputs (a fuzz job) takes the children's directory with it when
// it exits. The job is this test program run afresh (a fork would inherit the directory
// of this process), told by the environment to repair once and write the directory's
// path to the descriptor it names.
TEST(StorageReadersCorpus, AJobLeavesNoScratchDirectory) {
  if (const char* out = std::getenv("ANVIL_TEST_REPAIR_JOB")) {
    static RepairProcess repairs([](uint8_t* b, std::size_t, const uint8_t*, std::size_t) { b[0] ^= 1; }, 5.0);
    uint8_t bytes[4] = {1, 2, 3, 4};
    const bool finished = repairs.run(bytes, sizeof bytes, bytes, sizeof bytes);
    const std::string path = finished ? repairs.scratch() : std::string();
    const int fd = std::atoi(out);
    const bool written = ::write(fd, path.c_str(), path.size()) == static_cast<ssize_t>(path.size());
    ::close(fd);
    std::exit(written ? 0 : 1);
  }
  int ends[2];
  ASSERT_EQ(0, ::pipe(ends));
  std::fflush(nullptr);
  const pid_t job = ::fork();
  ASSERT_GE(job, 0);
  if (job == 0) {
    ::close(ends[0]);
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, 1);
    ::setenv("ANVIL_TEST_REPAIR_JOB", std::to_string(ends[1]).c_str(), 1);
    ::execl("/proc/self/exe", "repair-job", "--gtest_filter=StorageReadersCorpus.AJobLeavesNoScratchDirectory",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ends[1]);
  std::string path;
  char buffer[256];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) path.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  int status = 0;
  ASSERT_EQ(job, ::waitpid(job, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(0u, path.rfind("/tmp/anvil-repair-", 0)) << path;
  EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

TEST(StorageReadersCorpus, TheApproxModelSeedsLoadWhole) {
  for (const char* name : {"approx-model", "approx-model-memory", "approx-model-older"}) {
    const Bytes bytes = seeds()[name];
    QXApproxModelImpl model;
    model.load(bytes.data() + 2, bytes.size() - 2, 0);
    EXPECT_TRUE(model.function) << name;
    EXPECT_FALSE(model.info.empty()) << name;
    EXPECT_EQ(std::string(name) == "approx-model-older" ? 0u : 1u, model.trainingDomains.size()) << name;
    EXPECT_EQ(5u, model.validationResults.at(InternalValidation)->size()) << name;  // R^2 completed
  }
}

// The seeds, and the inputs the fuzzer once stopped on, kept as they were found (crashes,
// standard exceptions, allocations and refits beyond their bytes).
TEST(StorageReadersCorpus, EverySeedEndsInAResultOrALibraryError) {
  std::vector<std::filesystem::path> files;
  for (const char* dir : {ANVIL_FUZZ_CORPUS, ANVIL_FUZZ_FINDINGS}) {
    const std::size_t before = files.size();
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
    ASSERT_LT(before, files.size()) << dir;
  }
  for (const auto& p : files) {
    const Bytes bytes = fileBytes(p);
    EXPECT_NO_THROW(LLVMFuzzerTestOneInput(bytes.data(), bytes.size())) << p;
  }
}

}  // namespace

#endif
