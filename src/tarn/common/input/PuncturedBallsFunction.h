#pragma once
// A model function that limits its inner model's validity domain by weighted balls: in the
// mode Punctured the balls are cut out of the domain, in the mode BallsOnly only the balls
// are kept. Inside the domain every answer is the inner model's; outside, values and
// gradients are NaN and calc returns false.
//
// Distances are weighted Euclidean distances (one weight per input, accumulated by scaled
// hypot steps); a categorical input has weight +inf and must equal the centre's value. A
// k-d tree over the balls narrows each test to one root-to-leaf walk and the balls of one
// leaf. The tree lists its nodes in pre-order: an internal node's left child is the next
// node and its right child lies _first nodes further; a leaf (NaN _test) covers the balls
// _first .. _last-1. Balls that overlap too much to be split sit in one large leaf; such a
// leaf gets a grid over up to three inputs (built with the object, never stored) that lists
// in each cell the balls whose extent along those inputs reaches it, so that a point is
// tested against the balls of its cell only, with the same answer.
//
// The class derives from none of the optional interfaces; it carries their operations as
// members and is always handed out inside the wrapper stack (FunctionWrappers.h) that
// offers exactly the interfaces of its inner model. The tree, the ball data and the
// categorical list are shared by every function rebuilt from one another.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/common/layers/RebuildableLayer.h"
#include "tarn/common/input/InnerModelLayer.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/LayerMembers.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace details {
struct BallsIndex;
}  // namespace details

class PuncturedBallsFunction : public SomeFunction,
                               public GeneralSomeFunctionParameters,
                               public layer::InnerModelForwarding,
                               public RebuildableLayer {
 public:
  enum ModeOfOperation : int32_t { Punctured = 0, BallsOnly = 1 };

  // One node of the search tree, 16 bytes, also its stored form. Internal node: the split
  // value, the leap to the right child and the axis; leaf: NaN, first and one past the last
  // ball.
  struct NODE {
    double _test;
    uint32_t _first;
    uint32_t _last;
  };
  using Tree = std::vector<NODE>;

  // Takes the parts as given and checks nothing; called by the layers of the wrapper
  // stacks. balls: row 0 the weights (then 0), row i + 1 the centre of ball i and its radius.
  PuncturedBallsFunction(const std::shared_ptr<SomeFunction>& inner, ModeOfOperation mode,
                         const std::shared_ptr<const Tree>& tree, const linalg::Matrix& balls,
                         const linalg::IndexVector& categorical);
  ~PuncturedBallsFunction() override;

  PuncturedBallsFunction(const PuncturedBallsFunction&) = delete;
  PuncturedBallsFunction& operator=(const PuncturedBallsFunction&) = delete;

  // Limits inner by the balls of centers (one row per ball) and radii, distances weighted by
  // normalization (one non-negative finite weight per input). The categorical inputs are
  // those given joined with the inner model's own. The caller owns the result.
  static PuncturedBallsFunction* create(ModeOfOperation mode, const std::shared_ptr<SomeFunction>& inner,
                                        const linalg::Matrix& centers, const linalg::Vector& radii,
                                        const linalg::Vector& normalization, const linalg::IndexVector& categorical);
  // The domain of templateModel, shared, over another inner model of as many inputs.
  static PuncturedBallsFunction* create(const std::shared_ptr<SomeFunction>& inner,
                                        const PuncturedBallsFunction* templateModel);

  ModeOfOperation mode() const { return mode_; }
  const std::shared_ptr<const Tree>& tree() const { return tree_; }
  const linalg::Matrix& ballsMatrix() const { return balls_; }
  const linalg::IndexVector& categoricalInputs() const { return categorical_; }
  // Views of the ball data: the centres in tree order, their radii, the input weights.
  linalg::Matrix centers() const;
  linalg::Vector radii() const;
  linalg::Vector weights() const;

  // RebuildableLayer: the same domain around another inner model of the input count.
  const std::shared_ptr<SomeFunction>& layerInnerModel() const override { return inner_; }
  SomeFunction* rebuildLayer(const std::shared_ptr<SomeFunction>& inner) const override { return create(inner, this); }

  // Whether the point lies in the validity domain.
  bool isInValidDomain(const double* x, int64_t incx) const;

  // SomeFunction. In batches, the points outside the balls go to the inner model's batch;
  // the others get NaN.
  QV_LAYER_FUNCTION_OVERRIDES

  // The inner model's named parameters with the domain added as input constraints.
  std::unique_ptr<GeneralModelParameters> createParametersCollection() const override;

  // Members behind the optional interfaces of the stacks (the others forward to the inner
  // model).
  QV_LAYER_SMOOTHING_MEMBERS
  QV_LAYER_ERROR_PREDICTION_MEMBERS
  QV_LAYER_ERROR_PREDICTION_BATCH_MEMBERS
  void exportModel(AlienCodeGenerator& generator) const;
  QV_LAYER_DECOMPOSITION_MEMBERS
  QV_LAYER_PROBABILITY_MEMBERS

 private:
  // The stack over another inner model with this object's domain.
  PuncturedBallsFunction* rewrap(const std::shared_ptr<SomeFunction>& inner) const;

  ModeOfOperation mode_;
  std::shared_ptr<const Tree> tree_;
  linalg::Matrix balls_;
  linalg::IndexVector categorical_;
  std::shared_ptr<const details::BallsIndex> index_;
};

namespace details {
// The wrapper stack over PuncturedBallsFunction that offers exactly the interfaces of inner.
PuncturedBallsFunction* makePuncturedBallsStack(const std::shared_ptr<SomeFunction>& inner,
                                                PuncturedBallsFunction::ModeOfOperation mode,
                                                const std::shared_ptr<const PuncturedBallsFunction::Tree>& tree,
                                                const linalg::Matrix& balls, const linalg::IndexVector& categorical);
// Builds the tree over the balls of balls (the layout of the class), reordering its ball
// rows, with leaves of at least minimalLeaf balls where a split allows.
PuncturedBallsFunction::Tree buildBallsTree(linalg::Matrix& balls, int64_t minimalLeaf);
// The grids of the large leaves of tree over the balls (the layout of the class); null when
// no leaf gets one.
std::shared_ptr<const BallsIndex> buildBallsIndex(const PuncturedBallsFunction::Tree& tree,
                                                  const linalg::Matrix& balls);
// The weighted distance step of the domain test: hypot(g, t) for g, t >= 0 as
// m sqrt((s/m)^2 + 1); t when g is 0.
double scaledHypot(double g, double t);
}  // namespace details

}  // namespace model
}  // namespace k4core
}  // namespace qv
