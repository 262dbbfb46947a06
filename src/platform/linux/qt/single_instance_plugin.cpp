#include "platform/linux/qt/single_instance_plugin.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace velmora::platform::linux_qt {
namespace {

QString instance_folder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return folder;
}

QString instance_name(const std::string& identifier) {
  return QString::fromStdString(identifier) + QStringLiteral("-") +
         QString::number(static_cast<qulonglong>(::getuid()));
}

}  // namespace

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceCallback callback)
    : callback_(std::move(callback)) {}

SingleInstancePlugin::~SingleInstancePlugin() = default;

std::optional<std::string> SingleInstancePlugin::start(shell::PluginHost& host) {
  const QString base =
      QDir(instance_folder()).filePath(instance_name(host.app().context().app.identifier));
  const QString socket_name = base + QStringLiteral(".sock");

  lock_ = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    // QLockFile removes a lock whose owner died, so a refusal means a live instance.
    if (lock_->error() == QLockFile::LockFailedError) hand_over_and_exit(socket_name);
    return "cannot create the instance lock " + base.toStdString() + ".lock";
  }

  // The lock is ours, so any socket left at the name belongs to a dead instance.
  QLocalServer::removeServer(socket_name);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socket_name)) {
    return "cannot listen on " + socket_name.toStdString() + ": " +
           server_->errorString().toStdString();
  }
  shell::AppHandle& app = host.app();
  QObject::connect(server_.get(), &QLocalServer::newConnection,
                   [this, &app] { accept_hand_over(app); });
  return std::nullopt;
}

void SingleInstancePlugin::hand_over_and_exit(const QString& socket_name) {
  QJsonArray args;
  for (const QString& arg : QCoreApplication::arguments()) args.append(arg);
  const QJsonObject message{{"args", args}, {"cwd", QDir::currentPath()}};
  const QByteArray payload = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';

  QLocalSocket socket;
  for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
    socket.connectToServer(socket_name);
    if (socket.waitForConnected(kFindIntervalMs)) break;
    socket.abort();
    QThread::msleep(kFindIntervalMs);
  }
  if (socket.state() == QLocalSocket::ConnectedState) {
    socket.write(payload);
    socket.waitForBytesWritten(kHandOverTimeoutMs);
    // The running instance answers once it has taken the hand-over.
    socket.waitForReadyRead(kHandOverTimeoutMs);
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

void SingleInstancePlugin::accept_hand_over(shell::AppHandle& app) {
  while (QLocalSocket* connection = server_->nextPendingConnection()) {
    QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    QObject::connect(connection, &QLocalSocket::readyRead, connection, [this, &app, connection] {
      if (!connection->canReadLine()) return;
      const QJsonObject message = QJsonDocument::fromJson(connection->readLine()).object();
      connection->write("ok\n");
      connection->flush();
      std::vector<std::string> args;
      for (const auto& arg : message.value("args").toArray())
        args.push_back(arg.toString().toStdString());
      if (callback_) callback_(app, args, message.value("cwd").toString().toStdString());
    });
  }
}

}  // namespace velmora::platform::linux_qt

namespace velmora::platform {

std::unique_ptr<shell::Plugin> make_single_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<linux_qt::SingleInstancePlugin>(std::move(callback));
}

}  // namespace velmora::platform
