#pragma once
// A non-owning reference to something callable, for functions that call back during the call and keep
// nothing afterwards (a parallel loop's body). Unlike std::function it never allocates, whatever the
// callable captures: the referenced object must outlive the call, which a lambda written in the call's
// argument list does.
#include <memory>
#include <type_traits>
#include <utility>

namespace quindle::platform::ml {

template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  // The formatter in use cannot lay out a requires-clause.
  // clang-format off
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
  FunctionRef(F&& f) noexcept  // NOLINT(google-explicit-constructor): converts like a function parameter
      // clang-format on
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

}  // namespace quindle::platform::ml
