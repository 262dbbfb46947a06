#include "platform/linux/qt/termination_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

#include "platform/linux/qt/qt_ownership.h"

namespace velmora::platform::linux_qt {
namespace {

// Written by the signal handler, read on the main thread. Only async-signal-safe calls in the
// handler: it writes one byte.
int signal_pipe[2] = {-1, -1};

void on_signal(int /*signal*/) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signal_pipe[0], &byte, 1);
}

}  // namespace

void quit_on_termination_signals(QObject* parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) return;
  auto* notifier = make_child<QSocketNotifier>(parent, signal_pipe[1], QSocketNotifier::Read);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char byte = 0;
    [[maybe_unused]] const auto read = ::read(signal_pipe[1], &byte, 1);
    // Not quit(): that first closes every window and gives up while one stays visible, and here
    // one always does (the tray icon; the main window when a close only minimises it).
    QCoreApplication::exit(0);
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace velmora::platform::linux_qt
