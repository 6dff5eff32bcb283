#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "ui/extractor.h"

namespace brevlan {

namespace {

// Qt shows a plain QWidget as a client area, which AT-SPI calls a filler; the
// main window is a frame.
QAccessibleInterface* WindowAsFrame(const QString& class_name, QObject* object) {
    if (object == nullptr || !object->isWidgetType() ||
        class_name != QLatin1String(TExtractorForm::staticMetaObject.className())) {
        return nullptr;
    }
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

}  // namespace

void InstallWindowAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(&WindowAsFrame);
        return true;
    }();
    static_cast<void>(installed);
}

void LabelControl(QLabel& label, QWidget& control, const QString& name) {
    // A buddy without "&" in the label's text gives no keyboard accelerator.
    label.setBuddy(&control);
    control.setAccessibleName(name);
}

}  // namespace brevlan
