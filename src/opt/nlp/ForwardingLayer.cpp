/*
 * Answers questions about counters, archive, constraints and objective by asking the adapter
 * below, so a stacked adapter overrides just what it changes. Calls go through forwardedAdapter
 * or, for the objective, forwardedSource, which the concrete adapter supplies. State travels the
 * other way round: this adapter hands itself down and the one below reads from it. Archive reads
 * also pass this adapter along, so that entries can be rewritten into its form.
 */
#include "opt/nlp/ForwardingLayer.h"

#include "opt/nlp/ArchiveSelectors.h"

namespace qx::opt {

// ---- chain ----

template <class Base>
void ForwardingLayer<Base>::flushQueries(StatusRecord& record) {
  // The state has to go down first, so that the adapter below flushes with the current state and
  // not an older one. The call is virtual, so an adapter with its own pushStateDown is respected.
  this->pushStateDown();
  forwardedAdapter().flushQueries(record);
}

template <class Base>
bool ForwardingLayer<Base>::submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive,
                                        bool final) {
  // The answer comes back unchanged. An adapter with its own reason to stop has to override this,
  // as false ends the run.
  return forwardedAdapter().submitQuery(manager, archive, final);
}

template <class Base>
int ForwardingLayer<Base>::archiveSize() {
  return forwardedAdapter().archiveSize();
}

template <class Base>
bool ForwardingLayer<Base>::hasInitialDesigns() {
  return forwardedAdapter().hasInitialDesigns();
}

template <class Base>
bool ForwardingLayer<Base>::isInitialDesign(const Eigen::VectorXd& x) {
  // x goes down untranslated, which fits only an adapter whose variables are those of the adapter
  // below; one that changes them must override this.
  return forwardedAdapter().isInitialDesign(x);
}

template <class Base>
int ForwardingLayer<Base>::originalDimension() {
  return forwardedAdapter().originalDimension();
}

template <class Base>
EnumWrapper<IntegerRelaxationTypeEnum> ForwardingLayer<Base>::integerRelaxationType() {
  return forwardedAdapter().integerRelaxationType();
}

template <class Base>
void ForwardingLayer<Base>::pushStateDown() {
  // Passes the whole adapter, not single values, so adoptState can pick what it needs through the
  // virtual getters.
  forwardedAdapter().adoptState(*this);
}

template <class Base>
void ForwardingLayer<Base>::propagateFrameTrust() {
  forwardedAdapter().inheritFrameTrust(*this);
}

template <class Base>
void ForwardingLayer<Base>::resetEvaluationCounters() {
  // The counters are kept below and the count getters read them there, so resetting them there is
  // enough. Requests answered from a cache in this adapter do not show up in them.
  forwardedAdapter().resetEvaluationCounters();
}

template <class Base>
int ForwardingLayer<Base>::constraintsEvaluationsCount() {
  return forwardedAdapter().constraintsEvaluationsCount();
}

template <class Base>
int ForwardingLayer<Base>::constraintsGradientsEvaluationsCount() {
  return forwardedAdapter().constraintsGradientsEvaluationsCount();
}

template <class Base>
double ForwardingLayer<Base>::numericalDiffStepSize() {
  // The step is returned as it is, without any scaling of variables.
  return forwardedAdapter().numericalDiffStepSize();
}

// ---- constraints ----

template <class Base>
bool ConstraintsForwardingLayer<Base>::areConstraintsSmooth() {
  return this->forwardedAdapter().areConstraintsSmooth();
}

template <class Base>
bool ConstraintsForwardingLayer<Base>::hasConstraintsUncertainties() {
  return this->forwardedAdapter().hasConstraintsUncertainties();
}

template <class Base>
bool ConstraintsForwardingLayer<Base>::hasConstraintsGradients() {
  return this->forwardedAdapter().hasConstraintsGradients();
}

template <class Base>
bool ConstraintsForwardingLayer<Base>::hasAnalyticConstraintsGradients() {
  return this->forwardedAdapter().hasAnalyticConstraintsGradients();
}

template <class Base>
bool ConstraintsForwardingLayer<Base>::hasFramedConstraintsGradients() {
  // FeasibilityLayer consults this before using its cached Jacobian, so over that base the adapter
  // below decides whether the cache may answer.
  return this->forwardedAdapter().hasFramedConstraintsGradients();
}

// ---- objective ----

template <class Base>
bool ObjectiveForwardingLayer<Base>::objectiveIsUncertain() {
  // The objective questions use forwardedSource because they need a single-objective adapter.
  // forwardedAdapter is final in this layer and returns the same object, so both paths reach one
  // adapter.
  return forwardedSource().objectiveIsUncertain();
}

template <class Base>
bool ObjectiveForwardingLayer<Base>::objectiveIsSmooth() {
  return forwardedSource().objectiveIsSmooth();
}

template <class Base>
bool ObjectiveForwardingLayer<Base>::hasObjectiveGradient() {
  return forwardedSource().hasObjectiveGradient();
}

template <class Base>
bool ObjectiveForwardingLayer<Base>::hasAnalyticObjectiveGradient() {
  return forwardedSource().hasAnalyticObjectiveGradient();
}

template <class Base>
bool ObjectiveForwardingLayer<Base>::hasFramedObjectiveGradient() {
  return forwardedSource().hasFramedObjectiveGradient();
}

template <class Base>
int ObjectiveForwardingLayer<Base>::objectiveEvaluationsCount() {
  // Counts evaluations made by the adapter below, which keeps the objective; this layer has no
  // counter of its own.
  return forwardedSource().objectiveEvaluationsCount();
}

template <class Base>
int ObjectiveForwardingLayer<Base>::objectiveGradientEvaluationsCount() {
  return forwardedSource().objectiveGradientEvaluationsCount();
}

// ---- archive ----

template <class Base>
bool TranslatedArchiveLayer<Base>::archiveEntry(DesignArchiveEntry& out, int index) {
  // Passing this adapter along is what gets the entry translated; asking the adapter below
  // directly would return it in the underlying form.
  return translatedArchive::entry(this->forwardedAdapter(), this, out, index);
}

template <class Base>
bool TranslatedArchiveLayer<Base>::selectArchiveEntries(DesignArchiveEntry& out,
                                                        std::shared_ptr<DesignArchiveSelectorInterface> selector) {
  return translatedArchive::select(this->forwardedAdapter(), this, out, std::move(selector));
}

template <class Base>
void TranslatedArchiveLayer<Base>::visitArchive(std::shared_ptr<DesignArchiveVisitorInterface> visitor) {
  translatedArchive::visit(this->forwardedAdapter(), this, std::move(visitor));
}

template <class Base>
std::shared_ptr<LightDesignArchive> TranslatedArchiveLayer<Base>::optimalArchiveEntry(const Eigen::VectorXd* selection,
                                                                                      double tolerance) {
  // The tolerance goes by address so that the variant below can leave it out; the pointer is to a
  // parameter and is valid only during this call.
  return translatedArchive::optimal(this->forwardedAdapter(), this, selection, &tolerance);
}

template <class Base>
std::shared_ptr<LightDesignArchive> TranslatedArchiveLayer<Base>::defaultOptimalArchiveEntry() {
  // Gives neither selection nor tolerance, leaving both to the defaults of
  // translatedArchive::optimal.
  return translatedArchive::optimal(this->forwardedAdapter(), this);
}

// The bodies live in this file, so each base in use needs a line here and a matching extern line
// in the header. Instantiating a class does not instantiate its base classes explicitly, so each
// layer of a chain is listed: TranslatedArchiveLayer over NLPRowBoundsLayer also needs the
// ConstraintsForwardingLayer and ForwardingLayer lines for that base.
template class ForwardingLayer<NLPRowBoundsLayer>;
template class ForwardingLayer<NLPBoundsLayer>;
template class ForwardingLayer<NLPHessiansLayer>;
template class ForwardingLayer<FeasibilityLayer<NLPHessiansLayer>>;
template class ForwardingLayer<MOPAdapterInterface>;
template class ConstraintsForwardingLayer<NLPRowBoundsLayer>;
template class ConstraintsForwardingLayer<NLPBoundsLayer>;
template class ConstraintsForwardingLayer<FeasibilityLayer<NLPHessiansLayer>>;
template class ObjectiveForwardingLayer<NLPRowBoundsLayer>;
template class ObjectiveForwardingLayer<NLPBoundsLayer>;
template class TranslatedArchiveLayer<NLPRowBoundsLayer>;
template class TranslatedArchiveLayer<FeasibilityLayer<NLPHessiansLayer>>;

}  // namespace qx::opt
