/*
 * Answers the questions a problem leaves open and builds the multi-evaluation calls out of single
 * ones, so a concrete UserProblemInterface must supply just variablesCount and evaluateObjectives.
 * The defining methods get their array lengths from the virtual counts, so an overridden count
 * also resizes what the inherited defaults write. Repeated and batch calls run through two shared
 * loops that come back to the virtual single-point evaluation. The state shared between
 * evaluations is the sample iterator, which the repeated loop moves and the batch loop leaves in
 * place. Failures surface as exceptions in UserProblemInterface and as a zero return in the two
 * evaluation interfaces.
 */
#include "opt/common/UserProblemInterface.h"

#include "opt/common/Numerics.h"

#include <stdexcept>
#include <vector>

namespace qx {
namespace opt {
namespace {

// Stands in for both the 1.0 resolution and the 0.25 tolerance of integer variables once the
// problem reports them as relaxed.
constexpr double kRelaxedStep = 1.1920928955078125e-7;

// Callers size their writes by this result, so the throw comes before any output entry is touched.
int32_t variablesOrThrow(ExternalUserProblemDesignSpaceInterface& problem) {
  const int32_t n = problem.variablesCount();
  if (n == 0) throw std::runtime_error("Problem has no design variables!");
  return n;
}

// Fills the n outputs with 0 and the integer variables' entries with the given values.
void fillIntegerEntries(ExternalUserProblemDesignSpaceInterface& problem, double* out, double integral,
                        double relaxed) {
  const int32_t n = variablesOrThrow(problem);
  for (int32_t i = 0; i < n; ++i) out[i] = 0.0;
  const bool isRelaxed = problem.isIntegerRelaxed();
  // Starts as all zeros, which is CONTINUOUS, so an override of defineVariablesTypes that writes
  // just its integer entries still gives defined types for the rest.
  std::vector<int32_t> types(static_cast<size_t>(n), 0);
  problem.defineVariablesTypes(types.data());
  for (int32_t i = 0; i < n; ++i) {
    // Stepped variables keep the 0 written above, as continuous ones do. With types {0, 1, 2} and
    // the resolution's values, out becomes {0, 1.0, 0}, or {0, 1.1920928955078125e-7, 0} when
    // relaxed.
    if (types[static_cast<size_t>(i)] == INTEGER) out[i] = isRelaxed ? relaxed : integral;
  }
}

// Callers that pass an enumerator name T explicitly: deduction would otherwise see int32_t from
// the array and the enum type from the value, and fail to compile.
template <class T>
void fill(T* out, int32_t n, T value) {
  for (int32_t i = 0; i < n; ++i) out[i] = value;
}

// Used inside the argument list of fill, so a zero count throws before the loop starts and the
// caller's array stays as it was. The text names the question that was asked.
int32_t countOrThrow(int32_t count, const char* text) {
  if (count == 0) throw std::runtime_error(text);
  return count;
}

// count evaluations at x into out + outOffsets[i], the sample advancing after each.
template <class Evaluate>
void repeated(const double* x, double* out, const int32_t* outOffsets, const SampleIteratorPtr& sample, int32_t count,
              Evaluate evaluate) {
  for (int32_t i = 0; i < count; ++i) {
    // The offset is handed over as well as the shifted pointer, so that a callback can place a
    // second array in parallel; the repeated callers ignore it.
    evaluate(x, out + outOffsets[i], outOffsets[i]);
    // Advancing comes after the evaluation, so the first one sees the sample the iterator arrived
    // at. With count 3 the iterator ends three samples further on, and the caller sees that too,
    // because the pointer is shared. Without an iterator the same evaluation simply runs count
    // times.
    if (sample) sample->advance();
  }
}

// One evaluation per point x + xOffsets[i] into out + outOffsets[i].
template <class Evaluate>
void batch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets, int32_t count,
           Evaluate evaluate) {
  // The iterator is not advanced here, so results at different points stay comparable at one
  // sample. For two variables and one response, xOffsets {0, 2} and outOffsets {0, 1} read the
  // points x[0..1] and x[2..3] and write out[0] and out[1].
  for (int32_t i = 0; i < count; ++i) evaluate(x + xOffsets[i], out + outOffsets[i], outOffsets[i]);
}

}  // namespace

void ExternalUserProblemDesignSpaceInterface::defineVariablesTypes(int32_t* types) {
  fill<int32_t>(types, variablesOrThrow(*this), CONTINUOUS);
}

// Selects the 1.0 and 0.25 entries in the two methods below; an override returning true switches
// both to the relaxed step.
bool ExternalUserProblemDesignSpaceInterface::isIntegerRelaxed() { return false; }

void ExternalUserProblemDesignSpaceInterface::defineVariablesResolution(double* resolution) {
  fillIntegerEntries(*this, resolution, 1.0, kRelaxedStep);
}

void ExternalUserProblemDesignSpaceInterface::defineVariablesTolerance(double* tolerance) {
  fillIntegerEntries(*this, tolerance, 0.25, kRelaxedStep);
}

void ExternalUserProblemDesignSpaceInterface::defineBounds(double* lower, double* upper) {
  const int32_t n = variablesOrThrow(*this);
  fill(lower, n, -kOptimizerInfinity);
  fill(upper, n, kOptimizerInfinity);
}

// The false result is what tells a caller that x holds no guess.
bool ExternalUserProblemDesignSpaceInterface::defineInitialGuess(double*) { return false; }

// The count query and the filling call share this method, so an override that reports guesses must
// handle both the null and the non-null x.
unsigned ExternalUserProblemDesignSpaceInterface::defineInitialGuesses(double* x, double*, double*) {
  if (x) throw std::runtime_error("By default the absence of multiple initial guesses is asserted");
  return 0;
}

// A problem that marks a variable as STEPPED in defineVariablesTypes has to override this and
// defineSteppedLevels together.
int32_t ExternalUserProblemDesignSpaceInterface::steppedLevelsCount(int32_t) {
  throw std::runtime_error("No stepped variables by default!");
}

void ExternalUserProblemDesignSpaceInterface::defineSteppedLevels(int32_t, double*) {
  throw std::runtime_error("No stepped variables by default, hence no levels!");
}

SampleIteratorPtr ExternalUserProblemDesignSpaceInterface::initialSampleIterator() { return nullptr; }

// An override returning 0 describes a pure constraint satisfaction problem, for which the
// inherited objective questions below throw.
int32_t ExternalUserProblemObjectivesInterface::objectivesCount() { return 1; }

void ExternalUserProblemObjectivesInterface::defineObjectivesTolerances(double* tolerances) {
  fill(tolerances,
       countOrThrow(objectivesCount(), "Functions tolerances requested for CSP problem - fatal logic error!"), 0.0);
}

// GENERIC claims no structure; a problem with linear or quadratic objectives has to override this
// for that to be known.
void ExternalUserProblemObjectivesInterface::defineObjectivesLinearity(int32_t* linearity) {
  fill<int32_t>(linearity,
                countOrThrow(objectivesCount(), "Functions linearity requested for CSP problem - fatal logic error!"),
                ExternalUserProblemEnums::GENERIC);
}

void ExternalUserProblemObjectivesInterface::defineObjectivesCosts(int32_t* costs) {
  fill<int32_t>(
      costs,
      countOrThrow(objectivesCount(), "Functions evaluation costs requested for CSP problem - fatal logic error!"),
      ExternalUserProblemEnums::CHEAP);
}

void ExternalUserProblemObjectivesInterface::defineObjectivesUncertainties(int32_t* uncertain) {
  fill<int32_t>(
      uncertain,
      countOrThrow(objectivesCount(), "Functions uncertainties requested for CSP problem - fatal logic error!"), 0);
}

// Raising this count makes the defaults below usable, but a UserProblemInterface must then
// override evaluateConstraints too, since the inherited one throws.
int32_t ExternalUserProblemConstraintsInterface::constraintsCount() { return 0; }

// Both sides are left open, so a constraint restricts nothing until an override gives it a bound.
void ExternalUserProblemConstraintsInterface::defineConstraintsBounds(double* lower, double* upper) {
  const int32_t k = countOrThrow(constraintsCount(), "Constraints bounds had been asked for unconstrained problem");
  fill(lower, k, -kOptimizerInfinity);
  fill(upper, k, kOptimizerInfinity);
}

void ExternalUserProblemConstraintsInterface::defineConstraintsLinearity(int32_t* linearity) {
  fill<int32_t>(linearity,
                countOrThrow(constraintsCount(), "Constraints linearity had been asked for unconstrained problem"),
                ExternalUserProblemEnums::GENERIC);
}

void ExternalUserProblemConstraintsInterface::defineConstraintsCosts(int32_t* costs) {
  fill<int32_t>(costs, countOrThrow(constraintsCount(), "Constraints cost had been asked for unconstrained problem"),
                ExternalUserProblemEnums::CHEAP);
}

// The thresholds array is not written, so an override that selects CHANCE_CONSTRAINT cannot rely
// on this body for its threshold.
void ExternalUserProblemConstraintsInterface::defineConstraintsTypes(int32_t* types, double*) {
  fill<int32_t>(types, countOrThrow(constraintsCount(), "Type of constraints had been asked for unconstrained problem"),
                ExternalUserProblemEnums::EXPECTATION_CONSTRAINT);
}

void ExternalUserProblemConstraintsInterface::defineConstraintsTolerances(double* tolerances) {
  fill(tolerances, countOrThrow(constraintsCount(), "Constraints tolerances were asked for unconstrained problem"),
       0.0);
}

void ExternalUserProblemConstraintsInterface::defineConstraintsUncertainties(int32_t* uncertain) {
  fill<int32_t>(uncertain,
                countOrThrow(constraintsCount(),
                             "Constraints uncertainties requested for unconstrained problem - fatal logic error!"),
                0);
}

// False comes with out untouched, so the array must not be read after it.
bool UserProblemInterface::evaluateObjectivesUncertainty(const double*, double*, const int32_t*) { return false; }
bool UserProblemInterface::evaluateConstraintsUncertainty(const double*, double*, const int32_t*) { return false; }
bool UserProblemInterface::querySupport() { return true; }

// An exception from one evaluation ends the loop before the advance: earlier outputs stay written,
// and the iterator remains at the sample that failed.
void UserProblemInterface::evaluateObjectivesRepeated(const double* x, double* out, const int32_t* outOffsets,
                                                      SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  // The lambda passes on the same shared iterator that the loop advances, which is how each
  // evaluation sees the next sample. An evaluateObjectives that advanced it as well would skip
  // samples.
  repeated(x, out, outOffsets, sample, count,
           [&](const double* at, double* into, int32_t) { evaluateObjectives(at, into, mask, sample); });
}

void UserProblemInterface::evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out,
                                                   const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                                   SampleIteratorPtr sample) {
  batch(x, xOffsets, out, outOffsets, count,
        [&](const double* at, double* into, int32_t) { evaluateObjectives(at, into, mask, sample); });
}

void UserProblemInterface::evaluateObjectivesGradients(const double*, int32_t* nonZeros, int32_t*, int32_t*, double*,
                                                       const int32_t*, SampleIteratorPtr) {
  // A null count pointer is accepted; the row, column and value arrays are left unwritten in
  // either case.
  if (nonZeros) *nonZeros = 0;
}

void UserProblemInterface::evaluateConstraintsRepeated(const double* x, double* out, const int32_t* outOffsets,
                                                       SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  repeated(x, out, outOffsets, sample, count,
           [&](const double* at, double* into, int32_t) { evaluateConstraints(at, into, mask, sample); });
}

void UserProblemInterface::evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out,
                                                    const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                                    SampleIteratorPtr sample) {
  batch(x, xOffsets, out, outOffsets, count,
        [&](const double* at, double* into, int32_t) { evaluateConstraints(at, into, mask, sample); });
}

// Reached through the repeated and batch forms as well, unless their count is 0, when the loop
// never calls it.
void UserProblemInterface::evaluateConstraints(const double*, double*, const int32_t*, SampleIteratorPtr) {
  throw std::runtime_error(
      "By default, no constraints are defined, don't know how to evaluate them (fatal logic error)");
}

void UserProblemInterface::evaluateConstraintsGradients(const double*, int32_t* nonZeros, int32_t*, int32_t*, double*,
                                                        const int32_t*, SampleIteratorPtr) {
  if (nonZeros) *nonZeros = 0;
}

int ExternalUserProblemObjectivesEvaluationInterface::evaluateObjectivesRepeated(const double* x, double* out,
                                                                                 const int32_t* outOffsets,
                                                                                 SampleIteratorPtr sample,
                                                                                 int32_t count, const int32_t* mask) {
  bool all = true;
  repeated(x, out, outOffsets, sample, count, [&](const double* at, double* into, int32_t) {
    // The evaluation stands left of && so that it still runs after an earlier failure; swapped,
    // the first zero would short-circuit the later ones and leave their outputs unwritten. Answers
    // 1, 0, 1 evaluate all three samples and return 0, while a count of 0 returns 1. Uncertainties
    // are passed as null because this form has no array for them.
    all = evaluateObjectives(at, into, nullptr, mask, sample) != 0 && all;
  });
  return all ? 1 : 0;
}

int ExternalUserProblemObjectivesEvaluationInterface::evaluateObjectivesBatch(const double* x, const int32_t* xOffsets,
                                                                              double* out, double* uncertainties,
                                                                              const int32_t* outOffsets, int32_t count,
                                                                              const int32_t* mask,
                                                                              SampleIteratorPtr sample) {
  bool all = true;
  batch(x, xOffsets, out, outOffsets, count, [&](const double* at, double* into, int32_t offset) {
    // Uncertainties use the same offsets as the outputs: offset 3 writes to out + 3 and
    // uncertainties + 3. The null test keeps an absent array null for the evaluation instead of
    // turning it into an offset pointer.
    all = evaluateObjectives(at, into, uncertainties ? uncertainties + offset : nullptr, mask, sample) != 0 && all;
  });
  return all ? 1 : 0;
}

int ExternalUserProblemObjectivesEvaluationInterface::evaluateObjectivesGradients(const double*, int32_t* nonZeros,
                                                                                  int32_t*, int32_t*, double*,
                                                                                  const int32_t*, SampleIteratorPtr) {
  if (nonZeros) *nonZeros = 0;
  // Having no analytic gradients counts as success, so a caller has to look at the number of
  // non-zeros to tell.
  return 1;
}

int ExternalUserProblemConstraintsEvaluationInterface::evaluateConstraintsRepeated(const double* x, double* out,
                                                                                   const int32_t* outOffsets,
                                                                                   SampleIteratorPtr sample,
                                                                                   int32_t count, const int32_t* mask) {
  bool all = true;
  repeated(x, out, outOffsets, sample, count, [&](const double* at, double* into, int32_t) {
    // Ordered like the objectives' loop: a failed sample does not stop the remaining ones, it just
    // makes the combined answer 0.
    all = evaluateConstraints(at, into, nullptr, mask, sample) != 0 && all;
  });
  return all ? 1 : 0;
}

int ExternalUserProblemConstraintsEvaluationInterface::evaluateConstraintsBatch(
    const double* x, const int32_t* xOffsets, double* out, double* uncertainties, const int32_t* outOffsets,
    int32_t count, const int32_t* mask, SampleIteratorPtr sample) {
  bool all = true;
  batch(x, xOffsets, out, outOffsets, count, [&](const double* at, double* into, int32_t offset) {
    // One failed point leaves the other points' constraints evaluated, but the single result does
    // not say which point failed.
    all = evaluateConstraints(at, into, uncertainties ? uncertainties + offset : nullptr, mask, sample) != 0 && all;
  });
  return all ? 1 : 0;
}

int ExternalUserProblemConstraintsEvaluationInterface::evaluateConstraintsGradients(const double*, int32_t* nonZeros,
                                                                                    int32_t*, int32_t*, double*,
                                                                                    const int32_t*, SampleIteratorPtr) {
  if (nonZeros) *nonZeros = 0;
  return 1;
}

}  // namespace opt
}  // namespace qx
