/*
 * Turns the JSON text of a tensor decomposition into checked factors, and writes factors back as
 * JSON. Parsing comes first: it resolves technique words to table positions, proves that the axes
 * run from 0 without gap or repeat, and puts the factors in a canonical order. Removal of
 * categorical inputs comes second, because it needs the original axis numbers and replaces them.
 * The installed reader that supplies the categorical indices is process-wide state shared by every
 * option of this kind.
 */
#include "toolbox/options/OptionTensorDecomposition.h"

#include <boost/format.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>

#include "toolbox/options/JsonParsing.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace model {

using toolbox::exception::ErrValue;
using toolbox::exception::ErrWhat;
using toolbox::exception::WrongOptionException;

namespace {

// Atomic, so one thread may install a reader while another loads it; null stands for no reader.
std::atomic<CategoricalInputsReader> installedReader{nullptr};

// Holds references, so it must not outlive the name and text it was built from. Calling it never
// returns, which lets the checks below go on without an else branch.
struct Failure {
  const std::string& name;
  const std::string& text;

  [[noreturn]] void operator()(const std::string& message) const {
    QV_THROW(toolbox::options::optionFailure(name) << ErrValue(text) << ErrWhat(message));
  }
};

// Works in two passes: the nested loop collects factors and gathers their indices into one list,
// then that list is checked as a whole. An axis may therefore repeat across factors and still be
// caught.
std::vector<details::RawFactor> parseChecked(const Failure& fail, const std::string& text,
                                             const std::vector<std::string>& words) {
  rapidjson::Document doc;
  toolbox::options::JsonParseError error;
  if (!toolbox::options::parseJson(doc, text, error))
    fail((qv::toolbox::text::classicFormat("Value must be a valid JSON vector of vectors: %1% (%2%)") % error.message %
          error.offset)
             .str());
  if (!doc.IsArray()) fail("Value must be a JSON vector of vectors.");

  std::vector<details::RawFactor> factors;
  std::vector<std::uint64_t> all;
  for (const auto& inner : doc.GetArray()) {
    if (!inner.IsArray()) fail("Value must be a JSON vector of vectors.");
    details::RawFactor factor;
    bool labelled = false;
    std::string label;
    for (const auto& item : inner.GetArray()) {
      // Tested before the item's type, so an index or a second label after the first label ends
      // here alike.
      if (labelled)
        fail((qv::toolbox::text::classicFormat(
                  "Wrong tensor factor definition: technique label (%1%) must be the last element of the "
                  "list defining a factor.") %
              label)
                 .str());
      if (item.IsString()) {
        label.assign(item.GetString(), item.GetStringLength());
        labelled = true;
        const auto it = std::find_if(words.begin(), words.end(), [&label](const std::string& w) {
          return toolbox::options::equalIgnoringCase(w, label);
        });
        if (it == words.end())
          fail((qv::toolbox::text::classicFormat("Unknown technique name (%1%) is specified.") % label).str());
        factor.word = static_cast<int>(it - words.begin());
      } else if (item.IsUint()) {
        // IsUint refuses negative numbers, fractions and values above 4294967295; those fall
        // through to the failure below.
        factor.indices.push_back(item.GetUint());
        all.push_back(item.GetUint());
      } else {
        fail("Unexpected value structure specified");
      }
    }
    // A factor without indices, such as ["LR"], is dropped after its label was checked. The sort
    // below relies on this when it calls front().
    if (!factor.indices.empty()) factors.push_back(std::move(factor));
  }

  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    if (all.front() != 0) fail((qv::toolbox::text::classicFormat("Invalid axis index %d") % all.front()).str());
    // Sorted, the indices must equal their positions. For 0,2 position 1 holds 2, so axis 1 is
    // missed; for 0,1,1 position 2 holds 1, so axis 1 is duplicated.
    for (std::uint64_t i = 0; i < all.size(); ++i) {
      if (i < all[i]) fail((qv::toolbox::text::classicFormat("Axis (%1%) is missed!") % i).str());
      if (all[i] < i) fail((qv::toolbox::text::classicFormat("Axis (%1%) is duplicated!") % all[i]).str());
    }
  }
  for (auto& f : factors) std::sort(f.indices.begin(), f.indices.end());
  // The indices are already ascending, so front() is the smallest one and [[2],[0,1]] comes out as
  // [0,1],[2].
  std::stable_sort(factors.begin(), factors.end(), [](const details::RawFactor& a, const details::RawFactor& b) {
    return a.indices.front() < b.indices.front();
  });
  return factors;
}

}  // namespace

void setCategoricalInputsReader(CategoricalInputsReader reader) { installedReader.store(reader); }

CategoricalInputsReader categoricalInputsReader() { return installedReader.load(); }

namespace details {

std::vector<RawFactor> parseTensorFactors(const std::string& name, const std::string& text,
                                          const std::vector<std::string>& words) {
  const Failure fail{name, text};
  try {
    return parseChecked(fail, text, words);
  } catch (const WrongOptionException&) {
    // Passed on unchanged, so the specific message is not replaced by the general one below.
    throw;
  } catch (...) {
    fail("Unexpected value structure specified!");
  }
}

void applyCategoricalInputs(const std::string& name, const std::string& text, std::vector<RawFactor>& factors,
                            std::vector<std::uint64_t> categorical) {
  if (categorical.empty()) return;
  // Both binary_search and lower_bound below need ascending order; the list is taken by value, so
  // the caller's copy keeps its order.
  std::sort(categorical.begin(), categorical.end());
  std::vector<RawFactor> kept;
  for (RawFactor& f : factors) {
    size_t inCategorical = 0;
    std::vector<std::uint64_t> renumbered;
    for (const std::uint64_t i : f.indices) {
      if (std::binary_search(categorical.begin(), categorical.end(), i)) {
        ++inCategorical;
        continue;
      }
      // The new number is the old one less the categorical indices below it: with categorical {1},
      // index 3 has one below and becomes 2.
      const auto below = std::lower_bound(categorical.begin(), categorical.end(), i) - categorical.begin();
      renumbered.push_back(i - static_cast<std::uint64_t>(below));
    }
    if (inCategorical == 0) {
      kept.push_back(std::move(f));
    } else if (inCategorical < f.indices.size()) {
      std::string listed;
      for (size_t k = 0; k < f.indices.size(); ++k) listed += (k ? ", " : "") + std::to_string(f.indices[k]);
      Failure{name, text}("Tensor factor [" + listed + "] contains both categorical and continuos variables!");
    } else {
      // Skips the assignment after the branches, which would otherwise overwrite the indices of
      // the factor kept before this one.
      continue;
    }
    kept.back().indices = std::move(renumbered);
  }
  factors = std::move(kept);
}

// Writes the word even when it names the default technique, so [2] read with default Auto is
// written as [2,"Auto"].
std::string writeTensorFactors(const std::vector<std::pair<std::vector<std::uint64_t>, std::string>>& factors) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartArray();
  for (const auto& f : factors) {
    writer.StartArray();
    for (const std::uint64_t i : f.first) writer.Uint64(i);
    writer.String(f.second.data(), static_cast<rapidjson::SizeType>(f.second.size()));
    writer.EndArray();
  }
  writer.EndArray();
  return buffer.GetString();
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
