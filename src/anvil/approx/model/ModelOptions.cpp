/*
 * Defines the storage for two option constants, pairing each path with its default; the differing
 * number of leading slashes is part of the paths.
 */
#include "anvil/approx/model/ModelOptions.h"

namespace qv {
namespace k4core {
namespace qxapprox {

const qv::toolbox::options::Option<bool> ExternalTrainDriverIsWorking("//QX/ExternalTrainDriverIsWorking", false);
const qv::toolbox::options::Option<std::string> ExternalTrainDriverModelDetails("/QX/ExternalTrainDriverModelDetails",
                                                                                std::string());

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
