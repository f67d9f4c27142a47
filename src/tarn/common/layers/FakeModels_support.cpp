// The runtime factory and the loader of the fake test models; the models themselves are
// compiled a quarter of the capability sets at a time in FakeModels<k>_support.cpp.

#include "tarn/common/layers/FakeModels.h"

namespace qv {
namespace k4core {
namespace model {
namespace testing {

namespace {

template <unsigned... Caps>
SomeFunction* makeFakeModelOf(unsigned caps, std::vector<double> params, std::integer_sequence<unsigned, Caps...>) {
  using Maker = SomeFunction* (*)(std::vector<double>);
  static const Maker makers[] = {[](std::vector<double> p) -> SomeFunction* {
    return new FakeModel<Caps>(std::make_shared<FakeLog>(), {}, p);
  }...};
  return makers[caps](std::move(params));
}

}  // namespace

SomeFunction* makeFakeModel(unsigned caps, std::vector<double> params) {
  if (caps > kAll) QV_THROW(::qv::toolbox::exception::WrongArgumentException());
  return makeFakeModelOf(caps, std::move(params), std::make_integer_sequence<unsigned, kAll + 1>());
}

SomeFunction* loadFakeModel(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  uint32_t caps = 0;
  vex::qx::ifile::raw_load<uint32_t>(stream, 1, &caps);
  std::vector<double> params(2);
  vex::qx::ifile::raw_load<double>(stream, 2, params.data());
  if (caps > kAll) QV_THROW(::qv::toolbox::exception::IOStreamReadError());
  return makeFakeModel(caps, params);
}

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
