// The page's dialogs and the file chooser's start folder and filter, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

#include "platform/linux/qt/file_chooser.h"
#include "platform/linux/qt/page_dialog.h"

namespace velmora::platform::linux_qt {
namespace {

// One QApplication for the test program, made before the first test and gone before Qt's own
// globals are torn down at exit.
class QtApplicationEnvironment final : public testing::Environment {
 public:
  // QT_QPA_PLATFORM must be set before the QApplication is built, because Qt chooses its platform
  // during construction; set any later, the tests would still need a display.
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
  // members declared before app_ and are destroyed after it; name_ is a writable array because
  // argv holds char*.
  int argc_ = 1;
  char name_[17] = "qt_dialog_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// Google Test owns the environment.
[[maybe_unused]] testing::Environment* const qt_environment =
    testing::AddGlobalTestEnvironment(std::make_unique<QtApplicationEnvironment>().release());

// Sorting makes the comparison ignore the order the platform lays the buttons out in; the dialog
// must contain a QDialogButtonBox, since findChild's result is dereferenced.
QStringList button_texts(const QDialog& dialog) {
  QStringList texts;
  for (const QAbstractButton* button : dialog.findChild<QDialogButtonBox*>()->buttons())
    texts.push_back(button->text());
  texts.sort();
  return texts;
}

// One expected outcome per dialog kind: its button texts in any order, and whether it shows a text
// field.
struct DialogCase {
  PageDialogKind kind;
  QStringList buttons;
  bool has_field;
};

// The message holds markup (bold, a line break, an image) that the label must show literally, as
// text, for every kind.
TEST(PageDialog, SpeaksRussianUnderTheProgramsNameAndShowsMarkupAsText) {
  const QString message = QStringLiteral("Удалить канал <b>общий</b>?<br><img src=x>");
  const DialogCase cases[] = {
      {PageDialogKind::alert, {QStringLiteral("ОК")}, false},
      {PageDialogKind::confirm, {QStringLiteral("ОК"), QStringLiteral("Отмена")}, false},
      {PageDialogKind::prompt, {QStringLiteral("ОК"), QStringLiteral("Отмена")}, true},
  };
  for (const auto& [kind, buttons, has_field] : cases) {
    // Traces the kind's number, so a failure names the case it happened in.
    SCOPED_TRACE(static_cast<int>(kind));
    PageDialog dialog(kind, QStringLiteral("Вельмора"), message, QStringLiteral("старое"), nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Вельмора"));
    QStringList wanted = buttons;
    wanted.sort();
    EXPECT_EQ(button_texts(dialog), wanted);
    const auto* label = dialog.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), message);
    const auto* field = dialog.findChild<QLineEdit*>();
    EXPECT_EQ(field != nullptr, has_field);
    // Every kind is given the default "старое", but only prompt reports it back as its value; the
    // others report an empty string.
    EXPECT_EQ(dialog.value(), has_field ? QStringLiteral("старое") : QString());
  }
}

// Each test gets a fresh temporary home, with HOME and XDG_CONFIG_HOME pointing into it, so folder
// lookups resolve there and not in the real home.
class FileChooser : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    // No user-dirs.dirs in this configuration folder: the pictures folder is ~/Pictures.
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(home_.path()).filePath(QStringLiteral(".config")).toUtf8());
  }
  QString pictures() const { return QDir(home_.path()).filePath(QStringLiteral("Pictures")); }

  QTemporaryDir home_;
};

TEST_F(FileChooser, OpensInPicturesOnlyForPicturesAndOnlyWhenTheFolderExists) {
  const QStringList only_pictures{QStringLiteral("image/*")};
  EXPECT_EQ(file_chooser_folder(only_pictures), home_.path()) << "no pictures folder yet";
  ASSERT_TRUE(QDir().mkpath(pictures()));
  const struct {
    QStringList accepted;
    bool in_pictures;
  } cases[] = {
      {{QStringLiteral("image/*")}, true},
      {{QStringLiteral("image/png"), QStringLiteral(".JPG")}, true},
      {{QStringLiteral("image/png"), QStringLiteral(".txt")}, false},
      {{QStringLiteral("video/*")}, false},
      {{}, false},
  };
  // An extension such as ".JPG" counts as a picture whatever its case, but one non-picture entry
  // (".txt") or an empty list keeps the chooser in home.
  for (const auto& [accepted, in_pictures] : cases) {
    EXPECT_EQ(file_chooser_folder(accepted), in_pictures ? pictures() : home_.path())
        << accepted.join(u',').toStdString();
  }
}

TEST_F(FileChooser, FiltersByTheAcceptedTypesOrNotAtAll) {
  EXPECT_EQ(file_chooser_filter({}), QString());
  const QString pictures_filter = file_chooser_filter({QStringLiteral("image/*")});
  EXPECT_TRUE(pictures_filter.startsWith(QStringLiteral("image/* (")));
  EXPECT_TRUE(pictures_filter.contains(QStringLiteral("*.png")));
  EXPECT_TRUE(pictures_filter.contains(QStringLiteral("*.jpg")));
  EXPECT_FALSE(pictures_filter.contains(QStringLiteral("*.txt")));
  // The label keeps the extension as it was given, while the pattern is lower-cased.
  EXPECT_EQ(file_chooser_filter({QStringLiteral(".PDF")}), QStringLiteral(".PDF (*.pdf)"));
  // A type the system has no file names for could hide a file the page takes: no filter then.
  EXPECT_EQ(
      file_chooser_filter({QStringLiteral("image/png"), QStringLiteral("application/x-no-such")}),
      QString());
}

}  // namespace
}  // namespace velmora::platform::linux_qt
