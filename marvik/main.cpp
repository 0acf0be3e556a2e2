// marvik: the desktop front-end of the tolvar engine.
#include <QApplication>

#include "marvik/tfrm_main.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("marvik"));
    QApplication::setApplicationDisplayName(QStringLiteral("marvik v0.57"));
    QStringList paths = QApplication::arguments();
    paths.removeFirst();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TfrmMain window({}, paths);
    QApplication::restoreOverrideCursor();
    window.show();
    return QApplication::exec();
}
