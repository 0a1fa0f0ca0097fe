/*
 * Answers each permission request with a grant, calling the completion synchronously and accepting
 * an empty one.
 */
#include "app/audio/Microphone.h"

namespace quindle::app::Microphone {

void ensureAccess(const std::function<void(bool granted)>& completion) {
  if (completion) completion(true);
}

}  // namespace quindle::app::Microphone
