// The real message boxes: the commands' error box, the summary box and the
// default error display, each read and closed as the user would.

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "window_fixture.h"

namespace brevlan::test {
namespace {

struct BoxCase {
    const char* name;
    // Prepares the window in `dir`; Start is clicked next.
    void (*prepare)(TExtractorForm& form, const TempDir& dir);
    const char* caption;
    QMessageBox::Icon icon;
    Qt::Key key;  // closes the box

    friend void PrintTo(const BoxCase& box, std::ostream* out) { *out << box.name; }
};

void NothingChosen(TExtractorForm&, const TempDir&) {}

void NameTyped(TExtractorForm& form, const TempDir& dir) {
    form.Edit1->setText(QString::fromStdString(dir.File("typed.adi")));
}

void LogChosen(TExtractorForm& form, const TempDir& dir) {
    const std::string log = dir.File("Field.adi");
    WriteFileBytes(log, kEightLineLog);
    form.Splitter().Source().Assign(log);
    form.Edit1->setText(QString::fromStdString(log));
}

class RealBoxes : public testing::TestWithParam<BoxCase> {};

TEST_P(RealBoxes, ShowCaptionIconTextAndOneOkButton) {
    const BoxCase& box = GetParam();
    TempDir dir;
    TExtractorForm form;  // on the desktop's dialogs
    form.show();
    box.prepare(form, dir);

    TBoxWatcher watcher(box.key);
    QTest::mouseClick(form.Button4, Qt::LeftButton);

    ASSERT_TRUE(watcher.Seen().has_value()) << "no box was shown";
    const TSeenBox& seen = *watcher.Seen();
    EXPECT_EQ(seen.caption, box.caption);
    EXPECT_EQ(seen.icon, box.icon);
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
    if (std::string(box.name) == "DefaultErrorDisplay") {
        EXPECT_EQ(seen.text, "I/O error 102.");
    } else if (std::string(box.name) == "NoSourceFile") {
        EXPECT_EQ(seen.text, "No source file set!");
    } else {
        EXPECT_TRUE(seen.text.startsWith("Selection is finished!\n1 records with 1 QSO"));
    }
    // The program goes on: the window takes the next command.
    EXPECT_FALSE(form.Running());
    EXPECT_TRUE(form.isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, RealBoxes,
    testing::Values(
        BoxCase{"NoSourceFile", NothingChosen, "Error", QMessageBox::Critical, Qt::Key_Return},
        BoxCase{"DefaultErrorDisplay", NameTyped, "Brevlan", QMessageBox::Critical, Qt::Key_Escape},
        BoxCase{"Summary", LogChosen, "Information", QMessageBox::Information, Qt::Key_Return}),
    [](const testing::TestParamInfo<BoxCase>& case_info) { return case_info.param.name; });

// Escape also closes the commands' error box.
TEST(RealBoxesKeys, EscapeClosesTheErrorBox) {
    TExtractorForm form;
    form.show();
    TBoxWatcher watcher(Qt::Key_Escape);
    QTest::mouseClick(form.Button4, Qt::LeftButton);
    ASSERT_TRUE(watcher.Seen().has_value());
    EXPECT_EQ(watcher.Seen()->text, "No source file set!");
}

}  // namespace
}  // namespace brevlan::test
