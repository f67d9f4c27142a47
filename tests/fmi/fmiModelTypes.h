/* Test-only stand-in for the FMI 1.0 model-exchange standard header of the same name,
   written from the published FMI 1.0 interface definition for compiling and driving the
   generated units in the tests; never installed. */
#ifndef fmiModelTypes_h
#define fmiModelTypes_h

#define fmiModelTypesPlatform "standard32"

typedef void* fmiComponent;
typedef unsigned int fmiValueReference;
typedef double fmiReal;
typedef int fmiInteger;
typedef char fmiBoolean;
typedef const char* fmiString;

#define fmiTrue 1
#define fmiFalse 0
#define fmiUndefinedValueReference (fmiValueReference)(-1)

#endif
