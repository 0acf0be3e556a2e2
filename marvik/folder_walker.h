// The file list's walk over dropped paths, off the GUI thread: a worker
// thread walks the folders (to any depth, entries in the order the system
// lists them, links to folders not entered) and keeps the .jpg, .jpeg and
// .png files; the list gets them in chunks while the walk goes on. Drops
// that come while a walk runs queue behind it, in order.
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>

#include "marvik/file_list_model.h"

class FolderWalkWorker;

class FolderWalker : public QObject {
    Q_OBJECT

public:
    explicit FolderWalker(QObject* parent = nullptr);
    ~FolderWalker() override;

    // Queues a walk over `paths` (files and folders, absolute or not).
    void walk(const QStringList& paths);
    // Drops every walk queued or under way; nothing more of them comes.
    void cancel();
    bool walking() const { return pending_ > 0; }

    // True for the names the list takes: .jpg, .jpeg, .png in any case.
    static bool is_listed_type(const QString& name);

signals:
    // Files found, in order; more may follow.
    void found(const QList<ListedFile>& files);
    // Every queued walk is done.
    void finished();

private:
    void chunk_arrived(int generation, const QList<ListedFile>& files);
    void walk_done(int generation);
    QThread thread_;
    FolderWalkWorker* worker_ = nullptr;
    std::shared_ptr<std::atomic<int>> generation_;
    int pending_ = 0;
};

// The part that runs on the walk's thread.
class FolderWalkWorker : public QObject {
    Q_OBJECT

public:
    explicit FolderWalkWorker(std::shared_ptr<std::atomic<int>> generation)
        : generation_(std::move(generation)) {}
    void walk(int generation, const QStringList& paths);

signals:
    void chunk(int generation, const QList<ListedFile>& files);
    void done(int generation);

private:
    bool walk_directory(int generation, const QString& path);
    void take(int generation, const QString& path, qint64 size);
    void flush(int generation);
    std::shared_ptr<std::atomic<int>> generation_;
    QList<ListedFile> chunk_;
    qint64 last_flush_ms_ = 0;
    int sent_ = 0;
};
