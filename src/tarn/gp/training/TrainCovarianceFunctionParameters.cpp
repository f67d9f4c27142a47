/*
 * Copies, flattens, restores and prints the hyper-parameters that a Gaussian process training
 * adjusts. One walk over the trained pieces, forEachPiece, fixes the order of the flat vector;
 * size, serialize and deserialize all go through it, so a position means the same element in each.
 * The auxiliary blocks sit at the end of that vector, and adding one changes its length, after
 * which a vector serialized earlier no longer fits. Copies go through cloneFields, and
 * resetDerivatives builds a zero set whose positions match those of the parameters.
 */
#include "tarn/gp/training/TrainCovarianceFunctionParameters.h"

#include "linalg/Exceptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicStream.h"

#include <limits>
#include <ostream>
#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using linalg::Matrix;
using linalg::Vector;

namespace {

// Covers the base fields only; the auxiliary blocks are left to the caller. A field added to the
// base must be added here too, or a copy keeps whatever the target held before.
void cloneFields(GPCalculator::CovarianceFunctionParameters& to,
                 const GPCalculator::CovarianceFunctionParameters& from) {
  to.inputwiseParameters = from.inputwiseParameters.clone();
  to.logCovarianceMagnitude = from.logCovarianceMagnitude.clone();
  to.logTrendMagnitude = from.logTrendMagnitude.clone();
  to.logNoiseStd = from.logNoiseStd;
  to.power = from.power;
  to.interactionCardinalities = from.interactionCardinalities.clone();
  to.logInteractionMagnitudes = from.logInteractionMagnitudes.clone();
  to.logUnknownNoiseStd = from.logUnknownNoiseStd;
  to.frequencies = from.frequencies.clone();
}

// The serialized pieces in order; the scalars as one-element views.
template <class P, class F>
void forEachPiece(P& p, F&& f) {
  // This order is the serialized format, so moving a line changes what later positions mean. power
  // and interactionCardinalities are not visited: deserialize leaves them as they are.
  f(p.inputwiseParameters);
  f(p.logCovarianceMagnitude);
  f(p.logTrendMagnitude);
  // The view points at the member itself, so a value deserialize writes into it lands in p.
  Vector noise(1, &p.logNoiseStd, 1);
  f(noise);
  Vector unknown(1, &p.logUnknownNoiseStd, 1);
  f(unknown);
  f(p.logInteractionMagnitudes);
  f(p.frequencies);
  // The map iterates by ascending key, whatever the order of insertion. Each row refers to the
  // matrix's own storage, which deserialize needs in order to write back; a block without rows
  // adds nothing.
  for (auto& block : p.auxiliaryParameters) {
    Matrix& m = block.second;
    for (int64_t i = 0; i < m.rows; ++i) {
      Vector row = m.row(i);
      f(row);
    }
  }
}

}  // namespace

// The base has no auxiliary blocks to offer, so the map starts empty.
TrainCovarianceFunctionParameters::TrainCovarianceFunctionParameters(const Base& source) { cloneFields(*this, source); }

TrainCovarianceFunctionParameters::TrainCovarianceFunctionParameters(const TrainCovarianceFunctionParameters& source)
    : Base() {
  *this = source;
}

TrainCovarianceFunctionParameters& TrainCovarianceFunctionParameters::operator=(
    const TrainCovarianceFunctionParameters& source) {
  // On self-assignment the clear below would destroy the source's blocks before they could be
  // cloned.
  if (this == &source) return *this;
  cloneFields(*this, source);
  auxiliaryParameters.clear();
  for (const auto& block : source.auxiliaryParameters) auxiliaryParameters.emplace(block.first, block.second.clone());
  return *this;
}

int64_t TrainCovarianceFunctionParameters::size() const {
  int64_t n = 0;
  // forEachPiece needs a mutable object to build its scalar views; this visitor only reads, so
  // casting const away alters nothing.
  forEachPiece(const_cast<TrainCovarianceFunctionParameters&>(*this), [&](const Vector& v) { n += v.size; });
  return n;
}

void TrainCovarianceFunctionParameters::serialize(Vector& out, int64_t index) const {
  const int64_t n = size();
  // With n = 13 the valid positions are 0 to 12; a negative index passes on to the whole form.
  if (index >= n) QV_THROW(linalg::IndexOutOfBounds());
  if (index >= 0) {
    // Flattens everything to pick one element, so reading all n elements singly costs on the order
    // of n squared steps.
    Vector all(n);
    serialize(all, -1);
    if (out.size != 1) out = Vector(1);
    out[0] = all[index];
    return;
  }
  if (out.size != n) out = Vector(n);
  int64_t k = 0;
  forEachPiece(const_cast<TrainCovarianceFunctionParameters&>(*this), [&](const Vector& v) {
    for (int64_t i = 0; i < v.size; ++i) out[k++] = v[i];
  });
}

void TrainCovarianceFunctionParameters::deserialize(const Vector& in, int64_t index) {
  const int64_t n = size();
  Vector all;
  if (index < 0) {
    if (in.size != n) QV_THROW(linalg::UnconformedDimensions());
    all = in;
  } else {
    if (in.size != 1) QV_THROW(linalg::UnconformedDimensions());
    if (index >= n) QV_THROW(linalg::IndexOutOfBounds());
    // Starts from the current values, replaces one and lets the loop below write them all back.
    // The length and index checks come before the first write, so their exceptions leave the
    // parameters unchanged.
    serialize(all, -1);
    all[index] = in[0];
  }
  int64_t k = 0;
  forEachPiece(*this, [&](Vector& v) {
    for (int64_t i = 0; i < v.size; ++i) v[i] = all[k++];
  });
}

double TrainCovarianceFunctionParameters::auxiliaryValue(int key) const {
  const auto it = auxiliaryParameters.find(key);
  // A missing or empty block throws here, whereas auxiliaryValueRef creates it.
  if (it == auxiliaryParameters.end() || it->second.rows == 0 || it->second.cols == 0)
    QV_THROW(linalg::IndexOutOfBounds());
  return it->second(0, 0);
}

namespace {

const char* auxiliaryName(int key) {
  static const char* const names[] = {"shape",
                                      "scale",
                                      "coefficientShape",
                                      "coefficientScale",
                                      "varianceRegularization",
                                      "coarseCoefficient",
                                      "initialNoiseMean",
                                      "parametrizationVector",
                                      "noiseMagnitudeCovariance",
                                      "noiseCovarianceVariance",
                                      "noiseRegularizationCovariance"};
  // The 11 is the length of the table and must grow with it. Keys outside it give null, which
  // print turns into a label such as unknown_12.
  return key >= 0 && key < 11 ? names[key] : nullptr;
}

template <class V>
void printList(std::ostream& os, const std::string& prefix, const char* label, const V& v) {
  os << prefix << label << ": [";
  for (int64_t i = 0; i < v.size; ++i) os << v[i] << ", ";
  os << "]\n";
}

}  // namespace

void TrainCovarianceFunctionParameters::print(std::ostream& os, const std::string& prefix) const {
  printList(os, prefix, "covarianceVariance", inputwiseParameters);
  if (logTrendMagnitude.size > 0) {
    printList(os, prefix, "magnitudeCovariance", logCovarianceMagnitude);
    printList(os, prefix, "magnitudeTrend", logTrendMagnitude);
  }
  os << prefix << "regularizationCovariance: [" << logNoiseStd << "]\n";
  if (interactionCardinalities.size > 0) {
    printList(os, prefix, "interactionCardinality", interactionCardinalities);
    printList(os, prefix, "interactionMagnitude", logInteractionMagnitudes);
  }
  if (frequencies.size > 0) printList(os, prefix, "frequency", frequencies);
  os << prefix << "unknownOutputNoiseLevel: [" << logUnknownNoiseStd << "]\n";
  for (const auto& block : auxiliaryParameters) {
    os << prefix;
    if (const char* name = auxiliaryName(block.first)) {
      os << name;
    } else {
      os << "unknown_" << block.first;
    }
    os << ": ";
    printParameterBlock(block.second, os);
  }
}

void printParameterBlock(const Matrix& M, std::ostream& os) {
  if (M.rows == 1 && M.cols == 1) {
    os << M(0, 0) << "\n";
  } else if (M.rows == 1) {
    os << "[";
    for (int64_t j = 0; j < M.cols; ++j) os << M(0, j) << ", ";
    os << "]\n";
  } else if (M.cols == 1) {
    os << "[";
    for (int64_t i = 0; i < M.rows; ++i) os << M(i, 0) << "; ";
    os << "]\n";
  } else {
    // Rows after the first begin on a new line without the caller's prefix. A 0 x 0 block also
    // lands here and prints as [].
    os << "[";
    for (int64_t i = 0; i < M.rows; ++i) {
      os << (i == 0 ? "[" : "\n[");
      for (int64_t j = 0; j < M.cols; ++j) os << M(i, j) << ", ";
      os << "]";
    }
    os << "]\n";
  }
}

TrainCovarianceFunctionParameters withoutNugget(const TrainCovarianceFunctionParameters& parameters) {
  TrainCovarianceFunctionParameters p(parameters);
  // A log of -infinity stands for a standard deviation of exactly 0; setting the field to 0 would
  // stand for 1 instead.
  p.logNoiseStd = -std::numeric_limits<double>::infinity();
  p.logUnknownNoiseStd = -std::numeric_limits<double>::infinity();
  return p;
}

std::string formatCovarianceVariance(const TrainCovarianceFunctionParameters& p, const std::string& name) {
  qv::toolbox::text::ClassicStringStream os;
  os << name << "=[";
  for (int64_t i = 0; i < p.inputwiseParameters.size; ++i) os << (i ? ", " : "") << p.inputwiseParameters[i];
  os << "]";
  return os.str();
}

double& TrainCovarianceFunctionParameters::auxiliaryValueRef(int key) {
  // The lookup inserts an empty matrix under a new key. Filling it adds one element to the
  // serialized form and shifts the blocks of higher keys by one, so vectors serialized before the
  // call no longer line up.
  Matrix& block = auxiliaryParameters[key];
  if (block.rows == 0 || block.cols == 0) block = Matrix(1, 1, 0.0);
  return block(0, 0);
}

void resetDerivatives(TrainCovarianceFunctionDerivatives& d, const TrainCovarianceFunctionParameters& p) {
  d.inputwiseParameters = Vector(p.inputwiseParameters.size, 0.0);
  d.logCovarianceMagnitude = Vector(p.logCovarianceMagnitude.size, 0.0);
  d.logTrendMagnitude = Vector(p.logTrendMagnitude.size, 0.0);
  d.logInteractionMagnitudes = Vector(p.logInteractionMagnitudes.size, 0.0);
  d.frequencies = Vector(p.frequencies.size, 0.0);
  d.logNoiseStd = 0.0;
  d.logUnknownNoiseStd = 0.0;
  // These two are copied rather than zeroed: they are settings outside the serialized form, not
  // quantities with a derivative there.
  d.power = p.power;
  d.interactionCardinalities = p.interactionCardinalities.clone();
  // Blocks left from an earlier use would make d longer than p. d must not be the same object as
  // p, since this would empty the map the loop reads.
  d.auxiliaryParameters.clear();
  for (const auto& block : p.auxiliaryParameters)
    d.auxiliaryParameters.emplace(block.first, Matrix(block.second.rows, block.second.cols, 0.0));
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
