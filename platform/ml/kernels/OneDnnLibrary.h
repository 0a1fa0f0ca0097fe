#pragma once
// What the oneDNN products share: the engine with the instruction sets this process may use, one stream
// and one scratchpad per calling thread, and the library's OpenMP threads, which a product borrows while
// our own pool rests.
#include <mutex>
#include <oneapi/dnnl/dnnl.hpp>

namespace quindle::platform::ml::kernels::onednn {

struct Library {
  bool bf16 = false;  // AVX-512 bf16 or AMX bf16
  bool int8 = false;  // AVX-512 VNNI or AMX int8
  const char* bf16Isa = "unavailable";
  const char* int8Isa = "unavailable";
  dnnl::engine engine;
};

/// Asks the kernel for the AMX tile state once; without it the library is kept below AMX.
[[nodiscard]] const Library& library();

[[nodiscard]] dnnl::stream& threadStream();

/// The library's own scratchpad is one per process and not safe for calls from several threads at once;
/// every thread brings its own, grown to the largest a product of that thread asked for.
[[nodiscard]] dnnl::memory threadScratchpad(const dnnl::memory::desc& desc);

/// oneDNN runs its loops on OpenMP, whose thread count is kept per calling thread: a call from one of our
/// workers runs on that worker alone unless it asks for more.
void runLibraryOnThisThreadOnly();

/// Whether the library's thread count can be set at all (the OpenMP runtime is found).
[[nodiscard]] bool libraryThreadsAdjustable();

/// The library's thread count on the calling thread for this object's life (one again afterwards).
class LibraryThreads {
 public:
  explicit LibraryThreads(int threads);
  ~LibraryThreads();
  LibraryThreads(const LibraryThreads&) = delete;
  LibraryThreads& operator=(const LibraryThreads&) = delete;

 private:
  int threads_;
};

/// A large product runs faster threaded by the library itself than cut into tiles over our pool (its own
/// blocking keeps each thread's share of rows and weight in cache). It takes that many library threads
/// while our pool's workers rest, and only one such product runs at a time, so the machine never runs
/// more threads than it has; a product that finds the library busy is cut into tiles on its caller alone.
[[nodiscard]] std::mutex& libraryThreadsInUse();

}  // namespace quindle::platform::ml::kernels::onednn
