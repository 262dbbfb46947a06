/*
 * Runs the given factory on a joinable pthread with a larger stack and hands back what it built.
 * The ContextJob lives on the caller's stack and is shared with that thread: the thread writes
 * either result or failure, and the caller reads them only after pthread_join, which orders those
 * writes before the reads.
 */
#include "app/context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "shell/fatal.h"

namespace velmora::app {
namespace {

struct ContextJob {
  const AssetTable* assets;
  ContextFactory factory;
  std::optional<AppContext> result;
  std::string failure;
};

void* run_context_job(void* raw_job) {
  auto* job = static_cast<ContextJob*>(raw_job);
  pthread_setname_np(pthread_self(), "build-app-ctx");
  try {
    // An exception escaping a pthread start routine would call std::terminate, so every exception
    // is caught and kept as text.
    job->result = job->factory(*job->assets);
  } catch (const std::exception& error) {
    job->failure = error.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

struct ThreadAttributes {
  pthread_attr_t attributes{};
  ThreadAttributes() { pthread_attr_init(&attributes); }
  ~ThreadAttributes() { pthread_attr_destroy(&attributes); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
};

}  // namespace

AppContext build_context_on_thread(const AssetTable& assets, ContextFactory factory) {
  ContextJob job{&assets, std::move(factory), std::nullopt, {}};

  ThreadAttributes attributes;
  int error = pthread_attr_setstacksize(&attributes.attributes, kContextThreadStackBytes);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes.attributes, run_context_job, &job);
  if (error != 0) {
    shell::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  }
  // The join must come before job is read, and job must outlive the thread that writes into it.
  pthread_join(thread, nullptr);

  if (!job.result) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n",
                 job.failure.c_str());
    std::fflush(stderr);
    // Exit code 101 without running atexit handlers or static destructors.
    std::_Exit(101);
  }
  return std::move(*job.result);
}

}  // namespace velmora::app
