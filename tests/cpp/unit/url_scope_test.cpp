#include "opener/url_scope.h"

#include <gtest/gtest.h>

namespace velmora::opener {
namespace {

struct UrlCase {
  const char* url;
  bool is_openable;
};

void PrintTo(const UrlCase& c, std::ostream* out) {
  *out << '"' << c.url << '"';
}

class UrlScopeTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlScopeTest, OnlyWebMailAndPhoneLinksOpen) {
  EXPECT_EQ(is_openable_url(GetParam().url), GetParam().is_openable);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlScopeTest,
    ::testing::Values(UrlCase{"https://example.com/a?b=c#d", true},
                      UrlCase{"http://127.0.0.1:8080/", true}, UrlCase{"HTTPS://EXAMPLE.COM", true},
                      UrlCase{"mailto:someone@example.com", true},
                      UrlCase{"tel:+79991234567", true}, UrlCase{"file:///etc/passwd", false},
                      UrlCase{"javascript:alert(1)", false}, UrlCase{"", false},
                      UrlCase{"vlm://app/index.html", false}, UrlCase{"ftp://example.com", false},
                      UrlCase{"https:example.com", false}, UrlCase{"http:/example.com", false},
                      UrlCase{" https://example.com", false},
                      UrlCase{"https://example.com/\n--new-window", false},
                      UrlCase{"https://example.com/ a", false},
                      UrlCase{"data:text/html,<b>x</b>", false}));

}  // namespace
}  // namespace velmora::opener
