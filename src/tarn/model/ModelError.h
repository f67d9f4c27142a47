#pragma once
// Componentwise error statistics of a model on a sample, and the one number that the train
// drivers report as a model's error.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/statistics/AprioryStatistics.h"
#include "tarn/statistics/ClassificationError.h"
#include "tarn/statistics/ErrorCalculators.h"

#include <vector>

namespace qv {
namespace k4core {
namespace statistics {

namespace details {
// The model must exist (NullPointerException), inputs and outputs must have equal row
// counts and the model's input and output counts of columns (WrongArgumentException).
void validateFunctionParameters(const model::SomeFunction* function, const linalg::Matrix& inputs,
                                const linalg::Matrix& outputs);
}  // namespace details

// Per requested kind the error statistics of the model's outputs at the sample's inputs
// against the sample's outputs, weighted by the sample's point weights (see
// ErrorCalculators.h). The model's calc is called from several threads at once.
void calculateModelComponentwiseError(const std::vector<StatisticsType>& request, const model::SomeFunction* function,
                                      const model::Sample& sample, std::vector<linalg::Vector>& result,
                                      const AprioryStatistics* apriori = nullptr,
                                      const linalg::IndexVector* subset = nullptr);

// The same with an evaluation function for the model; the sample is checked against the
// function's input and output counts.
void calculateModelComponentwiseError(const std::vector<StatisticsType>& request, const EvaluationFunction& evaluate,
                                      int64_t sizeX, int64_t sizeF, const model::Sample& sample,
                                      std::vector<linalg::Vector>& result, const AprioryStatistics* apriori = nullptr,
                                      const linalg::IndexVector* subset = nullptr);

// The classification statistics (ClassificationError.h) of a model's probabilities at the
// sample's inputs against the labels of its outputs, the class counts being the model's
// numbers of probabilities per output. Nothing happens without a probabilistic model or
// without probabilities. The model is called from several threads at once.
void calculateModelClassificationError(bool keep, const std::vector<StatisticsType>& request,
                                       const model::ProbabilisticFunction* function, const model::Sample& sample,
                                       std::vector<linalg::Vector>& result,
                                       const linalg::IndexVector* subset = nullptr);

}  // namespace statistics

namespace model {

// The RRMS of the model's outputs on the sample (weighted by its weights), or the RMS when
// the RRMS of some output is not finite; one output gives its value, several the root
// mean square of the values over the outputs.
double calculateModelError(const SomeFunction& function, const Sample& sample,
                           const statistics::AprioryStatistics* apriori = nullptr);

}  // namespace model
}  // namespace k4core
}  // namespace qv
