#pragma once
// Fixtures of the design-of-experiments tests: the options the models and criteria read and
// archives built from literal designs.

#include "opt/common/DesignArchive.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/doe/DoECriteria.h"
#include "opt/doe/SimpleModels.h"

#include <Eigen/Core>

#include <initializer_list>
#include <memory>
#include <vector>

namespace qx::opt::testing {

inline std::shared_ptr<OptionsList> doeOptions() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    SimpleModelFactory::registerOptions(r);
    AdaptiveDoECriterion::registerOptions(r);
    ContourDoECriterion::registerOptions(r);
    RegularDoECriterion::registerOptions(r);
    DesignArchive::registerOptions(r);
  });
  return std::make_shared<OptionsList>(registry);
}

inline Eigen::VectorXd vec(std::initializer_list<double> values) {
  Eigen::VectorXd v(Eigen::Index(values.size()));
  Eigen::Index i = 0;
  for (double value : values) v[i++] = value;
  return v;
}

struct Design {
  std::vector<double> x, f;
};

// An archive of n-dimensional designs with their objective values (none when f is empty).
inline std::shared_ptr<LightDesignArchive> archiveOf(int n, const std::vector<Design>& designs) {
  auto archive = std::make_shared<LightDesignArchive>(n, true, 100000, 1000);
  for (const Design& d : designs) {
    DesignArchiveEntry e(Eigen::Map<const Eigen::VectorXd>(d.x.data(), Eigen::Index(d.x.size())),
                         Eigen::Map<const Eigen::VectorXd>(d.f.data(), Eigen::Index(d.f.size())), Eigen::VectorXd());
    archive->insert(e);
  }
  return archive;
}

}  // namespace qx::opt::testing
