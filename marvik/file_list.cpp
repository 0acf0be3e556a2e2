// The file list: paths dropped onto the window or given on the command
// line, folders walked to any depth, only .jpg, .jpeg and .png files kept.
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>

#include "marvik/main_window.h"
#include "marvik/preview_dialog.h"

namespace {

// The extension from the last "." to the end, in any case.
bool is_listed_type(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    const QString extension = QLatin1Char(' ') + name.mid(dot).toLower() + QLatin1Char(' ');
    return QStringLiteral(" .jpg .jpeg .png ").contains(extension);
}

// Settings index of lossless mode.
constexpr int lossless_index = 1;
constexpr int auto_run_off = 0;

}  // namespace

void MainWindow::add_path(const QString& given) {
    // Every path goes to the engine absolute, so that no name can read as
    // one of its options.
    const QFileInfo info(given);
    if (!info.exists()) return;
    const QString path = info.absoluteFilePath();
    if (info.isDir()) {
        add_directory(path);
        return;
    }
    if (!info.isFile() || !is_listed_type(info.fileName())) return;
    grid_model_.append_row(path, static_cast<uint64_t>(info.size()),
                           format_size(static_cast<uint64_t>(info.size())));
    files_present = true;
}

void MainWindow::add_directory(const QString& path) {
    // Entries in the order the system lists them; folders are entered where
    // they are met. Links to folders are listed as the system shows them.
    QDirIterator entries(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        if (entry.isDir()) {
            if (!entry.isSymLink()) add_directory(entry.absoluteFilePath());
        } else if (entry.isFile() && is_listed_type(entry.fileName())) {
            grid_model_.append_row(entry.absoluteFilePath(), static_cast<uint64_t>(entry.size()),
                                   format_size(static_cast<uint64_t>(entry.size())));
            files_present = true;
        }
    }
}

void MainWindow::handle_dropped_files(const QStringList& paths) {
    // A window without its engine takes no files.
    if (locked_) return;
    if (!paths.isEmpty()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QCoreApplication::processEvents();
        setAcceptDrops(false);
        for (const QString& path : paths) add_path(path);
        grid_model_.announce_pending_rows();
        QApplication::restoreOverrideCursor();
    }
    if (row_count() > 1) ProgressBar->setValue(0);
    setAcceptDrops(true);
    sync_add_button();
    if (!files_present) return;
    update_drop_hint();
    do_message_bar(settings_enable_lossy->currentIndex() == lossless_index ? 1 : 2);
    if (settings_auto_run->currentIndex() == auto_run_off) {
        int_button_optimize->setEnabled(true);
        int_button_clear->setEnabled(true);
    } else {
        do_autorun();
    }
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
    connect(dialog, &QFileDialog::filesSelected, this, &MainWindow::handle_dropped_files);
    dialog->open();
}

void MainWindow::add_folder_dialog() {
    if (!acceptDrops()) return;
    auto* dialog = new QFileDialog(this, tr("添加文件夹"));
    dialog->setObjectName(QStringLiteral("add_folder_dialog"));
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& folder) { handle_dropped_files({folder}); });
    dialog->open();
}

void MainWindow::remove_selected_rows() {
    // Rows go only before a run has started: a run, a paused run and the
    // report count the rows as they were.
    if (!acceptDrops() || next_row > 1 || run_complete || stop_requested) return;
    const QList<int> rows = selected_rows();
    if (rows.isEmpty()) return;
    grid_model_.remove_rows(rows);
    if (row_count() == 1) int_button_clear_action();
}

void MainWindow::tmrMainTimer() {
    tmrMain->stop();
    if (start_arguments_.isEmpty()) return;
    const QStringList paths = start_arguments_;
    start_arguments_.clear();
    // Same as a drop: the list fills, and with auto-run a run starts.
    handle_dropped_files(paths);
}

void MainWindow::int_button_clear_action() {
    setWindowTitle(tr("marvik"));
    // The preview state closes with the list: a request under way ends, an
    // open dialog closes.
    cancel_preview();
    if (preview_dialog != nullptr) preview_dialog->do_close();
    preview_open = false;
    grid_model_.clear_rows();
    write_header();
    selected_row = 0;
    set_status({});
    engine_options.clear();
    total_original_size = 0;
    total_new_size = 0;
    total_saved = 0;
    elapsed_seconds = 0;
    files_present = false;
    run_complete = false;
    stop_requested = false;
    next_row = 1;
    int_button_clear->setEnabled(false);
    int_button_clear->show();
    int_button_optimize->setEnabled(false);
    int_button_optimize->show();
    int_button_resume->hide();
    int_button_settings->setEnabled(true);
    int_button_settings->show();
    int_button_report->setEnabled(true);
    int_button_report->hide();
    int_group_settings->hide();
    change_status_lossy();
    ProgressBar->hide();
    int_grid_files->setEnabled(true);
    int_grid_files->show();
    setAcceptDrops(true);
    update_drop_hint();
    sync_add_button();
    do_focus();
    do_message_bar(1);
}
