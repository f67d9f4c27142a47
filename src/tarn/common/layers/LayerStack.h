#pragma once
// The stack factory over a chosen list of capability layers (FunctionWrappers.h). A
// wrapping class names the layer templates it can carry, innermost first; the factory
// takes one flag per layer and builds the class that carries exactly the flagged layers,
// in list order, around the wrapping class. With k layers it instantiates 2^k classes,
// so a class whose interfaces are a subset of the seven pays only for its subset.
//
// What a stack-carrying class costs to compile, and how to keep it so:
// - Its stacks are instantiated once, in its own module: makeLayerStack (or the probe's
//   factory of FunctionWrappers.h) is called in one source file of the class, never in a
//   header; this header and FunctionWrappers.h hold templates only. Stacks of up to six
//   layers (64 classes) go in the class's own source file. The 128 stacks of the probe
//   come in four parts of 32 by their two innermost layers (WrapperStackPart): one unit
//   per part, <Class>Stacks<p>.cpp, the four instantiations declared extern in a small
//   header <Class>Stacks.h that only the class's stack files include, and the factory in
//   the class's own source file choosing the part at run time (makeWrapperStackOfParts),
//   as limits/LimitedInputStacks.h and input/PuncturedBallsStacks.h do.
// - Its tests reach the stacks only through the class's factories: create, the class's
//   details::make...Stack, or a factory of chosen layers whatever the inner model offers
//   (details::makeLimitedInputStack(layers, ...)). Their inner models are the fake models
//   of FakeModels.h, compiled once into the tarn_common_layers_support objects (named in
//   the TEST_DEPS of every other module): FakeModel<Caps> for a named capability
//   set, makeFakeModel(caps, params) in a run-time loop over many; the output-side tests
//   use the parts of output/OutputTestModels.h, compiled once into
//   tarn_common_output_support for the sets listed there. A test may name a stack class
//   in typeid or dynamic_cast, which compiles its type information only; it never
//   constructs one (that compiles its vtable and every member again) and writes no
//   template instantiated once per capability set. `nm -C` on a test object lists no
//   member of a layer over a library class.
// - Measured cold, in CPU seconds of one compiler process, with the tree built on 8 jobs
//   beside other builds: a stack class costs about 0.1 s in release (-O3) and 0.5 s under
//   the address and undefined-behaviour sanitizers at -O2 -g (their presets now compile
//   at -Og -g1, about half of that); a unit of 32 stacks 4 to 4.5 s and 16 to 20 s,
//   headers included; the limited-input function with its 128 stacks 21 s and 83 s over
//   five units, none above 4.5 s and 18 s; the class units of the six-layer stacks (64
//   classes with the class's own code) at most 7 s and 37 s. A new class is held to
//   these: no unit of its own above 10 s in release, and about 0.1 s in release (0.5 s
//   under the sanitizers) per stack it carries.

#include <array>
#include <cstddef>
#include <utility>

namespace qv {
namespace k4core {
namespace model {
namespace details {

template <template <class> class... Layers>
struct LayerList {};

template <class T, class K, std::size_t N, class... Args>
T* buildLayerStack(const std::array<bool, N>&, std::size_t, LayerList<>, const Args&... args) {
  return new K(args...);
}

template <class T, class K, std::size_t N, template <class> class L, template <class> class... Rest, class... Args>
T* buildLayerStack(const std::array<bool, N>& flags, std::size_t depth, LayerList<L, Rest...>, const Args&... args) {
  if (flags[depth]) return buildLayerStack<T, L<K>>(flags, depth + 1, LayerList<Rest...>{}, args...);
  return buildLayerStack<T, K>(flags, depth + 1, LayerList<Rest...>{}, args...);
}

// A new object, owned by the caller, of the class over T that carries the layers whose
// flags are set (flag k for the k-th layer of the list), built from T's constructor
// arguments.
template <class T, template <class> class... Layers, class... Args>
T* makeLayerStack(const std::array<bool, sizeof...(Layers)>& flags, const Args&... args) {
  return buildLayerStack<T, T>(flags, 0, LayerList<Layers...>{}, args...);
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
