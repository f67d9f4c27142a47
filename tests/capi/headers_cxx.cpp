// Compiled as C++: every public header must be usable from C++ as well.
#include "anvil/QXApprox.h"
#include "anvil/QXCore.h"
#include "anvil/QXDF.h"
#include "anvil/QXData.h"
#include "anvil/QXDoE.h"
#include "anvil/QXOpt.h"
#include "anvil/QXOptionsManager.h"
#include "anvil/QXSDA.h"
#include "anvil/QXUtils.h"

int anvil_headers_are_cxx() { return 0; }
