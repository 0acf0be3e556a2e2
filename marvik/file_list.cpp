// The file list: paths dropped onto the window, chosen in the file dialogs
// or given on the command line, walked off the GUI thread (FolderWalker);
// removing rows, clearing the list, and the settings panel's buttons.
#include <QFileDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include "marvik/folder_walker.h"
#include "marvik/main_window.h"
#include "marvik/preview_dialog.h"
#include "marvik/settings_panel.h"

void MainWindow::add_paths(const QStringList& paths) {
    // A window without its engine takes no files.
    if (locked_) return;
    walker_->walk(paths);
}

void MainWindow::add_start_paths() {
    if (start_arguments_.isEmpty()) return;
    const QStringList paths = start_arguments_;
    start_arguments_.clear();
    // Same as a drop: the list fills, and with auto-run a run starts.
    add_paths(paths);
}

void MainWindow::list_files(const QList<ListedFile>& files) {
    // Rows come only while no run has taken the list.
    if (run_active() || next_row_ > 0 || run_complete_) return;
    if (files_.append(files) == 0) return;
    update_drop_hint();
}

void MainWindow::listing_finished() {
    sync_add_button();
    if (!files_.isEmpty() && !run_active() && next_row_ == 0 && !run_complete_) {
        update_drop_hint();
        show_message(settings_->lossless() ? Message::ready : Message::click_to_preview);
        if (settings_->auto_run() == 0) {
            optimize_button_->setEnabled(true);
            clear_button_->setEnabled(true);
        } else {
            // "优化文件并在完成后关闭": close once the run has gone through.
            close_after_run_ = settings_->auto_run() > 1;
            start_run();
        }
    }
    emit files_listed();
}

void MainWindow::add_files_dialog() {
    if (!acceptDrops()) return;
    // Not modal to the application: the window stays responsive, and the
    // chosen files arrive through the dialog's signal.
    auto* dialog = new QFileDialog(this, tr("添加文件"));
    dialog->setObjectName(QStringLiteral("add_files_dialog"));
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilters({tr("图像 (*.png *.jpg *.jpeg *.PNG *.JPG *.JPEG)"), tr("所有文件 (*)")});
    connect(dialog, &QFileDialog::filesSelected, this, &MainWindow::add_paths);
    dialog->open();
}

void MainWindow::add_folder_dialog() {
    if (!acceptDrops()) return;
    auto* dialog = new QFileDialog(this, tr("添加文件夹"));
    dialog->setObjectName(QStringLiteral("add_folder_dialog"));
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) { add_paths({folder}); });
    dialog->open();
}

void MainWindow::remove_selected_rows() {
    // Rows go only before a run has started: a run, a paused run and the
    // report count the rows as they were.
    if (!acceptDrops() || next_row_ > 0 || run_complete_ || run_active() || walker_->walking()) return;
    const QList<int> rows = selected_rows();
    if (rows.isEmpty()) return;
    files_.remove_rows(rows);
    if (files_.isEmpty()) clear_list();
}

void MainWindow::clear_list() {
    setWindowTitle(tr("marvik"));
    // The preview state closes with the list: a request under way ends, an
    // open dialog closes.
    cancel_preview();
    if (preview_dialog_ != nullptr) preview_dialog_->cancel();
    walker_->cancel();
    files_.clear();
    fit_columns();
    selected_row_ = -1;
    set_status({});
    run_options_.clear();
    totals_ = {};
    elapsed_seconds_ = 0;
    files_done_ = 0;
    files_in_run_ = 0;
    run_complete_ = false;
    pause_requested_ = false;
    close_after_run_ = false;
    next_row_ = 0;
    clear_button_->setEnabled(false);
    clear_button_->show();
    optimize_button_->setEnabled(false);
    optimize_button_->show();
    resume_button_->hide();
    settings_button_->setEnabled(true);
    settings_button_->show();
    report_button_->setEnabled(true);
    report_button_->hide();
    settings_->hide();
    progress_bar_->hide();
    file_view_->setEnabled(true);
    file_view_->show();
    setAcceptDrops(true);
    update_drop_hint();
    sync_add_button();
    focus_next_action();
    show_message(Message::ready);
}

void MainWindow::toggle_settings() {
    cancel_preview();
    if (!settings_->isVisible()) {
        settings_->show();
        settings_->raise();
        clear_button_->setEnabled(false);
        clear_button_->hide();
        resume_button_->hide();
        optimize_button_->setEnabled(false);
        optimize_button_->hide();
        settings_button_->setEnabled(true);
        settings_button_->show();
        reset_button_->setEnabled(true);
        reset_button_->show();
        save_button_->setEnabled(true);
        save_button_->show();
        progress_bar_->hide();
        file_view_->hide();
        setAcceptDrops(false);
        update_drop_hint();
        sync_add_button();
        show_message(Message::options);
    } else {
        settings_->hide();
        reset_button_->setEnabled(false);
        reset_button_->hide();
        save_button_->setEnabled(false);
        save_button_->hide();
        setAcceptDrops(true);
        file_view_->show();
        update_drop_hint();
        sync_add_button();
        // One way on: 继续 for a paused run, else 优化.
        QPushButton* start = pause_requested_ ? resume_button_ : optimize_button_;
        start->show();
        clear_button_->show();
        start->setEnabled(!files_.isEmpty() && !run_complete_);
        clear_button_->setEnabled(!files_.isEmpty());
        show_message(pause_requested_ ? Message::paused : Message::ready);
    }
    focus_next_action();
}

void MainWindow::save_settings() {
    settings_->save(ini_path());
    toggle_settings();
}

void MainWindow::reset_settings() {
    settings_->reset();
    if (settings_->isVisible()) reset_button_->setEnabled(false);
}
