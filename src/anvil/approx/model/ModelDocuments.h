#pragma once
// The JSON documents of a model: its variables, its training details and its training
// domains. Each is written compactly, numbers in the shortest form that reads back to the
// same double; a number JSON cannot hold (NaN, infinity) fails the document, and the
// function then returns false with text incomplete.

#include <string>

struct QXApproxModelImpl;

namespace qv {
namespace k4core {
namespace qxapprox {

// {"Input Variables":[...],"Output Variables":[...]}, or {} without a model function.
bool variablesInfoText(const QXApproxModelImpl& model, std::string& text);
// The variables, then the whole model's technique, sample counts, options and hints, then
// per submodel the same with its outputs, categorical inputs and sample statistics.
bool trainingDetailsText(const QXApproxModelImpl& model, std::string& text);
// An array with one object of sample statistics per training domain.
bool trainingDomainsText(const QXApproxModelImpl& model, std::string& text);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
