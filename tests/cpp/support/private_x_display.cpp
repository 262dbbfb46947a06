#include "support/private_x_display.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(15);

// Starts a program with extra environment variables in front of the inherited ones; its output
// goes to /dev/null.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> env_strings(extra_env);
  for (char** entry = environ; *entry != nullptr; ++entry) env_strings.emplace_back(*entry);
  std::vector<char*> envp;
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings(args);
  std::vector<char*> argv;
  for (auto& arg : arg_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int status = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return status == 0 ? pid : -1;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

bool accepts_clients(const std::string& display) {
  const Connection c(xcb_connect(display.c_str(), nullptr));
  return xcb_connection_has_error(c.get()) == 0;
}

bool has_window_manager(const std::string& display) {
  const Connection c(xcb_connect(display.c_str(), nullptr));
  if (xcb_connection_has_error(c.get()) != 0) return false;
  const char kName[] = "_NET_SUPPORTING_WM_CHECK";
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(c.get(), xcb_intern_atom(c.get(), 0, sizeof kName - 1, kName), nullptr),
      &std::free);
  if (!atom) return false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
      xcb_get_property_reply(
          c.get(), xcb_get_property(c.get(), 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr),
      &std::free);
  return property && xcb_get_property_value_length(property.get()) == 4;
}

bool is_in_client_list(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
  const char kName[] = "_NET_CLIENT_LIST";
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr),
      &std::free);
  if (!atom) return false;
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> list(
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1024),
                             nullptr),
      &std::free);
  if (!list) return false;
  const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(list.get())) / 4;
  return std::find(ids, ids + count, window) != ids + count;
}

// openbox announces itself before its start-up is over and drops map requests made meanwhile;
// a probe window that it manages shows that it now handles them.
bool window_manager_maps_windows(const std::string& display, Clock::time_point deadline) {
  const Connection c(xcb_connect(display.c_str(), nullptr));
  if (xcb_connection_has_error(c.get()) != 0) return false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
  const xcb_window_t probe = xcb_generate_id(c.get());
  xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  bool is_managed = false;
  while (!is_managed && Clock::now() < deadline) {
    xcb_map_window(c.get(), probe);
    for (int i = 0; i < 20 && !is_managed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      is_managed = is_in_client_list(c.get(), screen->root, probe);
    }
  }
  // The next connection gets the same id range; openbox must be done with the probe before a
  // window of that connection reuses its id, or it takes the new window for the old one.
  xcb_destroy_window(c.get(), probe);
  while (is_in_client_list(c.get(), screen->root, probe) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return is_managed && !is_in_client_list(c.get(), screen->root, probe);
}

}  // namespace

std::unique_ptr<PrivateXDisplay> PrivateXDisplay::start(const Options& options,
                                                        std::string& error) {
  auto display = std::make_unique<PrivateXDisplay>(Key{});
  const auto deadline = Clock::now() + kStartTimeout;

  // A random high display number: low ones (":0" above all) are where stray clients of other
  // programs connect by default. The lock file settles a race with another server.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> numbers(1000, 29999);
  for (int attempt = 0; attempt < 20 && display->server_pid_ < 0; ++attempt) {
    const int number = numbers(random);
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
    const std::string name = ":" + std::to_string(number);
    // Without -noreset the server resets whenever its last client leaves, and a client that
    // connects just then is turned away.
    std::vector<std::string> arguments{
        "Xvfb",      name,  "-screen",   "0",     options.screen_geometry,
        "-nolisten", "tcp", "-nolisten", "local", "-noreset"};
    arguments.insert(arguments.end(), options.server_arguments.begin(),
                     options.server_arguments.end());
    const pid_t pid = spawn(arguments, {});
    if (pid < 0) {
      error = "Xvfb did not start";
      return nullptr;
    }
    bool has_exited = false;
    while (Clock::now() < deadline) {
      // An exit means another server took the number first.
      has_exited = ::waitpid(pid, nullptr, WNOHANG) == pid;
      if (has_exited) break;
      if (accepts_clients(name)) {
        display->server_pid_ = pid;
        display->name_ = name;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (display->server_pid_ < 0 && !has_exited) stop(pid);
  }
  if (display->server_pid_ < 0) {
    error = "no X display could be started";
    return nullptr;
  }

  if (options.with_window_manager) {
    char config_dir[] = "/tmp/velmora-openbox-XXXXXX";
    if (::mkdtemp(config_dir) == nullptr) {
      error = "no temporary folder";
      return nullptr;
    }
    display->config_dir_ = config_dir;
    // A private configuration folder keeps the user's openbox settings out of the tests.
    display->window_manager_pid_ =
        spawn({"openbox", "--sm-disable"},
              {"DISPLAY=" + display->name_, "XDG_CONFIG_HOME=" + display->config_dir_});
    while (Clock::now() < deadline && !has_window_manager(display->name_)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!has_window_manager(display->name_) ||
        !window_manager_maps_windows(display->name_, deadline)) {
      error = "openbox did not start";
      return nullptr;
    }
  }
  return display;
}

PrivateXDisplay::~PrivateXDisplay() {
  stop(window_manager_pid_);
  stop(server_pid_);
  if (!config_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(config_dir_, ignored);
  }
}

}  // namespace velmora::testing
