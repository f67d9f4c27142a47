/*
 * Turns a sample's categorical inputs into code columns and keeps the mappings, so that a model
 * trained on the codes can be wrapped to take raw inputs. create settles groups and kinds from the
 * options or an initial model, runs apply for the groups and then finalize once; the query methods
 * rely on that order. apply stores a parameter set together with its code block, and finalize lays
 * out the blocks in that order with the plain inputs last. The order of the sets is therefore the
 * column order of the encoded sample, on which encodeInputs depends.
 */
#include "tarn/common/input/InputsEncoder.h"

#include "tarn/common/input/Encoding.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/hda/DesignMatrix.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicStream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
namespace eo = encoding_options;
using Set = InputsEncodingWrapper::InputsEncodingParameters;

namespace {

void logText(vex::qx::ILog* log, int level, const std::string& text) {
  if (log) log->log(static_cast<vex::qx::ILog::ELogLevel>(level), text.c_str());
}

std::string joined(const std::vector<std::uint64_t>& indices) {
  std::string text;
  for (std::size_t k = 0; k < indices.size(); ++k) text += (k ? ", " : "") + std::to_string(indices[k]);
  return text;
}

linalg::IndexVector toIndexVector(const std::vector<std::uint64_t>& v) {
  linalg::IndexVector r(static_cast<int64_t>(v.size()));
  for (std::size_t k = 0; k < v.size(); ++k) r[static_cast<int64_t>(k)] = static_cast<int64_t>(v[k]);
  return r;
}

std::vector<std::uint64_t> toIndices(const linalg::IndexVector& v) {
  std::vector<std::uint64_t> r;
  for (int64_t k = 0; k < v.size; ++k) r.push_back(static_cast<std::uint64_t>(v[k]));
  return r;
}

// The exact order of raw values (NaN last) for sorting the rows of a sample.
bool exactlyBefore(double a, double b) {
  // NaN compares false with everything, which would break the strict weak ordering that std::sort
  // requires. Here a NaN comes after every number and two NaNs are equivalent.
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return nb && !na;
  return a < b;
}

// The number of distinct value combinations of the columns over the rows: the rows sorted
// in the exact order, neighbours that match within the categorical tolerance counted once.
int64_t countCombinations(const linalg::Matrix& x, const std::vector<std::uint64_t>& columns) {
  // Row numbers are sorted instead of the rows, so the matrix stays untouched. The pairs (2, 1),
  // (1, 5), (2, 1) sort to (1, 5), (2, 1), (2, 1) and count as 2.
  std::vector<int64_t> rows(static_cast<std::size_t>(x.rows));
  std::iota(rows.begin(), rows.end(), 0);
  std::sort(rows.begin(), rows.end(), [&](int64_t p, int64_t q) {
    for (const std::uint64_t c : columns) {
      const double a = x(p, static_cast<int64_t>(c)), b = x(q, static_cast<int64_t>(c));
      if (exactlyBefore(a, b)) return true;
      if (exactlyBefore(b, a)) return false;
    }
    return false;
  });
  int64_t count = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // The first row always starts a combination; a later one is compared with its predecessor in
    // the sorted order, and one differing column is enough to count it.
    bool same = k > 0;
    for (std::size_t c = 0; same && c < columns.size(); ++c)
      same = compareCategoricalValues(x(rows[k], static_cast<int64_t>(columns[c])),
                                      x(rows[k - 1], static_cast<int64_t>(columns[c]))) == 0;
    if (!same) ++count;
  }
  return count;
}

// The model whose output i is its input i, over d inputs.
SomeFunction* identityOf(int64_t d) {
  linalg::Matrix terms(d, d, 0.0);
  for (int64_t i = 0; i < d; ++i) terms(i, i) = 1.0;
  return HDA2::DesignMatrix::create(terms, std::map<int64_t, linalg::Vector>());
}

class InputsEncoderImpl : public InputsEncoder {
 public:
  InputsEncoderImpl(const Sample& sample, const opt::OptionsMap& options) : rawSample_(sample) {
    const std::vector<std::vector<double>> lists = eo::inputsEnumerators().parse(opt::valueToString([&] {
      const auto it = eo::inputsEnumerators().findValue(options);
      return it == options.end() ? eo::inputsEnumerators().defaultValue() : it->second;
    }()));
    for (std::size_t i = 0; i < lists.size(); ++i) {
      // List i belongs to input i, and an empty one means no declared levels: the lists {1, 2}, {}
      // and {3} give entries for inputs 0 and 2.
      if (lists[i].empty()) continue;
      linalg::Vector v(static_cast<int64_t>(lists[i].size()));
      for (std::size_t k = 0; k < lists[i].size(); ++k) v[static_cast<int64_t>(k)] = lists[i][k];
      enumerators_[static_cast<int64_t>(i)] = v;
    }
    targetAverage_ = eo::targetAverage().readAndValidate(options);
    targetSmoothing_ = eo::targetSmoothing().readAndValidate(options);
    targetLeaveOneOut_ = eo::targetLeaveOneOut().readAndValidate(options);
    dummyDropLast_ = eo::dummyDropLast().readAndValidate(options);
    targetMinPoints_ = eo::targetMinPointsNumber().readAndValidate(options);
  }

  // isEncoded turns true with the first mapping that apply stores, but codedSample_ is filled in
  // finalize, so this must not be asked between the two.
  const Sample& encodedSample() const override { return isEncoded() ? codedSample_ : rawSample_; }
  bool isEncoded() const override { return !encodedVariables_.empty(); }

  std::vector<int> mapVariableIndices(const std::vector<uint32_t>& indices) const override {
    std::vector<int> out;
    for (const uint32_t i : indices) {
      const auto it = plainColumn_.find(i);
      if (it != plainColumn_.end()) out.push_back(static_cast<int>(it->second));
    }
    return out;
  }

  std::vector<std::vector<double>> mapVariableValues(const std::vector<std::vector<double>>& values) const override {
    if (values.empty() || !isEncoded()) return values;
    // values may cover fewer inputs than the sample has, hence the bound check below; plain inputs
    // beyond its end keep the empty list they start with.
    std::vector<std::vector<double>> out(static_cast<std::size_t>(codedSample_.inputs.cols));
    for (const auto& entry : plainColumn_)
      if (entry.first < static_cast<int64_t>(values.size()))
        out[static_cast<std::size_t>(entry.second)] = values[static_cast<std::size_t>(entry.first)];
    return out;
  }

  SomeFunction* wrapModel(SomeFunction* model) const override {
    // The identity is as wide as the encoded sample, since inside the wrapper it receives codes,
    // not raw inputs.
    if (!model) model = identityOf(encodedSample().inputs.cols);
    if (!isEncoded()) return model;
    return InputsEncodingWrapper::create(std::shared_ptr<SomeFunction>(model), parameters_, true);
  }

  SomeFunction* unwrapModel(const SomeFunction& model) const override {
    return stripInputsEncoding(&model, parameters_);
  }

  bool encodeInputs(const linalg::Matrix& raw, linalg::Matrix& encoded) const override {
    if (!isEncoded()) return false;
    // The lookups are prepared once, ahead of the parallel loop, and shared by the workers.
    InputsEncodingWrapper::Parameters prepared;
    std::vector<int64_t> widths;
    for (const auto& set : parameters_) {
      prepared.push_back(set.prepareForLookup());
      widths.push_back(set.encodedWidth());
    }
    linalg::Matrix result(raw.rows, codedSample_.inputs.cols, std::numeric_limits<double>::quiet_NaN());
    toolbox::parallel::parallelFor(
        raw.rows,
        [&](int64_t begin, int64_t end) {
          for (int64_t i = begin; i < end; ++i) {
            double* out = result.rowPtr(i);
            // out moves on by the set's width even after a failed lookup; otherwise the later
            // blocks would land in the wrong columns. With widths 2 and 2 the blocks start at
            // columns 0 and 2.
            for (std::size_t k = 0; k < prepared.size(); ++k) {
              // An unknown category leaves the block's NaN.
              prepared[k].encode(raw.rowPtr(i), 1, out, 1);
              out += widths[k];
            }
          }
        },
        toolbox::parallel::planStaticParFor(raw.rows, 1 + static_cast<int64_t>(prepared.size())));
    encoded = result;
    return true;
  }

  // Builds the mapping of one group over the raw sample and records it. A mapping row holds the
  // category values, one per variable, followed by their codes; codes receives the matching block
  // for the sample's rows. A non-empty initial mapping comes from an initial model's encoding.
  void apply(const std::vector<std::uint64_t>& variables, Encoding::Type type, const linalg::Matrix& initial,
             vex::qx::ILog* log) {
    logText(log, vex::qx::ILog::Debug,
            "Applying " + Encoding::typeName(type) + " encoding to variable(s) [" + joined(variables) + "] ...");
    const linalg::Matrix& x = rawSample_.inputs;
    const linalg::IndexVector columns = toIndexVector(variables);
    linalg::Matrix codes, mapping;
    switch (type) {
      case Encoding::None:
        return;
      case Encoding::Dummy:
        mapping = Encoding::getDummyMapping(x, columns, initial, codes, enumerators_, dummyDropLast_);
        break;
      case Encoding::Binary:
        mapping = Encoding::getBinaryMapping(x, columns, initial, codes, enumerators_);
        break;
      case Encoding::Target: {
        // An initial mapping overrides the option by its shape: for two variables, three columns
        // mean two category values and one code, so average is true, and any other width makes it
        // false.
        const bool average = initial.rows > 0 && initial.cols > 0
                                 ? initial.cols == static_cast<int64_t>(variables.size()) + 1
                                 : targetAverage_;
        mapping = Encoding::encodeInputs(x, columns, rawSample_.outputs, initial, codes, enumerators_, average,
                                         targetSmoothing_, targetLeaveOneOut_, targetMinPoints_);
        break;
      }
      case Encoding::Ordinal:
        mapping = Encoding::getOrdinalMapping(x, columns, initial, codes, enumerators_);
        break;
      default:
        QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Unknown encoding type."));
    }
    // Without a mapping the variables are not marked as encoded, so finalize copies them as plain
    // inputs.
    if (mapping.rows == 0 || mapping.cols == 0) return;
    Set set;
    set.variables = columns;
    set.type = type;
    set.mapping = mapping;
    // The set and its block must be appended together: both lists have to keep the same order
    // until finalize has placed the blocks.
    parameters_.push_back(set);
    encodedBlocks_.push_back(codes);
    encodedVariables_.insert(variables.begin(), variables.end());
    if (log) {
      qv::toolbox::text::ClassicStringStream text;
      text << "Generated mapping for variable(s) [" << joined(variables) << "] with " << Encoding::typeName(type)
           << " encoding: \n";
      for (int64_t r = 0; r < mapping.rows; ++r) {
        for (int64_t c = 0; c < mapping.cols; ++c) {
          text << mapping(r, c);
          if (c + 1 < mapping.cols) text << (c + 1 == static_cast<int64_t>(variables.size()) ? " -> " : ", ");
        }
        text << "\n";
      }
      logText(log, vex::qx::ILog::Debug, text.str());
    }
  }

  void finalize(vex::qx::ILog* log) {
    // A second call does nothing, because the blocks are cleared at the end of the first.
    if (!isEncoded() || encodedBlocks_.empty()) return;
    const int64_t d = rawSample_.inputs.cols;
    std::vector<std::uint64_t> plain;
    for (int64_t v = 0; v < d; ++v)
      if (!encodedVariables_.count(static_cast<std::uint64_t>(v))) plain.push_back(static_cast<std::uint64_t>(v));
    int64_t total = static_cast<int64_t>(plain.size());
    for (const linalg::Matrix& block : encodedBlocks_) total += block.cols;
    logText(log, vex::qx::ILog::Debug, "Encoded sample contains " + std::to_string(total) + " variables");
    const linalg::Matrix& raw = rawSample_.inputs;
    linalg::Matrix inputs(raw.rows, total);
    int64_t column = 0;
    for (const linalg::Matrix& block : encodedBlocks_) {
      // The bounds of subarray include the last row and column, so a block without columns has no
      // valid range and is skipped.
      if (block.cols > 0) inputs.subarray(0, raw.rows - 1, column, column + block.cols - 1).inject(block);
      column += block.cols;
    }
    for (const std::uint64_t v : plain) {
      for (int64_t i = 0; i < raw.rows; ++i) inputs(i, column) = raw(i, static_cast<int64_t>(v));
      plainColumn_[static_cast<int64_t>(v)] = column++;
    }
    // The plain inputs form the last set, matching their place after the blocks; its kind stays at
    // the default, None. It is added even when no input is plain.
    Set rest;
    rest.variables = toIndexVector(plain);
    parameters_.push_back(rest);
    codedSample_ = rawSample_;
    codedSample_.inputs = inputs;
    encodedBlocks_.clear();
  }

 private:
  Sample codedSample_;
  std::vector<linalg::Matrix> encodedBlocks_;
  std::set<std::uint64_t> encodedVariables_;
  std::map<int64_t, int64_t> plainColumn_;
  InputsEncodingWrapper::Parameters parameters_;
  Encoding::DeclaredLevels enumerators_;
  bool targetAverage_ = true;
  double targetSmoothing_ = 2.0;
  bool targetLeaveOneOut_ = false;
  bool dummyDropLast_ = true;
  unsigned targetMinPoints_ = 2;
  Sample rawSample_;
};

}  // namespace

InputsEncoder* InputsEncoder::create(const Sample& sample, const SomeFunction* initialModel,
                                     const opt::OptionsMap& options, vex::qx::ILog* log, vex::qx::IProgress*,
                                     bool nativeCategorical) {
  const int level = eo::summaryLevel(options);
  const int64_t d = sample.inputs.cols;
  const double coefficient = eo::readMaxDimensionCoefficient(options);
  // One input has no threshold of its own (ln 1 = 0): it gets that of two.
  const double width = static_cast<double>(std::max<int64_t>(d, 2));
  // With coefficient 10, 10 inputs give ln 10 * 10 / ln 10 = 10 and 100 inputs give 50; two inputs
  // give 6.64, which the cast below cuts to 6.
  const double threshold = std::log(coefficient) * width / std::log(width);
  // A value too large for int64_t would make the cast undefined, hence the cap; a coefficient
  // below 1 has a negative logarithm and ends at 0.
  const int64_t maxEncodedDimension =
      threshold >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(std::max(threshold, 0.0));
  const bool fixed = eo::fixedEncodingIndices().readAndValidate(options);
  eo::Groups::Decomposition groups = eo::readGroups(options, d);
  std::vector<linalg::Matrix> initialMappings(groups.size());

  if (initialModel) {
    logText(log, level, "Specified variables encoding: " + eo::inputsEncoding().toString(groups) + ".");
    if (!checkInputsEncodingCompatibility(initialModel, options, nativeCategorical))
      QV_THROW(ex::WrongOptionException()
               << ex::ErrMessage("The initial model is not compatible with the selected categorical input encoding."));
    // From here the model's sets replace the requested groups, with their mappings in the same
    // order. A model without an encoding leaves the list empty, so nothing is encoded, not even
    // automatic groups.
    groups.clear();
    initialMappings.clear();
    if (const auto* encoded = dynamic_cast<const InputsEncodingWrapper*>(initialModel))
      for (const Set& set : encoded->parameters()) {
        groups.push_back({toIndices(set.variables), set.type});
        initialMappings.push_back(set.fullMapping());
      }
    logText(log, level,
            "Updated encoding w.r.t. initial model encoding: " + eo::inputsEncoding().toString(groups) + ".");
  }

  std::unique_ptr<InputsEncoderImpl> encoder(new InputsEncoderImpl(sample, options));
  // Fewer combinations than the limit take dummy codes, or none if the technique handles
  // categories itself. Otherwise the limit must exceed log2(k * limit) for binary codes. With a
  // limit of 6, 5 combinations give Dummy, 10 give Binary (log2 60 = 5.91) and 11 give Target
  // (log2 66 = 6.04).
  const auto chooseEncoding = [&](const std::vector<std::uint64_t>& variables) {
    const int64_t k = countCombinations(sample.inputs, variables);
    if (k < maxEncodedDimension) return nativeCategorical ? Encoding::None : Encoding::Dummy;
    const double x = std::log2(static_cast<double>(k) * static_cast<double>(maxEncodedDimension));
    return static_cast<double>(maxEncodedDimension) > x ? Encoding::Binary : Encoding::Target;
  };
  for (std::size_t t = 0; t < groups.size(); ++t) {
    const auto& group = groups[t];
    if (nativeCategorical && group.technique == Encoding::Dummy) {
      logText(log, vex::qx::ILog::Debug, "Ignoring dummy encoding for variable(s) [" + joined(group.indices) + "]");
      continue;
    }
    if (group.technique != Encoding::Auto) {
      encoder->apply(group.indices, group.technique, initialMappings[t], log);
    } else if (fixed || group.indices.size() == 1) {
      encoder->apply(group.indices, chooseEncoding(group.indices), linalg::Matrix(), log);
    } else {
      // One kind is chosen from the joint combinations, then given to the variables separately.
      // Under a limit of 10, inputs with 3 and 4 levels that form all 12 combinations both become
      // binary, although either alone would get dummy codes.
      const Encoding::Type kind = chooseEncoding(group.indices);
      for (const std::uint64_t v : group.indices) encoder->apply({v}, kind, linalg::Matrix(), log);
    }
  }
  encoder->finalize(log);
  return encoder.release();
}

bool checkInputsEncodingCompatibility(const SomeFunction* model, const opt::OptionsMap& options,
                                      bool nativeCategorical) {
  if (!model || eo::inputsEncoding().findValue(options) == options.end()) return true;
  const eo::Groups::Decomposition requested = eo::inputsEncoding().get(options);
  const auto* encoded = dynamic_cast<const InputsEncodingWrapper*>(model);
  if (!encoded) {
    for (const auto& g : requested)
      if (g.technique != Encoding::Auto && g.technique != Encoding::None) return false;
    return true;
  }
  const bool fixed = eo::fixedEncodingIndices().readAndValidate(options);
  // applied holds the model's sets that carry codes, listed the requested groups to be matched
  // with them, and automatic the inputs whose encoding is left open.
  std::set<std::uint64_t> plainInModel, automatic;
  std::vector<eo::Groups::TensorFactor> applied, listed;
  for (const Set& set : encoded->parameters()) {
    if (set.type == Encoding::None)
      for (const std::uint64_t v : toIndices(set.variables)) plainInModel.insert(v);
    else
      applied.push_back({toIndices(set.variables), set.type});
  }
  for (const auto& g : requested) {
    // Such a group may have been split into single variables or left plain, so just its inputs are
    // noted.
    if (!fixed && g.technique == Encoding::Auto) {
      automatic.insert(g.indices.begin(), g.indices.end());
      continue;
    }
    bool list = g.technique != Encoding::None;
    // create skips dummy groups for native techniques, so none is expected in the model. An
    // automatic group that reaches this point is fixed; it is expected unless all its inputs are
    // plain in the model.
    if (nativeCategorical) {
      if (g.technique == Encoding::Dummy) list = false;
      if (g.technique == Encoding::Auto)
        list = !std::all_of(g.indices.begin(), g.indices.end(),
                            [&](std::uint64_t v) { return plainInModel.count(v) != 0; });
    }
    if (list) listed.push_back(g);
  }
  // Fixed groups must match set by set in order, where auto accepts any kind.
  if (fixed) {
    if (listed.size() != applied.size()) return false;
    for (std::size_t i = 0; i < listed.size(); ++i)
      if (listed[i].indices != applied[i].indices ||
          (listed[i].technique != Encoding::Auto && listed[i].technique != applied[i].technique))
        return false;
    return true;
  }
  // A set whose inputs are all automatic is accepted by inserting it into listed at its own
  // position, which keeps later groups aligned. Say 0 is requested as auto and 1 as dummy, and the
  // model has binary 0 and dummy 1: listed grows from {1} to {0, 1}, and both comparisons succeed.
  for (std::size_t i = 0; i < applied.size(); ++i) {
    const auto& e = applied[i];
    if (std::all_of(e.indices.begin(), e.indices.end(), [&](std::uint64_t v) { return automatic.count(v) != 0; }))
      listed.insert(listed.begin() + static_cast<std::ptrdiff_t>(std::min(i, listed.size())), e);
    if (i >= listed.size() || listed[i].indices != e.indices || listed[i].technique != e.technique) return false;
  }
  return true;
}

// Works from the options alone, so automatic groups count even if create would leave them plain.
std::vector<int> encodedInputVariables(const opt::OptionsMap& options) {
  std::set<int> indices;
  for (const auto& g : eo::inputsEncoding().get(options))
    if (g.technique != Encoding::None)
      for (const std::uint64_t v : g.indices) indices.insert(static_cast<int>(v));
  return std::vector<int>(indices.begin(), indices.end());
}

bool isInputsEncodingModel(const SomeFunction* model) {
  return dynamic_cast<const InputsEncodingWrapper*>(model) != nullptr;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
