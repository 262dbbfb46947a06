/*
 * Keeps one running instance per application identifier and user. start() adopts a lock descriptor
 * handed over by a restart, or else tries to take the file lock. When another process holds the
 * lock, hand_over_and_exit sends this start's arguments, working folder and activation token to
 * that process over a local socket, then ends this process. The lock holder listens on that
 * socket, and accept_hand_over turns each received line into a call of the second-instance
 * callback. hand_over passes the open lock descriptor on to a successor, so the lock is never free
 * between the two.
 */
#include "platform/linux/qt/single_instance_plugin.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/activation_token.h"
#include "platform/linux/qt/restart_hand_over.h"

namespace velmora::platform::linux_qt {
namespace {

// When Qt finds no runtime location, the shared temporary folder is used; the user id in the name
// then keeps users apart there.
QString instance_folder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return folder;
}

// With identifier "app" and user id 1000 this gives "app-1000"; start() appends ".lock" and
// ".sock" to the same base, so the lock file and the socket sit side by side.
QString instance_name(const std::string& identifier) {
  return QString::fromStdString(identifier) + QStringLiteral("-") +
         QString::number(static_cast<qulonglong>(::getuid()));
}

// One line of compact JSON: {"args": [...], "cwd": "...", "activation_token": "..."}, the token
// only when the desktop gave this start one.
QByteArray hand_over_message(const std::vector<std::string>& arguments) {
  QJsonArray args;
  // Arguments are decoded from the locale's 8-bit encoding, as the command line gave them; the
  // receiver turns them back into UTF-8 through toStdString.
  for (const std::string& arg : arguments) args.append(QString::fromLocal8Bit(arg.c_str()));
  QJsonObject message{{"args", args}, {"cwd", QDir::currentPath()}};
  if (const auto& token = linux_host::start_activation_token()) {
    message.insert("activation_token", QString::fromStdString(*token));
  }
  // The trailing newline marks the end of the message: the receiver parses only once canReadLine
  // is true, and compact JSON escapes any newline inside a string.
  return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceCallback callback,
                                           std::vector<std::string> arguments)
    : callback_(std::move(callback)), arguments_(std::move(arguments)) {}

SingleInstancePlugin::~SingleInstancePlugin() = default;

std::optional<std::string> SingleInstancePlugin::start(shell::PluginHost& host) {
  const QString base =
      QDir(instance_folder()).filePath(instance_name(host.app().context().app.identifier));
  const QString socket_name = base + QStringLiteral(".sock");

  const std::string lock_path = (base + QStringLiteral(".lock")).toStdString();
  // After a restart the lock comes from the instance this one replaces, never released between.
  if (const auto handed_fd = handed_over().instance_lock_fd) {
    // If adopting the inherited descriptor leaves lock_ empty, the ordinary acquisition below runs
    // instead.
    lock_ = linux_host::InstanceLock::adopt(*handed_fd, lock_path);
  }
  if (!lock_) {
    auto attempt = linux_host::InstanceLock::try_acquire(lock_path);
    switch (attempt.outcome) {
      case linux_host::InstanceLock::Outcome::held_elsewhere:
        // hand_over_and_exit never returns, so control never reaches the next case from here.
        hand_over_and_exit(socket_name);
      case linux_host::InstanceLock::Outcome::failed:
        return attempt.error;
      case linux_host::InstanceLock::Outcome::acquired:
        lock_ = std::move(attempt.lock);
        break;
    }
  }

  // The lock is ours, so a socket left at the name belongs to a dead instance.
  QLocalServer::removeServer(socket_name);
  server_ = std::make_unique<QLocalServer>();
  // Restricts the socket to the user who created it, matching the per-user name.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socket_name)) {
    return "cannot listen on " + socket_name.toStdString() + ": " +
           server_->errorString().toStdString();
  }
  shell::AppHandle& app = host.app();
  // Connections are accepted whenever the event loop reports them, so the running instance serves
  // every later start until it exits.
  QObject::connect(server_.get(), &QLocalServer::newConnection,
                   [this, &app] { accept_hand_over(app); });
  return std::nullopt;
}

void SingleInstancePlugin::hand_over_and_exit(const QString& socket_name) {
  // The running instance may still be starting: it takes the lock before it listens.
  QLocalSocket socket;
  // There are at most 40 rounds of a 25 ms connect wait plus a 25 ms pause, which gives the
  // running instance about 2000 ms to start listening.
  for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
    socket.connectToServer(socket_name);
    if (socket.waitForConnected(kFindIntervalMs)) break;
    // abort() resets the socket, so the next connectToServer starts from the unconnected state.
    socket.abort();
    QThread::msleep(kFindIntervalMs);
  }
  if (socket.state() == QLocalSocket::ConnectedState) {
    // One budget for the whole hand-over: sending, and the running instance's answer.
    const QDeadlineTimer deadline(kHandOverTimeoutMs);
    socket.write(hand_over_message(arguments_));
    // The write loop ends once everything is sent, the 10 000 ms budget is spent, or a wait fails.
    // The read loop then waits for an answer line, a disconnect or the same deadline. The answer's
    // content is never checked.
    while (socket.bytesToWrite() > 0 && !deadline.hasExpired() &&
           socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
    }
    while (!socket.canReadLine() && !deadline.hasExpired() &&
           socket.state() == QLocalSocket::ConnectedState &&
           socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    }
  }
  // Whether or not the running instance answered, this start shows nothing.
  std::fflush(nullptr);
  // _Exit skips atexit handlers and static destructors, which is why stdio buffers are flushed
  // just before it. Nothing of the Qt application is torn down.
  std::_Exit(0);
}

// Does nothing without a lock. The descriptor joins those the successor receives, and its number
// goes into the environment, where take_hand_over_from_environment reads it back as
// instance_lock_fd for start() to adopt.
void SingleInstancePlugin::hand_over(shell::Succession& succession) {
  if (!lock_) return;
  succession.descriptors.push_back(lock_->fd());
  succession.environment.push_back(instance_lock_entry(lock_->fd()));
}

void SingleInstancePlugin::accept_hand_over(shell::AppHandle& app) {
  // Takes every pending connection, since one newConnection signal can stand for several.
  while (QLocalSocket* connection = server_->nextPendingConnection()) {
    QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    // A peer that never finishes its line is not left open for ever.
    QTimer::singleShot(kHandOverTimeoutMs, connection, [connection] { connection->abort(); });
    QObject::connect(connection, &QLocalSocket::readyRead, connection, [this, &app, connection] {
      // readyRead can arrive with only part of a line; nothing is parsed until a full
      // newline-ended line is buffered.
      if (!connection->canReadLine()) return;
      QJsonParseError parse_error{};
      const QJsonDocument message = QJsonDocument::fromJson(connection->readLine(), &parse_error);
      // Malformed input closes the connection without an answer, so the sender's wait ends on the
      // disconnect.
      if (parse_error.error != QJsonParseError::NoError || !message.isObject()) {
        connection->abort();
        return;
      }
      // The acknowledgement goes out before the callback runs, so the waiting start can exit
      // without waiting for the callback's work.
      connection->write("ok\n");
      connection->flush();
      std::vector<std::string> args;
      // A missing or non-array "args" gives an empty list, and a non-string entry becomes an empty
      // string; a missing "cwd" likewise gives an empty folder.
      for (const auto& arg : message.object().value("args").toArray()) {
        args.push_back(arg.toString().toStdString());
      }
      const std::string working_dir = message.object().value("cwd").toString().toStdString();
      // The second start's token lets the window it brings back take the focus.
      std::optional<std::string> token;
      if (const QJsonValue value = message.object().value("activation_token"); value.isString()) {
        token = value.toString().toStdString();
      }
      // lent lives until this lambda returns, so it spans the whole callback call.
      const linux_host::LentActivationToken lent(std::move(token));
      if (callback_) callback_(app, args, working_dir);
    });
  }
}

}  // namespace velmora::platform::linux_qt

namespace velmora::platform {

std::unique_ptr<shell::Plugin> make_single_instance_plugin(SecondInstanceCallback callback,
                                                           std::vector<std::string> arguments) {
  return std::make_unique<linux_qt::SingleInstancePlugin>(std::move(callback),
                                                          std::move(arguments));
}

}  // namespace velmora::platform
