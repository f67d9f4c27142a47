#pragma once
// The C text of constant arrays, shared by the routine-local declarations of the C99
// writer and the global definitions of the module's pools. head is written before
// "const": "  static " (local), "  _COND_STATIC " or "" (global definition).

#include "linalg/FNDArray.h"

#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace details {

// Replacements of values without elements, so that no array of length 0 is written.
linalg::Vector nonEmptyVector(const linalg::Vector& v);
linalg::Matrix nonEmptyMatrix(const linalg::Matrix& m);
linalg::IndexVector nonEmptyIndexVector(const linalg::IndexVector& v);
linalg::IndexMatrix nonEmptyIndexMatrix(const linalg::IndexMatrix& m);
// An array with a zero dimension becomes one whose zero dimensions are 1, filled with NaN.
linalg::FNDArray nonEmptyArray(const linalg::FNDArray& a);

bool holdsNonFinite(const linalg::Vector& v);
bool holdsNonFinite(const linalg::Matrix& m);
bool holdsNonFinite(const linalg::FNDArray& a);

const char* elementType(bool single);

// "[3]", "[2][3]", and for an array its dimensions last first.
std::string dimensionsText(const linalg::Vector& v);
std::string dimensionsText(const linalg::Matrix& m);
std::string dimensionsText(const linalg::FNDArray& a);
std::string dimensionsText(const linalg::IndexVector& v);
std::string dimensionsText(const linalg::IndexMatrix& m);

std::string cDefinition(const std::string& head, const std::string& name, const linalg::Vector& v, bool single,
                        const char* nanText);
std::string cDefinition(const std::string& head, const std::string& name, const linalg::Matrix& m, bool single,
                        const char* nanText);
std::string cDefinition(const std::string& head, const std::string& name, const linalg::FNDArray& a, bool single,
                        const char* nanText);
std::string cDefinition(const std::string& head, const std::string& name, const linalg::IndexVector& v);
std::string cDefinition(const std::string& head, const std::string& name, const linalg::IndexMatrix& m);

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
