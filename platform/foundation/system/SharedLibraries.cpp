/*
 * Opens a list of libraries at run time and resolves functions by searching them in list order. A
 * failure is recorded as text instead of thrown, so callers check for null or read the error.
 */
#include "platform/foundation/system/SharedLibraries.h"

#include <dlfcn.h>

#include <utility>

namespace quindle::platform {

SharedLibraries::SharedLibraries(std::vector<const char*> names, std::string purpose)
    : names_(std::move(names)), purpose_(std::move(purpose)) {
  for (const char* name : names_) {
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      fail(std::string(name) + " cannot be loaded (" + (why != nullptr ? why : "unknown error") + ")");
      return;
    }
    handles_.push_back(handle);
  }
}

void* SharedLibraries::find(const char* name) {
  // Opening stopped early when there are fewer handles than names; the error already says why.
  if (handles_.size() < names_.size()) return nullptr;
  for (void* handle : handles_) {
    if (void* symbol = ::dlsym(handle, name)) return symbol;
  }
  std::string where;
  for (const char* library : names_) where += (where.empty() ? "" : ", ") + std::string(library);
  fail(std::string("no function ") + name + " in " + where);
  return nullptr;
}

void SharedLibraries::fail(const std::string& what) {
  // Later failures are dropped, so the root cause stays.
  if (error_.empty()) error_ = purpose_ + ": " + what;
}

}  // namespace quindle::platform
