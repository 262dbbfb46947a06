#pragma once

#include <QWebEngineUrlSchemeHandler>

#include "context/asset_table.h"

namespace velmora::platform::linux_qt {

// The scheme the page is served under: "vlm://app/index.html". Registered as secure so the
// page may ask for the microphone.
inline constexpr char kAppScheme[] = "vlm";
inline constexpr char kAppOrigin[] = "vlm://app";

// Answers every request of the custom scheme from the embedded asset table. Runs on the main
// thread (the web engine calls scheme handlers there).
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AssetSchemeHandler(const AssetTable& assets, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetTable& assets_;
};

void register_app_scheme();

}  // namespace velmora::platform::linux_qt
