/*
 * Trains a separate model for each distinct combination of values of the categorical inputs and
 * joins them into one function. The main train call reads the categorical columns, hands the whole
 * sample to a single driver when there are none, and calls itself on encoded data when the inputs
 * need encoding. Otherwise it numbers the combinations, cuts out the points of each class without
 * the categorical columns and trains on them with adjusted options. An initial model is first
 * checked against the data, and that check also supplies the numbering, so that known classes keep
 * the positions of their models. Column lists are sorted and free of duplicates throughout, which
 * the searches in the helpers rely on.
 */
#include "tarn/train/classes/DiscreteClassesTrainDriver.h"

#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/DiscreteClassesOnlyFunction.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/input/InputsEncoder.h"
#include "tarn/common/surgery/ModelStructure.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "tarn/train/table/TableFunctionTrainDriver.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
namespace to = training_options;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;
using Signature = std::vector<double>;
using Level = vex::qx::ILog::ELogLevel;

namespace {

[[noreturn]] void raiseArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

void logLine(vex::qx::ILog* log, Level level, const std::string& text) {
  if (log) log->log(level, text.c_str());
}

// The text is not only for messages: train also stores it as the value of the discrete variables
// option, so the bracketed, comma-separated form has to stay readable as an option.
template <class Indices>
std::string indexListText(const Indices& indices) {
  std::string text = "[";
  bool first = true;
  for (const auto i : indices) {
    if (!first) text += ",";
    text += std::to_string(i);
    first = false;
  }
  return text + "]";
}

std::vector<int64_t> listOf(const IndexVector& v) { return std::vector<int64_t>(v.data, v.data + v.size); }

// Values are taken in the order of the discrete list and later compared exactly as doubles, so two
// points share a class only when every categorical value is equal.
Signature signatureOf(const Sample& sample, const IndexVector& discrete, int64_t row) {
  Signature s(static_cast<std::size_t>(discrete.size));
  for (int64_t j = 0; j < discrete.size; ++j) s[static_cast<std::size_t>(j)] = sample.inputs(row, discrete[j]);
  return s;
}

Signature rowOf(const Matrix& m, int64_t i) { return Signature(m.rowPtr(i), m.rowPtr(i) + m.cols); }

// The width is passed separately because an empty list cannot tell it; the result is then a matrix
// of zero rows that still has the right number of columns.
Matrix toMatrix(const std::vector<Signature>& rows, int64_t width) {
  Matrix m(static_cast<int64_t>(rows.size()), width);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (int64_t j = 0; j < width; ++j) m(static_cast<int64_t>(i), j) = rows[i][static_cast<std::size_t>(j)];
  return m;
}

// Appends to A the classes of B it lacks and renumbers the points of B over A.
void mergeDiscreteClasses(std::vector<Signature>& A, const std::vector<Signature>& B, int64_t* classes, int64_t count) {
  if (B.empty()) return;
  std::map<Signature, int64_t> known;
  for (std::size_t i = 0; i < A.size(); ++i) known.emplace(A[i], static_cast<int64_t>(i));
  // Old numbers in A never change, since new classes go to its end. With A = {a, b} and B = {b,
  // c}, A becomes {a, b, c} and the map is {1, 2}, so points numbered 0 and 1 over B become 1 and
  // 2.
  std::vector<int64_t> map(B.size());
  bool renumber = false;
  for (std::size_t j = 0; j < B.size(); ++j) {
    const auto found = known.find(B[j]);
    if (found != known.end()) {
      map[j] = found->second;
    } else {
      map[j] = static_cast<int64_t>(A.size());
      known.emplace(B[j], map[j]);
      A.push_back(B[j]);
    }
    // When B's classes already have the same numbers in A, the map is the identity and the pass
    // over the points is skipped.
    renumber = renumber || map[j] != static_cast<int64_t>(j);
  }
  if (renumber)
    for (int64_t i = 0; i < count; ++i) classes[i] = map[static_cast<std::size_t>(classes[i])];
}

std::string describe(const IndexVector& discrete, const Matrix& signatures, int64_t k) {
  return DiscreteClassesFunction::signatureToString(discrete, signatures.rowPtr(k));
}

// Closes the progress stage it opened.
struct Stage {
  vex::qx::IProgress* sink;
  Stage(vex::qx::IProgress* s, const char* name) : sink(s) {
    if (sink) sink->beginStage(name);
  }
  // Ending the stage in the destructor covers the many early returns of train as well as
  // exceptions from class training.
  ~Stage() {
    if (sink) sink->endStage();
  }
};

}  // namespace

// The creator is kept as a pointer and dereferenced each time a class driver is needed, so it has
// to stay valid for as long as this driver trains or checks models.
DiscreteClassesTrainDriver::DiscreteClassesTrainDriver(std::shared_ptr<ProgressCallback> shared,
                                                       std::shared_ptr<random_generator> sharedGenerator,
                                                       const HDA2::TrainDriverCreator* creator)
    : BasicTrainDriverDetails(std::move(shared), std::move(sharedGenerator)), creator_(creator) {
  // Later code calls methods on progress without testing it, so a missing callback is replaced by
  // one with no log and no progress sink.
  if (!progress) progress = std::make_shared<ProgressCallback>(nullptr, nullptr);
}

// Joins the variables listed in the option with those of the factors whose technique is DV. Going
// through a set makes the result ascending and unique, as the binary searches in
// extractClassSample and classOptions require.
IndexVector DiscreteClassesTrainDriver::readDiscreteVariables(const opt::OptionsMap& options) {
  std::set<int64_t> discrete;
  for (const unsigned int i : to::readDiscreteVariables(options)) discrete.insert(i);
  const auto& factorsOption = to::tensorFactors();
  const auto factors = factorsOption.readAndValidate(opt::valueToString(factorsOption.readValue(options)));
  for (const auto& factor : factors) {
    if (factor.technique == TensorApproximationTechnique::DV) {
      discrete.insert(factor.indices.begin(), factor.indices.end());
      continue;
    }
    // A factor may lie wholly inside or wholly outside the categorical variables found so far.
    // With variables {0, 2}, a factor {0, 2} passes, while {2, 3} has one listed index out of two
    // and is refused.
    const auto listed = std::count_if(factor.indices.begin(), factor.indices.end(),
                                      [&](std::uint64_t i) { return discrete.count(static_cast<int64_t>(i)) > 0; });
    if (listed > 0 && listed < static_cast<std::ptrdiff_t>(factor.indices.size()))
      QV_THROW(ex::WrongOptionException()
               << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                      "The subspace %s contains both the categorical and continuous variables\n") %
                                  indexListText(factor.indices))
                                     .str()));
  }
  IndexVector out(static_cast<int64_t>(discrete.size()));
  int64_t k = 0;
  for (const int64_t i : discrete) out[k++] = i;
  return out;
}

// Numbers the classes within blocks of rows in parallel, then merges the block lists in order. The
// final numbers follow the first appearance of each class in the rows, whatever the number of
// blocks or threads.
std::pair<Matrix, IndexVector> DiscreteClassesTrainDriver::collectDiscreteClasses(const IndexVector& discrete,
                                                                                  const Sample& sample) {
  const int64_t n = sample.inputs.rows;
  const int64_t tasks = std::max<int64_t>(32, 2 * toolbox::parallel::maxThreads());
  // The block size is rounded up to a multiple of 8, and a sample shorter than one and a half
  // blocks becomes a single block. With 32 tasks, 100 rows give blocks of 8 and 13 of them, while
  // 10 rows give one block of 10. For no rows the size becomes 1, which keeps the division below
  // valid and gives zero blocks.
  int64_t chunk = (n + tasks - 1) / tasks;
  chunk = std::max<int64_t>(8, (chunk + 7) / 8 * 8);
  if (static_cast<double>(n) < 1.5 * static_cast<double>(chunk)) chunk = std::max<int64_t>(n, 1);
  const int64_t chunks = (n + chunk - 1) / chunk;
  IndexVector classes(n);
  std::vector<std::vector<Signature>> lists(static_cast<std::size_t>(chunks));
  toolbox::parallel::ParForPlan plan;
  plan.schedule = toolbox::parallel::Static;
  toolbox::parallel::parallelFor(
      chunks,
      [&](int64_t begin, int64_t end) {
        for (int64_t c = begin; c < end; ++c) {
          // Each block has its own map and list and writes only its own range of classes, so the
          // threads need no lock. The numbers stored here are local to the block until the merge.
          std::map<Signature, int64_t> seen;
          std::vector<Signature>& list = lists[static_cast<std::size_t>(c)];
          for (int64_t i = c * chunk; i < std::min(n, (c + 1) * chunk); ++i) {
            Signature s = signatureOf(sample, discrete, i);
            // The list size is read before the push, so a new signature gets the index it is about
            // to occupy. The map holds a copy, which leaves s free to be moved into the list.
            const auto found = seen.emplace(s, static_cast<int64_t>(list.size()));
            if (found.second) list.push_back(std::move(s));
            classes[i] = found.first->second;
          }
        }
      },
      plan);
  // Must run sequentially and in ascending order, because every merge extends the first list, over
  // which all earlier points are already numbered.
  for (int64_t c = 1; c < chunks; ++c)
    mergeDiscreteClasses(lists[0], lists[static_cast<std::size_t>(c)], classes.data + c * chunk,
                         std::min(n, (c + 1) * chunk) - c * chunk);
  // With zero blocks there is no first list to read, so an empty one stands in and the matrix has
  // no rows.
  return {toMatrix(chunks > 0 ? lists[0] : std::vector<Signature>(), discrete.size), classes};
}

// Copies the points numbered k in their original order, together with their variances and weights.
// With dropDiscrete the categorical columns are left out: for 4 inputs and discrete {1}, columns
// 0, 2 and 3 become 0, 1 and 2. A class without points gives an empty Sample, which train
// recognises by its zero rows.
Sample DiscreteClassesTrainDriver::extractClassSample(const IndexVector& discrete, int64_t k,
                                                      const IndexVector& classes, const Sample& sample,
                                                      bool dropDiscrete) {
  // Counting first allows the matrices to be allocated at their exact size before the copying
  // pass.
  int64_t count = 0;
  for (int64_t i = 0; i < classes.size; ++i) count += classes[i] == k;
  if (count == 0) return Sample();
  std::vector<int64_t> kept;
  const std::vector<int64_t> listed = listOf(discrete);
  for (int64_t j = 0; j < sample.inputs.cols; ++j)
    if (!dropDiscrete || !std::binary_search(listed.begin(), listed.end(), j)) kept.push_back(j);
  const Matrix& noise = sample.supplementary.outputNoiseVariance;
  const bool withNoise = noise.rows > 0 && noise.cols > 0;
  const bool withWeights = sample.supplementary.weights.size > 0;
  // Buffers of its own: a class model may keep its training sample.
  Sample out;
  out.inputs = Matrix(count, static_cast<int64_t>(kept.size()));
  out.outputs = Matrix(count, sample.outputs.cols);
  if (withNoise) out.supplementary.outputNoiseVariance = Matrix(count, noise.cols);
  if (withWeights) out.supplementary.weights = Vector(count);
  int64_t r = 0;
  for (int64_t i = 0; i < classes.size; ++i) {
    if (classes[i] != k) continue;
    for (std::size_t j = 0; j < kept.size(); ++j) out.inputs(r, static_cast<int64_t>(j)) = sample.inputs(i, kept[j]);
    for (int64_t j = 0; j < sample.outputs.cols; ++j) out.outputs(r, j) = sample.outputs(i, j);
    if (withNoise)
      for (int64_t j = 0; j < noise.cols; ++j) out.supplementary.outputNoiseVariance(r, j) = noise(i, j);
    if (withWeights) out.supplementary.weights[r] = sample.supplementary.weights[i];
    ++r;
  }
  return out;
}

// Works on a copy of the options, so the changes for one class do not reach the next. Column
// indices are rewritten to match the sample produced by extractClassSample with dropDiscrete set.
opt::OptionsMap DiscreteClassesTrainDriver::classOptions(const IndexVector& discrete, const Vector& signature) const {
  opt::OptionsMap settings = options;
  setDiscreteClassTrainingStatus(settings, discrete, signature);
  // The class sample has no discrete column: the other inputs move down.
  const std::vector<int64_t> listed = listOf(discrete);
  // Subtracts the number of categorical columns below i. With discrete {1, 3}, index 0 stays 0, 2
  // becomes 1 and 4 becomes 2.
  auto renumbered = [&](std::uint64_t i) {
    return i - static_cast<std::uint64_t>(std::lower_bound(listed.begin(), listed.end(), static_cast<int64_t>(i)) -
                                          listed.begin());
  };
  const auto& discreteOption = to::discreteVariables();
  // The categorical columns are gone from the class sample, so old indices left here would point
  // at other columns or past the end.
  settings[discreteOption.name()] = opt::OptionValue(std::string("[]"));
  const auto& factorsOption = to::tensorFactors();
  const auto it = settings.find(factorsOption.name());
  if (it != settings.end()) {
    auto factors = factorsOption.readAndValidate(opt::valueToString(it->second));
    decltype(factors) kept;
    for (auto& f : factors) {
      // A factor made up of categorical variables alone has no column left in the class sample and
      // is dropped. This includes the DV factors, whose indices readDiscreteVariables has put into
      // the list.
      if (std::all_of(f.indices.begin(), f.indices.end(), [&](std::uint64_t i) {
            return std::binary_search(listed.begin(), listed.end(), static_cast<int64_t>(i));
          }))
        continue;
      for (std::uint64_t& i : f.indices) i = renumbered(i);
      kept.push_back(f);
    }
    it->second = opt::OptionValue(factorsOption.toString(kept));
  }
  return settings;
}

SomeFunction* DiscreteClassesTrainDriver::train(const Matrix& X, const Matrix& Y,
                                                const SupplementaryData& supplementary, opt::OptionsMap& details) {
  return train(nullptr, Sample{X, Y, supplementary}, details);
}

SomeFunction* DiscreteClassesTrainDriver::trainSingleDiscreteClass(const SomeFunction* initialModel,
                                                                   const Sample& sample,
                                                                   const opt::OptionsMap& settings,
                                                                   opt::OptionsMap& details) const {
  return trainByNewDriver(*creator_, progress, generator, initialModel, sample, settings, details);
}

// Used when no continuous input remains, so there is nothing to train per class and the function
// is built directly from the sample.
SomeFunction* DiscreteClassesTrainDriver::trainDiscreteOnlyModel(const SomeFunction* initialModel, const Sample& sample,
                                                                 opt::OptionsMap&) const {
  const Level level = encoding_options::trainingLogLevel().readAndValidate(options);
  logLine(progress->rootLog(), level, "Creating model based on categorical variables only...");
  if (initialModel) {
    // This driver serves only for its check of the initial model and trains nothing, so it gets
    // neither progress nor generator.
    TableFunctionTrainDriver table(nullptr, nullptr);
    std::string reason;
    if (!table.checkInitialModel(initialModel, sample, reason)) raiseArgument(reason);
  }
  return DiscreteClassesOnlyFunction::create(sample.inputs, sample.outputs, readDiscreteVariables(options),
                                             IndexVector(),
                                             dynamic_cast<const DiscreteClassesOnlyFunction*>(initialModel));
}

bool DiscreteClassesTrainDriver::checkInitialModel(const SomeFunction* initialModel, const Sample& sample,
                                                   std::string& reasons) {
  return checkInitialModel(initialModel, sample, reasons, nullptr, nullptr);
}

// Collects all objections into items and joins them at the end, so the caller sees several at
// once. No initial model is valid and leaves both output arguments untouched. They are filled only
// for a per-class model whose sizes and variables match and when continuous inputs remain.
bool DiscreteClassesTrainDriver::checkInitialModel(const SomeFunction* initialModel, const Sample& sample,
                                                   std::string& reasons, Matrix* signatures, IndexVector* classes) {
  reasons.clear();
  if (!initialModel) return true;
  std::vector<std::string> items;
  appendInitialModelSizeReasons(*initialModel, sample, items);
  const IndexVector D = readDiscreteVariables(options);
  const auto mismatch = [&](const std::string& before) {
    items.push_back((qv::toolbox::text::classicFormat(
                         "initial model was trained with %1% categorical variables while now categorical "
                         "variables are %2%") %
                     before % indexListText(listOf(D)))
                        .str());
  };
  if (const auto* only = dynamic_cast<const DiscreteClassesOnlyFunction*>(initialModel)) {
    // Such a model is compared by the number of its inputs alone, and the message lists them as 0
    // up to that number less one.
    if (only->sizeX() != D.size) {
      std::vector<int64_t> all(static_cast<std::size_t>(only->sizeX()));
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int64_t>(i);
      mismatch(indexListText(all));
    }
  } else if (const auto* byClass = dynamic_cast<const DiscreteClassesFunction*>(initialModel)) {
    if (listOf(byClass->categoricalInputs()) != listOf(D))
      mismatch(indexListText(listOf(byClass->categoricalInputs())));
    // Class numbers can be compared only if both sides use the same variables, so any earlier
    // objection skips this part.
    if (items.empty() && D.size < sample.inputs.cols) {
      std::unique_ptr<BasicTrainDriver> driver(creator_->create(progress, generator));
      driver->setOptions(options);
      auto* incremental = dynamic_cast<IncrementalTrainingDriver*>(driver.get());
      auto collected = collectDiscreteClasses(D, sample);
      const Matrix& known = byClass->signatures();
      // The known signatures go first, so a class keeps the index of its model and new classes
      // follow. With known {a, b} and data {b, c}, the merged list is {a, b, c} and the points get
      // the numbers 1 and 2.
      std::vector<Signature> merged;
      for (int64_t i = 0; i < known.rows; ++i) merged.push_back(rowOf(known, i));
      std::vector<Signature> fresh;
      for (int64_t i = 0; i < collected.first.rows; ++i) fresh.push_back(rowOf(collected.first, i));
      mergeDiscreteClasses(merged, fresh, collected.second.data, collected.second.size);
      if (merged.empty()) merged = fresh;
      // Only known classes that receive new points need a model that can be updated; the others
      // are carried over as they are.
      std::vector<char> hasPoints(static_cast<std::size_t>(known.rows), 0);
      for (int64_t i = 0; i < collected.second.size; ++i)
        if (collected.second[i] < known.rows) hasPoints[static_cast<std::size_t>(collected.second[i])] = 1;
      for (int64_t k = 0; k < known.rows; ++k) {
        if (!hasPoints[static_cast<std::size_t>(k)]) continue;
        const std::string text = describe(D, known, k);
        if (!incremental) {
          items.push_back((qv::toolbox::text::classicFormat(
                               "the dataset given contains data for already known categoria %1% while "
                               "initial model given does not support incremental training for this class.") %
                           text)
                              .str());
          // The driver type is the same for every class, so one example is enough and further
          // classes would repeat the objection.
          break;
        }
        // The class model was given no categorical columns, so the sample for its check is cut in
        // the same way as in train.
        const Sample part = extractClassSample(D, k, collected.second, sample, true);
        std::string why;
        if (!incremental->checkInitialModel(byClass->classModels()[static_cast<std::size_t>(k)].get(), part, why))
          items.push_back(
              (qv::toolbox::text::classicFormat("the dataset given contains data for already known categoria %1% while "
                                                "initial model cannot update it for the following reason(s):\n%2%") %
               text % why)
                  .str());
      }
      // The numbering is handed out so that train need not collect the classes again. It is
      // written even if objections were found above, so the return value decides whether to use
      // it.
      if (signatures) *signatures = toMatrix(merged, D.size);
      if (classes) *classes = collected.second;
    }
  } else {
    items.push_back("the initial model given was not trained with categorical variables support.");
  }
  if (items.empty()) return true;
  reasons = "The model given cannot be used as initial point due the following reason(s):";
  for (const std::string& item : items) reasons += "\n- " + item;
  return false;
}

// Returns a new model that the caller owns, or null when training stopped before any class had
// one. A problem with the sample or the initial model is raised as an exception instead.
SomeFunction* DiscreteClassesTrainDriver::train(const SomeFunction* initialModel, const Sample& sample,
                                                opt::OptionsMap& details) {
  beforeTrain(sample.inputs, sample.outputs, details);
  opt::Registry::instance()->validate(options);
  progress->readOptions(options);
  if (sample.inputs.rows == 0 || !isConformantSample(sample)) raiseArgument("Invalid training dataset given!");
  const IndexVector D = readDiscreteVariables(options);
  // Without categorical variables there is a single class, and the whole sample goes to one driver
  // with the options unchanged.
  if (D.size == 0) return trainSingleDiscreteClass(initialModel, sample, options, details);

  const Level level = encoding_options::trainingLogLevel().readAndValidate(options);
  vex::qx::ILog* log = progress->rootLog();
  Stage stage(progress->rootProgress(), "Training by categories");
  vex::qx::IProgress* sink = stage.sink;
  // The encoder has to be created before the options are rewritten below, because it reads them in
  // their original form.
  const std::unique_ptr<InputsEncoder> encoder(InputsEncoder::create(sample, initialModel, options, log, sink, false));
  if (encoder->isEncoded()) {
    const auto& discrete = to::discreteVariables();
    const std::vector<int> mapped = encoder->mapVariableIndices(std::vector<uint32_t>(D.data, D.data + D.size));
    // The nested train call reads the same member options, so the variable list and the
    // enumerators are translated to encoded columns first. The encoding option returns to its
    // default because that call receives inputs that are already encoded.
    options[discrete.name()] = opt::OptionValue(indexListText(mapped));
    const auto& enumerators = encoding_options::inputsEnumerators();
    options[enumerators.name()] = enumerators.formatValue(
        encoder->mapVariableValues(enumerators.parse(opt::valueToString(enumerators.readValue(options)))));
    const auto& encoding = encoding_options::inputsEncoding();
    options[encoding.name()] = encoding.defaultValue();
    std::unique_ptr<SomeFunction> converted;
    if (initialModel) {
      // A model that cannot be converted does not stop the training: converted stays null and the
      // nested call starts from scratch after the warning.
      converted.reset(encoder->unwrapModel(*initialModel));
      if (!converted) logLine(log, vex::qx::ILog::Warn, "Ignoring the initial model: incompatible inputs encoding.");
    }
    std::unique_ptr<SomeFunction> inner(train(converted.get(), encoder->encodedSample(), details));
    if (!inner) return nullptr;
    // The nested result knows only encoded inputs, so it is wrapped to accept the original ones,
    // and its ownership is given up to the wrapper.
    return encoder->wrapModel(inner.release());
  }
  // With every column categorical, a class sample would have no inputs at all.
  if (sample.inputs.cols == D.size) return trainDiscreteOnlyModel(initialModel, sample, details);

  logLine(log, level, "Collecting categories...");
  Matrix signatures;
  IndexVector classes;
  DiscreteClassesFunction::Models models;
  if (initialModel) {
    std::string reasons;
    // Besides accepting the model, this call fills the signatures and class numbers, with the
    // known classes first.
    if (!checkInitialModel(initialModel, sample, reasons, &signatures, &classes)) raiseArgument(reasons);
    if (const auto* byClass = dynamic_cast<const DiscreteClassesFunction*>(initialModel))
      models = byClass->classModels();
  } else {
    std::tie(signatures, classes) = collectDiscreteClasses(D, sample);
  }
  const int64_t N = signatures.rows;
  // Known models occupy the front, in line with the merged signatures. New classes get null
  // entries, which mark them as still to be created.
  models.resize(static_cast<std::size_t>(N));

  opt::OptionsMap collected;
  bool first = true;
  for (int64_t k = 0; k < N; ++k) {
    const std::string text = describe(D, signatures, k);
    const Sample part = extractClassSample(D, k, classes, sample, true);
    std::shared_ptr<SomeFunction>& model = models[static_cast<std::size_t>(k)];
    // A known class without new points skips training and keeps its model.
    if (part.inputs.rows > 0) {
      const std::string message = (qv::toolbox::text::classicFormat("%1% approximation for categoria %2% of %3%: %4%") %
                                   (model ? "Updating" : "Creating") % (k + 1) % N % text)
                                      .str();
      if (sink) {
        sink->setTotal(static_cast<double>(N));
        sink->setDone(static_cast<double>(k));
        sink->setStatus(message.c_str());
      }
      logLine(log, level, message);
      // The signature tells the class settings which values the categorical inputs have, since the
      // class sample no longer shows them.
      Vector signature(D.size);
      for (int64_t j = 0; j < D.size; ++j) signature[j] = signatures(k, j);
      const opt::OptionsMap settings = classOptions(D, signature);
      opt::OptionsMap classDetails;
      progress->restartTimer();
      std::shared_ptr<SomeFunction> trained(trainSingleDiscreteClass(model.get(), part, settings, classDetails));
      progress->restartTimer();
      // A class driver stopped before its model existed leaves a known model in place.
      if (trained) model = trained;
      // Only details that every trained class reports with the same value are kept: {a: 1, b: 2}
      // followed by {a: 1, b: 3} leaves {a: 1}. The flag is needed because an empty map may also
      // be the outcome of earlier classes having nothing in common.
      if (first) {
        collected = classDetails;
        first = false;
      } else if (!collected.empty()) {
        for (auto it = collected.begin(); it != collected.end();) {
          const auto other = classDetails.find(it->first);
          it = other == classDetails.end() || !(other->second == it->second) ? collected.erase(it) : std::next(it);
        }
      }
    } else if (!model) {
      QV_THROW(ex::WrongDataException() << ex::ErrMessage("No data found for categoria " + text));
    }
    // A stop request ends the loop but not the method, so the classes finished so far still make
    // up a result.
    if (!progress->watch(true)) {
      logLine(log, vex::qx::ILog::Warn, progress->stopMessage());
      break;
    }
  }

  // After a stop, new classes not yet reached have no model and are left out. Rows and models are
  // added together, so index k keeps meaning the same class in both. If a fresh training of 3
  // classes stops after the first, one row and one model remain.
  std::vector<Signature> keptRows;
  DiscreteClassesFunction::Models keptModels;
  for (int64_t k = 0; k < N; ++k)
    if (models[static_cast<std::size_t>(k)]) {
      keptRows.push_back(rowOf(signatures, k));
      keptModels.push_back(models[static_cast<std::size_t>(k)]);
    }
  if (keptModels.empty()) return nullptr;
  std::unique_ptr<SomeFunction> result(DiscreteClassesFunction::create(DiscreteClassesFunction::VariableInputsOnly, D,
                                                                       toMatrix(keptRows, D.size), keptModels));
  for (const auto& entry : collected) details[entry.first] = entry.second;
  // The seed reported is the one from this driver's own options, even if the class details
  // disagreed or gave none.
  const int seed = to::SeedValue.readAndValidate(options);
  const auto entry = details.find(to::SeedValue.name());
  if (entry == details.end() || !(entry->second == opt::OptionValue(seed)))
    details[to::SeedValue.name()] = opt::OptionValue(seed);
  return result.release();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
