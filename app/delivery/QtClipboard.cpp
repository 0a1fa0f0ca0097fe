#include "app/delivery/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

#include <utility>

#include "app/base/Log.h"

namespace quindle::app {

QtClipboard::QtClipboard(LogLine log) : log_(std::move(log)) {
  if (!log_) log_ = [](std::string_view line) { Log::app(line); };
}

void QtClipboard::setText(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QString value = QString::fromStdString(text);
  clipboard->clear(QClipboard::Clipboard);
  clipboard->setText(value, QClipboard::Clipboard);
  if (clipboard->supportsSelection()) clipboard->setText(value, QClipboard::Selection);
  if (clipboard->text(QClipboard::Clipboard) != value) log_("clipboard: the text did not reach the clipboard");
}

bool QtClipboard::putAndReadBack(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QString value = QString::fromStdString(text);
  const bool selection = clipboard->supportsSelection();
  const auto readsBack = [&] {
    return clipboard->text(QClipboard::Clipboard).toStdString() == text &&
           (!selection || clipboard->text(QClipboard::Selection).toStdString() == text);
  };
  // A second try: taking a selection from another client fails while Qt's idea of the server time is
  // older than that client's claim, and reading what the other client holds brings it up to date.
  for (int attempt = 0; attempt < 2; ++attempt) {
    clipboard->setText(value, QClipboard::Clipboard);
    if (selection) clipboard->setText(value, QClipboard::Selection);
    if (readsBack()) return true;
  }
  return false;
}

std::string QtClipboard::text() const {
  return QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString();
}

bool QtClipboard::holds(const std::string& text) const {
  return QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString() == text;
}

bool QtClipboard::canConfirm() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

std::string QtClipboard::primaryText() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard->supportsSelection()) return {};
  return clipboard->text(QClipboard::Selection).toStdString();
}

}  // namespace quindle::app
