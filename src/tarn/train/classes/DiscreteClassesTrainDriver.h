#pragma once
// The discrete-classes train driver: trains a model over inputs of which some are discrete
// (categorical). Every combination of values of the discrete inputs seen in the sample is a
// class ("categoria"); each class gets a model of the calling technique, trained by a fresh
// driver of that technique's creator on the class's points without the discrete columns.
// The class models are joined into one model that picks the class model by the discrete
// inputs; when every input is discrete the model is the table of the classes instead.
//
// Classes are numbered by their first appearance in the sample. A training may continue
// from an initial model of the same kind: known classes with new points are updated by
// drivers that train incrementally, known classes without points are kept, new classes
// follow the known ones. A stop request ends the loop; the classes trained so far (and the
// known ones) form the result. The class drivers share the training's progress callback,
// whose time limit restarts for every class, and its random generator.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/train/framework/TrainDriverDetails.h"

#include <memory>
#include <string>
#include <utility>

namespace qv {
namespace k4core {
namespace model {

class DiscreteClassesTrainDriver : public HDA2::BasicTrainDriverDetails, public IncrementalTrainingDriver {
 public:
  // The creator is not owned and must outlive the driver; a null callback gets one
  // without sinks.
  DiscreteClassesTrainDriver(std::shared_ptr<ProgressCallback> progress, std::shared_ptr<random_generator> generator,
                             const HDA2::TrainDriverCreator* creator);

  // The discrete inputs of the options, ascending and distinct: "/TA/DiscreteVariables"
  // and the inputs of the factors of "/TA/TensorFactors" whose technique is DV.
  // WrongOptionException "The subspace [..] contains both the categorical and continuous
  // variables\n" for another factor holding inputs found discrete so far and others.
  static linalg::IndexVector readDiscreteVariables(const toolbox::options::OptionsMap& options);

  using BasicTrainDriverDetails::train;
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& supplementary,
                      toolbox::options::OptionsMap& details) override;
  // A new model owned by the caller, or null when a stop left no class with a model.
  // WrongArgumentException "Invalid training dataset given!" for a sample without points or
  // of inconsistent shapes, with the reasons for an unusable initial model; WrongDataException
  // "No data found for categoria [..]" for a class that has neither
  // points nor a model.
  SomeFunction* train(const SomeFunction* initialModel, const Sample& sample,
                      toolbox::options::OptionsMap& details) override;
  bool checkInitialModel(const SomeFunction* initialModel, const Sample& sample, std::string& reasons) override;

  // The classes of the sample: one signature row per class (the values of the discrete
  // inputs in their order) and the class of every point, classes numbered by first
  // appearance.
  static std::pair<linalg::Matrix, linalg::IndexVector> collectDiscreteClasses(const linalg::IndexVector& discrete,
                                                                               const Sample& sample);
  // The points of class k, with the discrete columns left out when dropDiscrete; an empty
  // sample when the class has none. The result has buffers of its own.
  static Sample extractClassSample(const linalg::IndexVector& discrete, int64_t k, const linalg::IndexVector& classes,
                                   const Sample& sample, bool dropDiscrete);

 private:
  bool checkInitialModel(const SomeFunction* initialModel, const Sample& sample, std::string& reasons,
                         linalg::Matrix* signatures, linalg::IndexVector* classes);
  SomeFunction* trainSingleDiscreteClass(const SomeFunction* initialModel, const Sample& sample,
                                         const toolbox::options::OptionsMap& settings,
                                         toolbox::options::OptionsMap& details) const;
  SomeFunction* trainDiscreteOnlyModel(const SomeFunction* initialModel, const Sample& sample,
                                       toolbox::options::OptionsMap& details) const;
  // The options of class k: the class status recorded, the discrete inputs dropped from
  // "/TA/DiscreteVariables" and "/TA/TensorFactors" and the others renumbered over the
  // class sample's columns.
  toolbox::options::OptionsMap classOptions(const linalg::IndexVector& discrete, const linalg::Vector& signature) const;

  const HDA2::TrainDriverCreator* creator_;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
