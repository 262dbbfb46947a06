/*
 * Checks the plugin that opens links on the desktop. Once started on a fake host, it installs one
 * init script and answers "opener:open_url" calls. Allowed URLs are encoded and passed to the
 * launcher given at creation, and all other URLs are refused. The launcher here records each URL
 * and returns launch_succeeds_, so a test can see what was started or make the launch fail.
 */
#include "opener/url_opener_plugin.h"

#include <gtest/gtest.h>

#include "opener/link_click_script.h"
#include "support/fake_plugin_host.h"

namespace velmora::opener {
namespace {

using testing::FakePluginHost;

class UrlOpenerPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = make_url_opener_plugin([this](const std::string& url) {
      launched_.push_back(url);
      return launch_succeeds_;
    });
    // start returns no value on success. If this ASSERT fails, SetUp stops and the test body is
    // skipped.
    ASSERT_EQ(plugin_->start(host_), std::nullopt);
  }

  FakePluginHost host_;
  std::vector<std::string> launched_;
  bool launch_succeeds_ = true;
  // Declared after host_ and launched_, so it is destroyed first, before the members its launcher
  // reaches through this.
  std::unique_ptr<shell::Plugin> plugin_;
};

TEST_F(UrlOpenerPluginTest, InstallsTheLinkClickScript) {
  ASSERT_EQ(host_.init_scripts.size(), 1u);
  EXPECT_EQ(host_.init_scripts[0], link_click_script());
}

TEST_F(UrlOpenerPluginTest, WebMailAndPhoneLinksReachTheDesktop) {
  for (const char* url :
       {"https://example.com/", "http://127.0.0.1/", "mailto:a@example.com", "tel:+100"}) {
    const auto answer = host_.call("opener:open_url", {{"url", url}});
    EXPECT_TRUE(answer.is_ok) << url;
    // A successful open answers with JSON null.
    EXPECT_EQ(answer.value, nullptr);
  }
  EXPECT_EQ(launched_, (std::vector<std::string>{"https://example.com/", "http://127.0.0.1/",
                                                 "mailto:a@example.com", "tel:+100"}));
}

TEST_F(UrlOpenerPluginTest, TheDesktopIsHandedTheUrlWithWhatAUriMayNotHoldEncoded) {
  const auto answer = host_.call("opener:open_url", {{"url", "https://example.com/s?q={a|b}"}});
  EXPECT_TRUE(answer.is_ok);
  EXPECT_EQ(launched_, (std::vector<std::string>{"https://example.com/s?q=%7Ba%7Cb%7D"}));
}

TEST_F(UrlOpenerPluginTest, OtherUrlsAreRefusedWithoutStartingAnything) {
  for (const nlohmann::json& args :
       {nlohmann::json{{"url", "file:///etc/passwd"}}, nlohmann::json{{"url", "javascript:1"}},
        nlohmann::json{{"url", ""}}, nlohmann::json{{"url", 7}}, nlohmann::json::object(),
        nlohmann::json(nullptr)}) {
    // A wrong scheme, an empty or non-string url, a missing key and a null argument are each
    // refused before the launcher runs.
    EXPECT_FALSE(host_.call("opener:open_url", args).is_ok) << args;
  }
  EXPECT_TRUE(launched_.empty());
}

TEST_F(UrlOpenerPluginTest, ADesktopThatCannotOpenTheUrlRejects) {
  launch_succeeds_ = false;
  const auto answer = host_.call("opener:open_url", {{"url", "https://example.com/"}});
  EXPECT_FALSE(answer.is_ok);
  // The failure message carries the URL as it was requested.
  EXPECT_EQ(answer.value, "Failed to open url https://example.com/");
}

}  // namespace
}  // namespace velmora::opener
