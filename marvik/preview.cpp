// The main window's side of the preview: the preview check when a row is
// clicked, the original and lossy views rendered by the engine into the
// preview files, the pictures and sizes kept for the dialog, and opening
// and closing the dialog.
//
// Every engine request of the preview goes through the preview's
// EngineRunner: the request starts, the event loop goes on, and the step
// that needs the answer runs when the engine ends. Nothing waits on the GUI
// thread, so the dialog can be moved, resized or closed while a view
// renders; closing ends the engine.
#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QTableView>

#include "core/driver/engine_tokens.h"
#include "core/platform/app_data.h"
#include "core/preview/preview_files.h"
#include "marvik/main_window.h"
#include "marvik/preview_dialog.h"
#include "marvik/settings_panel.h"

namespace {

// A view file shorter than this holds no picture.
constexpr qint64 least_view_size = 38;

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
    if (selected_row_ < 0 || selected_row_ >= files_.size()) return {};
    return files_.path(selected_row_);
}

bool MainWindow::start_preview_engine(const QStringList& arguments, void (MainWindow::*answered)(int)) {
    // A window that is being closed starts nothing more.
    if (!isVisible() || preview_engine_->running()) return false;
    preview_answered_ = answered;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    preview_engine_->start(arguments);
    return true;
}

void MainWindow::preview_engine_ended(int exit_code) {
    QApplication::restoreOverrideCursor();
    const auto answered = preview_answered_;
    preview_answered_ = nullptr;
    if (answered != nullptr) (this->*answered)(exit_code);
}

void MainWindow::cancel_preview() {
    if (!preview_engine_->running()) return;
    const bool lossy = preview_lossy_ && preview_answered_ != &MainWindow::preview_check_answered;
    preview_answered_ = nullptr;
    QApplication::restoreOverrideCursor();
    preview_engine_->abandon();
    if (preview_dialog_ == nullptr) file_view_->setEnabled(true);
    if (lossy) emit lossyViewEnded();
    emit previewRequestEnded();
}

void MainWindow::preview_row(int row) {
    if (row >= 0) {
        selected_row_ = row;
        // One request at a time; a run or an open dialog takes precedence.
        if (!preview_request_running() && preview_dialog_ == nullptr && !run_active()) {
            const QString path = selected_path();
            if (!path.isEmpty() && QFileInfo(path).isFile()) {
                file_view_->setEnabled(false);
                if (!start_preview_engine(
                        {QString::fromLatin1(tolvar::run_option), QStringLiteral("-preview-check"), path},
                        &MainWindow::preview_check_answered))
                    file_view_->setEnabled(true);
            }
        }
    }
    focus_next_action();
}

void MainWindow::preview_check_answered(int exit_code) {
    file_view_->setEnabled(true);
    if (exit_code == tolvar::exit_preview_refused) {
        show_message(Message::cannot_preview);
    } else if (settings_->lossless()) {
        show_message(Message::enable_lossy);
    } else if (!run_complete_ && next_row_ == 0) {
        // The files are still as they came; once a run has taken them no
        // preview is offered.
        if (QFileInfo(selected_path()).isFile()) {
            view_image(false);
            return;
        }
        show_message(Message::error);
    }
    focus_next_action();
    emit previewRequestEnded();
}

void MainWindow::render_lossy_view(int position) {
    views_.file_missing = !QFileInfo(selected_path()).isFile();
    if (views_.file_missing) {
        show_message(Message::error);
        emit lossyViewEnded();
        return;
    }
    preview_position_ = position;
    view_image(true);
}

void MainWindow::view_image(bool lossy) {
    // No file of an earlier request can pass for this one's result.
    remove_preview_files();
    preview_lossy_ = lossy;
    file_view_->setEnabled(false);
    if (!start_preview_engine({QString::fromLatin1(tolvar::check_option)}, &MainWindow::view_image_checked)) {
        if (preview_dialog_ == nullptr) file_view_->setEnabled(true);
        if (lossy) emit lossyViewEnded();
        if (!lossy) emit previewRequestEnded();
    }
}

void MainWindow::view_image_checked(int exit_code) {
    if (exit_code != tolvar::check_answer) {
        if (preview_dialog_ != nullptr) preview_dialog_->cancel();
        lock_window();
        if (preview_lossy_) emit lossyViewEnded();
        emit previewRequestEnded();
        return;
    }
    const QString path = selected_path();
    QStringList arguments;
    if (preview_lossy_) {
        arguments =
            settings_->option_string(true, preview_position_).split(QLatin1Char(' '), Qt::SkipEmptyParts);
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
        if (preview_dialog_ == nullptr) file_view_->setEnabled(true);
        if (preview_lossy_) emit lossyViewEnded();
        emit previewRequestEnded();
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
    QImage picture;
    const QString view = preview_file(tolvar::preview_view_name);
    const FileStamp view_now = stamp_of(view);
    const bool rendered = view_now.exists && !(view_now == view_before_) &&
                          QFileInfo(view).size() >= least_view_size && picture.load(view, "PNG");

    if (preview_lossy_) {
        uint64_t size = 0;
        if (extension == QStringLiteral(".jpg"))
            size = fresh_size(tolvar::preview_result_jpg_name, result_jpg_before_);
        if (extension == QStringLiteral(".png"))
            size = fresh_size(tolvar::preview_result_png_name, result_png_before_);
        // Without a result the lossy side keeps its previous picture.
        views_.lossy_failed = !rendered;
        if (rendered) views_.lossy = QPixmap::fromImage(picture);
        if (views_.lossy.isNull()) views_.lossy = views_.original;
        views_.lossy_size = size;
        emit lossyViewEnded();
        return;
    }
    if (!rendered) {
        file_view_->setEnabled(true);
        emit previewRequestEnded();
        return;
    }
    views_ = {};
    views_.original = QPixmap::fromImage(picture);
    views_.original_size = static_cast<uint64_t>(QFileInfo(path).size());
    open_preview();
    emit previewRequestEnded();
}

void MainWindow::open_preview() {
    preview_dialog_ = new PreviewDialog(this, settings_->quality_position());
    // A stay-on-top main window gives way to the dialog while it is open.
    was_stay_on_top_ = windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (was_stay_on_top_) {
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
        QWidget::show();
        preview_dialog_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    preview_dialog_->open_views();
}

void MainWindow::preview_finished(bool apply_quality, int position) {
    cancel_preview();
    remove_preview_files();
    if (apply_quality) settings_->set_quality_position(position);
    if (was_stay_on_top_) {
        was_stay_on_top_ = false;
        const bool shown = isVisible();  // a window being closed stays hidden
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (shown) QWidget::show();
    }
    if (preview_dialog_ != nullptr) preview_dialog_->deleteLater();
    preview_dialog_ = nullptr;
    file_view_->setEnabled(true);
    if (isVisible()) show_message(Message::click_to_preview);
    focus_next_action();
}
