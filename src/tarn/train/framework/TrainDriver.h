#pragma once
// The bases every train driver shares.
//
// A train driver is a tunable object: it keeps a map of settings (setOptions checks them
// against the registered option objects and stores a copy) and its train operation turns
// an input matrix X (one point per row) and an output matrix Y, optionally with point
// weights or output noise variances, into a new model function owned by the caller. A
// driver reads its settings from its stored map only; the map handed to train receives
// output values (the error reached, whether the user stopped the training, ...). train
// returns null when training was stopped before a model existed.
//
// Drivers constructed with the caller's sinks keep one reference on each in their
// LoggedTraining part. The sinks a technique hands in are the relay of the build (the
// training callback of the tool), which serves log lines and stop questions from any
// thread; drivers call them directly on the thread that trains.

#include "core/ILog.h"
#include "core/IProgress.h"
#include "core/PortableComPtr.h"
#include "linalg/Matrix.h"
#include "tarn/model/Sample.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

class TunableObject {
 public:
  TunableObject() = default;
  TunableObject(const TunableObject&) = delete;
  TunableObject& operator=(const TunableObject&) = delete;
  virtual ~TunableObject();

  // Lets every registered option present in the settings validate its value (the first
  // invalid one raises its option failure and nothing is stored), then stores a copy.
  virtual void setOptions(const toolbox::options::OptionsMap& settings);

  // The stored settings.
  toolbox::options::OptionsMap options;
};

class BasicTrainDriver : public TunableObject {
 public:
  // A new model trained on X and Y, or null after a stop; output values go to results.
  virtual SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y,
                              toolbox::options::OptionsMap& results) = 0;
  // An applicability test of the technique layer: the empty text, or WrongDataException
  // ("Invalid data is given.", "Sample size is 0!") for a sample size of 0.
  virtual std::string check(int64_t sampleSize, int64_t inputs, int64_t outputs) const;
  // Called first by every train; does nothing.
  virtual void beforeTrain(const linalg::Matrix& X, const linalg::Matrix& Y, toolbox::options::OptionsMap& results);
};

// A driver that also takes point weights or output noise variances.
class ExtendedSampleTrainDriver : public BasicTrainDriver {
 public:
  // Which supplementary data a training used ("/Out/SupplementaryDataUsed").
  enum SupplementaryDataKind : int { NoSupplementaryData = 0, PointsWeight = 1, OutputNoiseVariance = 2 };

  // Trains with empty supplementary data.
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, toolbox::options::OptionsMap& results) override;
  virtual SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& supplementary,
                              toolbox::options::OptionsMap& results) = 0;
};

// "The model given cannot be used as initial point due the following reason(s):" and one
// line "\n- <reason>;" per reason (a reason's own final ';' kept, not doubled), the last
// ';' made a '.'; empty for no reason.
std::string formatInitialModelReasons(const std::vector<std::string>& reasons);

// Drivers that can start from an initial model.
class IncrementalTrainingDriver {
 public:
  virtual ~IncrementalTrainingDriver() = default;
  // A new model trained on the sample, from the initial model when one is given (null
  // otherwise), or null after a stop.
  virtual SomeFunction* train(const SomeFunction* initialModel, const Sample& sample,
                              toolbox::options::OptionsMap& results) = 0;
  // Whether the initial model can start a training on the sample; reason tells why not.
  virtual bool checkInitialModel(const SomeFunction* initialModel, const Sample& sample, std::string& reason) = 0;
};

// The sinks of a driver built with the caller's log and progress; either may be null.
class LoggedTraining {
 public:
  // Takes one reference on each sink given.
  LoggedTraining(vex::qx::ILog* log, vex::qx::IProgress* progress) : log(log), progress(progress) {}
  LoggedTraining(const LoggedTraining&) = delete;
  LoggedTraining& operator=(const LoggedTraining&) = delete;
  // Releases both references.
  virtual ~LoggedTraining();

  vex::qx::PortableComPtr<vex::qx::ILog> log;
  vex::qx::PortableComPtr<vex::qx::IProgress> progress;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
