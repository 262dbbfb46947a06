/*
 * Tests chooser_sources, which turns a ChooserOffer of two flags into placeholder capture entries.
 * The entries are a screen entry and a window entry whose app text says the system will ask which
 * one to show, each with zero size and no thumbnail. The table covers all four flag combinations
 * through the JSON text. The second test checks that the entries' ids parse back as a screen id
 * and a window id.
 */
#include "share/sources/chooser_sources.h"

#include <gtest/gtest.h>

#include "share/sources/source_id.h"

namespace velmora::share {
namespace {

TEST(ChooserSourcesTest, TheDesktopsKindsBecomeEntriesThatSayTheSystemWillAskWhichOne) {
  const std::string screen =
      R"({"id":"screen:0","kind":"screen","name":"Экран","app":"Система спросит, какой экран показать",)"
      R"("width":0,"height":0,"primary":true,"thumb":null})";
  const std::string window =
      R"({"id":"window:0","kind":"window","name":"Окно","app":"Система спросит, какое окно показать",)"
      R"("width":0,"height":0,"primary":false,"thumb":null})";
  struct Case {
    ChooserOffer offer;
    std::string json;
  };
  const Case cases[] = {
      {{true, false}, "[" + screen + "]"},
      {{true, true}, "[" + screen + "," + window + "]"},
      {{false, true}, "[" + window + "]"},
      {{false, false}, "[]"},
  };
  // The first flag adds the screen entry and the second adds the window entry. When both are set,
  // the screen entry always comes first, and with neither set the list is empty.
  for (const Case& c : cases) {
    EXPECT_EQ(to_json_text(chooser_sources(c.offer)), c.json);
  }
}

// parse_source_id must accept the placeholder ids "screen:0" and "window:0". The entry's kind
// string decides which SourceKind is expected.
TEST(ChooserSourcesTest, TheirIdsAreReadAsAScreenAndAWindowCapture) {
  for (const CaptureSource& source : chooser_sources({true, true})) {
    const SourceIdParse parsed = parse_source_id(source.id);
    ASSERT_TRUE(parsed.id) << source.id;
    EXPECT_EQ(parsed.id->kind, source.kind == "screen" ? SourceKind::kScreen : SourceKind::kWindow);
  }
}

}  // namespace
}  // namespace velmora::share
