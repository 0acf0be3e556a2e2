// The main window: the composition of the file list (FileListModel, filled
// off the GUI thread by FolderWalker), the settings panel (SettingsPanel),
// the engine's runs (EngineRunner, one for the runs and one for the
// preview's requests), the report (ReportWriter) and the preview dialog.
// Nothing on the GUI thread waits for the engine or for a folder walk: each
// answer comes as a signal, and the window stays responsive throughout.
//
// The window is driven as a user drives it: its controls have object names
// (see create_controls) for tests and style sheets, its public part is
// what a drop, the command line or another window does to it.
#pragma once

#include <QPixmap>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "marvik/engine_runner.h"
#include "marvik/file_list_model.h"
#include "marvik/report_writer.h"

class FolderWalker;
class PreviewDialog;
class QAction;
class QDialog;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QKeySequence;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QStatusBar;
class QTableView;
class QTimer;
class SettingsPanel;

// The messages of the status bar, by what they say.
enum class Message {
    none,
    ready,                 // "vX.Y - 就绪"
    click_to_preview,      // files listed: a click previews
    pausing,               // pause asked: the batch under way ends first
    paused,                // paused: 继续 goes on
    error,                 // the file to preview is gone
    options,               // the settings panel is open
    enable_lossy,          // a preview needs lossy mode
    cannot_preview,        // the engine refuses to preview the file (animated PNG)
    engine_missing,        // no engine "core" beside the program
    engine_not_answering,  // the engine did not answer its check
    language_next_start,   // a language chosen applies at the next start
};

class MainWindow : public QWidget {
    Q_OBJECT

public:
    // `program_dir` is the folder in which the engine `core` is looked for;
    // empty means the folder of this program. `arguments` are the paths the
    // program was started with, added a second after the window is up.
    explicit MainWindow(const QString& program_dir = {}, const QStringList& arguments = {},
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    // What a drop does: the paths are walked off the GUI thread (folders
    // to any depth, only .jpg, .jpeg and .png kept, a file already listed
    // refused) and the list fills in chunks; files_listed follows. Drops
    // that come while a walk runs queue behind it.
    void add_paths(const QStringList& paths);

    QString status_text() const;
    QString message_text(Message message) const;
    // How URLs are opened (the report, a file's folder); tests replace it.
    std::function<bool(const QUrl&)> open_url;
    // Engine starts so far (runs, checks and preview requests).
    int engine_starts() const;
    // A run, or a request of the preview, is under way.
    bool run_active() const { return run_step_ != RunStep::idle; }
    bool preview_request_running() const;

    static QString ini_path();
    static QString report_path() { return ReportWriter::path(); }
    static QString format_size(uint64_t bytes, const QLocale& locale = QLocale()) {
        return ReportWriter::format_size(bytes, locale);
    }
    // The preview files of the engine in the application-data folder.
    static QString preview_file(const char* name);
    static void remove_preview_files();

    // What the preview dialog shows: the views the engine rendered and the
    // sizes they stand for (the file's, and the size a run would write).
    struct PreviewViews {
        QPixmap original;
        QPixmap lossy;
        uint64_t original_size = 0;
        uint64_t lossy_size = 0;
        bool lossy_failed = false;  // no lossy result: the picture is the previous one
        bool file_missing = false;  // the file is gone: nothing could be rendered
    };
    const PreviewViews& preview_views() const { return views_; }
    // The preview dialog's side: renders the lossy view at the quality bar
    // position `position` (lossyViewEnded follows), ends a request under
    // way, and the dialog's end (the position when the quality applies).
    void render_lossy_view(int position);
    void cancel_preview();
    void preview_finished(bool apply_quality, int position);
    int quality_position() const;

signals:
    // Every start of the engine, with its arguments (the engine check too).
    void engine_started(const QStringList& arguments);
    // Every drop walked so far is listed.
    void files_listed();
    // A run has ended: all done, paused, or ended by closing the window.
    void run_finished();
    // A lossy view asked for by the dialog has ended, rendered or not.
    void lossyViewEnded();
    // A click's preview request has ended (the dialog opened or not).
    void previewRequestEnded();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The window (main_window.cpp).
    void create_controls();
    void create_file_view(QWidget* pages);
    QHBoxLayout* create_buttons();
    void create_menus();
    QMenu* create_file_menu();
    QMenu* create_run_menu();
    QMenu* create_settings_menu();
    QMenu* create_help_menu();
    QAction* add_button_action(QMenu* menu, const QString& text, QPushButton* button,
                               const QKeySequence& keys, const char* name);
    void show_menu_state();
    void show_about();
    void show_row_menu(const QPoint& position);
    void update_drop_hint();
    void sync_add_button();
    void fit_columns();
    void save_window_state() const;
    void restore_window_state();
    void choose_language(const QString& setting);
    int source_row(const QModelIndex& view_index) const;
    QList<int> selected_rows() const;
    void set_status(const QString& text);
    void show_message(Message message);
    // Gives the focus to the button that acts next; no control keeps a
    // focus frame.
    void focus_next_action();

    // The list (file_list.cpp).
    void add_start_paths();
    void list_files(const QList<ListedFile>& files);
    void listing_finished();
    void add_files_dialog();
    void add_folder_dialog();
    // Removes the selected rows before a run has started; an emptied list
    // is cleared as 清除 clears it.
    void remove_selected_rows();
    void open_containing_folder(int row);
    void clear_list();
    void toggle_settings();
    void save_settings();
    void reset_settings();

    // Runs (engine_run.cpp).
    bool find_engine();
    void start_run();
    void engine_checked(int exit_code);
    void start_next_batch();
    void file_finished(const EngineFileResult& result);
    void batch_finished(int exit_code);
    void take_result(int row, FileState state, uint64_t size_now, const QString& reason);
    void finish_run();
    void pause_run();
    void lock_for_run();
    // The engine missing or not answering: the window takes no files.
    void lock_window();

    // Texts (report_texts.cpp).
    void show_progress();
    QString saved_amount() const;
    QString completed_text(double seconds) const;
    void write_report();
    void show_report_in_window(const QList<QStringList>& rows);

    // The preview (preview.cpp).
    void preview_row(int row);
    bool start_preview_engine(const QStringList& arguments, void (MainWindow::*answered)(int));
    void preview_engine_ended(int exit_code);
    void preview_check_answered(int exit_code);
    void view_image(bool lossy);
    void view_image_checked(int exit_code);
    void view_image_rendered(int exit_code);
    void open_preview();
    QString selected_path() const;

    // Controls.
    QTableView* file_view_ = nullptr;
    // The list as shown: sorted by a click on a column header, else in
    // the order the files were added (the order of the runs).
    QSortFilterProxyModel* sorted_files_ = nullptr;
    QMenuBar* menu_bar_ = nullptr;
    QAction* add_files_action_ = nullptr;
    QAction* add_folder_action_ = nullptr;
    QAction* remove_action_ = nullptr;
    QAction* open_folder_action_ = nullptr;
    // The menu entries that stand for a button, with their buttons.
    QList<QPair<QAction*, QPushButton*>> button_actions_;
    QLabel* drop_hint_ = nullptr;
    QStatusBar* status_bar_ = nullptr;
    QLabel* status_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QPushButton* add_button_ = nullptr;
    QPushButton* optimize_button_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QPushButton* settings_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* reset_button_ = nullptr;
    QPushButton* pause_button_ = nullptr;
    QPushButton* resume_button_ = nullptr;
    QPushButton* report_button_ = nullptr;
    SettingsPanel* settings_ = nullptr;
    QDialog* report_dialog_ = nullptr;
    PreviewDialog* preview_dialog_ = nullptr;
    // Adds the start-up paths one second after start, once the window is up.
    QTimer* start_paths_timer_ = nullptr;

    FileListModel files_;
    FolderWalker* walker_ = nullptr;
    EngineRunner* run_engine_ = nullptr;
    EngineRunner* preview_engine_ = nullptr;

    // Run state.
    enum class RunStep { idle, checking, batch };
    RunStep run_step_ = RunStep::idle;
    QString program_dir_;
    QString engine_path_;
    QString initial_program_dir_;
    QStringList start_arguments_;
    QString status_text_;
    QStringList run_options_;
    int next_row_ = 0;  // the first file not yet sent to the engine
    int files_per_batch_ = 1;
    int batch_first_ = 0;  // the rows of the batch under way
    int batch_end_ = 0;
    int files_done_ = 0;  // files with a result in this run, of files_in_run_
    int files_in_run_ = 0;
    bool pause_requested_ = false;
    bool run_complete_ = false;
    bool locked_ = false;
    bool close_after_run_ = false;
    RunTotals totals_;
    double elapsed_seconds_ = 0;
    qint64 run_started_ms_ = 0;

    // The preview request under way and what it is for.
    void (MainWindow::*preview_answered_)(int) = nullptr;
    int selected_row_ = -1;
    bool preview_lossy_ = false;
    int preview_position_ = 0;
    bool was_stay_on_top_ = false;
    struct FileStamp {
        bool exists = false;
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified_ns = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp stamp_of(const QString& path);
    FileStamp result_png_before_, result_jpg_before_, view_before_;
    PreviewViews views_;
};
