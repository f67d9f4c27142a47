#pragma once
// The hyperbolic functions of splines with tension with their leading Taylor terms taken
// out, computed by short polynomials that avoid the cancellation of the direct formulas
// for small arguments. Pure functions; the accuracy is that of the polynomials on the
// arguments the spline gives them (|t| up to the small-tension threshold).

#include <string>

namespace qv {
namespace k4core {
namespace model {

class AlienCodeGenerator;
class HRFWriter;

namespace tspline {
namespace basis {

// The three functions as routines of generated C99 or Octave code, written through a
// writer opened for the one routine; each returns the routine's name. Other languages are
// NotImplementedException.
std::string writeAcoshmHRF(HRFWriter& writer);
std::string writeAcoshmmHRF(HRFWriter& writer);
std::string writeAsinhmHRF(HRFWriter& writer);

// The same as static C# methods under the requested names; each returns the text by which
// generated code calls it.
std::string exportAcoshm(AlienCodeGenerator& generator, const std::string& name);
std::string exportAcoshmm(AlienCodeGenerator& generator, const std::string& name);
std::string exportAsinhm(AlienCodeGenerator& generator, const std::string& name);

// sinh(t) - t.
double asinhm(double t);
// cosh(t) - 1.
double acoshm(double t);
// cosh(t) - 1 - t^2/2.
double acoshmm(double t);

}  // namespace basis
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
