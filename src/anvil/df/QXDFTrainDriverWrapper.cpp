/*
 * Trains a validation session's co-kriging model from stored low-fidelity values. The constructor
 * keeps the sample matrices and borrows the trainer, which must stay alive while train is used.
 * Each train call builds a table from point coordinates to low-fidelity outputs, puts the session
 * points found in it ahead of the low-fidelity sample, and gives the trainer that sample together
 * with the session's own data. The trained model and the table then go into the returned function,
 * so later sessions build new ones and leave earlier results alone.
 */
#include "anvil/df/QXDFTrainDriverWrapper.h"

#include "anvil/df/model/QXDFSomeFunctionWrapper.h"
#include "tarn/common/blackbox/BlackboxBasedFunction.h"
#include "tarn/gp/multifidelity/training/CoKrigingTrainDriver.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdf {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using linalg::Matrix;

namespace {

// Copies the row, because the table is keyed by the coordinates themselves and not by a row
// number.
std::vector<double> rowOf(const Matrix& m, int64_t i) { return std::vector<double>(m.rowPtr(i), m.rowPtr(i) + m.cols); }

}  // namespace

QXDFTrainDriverWrapper::QXDFTrainDriverWrapper(model::BlackboxBasedCoKrigingTrainDriver* trainer,
                                               Options::Technique technique, const Matrix& coarseInputs,
                                               const Matrix& coarseOutputs, const Matrix& lowInputs,
                                               const Matrix& lowOutputs)
    : trainer_(trainer),
      technique_(technique),
      coarseInputs_(coarseInputs),
      coarseOutputs_(coarseOutputs),
      lowInputs_(lowInputs),
      lowOutputs_(lowOutputs) {}

model::SomeFunction* QXDFTrainDriverWrapper::train(const Matrix& inputs, const Matrix& outputs, opt::OptionsMap&) {
  using T = Options::Technique;
  if (technique_ == T::DA || technique_ == T::HFA || technique_ == T::DA_BB)
    QV_THROW(ex::WrongArgumentException("Invalid argument is given")
             << ex::ErrMessage("QXDFTrainDriverWrapper is deprecated for DA and DA_BB techniques"));
  if (technique_ != T::VFGP_BB)
    QV_THROW(ex::InapplicableTechniqueException()
             << ex::ErrMessage("Unexpected technique for QXDFTrainDriverWrapper train"));

  QXDFSomeFunctionWrapper::LowFidelityTable table;
  // A point listed twice keeps its later values, because the assignment replaces the entry.
  for (int64_t i = 0; i < coarseInputs_.rows; ++i) table[rowOf(coarseInputs_, i)] = rowOf(coarseOutputs_, i);

  // The session's training points with low-fidelity values, then the low-fidelity sample.
  std::vector<int64_t> known;
  // Session points without a stored value are left out of the low-fidelity sample, but they stay
  // in the high-fidelity one given to the trainer.
  for (int64_t i = 0; i < inputs.rows; ++i)
    if (table.count(rowOf(inputs, i))) known.push_back(i);
  // For example, 6 known session points and 20 low-fidelity rows give 26 rows.
  const int64_t rows = static_cast<int64_t>(known.size()) + lowInputs_.rows;
  Matrix lowX(rows, inputs.cols), lowY(rows, coarseOutputs_.cols);
  int64_t r = 0;
  for (const int64_t i : known) {
    const std::vector<double>& values = table.at(rowOf(inputs, i));
    for (int64_t c = 0; c < inputs.cols; ++c) lowX(r, c) = inputs(i, c);
    for (int64_t c = 0; c < lowY.cols; ++c) lowY(r, c) = values[static_cast<std::size_t>(c)];
    ++r;
  }
  // r goes on from the last known point, so the two blocks neither overlap nor leave a gap.
  for (int64_t i = 0; i < lowInputs_.rows; ++i, ++r) {
    for (int64_t c = 0; c < lowX.cols; ++c) lowX(r, c) = lowInputs_(i, c);
    for (int64_t c = 0; c < lowY.cols; ++c) lowY(r, c) = lowOutputs_(i, c);
  }

  opt::OptionsMap unused;
  std::unique_ptr<model::SomeFunction> function(trainer_->train(lowX, lowY, inputs, outputs, unused));
  if (!function)
    QV_THROW(ex::InterruptedException("Interrupted by user or an error encountered in the user-provided callback "
                                      "function.")
             << ex::ErrMessage("Interrupted by user!"));
  std::shared_ptr<const model::BlackboxBasedFunction> blackboxBased(
      dynamic_cast<const model::BlackboxBasedFunction*>(function.get()));
  // On this refusal the unique pointer still owns the model and deletes it.
  if (!blackboxBased)
    QV_THROW(ex::GeneralAlgorithmError("An unexpected algorithmic error occurred in the core algorithms module.")
             << ex::ErrMessage("Trained the model without blackbox for blackbox technique!"));
  // The shared pointer owns the model from here on; without the release it would be deleted twice.
  function.release();
  return new QXDFSomeFunctionWrapper(blackboxBased, std::move(table));
}

}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
