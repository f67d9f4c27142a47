/* Compiled as strict C99: every public header must be plain C. */
#include "anvil/QXApprox.h"
#include "anvil/QXCore.h"
#include "anvil/QXDF.h"
#include "anvil/QXDR.h"
#include "anvil/QXData.h"
#include "anvil/QXDoE.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "anvil/QXSDA.h"
#include "anvil/QXUtils.h"

int anvil_headers_are_c99(void) { return 0; }
