#pragma once
// Accuracy estimates of splines with tension, one output each: a piecewise polynomial of
// the spline's input plus a constant base value, parabolic between the knots and a line on
// the end intervals and beyond, never below 0 (a NaN point gives NaN, and the gradient is 0
// wherever the estimate is not positive). SplineAEFunc carries stored coefficients (models
// of earlier versions); SplineAEFuncSmooth computes its own from the smoothed spline at
// construction. The concatenations join one estimate per output. All are immutable.

#include "linalg/Vector.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SavableObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class AlienCodeGenerator;
class HRFWriter;

namespace tspline {

class TSplineFuncSmooth;

// Name "Spline AE", flags 4 for one output's estimate and 5 for a concatenation.
class SplineAEInfo : public ErrorPredictorInfo {
 public:
  SplineAEInfo(bool single, const char* description);
  const std::string& name() const override { return name_; }
  const std::string& description() const override { return description_; }
  int flags() const override { return single_ ? 4 : 5; }

 private:
  bool single_;
  std::string name_, description_;
};

class SplineAEFunc : public SomeErrorPredictor, public SavableObject {
 public:
  // With coefficients a and b (at least as many as knots, entry i for the interval ending
  // at knot i). At least 2 knots, at least one input and an input index inside them, else
  // WrongArgumentException.
  SplineAEFunc(const linalg::Vector& knots, const linalg::Vector& sampleValues, const linalg::Vector& a,
               const linalg::Vector& b, double offset, int64_t inputIndex, int64_t inputCount);
  ~SplineAEFunc() override;

  // The layouts of earlier versions: the first has one input and no offset; a record of
  // another input, or of coefficients shorter than the knots, is the stream read error.
  static SomeErrorPredictor* loadVersion1(vex::qx::IFile* file);
  static SomeErrorPredictor* loadVersion2(vex::qx::IFile* file);

  const ErrorPredictorInfo& info() const override;
  int64_t sizeX() const override { return inputCount_; }
  int64_t sizeF() const override { return 1; }
  void calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* file) const override;

  // The estimate as a C99 routine (other languages are NotImplementedException) and as a
  // C# method of the requested name (the name written is returned).
  virtual std::string writeHRF(HRFWriter& writer) const;
  virtual std::string exportModel(AlienCodeGenerator& generator, const std::string& name) const;

  const linalg::Vector& knots() const { return knots_; }
  const linalg::Vector& sampleValues() const { return sampleValues_; }
  const linalg::Vector& a() const { return a_; }
  const linalg::Vector& b() const { return b_; }
  const double& offset() const { return offset_; }
  int64_t inputIndex() const { return inputIndex_; }
  int64_t knotCount() const { return knotCount_; }

 protected:
  // Without coefficients: the derived class computes its own.
  SplineAEFunc(const linalg::Vector& knots, const linalg::Vector& sampleValues, double offset, int64_t inputIndex,
               int64_t inputCount);
  // The interval of the point (1 .. n - 1), the offset of the point in it and whether it is
  // an inner one.
  void locate(double t, int64_t& i, double& u, bool& inner) const;
  // Writes the clamped estimate and its gradient row for the piece value and slope.
  void deliver(double value, double slope, double* f, double* dfdx, int64_t lddfdx, GradientOutputOrder order) const;
  // The C99 body and the C# body for the piece coefficients of the named arrays, the inner
  // form being (A u + B) u + C and the outer one A u + B + C; C is empty without such a
  // vector.
  std::string c99Body(HRFWriter& writer, const std::string& X, const std::string& A, const std::string& B,
                      const std::string& C) const;
  std::string csharpBody(AlienCodeGenerator& generator, const std::string& A, const std::string& B,
                         const std::string& C) const;

  linalg::Vector knots_;
  linalg::Vector sampleValues_;
  linalg::Vector a_;
  linalg::Vector b_;
  int64_t knotCount_;
  double offset_;
  int64_t inputCount_;
  int64_t inputIndex_;
  bool hasCoefficients_;
};

// One stored estimate per output over shared knots.
class ConcatenatedAE : public SomeErrorPredictor, public SavableObject {
 public:
  // At least one component, each of inputCount inputs.
  ConcatenatedAE(const linalg::Vector& knots, std::vector<std::shared_ptr<SplineAEFunc>> components,
                 int64_t inputCount);
  // A record of no component, or of coefficients shorter than the knots, is the stream
  // read error. The first layout has no offsets.
  static SomeErrorPredictor* loadVersion1(vex::qx::IFile* file);
  static SomeErrorPredictor* loadVersion2(vex::qx::IFile* file);

  const ErrorPredictorInfo& info() const override;
  int64_t sizeX() const override { return inputCount_; }
  int64_t sizeF() const override { return static_cast<int64_t>(components_.size()); }
  void calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  // The first layout when every offset is 0, else the second, which keeps them.
  void save(vex::qx::IFile* file) const override;

  const std::vector<std::shared_ptr<SplineAEFunc>>& components() const { return components_; }

 private:
  static SomeErrorPredictor* load(vex::qx::IFile* file, bool withOffsets);

  linalg::Vector knots_;
  std::vector<std::shared_ptr<SplineAEFunc>> components_;
  int64_t inputCount_;
};

// The estimate of one output of a smoothed spline, computed at construction from the
// spline on the extended nodes and values (one node added before the first and one after
// the last) with the accuracy-estimate settings; never stored by itself.
class SplineAEFuncSmooth : public SplineAEFunc {
 public:
  // A null function is NullPointerException; the trainer's failures pass through.
  SplineAEFuncSmooth(const TSplineFuncSmooth* function, const linalg::Vector& knots, const linalg::Vector& sampleValues,
                     double offset, int64_t inputIndex, int64_t inputCount, uint64_t aePoints, bool useCV,
                     double cvWeight);

  const ErrorPredictorInfo& info() const override;
  void calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  // Always NotImplementedException: the owning model stores what rebuilds it.
  void save(vex::qx::IFile* file) const override;
  std::string writeHRF(HRFWriter& writer) const override;
  std::string exportModel(AlienCodeGenerator& generator, const std::string& name) const override;

  uint64_t aePoints() const { return aePoints_; }
  bool useCV() const { return useCV_; }
  double cvWeight() const { return cvWeight_; }
  const linalg::Vector& c2() const { return aC_; }
  const linalg::Vector& c1() const { return bC_; }
  const linalg::Vector& c0() const { return cC_; }

 private:
  linalg::Vector aC_, bC_, cC_;
  uint64_t aePoints_;
  bool useCV_;
  double cvWeight_;
};

// The smoothed estimates of all outputs; not stored by itself.
class ConcatenatedAESmooth : public SomeErrorPredictor {
 public:
  ConcatenatedAESmooth(const linalg::Vector& knots, std::vector<std::shared_ptr<SplineAEFuncSmooth>> components,
                       int64_t inputCount);

  const ErrorPredictorInfo& info() const override;
  int64_t sizeX() const override { return inputCount_; }
  int64_t sizeF() const override { return static_cast<int64_t>(components_.size()); }
  void calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  std::string writeHRF(HRFWriter& writer) const;
  std::string exportModel(AlienCodeGenerator& generator, const std::string& name) const;

  const linalg::Vector& knots() const { return knots_; }
  const std::vector<std::shared_ptr<SplineAEFuncSmooth>>& components() const { return components_; }

 private:
  linalg::Vector knots_;
  std::vector<std::shared_ptr<SplineAEFuncSmooth>> components_;
  int64_t inputCount_;
};

// The C# body of a concatenation's method over component methods (equal names are one
// method). Lists of unequal lengths are WrongArgumentException.
std::string generateConcatenatedModelExport(int64_t inputCount, const std::vector<int64_t>& outputSizes,
                                            const std::vector<std::string>& methodNames);

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
