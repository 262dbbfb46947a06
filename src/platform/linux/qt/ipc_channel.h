#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "bridge/page_call_router.h"
#include "shell/app_handle.h"

class QWebEnginePage;

namespace velmora::platform::linux_qt {

// The host's end of the page's IPC object, published on the page's web channel as "vlm_ipc".
// Lives on the main thread; its slots and signals run there.
class IpcChannel : public QObject {
  Q_OBJECT
 public:
  // Receives every call of the page, on the main thread.
  using CallSink = std::function<void(bridge::PageCall call)>;

  IpcChannel(QWebEnginePage& page, std::string window_label, shell::AppHandle& app, CallSink sink);

  // Called by the page. The answer comes back through `answered` with the same id, once.
  Q_INVOKABLE void invoke(const QString& call_id, const QString& name, const QString& args_json);

  // Sends an event to the page's listeners. Main thread.
  void deliver_event(std::string_view event, const std::string& payload_json);

 Q_SIGNALS:
  void answered(const QString& call_id, bool is_ok, const QString& value_json);
  void event_emitted(const QString& event, const QString& payload_json);

 private:
  QWebEnginePage& page_;
  std::string window_label_;
  shell::AppHandle& app_;
  CallSink sink_;
};

}  // namespace velmora::platform::linux_qt
