#include "app/pages/PDFExport.h"

#include <unistd.h>

#include <QByteArray>
#include <QMarginsF>
#include <QObject>
#include <QPageLayout>
#include <QPageSize>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "app/base/Log.h"
#include "platform/foundation/files/AtomicFile.h"

namespace quindle::app {

namespace fs = std::filesystem;

namespace {

// The page arrives as a data: URL; everything it might ask for besides is refused.
class OfflineInterceptor final : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QString scheme = info.requestUrl().scheme();
    if (scheme != QLatin1String("data") && scheme != QLatin1String("about")) info.block(true);
  }
};

QWebEngineProfile& profile() {
  static QWebEngineProfile* made = [] {
    // The engine will not start as root with its sandbox on; exports run without showing anything and
    // fetch nothing, so they lose little without it.
    if (::geteuid() == 0 && std::getenv("QTWEBENGINE_DISABLE_SANDBOX") == nullptr) {
      ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    }
    auto* p = new QWebEngineProfile();  // off the record: nothing written to disk
    p->setUrlRequestInterceptor(new OfflineInterceptor());
    p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    p->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    p->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    p->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    return p;
  }();
  return *made;
}

// One export from start to end.
class Export {
 public:
  Export(fs::path url, PDFExport::Done done, PDFExport::Options options)
      : url_(std::move(url)), done_(std::move(done)), options_(std::move(options)) {}

  void start(const std::string& html);
  [[nodiscard]] bool finished() const { return finished_; }

 private:
  void print();
  void printed(const QByteArray& pdf);
  void finish(bool ok, const std::string& note);

  fs::path url_;
  PDFExport::Done done_;
  PDFExport::Options options_;
  std::unique_ptr<QWebEnginePage> page_;
  QTimer* printDelay_ = nullptr;  // owned by page_
  QTimer* timeout_ = nullptr;     // owned by page_
  bool finished_ = false;
  // Signals of the page and its timers may still arrive after the export ended (the page is deleted
  // later by the loop): every handler checks that the export is still there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::vector<std::unique_ptr<Export>>& runningList() {
  static std::vector<std::unique_ptr<Export>> list;
  return list;
}

void Export::start(const std::string& html) {
  page_ = std::make_unique<QWebEnginePage>(&profile());
  printDelay_ = new QTimer(page_.get());
  printDelay_->setSingleShot(true);
  printDelay_->setInterval(400);
  QObject::connect(printDelay_, &QTimer::timeout, page_.get(), [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) print();
  });
  timeout_ = new QTimer(page_.get());
  timeout_->setSingleShot(true);
  timeout_->setInterval(options_.timeout);
  QObject::connect(timeout_, &QTimer::timeout, page_.get(), [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) finish(false, "load failed: timed out");
  });
  QObject::connect(page_.get(), &QWebEnginePage::loadingChanged, page_.get(),
                   [this, alive = std::weak_ptr<bool>(alive_)](const QWebEngineLoadingInfo& info) {
                     if (alive.expired() || finished_) return;
                     if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
                       if (!printDelay_->isActive()) printDelay_->start();
                     } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                       const QString why = info.errorString();
                       finish(false,
                              "load failed: " + (why.isEmpty() ? std::string("unknown error") : why.toStdString()));
                     }
                   });
  timeout_->start();
  page_->setHtml(QString::fromStdString(html));
}

void Export::print() {
  if (finished_) return;
  const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(30, 36, 30, 36),
                           QPageLayout::Point);
  page_->printToPdf(
      [this, alive = std::weak_ptr<bool>(alive_)](const QByteArray& pdf) {
        if (!alive.expired()) printed(pdf);
      },
      layout);
}

void Export::printed(const QByteArray& pdf) {
  if (finished_) return;
  if (pdf.isEmpty()) {
    finish(false, "print failed");
    return;
  }
  std::string bytes(pdf.constData(), static_cast<std::size_t>(pdf.size()));
  PDFExport::exactA4(bytes);
  const bool ok = !platform::files::tryWriteFileAtomically(url_, bytes);
  finish(ok, ok ? "saved" : "print failed");
}

void Export::finish(bool ok, const std::string& note) {
  if (finished_) return;
  finished_ = true;
  alive_.reset();
  printDelay_->stop();
  timeout_->stop();
  const std::string line = "pdf " + url_.filename().string() + ": " + note;
  if (options_.log) {
    options_.log(line);
  } else {
    Log::app(line);
  }
  // The page goes when control is back in the loop: this may run inside one of its own signals.
  if (page_) page_.release()->deleteLater();
  PDFExport::Done done = std::move(done_);
  auto& list = runningList();
  auto it = std::find_if(list.begin(), list.end(), [this](const auto& e) { return e.get() == this; });
  std::unique_ptr<Export> self;
  if (it != list.end()) {
    self = std::move(*it);
    list.erase(it);
  }
  if (done) done(ok);
  // `self` (this export) is destroyed here, after `done`.
}

}  // namespace

void PDFExport::save(std::string html, fs::path to, Done done) {
  save(std::move(html), std::move(to), std::move(done), Options{});
}

void PDFExport::save(std::string html, fs::path to, Done done, Options options) {
  auto job = std::make_unique<Export>(std::move(to), std::move(done), std::move(options));
  Export* started = job.get();
  runningList().push_back(std::move(job));
  started->start(html);
}

std::size_t PDFExport::running() { return runningList().size(); }

void PDFExport::exactA4(std::string& pdf) {
  // The engine lays sheets out on a 300 dpi grid, which makes A4 0.32 pt narrower and 0.03 pt taller
  // than it is. The numbers are rewritten in the space they already take, so the file's cross-reference
  // offsets stay right.
  static constexpr std::string_view kGrid[] = {"Box [0 0 594.95996 841.91998]", "Box [0 0 594.96 841.92]"};
  static constexpr std::string_view kExact = "Box [0 0 595.28 841.89]";
  for (std::string_view grid : kGrid) {
    for (std::size_t at = pdf.find(grid); at != std::string::npos; at = pdf.find(grid, at + grid.size())) {
      std::string replacement(kExact.substr(0, kExact.size() - 1));
      replacement.resize(grid.size() - 1, ' ');
      replacement.push_back(']');
      pdf.replace(at, grid.size(), replacement);
    }
  }
}

}  // namespace quindle::app
