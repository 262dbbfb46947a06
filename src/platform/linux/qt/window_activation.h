#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <memory>
#include <optional>
#include <string>

namespace velmora::platform::wayland {
class XdgActivation;
}

namespace velmora::platform::linux_qt {

// Lets a Wayland compositor give a window the focus with a token the program was handed. Qt 6.4's
// Wayland windows take a token only from the environment, which the program never changes once
// threads run; this speaks the compositor's activation on Qt's connection instead. A compositor
// takes the request only for a window it shows, so a token for a window that is still to appear
// waits until Qt has drawn it. Main thread only.
class WindowActivation final : public QObject {
 public:
  // Whether the program runs on a Wayland compositor, the only kind that asks for tokens.
  static bool is_needed();

  // Follows `window` from now on: create it before the window is first shown.
  explicit WindowActivation(QWindow& window);
  ~WindowActivation() override;

  // Whether this follows `window` (a widget may come to have another one).
  bool follows(const QWindow* window) const { return window_ == window; }

  // Hands `token` to the compositor for the window: at once when the window is on screen, else
  // once Qt has drawn it after its coming show. A newer token replaces one that still waits.
  void activate(std::string token);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void send_waiting_token();

  QPointer<QWindow> window_;
  // Qt has drawn the window since it was last shown: the compositor shows it.
  bool is_drawn_ = false;
  std::optional<std::string> waiting_token_;
  // Bound the first time a token is sent; stays null when the compositor offers no activation.
  std::unique_ptr<wayland::XdgActivation> protocol_;
  bool is_bound_ = false;
};

}  // namespace velmora::platform::linux_qt
