// What the URL opener hands on is an address the desktop launcher's strict reading accepts, and
// the link's own text once decoded.
#include <QUrl>

#include <gtest/gtest.h>

#include "opener/url_scope.h"

namespace velmora::opener {
namespace {

class LaunchableUrlReadingTest : public ::testing::TestWithParam<const char*> {};

TEST_P(LaunchableUrlReadingTest, TheLauncherReadsItStrictly) {
  const auto launched = launchable_url(GetParam());
  const QUrl strict(QString::fromStdString(launched), QUrl::StrictMode);
  ASSERT_TRUE(strict.isValid()) << launched << ": " << strict.errorString().toStdString();
  // Only encoded: decoded again, it is the link's own text.
  EXPECT_EQ(QByteArray::fromPercentEncoding(QByteArray::fromStdString(launched)).toStdString(),
            GetParam());
}

// Links as a browser resolves them from what people paste.
INSTANTIATE_TEST_SUITE_P(Links, LaunchableUrlReadingTest,
                         ::testing::Values("https://example.com/s?q={a|b}",
                                           "https://example.com/api?filter={\"a\":[1,2]}",
                                           "https://example.com/a|b^c`d?e=f^g`h",
                                           "https://example.com/p?x[]=1&x[]=2",
                                           "https://example.com/#a#b", "http://[::1]:8080/{x}",
                                           "mailto:a@example.com?subject={x}"));

TEST(LaunchableUrlReadingTest, WithoutEncodingTheLauncherRefusesSuchLinks) {
  EXPECT_FALSE(QUrl(QStringLiteral("https://example.com/s?q={a|b}"), QUrl::StrictMode).isValid());
}

}  // namespace
}  // namespace velmora::opener
