// The iterative cross-validation functions of the C interface: a caller trains the model of
// each validation session itself, with the driver's options, and hands it back; the
// driver scores it on the points held out in that session and, at the end, stores the
// accumulated result in a model as its internal-validation results.

#include "anvil/QXApprox.h"
#include "anvil/approx/builder/BuilderReaders.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/TechniqueSelector.h"
#include "anvil/qx/CBoundary.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "tarn/cv/IterativeCrossValidationCartesianInput.h"
#include "tarn/cv/IterativeCrossValidationSimple.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/statistics/ValidationResult.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <limits>
#include <memory>

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace qx = qv::k4core::qx;
namespace qxapprox = qv::k4core::qxapprox;
namespace option = qv::k4core::qxapprox::option;
namespace linalg = qv::k4core::linalg;
namespace model = qv::k4core::model;

// Holds everything one iterative cross-validation needs between calls of the C interface. The
// caller fills in samples and options, then repeats start, get sample, train and finish until
// start reports no further session, and finally saves the result into a model. The functions below
// share this object and take no lock on it.
struct IterativeCrossValidationDriverImpl {
  // Null until the first training session is opened; drop and save take a null here, together with
  // null results, to mean that validation never began.
  std::shared_ptr<model::IterativeCrossValidation> validator;
  std::shared_ptr<QXOptionsManagerImpl> optionsManager =
      std::make_shared<QXOptionsManagerImpl>("QXApprox/", qxapprox::describeOptions());
  // Null until the validation has been finalized. After that it is non-null even when there is
  // nothing to report, so a null test tells whether collecting is still to be done.
  std::shared_ptr<model::ValidationResult> results;
  // 0 before the first session, 1 while a session is open, 2 between sessions, 3 when no session
  // is left. With three sessions it runs 0, 1, 2, 1, 2, 1, 3.
  int32_t state = 0;
  // At most one of the two input matrices is filled: adding one kind of input clears the other.
  linalg::Matrix inputs;
  linalg::Matrix cartesianInputs;
  linalg::Matrix outputs;
  linalg::Vector pointWeights;
  linalg::Matrix outputNoiseVariance;
  // The views handed out by GetSample in the open session.
  linalg::Matrix handedOut[6];
};

namespace {

const char* const kInvalidArgument = "Invalid argument is given";
const char* const kUsage = "The library cannot solve the problem given by the method requested.";

// Being noreturn matters to callers: switch branches that end in this call, or in the one below,
// need no break and leave no variable unset afterwards.
[[noreturn]] void argument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException(kInvalidArgument) << ex::ErrMessage(message));
}
[[noreturn]] void usage(const std::string& message) {
  QV_THROW(ex::WrongUsageException(kUsage) << ex::ErrMessage(message));
}

void checkDriver(const IterativeCrossValidationDriverImpl* driver) {
  if (!driver) argument("NULL pointer to the iterative cross validation driver given");
}

bool nonEmpty(const linalg::Matrix& m) { return m.rows != 0 && m.cols != 0; }

// Builds the validation and opens its first session.
void beginValidation(IterativeCrossValidationDriverImpl& d) {
  // Every option below is read from this one snapshot. The session options written back at the end
  // therefore do not influence how the validation itself was set up.
  const opt::OptionsMap working = d.optionsManager->snapshot();
  const qxapprox::Options::Technique technique = option::Technique.readAndValidate(working);
  // Rejected before the driver is changed, so the state stays 0 and the caller can name a
  // technique and start again.
  if (technique == qxapprox::Options::Technique::Auto) {
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The '%1%' technique is not allowed for iterative IV. Please specify technique "
                      "explicitly.") %
                  option::Technique.getEnumeratorName(technique))
                     .str()));
  }
  model::SupplementaryData supplementary;
  supplementary.outputNoiseVariance = d.outputNoiseVariance;
  supplementary.weights = d.pointWeights;
  const bool cartesian = nonEmpty(d.cartesianInputs);
  const linalg::Matrix& inputs = cartesian ? d.cartesianInputs : d.inputs;
  const model::Sample full{inputs, d.outputs, supplementary};
  opt::OptionsMap techniqueOptions;
  qxapprox::translateTechniqueOptions(technique, nullptr, full, working, techniqueOptions);
  std::shared_ptr<model::IterativeCrossValidation> validator;
  // The Cartesian validator is used only for factored inputs outside a dry run. With DryRun set,
  // the simple validator receives the same factored matrix.
  if (cartesian && !model::ta_options::DryRun.readAndValidate(techniqueOptions))
    validator.reset(
        model::IterativeCrossValidationCartesianInput::create(inputs, d.outputs, techniqueOptions, &supplementary)
            .release());
  else
    validator.reset(model::IterativeCrossValidationSimple::create(inputs, d.outputs, &supplementary).release());
  // The subset settings are resolved against the number of output rows, not the rows of the input
  // matrix.
  const qx::IVCommonOptions iv =
      qx::readIVOptions(static_cast<uint64_t>(d.outputs.rows), working, option::IVSubsetCount, option::IVSubsetSize,
                        option::IVTrainingCount, option::IVSavePredictions);
  // The first matching case wins: saved predictions or partial linear outputs give 3 even when a
  // composite model is being built, which on its own gives 2. With none of them the value stays 0.
  int flags = 0;
  if (iv.savePredictions || option::Service_PartialLinearOutputs.readAndValidate(working))
    flags = 3;
  else if (option::Service_BuildingCompositeModel.readAndValidate(working))
    flags = 2;
  validator->setPartitioning(static_cast<unsigned int>(iv.subsetCount), static_cast<unsigned int>(iv.trainingCount));
  // IVSeed counts only when IVDeterministic is on; otherwise it is not even read and zero is
  // passed.
  validator->setRandomSeed(option::IVDeterministic.readAndValidate(working) ? option::IVSeed.readAndValidate(working)
                                                                            : 0u);
  validator->setMissingValueMarker(option::Service_MissingValueMarker.readAndValidate(working));
  validator->setRetainedData(flags);
  // Partitioning, seed, missing-value marker and retained data are all set before this call, which
  // starts the validation from them.
  validator->beginValidation();
  opt::OptionsMap session;
  validator->prepareTrainingOptions(session);
  // Set after the validator has written its own options, so it overrides them: a model trained for
  // a session must not run an internal validation of its own inside this one.
  session[option::InternalValidation.name()] = opt::OptionValue(false);
  // The options go into the driver's own manager because the caller trains with that manager's
  // options. They are passed as text and stay set there after the session ends.
  for (const auto& entry : session) d.optionsManager->setOption(entry.first, opt::valueToString(entry.second));
  // Published last: if any step above throws, the driver still has no validator and counts as not
  // started.
  d.validator = validator;
  d.results.reset();
}

// The validation's result, taken once.
void collect(IterativeCrossValidationDriverImpl& d) {
  // A null result is replaced by an empty one, so that results being set reliably marks the
  // validation as finalized. State 3 then makes later start calls report that no session is left,
  // even if the caller stopped early, for example after two of ten sessions. A session still open
  // at that moment can no longer be read or finished.
  std::unique_ptr<model::ValidationResult> result;
  d.validator->finalizeValidation(result);
  d.results =
      result ? std::shared_ptr<model::ValidationResult>(result.release()) : std::make_shared<model::ValidationResult>();
  d.state = 3;
}

// Shared by both save functions. Finalizes the validation if that has not happened yet, then
// checks the model's sizes. A size mismatch therefore comes after finalizing, but the results stay
// in the driver and a fitting model can still be saved to, as can several models in turn.
short save(IterativeCrossValidationDriverImpl* driver, QXApproxModelImpl* model, void (*log)(const char*),
           QXErrorDescriptionImpl** error) {
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    checkDriver(driver);
    if (!model) argument("NULL pointer to the approximator given");
    if (!driver->results) {
      if (!driver->validator) usage("The iterative internal validation did not started");
      collect(*driver);
    }
    // One of the two matrices is empty, so the maximum picks the one in use: no plain inputs and 4
    // Cartesian columns give 4.
    const uint64_t inputs = static_cast<uint64_t>(std::max(driver->inputs.cols, driver->cartesianInputs.cols));
    if (model->getSizeX() != inputs)
      argument((qv::toolbox::text::classicFormat(
                    "Input size of the approximator given does not conform to the IV input sample "
                    "dimensionality: %1% != %2%") %
                model->getSizeX() % inputs)
                   .str());
    const uint64_t outputs = static_cast<uint64_t>(driver->outputs.cols);
    if (model->getSizeF() != outputs)
      argument((qv::toolbox::text::classicFormat(
                    "Output size of the approximator given does not conform to the IV output sample "
                    "dimensionality: %1% != %2%") %
                model->getSizeF() % outputs)
                   .str());
    // With nothing accumulated the model is given null and false instead of an empty record, and
    // nothing is logged.
    if (!driver->results->empty()) {
      if (log) {
        log("\nValidationResult:");
        log(model::CrossValidation::formatReport(*driver->results, false).c_str());
      }
      model->setValidationResults(InternalValidation, driver->results.get(), true);
    } else {
      model->setValidationResults(InternalValidation, nullptr, false);
    }
    return 1;
  });
}

}  // namespace

extern "C" {

// There is no error holder here, so a failed creation shows only as a null return. The caller owns
// the driver and releases it with the destroy function.
QX_API IterativeCrossValidationDriverImpl* QXApproxIterativeCrossValidationCreate(void) {
  return qx::catchAllFrame<IterativeCrossValidationDriverImpl*>(nullptr,
                                                                [] { return new IterativeCrossValidationDriverImpl; });
}

QX_API short QXApproxIterativeCrossValidationDestroy(IterativeCrossValidationDriverImpl* driver) {
  delete driver;
  return 1;
}

// The manager remains owned by the driver; the pointer must not be used after the driver is
// destroyed.
QX_API short QXApproxIterativeCrossValidationGetOptionsManager(IterativeCrossValidationDriverImpl* driver,
                                                               QXOptionsManagerImpl** holder,
                                                               QXErrorDescriptionImpl** error) {
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    checkDriver(driver);
    if (!holder) argument("NULL pointer to the options manager holder given");
    *holder = driver->optionsManager.get();
    return 1;
  });
}

// Types are 1 inputs, 2 Cartesian inputs, 3 outputs, 4 point weights and 5 output noise variance.
// Adding a type again replaces the earlier matrix, and a zero row or column count clears it, in
// which case null data is accepted.
QX_API short QXApproxIterativeCrossValidationAddSample(IterativeCrossValidationDriverImpl* driver, int32_t type,
                                                       uint64_t rows, uint64_t columns, const double* data, uint64_t ld,
                                                       QXErrorDescriptionImpl** error) {
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    checkDriver(driver);
    if (type < 1 || type > 5)
      argument((qv::toolbox::text::classicFormat("Invalid or unknown sample type given: %1%") % type).str());
    if (!data && rows != 0 && columns != 0)
      argument((qv::toolbox::text::classicFormat("NULL pointer to the %1%-by-%2% dimensional sample data given") %
                rows % columns)
                   .str());
    // The matrix sizes are signed 64-bit, so larger values are refused before the casts below
    // could turn them negative.
    if (rows > static_cast<uint64_t>(INT64_MAX) || columns > static_cast<uint64_t>(INT64_MAX) ||
        ld > static_cast<uint64_t>(INT64_MAX))
      throw std::bad_alloc();
    // Stays empty when either size is zero. Otherwise it is built on the caller's pointer and no
    // copy is taken here, so the buffer should stay alive and unchanged until the validation is
    // over.
    linalg::Matrix view;
    if (rows != 0 && columns != 0)
      view = linalg::Matrix(static_cast<int64_t>(rows), static_cast<int64_t>(columns), const_cast<double*>(data),
                            static_cast<int64_t>(ld));
    switch (type) {
      case 1:
        driver->inputs = view;
        driver->cartesianInputs = linalg::Matrix();
        break;
      case 2:
        driver->inputs = linalg::Matrix();
        driver->cartesianInputs = view;
        break;
      case 3:
        driver->outputs = view;
        break;
      case 4:
        if (rows == 0 || columns == 0) {
          driver->pointWeights = linalg::Vector();
        } else if (columns == 1) {
          driver->pointWeights = view.col(0);
        } else {
          // Raised before any assignment, so weights given earlier remain in place.
          argument((qv::toolbox::text::classicFormat(
                        "The points weights matrix should be empty or N-by-1 dimensional. %1%-by-%2% "
                        "dimensional matrix given") %
                    rows % columns)
                       .str());
        }
        break;
      // Only type 5 gets here, since the range check above has refused everything outside 1 to 5.
      default:
        driver->outputNoiseVariance = view;
        break;
    }
    return 1;
  });
}

// Opens the next session, or sets the indicator to 0 when none is left; running out of sessions is
// a success, not an error. Only the first call builds the validation, so samples and options must
// be in place before it.
QX_API short QXApproxIterativeCrossValidationTrainingSessionStart(IterativeCrossValidationDriverImpl* driver,
                                                                  short* started, QXErrorDescriptionImpl** error) {
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    checkDriver(driver);
    if (!started) argument("NULL pointer to the training session start indicator given");
    switch (driver->state) {
      case 1:
        usage("The cross validation training session has not been finished yet!");
      case 2:
        driver->state = 1;
        *started = 1;
        return 1;
      case 3:
        *started = 0;
        return 1;
      // State 0. The state moves on only after the setup succeeds, so a failed start can be
      // repeated.
      default:
        beginValidation(*driver);
        driver->state = 1;
        *started = 1;
        return 1;
    }
  });
}

QX_API short QXApproxIterativeCrossValidationGetSample(IterativeCrossValidationDriverImpl* driver, int32_t type,
                                                       uint64_t* rows, uint64_t* columns, const double** data,
                                                       uint64_t* ld, QXErrorDescriptionImpl** error) {
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    checkDriver(driver);
    if (driver->state != 1) usage("The cross validation training session has not been started yet!");
    if (!rows) argument("NULL pointer to the vectors number holder given");
    if (!data) argument("NULL pointer to the data holder given");
    if (!ld) argument("NULL pointer to the leading dimension holder given");
    int kind;
    // Types 1 and 2 both return the learning inputs, whichever form of input was added.
    switch (type) {
      case 1:
      case 2:
        kind = model::IterativeCrossValidation::LEARNING_INPUTS;
        break;
      case 3:
        kind = model::IterativeCrossValidation::LEARNING_OUTPUTS;
        break;
      case 4:
        kind = model::IterativeCrossValidation::LEARNING_WEIGHTS;
        break;
      case 5:
        kind = model::IterativeCrossValidation::LEARNING_NOISE_VARIANCES;
        break;
      default:
        argument((qv::toolbox::text::classicFormat("Invalid or unknown sample type requested: %1%") % type).str());
    }
    // Each type has its own slot, indexed directly by 1 to 5, so reading outputs does not disturb
    // inputs already handed out. The slot keeps the matrix in the driver after this call returns;
    // asking for the same type again replaces it.
    linalg::Matrix& out = driver->handedOut[type];
    out = linalg::Matrix();
    // Data that is not available is no error: the caller gets zero rows and a null data pointer.
    if (!driver->validator->readLearningData(kind, out)) out = linalg::Matrix();
    *rows = static_cast<uint64_t>(out.rows);
    // The column count is the only holder that may be null.
    if (columns) *columns = static_cast<uint64_t>(out.cols);
    *data = out.rows != 0 ? out.data : nullptr;
    *ld = static_cast<uint64_t>(out.ld);
    return 1;
  });
}

QX_API short QXApproxIterativeCrossValidationTrainingSessionFinish(IterativeCrossValidationDriverImpl* driver,
                                                                   QXApproxModelImpl* model,
                                                                   QXErrorDescriptionImpl** error) {
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    checkDriver(driver);
    if (driver->state != 1) usage("The cross validation training session has not been started yet!");
    // The caller keeps its model; only its function is passed on, or null when no model is given.
    // The state changes after this call returns, so if it throws the session stays open.
    const bool more = driver->validator->finishTrainingSession(model ? model->function.get() : nullptr);
    driver->state = more ? 2 : 3;
    return 1;
  });
}

// Ends the validation at once, even with sessions left, but keeps what was accumulated: a later
// save stores those results. Calling it again does nothing.
QX_API short QXApproxIterativeCrossValidationDrop(IterativeCrossValidationDriverImpl* driver,
                                                  QXErrorDescriptionImpl** error) {
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    checkDriver(driver);
    if (driver->results) return 1;
    if (!driver->validator) usage("The iterative internal validation did not started");
    collect(*driver);
    return 1;
  });
}

// The callback receives a heading and then the report text, and only when there are results to
// show.
QX_API short QXApproxIterativeCrossValidationLoggedSave(IterativeCrossValidationDriverImpl* driver,
                                                        QXApproxModelImpl* model, void (*log)(const char*),
                                                        QXErrorDescriptionImpl** error) {
  return save(driver, model, log, error);
}

QX_API short QXApproxIterativeCrossValidationSave(IterativeCrossValidationDriverImpl* driver, QXApproxModelImpl* model,
                                                  QXErrorDescriptionImpl** error) {
  return save(driver, model, nullptr, error);
}

}  // extern "C"
