/* Test-only stand-in for the FMI 3.0 standard header of the same name, written from the
   published FMI 3.0 interface definition for compiling and driving the generated units in
   the tests; never installed. */
#ifndef fmi3FunctionTypes_h
#define fmi3FunctionTypes_h

#include "fmi3PlatformTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Severity rises with the value, from 0 for fmi3OK to 4 for fmi3Fatal. There is no pending value
   as in fmi2Status, so an ordered comparison works across the whole range. */
typedef enum { fmi3OK, fmi3Warning, fmi3Discard, fmi3Error, fmi3Fatal } fmi3Status;

/* No function type below takes this enum: each kind has its own instantiate function, with only
   the callbacks that kind needs. */
typedef enum { fmi3ModelExchange, fmi3CoSimulation, fmi3ScheduledExecution } fmi3Type;

/* Element type of the kinds array filled by fmi3GetVariableDependenciesTYPE, which says how an
   unknown depends on each listed variable. */
typedef enum { fmi3Independent, fmi3Constant, fmi3Fixed, fmi3Tunable, fmi3Discrete, fmi3Dependent } fmi3DependencyKind;

/* Tells the caller of the interval getters how to read the returned interval: no value is known
   yet, the earlier one still holds, or there is a new one. */
typedef enum { fmi3IntervalNotYetKnown, fmi3IntervalUnchanged, fmi3IntervalChanged } fmi3IntervalQualifier;

/* Unlike fmi2CallbackLogger this is not variadic. The message arrives as finished text, so a
   percent sign in it has no special meaning and it must not be used as a format string. */
typedef void (*fmi3LogMessageCallback)(fmi3InstanceEnvironment instanceEnvironment, fmi3Status status,
                                       fmi3String category, fmi3String message);
typedef void (*fmi3ClockUpdateCallback)(fmi3InstanceEnvironment instanceEnvironment);
/* The Booleans passed by value inform the callback; the last two parameters are pointers through
   which it answers. The early return time matters only if an early return is requested. */
typedef void (*fmi3IntermediateUpdateCallback)(fmi3InstanceEnvironment instanceEnvironment,
                                               fmi3Float64 intermediateUpdateTime,
                                               fmi3Boolean intermediateVariableSetRequested,
                                               fmi3Boolean intermediateVariableGetAllowed,
                                               fmi3Boolean intermediateStepFinished, fmi3Boolean canReturnEarly,
                                               fmi3Boolean* earlyReturnRequested, fmi3Float64* earlyReturnTime);
/* Lock and unlock take no argument, not even the instance environment, so an implementation cannot
   tell from the call which instance it comes from. Each lock needs a matching unlock. */
typedef void (*fmi3LockPreemptionCallback)(void);
typedef void (*fmi3UnlockPreemptionCallback)(void);

/* Inquire version numbers and set debug logging */
typedef const char* fmi3GetVersionTYPE(void);
typedef fmi3Status fmi3SetDebugLoggingTYPE(fmi3Instance, fmi3Boolean, size_t, const fmi3String[]);

/* Creation and destruction of instances */
typedef fmi3Instance fmi3InstantiateModelExchangeTYPE(fmi3String, fmi3String, fmi3String, fmi3Boolean, fmi3Boolean,
                                                      fmi3InstanceEnvironment, fmi3LogMessageCallback);
/* Four Booleans stand side by side: visible, logging on, event mode used and early return allowed.
   The compiler accepts them in any order, so check the positions at each call. The reference array
   and its count name the variables wanted during intermediate updates. */
typedef fmi3Instance fmi3InstantiateCoSimulationTYPE(fmi3String, fmi3String, fmi3String, fmi3Boolean, fmi3Boolean,
                                                     fmi3Boolean, fmi3Boolean, const fmi3ValueReference[], size_t,
                                                     fmi3InstanceEnvironment, fmi3LogMessageCallback,
                                                     fmi3IntermediateUpdateCallback);
/* The clock update and the two preemption callbacks appear only in this instantiate function. */
typedef fmi3Instance fmi3InstantiateScheduledExecutionTYPE(fmi3String, fmi3String, fmi3String, fmi3Boolean, fmi3Boolean,
                                                           fmi3InstanceEnvironment, fmi3LogMessageCallback,
                                                           fmi3ClockUpdateCallback, fmi3LockPreemptionCallback,
                                                           fmi3UnlockPreemptionCallback);
typedef void fmi3FreeInstanceTYPE(fmi3Instance);

/* Enter and exit initialization mode, enter event mode, terminate and reset */
typedef fmi3Status fmi3EnterInitializationModeTYPE(fmi3Instance, fmi3Boolean, fmi3Float64, fmi3Float64, fmi3Boolean,
                                                   fmi3Float64);
typedef fmi3Status fmi3ExitInitializationModeTYPE(fmi3Instance);
typedef fmi3Status fmi3EnterEventModeTYPE(fmi3Instance);
typedef fmi3Status fmi3TerminateTYPE(fmi3Instance);
typedef fmi3Status fmi3ResetTYPE(fmi3Instance);

/* Getting and setting variable values */
#define FMI3_ACCESSORS(T)                                                                                   \
  typedef fmi3Status fmi3Get##T##TYPE(fmi3Instance, const fmi3ValueReference[], size_t, fmi3##T[], size_t); \
  typedef fmi3Status fmi3Set##T##TYPE(fmi3Instance, const fmi3ValueReference[], size_t, const fmi3##T[], size_t);
/* Each line yields two typedefs; this one gives fmi3GetFloat32TYPE and fmi3SetFloat32TYPE over
   fmi3Float32 arrays. T always stands next to ##, so it is pasted as written, and the macro
   supplies the final semicolon. The first count is for references, the second for values, and they
   differ for array variables: one scalar and one array of 3 elements make 2 references but 4
   values. */
FMI3_ACCESSORS(Float32)
FMI3_ACCESSORS(Float64)
FMI3_ACCESSORS(Int8)
FMI3_ACCESSORS(UInt8)
FMI3_ACCESSORS(Int16)
FMI3_ACCESSORS(UInt16)
FMI3_ACCESSORS(Int32)
FMI3_ACCESSORS(UInt32)
FMI3_ACCESSORS(Int64)
FMI3_ACCESSORS(UInt64)
FMI3_ACCESSORS(Boolean)
FMI3_ACCESSORS(String)
#undef FMI3_ACCESSORS
typedef fmi3Status fmi3GetBinaryTYPE(fmi3Instance, const fmi3ValueReference[], size_t, size_t[], fmi3Binary[], size_t);
/* Binary values carry no terminator, so a separate array gives the size in bytes of each value.
   The getter has the same array as an output. */
typedef fmi3Status fmi3SetBinaryTYPE(fmi3Instance, const fmi3ValueReference[], size_t, const size_t[],
                                     const fmi3Binary[], size_t);
/* Clocks have a single count, since there is one clock value per reference. */
typedef fmi3Status fmi3GetClockTYPE(fmi3Instance, const fmi3ValueReference[], size_t, fmi3Clock[]);
typedef fmi3Status fmi3SetClockTYPE(fmi3Instance, const fmi3ValueReference[], size_t, const fmi3Clock[]);

/* Getting variable dependency information */
typedef fmi3Status fmi3GetNumberOfVariableDependenciesTYPE(fmi3Instance, fmi3ValueReference, size_t*);
/* The caller allocates the four arrays with the length reported by
   fmi3GetNumberOfVariableDependenciesTYPE and passes that length last. Entry i of all four
   describes one dependency: element of the dependent, independent variable, its element, and the
   kind. */
typedef fmi3Status fmi3GetVariableDependenciesTYPE(fmi3Instance, fmi3ValueReference, size_t[], fmi3ValueReference[],
                                                   size_t[], fmi3DependencyKind[], size_t);

/* Getting and setting the internal FMU state */
typedef fmi3Status fmi3GetFMUStateTYPE(fmi3Instance, fmi3FMUState*);
typedef fmi3Status fmi3SetFMUStateTYPE(fmi3Instance, fmi3FMUState);
/* Takes a pointer to the state handle, where fmi3SetFMUStateTYPE takes the handle itself, so that
   freeing can also clear the caller's variable. */
typedef fmi3Status fmi3FreeFMUStateTYPE(fmi3Instance, fmi3FMUState*);
typedef fmi3Status fmi3SerializedFMUStateSizeTYPE(fmi3Instance, fmi3FMUState, size_t*);
/* The size has to be asked for first, as the caller provides the buffer. */
typedef fmi3Status fmi3SerializeFMUStateTYPE(fmi3Instance, fmi3FMUState, fmi3Byte[], size_t);
typedef fmi3Status fmi3DeserializeFMUStateTYPE(fmi3Instance, const fmi3Byte[], size_t, fmi3FMUState*);

/* Getting partial derivatives */
typedef fmi3Status fmi3GetDirectionalDerivativeTYPE(fmi3Instance, const fmi3ValueReference[], size_t,
                                                    const fmi3ValueReference[], size_t, const fmi3Float64[], size_t,
                                                    fmi3Float64[], size_t);
/* Same parameter list as the directional derivative, so the compiler cannot catch a mix-up of the
   two. The roles of the arrays swap: with 2 scalar unknowns and 3 scalar knowns, the directional
   form takes 3 seeds and returns 2 sensitivities, while this one takes 2 seeds and returns 3. */
typedef fmi3Status fmi3GetAdjointDerivativeTYPE(fmi3Instance, const fmi3ValueReference[], size_t,
                                                const fmi3ValueReference[], size_t, const fmi3Float64[], size_t,
                                                fmi3Float64[], size_t);

/* Entering and exiting the configuration or reconfiguration mode */
typedef fmi3Status fmi3EnterConfigurationModeTYPE(fmi3Instance);
typedef fmi3Status fmi3ExitConfigurationModeTYPE(fmi3Instance);

/* Clock related functions */
typedef fmi3Status fmi3GetIntervalDecimalTYPE(fmi3Instance, const fmi3ValueReference[], size_t, fmi3Float64[],
                                              fmi3IntervalQualifier[]);
/* The interval is given exactly as a counter array and a resolution array, in that order; counter
   1 with resolution 1000 means 0.001 seconds. */
typedef fmi3Status fmi3GetIntervalFractionTYPE(fmi3Instance, const fmi3ValueReference[], size_t, fmi3UInt64[],
                                               fmi3UInt64[], fmi3IntervalQualifier[]);
typedef fmi3Status fmi3GetShiftDecimalTYPE(fmi3Instance, const fmi3ValueReference[], size_t, fmi3Float64[]);
typedef fmi3Status fmi3GetShiftFractionTYPE(fmi3Instance, const fmi3ValueReference[], size_t, fmi3UInt64[],
                                            fmi3UInt64[]);
typedef fmi3Status fmi3SetIntervalDecimalTYPE(fmi3Instance, const fmi3ValueReference[], size_t, const fmi3Float64[]);
/* Both arrays are inputs here, and there is no qualifier because the caller states the interval
   outright. */
typedef fmi3Status fmi3SetIntervalFractionTYPE(fmi3Instance, const fmi3ValueReference[], size_t, const fmi3UInt64[],
                                               const fmi3UInt64[]);
typedef fmi3Status fmi3SetShiftDecimalTYPE(fmi3Instance, const fmi3ValueReference[], size_t, const fmi3Float64[]);
typedef fmi3Status fmi3SetShiftFractionTYPE(fmi3Instance, const fmi3ValueReference[], size_t, const fmi3UInt64[],
                                            const fmi3UInt64[]);
typedef fmi3Status fmi3EvaluateDiscreteStatesTYPE(fmi3Instance);
/* The outputs carry the same information as fmi2EventInfo, in the same order, but as separate
   pointers: five flags, then the next event time, which counts only if the fifth flag is true. */
typedef fmi3Status fmi3UpdateDiscreteStatesTYPE(fmi3Instance, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*,
                                                fmi3Boolean*, fmi3Float64*);

/* Model exchange */
typedef fmi3Status fmi3EnterContinuousTimeModeTYPE(fmi3Instance);
typedef fmi3Status fmi3CompletedIntegratorStepTYPE(fmi3Instance, fmi3Boolean, fmi3Boolean*, fmi3Boolean*);
typedef fmi3Status fmi3SetTimeTYPE(fmi3Instance, fmi3Float64);
typedef fmi3Status fmi3SetContinuousStatesTYPE(fmi3Instance, const fmi3Float64[], size_t);
typedef fmi3Status fmi3GetContinuousStateDerivativesTYPE(fmi3Instance, fmi3Float64[], size_t);
typedef fmi3Status fmi3GetEventIndicatorsTYPE(fmi3Instance, fmi3Float64[], size_t);
typedef fmi3Status fmi3GetContinuousStatesTYPE(fmi3Instance, fmi3Float64[], size_t);
typedef fmi3Status fmi3GetNominalsOfContinuousStatesTYPE(fmi3Instance, fmi3Float64[], size_t);
/* Gives the array length for fmi3GetEventIndicatorsTYPE. Ask again after a reconfiguration, as a
   changed structural parameter can alter it. */
typedef fmi3Status fmi3GetNumberOfEventIndicatorsTYPE(fmi3Instance, size_t*);
typedef fmi3Status fmi3GetNumberOfContinuousStatesTYPE(fmi3Instance, size_t*);

/* Co-simulation */
typedef fmi3Status fmi3EnterStepModeTYPE(fmi3Instance);
/* The integer array holds the derivative order wanted for each reference. The final count is for
   values and exceeds the reference count when an output is an array. */
typedef fmi3Status fmi3GetOutputDerivativesTYPE(fmi3Instance, const fmi3ValueReference[], size_t, const fmi3Int32[],
                                                fmi3Float64[], size_t);
/* After the current time, the step size and one input flag come three output flags in a row: event
   handling needed, terminate, and early return. The last pointer receives the time actually
   reached, which can be short of the requested end after an early return. */
typedef fmi3Status fmi3DoStepTYPE(fmi3Instance, fmi3Float64, fmi3Float64, fmi3Boolean, fmi3Boolean*, fmi3Boolean*,
                                  fmi3Boolean*, fmi3Float64*);

/* Scheduled execution */
typedef fmi3Status fmi3ActivateModelPartitionTYPE(fmi3Instance, fmi3ValueReference, fmi3Float64);

#ifdef __cplusplus
}
#endif

#endif
