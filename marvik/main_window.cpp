#include "marvik/main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QSortFilterProxyModel>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "marvik/ini_file.h"
#include "marvik/language.h"
#include "marvik/named_widgets.h"
#include "marvik/preview_dialog.h"

namespace {

// Narrowest a push button gets.
constexpr int button_min_width = 110;

// The window's first size, and the smallest it can be made (the settings
// panel still fits).
constexpr int window_width = 770;
constexpr int window_height = 690;
constexpr int window_min_width = 640;
constexpr int window_min_height = 520;
constexpr int grid_row_height = 24;
// The status panel never forces the window wider than its minimum.
constexpr int status_panel_width = 420;
// The size columns' first width, the narrowest any column gets, and the
// width the path column keeps when the size columns are narrowed to fit.
constexpr int size_column_width = 170;
constexpr int least_column_width = 60;
constexpr int least_path_width = 160;
// Where the window's size and the size columns' widths are kept.
const QString window_section = QStringLiteral("Window");
const QString width_key = QStringLiteral("Width");
const QString height_key = QStringLiteral("Height");
const QString original_column_key = QStringLiteral("OriginalColumnWidth");
const QString optimized_column_key = QStringLiteral("OptimizedColumnWidth");
// The timer adds the start-up paths one second after start, once the
// window is shown.
constexpr int start_paths_delay_ms = 1000;

}  // namespace

MainWindow::MainWindow(const QString& program_dir_override, const QStringList& arguments, QWidget* parent)
    : QWidget(parent), initial_program_dir_(program_dir_override), start_arguments_(arguments) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(tr("marvik"));
    open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    setMinimumSize(window_min_width, window_min_height);
    resize(window_width, window_height);
    create_controls();
    create_menus();
    restore_window_state();

    // FormCreate: the grid's columns and header, then either the settings
    // and a ready window, or the locked error state.
    write_header();
    if (find_engine()) {
        get_ini();
        do_focus();
        do_message_bar(1);
    } else {
        do_lock();
    }
    tmrMain = new QTimer(this);
    tmrMain->setObjectName(QStringLiteral("tmrMain"));
    tmrMain->setSingleShot(true);
    connect(tmrMain, &QTimer::timeout, this, &MainWindow::tmrMainTimer);
    tmrMain->start(start_paths_delay_ms);
}

MainWindow::~MainWindow() {
    if (engine_ != nullptr) engine_->kill();
    // Preview engines still running end without reporting back to a window
    // that is going away.
    for (QProcess* process : findChildren<QProcess*>()) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);  // killed: ends at once
    }
}

void MainWindow::create_controls() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 0);

    auto* pages = new QWidget(this);
    auto* stack = new QStackedLayout(pages);
    stack->setStackingMode(QStackedLayout::StackAll);

    int_grid_files = new QTableView(pages);
    int_grid_files->setObjectName(QStringLiteral("int_grid_files"));
    grid_view_model = new QSortFilterProxyModel(this);
    grid_view_model->setSourceModel(&grid_model_);
    grid_view_model->setSortRole(FileGridModel::sort_role);
    int_grid_files->setModel(grid_view_model);
    int_grid_files->verticalHeader()->hide();
    int_grid_files->verticalHeader()->setDefaultSectionSize(grid_row_height);
    int_grid_files->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    int_grid_files->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    int_grid_files->setSelectionMode(QAbstractItemView::ExtendedSelection);
    int_grid_files->setSelectionBehavior(QAbstractItemView::SelectRows);
    int_grid_files->setEditTriggers(QAbstractItemView::NoEditTriggers);
    int_grid_files->setWordWrap(false);
    int_grid_files->setAcceptDrops(false);
    int_grid_files->setTextElideMode(Qt::ElideLeft);
    QHeaderView* header = int_grid_files->horizontalHeader();
    header->setHighlightSections(false);
    // The path takes what the size columns leave; they keep the width the
    // user gives them, and are narrowed when the window is (write_header).
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(least_column_width);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Interactive);
    header->setSectionResizeMode(2, QHeaderView::Interactive);
    int_grid_files->setColumnWidth(1, size_column_width);
    int_grid_files->setColumnWidth(2, size_column_width);
    // No column sorted at first: the list shows the order of the runs
    // until a header is clicked.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    int_grid_files->setSortingEnabled(true);
    int_grid_files->installEventFilter(this);
    for (int column = 3; column < FileGridModel::column_count; ++column)
        int_grid_files->setColumnHidden(column, true);
    connect(int_grid_files, &QTableView::clicked, this, [this](const QModelIndex& index) {
        // A click with Ctrl or Shift only selects.
        if (QApplication::keyboardModifiers() != Qt::NoModifier) return;
        int_grid_filesFixedCellClick(grid_row_at(index));
    });
    int_grid_files->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(int_grid_files, &QWidget::customContextMenuRequested, this, &MainWindow::show_row_menu);

    int_drag_drop_text = new QLabel(tr("在这里拖放文件/文件夹"), pages);
    int_drag_drop_text->setObjectName(QStringLiteral("int_drag_drop_text"));
    int_drag_drop_text->setAlignment(Qt::AlignCenter);
    int_drag_drop_text->setWordWrap(true);
    int_drag_drop_text->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont drop_font = int_drag_drop_text->font();
    drop_font.setPointSize(20);
    drop_font.setItalic(true);
    int_drag_drop_text->setFont(drop_font);

    int_group_settings = new QGroupBox(tr("    设置    "), pages);
    int_group_settings->setObjectName(QStringLiteral("int_group_settings"));
    create_settings_panel();
    int_group_settings->hide();

    stack->addWidget(int_drag_drop_text);
    stack->addWidget(int_grid_files);
    stack->addWidget(int_group_settings);
    outer->addWidget(pages, 1);

    auto* buttons = new QHBoxLayout;
    int_button_add = make_button(tr("添加文件"), "int_button_add", button_min_width, this);
    int_button_optimize = make_button(tr("优化 "), "int_button_optimize", button_min_width, this);
    int_button_clear = make_button(tr("清除"), "int_button_clear", button_min_width, this);
    int_button_settings = make_button(tr("设置"), "int_button_settings", button_min_width, this);
    int_button_save = make_button(tr("保存   "), "int_button_save", button_min_width, this);
    int_button_reset = make_button(tr("重置"), "int_button_reset", button_min_width, this);
    int_button_stop = make_button(tr("暂停"), "int_button_stop", button_min_width, this);
    int_button_resume = make_button(tr("重新开始"), "int_button_resume", button_min_width, this);
    int_button_report = make_button(tr("报告"), "int_button_report", button_min_width, this);
    for (QPushButton* button :
         {int_button_add, int_button_optimize, int_button_resume, int_button_save, int_button_stop})
        buttons->addWidget(button);
    buttons->addStretch(1);
    for (QPushButton* button : {int_button_report, int_button_settings, int_button_clear, int_button_reset})
        buttons->addWidget(button);
    outer->addLayout(buttons);
    int_button_optimize->setEnabled(false);
    int_button_clear->setEnabled(false);
    for (QPushButton* button :
         {int_button_save, int_button_reset, int_button_stop, int_button_resume, int_button_report})
        button->hide();

    connect(int_button_add, &QPushButton::clicked, this, &MainWindow::add_files_dialog);
    connect(int_button_optimize, &QPushButton::clicked, this, &MainWindow::int_button_optimize_action);
    connect(int_button_resume, &QPushButton::clicked, this, &MainWindow::int_button_optimize_action);
    connect(int_button_clear, &QPushButton::clicked, this, &MainWindow::int_button_clear_action);
    connect(int_button_settings, &QPushButton::clicked, this, &MainWindow::int_button_settings_action);
    connect(int_button_save, &QPushButton::clicked, this, &MainWindow::int_button_save_action);
    connect(int_button_reset, &QPushButton::clicked, this, &MainWindow::reset_ini);
    connect(int_button_stop, &QPushButton::clicked, this, &MainWindow::do_stop);
    connect(int_button_report, &QPushButton::clicked, this, &MainWindow::do_report);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setTextVisible(false);
    ProgressBar->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: #2da44e; }"));
    ProgressBar->hide();
    outer->addWidget(ProgressBar);

    stbMain = make_status_bar(status_panel_width, &stbMain_panel, this);
    outer->addWidget(stbMain);

    // The preview pictures' holders; never shown in the main window.
    Image1 = new QLabel(this);
    Image3 = new QLabel(this);
    Image4 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image3->setObjectName(QStringLiteral("Image3"));
    Image4->setObjectName(QStringLiteral("Image4"));
    for (QLabel* image : {Image1, Image3, Image4}) image->hide();

    setAcceptDrops(true);
}

void MainWindow::create_menus() {
    menu_bar = new QMenuBar(this);
    menu_bar->setObjectName(QStringLiteral("menu_bar"));
    layout()->setMenuBar(menu_bar);

    // A menu entry of a button acts as a click on it, and only when the
    // button is there to be clicked; the menu shows which ones are.
    QList<QPair<QAction*, QPushButton*>> button_actions;
    auto button_action = [&](QMenu* menu, const QString& text, QPushButton* button,
                             const QKeySequence& keys) {
        QAction* action = menu->addAction(text);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, button, [button] {
            if (!button->isHidden() && button->isEnabled()) button->click();
        });
        button_actions << qMakePair(action, button);
        return action;
    };

    QMenu* files = menu_bar->addMenu(tr("文件(&F)"));
    action_add_files = files->addAction(tr("添加文件(&A)..."), this, &MainWindow::add_files_dialog);
    action_add_files->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    action_add_folder = files->addAction(tr("添加文件夹(&D)..."), this, &MainWindow::add_folder_dialog);
    action_add_folder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    files->addSeparator();
    action_remove = files->addAction(tr("从列表中删除(&R)"), this, &MainWindow::remove_selected_rows);
    action_remove->setShortcut(QKeySequence(Qt::Key_Delete));
    action_open_folder = files->addAction(tr("打开所在文件夹(&C)"), this, [this] {
        const QList<int> rows = selected_rows();
        if (!rows.isEmpty()) open_containing_folder(rows.first());
    });
    files->addSeparator();
    QAction* quit = files->addAction(tr("退出(&Q)"), this, &QWidget::close);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* run = menu_bar->addMenu(tr("运行(&R)"));
    button_action(run, tr("优化(&O)"), int_button_optimize, QKeySequence(Qt::CTRL | Qt::Key_R));
    button_action(run, tr("暂停(&P)"), int_button_stop, QKeySequence(Qt::CTRL | Qt::Key_P));
    button_action(run, tr("重新开始(&E)"), int_button_resume, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    run->addSeparator();
    button_action(run, tr("报告(&T)"), int_button_report, QKeySequence(Qt::CTRL | Qt::Key_T));
    button_action(run, tr("清除列表(&L)"), int_button_clear, QKeySequence(Qt::CTRL | Qt::Key_L));

    QMenu* settings = menu_bar->addMenu(tr("设置(&S)"));
    button_action(settings, tr("显示/隐藏设置(&S)"), int_button_settings,
                  QKeySequence(Qt::CTRL | Qt::Key_Comma));
    button_action(settings, tr("保存设置(&V)"), int_button_save, QKeySequence(Qt::CTRL | Qt::Key_S));
    button_action(settings, tr("重置设置(&Z)"), int_button_reset, QKeySequence());
    settings->addSeparator();
    QMenu* language = settings->addMenu(tr("语言(&L)"));
    auto* languages = new QActionGroup(this);
    auto language_action = [&](const QString& text, const QString& setting) {
        QAction* action = language->addAction(text);
        action->setCheckable(true);
        action->setChecked(marvik_language::stored_setting() == setting);
        languages->addAction(action);
        connect(action, &QAction::triggered, this, [this, setting] { choose_language(setting); });
        return action;
    };
    action_language_auto = language_action(tr("跟随系统(&A)"), marvik_language::automatic);
    action_language_zh = language_action(tr("中文(&C)"), marvik_language::chinese);
    action_language_en = language_action(tr("英语(&E)"), marvik_language::english);

    // Shortcuts act in the whole window, whichever control has the focus.
    for (QAction* action : menu_bar->findChildren<QAction*>()) action->setShortcutContext(Qt::WindowShortcut);
    auto show_state = [this, button_actions] {
        for (const auto& [action, button] : button_actions)
            action->setEnabled(!button->isHidden() && button->isEnabled());
        action_add_files->setEnabled(acceptDrops());
        action_add_folder->setEnabled(acceptDrops());
        const bool editable = acceptDrops() && !selected_rows().isEmpty() && next_row <= 1 && !run_complete;
        action_remove->setEnabled(editable);
        action_open_folder->setEnabled(!selected_rows().isEmpty());
    };
    // While no menu is open every shortcut stays available; each action
    // checks for itself whether it can act.
    auto enable_all = [this] {
        for (QAction* action : menu_bar->findChildren<QAction*>()) action->setEnabled(true);
    };
    for (QMenu* menu : {files, run, settings}) {
        connect(menu, &QMenu::aboutToShow, this, show_state);
        connect(menu, &QMenu::aboutToHide, this, enable_all);
    }
}

void MainWindow::choose_language(const QString& setting) {
    marvik_language::store_setting(setting);
    do_message_bar(17);
}

void MainWindow::save_window_state() const {
    IniFile ini(ini_path());
    const QSize size = isMaximized() || isMinimized() ? normalGeometry().size() : this->size();
    ini.set_value(window_section, width_key, QString::number(size.width()));
    ini.set_value(window_section, height_key, QString::number(size.height()));
    ini.set_value(window_section, original_column_key, QString::number(int_grid_files->columnWidth(1)));
    ini.set_value(window_section, optimized_column_key, QString::number(int_grid_files->columnWidth(2)));
    ini.save();  // a failed write is not reported
}

void MainWindow::restore_window_state() {
    const IniFile ini(ini_path());
    auto number = [&](const QString& key, int missing) {
        const long long value = IniFile::c_integer(ini.value(window_section, key, QString::number(missing)));
        return value > 0 && value < 100000 ? static_cast<int>(value) : missing;
    };
    resize(std::max(number(width_key, window_width), window_min_width),
           std::max(number(height_key, window_height), window_min_height));
    int_grid_files->setColumnWidth(
        1, std::max(number(original_column_key, size_column_width), least_column_width));
    int_grid_files->setColumnWidth(
        2, std::max(number(optimized_column_key, size_column_width), least_column_width));
}

void MainWindow::write_header() {
    // The path column stretches; when the list gets too narrow for the
    // size columns' widths they are narrowed together, so that the result
    // column always stays in view.
    const int room = int_grid_files->viewport()->width() - least_path_width;
    const int original = int_grid_files->columnWidth(1);
    const int optimized = int_grid_files->columnWidth(2);
    if (room <= 0 || original + optimized <= room) return;
    const int each = std::max(room / 2, least_column_width);
    int_grid_files->setColumnWidth(1, std::min(original, each));
    int_grid_files->setColumnWidth(
        2, std::min(optimized, std::max(room - std::min(original, each), least_column_width)));
}

int MainWindow::grid_row_at(const QModelIndex& view_index) const {
    if (!view_index.isValid()) return 0;
    return grid_view_model->mapToSource(view_index).row() + 1;
}

QList<int> MainWindow::selected_rows() const {
    QList<int> rows;
    for (const QModelIndex& index : int_grid_files->selectionModel()->selectedRows())
        rows << grid_row_at(index);
    std::sort(rows.begin(), rows.end());
    return rows;
}

void MainWindow::show_row_menu(const QPoint& position) {
    const QModelIndex index = int_grid_files->indexAt(position);
    if (!index.isValid()) return;
    // The row under the pointer joins the selection the menu acts on.
    if (!int_grid_files->selectionModel()->isRowSelected(index.row(), {}))
        int_grid_files->selectRow(index.row());
    const int row = grid_row_at(index);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("row_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(tr("打开所在文件夹(&C)"), this, [this, row] { open_containing_folder(row); });
    QAction* remove = menu->addAction(tr("从列表中删除(&R)"), this, &MainWindow::remove_selected_rows);
    remove->setEnabled(acceptDrops() && next_row <= 1 && !run_complete);
    menu->popup(int_grid_files->viewport()->mapToGlobal(position));
}

void MainWindow::open_containing_folder(int row) {
    if (row < 1 || row >= row_count()) return;
    open_url(QUrl::fromLocalFile(QFileInfo(grid_model_.cell(row, 0)).absolutePath()));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == int_grid_files && event->type() == QEvent::Resize) write_header();
    return QWidget::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    write_header();
    update_drop_hint();
}

void MainWindow::update_drop_hint() {
    // The hint shows on the empty list; while the window is locked it
    // says why no file can be taken.
    int_drag_drop_text->setVisible((!files_present || locked_) && int_group_settings->isHidden());
}

void MainWindow::sync_add_button() {
    // Files can be added whenever they can be dropped.
    int_button_add->setVisible(int_group_settings->isHidden());
    int_button_add->setEnabled(acceptDrops());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Hide first: a run under way sees the hidden window, ends its engine
    // and sends nothing more.
    if (isVisible()) save_window_state();
    hide();
    if (engine_ != nullptr) engine_->kill();
    // A view rendering for the preview ends too; the input stays as it was.
    cancel_preview();
    if (preview_dialog != nullptr) preview_dialog->do_close();
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    event->acceptProposedAction();
    handle_dropped_files(paths);
}

void MainWindow::set_status(const QString& text) {
    status_text_ = text;
    stbMain_panel->setText(status_text_);
}

void MainWindow::append_status(const QString& text) {
    set_status(status_text_ + text);
}
