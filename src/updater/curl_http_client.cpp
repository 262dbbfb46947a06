/*
 * Performs HTTP GETs through libcurl for the updater, with a cap on the body size and time limits
 * that become readable errors. get creates a new easy handle for each call, limits it to HTTP and
 * HTTPS, and passes the body to write_body through a BodySink. After curl_easy_perform, a failure
 * becomes one message: the sink's own reason first, then the time limit that ran out, then curl's
 * text. CurlGlobal ties curl's process-wide init and cleanup to the lifetime of one object.
 */
#include "updater/curl_http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace velmora::updater {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// State that write_body keeps across the calls of one transfer; content_length stays -1 while the
// server announces no length.
struct BodySink {
  CURL* handle = nullptr;
  std::size_t max_bytes = 0;
  std::string body;
  bool has_checked_length = false;
  curl_off_t content_length = -1;
  std::string error;  // why the transfer was stopped by us
};

// Called by curl on the requesting thread for each piece of the final response's body.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  // The announced length is read once, at the first piece. For example, with max_bytes 1000 and an
  // announced 5000, the first call stores nothing and stops the transfer.
  if (!sink.has_checked_length) {
    sink.has_checked_length = true;
    curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &sink.content_length);
    if (sink.content_length > 0 &&
        static_cast<std::uint64_t>(sink.content_length) > sink.max_bytes) {
      sink.error = "the response announces " + std::to_string(sink.content_length) +
                   " bytes, more than the limit of " + std::to_string(sink.max_bytes) + " bytes";
      // Returning fewer bytes than given makes curl abort the transfer with a write error; get
      // then reports sink.error instead.
      return 0;
    }
    // Memory is reserved only after the announced length is known to be within max_bytes.
    if (sink.content_length > 0) sink.body.reserve(static_cast<std::size_t>(sink.content_length));
  }
  // A server that sends more than it announced is cut off, even below max_bytes.
  if (sink.content_length >= 0 &&
      sink.body.size() + length > static_cast<std::uint64_t>(sink.content_length)) {
    sink.error = "the response body is longer than its Content-Length of " +
                 std::to_string(sink.content_length) + " bytes";
    return 0;
  }
  // Without an announced length, only max_bytes bounds the body.
  if (sink.body.size() + length > sink.max_bytes) {
    sink.error = "the response body is larger than the limit of " + std::to_string(sink.max_bytes) +
                 " bytes";
    return 0;
  }
  sink.body.append(data, length);
  return length;
}

std::string seconds_text(std::chrono::milliseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  // Truncates to whole seconds: 1500 ms gives "1 second", and 900 ms gives "0 seconds".
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// Which of the request's limits ended it after `elapsed`, in words.
std::string time_limit_text(CURL* easy, const HttpTimeLimits& limits,
                            std::chrono::steady_clock::duration elapsed) {
  curl_off_t connected_us = 0;
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected_us);
  // A connect time of 0 means no connection was made, so the connect limit is the one that ran
  // out.
  if (connected_us == 0) {
    return "the server did not accept a connection within " + seconds_text(limits.connect);
  }
  // curl's timer may fire a moment before the limit as this thread measures it.
  constexpr auto kTimerSlack = std::chrono::milliseconds(50);
  // With a total of 30 s, a measured 29.97 s plus 50 ms reaches 30 s and is blamed on the total
  // limit. A total of 0 sets no limit, so it is never blamed.
  if (limits.total.count() > 0 && elapsed + kTimerSlack >= limits.total) {
    return "the server did not send its whole answer within " + seconds_text(limits.total);
  }
  // Otherwise the low-speed limit set below is the one that fired.
  return "the server sent nothing for " + seconds_text(limits.stall);
}

}  // namespace

CurlGlobal::CurlGlobal() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
}
CurlGlobal::~CurlGlobal() {
  curl_global_cleanup();
}

CurlHttpClient::CurlHttpClient(std::string user_agent) : user_agent_(std::move(user_agent)) {}

HttpResult CurlHttpClient::get(const HttpRequest& request) const {
  HttpResult result;
  // One handle per request, freed by EasyDeleter on every return path.
  const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) {
    result.error = "cannot create an HTTP request";
    return result;
  }
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& header : request.headers) {
    const std::string line = header.name + ": " + header.value;
    // curl_slist_append returns the list's head, which after the first header is the pointer
    // headers already holds. Releasing before reset keeps reset from freeing the list it takes
    // back; when append fails, headers still owns the earlier list.
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (!appended) {
      result.error = "cannot create an HTTP request";
      return result;
    }
    static_cast<void>(headers.release());
    headers.reset(appended);
  }

  BodySink sink;
  sink.handle = handle.get();
  sink.max_bytes = request.max_body_bytes;
  // curl writes its message here during perform. The buffer is zero-filled, so an empty first byte
  // means curl wrote nothing.
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* easy = handle.get();
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  // Signals cannot be used for name-resolution time-outs in a threaded program.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Both the request and its redirects are limited to http and https, with at most ten hops.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // An empty proxy and a "*" exception list keep curl from reading the proxy variables.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  const HttpTimeLimits& limits = request.limits;
  // The limits are cast to long, as curl expects; a total of 0 gives curl no overall time-out.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // Less than one byte a second over the stall time: the server has stopped sending.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));

  // The start is taken here so that time_limit_text can tell the total limit from a stall.
  const auto started = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(easy);
  if (code != CURLE_OK) {
    if (!sink.error.empty()) {
      result.error = sink.error;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      result.error = time_limit_text(easy, limits, std::chrono::steady_clock::now() - started);
    } else {
      result.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    }
    return result;
  }
  // Any completed transfer counts as a response, whatever its status; check_update judges the
  // status.
  result.has_response = true;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.response.status);
  result.response.body = std::move(sink.body);
  return result;
}

}  // namespace velmora::updater
