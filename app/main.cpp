// Quindle: one executable, two roles. With "--engine-helper" it hosts the speech engine for the
// application; otherwise it is the application.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--engine-helper") == 0) {
      std::fprintf(stderr, "quindle: the engine helper is not available in this build\n");
      return 1;
    }
  }
  std::printf("Quindle\n");
  return 0;
}
