// Permission to record. The Linux desktop asks nobody: access is granted at once, on the calling thread,
// before ensureAccess() returns.
#pragma once

#include <functional>

namespace quindle::app::Microphone {

void ensureAccess(const std::function<void(bool granted)>& completion);

}  // namespace quindle::app::Microphone
