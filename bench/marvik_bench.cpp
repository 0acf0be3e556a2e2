// Front-end timings, run by hand: adding a dropped folder of 20,000 image
// files to the list, and the longest stall of the window's event loop while
// the engine works through a real run.
// Usage: marvik_bench [FOLDER_OF_IMAGES_FOR_THE_RUN]   (QT_QPA_PLATFORM=offscreen works)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "marvik/main_window.h"

namespace {

constexpr int dropped_files = 20000;
// The tick that measures stalls: a frame at 60 Hz is ~16 ms; anything that
// delays a 5 ms tick by more than 100 ms is a stall a user sees.
constexpr int tick_ms = 5;

void make_files(const QString& dir) {
    for (int i = 0; i < dropped_files; ++i) {
        QFile file(QStringLiteral("%1/image-%2.png").arg(dir).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write("\\x89PNG");
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir app_data, many;
    qputenv("LOCALAPPDATA", app_data.path().toUtf8());
    MainWindow window(QStringLiteral(TOLVAR_ENGINE_DIR));
    window.show();

    make_files(many.path());
    QElapsedTimer timer;
    timer.start();
    window.handle_dropped_files({many.path()});
    QCoreApplication::processEvents();
    std::printf("adding a folder of %d files: %.3f s (%d rows)\n", dropped_files, timer.elapsed() / 1000.0,
                window.row_count() - 1);
    window.int_button_clear_action();

    if (argc < 2) return 0;
    QTemporaryDir run_copy;
    for (const QString& name : QDir(QString::fromLocal8Bit(argv[1])).entryList(QDir::Files))
        QFile::copy(QString::fromLocal8Bit(argv[1]) + QLatin1Char('/') + name, run_copy.filePath(name));
    window.handle_dropped_files({run_copy.path()});
    qint64 longest_gap = 0, last_tick = 0;
    QElapsedTimer run_clock;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = run_clock.elapsed();
        longest_gap = std::max(longest_gap, now - last_tick);
        last_tick = now;
    });
    run_clock.start();
    ticker.start(tick_ms);
    window.int_button_optimize_action();
    ticker.stop();
    std::printf("run over %d files: %.1f s, longest event-loop stall %lld ms\n", window.row_count() - 1,
                run_clock.elapsed() / 1000.0, static_cast<long long>(longest_gap));
    return 0;
}
