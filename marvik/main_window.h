// The main window: the file list, the settings panel, runs of the engine in
// batches, the status texts and the report. Everything happens on the GUI
// thread; the engine runs as a child process while Qt's event loop keeps
// the window responsive.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "marvik/file_grid_model.h"

class QDialog;
class QMenuBar;
class QProcess;
class QSortFilterProxyModel;
class PreviewDialog;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    // `program_dir` is the folder in which the engine `core` is looked for;
    // empty means the folder of this program. `arguments` are the paths the
    // program was started with, added once the window is up.
    explicit MainWindow(const QString& program_dir = {}, const QStringList& arguments = {},
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    // The list (file_list.cpp).
    void add_path(const QString& path);
    void handle_dropped_files(const QStringList& paths);
    void int_button_clear_action();
    void tmrMainTimer();
    void int_grid_filesFixedCellClick(int row);
    int row_count() const { return grid_model_.row_count(); }  // the header row included
    const FileGridModel& grid() const { return grid_model_; }
    // The file dialogs of "添加文件" and "添加文件夹"; what is chosen is
    // added as a drop adds it. Nothing opens while the list takes no files.
    void add_files_dialog();
    void add_folder_dialog();
    // Removes the selected rows (grid rows, from 1) before a run has
    // started; an emptied list is cleared as 清除 clears it.
    void remove_selected_rows();
    QList<int> selected_rows() const;
    // Opens the folder that holds the file of grid row `row`.
    void open_containing_folder(int row);

    // The settings panel (settings_panel.cpp).
    void get_ini();
    void save_ini();
    void reset_ini();
    void int_button_settings_action();
    void int_button_save_action();
    void change_status_lossy();
    void do_focus();
    QString set_flags(bool preview) const;
    static QString ini_path();
    // The quality the engine gets for a position of a quality bar.
    static int quality_of(int position);
    // The window's size and the list's column widths, kept in marvik.ini.
    void save_window_state() const;
    void restore_window_state();
    // The language menu: stores the choice, which applies at the next start.
    void choose_language(const QString& setting);

    // Runs (engine_run.cpp).
    // Looks for the engine ("core") in the program's own folder; true when it is there.
    bool find_engine();
    // Runs the engine with these arguments and waits for its exit code,
    // keeping the window responsive meanwhile.
    int run_engine_and_wait(const QStringList& arguments);
    void int_button_optimize_action();
    void do_stop();
    void do_lock();
    void do_autorun();
    static int batch_size(uint64_t average_size, int row_count, int png_level, int jpeg_level);
    int engine_starts() const { return engine_starts_; }
    // The engine was missing or did not answer: the window takes no files.
    bool locked() const { return locked_; }

    // The preview (preview.cpp). A click on a row asks the engine whether
    // the file can be previewed, then renders the original view and opens
    // the dialog; every step waits for the engine without blocking.
    void preview_check();
    void preview_original();
    void preview_lossy();
    void view_image(bool lossy);
    void destroy_preview();
    uint64_t get_lossy_filesize_viewer() const { return lossy_filesize_viewer_; }
    uint64_t get_original_filesize_viewer() const { return original_filesize_viewer_; }
    uint64_t get_filesize_viewer() const { return filesize_viewer_; }
    // Ends a preview request under way (its engine is killed; a preview
    // never writes its input). Nothing happens when there is none.
    void cancel_preview();
    bool preview_request_running() const { return preview_engine_ != nullptr; }
    bool preview_file_missing() const { return preview_file_missing_; }
    static QString preview_file(const char* name);
    static void remove_preview_files();

    // Texts and the report (report_texts.cpp).
    // "12.34 KB": two decimals in the form of `locale` (the report uses
    // the C locale, so that its columns stay what other programs read).
    static QString format_size(uint64_t bytes, const QLocale& locale = QLocale());
    QString message_text(int code) const;
    void do_message_bar(int code);
    // Writes the report and opens it with the desktop's program for CSV
    // files; without one, shows it in a dialog of the window.
    void do_report();
    static QString report_path();
    // The report's rows, the column names first: file, size before, size
    // after, saving, percent (rounded to the nearest whole percent).
    QList<QStringList> report_rows() const;
    // How URLs are opened (the report, a file's folder); tests replace it.
    std::function<bool(const QUrl&)> open_url;
    QDialog* report_dialog = nullptr;
    QString status_text() const { return status_text_; }

    // Controls, named as in the form.
    QTableView* int_grid_files = nullptr;
    // The list as shown: sorted by a click on a column header, else in
    // the order the files were added (the order of the runs).
    QSortFilterProxyModel* grid_view_model = nullptr;
    QMenuBar* menu_bar = nullptr;
    QAction* action_add_files = nullptr;
    QAction* action_add_folder = nullptr;
    QAction* action_remove = nullptr;
    QAction* action_open_folder = nullptr;
    QAction* action_language_auto = nullptr;
    QAction* action_language_zh = nullptr;
    QAction* action_language_en = nullptr;
    QLabel* int_drag_drop_text = nullptr;
    QStatusBar* stbMain = nullptr;
    QLabel* stbMain_panel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* int_button_add = nullptr;
    QPushButton* int_button_optimize = nullptr;
    QPushButton* int_button_clear = nullptr;
    QPushButton* int_button_settings = nullptr;
    QPushButton* int_button_save = nullptr;
    QPushButton* int_button_reset = nullptr;
    QPushButton* int_button_stop = nullptr;
    QPushButton* int_button_resume = nullptr;
    QPushButton* int_button_report = nullptr;
    QGroupBox* int_group_settings = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Image3 = nullptr;
    QLabel* Image4 = nullptr;
    QTimer* tmrMain = nullptr;

    QComboBox* int_compression_level = nullptr;
    QComboBox* int_compression_level_jpeg = nullptr;
    QComboBox* settings_enable_lossy = nullptr;
    QSlider* settings_quality_bar = nullptr;
    QLabel* settings_quality_info = nullptr;
    QLabel* settings_quality_value = nullptr;
    QComboBox* settings_srgb_transform = nullptr;
    QLabel* settings_color_profile = nullptr;
    QCheckBox* settings_jpeg_rotation = nullptr;
    QCheckBox* settings_keep_rgb = nullptr;
    QCheckBox* settings_meta = nullptr;
    QCheckBox* settings_image_resize = nullptr;
    QLabel* settings_resize_label = nullptr;
    QComboBox* settings_resolution = nullptr;
    QCheckBox* settings_ratio = nullptr;
    QComboBox* settings_multitask_list = nullptr;
    QComboBox* settings_auto_run = nullptr;

    // Run state.
    QString program_dir;
    QString engine_path;
    QString engine_options;  // the last option string, for the record
    int next_row = 1;
    bool stop_requested = false;
    bool run_complete = false;
    bool files_present = false;
    int selected_row = 0;
    PreviewDialog* preview_dialog = nullptr;
    bool preview_open = false;
    bool preview_failed = false;
    uint64_t total_original_size = 0;
    uint64_t total_new_size = 0;
    int64_t total_saved = 0;
    double elapsed_seconds = 0;

signals:
    // Every start of the engine, with its arguments (the engine check too).
    void engine_started(const QStringList& arguments);
    // A lossy view asked for by the open dialog has ended, rendered or not.
    void lossy_view_ended();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void create_controls();
    void create_menus();
    void show_row_menu(const QPoint& position);
    void update_drop_hint();
    void sync_add_button();
    void show_report_in_window(const QList<QStringList>& rows);
    int grid_row_at(const QModelIndex& view_index) const;
    QWidget* create_settings_panel();
    void write_header();
    void set_status(const QString& text);
    void append_status(const QString& text);
    void lock_for_run();
    void run_batches(const QStringList& options);
    void run_one_at_a_time(const QStringList& options);
    void finish_run(qint64 started_ms);
    void show_progress(int percent, bool batch_mode);
    QString saved_amount() const;
    QString completed_text(double seconds, bool with_time) const;
    uint64_t record_new_size(int row);
    uint64_t record_original_size(int row);
    void add_directory(const QString& path);
    using EngineAnswer = void (MainWindow::*)(int exit_code);
    bool start_preview_engine(const QStringList& arguments, EngineAnswer answered);
    void preview_engine_ended(QProcess* process, int exit_code);
    void preview_check_answered(int exit_code);
    void view_image_checked(int exit_code);
    void view_image_rendered(int exit_code);
    void open_preview();
    void preview_closed();
    QString selected_path() const;

    FileGridModel grid_model_;
    QString status_text_;
    QString initial_program_dir_;
    QStringList start_arguments_;
    QProcess* engine_ = nullptr;
    int engine_starts_ = 0;
    bool locked_ = false;

    // The preview request under way and what it is for.
    QProcess* preview_engine_ = nullptr;
    EngineAnswer preview_answered_ = nullptr;
    bool preview_lossy_ = false;
    bool preview_file_missing_ = false;
    bool was_stay_on_top_ = false;
    struct FileStamp {
        bool exists = false;
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified_ns = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp stamp_of(const QString& path);
    FileStamp result_png_before_, result_jpg_before_, view_before_;
    uint64_t lossy_filesize_viewer_ = 0;
    uint64_t original_filesize_viewer_ = 0;
    uint64_t filesize_viewer_ = 0;
};
