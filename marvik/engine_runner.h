// One run of the engine at a time, as a child process started with an
// argument list (never through a shell), fully asynchronous: start()
// returns at once and the answer comes as signals, so nothing on the GUI
// thread ever waits for the engine. With the report stream asked for, each
// of the engine's JSON lines is read as it arrives (partial lines are kept
// until their end comes) and each finished file is announced at once.
// Batch runs and the preview's requests each use one.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>

class QProcess;

// One file the engine has finished, from its report stream.
struct EngineFileResult {
    enum class Outcome { shrunk, unchanged, skipped, failed };
    QString path;
    Outcome outcome = Outcome::unchanged;
    QString reason;  // empty for shrunk and unchanged files
    uint64_t before = 0;
    uint64_t after = 0;
};
Q_DECLARE_METATYPE(EngineFileResult)

class EngineRunner : public QObject {
    Q_OBJECT

public:
    // Exit code of an engine that could not be started or did not end by itself.
    static constexpr int not_run = -1;

    explicit EngineRunner(QObject* parent = nullptr);
    ~EngineRunner() override;

    // The engine and the folder it runs in.
    void set_program(const QString& engine_path, const QString& working_dir);
    // Starts the engine unless one runs already (false then). With
    // `report`, "-report" goes after the options (before the first path)
    // and fileFinished follows each finished file.
    bool start(const QStringList& arguments, bool report = false);
    // Ends the engine under way; finished(not_run) follows.
    void kill();
    // Ends the engine under way and forgets it: no signal about it comes
    // any more but abandonedEnded, once its process is gone.
    void abandon();
    bool running() const { return process_ != nullptr; }
    int starts() const { return starts_; }

    // The parsed form of one report line; false when it is no file record.
    static bool parse_report_line(const QByteArray& line, EngineFileResult* result);

    // How many files go to one run of the engine, by their average size:
    // small files go many to a run, so that the engine's start costs
    // little, large ones few, so that a pause acts soon. `row_count` counts
    // the files and one more (the count the batch bands were made for).
    static int batch_size(uint64_t average_size, int row_count, int png_level, int jpeg_level);

signals:
    // Just before the process starts, with its arguments (-report included).
    void started(const QStringList& arguments);
    void fileFinished(const EngineFileResult& result);
    // The engine has ended: its exit code, or not_run.
    void finished(int exit_code);
    void failedToStart();
    void abandonedEnded();

private:
    void read_output();
    void ended(int exit_code);
    QProcess* process_ = nullptr;
    QString engine_path_;
    QString working_dir_;
    QByteArray pending_;  // the start of a line whose end has not come yet
    bool report_ = false;
    bool kill_requested_ = false;
    int starts_ = 0;
};
