#include "marvik/file_grid_model.h"

#include <QApplication>
#include <QBrush>
#include <QPalette>

void FileGridModel::set_cell(int row, int column, const QString& text) {
    announce_pending_rows();
    rows_[row - 1][column] = text;
    const QModelIndex changed = index(row - 1, column);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void FileGridModel::append_row(const QString& path, const QString& size_text) {
    Row row;
    row[0] = path;
    row[1] = size_text;
    rows_.push_back(row);
}

void FileGridModel::announce_pending_rows() {
    const int total = static_cast<int>(rows_.size());
    if (announced_rows_ == total) return;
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
    if (!index.isValid() || index.row() >= announced_rows_) return {};
    if (role == Qt::DisplayRole) return rows_[index.row()][index.column()];
    if (role == Qt::BackgroundRole) {
        // Grid row 1 is model row 0: even grid rows white, odd ones in the
        // desktop's scroll-bar colour.
        const bool odd_grid_row = index.row() % 2 == 0;
        if (!odd_grid_row) return QBrush(Qt::white);
        return QBrush(QApplication::palette().color(QPalette::Button));
    }
    if (role == Qt::ForegroundRole) return QBrush(Qt::black);
    return {};
}

QVariant FileGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return {};
    switch (section) {
        case 0:
            return QObject::tr("文件");
        case 1:
            return QObject::tr("原始");
        case 2:
            return QObject::tr("已优化");
        default:
            return QStringLiteral(" ");
    }
}
