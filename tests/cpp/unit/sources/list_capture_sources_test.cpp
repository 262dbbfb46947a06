/*
 * Tests list_capture_sources against FakeSourceBackend. The tests cover entry order (screens
 * first, then windows front to back), screen naming and numbering, which windows the enumeration
 * filter and the later rules drop, the forty-window budget, the fields each entry carries,
 * thumbnails and the compact JSON text. Each test fills the fake's tables, lists with the tests'
 * own pid 777, and compares names, ids or counts. is_enumerated_window is also tested alone, to
 * separate its rules from those applied after enumeration.
 */
#include "share/sources/list_capture_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/fake_source_backend.h"

namespace velmora::share {
namespace {

using testing::FakeSourceBackend;
using testing::ordinary_window;
using testing::solid_image;

// Windows carrying this pid count as the program's own and are left out at enumeration.
constexpr std::uint32_t kOwnPid = 777;

// Every listing uses the same options, so only the fake's tables change between tests.
std::vector<CaptureSource> list(FakeSourceBackend& backend) {
  return list_capture_sources(backend, ListingOptions{kOwnPid, {}});
}

std::vector<std::string> names_of(const std::vector<CaptureSource>& sources) {
  std::vector<std::string> names;
  for (const auto& source : sources) names.push_back(source.name);
  return names;
}

// A monitor without a mode size is what these tests call unreadable. Its friendly name stays set,
// so only the size differs.
MonitorFacts monitor(std::uint32_t id, bool is_readable = true) {
  MonitorFacts facts;
  facts.id = id;
  if (is_readable) facts.mode_size = SizePx{1920, 1080};
  facts.friendly_name = "DELL U2720Q";
  return facts;
}

// One case per row: the monitors handed to the fake and the names expected back, in order.
struct MonitorCase {
  std::string label;
  std::vector<MonitorFacts> monitors;
  std::vector<std::string> expected_names;
};

class MonitorNamingTest : public ::testing::TestWithParam<MonitorCase> {};

// Numbers follow a monitor's position among all monitors, not among readable ones. With three
// monitors and the second unreadable, the names skip number 2. A readable monitor gets the
// unnumbered name only when it is the only monitor of all.
TEST_P(MonitorNamingTest, CounterCountsEveryMonitorIncludingUnreadableOnes) {
  FakeSourceBackend backend;
  backend.monitor_list = GetParam().monitors;
  EXPECT_EQ(names_of(list(backend)), GetParam().expected_names);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, MonitorNamingTest,
    ::testing::Values(MonitorCase{"one", {monitor(11)}, {"Весь экран"}},
                      MonitorCase{"two", {monitor(11), monitor(12)}, {"Экран 1", "Экран 2"}},
                      MonitorCase{"three_second_unreadable",
                                  {monitor(11), monitor(12, false), monitor(13)},
                                  {"Экран 1", "Экран 3"}},
                      // The unreadable one still counts: the survivor is not the only monitor.
                      MonitorCase{
                          "two_first_unreadable", {monitor(11, false), monitor(12)}, {"Экран 2"}},
                      MonitorCase{"single_unreadable", {monitor(11, false)}, {}},
                      MonitorCase{"none", {}, {}}),
    [](const auto& test) { return test.param.label; });

// Ids print in full decimal, and 4000000000 is above the signed 32-bit range. The size and primary
// flag come from the monitor's facts.
TEST(ScreenEntryTest, CarriesIdSizePrimaryAndFriendlyName) {
  FakeSourceBackend backend;
  auto first = monitor(65537);
  first.is_primary = true;
  first.mode_size = SizePx{2560, 1440};
  auto unnamed = monitor(4000000000u);
  unnamed.friendly_name = std::string();
  auto unreadable_name = monitor(5);
  unreadable_name.friendly_name = std::nullopt;
  auto invalid_name = monitor(6);
  invalid_name.friendly_name = std::string("\xFF\xFE");
  backend.monitor_list = {first, unnamed, unreadable_name, invalid_name};

  const auto sources = list(backend);
  ASSERT_EQ(sources.size(), 4u);
  EXPECT_EQ(sources[0].id, "screen:65537");
  EXPECT_EQ(sources[0].kind, "screen");
  EXPECT_EQ(sources[0].app, "DELL U2720Q");
  EXPECT_EQ(sources[0].width, 2560u);
  EXPECT_EQ(sources[0].height, 1440u);
  EXPECT_TRUE(sources[0].primary);
  // An empty friendly name becomes "Unknown Monitor" followed by the id.
  EXPECT_EQ(sources[1].id, "screen:4000000000");
  EXPECT_EQ(sources[1].app, "Unknown Monitor 4000000000");
  EXPECT_FALSE(sources[1].primary);
  // A missing friendly name, or one that is not UTF-8, leaves app empty rather than falling back
  // to the id.
  EXPECT_EQ(sources[2].app, "");
  EXPECT_EQ(sources[3].app, "");
}

// Windows keep the order the backend gave, not id order: 3, 1, 2.
TEST(ListingOrderTest, ScreensComeFirstThenWindowsFrontToBack) {
  FakeSourceBackend backend;
  backend.window_list = {ordinary_window(3, "front"), ordinary_window(1, "middle"),
                         ordinary_window(2, "back")};
  backend.monitor_list = {monitor(50), monitor(51)};
  const auto sources = list(backend);
  std::vector<std::string> ids;
  for (const auto& source : sources) ids.push_back(source.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"screen:50", "screen:51", "window:3", "window:1",
                                           "window:2"}));
}

// A failed enumeration drops only its own kind. In the second case the lone monitor still gets the
// unnumbered name.
TEST(ListingOrderTest, FailedEnumerationOfOneKindKeepsTheOther) {
  FakeSourceBackend no_monitors;
  no_monitors.monitor_list = std::nullopt;
  no_monitors.window_list = {ordinary_window(1, "Editor")};
  EXPECT_EQ(names_of(list(no_monitors)), std::vector<std::string>{"Editor"});

  FakeSourceBackend no_windows;
  no_windows.monitor_list = {monitor(9)};
  no_windows.window_list = std::nullopt;
  EXPECT_EQ(names_of(list(no_windows)), std::vector<std::string>{"Весь экран"});
}

// The rules after enumeration, each case one window.
struct WindowRuleCase {
  std::string label;
  WindowFacts window;
  bool is_listed;
};

// Each builder changes one field of the ordinary window, so each case tests a single rule.
WindowFacts with_title(std::optional<std::string> title) {
  auto window = ordinary_window(1, "");
  window.title = std::move(title);
  return window;
}
WindowFacts with_frame(std::uint32_t width_px, std::uint32_t height_px) {
  auto window = ordinary_window(1, "Editor");
  window.frame_size = SizePx{width_px, height_px};
  return window;
}
WindowFacts minimized() {
  auto window = ordinary_window(1, "Editor");
  window.is_minimized = true;
  return window;
}

class WindowRuleTest : public ::testing::TestWithParam<WindowRuleCase> {};

TEST_P(WindowRuleTest, DecidesWhetherTheWindowIsListed) {
  FakeSourceBackend backend;
  backend.window_list = {GetParam().window};
  EXPECT_EQ(list(backend).size(), GetParam().is_listed ? 1u : 0u);
}

// Certain exact titles are dropped, matched case-sensitively and without trimming, so a changed
// case or an extra leading or trailing blank keeps the window. Titles made only of whitespace,
// Unicode spaces included, are dropped, but a zero-width space is not counted as blank. An empty
// or unreadable title drops the window, while invalid UTF-8 does not.
INSTANTIATE_TEST_SUITE_P(
    Titles, WindowRuleTest,
    ::testing::Values(
        WindowRuleCase{"settings", with_title("Settings"), false},
        WindowRuleCase{"settings_leading_blank", with_title(" Settings"), true},
        WindowRuleCase{"settings_lower_case", with_title("settings"), true},
        WindowRuleCase{"settings_trailing_blank", with_title("Settings "), true},
        WindowRuleCase{"program_manager", with_title("Program Manager"), false},
        WindowRuleCase{"input_experience", with_title("Windows Input Experience"), false},
        WindowRuleCase{"text_input", with_title("Microsoft Text Input Application"), false},
        WindowRuleCase{"overlay", with_title("NVIDIA GeForce Overlay"), false},
        WindowRuleCase{"parametry", with_title("Параметры"), false},
        WindowRuleCase{"parametry_lower", with_title("параметры"), true},
        WindowRuleCase{"saisie", with_title("Experience de saisie Windows"), false},
        WindowRuleCase{"blanks", with_title("   \t "), false},
        WindowRuleCase{"unicode_blanks", with_title("\u3000\u00A0\u2003\u2028"), false},
        WindowRuleCase{"zero_width_space_is_not_blank", with_title("\u200B"), true},
        WindowRuleCase{"empty", with_title(""), false},
        WindowRuleCase{"unreadable", with_title(std::nullopt), false},
        WindowRuleCase{"invalid_utf8", with_title("Doc\xC3\x28ument"), true}),
    [](const auto& test) { return test.param.label; });

// The minimum frame is 120 by 80 inclusive. One pixel less in either direction excludes the
// window, while 40000 by 30000 still passes.
INSTANTIATE_TEST_SUITE_P(Sizes, WindowRuleTest,
                         ::testing::Values(WindowRuleCase{"exactly_120x80", with_frame(120, 80),
                                                          true},
                                           WindowRuleCase{"width_119", with_frame(119, 400), false},
                                           WindowRuleCase{"height_79", with_frame(400, 79), false},
                                           WindowRuleCase{"huge", with_frame(40000, 30000), true}),
                         [](const auto& test) { return test.param.label; });

// A minimized window passes enumeration, as the filter tests below show, but the listing rules
// leave it out.
INSTANTIATE_TEST_SUITE_P(State, WindowRuleTest,
                         ::testing::Values(WindowRuleCase{"minimized", minimized(), false}),
                         [](const auto& test) { return test.param.label; });

// The enumeration filter on its own.
struct EnumerationCase {
  std::string label;
  WindowFacts window;
  bool is_enumerated;
};

// Takes a lambda without captures as a plain function pointer and applies it to a fresh ordinary
// window.
WindowFacts changed(void (*change)(WindowFacts&)) {
  auto window = ordinary_window(1, "Editor");
  change(window);
  return window;
}

class EnumerationFilterTest : public ::testing::TestWithParam<EnumerationCase> {};

// Calls the filter directly with the own pid 777, without going through the backend.
TEST_P(EnumerationFilterTest, OffersOnlyShownForeignWindowsWithAFrame) {
  EXPECT_EQ(is_enumerated_window(GetParam().window, kOwnPid), GetParam().is_enumerated);
}

// Each case flips one field of the ordinary window. A tool window needs a title unless its class
// is Shell_TrayWnd. A missing pid does not exclude a window. The classes Button and Progman
// exclude only in that exact case. A desktop surface is excluded even as a titled tool. Cloaked
// windows and windows with a missing or zero-area frame are excluded.
INSTANTIATE_TEST_SUITE_P(
    Rules, EnumerationFilterTest,
    ::testing::Values(
        EnumerationCase{"ordinary", ordinary_window(1, "Editor"), true},
        EnumerationCase{"hidden", changed([](auto& w) { w.is_visible = false; }), false},
        EnumerationCase{"minimized_still_enumerated",
                        changed([](auto& w) { w.is_minimized = true; }), true},
        EnumerationCase{"no_class", changed([](auto& w) { w.class_name.clear(); }), false},
        EnumerationCase{"class_not_utf8", changed([](auto& w) { w.class_name = "\xFF"; }), false},
        EnumerationCase{"tool_with_title", changed([](auto& w) { w.is_tool = true; }), true},
        EnumerationCase{"tool_without_title", changed([](auto& w) {
                          w.is_tool = true;
                          w.title = "";
                        }),
                        false},
        EnumerationCase{"tool_tray_without_title", changed([](auto& w) {
                          w.is_tool = true;
                          w.title = std::nullopt;
                          w.class_name = "Shell_TrayWnd";
                        }),
                        true},
        EnumerationCase{"own_process", changed([](auto& w) { w.pid = kOwnPid; }), false},
        EnumerationCase{"no_pid", changed([](auto& w) { w.pid = std::nullopt; }), true},
        EnumerationCase{"button", changed([](auto& w) { w.class_name = "Button"; }), false},
        EnumerationCase{"progman", changed([](auto& w) { w.class_name = "Progman"; }), false},
        EnumerationCase{"progman_lower", changed([](auto& w) { w.class_name = "progman"; }), true},
        EnumerationCase{"desktop_surface_with_title", changed([](auto& w) {
                          w.is_tool = true;
                          w.is_desktop_surface = true;
                        }),
                        false},
        EnumerationCase{"other_desktop", changed([](auto& w) { w.is_cloaked = true; }), false},
        EnumerationCase{"no_frame", changed([](auto& w) { w.frame_size = std::nullopt; }), false},
        EnumerationCase{"empty_frame", changed([](auto& w) {
                          w.frame_size = SizePx{0, 500};
                        }),
                        false}),
    [](const auto& test) { return test.param.label; });

// Forty minimized windows pass enumeration and use up the budget of forty before the listing rules
// drop them. The qualifying window, enumerated forty-first, is therefore not listed.
TEST(WindowBudgetTest, FortyExcludedWindowsAtTheFrontUseTheWholeBudget) {
  FakeSourceBackend backend;
  for (std::uint32_t id = 1; id <= 40; ++id) backend.window_list->push_back(minimized());
  backend.window_list->push_back(ordinary_window(100, "Would qualify"));
  EXPECT_TRUE(list(backend).empty());

  // One excluded window fewer leaves room for it.
  backend.window_list->erase(backend.window_list->begin());
  EXPECT_EQ(names_of(list(backend)), std::vector<std::string>{"Would qualify"});
}

// 120 own-process and cloaked windows fail enumeration, so none of them uses any of the forty
// places.
TEST(WindowBudgetTest, WindowsTheEnumerationSkipsDoNotCount) {
  FakeSourceBackend backend;
  for (std::uint32_t id = 1; id <= 60; ++id) {
    auto own = ordinary_window(id, "Own window");
    own.pid = kOwnPid;
    backend.window_list->push_back(own);
    auto elsewhere = ordinary_window(id + 1000, "On another desktop");
    elsewhere.is_cloaked = true;
    backend.window_list->push_back(elsewhere);
  }
  backend.window_list->push_back(ordinary_window(100, "Listed"));
  EXPECT_EQ(names_of(list(backend)), std::vector<std::string>{"Listed"});
}

// Of 45 qualifying windows, the first 40 in backend order are listed, so the last listed has id
// 40.
TEST(WindowBudgetTest, AtMostFortyWindowsAreListed) {
  FakeSourceBackend backend;
  for (std::uint32_t id = 1; id <= 45; ++id) {
    backend.window_list->push_back(ordinary_window(id, "W" + std::to_string(id)));
  }
  const auto sources = list(backend);
  ASSERT_EQ(sources.size(), 40u);
  EXPECT_EQ(sources.back().id, "window:40");
}

// The title is kept exactly as read, leading and trailing blanks included. Width and height come
// from the frame, and a window is never primary.
TEST(WindowEntryTest, CarriesTitleAsReadFrameSizeAndNoPrimary) {
  FakeSourceBackend backend;
  auto window = ordinary_window(0xFFFFFFFFu, "  Отчёт.odt — Writer  ");
  window.frame_size = SizePx{1280, 720};
  backend.window_list = {window};
  const auto sources = list(backend);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].id, "window:4294967295");
  EXPECT_EQ(sources[0].kind, "window");
  EXPECT_EQ(sources[0].name, "  Отчёт.odt — Writer  ");
  EXPECT_EQ(sources[0].width, 1280u);
  EXPECT_EQ(sources[0].height, 720u);
  EXPECT_FALSE(sources[0].primary);
}

// Invalid bytes become U+FFFD, one per byte in these cases: two for the \xC0\xAF pair and three
// for the cut-off four-byte sequence. A 100000-character title is not shortened.
TEST(WindowEntryTest, BadTitlesNeverBreakTheListing) {
  FakeSourceBackend backend;
  const std::string long_title(100000, 'x');
  backend.window_list = {ordinary_window(1, "Bad \xC0\xAF byte"), ordinary_window(2, long_title),
                         ordinary_window(3, "\xF0\x9F\x98")};
  const auto sources = list(backend);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].name, "Bad \uFFFD\uFFFD byte");
  EXPECT_EQ(sources[1].name, long_title);
  EXPECT_EQ(sources[2].name, "\uFFFD\uFFFD\uFFFD");
  // The answer is valid JSON text that reads back to the same names.
  const auto parsed = nlohmann::json::parse(to_json_text(sources));
  EXPECT_EQ(parsed[0]["name"], "Bad \uFFFD\uFFFD byte");
  EXPECT_EQ(parsed[1]["name"].get<std::string>().size(), 100000u);
}

// Window 1 is enumerated, but its frame reread fails because its id is in vanished, so it is
// dropped instead of listed.
TEST(WindowEntryTest, AWindowGoneBeforeItsFrameIsReadAgainIsLeftOut) {
  FakeSourceBackend backend;
  backend.window_list = {ordinary_window(1, "Closing"), ordinary_window(2, "Staying")};
  backend.vanished = {1};
  EXPECT_EQ(names_of(list(backend)), std::vector<std::string>{"Staying"});
}

// Only window 2 has an image. The monitor and window 1 read nothing and keep thumb empty, which
// serializes as JSON null. The 640x480 image becomes a JPEG data URL.
TEST(ThumbnailFieldTest, ACaptureThatFailsStillListsTheSourceWithoutThumbnail) {
  FakeSourceBackend backend;
  backend.monitor_list = {monitor(7)};
  backend.window_list = {ordinary_window(1, "No picture"), ordinary_window(2, "Picture")};
  backend.images[2] = solid_image(640, 480, 0, 0, 255);
  const auto sources = list(backend);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_FALSE(sources[0].thumb.has_value());
  EXPECT_FALSE(sources[1].thumb.has_value());
  ASSERT_TRUE(sources[2].thumb.has_value());
  EXPECT_TRUE(sources[2].thumb->starts_with("data:image/jpeg;base64,/9j/"));
  EXPECT_EQ(to_json(sources[1])["thumb"], nullptr);
}

// The builders all use id 1, so ids are made distinct afterwards. None of the three passes the
// rules, and image_reads stays 0, which shows the rules run before any capture.
TEST(ThumbnailFieldTest, ExcludedWindowsAreNeverCaptured) {
  FakeSourceBackend backend;
  backend.window_list = {minimized(), with_title("Settings"), with_frame(100, 100)};
  for (std::uint32_t i = 0; i < 3; ++i) (*backend.window_list)[i].id = i + 1;
  EXPECT_TRUE(list(backend).empty());
  EXPECT_EQ(backend.image_reads, 0);
}

// Keys come out in the fixed order id, kind, name, app, width, height, primary, thumb, with no
// spaces. Quotes inside values are escaped, and non-ASCII text stays as raw UTF-8.
TEST(JsonTest, KeysKeepTheirOrderAndTheTextIsCompact) {
  CaptureSource screen{"screen:65537", "screen", "Весь экран", "Unknown Monitor 65537",
                       1920,           1080,     true,         std::nullopt};
  CaptureSource window{"window:4", "window", "a \"b\"", "",
                       120,        80,       false,     "data:image/jpeg;base64,AA=="};
  EXPECT_EQ(to_json_text({screen, window}),
            "[{\"id\":\"screen:65537\",\"kind\":\"screen\",\"name\":\"Весь экран\","
            "\"app\":\"Unknown Monitor 65537\",\"width\":1920,\"height\":1080,\"primary\":true,"
            "\"thumb\":null},"
            "{\"id\":\"window:4\",\"kind\":\"window\",\"name\":\"a \\\"b\\\"\",\"app\":\"\","
            "\"width\":120,\"height\":80,\"primary\":false,"
            "\"thumb\":\"data:image/jpeg;base64,AA==\"}]");
  // An empty list serializes as an empty JSON array.
  EXPECT_EQ(to_json_text({}), "[]");
}

}  // namespace
}  // namespace velmora::share
