#pragma once
// The hint a spinning thread gives the processor between two looks at a flag: on x86 the pause
// instruction (it saves power and lets the sibling hyper-thread run); elsewhere a yield.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#else
#include <thread>
#endif

namespace quindle::platform::ml::kernels::x86 {

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace quindle::platform::ml::kernels::x86
