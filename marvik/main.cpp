// marvik: the desktop front-end of the tolvar engine.
#include <QApplication>

#include "marvik/language.h"
#include "marvik/main_window.h"
#include "tolvar_version.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("marvik"));
    QApplication::setApplicationVersion(QString::fromLatin1(tolvar::version));
    QApplication::setApplicationDisplayName(QStringLiteral("marvik v") +
                                            QString::fromLatin1(tolvar::short_version));
    // The language is chosen before any text is made.
    marvik_language::apply(marvik_language::resolve(marvik_language::stored_setting(), QLocale::system()));
    QStringList paths = QApplication::arguments();
    paths.removeFirst();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    MainWindow window({}, paths);
    QApplication::restoreOverrideCursor();
    window.show();
    return QApplication::exec();
}
