// Runs of the engine: the engine check, batches sized by the files' average
// size, one file at a time, stop and resume. The engine is a child process
// started with an argument list (never through a shell); Qt's event loop
// runs while it works, so the stop button and closing the window act.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>

#include "core/driver/engine_tokens.h"
#include "marvik/main_window.h"
#include "marvik/preview_dialog.h"

namespace {

// Exit code of an engine that could not be started or did not end by
// itself: never the check answer.
constexpr int engine_not_run = -1;
// The resource setting that sends every file alone ("后台运行").
constexpr int background_resources = 4;

// Batch sizes by the average file size: small files go many to a run, so
// that the engine's start costs little, large ones few, so that a stop
// acts soon.
struct BatchBand {
    uint64_t below;
    int files;
};
constexpr BatchBand batch_bands[] = {{2048, 128}, {4096, 112}, {8192, 96},  {16384, 80},
                                     {24576, 64}, {32768, 18}, {40960, 24}, {UINT64_MAX, 16}};

uint64_t size_on_disk(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() ? static_cast<uint64_t>(info.size()) : 0;
}

}  // namespace

bool MainWindow::find_engine() {
    // On a 64-bit build the system test holds by construction.
    program_dir =
        initial_program_dir_.isEmpty() ? QCoreApplication::applicationDirPath() : initial_program_dir_;
    if (!program_dir.endsWith(QLatin1Char('/'))) program_dir += QLatin1Char('/');
    engine_path = program_dir + QStringLiteral("core");
    const QFileInfo engine(engine_path);
    return engine.isFile() && engine.isExecutable();
}

int MainWindow::run_engine_and_wait(const QStringList& arguments) {
    if (!isVisible()) {
        close();
        return 0;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QProcess process;
    process.setProgram(engine_path);
    process.setArguments(arguments);
    process.setWorkingDirectory(program_dir);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QEventLoop waiting;
    connect(&process, &QProcess::finished, &waiting, &QEventLoop::quit);
    connect(&process, &QProcess::errorOccurred, &waiting, &QEventLoop::quit);
    engine_ = &process;
    ++engine_starts_;
    emit engine_started(arguments);
    // A window closed meanwhile ends the engine as soon as it runs.
    connect(&process, &QProcess::started, this, [this, &process] {
        if (!isVisible()) process.kill();
    });
    process.start();
    if (process.state() != QProcess::NotRunning) waiting.exec();
    engine_ = nullptr;
    QApplication::restoreOverrideCursor();
    QCoreApplication::processEvents();
    if (process.error() == QProcess::FailedToStart || process.exitStatus() != QProcess::NormalExit)
        return engine_not_run;
    return process.exitCode();
}

int MainWindow::batch_size(uint64_t average_size, int row_count, int png_level, int jpeg_level) {
    int files = batch_bands[0].files;
    for (const BatchBand& band : batch_bands) {
        if (average_size < band.below) {
            files = band.files;
            break;
        }
    }
    if (files > row_count) files = row_count / 2;
    if (png_level > 0 || jpeg_level > 0) files = std::min(files, 96);
    if (png_level > 1 || jpeg_level > 1) files = std::min(files, 64);
    if (png_level > 2) files = std::min(files, 16);
    return std::max(files, 1);
}

void MainWindow::lock_for_run() {
    setAcceptDrops(false);
    sync_add_button();
    int_grid_files->setEnabled(false);
    int_button_clear->setEnabled(false);
    int_button_optimize->setEnabled(false);
    int_button_settings->setEnabled(false);
    int_button_resume->hide();
    int_button_stop->show();
    int_button_stop->setEnabled(true);
    ProgressBar->setMaximum(row_count());
    ProgressBar->setValue(0);
    ProgressBar->show();
}

void MainWindow::int_button_optimize_action() {
    // A run never overlaps a preview (auto-run may start while one opens).
    cancel_preview();
    if (preview_dialog != nullptr) preview_dialog->do_close();
    if (run_engine_and_wait({QString::fromLatin1(tolvar::check_option)}) != tolvar::check_answer) {
        do_lock();
        return;
    }
    lock_for_run();
    stop_requested = false;
    engine_options = set_flags(false);
    const QStringList options = engine_options.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QElapsedTimer started;
    started.start();
    const bool one_at_a_time =
        settings_multitask_list->currentIndex() == background_resources || row_count() == 2;
    if (next_row == 0) next_row = 1;
    if (next_row > 1) ProgressBar->setValue(next_row);
    set_status({});
    if (one_at_a_time) {
        run_one_at_a_time(options);
    } else {
        run_batches(options);
    }
    finish_run(started.elapsed());
}

uint64_t MainWindow::record_original_size(int row) {
    const uint64_t size = size_on_disk(grid_model_.cell(row, 0));
    grid_model_.set_cell(row, 3, QString::number(size));
    total_original_size += size;
    return size;
}

uint64_t MainWindow::record_new_size(int row) {
    const uint64_t size = size_on_disk(grid_model_.cell(row, 0));
    grid_model_.set_cell(row, 4, QString::number(size));
    total_new_size += size;
    grid_model_.set_cell(row, 2, size == 0 ? QStringLiteral("-") : format_size(size));
    return size;
}

void MainWindow::run_batches(const QStringList& options) {
    const int rows = row_count();
    uint64_t sum = 0;
    for (int row = 1; row < rows; ++row) sum += size_on_disk(grid_model_.cell(row, 0));
    const int files_per_batch =
        batch_size(sum / static_cast<uint64_t>(rows), rows, int_compression_level->currentIndex(),
                   int_compression_level_jpeg->currentIndex());
    while (next_row < rows) {
        if (stop_requested) break;
        const int last = std::min(next_row + files_per_batch - 1, rows - 1);
        QStringList arguments = options;
        for (int row = next_row; row <= last; ++row) {
            record_original_size(row);
            arguments << grid_model_.cell(row, 0);
        }
        run_engine_and_wait(arguments);
        for (int row = next_row; row <= last; ++row) record_new_size(row);
        total_saved = static_cast<int64_t>(total_original_size - total_new_size);
        show_progress(static_cast<int>(int64_t{next_row} * 100 / rows), true);
        next_row += files_per_batch;
    }
}

void MainWindow::run_one_at_a_time(const QStringList& options) {
    const int rows = row_count();
    for (int row = next_row; row < rows; ++row) {
        if (stop_requested) {
            next_row = row;
            return;
        }
        record_original_size(row);
        run_engine_and_wait(QStringList(options) << grid_model_.cell(row, 0));
        record_new_size(row);
        total_saved = static_cast<int64_t>(total_original_size - total_new_size);
        show_progress(static_cast<int>(int64_t{row} * 100 / rows), false);
    }
    next_row = rows;
}

void MainWindow::finish_run(qint64 elapsed_ms) {
    if (!stop_requested) setWindowTitle(tr("marvik"));
    save_ini();
    do_message_bar(stop_requested ? 66 : 6);
    elapsed_seconds += static_cast<double>(elapsed_ms) / 1000.0;
    if (!stop_requested) set_status(completed_text(elapsed_seconds, true));
    ProgressBar->hide();
    int_button_clear->setEnabled(true);
    if (stop_requested) {
        int_button_resume->show();
        int_button_resume->setEnabled(true);
        int_button_optimize->setEnabled(true);
        int_button_settings->setEnabled(false);
    } else {
        run_complete = true;
        int_button_stop->hide();
        int_button_report->show();
    }
    int_grid_files->setEnabled(true);
    do_focus();
}

void MainWindow::do_stop() {
    int_button_stop->hide();
    int_button_resume->show();
    int_button_resume->setEnabled(false);
    stop_requested = true;
}

void MainWindow::do_lock() {
    if (files_present) int_button_clear_action();
    locked_ = true;
    setAcceptDrops(false);
    sync_add_button();
    int_grid_files->setEnabled(false);
    int_button_optimize->setEnabled(false);
    int_button_clear->setEnabled(false);
    int_button_settings->setEnabled(false);
    // The engine missing, or there but not answering: the status bar and
    // the list's hint say which, and where it was looked for.
    const int code = QFileInfo::exists(engine_path) ? 16 : 15;
    do_message_bar(code);
    int_drag_drop_text->setText(message_text(code).trimmed());
    QFont font = int_drag_drop_text->font();
    font.setItalic(false);
    font.setPointSize(font.pointSize() / 2 + 2);
    int_drag_drop_text->setFont(font);
    update_drop_hint();
}

void MainWindow::do_autorun() {
    int_button_optimize_action();
    // "优化文件并在完成后关闭": close once the run has gone through.
    if (settings_auto_run->currentIndex() > 1 && !stop_requested) close();
}
