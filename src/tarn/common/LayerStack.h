#pragma once
// The stack factory over a chosen list of capability layers (FunctionWrappers.h). A
// wrapping class names the layer templates it can carry, innermost first; the factory
// takes one flag per layer and builds the class that carries exactly the flagged layers,
// in list order, around the wrapping class. With k layers it instantiates 2^k classes,
// so a class whose interfaces are a subset of the seven pays only for its subset. Include
// it only in the one source file of each wrapping class.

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
