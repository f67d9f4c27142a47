#pragma once
// The C# body of a concatenation's standard method: every distinct component method is
// called once into buffers of its own, and its values and gradient rows are copied into
// the concatenation's outputs at the component's offset. Components of the same method
// share the buffers of the first of them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class AlienCodeGenerator;
class HRFWriter;
class SomeFunction;

namespace codegen {

// inputCount inputs; outputSizes[i] outputs of component i, computed by the method
// methodNames[i] (equal names are one method). The lists have equal lengths.
std::string concatenationMethodBody(int64_t inputCount, const std::vector<int64_t>& outputSizes,
                                    const std::vector<std::string>& methodNames);

// The C99 or Octave routine of a concatenation of the components over inputCount inputs:
// the code of a single component is that component's; otherwise each component writes a
// nested routine named after this one with "Y" and its index, and this routine calls them
// on their output slots. Without error prediction the C99 accuracy kind answers a request
// for estimates with NaN. Another language is NotImplementedException.
std::string writeConcatenationHRF(HRFWriter& writer, int64_t inputCount,
                                  const std::vector<const SomeFunction*>& components, bool withErrorPrediction);
// The same over components given by their writers and output counts, with the routine's
// description.
std::string writeConcatenationHRF(HRFWriter& writer, int64_t inputCount,
                                  const std::vector<std::function<std::string(HRFWriter&)>>& components,
                                  const std::vector<int64_t>& outputSizes, bool withErrorPrediction,
                                  const std::string& description);

// The C# class of such a concatenation: every component (which must be exportable, else
// "The model does not support export to C#.") writes its class, shared by components of
// equal stored form, and Calc (and CalcAE with error prediction; otherwise CalcAE answers
// false) calls them. A generator of another language is refused with "The model supports
// export to C# only.".
void exportConcatenation(AlienCodeGenerator& generator, const std::string& description, int64_t inputCount,
                         const std::vector<const SomeFunction*>& components, bool withErrorPrediction);

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
