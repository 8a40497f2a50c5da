#pragma once

namespace vesk_sync::detail {

// One visitor out of several lambdas.
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

}  // namespace vesk_sync::detail
