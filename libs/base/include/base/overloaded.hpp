#pragma once
// Overloaded: a visitor made of lambdas, one per alternative. Visiting with it
// and no catch-all makes a new alternative fail to build until it is handled.

namespace base {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace base
