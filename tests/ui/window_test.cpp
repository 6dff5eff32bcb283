// The window as the user first meets it, and how the program ends.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include "ui/application.h"
#include "window_fixture.h"

namespace brevlan::test {
namespace {

using Window = WindowTest;

TEST_F(Window, FirstShownWithEmptyFocusedFieldAndNothingElse) {
    form_->activateWindow();
    // No widget has the application's focus until the window is active, so the focus check below
    // would fail without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));

    EXPECT_EQ(form_->windowTitle(), "Brevlan");
    EXPECT_EQ(QApplication::focusWidget(), form_->Edit1);
    EXPECT_EQ(form_->Edit1->text(), "");
    EXPECT_EQ(form_->ListBox1->model()->rowCount(), 0);
    EXPECT_EQ(form_->ListBox2->model()->rowCount(), 0);
    EXPECT_EQ(form_->Label4->text(), "");
    EXPECT_EQ(form_->Label5->text(), "");
    EXPECT_FALSE(form_->ProgressBar1->isVisible());
    EXPECT_EQ(form_->ProgressBar1->Max(), 100);
    EXPECT_TRUE(form_->Label7->isVisible());
    // Both rectangles use the form's coordinates, so a label that is not hidden can still be out
    // of sight by its position alone.
    EXPECT_FALSE(form_->rect().intersects(form_->Label6->geometry()))
        << "Label6 lies outside the client area";
    EXPECT_FALSE(form_->windowIcon().isNull());
}

TEST_F(Window, FixedClientAreaWithMinimizeAndCloseButNoMaximize) {
    // Equal minimum and maximum sizes are what keep the window from being resized; the flags below
    // cover the title bar's buttons.
    EXPECT_EQ(form_->size(), QSize(363, 194));
    EXPECT_EQ(form_->minimumSize(), QSize(363, 194));
    EXPECT_EQ(form_->maximumSize(), QSize(363, 194));
    const Qt::WindowFlags flags = form_->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST_F(Window, ControlsAtTheirPlacesWithTheirTexts) {
    struct Place {
        QWidget* control = nullptr;
        QRect geometry;
    };
    // Each rectangle is x, y, width, height. The lists and Button3 share a bottom edge (72 + 89
    // and 136 + 25 are both 161), and the progress bar fills the last ten rows of the 194-high
    // client area (184 + 10).
    const Place places[] = {
        {form_->Edit1, QRect(8, 24, 257, 21)},         {form_->Button1, QRect(280, 24, 75, 25)},
        {form_->Button3, QRect(280, 136, 75, 25)},     {form_->Button4, QRect(280, 64, 75, 57)},
        {form_->ListBox1, QRect(8, 72, 121, 89)},      {form_->ListBox2, QRect(144, 72, 121, 89)},
        {form_->ProgressBar1, QRect(0, 184, 363, 10)},
    };
    for (const Place& place : places) {
        EXPECT_EQ(place.control->geometry(), place.geometry) << place.control->metaObject();
    }
    EXPECT_EQ(form_->Label1->pos(), QPoint(8, 8));
    EXPECT_EQ(form_->Label2->pos(), QPoint(8, 56));
    EXPECT_EQ(form_->Label3->pos(), QPoint(144, 56));
    EXPECT_EQ(form_->Label4->pos(), QPoint(8, 168));
    EXPECT_EQ(form_->Label5->pos(), QPoint(144, 168));
    // QRect::right() is left + width - 1, hence the + 1. The right edge is checked instead of the
    // position because this label's left edge depends on the width of its text.
    EXPECT_EQ(form_->Label7->geometry().right() + 1, 352);

    EXPECT_EQ(form_->Label1->text(), "Source ADIF file:");
    EXPECT_EQ(form_->Label2->text(), "Calls with one QSO only");
    EXPECT_EQ(form_->Label3->text(), "Calls with multiple QSOs");
    EXPECT_EQ(form_->Button1->text(), "Browse");
    EXPECT_EQ(form_->Button3->text(), "Exit");
    EXPECT_EQ(form_->Button4->text(), "Start");
}

// Every text fits its label, and no two controls in the client area overlap.
TEST_F(Window, TextsFitAndNoControlsOverlap) {
    // Label4 and Label5 are left out because they start empty, and Label6 because it lies outside
    // the client area.
    for (QLabel* label : {form_->Label1, form_->Label2, form_->Label3, form_->Label7}) {
        const QFontMetrics metrics(label->font());
        EXPECT_GE(label->width(), metrics.horizontalAdvance(label->text())) << label->text();
    }
    const QList<QWidget*> controls = {
        form_->Label1,   form_->Label2,   form_->Label3,       form_->Label4,  form_->Label5,
        form_->Label7,   form_->Edit1,    form_->Button1,      form_->Button3, form_->Button4,
        form_->ListBox1, form_->ListBox2, form_->ProgressBar1,
    };
    // Label6 is missing from the list, as it would fail the containment check. Starting j at i + 1
    // compares each pair once and no control with itself: 13 controls give 78 pairs. The progress
    // bar takes part although it is hidden, since its geometry holds all the same.
    for (qsizetype i = 0; i < controls.size(); ++i) {
        EXPECT_TRUE(form_->rect().contains(controls[i]->geometry())) << i;
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
                << "controls " << i << " and " << j << " overlap";
        }
    }
}

TEST_F(Window, TabGoesThroughFieldBrowseExitStartAndTheLists) {
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    const QList<QWidget*> order = {form_->Edit1,   form_->Button1,  form_->Button3,
                                   form_->Button4, form_->ListBox1, form_->ListBox2};
    form_->Edit1->setFocus(Qt::TabFocusReason);
    // Runs one step past the last index so that the wrap is tested too: at i = 6, 6 % 6 is 0 and
    // the focus must be back on Edit1. Each key goes to whatever has the focus at that moment, so
    // one wrong stop also shifts the steps after it.
    for (qsizetype i = 1; i <= order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i % order.size()]) << "after Tab " << i;
    }
    // The forward loop ended on Edit1, so the first Shift+Tab must wrap back to ListBox2, index 5,
    // and the last one must land on Edit1 again.
    for (qsizetype i = order.size() - 1; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "after Shift+Tab to " << i;
    }
}

TEST_F(Window, EnterAndEscapePressNoButton) {
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    // The casts give both elements one type, without which the braced list could not be deduced.
    // The field and a button are both tried, because a focused button might react to Enter where a
    // text field does not.
    for (QWidget* focus :
         {static_cast<QWidget*>(form_->Edit1), static_cast<QWidget*>(form_->Button4)}) {
        focus->setFocus();
        // Key_Return is the main key and Key_Enter the one on the keypad; Qt reports them
        // separately, so both are sent.
        QTest::keyClick(focus, Qt::Key_Return);
        QTest::keyClick(focus, Qt::Key_Enter);
        QTest::keyClick(focus, Qt::Key_Escape);
    }
    // Each button would leave its own trace: Start an error box, Browse a recorded open call, and
    // Exit an end request, which Escape could also cause by closing the window.
    EXPECT_TRUE(dialogs_.NoBoxes()) << "Start would have shown 'No source file set!'";
    EXPECT_TRUE(dialogs_.open_calls.empty());
    EXPECT_FALSE(form_->EndRequested());
    for (QPushButton* button : {form_->Button1, form_->Button3, form_->Button4}) {
        // An auto-default button in a dialog becomes the one that Enter presses once it has the
        // focus, so both properties have to be off.
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }
}

TEST(Captions, LabelGrowsToTheRightAndTheCreditLabelToTheLeft) {
    QWidget window;
    QLabel left(&window);
    left.move(8, 168);
    QLabel right(&window);
    right.setAlignment(Qt::AlignRight);
    // The right edge is at 308 + 44 = 352, and it has to stay there when the text changes.
    right.setGeometry(308, 168, 44, 11);

    SetCaption(left, "123456 calls/QSOs");
    SetCaption(right, "a much longer credit line");
    // The left-aligned label keeps its x and takes exactly the width of its text. The
    // right-aligned one keeps x + width at 352, so growing beyond 44 pixels must move its x to the
    // left.
    EXPECT_EQ(left.x(), 8);
    EXPECT_EQ(left.width(), QFontMetrics(left.font()).horizontalAdvance("123456 calls/QSOs"));
    EXPECT_EQ(right.x() + right.width(), 352);
    EXPECT_GT(right.width(), 44);

    // An empty text is measured as one blank.
    SetCaption(left, "");
    EXPECT_EQ(left.width(), QFontMetrics(left.font()).horizontalAdvance(' '));
    EXPECT_EQ(left.x(), 8);
}

// Exit, and closing the window, while idle: the program ends with 0.
TEST_F(Window, ExitEndsTheProgramWithZero) {
    Click(form_->Button3);
    // The request is already visible when the click returns, while the exit code is known only
    // after the event loop has run.
    EXPECT_TRUE(form_->EndRequested());
    EXPECT_EQ(RunUntilEnd(), 0);
    EXPECT_TRUE(dialogs_.NoBoxes());
}

TEST_F(Window, ClosingTheWindowEndsTheProgramWithZero) {
    form_->close();
    // A result of -1 here would mean that closing the window never ended the event loop and the
    // one-minute guard did.
    EXPECT_EQ(RunUntilEnd(), 0);
    EXPECT_TRUE(dialogs_.NoBoxes());
}

}  // namespace
}  // namespace brevlan::test
