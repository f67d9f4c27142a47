/* Test-only stand-in for the FMI 1.0 model-exchange standard header of the same name, written
   from the published FMI 1.0 interface definition for compiling and driving the generated
   units in the tests; never installed. Every function is declared through a function type,
   so a definition whose signature differs does not compile; the names carry the prefix
   MODEL_IDENTIFIER_ (the unit defines MODEL_IDENTIFIER before including this header). */
#ifndef fmiModelFunctions_h
#define fmiModelFunctions_h

#include <stdlib.h>

#include "fmiModelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
/* The same macro, type and function names appear in the co-simulation header with different
   contents, fmiStatus and fmiCallbackFunctions among them, so one translation unit can include
   only one of the two. */
#define DllExport __attribute__((visibility("default")))
#else
#define DllExport
#endif

#define fmiPaste(a, b) a##b
#define fmiPasteB(a, b) fmiPaste(a, b)
/* Both the prefix and the name pass through fmiPasteB so that they expand before joining: with
   MODEL_IDENTIFIER defined as bar, fmiFullName(_fmiSetTime) gives bar_fmiSetTime. */
#define fmiFullName(name) fmiPasteB(MODEL_IDENTIFIER, name)

#define fmiVersion "1.0"

/* The values stop at 4 (fmiFatal). There is no pending state, because these calls finish before
   they return. */
typedef enum { fmiOK, fmiWarning, fmiDiscard, fmiError, fmiFatal } fmiStatus;

typedef void (*fmiCallbackLogger)(fmiComponent c, fmiString instanceName, fmiStatus status, fmiString category,
                                  fmiString message, ...);
typedef void* (*fmiCallbackAllocateMemory)(size_t nobj, size_t size);
typedef void (*fmiCallbackFreeMemory)(void* obj);

/* Three pointers, one fewer than in co-simulation, since there is no step to report as finished.
   The struct is passed by value, so its size and order must agree between caller and unit. */
typedef struct {
  fmiCallbackLogger logger;
  fmiCallbackAllocateMemory allocateMemory;
  fmiCallbackFreeMemory freeMemory;
} fmiCallbackFunctions;

/* Filled by the unit through the pointer given to fmiInitialize and fmiEventUpdate. fmiBoolean is
   a char here, so the five flags take bytes 0 to 4 and, on common platforms, padding puts
   nextEventTime at offset 8, for 16 bytes in all. Changing the flag type would move that field. */
typedef struct {
  /* While this is false the event iteration is unfinished, and the caller has to call
     fmiEventUpdate again before it resumes integration. */
  fmiBoolean iterationConverged;
  fmiBoolean stateValueReferencesChanged;
  /* When set, the integrator's copy of the states is stale and must be read again with
     fmiGetContinuousStates. */
  fmiBoolean stateValuesChanged;
  fmiBoolean terminateSimulation;
  /* Guards the next field: nextEventTime is meaningful only when this flag is true. */
  fmiBoolean upcomingTimeEvent;
  fmiReal nextEventTime;
} fmiEventInfo;

typedef const char* fmiGetModelTypesPlatformTYPE(void);
typedef const char* fmiGetVersionTYPE(void);
typedef fmiComponent fmiInstantiateModelTYPE(fmiString instanceName, fmiString GUID, fmiCallbackFunctions functions,
                                             fmiBoolean loggingOn);
typedef void fmiFreeModelInstanceTYPE(fmiComponent c);
/* relativeTolerance counts only when toleranceControlled is true. eventInfo is an output, because
   initialization can already schedule a first time event. */
typedef fmiStatus fmiInitializeTYPE(fmiComponent c, fmiBoolean toleranceControlled, fmiReal relativeTolerance,
                                    fmiEventInfo* eventInfo);
typedef fmiStatus fmiTerminateTYPE(fmiComponent c);
typedef fmiStatus fmiSetDebugLoggingTYPE(fmiComponent c, fmiBoolean loggingOn);
/* As with the other setters and getters by reference, entry i of value belongs to vr[i], and both
   arrays need nvr entries. */
typedef fmiStatus fmiSetRealTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiReal value[]);
typedef fmiStatus fmiSetIntegerTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiInteger value[]);
typedef fmiStatus fmiSetBooleanTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiBoolean value[]);
typedef fmiStatus fmiSetStringTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiString value[]);
typedef fmiStatus fmiGetRealTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiReal value[]);
typedef fmiStatus fmiGetIntegerTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiInteger value[]);
typedef fmiStatus fmiGetBooleanTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiBoolean value[]);
typedef fmiStatus fmiGetStringTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiString value[]);
/* fmiGetDerivatives takes neither time nor states, so the caller sets both, here and through
   fmiSetContinuousStates, before asking for derivatives at a new point. */
typedef fmiStatus fmiSetTimeTYPE(fmiComponent c, fmiReal time);
typedef fmiStatus fmiSetContinuousStatesTYPE(fmiComponent c, const fmiReal x[], size_t nx);
typedef fmiStatus fmiGetContinuousStatesTYPE(fmiComponent c, fmiReal states[], size_t nx);
typedef fmiStatus fmiGetNominalContinuousStatesTYPE(fmiComponent c, fmiReal x_nominal[], size_t nx);
/* Entry i names the variable behind state i, in the order the state and derivative arrays use. A
   state without one can be given fmiUndefinedValueReference, the largest unsigned value. */
typedef fmiStatus fmiGetStateValueReferencesTYPE(fmiComponent c, fmiValueReference vrx[], size_t nx);
/* callEventUpdate is an output: a nonzero value asks the caller to enter event handling through
   fmiEventUpdate. */
typedef fmiStatus fmiCompletedIntegratorStepTYPE(fmiComponent c, fmiBoolean* callEventUpdate);
typedef fmiStatus fmiGetDerivativesTYPE(fmiComponent c, fmiReal derivatives[], size_t nx);
/* ni is the number of indicators and is independent of nx. The caller watches the entries for sign
   changes to locate state events. */
typedef fmiStatus fmiGetEventIndicatorsTYPE(fmiComponent c, fmiReal eventIndicators[], size_t ni);
typedef fmiStatus fmiEventUpdateTYPE(fmiComponent c, fmiBoolean intermediateResults, fmiEventInfo* eventInfo);

/* The mapping has to precede the declarations below, which would otherwise declare unprefixed
   functions and clash between units linked together. */
#define fmiGetModelTypesPlatform fmiFullName(_fmiGetModelTypesPlatform)
#define fmiGetVersion fmiFullName(_fmiGetVersion)
#define fmiInstantiateModel fmiFullName(_fmiInstantiateModel)
#define fmiFreeModelInstance fmiFullName(_fmiFreeModelInstance)
#define fmiInitialize fmiFullName(_fmiInitialize)
#define fmiTerminate fmiFullName(_fmiTerminate)
#define fmiSetDebugLogging fmiFullName(_fmiSetDebugLogging)
#define fmiSetReal fmiFullName(_fmiSetReal)
#define fmiSetInteger fmiFullName(_fmiSetInteger)
#define fmiSetBoolean fmiFullName(_fmiSetBoolean)
#define fmiSetString fmiFullName(_fmiSetString)
#define fmiGetReal fmiFullName(_fmiGetReal)
#define fmiGetInteger fmiFullName(_fmiGetInteger)
#define fmiGetBoolean fmiFullName(_fmiGetBoolean)
#define fmiGetString fmiFullName(_fmiGetString)
#define fmiSetTime fmiFullName(_fmiSetTime)
#define fmiSetContinuousStates fmiFullName(_fmiSetContinuousStates)
#define fmiGetContinuousStates fmiFullName(_fmiGetContinuousStates)
#define fmiGetNominalContinuousStates fmiFullName(_fmiGetNominalContinuousStates)
#define fmiGetStateValueReferences fmiFullName(_fmiGetStateValueReferences)
#define fmiCompletedIntegratorStep fmiFullName(_fmiCompletedIntegratorStep)
#define fmiGetDerivatives fmiFullName(_fmiGetDerivatives)
#define fmiGetEventIndicators fmiFullName(_fmiGetEventIndicators)
#define fmiEventUpdate fmiFullName(_fmiEventUpdate)

/* Names such as fmiGetReal exist in both interfaces, so a model-exchange and a co-simulation unit
   with the same MODEL_IDENTIFIER would define the same symbols and could not be linked into one
   program. */
DllExport fmiGetModelTypesPlatformTYPE fmiGetModelTypesPlatform;
DllExport fmiGetVersionTYPE fmiGetVersion;
DllExport fmiInstantiateModelTYPE fmiInstantiateModel;
DllExport fmiFreeModelInstanceTYPE fmiFreeModelInstance;
DllExport fmiInitializeTYPE fmiInitialize;
DllExport fmiTerminateTYPE fmiTerminate;
DllExport fmiSetDebugLoggingTYPE fmiSetDebugLogging;
DllExport fmiSetRealTYPE fmiSetReal;
DllExport fmiSetIntegerTYPE fmiSetInteger;
DllExport fmiSetBooleanTYPE fmiSetBoolean;
DllExport fmiSetStringTYPE fmiSetString;
DllExport fmiGetRealTYPE fmiGetReal;
DllExport fmiGetIntegerTYPE fmiGetInteger;
DllExport fmiGetBooleanTYPE fmiGetBoolean;
DllExport fmiGetStringTYPE fmiGetString;
DllExport fmiSetTimeTYPE fmiSetTime;
DllExport fmiSetContinuousStatesTYPE fmiSetContinuousStates;
DllExport fmiGetContinuousStatesTYPE fmiGetContinuousStates;
DllExport fmiGetNominalContinuousStatesTYPE fmiGetNominalContinuousStates;
DllExport fmiGetStateValueReferencesTYPE fmiGetStateValueReferences;
DllExport fmiCompletedIntegratorStepTYPE fmiCompletedIntegratorStep;
DllExport fmiGetDerivativesTYPE fmiGetDerivatives;
DllExport fmiGetEventIndicatorsTYPE fmiGetEventIndicators;
DllExport fmiEventUpdateTYPE fmiEventUpdate;

#ifdef __cplusplus
}
#endif

#endif
