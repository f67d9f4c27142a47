/* The rows of the Moré-Garbow-Hillstrom table that end on the wrong side of its rule, or
   within the documented test away from f*, with the figures they ended at on the tree they were
   listed from: the design's value f in the problem's units and its ratio (its largest scaled
   gradient entry over the start's gradient scale). The table prints each listed row with what
   it ends at now. */
#ifndef ANVIL_TESTS_CAPI_OPT_MGH_ROWS_H
#define ANVIL_TESTS_CAPI_OPT_MGH_ROWS_H

/* A row: technique, instance, start (1, 10, 100 for x0, 10 x0, 100 x0), gradients (1
   analytic, 0 differenced), f and ratio. */
typedef struct ListedRow {
  const char* technique;
  const char* instance;
  int start;
  int analytic;
  double f, ratio;
} ListedRow;

/* Status 0 away from f* and the published local minima, within the documented test (a ratio
   of at most three times "QXOpt/GradientTolerance", 1e-5): the allowance is relative to the
   start's gradient scale, which from 10 x0 and 100 x0 is many times that near the minimum
   (Meyer from 10 x0 at 9.5e8, ratio 1.3e-5), and many of these designs are stationary points
   of the sums of squares that the paper does not list, at ratios of 1e-9 and below (Osborne 2
   at 1.78981, the Broyden banded function at 3.05728, the Broyden tridiagonal one at 0.87897,
   1.02865 and 1.53553, the Box 3-D function at 0.0755887, Bard at 1.77493): a first-order test
   cannot tell these from f*. */
static const ListedRow kWithinRows[] = {
    {"default", "beale", 10, 1, 0.2460416, 3.1e-09},
    {"default", "box3d", 100, 1, 0.07558874, 3.17e-10},
    {"default", "broydenband10", 100, 1, 0.002310977, 1.91e-13},
    {"default", "gulf", 100, 1, 32.835, 0},
    {"default", "kowalik", 10, 1, 0.0008401842, 3.04e-06},
    {"default", "kowalik", 100, 1, 0.002011792, 3.23e-07},
    {"default", "meyer", 10, 1, 9.514975e+08, 1.41e-05},
    {"default", "meyer", 100, 1, 1.366856e+09, 7.03e-10},
    {"default", "osborne1", 10, 1, 0.04843932, 3.12e-07},
    {"default", "osborne1", 100, 1, 1.022432, 1.53e-09},
    {"default", "osborne2", 10, 1, 1.789814, 1.24e-06},
    {"default", "osborne2", 100, 1, 1.789814, 4.58e-08},
    {"default", "penalty2_10", 100, 1, 0.0003066694, 7.07e-14},
    {"default", "watson9", 1, 1, 3.838793e-05, 1.34e-07},
    {"default", "beale", 100, 0, 0.4316436, 3.54e-15},
    {"default", "box3d", 10, 0, 0.0755677, 8.66e-10},
    {"default", "box3d", 100, 0, 0.07558874, 9.26e-10},
    {"default", "gaussian", 100, 0, 0.2811277, 1.22e-09},
    {"default", "kowalik", 10, 0, 0.0008403891, 2.97e-06},
    {"default", "kowalik", 100, 0, 0.002009621, 3.88e-07},
    {"default", "meyer", 1, 0, 112143.3, 2.65e-05},
    {"default", "meyer", 10, 0, 9.559126e+08, 1.28e-05},
    {"default", "meyer", 100, 0, 1.366856e+09, 1.78e-08},
    {"default", "osborne1", 100, 0, 1.022432, 9.35e-08},
    {"default", "osborne2", 10, 0, 1.789814, 7.21e-07},
    {"default", "osborne2", 100, 0, 1.789814, 5.99e-08},
    {"default", "penalty2_10", 100, 0, 0.0003066808, 4.2e-14},
    {"default", "watson9", 1, 0, 3.83431e-05, 1.46e-07},
    {"NCG", "beale", 100, 1, 0.4323857, 8.19e-15},
    {"NCG", "box3d", 10, 1, 8.601814e-05, 3.29e-09},
    {"NCG", "box3d", 100, 1, 8.213059e-05, 3.12e-11},
    {"NCG", "gulf", 100, 1, 32.835, 0},
    {"NCG", "kowalik", 10, 1, 0.0008192307, 3.83e-06},
    {"NCG", "kowalik", 100, 1, 0.002042834, 4.5e-07},
    {"NCG", "meyer", 1, 1, 112108.8, 2.56e-05},
    {"NCG", "meyer", 10, 1, 9.379018e+08, 1.52e-06},
    {"NCG", "meyer", 100, 1, 1.366738e+09, 7.59e-08},
    {"NCG", "osborne1", 10, 1, 0.06415339, 5.49e-06},
    {"NCG", "osborne1", 100, 1, 1.022432, 1.43e-08},
    {"NCG", "osborne2", 10, 1, 1.789814, 1.32e-07},
    {"NCG", "osborne2", 100, 1, 1.789814, 7.45e-11},
    {"NCG", "trig10", 100, 1, 4.2193e-05, 1e-07},
    {"NCG", "watson9", 1, 1, 3.145815e-05, 1.23e-07},
    {"NCG", "beale", 100, 0, 0.4310564, 3.31e-15},
    {"NCG", "box3d", 10, 0, 0.0755677, 6.09e-09},
    {"NCG", "box3d", 100, 0, 0.0001307606, 3.96e-10},
    {"NCG", "gaussian", 100, 0, 0.2811278, 1.24e-07},
    {"NCG", "kowalik", 100, 0, 0.002034714, 3.2e-07},
    {"NCG", "meyer", 10, 0, 9.559105e+08, 1.27e-05},
    {"NCG", "meyer", 100, 0, 1.36689e+09, 3.5e-07},
    {"NCG", "osborne1", 100, 0, 1.022432, 2.72e-09},
    {"NCG", "osborne2", 10, 0, 1.789814, 4.25e-06},
    {"NCG", "osborne2", 100, 0, 1.789814, 3.44e-08},
    {"NCG", "watson9", 1, 0, 4.344178e-05, 7.74e-07},
    {"Powell", "bard", 10, 1, 1.774927, 7.95e-11},
    {"Powell", "bard", 100, 1, 0.1148019, 1.81e-05},
    {"Powell", "beale", 10, 1, 0.4520225, 4.56e-08},
    {"Powell", "beale", 100, 1, 0.4520208, 7.08e-15},
    {"Powell", "biggs", 1, 1, 2.56136e-05, 1.8e-05},
    {"Powell", "box3d", 10, 1, 0.07558874, 4.72e-09},
    {"Powell", "broydenband10", 10, 1, 3.057278, 1.68e-12},
    {"Powell", "broydenband10", 100, 1, 3.057278, 3.36e-18},
    {"Powell", "broydentri10", 10, 1, 0.8789736, 6.22e-10},
    {"Powell", "broydentri10", 100, 1, 1.535535, 2.48e-12},
    {"Powell", "gulf", 100, 1, 32.835, 0},
    {"Powell", "kowalik", 100, 1, 0.0009221265, 1.91e-07},
    {"Powell", "osborne1", 10, 1, 7.863144e-05, 1.74e-09},
    {"Powell", "osborne1", 100, 1, 7.978658e-05, 1.38e-08},
    {"Powell", "osborne2", 10, 1, 1.789814, 1.18e-06},
    {"Powell", "osborne2", 100, 1, 26.29758, 1.45e-06},
    {"Powell", "penalty1_10", 100, 1, 8.410073e-05, 1.73e-15},
    {"Powell", "bard", 10, 0, 1.774927, 2.27e-08},
    {"Powell", "beale", 10, 0, 0.4526223, 2.16e-07},
    {"Powell", "beale", 100, 0, 7.193633, 2.49e-11},
    {"Powell", "box3d", 10, 0, 0.07558874, 2.86e-10},
    {"Powell", "box3d", 100, 0, 0.07558874, 1.13e-11},
    {"Powell", "brownal10", 100, 0, 2094.343, 3.28e-28},
    {"Powell", "broydenband10", 10, 0, 12.59394, 3.12e-12},
    {"Powell", "broydenband10", 100, 0, 3.057278, 1.65e-17},
    {"Powell", "broydentri10", 10, 0, 0.8789736, 2.46e-09},
    {"Powell", "broydentri10", 100, 0, 1.535535, 1.52e-12},
    {"Powell", "meyer", 1, 0, 16389.21, 1.28e-06},
    {"Powell", "osborne1", 10, 0, 7.863759e-05, 2.35e-07},
    {"Powell", "osborne2", 10, 0, 1.789814, 5.02e-07},
    {"Powell", "osborne2", 100, 0, 26.29758, 1.45e-06},
    {"NLS", "beale", 10, 1, 0.4520095, 4.68e-07},
    {"NLS", "broydenband10", 10, 1, 3.057278, 3.21e-12},
    {"NLS", "broydenband10", 100, 1, 3.057278, 1.53e-17},
    {"NLS", "broydentri10", 10, 1, 1.028652, 2.17e-09},
    {"NLS", "broydentri10", 100, 1, 1.028652, 2.07e-12},
    {"NLS", "gaussian", 100, 1, 0.5642234, 0},
    {"NLS", "gulf", 100, 1, 32.835, 0},
    {"NLS", "kowalik", 100, 1, 0.001806168, 1.52e-07},
    {"NLS", "osborne1", 10, 1, 0.0245183, 2.5e-08},
    {"NLS", "osborne1", 100, 1, 1.106033, 5.94e-09},
    {"NLS", "osborne2", 10, 1, 1.789814, 1.53e-06},
    {"NLS", "osborne2", 100, 1, 1.789814, 1.87e-07},
    {"NLS", "penalty1_10", 1, 1, 8.493009e-05, 1.46e-09},
    {"NLS", "penalty1_10", 10, 1, 8.522233e-05, 1.86e-12},
    {"NLS", "penalty1_10", 100, 1, 8.994888e-05, 1.13e-15},
    {"NLS", "penalty2_10", 10, 1, 0.0003060816, 1.75e-10},
    {"NLS", "trig10", 10, 1, 0.0008788238, 1.56e-07},
    {"NLS", "broydenband10", 10, 0, 3.057278, 4.06e-12},
    {"NLS", "broydenband10", 100, 0, 3.057278, 3.34e-17},
    {"NLS", "broydentri10", 10, 0, 1.028652, 1.09e-09},
    {"NLS", "broydentri10", 100, 0, 1.028652, 1.08e-12},
    {"NLS", "kowalik", 10, 0, 0.001794545, 1.34e-06},
    {"NLS", "kowalik", 100, 0, 0.001794543, 9.28e-08},
    {"NLS", "osborne1", 10, 0, 0.0245183, 1.31e-07},
    {"NLS", "osborne2", 10, 0, 1.789814, 2.11e-06},
    {"NLS", "trig10", 10, 0, 0.0008788227, 1.18e-07},
};

/* Status 0 beyond the documented test: Biggs EXP6 from 10 x0 differenced under "[Powell]" at
   0.0045; Kowalik-Osborne from 10 x0 under "[NLS]" analytic passes at 3.25e-5, just beyond the
   three times the allowance its second run may pass within. (Brown's badly scaled function
   from 100 x0 differenced and Biggs EXP6 from 100 x0 analytic under "[Powell]", at 1.6e-3 and
   0.013591, passed by the smooth minimum's Newton step and a kink hull straddling a smooth
   bend; both are refused now.) */
static const ListedRow kBeyondRows[] = {
    {"Powell", "biggs", 10, 0, 0.004500628, 5.64e-05},
    {"NLS", "kowalik", 10, 1, 0.00180787, 3.25e-05},
};

/* Transformed runs (W f, f + C, other units) that break the rule: the name of the variant or
   of the transformation, the run's status, f and ratio. */
typedef struct SameListedRow {
  const char *technique, *instance;
  int start;
  const char* variant;
  int analytic, status;
  double f, ratio;
} SameListedRow;
static const SameListedRow kSameListedRows[] = {
    /* The default's descent is taken for stalled at f* ("The descent made no progress: ...;
       the nearby search ended at its iteration limit ...", status 1) times 1e4 where the row
       converges, or the row is where the transformed run converges. */
    {"default", "penalty1_4", 1, "x1e4", 1, 1, 2.267403e-05, 3.23e-09},
    {"default", "penalty1_4", 10, "x1e4", 1, 1, 2.350971e-05, 1.1e-10},
    {"default", "penalty1_4", 100, "x1e4", 1, 1, 2.419216e-05, 7e-13},
    {"default", "penalty2_10", 1, "x1e4", 1, 1, 0.000293702, 5.52e-07},
    {"default", "penalty2_4", 1, "x1e4", 1, 1, 9.454476e-06, 7.96e-06},
    {"default", "penalty2_4", 10, "x1e4", 1, 1, 9.698933e-06, 6.49e-10},
    {"default", "penalty2_4", 100, "x1e4", 1, 1, 9.567612e-06, 1.26e-12},
    {"default", "powellsing", 10, "x1e4", 1, 1, 6.12816e-09, 1.42e-10},
    {"default", "powellsing", 100, "+1e6", 1, 0, 5.455338e-06, 2.86e-12},
    {"default", "trig10", 100, "+1e6", 1, 0, 3.179011e-05, 1.31e-06},
    {"default", "trig10", 100, "units1e-6", 1, 0, 1.398271e-13, 6.64e-10},
    {"default", "penalty1_4", 1, "x1e4", 0, 1, 2.250799e-05, 4.93e-08},
    {"default", "penalty1_4", 10, "x1e4", 0, 1, 2.255075e-05, 1.52e-10},
    {"default", "penalty1_4", 100, "x1e4", 0, 1, 2.25571e-05, 2.54e-13},
    {"default", "penalty2_10", 1, "x1e4", 0, 1, 0.0002937494, 6.37e-07},
    {"default", "penalty2_4", 1, "x1e4", 0, 1, 9.446862e-06, 5.08e-06},
    {"default", "powellsing", 100, "x1e4", 0, 0, 8.605719e-10, 1.28e-13},
    /* The evaluation limits: "[NCG]" 400000, "[Powell]" and "[NLS]" 20000, spent near f* times
       1e4 where the row converged. */
    {"NCG", "biggs", 10, "x1e4", 0, 1, 1.402805e-06, 3.26e-06},
    {"Powell", "penalty2_10", 1, "x1e4", 1, 1, 0.0002936689, 3.56e-09},
    {"Powell", "penalty2_10", 100, "x1e4", 1, 1, 0.00029368, 4.58e-15},
    {"Powell", "penalty2_10", 1, "x1e4", 0, 1, 0.0002936998, 2.75e-08},
    {"Powell", "penalty2_10", 10, "x1e4", 0, 1, 0.0002936815, 4.19e-12},
    {"Powell", "penalty2_10", 100, "x1e4", 0, 1, 0.0002936842, 2.37e-14},
    {"NLS", "penalty2_10", 1, "x1e4", 1, 1, 0.0002939274, 1.62e-08},
    {"NLS", "penalty2_10", 100, "x1e4", 1, 1, 0.000293862, 4.82e-14},
    {"NLS", "brownal10", 100, "x1e4", 0, 1, 1.000009, 1.53e-37},
    {"NLS", "penalty1_10", 100, "x1e4", 0, 1, 7.087937e-05, 3.16e-16},
    {"NLS", "penalty2_10", 1, "x1e4", 0, 1, 0.0002936687, 2.13e-08},
    {"NLS", "penalty2_10", 10, "x1e4", 0, 1, 0.0002945984, 4.43e-11},
    {"NLS", "penalty2_10", 100, "x1e4", 0, 1, 0.0002937563, 1.25e-13},
    /* The solver stops without converging ("The optimizer stopped without converging") at f*,
       or the row's claim could not be checked there (at f = 3.3e-13 the rounding of the
       differences hides the gradient). */
    {"default", "die10", 1, "x1e4", 0, 1, 1.584679e-12, 3.99e-06},
    {"NLS", "box3d", 10, "x1e4", 1, 1, 4.977299e-18, 6.43e-12},
    {"NLS", "box3d", 100, "x1e4", 1, 1, 2.716029e-17, 1.49e-12},
    {"NLS", "box3d", 10, "x1e4", 0, 1, 4.033585e-15, 1.82e-10},
    {"NLS", "box3d", 100, "units1e-6", 0, 0, 3.218237e-10, 3.48e-09},
    /* Status 0 beyond the test under a transformation where the row ends at f* or with status
       1: Brown's badly scaled function times 1e4, plus 1e6 and in units of 1e-6 (ratios 1.5e-3
       to 0.052, f from 1.7e-5 to 4.86), Bard and Biggs EXP6 times 1e4 under "[Powell]" (Meyer
       from 10 x0 in units of 1e-6 at 738481, ratio 46.5, passed by a kink hull straddling a
       smooth bend after a second run, is refused now), the variably dimensioned
       function in units of 1e-6 (f 0.476 and 4.05), Brown almost-linear and the trigonometric
       function plus 1e6 (ratios 3.5e-5 to 7.8e-5). */
    {"default", "brownbs", 10, "x1e4", 0, 0, 0.1626972, 0.0404},
    {"NCG", "brownbs", 1, "units1e-6", 1, 0, 0.002660359, 0.0516},
    {"NCG", "brownbs", 10, "x1e4", 1, 0, 0.03699064, 0.0193},
    {"NCG", "brownbs", 10, "+1e6", 1, 0, 0.016679, 0.0129},
    {"NCG", "brownbs", 100, "units1e-6", 1, 0, 4.864071, 0.0221},
    {"NCG", "brownal10", 1, "+1e6", 0, 0, 3.023166e-05, 4.56e-05},
    {"NCG", "vardim10", 1, "units1e-6", 0, 0, 0.4759263, 3.49e-05},
    {"Powell", "bard", 100, "x1e4", 1, 0, 0.1147987, 0.00151},
    {"Powell", "biggs", 10, "x1e4", 1, 0, 0.004474421, 7.83e-05},
    {"Powell", "brownbs", 10, "x1e4", 0, 0, 1.740413e-05, 0.00418},
    {"NLS", "vardim10", 1, "units1e-6", 1, 0, 4.053327, 4.87e-05},
    {"NLS", "brownbs", 1, "+1e6", 0, 0, 0.0001364583, 0.0114},
    {"NLS", "brownbs", 10, "+1e6", 0, 0, 7.172371e-05, 0.00212},
    {"NLS", "brownbs", 100, "+1e6", 0, 0, 0.0001319593, 0.00146},
    {"NLS", "trig10", 10, "+1e6", 0, 0, 0.00105586, 4.5e-05},
    {"NLS", "trig10", 100, "+1e6", 0, 0, 0.0001105592, 4.53e-05},
};

#endif
