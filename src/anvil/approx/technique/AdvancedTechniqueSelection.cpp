/*
 * Translates a technique's options once and hands out copies afterwards, counting in-place calls,
 * while the scope guard puts the untranslated map back and can run a callback that lowers the
 * count.
 */
#include "anvil/approx/technique/AdvancedTechniqueSelection.h"

namespace qv {
namespace k4core {
namespace qxapprox {

namespace opt = qv::toolbox::options;

void AdvancedTechniqueSelection::effectiveOptionsFrame(opt::OptionsMap& own, opt::OptionsMap& out,
                                                       const Translation& translate) {
  const bool inPlace = &out == &own;
  // A count of 1 or more means own already holds translated options; translating again would feed
  // the translation its own output. In-place calls still add one, so each needs its own release.
  if (translated_.load() >= 1) {
    if (inPlace)
      translated_.fetch_add(1);
    else
      out = own;
    return;
  }
  if (inPlace) translated_.fetch_add(1);
  const opt::OptionsMap given = own;
  opt::OptionsMap translated;
  translate(given, translated);
  for (const auto& entry : given)
    if (!entry.first.empty() && entry.first.front() == '/') translated[entry.first] = entry.second;
  out = std::move(translated);
}

ScopedOptionsRestore::ScopedOptionsRestore(opt::OptionsMap& options, std::function<void()> callback)
    : options_(options), saved_(options), callback_(std::move(callback)) {}

ScopedOptionsRestore::~ScopedOptionsRestore() {
  options_.clear();
  options_ = saved_;
  if (callback_) callback_();
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
