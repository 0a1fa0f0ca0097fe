// A process that downloads one repository from a hub and exits: 0 when complete, 1 on a failure.
// The interruption test kills it at random points and checks what it leaves on disk.
// Usage: hub_download_child <base address> <models folder> <repository> <revision> <folder name> <name>...
#include <cstdio>
#include <exception>
#include <set>
#include <string>

#include "models/AppLogger.h"
#include "models/Download/RepoDownload.h"
#include "models/ModelRegistry.h"

int main(int argc, char** argv) {
  using namespace quindle::models;
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s <base> <models folder> <repository> <revision> <folder name> <name>...\n", argv[0]);
    return 2;
  }
  AppLogger::setSystemLogSink([](const AppLogger::Entry&) {});
  AppLogger::setMirrorsToConsole(false);
  ModelRegistry::setBaseURL(argv[1]);
  std::set<std::string> names(argv + 6, argv + argc);
  try {
    ModelHub::download(ModelHub::RepoLocation{argv[3], std::nullopt, argv[5], argv[4]}, argv[2], names,
                       DownloadConfig::defaults(), {});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "download failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
