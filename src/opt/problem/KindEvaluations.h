/*
 * Folds the paired evaluation calls of a problem layer into protected members that take a leading
 * flag. A call enters through an override of Base, gains true for objectives or false for
 * constraints, and lands in the pure virtual member that the derived layer supplies. Pointers,
 * offsets, counts and masks pass through unchanged, the sample iterator is moved along, and a
 * result is returned as it came. The template adds no data of its own, so buffers and locking
 * remain a matter between the caller and the derived layer.
 */
#pragma once
// The evaluation slots of a problem layer routed by the kind of responses: each slot of
// the objectives and its twin of the constraints call one member per form, told which kind
// by `objectives`. A layer whose objectives and constraints are evaluated alike answers
// those five members and leaves the twelve slots to this base; a layer may still override
// any slot itself.

#include "opt/common/UserProblemInterface.h"

#include <cstdint>
#include <utility>

namespace qx {
namespace opt {

// Base has to declare these virtuals with exactly these signatures, since `override` turns a
// mismatch into a compile error. Its constructors are inherited, so a derived layer is built with
// the arguments of Base.
template <class Base>
class KindEvaluations : public Base {
 public:
  using Base::Base;

  bool evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* mask) override {
    return evaluateKindUncertainty(true, x, out, mask);
  }
  bool evaluateConstraintsUncertainty(const double* x, double* out, const int32_t* mask) override {
    return evaluateKindUncertainty(false, x, out, mask);
  }
  void evaluateObjectivesRepeated(const double* x, double* out, const int32_t* outOffsets, SampleIteratorPtr sample,
                                  int32_t count, const int32_t* mask) override {
    // The iterator arrives by value, so the move hands on this call's own copy. Here it stands
    // before `count` and `mask`, while in the batch form it comes last.
    evaluateKindRepeated(true, x, out, outOffsets, std::move(sample), count, mask);
  }
  void evaluateConstraintsRepeated(const double* x, double* out, const int32_t* outOffsets, SampleIteratorPtr sample,
                                   int32_t count, const int32_t* mask) override {
    evaluateKindRepeated(false, x, out, outOffsets, std::move(sample), count, mask);
  }
  void evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                               int32_t count, const int32_t* mask, SampleIteratorPtr sample) override {
    evaluateKindBatch(true, x, xOffsets, out, outOffsets, count, mask, std::move(sample));
  }
  void evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                                int32_t count, const int32_t* mask, SampleIteratorPtr sample) override {
    evaluateKindBatch(false, x, xOffsets, out, outOffsets, count, mask, std::move(sample));
  }
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override {
    evaluateKind(true, x, out, mask, std::move(sample));
  }
  void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override {
    evaluateKind(false, x, out, mask, std::move(sample));
  }
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t* mask, SampleIteratorPtr sample) override {
    evaluateKindGradients(true, x, nonZeros, rows, columns, values, mask, std::move(sample));
  }
  void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                    const int32_t* mask, SampleIteratorPtr sample) override {
    evaluateKindGradients(false, x, nonZeros, rows, columns, values, mask, std::move(sample));
  }

 protected:
  // MOPAdapter::construct calls the public slots with three null pointers and reads the returned
  // bool as whether uncertainties exist. An implementation must therefore answer before it touches
  // `x` or `out`.
  virtual bool evaluateKindUncertainty(bool objectives, const double* x, double* out, const int32_t* mask) = 0;
  virtual void evaluateKindRepeated(bool objectives, const double* x, double* out, const int32_t* outOffsets,
                                    SampleIteratorPtr sample, int32_t count, const int32_t* mask) = 0;
  virtual void evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                                 const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                 SampleIteratorPtr sample) = 0;
  virtual void evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                            SampleIteratorPtr sample) = 0;
  virtual void evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros, int32_t* rows,
                                     int32_t* columns, double* values, const int32_t* mask,
                                     SampleIteratorPtr sample) = 0;
};

}  // namespace opt
}  // namespace qx
