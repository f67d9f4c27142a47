#pragma once
// The approximation model object behind every model handle of the C interface: the model
// function with its sizes and features, the information text and build log, named
// validation results, the training details, free texts and the training domains; its
// evaluation, its deep copy and its stored form.
//
// Concurrency: reading operations (evaluation, queries, save, clone) may run on several
// threads at once on one object; every operation that changes the object (setFunction,
// installFunction, setValidationResults, storeLoadedValidationResults, load) needs the
// object to itself. Shared members (generalInfo, the validation lists, the three texts)
// are replaced, never edited, so clones that share them are not affected.

#include "anvil/qx/storage/IntermediateLogStorage.h"
#include "core/IFile.h"
#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/statistics/ValidationResult.h"
#include "toolbox/options/OptionValue.h"

#include <rapidjson/fwd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
class SomeErrorPredictor;
}  // namespace model
}  // namespace k4core
}  // namespace qv

// Features of a model; the values are part of the C interface and of model files.
enum ModelFeature : int32_t {
  FeatureAccuracyEvaluation = 0,
  FeatureStaticSmoothing = 1,
  FeatureSmoothed = 2,
  FeatureEvaluation = 3,
  FeatureProbabilities = 4,
  FeatureOutputsRearrangement = 5,
};

// Layout of gradients asked by a caller: 0 one row per output, 1 one row per input; any
// other value is taken as 0.
enum GradMatrixOrder : int32_t { GradMatrixFMajor = 0, GradMatrixXMajor = 1 };

// Kinds of stored validation results (other values may be stored as well).
enum ValidationResultType : int32_t {
  InternalValidation = 0,
  TrainingSetAccuracy = 1,
  TrainingInputStatistics = 2,
  TrainingOutputStatistics = 3,
  TrainingWeightsStatistics = 4,
  TrainingNoiseStatistics = 5,
  TestInputStatistics = 6,
  TestOutputStatistics = 7,
  TestWeightsStatistics = 8,
};

// Section bits of stored models; 0 means all.
enum QXModelSection : uint32_t {
  SectionModel = 0x1,
  SectionInfo = 0x2,
  SectionBuildLog = 0x4,
  SectionInternalValidation = 0x8,
  SectionComment = 0x10,
  SectionTrainingSample = 0x20,
  SectionAnnotations = 0x40,
};

using ValidationValue = qv::k4core::model::ValidationValue;
using ValidationValues = qv::k4core::model::ValidationResult;
using ValidationResults = std::map<int32_t, std::shared_ptr<const ValidationValues>>;
using TrainingDomain = ValidationResults;

// One stored dataset of a training: points by row; the last two members are optional.
struct DatasetRecord {
  qv::k4core::linalg::Matrix inputs;
  qv::k4core::linalg::Matrix outputs;
  qv::k4core::linalg::Matrix outputNoiseVariance;
  qv::k4core::linalg::Vector pointsWeights;

  bool empty() const { return inputs.rows == 0 || inputs.cols == 0; }
};

// The held-out sample of a selection of points: the third matrix is mandatory here.
struct SmartSelectionRecord : DatasetRecord {
  qv::k4core::linalg::Matrix predictedProbabilities;

  // Every part present with conforming sizes (stored only then).
  bool complete() const;
};

// The common base of the model objects of the C interface.
struct QXModelImpl {
  virtual ~QXModelImpl() = default;

  std::string info;
  qv::k4core::qx::IntermediateLogStorage buildLog;
};

struct QXApproxModelImpl;

// The parameters manager handed out for a model's function: the function, or null once
// the model's function was replaced or removed. The model keeps every manager it made
// until it is destroyed, so a handle a caller holds stays valid as long as the model.
struct QXParametersManagerImpl {
  qv::k4core::model::SomeFunction* function = nullptr;
};

namespace qv {
namespace k4core {
namespace qxapprox {
// Stores error statistics as the validation results of a kind: each statistic under its
// short name with its per-output vector (shared); an empty list removes the kind.
void setValidationStatistics(QXApproxModelImpl* model, int32_t kind, const model::ErrorStatistics& statistics);
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

// The readers of multi-fidelity (data-fusion) model data for the approximation model's
// loader: load fills an approximation model from the data (the stream at their start,
// the section mask as given to load; whole when the load wants the whole model), availableChunks answers the availability query.
// Registered by the data-fusion model while the library loads; without them such data
// are refused as a wrong model file.
struct MultiFidelityConversion {
  void (*load)(QXApproxModelImpl& model, vex::qx::IFile* stream, uint32_t mask, bool whole) = nullptr;
  uint32_t (*availableChunks)(vex::qx::IFile* stream, bool validate) = nullptr;
};
void registerMultiFidelityConversion(const MultiFidelityConversion& conversion);

struct QXApproxModelImpl : QXModelImpl {
  struct GeneralModelInfo {
    uint64_t sizeX = 0;
    uint64_t sizeF = 0;
    std::set<ModelFeature> features;
    // The feature list of the file the function was read from, saved again in its place
    // so that a load and a save give the bytes that were loaded: it may list features the
    // function no longer offers (one read from a record whose estimates it refuses).
    std::shared_ptr<const std::set<ModelFeature>> listed;
  };

  struct ModelTrainingBasicDetails {
    std::string technique;
    int32_t samplePointsNumber = -1;
    int32_t duplicateSamplePoints = -1;
    int32_t ambiguousPoints = -1;
    std::shared_ptr<qv::toolbox::options::OptionsMap> options;
    std::shared_ptr<qv::toolbox::options::OptionsMap> hints;
    // The stored texts of the options and hints a load read otherwise (a number with a
    // decimal comma, qv::toolbox::options::Registry::storedText), written again in their
    // place while the values are the ones read; null when there are none.
    std::shared_ptr<const qv::toolbox::options::OptionsMap> storedOptionTexts;
    std::shared_ptr<const qv::toolbox::options::OptionsMap> storedHintTexts;

    virtual void write(vex::qx::IFile* file) const;
    virtual void read(vex::qx::IFile* file);

   protected:
    ~ModelTrainingBasicDetails() = default;
  };

  struct SubmodelTrainingDetails final : ModelTrainingBasicDetails {
    qv::k4core::linalg::IndexVector dependentOutputs;
    qv::k4core::linalg::IndexVector categoricalInputs;
    qv::k4core::linalg::Vector categoricalSignature;
    std::shared_ptr<ValidationResults> submodelResults;

    void write(vex::qx::IFile* file) const override;
    void read(vex::qx::IFile* file) override;
  };

  struct ModelTrainingDetails final : ModelTrainingBasicDetails {
    DatasetRecord trainingDataset;
    DatasetRecord overfittingControlDataset;
    std::shared_ptr<std::vector<SubmodelTrainingDetails>> submodels;
    SmartSelectionRecord smartSelectionValidation;
  };

  QXApproxModelImpl();
  QXApproxModelImpl(const QXApproxModelImpl&) = delete;
  QXApproxModelImpl& operator=(const QXApproxModelImpl&) = delete;
  // Deletes the function first, while everything else still exists.
  ~QXApproxModelImpl() override;

  std::shared_ptr<const GeneralModelInfo> generalInfo;
  std::unique_ptr<qv::k4core::model::SomeFunction> function;
  const qv::k4core::model::SomeErrorPredictor* errorPredictor = nullptr;
  std::shared_ptr<QXParametersManagerImpl> parametersHandle;
  // Managers of earlier functions, kept (answering as for no function) for their holders.
  std::vector<std::shared_ptr<QXParametersManagerImpl>> retiredParameters;
  ValidationResults validationResults;
  ModelTrainingDetails trainingDetails;
  std::shared_ptr<const std::string> comment;
  std::shared_ptr<const std::string> annotations;
  std::shared_ptr<const std::string> metainfo;
  std::vector<TrainingDomain> trainingDomains;

  // Installs a function (owned from now on). With previous given the current function is
  // handed to the caller instead of deleted; reset clears the validation results and the
  // training details.
  void setFunction(qv::k4core::model::SomeFunction* newFunction, qv::k4core::model::SomeFunction** previous,
                   bool reset);
  // Replaces the function (deleting the current one) and rebuilds generalInfo from it.
  // The manager handed out before is emptied and kept, so its holders see a model
  // without a function.
  void installFunction(qv::k4core::model::SomeFunction* newFunction);
  bool hasFeature(int32_t feature) const;
  // Stores a copy of the list (its vectors and matrices share the caller's numbers unless
  // detach is set) or, without a list, removes the kind.
  void setValidationResults(int32_t kind, const ValidationValues* list, bool detach);
  // Takes the list read from a model file, completes the coefficient of determination
  // from a relative RMS error when only the latter is there, and stores it; null removes
  // the kind.
  void storeLoadedValidationResults(int32_t kind, std::unique_ptr<ValidationValues> list);

  // A deep copy owned by the caller: the function cloned, the shared members shared.
  QXApproxModelImpl* clone() const;

  // Queries.
  QXParametersManagerImpl* getParametersHandle() const { return parametersHandle.get(); }
  uint32_t availableSaveSections() const;
  std::vector<TrainingDomain> getTrainingDomains() const;

  // Evaluation at one point.
  uint64_t getSizeX() const;
  uint64_t getSizeF() const;
  uint64_t getSizeP(uint64_t output) const;
  void calcF(const double* x, uint64_t incX, double* f, uint64_t incF) const;
  void calcGrad(const double* x, uint64_t incX, double* df, uint64_t ld, int32_t order) const;
  void calcAE(const double* x, uint64_t incX, double* ae, uint64_t incAE) const;
  void calcAEGrad(const double* x, uint64_t incX, double* dae, uint64_t ld, int32_t order) const;
  void calcP(const double* x, uint64_t incX, double* p, uint64_t incP) const;
  void calcP(uint64_t output, const double* x, uint64_t incX, double* p, uint64_t incP) const;
  // Values and accuracy estimates at count points by the batch evaluation of the function
  // and of its error predictor: point p at x + p * ldX (inputs at stride incX), its
  // results at out + p * ldOut (stride incOut); each point gets the bits of calcF or calcAE.
  void calcFBatch(uint64_t count, const double* x, uint64_t ldX, uint64_t incX, double* f, uint64_t ldF,
                  uint64_t incF) const;
  void calcAEBatch(uint64_t count, const double* x, uint64_t ldX, uint64_t incX, double* ae, uint64_t ldAE,
                   uint64_t incAE) const;
  // Gradients of the values and of the estimates at count points, point p's at
  // d + p * ldD in the layout of order with leading dimension ld; each point gets the bits
  // of calcGrad or calcAEGrad.
  void calcGradBatch(uint64_t count, const double* x, uint64_t ldX, uint64_t incX, double* d, uint64_t ldD, uint64_t ld,
                     int32_t order) const;
  void calcAEGradBatch(uint64_t count, const double* x, uint64_t ldX, uint64_t incX, double* d, uint64_t ldD,
                       uint64_t ld, int32_t order) const;
  // The same through a model function that takes an outside function for its values.
  void calcF(const qv::k4core::model::SomeFunction* blackbox, const double* x, uint64_t incX, double* f,
             uint64_t incF) const;
  void calcGrad(const qv::k4core::model::SomeFunction* blackbox, const double* x, uint64_t incX, double* df,
                uint64_t ld, int32_t order) const;
  void calcAE(const qv::k4core::model::SomeFunction* blackbox, const double* x, uint64_t incX, double* ae,
              uint64_t incAE) const;
  void calcAEGrad(const qv::k4core::model::SomeFunction* blackbox, const double* x, uint64_t incX, double* dae,
                  uint64_t ld, int32_t order) const;
  bool isBlackboxBasedFunction() const;
  bool hasBlackboxBasedErrorPredictor() const;
  // Per input (output) the number of levels of a categorical variable, else 0.
  static qv::k4core::linalg::IndexVector getCategoricalInputSizes(const qv::k4core::model::SomeFunction* f);
  static qv::k4core::linalg::IndexVector getCategoricalOutputSizes(const qv::k4core::model::SomeFunction* f);

  // The stored form (see ModelFile.cpp).
  void save(vex::qx::IFile* stream, uint32_t mask) const;
  // In: the capacity of buffer; out: the bytes the model takes (0 after a failure). A
  // null buffer only measures.
  void save(void* buffer, uint64_t* size, uint32_t mask) const;
  // Stored data cut short are refused: a load of all sections (mask 0) or of the whole
  // model fails when the data end before the end of the model data; a load of some
  // sections fails when the data end before every chunk that may hold a requested section
  // has been read whole.
  enum class LoadExtent { RequestedSections, WholeModel };
  void load(vex::qx::IFile* stream, uint32_t mask, LoadExtent extent = LoadExtent::RequestedSections);
  void load(const void* data, uint64_t size, uint32_t mask, LoadExtent extent = LoadExtent::RequestedSections);
  static uint32_t availableChunks(vex::qx::IFile* stream, bool validate);
  static uint32_t availableChunks(const void* data, uint64_t size, bool validate);

  // The listing of a metainfo value for the summary of exported code: an array as numbered
  // items ("  <itemWord> # <n>") with their members, an object as its members, one line
  // "<indent><name padded to 28 - indent>: <value>" each; any other value as its JSON.
  static std::string formatMetainfoListing(const rapidjson::Value& value, const std::string& itemWord,
                                           const std::string& indent);

  // The training domains recorded in the nested initial models of an information text,
  // the innermost first; never fails.
  static std::vector<TrainingDomain> readTrainingDomainsFromModelInfo(const std::string& info);

 private:
  void resetForLoad();
  void loadChunked(vex::qx::IFile* stream, uint32_t mask, LoadExtent extent);
  void loadOlderFormat(vex::qx::IFile* stream);
};
