/*
 * Keeps file rows as arrays of text and shows them to views through the Qt table model interface.
 * Appending only stores a row; the view learns of it when announce_pending_rows() runs, and until
 * then rowCount() and data() act as if it were not there. Callers' row numbers start at 1 and
 * model rows at 0, so the methods taking grid numbers subtract one.
 */
#include "marvik/file_grid_model.h"

#include <QApplication>
#include <QBrush>
#include <QPalette>
#include <algorithm>
#include <functional>

void FileGridModel::set_cell(int row, int column, const QString& text) {
    // dataChanged may only name rows the view knows, and this row may still be pending.
    announce_pending_rows();
    rows_[row - 1][column] = text;
    const QModelIndex changed = index(row - 1, column);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void FileGridModel::append_row(const QString& path, uint64_t size, const QString& size_text) {
    Row row;
    row[0] = path;
    row[1] = size_text;
    // The plain number is kept beside the formatted text, because sorting needs a value it can
    // compare.
    row[5] = QString::number(size);
    rows_.push_back(row);
}

void FileGridModel::remove_rows(QList<int> rows) {
    // With nothing pending, announced_rows_ equals the stored count, so each removal can lower
    // both by one.
    announce_pending_rows();
    // From the last up, so that the numbers of the rows still to go hold.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    // A number given twice would otherwise remove the row that moved up into its place.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : rows) {
        if (row < 1 || row > rows_.size()) continue;
        beginRemoveRows({}, row - 1, row - 1);
        rows_.removeAt(row - 1);
        --announced_rows_;
        endRemoveRows();
    }
}

void FileGridModel::announce_pending_rows() {
    const int total = static_cast<int>(rows_.size());
    if (announced_rows_ == total) return;
    // The range is inclusive: with 64 rows announced and 100 stored, it covers 64 to 99.
    beginInsertRows({}, announced_rows_, total - 1);
    announced_rows_ = total;
    endInsertRows();
}

void FileGridModel::clear_rows() {
    beginResetModel();
    rows_.clear();
    announced_rows_ = 0;
    endResetModel();
}

int FileGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : announced_rows_;
}

int FileGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count;
}

QVariant FileGridModel::data(const QModelIndex& index, int role) const {
    // Bounded by the announced count, not by the stored one, to agree with rowCount().
    if (!index.isValid() || index.row() >= announced_rows_) return {};
    const Row& row = rows_[index.row()];
    if (role == Qt::DisplayRole) return row[index.column()];
    if (role == sort_role) {
        switch (index.column()) {
            case 1:
                return row[5].toLongLong();
            case 2:
                // Text would put 1000 before 99, so sizes are compared as numbers, and -1 stands
                // below any real size.
                return row[2].isEmpty() ? -1 : row[4].toLongLong();
            default:
                return row[index.column()];
        }
    }
    if (role == Qt::BackgroundRole) {
        // Grid row 1 is model row 0: even grid rows white, odd ones in the
        // desktop's scroll-bar colour.
        const bool odd_grid_row = index.row() % 2 == 0;
        if (!odd_grid_row) return QBrush(Qt::white);
        return QBrush(QApplication::palette().color(QPalette::Button));
    }
    if (role == Qt::ForegroundRole) return QBrush(Qt::black);
    // Sizes line up on the right, as numbers do.
    if (role == Qt::TextAlignmentRole && (index.column() == 1 || index.column() == 2))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant FileGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return {};
    switch (section) {
        case 0:
            return tr("文件");
        case 1:
            return tr("原始");
        case 2:
            return tr("已优化");
        default:
            return QStringLiteral(" ");
    }
}
