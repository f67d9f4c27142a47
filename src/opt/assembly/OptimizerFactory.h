#pragma once
// The one place where an optimizer type becomes a solver object: a fresh solver of the type
// over the given options list, owned by the caller alone.

#include "opt/solverapi/OptimizerTypes.h"
#include "opt/solverapi/SolverCatalog.h"

#include <memory>
#include <optional>

namespace qx::opt {

class OptimizerInterface;
class OptionsList;

class OptimizerFactory : public OptimizerFactoryTypes {
 public:
  // A value outside the 17 types throws Exception "Invalid type (<name>) of optimizer".
  static std::shared_ptr<OptimizerInterface> create(const EnumWrapper<OptimizerTypeEnum>& type,
                                                    std::shared_ptr<OptionsList> options);
  // The capability answers of the type's solver class where they are constants of the
  // class (the integer annealing and the mixed-integer nonlinear solver, which a problem
  // of continuous variables rules out); none for every other type.
  static std::optional<SolverTypeTraits> fixedTraits(const EnumWrapper<OptimizerTypeEnum>& type);
};

}  // namespace qx::opt
