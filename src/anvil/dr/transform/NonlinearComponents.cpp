// Nonlinear components of the reduction transform: approximation models that predict the
// principal coordinates after the kept ones from the kept ones.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/options/Options.h"
#include "anvil/dr/transform/CBasicTrf.h"
#include "anvil/qx/callback/LoggerWatcherAdapter.h"
#include "anvil/qx/callback/PrefixedLogger.h"
#include "core/PortableComPtr.h"
#include "tarn/common/surgery/ModelSurgery.h"
#include "tarn/common/training/DatasetSplitter.h"
#include "tarn/common/training/SubsampleSelection.h"
#include "tarn/hda/training/HDATrainDriver.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/train/framework/HDAOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/math/distributions/students_t.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace qv {
namespace k4core {
namespace DR {

namespace la = qv::k4core::linalg;
namespace opt = qv::toolbox::options;
namespace ex = qv::toolbox::exception;
namespace ho = qv::k4core::model::hda_options;
namespace to = qv::k4core::model::training_options;
namespace so = qv::k4core::model::dataset_splitter_options;

namespace {

// Extends a linear reduction one model at a time. buildVecApx splits the points into training and
// test rows, measures how well the test rows are restored so far, then trains a model that
// predicts the next coordinate from the kept ones and measures again. A model stays in the
// caller's list only if the test rows gain enough and beyond chance; the first refusal ends the
// search. The length of that list is the loop's state: it picks the coordinate to model next, so
// the list must hold its models in coordinate order without gaps.
const unsigned kSeed = 15313u;

// Writes every line of a message with a prefix to the transform's logger (if any).
class UnsafePrefixedLogger : public qx::LoggerInterface {
 public:
  // The target is not owned and must outlive this object; if it is null, log drops the text.
  explicit UnsafePrefixedLogger(qx::LoggerInterface* target) : target_(target) {}
  void setPrefix(std::string prefix) { prefix_ = std::move(prefix); }
  void log(int level, const std::string& text) override {
    if (target_) qx::logWithPrefix(target_, prefix_, level, text);
  }

 private:
  qx::LoggerInterface* target_;
  std::string prefix_;
};

la::Matrix selectRows(const la::Matrix& from, const std::vector<int64_t>& rows) {
  la::Matrix out(static_cast<int64_t>(rows.size()), from.cols);
  for (std::size_t i = 0; i < rows.size(); ++i)
    std::copy(from.rowPtr(rows[i]), from.rowPtr(rows[i]) + from.cols, out.rowPtr(static_cast<int64_t>(i)));
  return out;
}

la::Matrix columns(const la::Matrix& from, int64_t first, int64_t count) {
  la::Matrix out(from.rows, count);
  for (int64_t i = 0; i < from.rows; ++i)
    for (int64_t j = 0; j < count; ++j) out(i, j) = from(i, first + j);
  return out;
}

// The training points: DUPLEX over the last kept coordinate and the candidates while they
// are few, a reproducible shuffle otherwise. Sorted.
std::vector<int64_t> selectTrainingPoints(const la::Matrix& projection, long k, int64_t nTrain,
                                          qx::LoggerInterface& log) {
  const int64_t n = projection.rows, e = projection.cols;
  std::vector<int64_t> selected;
  // The columns from k - 1 to e - 1 number e - k + 1, which is both the test here and the width
  // given to DUPLEX: with k = 3 and e = 10 the split looks at 8 columns, starting at index 2.
  if (e - k + 1 < 20) {
    log.log(QX_LOG_LEVEL_INFO, "Splitting a dataset into training and testing sets using DUPLEX method...");
    const la::IndexVector rows = model::selectByDUPLEX(nTrain, columns(projection, k - 1, e - k + 1));
    for (int64_t i = 0; i < rows.size; ++i) selected.push_back(static_cast<int64_t>(rows[i]));
  } else {
    log.log(QX_LOG_LEVEL_INFO, "Splitting a dataset into training and testing sets using RANDOM method...");
    std::vector<int64_t> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), int64_t(0));
    // The generator is seeded anew on each call, so equal n gives equal order. In this
    // Fisher-Yates shuffle draw includes i itself, so an element may stay where it is.
    std::mt19937 random(kSeed);
    for (int64_t i = 1; i < n; ++i) {
      std::uniform_int_distribution<int64_t> draw(0, i);
      std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(draw(random))]);
    }
    selected.assign(order.begin(), order.begin() + nTrain);
  }
  // buildVecApx walks this list beside the row numbers with a single index, so order and
  // uniqueness are required. With 0, 2, 2, 5 the index would stick at the second 2, and row 5
  // would land among the test rows although it was trained on.
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  return selected;
}

// Settings for the trainer only; the options recorded in a finished model come from
// builderOptions. The partitioning type is set from 10 kept coordinates on and otherwise left out.
opt::OptionsMap driverOptions(long k) {
  opt::OptionsMap o;
  o[to::ExactFitMode.name()] = opt::OptionValue(false);
  o[to::Componentwise.name()] = opt::OptionValue(false);
  o[ho::MinComplexity.name()] = opt::OptionValue(1);
  o[ho::MaxComplexity.name()] = opt::OptionValue(150);
  o[ho::Sigmoids.name()] = opt::OptionValue(1);
  o[ho::UseRBF.name()] = opt::OptionValue(false);
  o[ho::UseLinearFunctions.name()] = opt::OptionValue(false);
  o[ho::HPAEnabled.name()] = opt::OptionValue(true);
  o[ho::OPAMode.name()] = opt::OptionValue(1);
  o[to::SeedValue.name()] = opt::OptionValue(static_cast<int>(kSeed));
  o[ho::MultistartMin.name()] = opt::OptionValue(2);
  o[ho::MultistartMax.name()] = opt::OptionValue(4);
  o[ho::MaxPhaseCount.name()] = opt::OptionValue(1);
  o[ho::MinBoostImprove.name()] = opt::OptionValue(1.2);
  o[ho::MinGaussContent.name()] = opt::OptionValue(0.3);
  o[ho::CoarseEstimationHops.name()] = opt::OptionValue(4);
  o[ho::AccurateEstimationHops.name()] = opt::OptionValue(2);
  if (k >= 10) o[so::DatasetPartitioningType.name()] = opt::OptionValue(0);
  return o;
}

std::shared_ptr<opt::OptionsMap> builderOptions() {
  namespace ao = qv::k4core::qxapprox::option;
  auto o = std::make_shared<opt::OptionsMap>();
  (*o)[ao::Seed.name()] = opt::OptionValue(kSeed);
  std::string technique;
  for (const auto& entry : ao::Technique.enumerators())
    if (static_cast<int>(entry.first) == 3) {
      technique = entry.second;
      break;
    }
  if (technique.empty()) QV_THROW(ex::WrongOptionException() << ex::ErrMessage("Unknown enum value specified!"));
  (*o)[ao::Technique.name()] = opt::OptionValue(technique);
  return o;
}

// Whether a candidate's reconstruction of the test points is better than the current one by
// more than the scatter of the point-by-point gains allows to be chance: the mean gain in
// squared distance must exceed its standard error times the 97.5% quantile of Student's t
// with one degree of freedom fewer than points (a one-sided test at 2.5%; about twice the
// standard error on many points, more on few). A gain measured on a few points
// is otherwise often a model fitted to the noise of its training points, which restores new
// points worse.
bool clearlyBetter(const std::vector<double>& before, const std::vector<double>& after) {
  // after is indexed by before's size, so both must hold the same test points in the same order.
  const std::size_t n = before.size();
  if (n < 2) return false;
  double mean = 0;
  for (std::size_t i = 0; i < n; ++i) mean += before[i] - after[i];
  mean /= double(n);
  double spread = 0;
  for (std::size_t i = 0; i < n; ++i) spread += (before[i] - after[i] - mean) * (before[i] - after[i] - mean);
  const double t = boost::math::quantile(boost::math::students_t_distribution<double>(double(n - 1)), 0.975);
  // Gains of 1, 2 and 3 have mean 2, spread 2 and standard error sqrt(2 / 6) = 0.577; the quantile
  // for two degrees of freedom is 4.303, so the bar is 2.48 and the model is refused. Equal gains
  // have no spread and pass when positive, while gains that are all zero fail the strict
  // comparison.
  return mean > t * std::sqrt(spread / (double(n - 1) * double(n)));
}

}  // namespace

// Rows of reduced and projection must describe the same points in the same order, because one set
// of row numbers cuts both: models train on projection, while restoring is judged against reduced.
// The list may already hold models on entry.
double buildVecApx(const CBasicTrf& transform, long nLin, const la::Matrix& reduced, const la::Matrix& projection,
                   double minImprove, double targetError, unsigned /*accelerator*/, double validationRatio,
                   CBasicTrf::ModelList& models) {
  if (nLin < 1)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("The number of linear components must be positive integer."));
  const int64_t n = projection.rows, e = projection.cols, k = nLin;
  UnsafePrefixedLogger prefixed(transform.logger());
  prefixed.setPrefix("  [preprocess] ");

  const double r = std::isnan(validationRatio) ? 0.0 : std::min(1.0, std::max(0.0, validationRatio));
  // At least 4k + 5 rows train, but no more than n. With k = 3 and r = 0.25, n = 100 gives max(17,
  // 75) = 75, n = 20 gives 17, and n = 15 leaves nothing to test. A NaN ratio counts as 0, which
  // also leaves no test rows.
  const int64_t nTrain =
      std::min<int64_t>(std::max<int64_t>(4 * k + 5, static_cast<int64_t>(std::ceil((1.0 - r) * double(n)))), n);

  la::Matrix trainSet = projection, testSet = reduced;
  bool heldOut = false;
  if (nTrain < n && k < e) {
    try {
      const std::vector<int64_t> selected = selectTrainingPoints(projection, nLin, nTrain, prefixed);
      if (!selected.empty() && static_cast<int64_t>(selected.size()) < n) {
        std::vector<int64_t> others;
        for (int64_t i = 0, s = 0; i < n; ++i) {
          if (s < static_cast<int64_t>(selected.size()) && selected[static_cast<std::size_t>(s)] == i)
            ++s;
          else
            others.push_back(i);
        }
        trainSet = selectRows(projection, selected);
        testSet = selectRows(reduced, others);
        heldOut = true;
      }
      prefixed.log(QX_LOG_LEVEL_INFO,
                   (qv::toolbox::text::classicFormat("%1% points were selected for training nonlinear components.") %
                    trainSet.rows)
                       .str());
      prefixed.log(
          QX_LOG_LEVEL_INFO,
          (qv::toolbox::text::classicFormat("%1% points were selected to test nonlinear components.") % testSet.rows)
              .str());
    } catch (const std::exception& failure) {
      trainSet = projection;
      testSet = reduced;
      heldOut = false;
      prefixed.log(QX_LOG_LEVEL_WARN, "Failed to split, entire dataset will be used for training.");
      prefixed.log(QX_LOG_LEVEL_WARN, failure.what());
    }
  }

  std::vector<double> baselineRows, newRows;
  // Models already in the list count towards the baseline, so a new one has to improve on them and
  // not merely on the linear procedure. baselineRows keeps the errors point by point for
  // clearlyBetter.
  double baseline = transform.CalcSampleRestoreError(testSet, nLin, models, &baselineRows);
  // Models judged on the points they were trained on would be kept for fitting those
  // points, however they restore others: without test points the linear procedure stays.
  if (!heldOut) {
    if (k < e)
      prefixed.log(QX_LOG_LEVEL_INFO, "No points are left to test nonlinear components: the linear procedure is kept.");
    return baseline;
  }

  vex::qx::ILog* rawLog = nullptr;
  vex::qx::PortableComPtr<vex::qx::ILog> log;
  vex::qx::PortableComPtr<vex::qx::IProgress> progress;
  if (qxapprox::LoggerWatcherAdapter::create(&prefixed, QX_LOG_LEVEL_INFO, transform.watcher(), &rawLog) && rawLog) {
    log.attach(rawLog);
    void* p = nullptr;
    if (rawLog->QueryInterface(vex::qx::IID_IProgress, &p) == 0) progress.attach(static_cast<vex::qx::IProgress*>(p));
  }
  model::HDATrainDriver driver(log.get(), progress.get());
  driver.setOptions(driverOptions(nLin));
  const std::shared_ptr<opt::OptionsMap> recorded = builderOptions();
  const la::Matrix inputs = columns(trainSet, 0, k);

  // c is worked out from the list's length, so push_back alone moves the loop on: with k = 3 and
  // one model in the list, c is 4, logged as component 2. The loop repeats only after a model was
  // accepted and left in place, so it ends at e at the latest.
  for (int64_t c = k + static_cast<int64_t>(models.size()); c < e; c = k + static_cast<int64_t>(models.size())) {
    try {
      prefixed.setPrefix((qv::toolbox::text::classicFormat("  [NonLin #%1%] ") % (c - k + 1)).str());
      const la::Matrix output = columns(trainSet, c, 1);
      opt::OptionsMap results;
      std::unique_ptr<model::SomeFunction> trained(driver.train(inputs, output, results));
      if (!trained) QV_THROW(ex::InterruptedException());
      std::unique_ptr<model::SomeFunction> reducedModel(
          model::reduceExportedModelSize(*trained, {model::ExportedCodeReductionFlags::StripSmoothing}));
      auto wrapped = std::make_shared<QXApproxModelImpl>();
      wrapped->installFunction(reducedModel.release());
      wrapped->trainingDetails.technique = "HDA";
      wrapped->trainingDetails.samplePointsNumber = static_cast<int32_t>(inputs.rows);
      wrapped->trainingDetails.options = recorded;
      wrapped->trainingDetails.trainingDataset.inputs = inputs;
      wrapped->trainingDetails.trainingDataset.outputs = output;
      // Last step of the try block: a failure before it leaves the list as it was, so the baseline
      // returned below still belongs to the models kept.
      models.push_back(wrapped);
    } catch (const std::exception& failure) {
      transform.LogImprovementFailure(failure);
      return baseline;
    }
    const double newErr = transform.CalcSampleRestoreError(testSet, nLin, models, &newRows);
    // The first comparison also guards the division: a baseline of 0 cannot exceed a non-negative
    // error and stops the chain, and a NaN error fails it as well. A fall from 0.5 to 0.4 is a
    // gain of 0.2, which must reach minImprove before the test on single points runs.
    const bool accepted =
        baseline > newErr && 1.0 - newErr / baseline >= minImprove && clearlyBetter(baselineRows, newRows);
    if (qx::LoggerInterface* target = transform.logger())
      target->log(QX_LOG_LEVEL_INFO, (qv::toolbox::text::classicFormat("Lin(%1$d)+NonLin(%2$d) error %3$g %4$s") %
                                      nLin % models.size() % newErr % (accepted ? "ACCEPTED" : "REJECTED"))
                                         .str());
    if (!accepted) {
      models.pop_back();
      break;
    }
    baseline = newErr;
    baselineRows.swap(newRows);
    // The target is looked at only after an acceptance, so training is attempted even if the first
    // baseline already meets it.
    if (newErr <= targetError) break;
    if (transform.watcher() && !transform.watcher()->watch()) break;
  }
  return baseline;
}

}  // namespace DR
}  // namespace k4core
}  // namespace qv
