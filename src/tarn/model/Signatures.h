/*
 * Holds data only: constant texts that are compiled into the program and need no setup at run
 * time. They are grouped by the registry in which a reader looks them up, so a text picks one
 * loader within its group, and with it both the class to build and the layout to read. A save and
 * a later load are linked by the text alone, so both sides must use the same constant. A new
 * layout needs a new text and a new constant beside the old ones, which stay for the models
 * already stored.
 */
#pragma once
// The class signatures of every stored layout that the library reads or writes, one
// constant per layout. A class registers its loaders under these constants and its save
// writes the signature of its current layout's registration object, so no class spells a
// signature of its own. The texts are compared byte for byte, letter case included; a
// changed text makes the models stored under it unreadable.
//
// Names: the class (namespaces joined by '_'), then the stored layout it selects
// (V<n> for version n; Smooth, Variational, WithErrorPrediction and Deprecated name the
// loader families of the class); "Older" marks an older text read alike by the same loader.

namespace qv {
namespace k4core {
namespace model {
namespace signatures {

// Registry of model functions.
inline constexpr char BSpline_CubicSplineFunction_V1[] = "{79F269DC-7975-4080-B548-1EBF80FF7E4A}";
// inline gives each array one definition for the whole program, so the header can be included by
// many sources without clashes or private copies. A text has 38 characters, braces and hyphens
// included, and its array 39 with the closing zero; code that takes the length from sizeof must
// leave that one out.
inline constexpr char ClippedOutputFunction_V1[] = "{FD97835F-DC71-4A9E-BEC1-3D87EBE015FC}";
inline constexpr char ConstrainedLinearDesign_V1[] = "{0AFDC6E9-AE9A-48BB-ADCB-9414ED55A3FC}";
// Two layouts of one class stand side by side, and both are needed as long as models of both are
// to be read. The number counts layouts within one class and says nothing across classes.
inline constexpr char DiscreteClassesFunction_V1[] = "{638D520E-26CB-4BC8-AE93-6CA840A48F55}";
inline constexpr char DiscreteClassesFunction_V2[] = "{F0D0C210-20DA-4D3F-A033-74FE739FDF8D}";
// The name differs from the class above by the word Only, and both have a V1 and a V2. The
// constants share one type, const char[39], so the compiler accepts one in place of the other, and
// the mistake shows only when models are stored or loaded.
inline constexpr char DiscreteClassesOnlyFunction_V1[] = "{EF625CD4-4529-4779-ADA0-13650EAC8EBE}";
inline constexpr char DiscreteClassesOnlyFunction_V2[] = "{52A9A610-3104-4605-B0E3-975E17843A57}";
inline constexpr char DiscreteClassesOnlyFunction_V3[] = "{7F55F550-A274-4758-BD05-A66D10CA0495}";
inline constexpr char GBRT_XGBoostFunction_V1[] = "{285931F9-6993-4960-93CD-80F6127A2976}";
inline constexpr char GBRT_XGBoostFunction_V2[] = "{423A7EA1-B37B-4DAC-9E23-E95712F5FB3D}";
inline constexpr char GBRT_XGBoostFunction_V3[] = "{8339B0C3-1A37-41BF-AB49-C93DBDB3143C}";
inline constexpr char GBRT_XGBoostFunction_V4[] = "{88680914-0332-4F6A-BDF0-D106A057160C}";
inline constexpr char GBRT_XGBoostFunction_V5[] = "{86E77B59-206F-4BBF-B8B6-892CA835A525}";
// The letters are upper case except in the third group, 4b44. Other texts are upper case
// throughout or lower case throughout, so an edit that evens out the case would change the bytes
// and cut the link to stored models.
inline constexpr char GP_BlackboxBasedCoGPFunction_V1[] = "{86C5ECBD-55B7-4b44-9AA0-5151B56BB8F5}";
inline constexpr char GP_BlackboxBasedCoGPFunctionNoAE_V1[] = "{A0885AA0-014F-4280-9EA3-203CE37EDC6A}";
inline constexpr char GP_CoGPFunction_V1[] = "{5EE1EDF4-671F-4ccf-A3DF-D74403891B7F}";
inline constexpr char GP_CoGPFunctionWithErrorPrediction_V1[] = "{CFC1BD25-399E-47ef-B427-CA2C3AF3DF95}";
// Both V1 texts stand for one layout, so they need to be registered for the same loader. Dropping
// the older one as a duplicate would lose the models stored under it, though the layout itself
// stays readable.
inline constexpr char GP_GPFunction_V1Older[] = "{E1E9CEDF-1A4F-4b52-B343-390699202957}";
inline constexpr char GP_GPFunction_V1[] = "{CB8721FE-3062-4fe6-BEE8-B5F353228E63}";
// The underscore shows where the class name ends: here WithErrorPrediction names a loader family
// of GP_GPFunction, while in GP_CoGPFunctionWithErrorPrediction_V1 above it is part of the class
// name. A family counts its versions by itself, so this V1 and GP_GPFunction_V1 are told apart by
// their texts.
inline constexpr char GP_GPFunction_WithErrorPredictionV1Older[] = "{ACF72B8F-E63C-4a4d-9E78-AA2828F7161F}";
inline constexpr char GP_GPFunction_WithErrorPredictionV1[] = "{DB8B58BC-F6F3-4b66-A794-BDC856C6EA44}";
inline constexpr char GP_LinearTrendFunction_V1[] = "{2BA8C3B8-AD01-48f9-97D3-5B1977BF9A88}";
inline constexpr char GP_LinearTrendFunction_V2[] = "{5B2D4C4E-2880-4d81-9CE4-E72D57B8489D}";
inline constexpr char GP_MFGPFunction_V1[] = "{2513C31E-518F-4659-9869-EAF45B845000}";
inline constexpr char GP_TensoredGPFunction_V1[] = "{9CF997A9-DB58-4d54-AB72-1693B8F44DA4}";
inline constexpr char GP_TensoredGPFunction_V2[] = "{EC47E645-EF58-47B3-84ED-4B9335FC538D}";
inline constexpr char HDA2_ApproximatorWithErrorPrediction_V1Older[] = "{DD3CD19D-0088-4f82-8C13-04830157C35D}";
inline constexpr char HDA2_ApproximatorWithErrorPrediction_V1[] = "{109CAAE5-1729-4c11-B15A-9FB1A2BFB954}";
inline constexpr char HDA2_BasicApproximator_V1[] = "{B8D9CC6D-3DC2-4a06-80D7-3C95E3FE6114}";
inline constexpr char HDA2_BasicApproximator_V2[] = "{74DEE3CF-9C3D-481e-858B-B49C9CDCB1E3}";
// DeprecatedV1 and the V1 below have different texts and are not two names for one layout, since
// the Deprecated family is counted apart. The class thus has three layouts to keep readable: two
// in that family and one outside it.
inline constexpr char HDA2_BasicSigmoidsCollection_DeprecatedV1[] = "{3ABA62A4-F16D-452b-B548-17EC048920D5}";
inline constexpr char HDA2_BasicSigmoidsCollection_DeprecatedV2[] = "{C6F3DD1A-F5A1-440c-BE14-C1437B8FABB8}";
inline constexpr char HDA2_BasicSigmoidsCollection_V1[] = "{3321606A-15E0-4bdc-80C8-97A010146181}";
inline constexpr char HDA2_ConcatenatedErrorPredictor_V1Older[] = "{786244F4-0957-426d-9C8E-61C4CB7D326A}";
inline constexpr char HDA2_ConcatenatedErrorPredictor_V1[] = "{27B3B7BF-017B-461e-BBB0-AB91BFEFD9A2}";
inline constexpr char HDA2_ConcatenatedFunction_V1[] = "{E01596CB-8743-4aa7-978E-A5D51979F641}";
inline constexpr char HDA2_ConcatenatedFunction_V2[] = "{9BB57A14-B658-491F-85BA-04BBE0C5962A}";
inline constexpr char HDA2_ConstantFunction_V1[] = "{119DF4F6-ED3E-4d35-9FDB-63E21A51B1F9}";
inline constexpr char HDA2_ConstantFunction_V2[] = "{C31D2F74-8870-4053-A8D3-F4F873E3DD12}";
inline constexpr char HDA2_ConstantFunction_V3[] = "{42BBA2EA-4021-4915-969C-3E1958CEAE42}";
inline constexpr char HDA2_ConstantFunction_V4[] = "{E5B6C528-40BA-4718-B854-D22CA8CF91E0}";
inline constexpr char HDA2_DesignMatrix_V1[] = "{8221C58E-5FE1-4625-8094-CAF8FDEC6211}";
inline constexpr char HDA2_LinearFunctionsCollection_V1[] = "{285D887D-9CC6-4e1b-B4F7-8D50F9B1723B}";
inline constexpr char HDA2_RBFCollection_DeprecatedV1[] = "{374C99A8-8B63-4a98-80E5-B14C7170A126}";
inline constexpr char HDA2_RBFCollection_V1[] = "{08B00FAE-214E-4cc6-85F2-162DDE087A9E}";
inline constexpr char HDA2_WeightedAccumulator_V1[] = "{97A14D55-F631-4b57-9309-2B14D1F36C37}";
inline constexpr char InputsEncodingWrapper_V1[] = "{A75EF491-C1C3-4E84-B3C9-37E04BBC9FEC}";
inline constexpr char LimitedInputFunction_V1[] = "{10F8D1D4-24AD-4385-81E2-F0C89CD5795E}";
inline constexpr char MapStdApplicator_V1[] = "{10240B47-DCC6-46ab-8F6C-F031F43F6BFF}";
inline constexpr char MinmaxApplicator_V1[] = "{7F4AF23B-7CDE-4c8a-9F8D-D6E05612F963}";
inline constexpr char MinmaxApplicator_V2[] = "{56692312-08CE-452c-BDD4-9391C0551E0C}";
inline constexpr char MixtureOfApproximatorsImpl_V1[] = "{D26A8876-CC53-4def-8608-BEB19A4D83FB}";
inline constexpr char MixtureOfApproximatorsImpl_V2[] = "{34842873-3C23-4845-9517-5002EDEFB5BC}";
inline constexpr char MixtureOfApproximatorsImpl_V3[] = "{84B5F55A-C992-49F4-B88C-92409A896F54}";
inline constexpr char MixtureOfApproximatorsImpl_V4[] = "{8EE3AE01-B9FF-4501-92F1-1E0E7FA8DF08}";
inline constexpr char OutputTransformationWrapper_V1[] = "{0A008663-59D7-4A48-8532-CF8DEF3EEEAA}";
inline constexpr char OutputTransformationWrapper_V2[] = "{61201864-EF6B-453F-ABA7-491D1E8667EC}";
inline constexpr char PLA1DFunction_V1[] = "{B4FB428B-291A-43B2-AC77-6BC078D4E689}";
inline constexpr char PLAFunction_V1[] = "{91B4D5AC-CB36-4ED0-A3F1-F4CF2E5EFB52}";
inline constexpr char PLAFunction_V2[] = "{7636386F-8CF4-4EBA-8345-0016703F8815}";
inline constexpr char ProjectedInputFunction_V1[] = "{28AE1076-0E23-4773-B1F4-47A7D3D0AB95}";
inline constexpr char PuncturedBallsFunction_V1[] = "{6BB6A164-4539-42C6-9F12-8901573E37E7}";
inline constexpr char PuncturedBallsFunction_V2[] = "{E309C9AA-7E41-44EE-9D41-DC8240E15DCF}";
inline constexpr char TA_IncompleteTensorApproximator_V1[] = "{A9303635-FA71-40db-A021-F7665A4F8CAE}";
inline constexpr char TA_IncompleteTensorApproximator_V2[] = "{110D3F7B-66BC-4076-84A7-805156D3CD1B}";
inline constexpr char TA_TensorApproximator_V1[] = "{8151AA6B-6B5D-432a-BA39-C7D63D8BF7D8}";
inline constexpr char TA_TensorApproximator_V2[] = "{5F83A83C-2F38-48bf-8B9F-B987A8CD4F2D}";
inline constexpr char TA_TensorApproximator_V3[] = "{34DA1073-90EB-445c-95E9-18D0D236197B}";
inline constexpr char TA_TensorApproximator_V4[] = "{CA9E95A5-A7F3-4ced-9C39-9B4DF465A2F0}";
inline constexpr char ComponentwiseBlackboxBasedErrorPredictor_V1[] = "{7CB4F1C1-A51C-4e22-81DD-1235B9C27DC9}";
inline constexpr char ComponentwiseBlackboxBasedFunction_V1[] = "{527B4B4D-330F-4acf-A2C1-1AEF9E4B978D}";
inline constexpr char NumericalGradientWrapper_V1[] = "{54AB991B-AB37-4288-A52B-DE5988104542}";
inline constexpr char tspline_ConcatenatedFunc_V1[] = "{d09a63eb-092c-4d07-9ce6-6de02fd67e94}";
inline constexpr char tspline_ConcatenatedFuncSmooth_V1[] = "{fca2f868-0445-4b99-bec3-d7c81f421a84}";
inline constexpr char tspline_ConcatenatedFuncSmooth_V2[] = "{4E7F7C2D-19A1-4cd7-B781-DC9F4F9EF0A6}";
inline constexpr char tspline_TSplineFunc_V1[] = "{a19f2200-60ab-489e-9c21-5f125190d7d4}";
inline constexpr char tspline_TSplineFunc_V2[] = "{84513014-C802-46eb-8A3A-F48BC0E9A495}";
inline constexpr char tspline_TSplineFuncSmooth_V1[] = "{09f7099a-1b26-47c8-ab6c-a6084fc0f770}";
inline constexpr char tspline_TSplineFuncSmooth_V2[] = "{F7FF305F-D9BD-4e11-B6A8-751AD3A39E61}";
inline constexpr char tspline_TSplineWithAESmooth_V1[] = "{a3efc803-418c-454d-a020-599bbd62d761}";
// The order of the lines carries no meaning, as nothing here counts or indexes the constants, so a
// new one can go wherever it reads best within its registry's group.
inline constexpr char DataFusionModel_V1[] = "{1584dd12-c242-4211-bd21-8f1fa22abbbb}";

// Registry of SomeErrorPredictor.
inline constexpr char NaNErrorPredictor_V1[] = "{05192403-CFEE-4618-8381-1020856F6221}";
// The prefix does not tell the registry: tspline_ occurs here and among the model functions above,
// and GP_ is spread over several groups. What counts is the heading a constant stands under, so a
// class has to register its loaders in the registry named there.
inline constexpr char tspline_ConcatenatedAE_V1[] = "{6f427427-54be-4cac-b826-9467ee3b2008}";
inline constexpr char tspline_ConcatenatedAE_V2[] = "{9a270935-a023-49f0-824f-12b572db6604}";
// The text equals that of tspline_TSplineFunc_V1. The two stand under different registries, so the
// kind of object a reader asks for settles which loader is meant. A single table for all
// registries, or a search by text alone, could not tell them apart. The V2 texts of the two
// classes differ.
inline constexpr char tspline_SplineAEFunc_V1[] = "{a19f2200-60ab-489e-9c21-5f125190d7d4}";
inline constexpr char tspline_SplineAEFunc_V2[] = "{ec75015b-2ff7-45c4-98c0-d1a8d55a199e}";

// Registry of GPCalculator.
inline constexpr char GP_GPCalculator_V1[] = "{FDC3DA19-7A48-45d4-B401-3A1FC95D88F1}";
// Three calculator classes share this registry and bring 17 texts: nine plain versions and one
// Smooth of the first, four sparse and three variational. A new text has to differ from those 17,
// whichever class it belongs to.
inline constexpr char GP_GPCalculator_V2[] = "{5588EC56-E48C-4a2f-9E8D-C4961E68F0DA}";
inline constexpr char GP_GPCalculator_V3[] = "{4AE58760-40A8-4e06-AEFB-FE8A58BB3431}";
inline constexpr char GP_GPCalculator_V4[] = "{2567308E-DDC9-40b6-97C4-491EEC764614}";
inline constexpr char GP_GPCalculator_V5[] = "{DC723B7B-035A-4e36-B76E-840F46AE609C}";
inline constexpr char GP_GPCalculator_V6[] = "{81002538-CCBE-43d7-9F5D-A98663095DC2}";
inline constexpr char GP_GPCalculator_V7[] = "{FF3C4093-A692-49F8-B285-7439FA1BE16F}";
inline constexpr char GP_GPCalculator_V8[] = "{00E47074-F624-4F8B-A999-CDFCB0F926A5}";
inline constexpr char GP_GPCalculator_V9[] = "{7F37F4F5-4508-43C2-8AA2-ADEF303F7E5B}";
// Smooth is a family with its own count, so SmoothV1 is neither another name for V1 nor the
// successor of V9.
inline constexpr char GP_GPCalculator_SmoothV1[] = "{E3D2133D-EF9F-4d90-B040-D8120C338399}";
inline constexpr char GP_SparseGPCalculator_V1[] = "{9156AAD9-F7A6-45cc-A717-64F023974919}";
inline constexpr char GP_SparseGPCalculator_V2[] = "{9DBC4649-605B-4331-99A8-087265A12F69}";
inline constexpr char GP_SparseGPCalculator_V3[] = "{D1B49E2F-D7C7-4bde-92FC-161F56ABE50C}";
inline constexpr char GP_SparseGPCalculator_V4[] = "{3ADEFE7A-0279-471E-B391-78E01D2035BE}";
// The word Variational appears twice because the first belongs to the class name and the second is
// the loader family.
inline constexpr char GP_VariationalGPCalculator_VariationalV1[] = "{4BB567EA-F671-4edb-970E-1E31710B3C61}";
inline constexpr char GP_VariationalGPCalculator_VariationalV2[] = "{A70A4577-CF41-4a4e-AC3D-5C2D5219306F}";
inline constexpr char GP_VariationalGPCalculator_VariationalV3[] = "{2F454858-B7C5-4E91-8FE0-844A891DF026}";

// Registry of CovarianceCalculator.
inline constexpr char GP_CovarianceAdditiveCalculator_V1[] = "{13FCA071-F008-4eda-B142-A7429255B4B0}";
inline constexpr char GP_CovarianceExpARDCalculator_V1[] = "{9C11367F-157B-49e0-A5D0-CBFEC2905DFD}";
inline constexpr char GP_CovarianceExpMahalCalculator_DeprecatedV1[] = "{A380C27A-FA7F-42b9-AC3D-41C53B23C8B5}";
inline constexpr char GP_CovarianceExpMahalCalculator_V1[] = "{DCABCFF1-FA8D-4daf-B1FF-1444C6E852F5}";
inline constexpr char GP_CovarianceExpPeriodCalculator_V1[] = "{9A167447-2411-47E4-9245-5B352F1EE1BA}";

// Registry of CoGPCalculator.
inline constexpr char GP_BlackboxBasedCoGPCalculator_V1[] = "{F28B40A1-DA24-4a93-A850-563988D8B03E}";
// GP_CoGPCalculator goes up to V3 while GP_CoGPFunction above has a V1 alone, so the version of
// one says nothing about the version of the other.
inline constexpr char GP_CoGPCalculator_V1[] = "{23A4A808-A6D4-46c0-BF05-1115BE087767}";
inline constexpr char GP_CoGPCalculator_V2[] = "{E894BDB2-779B-41b6-95CF-7D4FE6393DB5}";
inline constexpr char GP_CoGPCalculator_V3[] = "{9AC7F6C5-E25C-42F8-B43B-67EB7B4F8A57}";

// Registry of MFGPCalculator.
inline constexpr char GP_MFGPCalculator_V1[] = "{7CC9C032-75DF-4dc4-8841-0A26ABEE035D}";
// Each level also holds the regularization of its values of unknown noise.
inline constexpr char GP_MFGPCalculator_V2[] = "{5B1E3C7A-8D24-4F96-A0C3-6E92D7B41F58}";
// Each level also holds its trend (flag, function and covariance scale).
inline constexpr char GP_MFGPCalculator_V3[] = "{194D0771-6397-4D32-838B-20C48805C82C}";

// Registry of TensoredGPCalculator.
inline constexpr char GP_TensoredGPCalculator_V1[] = "{BFB8E34A-72A8-4b90-A09C-07EA7BE00A60}";

// Registry of TensoredGPModelParameters.
inline constexpr char GP_TensoredGPCalculator_ModelParameters_V1[] = "{85409061-2457-42e1-A674-800C05BD0B00}";

// Registry of TensorFactor.
inline constexpr char TA_CubicSplineTensorFactor_V1[] = "{36819EAB-7584-493e-A8C4-18E7E2522B7D}";
// Eight classes with 12 texts stand under this registry, so the text is what tells a reader which
// kind of factor follows in the stream. Registering a loader under another class's constant would
// make it read a payload laid out for a different class.
inline constexpr char TA_CubicSplineTensorFactor_V2[] = "{EFC7914D-4ED7-43d4-8D9B-551DA209A8A9}";
inline constexpr char TA_GPTensorFactor_V1[] = "{CF58EEBC-4C01-4976-9A59-BF7122BD7A49}";
inline constexpr char TA_GPTensorFactor_V2[] = "{DC31A60A-AA3E-4a5f-9B24-A8D80E50C593}";
inline constexpr char TA_GPTensorFactor_V3[] = "{58BC88D0-22FC-4fa0-88B9-9C5ADB7C3467}";
inline constexpr char TA_HDATensorFactor_V1[] = "{007C64C2-97F6-42bb-9346-1E787DD9A33A}";
inline constexpr char TA_HDATensorFactor_V2[] = "{B1BEE187-3B44-42d1-B7BB-244D3269EB87}";
inline constexpr char TA_LRTensorFactor_V1[] = "{431C426A-4E3E-4200-A7F2-7A58E7A6F730}";
inline constexpr char TA_MeanTensorFactor_V1[] = "{777463B4-C5D1-4c24-8666-D2981FEB35B6}";
inline constexpr char TA_PLATensorFactor1D_V1[] = "{1D72F4FC-645C-4B18-8BD4-092D4F0F8D8F}";
inline constexpr char TA_PLATensorFactorND_V1[] = "{C01B16BC-9301-433C-9A54-07AA0D6FB4A8}";
inline constexpr char TA_SGPTensorFactor_V1[] = "{AD970793-3278-4D94-9193-EA2DEF4813ED}";

// Registry of DiscreteClassSelector.
inline constexpr char TA_DiscreteClassSelector_V1[] = "{E760E285-C112-4ca1-8887-83723FE9F420}";

// Registry of CubicSplineCalculator.
inline constexpr char BSpline_CubicSplineCalculator_V1[] = "{B0358F52-D647-4ca6-8B34-28F21DBF76C4}";

// Registry of CubicSplineRegressors.
inline constexpr char BSpline_CubicSplineRegressors_V1[] = "{0F7B91A3-9FD0-46c3-AC07-F8801597BF88}";
inline constexpr char BSpline_CubicSplineRegressors_V2[] = "{FD0A4757-81A4-4c8c-8973-9971C7F7B81B}";
inline constexpr char BSpline_CubicSplineRegressors_V3[] = "{A030275E-5EAD-4c7d-BB5C-31BA6FDDDC4A}";
inline constexpr char BSpline_CubicSplineRegressors_V4[] = "{330835F2-82F4-45a8-A749-DE83C8DE4C5B}";

// Registry of Delaunay.
inline constexpr char qhull_Delaunay_V1[] = "{9E4E3D67-ACA1-4754-9251-4BE68649FB23}";
inline constexpr char qhull_Delaunay_V2[] = "{F80A2EED-5917-42C1-B8C4-D52A9112BA68}";

// Registry of BoostedRegression.
inline constexpr char GBRT_BoostedRegression_V1[] = "{2783E501-7B53-49CF-AB0E-AFA3EBA9BB0D}";

// Registry of RegressionTree.
inline constexpr char GBRT_RegressionTree_V1[] = "{425F55FE-2274-469A-A921-D2F56077442F}";
inline constexpr char GBRT_RegressionTree_V2[] = "{F5D24BBD-23C7-499E-8592-18D03203B24E}";

// Registry of RegressionOutputTransformer.
inline constexpr char GBRT_NoOutputTransformer_V1[] = "{9F06445C-EF75-4271-B4A8-87DFCDC68099}";
inline constexpr char GBRT_RegressionOutputLogInverse_V1[] = "{19D7B309-010B-4996-9315-F615AC0BE007}";
inline constexpr char GBRT_RegressionOutputLogInverse_V2[] = "{8552E0BF-7A1A-4E6E-8420-D68231C011F3}";
inline constexpr char GBRT_RegressionOutputReplicator_V1[] = "{A55EA540-5A65-4433-9B25-6E3BC62BA411}";
inline constexpr char GBRT_RegressionOutputSoftmaxMultiClass_V1[] = "{21E80BA6-3128-470E-A6E8-A3E8493E225A}";
inline constexpr char GBRT_RegressionOutputSoftmaxMultiClass_V2[] = "{D8321D93-A76D-409C-BC88-7B867E420950}";

// Registry of StdDataNormalizer.
inline constexpr char StdDataNormalizer_V1[] = "{038DE93F-EFCE-463d-AF3B-033D420C364A}";
inline constexpr char StdDataNormalizer_V2[] = "{2FE92F03-50B9-4133-AA4F-DB52B6255592}";

// Registry of MinmaxDataNormalizer.
inline constexpr char MinmaxDataNormalizer_V1[] = "{DC29E04D-AECD-4848-B674-638C39B460A3}";
// The three versions have a registry to themselves, separate from that of StdDataNormalizer, so a
// reader must know beforehand which kind of normalizer comes next.
inline constexpr char MinmaxDataNormalizer_V2[] = "{88546FA8-50B9-4f22-9AA2-7B6FA5F20FF3}";
inline constexpr char MinmaxDataNormalizer_V3[] = "{5074B030-A113-4587-902A-5B45C8AE56B9}";

// Registry of InputLimit.
inline constexpr char model_domain_BoxInputLimit_V1[] = "{4D8F700D-BE93-42EB-8144-263228045084}";
// Unlike the two normalizers, both kinds of limit share one registry, so a stored limit can be
// read without knowing its kind beforehand.
inline constexpr char model_domain_EllipsoidInputLimit_V1[] = "{BCD1A512-130D-4FC3-B077-8229C5196CD0}";

}  // namespace signatures
}  // namespace model
}  // namespace k4core
}  // namespace qv
