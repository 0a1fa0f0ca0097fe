// A new user's first start while the model comes, in the real application on the test desktop: the loopback
// hub serves the trained test checkpoint as the repository the application downloads and holds back the
// weights, so that the download is seen under way. The window, read through the accessibility bus, says the
// size the hub lists for the model's files; a start that finds an interrupted download's files says that
// the download resumes and how much was there already.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/windows/dictation/DictationTexts.h"
#include "core/Constants.h"
#include "core/ModelPaths.h"
#include "engine/Core/Hub/CheckpointDownload.h"
#include "models/Download/FileDownloader.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/Effect.h"
#include "tests/support/Fixtures.h"
#include "tests/support/InterfaceLanguage.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrainedModel.h"
#include "tests/support/hub/LoopbackHub.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quindle::testing::LoopbackHub;

// The expected sizes are written by the window's own formatter, in the application's language.
[[maybe_unused]] const bool kGerman = testsupport::interfaceLanguage("de");

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeAll(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

struct Case {
  const char* name;
  bool interrupted;  // an earlier start left the first files and half of the weights
};

TEST(FirstStartDownload, TheWindowSaysTheModelsSizeAndThatAnInterruptedDownloadResumes) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) QUINDLE_FIXTURE_MISSING() << why;
  const auto repo = engine::CheckpointDownload::checkpointRepo(std::string(core::Constants::modelName));
  ASSERT_TRUE(repo.has_value());

  const Case cases[] = {{"fresh", false}, {"interrupted before", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LoopbackHub::File> files;
    std::int64_t total = 0;
    for (const std::string& name : engine::CheckpointDownload::checkpointFiles()) {
      if (!fs::exists(model->root() / name)) continue;
      files.push_back({.path = name, .content = readAll(model->root() / name), .etag = "\"" + name + "-1\""});
      total += static_cast<std::int64_t>(files.back().content.size());
    }
    testing::TempFolder folder{"first_start_download"};
    testsupport::AppHome home{folder.path()};
    home.writeDefaults("{}");

    // What an interrupted download leaves: the files before the weights whole, and half of the weights
    // with the validator that lets the next request continue them.
    std::int64_t present = 0;
    if (c.interrupted) {
      const fs::path staging = engine::CheckpointDownload::stagingFolder(
          core::ModelPaths::modelFolder(folder.path() / "data" / "Tarnwick", std::string(core::Constants::modelName)));
      for (const LoopbackHub::File& file : files) {
        if (file.path == "model.safetensors") {
          const fs::path part = models::FileDownloader::partialFile(staging / file.path);
          const std::string half = file.content.substr(0, file.content.size() / 2);
          writeAll(part, half);
          writeAll(models::FileDownloader::validatorFile(part), *file.etag);
          present += static_cast<std::int64_t>(half.size());
          break;
        }
        writeAll(staging / file.path, file.content);
        present += static_cast<std::int64_t>(file.content.size());
      }
    }

    LoopbackHub hub;
    hub.addRepo(*repo, "main", files);
    // The weights are held back long past the reading of the window.
    hub.addFault(
        {.kind = LoopbackHub::Fault::Kind::delayHead, .match = "model.safetensors", .times = 8, .delay = 600s});
    auto extra = testsupport::onDesktop(desktop);
    extra["REGISTRY_URL"] = hub.baseURL();
    extra["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    extra["LANGUAGE"] = "de";
    auto app = home.start({}, extra);
    ASSERT_TRUE(home.waitFor("main window shown")) << home.tail();

    const std::string size = DictationTexts::downloadSize(total);
    const std::string wanted = c.interrupted
                                   ? "Der Download wird fortgesetzt: " + DictationTexts::downloadSize(present) +
                                         " von " + size + " waren schon da. Danach arbeitet alles offline."
                                   : "einmaliger Download (" + size + "), danach arbeitet alles offline.";
    EXPECT_TRUE(testsupport::waitForEffect("the download's line «… " + wanted + "» in the window", [&] {
      std::string lines;
      for (const std::string& text : testsupport::shownTexts(desktop, app.pid())) {
        if (text.find(" % · ") == std::string::npos) continue;
        if (text.ends_with(wanted)) return testsupport::Look{true, text};
        lines += "«" + text + "» ";
      }
      return testsupport::Look{false, lines.empty() ? "no download line; log: " + home.tail(3) : lines};
    }));
    const std::string logged = "model download: " + std::to_string(total) + " bytes" +
                               (c.interrupted ? ", resuming with " + std::to_string(present) + " already here" : "");
    EXPECT_EQ(home.count(logged), 1u) << home.tail();
  }
}

}  // namespace
}  // namespace quindle::app
