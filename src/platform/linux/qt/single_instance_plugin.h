#pragma once

#include <QLocalServer>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/instance_lock.h"
#include "platform/single_instance.h"

namespace velmora::platform::linux_qt {

// The instance is identified by the application identifier and the user id. A file lock held
// for the life of the process says whether an instance runs (the kernel releases it when the
// process dies, so a crash leaves nothing that counts); a local socket beside it carries the
// hand-over. Runs on the main thread, before any window or web engine exists.
class SingleInstancePlugin final : public shell::Plugin {
 public:
  static constexpr int kFindAttempts = 40;
  static constexpr int kFindIntervalMs = 25;
  static constexpr int kHandOverTimeoutMs = 10'000;

  // `arguments`: this start's command line, handed to the running instance when there is one.
  SingleInstancePlugin(SecondInstanceCallback callback, std::vector<std::string> arguments);
  ~SingleInstancePlugin() override;

  std::string_view name() const override { return "single-instance"; }
  std::optional<std::string> start(shell::PluginHost& host) override;
  // The lock goes on to the instance that replaces this one, held without a gap.
  void hand_over(shell::Succession& succession) override;

 private:
  [[noreturn]] void hand_over_and_exit(const QString& socket_name);
  void accept_hand_over(shell::AppHandle& app);

  SecondInstanceCallback callback_;
  std::vector<std::string> arguments_;
  std::unique_ptr<linux_host::InstanceLock> lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace velmora::platform::linux_qt
