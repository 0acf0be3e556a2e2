/*
 * Walks folders on a worker thread and hands the image files found back in chunks. walk() queues a
 * request that carries the current generation; the worker gathers files through take() and
 * flush(), and its signals return to the walker's thread. cancel() raises the shared generation,
 * which makes the worker stop early and its late signals be dropped on arrival. finished comes
 * once every queued walk has reported done.
 */
#include "marvik/folder_walker.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

namespace {

// The first rows show at once; later chunks are larger, so that a folder
// of many thousand files reaches the view in few steps.
constexpr int first_chunk = 64;
// Equals first_chunk doubled five times, the most that take() shifts by.
constexpr int largest_chunk = 2048;
// A chunk goes out at least this often while the walk finds files.
constexpr qint64 chunk_interval_ms = 50;

QElapsedTimer& walk_clock() {
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer;
}

}  // namespace

bool FolderWalker::is_listed_type(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    // The spaces on both sides make the match whole: .JPG becomes " .jpg " and is found, while .jp
    // is not.
    const QString extension = QLatin1Char(' ') + name.mid(dot).toLower() + QLatin1Char(' ');
    return QStringLiteral(" .jpg .jpeg .png ").contains(extension);
}

FolderWalker::FolderWalker(QObject* parent)
    : QObject(parent), generation_(std::make_shared<std::atomic<int>>(0)) {
    // The chunks cross threads in queued signals, which need the list's type registered.
    qRegisterMetaType<QList<ListedFile>>();
    worker_ = new FolderWalkWorker(generation_);
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &FolderWalkWorker::chunk, this, &FolderWalker::chunk_arrived);
    connect(worker_, &FolderWalkWorker::done, this, &FolderWalker::walk_done);
    thread_.setObjectName(QStringLiteral("folder walk"));
    thread_.start();
}

FolderWalker::~FolderWalker() {
    // Raised before quit(), which takes effect only when the worker returns to its event loop; a
    // long walk would hold up wait().
    generation_->fetch_add(1);
    thread_.quit();
    thread_.wait();
}

void FolderWalker::walk(const QStringList& paths) {
    ++pending_;
    const int generation = generation_->load();
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, generation, paths] { worker->walk(generation, paths); },
        Qt::QueuedConnection);
}

void FolderWalker::cancel() {
    generation_->fetch_add(1);
    // Walks already queued still report done, but with the old generation, so they must not be
    // counted.
    pending_ = 0;
}

void FolderWalker::chunk_arrived(int generation, const QList<ListedFile>& files) {
    if (generation != generation_->load()) return;
    emit found(files);
}

void FolderWalker::walk_done(int generation) {
    // Several walks can be queued, and only the last one to end announces it.
    if (generation != generation_->load() || pending_ == 0) return;
    if (--pending_ == 0) emit finished();
}

void FolderWalkWorker::walk(int generation, const QStringList& paths) {
    chunk_.clear();
    sent_ = 0;
    last_flush_ms_ = walk_clock().elapsed();
    for (const QString& given : paths) {
        if (generation != generation_->load()) break;
        // Every path is listed absolute, so that no name can read as one
        // of the engine's options.
        const QFileInfo info(given);
        if (!info.exists()) continue;
        if (info.isDir()) {
            // A linked folder named directly is followed; links met inside a folder are not.
            if (!walk_directory(generation, info.absoluteFilePath())) break;
        } else if (info.isFile() && FolderWalker::is_listed_type(info.fileName())) {
            take(generation, info.absoluteFilePath(), info.size());
        }
    }
    // The rest goes out before done, so found precedes finished. A cancelled walk passes here too.
    flush(generation);
    emit done(generation);
}

// Calls itself for each subfolder and returns false only when cancelled, which unwinds all levels
// at once.
bool FolderWalkWorker::walk_directory(int generation, const QString& path) {
    QDirIterator entries(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        if (generation != generation_->load()) return false;
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        if (entry.isDir()) {
            // A link to a parent folder would otherwise make the walk go round in circles.
            if (!entry.isSymLink() && !walk_directory(generation, entry.absoluteFilePath())) return false;
        } else if (entry.isFile() && FolderWalker::is_listed_type(entry.fileName())) {
            take(generation, entry.absoluteFilePath(), entry.size());
        }
    }
    return true;
}

void FolderWalkWorker::take(int generation, const QString& path, qint64 size) {
    chunk_ << ListedFile{path, static_cast<uint64_t>(size)};
    // The sizes run 64, 128, 256, 512, 1024, then 2048; capping the shift at 5 keeps it from
    // overflowing on long walks.
    const int wanted = std::min(largest_chunk, first_chunk << std::min(sent_, 5));
    if (chunk_.size() >= wanted || walk_clock().elapsed() - last_flush_ms_ >= chunk_interval_ms)
        flush(generation);
}

void FolderWalkWorker::flush(int generation) {
    // Reset even when nothing is sent, so the interval counts from the last attempt.
    last_flush_ms_ = walk_clock().elapsed();
    if (chunk_.isEmpty()) return;
    emit chunk(generation, chunk_);
    chunk_.clear();
    ++sent_;
}
