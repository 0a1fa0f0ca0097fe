// The window the desktop tests type into: a line edit with the focus, a button and a text area at the
// bottom, optionally under a modal dialog. Everything a test needs to see arrives on standard output,
// one line per event:
//   ready                     the window is shown
//   changed line|area <text>  the text of the line edit or the text area is now <text> (newlines as \n)
//   return line|area          Return or keypad Enter was pressed in that field
//   dialog opened|closed      the modal dialog appeared or went away
//   clipboard kept            another client took CLIPBOARD and it was taken back (with --keep-clipboard)
//   drag started              a drag of the --drag-file URLs left the drag label
//   drag action copy|none     the drop target under the pointer now takes the drag as a copy, or takes nothing
//   drag ended copy|none      the drag was dropped and copied, or dropped nowhere
//
// Usage: quindle-fixture-app --title T --class C [--dialog TITLE] [--focus line|button|area]
//                            [--quit-after SECONDS] [--quit-with-stdin] [--keep-clipboard TEXT]
//                            [--drag-file PATH]...
// --quit-with-stdin ends it when its standard input closes: the test that holds the other end has ended,
// however long it ran and however it ended.
// The line edit has the focus unless --focus names another widget. --keep-clipboard puts TEXT on CLIPBOARD
// and takes CLIPBOARD back whenever another client takes it (ClipboardKeeper.h). With --drag-file, a
// label 80 pixels high at the top of the window is a drag source, as a file manager's icon is: pressed and
// moved, it drags the files' file:// URLs (text/uri-list, in the order given) over XDND.
// The WM_CLASS is "C", "C" (under QT_QPA_PLATFORM=wayland the app id is "C"). Accessibility is always on, so AT-SPI
// clients see the widgets.
#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QDrag>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClipboardKeeper.h"

namespace {

struct Options {
  QString title = "Fixture";
  QString windowClass = "quindle-fixture";
  std::optional<QString> dialog;
  QString focus = "line";
  double quitAfter = 0;  // seconds; 0: run until closed
  bool quitWithStdin = false;
  std::optional<QString> keepClipboard;
  QList<QUrl> dragFiles;
};

void say(const QString& line) {
  QString escaped = line;
  escaped.replace('\\', "\\\\").replace('\n', "\\n");
  std::fputs(escaped.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "quindle-fixture-app: %s\nusage: quindle-fixture-app --title T --class C [--dialog TITLE] "
               "[--focus line|button|area] [--quit-after SECONDS] [--quit-with-stdin] [--keep-clipboard TEXT] "
               "[--drag-file PATH]...\n",
               why);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> QString {
      if (i + 1 >= argc) usage(("missing value after " + arg).c_str());
      return QString::fromLocal8Bit(argv[++i]);
    };
    if (arg == "--title") {
      o.title = value();
    } else if (arg == "--class") {
      o.windowClass = value();
    } else if (arg == "--dialog") {
      o.dialog = value();
    } else if (arg == "--focus") {
      o.focus = value();
      if (o.focus != "line" && o.focus != "button" && o.focus != "area") usage("--focus takes line, button or area");
    } else if (arg == "--quit-after") {
      bool ok = false;
      o.quitAfter = value().toDouble(&ok);
      if (!ok || o.quitAfter < 0) usage("--quit-after takes a number of seconds >= 0");
    } else if (arg == "--quit-with-stdin") {
      o.quitWithStdin = true;
    } else if (arg == "--keep-clipboard") {
      o.keepClipboard = value();
    } else if (arg == "--drag-file") {
      o.dragFiles.push_back(QUrl::fromLocalFile(value()));
    } else {
      usage(("unknown argument " + arg).c_str());
    }
  }
  return o;
}

// Reports Return and keypad Enter in the text area, where they only insert a line break.
class ReturnWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) say("return area");
    }
    return QObject::eventFilter(watched, event);
  }
};

const char* actionName(Qt::DropAction action) { return action == Qt::CopyAction ? "copy" : "none"; }

// A label that drags its URLs once the pointer has moved far enough from where the left button went down.
class DragLabel : public QLabel {
 public:
  DragLabel(QList<QUrl> urls, QWidget* parent) : QLabel("Drag", parent), urls_(std::move(urls)) {
    setFixedHeight(80);
    setAlignment(Qt::AlignCenter);
    setStyleSheet("background: #d8e4f0");
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!pressedAt_ || !(event->buttons() & Qt::LeftButton)) return;
    if ((event->position().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
    pressedAt_.reset();
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls(urls_);
    drag->setMimeData(data);
    connect(drag, &QDrag::actionChanged, this,
            [](Qt::DropAction action) { say(QString("drag action ") + actionName(action)); });
    say("drag started");
    const Qt::DropAction done = drag->exec(Qt::CopyAction);
    say(QString("drag ended ") + actionName(done));
  }

 private:
  QList<QUrl> urls_;
  std::optional<QPoint> pressedAt_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  // Qt takes the WM_CLASS instance name from "-name" and the class from the application name.
  const QByteArray instance = options.windowClass.toLocal8Bit();
  std::vector<char*> qtArgs{argv[0], const_cast<char*>("-name"), const_cast<char*>(instance.constData())};
  int qtArgc = static_cast<int>(qtArgs.size());
  qtArgs.push_back(nullptr);
  QApplication::setApplicationName(options.windowClass);
  // The app id a Wayland compositor shows, as WM_CLASS is on X11.
  QApplication::setDesktopFileName(options.windowClass);
  QApplication app(qtArgc, qtArgs.data());

  QWidget window;
  window.setWindowTitle(options.title);
  // A plain icon, so that the window carries _NET_WM_ICON as most applications' windows do.
  QPixmap icon(32, 32);
  icon.fill(QColor(0x2a, 0x7a, 0xc0));
  window.setWindowIcon(QIcon(icon));
  window.resize(480, 320);
  auto* layout = new QVBoxLayout(&window);
  if (!options.dragFiles.isEmpty()) layout->addWidget(new DragLabel(options.dragFiles, &window));
  auto* line = new QLineEdit;
  line->setAccessibleName("line");
  auto* button = new QPushButton("Button");
  auto* area = new QPlainTextEdit;
  area->setAccessibleName("area");
  layout->addWidget(line);
  layout->addWidget(button);
  layout->addStretch();
  layout->addWidget(area);

  QObject::connect(line, &QLineEdit::textChanged, &window, [](const QString& text) { say("changed line " + text); });
  QObject::connect(line, &QLineEdit::returnPressed, &window, [] { say("return line"); });
  QObject::connect(area, &QPlainTextEdit::textChanged, &window, [area] { say("changed area " + area->toPlainText()); });
  ReturnWatch returnWatch;
  area->installEventFilter(&returnWatch);

  window.show();
  if (options.focus == "button") {
    button->setFocus();
  } else if (options.focus == "area") {
    area->setFocus();
  } else {
    line->setFocus();
  }
  window.activateWindow();

  std::unique_ptr<QDialog> dialog;
  if (options.dialog) {
    dialog = std::make_unique<QDialog>(&window);
    dialog->setWindowTitle(*options.dialog);
    dialog->setModal(true);
    auto* dialogLayout = new QVBoxLayout(dialog.get());
    dialogLayout->addWidget(new QLabel(*options.dialog));
    QObject::connect(dialog.get(), &QDialog::finished, &window, [](int) { say("dialog closed"); });
    dialog->show();
    say("dialog opened");
  }
  if (options.quitAfter > 0) {
    QTimer::singleShot(static_cast<int>(options.quitAfter * 1000), &app, &QApplication::quit);
  }
  std::unique_ptr<QSocketNotifier> input;
  if (options.quitWithStdin) {
    input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(input.get(), &QSocketNotifier::activated, &app, [&input] {
      char byte = 0;
      if (::read(STDIN_FILENO, &byte, 1) > 0) return;
      input->setEnabled(false);
      QApplication::quit();
    });
  }
  std::unique_ptr<ClipboardKeeper> keeper;
  if (options.keepClipboard) {
    keeper = std::make_unique<ClipboardKeeper>(options.keepClipboard->toStdString(), [&window] {
      QMetaObject::invokeMethod(
          &window, [] { say("clipboard kept"); }, Qt::QueuedConnection);
    });
  }
  QTimer::singleShot(0, &window, [] { say("ready"); });
  return QApplication::exec();
}
