// The window on screens of 96, 120, 144 and 192 dots per inch: its font grows
// with the density and its layout with the font, once, and every text fits
// its place without touching its neighbours. Each density is a run of its
// own (the screen's density is fixed when the application object is made):
// BREVLAN_TEST_DENSITY names the density the window should see there.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>

#include "ui/application.h"
#include "ui/extractor.h"
#include "ui/window_metrics.h"

namespace brevlan::test {
namespace {

int ExpectedDensity() {
    const char* density = std::getenv("BREVLAN_TEST_DENSITY");
    return density == nullptr ? kDesignDensity : std::atoi(density);
}

class Scaling : public testing::Test {
  protected:
    void SetUp() override {
        form_.show();
        // Counts as large as a log of millions of records gives.
        SetCaption(*form_.Label4, QStringLiteral("123456 calls/QSOs"));
        SetCaption(*form_.Label5, QStringLiteral("123456 calls/1234567 QSOs"));
    }

    // The controls that the eye sees, the progress bar included.
    QList<QWidget*> Seen() const {
        return {form_.Label1,   form_.Label2,   form_.Label3,      form_.Label4,  form_.Label5,
                form_.Label7,   form_.Edit1,    form_.Button1,     form_.Button3, form_.Button4,
                form_.ListBox1, form_.ListBox2, form_.ProgressBar1};
    }

    TExtractorForm form_;
};

TEST_F(Scaling, DensityIsTheScreensLogicalDpi) {
    EXPECT_EQ(ScreenDensity(form_.screen()), ExpectedDensity())
        << "logical DPI " << form_.screen()->logicalDotsPerInchY() << ", device pixel ratio "
        << form_.screen()->devicePixelRatio();
}

TEST_F(Scaling, WindowFontGrowsByTheDensity) {
    struct Case {
        int density;
        int pixels;
    };
    // MS Windows' "MS Sans Serif" heights: -11 at 96 dpi, -14 at 120.
    const Case cases[] = {{96, 11}, {120, 14}, {144, 17}, {192, 22}};
    for (const Case& c : cases) {
        if (c.density == ExpectedDensity()) {
            EXPECT_EQ(form_.font().pixelSize(), c.pixels);
            return;
        }
    }
    GTEST_SKIP() << "no font size listed for " << ExpectedDensity() << " dpi";
}

// Every position and size grows by the window font's new text height over 13:
// at 96 dots per inch the window is exactly as laid out, elsewhere it grows
// with the density.
TEST_F(Scaling, LayoutGrowsByTheNewTextHeight) {
    const int text_height = TextHeight(form_.font());
    const int density = ExpectedDensity();
    if (density == kDesignDensity) {
        EXPECT_EQ(text_height, kDesignTextHeight) << "the window font's line is 13 pixels";
        EXPECT_EQ(form_.size(), QSize(363, 194));
    }
    const auto scaled = [text_height](int value) {
        return static_cast<double>(value) * text_height / kDesignTextHeight;
    };
    struct Place {
        QWidget* control;
        QRect designed;
    };
    const Place places[] = {
        {form_.Edit1, QRect(8, 24, 257, 21)},         {form_.Button1, QRect(280, 24, 75, 25)},
        {form_.Button3, QRect(280, 136, 75, 25)},     {form_.Button4, QRect(280, 64, 75, 57)},
        {form_.ListBox1, QRect(8, 72, 121, 89)},      {form_.ListBox2, QRect(144, 72, 121, 89)},
        {form_.ProgressBar1, QRect(0, 184, 363, 10)}, {form_.Label1, QRect(8, 8, 0, 13)},
        {form_.Label2, QRect(8, 56, 0, 13)},          {form_.Label3, QRect(144, 56, 0, 13)},
        {form_.Label4, QRect(8, 168, 0, 13)},         {form_.Label5, QRect(144, 168, 0, 13)},
        {form_.Label6, QRect(440, 222, 0, 11)},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.control->metaObject()->className());
        const QRect at = place.control->geometry();
        // Each measure is rounded on its own, so an edge may be one off.
        EXPECT_NEAR(at.x(), scaled(place.designed.x()), 1.0);
        EXPECT_NEAR(at.y(), scaled(place.designed.y()), 1.0);
        if (place.designed.width() > 0) {  // a label's width is its text's
            EXPECT_NEAR(at.width(), scaled(place.designed.width()), 1.0);
            EXPECT_NEAR(at.height(), scaled(place.designed.height()), 1.0);
        }
    }
    EXPECT_NEAR(form_.width(), scaled(363), 1.0);
    EXPECT_NEAR(form_.height(), scaled(194), 1.0);
    EXPECT_NEAR(form_.Label7->geometry().right() + 1, scaled(352), 1.0);
    EXPECT_EQ(form_.Label7->font().pixelSize(), MulDiv(kCreditFontPixels, text_height, 13));
    EXPECT_FALSE(form_.rect().intersects(form_.Label6->geometry()));
    // The window as a whole grows in proportion to the density.
    const double growth = static_cast<double>(form_.width()) / 363;
    EXPECT_NEAR(growth, static_cast<double>(density) / kDesignDensity, 0.08 * growth);
}

// Every text shows whole, no control touches another, and the window font
// keeps the labels close to the widths they were laid out with.
TEST_F(Scaling, TextsFitWithoutTouching) {
    for (QLabel* label :
         {form_.Label1, form_.Label2, form_.Label3, form_.Label4, form_.Label5, form_.Label7}) {
        SCOPED_TRACE(label->text().toStdString());
        const QFontMetrics metrics(label->font());
        EXPECT_GE(label->width(), metrics.horizontalAdvance(label->text()));
        EXPECT_GE(label->height(), metrics.height());
    }
    for (QPushButton* button : {form_.Button1, form_.Button3, form_.Button4}) {
        EXPECT_LT(QFontMetrics(button->font()).horizontalAdvance(button->text()),
                  button->width() - 8)
            << button->text().toStdString();
    }
    const QList<QWidget*> seen = Seen();
    for (qsizetype i = 0; i < seen.size(); ++i) {
        const QRect around = seen[i]->geometry().adjusted(-1, -1, 1, 1);
        EXPECT_TRUE(form_.rect().contains(seen[i]->geometry())) << i;
        for (qsizetype j = i + 1; j < seen.size(); ++j) {
            EXPECT_FALSE(around.intersects(seen[j]->geometry()))
                << seen[i]->metaObject()->className() << " " << i << " touches "
                << seen[j]->metaObject()->className() << " " << j << ": "
                << seen[i]->geometry().right() << " / " << seen[j]->geometry().left();
        }
    }
    // The widths of the layout at 96 dots per inch, grown like the rest.
    struct Width {
        QLabel* label;
        int designed;
    };
    const int text_height = TextHeight(form_.font());
    for (const Width& w :
         {Width{form_.Label1, 80}, Width{form_.Label2, 113}, Width{form_.Label3, 113}}) {
        const double designed = static_cast<double>(w.designed) * text_height / 13;
        EXPECT_NEAR(w.label->width(), designed, 0.1 * designed) << w.label->text().toStdString();
    }
}

}  // namespace
}  // namespace brevlan::test

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    brevlan::InitializeApplication();
    return RUN_ALL_TESTS();
}
