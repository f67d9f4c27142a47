#pragma once
// Evaluations of an underlying adapter through a design archive, so that a design is
// evaluated once.

#include "opt/adapter/AdapterTypes.h"

#include <functional>

namespace qx::opt {

class LightDesignArchive;

// The count objective (or constraint) values at x into out. Without an archive
// evaluate(x, out) runs. With one, a stored design at exactly x answers when it has count
// such values; one that lacks them is completed by evaluate and stored again, and a design
// not stored yet is evaluated and offered to the archive (while it is not full), in both
// cases only when every value is finite.
void evaluateThroughArchive(LightDesignArchive* archive, bool objectives, const Eigen::VectorXd& x, int count,
                            Eigen::VectorXd& out,
                            const std::function<void(const Eigen::VectorXd&, Eigen::VectorXd&)>& evaluate);

}  // namespace qx::opt
