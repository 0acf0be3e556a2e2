// The front-end driven as a user drives it, on the offscreen platform, with
// the real engine: drops, the settings panel and its option string, the
// settings file, batches, a real run, stop and resume, auto-run, a missing
// engine, and the report's bytes.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "marvik/ini_file.h"
#include "marvik/tfrm_main.h"

namespace {

const QString corpus = QStringLiteral(TOLVAR_CORPUS_DIR);
const QString engine_dir = QStringLiteral(TOLVAR_ENGINE_DIR);

// Real images that the engine shrinks in every mode.
const char* const sample_pngs[] = {"basn3p08.png", "basn6a16.png", "ct1n0g04.png", "exif2c08.png"};
const char* const sample_jpegs[] = {"Landscape_3.jpg", "Portrait_6.jpg"};

void write_text(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

qint64 size_of(const QString& path) {
    return QFileInfo(path).size();
}

// With MARVIK_SCREENSHOTS set to a folder, the window is saved there as a
// picture at the moments worth looking at.
void screenshot(QWidget& window, const char* name) {
    const QByteArray dir = qgetenv("MARVIK_SCREENSHOTS");
    if (dir.isEmpty()) return;
    QCoreApplication::processEvents();
    window.grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromLatin1(name) +
                       QStringLiteral(".png"));
}

}  // namespace

class MarvikTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> app_data_;
    std::unique_ptr<QTemporaryDir> files_;

    std::unique_ptr<TfrmMain> open_window(const QString& program_dir = engine_dir) {
        auto window = std::make_unique<TfrmMain>(program_dir);
        window->show();
        return window;
    }

    // Copies of real images in a fresh folder; returns their paths.
    QStringList copy_samples() {
        QStringList paths;
        for (const char* name : sample_pngs) {
            const QString copy = files_->filePath(QString::fromLatin1(name));
            QFile::copy(corpus + QStringLiteral("/pngsuite/") + QString::fromLatin1(name), copy);
            paths << copy;
        }
        for (const char* name : sample_jpegs) {
            const QString copy = files_->filePath(QString::fromLatin1(name));
            QFile::copy(corpus + QStringLiteral("/orientation/") + QString::fromLatin1(name), copy);
            paths << copy;
        }
        for (const QString& path : paths) QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return paths;
    }

private slots:
    void init() {
        app_data_ = std::make_unique<QTemporaryDir>();
        files_ = std::make_unique<QTemporaryDir>();
        qputenv("LOCALAPPDATA", app_data_->path().toUtf8());
    }

    void option_string_follows_the_panel() {
        auto window = open_window();
        // First start without a settings file.
        QCOMPARE(window->set_flags(false),
                 QStringLiteral("-run -notime -png-s1 -jpg-s0 -rotate -q=84 -srgb "));
        window->reset_ini();
        QCOMPARE(window->set_flags(false), QStringLiteral("-run -notime -png-s1 -jpg-s0 -rotate -q=92 "));

        struct Case {
            const char* what;
            std::function<void(TfrmMain&)> change;
            const char* flags;
        };
        const Case cases[] = {
            {"lossless", [](TfrmMain& w) { w.settings_enable_lossy->setCurrentIndex(1); },
             "-run -notime -l -png-s1 -jpg-s0 -rotate "},
            {"metadata kept", [](TfrmMain& w) { w.settings_meta->click(); },
             "-run -notime -png-s1 -jpg-s0 -q=92 -nostrip "},
            {"profile stripped", [](TfrmMain& w) { w.settings_srgb_transform->setCurrentIndex(2); },
             "-run -notime -png-s1 -jpg-s0 -rotate -q=92 -strip "},
            {"resources 3", [](TfrmMain& w) { w.settings_multitask_list->setCurrentIndex(3); },
             "-run -notime -process=3 -png-s1 -jpg-s0 -rotate -q=92 "},
            {"background", [](TfrmMain& w) { w.settings_multitask_list->setCurrentIndex(4); },
             "-run -notime -process=4 -png-s1 -jpg-s0 -rotate -q=92 "},
            {"top levels",
             [](TfrmMain& w) {
                 w.int_compression_level->setCurrentIndex(3);
                 w.int_compression_level_jpeg->setCurrentIndex(3);
             },
             "-run -notime -png-s4 -jpg-s3 -rotate -q=92 "},
            {"resize to 1920", [](TfrmMain& w) { w.settings_image_resize->click(); },
             "-run -notime -png-s1 -jpg-s0 -rotate -resize=1920 -q=92 "},
            {"lowest quality, 64 pixels",
             [](TfrmMain& w) {
                 w.settings_quality_bar->setValue(0);
                 w.settings_image_resize->click();
                 w.settings_resolution->setCurrentIndex(32);
             },
             "-run -notime -png-s1 -jpg-s0 -rotate -resize=64 -q=1 "},
            {"lossless keeps hidden colours",
             [](TfrmMain& w) {
                 w.settings_enable_lossy->setCurrentIndex(1);
                 w.settings_keep_rgb->click();
             },
             "-run -notime -l -png-s1 -jpg-s0 -rotate -noalpha "},
        };
        for (const Case& c : cases) {
            window->reset_ini();
            c.change(*window);
            QCOMPARE(window->set_flags(false), QString::fromLatin1(c.flags));
        }
        // Going lossless unchecks the resize box and turns "-srgb" into
        // keeping the profile; going back to lossy clears "-noalpha".
        window->reset_ini();
        window->settings_srgb_transform->setCurrentIndex(0);
        window->settings_image_resize->click();
        window->settings_enable_lossy->setCurrentIndex(1);
        QVERIFY(!window->settings_image_resize->isChecked());
        QCOMPARE(window->settings_srgb_transform->currentIndex(), 1);
        window->settings_keep_rgb->click();
        window->settings_enable_lossy->setCurrentIndex(0);
        QVERIFY(!window->settings_keep_rgb->isChecked());
    }

    void settings_file_edge_cases() {
        write_text(
            TfrmMain::ini_path(),
            "[Options]\nLossySetQuality=12\nMultithreading=-3\nKeepMeta=TRUE\nKeepColorsAlpha=yes\n"
            "PNGCompressionLevel= 2abc\nJPEGCompressionLevel=abc\nResizeDefinition=99999999999999999999\n"
            "EnableLossyCompression=1\nImageTosRGB=0\n");
        auto window = open_window();
        QCOMPARE(window->settings_quality_bar->value(), 8);
        QCOMPARE(window->settings_multitask_list->currentIndex(), 0);
        QVERIFY(window->settings_meta->isChecked());
        QVERIFY(!window->settings_keep_rgb->isChecked());
        QCOMPARE(window->int_compression_level->currentIndex(), 2);
        QCOMPARE(window->int_compression_level_jpeg->currentIndex(), 0);
        QCOMPARE(window->settings_resolution->currentIndex(), 32);
        // Lossless with a stored "convert to sRGB" never sends "-srgb".
        QVERIFY(!window->set_flags(false).contains(QStringLiteral("-srgb")));

        // Saving keeps other sections and writes every key.
        write_text(TfrmMain::ini_path(), "[Other]\nkeep=me\n");
        window->save_ini();
        const IniFile saved(TfrmMain::ini_path());
        QCOMPARE(saved.value(QStringLiteral("Other"), QStringLiteral("keep"), {}), QStringLiteral("me"));
        QCOMPARE(saved.value(QStringLiteral("Options"), QStringLiteral("KeepMeta"), {}),
                 QStringLiteral("true"));
        QCOMPARE(saved.value(QStringLiteral("Options"), QStringLiteral("Autorun"), {}), QStringLiteral("0"));
    }

    void batch_sizes() {
        struct Case {
            uint64_t average;
            int rows, png, jpeg, files;
        };
        const Case cases[] = {
            {1000, 3, 0, 0, 1},      // two files: each gets its own run
            {1024, 301, 0, 0, 128},  // 300 small files: 128, 128, 44
            {3000, 301, 0, 0, 112}, {5000, 301, 0, 0, 96},  {9000, 301, 0, 0, 80},  {20000, 301, 0, 0, 64},
            {24576, 301, 0, 0, 18}, {32768, 301, 0, 0, 24}, {50000, 301, 0, 0, 16}, {1024, 301, 1, 0, 96},
            {1024, 301, 0, 2, 64},  {1024, 301, 3, 0, 16},
        };
        for (const Case& c : cases) QCOMPARE(TfrmMain::batch_size(c.average, c.rows, c.png, c.jpeg), c.files);
    }

    void drops_list_only_images() {
        auto window = open_window();
        QDir dir(files_->path());
        dir.mkpath(QStringLiteral("sub"));
        write_text(dir.filePath(QStringLiteral("a.PNG")), "x");
        write_text(dir.filePath(QStringLiteral("b.txt")), "x");
        write_text(dir.filePath(QStringLiteral("sub/c.jpeg")), "x");
        write_text(dir.filePath(QStringLiteral("d.webp")), "x");

        window->handle_dropped_files({dir.filePath(QStringLiteral("b.txt"))});
        QCOMPARE(window->row_count(), 1);
        QVERIFY(window->int_drag_drop_text->isVisible());
        QVERIFY(!window->int_button_optimize->isEnabled());

        window->handle_dropped_files({files_->path()});
        QCOMPARE(window->row_count(), 3);
        QStringList listed = {window->grid().cell(1, 0), window->grid().cell(2, 0)};
        listed.sort();
        QCOMPARE(listed, QStringList({dir.filePath(QStringLiteral("a.PNG")),
                                      dir.filePath(QStringLiteral("sub/c.jpeg"))}));
        QVERIFY(!window->int_drag_drop_text->isVisible());
        QVERIFY(window->int_button_optimize->isEnabled());

        // The same file twice is listed twice; relative paths become absolute.
        QDir::setCurrent(files_->path());
        window->handle_dropped_files({QStringLiteral("a.PNG"), QStringLiteral("a.PNG")});
        QCOMPARE(window->row_count(), 5);
        QCOMPARE(window->grid().cell(4, 0), dir.filePath(QStringLiteral("a.PNG")));
        QCOMPARE(window->status_text(), QStringLiteral(" 单击文件预览或操作"));

        window->int_button_clear_action();
        QCOMPARE(window->row_count(), 1);
        QVERIFY(window->int_drag_drop_text->isVisible());
        QVERIFY(!window->int_button_clear->isEnabled());
    }

    void real_run_shrinks_files_and_reports() {
        const QStringList paths = copy_samples();
        qint64 before = 0;
        for (const QString& path : paths) before += size_of(path);
        auto window = open_window();
        QSignalSpy starts(window.get(), &TfrmMain::engine_started);
        window->handle_dropped_files({files_->path()});
        QCOMPARE(window->row_count(), paths.size() + 1);
        QTest::mouseClick(window->int_button_optimize, Qt::LeftButton);

        qint64 after = 0;
        for (const QString& path : paths) after += size_of(path);
        QVERIFY2(after < before, "the run must make real files smaller");
        QCOMPARE(starts.first().first().toStringList(), QStringList({QStringLiteral("-check")}));
        QCOMPARE(window->total_original_size, static_cast<uint64_t>(before));
        QCOMPARE(window->total_new_size, static_cast<uint64_t>(after));
        for (int row = 1; row < window->row_count(); ++row) {
            QCOMPARE(window->grid().cell(row, 4).toLongLong(), size_of(window->grid().cell(row, 0)));
            QCOMPARE(window->grid().cell(row, 2),
                     TfrmMain::format_size(size_of(window->grid().cell(row, 0))));
        }
        QVERIFY(window->status_text().startsWith(QStringLiteral("  已完成 -")));
        QVERIFY(window->status_text().contains(QStringLiteral(" 已保存 在 ")));
        QVERIFY(window->status_text().endsWith(QStringLiteral(" 秒")));
        QCOMPARE(window->windowTitle(), QStringLiteral("marvik"));
        QVERIFY(window->int_button_report->isVisible());
        QVERIFY(QFile::exists(TfrmMain::ini_path()));
        screenshot(*window, "after-run");

        window->do_report();
        QFile report(TfrmMain::report_path());
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray bytes = report.readAll();
        QVERIFY(!bytes.startsWith("\xFF\xFE"));
        const QString text =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), paths.size() + 2);
        QCOMPARE(lines.first(), QStringLiteral("file,insize,outsize,savings,purcent"));
        QVERIFY(lines.last().startsWith(QStringLiteral("total,")));
        QVERIFY(lines.last().endsWith(QLatin1Char('%')));
    }

    void stop_then_resume_sends_every_file_once() {
        const QStringList paths = copy_samples();
        auto window = open_window();
        window->handle_dropped_files({files_->path()});
        QStringList sent;
        bool stopped_once = false;
        connect(window.get(), &TfrmMain::engine_started, this, [&](const QStringList& arguments) {
            for (const QString& argument : arguments)
                if (argument.startsWith(QLatin1Char('/'))) sent << argument;
            // Stop while the first batch runs.
            if (!stopped_once && !sent.isEmpty()) {
                stopped_once = true;
                window->do_stop();
            }
        });
        window->int_button_optimize_action();
        QCOMPARE(window->status_text(), QStringLiteral("  已暂停 "));
        QVERIFY(window->int_button_resume->isVisible());
        const int sent_before_resume = sent.size();
        QVERIFY(sent_before_resume > 0 && sent_before_resume < paths.size());

        window->int_button_optimize_action();
        QVERIFY(window->status_text().startsWith(QStringLiteral("  已完成 -")));
        QStringList expected = paths;
        expected.sort();
        sent.sort();
        QCOMPARE(sent, expected);
    }

    void auto_run_optimizes_and_closes() {
        write_text(TfrmMain::ini_path(), "[Options]\nAutorun=2\n");
        const QStringList paths = copy_samples();
        const qint64 before = size_of(paths.first());
        auto window = open_window();
        window->handle_dropped_files({paths.first()});
        QVERIFY(size_of(paths.first()) < before);
        QVERIFY(!window->isVisible());
    }

    void closing_during_a_run_ends_the_engine() {
        const QStringList paths = copy_samples();
        QList<qint64> sizes;
        for (const QString& path : paths) sizes << size_of(path);
        auto window = open_window();
        window->handle_dropped_files({files_->path()});
        int batches = 0;
        connect(window.get(), &TfrmMain::engine_started, this, [&](const QStringList& arguments) {
            if (arguments.size() > 1 && ++batches == 1) window->close();
        });
        QElapsedTimer timer;
        timer.start();
        window->int_button_optimize_action();
        // One batch started and was ended; nothing more was sent.
        QCOMPARE(batches, 1);
        QVERIFY(!window->isVisible());
        QVERIFY(timer.elapsed() < 10000);
        for (int i = 0; i < paths.size(); ++i) QCOMPARE(size_of(paths[i]), sizes[i]);
    }

    void start_paths_are_added_after_a_second() {
        const QStringList paths = copy_samples();
        TfrmMain window(engine_dir, {paths.first(), files_->filePath(QStringLiteral("missing.png"))});
        window.show();
        QCOMPARE(window.row_count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(window.row_count(), 2, 5000);
        QCOMPARE(window.grid().cell(1, 0), paths.first());
        QVERIFY(window.int_button_optimize->isEnabled());
    }

    void missing_engine_locks_the_window() {
        QTemporaryDir empty;
        auto window = open_window(empty.path());
        QCOMPARE(window->status_text(), QStringLiteral("  错误 "));
        QVERIFY(!window->int_button_settings->isEnabled());
        QVERIFY(!window->acceptDrops());
    }

    void texts_and_sizes() {
        QCOMPARE(TfrmMain::format_size(1048575), QStringLiteral("1024.00 KB"));
        QCOMPARE(TfrmMain::format_size(1048576), QStringLiteral("1.00 MB"));
        QCOMPARE(TfrmMain::format_size(5ull << 30), QStringLiteral("5.00 GB"));
        auto window = open_window();
        QCOMPARE(window->status_text(), QStringLiteral("  v0.63 - 就绪 "));
        window->total_saved = 512;
        window->do_message_bar(6);
        QCOMPARE(window->status_text(), QStringLiteral("  已完成 -  512 字节 已保存"));
        window->total_saved = 0;
        window->do_message_bar(6);
        QCOMPARE(window->status_text(), QStringLiteral("  已完成 - 无节省"));
        window->total_saved = 2621440;
        window->do_message_bar(6);
        QCOMPARE(window->status_text(), QStringLiteral("  已完成 -  2.50 MB 已保存"));
        screenshot(*window, "empty");
        window->int_button_settings_action();
        screenshot(*window, "settings");
        QCOMPARE(window->status_text(), QStringLiteral("  v0.63 - 选项 "));
        QVERIFY(window->int_group_settings->isVisible());
        QVERIFY(!window->int_grid_files->isVisible());
        window->int_button_settings_action();
        QVERIFY(!window->int_group_settings->isVisible());
    }
};

QTEST_MAIN(MarvikTest)
#include "marvik_test.moc"
