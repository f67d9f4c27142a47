/* Test-only stand-in for the FMI 1.0 co-simulation standard header of the same name, written
   from the published FMI 1.0 interface definition for compiling and driving the generated
   units in the tests; never installed. Every function is declared through a function type,
   so a definition whose signature differs does not compile; the names carry the prefix
   MODEL_IDENTIFIER_ (the unit defines MODEL_IDENTIFIER before including this header). */
#ifndef fmiFunctions_h
#define fmiFunctions_h

#include <stdlib.h>

#include "fmiPlatformTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
/* With GCC-compatible compilers this keeps the entry points visible to dlsym even when a unit is
   built with -fvisibility=hidden. The attribute sits on the declarations below, and a later
   definition in the unit inherits it, so definitions need not repeat it. */
#define DllExport __attribute__((visibility("default")))
#else
#define DllExport
#endif

/* The ## operator joins its operands as written, without expanding them first. Used directly on
   MODEL_IDENTIFIER it would yield a name that starts with the literal text MODEL_IDENTIFIER. */
#define fmiPaste(a, b) a##b
/* This extra level makes the preprocessor expand a and b before fmiPaste joins them; without it
   the model's own prefix would not reach the symbol names. */
#define fmiPasteB(a, b) fmiPaste(a, b)
/* The argument carries its own leading underscore, which becomes the separator: with
   MODEL_IDENTIFIER defined as foo, fmiFullName(_fmiDoStep) gives foo_fmiDoStep. */
#define fmiFullName(name) fmiPasteB(MODEL_IDENTIFIER, name)

#define fmiVersion "1.0"

/* The values run from 0 (fmiOK) to 5 (fmiPending). Caller and unit are compiled separately and
   exchange them as plain integers, so the order must not change. */
typedef enum { fmiOK, fmiWarning, fmiDiscard, fmiError, fmiFatal, fmiPending } fmiStatus;

/* Arguments after message get the default promotions (a float arrives as a double), and the
   compiler does not check them against the format text. */
typedef void (*fmiCallbackLogger)(fmiComponent c, fmiString instanceName, fmiStatus status, fmiString category,
                                  fmiString message, ...);
/* The count and element size match the signature of calloc, as the next type matches free, so a
   test can pass those two directly. Memory taken from one must go back through the other. */
typedef void* (*fmiCallbackAllocateMemory)(size_t nobj, size_t size);
typedef void (*fmiCallbackFreeMemory)(void* obj);

/* Reports the end of a step for which fmiDoStep had returned fmiPending. */
typedef void (*fmiStepFinished)(fmiComponent c, fmiStatus status);

/* Handed over by value at instantiation, so the unit receives its own copy of the four pointers.
   Field order and count are binary layout: dropping stepFinished would shift the arguments the
   caller and unit exchange. */
typedef struct {
  fmiCallbackLogger logger;
  fmiCallbackAllocateMemory allocateMemory;
  fmiCallbackFreeMemory freeMemory;
  fmiStepFinished stepFinished;
} fmiCallbackFunctions;

typedef enum { fmiDoStepStatus, fmiPendingStatus, fmiLastSuccessfulTime } fmiStatusKind;

/* This and the typedefs that follow name function types, not pointers to functions. A typedef of
   this kind can declare a function but cannot head its body, so a unit must spell out the
   signature, and the compiler then compares the two. */
typedef const char* fmiGetTypesPlatformTYPE(void);
typedef const char* fmiGetVersionTYPE(void);
typedef fmiComponent fmiInstantiateSlaveTYPE(fmiString instanceName, fmiString fmuGUID, fmiString fmuLocation,
                                             fmiString mimeType, fmiReal timeout, fmiBoolean visible,
                                             fmiBoolean interactive, fmiCallbackFunctions functions,
                                             fmiBoolean loggingOn);
typedef void fmiFreeSlaveInstanceTYPE(fmiComponent c);
/* tStop carries a meaning only when StopTimeDefined is true. */
typedef fmiStatus fmiInitializeSlaveTYPE(fmiComponent c, fmiReal tStart, fmiBoolean StopTimeDefined, fmiReal tStop);
typedef fmiStatus fmiTerminateSlaveTYPE(fmiComponent c);
typedef fmiStatus fmiResetSlaveTYPE(fmiComponent c);
/* The step runs from currentCommunicationPoint over communicationStepSize: 1.0 and 0.1 ask for the
   solution at 1.1. */
typedef fmiStatus fmiDoStepTYPE(fmiComponent c, fmiReal currentCommunicationPoint, fmiReal communicationStepSize,
                                fmiBoolean newStep);
typedef fmiStatus fmiCancelStepTYPE(fmiComponent c);
typedef fmiStatus fmiSetDebugLoggingTYPE(fmiComponent c, fmiBoolean loggingOn);
/* vr and value run in parallel, with value[i] belonging to vr[i] for i below nvr. Array parameters
   are plain pointers, so the compiler does not check either length. */
typedef fmiStatus fmiSetRealTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiReal value[]);
typedef fmiStatus fmiSetIntegerTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiInteger value[]);
typedef fmiStatus fmiSetBooleanTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiBoolean value[]);
typedef fmiStatus fmiSetStringTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiString value[]);
typedef fmiStatus fmiGetRealTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiReal value[]);
typedef fmiStatus fmiGetIntegerTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiInteger value[]);
typedef fmiStatus fmiGetBooleanTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiBoolean value[]);
/* The getter stores pointers in value, not characters, so the caller gets no copy of the text. */
typedef fmiStatus fmiGetStringTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiString value[]);
typedef fmiStatus fmiSetRealInputDerivativesTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr,
                                                 const fmiInteger order[], const fmiReal value[]);
typedef fmiStatus fmiGetRealOutputDerivativesTYPE(fmiComponent c, const fmiValueReference vr[], size_t nvr,
                                                  const fmiInteger order[], fmiReal value[]);
/* The const on s is a top-level qualifier and not part of the function type, so a definition that
   omits it still matches. */
typedef fmiStatus fmiGetStatusTYPE(fmiComponent c, const fmiStatusKind s, fmiStatus* value);
typedef fmiStatus fmiGetRealStatusTYPE(fmiComponent c, const fmiStatusKind s, fmiReal* value);
typedef fmiStatus fmiGetIntegerStatusTYPE(fmiComponent c, const fmiStatusKind s, fmiInteger* value);
typedef fmiStatus fmiGetBooleanStatusTYPE(fmiComponent c, const fmiStatusKind s, fmiBoolean* value);
typedef fmiStatus fmiGetStringStatusTYPE(fmiComponent c, const fmiStatusKind s, fmiString* value);

/* These macros rewrite each later use of the short names, in the declarations below and in the
   unit's own definitions, so they must stand before both. The TYPE names are separate tokens and
   are left alone. */
#define fmiGetTypesPlatform fmiFullName(_fmiGetTypesPlatform)
#define fmiGetVersion fmiFullName(_fmiGetVersion)
#define fmiInstantiateSlave fmiFullName(_fmiInstantiateSlave)
#define fmiFreeSlaveInstance fmiFullName(_fmiFreeSlaveInstance)
#define fmiInitializeSlave fmiFullName(_fmiInitializeSlave)
#define fmiTerminateSlave fmiFullName(_fmiTerminateSlave)
#define fmiResetSlave fmiFullName(_fmiResetSlave)
#define fmiDoStep fmiFullName(_fmiDoStep)
#define fmiCancelStep fmiFullName(_fmiCancelStep)
#define fmiSetDebugLogging fmiFullName(_fmiSetDebugLogging)
#define fmiSetReal fmiFullName(_fmiSetReal)
#define fmiSetInteger fmiFullName(_fmiSetInteger)
#define fmiSetBoolean fmiFullName(_fmiSetBoolean)
#define fmiSetString fmiFullName(_fmiSetString)
#define fmiGetReal fmiFullName(_fmiGetReal)
#define fmiGetInteger fmiFullName(_fmiGetInteger)
#define fmiGetBoolean fmiFullName(_fmiGetBoolean)
#define fmiGetString fmiFullName(_fmiGetString)
#define fmiSetRealInputDerivatives fmiFullName(_fmiSetRealInputDerivatives)
#define fmiGetRealOutputDerivatives fmiFullName(_fmiGetRealOutputDerivatives)
#define fmiGetStatus fmiFullName(_fmiGetStatus)
#define fmiGetRealStatus fmiFullName(_fmiGetRealStatus)
#define fmiGetIntegerStatus fmiFullName(_fmiGetIntegerStatus)
#define fmiGetBooleanStatus fmiFullName(_fmiGetBooleanStatus)
#define fmiGetStringStatus fmiFullName(_fmiGetStringStatus)

/* The prefix is resolved here, when the declarations are expanded. Defining MODEL_IDENTIFIER only
   after the include would leave these functions declared under the unexpanded name. */
DllExport fmiGetTypesPlatformTYPE fmiGetTypesPlatform;
DllExport fmiGetVersionTYPE fmiGetVersion;
DllExport fmiInstantiateSlaveTYPE fmiInstantiateSlave;
DllExport fmiFreeSlaveInstanceTYPE fmiFreeSlaveInstance;
DllExport fmiInitializeSlaveTYPE fmiInitializeSlave;
DllExport fmiTerminateSlaveTYPE fmiTerminateSlave;
DllExport fmiResetSlaveTYPE fmiResetSlave;
DllExport fmiDoStepTYPE fmiDoStep;
DllExport fmiCancelStepTYPE fmiCancelStep;
DllExport fmiSetDebugLoggingTYPE fmiSetDebugLogging;
DllExport fmiSetRealTYPE fmiSetReal;
DllExport fmiSetIntegerTYPE fmiSetInteger;
DllExport fmiSetBooleanTYPE fmiSetBoolean;
DllExport fmiSetStringTYPE fmiSetString;
DllExport fmiGetRealTYPE fmiGetReal;
DllExport fmiGetIntegerTYPE fmiGetInteger;
DllExport fmiGetBooleanTYPE fmiGetBoolean;
DllExport fmiGetStringTYPE fmiGetString;
DllExport fmiSetRealInputDerivativesTYPE fmiSetRealInputDerivatives;
DllExport fmiGetRealOutputDerivativesTYPE fmiGetRealOutputDerivatives;
DllExport fmiGetStatusTYPE fmiGetStatus;
DllExport fmiGetRealStatusTYPE fmiGetRealStatus;
DllExport fmiGetIntegerStatusTYPE fmiGetIntegerStatus;
DllExport fmiGetBooleanStatusTYPE fmiGetBooleanStatus;
DllExport fmiGetStringStatusTYPE fmiGetStringStatus;

#ifdef __cplusplus
}
#endif

#endif
