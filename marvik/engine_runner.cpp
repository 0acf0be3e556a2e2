/*
 * Runs one child process at a time and turns its life into signals. start() sets up the process,
 * announces it and launches it; its output passes through read_output() to parse_report_line()
 * line by line, and its end passes through ended(). process_ is the shared state: non-null means a
 * run is under way, and it is cleared before finished goes out, so a listener can start the next
 * run from there. kill() keeps the run's final signal, while abandon() cuts the run off and frees
 * the runner at once.
 */
#include "marvik/engine_runner.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <algorithm>

namespace {

struct BatchBand {
    uint64_t below;
    int files;
};
// Searched from the top, and the first band whose limit lies above the average wins, so the limits
// must stay in ascending order.
constexpr BatchBand batch_bands[] = {{2048, 128}, {4096, 112}, {8192, 96},  {16384, 80},
                                     {24576, 64}, {32768, 18}, {40960, 24}, {UINT64_MAX, 16}};

}  // namespace

EngineRunner::EngineRunner(QObject* parent) : QObject(parent) {}

EngineRunner::~EngineRunner() {
    if (process_ != nullptr) {
        // Disconnected first: the wait below can emit finished, and ended() must not run on an
        // object being destroyed.
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(1000);  // the object's end only: never on a running window
    }
}

void EngineRunner::set_program(const QString& engine_path, const QString& working_dir) {
    engine_path_ = engine_path;
    working_dir_ = working_dir;
}

bool EngineRunner::start(const QStringList& given, bool report) {
    if (process_ != nullptr) return false;
    QStringList arguments = given;
    if (report) {
        // After the options, before the first path.
        int at = 0;
        while (at < arguments.size() && arguments[at].startsWith(QLatin1Char('-'))) ++at;
        // For example, -a b.png becomes -a -report b.png; with no path given it goes last.
        arguments.insert(at, QStringLiteral("-report"));
    }
    auto* process = new QProcess(this);
    process->setProgram(engine_path_);
    process->setArguments(arguments);
    process->setWorkingDirectory(working_dir_);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    if (report) {
        connect(process, &QProcess::readyReadStandardOutput, this, &EngineRunner::read_output);
    } else {
        process->setStandardOutputFile(QProcess::nullDevice());
    }
    // A killed or crashed engine has no exit code of its own to give, so it counts as not_run.
    connect(process, &QProcess::finished, this, [this](int exit_code, QProcess::ExitStatus status) {
        ended(status == QProcess::NormalExit ? exit_code : not_run);
    });
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A failed start is the one error that finished does not follow; a crash reaches ended()
        // through that signal.
        if (error != QProcess::FailedToStart) return;
        emit failedToStart();
        ended(not_run);
    });
    // All state is set before started goes out, since a listener may call kill() or abandon() from
    // it.
    process_ = process;
    report_ = report;
    pending_.clear();
    kill_requested_ = false;
    ++starts_;
    emit started(arguments);
    // Ended while being announced (a window closed by a listener): the
    // process is never started, and the end comes from the event loop.
    if (kill_requested_ || process_ != process) {
        // After abandon() process_ no longer points here, and the deletion and the signal are
        // already arranged; what is left is the kill() case.
        if (process_ == process) {
            process_ = nullptr;
            process->deleteLater();
            QTimer::singleShot(0, this, [this] { emit finished(not_run); });
        }
        return true;
    }
    process->start();
    return true;
}

void EngineRunner::read_output() {
    if (process_ == nullptr) return;
    pending_ += process_->readAllStandardOutput();
    qsizetype end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
        // Copied and cut from pending_ before the signal, so the buffer is consistent while
        // listeners run. What follows the last newline waits for the next read.
        const QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        EngineFileResult result;
        if (parse_report_line(line, &result)) emit fileFinished(result);
    }
}

bool EngineRunner::parse_report_line(const QByteArray& line, EngineFileResult* result) {
    // Text that is no JSON object gives an empty record, which fails the event test and leaves the
    // result untouched.
    const QJsonObject record = QJsonDocument::fromJson(line).object();
    if (record.value(QStringLiteral("event")).toString() != QStringLiteral("file")) return false;
    QString path = record.value(QStringLiteral("path")).toString();
    if (record.value(QStringLiteral("path_bytes")).toBool()) {
        // A name that is not UTF-8: each code point is one byte of it.
        QByteArray bytes;
        // U+00E9, for example, becomes the single byte 0xE9.
        for (const QChar unit : path) bytes.append(static_cast<char>(unit.unicode()));
        path = QFile::decodeName(bytes);
    }
    result->path = path;
    const QString outcome = record.value(QStringLiteral("outcome")).toString();
    using Outcome = EngineFileResult::Outcome;
    result->outcome = outcome == QStringLiteral("shrunk")    ? Outcome::shrunk
                      : outcome == QStringLiteral("skipped") ? Outcome::skipped
                      : outcome == QStringLiteral("failed")  ? Outcome::failed
                                                             : Outcome::unchanged;
    result->reason = record.value(QStringLiteral("reason")).toString();
    result->before = static_cast<uint64_t>(record.value(QStringLiteral("before")).toInteger());
    result->after = static_cast<uint64_t>(record.value(QStringLiteral("after")).toInteger());
    return true;
}

void EngineRunner::ended(int exit_code) {
    if (process_ == nullptr) return;
    QProcess* process = process_;
    if (report_) read_output();  // the last lines, if any came with the end
    // Cleared after read_output(), which needs it, and before finished, whose listeners may call
    // start().
    process_ = nullptr;
    process->deleteLater();
    emit finished(exit_code);
}

void EngineRunner::kill() {
    if (process_ == nullptr) return;
    // Not launched yet, as when a started listener calls this: QProcess::kill would do nothing, so
    // start() is told through the flag.
    if (process_->state() == QProcess::NotRunning) {
        kill_requested_ = true;
        return;
    }
    process_->kill();
}

void EngineRunner::abandon() {
    if (process_ == nullptr) return;
    QProcess* process = process_;
    process_ = nullptr;
    // Drops the connections made in start(), so neither output nor the end reaches ended() any
    // more. The ones below capture the process itself, because process_ may belong to a newer run
    // by then.
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        QTimer::singleShot(0, this, &EngineRunner::abandonedEnded);
        return;
    }
    connect(process, &QProcess::finished, this, [this, process] {
        process->deleteLater();
        emit abandonedEnded();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        process->deleteLater();
        emit abandonedEnded();
    });
    process->kill();
}

// Takes the band's count, then lowers it for short lists and higher levels. An average of 5000
// with row_count 200 and png_level 2 gives 96 from the band, then 64 from the level.
int EngineRunner::batch_size(uint64_t average_size, int row_count, int png_level, int jpeg_level) {
    int files = batch_bands[0].files;
    for (const BatchBand& band : batch_bands) {
        if (average_size < band.below) {
            files = band.files;
            break;
        }
    }
    // With row_count 11 and a band of 128 this gives 5.
    if (files > row_count) files = row_count / 2;
    if (png_level > 0 || jpeg_level > 0) files = std::min(files, 96);
    if (png_level > 1 || jpeg_level > 1) files = std::min(files, 64);
    if (png_level > 2) files = std::min(files, 16);
    // Halving a row_count of 1 gives 0, and a run needs at least one file.
    return std::max(files, 1);
}
