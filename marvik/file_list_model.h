// The files of the list, one row each from row 0, in the order they were
// added (the order of the runs). Every value has a typed role for code
// (the path, the sizes as numbers, the state), and the columns show them
// as text: the path, the size when listed, the size after the run, the
// share saved, and the file's state in the run (a failed file's reason is
// its tooltip). The shown list sorts through a QSortFilterProxyModel on
// `SortRole`, which gives numbers for the size columns.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>

// Where a file stands in the run.
enum class FileState { waiting, working, shrunk, unchanged, failed };

// A file as the folder walk found it.
struct ListedFile {
    QString path;  // absolute
    uint64_t size = 0;
};
Q_DECLARE_METATYPE(ListedFile)

class FileListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { PathColumn, OriginalColumn, OptimizedColumn, SavedColumn, StateColumn, ColumnCount };
    enum Role {
        SortRole = Qt::UserRole,  // a number for the size columns, else the text
        PathRole,                 // QString, absolute
        ListedSizeRole,           // quint64: the size when the file was listed
        OriginalSizeRole,         // quint64: the size when the run took it (0 before)
        NewSizeRole,              // quint64: the size after the run (0 before, or when gone)
        HasResultRole,            // bool: the run has given the file its result
        StateRole,                // int, a FileState
        ReasonRole,               // QString: why the file failed or was skipped
    };

    explicit FileListModel(QObject* parent = nullptr);

    // Adds the files not listed yet, in order; a path already in the list
    // is refused. Returns how many rows were added.
    int append(const QList<ListedFile>& files);
    void remove_rows(QList<int> rows);
    void clear();

    int size() const { return static_cast<int>(rows_.size()); }
    bool isEmpty() const { return rows_.isEmpty(); }
    QString path(int row) const { return rows_[row].path; }
    uint64_t listed_size(int row) const { return rows_[row].listed_size; }
    uint64_t original_size(int row) const { return rows_[row].original_size; }
    uint64_t new_size(int row) const { return rows_[row].new_size; }
    bool has_result(int row) const { return rows_[row].has_result; }
    FileState state(int row) const { return rows_[row].state; }
    QString reason(int row) const { return rows_[row].reason; }
    // The row of `path`, or -1.
    int row_of(const QString& path) const { return row_of_.value(path, -1); }

    // The run took the file: its size then, and the state "working".
    void set_taken(int row, uint64_t original_size);
    // The run's result for the file.
    void set_result(int row, FileState state, uint64_t new_size, const QString& reason = {});

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static QString state_text(FileState state);

private:
    struct Row {
        QString path;
        uint64_t listed_size = 0;
        uint64_t original_size = 0;
        uint64_t new_size = 0;
        bool has_result = false;
        FileState state = FileState::waiting;
        QString reason;
    };
    void row_changed(int row);
    void reindex();
    QList<Row> rows_;
    QHash<QString, int> row_of_;
};
