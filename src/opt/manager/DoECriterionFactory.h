#pragma once
// The criterion that steers a design of experiments of the given type, made through the
// installed solver catalogue over the manager's options. A null type gives an empty
// pointer; a value outside the three types throws Exception "Unknown DoE criterion type",
// and a catalogue that makes nothing throws Exception "Cannot create DoE criterion of type
// <name>". The catalogue's own exceptions pass through.

#include "opt/solverapi/Enumerations.h"
#include "opt/solverapi/SolverCatalog.h"

#include <memory>

namespace qx::opt {

class DoECriterionInterface;
class OptionsList;

std::shared_ptr<DoECriterionInterface> createDoECriterion(const EnumWrapper<DoETypeEnum>* type,
                                                          std::shared_ptr<OptionsList> options,
                                                          const DoECriterionArguments& arguments);

}  // namespace qx::opt
