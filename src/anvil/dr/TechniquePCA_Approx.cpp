/*
 * Builds a principal component transform from a sample, either to a target error or to a number of
 * components, and returns it in a model that carries a JSON description of the build. The sample
 * overload of train runs the whole sequence: it checks the options, builds the transform inside
 * the model, measures the restore error and notes whether the watcher stopped the work. Only then
 * can modelInfo run, because it reads sizes, dispersions and eigenvalues from the finished
 * transform. The overloads taking a second matrix or a blackbox throw NotImplementedException.
 */
#include "anvil/QXApprox.h"
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/dr/ModelInfoDocument.h"
#include "anvil/dr/Technique.h"
#include "anvil/dr/model/ModelPCA_Approx.h"
#include "anvil/dr/options/Options.h"
#include "anvil/qx/BuildInfo.h"
#include "anvil/qx/callback/StopReport.h"
#include "tarn/pca/BasicPca.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <rapidjson/document.h>

#include <memory>

namespace qv {
namespace k4core {
namespace qxdr {

namespace ex = qv::toolbox::exception;
using rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;

namespace {

// The name is copied into the allocator, so a temporary string may supply it. The value is moved
// in, which is why callers pass finished objects with std::move.
void add(Value& object, const char* name, Value value, Allocator& a) { object.AddMember(Value(name, a), value, a); }

Value textValue(const std::string& text, Allocator& a) { return Value(text.c_str(), a); }

// The options the transform reads, each with its value from the map or its default.
Value techniqueParameters(const toolbox::options::OptionsMap& options, bool errorBased, double error,
                          uint64_t dimension, Allocator& a) {
  namespace o = option;
  Value p(rapidjson::kObjectType);
  // Only a validated result of On counts as normalized; it also decides the units reported for the
  // target error below.
  const bool normalized =
      o::Normalize.readAndValidate(o::Normalize.readValue(options)) == toolbox::options::OptionAutoBool::On;
  add(p, o::Normalize.name().c_str(), Value(normalized), a);
  add(p, o::Technique.name().c_str(),
      textValue(o::Technique.getEnumeratorName(o::Technique.readAndValidate(options)), a), a);
  add(p, o::Accelerator.name().c_str(), Value(o::Accelerator.readAndValidate(options)), a);
  add(p, o::UseProjection.name().c_str(), Value(o::UseProjection.readAndValidate(options)), a);
  add(p, o::MinImprove.name().c_str(), Value(o::MinImprove.readAndValidate(options)), a);
  // Exactly one of the two targets is written, the one that steered the build.
  if (errorBased) {
    // With normalization the threshold is met by the reconstruction of the standardized
    // sample (each varying column centred and divided by its standard deviation).
    add(p, "Error", Value(error), a);
    add(p, "Error units", Value(normalized ? "standardized" : "data", a), a);
  } else
    add(p, "CompressedSize", Value(static_cast<uint64_t>(dimension)), a);
  return p;
}

// Two pairs are easy to swap: targetError is the error asked for and error the one reached, while
// dimension is the size asked for and the transform holds the size obtained.
std::string modelInfo(const ModelPCA_Approx& model, bool errorBased, double targetError, uint64_t dimension,
                      uint64_t sampleSize, double error, const toolbox::options::OptionsMap& options, bool stopped) {
  rapidjson::Document document(rapidjson::kObjectType);
  // Every value below takes its memory from this document, so the document must outlive them all.
  Allocator& a = document.GetAllocator();
  Value parameters = techniqueParameters(options, errorBased, targetError, dimension, a);
  const DR::CBasicTrf& trf = model.transform();
  Value root(rapidjson::kObjectType);
  Value builder(rapidjson::kObjectType);
  add(builder, "Id", textValue(qx::buildStamp(), a), a);
  // The time is taken while the description is assembled, after the build, not when training
  // began.
  add(builder, "Timestamp", textValue(qxapprox::localTimestamp(), a), a);
  add(builder, "Sample size", Value(sampleSize), a);
  add(builder, "Technique", Value(errorBased ? "ErrorBased" : "DimensionBased", a), a);
  add(builder, "Technique parameters", std::move(parameters), a);
  add(root, "Builder", std::move(builder), a);
  Value structure(rapidjson::kObjectType);
  add(structure, "Linear part dimension", Value(trf.compressedSize()), a);
  add(structure, "Non-linear part dimension", Value(static_cast<uint64_t>(trf.models().size())), a);
  uint64_t constant = 0;
  // Only a dispersion of exactly 0 counts as constant: dispersions of 1.2, 0 and 0.5 give one
  // constant column.
  for (int64_t j = 0; j < trf.dispersion().size; ++j)
    if (trf.dispersion()[j] == 0) ++constant;
  add(structure, "Constant columns", Value(constant), a);
  Value modelValue(rapidjson::kObjectType);
  add(modelValue, "Original size", Value(static_cast<uint64_t>(trf.inputSize())), a);
  add(modelValue, "Compressed size", Value(static_cast<uint64_t>(trf.compressedSize())), a);
  // A dimension-based build gives fewer components than requested when the sample varies
  // in fewer independent directions; the information says so beside the size.
  if (!errorBased && static_cast<uint64_t>(trf.compressedSize()) < dimension) {
    // A request for 5 components on a sample with 3 independent directions reports a compressed
    // size of 3, a requested size of 5 and the note.
    add(modelValue, "Requested compressed size", Value(dimension), a);
    add(modelValue, "Note",
        textValue((qv::toolbox::text::classicFormat(
                       "The sample varies in %1% independent directions only: %1% components instead of "
                       "the %2% requested.") %
                   trf.compressedSize() % dimension)
                      .str(),
                  a),
        a);
  }
  // Moving leaves the source null, so an object must have all its members before it is attached to
  // its parent.
  add(modelValue, "Structure", std::move(structure), a);
  add(root, "Model", std::move(modelValue), a);
  Value accuracy(rapidjson::kObjectType);
  // The model's error: RMS over every entry of the sample, in the data's units.
  add(accuracy, "Compression/decompression error (L2-norm)", Value(error), a);
  // These units are fixed, whereas a target error may be in standardized units; with normalization
  // on, the two numbers can't be compared directly.
  add(accuracy, "Error units", Value("data", a), a);
  add(root, "Training Set Accuracy", std::move(accuracy), a);
  // Without a basis the array stays empty, but its key is still written.
  Value eigenvalues(rapidjson::kArrayType);
  if (trf.basis())
    for (int64_t i = 0; i < trf.basis()->eigenvalues.size; ++i) eigenvalues.PushBack(trf.basis()->eigenvalues[i], a);
  add(root, "Training Set Eigenvalues", std::move(eigenvalues), a);
  return finishModelInfo(document, root, options, stopped);
}

}  // namespace

IModel* TechniquePCA_Approx::train(const linalg::Matrix&, const linalg::Matrix&, TrainInfo&) {
  QV_THROW(ex::NotImplementedException());
}

IModel* TechniquePCA_Approx::train(uint64_t, qx::Blackbox&, TrainInfo&) { QV_THROW(ex::NotImplementedException()); }

IModel* TechniquePCA_Approx::train(const linalg::Matrix& sample, TrainInfo& info) {
  // Until release the pointer owns the model, so an exception from the build or the reports frees
  // it.
  std::unique_ptr<ModelPCA_Approx> model(new ModelPCA_Approx());
  // A reference into the model: the build fills the model in place and nothing is copied
  // afterwards.
  DR::CBasicTrf& trf = model->transform();
  trf.SetLogger(logger_);
  trf.SetWatcher(watcher_);
  {
    // The parameters of the information, read before the build (an option error stops it).
    rapidjson::Document scratch;
    // The result is thrown away; the call matters for its option checks, which would otherwise
    // first run after a possibly long build.
    techniqueParameters(options_, errorBased_, targetError_, compressedDimension_, scratch.GetAllocator());
  }
  // A build by error that is stopped right after its basis throws InterruptedException, which
  // passes through here and leaves no model.
  if (errorBased_)
    trf.buildByErr(sample, nullptr, targetError_, options_);
  else
    trf.buildByDim(sample, nullptr, static_cast<long>(compressedDimension_), options_);
  // The model outlives this call, so the transform must not keep pointers to a logger and watcher
  // it doesn't own.
  trf.SetLogger(nullptr);
  trf.SetWatcher(nullptr);
  for (const std::string& line : usedOptionsReport(options_)) log(0, line);
  // Measured on the training sample itself; the same number goes to the caller's info, the log and
  // the description.
  const double e = trf.CalcRestoreError(sample);
  info.restoreError = e;
  log(QX_LOG_LEVEL_INFO,
      (qv::toolbox::text::classicFormat("Training dataset compress/decompress error (L2-norm): %g") % e).str());
  // A stopped build that reached a transform still returns a model; this flag is how its
  // description comes to say so.
  const bool stopped = qx::reportStop(watcher_, logger_);
  model->setInfo(modelInfo(*model, errorBased_, targetError_, compressedDimension_, static_cast<uint64_t>(sample.rows),
                           e, options_, stopped));
  // Ownership passes to the caller, who must delete the model.
  return model.release();
}

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv
