#pragma once
// One spline with tension per output over the same knots of the one varying input, joined
// into one model of all inputs. ConcatenatedFunc joins plain splines and exists for stored
// models; ConcatenatedFuncSmooth joins smoothed splines, is what training makes and can be
// smoothed statically. Both share their components with the concatenations decomposed
// from them, and never change after construction.

#include "linalg/Vector.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/spline/TSplineFuncSmooth.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

// What both concatenations share: data, evaluation, description, decomposition, code and
// the stored layout.
class ConcatenatedSplines : public SomeFunction, public AlienableFunction, public DissolvableFunction {
 public:
  ~ConcatenatedSplines() override;

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return inputCount_; }
  int64_t sizeF() const override { return static_cast<int64_t>(components_.size()); }
  // Component i writes output i and gradient row i. Always true.
  bool calc(const double* x, int64_t incX, double* f, int64_t ldf, double* dfdx, int64_t lddf,
            GradientOutputOrder order) const override;
  // The runs of points of the default spread over the worker pool, each component taking a
  // whole run at a time. Always true.
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override;
  std::string writeHRF(HRFWriter& writer) const override;
  void exportModel(AlienCodeGenerator& generator) const override;
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool joined) const override;

  const linalg::Vector& knots() const { return knots_; }
  const std::vector<std::shared_ptr<TSplineFunc>>& components() const { return components_; }

 protected:
  // Shares the knots and the components. At most 3 knots is WrongDataException "Training
  // sample is too small!"; a null component, or one of other knots, inputs or input index
  // than the first, WrongArgumentException.
  ConcatenatedSplines(const linalg::Vector& knots, std::vector<std::shared_ptr<TSplineFunc>> components,
                      int64_t inputCount);
  // A concatenation of the same class over the given components, with these knots.
  virtual SomeFunction* sibling(const linalg::Vector& knots,
                                std::vector<std::shared_ptr<TSplineFunc>> components) const = 0;
  // The per-component parameter vector of the stored record.
  virtual linalg::Vector parameters(const TSplineFunc& component) const = 0;
  virtual std::string description() const = 0;
  // The record behind its class header.
  void savePayload(vex::qx::IFile* file) const;
  // Reads a record behind its header: each component's parameter vector must hold
  // parameterCount values, which make the component with the loaded knots and indices.
  static void loadPayload(
      vex::qx::IFile* file, int64_t parameterCount,
      const std::function<std::shared_ptr<TSplineFunc>(
          const linalg::Vector& knots, const linalg::Vector& parameters, const linalg::Vector& y,
          const linalg::Vector& dy, const linalg::Vector& tension, int64_t index, int64_t count)>& make,
      linalg::Vector& knots, std::vector<std::shared_ptr<TSplineFunc>>& components, int64_t& inputCount);

  bool checkOrder_ = false;

 private:
  linalg::Vector knots_;
  std::vector<std::shared_ptr<TSplineFunc>> components_;
  int64_t inputCount_;
};

class ConcatenatedFunc : public ConcatenatedSplines {
 public:
  ConcatenatedFunc(const linalg::Vector& knots, std::vector<std::shared_ptr<TSplineFunc>> components,
                   int64_t inputCount);
  // A record of no component, or of a parameter vector other than three values, is the
  // stream read error.
  static SomeFunction* loadVersion1(vex::qx::IFile* file);
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;

 protected:
  SomeFunction* sibling(const linalg::Vector& knots,
                        std::vector<std::shared_ptr<TSplineFunc>> components) const override;
  linalg::Vector parameters(const TSplineFunc& component) const override;
  std::string description() const override { return "calculates T-splines approximation values"; }
};

class ConcatenatedFuncSmooth : public ConcatenatedSplines, public StaticallySmoothableFunction {
 public:
  ConcatenatedFuncSmooth(const linalg::Vector& knots, const std::vector<std::shared_ptr<TSplineFuncSmooth>>& components,
                         int64_t inputCount);
  // The first layout has no smoothing factors (they are 0); a record of no component, or
  // of parameter vectors of the wrong length, is the stream read error.
  static SomeFunction* loadVersion1(vex::qx::IFile* file);
  static SomeFunction* loadVersion2(vex::qx::IFile* file);
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;

  // Component i with the factor at (i, its input) of an output-major matrix, at (its input,
  // i) otherwise, a dimension of 1 applying to all.
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const override;
  bool isSmoothed() const override;
  SomeFunction* stripSmoothingInterface() const override { return clone(); }

  const TSplineFuncSmooth& component(int64_t i) const {
    return static_cast<const TSplineFuncSmooth&>(*components()[static_cast<std::size_t>(i)]);
  }

 protected:
  SomeFunction* sibling(const linalg::Vector& knots,
                        std::vector<std::shared_ptr<TSplineFunc>> components) const override;
  linalg::Vector parameters(const TSplineFunc& component) const override;
  std::string description() const override { return "calculates smoothed T-splines approximation values"; }

 private:
  static SomeFunction* load(vex::qx::IFile* file, int64_t parameterCount);
  // Every component rebuilt over one copy of the knots with the factor of factorOf(i).
  SomeFunction* rebuilt(const std::function<double(int64_t)>& factorOf) const;
};

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
