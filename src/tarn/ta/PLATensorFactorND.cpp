/*
 * Evaluates, stores and exports piecewise-linear terms over a triangulation of several inputs. A
 * point is reduced to the used inputs, the triangulation looks up its simplex, and the barycentric
 * coordinates and their gradient are scattered to the terms of the simplex vertices; without a
 * simplex the terms are equal and the gradient is 0. The constructor ties term count, inputs and
 * triangulation together, which is what keeps vertex numbers valid as term numbers. The C99,
 * matrix-language and C# texts follow the same steps, so a change to evaluation concerns them too.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/ta/PLATensorFactorND.h"

#include "core/RawIO.h"
#include "linalg/IndexMatrix.h"
#include "linalg/MatrixStorage.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "tarn/pla/Delaunay.h"
#include "toolbox/exception/Exception.h"

#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;

namespace {

const ObjectLoader<TensorFactor> registration(signatures::TA_PLATensorFactorND_V1, &PLATensorFactorND::loadVersion1);

// Shared by calculateRegressors and the generated searches; a different mode in one place would
// make exported code disagree with this class outside the hull.
constexpr qhull::Delaunay::SearchMode kSearch = qhull::Delaunay::Extrapolate;

}  // namespace

PLATensorFactorND::PLATensorFactorND(int64_t termCount, int64_t inputCount, const linalg::IndexVector& usedInputs,
                                     std::shared_ptr<const qhull::Delaunay> triangulation)
    : termCount_(termCount),
      inputCount_(inputCount),
      usedInputs_(usedInputs),
      triangulation_(std::move(triangulation)) {
  // Testing the first and the last entry is enough for the range, because the loop proves strict
  // ascent in between. The size test stands first so that an empty vector is not indexed.
  bool ascending = usedInputs_.size >= 2 && usedInputs_[0] >= 0 && usedInputs_[usedInputs_.size - 1] < inputCount_;
  for (int64_t k = 1; k < usedInputs_.size && ascending; ++k) ascending = usedInputs_[k - 1] < usedInputs_[k];
  // The members are tested, since the triangulation argument has been moved from by now. The null
  // test must precede the calls through the pointer. The point count must equal termCount_ because
  // simplex vertices serve as term indices.
  if (!ascending || !triangulation_ || !triangulation_->initialized() ||
      triangulation_->dimension() != usedInputs_.size || triangulation_->pointCount() != termCount_)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 "A piecewise-linear factor needs two or more ascending inputs in range and a triangulation of them"));
}

TensorFactor* PLATensorFactorND::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  int64_t header[2] = {0, 0};
  vex::qx::ifile::raw_load<int64_t>(file, 2, header);
  linalg::IndexVector used;
  linalg::loadIndexVector(file, used);
  // The shared pointer takes ownership at once, so the triangulation is released if the
  // constructor below refuses the record.
  std::shared_ptr<const qhull::Delaunay> triangulation(ObjectLoader<qhull::Delaunay>::load(file));
  try {
    return new PLATensorFactorND(header[0], header[1], used, triangulation);
  } catch (const ex::WrongArgumentException&) {
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("Failed to load piecewise-linear tensor factor"));
  }
}

void PLATensorFactorND::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration.signature);
  // Two integers, the used inputs and then the triangulation as a nested object with its own
  // loader; loadVersion1 depends on this order.
  const int64_t header[2] = {termCount_, inputCount_};
  vex::qx::ifile::raw_save<int64_t>(file, 2, header);
  linalg::saveIndexVector(file, usedInputs_);
  triangulation_->save(file);
}

SomeFunction::VariableInfo PLATensorFactorND::variableInfo(int64_t index) const {
  validateVariableInfoParameters(SomeFunction::VariableCausality::Input, index, inputCount_, 0);
  bool used = false;
  for (int64_t k = 0; k < usedInputs_.size; ++k) used = used || usedInputs_[k] == index;
  SomeFunction::VariableInfo info;
  info.causality = SomeFunction::VariableCausality::Input;
  info.index = index;
  info.variability =
      used ? SomeFunction::VariableVariability::Continuous : SomeFunction::VariableVariability::Neglected;
  return info;
}

linalg::FNDArray PLATensorFactorND::calculateWeights(const linalg::FNDArray& values) const {
  // Fewer values than terms are accepted, because a triangulation can hold points beyond the axis
  // points. Padding at the end presumes that the axis points come first in it.
  if (values.dimensions() < 1 || values.shape[0] > termCount_)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("The number of values exceeds the number of points of the piecewise-linear factor"));
  // The clone keeps the change of the first length away from the shape of the caller's values.
  linalg::IndexVector shape = values.shape.clone();
  shape[0] = termCount_;
  linalg::FNDArray weights;
  weights.setShape(shape);
  // The comma expression copies the values first and then returns the filled array.
  if (values.shape[0] == termCount_) return weights.inject(values), weights;
  // r is the number of values per point. Values of shape 4 by 3 with 5 terms give n = 4 and r = 3,
  // and the result is 5 by 3 with a last row of zeros. The guard avoids a division by 0 when there
  // are no points.
  const int64_t n = values.shape[0], r = values.totalElements() / (n > 0 ? n : 1);
  linalg::Matrix given(n, r), padded(termCount_, r, 0.0);
  values.unfold(false, given);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t f = 0; f < r; ++f) padded(i, f) = given(i, f);
  // Rebuilding with the same false flag as the unfolding above puts each column back at its place
  // in the remaining modes.
  return linalg::FNDArray(shape, false, padded);
}

void PLATensorFactorND::calculateRegressors(const double* x, int64_t incX, double* regressors, int64_t incRegressors,
                                            double* gradient, int64_t ldGradient, int gradientLayout) const {
  const int64_t d = usedInputs_.size, n = termCount_;
  // Up to 64 used inputs fit on the stack, so the usual evaluation needs no allocation for the
  // point; t refers to whichever buffer is in use.
  double local[64];
  std::vector<double> heap;
  double* t = local;
  if (d > 64) {
    heap.resize(static_cast<std::size_t>(d));
    t = heap.data();
  }
  // From here on coordinates are numbered by position in usedInputs_. With used inputs 1 and 3,
  // t[0] is x[incX * 1] and t[1] is x[incX * 3].
  for (int64_t k = 0; k < d; ++k) t[k] = x[incX * usedInputs_[k]];
  const int64_t s = triangulation_->find_simplex(t, 1, kSearch, qhull::Delaunay::kTolerance);
  // Cleared before the branch on s, because both ways need it: the equal terms of the first are
  // constant, and the second fills just the entries of one simplex.
  if (gradient)
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < inputCount_; ++j)
        details::factorGradientAt(gradient, ldGradient, gradientLayout, i, j) = 0.0;
  // A negative number means that no simplex was found. With 4 terms each one is 0.25, so the
  // prediction is the mean of the weights.
  if (s < 0) {
    if (regressors)
      for (int64_t i = 0; i < n; ++i) regressors[i * incRegressors] = 1.0 / static_cast<double>(n);
    return;
  }
  const linalg::IndexMatrix& simplices = triangulation_->simplices();
  if (regressors) {
    std::vector<double> c(static_cast<std::size_t>(d + 1));
    // A simplex has d + 1 vertices, usually far fewer than n, so the remaining terms have to be
    // set to 0 explicitly.
    for (int64_t i = 0; i < n; ++i) regressors[i * incRegressors] = 0.0;
    triangulation_->barycentric_coords(s, t, 1, c.data(), 1);
    for (int64_t j = 0; j <= d; ++j) regressors[simplices(s, j) * incRegressors] = c[static_cast<std::size_t>(j)];
  }
  if (gradient) {
    // g holds one row per simplex vertex and one column per used input: for d = 2 it has 6
    // entries, and vertex 2 with used input 1 is g[5]. The column is mapped back through
    // usedInputs_, so unused inputs keep their 0.
    std::vector<double> g(static_cast<std::size_t>((d + 1) * d));
    triangulation_->barycentric_gradient(s, t, 1, g.data(), d, 1);
    for (int64_t j = 0; j <= d; ++j)
      for (int64_t k = 0; k < d; ++k)
        details::factorGradientAt(gradient, ldGradient, gradientLayout, simplices(s, j), usedInputs_[k]) =
            g[static_cast<std::size_t>(j * d + k)];
  }
}

std::string PLATensorFactorND::writeHRF(HRFWriter& writer) const {
  writer.setFunctionDescription("Piecewise-linear approximation for ND tensor factor");
  const qhull::Delaunay& triangulation = *triangulation_;
  // The nested search is written first, because its returned name is needed in the calls composed
  // below.
  const std::string D = writer.writeNestedFunction(
      "findSimplex", [&triangulation](HRFWriter& w) { return triangulation.writeHRF(kSearch, w); });
  const int64_t n = termCount_, d = usedInputs_.size, V = d + 1;
  const std::string tolerance = writer.formatDouble(qhull::Delaunay::kTolerance, 0);
  const std::string mean = writer.formatDouble(1.0 / static_cast<double>(n), 0);
  using A = HRFWriter::ArgumentType;
  model::codegen::CodeStream b;
  if (writer.mode == 1) {
    writer.declareFunctionArgument(HRFWriter::Output, "output", A::matrix(-1, -1), "");
    writer.declareFunctionArgument(HRFWriter::Input, "input", A::matrix(-1, -1), "");
    // A plain colon selects all rows. It is right when d equals inputCount_, since strictly
    // ascending inputs in range are then exactly 0 to d-1. Otherwise the rows are listed
    // one-based: inputs 1 and 3 become [2, 4].
    std::string R = ":";
    if (d != inputCount_) {
      R = "[";
      for (int64_t k = 0; k < d; ++k) R += (k ? ", " : "") + std::to_string(usedInputs_[k] + 1);
      R += "]";
    }
    // Vertices are one-based in this text, so a first vertex that is not positive marks a point
    // without a simplex, and its column gets equal terms.
    b << "  assert(size(input,1) == " << inputCount_ << ");\n  [vertices, bcoords] = " << D << "(input(" << R << ",:), "
      << tolerance << ");\n  nx = size(input,2);\n  output = zeros(" << n << ", nx);\n  for i=[1:nx]\n"
      << "    simplex = vertices(:, i);\n    if simplex(1) > 0\n      output(simplex, i) = bcoords(:,i);\n"
      << "    else\n      output(:, i) = " << mean << ";\n    endif\n  endfor\n";
  } else if (writer.isC99()) {
    details::declareFactorRoutineArguments(
        writer, inputCount_, "non-zero part of piecewise linear terms (max. " + std::to_string(n) + " elements)");
    // The non-zero range is declared as the full 0 to n, because the vertices of a simplex can lie
    // anywhere among the terms. For that reason F and gradF are cleared completely and not just at
    // a few places.
    b << "  double terms[" << d << "];\n /* triangulation input point */\n  int vertices[" << V
      << "];\n  double bCoords[" << V
      << "];\n /* barycentric coordinates of the input point in the simplex found */\n  double bCoordsGrad[" << V
      << "][" << d << "];\n /* barycentric gradient of the input point in the simplex found */\n"
      << "  " << CCodeTemplates::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n"
      << "  " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n"
      << "  int iSimplex;\n  int i;\n  int j;\n  int k;\n  \n  *nonzeroStart = 0;\n  *nonzeroLength = " << n << ";\n"
      << "  if (gradF) {\n    for(i = 0; i < " << n << "; ++ i) {\n      for(k = 0; k < " << inputCount_
      << "; ++ k) {\n        gradF[nextDF*i + nextDX*k] = 0.;\n      }\n    }\n  } else if (!F) {\n    return;\n  }\n  "
         "\n";
    for (int64_t k = 0; k < d; ++k) b << "  terms[" << k << "] = X[incX * " << usedInputs_[k] << "];\n";
    // When the options condition holds, the search is skipped and -1 leads to the equal terms.
    // gradF was cleared earlier in the text, so that branch leaves it at 0.
    b << "  \n  /* Perform linear interpolation */\n  iSimplex = " << CCodeTemplates::optionsFlagCondition()
      << " ? -1 : " << D << "(terms, " << tolerance << ", vertices, bCoords, bCoordsGrad);\n  \n  if (iSimplex < 0) {\n"
      << "    /* The input point given is out of convex hull - use mean prediction. */\n    if (F) {\n"
      << "      for(i = 0; i < " << n << "; ++ i) {\n        F[incF*i] = " << mean << ";\n      }\n    }\n  } else {\n"
      << "    if (0 != F) {\n      for(i = 0; i < " << n << "; ++ i) {\n        F[incF*i] = 0.;\n      }\n"
      << "      for(j = 0; j < " << V << "; ++ j) {\n        F[incF*vertices[j]] = bCoords[j];\n      }\n    }\n"
      << "    if (0 != gradF) {\n      for(j = 0; j < " << V << "; ++ j) {\n";
    // One assignment per used input is written inside the loop over vertices, with the original
    // input number as a constant.
    for (int64_t k = 0; k < d; ++k)
      b << "        gradF[nextDF*vertices[j] + nextDX*" << usedInputs_[k] << "] = bCoordsGrad[j][" << k << "];\n";
    b << "      }\n    }\n  }\n\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(b.str());
  return writer.finishFunction();
}

std::string PLATensorFactorND::exportCalculateRegressors(AlienCodeGenerator& generator, const std::string& name) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  const std::string D = triangulation_->writeCSharp(kSearch, generator, "findSimplex");
  const int64_t n = termCount_, d = usedInputs_.size, V = d + 1;
  model::codegen::CodeStream b;
  // The first input is written ahead of the loop so that the separators come out right: inputs 1
  // and 3 give { X[1], X[3] }. C and dCdX stay null when F or dFdX is not wanted, and dFdX is
  // cleared before the early return for points without a simplex.
  b << "nonzeroStart = 0;\nnonzeroLength = " << n << ";\n\ndouble[] terms = { X[" << usedInputs_[0];
  for (int64_t k = 1; k < d; ++k) b << "], X[" << usedInputs_[k];
  b << "] };\nint[] V = new int[" << V << "];\ndouble[] C = (F != null) ? new double[" << V
    << "] : null;\ndouble[][] dCdX = (dFdX != null) ? new double[" << V << "][] : null;\nint isimplex = " << D
    << "(terms, " << generator.formatDouble(qhull::Delaunay::kTolerance) << ", V, C, dCdX);\n\n"
    << "if (dFdX != null) {\n  BLASX.initialize(" << inputCount_ << ", dFdX, 0.0);\n}\nif (isimplex < 0) {\n"
    << "  /* The input point given is out of convex hull - use mean prediction. */\n  if (F != null) {\n"
    << "    BLASX.fill(F, " << generator.formatDouble(1.0 / static_cast<double>(n)) << ");\n  }\n  return true;\n}\n"
    << "if (F != null) {\n  BLASX.fill(F, 0.0);\n  for (int j = 0; j < " << V
    << "; ++ j) {\n    F[V[j]] = C[j];\n  }\n}\n"
    << "if (dFdX != null) {\n  for (int j = 0; j < " << V << "; ++ j) {\n";
  for (int64_t k = 0; k < d; ++k) b << "    dFdX[V[j]][" << usedInputs_[k] << "] = dCdX[j][" << k << "];\n";
  b << "  }\n}\nreturn true;\n";
  return details::defineFactorMethod(generator, name, b.str(),
                                     "calculate regressors for ND piecewise linear tensor factor");
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
