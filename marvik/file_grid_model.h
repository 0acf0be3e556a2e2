// The rows of the file list. Row 0 of the grid is its header; file rows
// are numbered from 1, as the run and the report count them. Columns: 0 the
// full path, 1 the original size as text, 2 the optimized size as text,
// 3 the original size in bytes when the run took the file, 4 the new size
// in bytes, 5 the size in bytes when the file was listed.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVector>
#include <array>
#include <cstdint>

class FileGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int column_count = 6;
    // The role the shown list sorts by: the path, or a size as a number
    // (a file not yet run sorts before every result).
    static constexpr int sort_role = Qt::UserRole;
    using Row = std::array<QString, column_count>;

    // Grid rows, the header row included.
    int row_count() const { return static_cast<int>(rows_.size()) + 1; }
    // `row` counts from 1 (the header is row 0).
    QString cell(int row, int column) const { return rows_[row - 1][column]; }
    void set_cell(int row, int column, const QString& text);
    void append_row(const QString& path, uint64_t size, const QString& size_text);
    // Removes rows given by grid number (from 1), in any order.
    void remove_rows(QList<int> rows);
    void clear_rows();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QVector<Row> rows_;
    // Rows appended since the view last heard of them: a folder of many
    // thousand files is announced in a few steps, not one per file.
    int announced_rows_ = 0;
    void announce_pending_rows();

    friend class MainWindow;
};
