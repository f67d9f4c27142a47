/*
 * Checks the requested type, then lets the installed solver catalogue build the criterion and
 * turns an empty result into an exception.
 */
#include "opt/manager/DoECriterionFactory.h"

#include "opt/common/OptException.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <utility>

namespace qx::opt {

std::shared_ptr<DoECriterionInterface> createDoECriterion(const EnumWrapper<DoETypeEnum>* type,
                                                          std::shared_ptr<OptionsList> options,
                                                          const DoECriterionArguments& arguments) {
  if (!type) return nullptr;
  // Checked before the catalogue is asked, so a catalogue never sees a value outside these three.
  switch (type->value()) {
    case GENERIC_ADAPTIVE_DOE:
    case CONTOUR_ESTIMATION_DOE:
    case REGULAR_DOE:
      break;
    default:
      throw Exception("Unknown DoE criterion type");
  }
  // The options are handed over by move; the type is passed by value.
  auto criterion = SolverCatalog::instance()->createDoECriterion(*type, std::move(options), arguments);
  if (!criterion)
    throw Exception(
        (qv::toolbox::text::classicFormat("Cannot create DoE criterion of type %1%") % type->toString()).str());
  return criterion;
}

}  // namespace qx::opt
