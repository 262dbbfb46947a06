/*
 * Builds the IPC bootstrap script. It reads Qt's web-channel client from the resources and wraps
 * it, together with the bootstrap text, in one immediately called function. This keeps QWebChannel
 * and the bootstrap's state local, and makes legal the bootstrap's early return, which stops a
 * second run from redefining __VLM_IPC__. Each call's id is a per-page random nonce plus a
 * counter, and its promise waits in a map until answered arrives for that id. Calls made before
 * the channel connects are queued and sent once it does. The transport is polled every 5 ms for up
 * to 2000 tries, about ten seconds; after that, every queued and later call is rejected.
 */
#include "platform/linux/qt/ipc_bootstrap_script.h"

#include <QFile>

#include "shell/fatal.h"

namespace velmora::platform::linux_qt {
namespace {

// Runs inside a function that already holds Qt's `QWebChannel` constructor. The host object is
// "vlm_ipc": invoke(callId, name, argsJson); signals answered(callId, isOk, valueJson) and
// event_emitted(event, payloadJson). Values cross as JSON text so that neither side converts
// large values through the channel's own types.
constexpr char kBootstrap[] = R"JS(
  if (window.__VLM_IPC__) return;
  const nonce = Math.random().toString(36).slice(2) + Date.now().toString(36);
  let nextCallNumber = 0;
  let nextListenerNumber = 0;
  const pending = new Map();
  const listeners = new Map();
  const queued = [];
  let host = null;

  function answered(callId, isOk, valueJson) {
    const call = pending.get(callId);
    if (!call) return;
    pending.delete(callId);
    let value;
    try {
      value = JSON.parse(valueJson);
    } catch (error) {
      value = valueJson;
    }
    if (isOk) call.resolve(value);
    else call.reject(value);
  }

  function delivered(event, payloadJson) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    let payload;
    try {
      payload = JSON.parse(payloadJson);
    } catch (error) {
      payload = null;
    }
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      let argsJson;
      try {
        argsJson = args === undefined ? "{}" : JSON.stringify(args);
      } catch (error) {
        reject(String(error));
        return;
      }
      if (argsJson === undefined) argsJson = "{}";
      const callId = nonce + ":" + ++nextCallNumber;
      pending.set(callId, { resolve, reject });
      if (host) host.invoke(callId, String(name), argsJson);
      else if (unavailable) answered(callId, false, JSON.stringify("host channel unavailable"));
      else queued.push([callId, String(name), argsJson]);
    });
  }

  function listen(event, handler) {
    const id = ++nextListenerNumber;
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Map();
      listeners.set(event, handlers);
    }
    handlers.set(id, handler);
    return Promise.resolve(() => {
      const current = listeners.get(event);
      if (!current) return;
      current.delete(id);
      if (current.size === 0) listeners.delete(event);
    });
  }

  // The transport appears with the page's script context, within milliseconds even on a busy
  // machine; a page without it after ten seconds (not this window's) never gets one, and its
  // calls, queued and later, are refused.
  let attempts = 0;
  let unavailable = false;
  function connect() {
    if (typeof qt === "undefined" || !qt.webChannelTransport) {
      if (++attempts <= 2000) {
        setTimeout(connect, 5);
        return;
      }
      unavailable = true;
      for (const [callId] of queued) answered(callId, false, JSON.stringify("host channel unavailable"));
      queued.length = 0;
      return;
    }
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const object = channel.objects.vlm_ipc;
      object.answered.connect(answered);
      object.event_emitted.connect(delivered);
      host = object;
      for (const [callId, name, argsJson] of queued) host.invoke(callId, name, argsJson);
      queued.length = 0;
    });
  }

  Object.defineProperty(window, "__VLM_IPC__", {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  connect();
)JS";

}  // namespace

QString ipc_bootstrap_script() {
  QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  // Without the client the channel can never connect, so the program stops rather than give pages
  // an IPC object that cannot answer.
  if (!client.open(QIODevice::ReadOnly)) shell::fatal("the web channel's client script is missing");
  const QString client_source = QString::fromUtf8(client.readAll());
  // The newline after the client keeps a line comment at its end from swallowing the bootstrap's
  // first line. Inside, an answer whose text is not JSON reaches the caller as raw text, an event
  // payload that is not JSON arrives as null, and arguments that JSON.stringify turns into
  // undefined go out as {}.
  return QStringLiteral("(function () {\n") + client_source + QStringLiteral("\n") +
         QString::fromUtf8(kBootstrap) + QStringLiteral("})();\n");
}

}  // namespace velmora::platform::linux_qt
