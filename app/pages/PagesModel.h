// app/pages/: the saved HTML pages, their PDF export and their desktop actions (open, reveal, Trash). Uses
// base/ only.
//
// The saved pages: the HTML pages of dictations ("Diktate") and file transcripts ("Transkripte") in the
// pages folder, newest first, each with its title and a one-paragraph snippet read out of the file
// without parsing the HTML. Offers three actions that leave a short-lived notice: copy a page to the
// downloads folder, move it to the Trash, open the pages folder in the file manager.
//
// Not thread-safe: made, used and observed on the main thread; the notice clears on the Scheduler.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/Observable.h"
#include "app/base/Scheduler.h"

namespace quindle::app {

// What a page shows in the list: its title (nullopt when the file has no title element) and the text
// of its first text element ("" when there is none or it does not close within the bytes read).
struct PageSummary {
  std::optional<std::string> title;
  std::string snippet;
  friend bool operator==(const PageSummary&, const PageSummary&) = default;
};

// The summary of a page's first bytes (at most kSummaryBytes are looked at); any bytes are accepted.
[[nodiscard]] PageSummary summarizePage(std::string_view bytes);

// The desktop actions a page needs; the application's own uses Qt (Trash, xdg-open).
class PageDesktop {
 public:
  virtual ~PageDesktop() = default;
  // Moves a file to the Trash; an error text on failure.
  [[nodiscard]] virtual std::optional<std::string> moveToTrash(const std::filesystem::path& file) = 0;
  // Shows a folder in the file manager; the result is not looked at.
  virtual void openFolder(const std::filesystem::path& folder) = 0;
  // Opens a file with the desktop's default application for its type; the result is not looked at.
  virtual void openFile(const std::filesystem::path& file) = 0;
  // Shows the file manager with the file selected, or at least its folder; the result is not looked at.
  virtual void reveal(const std::filesystem::path& file) = 0;
};

class PagesModel {
 public:
  struct Page {
    std::filesystem::path url;
    bool isDictation = false;
    std::string title;
    std::string snippet;
    std::chrono::system_clock::time_point date;  // content modification time; distantPast() when unknown
    friend bool operator==(const Page&, const Page&) = default;
  };

  static constexpr std::size_t kSummaryBytes = 65536;
  static constexpr double kNoticeSeconds = 6.0;

  using LogLine = std::function<void(std::string_view)>;

  // Logs through the application log.
  PagesModel(Scheduler& scheduler, PageDesktop& desktop);
  PagesModel(Scheduler& scheduler, PageDesktop& desktop, LogLine log);
  ~PagesModel();
  PagesModel(const PagesModel&) = delete;
  PagesModel& operator=(const PagesModel&) = delete;

  Observable<std::vector<Page>> pages;
  Observable<std::optional<std::string>> notice;
  // Whether the notice shown says that an action failed; set before `notice` changes.
  [[nodiscard]] bool noticeFailed() const { return noticeFailed_; }

  // Lists the pages of both folders again, newest first (dictation pages first on equal dates).
  void reload();
  // Copies a page into the downloads folder under a free name and says where it went.
  void download(const Page& page);
  // Moves a page to the Trash and drops it from `pages`.
  void deletePage(const Page& page);
  // Opens the pages folder in the file manager.
  void openFolder();

  // $TARNWICK_PAGES_ROOT when set (even empty), else ~/Tarnwick.
  [[nodiscard]] static std::filesystem::path root();
  // The summary of a page file: nothing readable gives (nullopt, "").
  [[nodiscard]] static PageSummary summary(const std::filesystem::path& url);
  // The same, reading into `bytes` (whose memory a caller summarising many pages reuses).
  [[nodiscard]] static PageSummary summary(const std::filesystem::path& url, std::string& bytes);
  [[nodiscard]] static std::chrono::system_clock::time_point distantPast();
  // True for a file name the list shows: "<name>.html" in any letter case, the name at least one character.
  [[nodiscard]] static bool isPageName(std::string_view name);

 private:
  void say(std::string text, bool failed = false);

  Scheduler& scheduler_;
  PageDesktop& desktop_;
  LogLine log_;
  Scheduler::TaskId noticeWork_ = 0;
  bool noticeFailed_ = false;
};

}  // namespace quindle::app
