#pragma once
// The loader of the fake test models (FakeModels.h), registered once per test program
// whichever of its test files include this header.

#include "tarn/common/layers/FakeModels.h"
#include "tarn/model/FunctionLoader.h"

namespace qv {
namespace k4core {
namespace model {
namespace testing {

inline const FunctionLoader fakeModelRegistration(kFakeModelSignature, &loadFakeModel);

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
