#pragma once
// Fitting the volumes of a surrogate-based run into an imposed number of expensive
// evaluations. A run spends c new train evaluations (the train volume less the designs already
// in the archive) and chunk · search · subproblems in its search phase. A positive train,
// search or chunk volume is fixed by the caller and kept; the fit chooses the others from the
// budget model (SBOBudgetModel.h), rounds train increments and chunks to multiples of the
// evaluation concurrency ("/Adapters/maximal_concurrency") and writes them back. Subproblems
// below 1 count as 1; counts are kept in 64 bits. A null logger writes nothing.

#include "opt/common/Logger.h"

#include <memory>

namespace qx::opt {

class OptionsList;

// Keeps the intensity and lowers the open volumes one step at a time, rotating which is
// lowered first (only the search volume while it exceeds the dimension); with spendRemainder
// the evaluations left go to search points, then to the train in whole concurrency units. The
// volumes are written back whether or not they fit; true when they do.
bool fitSBOBudget(std::shared_ptr<OptionsList> options, bool spendRemainder, LoggerPtr logger,
                  const EnumWrapper<LoggingLevelEnum>& level, LoggerDataPtr loggerData, int dimension, double intensity,
                  int budget, int inArchive, int& train, int& search, int& chunk, int subproblems);

// Lowers the intensity from 1 in steps of 0.01 until the default volumes fit. When they do,
// the open volumes are written back and true is returned with the intensity reached;
// otherwise nothing is written back and the intensity is 0. With every volume fixed it
// returns false at once and leaves the intensity untouched.
bool fitSBOBudgetGPI(std::shared_ptr<OptionsList> options, LoggerPtr logger, const EnumWrapper<LoggingLevelEnum>& level,
                     LoggerDataPtr loggerData, int dimension, int budget, int inArchive, double& intensity, int& train,
                     int& search, int& chunk, int subproblems);

}  // namespace qx::opt
