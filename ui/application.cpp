#include "ui/application.h"

#include <QApplication>
#include <QIcon>

#include "brevlan/version.h"

namespace brevlan {

QString ApplicationTitle() {
    return QString::fromLatin1(kProductName);
}

void InitializeApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("brevlan"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    // The display name is left unset: Qt would append it to every caption,
    // and the boxes' captions are "Error" and "Information" alone.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kAppId));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
}

}  // namespace brevlan
