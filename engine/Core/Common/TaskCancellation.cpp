#include "engine/Core/Common/TaskCancellation.h"

#include <utility>

namespace quindle::engine {
namespace {
// Thread-local so that components deep in the pipeline can check without the token being threaded
// through every contract: one window loop runs entirely on the thread that called it.
thread_local std::stop_token current;
}  // namespace

CancellationScope::CancellationScope(std::stop_token token) : previous_(std::exchange(current, std::move(token))) {}

CancellationScope::~CancellationScope() { current = std::move(previous_); }

std::stop_token currentCancellationToken() { return current; }

bool isTaskCancelled() { return current.stop_requested(); }

void checkCancellation() {
  if (isTaskCancelled()) throw CancellationError();
}

}  // namespace quindle::engine
