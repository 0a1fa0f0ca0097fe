/*
 * Takes one PagesModel through a fixed sequence on the real desktop: load, copy the oldest page
 * out, delete it, load again. Each outcome is read back from the model's own fields and printed.
 */
#include <string>

#include "app/pages/PagesModel.h"
#include "app/pages/QtPageDesktop.h"
#include "app/selftest/SelfTests.h"

namespace quindle::app::SelfTests {

namespace {

std::string noticeOf(const PagesModel& model) { return model.notice.get().value_or("-"); }

}  // namespace

int pagesTest(Scheduler& scheduler, const Print& print) {
  QtPageDesktop desktop;
  PagesModel model(scheduler, desktop);
  model.reload();
  const std::vector<PagesModel::Page> pages = model.pages.get();
  print("[pagestest] " + std::to_string(pages.size()) +
        " pages, newest: " + (pages.empty() ? "-" : pages.front().title));
  if (pages.empty()) return 1;
  // The list runs from newest to oldest, so the last entry is the oldest; back() needs the check
  // for an empty list above it. The page is a copy and stays valid while the model changes its
  // list.
  const PagesModel::Page oldest = pages.back();
  model.download(oldest);
  print("[pagestest] download: " + noticeOf(model));
  model.deletePage(oldest);
  print("[pagestest] delete: " + noticeOf(model));
  model.reload();
  print("[pagestest] after delete " + std::to_string(model.pages.get().size()) + " pages");
  return 0;
}

}  // namespace quindle::app::SelfTests
