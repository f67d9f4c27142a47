#pragma once
// What the adapters stacked over another adapter of the chain pass down to it unchanged.
//
// ForwardingLayer: counters, the numerical step, the original dimension and the integer
// relaxation, the archive size and initial designs, the query submission, and the state
// exchange (pushStateDown hands this adapter to the underlying adapter's adoptState,
// propagateFrameTrust lets it inherit this frame's trust, flushQueries pushes the state
// down before flushing the underlying adapter).
// ConstraintsForwardingLayer adds the properties of the constraints (smoothness,
// uncertainties and the kind of their gradients), for adapters whose rows stand for the
// underlying adapter's.
// ObjectiveForwardingLayer adds the properties and counters of the objective, for adapters
// over a single-objective adapter whose objective they keep.
// TranslatedArchiveLayer adds reads of the underlying adapter's archive whose entries come
// out rewritten into this adapter's form by its adaptArchiveEntry.
//
// An adapter derives from the layer that fits and overrides what it does otherwise. The
// layers are defined for the bases in use in ForwardingLayer.cpp.

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/nlp/FeasibilityLayer.h"
#include "opt/nlp/NLPBoundsLayer.h"

namespace qx::opt {

template <class Base>
class ForwardingLayer : public Base {
 public:
  void flushQueries(StatusRecord& record) override;
  bool submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool final) override;
  int archiveSize() override;
  bool hasInitialDesigns() override;
  bool isInitialDesign(const Eigen::VectorXd& x) override;
  int originalDimension() override;
  EnumWrapper<IntegerRelaxationTypeEnum> integerRelaxationType() override;
  void pushStateDown() override;
  void propagateFrameTrust() override;
  void resetEvaluationCounters() override;
  int constraintsEvaluationsCount() override;
  int constraintsGradientsEvaluationsCount() override;
  double numericalDiffStepSize() override;

 protected:
  // The adapter below this one.
  virtual AdapterInterface& forwardedAdapter() = 0;
};

template <class Base>
class ConstraintsForwardingLayer : public ForwardingLayer<Base> {
 public:
  bool areConstraintsSmooth() override;
  bool hasConstraintsUncertainties() override;
  bool hasConstraintsGradients() override;
  bool hasAnalyticConstraintsGradients() override;
  bool hasFramedConstraintsGradients() override;
};

template <class Base>
class ObjectiveForwardingLayer : public ConstraintsForwardingLayer<Base> {
 public:
  bool objectiveIsUncertain() override;
  bool objectiveIsSmooth() override;
  bool hasObjectiveGradient() override;
  bool hasAnalyticObjectiveGradient() override;
  bool hasFramedObjectiveGradient() override;
  int objectiveEvaluationsCount() override;
  int objectiveGradientEvaluationsCount() override;

 protected:
  // The single-objective adapter below this one.
  virtual NLPAdapterInterface& forwardedSource() = 0;
  AdapterInterface& forwardedAdapter() final { return forwardedSource(); }
};

template <class Base>
class TranslatedArchiveLayer : public ConstraintsForwardingLayer<Base> {
 public:
  bool archiveEntry(DesignArchiveEntry& out, int index) override;
  bool selectArchiveEntries(DesignArchiveEntry& out, std::shared_ptr<DesignArchiveSelectorInterface> selector) override;
  void visitArchive(std::shared_ptr<DesignArchiveVisitorInterface> visitor) override;
  std::shared_ptr<LightDesignArchive> optimalArchiveEntry(const Eigen::VectorXd* selection, double tolerance) override;
  std::shared_ptr<LightDesignArchive> defaultOptimalArchiveEntry() override;
};

extern template class ForwardingLayer<NLPRowBoundsLayer>;
extern template class ForwardingLayer<NLPBoundsLayer>;
extern template class ForwardingLayer<NLPHessiansLayer>;
extern template class ForwardingLayer<FeasibilityLayer<NLPHessiansLayer>>;
extern template class ForwardingLayer<MOPAdapterInterface>;
extern template class ConstraintsForwardingLayer<NLPRowBoundsLayer>;
extern template class ConstraintsForwardingLayer<NLPBoundsLayer>;
extern template class ConstraintsForwardingLayer<FeasibilityLayer<NLPHessiansLayer>>;
extern template class ObjectiveForwardingLayer<NLPRowBoundsLayer>;
extern template class ObjectiveForwardingLayer<NLPBoundsLayer>;
extern template class TranslatedArchiveLayer<NLPRowBoundsLayer>;
extern template class TranslatedArchiveLayer<FeasibilityLayer<NLPHessiansLayer>>;

}  // namespace qx::opt
