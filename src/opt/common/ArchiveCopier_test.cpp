/*
 * Checks which designs reach the copy when points of size 0, 3, 3 and 4 are visited.
 */
#include "opt/common/ArchiveCopier.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

TEST(ArchiveCopier, CopiesTheDesignsOfTheFirstDimension) {
  ArchiveCopier copier;
  EXPECT_EQ(copier.archive()->size(), 0);
  // A second copier is needed because archive() already gave the first one a dimension 0 archive.
  ArchiveCopier copier2;
  copier2.visit(DesignArchiveEntry(Eigen::VectorXd()));
  copier2.visit(DesignArchiveEntry(Eigen::Vector3d(1, 2, 3)));
  copier2.visit(DesignArchiveEntry(Eigen::Vector3d(4, 5, 6)));
  copier2.visit(DesignArchiveEntry(Eigen::Vector4d(1, 2, 3, 4)));
  const auto copy = copier2.archive();
  EXPECT_EQ(copy->dimension(), 3);
  // The empty point set no dimension and the 4-vector mismatched 3, leaving two.
  ASSERT_EQ(copy->size(), 2);
  DesignArchiveEntry found;
  EXPECT_TRUE(copy->findPoint(found, DesignArchiveEntry(Eigen::Vector3d(4, 5, 6))));
  EXPECT_TRUE(copy->findPoint(found, DesignArchiveEntry(Eigen::Vector3d(1, 2, 3))));
}

}  // namespace
}  // namespace qx::opt
