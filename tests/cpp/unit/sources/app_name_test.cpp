/*
 * Tests resolve_app_name, which picks the display name of a window's application. It looks in
 * desktop entries from an ordered list of applications folders, then falls back to the process's
 * executable or command name. Each fixture test writes .desktop files into a fresh temporary tree
 * and builds a DesktopEntryIndex over the user folder and then the system folder. The expected
 * search order is window class, then instance name, then executable, and an entry in an earlier
 * folder hides a same-named entry in a later one. xdg_application_dirs is checked on its own
 * against the environment variables it reads.
 */
#include "share/sources/app_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "sources/fake_source_backend.h"

namespace velmora::share {
namespace {

namespace fs = std::filesystem;

// Two applications folders in a fresh temporary folder: `user` takes precedence over `system`.
class AppNameTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the trailing XXXXXX in place, so pattern itself becomes the new folder's
  // path. A null result fails the test before any folder is used.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmora-apps-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(user_dir());
    fs::create_directories(system_dir());
  }
  // remove_all deletes the whole tree, including the dangling link and the oversized file that
  // some tests leave, so every test starts from empty folders.
  void TearDown() override { fs::remove_all(root_); }

  fs::path user_dir() const { return root_ / "user/applications"; }
  fs::path system_dir() const { return root_ / "system/applications"; }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // Binary mode writes the bytes as given, so invalid UTF-8 and embedded zero bytes reach the
    // file unchanged.
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string resolve(const WindowFacts& window,
                      const std::optional<ProcessImage>& process) {
    // The user folder comes first in the list, which is what gives its entries precedence. The
    // index is rebuilt on every resolve call, so files written between calls are seen.
    DesktopEntryIndex index({user_dir(), system_dir()});
    return resolve_app_name(window, process, index);
  }

  // Starts from the shared ordinary window, so only the class and instance names differ between
  // cases.
  static WindowFacts window(std::string class_name, std::string instance_name) {
    auto facts = testing::ordinary_window(1, "Title");
    facts.class_name = std::move(class_name);
    facts.instance_name = std::move(instance_name);
    return facts;
  }
  // The command defaults to "cmd", so a case spells it out only when the fallback past the
  // executable matters.
  static ProcessImage process(std::optional<std::string> executable,
                                        std::optional<std::string> command = "cmd") {
    return ProcessImage{std::move(executable), std::move(command)};
  }

  fs::path root_;
};

// Each entry can match by exactly one key. The file names put the executable match first
// alphabetically, so the results follow the resolver's key order, not file order.
TEST_F(AppNameTest, WindowClassIsTriedBeforeInstanceBeforeExecutable) {
  write(system_dir() / "a-by-exec.desktop",
        "[Desktop Entry]\nName=By Exec\nExec=/usr/bin/tool %U\n");
  write(system_dir() / "b-by-instance.desktop",
        "[Desktop Entry]\nName=By Instance\nStartupWMClass=tool\n");
  write(system_dir() / "c-by-class.desktop",
        "[Desktop Entry]\nName=By Class\nStartupWMClass=Tool\n");

  // First line: the class "Tool" matches. Second line: the class "Other" matches nothing, so the
  // instance "tool" finds the StartupWMClass=tool entry. Third line: neither name matches, so the
  // Exec program path /usr/bin/tool decides.
  EXPECT_EQ(resolve(window("Tool", "tool"), process("/usr/bin/tool")), "By Class");
  EXPECT_EQ(resolve(window("Other", "tool"), process("/usr/bin/tool")), "By Instance");
  EXPECT_EQ(resolve(window("Other", "other"), process("/usr/bin/tool")), "By Exec");
}

// The user entry's Name is blanks plus the \s escape, which counts as blank, so the search goes on
// to the system entry. There, the localized Name[ru] key is not the one used, and the plain Name
// loses its leading blank and its trailing blank and tab.
TEST_F(AppNameTest, NameIsTrimmedAndABlankNameGoesOnToTheNextEntry) {
  write(user_dir() / "blank.desktop", "[Desktop Entry]\nName=  \\s \nStartupWMClass=Viewer\n");
  write(system_dir() / "viewer.desktop",
        "[Desktop Entry]\nName[ru]=Просмотр\nName= Image Viewer \t\nStartupWMClass=Viewer\n");
  EXPECT_EQ(resolve(window("Viewer", "viewer"), process("/opt/v/bin/viewer")), "Image Viewer");
}

// A blank name lets the search continue, but a name that is not valid UTF-8 ends it. The Exec
// match in the system folder is never used, and the result is empty.
TEST_F(AppNameTest, ANameThatIsNotUtf8EndsTheSearchWithNoName) {
  write(user_dir() / "broken.desktop", "[Desktop Entry]\nName=Bad\xFF\nStartupWMClass=Viewer\n");
  write(system_dir() / "viewer.desktop", "[Desktop Entry]\nName=Good\nExec=viewer\n");
  EXPECT_EQ(resolve(window("Viewer", "viewer"), process("/usr/bin/viewer")), "");
}

// Both files have the same id, so only the user folder's copy takes part in the search.
TEST_F(AppNameTest, AnEarlierFolderHidesTheSameEntryInALaterOne) {
  write(user_dir() / "org.example.Mail.desktop", "[Desktop Entry]\nName=My Mail\nExec=mail\n");
  write(system_dir() / "org.example.Mail.desktop", "[Desktop Entry]\nName=Mail\nExec=mail\n");
  EXPECT_EQ(resolve(window("X", "x"), process("/usr/bin/mail")), "My Mail");
}

// Three entries give no name: the one marked Hidden=true, the one with Type=Link, and the one
// whose Name sits only under a Desktop Action group. The subfolder entry is found, and its Exec
// line matches the process once env and its variable assignments are skipped. The quoted path
// containing a space is read as one word.
TEST_F(AppNameTest, HiddenEntriesActionsAndOtherTypesAreNotApplications) {
  write(user_dir() / "hidden.desktop", "[Desktop Entry]\nName=Hidden\nExec=app\nHidden=true\n");
  write(user_dir() / "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nExec=app\n");
  write(user_dir() / "action.desktop",
        "[Desktop Entry]\nName=\nExec=other\n[Desktop Action new]\nName=Action\nExec=app\n");
  write(user_dir() / "subdir/vendor-app.desktop",
        "# comment\n[Desktop Entry]\nType=Application\nName=Vendor App\n"
        "Exec=env LANG=C GDK_BACKEND=x11 \"/opt/Vendor App/app\" --flag\n");
  EXPECT_EQ(resolve(window("X", "x"), process("/opt/Vendor App/app")), "Vendor App");
}

// With no entries, the executable's base name is used and a trailing " (deleted)" is dropped. A
// missing or non-UTF-8 executable falls back to the command name, and with neither one usable the
// result is empty.
TEST_F(AppNameTest, WithoutAnEntryTheExecutableNameServes) {
  EXPECT_EQ(resolve(window("X", "x"), process("/usr/lib/firefox-esr/firefox-esr")), "firefox-esr");
  EXPECT_EQ(resolve(window("X", "x"), process("/usr/bin/updated-app (deleted)")), "updated-app");
  // Another user's process hides its executable but not its command name.
  EXPECT_EQ(resolve(window("X", "x"), process(std::nullopt, "kworker")), "kworker");
  EXPECT_EQ(resolve(window("X", "x"), process("/usr/bin/\xFF\xFE", "fallback")), "fallback");
  EXPECT_EQ(resolve(window("X", "x"), process(std::nullopt, std::nullopt)), "");
  EXPECT_EQ(resolve(window("X", "x"), process(std::nullopt, "\xC0")), "");
}

// The window class matches an entry, yet the test expects an empty name when there is no process
// image at all.
TEST_F(AppNameTest, AProcessThatCannotBeOpenedHasNoName) {
  write(user_dir() / "viewer.desktop", "[Desktop Entry]\nName=Viewer\nStartupWMClass=Viewer\n");
  EXPECT_EQ(resolve(window("Viewer", "viewer"), std::nullopt), "");
}

TEST_F(AppNameTest, UnreadableDesktopEntriesAreSkipped) {
  // A dangling link, a folder with the entry's name and an oversized file cannot be read as
  // entries; the search goes on without them.
  fs::create_symlink(root_ / "nowhere.desktop", user_dir() / "dangling.desktop");
  fs::create_directories(user_dir() / "folder.desktop");
  // 2 << 20 adds 2097152 bytes after a valid header and a matching Exec, so this entry is rejected
  // for its size alone.
  write(user_dir() / "huge.desktop",
        "[Desktop Entry]\nName=Huge\nExec=tool\n" + std::string(2 << 20, '#'));
  // The explicit length of 11 keeps the leading zero bytes, which a plain C string literal would
  // stop at.
  write(system_dir() / "garbage.desktop", std::string("\0\0\xFF[Desktop", 11));
  // With every entry unreadable, the executable's base name answers. Adding a readable entry then
  // changes the answer, because resolve builds a fresh index on each call.
  EXPECT_EQ(resolve(window("X", "x"), process("/usr/bin/tool")), "tool");
  write(system_dir() / "tool.desktop", "[Desktop Entry]\nName=Tool\nExec=tool\n");
  EXPECT_EQ(resolve(window("X", "x"), process("/usr/bin/tool")), "Tool");
}

TEST_F(AppNameTest, MissingFoldersAreNoError) {
  // Neither folder exists, and the second sits under a path that cannot hold folders. The index
  // still builds, and resolution falls through to the executable's base name.
  DesktopEntryIndex index({root_ / "absent", "/proc/self/fdinfo/none"});
  EXPECT_EQ(resolve_app_name(window("X", "x"), process("/bin/true"), index), "true");
}

TEST(XdgApplicationDirsTest, DataHomeComesFirstThenEachDataDir) {
  ::setenv("XDG_DATA_HOME", "/home/u/.data", 1);
  ::setenv("XDG_DATA_DIRS", "/usr/share::/opt/share/", 1);
  // XDG_DATA_DIRS contains an empty element and a trailing slash. The expected list drops the
  // empty element and appends applications to each remaining folder after XDG_DATA_HOME.
  EXPECT_EQ(xdg_application_dirs(),
            (std::vector<fs::path>{"/home/u/.data/applications", "/usr/share/applications",
                                   "/opt/share/applications"}));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_DATA_DIRS");
  ::setenv("HOME", "/home/u", 1);
  // With both variables unset, the defaults apply: HOME/.local/share for data home, then
  // /usr/local/share and /usr/share.
  EXPECT_EQ(xdg_application_dirs(),
            (std::vector<fs::path>{"/home/u/.local/share/applications",
                                   "/usr/local/share/applications", "/usr/share/applications"}));
}

}  // namespace
}  // namespace velmora::share
