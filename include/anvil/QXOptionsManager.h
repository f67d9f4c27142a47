/* Options managers: the option values of a tool, set and read by full option name
   ("<tool prefix><name>", for example "QXApprox/Accelerator"; names beginning with "/"
   are absolute names of hidden options). Names compare ignoring ASCII case. Numbers in
   value texts are read and written in the C locale's form (a decimal point, no digit
   grouping: "0.5", "1e-1") whatever locale the host process sets.
   Every function but QXOptionsManagerNew returns 1 on success and 0 on failure; a
   failure records a code and a text, read with QXOptionsManagerGetLastErrorStatus and
   QXOptionsManagerGetLastError (1 name failures, 2 value failures, 3 missing or invalid
   arguments). A successful call leaves the last error as it was.
   Texts come out through a buffer and a size: *size receives the size needed (length
   plus one) in every case, and the text is copied only when buffer is not null and *size
   was at least that size; the call succeeds either way.
   A manager may be used from several threads at once, also while its tool runs; JSON
   texts nested deeper than 256 arrays and objects are refused as invalid. */
#ifndef ANVIL_QXOPTIONSMANAGER_H
#define ANVIL_QXOPTIONSMANAGER_H

#include <stdint.h>

#include "anvil/QXCore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An options manager: one made by QXOptionsManagerNew, or a tool's own. */
typedef struct QXOptionsManagerImpl QXOptionsManagerImpl;

/* A new manager for the options under the prefix, with no descriptions; null on failure. */
QX_API QXOptionsManagerImpl* QXOptionsManagerNew(const char* prefix);
/* Destroys a manager made by QXOptionsManagerNew (never a tool's own); 0 for null. */
QX_API short QXOptionsManagerFree(QXOptionsManagerImpl* manager);
/* Copies out the text of the last recorded error (empty when none was recorded). */
QX_API short QXOptionsManagerGetLastError(QXOptionsManagerImpl* manager, char* buffer, size_t* size);
/* Stores the code of the last recorded error (0 when none was recorded). */
QX_API short QXOptionsManagerGetLastErrorStatus(QXOptionsManagerImpl* manager, int32_t* code);
/* Copies out the text of the value set under the name, or of the option's effective value. */
QX_API short QXOptionsManagerGetOption(QXOptionsManagerImpl* manager, const char* name, char* buffer, size_t* size);
/* Copies out the option's effective value after validating it against every value set. */
QX_API short QXOptionsManagerGetValidatedOption(QXOptionsManagerImpl* manager, const char* name, char* buffer,
                                                size_t* size);
/* Copies out the option's description as JSON: name, type, default and the tool's texts. */
QX_API short QXOptionsManagerGetOptionInfo(QXOptionsManagerImpl* manager, const char* name, char* buffer, size_t* size);
/* Copies out the listed option names, each followed by a zero byte; *count (when given) receives their number. */
QX_API short QXOptionsManagerGetOptionsNames(QXOptionsManagerImpl* manager, size_t* count, char* buffer, size_t* size);
/* Copies out the values set as one JSON object of texts. */
QX_API short QXOptionsManagerGetOptionsValues(QXOptionsManagerImpl* manager, char* buffer, size_t* size);
/* Writes name, zero, value, zero for each value set, then one zero; a too small *size only receives the size needed. */
QX_API short QXOptionsManagerGetOptionsValuesMap(QXOptionsManagerImpl* manager, size_t* count, char* buffer,
                                                 size_t* size);
/* Copies out the values set as JSON, with per-output entries taken in the given output order. */
QX_API short QXOptionsManagerRearrangeComponentwiseOptionsValues(QXOptionsManagerImpl* manager, size_t count,
                                                                 const size_t* order, char* buffer, size_t* size);
/* Removes every value set. */
QX_API short QXOptionsManagerResetOptions(QXOptionsManagerImpl* manager);
/* Sets the option to the value text after checking its type; a null value removes the value set. */
QX_API short QXOptionsManagerSetOption(QXOptionsManagerImpl* manager, const char* name, const char* value);
/* Sets the option from one JSON value (a string's content, null as empty, others as written); null removes it. */
QX_API short QXOptionsManagerSetOptionJSON(QXOptionsManagerImpl* manager, const char* name, const char* json);

#ifdef __cplusplus
}
#endif

#endif /* ANVIL_QXOPTIONSMANAGER_H */
