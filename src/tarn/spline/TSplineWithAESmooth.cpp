// The smoothed splines with accuracy estimates: forwarding, static smoothing, the stored
// layout and the code of both parts.

#include "tarn/codegen/CodeStream.h"
#include "tarn/spline/TSplineWithAESmooth.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

namespace ex = ::qv::toolbox::exception;
namespace io = ::vex::qx::ifile;
using linalg::Vector;

namespace {

// Ties the record signature to loadVersion1. save writes this same registration.signature, so a
// record and its reader stay paired; a changed layout needs its own signature and loader, or
// stored records would be misread.
const FunctionLoader registration(signatures::tspline_TSplineWithAESmooth_V1, &TSplineWithAESmooth::loadVersion1);

[[noreturn]] void refuseRecord(const char* why) { QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(why)); }

// The estimates over the given splines with the settings of the old ones.
std::shared_ptr<ConcatenatedAESmooth> rebuilt(const ConcatenatedFuncSmooth& function, const ConcatenatedAESmooth& old) {
  std::vector<std::shared_ptr<SplineAEFuncSmooth>> components;
  // Estimate i is rebuilt over spline i, so the function needs at least as many outputs as the old
  // estimates. create compares the sizes only after this loop has run.
  for (int64_t i = 0; i < old.sizeF(); ++i) {
    const SplineAEFuncSmooth& c = *old.components()[static_cast<std::size_t>(i)];
    // Only the spline pointer is new; knots, sample values and settings carry over. The pointer
    // owns nothing, so the function must be kept alive beside the estimates, as the two members of
    // TSplineWithAESmooth do.
    components.push_back(std::make_shared<SplineAEFuncSmooth>(&function.component(i), c.knots(), c.sampleValues(),
                                                              c.offset(), c.inputIndex(), c.sizeX(), c.aePoints(),
                                                              c.useCV(), c.cvWeight()));
  }
  return std::make_shared<ConcatenatedAESmooth>(old.knots(), std::move(components), old.sizeX());
}

}  // namespace

// Checks nothing, since create has already compared the parts. Members are destroyed in reverse
// order of declaration, so the estimates release their share before the splines they were built
// over.
TSplineWithAESmooth::TSplineWithAESmooth(std::shared_ptr<ConcatenatedFuncSmooth> function,
                                         std::shared_ptr<ConcatenatedAESmooth> errorPredictor)
    : function_(std::move(function)), errorPredictor_(std::move(errorPredictor)) {}

TSplineWithAESmooth* TSplineWithAESmooth::create(std::shared_ptr<ConcatenatedFuncSmooth> function,
                                                 std::shared_ptr<ConcatenatedAESmooth> errorPredictor) {
  // Has to come first, because the size comparison dereferences both parts.
  if (!function || !errorPredictor) QV_THROW(ex::NullPointerException());
  // Three splines with two estimates are refused here, as are parts with different input counts.
  // Clones, smoothed clones and loaded objects pass through this check too.
  if (function->sizeF() != errorPredictor->sizeF() || function->sizeX() != errorPredictor->sizeX())
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("The accuracy estimate does not fit the model"));
  // The caller receives ownership of a bare pointer.
  return new TSplineWithAESmooth(std::move(function), std::move(errorPredictor));
}

SomeFunction::VariableInfo TSplineWithAESmooth::variableInfo(VariableCausality causality, int64_t index) const {
  return function_->variableInfo(causality, index);
}

bool TSplineWithAESmooth::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                               GradientOutputOrder order) const {
  // Fills values and gradients from the splines alone; the estimates are reached through
  // getErrorPredictor.
  function_->calc(x, incX, f, incF, dfdx, lddfdx, order);
  return true;
}

const SomeErrorPredictor& TSplineWithAESmooth::getErrorPredictor(uint64_t index) const {
  // The index selects a predictor, not an output: one predictor covers all outputs, so with three
  // outputs index 1 still throws.
  if (index != 0) QV_THROW(linalg::IndexOutOfBounds());
  return *errorPredictor_;
}

SomeFunction* TSplineWithAESmooth::createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const {
  // The cast is unchecked and relies on the concatenation's smooth clone being a concatenation
  // again. The shared pointer takes over the returned object.
  std::shared_ptr<ConcatenatedFuncSmooth> smooth(
      static_cast<ConcatenatedFuncSmooth*>(function_->createSmoothClone(factors, outputMajor)));
  // smooth is copied, not moved: the order in which arguments are evaluated is unspecified, and a
  // move could empty it before rebuilt dereferences it.
  return create(smooth, rebuilt(*smooth, *errorPredictor_));
}

void TSplineWithAESmooth::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration.signature);
  function_->save(file);
  // The sizes repeat what the function already knows, so that loading can compare the two parts.
  // They must fit in 32 bits.
  const uint32_t count = static_cast<uint32_t>(errorPredictor_->sizeF());
  const uint32_t inputs = static_cast<uint32_t>(errorPredictor_->sizeX());
  io::raw_save<uint32_t>(file, 1, &count);
  io::raw_save<uint32_t>(file, 1, &inputs);
  // Written once for all components; loading hands the same knots to each of them.
  linalg::saveVector(file, errorPredictor_->knots());
  for (const auto& c : errorPredictor_->components()) {
    const uint32_t index = static_cast<uint32_t>(c->inputIndex()), points = static_cast<uint32_t>(c->aePoints());
    const uint32_t useCV = c->useCV() ? 1u : 0u;
    const double weight = c->cvWeight();
    // The fields carry no labels, so their order and widths must match the reads in loadVersion1
    // exactly.
    io::raw_save<double>(file, 1, &c->offset());
    io::raw_save<uint32_t>(file, 1, &index);
    io::raw_save<double>(file, 1, &weight);
    io::raw_save<uint32_t>(file, 1, &points);
    io::raw_save<uint32_t>(file, 1, &useCV);
    linalg::saveVector(file, c->sampleValues());
  }
}

SomeFunction* TSplineWithAESmooth::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  // Reads the nested record that function_->save wrote, including its own signature.
  std::unique_ptr<SomeFunction> loaded(SomeFunction::load(file));
  // If the object is of another class the cast gives null, and loaded still owns the object and
  // deletes it when the exception unwinds.
  std::shared_ptr<ConcatenatedFuncSmooth> function(dynamic_cast<ConcatenatedFuncSmooth*>(loaded.get()));
  if (!function) QV_THROW(ex::NullPointerException());
  // Leaves the shared pointer as sole owner; without this both would delete the object.
  loaded.release();
  uint32_t count = 0, inputs = 0;
  io::raw_load<uint32_t>(file, 1, &count);
  io::raw_load<uint32_t>(file, 1, &inputs);
  // Must precede the loop, which indexes the splines by count: a count of 3 over a function with 2
  // outputs stops here, before component(2) is asked for.
  if (static_cast<int64_t>(count) != function->sizeF() || static_cast<int64_t>(inputs) != function->sizeX())
    refuseRecord("Tension spline model load error: the accuracy estimate does not fit the model");
  Vector knots;
  linalg::loadVector(file, knots);
  std::vector<std::shared_ptr<SplineAEFuncSmooth>> components;
  for (uint32_t i = 0; i < count; ++i) {
    double offset = 0.0, weight = 0.0;
    uint32_t index = 0, points = 0, useCV = 0;
    io::raw_load<double>(file, 1, &offset);
    io::raw_load<uint32_t>(file, 1, &index);
    io::raw_load<double>(file, 1, &weight);
    io::raw_load<uint32_t>(file, 1, &points);
    io::raw_load<uint32_t>(file, 1, &useCV);
    Vector values;
    linalg::loadVector(file, values);
    // Any non-zero useCV reads as true. The estimate is built over the spline just loaded, as its
    // record holds settings and sample values but no spline.
    components.push_back(std::make_shared<SplineAEFuncSmooth>(
        &function->component(static_cast<int64_t>(i)), knots, values, offset, static_cast<int64_t>(index),
        static_cast<int64_t>(inputs), points, useCV != 0, weight));
  }
  return create(function, std::make_shared<ConcatenatedAESmooth>(knots, std::move(components), inputs));
}

std::string TSplineWithAESmooth::writeHRF(HRFWriter& writer) const {
  // Other formats get the splines only, without the estimates.
  if (!writer.isC99()) return function_->writeHRF(writer);
  writer.declareStandardArguments(sizeX(), sizeF());
  writer.setFunctionDescription("T-splines approximation");
  std::string f = "tspline", e = "tsplineErrorPredictor";
  // Both nested functions are written before the body, which calls them by the names they return.
  // When no nested writer is given, the preset name is used in the call.
  if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, f)) f = function_->writeHRF(*nested);
  if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, e)) e = errorPredictor_->writeHRF(*nested);
  model::codegen::CodeStream body;
  // The generated code chooses at run time. Both calls take the same arguments, so estimates and
  // their gradients land in the same F and gradF as values would.
  body << "  if(" << CCodeTemplates::optionsFlagCondition() << ") {\n";
  body << "    " << e << "(X, incX, F, incF, gradF, ldGradF, options);\n";
  body << "  } else {\n";
  body << "    " << f << "(X, incX, F, incF, gradF, ldGradF, options);\n";
  body << "  }\n";
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

void TSplineWithAESmooth::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  std::string name = "TSpline";
  // The key is the serialized content of the splines alone, without the estimates. A null
  // subgenerator skips their export, yet the Calc body below still calls the method under name.
  const std::vector<unsigned char> key = codegen::serializeModel(*function_);
  if (AlienCodeGenerator* nested = generator.createSubgenerator(name, std::vector<char>(key.begin(), key.end())))
    function_->exportModel(*nested);
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator,
                                  (model::codegen::classicFormat("return %1%(X, F, dFdX);\n") %
                                   codegen::standardMethodName(codegen::StandardMethod::Calc, name))
                                      .str());
  // Unlike the splines, the estimates are exported into the outer generator itself, and only when
  // accuracy evaluation is enabled.
  if (generator.isFeatureEnabled(AlienCodeGenerator::kAccuracyEvaluation))
    errorPredictor_->exportModel(generator,
                                 codegen::standardMethodName(codegen::StandardMethod::CalcAE, std::string()));
}

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
