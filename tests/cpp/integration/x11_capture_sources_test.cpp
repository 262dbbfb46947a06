#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "platform/capture_sources.h"
#include "platform/linux/process_image.h"
#include "platform/linux/x11/x11_source_backend.h"
#include "share/sources/list_capture_sources.h"
#include "share/sources/share_sources.h"
#include "share/sources/source_id.h"
#include "share/sources/thumbnail.h"
#include "sources/jpeg_probe.h"
#include "support/private_x_display.h"
#include "support/test_windows.h"

namespace velmora::share {
namespace {

namespace fs = std::filesystem;
using velmora::testing::PrivateXDisplay;
using velmora::testing::TestWindows;

constexpr std::uint32_t kRed = 0xE02020;
constexpr std::uint32_t kGreen = 0x20C040;
constexpr std::uint32_t kBlue = 0x2040E0;

// Xvfb with openbox, or bare Xvfb; one per test, so tests never see each other's windows.
class X11SourcesTest : public ::testing::Test {
 protected:
  void start_display(bool with_window_manager, std::vector<std::string> server_arguments = {}) {
    std::string error;
    display_ = PrivateXDisplay::start(
        {with_window_manager, "1920x1080x24", std::move(server_arguments)}, error);
    ASSERT_NE(display_, nullptr) << error;
    windows_ = std::make_unique<TestWindows>(display_->name());
    ASSERT_TRUE(windows_->is_connected());
  }
  void SetUp() override { start_display(true); }

  std::vector<CaptureSource> list(std::vector<fs::path> application_dirs = {}) {
    platform::x11::X11SourceBackend backend(display_->name().c_str());
    return list_capture_sources(
        backend, ListingOptions{static_cast<std::uint32_t>(::getpid()), application_dirs});
  }

  // Windows of another process: the X server's, whose program is Xvfb.
  TestWindows::Recipe foreign(std::string title, std::uint32_t rgb) const {
    TestWindows::Recipe recipe;
    recipe.net_wm_name = std::move(title);
    recipe.rgb = rgb;
    recipe.pid = static_cast<std::uint32_t>(display_->server_pid());
    return recipe;
  }

  static std::vector<const CaptureSource*> windows_of(const std::vector<CaptureSource>& all) {
    std::vector<const CaptureSource*> windows;
    for (const auto& source : all) {
      if (source.kind == "window") windows.push_back(&source);
    }
    return windows;
  }

  static const CaptureSource* find(const std::vector<CaptureSource>& all, xcb_window_t window) {
    const std::string id = format_source_id(SourceKind::kWindow, window);
    for (const auto& source : all) {
      if (source.id == id) return &source;
    }
    return nullptr;
  }

  // The thumbnail is 360 wide, as tall as the frame's aspect asks, and shows the colour where
  // the client area is (away from the decorations).
  static void expect_thumbnail_colour(const CaptureSource& source, std::uint32_t rgb) {
    ASSERT_TRUE(source.thumb.has_value()) << source.name;
    const auto decoded = testing::decode_thumbnail(*source.thumb);
    ASSERT_TRUE(decoded.has_value()) << source.name;
    EXPECT_EQ(decoded->width_px, 360);
    const auto expected_height =
        std::lround(static_cast<float>(source.height) / static_cast<float>(source.width) * 360.0f);
    EXPECT_EQ(decoded->height_px, std::max<long>(1, expected_height));
    const auto colour = decoded->rgb_at(0.5, 0.6);
    EXPECT_NEAR(colour[0], static_cast<int>((rgb >> 16) & 0xFF), 12) << source.name;
    EXPECT_NEAR(colour[1], static_cast<int>((rgb >> 8) & 0xFF), 12) << source.name;
    EXPECT_NEAR(colour[2], static_cast<int>(rgb & 0xFF), 12) << source.name;
  }

  std::unique_ptr<PrivateXDisplay> display_;
  std::unique_ptr<TestWindows> windows_;
};

TEST_F(X11SourcesTest, TheOneMonitorIsTheWholeScreen) {
  auto recipe = foreign("Backdrop", kGreen);
  recipe.x = 0;
  recipe.y = 0;
  recipe.width_px = 1920;
  recipe.height_px = 1080;
  windows_->create(recipe);
  const auto sources = list();
  ASSERT_FALSE(sources.empty());
  const CaptureSource& screen = sources.front();
  EXPECT_EQ(screen.kind, "screen");
  EXPECT_EQ(screen.name, "Весь экран");
  EXPECT_EQ(screen.width, 1920u);
  EXPECT_EQ(screen.height, 1080u);
  const auto id = parse_source_id(screen.id);
  ASSERT_TRUE(id.id.has_value()) << screen.id;
  // Xvfb's output has no EDID, so the monitor does not say its name.
  EXPECT_EQ(screen.app, "Unknown Monitor " + std::to_string(id.id->handle));
  ASSERT_TRUE(screen.thumb.has_value());
  const auto decoded = testing::decode_thumbnail(*screen.thumb);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width_px, 360);
  EXPECT_EQ(decoded->height_px, 203);
  EXPECT_NEAR(decoded->rgb_at(0.5, 0.5)[1], 0xC0, 12);
}

// A monitor RandR describes apart from the outputs is listed with the size and the picture of its
// rectangle, which is what its capture sends.
TEST_F(X11SourcesTest, AMonitorIsListedAsTheRectangleItsCaptureSends) {
  const std::string command = "DISPLAY=" + display_->name() +
                              " xrandr --setmonitor velmora-right 640/170x480/127+1280+100 none"
                              " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto inside = foreign("Inside", kBlue);
  inside.x = 1300;
  inside.y = 150;
  inside.width_px = 600;
  inside.height_px = 420;
  windows_->create(inside);
  const auto sources = list();
  ASSERT_GE(sources.size(), 2u);
  ASSERT_EQ(sources[1].kind, "screen");
  // The server's own monitor is the primary one; the other is ours.
  const CaptureSource& custom = sources[0].primary ? sources[1] : sources[0];
  EXPECT_FALSE(custom.primary);
  EXPECT_EQ(custom.width, 640u);
  EXPECT_EQ(custom.height, 480u);
  ASSERT_TRUE(custom.thumb.has_value());
  const auto decoded = testing::decode_thumbnail(*custom.thumb);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->height_px, 270);
  EXPECT_NEAR(decoded->rgb_at(0.5, 0.6)[2], 0xE0, 12);
}

TEST_F(X11SourcesTest, WindowsComeFrontToBackWithTitlesFramesAppsAndPictures) {
  const fs::path apps =
      fs::temp_directory_path() / ("velmora-x11-apps-" + std::to_string(::getpid()));
  fs::create_directories(apps);
  std::ofstream(apps / "tester.desktop")
      << "[Desktop Entry]\nName=Test Tool\nStartupWMClass=Tester\n";

  auto red = foreign("Красное окно", kRed);
  red.wm_class = std::string("painter\0Painter\0", 16);  // no entry: the executable names it
  red.width_px = 400;
  red.height_px = 300;
  red.x = 50;
  auto green = foreign("Green", kGreen);
  green.width_px = 500;
  green.height_px = 350;
  green.x = 600;
  auto blue = foreign("Blue", kBlue);
  blue.width_px = 640;
  blue.height_px = 480;
  blue.x = 1200;
  const xcb_window_t red_id = windows_->create(red);
  const xcb_window_t green_id = windows_->create(green);
  const xcb_window_t blue_id = windows_->create(blue);
  windows_->wait_for_stacking({blue_id, green_id, red_id});

  const auto sources = list({apps});
  fs::remove_all(apps);
  const auto windows = windows_of(sources);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(sources.front().kind, "screen");
  EXPECT_EQ(windows[0]->id, format_source_id(SourceKind::kWindow, blue_id));
  EXPECT_EQ(windows[1]->id, format_source_id(SourceKind::kWindow, green_id));
  EXPECT_EQ(windows[2]->id, format_source_id(SourceKind::kWindow, red_id));

  const std::map<xcb_window_t,
                 std::tuple<const char*, std::uint16_t, std::uint16_t, const char*, std::uint32_t>>
      expected{{red_id, {"Красное окно", 400, 300, "Xvfb", kRed}},
               {green_id, {"Green", 500, 350, "Test Tool", kGreen}},
               {blue_id, {"Blue", 640, 480, "Test Tool", kBlue}}};
  for (const auto& [window, values] : expected) {
    const auto& [title, width, height, app, rgb] = values;
    const CaptureSource* source = find(sources, window);
    ASSERT_NE(source, nullptr) << title;
    const auto extents = windows_->frame_extents(window);
    ASSERT_EQ(extents.size(), 4u);
    EXPECT_EQ(source->kind, "window");
    EXPECT_EQ(source->name, title);
    EXPECT_EQ(source->app, app);
    EXPECT_EQ(source->width, width + extents[0] + extents[1]) << title;
    EXPECT_EQ(source->height, height + extents[2] + extents[3]) << title;
    EXPECT_FALSE(source->primary);
    expect_thumbnail_colour(*source, rgb);
  }
}

TEST_F(X11SourcesTest, ACoveredWindowStillShowsItsOwnPicture) {
  auto covered = foreign("Covered", kRed);
  covered.x = 200;
  covered.y = 200;
  covered.width_px = 600;
  covered.height_px = 400;
  auto cover = foreign("Cover", kBlue);
  cover.x = 100;
  cover.y = 100;
  cover.width_px = 900;
  cover.height_px = 700;
  const xcb_window_t covered_id = windows_->create(covered);
  const xcb_window_t cover_id = windows_->create(cover);
  windows_->wait_for_stacking({cover_id, covered_id});

  const auto sources = list();
  const CaptureSource* source = find(sources, covered_id);
  ASSERT_NE(source, nullptr);
  expect_thumbnail_colour(*source, kRed);
  // The screen, by contrast, shows the cover there.
  const auto screen = testing::decode_thumbnail(*sources.front().thumb);
  ASSERT_TRUE(screen.has_value());
  const auto colour = screen->rgb_at(500.0 / 1920, 400.0 / 1080);
  EXPECT_NEAR(colour[2], 0xE0, 12);
  EXPECT_NEAR(colour[0], 0x20, 12);
}

// The listing reads pictures the server has halved (twice for the screen, once for a window of
// 1100 pixels): each pixel the average of a 2 x 2 block of the whole picture, whose edges (the
// window's frame, and on the screen the windows over the empty root) stay where they were.
TEST_F(X11SourcesTest, APictureTheServerHalvedIsTheWholePictureAveragedInBlocks) {
  auto wide = foreign("Wide", kRed);
  wide.x = 131;
  wide.y = 91;
  wide.width_px = 1100;
  wide.height_px = 640;
  auto cover = foreign("Cover", kBlue);
  cover.x = 501;
  cover.y = 301;
  cover.width_px = 400;
  cover.height_px = 300;
  const xcb_window_t wide_id = windows_->create(wide);
  const xcb_window_t cover_id = windows_->create(cover);
  windows_->wait_for_stacking({cover_id, wide_id});

  platform::x11::X11SourceBackend backend(display_->name().c_str());
  const auto monitors = backend.monitors();
  ASSERT_TRUE(monitors && !monitors->empty());
  const MonitorFacts& monitor = monitors->front();
  ASSERT_TRUE(backend.window_frame_size(wide_id).has_value());
  // The window manager may still be redrawing a frame (the focus passing to the cover changes the
  // title bars): a halved and a whole picture count as one moment only when a second halved one,
  // read after the whole, is the first to the byte.
  const auto at_one_moment = [](const auto& read_halved, const auto& read_whole) {
    std::optional<BgraImage> halved;
    std::optional<BgraImage> whole;
    for (int attempt = 0; attempt < 50; ++attempt) {
      halved = read_halved();
      whole = read_whole();
      const auto again = read_halved();
      if (halved && whole && again && again->pixels == halved->pixels) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::pair{halved, whole};
  };
  const auto [halved_window, whole_window] =
      at_one_moment([&] { return backend.window_image(wide_id, kThumbnailWidthPx); },
                    [&] { return backend.window_image(wide_id, 1u << 20); });
  const auto [halved_screen, whole_screen] =
      at_one_moment([&] { return backend.monitor_image(monitor.id, kThumbnailWidthPx); },
                    [&] { return backend.monitor_image(monitor.id, 1u << 20); });
  ASSERT_TRUE(halved_window && whole_window && halved_screen && whole_screen);

  const auto averaged = [](const BgraImage& image) {
    BgraImage half;
    half.width_px = image.width_px / 2;
    half.height_px = image.height_px / 2;
    half.pixels.resize(std::size_t{half.width_px} * half.height_px * 4);
    for (std::uint32_t y = 0; y < half.height_px; ++y) {
      for (std::uint32_t x = 0; x < half.width_px; ++x) {
        for (std::uint32_t channel = 0; channel < 3; ++channel) {
          const auto at = [&](std::uint32_t sx, std::uint32_t sy) {
            return int{image.pixels[(std::size_t{sy} * image.width_px + sx) * 4 + channel]};
          };
          const int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                          at(2 * x + 1, 2 * y + 1);
          half.pixels[(std::size_t{y} * half.width_px + x) * 4 + channel] =
              static_cast<std::uint8_t>((sum + 2) / 4);
        }
      }
    }
    return half;
  };
  const auto expect_alike = [](const BgraImage& seen, const BgraImage& expected, const char* what) {
    ASSERT_EQ(seen.width_px, expected.width_px) << what;
    ASSERT_EQ(seen.height_px, expected.height_px) << what;
    int worst = 0;
    for (std::size_t at = 0; at < expected.pixels.size(); ++at) {
      if (at % 4 == 3) continue;  // the unused byte
      worst = std::max(worst, std::abs(int{seen.pixels[at]} - int{expected.pixels[at]}));
    }
    // Rounding of each halving may differ by a level.
    EXPECT_LE(worst, 2) << what;
  };
  expect_alike(*halved_window, averaged(*whole_window), "the window");
  expect_alike(*halved_screen, averaged(averaged(*whole_screen)), "the screen");
}

TEST_F(X11SourcesTest, TheProgramsOwnWindowsAreNeverListed) {
  std::vector<xcb_window_t> own;
  for (int i = 0; i < 3; ++i) {
    auto recipe = foreign("Own " + std::to_string(i), kGreen);
    recipe.pid = static_cast<std::uint32_t>(::getpid());
    own.push_back(windows_->create(recipe));
  }
  const xcb_window_t other = windows_->create(foreign("Other", kRed));
  const auto windows = windows_of(list());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]->id, format_source_id(SourceKind::kWindow, other));
}

TEST_F(X11SourcesTest, MinimisedSmallToolDesktopAndOtherDesktopWindowsFollowTheRules) {
  auto elsewhere = foreign("Other desktop", kRed);
  elsewhere.desktop = 1;
  windows_->create(elsewhere);
  auto everywhere = foreign("All desktops", kGreen);
  everywhere.desktop = 0xFFFFFFFF;
  windows_->create(everywhere);
  const xcb_window_t minimised = windows_->create(foreign("Minimised", kBlue));
  windows_->minimize(minimised);
  auto small = foreign("Small", kBlue);
  small.width_px = 60;
  small.height_px = 30;
  windows_->create(small);
  auto settings = foreign("Settings", kBlue);
  windows_->create(settings);
  auto untitled_tool = foreign("", kBlue);
  untitled_tool.window_type = "_NET_WM_WINDOW_TYPE_UTILITY";
  windows_->create(untitled_tool);
  auto tool = foreign("Palette", kRed);
  tool.window_type = "_NET_WM_WINDOW_TYPE_UTILITY";
  windows_->create(tool);
  // The desktop's own surfaces are never offered, titled or not.
  auto panel = foreign("Panel", kGreen);
  panel.window_type = "_NET_WM_WINDOW_TYPE_DOCK";
  windows_->create(panel);
  auto desktop = foreign("Desktop", kGreen);
  desktop.window_type = "_NET_WM_WINDOW_TYPE_DESKTOP";
  windows_->create(desktop);

  std::vector<std::string> names;
  for (const auto* source : windows_of(list())) names.push_back(source->name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"All desktops", "Palette"}));
}

TEST_F(X11SourcesTest, TitlesAreReadWhateverTheyHold) {
  auto invalid_net_name = foreign("Bad \xFF name", kRed);
  invalid_net_name.wm_name = "Legacy caf\xE9";  // Latin-1
  const xcb_window_t fallback = windows_->create(invalid_net_name);
  const xcb_window_t lossy = windows_->create(foreign("Only \xC3 bad", kRed));
  auto latin1 = foreign("", kGreen);
  latin1.net_wm_name = std::nullopt;
  latin1.wm_name = "Fen\xEAtre";
  const xcb_window_t legacy = windows_->create(latin1);
  const std::string long_title(100000, 'T');
  const xcb_window_t long_id = windows_->create(foreign(long_title, kBlue));
  auto untitled = foreign("", kBlue);
  untitled.net_wm_name = std::nullopt;
  const xcb_window_t untitled_id = windows_->create(untitled);
  auto classless = foreign("No class", kBlue);
  classless.wm_class.clear();
  const xcb_window_t classless_id = windows_->create(classless);

  const auto sources = list();
  ASSERT_NE(find(sources, fallback), nullptr);
  EXPECT_EQ(find(sources, fallback)->name, "Legacy café");
  ASSERT_NE(find(sources, lossy), nullptr);
  EXPECT_EQ(find(sources, lossy)->name, "Only \uFFFD bad");
  ASSERT_NE(find(sources, legacy), nullptr);
  EXPECT_EQ(find(sources, legacy)->name, "Fenêtre");
  ASSERT_NE(find(sources, long_id), nullptr);
  EXPECT_EQ(find(sources, long_id)->name, long_title);
  EXPECT_EQ(find(sources, untitled_id), nullptr);
  // Without WM_CLASS a window has no class and the enumeration skips it.
  EXPECT_EQ(find(sources, classless_id), nullptr);
  // The whole answer is valid JSON.
  EXPECT_TRUE(nlohmann::json::accept(to_json_text(sources)));
}

// Destroys chosen windows just before the listing reads them again.
class VanishingBackend final : public SourceBackend {
 public:
  VanishingBackend(SourceBackend& inner, TestWindows& windows) : inner_(inner), windows_(windows) {}
  xcb_window_t before_frame = XCB_NONE;
  xcb_window_t before_picture = XCB_NONE;
  xcb_window_t before_listing = XCB_NONE;

  std::optional<std::vector<MonitorFacts>> monitors() override { return inner_.monitors(); }
  std::optional<std::vector<WindowFacts>> windows() override {
    if (before_listing != XCB_NONE) windows_.destroy(before_listing);
    return inner_.windows();
  }
  std::optional<SizePx> window_frame_size(std::uint32_t id) override {
    if (id == before_frame) windows_.destroy(before_frame);
    return inner_.window_frame_size(id);
  }
  std::optional<BgraImage> monitor_image(std::uint32_t id, std::uint32_t width_at_least) override {
    return inner_.monitor_image(id, width_at_least);
  }
  std::optional<BgraImage> window_image(std::uint32_t id, std::uint32_t width_at_least) override {
    if (id == before_picture) windows_.destroy(before_picture);
    return inner_.window_image(id, width_at_least);
  }
  std::optional<ProcessImage> process_image(std::uint32_t pid) override {
    return inner_.process_image(pid);
  }

 private:
  SourceBackend& inner_;
  TestWindows& windows_;
};

TEST_F(X11SourcesTest, WindowsDestroyedWhileListedAreLeftOutOrLoseTheirPicture) {
  const xcb_window_t gone_early = windows_->create(foreign("Gone before listing", kRed));
  const xcb_window_t gone_before_frame = windows_->create(foreign("Gone before frame", kRed));
  const xcb_window_t gone_before_picture = windows_->create(foreign("Gone before picture", kRed));
  const xcb_window_t staying = windows_->create(foreign("Staying", kGreen));

  platform::x11::X11SourceBackend x11(display_->name().c_str());
  VanishingBackend backend(x11, *windows_);
  backend.before_listing = gone_early;
  backend.before_frame = gone_before_frame;
  backend.before_picture = gone_before_picture;
  const auto sources =
      list_capture_sources(backend, ListingOptions{static_cast<std::uint32_t>(::getpid()), {}});

  EXPECT_EQ(find(sources, gone_early), nullptr);
  EXPECT_EQ(find(sources, gone_before_frame), nullptr);
  const CaptureSource* late = find(sources, gone_before_picture);
  ASSERT_NE(late, nullptr);
  EXPECT_FALSE(late->thumb.has_value());
  ASSERT_NE(find(sources, staying), nullptr);
  expect_thumbnail_colour(*find(sources, staying), kGreen);
}

TEST_F(X11SourcesTest, TheCommandBodyAnswersWithOrderedJson) {
  windows_->create(foreign("Shared", kBlue));
  ::setenv("DISPLAY", display_->name().c_str(), 1);
  const auto result = share_sources_result(*platform::open_source_backend());
  ASSERT_TRUE(result.is_array());
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0]["kind"], "screen");
  EXPECT_EQ(result[1]["name"], "Shared");
  std::vector<std::string> keys;
  for (const auto& [key, value] : result[1].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "name", "app", "width", "height",
                                            "primary", "thumb"}));
  EXPECT_EQ(result.dump().front(), '[');
}

TEST(X11SourcesWithoutDisplayTest, AnUnreachableDisplayGivesAnEmptyList) {
  platform::x11::X11SourceBackend backend(":9999");
  EXPECT_FALSE(backend.monitors().has_value());
  EXPECT_FALSE(backend.windows().has_value());
  EXPECT_FALSE(backend.window_image(1, 360).has_value());
  EXPECT_TRUE(list_capture_sources(backend, ListingOptions{1, {}}).empty());
}

class X11SourcesWithoutWindowManagerTest : public X11SourcesTest {
 protected:
  void SetUp() override { start_display(false); }
};

TEST_F(X11SourcesWithoutWindowManagerTest, TopLevelWindowsAreListedFrontToBack) {
  auto back = foreign("Back", kRed);
  back.width_px = 300;
  back.height_px = 200;
  auto front = foreign("Front", kGreen);
  front.x = 150;
  front.y = 150;
  const xcb_window_t back_id = windows_->create(back);
  const xcb_window_t front_id = windows_->create(front);
  auto unmapped = foreign("Never shown", kBlue);
  unmapped.is_mapped = false;
  windows_->create(unmapped);

  const auto sources = list();
  const auto windows = windows_of(sources);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0]->id, format_source_id(SourceKind::kWindow, front_id));
  EXPECT_EQ(windows[1]->id, format_source_id(SourceKind::kWindow, back_id));
  EXPECT_EQ(windows[1]->width, 300u);
  EXPECT_EQ(windows[1]->height, 200u);
  expect_thumbnail_colour(*windows[1], kRed);
  expect_thumbnail_colour(*windows[0], kGreen);
}

// A server that offers no shared memory (a remote one, in effect) sends the pictures over the
// socket: the same thumbnails come.
class X11SourcesWithoutSharedMemoryTest : public X11SourcesTest {
 protected:
  void SetUp() override { start_display(true, {"-extension", "MIT-SHM"}); }
};

TEST_F(X11SourcesWithoutSharedMemoryTest, PicturesComeOverTheSocket) {
  auto backdrop = foreign("Backdrop", kGreen);
  backdrop.x = 0;
  backdrop.y = 0;
  backdrop.width_px = 1920;
  backdrop.height_px = 1080;
  auto wide = foreign("Wide", kRed);
  wide.width_px = 1100;
  wide.height_px = 640;
  auto small = foreign("Small", kBlue);
  small.width_px = 300;
  small.height_px = 200;
  const xcb_window_t backdrop_id = windows_->create(backdrop);
  const xcb_window_t wide_id = windows_->create(wide);
  const xcb_window_t small_id = windows_->create(small);
  windows_->wait_for_stacking({small_id, wide_id, backdrop_id});

  const auto sources = list();
  ASSERT_FALSE(sources.empty());
  ASSERT_TRUE(sources.front().thumb.has_value());
  const auto screen = testing::decode_thumbnail(*sources.front().thumb);
  ASSERT_TRUE(screen.has_value());
  EXPECT_EQ(screen->width_px, 360);
  EXPECT_NEAR(screen->rgb_at(0.95, 0.95)[1], 0xC0, 12);
  for (const auto& [window, rgb] :
       {std::pair{backdrop_id, kGreen}, std::pair{wide_id, kRed}, std::pair{small_id, kBlue}}) {
    const CaptureSource* source = find(sources, window);
    ASSERT_NE(source, nullptr);
    expect_thumbnail_colour(*source, rgb);
  }
}

TEST(ProcessImageTest, ReadsTheRunningProgramOrNothing) {
  const auto own = platform::linux_host::read_process_image(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(own.has_value());
  ASSERT_TRUE(own->executable_path.has_value());
  EXPECT_EQ(fs::path(*own->executable_path), fs::read_symlink("/proc/self/exe"));
  EXPECT_TRUE(own->command_name.has_value());
  EXPECT_FALSE(platform::linux_host::read_process_image(0).has_value());
  EXPECT_FALSE(platform::linux_host::read_process_image(0x7FFFFFF0u).has_value());
}

}  // namespace
}  // namespace velmora::share
