#pragma once
// Training-free predictors of one objective over a design archive, for the adaptive DoE
// criterion: the value of the nearest stored design (piece-wise constant), an
// inverse-distance weighted mean (Shepard) and a local linear regression over the nearest
// designs. The models read the archive as it grows; nothing is copied. The neighbour
// searches are Euclidean balls (the archive's range search with a distance filter).
//
// Concurrency: evaluate and responseScale may be called from any number of threads; the
// response scales are guarded by the model's upgradable lock, which is taken before the
// archive's own lock.

#include "opt/common/EnumWrapper.h"
#include "opt/common/LightDesignArchive.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qx::opt {

class OptionsList;
class Registry;

class SimpleModelInterface {
 public:
  explicit SimpleModelInterface(std::shared_ptr<LightDesignArchive> archive);
  SimpleModelInterface(const SimpleModelInterface&) = delete;
  SimpleModelInterface& operator=(const SimpleModelInterface&) = delete;
  virtual ~SimpleModelInterface();

  // The prediction of objective objectiveIndex at x; NaN where nothing can be predicted
  // (an empty archive, no design near enough, or designs without objective values). A
  // negative index, or one past the objectives of a stored design, throws Exception.
  virtual double evaluate(const Eigen::VectorXd& x, int32_t objectiveIndex) = 0;
  virtual bool isEmpty() const;

  // max(1, the mean absolute value of the objective over the archive), recomputed when
  // the archive's size has changed; 1 for an index past the objectives.
  double responseScale(int32_t objectiveIndex);
  const std::shared_ptr<LightDesignArchive>& archive() const { return archive_; }

 protected:
  // entry.f[index], NaN for an entry without objective values; checks the index.
  static double objectiveOf(const DesignArchiveEntry& entry, int32_t index);

  std::shared_ptr<LightDesignArchive> archive_;

 private:
  std::vector<double> responseScales_;  // guarded by lock_
  int64_t scaledSize_ = 0;              // guarded by lock_
  mutable qx::opt::SharedMutex lock_;
};

class PieceWiseConstantSimpleModel : public SimpleModelInterface {
 public:
  using SimpleModelInterface::SimpleModelInterface;
  double evaluate(const Eigen::VectorXd& x, int32_t objectiveIndex) override;
};

class ShepardSimpleModel : public SimpleModelInterface {
 public:
  using SimpleModelInterface::SimpleModelInterface;
  double evaluate(const Eigen::VectorXd& x, int32_t objectiveIndex) override;
};

class LinearSimpleModel : public SimpleModelInterface {
 public:
  using SimpleModelInterface::SimpleModelInterface;
  double evaluate(const Eigen::VectorXd& x, int32_t objectiveIndex) override;
};

class SimpleModelFactory {
 public:
  enum TypeEnum : int32_t { PIECE_WISE_CONSTANT = 0, INVERSE_DISTANCE, LOCAL_LINEAR };

  // "/DoE/SimpleModel/simple_model_type".
  static void registerOptions(Registry& registry);
  // The model of the given type (of the option "simple_model_type" when type is null) over
  // the archive; null when there is no archive. A type outside the three throws Exception
  // "Invalid type [<name>] of simple model"; an option text naming none UnknownEnumName.
  static std::shared_ptr<SimpleModelInterface> create(const std::shared_ptr<OptionsList>& options,
                                                      std::shared_ptr<LightDesignArchive> archive,
                                                      const EnumWrapper<TypeEnum>* type);
};

template <>
struct EnumNames<SimpleModelFactory::TypeEnum> {
  static constexpr const char* shortName = "SimpleModelType";
  static constexpr std::array<const char*, 3> names = {"PIECE_WISE_CONSTANT", "INVERSE_DISTANCE", "LOCAL_LINEAR"};
};

// The stored entries nearest to x, at least k of them (every entry when the archive holds k
// or fewer), sorted by distance, nearest first; the count. The search radius starts at the
// archive's mean nearest-neighbour distance (at least 2.22e-12·max(1, |x|)) and doubles; from
// 3.4028234663852886e38 on it takes everything, so the search always ends.
int findNearestNeighbours(const Eigen::VectorXd& x, const std::shared_ptr<const LightDesignArchive>& archive,
                          std::vector<DesignArchiveEntry>& out, int k);

// The inverse-distance prediction at x of the objective (objectives) or constraint vectors:
// exp(−q/2)/q weights, q = (d/h)², over the designs within 10·h, h the archive's mean
// nearest-neighbour distance; a design at x gives its own vector. Empty when nothing can be
// predicted. Entries without the chosen values are left out.
Eigen::VectorXd inverseDistanceInterpolation(const std::shared_ptr<const LightDesignArchive>& archive,
                                             const Eigen::VectorXd& x, bool objectives);

}  // namespace qx::opt
