#include "platform/linux/qt/ipc_channel.h"

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <utility>

namespace velmora::platform::linux_qt {
namespace {

std::string origin_of(const QUrl& url) {
  QString origin = url.scheme() + QStringLiteral("://") + url.host();
  if (url.port() != -1) origin += QStringLiteral(":") + QString::number(url.port());
  return origin.toStdString();
}

}  // namespace

IpcChannel::IpcChannel(QWebEnginePage& page, std::string window_label, shell::AppHandle& app,
                       CallSink sink)
    : page_(page), window_label_(std::move(window_label)), app_(app), sink_(std::move(sink)) {}

void IpcChannel::invoke(const QString& call_id, const QString& name, const QString& args_json) {
  QPointer<IpcChannel> channel(this);
  shell::AppHandle* app = &app_;
  // Runs on whichever thread answers: the value becomes text there, and only the text travels
  // to the main thread.
  shell::Responder responder([channel, app, call_id](bool is_ok, nlohmann::ordered_json value) {
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    app->run_on_main_thread([channel, call_id, is_ok, text = std::move(text)] {
      if (channel) Q_EMIT channel->answered(call_id, is_ok, QString::fromStdString(text));
    });
  });
  // Conversion to UTF-8 would quietly turn half of a UTF-16 pair into "?"; the bootstrap writes
  // the arguments as escaped JSON, so only a name, or a caller going round it, can hold one.
  if (!QStringView(name).isValidUtf16() || !QStringView(args_json).isValidUtf16()) {
    responder.reject(std::string(!QStringView(name).isValidUtf16() ? "the command name holds"
                                                                   : "the arguments hold") +
                     " a lone surrogate (half of a UTF-16 pair, not a character)");
    return;
  }
  sink_(bridge::PageCall{name.toStdString(), args_json.toStdString(), window_label_,
                         origin_of(page_.url()), std::move(responder)});
}

void IpcChannel::deliver_event(std::string_view event, const std::string& payload_json) {
  Q_EMIT event_emitted(QString::fromUtf8(event.data(), static_cast<qsizetype>(event.size())),
                       QString::fromStdString(payload_json));
}

}  // namespace velmora::platform::linux_qt
