#pragma once
// The data-fusion model: one or two approximation models and the technique that made
// them. The difference techniques (DA, DA_BB) add a low-fidelity part (their first model,
// or a caller's blackbox) to a difference model (their second); every other technique
// evaluates its single model. The object also keeps the texts and records a model file
// stores beside the models.

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/model/Sample.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
class SomeFunction;
}  // namespace model
}  // namespace k4core
}  // namespace qv

struct QXDFModelImpl : QXModelImpl {
  // The technique codes: 1 DA, 2 HFA, 3 VFGP, 4 SVFGP, 5 DA_BB, 6 VFGP_BB, 7 MFGP.
  using Techniques = int32_t;
  enum Feature : int32_t {
    AccuracyEvaluation = 0,
    BlackboxEvaluation = 1,
    BlackboxAccuracyEvaluation = 3,
    ModelsPresent = 4,
  };
  // One fidelity level's training sample: its counts (-1 unknown) and its statistics by
  // kind (1 model errors, 2 inputs, 3 outputs, 4 weights, 5 noise variances).
  struct TrainingSampleDetails {
    int32_t sampleSize = -1;
    int32_t duplicatePointsCount = -1;
    int32_t ambiguousPointsCount = -1;
    ValidationResults statistics;
    void write(vex::qx::IFile* stream) const;
    // False, and nothing read, for a record of a later version.
    bool read(vex::qx::IFile* stream);
  };
  struct TrainingDatasetDetails {
    std::string techniqueName;
    std::vector<qv::k4core::model::Sample> samples;
    std::shared_ptr<qv::toolbox::options::OptionsMap> options;
    // The stored texts of the options a load read otherwise (a number with a decimal comma),
    // written again in their place while the values are the ones read.
    std::shared_ptr<const qv::toolbox::options::OptionsMap> storedOptionTexts;
  };

  QXDFModelImpl();
  // Shares the models; composes the information text from theirs when composeInfo is set.
  QXDFModelImpl(Techniques technique, uint64_t sizeX, uint64_t sizeF,
                std::vector<std::shared_ptr<QXApproxModelImpl>> models, bool composeInfo);

  Techniques technique = 0;
  uint64_t sizeX = 0;
  uint64_t sizeF = 0;
  std::set<int32_t> features;
  // The feature list of the file the sub-models were read from, saved again in its place
  // so that a load and a save give the bytes that were loaded (it may list features the
  // sub-models no longer offer); empty otherwise.
  std::shared_ptr<const std::set<int32_t>> listedFeatures;
  std::vector<std::shared_ptr<QXApproxModelImpl>> models;
  TrainingDatasetDetails trainingDatasetDetails;
  std::shared_ptr<const std::string> comment;
  std::shared_ptr<const std::string> annotations;
  std::shared_ptr<const std::string> metainfo;
  ValidationResults validationResults;
  std::vector<TrainingSampleDetails> trainingSampleDetails;

  // One point: input j at x[j * incX]. The blackbox, when given, replaces the low-fidelity
  // model of the difference techniques and is handed to the single model of the others.
  void calcF(const qv::k4core::model::SomeFunction* blackbox, const double* x, uint64_t incX, double* f,
             uint64_t incF) const;
  // Order 0: derivative of output i by input j at [i * ld + j]; order 1 at [j * ld + i].
  void calcGrad(const qv::k4core::model::SomeFunction* blackbox, const double* x, uint64_t incX, double* df,
                uint64_t ld, int32_t order) const;
  void calcAE(const qv::k4core::model::SomeFunction* blackbox, const double* x, uint64_t incX, double* ae,
              uint64_t incAE) const;
  void calcAEGrad(const qv::k4core::model::SomeFunction* blackbox, const double* x, uint64_t incX, double* dae,
                  uint64_t ld, int32_t order) const;

  bool hasFeature(int32_t feature) const { return features.count(feature) != 0; }
  void initializeFeaturesList();
  // One function of the data-fusion value, owned by the caller: a clone of the single
  // model's function, or the sum of the models' functions; null without models.
  qv::k4core::model::SomeFunction* createModelFunction() const;
  // A new object owned by the caller; it shares the models and the texts.
  QXDFModelImpl* clone() const;

  // Stores a copy of the list under the kind (the vectors and matrices shared unless
  // detach is set); without a list the kind is removed.
  void setValidationResults(int32_t kind, const ValidationValues* list, bool detach);
  // Code 0: kind 0 of the results; 256 n + k (k 1..5): kind k of the n-th training-sample
  // record; null for any other code.
  const ValidationValues* findValidationResult(int32_t code) const;
  // The sections a save can write (0x1 model, 0x2 info, 0x4 build log, 0x8 internal
  // validation, 0x10 comment, 0x20 training samples, 0x40 annotations).
  uint32_t availableSections() const;

  // The stored form; a mask of 0 means every section. The buffer save with a null buffer
  // only measures; *size is the capacity on entry and the bytes written on return.
  void save(vex::qx::IFile* stream, uint32_t mask) const;
  void save(void* buffer, uint64_t* size, uint32_t mask) const;
  // Reads the stored form into this (new) object; failures are WrongLoadedModelFile. Data
  // that end before their end chunk are refused when every section is asked for (a mask of
  // 0 or 0x7F, or whole set) or a requested section's chunk lies beyond the end.
  void load(vex::qx::IFile* stream, uint32_t mask, bool whole = false);
  void load(const void* data, uint64_t size, uint32_t mask);
  // The sections present in stored data, each checked when validate is set.
  static uint32_t availableChunks(vex::qx::IFile* stream, bool validate);
  static uint32_t availableChunks(const void* data, uint64_t size, bool validate);
  // Run at the end of every load: makes the training-sample records the stored data lacks
  // (from the stored samples, the sub-models' stored statistics or the counts in the
  // information text), fills their unknown counts from that text where the levels agree,
  // and stores the model's errors as kind 1 of the last record.
  void completeTrainingSampleDetails();

  static bool differenceTechnique(Techniques technique) { return technique == 1 || technique == 5; }

 private:
  // The errors of the model on a training sample, as a build computes them; null when none
  // result.
  std::shared_ptr<const ValidationValues> errorsOn(const qv::k4core::model::Sample& sample) const;

  // Fails unless the technique is valid and the models its table asks for are present.
  void checkState() const;
  void checkEvaluation(const double* x, const double* out) const;
  void loadChunked(vex::qx::IFile* stream, uint32_t mask, bool whole);
  void loadOlderFormat(vex::qx::IFile* stream);
  // The details record must agree with the models read.
  void checkLoadedModels() const;
  const qv::k4core::model::SomeFunction& lowFidelity(const qv::k4core::model::SomeFunction* blackbox) const;
};
