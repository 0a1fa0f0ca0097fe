/*
 * Puts text on the desktop clipboard through Qt, and on the primary selection too where the
 * platform has one, then reads it back to learn whether it arrived. QClipboard belongs to the
 * running QGuiApplication, so that must exist before any call here.
 */
#include "app/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

#include <utility>

#include "app/Log.h"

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

// Compares UTF-8 bytes, not QStrings: input that is not valid UTF-8 comes back with replacement
// characters and gives false, whereas setText() compares with the already converted value and
// would not notice.
bool QtClipboard::putAndReadBack(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QString value = QString::fromStdString(text);
  clipboard->setText(value, QClipboard::Clipboard);
  if (!clipboard->supportsSelection()) return clipboard->text(QClipboard::Clipboard).toStdString() == text;
  clipboard->setText(value, QClipboard::Selection);
  return clipboard->text(QClipboard::Clipboard).toStdString() == text &&
         clipboard->text(QClipboard::Selection).toStdString() == text;
}

std::string QtClipboard::text() const {
  return QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString();
}

std::string QtClipboard::primaryText() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard->supportsSelection()) return {};
  return clipboard->text(QClipboard::Selection).toStdString();
}

}  // namespace quindle::app
