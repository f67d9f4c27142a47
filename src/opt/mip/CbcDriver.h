#pragma once
// The Cbc command driver run on a model. Includes no COIN-OR header.

#include <string>
#include <vector>

class CbcModel;

namespace qx::opt {

// Runs the driver on the model with "cbc", the arguments in order, then "-quit"; the
// driver's callback does nothing. Returns what the driver returns.
int runCbcDriver(const std::vector<std::string>& arguments, CbcModel& model);

}  // namespace qx::opt
