// The window as a screen reader meets it through Qt's accessibility
// interfaces: what each control is called and is, which label names which
// control, and what is shown.

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTimer>

#include "window_fixture.h"

namespace brevlan::test {
namespace {

using Accessibility = WindowTest;

QAccessibleInterface* Of(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

// The objects that `interface` names in its relations of kind `relation`.
QList<QObject*> Related(QAccessibleInterface* interface, QAccessible::Relation relation) {
    QList<QObject*> objects;
    for (const auto& [other, kind] : interface->relations(relation)) {
        if ((kind & relation) != 0) {
            objects << other->object();
        }
    }
    return objects;
}

TEST_F(Accessibility, WindowIsAFrameNamedBrevlan) {
    QAccessibleInterface* window = Of(form_.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Brevlan");
}

TEST_F(Accessibility, ControlsCarryTheNamesOfTheirLabels) {
    struct Case {
        QWidget* control;
        QAccessible::Role role;
        QString name;
        QLabel* label;  // the label that names it, if any
    };
    const Case cases[] = {
        {form_->Edit1, QAccessible::EditableText, "Source ADIF file", form_->Label1},
        {form_->ListBox1, QAccessible::List, "Calls with one QSO only", form_->Label2},
        {form_->ListBox2, QAccessible::List, "Calls with multiple QSOs", form_->Label3},
        {form_->Button1, QAccessible::Button, "Browse", nullptr},
        {form_->Button3, QAccessible::Button, "Exit", nullptr},
        {form_->Button4, QAccessible::Button, "Start", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QAccessibleInterface* control = Of(c.control);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->role(), c.role);
        EXPECT_EQ(control->text(QAccessible::Name), c.name);
        EXPECT_EQ(control->parent()->object(), form_.get());
        if (c.label != nullptr) {
            EXPECT_EQ(Related(Of(c.label), QAccessible::Labelled), QList<QObject*>{c.control})
                << "the label is the label of its control";
        }
    }
    EXPECT_EQ(Related(Of(form_->Edit1), QAccessible::Label), QList<QObject*>{form_->Label1})
        << "the field is labelled by Label1";
}

// What a screen reader finds showing is what the eye sees: every control it
// may stop on lies within the client area and has a text or is a control to
// use. Label6, outside the client area, and the empty count labels are not
// shown; the counts are once Start has set them.
TEST_F(Accessibility, OnlyWhatTheEyeSeesIsShown) {
    const auto showing = [this] {
        QList<QObject*> objects;
        QAccessibleInterface* window = Of(form_.get());
        for (int i = 0; i < window->childCount(); ++i) {
            QAccessibleInterface* child = window->child(i);
            if (!child->state().invisible) {
                objects << child->object();
                EXPECT_TRUE(window->rect().contains(child->rect()))
                    << child->text(QAccessible::Name).toStdString() << " lies outside the window";
                if (child->role() == QAccessible::StaticText) {
                    EXPECT_FALSE(child->text(QAccessible::Name).isEmpty());
                }
            }
        }
        return objects;
    };
    QList<QObject*> before = showing();
    EXPECT_FALSE(before.contains(form_->Label6));
    EXPECT_FALSE(before.contains(form_->Label4));
    EXPECT_FALSE(before.contains(form_->Label5));
    EXPECT_FALSE(before.contains(form_->ProgressBar1));
    for (QObject* seen :
         {static_cast<QObject*>(form_->Label1), static_cast<QObject*>(form_->Edit1),
          static_cast<QObject*>(form_->ListBox2), static_cast<QObject*>(form_->Label7)}) {
        EXPECT_TRUE(before.contains(seen)) << seen->metaObject()->className();
    }

    ChooseInBrowse(WriteLog("Field.adi", kEightLineLog));
    Click(form_->Button4);
    const QList<QObject*> after = showing();
    EXPECT_TRUE(after.contains(form_->Label4));
    EXPECT_TRUE(after.contains(form_->Label5));
    EXPECT_FALSE(after.contains(form_->Label6));
    EXPECT_EQ(Of(form_->Label4)->text(QAccessible::Name), "1 calls/QSOs");
}

// A screen reader reads the bar's value and range while the run moves it.
TEST_F(Accessibility, TheBarsValueIsReadableDuringARun) {
    ChooseInBrowse(WriteLog("Field.adi", ManyCallsLog(3000, 1000)));
    double value = -1;
    int maximum = -1;
    // At the run's first chance to handle events.
    QTimer::singleShot(0, [this, &value, &maximum] {
        QAccessibleValueInterface* bar = Of(form_->ProgressBar1)->valueInterface();
        ASSERT_NE(bar, nullptr);
        value = bar->currentValue().toDouble();
        maximum = bar->maximumValue().toInt();
    });
    Click(form_->Button4);
    EXPECT_GT(value, 0);
    EXPECT_EQ(maximum, form_->ProgressBar1->Max());
}

}  // namespace
}  // namespace brevlan::test
