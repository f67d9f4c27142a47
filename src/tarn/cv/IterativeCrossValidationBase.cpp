/*
 * Keeps the sample and settings of an iterative cross validation, refuses calls made in the wrong
 * state and runs the model evaluations that concrete validations need. The state is the session
 * number: -1 while settings may change, 0 or more while training sessions run, and it is the
 * derived class that moves it. The derived class also reorders the sample into working copies with
 * the held-out rows first and fills the subset bounds. From these the views here cut the training
 * part handed to the caller and the held-out part used for scoring.
 */
#include "tarn/cv/IterativeCrossValidationBase.h"

#include "tarn/common/surgery/ModelStructure.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace qv {
namespace k4core {
namespace model {

namespace la = qv::k4core::linalg;
namespace opt = qv::toolbox::options;
namespace par = qv::toolbox::parallel;
using namespace qv::toolbox::exception;

namespace {

// Being noreturn, it lets the code after a failed check rely on the condition:
// validateApproximator dereferences the model right after its null test.
[[noreturn]] void refuse(const std::string& message) { QV_THROW(WrongArgumentException() << ErrMessage(message)); }

bool hasRowsAndColumns(const la::Matrix& m) { return m.rows > 0 && m.cols > 0; }

}  // namespace

// A NaN marker stands for "no marker": validateApproximator and reconstructMissingValues test it
// with isnan, since NaN never compares equal to anything.
IterativeCrossValidationBase::IterativeCrossValidationBase(const la::Matrix& inputs, const la::Matrix& outputs,
                                                           const SupplementaryData& supplementary)
    : inputs(inputs),
      outputs(outputs),
      supplementary(supplementary),
      missingValueMarker(std::numeric_limits<double>::quiet_NaN()) {
  statistics::calculateAprioryStatistics(aprioryStatistics, outputs, nullptr);
}

void IterativeCrossValidationBase::setMissingValueMarker(double marker) { missingValueMarker = marker; }

// Zero is accepted and stored as it is; the Cartesian validation then draws its seed from
// randomSeed() instead.
void IterativeCrossValidationBase::setRandomSeed(unsigned int value) {
  validateMode(INITIALIZATION);
  seed = value;
}

// The flags are stored unchecked. The Cartesian validation reads bit 1 as "keep the held-out
// inputs" and bit 2 as "keep the outputs, predictions and weights".
void IterativeCrossValidationBase::setRetainedData(int flags) {
  validateMode(INITIALIZATION);
  retainedData = flags;
}

// The mode is stored only after the check, so a refused call leaves the earlier choice in force.
void IterativeCrossValidationBase::finalStatisticsMode(int mode) {
  validateMode(INITIALIZATION);
  if (mode != SESSION_MEDIAN && mode != POOLED && mode != SESSION_UPPER_QUARTILE)
    refuse("Invalid or unsupported final statistics mode of calculation is given.");
  finalMode = mode;
}

// The session number alone tells the state: -1 is initialization, anything else is a running
// session. An unknown mode is refused first, so the two state tests see only valid modes.
void IterativeCrossValidationBase::validateMode(int mode) const {
  if (mode != INITIALIZATION && mode != TRAINING_SESSION) refuse("Invalid or unsupported mode requested");
  if (mode == INITIALIZATION && session != -1)
    QV_THROW(WrongUsageException() << ErrMessage("Initialization requested while iterative cross validation driver "
                                                 "is in the 'training session' state"));
  if (mode == TRAINING_SESSION && session == -1)
    QV_THROW(WrongUsageException() << ErrMessage("The training session requested while iterative cross validation "
                                                 "driver is in the 'initialization' state"));
}

void IterativeCrossValidationBase::validatePartitioning(unsigned int subsets, unsigned int sessions) const {
  // The count is widened to a signed 64-bit value before it meets the signed row count. With 10
  // rows, 10 subsets pass and 11 are refused.
  if (subsets == 0 || static_cast<int64_t>(subsets) > inputs.rows)
    refuse(
        (qv::toolbox::text::classicFormat("The number of cross validation subsets %1% is out of valid range [1, %2%]") %
         subsets % inputs.rows)
            .str());
  if (sessions == 0) refuse("Invalid number of training sessions in cross validation given: 0");
  if (sessions > subsets)
    refuse((qv::toolbox::text::classicFormat(
                "The number of training sessions in cross validation is greater than the number of cross "
                "validation subsets: %1% > %2%") %
            sessions % subsets)
               .str());
}

// The null test must stay first, as the later checks call the model.
void IterativeCrossValidationBase::validateApproximator(const SomeFunction* model) const {
  if (!model) refuse("NULL pointer to approximator given");
  if (model->sizeX() != inputs.cols)
    refuse((qv::toolbox::text::classicFormat(
                "Input dimensionality of the approximator given does not conform to the input sample "
                "dimensionality: %1% != %2%") %
            model->sizeX() % inputs.cols)
               .str());
  if (model->sizeF() != outputs.cols)
    refuse((qv::toolbox::text::classicFormat(
                "Output dimensionality of the approximator given does not conform to the output sample "
                "dimensionality: %1% != %2%") %
            model->sizeF() % outputs.cols)
               .str());
  // With a marker set, the model will be given NaN in place of the marked inputs, so one that
  // cannot take them is refused before any evaluation.
  if (!std::isnan(missingValueMarker) && !hasXGBoostFunction(model))
    refuse("The approximation model given does not support \"sparse\" input mode.");
}

la::Matrix IterativeCrossValidationBase::reconstructMissingValues(const la::Matrix& test) const {
  if (std::isnan(missingValueMarker) || !hasRowsAndColumns(test)) return test;
  if (test.cols != inputs.cols)
    refuse((qv::toolbox::text::classicFormat(
                "The test sample given does not conform to the input sample dimensionality: %1% != %2%") %
            test.cols % inputs.cols)
               .str());
  // Nothing is copied until the first marked element turns up, so a sample without one costs a
  // single scan.
  for (int64_t i = 0; i < test.rows; ++i)
    for (int64_t j = 0; j < test.cols; ++j)
      if (test(i, j) == missingValueMarker) {
        // The copy leaves the caller's matrix untouched. Replacement starts at row i because the
        // rows above were already scanned without a match; row i is redone from column 0 for
        // simple loops.
        la::Matrix copy = test.clone();
        for (int64_t r = i; r < copy.rows; ++r)
          for (int64_t c = 0; c < copy.cols; ++c)
            if (copy(r, c) == missingValueMarker) copy(r, c) = std::numeric_limits<double>::quiet_NaN();
        return copy;
      }
  return test;
}

// Data that the sample lacks, such as weights that were not given, comes back as an empty matrix
// and false, not as an error. The same holds for the accepted types that have no case below.
bool IterativeCrossValidationBase::readLearningData(int type, la::Matrix& out) const {
  validateMode(TRAINING_SESSION);
  if (type < 0 || type > 7) refuse("Invalid or unsupported learning data requested");
  switch (type) {
    case LEARNING_INPUTS:
      out = trainingRows(workInputs);
      break;
    case LEARNING_OUTPUTS:
      out = trainingRows(workOutputs);
      break;
    case LEARNING_NOISE_VARIANCES:
      out = trainingRows(workNoise);
      break;
    case LEARNING_WEIGHTS:
      out = trainingRows(workWeights);
      break;
    default:
      out = la::Matrix();
  }
  return hasRowsAndColumns(out);
}

void IterativeCrossValidationBase::prepareTrainingOptions(opt::OptionsMap& options) {
  validateMode(TRAINING_SESSION);
  options["/HDA/ErrorPredictors"] = opt::OptionValue(false);
  options["//IterativeIV/SessionIsRunning"] = opt::OptionValue(true);
}

// The bounds serve only for their difference: the held-out rows themselves sit at the top of the
// working copies, whatever the session number.
int64_t IterativeCrossValidationBase::heldOutCount() const {
  // After the last session no subset is held out.
  if (session < 0 || session >= static_cast<int64_t>(std::min(subsetCount, sessionCount)) ||
      session + 1 >= subsetBounds.size)
    return 0;
  return subsetBounds[session + 1] - subsetBounds[session];
}

// The bounds of subarray are inclusive, hence s - 1 and cols - 1. An absent working copy yields an
// empty matrix.
la::Matrix IterativeCrossValidationBase::heldOutRows(const la::Matrix& work, int64_t s) {
  if (!hasRowsAndColumns(work)) return la::Matrix();
  return work.subarray(0, s - 1, 0, work.cols - 1);
}

la::Matrix IterativeCrossValidationBase::trainingRows(const la::Matrix& work) const {
  if (!hasRowsAndColumns(work)) return la::Matrix();
  const int64_t n = work.rows;
  // With n = 10 and 3 held-out rows, t = 3 and rows 3 to 9 train. With n = 3 and 2 held out, t =
  // min(1, 2) = 1, so two rows are left and row 1 is in both parts.
  const int64_t t = std::min(std::max<int64_t>(n - 2, 0), heldOutCount());
  return work.subarray(t, n - 1, 0, work.cols - 1);
}

namespace {

// Runs evaluate(i, row i of out) for every row of out on the worker pool; a row whose
// evaluation throws is NaN.
void evaluateRows(la::Matrix& out, const std::function<void(int64_t, double*)>& evaluate) {
  out.fill(std::numeric_limits<double>::quiet_NaN());
  par::parallelFor(
      out.rows,
      [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) {
          try {
            evaluate(i, out.rowPtr(i));
          } catch (...) {
            // The failed call may have written part of the row, so the whole row is reset.
            // Catching inside the loop also lets the other rows of the same block go on.
            for (int64_t j = 0; j < out.cols; ++j) out(i, j) = std::numeric_limits<double>::quiet_NaN();
          }
        }
      },
      par::planStaticParFor(out.rows, 0));
}

}  // namespace

void IterativeCrossValidationBase::predictPoints(const SomeFunction& model, const la::Matrix& x, la::Matrix& f) {
  // One batch, each row the bits of its point call; a batch that fails gives way to the
  // point calls, so that only the rows that cannot be evaluated are NaN.
  if (f.rows > 0 && f.cols > 0) {
    f.fill(std::numeric_limits<double>::quiet_NaN());
    try {
      // Rows lie ld elements apart and columns one apart, in both matrices. Whatever a failed
      // batch wrote is wiped by evaluateRows, which fills the matrix with NaN again.
      model.calcBatch(f.rows, x.data, x.ld, 1, f.data, f.ld, 1);
      return;
    } catch (...) {
    }
  }
  evaluateRows(f, [&](int64_t i, double* row) { model.calc(x.rowPtr(i), 1, row, 1, nullptr, 0, GradientFMajor); });
}

// There is no batch attempt here; each row is a separate point call, so one failing row leaves the
// others intact.
void IterativeCrossValidationBase::predictProbabilities(const ProbabilisticFunction& model, const la::Matrix& x,
                                                        la::Matrix& p) {
  evaluateRows(p, [&](int64_t i, double* row) {
    model.estimateProbabilities(x.rowPtr(i), 1, row, 1, nullptr, 0, GradientFMajor);
  });
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
