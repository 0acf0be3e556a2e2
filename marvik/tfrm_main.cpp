/*
 * Builds the main window and handles its events: layout, resizing, keys, drag and drop, closing
 * and the status line. The constructor creates the controls first, then lets get_path choose
 * between a ready window and a locked one, and starts a one-shot timer in both cases. Local paths
 * that are dropped go on to handle_dropped_files. Grid, drop hint and settings box share one
 * stacked area and are shown or hidden one by one instead of being switched as pages. Closing and
 * destruction both kill engine_.
 */
#include "marvik/tfrm_main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QProcess>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "marvik/named_widgets.h"
#include "marvik/tfrm_about.h"

namespace {

// Narrowest a push button gets.
constexpr int button_min_width = 110;

// The window's fixed client size.
constexpr int window_width = 770;
constexpr int window_height = 690;
constexpr int grid_row_height = 24;
constexpr int status_panel_width = 650;
// The timer adds the start-up paths one second after start, once the
// window is shown.
constexpr int start_paths_delay_ms = 1000;

}  // namespace

TfrmMain::TfrmMain(const QString& program_dir_override, const QStringList& arguments, QWidget* parent)
    : QWidget(parent), initial_program_dir_(program_dir_override), start_arguments_(arguments) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(tr("marvik"));
    setFixedSize(window_width, window_height);
    // This call replaces the whole flag set, so the title bar offers minimise and close but no
    // maximise button, in keeping with the fixed size.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // The controls must exist before the calls below: write_header reads the grid's viewport, and
    // set_status writes to the panel made with the status bar.
    create_controls();

    // FormCreate: the grid's columns and header, then either the settings
    // and a ready window, or the locked error state.
    write_header();
    if (get_path()) {
        get_ini();
        do_focus();
        do_message_bar(1);
    } else {
        do_lock();
    }
    tmrMain = new QTimer(this);
    tmrMain->setObjectName(QStringLiteral("tmrMain"));
    tmrMain->setSingleShot(true);
    connect(tmrMain, &QTimer::timeout, this, &TfrmMain::tmrMainTimer);
    tmrMain->start(start_paths_delay_ms);
}

TfrmMain::~TfrmMain() {
    if (engine_ != nullptr) engine_->kill();
    // Preview engines still running end without reporting back to a window
    // that is going away.
    for (QProcess* process : findChildren<QProcess*>()) {
        // Disconnecting comes before the kill, because a killed process emits its finished and
        // error signals, which would otherwise call into a window being torn down. The wait is
        // capped at 1000 ms per process.
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);  // killed: ends at once
    }
}

void TfrmMain::create_controls() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 0);

    auto* pages = new QWidget(this);
    auto* stack = new QStackedLayout(pages);
    // StackAll keeps the pages visible together instead of only the current one, so the drop hint
    // can lie over the empty grid.
    stack->setStackingMode(QStackedLayout::StackAll);

    int_grid_files = new QTableView(pages);
    int_grid_files->setObjectName(QStringLiteral("int_grid_files"));
    // The model has to be attached before the columns are hidden below, since the header has no
    // sections to hide without it.
    int_grid_files->setModel(&grid_model_);
    int_grid_files->verticalHeader()->hide();
    int_grid_files->verticalHeader()->setDefaultSectionSize(grid_row_height);
    int_grid_files->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A permanent scroll bar keeps the viewport width the same when the rows overflow, so the
    // widths set by write_header stay right.
    int_grid_files->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    int_grid_files->setSelectionMode(QAbstractItemView::NoSelection);
    int_grid_files->setEditTriggers(QAbstractItemView::NoEditTriggers);
    int_grid_files->setWordWrap(false);
    // With drops refused here, Qt offers them to the window, whose dropEvent collects the paths.
    int_grid_files->setAcceptDrops(false);
    // Eliding on the left keeps the end of a long path readable, which holds the file name.
    int_grid_files->setTextElideMode(Qt::ElideLeft);
    int_grid_files->horizontalHeader()->setHighlightSections(false);
    int_grid_files->installEventFilter(this);
    for (int column = 3; column < FileGridModel::column_count; ++column)
        int_grid_files->setColumnHidden(column, true);
    // The handler takes rows counted from 1, so model row 0 is passed as 1.
    connect(int_grid_files, &QTableView::clicked, this,
            [this](const QModelIndex& index) { int_grid_filesFixedCellClick(index.row() + 1); });

    int_drag_drop_text = new QLabel(tr("在这里拖放文件/文件夹"), pages);
    int_drag_drop_text->setObjectName(QStringLiteral("int_drag_drop_text"));
    int_drag_drop_text->setAlignment(Qt::AlignCenter);
    // The hint lies over the grid, so mouse events must pass through it for clicks to reach the
    // rows.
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
    int_button_optimize = make_button(tr("优化 "), "int_button_optimize", button_min_width, this);
    int_button_clear = make_button(tr("清除"), "int_button_clear", button_min_width, this);
    int_button_settings = make_button(tr("设置"), "int_button_settings", button_min_width, this);
    int_button_save = make_button(tr("保存   "), "int_button_save", button_min_width, this);
    int_button_reset = make_button(tr("重置"), "int_button_reset", button_min_width, this);
    int_button_stop = make_button(tr("暂停"), "int_button_stop", button_min_width, this);
    int_button_resume = make_button(tr("重新开始"), "int_button_resume", button_min_width, this);
    int_button_report = make_button(tr("报告"), "int_button_report", button_min_width, this);
    // Hidden buttons take no room in the layout, so the two groups around the stretch stay packed
    // left and right whichever buttons are shown.
    for (QPushButton* button : {int_button_optimize, int_button_resume, int_button_save, int_button_stop})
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

    connect(int_button_optimize, &QPushButton::clicked, this, &TfrmMain::int_button_optimize_action);
    connect(int_button_resume, &QPushButton::clicked, this, &TfrmMain::int_button_optimize_action);
    connect(int_button_clear, &QPushButton::clicked, this, &TfrmMain::int_button_clear_action);
    connect(int_button_settings, &QPushButton::clicked, this, &TfrmMain::int_button_settings_action);
    connect(int_button_save, &QPushButton::clicked, this, &TfrmMain::int_button_save_action);
    connect(int_button_reset, &QPushButton::clicked, this, &TfrmMain::reset_ini);
    connect(int_button_stop, &QPushButton::clicked, this, &TfrmMain::do_stop);
    connect(int_button_report, &QPushButton::clicked, this, &TfrmMain::do_report);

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

void TfrmMain::write_header() {
    // Half the width for the path, a quarter each for the two sizes; the
    // byte columns lie beyond the visible area.
    const int width = int_grid_files->viewport()->width();
    // The last column takes what the integer divisions leave over, so the three fill the viewport
    // exactly: a width of 750 gives 375, 187 and 188.
    int_grid_files->setColumnWidth(0, width / 2);
    int_grid_files->setColumnWidth(1, width / 4);
    int_grid_files->setColumnWidth(2, width - width / 2 - width / 4);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    // The grid can be resized while the window keeps its size, for example when the layout places
    // it. The event is still passed on, so the view handles it as usual.
    if (watched == int_grid_files && event->type() == QEvent::Resize) write_header();
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    write_header();
    if (ProgressBar != nullptr) ProgressBar->setValue(0);
    const bool normal = !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    // The drop hint returns only in the normal window state, with files_present false and the
    // settings hidden; otherwise it would cover the list or the settings.
    if (normal && !files_present && !int_group_settings->isVisible()) int_drag_drop_text->show();
    if (!normal) int_drag_drop_text->hide();
}

void TfrmMain::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        int_drag_drop_text->hide();
        showMinimized();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // Hide first: a run under way sees the hidden window, ends its engine
    // and sends nothing more.
    hide();
    if (engine_ != nullptr) engine_->kill();
    // A view rendering for the preview ends too; the input stays as it was.
    cancel_preview();
    if (frmAbout != nullptr) frmAbout->do_close();
    event->accept();
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers the drop only if the drag was accepted here. This test admits any URL; dropEvent
    // sorts out the local ones.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* event) {
    QStringList paths;
    // URLs that are not local files are skipped, so a drop of web links alone still calls
    // handle_dropped_files, with an empty list.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    event->acceptProposedAction();
    handle_dropped_files(paths);
}

void TfrmMain::set_status(const QString& text) {
    // The text is kept in status_text_ because append_status builds the longer line from it; text
    // written straight to the panel would be lost at the next append.
    status_text_ = text;
    stbMain_panel->setText(status_text_);
}

void TfrmMain::append_status(const QString& text) {
    set_status(status_text_ + text);
}
