/*
 * Builds the main window and connects its parts: the file list, the settings panel, the buttons
 * and menus, a folder walker, and two engine runners, one for the batch and one for the preview.
 * Dropped local files go to add_paths, and the files the walker finds come back to list_files.
 * Rows have two numberings, the sorted view's and that of files_, and source_row turns the first
 * into the second. acceptDrops doubles as the state "the list can take files", which the menus and
 * the add button read. The window's size and the size columns' widths are read from marvik.ini at
 * construction and written back on close.
 */
#include "marvik/main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/platform/app_data.h"
#include "marvik/folder_walker.h"
#include "marvik/ini_file.h"
#include "marvik/language.h"
#include "marvik/named_widgets.h"
#include "marvik/preview_dialog.h"
#include "marvik/settings_panel.h"
#include "tolvar_version.h"

namespace {

// Narrowest a push button gets.
constexpr int button_min_width = 110;

// The window's first size, and the smallest it can be made (the settings
// panel still fits).
constexpr int window_width = 770;
constexpr int window_height = 690;
constexpr int window_min_width = 640;
constexpr int window_min_height = 520;
constexpr int list_row_height = 24;
// The status panel never forces the window wider than its minimum.
constexpr int status_panel_width = 420;
// The size columns' first width, the narrowest any column gets, and the
// width the path column keeps when the size columns are narrowed to fit;
// the share and state columns keep their widths.
constexpr int size_column_width = 170;
// Also the floor for the widths read back from marvik.ini and for the narrowing in fit_columns.
constexpr int least_column_width = 60;
constexpr int least_path_width = 160;
constexpr int saved_column_width = 64;
constexpr int state_column_width = 90;
// Where the window's size and the size columns' widths are kept.
const QString window_section = QStringLiteral("Window");
// These names are what marvik.ini holds; after a rename, restore_window_state no longer finds the
// stored number and takes the default.
const QString width_key = QStringLiteral("Width");
const QString height_key = QStringLiteral("Height");
const QString original_column_key = QStringLiteral("OriginalColumnWidth");
const QString optimized_column_key = QStringLiteral("OptimizedColumnWidth");
// The start-up paths are added one second after start, once the window is
// shown.
constexpr int start_paths_delay_ms = 1000;

}  // namespace

// The order matters: create_menus needs the buttons and the layout that create_controls makes, and
// restore_window_state sets column widths on the list view made there. fit_columns then works on
// the restored widths.
MainWindow::MainWindow(const QString& program_dir_override, const QStringList& arguments, QWidget* parent)
    : QWidget(parent), initial_program_dir_(program_dir_override), start_arguments_(arguments) {
    setObjectName(QStringLiteral("main_window"));
    setWindowTitle(tr("marvik"));
    // Kept in a member, so open_containing_folder goes through whatever function is set here
    // instead of calling the desktop itself.
    open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    setMinimumSize(window_min_width, window_min_height);
    // The window is not visible yet, so Qt holds the resize event back until it is shown.
    // resizeEvent uses file_view_ and drop_hint_, which do not exist at this point.
    resize(window_width, window_height);

    walker_ = new FolderWalker(this);
    // One walk can send found several times, so list_files must add to what is there; finished
    // comes once no walk is left in the queue.
    connect(walker_, &FolderWalker::found, this, &MainWindow::list_files);
    connect(walker_, &FolderWalker::finished, this, &MainWindow::listing_finished);
    run_engine_ = new EngineRunner(this);
    run_engine_->setObjectName(QStringLiteral("run_engine"));
    connect(run_engine_, &EngineRunner::started, this, &MainWindow::engine_started);
    connect(run_engine_, &EngineRunner::fileFinished, this, &MainWindow::file_finished);
    // The same runner does the engine check and the batch, so run_step_ tells which of them has
    // just ended. At any other step the end of the engine is ignored.
    connect(run_engine_, &EngineRunner::finished, this, [this](int exit_code) {
        if (run_step_ == RunStep::checking) {
            engine_checked(exit_code);
        } else if (run_step_ == RunStep::batch) {
            batch_finished(exit_code);
        }
    });
    // A runner of its own lets a preview start, end or be cancelled without passing through
    // run_step_, which belongs to the batch runner.
    preview_engine_ = new EngineRunner(this);
    preview_engine_->setObjectName(QStringLiteral("preview_engine"));
    connect(preview_engine_, &EngineRunner::started, this, &MainWindow::engine_started);
    connect(preview_engine_, &EngineRunner::finished, this, &MainWindow::preview_engine_ended);
    // A cancelled request: whatever it managed to write goes, unless a
    // newer request is already under way.
    connect(preview_engine_, &EngineRunner::abandonedEnded, this, [this] {
        // abandonedEnded can arrive after the next request has started; removing the preview files
        // then would take them from under the new engine.
        if (!preview_engine_->running()) remove_preview_files();
    });

    create_controls();
    create_menus();
    restore_window_state();

    // The list's columns, then either the settings and a ready window, or
    // the locked error state.
    fit_columns();
    // The settings are loaded only when the engine was found; otherwise the window is locked and
    // stays without them.
    if (find_engine()) {
        settings_->load(ini_path());
        focus_next_action();
        show_message(Message::ready);
    } else {
        lock_window();
    }
    // The timer is a child of the window, so if the window goes within that second the timer goes
    // too and add_start_paths is not called.
    start_paths_timer_ = new QTimer(this);
    start_paths_timer_->setObjectName(QStringLiteral("start_paths_timer"));
    start_paths_timer_->setSingleShot(true);
    connect(start_paths_timer_, &QTimer::timeout, this, &MainWindow::add_start_paths);
    start_paths_timer_->start(start_paths_delay_ms);
}

MainWindow::~MainWindow() {
    // Engines still running end without reporting back to a window that is
    // going away (the runners kill them as they go).
    run_engine_->disconnect(this);
    // The runners are children of the window, so the base class deletes them after the members of
    // MainWindow are gone. A signal sent at that moment would otherwise call into a window already
    // half destroyed.
    preview_engine_->disconnect(this);
}

void MainWindow::create_controls() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 0);

    auto* pages = new QWidget(this);
    auto* stack = new QStackedLayout(pages);
    // StackAll keeps the pages on top of each other without hiding any, so which of them shows is
    // up to the setVisible, show and hide calls in this class.
    stack->setStackingMode(QStackedLayout::StackAll);

    create_file_view(pages);

    drop_hint_ = new QLabel(tr("在这里拖放文件/文件夹"), pages);
    drop_hint_->setObjectName(QStringLiteral("drop_hint"));
    drop_hint_->setAlignment(Qt::AlignCenter);
    drop_hint_->setWordWrap(true);
    // The hint lies over the list, so clicks must pass through it to reach the view below.
    drop_hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont drop_font = drop_hint_->font();
    drop_font.setPointSize(20);
    drop_font.setItalic(true);
    drop_hint_->setFont(drop_font);

    settings_ = new SettingsPanel(pages);
    settings_->hide();
    // Any change of a setting makes 保存 and 重置 available.
    connect(settings_, &SettingsPanel::changed, this, [this] {
        // isVisible is false while the panel is hidden and before the window is shown, so values
        // set by code at those times do not light up the two buttons.
        if (!settings_->isVisible()) return;
        save_button_->setEnabled(true);
        reset_button_->setEnabled(true);
    });

    // The first page added becomes the current one, and StackAll raises the current page above the
    // others. Added later, the hint would end up under the list.
    stack->addWidget(drop_hint_);
    stack->addWidget(file_view_);
    stack->addWidget(settings_);
    outer->addWidget(pages, 1);

    // The layout comes without a parent; outer takes ownership of it here.
    outer->addLayout(create_buttons());

    // Files done of all, and the bytes saved so far, while a run goes on.
    progress_bar_ = new QProgressBar(this);
    progress_bar_->setObjectName(QStringLiteral("progress"));
    progress_bar_->setAccessibleName(tr("进度"));
    progress_bar_->setTextVisible(true);
    progress_bar_->setAlignment(Qt::AlignCenter);
    progress_bar_->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: #2da44e; }"));
    progress_bar_->hide();
    outer->addWidget(progress_bar_);

    // make_status_bar gets the address of status_label_ to hand back the label. set_status writes
    // to that label, so this must run before the first show_message.
    status_bar_ = make_status_bar(status_panel_width, &status_label_, this);
    outer->addWidget(status_bar_);

    setAcceptDrops(true);
}

// The view shows sorted_files_, a sorting layer over files_. Once a header is clicked, view row 0
// may be row 5 of files_, so an index from the view has to go through source_row before it is used
// on files_.
void MainWindow::create_file_view(QWidget* pages) {
    file_view_ = new QTableView(pages);
    file_view_->setObjectName(QStringLiteral("file_list"));
    file_view_->setAccessibleName(tr("文件列表"));
    sorted_files_ = new QSortFilterProxyModel(this);
    sorted_files_->setSourceModel(&files_);
    // Sorting compares the values of this role, not the texts shown in the cells.
    sorted_files_->setSortRole(FileListModel::SortRole);
    file_view_->setModel(sorted_files_);
    file_view_->verticalHeader()->hide();
    file_view_->verticalHeader()->setDefaultSectionSize(list_row_height);
    file_view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    file_view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    file_view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    file_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    file_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    file_view_->setWordWrap(false);
    // The view refuses drops so that they go on to the window, whose dropEvent handles them.
    file_view_->setAcceptDrops(false);
    // Cutting on the left keeps the end of a long path, the file name, in view.
    file_view_->setTextElideMode(Qt::ElideLeft);
    QHeaderView* header = file_view_->horizontalHeader();
    header->setHighlightSections(false);
    // The path takes what the other columns leave; the size columns keep
    // the width the user gives them, and are narrowed when the window is
    // (fit_columns).
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(least_column_width);
    header->setSectionResizeMode(FileListModel::PathColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(FileListModel::OriginalColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(FileListModel::OptimizedColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(FileListModel::SavedColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(FileListModel::StateColumn, QHeaderView::Fixed);
    file_view_->setColumnWidth(FileListModel::OriginalColumn, size_column_width);
    file_view_->setColumnWidth(FileListModel::OptimizedColumn, size_column_width);
    file_view_->setColumnWidth(FileListModel::SavedColumn, saved_column_width);
    file_view_->setColumnWidth(FileListModel::StateColumn, state_column_width);
    // No column sorted at first: the list shows the order of the runs
    // until a header is clicked.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // Switching sorting on sorts at once by the header's current indicator, so the indicator has
    // to be set to "no column" before this.
    file_view_->setSortingEnabled(true);
    // The list can change size by itself, for example when the progress bar appears below it;
    // eventFilter sees that and fits the columns again.
    file_view_->installEventFilter(this);
    connect(file_view_, &QTableView::clicked, this, [this](const QModelIndex& index) {
        // A click with Ctrl or Shift only selects.
        if (QApplication::keyboardModifiers() != Qt::NoModifier) return;
        preview_row(source_row(index));
    });
    file_view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(file_view_, &QWidget::customContextMenuRequested, this, &MainWindow::show_row_menu);
}

// Creates the buttons of every state of the window at once; the states differ only in which are
// shown and enabled. Hidden buttons take no room in the layout, so those left close up within the
// left and the right group.
QHBoxLayout* MainWindow::create_buttons() {
    auto* buttons = new QHBoxLayout;
    add_button_ = make_button(tr("添加文件"), "add_button", button_min_width, this);
    optimize_button_ = make_button(tr("优化 "), "optimize_button", button_min_width, this);
    clear_button_ = make_button(tr("清除"), "clear_button", button_min_width, this);
    settings_button_ = make_button(tr("设置"), "settings_button", button_min_width, this);
    save_button_ = make_button(tr("保存   "), "save_button", button_min_width, this);
    reset_button_ = make_button(tr("重置"), "reset_button", button_min_width, this);
    pause_button_ = make_button(tr("暂停"), "pause_button", button_min_width, this);
    resume_button_ = make_button(tr("继续"), "resume_button", button_min_width, this);
    report_button_ = make_button(tr("报告"), "report_button", button_min_width, this);
    for (QPushButton* button : {add_button_, optimize_button_, resume_button_, save_button_, pause_button_})
        buttons->addWidget(button);
    // The stretch takes the spare width, which keeps the first group at the left edge and the
    // second at the right.
    buttons->addStretch(1);
    for (QPushButton* button : {report_button_, settings_button_, clear_button_, reset_button_})
        buttons->addWidget(button);
    // The list starts empty, so there is nothing to optimize or clear yet.
    optimize_button_->setEnabled(false);
    clear_button_->setEnabled(false);
    for (QPushButton* button : {save_button_, reset_button_, pause_button_, resume_button_, report_button_})
        button->hide();

    connect(add_button_, &QPushButton::clicked, this, &MainWindow::add_files_dialog);
    connect(optimize_button_, &QPushButton::clicked, this, &MainWindow::start_run);
    // Continuing a paused run goes through the same start_run as a first start.
    connect(resume_button_, &QPushButton::clicked, this, &MainWindow::start_run);
    connect(clear_button_, &QPushButton::clicked, this, &MainWindow::clear_list);
    connect(settings_button_, &QPushButton::clicked, this, &MainWindow::toggle_settings);
    connect(save_button_, &QPushButton::clicked, this, &MainWindow::save_settings);
    connect(reset_button_, &QPushButton::clicked, this, &MainWindow::reset_settings);
    connect(pause_button_, &QPushButton::clicked, this, &MainWindow::pause_run);
    connect(report_button_, &QPushButton::clicked, this, &MainWindow::write_report);

    return buttons;
}

// Needs create_controls to have run: layout() is the one made there, and the menu entries hold
// pointers to its buttons.
void MainWindow::create_menus() {
    menu_bar_ = new QMenuBar(this);
    menu_bar_->setObjectName(QStringLiteral("menu_bar"));
    layout()->setMenuBar(menu_bar_);
    const QList<QMenu*> menus = {create_file_menu(), create_run_menu(), create_settings_menu(),
                                 create_help_menu()};
    // Shortcuts act in the whole window, whichever control has the focus.
    for (QAction* action : menu_bar_->findChildren<QAction*>())
        action->setShortcutContext(Qt::WindowShortcut);
    // An open menu shows which entries can act; while no menu is open
    // every shortcut stays available and each action checks for itself
    // whether it can act.
    auto enable_all = [this] {
        // The shortcut of a disabled action does nothing, so an entry greyed out while its menu
        // was open must be enabled again on closing, or its keys would stay dead.
        for (QAction* action : menu_bar_->findChildren<QAction*>()) action->setEnabled(true);
    };
    for (QMenu* menu : menus) {
        connect(menu, &QMenu::aboutToShow, this, &MainWindow::show_menu_state);
        connect(menu, &QMenu::aboutToHide, this, enable_all);
    }
}

void MainWindow::show_menu_state() {
    // isHidden asks about the button's own state, whereas isVisible would also be false while the
    // window itself is not shown.
    for (const auto& [action, button] : button_actions_)
        action->setEnabled(!button->isHidden() && button->isEnabled());
    add_files_action_->setEnabled(acceptDrops());
    add_folder_action_->setEnabled(acceptDrops());
    // Rows can leave the list only while files can be added, next_row_ is 0 and run_complete_ is
    // not set. show_row_menu has the same test for its own entry, so change both together.
    const bool editable = acceptDrops() && !selected_rows().isEmpty() && next_row_ == 0 && !run_complete_;
    remove_action_->setEnabled(editable);
    open_folder_action_->setEnabled(!selected_rows().isEmpty());
}

QAction* MainWindow::add_button_action(QMenu* menu, const QString& text, QPushButton* button,
                                       const QKeySequence& keys, const char* name) {
    // A menu entry of a button acts as a click on it, and only when the
    // button is there to be clicked.
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(keys);
    connect(action, &QAction::triggered, button, [button] {
        if (!button->isHidden() && button->isEnabled()) button->click();
    });
    // show_menu_state goes through these pairs to grey the entries; an entry missing here would
    // stay enabled whatever its button does.
    button_actions_ << qMakePair(action, button);
    return action;
}

QMenu* MainWindow::create_file_menu() {
    QMenu* files = menu_bar_->addMenu(tr("文件(&F)"));
    add_files_action_ = files->addAction(tr("添加文件(&A)..."), this, &MainWindow::add_files_dialog);
    add_files_action_->setObjectName(QStringLiteral("add_files_action"));
    add_files_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    add_folder_action_ = files->addAction(tr("添加文件夹(&D)..."), this, &MainWindow::add_folder_dialog);
    add_folder_action_->setObjectName(QStringLiteral("add_folder_action"));
    add_folder_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    files->addSeparator();
    remove_action_ = files->addAction(tr("从列表中删除(&R)"), this, &MainWindow::remove_selected_rows);
    remove_action_->setObjectName(QStringLiteral("remove_action"));
    remove_action_->setShortcut(QKeySequence(Qt::Key_Delete));
    open_folder_action_ = files->addAction(tr("打开所在文件夹(&C)"), this, [this] {
        const QList<int> rows = selected_rows();
        // selected_rows is sorted, so with rows 7 and 3 selected it is the folder of row 3 that
        // opens.
        if (!rows.isEmpty()) open_containing_folder(rows.first());
    });
    open_folder_action_->setObjectName(QStringLiteral("open_folder_action"));
    files->addSeparator();
    QAction* quit = files->addAction(tr("退出(&Q)"), this, &QWidget::close);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    return files;
}

QMenu* MainWindow::create_run_menu() {
    QMenu* run = menu_bar_->addMenu(tr("运行(&R)"));
    add_button_action(run, tr("优化(&O)"), optimize_button_, QKeySequence(Qt::CTRL | Qt::Key_R),
                      "optimize_action");
    add_button_action(run, tr("暂停(&P)"), pause_button_, QKeySequence(Qt::CTRL | Qt::Key_P), "pause_action");
    add_button_action(run, tr("继续(&E)"), resume_button_, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
                      "resume_action");
    run->addSeparator();
    add_button_action(run, tr("报告(&T)"), report_button_, QKeySequence(Qt::CTRL | Qt::Key_T),
                      "report_action");
    add_button_action(run, tr("清除列表(&L)"), clear_button_, QKeySequence(Qt::CTRL | Qt::Key_L),
                      "clear_action");
    return run;
}

QMenu* MainWindow::create_settings_menu() {
    QMenu* settings = menu_bar_->addMenu(tr("设置(&S)"));
    add_button_action(settings, tr("显示/隐藏设置(&S)"), settings_button_,
                      QKeySequence(Qt::CTRL | Qt::Key_Comma), "settings_action");
    add_button_action(settings, tr("保存设置(&V)"), save_button_, QKeySequence(Qt::CTRL | Qt::Key_S),
                      "save_action");
    // An empty key sequence leaves the entry without a shortcut.
    add_button_action(settings, tr("重置设置(&Z)"), reset_button_, QKeySequence(), "reset_action");
    settings->addSeparator();
    QMenu* language = settings->addMenu(tr("语言(&L)"));
    // The group is exclusive, so checking one language unchecks the other two.
    auto* languages = new QActionGroup(this);
    auto language_action = [&](const QString& text, const QString& setting, const char* name) {
        QAction* action = language->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(true);
        // The mark follows the stored choice, not the language on screen: with "auto" stored and
        // English showing, the first entry is the one checked.
        action->setChecked(marvik_language::stored_setting() == setting);
        languages->addAction(action);
        // The setting is captured by value, because the lambda runs long after the parameter is
        // gone.
        connect(action, &QAction::triggered, this, [this, setting] { choose_language(setting); });
    };
    language_action(tr("跟随系统(&A)"), marvik_language::automatic, "language_auto_action");
    language_action(tr("中文(&C)"), marvik_language::chinese, "language_zh_action");
    language_action(tr("英语(&E)"), marvik_language::english, "language_en_action");
    return settings;
}

QMenu* MainWindow::create_help_menu() {
    QMenu* help = menu_bar_->addMenu(tr("帮助(&H)"));
    QAction* about = help->addAction(tr("关于 marvik(&A)..."), this, &MainWindow::show_about);
    about->setObjectName(QStringLiteral("about_action"));
    about->setShortcut(QKeySequence::HelpContents);
    return help;
}

void MainWindow::show_about() {
    // Not modal to the application: it opens and the window goes on.
    auto* about =
        new QMessageBox(QMessageBox::Information, tr("关于 marvik"),
                        tr("marvik %1").arg(QString::fromLatin1(tolvar::version)), QMessageBox::Ok, this);
    about->setObjectName(QStringLiteral("about_box"));
    about->setAttribute(Qt::WA_DeleteOnClose);
    // The engine is built from the same tree: one version for both.
    about->setInformativeText(
        tr("图像优化引擎 tolvar 的桌面前端。\n引擎：%1，版本 %2\n许可：尚未授予任何许可，作者保留所有权利。")
            .arg(QDir::toNativeSeparators(engine_path_), QString::fromLatin1(tolvar::version)));
    // open returns at once, so the box has to live on the heap; WA_DeleteOnClose frees it when the
    // user closes it.
    about->open();
}

// Static, because the stored language is read from this file before there is a window.
QString MainWindow::ini_path() {
    return QString::fromStdString((tolvar::local_app_data_dir() / "marvik.ini").string());
}

int MainWindow::quality_position() const {
    return settings_->quality_position();
}

// The choice is stored but not applied here. The texts of the menus and buttons were translated
// when they were made and would not change, so the message points to the next start.
void MainWindow::choose_language(const QString& setting) {
    marvik_language::store_setting(setting);
    show_message(Message::language_next_start);
}

void MainWindow::save_window_state() const {
    // Reads the file anew before changing it, so that what was written since the start, such as a
    // new language, is kept when the whole file is saved.
    IniFile ini(ini_path());
    // A maximized or minimized window stores the size it would go back to: one of 800 by 700 that
    // now fills the screen still stores 800 by 700.
    const QSize size = isMaximized() || isMinimized() ? normalGeometry().size() : this->size();
    ini.set_value(window_section, width_key, QString::number(size.width()));
    ini.set_value(window_section, height_key, QString::number(size.height()));
    ini.set_value(window_section, original_column_key,
                  QString::number(file_view_->columnWidth(FileListModel::OriginalColumn)));
    ini.set_value(window_section, optimized_column_key,
                  QString::number(file_view_->columnWidth(FileListModel::OptimizedColumn)));
    ini.save();  // a failed write is not reported
}

void MainWindow::restore_window_state() {
    const IniFile ini(ini_path());
    auto number = [&](const QString& key, int missing) {
        // A missing key gives the default as text. Text without digits reads as 0 and an overflow
        // gives a huge value; the range check below turns both back into the default.
        const long long value = IniFile::c_integer(ini.value(window_section, key, QString::number(missing)));
        return value > 0 && value < 100000 ? static_cast<int>(value) : missing;
    };
    // A stored width of 500 passes the range check and is raised to 640, while 0 or -5 fails it
    // and gives 770.
    resize(std::max(number(width_key, window_width), window_min_width),
           std::max(number(height_key, window_height), window_min_height));
    file_view_->setColumnWidth(FileListModel::OriginalColumn,
                               std::max(number(original_column_key, size_column_width), least_column_width));
    file_view_->setColumnWidth(FileListModel::OptimizedColumn,
                               std::max(number(optimized_column_key, size_column_width), least_column_width));
}

void MainWindow::fit_columns() {
    // The path column stretches; when the list gets too narrow for the
    // size columns' widths they are narrowed together, so that the result
    // columns always stay in view.
    const int room =
        file_view_->viewport()->width() - least_path_width - saved_column_width - state_column_width;
    const int original = file_view_->columnWidth(FileListModel::OriginalColumn);
    const int optimized = file_view_->columnWidth(FileListModel::OptimizedColumn);
    // Room is 0 or less while the list has no real width yet. Columns that fit are left alone and
    // nothing here widens them, so a column narrowed once keeps its new width when the window
    // grows again.
    if (room <= 0 || original + optimized <= room) return;
    // With a viewport 600 wide, room is 600 - 160 - 64 - 90 = 286. Two columns of 170 need 340, so
    // each gets 286 / 2 = 143.
    const int each = std::max(room / 2, least_column_width);
    file_view_->setColumnWidth(FileListModel::OriginalColumn, std::min(original, each));
    // What the first column leaves unused goes to the second: with room 286 and widths 100 and
    // 250, the first stays at 100 and the second gets 186 instead of 143.
    file_view_->setColumnWidth(
        FileListModel::OptimizedColumn,
        std::min(optimized, std::max(room - std::min(original, each), least_column_width)));
}

// Gives -1 for an invalid index, such as a point below the last row; code that takes the result
// has to allow for it.
int MainWindow::source_row(const QModelIndex& view_index) const {
    if (!view_index.isValid()) return -1;
    return sorted_files_->mapToSource(view_index).row();
}

// Gives rows of files_ in rising order, however the view is sorted: if the two selected lines show
// files 5 and 2, the result is 2, 5.
QList<int> MainWindow::selected_rows() const {
    QList<int> rows;
    for (const QModelIndex& index : file_view_->selectionModel()->selectedRows()) rows << source_row(index);
    std::sort(rows.begin(), rows.end());
    return rows;
}

void MainWindow::show_row_menu(const QPoint& position) {
    const QModelIndex index = file_view_->indexAt(position);
    if (!index.isValid()) return;
    // The row under the pointer joins the selection the menu acts on.
    if (!file_view_->selectionModel()->isRowSelected(index.row(), {})) file_view_->selectRow(index.row());
    // Taken now and captured by value: the menu stays open without blocking, and the view may be
    // sorted anew before an entry is chosen. Opening the folder acts on this row, while removing
    // acts on the whole selection.
    const int row = source_row(index);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("row_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(tr("打开所在文件夹(&C)"), this, [this, row] { open_containing_folder(row); });
    QAction* remove = menu->addAction(tr("从列表中删除(&R)"), this, &MainWindow::remove_selected_rows);
    remove->setEnabled(acceptDrops() && next_row_ == 0 && !run_complete_);
    // The position is relative to the viewport, not to the view with its header, so it is the
    // viewport that maps it to the screen.
    menu->popup(file_view_->viewport()->mapToGlobal(position));
}

void MainWindow::open_containing_folder(int row) {
    // Turns away the -1 of source_row and a row that has left the list while its menu was open.
    if (row < 0 || row >= files_.size()) return;
    open_url(QUrl::fromLocalFile(QFileInfo(files_.path(row)).absolutePath()));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == file_view_ && event->type() == QEvent::Resize) fit_columns();
    // The filter only listens; the base class returns false, so the view still gets its resize
    // event.
    return QWidget::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit_columns();
    update_drop_hint();
}

// Depends on files_, locked_ and whether the settings are open, so it has to be called again after
// a change to one of these.
void MainWindow::update_drop_hint() {
    // The hint shows on the empty list; while the window is locked it
    // says why no file can be taken.
    drop_hint_->setVisible((files_.isEmpty() || locked_) && settings_->isHidden());
}

// Call this after setAcceptDrops or after showing or hiding the settings, or the button will no
// longer match what the window takes.
void MainWindow::sync_add_button() {
    // Files can be added whenever they can be dropped.
    add_button_->setVisible(settings_->isHidden());
    add_button_->setEnabled(acceptDrops());
}

// The children of a window not yet shown count as not visible, so when the constructor calls this
// neither branch sets a focus and only the last step acts.
void MainWindow::focus_next_action() {
    if (settings_->isVisible()) {
        if (settings_button_->isEnabled() && settings_button_->isVisible()) settings_button_->setFocus();
    } else if (file_view_->isVisible() && optimize_button_->isEnabled() && optimize_button_->isVisible()) {
        optimize_button_->setFocus();
    }
    // No control keeps a focus frame.
    if (QWidget* focused = focusWidget()) focused->clearFocus();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Hide first: a run under way sees the hidden window, ends its engine
    // and sends nothing more.
    if (isVisible()) save_window_state();
    // Must come after the size is saved, since isVisible is false from here on. A second close of
    // the hidden window therefore stores nothing again.
    hide();
    // Stops the walk before the engines, so that files still being found no longer reach the list
    // of a closed window.
    walker_->cancel();
    run_engine_->kill();
    // A view rendering for the preview ends too; the input stays as it was.
    cancel_preview();
    if (preview_dialog_ != nullptr) preview_dialog_->cancel();
    event->accept();
}

// Looks only for the presence of links; dropEvent picks out the local ones. While acceptDrops is
// off, Qt sends neither event, so a locked window needs no test here.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    event->acceptProposedAction();
    // The list is empty when only web links were dropped, so add_paths has to accept an empty
    // list.
    add_paths(paths);
}

QString MainWindow::status_text() const {
    return status_text_;
}

// Keeps the label and status_text_ in step; text put straight into the label would be missing from
// what status_text returns.
void MainWindow::set_status(const QString& text) {
    status_text_ = text;
    status_label_->setText(status_text_);
}

void MainWindow::show_message(Message message) {
    set_status(message_text(message));
}

// Counts the starts of both runners together, so the engine check and the previews are included
// along with the batches.
int MainWindow::engine_starts() const {
    return run_engine_->starts() + preview_engine_->starts();
}

// Speaks of the preview's own runner; a batch under way does not make it true.
bool MainWindow::preview_request_running() const {
    return preview_engine_->running();
}
