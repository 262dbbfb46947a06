/*
 * Checks which URLs may be opened and how an openable URL is rewritten before launch.
 * is_openable_url accepts http and https followed by "//", as well as mailto and tel, and matches
 * the scheme regardless of case. launchable_url percent-encodes each character a URI may not hold
 * and leaves every other character as it is.
 */
#include "opener/url_scope.h"

#include <gtest/gtest.h>

namespace velmora::opener {
namespace {

struct UrlCase {
  const char* url;
  bool is_openable;
};

// Prints the URL in quotes, so a failing case is named by its text.
void PrintTo(const UrlCase& c, std::ostream* out) {
  *out << '"' << c.url << '"';
}

class UrlScopeTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlScopeTest, OnlyWebMailAndPhoneLinksOpen) {
  EXPECT_EQ(is_openable_url(GetParam().url), GetParam().is_openable);
}

// White space, whether leading or inside the URL, refuses it. So does an http or https scheme with
// one slash or none after it, and any scheme not in the accepted four.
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

struct LaunchCase {
  const char* url;
  const char* launched;
};

void PrintTo(const LaunchCase& c, std::ostream* out) {
  *out << '"' << c.url << '"';
}

class LaunchableUrlTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchableUrlTest, CharactersAUriMayNotHoldArePercentEncoded) {
  EXPECT_EQ(launchable_url(GetParam().url), GetParam().launched);
}

// Well-formed escapes such as %D0%B0 stay as they are, but a % without two hex digits after it
// becomes %25. Only the first # starts the fragment, so a later one becomes %23. Brackets stay in
// an IPv6 host but are encoded in the path and query. Bytes above ASCII are encoded with
// upper-case hex.
INSTANTIATE_TEST_SUITE_P(
    Urls, LaunchableUrlTest,
    ::testing::Values(
        // As they are: every character already stands where a URI allows it.
        LaunchCase{"https://example.com/a/b?c=d&e=f#g", "https://example.com/a/b?c=d&e=f#g"},
        LaunchCase{"https://example.com/%D0%B0?q=%7B", "https://example.com/%D0%B0?q=%7B"},
        LaunchCase{"http://[::1]:8080/x", "http://[::1]:8080/x"},
        LaunchCase{"https://u:p@host/!$&'()*+,;=:@-._~?/?", "https://u:p@host/!$&'()*+,;=:@-._~?/?"},
        LaunchCase{"mailto:a@example.com?subject=hi", "mailto:a@example.com?subject=hi"},
        // What a browser leaves in a resolved link, and a URI may not hold.
        LaunchCase{"https://example.com/s?q={a|b}", "https://example.com/s?q=%7Ba%7Cb%7D"},
        LaunchCase{"https://example.com/a|b^c`d\\e", "https://example.com/a%7Cb%5Ec%60d%5Ce"},
        LaunchCase{"https://example.com/p[1]?x[]=2", "https://example.com/p%5B1%5D?x%5B%5D=2"},
        LaunchCase{"https://example.com/#a#b{c}", "https://example.com/#a%23b%7Bc%7D"},
        LaunchCase{"https://example.com/100%?p=5%", "https://example.com/100%25?p=5%25"},
        LaunchCase{"https://example.com/%zz%4", "https://example.com/%25zz%254"},
        LaunchCase{"https://example.com/\"<>", "https://example.com/%22%3C%3E"},
        LaunchCase{"https://example.com/\xd0\xb0", "https://example.com/%D0%B0"},
        LaunchCase{"mailto:a@example.com?subject={x}", "mailto:a@example.com?subject=%7Bx%7D"},
        LaunchCase{"https://example.com", "https://example.com"}));

}  // namespace
}  // namespace velmora::opener
