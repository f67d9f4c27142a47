/*
 * Answers objective or constraint values from an archive where it can, and otherwise evaluates
 * them and offers the finite results back for later calls.
 */
#include "opt/nlp/ArchiveEvaluation.h"

#include "opt/adapter/AdapterCaches.h"
#include "opt/common/LightDesignArchive.h"

namespace qx::opt {

void evaluateThroughArchive(LightDesignArchive* archive, bool objectives, const Eigen::VectorXd& x, int count,
                            Eigen::VectorXd& out,
                            const std::function<void(const Eigen::VectorXd&, Eigen::VectorXd&)>& evaluate) {
  const auto run = [&](const Eigen::VectorXd& at, Eigen::VectorXd& into) {
    into.resize(count);
    evaluate(at, into);
  };
  if (!archive) {
    run(x, out);
    return;
  }
  DesignArchiveEntry record;
  // The second test rejects a found design whose coordinates are not the same as x.
  if (archive->findPoint(record, DesignArchiveEntry(x)) && caches::samePoint(record.x, x)) {
    Eigen::VectorXd& stored = objectives ? record.f : record.c;
    if (stored.size() == count) {
      out = stored;
      return;
    }
    // Evaluating into the record keeps its other values, so the reinserted entry carries both
    // objectives and constraints.
    run(x, stored);
    out = stored;
    if (chain::allFinite(stored)) archive->insertIfNotFull(record);
    return;
  }
  run(x, out);
  if (chain::allFinite(out)) {
    DesignArchiveEntry entry(x);
    (objectives ? entry.f : entry.c) = out;
    archive->insertIfNotFull(entry);
  }
}

}  // namespace qx::opt
