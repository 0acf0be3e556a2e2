// The report of a run, `tolvar.csv` in the application-data folder: one row
// per listed file (path, size when listed, size after, saving, percent) and
// a total. Its column names and number forms are the file's own, never
// translated, as other programs read them; it is UTF-16LE with a byte-order
// mark. The forms of the sizes shown in the window live here too.
#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstdint>

class FileListModel;

// What the run has done so far, in bytes: the files' sizes when the run
// took them, after, and the difference.
struct RunTotals {
    uint64_t original = 0;
    uint64_t now = 0;
    int64_t saved() const { return static_cast<int64_t>(original) - static_cast<int64_t>(now); }
};

class ReportWriter {
public:
    // "12.34 KB": two decimals in the form of `locale` (the report uses
    // the C locale). KB below 1048576 bytes, MB below 1073741824, GB from
    // there on.
    static QString format_size(uint64_t bytes, const QLocale& locale = QLocale());
    // The saving of `now` against `original` in whole percent, rounded to
    // the nearest, with "%"; "0%" for an empty original.
    static QString percent_text(uint64_t original, uint64_t now);

    static QString path();
    // The rows, the column names first, the total last.
    static QList<QStringList> rows(const FileListModel& files, const RunTotals& totals);
    // Writes the rows whole (a temporary file renamed into place); false
    // when it could not.
    static bool write(const QString& path, const QList<QStringList>& rows);
};
