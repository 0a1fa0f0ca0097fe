#pragma once
// FFTW's planner keeps global state: making or destroying plans from two threads at once corrupts it, so
// every model that plans takes this one lock. Executing an existing plan on new arrays (of the alignment
// it was planned on: buffers from `fftwAlloc`) is safe from any thread.
#include <memory>
#include <mutex>
#include <new>

#include <fftw3.h>

namespace quindle::platform::ml {

[[nodiscard]] std::mutex& fftwPlannerMutex();

struct FftwPlanDestroyer {
  void operator()(fftwf_plan_s* plan) const {
    std::lock_guard lock(fftwPlannerMutex());
    fftwf_destroy_plan(plan);
  }
};
using FftwPlan = std::unique_ptr<fftwf_plan_s, FftwPlanDestroyer>;

struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;

template <class T>
[[nodiscard]] FftwBuffer<T> fftwAlloc(std::size_t count) {
  void* p = fftwf_malloc(sizeof(T) * count);
  if (p == nullptr) throw std::bad_alloc();
  return FftwBuffer<T>(static_cast<T*>(p));
}

}  // namespace quindle::platform::ml
