// A program that ends with a live thread whose dynamic TLS block begins 16 bytes into a page, the block
// the sanitizer runtime's leak check misreads at exit.
//   tls_block_fixture MODULE [--leak]
// Opens MODULE (TlsBlockModule), starts threads one after another until one finds its block 16 bytes into
// a page, prints "block <address> after <n> threads", and returns from main while that thread waits:
// the leak check at exit scans it. With --leak a block of 4242 bytes is allocated and dropped first.
// Prints "no block" and ends with 2 when no thread found such a block within the bound.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace {

// Freed blocks wait in the allocator's quarantine, so every thread gets a block further on in the same
// size class: 16 bytes into a page comes round once in at most 4096 / 16 blocks.
constexpr int kAttempts = 4096;

void* volatile sink = nullptr;

// In a thread of its own that ends: no stack or register of a live thread still holds the pointer.
void leak() {
  std::thread([] {
    sink = std::malloc(4242);
    sink = nullptr;
  }).join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODULE [--leak]\n", argv[0]);
    return 1;
  }
  void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], ::dlerror());
    return 1;
  }
  auto block = reinterpret_cast<char* (*)()>(::dlsym(module, "quindle_tls_block"));
  if (block == nullptr) {
    std::fprintf(stderr, "%s has no quindle_tls_block\n", argv[1]);
    return 1;
  }
  if (argc > 2 && std::strcmp(argv[2], "--leak") == 0) leak();
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    std::promise<char*> found;
    auto answer = found.get_future();
    // The promise goes with the thread: the one that stays outlives this loop.
    std::thread thread([found = std::move(found), block]() mutable {
      char* mine = block();
      const bool stays = reinterpret_cast<std::uintptr_t>(mine) % 4096 == 16;
      found.set_value(mine);
      // The one that stays is still running, its block live, when the process ends.
      while (stays) ::pause();
    });
    char* mine = answer.get();
    if (reinterpret_cast<std::uintptr_t>(mine) % 4096 == 16) {
      thread.detach();
      std::printf("block %p after %d threads\n", static_cast<void*>(mine), attempt);
      std::fflush(stdout);
      return 0;
    }
    thread.join();
  }
  std::printf("no block\n");
  return 2;
}
