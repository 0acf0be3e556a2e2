// The texts the window shows about the work: sizes, status messages,
// progress in the status bar and the caption, and the CSV report.
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QSaveFile>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "core/platform/app_data.h"
#include "marvik/main_window.h"
#include "tolvar_version.h"

namespace {

constexpr uint64_t kib = 1024;
constexpr uint64_t mib = 1024 * kib;
constexpr uint64_t gib = 1024 * mib;
// "vX.Y", from the project's version.
const QString version_text = QStringLiteral("v") + QString::fromLatin1(tolvar::short_version);

constexpr int size_decimals = 2;
constexpr int seconds_decimals = 1;
constexpr double percent = 100.0;
// The report viewer's first size.
constexpr int report_width = 820;
constexpr int report_height = 480;

QString two_decimals(double value, const char* unit, QLocale locale) {
    // Sizes stay below 1024 of their unit: no group separators.
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', size_decimals) + QLatin1Char(' ') + QLatin1String(unit);
}

// The saving of `now` against `original` in whole percent, rounded to the
// nearest; 0 for an empty original.
QString percent_text(uint64_t original, uint64_t now) {
    if (original == 0) return QStringLiteral("0%");
    const double saved = static_cast<double>(original) - static_cast<double>(now);
    return QString::number(std::llround(saved * percent / static_cast<double>(original))) + QLatin1Char('%');
}

QString signed_size(int64_t bytes) {
    return bytes < 0
               ? QStringLiteral("-") + MainWindow::format_size(static_cast<uint64_t>(-bytes), QLocale::c())
               : MainWindow::format_size(static_cast<uint64_t>(bytes), QLocale::c());
}

}  // namespace

// KB below 1048576 bytes, MB below 1073741824, GB from there on; single
// sizes and totals change form at the same points.
QString MainWindow::format_size(uint64_t bytes, const QLocale& locale) {
    const double value = static_cast<double>(bytes);
    if (bytes < mib) return two_decimals(value / kib, "KB", locale);
    if (bytes < gib) return two_decimals(value / mib, "MB", locale);
    return two_decimals(value / gib, "GB", locale);
}

void MainWindow::do_message_bar(int code) {
    set_status(message_text(code));
}

QString MainWindow::message_text(int code) const {
    switch (code) {
        case 1:
            return tr("  %1 - 就绪 ").arg(version_text);
        case 2:
            return tr(" 单击文件预览或操作");
        case 6:
            return completed_text(0, false);
        case 66:
            return tr("  已暂停 ");
        case 7:
            return tr("  错误 ");
        case 8:
            return tr("  %1 - 选项 ").arg(version_text);
        case 10:
            return tr("  错误：需要 64 位系统 ");
        case 13:
            return tr(" 在设置中启用有损");
        case 14:
            return tr("  不能预览这个文件 ");
        case 15:
            return tr("  错误：在 %1 中找不到引擎 “core” ").arg(QDir::toNativeSeparators(program_dir));
        case 16:
            return tr("  错误：引擎 %1 没有正确响应 ").arg(QDir::toNativeSeparators(engine_path));
        case 17:
            return tr("  语言将在下次启动时更改 ");
        default:
            return {};  // 3: stays empty
    }
}

// The saving of the totals: a byte count below 1 KB, else a size; empty
// when nothing was saved.
QString MainWindow::saved_amount() const {
    if (total_saved == 0) return {};
    if (total_saved < static_cast<int64_t>(kib)) return tr("%1 字节").arg(QLocale().toString(total_saved));
    return format_size(static_cast<uint64_t>(total_saved));
}

QString MainWindow::completed_text(double seconds, bool with_time) const {
    const QString saved = saved_amount();
    if (!with_time) return saved.isEmpty() ? tr("  已完成 - 无节省") : tr("  已完成 -  %1 已保存").arg(saved);
    const QString time = QLocale().toString(seconds, 'f', seconds_decimals);
    return saved.isEmpty() ? tr("  已完成 - 无节省 在 %1 秒").arg(time)
                           : tr("  已完成 -  %1 已保存 在 %2 秒").arg(saved, time);
}

void MainWindow::show_progress(int percent_done, bool /*batch_mode: the same texts*/) {
    ProgressBar->setMaximum(100);
    ProgressBar->setValue(percent_done);
    const QString saved = saved_amount();
    const QString done = QLocale().toString(percent_done);
    set_status(saved.isEmpty() ? tr("  处理中 - 无节省") : tr("  处理中 -  %1 已保存").arg(saved));
    setWindowTitle(saved.isEmpty() ? tr(" %1%  -  未保存").arg(done)
                                   : tr(" %1%  -  %2 已保存").arg(done, saved));
}

QString MainWindow::report_path() {
    return QString::fromStdString((tolvar::local_app_data_dir() / "tolvar.csv").string());
}

QList<QStringList> MainWindow::report_rows() const {
    // The column names and the number forms are the file's, never
    // translated: other programs read them.
    QList<QStringList> rows = {{QStringLiteral("file"), QStringLiteral("insize"), QStringLiteral("outsize"),
                                QStringLiteral("savings"), QStringLiteral("purcent")}};
    for (int row = 1; row < row_count(); ++row) {
        const uint64_t listed = grid_model_.cell(row, 5).toULongLong();
        const uint64_t original = grid_model_.cell(row, 3).toULongLong();
        const uint64_t now = grid_model_.cell(row, 4).toULongLong();
        const QString outsize = grid_model_.cell(row, 2).isEmpty() ? QString()
                                : now == 0                         ? QStringLiteral("-")
                                                                   : format_size(now, QLocale::c());
        rows << QStringList{grid_model_.cell(row, 0), format_size(listed, QLocale::c()), outsize,
                            signed_size(static_cast<int64_t>(original) - static_cast<int64_t>(now)),
                            percent_text(original, now)};
    }
    rows << QStringList{QStringLiteral("total"), format_size(total_original_size, QLocale::c()),
                        format_size(total_new_size, QLocale::c()), signed_size(total_saved),
                        percent_text(total_original_size, total_new_size)};
    return rows;
}

void MainWindow::do_report() {
    const QList<QStringList> rows = report_rows();
    QString text;
    for (const QStringList& row : rows) text += row.join(QLatin1Char(',')) + QLatin1Char('\n');

    // UTF-16LE with its byte-order mark, so that other programs know the
    // encoding; written whole and renamed into place, so a reader never
    // sees half a report.
    QSaveFile file(report_path());
    bool written = false;
    if (file.open(QIODevice::WriteOnly)) {
        QByteArray bytes("\xFF\xFE");
        bytes.reserve(2 + text.size() * 2);
        for (const QChar unit : text) {
            bytes.append(static_cast<char>(unit.unicode() & 0xFF));
            bytes.append(static_cast<char>(unit.unicode() >> 8));
        }
        written = file.write(bytes) == bytes.size() && file.commit();
    }
    // Without a program for CSV files (or without the file) the report is
    // shown in the window.
    if (!written || !open_url(QUrl::fromLocalFile(report_path()))) show_report_in_window(rows);
    do_focus();
}

void MainWindow::show_report_in_window(const QList<QStringList>& rows) {
    if (report_dialog != nullptr) report_dialog->close();
    report_dialog = new QDialog(this);
    report_dialog->setObjectName(QStringLiteral("report_dialog"));
    report_dialog->setAttribute(Qt::WA_DeleteOnClose);
    report_dialog->setWindowTitle(tr("报告"));
    connect(report_dialog, &QObject::destroyed, this, [this] { report_dialog = nullptr; });
    auto* column = new QVBoxLayout(report_dialog);
    auto* where =
        new QLabel(tr("报告已保存到 %1").arg(QDir::toNativeSeparators(report_path())), report_dialog);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    where->setWordWrap(true);
    column->addWidget(where);
    auto* table = new QTableWidget(static_cast<int>(rows.size()) - 1, 5, report_dialog);
    table->setObjectName(QStringLiteral("report_table"));
    table->setHorizontalHeaderLabels({tr("文件"), tr("原始"), tr("已优化"), tr("节省"), tr("百分比")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int row = 1; row < rows.size(); ++row)
        for (int field = 0; field < rows[row].size(); ++field) {
            auto* item = new QTableWidgetItem(rows[row][field]);
            if (field > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(row - 1, field, item);
        }
    column->addWidget(table, 1);
    auto* buttons = new QHBoxLayout;
    auto* close = new QPushButton(tr("关闭"), report_dialog);
    close->setObjectName(QStringLiteral("report_close"));
    connect(close, &QPushButton::clicked, report_dialog, &QDialog::close);
    buttons->addStretch(1);
    buttons->addWidget(close);
    column->addLayout(buttons);
    report_dialog->resize(report_width, report_height);
    report_dialog->show();
}
