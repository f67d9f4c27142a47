// The public option descriptions of the approximation tool: a help text for every
// public option, completed from the option object with its range, its admissible values
// and its type in words.

#include <boost/format.hpp>

#include "anvil/approx/options/Options.h"

namespace qv {
namespace k4core {
namespace qxapprox {

namespace {

using Table = std::map<std::string, opt::OptionDescription>;
using opt::describeInto;

}  // namespace

// Builds a fresh table on each call, keyed by option name. Two entries, for MaxExpectedMemory and
// TensorFactors, are assigned directly instead of going through describeInto. Help texts mention
// other options by literal name, so renaming an option means searching these strings as well.
Table describeOptions() {
  using namespace option;
  Table t;
  // General options.
  describeInto(t, Technique,
               "Specifies the approximation technique; Auto leaves the choice to the automatic technique selection.");
  // The scale runs towards speed: a larger number is faster and less accurate. The limits 1 and 5
  // are also written into the prose, so a change of the option's range has to be repeated here.
  describeInto(
      t, Accelerator,
      "Five-position switch to control the trade-off between speed and accuracy. Possible values are from 1 (low "
      "speed, highest quality) to 5 (high speed, lower quality).");
  // After training, reportTrainingOptions stores the trainer's own setting under this name, so the
  // value may describe the finished model as well as the request.
  describeInto(t, AccuracyEvaluation, "Require the model to support accuracy evaluation (error prediction).");
  describeInto(t, ExactFitRequired, "Require the model to fit sample data exactly");
  describeInto(t, LinearityRequired, "Require the model to be linear.");
  // The value -1 is a marker for automatic choice, not a count. The list of techniques is
  // information for the reader; nothing here enforces it.
  describeInto(
      t, MaxAxisRotations,
      "The maximum number of the gradient-based axis rotations. Note that generation of the axis rotation matrix "
      "requires model training. The value \"-1\" sets the number of rotations automatically with regard to the "
      "approximation technique, dataset size, accelerator options and exact fit requirement. This option is valid "
      "for HDA, GP, SGP and HDAGP techniques only.");
  // This switch and Seed below work as a pair and name the same six techniques, so the two lists
  // should change together.
  describeInto(
      t, Deterministic,
      "Train a model in deterministic mode, using a fixed seed in pseudorandom algorithms of the GBRT, HDA, HDAGP, "
      "SGP, MoA, and TA techniques.");
  describeInto(t, Seed,
               "Fixed seed for pseudorandom algorithms used in GBRT, HDA, HDAGP, SGP, MoA, and TA techniques in the "
               "deterministic training mode.");
  describeInto(t, InputDomainType, "Specifies how the domain of admissible model inputs is limited.");
  describeInto(t, InputNanMode, "Specifies what to do with NaN values in the inputs of the training sample.");
  describeInto(t, OutputNanMode, "Specifies what to do with NaN values in the outputs of the training sample.");
  // A non-empty list here takes precedence in categoricalInputVariables. A technique's own list
  // may repeat it in another order, but a different set of variables raises an error.
  describeInto(
      t, CategoricalVariables,
      "Treat listed variables as discrete (categorical). These variables can take only predefined values (levels). "
      "For every discrete variable, each unique value from the training sample becomes a level. Note that a discrete "
      "variable never takes a value not found in the training sample, and a model with discrete variables cannot be "
      "evaluated for values of discrete variables that was not found in the training sample. If you specify tensor "
      "factors for the TA and TGP techniques manually, you can select categorical variables with "
      "QXApprox/TensorFactors instead of specifying QXApprox/CategoricalVariables. Using both these options at the "
      "same time is not recommended since they can conflict.");
  // The indices count outputs, not inputs, and categoricalInputVariables does not consult this
  // option.
  describeInto(
      t, CategoricalOutputs,
      "Treat listed outputs as discrete (categorical). These outputs can take only predefined values (levels). For "
      "every discrete output, each unique value from the training sample outputs becomes a level. Note that a "
      "discrete ouput never takes a value not found in the training sample outputs.");
  // One tolerance belongs to each input component. With a tolerance of 0.5, a sample value of 1.3
  // becomes 1.5, the nearest multiple.
  describeInto(
      t, InputsTolerance,
      "List of tolerance values for each input component of the training sample. If specified, the sample values of "
      "each input are rounded to the closest value which is exactly divisible by the tolerance value for this "
      "component.");
  describeInto(t, StoreTrainingSample, "Keep the training sample inside the model.");
  // Read together with DependentOutputs in componentwiseModeRequested. The two have opposite
  // senses, so setting both on or both off is refused, while leaving both at their defaults gives
  // separate training.
  describeInto(t, Componentwise, "Approximate every output separately.");
  // Groups in DependentOutputsSearchGroups turn Auto into PartialLinear and are refused together
  // with True or False. After training, the reported value is the opposite of the trainer's
  // componentwise flag.
  describeInto(t, DependentOutputs, "Specifies the kind of dependency assumed between the outputs.");
  describeInto(
      t, PartialDependentOutputs_RRMSThreshold,
      "Sets the RRMS error threshold for the internal model of linear dependency between outputs, trained when "
      "linear dependency search in training sample outputs is enabled.");
  describeInto(t, OutputTransformation,
               "Transformation applied to each output of the training sample before training.");
  describeInto(t, SubmodelTraining, "Specifies how the training of submodels is spread over threads.");
  describeInto(t, InternalValidation, "Run internal validation (cross validation) of the trained model.");
  // For a sample of 30 points the count may run from 2 to 30. Zero means automatic, so it lies
  // outside the stated minimum without being an error.
  describeInto(
      t, IVSubsetCount,
      "The number of subsets into which the training sample is divided for cross validation. Cannot be set together "
      "with QXApprox/IVSubsetSize. The minimum number of subsets is 2, the maximum is the training sample size. "
      "Default (0) means that the number of subsets is determined by the sample size and QXApprox/IVSubsetSize. If "
      "both options are default, the number and size of subsets are selected automatically based on the sample "
      "size.");
  // For 30 points, size 1 gives leave-one-out with 30 subsets, and the largest accepted size is
  // 20, which is then reduced to 15 so that half of the sample remains for training.
  describeInto(
      t, IVSubsetSize,
      "The size of a sample subset used as test data in a cross validation session. Cannot be set together with "
      "QXApprox/IVSubsetCount. The minimum size is 1, useful for leave-one-out validation. The maximum valid option "
      "value is 2/3 of the training sample size, however in this case the actual subset size is adjusted to 1/2 of "
      "the sample size. Default (0) means that the subset size is determined by the sample size and "
      "QXApprox/IVSubsetCount. If both options are default, the number and size of subsets are selected "
      "automatically based on the sample size.");
  // This is an upper limit, not a request: with 10 subsets, a value of 4 gives 4 sessions, while
  // 20 still gives 10.
  describeInto(
      t, IVTrainingCount,
      "Optional upper limit for the number of training sessions in cross validation. Each session trains and "
      "validates a model using one of the sample subsets as the test set, and the remaining data as the training "
      "set. The actual number of training sessions never exceeds the number of sample subsets, so "
      "QXApprox/IVTrainingCount comes to effect only if it sets a lower limit. Default (0) selects the number of "
      "sessions automatically, based on the sample size and QXApprox/IVSubsetCount or QXApprox/IVSubsetSize, if "
      "these options are set.");
  // Used with IVDeterministic and concerned with the choice of subsets; the seed for training
  // itself is the separate option Seed.
  describeInto(t, IVSeed, "Fixed seed of the subset selection in deterministic cross validation.");
  describeInto(t, IVDeterministic, "Select the cross validation subsets deterministically.");
  describeInto(t, IVSavePredictions, "Keep the predictions made during cross validation.");
  // Zero lifts the limit, so the smallest value allows the most points, not the fewest.
  describeInto(
      t, TrainingAccuracySubsetSize,
      "Limits the number of points selected from the training set to calculate model accuracy on the training set. "
      "Use 0 to cancel the limit.");
  describeInto(t, LogLevel, "Lowest level of the messages passed to the logger.");
  describeInto(t, MaxParallel, "Maximum number of parallel threads.");
  // Filled in by hand, so the range has to be set here too. Its upper end, 4294967295, is 2^32 -
  // 1, the largest unsigned 32-bit number. Zero belongs to the range as "no limit", and techniques
  // other than GBRT answer a non-zero value with the warning of warnIgnoredMemoryLimit.
  opt::OptionDescription memory(
      "Limit for the amount of memory allowed for model training, in GB. Can be a positive integer or 0 (no limit).");
  memory.ranges = "[0, 4294967295]";
  t[MaxExpectedMemory.name()] = memory;

  // Gaussian-process, HDA and spline technique options.
  describeInto(t, GPType, "Covariance function of the Gaussian process.");
  // The choice of p changes which points count as close: for a difference of (3, 4) the p-norm is
  // 7 with p = 1 and 5 with p = 2.
  describeInto(t, GPPower, "The p of the p-norm that measures the distance between input vectors.");
  describeInto(t, GPInteractionCardinality, "Interaction cardinalities of the additive covariance function.");
  describeInto(t, GPLinearTrend, "Use a linear trend (GP technique only).");
  describeInto(t, GPTrendType, "Specifies the kind of trend (GP technique only).");
  describeInto(t, GPMeanValue, "Mean of each model output.");
  describeInto(t, GPLearningMode, "Give priority to accuracy or to robustness of the Gaussian process.");
  describeInto(t, Heteroscedastic, "Treat the training sample as carrying noise of varying variance.");
  // Fewer base points make the approximation of the covariance matrix cheaper and coarser; more
  // bring it closer to the full matrix.
  describeInto(
      t, SGPNumberOfBasePoints,
      "Number of base points that approximate the full covariance matrix of the training points (SGP technique).");
  describeInto(t, HDAPhaseCount, "Maximum number of approximation phases.");
  // This and HDAPMax bound the same quantity, and equal values are allowed. The rule is stated
  // from both sides, so a change to it concerns both texts.
  describeInto(
      t, HDAPMin,
      "Minimum allowed approximator complexity. Can not exceed the maximum complexity set by QXApprox/HDAPMax.");
  describeInto(t, HDAPMax,
               "Maximum allowed approximator complexity. Can not be less than the minimum complexity set by "
               "QXApprox/HDAPMin.");
  // Counts approximators within one phase, whereas HDAPhaseCount limits the phases themselves.
  describeInto(
      t, HDAMultiMin,
      "Minimum number of basic approximators constructed during one approximation phase. Can not exceed the maximum "
      "number of basic approximators set by QXApprox/HDAMultiMax.");
  describeInto(
      t, HDAMultiMax,
      "Maximum number of basic approximators constructed during one approximation phase. Can not be less than the "
      "minimum number of basic approximators set by QXApprox/HDAMultiMin.");
  // Has to come after the describeInto call, because it replaces the range in the entry that call
  // has made. The entry of HDAMultiMin is not touched, so it keeps the range taken from its
  // option.
  t[HDAMultiMax.name()].ranges = "[0, 1000]";
  // The three dictionary switches for linear, sigmoid and Gaussian functions are separate options,
  // so they can be combined freely in the descriptions.
  describeInto(t, HDAFDLinear,
               "Include linear functions in the dictionary of functions the approximators are built from.");
  describeInto(t, HDAFDSigmoid,
               "Include sigmoid functions in the dictionary of functions the approximators are built from.");
  describeInto(t, HDAFDGauss,
               "Include Gaussian functions in the dictionary of functions the approximators are built from.");
  describeInto(t, HDAHessianReduction, "Maximum share of the data used to evaluate the Hessian matrix.");
  describeInto(t, SPLTContinuity, "Required smoothness of the spline approximation.");

  // Tensor, response-surface, mixture and boosted-tree technique options.
  describeInto(
      t, EnableTensorFeature,
      "Let the automatic technique selection choose the TA and iTA techniques from the properties of the training "
      "sample.");
  // Assigned directly, so this entry holds the help text alone and takes no range or type from the
  // option; the text has to explain the JSON format itself. With three inputs, the default empty
  // vector stands for the factors [0], [1] and [2].
  t[TensorFactors.name()] = opt::OptionDescription(
      "User-defined tensor factors. Option value is a vector in JSON format. Each factor is a subset of input "
      "components with an optional label at the end, specifying the approximation technique to use for this factor. "
      "For example, [[0, 2], [1, \"LR\"]] defines two factors (inputs 0 and 2, and input 1) with linear regression "
      "for the second. Defaults to empty vector: each input component becomes an 1-dimensional factor "
      "automatically.");
  // If input 1 is discrete and input 0 continuous, the factors [[0], [1]] are allowed, but [[0,
  // 1]] mixes the two kinds. This is also an option that can be handed to
  // categoricalInputVariables, where it must agree with a non-empty CategoricalVariables.
  describeInto(t, TADiscreteVariables,
               "Specifies discrete input variables for Tensor Approximation technique. If set, affects the "
               "QXApprox/TensorFactors option: no factor may include both discrete and continuous components.");
  describeInto(t, TAReducedBSPLModel, "Make the TA model smaller in size and memory at the cost of accuracy.");
  // The switch has its width in the next option, which it names literally.
  describeInto(
      t, TALinearBSPLExtrapolation,
      "Use linear extrapolation for BSPL factors in the range set by the QXApprox/TALinearBSPLExtrapolationRange "
      "option.");
  // The width scales with the data: for sample values from 10 to 30 the range is 20, so a setting
  // of 0.1 extends it by 2.
  describeInto(t, TALinearBSPLExtrapolationRange,
               "Width of the linear extrapolation of the BSPL factors, relative to the range of the sample.");
  describeInto(t, TAModelReductionRatio, "Reduce the memory the TA model needs at the cost of accuracy.");
  describeInto(t, RSMType, "Type of the response surface.");
  describeInto(t, RSMFeatureSelection, "Regularization and term selection procedure of the response surface.");
  describeInto(t, RSMMapping, "Mapping applied to the data before the response surface fit.");
  describeInto(t, RSMStepwiseFit_inmodel, "Starting model of the stepwise-fit regression.");
  // The inclusion level must not exceed the exclusion level, or a term could be added and removed
  // in turn. With 0.05 here and 0.1 for premove, a term with a p-value of 0.07 stays if it is in
  // the model but is not added if it is out.
  describeInto(
      t, RSMStepwiseFit_penter,
      "Specifies p-value of inclusion for stepwise-fit regression. Can not exceed the QXApprox/RSMStepwiseFit/premove "
      "option value.");
  // The help texts write these two names with a slash, while the C++ objects use an underscore;
  // users see the slash form.
  describeInto(t, RSMStepwiseFit_premove,
               "Specifies p-value of exclusion for stepwise-fit regression. Can not be less than the "
               "QXApprox/RSMStepwiseFit/penter option value.");
  describeInto(
      t, RSMCategoricalVariables,
      "Describes categorical variables using a list in JSON format: [idx, [ctg, ctg, ...], ...], where idx is a "
      "zero-based index of the variable, and ctgs are category numbers (int or float only). Defaults to an empty "
      "list (no categorical variables defined).");
  // A list such as [0, 0.5, 1] lets cross-validation choose between pure L2, an even mixture and
  // pure L1. A single element leaves no choice to make.
  describeInto(
      t, RSMElasticNet_L1_ratio,
      "JSON-formatted list of the elastic net mixing parameter candidates. Each element of the array sets the [0., "
      "1.]-ranged trade-off between L1 and L2 regularization: 1 means L1 regularization only, while 0 means L2 "
      "regularization only. The best value among given is chosen via cross-validation procedure. If none is given "
      "(default) linear model with pure L1 regularization is constructed.");
  describeInto(t, MoATechnique, "Technique of the local models of the mixture of approximators.");
  describeInto(t, MoACovarianceType, "Type of covariance matrix used for clustering.");
  // Takes a list of candidates, not one number. The information criterion penalizes extra
  // parameters, so the largest candidate does not win merely by fitting more closely.
  describeInto(t, MoANumberOfClusters,
               "Candidate numbers of clusters; the best is chosen by the Bayesian information criterion.");
  describeInto(t, MoAPointsAssignment, "Specifies how points are assigned to clusters.");
  // Has a meaning just for assignment by Mahalanobis distance, which is selected through
  // MoAPointsAssignment.
  describeInto(t, MoAPointsAssignmentConfidence,
               "Confidence level of the assignment of points by Mahalanobis distance.");
  describeInto(t, MoATypeOfWeights, "Kind of weights that join the local models.");
  // Belongs to the sigmoid kind of weights, in the same way as the confidence above belongs to one
  // kind of assignment.
  describeInto(t, MoAWeightsConfidence, "Confidence level of the weights based on the sigmoid function.");
  // The "eta" of the text is this option's value. It scales what each new tree adds: with 0.1, a
  // leaf weight of 2 contributes 0.2. Smaller values therefore usually call for a larger
  // GBRTNumberOfTrees.
  describeInto(
      t, GBRTShrinkage,
      "Step size shrinkage used in update to prevents overfitting. After each boosting step, we can directly get the "
      "weights of new features. And eta actually shrinkage the feature weights to make the boosting process more "
      "conservative.");
  describeInto(t, GBRTMinLossReduction, "Minimum loss reduction required to make a further partition on a leaf node.");
  describeInto(t, GBRTMaxDepth, "Maximum depth of a tree.");
  // Draws rows, while the next option draws columns; a ratio of 0.5 on 1000 points grows each tree
  // from about 500 of them.
  describeInto(t, GBRTSubsampleRatio, "Share of the training points drawn to grow each tree.");
  describeInto(t, GBRTColsampleRatio, "Share of the columns drawn for each tree.");
  describeInto(t, GBRTNumberOfTrees, "Number of boosting rounds.");
  // The meaning changes with the sample: four points of weight 0.5 count as 4 in an unweighted
  // sample but as 2 in a weighted one, so a threshold of 3 stops the split just in the second
  // case.
  describeInto(
      t, GBRTMinChildWeight,
      "If the training sample is not weighted, sets the threshold for the number of points in a regression tree node "
      "after which tree growth (sample partitioning) stops. If the sample is weighted, this threshold works for the "
      "sum of point weights in a tree node. Higher threshold values make the algorithm more conservative.");
  // The map orders its entries by name, so the grouping and order of the calls above do not show
  // in the result.
  return t;
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
