// A bare Qt WebEngine program: one 1280 x 800 view showing a tiny sign-in form from a custom secure
// scheme ("vlm://app/index.html"), a named profile that keeps its storage, and a web channel with
// one object that answers every call at once. It does nothing else; the benchmarks measure the
// program against it on the same machine in the same run.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QStandardPaths>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include "platform/linux/qt/ipc_bootstrap_script.h"
#include "platform/linux/qt/qt_ownership.h"

namespace {

constexpr char kScheme[] = "vlm";

constexpr char kPage[] = R"HTML(<!doctype html>
<html lang="ru">
<head><meta charset="UTF-8"><title>Вельмора</title>
<style>
  body { margin: 0; background: #0a0a0a; color: #e8e8e8; font: 14px sans-serif; }
  form { width: 360px; margin: 160px auto; padding: 32px; background: #161616; border-radius: 12px; }
  input, button { display: block; width: 100%; box-sizing: border-box; margin-top: 12px; padding: 10px; }
</style></head>
<body><form><h1>С возвращением!</h1><input placeholder="Логин"><input type="password" placeholder="Пароль"><button>Войти</button></form></body>
</html>
)HTML";

class PageScheme final : public QWebEngineUrlSchemeHandler {
 public:
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    if (job->requestUrl().path() != QStringLiteral("/index.html")) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* buffer = velmora::platform::linux_qt::make_child<QBuffer>(job);  // goes with the job
    buffer->setData(QByteArray(kPage));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html"), buffer);
  }
};

// Answers every call at once on the main thread, as the program answers an unknown command.
class EchoChannel final : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE void invoke(const QString& call_id, const QString& name, const QString& args_json) {
    Q_UNUSED(args_json);
    Q_EMIT answered(call_id, false, QStringLiteral("\"unknown command: %1\"").arg(name));
  }

 Q_SIGNALS:
  void answered(const QString& call_id, bool is_ok, const QString& value_json);
  void event_emitted(const QString& event, const QString& payload_json);
};

}  // namespace

int main(int argc, char** argv) {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);

  const QString data_folder =
      QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
          .filePath(QStringLiteral("velmora-floor"));
  QWebEngineProfile profile(QStringLiteral("floor"));
  profile.setPersistentStoragePath(data_folder + QStringLiteral("/web"));
  profile.setCachePath(data_folder + QStringLiteral("/cache"));
  PageScheme handler;
  profile.installUrlSchemeHandler(kScheme, &handler);

  QWebEnginePage page(&profile);
  EchoChannel echo;
  QWebChannel channel;
  channel.registerObject(QStringLiteral("vlm_ipc"), &echo);
  page.setWebChannel(&channel, QWebEngineScript::MainWorld);
  QWebEngineScript bridge;
  bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bridge.setWorldId(QWebEngineScript::MainWorld);
  bridge.setRunsOnSubFrames(false);
  bridge.setSourceCode(velmora::platform::linux_qt::ipc_bootstrap_script());
  page.scripts().insert(bridge);

  QWebEngineView view;
  view.setPage(&page);
  view.resize(1280, 800);
  page.load(QUrl(QStringLiteral("vlm://app/index.html")));
  view.show();
  const int code = QApplication::exec();
  view.setPage(nullptr);
  return code;
}

#include "floor.moc"
