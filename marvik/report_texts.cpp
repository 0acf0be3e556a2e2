// The texts the window shows about the work: sizes, status messages,
// progress in the status bar and the caption, and the CSV report.
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "marvik/main_window.h"
#include "tolvar_version.h"

namespace {

// Under this, saved_amount gives plain bytes, as format_size has no unit below KB: 500 bytes would
// read as 0.49 KB.
constexpr uint64_t kib = 1024;
// "vX.Y", from the project's version.
const QString version_text = QStringLiteral("v") + QString::fromLatin1(tolvar::short_version);
constexpr int seconds_decimals = 1;
// The report viewer's first size.
constexpr int report_width = 820;
constexpr int report_height = 480;

}  // namespace

// The switch has no default case, so a compiler can warn when a new Message has no text here.
QString MainWindow::message_text(Message message) const {
    switch (message) {
        case Message::none:
            return {};
        case Message::ready:
            return tr("  %1 - 就绪 ").arg(version_text);
        case Message::click_to_preview:
            return tr(" 单击文件预览或操作");
        case Message::pausing:
            return tr("  正在暂停 - 当前批次完成后停止 ");
        case Message::paused:
            return tr("  已暂停 - 单击“继续”处理其余文件 ");
        case Message::error:
            return tr("  错误 ");
        case Message::options:
            return tr("  %1 - 选项 ").arg(version_text);
        case Message::enable_lossy:
            return tr(" 在设置中启用有损");
        case Message::cannot_preview:
            return tr("  不能预览这个文件 ");
        case Message::engine_missing:
            return tr("  错误：在 %1 中找不到引擎 “core” ").arg(QDir::toNativeSeparators(program_dir_));
        case Message::engine_not_answering:
            return tr("  错误：引擎 %1 没有正确响应 ").arg(QDir::toNativeSeparators(engine_path_));
        case Message::language_next_start:
            return tr("  语言将在下次启动时更改 ");
    }
    return {};
}

// The saving of the totals: a byte count below 1 KB, else a size; empty
// when nothing was saved.
QString MainWindow::saved_amount() const {
    const int64_t saved = totals_.saved();
    if (saved == 0) return {};
    // A negative saving takes this branch too, so the cast to unsigned below sees only values of
    // 1024 and more.
    if (saved < static_cast<int64_t>(kib)) return tr("%1 字节").arg(QLocale().toString(saved));
    return format_size(static_cast<uint64_t>(saved));
}

// Counts the outcomes from the list, while the saving comes from totals_. Rows without a result
// are in none of the three counts, so these can add up to less than the list holds.
QString MainWindow::completed_text(double seconds) const {
    // How many files each outcome had (a skipped file counts as unchanged).
    int shrunk = 0, unchanged = 0, failed = 0;
    for (int row = 0; row < files_.size(); ++row) {
        if (!files_.has_result(row)) continue;
        // The nested conditional yields one of the three counters itself, not a copy, so the += 1
        // lands in it. A state other than shrunk or failed falls to unchanged.
        const FileState state = files_.state(row);
        (state == FileState::shrunk ? shrunk : state == FileState::failed ? failed : unchanged) += 1;
    }
    const QString saved = saved_amount();
    const QString time = QLocale().toString(seconds, 'f', seconds_decimals);
    // Each arg call fills the lowest-numbered marker left, so the calls must keep the order of the
    // numbers. The time is %4 without a saving and %5 with one.
    return saved.isEmpty() ? tr("  已完成 - %1 个已缩小，%2 个未改变，%3 个失败 - 无节省 在 %4 秒")
                                 .arg(shrunk)
                                 .arg(unchanged)
                                 .arg(failed)
                                 .arg(time)
                           : tr("  已完成 - %1 个已缩小，%2 个未改变，%3 个失败 -  %4 已保存 在 %5 秒")
                                 .arg(shrunk)
                                 .arg(unchanged)
                                 .arg(failed)
                                 .arg(saved, time);
}

// Refreshes the bar, the status text and the caption from the same counters. The maximum is kept
// at 1 or more because a QProgressBar with a range of 0 to 0 runs as a busy indicator.
void MainWindow::show_progress() {
    // The bar counts the files done of all the run's; its text and the
    // status bar give the bytes saved so far.
    progress_bar_->setMaximum(std::max(files_in_run_, 1));
    progress_bar_->setValue(files_done_);
    const QString saved = saved_amount();
    // Rounds down, so 199 of 200 files gives 99, and 100 waits for the last file. An empty run
    // gives 0 instead of dividing by zero.
    const QString done = QLocale().toString(files_in_run_ == 0 ? 0 : files_done_ * 100 / files_in_run_);
    progress_bar_->setFormat(
        saved.isEmpty() ? tr("%1 / %2 个文件").arg(files_done_).arg(files_in_run_)
                        : tr("%1 / %2 个文件 - %3 已保存").arg(files_done_).arg(files_in_run_).arg(saved));
    // Once a pause is requested the status text is left alone, so that progress does not overwrite
    // a message about the pause; the bar and the caption still move.
    if (!pause_requested_)
        set_status(saved.isEmpty() ? tr("  处理中 - 无节省") : tr("  处理中 -  %1 已保存").arg(saved));
    setWindowTitle(saved.isEmpty() ? tr(" %1%  -  未保存").arg(done)
                                   : tr(" %1%  -  %2 已保存").arg(done, saved));
}

void MainWindow::write_report() {
    // Built once, so that the file and the window show the same figures. The file is opened only
    // after a successful write.
    const QList<QStringList> rows = ReportWriter::rows(files_, totals_);
    // Without a program for CSV files (or without the file) the report is
    // shown in the window.
    if (!ReportWriter::write(report_path(), rows) || !open_url(QUrl::fromLocalFile(report_path())))
        show_report_in_window(rows);
    focus_next_action();
}

void MainWindow::show_report_in_window(const QList<QStringList>& rows) {
    if (report_dialog_ != nullptr) report_dialog_->close();
    report_dialog_ = new QDialog(this);
    report_dialog_->setObjectName(QStringLiteral("report_dialog"));
    report_dialog_->setAttribute(Qt::WA_DeleteOnClose);
    report_dialog_->setWindowTitle(tr("报告"));
    connect(report_dialog_, &QObject::destroyed, this, [this] { report_dialog_ = nullptr; });
    auto* column = new QVBoxLayout(report_dialog_);
    auto* where =
        new QLabel(tr("报告已保存到 %1").arg(QDir::toNativeSeparators(report_path())), report_dialog_);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    where->setWordWrap(true);
    column->addWidget(where);
    // One row less than the report has, as its first row holds the column names.
    // ReportWriter::rows gives at least the names and the total, so the count stays positive.
    auto* table = new QTableWidget(static_cast<int>(rows.size()) - 1, 5, report_dialog_);
    table->setObjectName(QStringLiteral("report_table"));
    table->setHorizontalHeaderLabels({tr("文件"), tr("原始"), tr("已优化"), tr("节省"), tr("百分比")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Starts at 1 to pass over the file's fixed column names, which the translated headers
    // replace; report row 1 goes to table row 0. The table takes ownership of each item.
    for (int row = 1; row < rows.size(); ++row)
        for (int field = 0; field < rows[row].size(); ++field) {
            auto* item = new QTableWidgetItem(rows[row][field]);
            if (field > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(row - 1, field, item);
        }
    column->addWidget(table, 1);
    auto* buttons = new QHBoxLayout;
    auto* close = new QPushButton(tr("关闭"), report_dialog_);
    close->setObjectName(QStringLiteral("report_close"));
    connect(close, &QPushButton::clicked, report_dialog_, &QDialog::close);
    buttons->addStretch(1);
    buttons->addWidget(close);
    column->addLayout(buttons);
    report_dialog_->resize(report_width, report_height);
    // show returns at once, unlike exec, so the main window stays usable beside the report.
    report_dialog_->show();
}
