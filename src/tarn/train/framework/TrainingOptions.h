#pragma once
// The internal options nearly every train driver reads, the output options through which
// trainings report their results, and the flag of internal-validation trainings.
//
// The shared options carry the prefix "/HDA/" of the HDA options although every driver
// reads them; the technique layer fills most of them from the public options. Readers
// call the option objects; writers take the names from them. Shared options defined with
// the modules that read them first: "/HDA/TrainRatio" and "/HDA/DatasetPartitioningType"
// (dataset_splitter_options, tarn/common/training/DatasetSplitter.h) and
// "/HDA/HDA/~DefaultLoggingLevel" (encoding_options::trainingLogLevel,
// tarn/common/input/EncodingOptions.h).

#include "tarn/train/framework/TensorTechnique.h"
#include "tarn/train/framework/TrainDriver.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/options/OptionTensorDecomposition.h"
#include "toolbox/options/OptionVector.h"

#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

// "/HDA/" followed by the suffix.
std::string hdaOptionName(const char* suffix);

namespace training_options {

namespace opt = ::qv::toolbox::options;

// "/HDA/SeedValue": the seed of the random choices of training, in [0, 2147483647]; 15313.
// 0 asks for a seed drawn at run time.
extern const opt::ClosedRangeOption<int> SeedValue;
// "/HDA/Componentwise": one model per output; false.
extern const opt::Option<bool> Componentwise;
// "/HDA/ErrorPredictors": the model has an error predictor; false.
extern const opt::Option<bool> ErrorPredictors;
// "/HDA/ExactFitMode": the model interpolates the training points; false.
extern const opt::Option<bool> ExactFitMode;
// "/HDA/SingleApproximatorTrainTimeout": seconds allowed for the training of one
// approximator, in [0, 4294967295]; 0 and 4294967295 mean no limit; 0.
extern const opt::ClosedRangeOption<unsigned int> SingleApproximatorTrainTimeout;
// "/HDA/HDA/~ProgressIsAbortedRequetstsTimeout": seconds between two questions whether
// the user stopped the training, in [0, +inf); 1.
extern const opt::HalfOpenRangeOption<double> ProgressIsAbortedRequestsTimeout;

// Training outputs, written by trainings into their result maps.
// "/HDA/OUT/OptimalError": the error (RMSE/Std) reached; NaN.
extern const opt::Option<double> OptimalError;
// "/HDA/OUT/TrainExplicitlyAbortedByUser": the user's watcher stopped the training; false.
extern const opt::Option<bool> TrainExplicitlyAbortedByUser;
// "/HDA/OUT/EstimatedComplexity": the complexity chosen by the HDA estimation; -1.
extern const opt::Option<int> EstimatedComplexity;
// "/HDA/OUT/PhaseCount": boosting phases performed; 0.
extern const opt::Option<int> PhaseCount;
// "/HDA/OUT/MultistartTupleSize": size of the optimal tuple of bagged approximators; 0.
extern const opt::Option<int> MultistartTupleSize;
// "/HDA/OUT/BasicApproximator/Regularization": the regularization chosen; 0.
extern const opt::Option<double> BasicApproximatorRegularization;
// "/HDA/OUT/LM/LMApplied", "/HDA/OUT/LM/TrainOptimalError" (NaN),
// "/HDA/OUT/LM/TrainIterationsPerformed" (0): the Levenberg-Marquardt training.
extern const opt::Option<bool> LMApplied;
extern const opt::Option<double> LMTrainOptimalError;
extern const opt::Option<int> LMTrainIterationsPerformed;
// "/HDA/OUT/RPROP/TrainOptimalError" (NaN), "/HDA/OUT/RPROP/TrainIterationsPerformed" (0).
extern const opt::Option<double> RPROPTrainOptimalError;
extern const opt::Option<int> RPROPTrainIterationsPerformed;
// "/Out/SupplementaryDataUsed": "NoSupplementaryData" (the default), "PointsWeight" or
// "OutputNoiseVariance".
extern const opt::OptionEnum<ExtendedSampleTrainDriver::SupplementaryDataKind> SupplementaryDataUsed;

// "/TA/DiscreteVariables": the categorical inputs as the drivers see them; "[]".
const opt::OptionVector<unsigned int>& discreteVariables();
// The categorical inputs of the options: the sorted distinct indices of
// "/TA/DiscreteVariables" (empty when none).
std::vector<unsigned int> readDiscreteVariables(const opt::OptionsMap& options);

// "/TA/TensorFactors": the tensor factors of the inputs, each with its technique (the texts
// of techniqueName); "[]". Factors of the technique DV name discrete inputs.
using TensorFactorsOption = OptionTensorDecomposition<TensorApproximationTechnique, 0>;
const TensorFactorsOption& tensorFactors();

// "//IterativeIV/SessionIsRunning": the training is one of the trainings of internal
// validation; false.
extern const opt::Option<bool> IterativeIVSessionIsRunning;

}  // namespace training_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
