// Runs of the engine: the engine check, then batches sized by the files'
// average size (or one file at a time), each with the engine's report
// stream, so that every file's row shows its result the moment the engine
// has finished it. Pause lets the batch under way end and sends no more;
// 继续 goes on with the next file. Every step is an answer to a signal of
// the EngineRunner: nothing waits for the engine.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include "core/driver/engine_tokens.h"
#include "marvik/main_window.h"
#include "marvik/preview_dialog.h"
#include "marvik/settings_panel.h"

namespace {

uint64_t size_on_disk(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() ? static_cast<uint64_t>(info.size()) : 0;
}

qint64 now_ms() {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

bool MainWindow::find_engine() {
    program_dir_ =
        initial_program_dir_.isEmpty() ? QCoreApplication::applicationDirPath() : initial_program_dir_;
    if (!program_dir_.endsWith(QLatin1Char('/'))) program_dir_ += QLatin1Char('/');
    engine_path_ = program_dir_ + QStringLiteral("core");
    run_engine_->set_program(engine_path_, program_dir_);
    preview_engine_->set_program(engine_path_, program_dir_);
    const QFileInfo engine(engine_path_);
    return engine.isFile() && engine.isExecutable();
}

void MainWindow::start_run() {
    if (run_active() || files_.isEmpty() || !isVisible()) return;
    // A run never overlaps a preview (auto-run may start while one opens).
    cancel_preview();
    if (preview_dialog_ != nullptr) preview_dialog_->cancel();
    run_step_ = RunStep::checking;
    optimize_button_->setEnabled(false);
    resume_button_->setEnabled(false);
    run_engine_->start({QString::fromLatin1(tolvar::check_option)});
}

void MainWindow::engine_checked(int exit_code) {
    run_step_ = RunStep::idle;
    if (exit_code != tolvar::check_answer) {
        lock_window();
        emit run_finished();
        return;
    }
    if (!isVisible()) {
        emit run_finished();
        return;
    }
    lock_for_run();
    pause_requested_ = false;
    run_options_ = settings_->option_string(false).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    run_started_ms_ = now_ms();
    const int rows = files_.size();
    // Batch sizes as they have always been: by the average size over the
    // files and one more, one file at a time in the background or for a
    // single file.
    if (settings_->background_resources() || rows == 1) {
        files_per_batch_ = 1;
    } else {
        // The sizes the list holds: no disk access for every file on the
        // GUI thread before the first batch.
        uint64_t sum = 0;
        for (int row = 0; row < rows; ++row) sum += files_.listed_size(row);
        files_per_batch_ = EngineRunner::batch_size(sum / static_cast<uint64_t>(rows + 1), rows + 1,
                                                    settings_->png_level(), settings_->jpeg_level());
    }
    files_in_run_ = rows;
    set_status({});
    show_progress();
    start_next_batch();
}

void MainWindow::lock_for_run() {
    setAcceptDrops(false);
    sync_add_button();
    clear_button_->setEnabled(false);
    optimize_button_->setEnabled(false);
    optimize_button_->hide();
    settings_button_->setEnabled(false);
    resume_button_->hide();
    pause_button_->show();
    pause_button_->setEnabled(true);
    progress_bar_->show();
}

void MainWindow::start_next_batch() {
    // A closed window sends nothing more; a pause lets the batch end.
    if (next_row_ >= files_.size() || pause_requested_ || !isVisible()) {
        finish_run();
        return;
    }
    batch_first_ = next_row_;
    batch_end_ = std::min(next_row_ + files_per_batch_, files_.size());
    QStringList arguments = run_options_;
    for (int row = batch_first_; row < batch_end_; ++row) {
        files_.set_taken(row, size_on_disk(files_.path(row)));
        arguments << files_.path(row);
    }
    run_step_ = RunStep::batch;
    run_engine_->start(arguments, true);
}

void MainWindow::file_finished(const EngineFileResult& result) {
    if (run_step_ != RunStep::batch) return;
    const int row = files_.row_of(result.path);
    if (row < batch_first_ || row >= batch_end_ || files_.has_result(row)) return;
    using Outcome = EngineFileResult::Outcome;
    const FileState state = result.outcome == Outcome::shrunk   ? FileState::shrunk
                            : result.outcome == Outcome::failed ? FileState::failed
                                                                : FileState::unchanged;
    take_result(row, state, result.after, result.reason);
    show_progress();
}

void MainWindow::take_result(int row, FileState state, uint64_t size_now, const QString& reason) {
    // `size_now` is the file's size after the engine (the one its report
    // line gives); the totals count the files with a result, so that the
    // saving shown while a batch runs is what those files saved.
    totals_.original += files_.original_size(row);
    totals_.now += size_now;
    files_.set_result(row, state, size_now, reason);
    ++files_done_;
}

void MainWindow::batch_finished(int /*exit_code: each file's result says more*/) {
    run_step_ = RunStep::idle;
    // Files the engine did not report (it was ended, or a name it could
    // not write back): their size on disk tells.
    for (int row = batch_first_; row < batch_end_; ++row) {
        if (files_.has_result(row)) continue;
        const uint64_t now = size_on_disk(files_.path(row));
        take_result(row, now < files_.original_size(row) ? FileState::shrunk : FileState::unchanged, now, {});
    }
    next_row_ = batch_end_;
    show_progress();
    start_next_batch();
}

void MainWindow::finish_run() {
    run_step_ = RunStep::idle;
    const bool paused = pause_requested_ && next_row_ < files_.size();
    if (!paused) setWindowTitle(tr("marvik"));
    settings_->save(ini_path());
    elapsed_seconds_ += static_cast<double>(now_ms() - run_started_ms_) / 1000.0;
    progress_bar_->hide();
    pause_button_->hide();
    clear_button_->setEnabled(true);
    if (paused) {
        // One way on: 继续; 优化 stays hidden until the list is cleared.
        show_message(Message::paused);
        resume_button_->show();
        resume_button_->setEnabled(true);
        settings_button_->setEnabled(false);
    } else {
        pause_requested_ = false;
        run_complete_ = true;
        set_status(completed_text(elapsed_seconds_));
        report_button_->show();
    }
    file_view_->setEnabled(true);
    focus_next_action();
    emit run_finished();
    if (!paused && close_after_run_ && isVisible()) close();
}

void MainWindow::pause_run() {
    if (!run_active() || pause_requested_) return;
    pause_requested_ = true;
    pause_button_->setEnabled(false);
    // Says what happens now: the batch under way ends first.
    show_message(Message::pausing);
}

void MainWindow::lock_window() {
    if (!files_.isEmpty()) clear_list();
    locked_ = true;
    setAcceptDrops(false);
    sync_add_button();
    file_view_->setEnabled(false);
    optimize_button_->setEnabled(false);
    clear_button_->setEnabled(false);
    settings_button_->setEnabled(false);
    // The engine missing, or there but not answering: the status bar and
    // the list's hint say which, and where it was looked for.
    const Message message =
        QFileInfo::exists(engine_path_) ? Message::engine_not_answering : Message::engine_missing;
    show_message(message);
    drop_hint_->setText(message_text(message).trimmed());
    QFont font = drop_hint_->font();
    font.setItalic(false);
    font.setPointSize(font.pointSize() / 2 + 2);
    drop_hint_->setFont(font);
    update_drop_hint();
}
