// Completion of a cloud's last batch by a design of experiments.

#include "opt/common/LightDesignArchive.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/SBOVisitors.h"
#include "opt/sbo/SurrogateModelBuilder.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::opt {

// Tops up the cloud so that its size becomes a multiple of batch, with new designs spread around
// the cloud's mean. The result is false when the user stopped the run. Another failure of the
// design of experiments is logged and still gives true, so a caller that needs a full batch has to
// look at the cloud's size.
bool ProbabilityImprovement::completeBatchByDoE(
    std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
    std::shared_ptr<SurrogateModelBuilder> builder, std::shared_ptr<SurrogateTraits> traits,
    std::shared_ptr<LightDesignArchive>& cloud, std::shared_ptr<LightDesignArchive> supply,
    std::shared_ptr<LightDesignArchive> neighbours, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
    int batch, double minimalRadius) const {
  if (!cloud || !builder) throw Exception("completeBatchByDoE: no cloud or builder");
  batch = std::max(1, batch);
  const int32_t f = cloud->size();
  const int32_t r = f % batch;
  // With 7 designs and a batch of 5, r is 2 and 3 designs are missing; with 10 designs r is 0 and
  // nothing is done.
  int32_t missing = r != 0 ? batch - r : 0;
  if (missing == 0) return true;

  CloudGeometry geometry;
  cloud->accept(&geometry);
  // A single design spans a box of zero width, so the given bounds are used instead.
  const Eigen::VectorXd boxLower = f == 1 ? lower : geometry.minimum();
  const Eigen::VectorXd boxUpper = f == 1 ? upper : geometry.maximum();
  const Eigen::VectorXd c = geometry.mean();
  // An absent archive counts as infinitely far, which leaves the choice of R to the box width.
  double d = std::min(neighbours ? neighbours->nearestDistance(c) : kOptimizerInfinity,
                      supply ? supply->nearestDistance(c) : kOptimizerInfinity);
  // A cube of half side d/√n has its corners at distance d from its centre: d = 2 in 4 dimensions
  // gives 1.
  d /= std::sqrt(double(std::max<Eigen::Index>(1, c.size())));
  const double w = boxLower.size() > 0 ? (boxUpper - boxLower).cwiseAbs().maxCoeff() : 0.0;
  // minimalRadius is applied last and wins even over half the box width.
  const double R = std::max(std::min(d, w / 2), minimalRadius);

  // Borrow the supply's designs in the box, remembering exactly which ones the cloud gained.
  std::vector<DesignArchiveEntry> borrowed;
  if (supply && supply->size() > 0) {
    auto inBox = copyBoxPoints(supply, boxLower, boxUpper,
                               std::make_shared<LightDesignArchive>(cloud->dimension(), 100000, 1000), nullptr);
    DesignArchiveEntry e;
    for (int32_t i = 0; inBox && inBox->getEntry(i, e); ++i) {
      DesignArchiveEntry held;
      // Designs the cloud already holds are not borrowed; otherwise the removal at the end would
      // delete the cloud's own designs.
      if (cloud->findPoint(held, e) || cloud->size() >= cloud->capacity()) continue;
      DesignArchiveEntry copy = e;
      cloud->insert(copy);
      borrowed.push_back(e);
    }
    missing += int32_t(borrowed.size());
  }
  BoxCountVisitor counter(boxLower, boxUpper, &c, &R);
  cloud->accept(&counter);
  const int32_t M = counter.count();
  std::shared_ptr<LightDesignArchive> repelling;
  if (neighbours && neighbours->size() > 0)
    repelling = copyBoxPoints(neighbours, boxLower, boxUpper,
                              std::make_shared<LightDesignArchive>(cloud->dimension(), true, 100000, 1000), nullptr);

  const auto status = builder->addDoEDesigns(problem, progress, traits, M + missing, randomGenerator_, c, R, boxLower,
                                             boxUpper, cloud, repelling, logger_, loggerData_);
  if (status == OptimizerStatusEnum::USER_TERMINATED) return false;
  if (status != OptimizerStatusEnum::SUCCESS)
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("DoE failed [status %1%], yet ignored") % status.toString());
  for (const auto& e : borrowed) cloud->remove(e);
  return true;
}

}  // namespace qx::opt
