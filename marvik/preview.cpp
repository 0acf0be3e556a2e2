// The main window's side of the preview: the preview check when a row is
// clicked, the original and lossy views rendered by the engine into the
// preview files, the pictures and sizes kept for the dialog, and opening
// and closing the dialog.
//
// Every engine request of the preview runs as an asynchronous child process
// (an argument list, never a shell): the request starts, the event loop
// goes on, and the step that needs the answer runs when the engine ends.
// Nothing waits on the GUI thread, so the dialog can be moved, resized or
// closed while a view renders; closing ends the engine.
#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QProcess>

#include "core/driver/engine_tokens.h"
#include "core/platform/app_data.h"
#include "core/preview/preview_files.h"
#include "marvik/main_window.h"
#include "marvik/preview_dialog.h"

namespace {

// The engine's answer to a preview check for a file it cannot preview (an
// animated PNG).
constexpr int preview_refused = 22;
// Exit code of an engine that could not be started or did not end by
// itself: never the check answer.
constexpr int engine_not_run = -1;
// A view file shorter than this holds no picture.
constexpr qint64 least_view_size = 38;
constexpr int lossless_index = 1;

}  // namespace

QString MainWindow::preview_file(const char* name) {
    return QString::fromStdString((tolvar::local_app_data_dir() / name).string());
}

void MainWindow::remove_preview_files() {
    for (const char* name :
         {tolvar::preview_view_name, tolvar::preview_result_png_name, tolvar::preview_result_jpg_name})
        QFile::remove(preview_file(name));
}

MainWindow::FileStamp MainWindow::stamp_of(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return {};
    return {true, static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
            static_cast<uint64_t>(status.st_size),
            static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

QString MainWindow::selected_path() const {
    if (selected_row < 1 || selected_row >= row_count()) return {};
    return grid_model_.cell(selected_row, 0);
}

bool MainWindow::start_preview_engine(const QStringList& arguments, EngineAnswer answered) {
    // A window that is being closed starts nothing more.
    if (!isVisible()) return false;
    auto* process = new QProcess(this);
    process->setProgram(engine_path);
    process->setArguments(arguments);
    process->setWorkingDirectory(program_dir);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this, [this, process](int exit_code, QProcess::ExitStatus status) {
        preview_engine_ended(process, status == QProcess::NormalExit ? exit_code : engine_not_run);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) preview_engine_ended(process, engine_not_run);
    });
    preview_engine_ = process;
    preview_answered_ = answered;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    ++engine_starts_;
    emit engine_started(arguments);
    process->start();
    return true;
}

void MainWindow::preview_engine_ended(QProcess* process, int exit_code) {
    process->deleteLater();
    if (process != preview_engine_) {
        // A cancelled request: whatever it managed to write goes, unless a
        // newer request is already under way.
        if (preview_engine_ == nullptr) remove_preview_files();
        return;
    }
    preview_engine_ = nullptr;
    QApplication::restoreOverrideCursor();
    const EngineAnswer answered = preview_answered_;
    preview_answered_ = nullptr;
    (this->*answered)(exit_code);
}

void MainWindow::cancel_preview() {
    if (preview_engine_ == nullptr) return;
    QProcess* process = preview_engine_;
    preview_engine_ = nullptr;
    preview_answered_ = nullptr;
    QApplication::restoreOverrideCursor();
    process->kill();
    int_grid_files->setEnabled(true);
}

void MainWindow::int_grid_filesFixedCellClick(int row) {
    if (row > 0) {
        selected_row = row;
        // One request at a time; a run or an open dialog takes precedence.
        if (!preview_request_running() && !preview_open && engine_ == nullptr) preview_check();
    }
    do_focus();
}

void MainWindow::preview_check() {
    const QString path = selected_path();
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    int_grid_files->setEnabled(false);
    if (!start_preview_engine(
            {QString::fromLatin1(tolvar::run_option), QStringLiteral("-preview-check"), path},
            &MainWindow::preview_check_answered))
        int_grid_files->setEnabled(true);
}

void MainWindow::preview_check_answered(int exit_code) {
    int_grid_files->setEnabled(true);
    if (exit_code == preview_refused) {
        do_message_bar(14);
    } else if (settings_enable_lossy->currentIndex() == lossless_index) {
        do_message_bar(13);
    } else if (!run_complete) {
        // The files are still as they came; after a completed run they are
        // already optimized and no preview is offered.
        preview_original();
    }
    do_focus();
}

void MainWindow::preview_original() {
    if (QFileInfo(selected_path()).isFile()) {
        view_image(false);
    } else {
        do_focus();
        do_message_bar(7);
    }
}

void MainWindow::preview_lossy() {
    preview_file_missing_ = !QFileInfo(selected_path()).isFile();
    if (!preview_file_missing_) {
        view_image(true);
        return;
    }
    do_focus();
    do_message_bar(7);
    emit lossy_view_ended();
}

void MainWindow::view_image(bool lossy) {
    // No file of an earlier request can pass for this one's result.
    remove_preview_files();
    preview_lossy_ = lossy;
    int_grid_files->setEnabled(false);
    if (!start_preview_engine({QString::fromLatin1(tolvar::check_option)}, &MainWindow::view_image_checked)) {
        int_grid_files->setEnabled(true);
        if (lossy) emit lossy_view_ended();
    }
}

void MainWindow::view_image_checked(int exit_code) {
    if (exit_code != tolvar::check_answer) {
        if (preview_dialog != nullptr) preview_dialog->do_close();
        do_lock();
        return;
    }
    preview_failed = false;
    const QString path = selected_path();
    QStringList arguments;
    if (preview_lossy_) {
        arguments = set_flags(true).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        arguments << QStringLiteral("-preview");
    } else {
        arguments = {QString::fromLatin1(tolvar::run_option), QStringLiteral("-preview-original")};
    }
    arguments << path;
    // What the preview files are now (normally: none, as they were just
    // deleted); only a file that differs afterwards is this request's.
    result_png_before_ = stamp_of(preview_file(tolvar::preview_result_png_name));
    result_jpg_before_ = stamp_of(preview_file(tolvar::preview_result_jpg_name));
    view_before_ = stamp_of(preview_file(tolvar::preview_view_name));
    if (!start_preview_engine(arguments, &MainWindow::view_image_rendered)) {
        int_grid_files->setEnabled(true);
        if (preview_lossy_) emit lossy_view_ended();
    }
}

void MainWindow::view_image_rendered(int /*exit_code: ignored, the files tell*/) {
    const QString path = selected_path();
    // The extension names the result file. Any case is taken, so that
    // "a.Jpg" finds its result as "a.JPG" does.
    QString extension = path.mid(path.lastIndexOf(QLatin1Char('.'))).toLower();
    if (extension == QStringLiteral(".jpeg")) extension = QStringLiteral(".jpg");

    auto fresh_size = [](const char* name, const FileStamp& before) -> uint64_t {
        const FileStamp now = stamp_of(preview_file(name));
        return now.exists && !(now == before) ? now.size : 0;
    };
    if (preview_lossy_) {
        filesize_viewer_ = 0;
        if (extension == QStringLiteral(".jpg"))
            filesize_viewer_ = fresh_size(tolvar::preview_result_jpg_name, result_jpg_before_);
        if (extension == QStringLiteral(".png"))
            filesize_viewer_ = fresh_size(tolvar::preview_result_png_name, result_png_before_);
    } else {
        filesize_viewer_ = static_cast<uint64_t>(QFileInfo(path).size());
        original_filesize_viewer_ = filesize_viewer_;
    }

    QImage picture;
    const QString view = preview_file(tolvar::preview_view_name);
    const FileStamp view_now = stamp_of(view);
    if (!view_now.exists || view_now == view_before_ || QFileInfo(view).size() < least_view_size ||
        !picture.load(view, "PNG"))
        preview_failed = true;

    if (!preview_failed) {
        const QPixmap pixmap = QPixmap::fromImage(picture);
        Image1->setPixmap(pixmap);
        if (preview_lossy_) {
            Image4->setPixmap(pixmap);
            lossy_filesize_viewer_ = filesize_viewer_;
        } else {
            Image3->setPixmap(pixmap);
        }
        if (!preview_open) {
            open_preview();
            return;
        }
    } else if (preview_lossy_) {
        // The previous picture stays; the size is the result's if there is one.
        Image4->setPixmap(Image1->pixmap());
        lossy_filesize_viewer_ = filesize_viewer_;
    } else {
        int_grid_files->setEnabled(true);
    }
    if (preview_lossy_) emit lossy_view_ended();
}

void MainWindow::open_preview() {
    preview_open = true;
    preview_dialog = new PreviewDialog(this);
    // A stay-on-top main window gives way to the dialog while it is open.
    was_stay_on_top_ = windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (was_stay_on_top_) {
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
        QWidget::show();
        preview_dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    connect(preview_dialog, &QDialog::finished, this, &MainWindow::preview_closed);
    preview_dialog->show();
}

void MainWindow::preview_closed() {
    if (was_stay_on_top_) {
        was_stay_on_top_ = false;
        const bool shown = isVisible();  // a window being closed stays hidden
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (shown) QWidget::show();
    }
    if (preview_dialog != nullptr) preview_dialog->deleteLater();
    preview_dialog = nullptr;
}

void MainWindow::destroy_preview() {
    int_grid_files->setEnabled(true);
    preview_open = false;
    do_message_bar(2);
    do_focus();
}
