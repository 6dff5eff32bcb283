// The real message boxes: the commands' error box, the summary box and the
// default error display, each read and closed as the user would.

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "engine/messages.h"
#include "window_fixture.h"

namespace brevlan::test {
namespace {

struct BoxCase {
    const char* name;
    // Prepares the window in `dir`; Start is clicked next.
    void (*prepare)(TExtractorForm& form, const TempDir& dir);
    const char* caption;
    QMessageBox::Icon icon;
    // The box's text, with <DIR> for the folder's path as the summary shows
    // it (upper-cased).
    const char* text;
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
    EXPECT_EQ(seen.text, QString::fromLatin1(box.text).replace(
                             "<DIR>", QString::fromStdString(UpperAscii(dir.Path()))));
    // The program goes on: the window takes the next command.
    EXPECT_FALSE(form.Running());
    EXPECT_TRUE(form.isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, RealBoxes,
    testing::Values(BoxCase{"NoSourceFile", NothingChosen, "Error", QMessageBox::Critical,
                            kNoSourceFileMessage, Qt::Key_Return},
                    BoxCase{"DefaultErrorDisplay", NameTyped, "Brevlan", QMessageBox::Critical,
                            "I/O error 102.", Qt::Key_Escape},
                    BoxCase{"Summary", LogChosen, "Information", QMessageBox::Information,
                            "Selection is finished!\n"
                            "1 records with 1 QSO is saved in <DIR>/FIELD_1QSO.ADI file.\n\n"
                            "2 records with multiple QSOs are saved in <DIR>/FIELD_MULTI.ADI file.",
                            Qt::Key_Return}),
    [](const testing::TestParamInfo<BoxCase>& case_info) { return case_info.param.name; });

// Escape also closes the commands' error box.
TEST(RealBoxesKeys, EscapeClosesTheErrorBox) {
    TExtractorForm form;
    form.show();
    TBoxWatcher watcher(Qt::Key_Escape);
    QTest::mouseClick(form.Button4, Qt::LeftButton);
    ASSERT_TRUE(watcher.Seen().has_value());
    EXPECT_EQ(watcher.Seen()->text, kNoSourceFileMessage);
}

}  // namespace
}  // namespace brevlan::test
