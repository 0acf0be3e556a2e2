/*
 * Turns the file list and the run's totals into rows of text and writes such rows as
 * comma-separated lines. The size cells go through format_size in the C locale, so the user's
 * locale does not alter the file. No state is kept between calls: the caller takes the result of
 * rows and hands it to write.
 */
#include "marvik/report_writer.h"

#include <QSaveFile>
#include <cmath>

#include "core/platform/app_data.h"
#include "marvik/file_list_model.h"

namespace {

constexpr uint64_t kib = 1024;
constexpr uint64_t mib = 1024 * kib;
constexpr uint64_t gib = 1024 * mib;
constexpr int size_decimals = 2;

QString two_decimals(double value, const char* unit, QLocale locale) {
    // Sizes stay below 1024 of their unit: no group separators.
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', size_decimals) + QLatin1Char(' ') + QLatin1String(unit);
}

// format_size takes an unsigned count, so the sign is split off first: -2048 gives "-2.00 KB".
QString signed_size(int64_t bytes) {
    return bytes < 0
               ? QStringLiteral("-") + ReportWriter::format_size(static_cast<uint64_t>(-bytes), QLocale::c())
               : ReportWriter::format_size(static_cast<uint64_t>(bytes), QLocale::c());
}

}  // namespace

// The unit is chosen from the bytes, before rounding: 1536 gives "1.50 KB", but 1048575 is still
// under the MB limit and rounds to "1024.00 KB".
QString ReportWriter::format_size(uint64_t bytes, const QLocale& locale) {
    const double value = static_cast<double>(bytes);
    if (bytes < mib) return two_decimals(value / kib, "KB", locale);
    if (bytes < gib) return two_decimals(value / mib, "MB", locale);
    return two_decimals(value / gib, "GB", locale);
}

// Subtracts as doubles because `now` may be the larger, where an unsigned difference would wrap.
// Halves round away from zero: 1000 grown to 1255 is -25.5 and gives "-26%".
QString ReportWriter::percent_text(uint64_t original, uint64_t now) {
    if (original == 0) return QStringLiteral("0%");
    const double saved = static_cast<double>(original) - static_cast<double>(now);
    return QString::number(std::llround(saved * 100.0 / static_cast<double>(original))) + QLatin1Char('%');
}

QString ReportWriter::path() {
    return QString::fromStdString((tolvar::local_app_data_dir() / "tolvar.csv").string());
}

QList<QStringList> ReportWriter::rows(const FileListModel& files, const RunTotals& totals) {
    QList<QStringList> rows = {{QStringLiteral("file"), QStringLiteral("insize"), QStringLiteral("outsize"),
                                QStringLiteral("savings"), QStringLiteral("purcent")}};
    for (int row = 0; row < files.size(); ++row) {
        const uint64_t original = files.original_size(row);
        const uint64_t now = files.new_size(row);
        const QString outsize = !files.has_result(row) ? QString()
                                : now == 0             ? QStringLiteral("-")
                                                       : format_size(now, QLocale::c());
        // The size shown is the listed one, while saving and percent start from original_size;
        // where the two differ, the cells of a row do not add up.
        rows << QStringList{files.path(row), format_size(files.listed_size(row), QLocale::c()), outsize,
                            signed_size(static_cast<int64_t>(original) - static_cast<int64_t>(now)),
                            percent_text(original, now)};
    }
    rows << QStringList{QStringLiteral("total"), format_size(totals.original, QLocale::c()),
                        format_size(totals.now, QLocale::c()), signed_size(totals.saved()),
                        percent_text(totals.original, totals.now)};
    return rows;
}

bool ReportWriter::write(const QString& path, const QList<QStringList>& rows) {
    QString text;
    for (const QStringList& row : rows) text += row.join(QLatin1Char(',')) + QLatin1Char('\n');
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QByteArray bytes("\xFF\xFE");
    bytes.reserve(2 + text.size() * 2);
    // Low byte first, whatever the machine's own byte order: "A" (0x0041) becomes 41 00.
    for (const QChar unit : text) {
        bytes.append(static_cast<char>(unit.unicode() & 0xFF));
        bytes.append(static_cast<char>(unit.unicode() >> 8));
    }
    // commit runs only after a complete write; otherwise the temporary file is dropped and an
    // earlier report stays as it was.
    return file.write(bytes) == bytes.size() && file.commit();
}
