/*
 * Holds the listed files with their sizes and run state, and serves them to views and code through
 * roles. Files enter through append(), then set_taken() and set_result() move a row through a run,
 * each ending in row_changed() so that views repaint. row_of_ maps each path to its row; it
 * refuses duplicates and must match rows_ after every change of order or count. Rows are numbered
 * from 0 throughout.
 */
#include "marvik/file_list_model.h"

#include <QApplication>
#include <QBrush>
#include <QLocale>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <functional>

#include "marvik/report_writer.h"

namespace {

// The share of `original` saved, in percent; 0 for an empty original.
double saved_percent(uint64_t original, uint64_t now) {
    // Converted before subtracting, since an unsigned difference would wrap for a file that grew.
    // 1000 to 750 gives 25, and 1000 to 1100 gives -10.
    if (original == 0) return 0;
    return (static_cast<double>(original) - static_cast<double>(now)) * 100.0 / static_cast<double>(original);
}

}  // namespace

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}

// New rows are collected first and inserted under one announcement, so a large chunk costs the
// view a single update.
int FileListModel::append(const QList<ListedFile>& files) {
    QList<Row> fresh;
    for (const ListedFile& file : files) {
        if (row_of_.contains(file.path)) continue;
        // Entered at once, so a path that comes twice in the same call is refused too. With 3 rows
        // in the list, the first two new files get rows 3 and 4.
        row_of_.insert(file.path, static_cast<int>(rows_.size() + fresh.size()));
        Row row;
        row.path = file.path;
        row.listed_size = file.size;
        fresh << row;
    }
    // Stops here because beginInsertRows needs a range of at least one row.
    if (fresh.isEmpty()) return 0;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
    rows_ << fresh;
    endInsertRows();
    return static_cast<int>(fresh.size());
}

void FileListModel::remove_rows(QList<int> rows) {
    // From the last up, so that the numbers of the rows still to go hold.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    // A repeated number would remove the neighbour that moved into the freed place.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : rows) {
        if (row < 0 || row >= rows_.size()) continue;
        beginRemoveRows({}, row, row);
        rows_.removeAt(row);
        endRemoveRows();
    }
    // Rows below a removed one have moved up, so their entries in row_of_ are out of date. One
    // rebuild after the loop serves all removals.
    reindex();
}

void FileListModel::clear() {
    beginResetModel();
    rows_.clear();
    row_of_.clear();
    endResetModel();
}

void FileListModel::reindex() {
    row_of_.clear();
    for (int row = 0; row < rows_.size(); ++row) row_of_.insert(rows_[row].path, row);
}

void FileListModel::row_changed(int row) {
    // No roles are named, which tells views that all of them may have changed; a new state affects
    // text, colour, tooltip and sorting at once.
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

// Clears what an earlier run left, so a file taken again shows no old result. The row must exist:
// it is not checked here or in set_result().
void FileListModel::set_taken(int row, uint64_t original_size) {
    Row& entry = rows_[row];
    entry.original_size = original_size;
    entry.new_size = 0;
    entry.has_result = false;
    entry.state = FileState::working;
    entry.reason.clear();
    row_changed(row);
}

void FileListModel::set_result(int row, FileState state, uint64_t new_size, const QString& reason) {
    Row& entry = rows_[row];
    entry.new_size = new_size;
    entry.has_result = true;
    entry.state = state;
    entry.reason = reason;
    row_changed(row);
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// The switch has no default, so a compiler that checks enum switches can point out a state added
// later.
QString FileListModel::state_text(FileState state) {
    switch (state) {
        case FileState::waiting:
            return tr("等待");
        case FileState::working:
            return tr("处理中");
        case FileState::shrunk:
            return tr("已缩小");
        case FileState::unchanged:
            return tr("未改变");
        case FileState::failed:
            return tr("失败");
    }
    return {};
}

// The path, size and state roles ignore the column, so code can ask them of any cell in the row.
// Sorting and display depend on it.
QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const Row& row = rows_[index.row()];
    const int column = index.column();
    switch (role) {
        case PathRole:
            return row.path;
        case ListedSizeRole:
            return QVariant::fromValue<quint64>(row.listed_size);
        case OriginalSizeRole:
            return QVariant::fromValue<quint64>(row.original_size);
        case NewSizeRole:
            return QVariant::fromValue<quint64>(row.new_size);
        case HasResultRole:
            return row.has_result;
        case StateRole:
            return static_cast<int>(row.state);
        case ReasonRole:
            return row.reason;
        case SortRole:
            switch (column) {
                case OriginalColumn:
                    // Signed like the optimized column, where -1 has to stay below zero; as an
                    // unsigned value it would become the largest size.
                    return QVariant::fromValue<qint64>(static_cast<qint64>(row.listed_size));
                case OptimizedColumn:
                    // A file not yet run sorts before every result.
                    return QVariant::fromValue<qint64>(row.has_result ? static_cast<qint64>(row.new_size)
                                                                      : -1);
                case SavedColumn:
                    // A file without a result sorts below ordinary shares: one that ran would have
                    // to grow elevenfold to reach -1000.
                    return row.has_result ? saved_percent(row.original_size, row.new_size) : -1000.0;
                case StateColumn:
                    return static_cast<int>(row.state);
                default:
                    return row.path;
            }
        case Qt::DisplayRole:
            switch (column) {
                case PathColumn:
                    return row.path;
                case OriginalColumn:
                    return ReportWriter::format_size(row.listed_size);
                case OptimizedColumn:
                    if (!row.has_result) return QString();
                    // A result with no size left shows a dash, which sets it apart from the blank
                    // of a file not yet run.
                    return row.new_size == 0 ? QStringLiteral("-") : ReportWriter::format_size(row.new_size);
                case SavedColumn:
                    if (!row.has_result || row.new_size == 0) return QString();
                    // Measured from the size when the run took the file, not the listed size shown
                    // beside it. Listed at 1000, taken at 800 and ending at 600, it shows 25%.
                    // Halves round away from zero, so 24.5 becomes 25.
                    return QLocale().toString(std::llround(saved_percent(row.original_size, row.new_size))) +
                           QLatin1Char('%');
                case StateColumn:
                    return state_text(row.state);
                default:
                    return {};
            }
        case Qt::ToolTipRole:
            // A reason takes over the tooltip in every column; without one, only the path column
            // has a tooltip.
            if (!row.reason.isEmpty()) return tr("%1：%2").arg(state_text(row.state), row.reason);
            return column == PathColumn ? row.path : QVariant();
        case Qt::ForegroundRole:
            if (column == StateColumn && row.state == FileState::failed)
                return QBrush(QColor(0xb0, 0x20, 0x20));
            if (column == StateColumn && row.state == FileState::shrunk)
                return QBrush(QColor(0x1a, 0x7f, 0x37));
            return QBrush(Qt::black);
        case Qt::BackgroundRole:
            // Even rows white, odd ones in the desktop's button colour.
            if (index.row() % 2 != 0) return QBrush(Qt::white);
            // Counted from row 0, so the first row has this colour and the second is white.
            return QBrush(QApplication::palette().color(QPalette::Button));
        case Qt::TextAlignmentRole:
            // Sizes and shares line up on the right, as numbers do.
            if (column == OriginalColumn || column == OptimizedColumn || column == SavedColumn)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        default:
            return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers get no text, so rows carry no numbers.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case PathColumn:
            return tr("文件");
        case OriginalColumn:
            return tr("原始");
        case OptimizedColumn:
            return tr("已优化");
        case SavedColumn:
            return tr("节省");
        case StateColumn:
            return tr("状态");
        default:
            return {};
    }
}
