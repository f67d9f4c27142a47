#pragma once
// The last step of a tree-ensemble model: it turns the raw values of the forests (one per
// forest) into the model's outputs and class probabilities. Three kinds exist, chosen by
// the training objective: a logistic inverse link, a shift by a bias, and a softmax over
// classes; each writes its own step as C, Octave and C# text. A transformer never
// changes after it is made and may serve any number of threads. An empty pointer stands
// for no transformation: the outputs are the raw values.

#include "tarn/model/SavableObject.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {

class RegressionOutputTransformer : public SavableObject {
 public:
  ~RegressionOutputTransformer() override = default;

  // The constant the output contributions add to their bias term.
  virtual double baseValue() const = 0;
  // The constant the contributions of raw output r add to their bias term: baseValue(),
  // except where the transformer gives class labels: the contributions of a class are
  // those of its score and get the score's own base (a softmax's base score of the class,
  // the logistic margin's base for two classes).
  virtual double baseValueOf(int64_t r) const {
    (void)r;
    return baseValue();
  }
  // Outputs from the n raw values; in place when out is raw with the same stride. A
  // negative n raises WrongArgumentException, n = 0 writes nothing, null arrays raise
  // NullPointerException.
  virtual void transform(int64_t n, const double* raw, int64_t rawStride, double* out, int64_t outStride) const = 0;
  // Class probabilities from the n raw values (nothing for a kind without them).
  virtual void estimateProbabilities(int64_t n, const double* raw, int64_t rawStride, double* probabilities,
                                     int64_t probabilitiesStride) const = 0;
  // Model outputs and class probabilities made from n raw values (0: no probabilities).
  virtual int64_t sizeF(int64_t n) const = 0;
  virtual int64_t sizeP(int64_t n) const = 0;

  // Code of the step for n raw values from inName to outName (which may be the same
  // array): C statements with element i at name[i * stride] (a stride "1" is left out),
  // Octave statements on whole arrays, C# statements on contiguous arrays.
  virtual void writeCTransform(int64_t n, const std::string& inName, const std::string& inStride,
                               const std::string& outName, const std::string& outStride, std::ostream& text) const = 0;
  virtual void writeOctaveTransform(int64_t n, const std::string& inName, const std::string& outName,
                                    std::ostream& text) const = 0;
  virtual void writeCSharpTransform(int64_t n, const std::string& inName, const std::string& outName,
                                    std::ostream& text) const = 0;

  static std::shared_ptr<RegressionOutputTransformer> createLogInverse(double bias, int outputProbabilities);
  // Null for a bias equal to 0.
  static std::shared_ptr<RegressionOutputTransformer> createReplicator(double bias);
  // One base score for every class, or one per class; a class count below 1 or another
  // number of scores raises WrongArgumentException.
  static std::shared_ptr<RegressionOutputTransformer> createSoftmaxMultiClass(const std::vector<double>& baseScores,
                                                                              int outputProbabilities, int classCount);

  // The record of a transformer, or the signature standing for none when it is null.
  static void save(vex::qx::IFile* stream, const RegressionOutputTransformer* transformer);
  // Reads such a record; null for the signature of no transformer.
  static std::shared_ptr<RegressionOutputTransformer> load(vex::qx::IFile* stream);
  using SavableObject::save;
};

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
