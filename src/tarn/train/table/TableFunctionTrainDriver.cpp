/*
 * Trains a lookup table from a sample, optionally seeded with the classes of an earlier table
 * model. Training checks the initial model first, strips its clippings, and then either borrows
 * the table found there or merges the parts of a concatenation into a temporary one. The merge
 * walks the parts recursively, carrying the first output column of the current part, and keeps one
 * list of classes sorted by key so that parts with different classes can be joined by binary
 * search. The sample, the categorical columns and that prior then go to
 * DiscreteClassesOnlyFunction::create, which builds the result. The prior must stay alive until
 * that call returns.
 */
#include "tarn/train/table/TableFunctionTrainDriver.h"

#include "linalg/Exceptions.h"
#include "tarn/common/input/DiscreteClassesOnlyFunction.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/input/ModelStackSupport.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/train/framework/GBRTOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cstddef>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace to = training_options;
using linalg::Matrix;
using DCO = DiscreteClassesOnlyFunction;

namespace {

// Shared by the start line and both closing log lines, which the tests compare word for word.
const char kModelName[] = "model based on categorical variables only";
const char kNotTable[] = "The initial submodel given is not a model with categorical inputs only";

// The model a chain of output clippings wraps.
const SomeFunction* unclipped(const SomeFunction* model) {
  while (const auto* clipped = dynamic_cast<const ClippedOutputFunction*>(model)) model = clipped->innerModel().get();
  // Null comes back for a null model, because dynamic_cast of a null pointer yields null and ends
  // the loop; checkInitialModel relies on this.
  return model;
}

// The classes of the initial models: keys in ascending order, each with the values of all
// outputs, NaN where no part gives one.
struct ClassTable {
  // In each pair, first is the key and second is the row over the outputs of the whole
  // concatenation, not just those of one part.
  std::vector<std::pair<std::vector<double>, std::vector<double>>> classes;
};

// Lexicographic order: the first differing level decides, and if one key is a prefix of the other,
// the shorter comes first. The result is negative, zero or positive, and the binary search in
// collectClasses depends on it being consistent.
int compareKeys(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k)
    if (const int c = details::compareLevels(a[k], b[k])) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Merges the classes of model into table. The offset is the column where this model's outputs
// begin, and total is the full row width, which stays the same through the recursion.
void collectClasses(const SomeFunction* model, ClassTable& table, int64_t offset, int64_t total) {
  model = unclipped(model);
  if (const auto* concatenated = dynamic_cast<const HDA2::ConcatenatedFunction*>(model)) {
    for (const std::shared_ptr<SomeFunction>& part : concatenated->components()) {
      collectClasses(part.get(), table, offset, total);
      // Parts occupy adjacent column ranges in component order: with parts of 1 and 2 outputs, the
      // first fills column 0 and the second columns 1 and 2.
      offset += part->sizeF();
    }
    return;
  }
  const auto* dco = dynamic_cast<const DCO*>(model);
  // Also reached for a null part, since the cast then gives null as well.
  if (!dco) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(kNotTable));
  const Matrix& keys = dco->signatures();
  const Matrix& values = dco->values();
  // Taken once before the loop, so it stays true while the first table is appended row by row
  // without any comparison. The later binary search therefore needs that table's signatures to be
  // ascending and distinct already. A first table without rows leaves the list empty, and the next
  // one is then treated as fresh.
  const bool fresh = table.classes.empty();
  auto& classes = table.classes;
  for (int64_t d = 0; d < keys.rows; ++d) {
    std::vector<double> key(static_cast<std::size_t>(keys.cols));
    for (int64_t k = 0; k < keys.cols; ++k) key[static_cast<std::size_t>(k)] = keys(d, k);
    // Writes just the columns of this part, so values that earlier parts put in the same row
    // survive.
    const auto place = [&](std::vector<double>& row) {
      for (int64_t j = 0; j < values.cols; ++j) row[static_cast<std::size_t>(offset + j)] = values(d, j);
    };
    // Starts from NaN so that outputs of parts lacking this class stay marked as missing.
    const auto newRow = [&]() {
      std::vector<double> row(static_cast<std::size_t>(total), std::numeric_limits<double>::quiet_NaN());
      place(row);
      return row;
    };
    if (fresh) {
      classes.emplace_back(std::move(key), newRow());
      continue;
    }
    // Shortcut for parts that list the same classes in the same order: row d then matches
    // directly. Once an insertion has shifted the rows, the comparison may fail and the search
    // below takes over.
    if (d < static_cast<int64_t>(classes.size()) && compareKeys(classes[static_cast<std::size_t>(d)].first, key) == 0) {
      place(classes[static_cast<std::size_t>(d)].second);
      continue;
    }
    // Finds the first class not less than key. With (0,1) and (2,2) present and key (1,0), mid 1
    // gives hi = 1, mid 0 gives lo = 1, and the new class goes between the two, keeping the order.
    std::size_t lo = 0, hi = classes.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (compareKeys(classes[mid].first, key) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < classes.size() && compareKeys(classes[lo].first, key) == 0)
      place(classes[lo].second);
    else
      classes.emplace(classes.begin() + static_cast<std::ptrdiff_t>(lo), std::move(key), newRow());
  }
}

// The prior table of a concatenation of table models.
DCO* concatenatedPrior(const SomeFunction& model) {
  // The returned table is a raw pointer that the caller must own; train puts it into ownPrior.
  ClassTable table;
  collectClasses(&model, table, 0, model.sizeF());
  const int64_t rows = static_cast<int64_t>(table.classes.size());
  Matrix keys(rows, model.sizeX()), values(rows, model.sizeF());
  for (int64_t i = 0; i < rows; ++i) {
    const auto& [key, row] = table.classes[static_cast<std::size_t>(i)];
    // Key widths come from the parts while the matrix width comes from the whole model, so a
    // mismatch has to stop here before the copy below reads past the end of a key.
    if (static_cast<int64_t>(key.size()) != keys.cols || static_cast<int64_t>(row.size()) != values.cols)
      QV_THROW(linalg::UnconformedDimensions());
    for (int64_t k = 0; k < keys.cols; ++k) keys(i, k) = key[static_cast<std::size_t>(k)];
    for (int64_t j = 0; j < values.cols; ++j) values(i, j) = row[static_cast<std::size_t>(j)];
  }
  return DCO::create(keys, values, linalg::IndexVector(), linalg::IndexVector(), nullptr);
}

// The categorical outputs: the ascending indices of the outputs whose entry in the
// per-output cardinalities is not 0.
linalg::IndexVector categoricalOutputs(const opt::OptionsMap& options) {
  // For example, "[0,3]" gives the single index 1, and "[]" gives an empty vector.
  const auto& option = gbrt_options::CategoricalOutputsCardinality;
  const std::vector<unsigned int> cardinality = option.parse(option.effectiveText(options));
  std::vector<int64_t> indices;
  for (std::size_t i = 0; i < cardinality.size(); ++i)
    if (cardinality[i] != 0) indices.push_back(static_cast<int64_t>(i));
  linalg::IndexVector outputs(static_cast<int64_t>(indices.size()));
  for (std::size_t i = 0; i < indices.size(); ++i) outputs[static_cast<int64_t>(i)] = indices[i];
  return outputs;
}

// A null log is allowed and makes this a no-op, so callers need no check of their own.
void logLine(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& text) {
  if (log) log->log(level, text.c_str());
}

}  // namespace

TableFunctionTrainDriver::TableFunctionTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : LoggedTraining(log, progress) {}

SomeFunction* TableFunctionTrainDriver::train(const Matrix& X, const Matrix& Y, opt::OptionsMap& details) {
  return train(nullptr, Sample{X, Y, SupplementaryData()}, details);
}

bool TableFunctionTrainDriver::checkInitialModel(const SomeFunction* initialModel, const Sample& sample,
                                                 std::string& reason) {
  // Clears text left by an earlier call, since the early return for a missing model writes nothing
  // more.
  reason.clear();
  const SomeFunction* model = unclipped(initialModel);
  if (!model) return true;
  // Mismatches are collected instead of returning at the first one, so the caller sees all of them
  // in one text.
  std::vector<std::string> reasons;
  if (model->sizeX() != sample.inputs.cols)
    reasons.push_back((qv::toolbox::text::classicFormat(
                           "input vector size of the initial model given does not conform dimensionality "
                           "of the input dataset given: %1% != %2%") %
                       model->sizeX() % sample.inputs.cols)
                          .str());
  if (model->sizeF() != sample.outputs.cols)
    reasons.push_back(
        (qv::toolbox::text::classicFormat("output vector size of the initial model given does not conform "
                                          "dimensionality of the output dataset given: %1% != %2%") %
         model->sizeF() % sample.outputs.cols)
            .str());
  if (const auto* concatenated = dynamic_cast<const HDA2::ConcatenatedFunction*>(model)) {
    const auto& parts = concatenated->components();
    for (std::size_t t = 0; t < parts.size(); ++t) {
      // The sample narrowed to as many output columns as the part has.
      const int64_t columns = sample.outputs.rows == 0 ? 0 : std::min(parts[t]->sizeF(), sample.outputs.cols);
      // The column range starts at 0 whichever outputs the part supplies, which is enough because
      // this check reads the column count and not the values. The bounds of subarray are
      // inclusive: 3 rows and a part with 1 output give (0, 2, 0, 0). An empty range cannot be
      // written that way, hence the separate empty matrix.
      Sample narrowed = sample;
      narrowed.outputs = columns == 0 ? Matrix() : sample.outputs.subarray(0, sample.outputs.rows - 1, 0, columns - 1);
      std::string partReason;
      if (!checkInitialModel(parts[t].get(), narrowed, partReason))
        reasons.push_back(
            (qv::toolbox::text::classicFormat("Checking the initial submodel %1%... \n %2%") % t % partReason).str());
    }
  } else if (!dynamic_cast<const DCO*>(model)) {
    reasons.push_back("the initial model given is not a model with categorical inputs only");
  }
  reason = formatInitialModelReasons(reasons);
  return reasons.empty();
}

SomeFunction* TableFunctionTrainDriver::train(const SomeFunction* initialModel, const Sample& sample,
                                              opt::OptionsMap& details) {
  // Preparation and option validation come before any option is read below.
  beforeTrain(sample.inputs, sample.outputs, details);
  opt::Registry::instance()->validate(options);
  const vex::qx::ILog::ELogLevel level = encoding_options::trainingLogLevel().readAndValidate(options);
  logLine(log.get(), level, (qv::toolbox::text::classicFormat("Creating %1%...") % kModelName).str());
  if (to::ErrorPredictors.readAndValidate(options))
    logLine(log.get(), vex::qx::ILog::Warn,
            "No accuracy evaluation available for the model based on categorical variables only.");

  // The prior table: the initial table model (inside any clipping), or one table of the
  // classes of a concatenation of table models.
  std::unique_ptr<DCO> ownPrior;
  // Not owning: it points either into initialModel or at ownPrior, and stays null when training
  // starts from the sample alone.
  const DCO* prior = nullptr;
  if (initialModel) {
    std::string reason;
    // Passing this check is what guarantees that the cast to DCO below cannot give null.
    if (!checkInitialModel(initialModel, sample, reason))
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(reason));
    const SomeFunction* model = unclipped(initialModel);
    if (dynamic_cast<const HDA2::ConcatenatedFunction*>(model)) {
      ownPrior.reset(concatenatedPrior(*model));
      prior = ownPrior.get();
    } else {
      prior = dynamic_cast<const DCO*>(model);
    }
  }

  const std::vector<unsigned int> inputs = to::readDiscreteVariables(options);
  linalg::IndexVector categoricalInputs(static_cast<int64_t>(inputs.size()));
  for (std::size_t i = 0; i < inputs.size(); ++i) categoricalInputs[static_cast<int64_t>(i)] = inputs[i];
  std::unique_ptr<SomeFunction> result(
      DCO::create(sample.inputs, sample.outputs, categoricalInputs, categoricalOutputs(options), prior));

  // Written after the table has been built, so an exception from the check or from create skips
  // this entry.
  details[to::discreteVariables().name()] =
      to::discreteVariables().formatValue(std::vector<unsigned int>(inputs.begin(), inputs.end()));
  // A null result is logged as a failure and handed back as null, not thrown.
  logLine(log.get(), level,
          result ? std::string(kModelName) + " successfully created" : std::string("Failed to create ") + kModelName);
  return result.release();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
