// The texts the window shows about the work: sizes, status messages,
// progress in the status bar and the caption, and the CSV report.
#include <QDesktopServices>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include "core/platform/app_data.h"
#include "marvik/tfrm_main.h"
#include "tolvar_version.h"

namespace {

constexpr uint64_t kib = 1024;
constexpr uint64_t mib = 1024 * kib;
constexpr uint64_t gib = 1024 * mib;
// "vX.Y", from the project's version.
const QString version_text = QStringLiteral("v") + QString::fromLatin1(tolvar::short_version);

QString two_decimals(double value, const char* unit) {
    // The C library's form: always "." as the decimal separator.
    return QString::asprintf("%.2lf %s", value, unit);
}

}  // namespace

// KB below 1048576 bytes, MB below 1073741824, GB from there on; single
// sizes and totals change form at the same points.
QString TfrmMain::format_size(uint64_t bytes) {
    const double value = static_cast<double>(bytes);
    if (bytes < mib) return two_decimals(value / kib, "KB");
    if (bytes < gib) return two_decimals(value / mib, "MB");
    return two_decimals(value / gib, "GB");
}

void TfrmMain::do_message_bar(int code) {
    set_status(message_text(code));
}

QString TfrmMain::message_text(int code) const {
    switch (code) {
        case 1:
            return QStringLiteral("  ") + version_text + tr(" - 就绪 ");
        case 2:
            return tr(" 单击文件预览或操作");
        case 6:
            return tr("  已完成 -") + savings_part(false, true);
        case 66:
            return tr("  已暂停 ");
        case 7:
            return tr("  错误 ");
        case 8:
            return QStringLiteral("  ") + version_text + tr(" - 选项 ");
        case 10:
            return tr("  错误：需要 64 位系统 ");
        case 13:
            return tr(" 在设置中启用有损");
        case 14:
            return tr("  不能预览这个文件 ");
        default:
            return {};  // 3: stays empty
    }
}

// The savings of the totals, for the status text or the caption.
QString TfrmMain::savings_part(bool caption, bool batch_mode) const {
    const int64_t saved = total_saved;
    QString text;
    if (saved < static_cast<int64_t>(kib)) {
        if (saved != 0) {
            text = QStringLiteral("  %1").arg(saved) + tr(" 字节");
        } else if (caption) {
            return batch_mode ? tr("  未保存") : QStringLiteral("  no savings");
        } else {
            return batch_mode ? tr(" 无节省") : QStringLiteral(" no savings");
        }
    } else {
        text = QStringLiteral("  ") + format_size(static_cast<uint64_t>(saved));
    }
    return text + tr(" 已保存");
}

void TfrmMain::show_progress(int percent, bool batch_mode) {
    ProgressBar->setMaximum(100);
    ProgressBar->setValue(percent);
    set_status((batch_mode ? tr("  处理中 -") : QStringLiteral("  processing -")) +
               savings_part(false, batch_mode));
    setWindowTitle(QStringLiteral(" %1%  -").arg(percent) + savings_part(true, batch_mode));
}

QString TfrmMain::report_path() {
    return QString::fromStdString((tolvar::local_app_data_dir() / "tolvar.csv").string());
}

void TfrmMain::do_report() {
    int_button_report->setEnabled(false);
    QString text = QStringLiteral("file,insize,outsize,savings,purcent\n");
    for (int row = 1; row < row_count(); ++row) {
        const uint64_t original = grid_model_.cell(row, 3).toULongLong();
        const uint64_t now = grid_model_.cell(row, 4).toULongLong();
        const int64_t saving = static_cast<int64_t>(original) - static_cast<int64_t>(now);
        // A file of size 0 saves nothing: its percent is 0.
        const uint64_t percent = original == 0 ? 0 : 100 - now * 100 / original;
        text += grid_model_.cell(row, 0) + QLatin1Char(',') + grid_model_.cell(row, 1) + QLatin1Char(',') +
                grid_model_.cell(row, 2) + QLatin1Char(',') +
                (saving < 0 ? QStringLiteral("-") + format_size(static_cast<uint64_t>(-saving))
                            : format_size(static_cast<uint64_t>(saving))) +
                QLatin1Char(',') + QString::number(static_cast<int64_t>(percent)) + QStringLiteral("%\n");
    }
    const uint64_t total_percent =
        total_original_size == 0 ? 0 : 100 - total_new_size * 100 / total_original_size;
    text += QStringLiteral("total,") + format_size(total_original_size) + QLatin1Char(',') +
            format_size(total_new_size) + QLatin1Char(',') +
            (total_saved < 0 ? QStringLiteral("-") + format_size(static_cast<uint64_t>(-total_saved))
                             : format_size(static_cast<uint64_t>(total_saved))) +
            QLatin1Char(',') + QString::number(static_cast<int64_t>(total_percent)) + QStringLiteral("%\n");

    // UTF-16LE without a byte-order mark, written whole and renamed into
    // place, so a reader never sees half a report.
    QSaveFile file(report_path());
    bool written = false;
    if (file.open(QIODevice::WriteOnly)) {
        QByteArray bytes;
        bytes.reserve(text.size() * 2);
        for (const QChar unit : text) {
            bytes.append(static_cast<char>(unit.unicode() & 0xFF));
            bytes.append(static_cast<char>(unit.unicode() >> 8));
        }
        written = file.write(bytes) == bytes.size() && file.commit();
    }
    if (written && QFile::exists(report_path()))
        QDesktopServices::openUrl(QUrl::fromLocalFile(report_path()));
    int_button_report->hide();
    int_button_settings->show();
    do_focus();
    showMinimized();
}
