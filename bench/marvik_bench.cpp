// Front-end timings, run by hand: a dropped folder of 20,000 small image
// files (time to the first row, time to the last, and the longest stall of
// the window's event loop meanwhile), and the longest stall while the
// engine works through a real run.
// Usage: marvik_bench [FOLDER_OF_IMAGES_FOR_THE_RUN]   (QT_QPA_PLATFORM=offscreen works)
#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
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
        file.write("\x89PNG");
    }
}

// The longest gap between ticks of the event loop while it lives.
class StallMeter {
public:
    StallMeter() {
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        clock_.start();
        ticker_.start(tick_ms);
    }
    qint64 longest() const { return longest_; }

private:
    QElapsedTimer clock_;
    QTimer ticker_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// Runs the event loop until `signal` of `sender` comes.
template <class Signal>
void wait_for(const MainWindow& sender, Signal signal) {
    QEventLoop loop;  // the benchmark's own wait; the window never waits
    QObject::connect(&sender, signal, &loop, &QEventLoop::quit);
    loop.exec();
}

void bench_drop(MainWindow& window) {
    QTemporaryDir many;
    make_files(many.path());
    const QAbstractItemModel* rows = window.findChild<QTableView*>(QStringLiteral("file_list"))->model();
    QElapsedTimer timer;
    qint64 first_row_ms = -1;
    QObject::connect(rows, &QAbstractItemModel::rowsInserted, &window, [&] {
        if (first_row_ms < 0) first_row_ms = timer.elapsed();
    });
    StallMeter stalls;
    timer.start();
    window.add_paths({many.path()});
    wait_for(window, &MainWindow::files_listed);
    std::printf(
        "dropping a folder of %d files: first row after %lld ms, last row (%d) after %lld ms, "
        "longest event-loop stall %lld ms\n",
        dropped_files, static_cast<long long>(first_row_ms), rows->rowCount(),
        static_cast<long long>(timer.elapsed()), static_cast<long long>(stalls.longest()));
    window.findChild<QPushButton*>(QStringLiteral("clear_button"))->click();
}

void bench_run(MainWindow& window, const QString& folder) {
    QTemporaryDir run_copy;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        QFile::copy(folder + QLatin1Char('/') + name, run_copy.filePath(name));
    window.add_paths({run_copy.path()});
    wait_for(window, &MainWindow::files_listed);
    const int files = window.findChild<QTableView*>(QStringLiteral("file_list"))->model()->rowCount();
    QElapsedTimer clock;
    StallMeter stalls;
    clock.start();
    window.findChild<QPushButton*>(QStringLiteral("optimize_button"))->click();
    wait_for(window, &MainWindow::run_finished);
    std::printf("run over %d files: %.1f s, longest event-loop stall %lld ms\n", files,
                clock.elapsed() / 1000.0, static_cast<long long>(stalls.longest()));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir app_data;
    qputenv("LOCALAPPDATA", app_data.path().toUtf8());
    MainWindow window(QStringLiteral(TOLVAR_ENGINE_DIR));
    window.show();
    bench_drop(window);
    if (argc >= 2) bench_run(window, QString::fromLocal8Bit(argv[1]));
    return 0;
}
