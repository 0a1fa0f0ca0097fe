#pragma once
// Shared libraries opened when their functions are first needed rather than linked: a process that never
// decodes, records or downloads (the engine helper) then does not map them, nor the dozens of libraries
// each pulls in, at its start.
#include <string>
#include <utility>
#include <vector>

namespace quindle::platform {

// Libraries opened together and never closed: their functions are used until the process ends. The first
// failure is kept, in words that begin with what cannot be done without them.
class SharedLibraries {
 public:
  // Opens `names` in order and stops at the first that cannot be opened. `purpose` begins every failure
  // ("Audio cannot be decoded").
  SharedLibraries(std::vector<const char*> names, std::string purpose);

  // The function `name` from the first of the libraries that has it; null when none has it or they could
  // not all be opened.
  [[nodiscard]] void* find(const char* name);
  // Keeps a failure of the caller's own (a set-up call that failed), unless one is kept already.
  void fail(const std::string& what);
  // Empty while every library opened and every function looked for was found.
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  std::vector<const char*> names_;
  std::vector<void*> handles_;
  std::string purpose_;
  std::string error_;
};

// A library's table of functions as loaded once, and the failure that loading kept (empty when none).
template <class Table>
struct LoadedLibrary {
  Table functions;
  std::string error;
};

// Opens `names` and lets `find(libraries, table)` fill the table (and set the library up, keeping a failure
// with SharedLibraries::fail). Called from a static's initialisation, so it runs once and while no other
// thread uses the library.
template <class Table, class Find>
LoadedLibrary<Table> loadLibrary(std::vector<const char*> names, std::string purpose, Find find) {
  LoadedLibrary<Table> loaded;
  SharedLibraries libraries(std::move(names), std::move(purpose));
  find(libraries, loaded.functions);
  loaded.error = libraries.error();
  return loaded;
}

}  // namespace quindle::platform
