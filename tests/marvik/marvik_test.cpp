// The front-end driven as a user drives it, on the offscreen platform, with
// the real engine: drops, the settings panel and its option string, the
// settings file, batches, a real run, stop and resume, auto-run, a missing
// engine, the report's bytes, and the preview dialog.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>
#include <memory>

#include "core/preview/preview_files.h"
#include "marvik/ini_file.h"
#include "marvik/language.h"
#include "marvik/main_window.h"
#include "marvik/preview_dialog.h"
#include "tolvar_version.h"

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

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint32 crc32_of(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray big_endian(quint32 value) {
    QByteArray bytes(4, 0);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
}

// A still PNG made animated: an acTL chunk right after IHDR.
QByteArray animated_png(const QByteArray& still) {
    const QByteArray type_and_data = QByteArray("acTL") + big_endian(1) + big_endian(0);
    const QByteArray chunk = big_endian(8) + type_and_data + big_endian(crc32_of(type_and_data));
    const int after_ihdr = 8 + 4 + 4 + 13 + 4;
    return still.left(after_ihdr) + chunk + still.mid(after_ihdr);
}

// A picture with some detail, so that lossy compression has work to do.
void write_picture(const QString& path, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(20, 90, 160));
    gradient.setColorAt(1, QColor(230, 180, 60));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    for (int x = 0; x < width; x += 37) painter.drawLine(x, 0, width - x, height);
    painter.end();
    QVERIFY(image.save(path, "PNG"));
}

QString app_data_file(const char* name) {
    return MainWindow::preview_file(name);
}

bool any_preview_file() {
    return QFile::exists(app_data_file(tolvar::preview_view_name)) ||
           QFile::exists(app_data_file(tolvar::preview_result_png_name)) ||
           QFile::exists(app_data_file(tolvar::preview_result_jpg_name));
}

// Every text a user can see in `root` and its children, shown or hidden:
// texts, tooltips, window titles, placeholders, list items, the header
// data of item views' models, menus and their actions.
QStringList texts_of(QWidget* root) {
    QStringList texts;
    auto add_actions = [&](const QList<QAction*>& actions, auto& self) -> void {
        for (QAction* action : actions) {
            texts << action->text() << action->toolTip() << action->statusTip();
            if (action->menu() != nullptr) {
                texts << action->menu()->title();
                self(action->menu()->actions(), self);
            }
        }
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        texts << widget->windowTitle() << widget->toolTip() << widget->statusTip() << widget->whatsThis();
        add_actions(widget->actions(), add_actions);
        if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
        if (auto* box = qobject_cast<QGroupBox*>(widget)) texts << box->title();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) texts << edit->text() << edit->placeholderText();
        if (auto* list = qobject_cast<QComboBox*>(widget))
            for (int i = 0; i < list->count(); ++i) texts << list->itemText(i);
        if (auto* view = qobject_cast<QAbstractItemView*>(widget);
            view != nullptr && view->model() != nullptr) {
            const QAbstractItemModel* model = view->model();
            for (int column = 0; column < model->columnCount(); ++column)
                texts << model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()
                      << model->headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString();
        }
        if (auto* bar = qobject_cast<QStatusBar*>(widget)) texts << bar->currentMessage();
    }
    texts.removeAll(QString());
    return texts;
}

// Makes `window` the active window, as a click on it does, so that its
// shortcuts act (without a window manager nothing activates it, and a
// closed dialog hands the focus back to nothing).
bool activate(QWidget& window) {
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// The texts among `texts` that hold Chinese characters.
QStringList chinese_texts(const QStringList& texts) {
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    QStringList found;
    for (const QString& text : texts)
        if (text.contains(han)) found << text;
    return found;
}

// The English translation for as long as it lives; Chinese again after.
struct EnglishTexts {
    bool loaded = marvik_language::apply(marvik_language::english);
    ~EnglishTexts() { marvik_language::apply(marvik_language::chinese); }
};

}  // namespace

class MarvikTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> app_data_;
    std::unique_ptr<QTemporaryDir> files_;

    std::unique_ptr<MainWindow> open_window(const QString& program_dir = engine_dir) {
        auto window = std::make_unique<MainWindow>(program_dir);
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

    // One file in the list, as a drop adds it.
    std::unique_ptr<MainWindow> window_with(const QString& path) {
        auto window = open_window();
        window->handle_dropped_files({path});
        return window;
    }

    QString copy_of(const QString& source, const QString& name) {
        const QString copy = files_->filePath(name);
        QFile::copy(source, copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        return copy;
    }

    // A click on the row as a user makes it; waits until the preview
    // request it started (check, engine check, original view) has ended.
    static bool click_row(MainWindow& window, int row) {
        const QModelIndex index = window.int_grid_files->model()->index(row - 1, 0);
        QTest::mouseClick(window.int_grid_files->viewport(), Qt::LeftButton, {},
                          window.int_grid_files->visualRect(index).center());
        return QTest::qWaitFor([&] { return !window.preview_request_running(); }, 60000);
    }

    // A key in the dialog, then the wait until no view is being prepared.
    static bool key_in_dialog(MainWindow& window, Qt::Key key) {
        QTest::keyClick(window.preview_dialog, key);
        return QTest::qWaitFor(
            [&] {
                return window.preview_dialog == nullptr ||
                       (!window.preview_dialog->busy() && !window.preview_request_running());
            },
            60000);
    }

private slots:
    // Every corpus file the cases copy is there; without them the cases
    // would run on nothing, so the run stops here and says what to bring.
    void initTestCase() {
        QStringList needed;
        for (const char* name : sample_pngs)
            needed << QStringLiteral("pngsuite/") + QString::fromLatin1(name);
        for (const char* name : sample_jpegs)
            needed << QStringLiteral("orientation/") + QString::fromLatin1(name);
        needed << QStringLiteral("pngsuite/basn6a08.png") << QStringLiteral("pngsuite/basn2c08.png")
               << QStringLiteral("orientation/Landscape_1.jpg");
        for (const QString& name : needed) {
            const QString path = corpus + QLatin1Char('/') + name;
            if (!QFileInfo(path).isFile())
                QFAIL(qPrintable(
                    QStringLiteral("missing test data: %1. The corpus is the repository's tests/data "
                                   "folder: restore it with `git checkout -- tests/data`, or "
                                   "configure with -DTOLVAR_CORPUS_DIR=<source>/tests/data "
                                   "(cmake -S . -B build -UTOLVAR_CORPUS_DIR resets it) and rebuild")
                        .arg(path)));
        }
    }

    void init() {
        app_data_ = std::make_unique<QTemporaryDir>();
        files_ = std::make_unique<QTemporaryDir>();
        qputenv("LOCALAPPDATA", app_data_->path().toUtf8());
    }

    void option_string_follows_the_panel() {
        auto window = open_window();
        // First start without a settings file and 重置 give the same
        // defaults, the engine's where it has its own: quality 90, the
        // colour profile kept.
        const QString defaults = QStringLiteral("-run -notime -png-s1 -jpg-s0 -rotate -q=90 ");
        QCOMPARE(window->set_flags(false), defaults);
        window->settings_quality_bar->setValue(0);
        window->settings_srgb_transform->setCurrentIndex(0);
        window->reset_ini();
        QCOMPARE(window->set_flags(false), defaults);
        // A settings file without the keys reads as the defaults too.
        write_text(MainWindow::ini_path(), "[Options]\nLanguage=auto\n");
        QCOMPARE(open_window()->set_flags(false), defaults);

        struct Case {
            const char* what;
            std::function<void(MainWindow&)> change;
            const char* flags;
        };
        const Case cases[] = {
            {"lossless", [](MainWindow& w) { w.settings_enable_lossy->setCurrentIndex(1); },
             "-run -notime -l -png-s1 -jpg-s0 -rotate "},
            {"metadata kept", [](MainWindow& w) { w.settings_meta->click(); },
             "-run -notime -png-s1 -jpg-s0 -q=90 -nostrip "},
            {"profile stripped", [](MainWindow& w) { w.settings_srgb_transform->setCurrentIndex(2); },
             "-run -notime -png-s1 -jpg-s0 -rotate -q=90 -strip "},
            {"resources 3", [](MainWindow& w) { w.settings_multitask_list->setCurrentIndex(3); },
             "-run -notime -process=3 -png-s1 -jpg-s0 -rotate -q=90 "},
            {"background", [](MainWindow& w) { w.settings_multitask_list->setCurrentIndex(4); },
             "-run -notime -process=4 -png-s1 -jpg-s0 -rotate -q=90 "},
            {"top levels",
             [](MainWindow& w) {
                 w.int_compression_level->setCurrentIndex(3);
                 w.int_compression_level_jpeg->setCurrentIndex(3);
             },
             "-run -notime -png-s4 -jpg-s3 -rotate -q=90 "},
            {"resize to 1920", [](MainWindow& w) { w.settings_image_resize->click(); },
             "-run -notime -png-s1 -jpg-s0 -rotate -resize=1920 -q=90 "},
            {"lowest quality, 64 pixels",
             [](MainWindow& w) {
                 w.settings_quality_bar->setValue(0);
                 w.settings_image_resize->click();
                 w.settings_resolution->setCurrentIndex(32);
             },
             "-run -notime -png-s1 -jpg-s0 -rotate -resize=64 -q=1 "},
            {"lossless keeps hidden colours",
             [](MainWindow& w) {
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
            MainWindow::ini_path(),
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
        write_text(MainWindow::ini_path(), "[Other]\nkeep=me\n");
        window->save_ini();
        const IniFile saved(MainWindow::ini_path());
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
        for (const Case& c : cases)
            QCOMPARE(MainWindow::batch_size(c.average, c.rows, c.png, c.jpeg), c.files);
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
        QSignalSpy starts(window.get(), &MainWindow::engine_started);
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
                     MainWindow::format_size(size_of(window->grid().cell(row, 0))));
        }
        QVERIFY(window->status_text().startsWith(QStringLiteral("  已完成 -")));
        QVERIFY(window->status_text().contains(QStringLiteral(" 已保存 在 ")));
        QVERIFY(window->status_text().endsWith(QStringLiteral(" 秒")));
        // The time in seconds with one decimal, in the locale's form.
        const QString seconds = window->status_text().section(QStringLiteral(" 在 "), 1).chopped(2);
        bool is_number = false;
        QLocale().toDouble(seconds, &is_number);
        QVERIFY2(is_number, qPrintable(seconds));
        QCOMPARE(seconds.size() - seconds.indexOf(QLocale().decimalPoint()), 2);
        QCOMPARE(window->windowTitle(), QStringLiteral("marvik"));
        QVERIFY(window->int_button_report->isVisible());
        QVERIFY(QFile::exists(MainWindow::ini_path()));
        screenshot(*window, "after-run-zh");

        QList<QUrl> opened;
        window->open_url = [&](const QUrl& url) {
            opened << url;
            return true;
        };
        QTest::mouseClick(window->int_button_report, Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>({QUrl::fromLocalFile(MainWindow::report_path())}));
        // The window stays as it was, and the report can be opened again.
        QVERIFY(!window->isMinimized());
        QVERIFY(window->int_button_report->isVisible());
        QVERIFY(window->int_button_report->isEnabled());
        QVERIFY(window->report_dialog == nullptr);
        QFile report(MainWindow::report_path());
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray bytes = report.readAll();
        // UTF-16LE with its byte-order mark.
        QVERIFY(bytes.startsWith("\xFF\xFE"));
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                                (bytes.size() - 2) / 2);
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), paths.size() + 2);
        QCOMPARE(lines.first(), QStringLiteral("file,insize,outsize,savings,purcent"));
        QVERIFY(lines.last().startsWith(QStringLiteral("total,")));
        QVERIFY(lines.last().endsWith(QLatin1Char('%')));
        // Percentages are rounded to the nearest whole percent.
        for (int row = 1; row < window->row_count(); ++row) {
            const double in = window->grid().cell(row, 3).toDouble();
            const double out = window->grid().cell(row, 4).toDouble();
            const QStringList fields = lines[row].split(QLatin1Char(','));
            QCOMPARE(fields.first(), window->grid().cell(row, 0));
            QCOMPARE(fields.last(), QString::number(std::llround((in - out) * 100 / in)) + QLatin1Char('%'));
        }
        const double in = static_cast<double>(before);
        QCOMPARE(
            lines.last().section(QLatin1Char(','), -1),
            QString::number(std::llround((in - static_cast<double>(after)) * 100 / in)) + QLatin1Char('%'));

        // Without a program for CSV files the report shows in the window.
        window->open_url = [](const QUrl&) { return false; };
        QVERIFY(activate(*window));
        QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
        QVERIFY(window->report_dialog != nullptr);
        QVERIFY(window->report_dialog->isVisible());
        auto* table = window->report_dialog->findChild<QTableWidget*>();
        QVERIFY(table != nullptr);
        QCOMPARE(table->rowCount(), paths.size() + 1);
        QCOMPARE(table->item(0, 0)->text(), lines[1].section(QLatin1Char(','), 0, 0));
        QCOMPARE(table->item(paths.size(), 4)->text(), lines.last().section(QLatin1Char(','), -1));
        QVERIFY(!window->isMinimized());
        window->report_dialog->close();
        QTRY_VERIFY(window->report_dialog == nullptr);
    }

    void stop_then_resume_sends_every_file_once() {
        const QStringList paths = copy_samples();
        auto window = open_window();
        window->handle_dropped_files({files_->path()});
        QStringList sent;
        bool stopped_once = false;
        connect(window.get(), &MainWindow::engine_started, this, [&](const QStringList& arguments) {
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
        write_text(MainWindow::ini_path(), "[Options]\nAutorun=2\n");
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
        connect(window.get(), &MainWindow::engine_started, this, [&](const QStringList& arguments) {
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
        MainWindow window(engine_dir, {paths.first(), files_->filePath(QStringLiteral("missing.png"))});
        window.show();
        QCOMPARE(window.row_count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(window.row_count(), 2, 5000);
        QCOMPARE(window.grid().cell(1, 0), paths.first());
        QVERIFY(window.int_button_optimize->isEnabled());
    }

    void missing_engine_locks_the_window() {
        QTemporaryDir empty;
        auto window = open_window(empty.path());
        // The message names what is missing and where it was looked for.
        QVERIFY(window->status_text().startsWith(QStringLiteral("  错误")));
        QVERIFY(window->status_text().contains(QStringLiteral("“core”")));
        QVERIFY(window->status_text().contains(QDir::toNativeSeparators(empty.path())));
        QVERIFY(!window->int_button_settings->isEnabled());
        QVERIFY(!window->acceptDrops());
        // The list no longer invites drops: its hint says what is wrong.
        QVERIFY(window->int_drag_drop_text->isVisible());
        QVERIFY(window->int_drag_drop_text->text().contains(QStringLiteral("“core”")));
        QVERIFY(!window->int_button_add->isEnabled());
        // Files given anyway (a drop, the start arguments, Ctrl+O) are refused.
        const QStringList paths = copy_samples();
        window->handle_dropped_files(paths);
        QCOMPARE(window->row_count(), 1);
        QVERIFY(activate(*window));
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(window->findChild<QFileDialog*>() == nullptr);
    }

    void preview_of_a_still_png() {
        const QString path =
            copy_of(corpus + QStringLiteral("/pngsuite/basn6a08.png"), QStringLiteral("a.png"));
        const QByteArray input = read_all(path);
        auto window = window_with(path);
        QList<QStringList> starts;
        connect(window.get(), &MainWindow::engine_started, this,
                [&](const QStringList& arguments) { starts << arguments; });

        QVERIFY(click_row(*window, 1));
        PreviewDialog* dialog = window->preview_dialog;
        QVERIFY(dialog != nullptr);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("预览"));
        QCOMPARE(starts,
                 QList<QStringList>({{QStringLiteral("-run"), QStringLiteral("-preview-check"), path},
                                     {QStringLiteral("-check")},
                                     {QStringLiteral("-run"), QStringLiteral("-preview-original"), path}}));
        // The original view: the picture of the view file, the input's size.
        QCOMPARE(dialog->shown_picture().size(), QSize(32, 32));
        QCOMPARE(dialog->status_text(),
                 QStringLiteral("  = ") + MainWindow::format_size(input.size()) + QStringLiteral(" - 原始 "));
        QVERIFY(!dialog->int_button_view_original->isEnabled());
        QVERIFY(dialog->int_button_view_lossy->isEnabled());
        QVERIFY(dialog->preview_quality_bar->isEnabled());
        QVERIFY(dialog->int_button_exit->isEnabled());
        QVERIFY(!window->int_grid_files->isEnabled());
        QCOMPARE(dialog->preview_quality_bar->value(), window->settings_quality_bar->value());
        QVERIFY(!dialog->isMaximized());

        // F1: the lossy view, rendered with the dialog's quality, and the
        // size of the result file.
        starts.clear();
        QVERIFY(key_in_dialog(*window, Qt::Key_F1));
        QCOMPARE(starts.size(), 2);
        QCOMPARE(starts[0], QStringList({QStringLiteral("-check")}));
        QVERIFY(starts[1].contains(QStringLiteral("-preview")));
        QVERIFY(starts[1].contains(QStringLiteral("-q=90")));
        QCOMPARE(starts[1].last(), path);
        const qint64 result = size_of(app_data_file(tolvar::preview_result_png_name));
        QVERIFY(result > 0);
        QCOMPARE(window->get_lossy_filesize_viewer(), static_cast<uint64_t>(result));
        QCOMPARE(dialog->status_text(),
                 QStringLiteral("  ~ ") + MainWindow::format_size(result) + QStringLiteral(" - 有损 "));
        QVERIFY(!dialog->int_button_view_lossy->isEnabled());
        QVERIFY(dialog->int_button_view_original->isEnabled());

        // F1 again, F2 and F1 without a move: no engine at all.
        const int engine_starts = window->engine_starts();
        QVERIFY(key_in_dialog(*window, Qt::Key_F1));
        QVERIFY(key_in_dialog(*window, Qt::Key_F2));
        QVERIFY(dialog->status_text().endsWith(QStringLiteral(" - 原始 ")));
        QVERIFY(key_in_dialog(*window, Qt::Key_F1));
        QCOMPARE(window->engine_starts(), engine_starts);
        QCOMPARE(dialog->status_text(),
                 QStringLiteral("  ~ ") + MainWindow::format_size(result) + QStringLiteral(" - 有损 "));

        // A move of the bar makes the lossy view available again, and F1
        // renders the new quality.
        dialog->preview_quality_bar->setValue(2);
        QVERIFY(dialog->int_button_view_lossy->isEnabled());
        starts.clear();
        QVERIFY(key_in_dialog(*window, Qt::Key_F1));
        QCOMPARE(window->engine_starts(), engine_starts + 2);
        QVERIFY(starts[1].contains(QStringLiteral("-q=70")));
        QVERIFY(dialog->status_text().startsWith(QStringLiteral("  ~ ")));

        // Closing hands the quality back and deletes the preview files; the
        // next run sends it.
        QTest::mouseClick(dialog->int_button_exit, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return window->preview_dialog == nullptr; }, 5000));
        QVERIFY(!window->preview_open);
        QVERIFY(!any_preview_file());
        QCOMPARE(window->settings_quality_bar->value(), 2);
        QCOMPARE(window->status_text(), QStringLiteral(" 单击文件预览或操作"));
        QVERIFY(window->int_grid_files->isEnabled());
        QCOMPARE(read_all(path), input);  // a preview never touches its input

        starts.clear();
        window->int_button_optimize_action();
        QVERIFY(starts.size() >= 2);
        QVERIFY(window->engine_options.contains(QStringLiteral("-q=70 ")));
        QVERIFY(starts[1].contains(QStringLiteral("-q=70")));
    }

    void preview_of_a_jpeg() {
        const QString path =
            copy_of(corpus + QStringLiteral("/orientation/Landscape_1.jpg"), QStringLiteral("photo.JPG"));
        const QByteArray input = read_all(path);
        auto window = window_with(path);
        QVERIFY(click_row(*window, 1));
        PreviewDialog* dialog = window->preview_dialog;
        QVERIFY(dialog != nullptr);
        // 1800 x 1200 fits the preview box at 850 x 567: maximized.
        QCOMPARE(dialog->shown_picture().size(), QSize(850, 567));
        QVERIFY(dialog->isMaximized());
        QCOMPARE(dialog->status_text(),
                 QStringLiteral("  = ") + MainWindow::format_size(input.size()) + QStringLiteral(" - 原始 "));
        screenshot(*dialog, "dialog-original");

        // At "-q=90" this photo, saved at a lower quality, takes only the
        // lossless road: no lossy result, the previous picture stays, and
        // there is no size to show.
        int before = window->engine_starts();
        QVERIFY(key_in_dialog(*window, Qt::Key_F1));
        QCOMPARE(window->engine_starts(), before + 2);
        QVERIFY(window->preview_failed);
        QCOMPARE(dialog->status_text(), QStringLiteral("  ~  - 有损 "));
        QCOMPARE(dialog->shown_picture().size(), QSize(850, 567));

        // At "-q=70" the lossy result is rendered.
        dialog->preview_quality_bar->setValue(2);
        before = window->engine_starts();
        QVERIFY(key_in_dialog(*window, Qt::Key_F1));
        QCOMPARE(window->engine_starts(), before + 2);
        QVERIFY(!window->preview_failed);
        const qint64 result = size_of(app_data_file(tolvar::preview_result_jpg_name));
        QVERIFY(result > 0);
        QCOMPARE(dialog->status_text(),
                 QStringLiteral("  ~ ") + MainWindow::format_size(result) + QStringLiteral(" - 有损 "));
        QCOMPARE(dialog->shown_picture().size(), QSize(850, 567));
        screenshot(*dialog, "dialog-lossy");
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return window->preview_dialog == nullptr; }, 5000));
        QCOMPARE(read_all(path), input);
    }

    void preview_refusals() {
        // An animated PNG: the engine's check answers 22, message 14.
        const QByteArray still = read_all(corpus + QStringLiteral("/pngsuite/basn2c08.png"));
        const QString animated = files_->filePath(QStringLiteral("anim.png"));
        write_text(animated, animated_png(still));
        auto window = window_with(animated);
        QVERIFY(click_row(*window, 1));
        QCOMPARE(window->engine_starts(), 1);
        QVERIFY(window->preview_dialog == nullptr);
        QCOMPARE(window->status_text(), QStringLiteral("  不能预览这个文件 "));
        QVERIFY(window->int_grid_files->isEnabled());

        // Lossless mode: message 13.
        const QString still_path = files_->filePath(QStringLiteral("still.png"));
        write_text(still_path, still);
        window->handle_dropped_files({still_path});
        window->settings_enable_lossy->setCurrentIndex(1);
        QVERIFY(click_row(*window, 2));
        QVERIFY(window->preview_dialog == nullptr);
        QCOMPARE(window->status_text(), QStringLiteral(" 在设置中启用有损"));

        // After a completed run the files are optimized already: nothing opens.
        window->settings_enable_lossy->setCurrentIndex(0);
        window->int_button_optimize_action();
        QVERIFY(window->run_complete);
        const QString after_run = window->status_text();
        QVERIFY(click_row(*window, 2));
        QVERIFY(window->preview_dialog == nullptr);
        QCOMPARE(window->status_text(), after_run);
    }

    void preview_of_a_file_deleted_meanwhile() {
        const QString path =
            copy_of(corpus + QStringLiteral("/pngsuite/basn2c08.png"), QStringLiteral("gone.png"));
        auto window = window_with(path);
        // Deleted while the engine checks it: message 7, no dialog.
        auto deleting =
            connect(window.get(), &MainWindow::engine_started, this, [&](const QStringList& arguments) {
                if (arguments.contains(QStringLiteral("-preview-check"))) QFile::remove(path);
            });
        QVERIFY(click_row(*window, 1));
        disconnect(deleting);
        QVERIFY(window->preview_dialog == nullptr);
        QCOMPARE(window->status_text(), QStringLiteral("  错误 "));
        QCOMPARE(window->engine_starts(), 1);

        // Deleted while the dialog is open: a new quality cannot be
        // rendered, and the dialog says so.
        write_text(path, read_all(corpus + QStringLiteral("/pngsuite/basn2c08.png")));
        QVERIFY(click_row(*window, 1));
        QVERIFY(window->preview_dialog != nullptr);
        QFile::remove(path);
        const int before = window->engine_starts();
        QVERIFY(key_in_dialog(*window, Qt::Key_F1));
        QCOMPARE(window->engine_starts(), before);
        QCOMPARE(window->preview_dialog->status_text(), QStringLiteral("  错误 "));
        QCOMPARE(window->status_text(), QStringLiteral("  错误 "));
        QVERIFY(window->preview_dialog->int_button_exit->isEnabled());
        window->preview_dialog->do_close();
        QVERIFY(QTest::qWaitFor([&] { return window->preview_dialog == nullptr; }, 5000));
    }

    void preview_never_shows_a_stale_view() {
        // A view file left by someone else, and a PNG that passes the check
        // but cannot be decoded: the stale picture is never shown.
        write_picture(app_data_file(tolvar::preview_view_name), 900, 400);
        QByteArray broken = read_all(corpus + QStringLiteral("/pngsuite/basn2c08.png"));
        broken.truncate(60);
        const QString path = files_->filePath(QStringLiteral("broken.png"));
        write_text(path, broken);
        auto window = window_with(path);
        QVERIFY(click_row(*window, 1));
        QCOMPARE(window->engine_starts(), 3);
        QVERIFY(window->preview_dialog == nullptr);
        QVERIFY(window->preview_failed);
        QVERIFY(window->int_grid_files->isEnabled());
        QVERIFY(!QFile::exists(app_data_file(tolvar::preview_view_name)));
    }

    void preview_maximize_rule() {
        QVERIFY(PreviewDialog::opens_maximized(QSize(850, 10)));
        QVERIFY(PreviewDialog::opens_maximized(QSize(10, 540)));
        QVERIFY(!PreviewDialog::opens_maximized(QSize(849, 539)));
        const QString wide = files_->filePath(QStringLiteral("wide.png"));
        const QString tall = files_->filePath(QStringLiteral("tall.png"));
        write_picture(wide, 900, 400);
        write_picture(tall, 800, 500);
        auto window = window_with(wide);
        window->handle_dropped_files({tall});
        QVERIFY(click_row(*window, 1));
        QVERIFY(window->preview_dialog != nullptr);
        QCOMPARE(window->preview_dialog->shown_picture().size(), QSize(900, 400));
        QVERIFY(window->preview_dialog->isMaximized());
        // The picture is scaled to the box with its proportions.
        const QSize drawn = window->preview_dialog->Image2->pixmap().deviceIndependentSize().toSize();
        QVERIFY(qAbs(drawn.width() * 400 - drawn.height() * 900) <= 900);
        window->preview_dialog->do_close();
        QVERIFY(QTest::qWaitFor([&] { return window->preview_dialog == nullptr; }, 5000));

        QVERIFY(click_row(*window, 2));
        QVERIFY(window->preview_dialog != nullptr);
        QCOMPARE(window->preview_dialog->shown_picture().size(), QSize(800, 500));
        QVERIFY(!window->preview_dialog->isMaximized());
        // Redrawn when the dialog grows.
        const int width_before =
            window->preview_dialog->Image2->pixmap().deviceIndependentSize().toSize().width();
        window->preview_dialog->resize(1200, 900);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return window->preview_dialog->Image2->pixmap().deviceIndependentSize().toSize().width() >
                       width_before;
            },
            5000));
        window->preview_dialog->do_close();
    }

    void closing_while_a_view_renders_ends_the_engine() {
        const QString path = files_->filePath(QStringLiteral("big.png"));
        write_picture(path, 1400, 1000);
        const QByteArray input = read_all(path);
        auto window = window_with(path);
        window->int_compression_level->setCurrentIndex(3);  // a slow lossy view
        QVERIFY(click_row(*window, 1));
        PreviewDialog* dialog = window->preview_dialog;
        QVERIFY(dialog != nullptr);

        // The dialog closed by its title bar while the view renders.
        QElapsedTimer timer;
        bool closed_while_rendering = false;
        auto closing =
            connect(window.get(), &MainWindow::engine_started, this, [&](const QStringList& arguments) {
                if (arguments.contains(QStringLiteral("-preview")))
                    QTimer::singleShot(20, window.get(), [&] {
                        closed_while_rendering =
                            window->preview_request_running() && window->preview_dialog->close();
                    });
            });
        QTest::keyClick(dialog, Qt::Key_F1);
        timer.start();
        QVERIFY(QTest::qWaitFor([&] { return window->preview_dialog == nullptr; }, 20000));
        disconnect(closing);
        QVERIFY(closed_while_rendering);
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(!window->preview_request_running());
        QVERIFY(window->int_grid_files->isEnabled());
        QCOMPARE(read_all(path), input);
        QTest::qWait(300);  // the killed engine has ended by now
        QVERIFY(!any_preview_file());

        // The main window closed while the view renders.
        QVERIFY(click_row(*window, 1));
        QVERIFY(window->preview_dialog != nullptr);
        window->preview_dialog->preview_quality_bar->setValue(1);
        connect(window.get(), &MainWindow::engine_started, this, [&](const QStringList& arguments) {
            if (arguments.contains(QStringLiteral("-preview")))
                QTimer::singleShot(20, window.get(), [&] { window->close(); });
        });
        QTest::keyClick(window->preview_dialog, Qt::Key_F1);
        QVERIFY(QTest::qWaitFor([&] { return !window->isVisible() && window->preview_dialog == nullptr; },
                                20000));
        QVERIFY(!window->preview_request_running());
        QCOMPARE(read_all(path), input);
    }

    void english_mode_leaves_no_text_untranslated() {
        const QStringList paths = copy_samples();
        const EnglishTexts english;
        QVERIFY(english.loaded);
        auto window = open_window();
        QCOMPARE(window->int_button_optimize->text(), QStringLiteral("Optimize"));
        QCOMPARE(window->int_grid_files->model()->headerData(2, Qt::Horizontal).toString(),
                 QStringLiteral("Optimized"));
        QCOMPARE(chinese_texts(texts_of(window.get())), QStringList());
        // The list, the settings panel, a run and its report.
        window->handle_dropped_files({files_->path()});
        QCOMPARE(chinese_texts(texts_of(window.get())), QStringList());
        window->int_button_settings_action();
        QCOMPARE(chinese_texts(texts_of(window.get())), QStringList());
        // The longer English texts still fit the smallest window.
        QVERIFY(window->layout()->minimumSize().width() <= window->minimumSize().width());
        QVERIFY(window->layout()->minimumSize().height() <= window->minimumSize().height());
        screenshot(*window, "settings-en");
        window->int_button_settings_action();
        // The preview dialog.
        QVERIFY(click_row(*window, 1));
        QVERIFY(window->preview_dialog != nullptr);
        QCOMPARE(chinese_texts(texts_of(window->preview_dialog)), QStringList());
        QVERIFY(key_in_dialog(*window, Qt::Key_F1));
        QCOMPARE(chinese_texts(texts_of(window->preview_dialog)), QStringList());
        screenshot(*window->preview_dialog, "dialog-en");
        window->preview_dialog->do_close();
        QVERIFY(QTest::qWaitFor([&] { return window->preview_dialog == nullptr; }, 5000));
        window->int_button_optimize_action();
        QVERIFY(window->run_complete);
        QVERIFY2(window->status_text().startsWith(QStringLiteral("  Done - ")),
                 qPrintable(window->status_text()));
        QVERIFY(window->status_text().endsWith(QStringLiteral(" s")));
        window->int_grid_files->clearSelection();
        screenshot(*window, "after-run-en");
        window->open_url = [](const QUrl&) { return false; };
        window->do_report();
        QVERIFY(window->report_dialog != nullptr);
        QCOMPARE(chinese_texts(texts_of(window->report_dialog)), QStringList());
        screenshot(*window->report_dialog, "report-en");
        QCOMPARE(chinese_texts(texts_of(window.get())), QStringList());
        // Every message of the status bar.
        for (int code = 0; code <= 17; ++code)
            QCOMPARE(chinese_texts({window->message_text(code)}), QStringList());
        // A window without its engine.
        QTemporaryDir empty;
        auto locked = open_window(empty.path());
        QCOMPARE(chinese_texts(texts_of(locked.get())), QStringList());
    }

    void language_follows_the_locale_and_the_setting() {
        using namespace marvik_language;
        QCOMPARE(resolve(automatic, QLocale(QStringLiteral("zh_CN"))), chinese);
        QCOMPARE(resolve(automatic, QLocale(QStringLiteral("zh_TW"))), chinese);
        QCOMPARE(resolve(automatic, QLocale(QStringLiteral("de_DE"))), english);
        QCOMPARE(resolve(automatic, QLocale::c()), english);
        QCOMPARE(resolve(english, QLocale(QStringLiteral("zh_CN"))), english);
        QCOMPARE(resolve(chinese, QLocale(QStringLiteral("en_US"))), chinese);
        // Without the key, or with a value it does not know: auto.
        QCOMPARE(stored_setting(), automatic);
        write_text(MainWindow::ini_path(), "[Options]\nLanguage=klingon\nKeepMeta=true\n");
        QCOMPARE(stored_setting(), automatic);
        // The menu stores the choice beside the other keys, says when it
        // applies, and the next window shows the choice ticked.
        auto window = open_window();
        QVERIFY(window->action_language_auto->isChecked());
        window->action_language_en->trigger();
        QCOMPARE(stored_setting(), english);
        QCOMPARE(window->status_text(), QStringLiteral("  语言将在下次启动时更改 "));
        const IniFile ini(MainWindow::ini_path());
        QCOMPARE(ini.value(QStringLiteral("Options"), QStringLiteral("KeepMeta"), {}),
                 QStringLiteral("true"));
        QVERIFY(open_window()->action_language_en->isChecked());
        window->action_language_zh->trigger();
        QCOMPARE(stored_setting(), chinese);
    }

    void window_resizes_and_the_columns_fit() {
        write_text(files_->filePath(QStringLiteral("small.png")), QByteArray(10, 'x'));
        write_text(files_->filePath(QStringLiteral("large.png")), QByteArray(3000, 'x'));
        write_text(files_->filePath(QStringLiteral("middle.png")), QByteArray(700, 'x'));
        auto window = open_window();
        QVERIFY(window->minimumSize().width() < window->maximumSize().width());
        QVERIFY(window->minimumSize().height() < window->maximumSize().height());
        QVERIFY(window->minimumSize().width() >= 600);
        // Nothing is squeezed at the smallest size: the list, and the
        // settings panel, fit in it.
        QVERIFY(window->layout()->minimumSize().width() <= window->minimumSize().width());
        QVERIFY(window->layout()->minimumSize().height() <= window->minimumSize().height());
        window->int_button_settings_action();
        QVERIFY(window->layout()->minimumSize().width() <= window->minimumSize().width());
        QVERIFY(window->layout()->minimumSize().height() <= window->minimumSize().height());
        window->int_button_settings_action();
        window->handle_dropped_files({files_->filePath(QStringLiteral("small.png")),
                                      files_->filePath(QStringLiteral("large.png")),
                                      files_->filePath(QStringLiteral("middle.png"))});
        QTableView* grid = window->int_grid_files;
        QHeaderView* header = grid->horizontalHeader();
        for (const QSize size : {QSize(1200, 800), window->minimumSize(), QSize(770, 690)}) {
            window->resize(size);
            QTRY_COMPARE(window->size(), size);
            QCoreApplication::processEvents();
            // The result column lies wholly inside the list.
            QVERIFY(header->sectionViewportPosition(2) >= 0);
            QVERIFY2(header->sectionViewportPosition(2) + header->sectionSize(2) <= grid->viewport()->width(),
                     qPrintable(QStringLiteral("%1 + %2 > %3 at %4x%5")
                                    .arg(header->sectionViewportPosition(2))
                                    .arg(header->sectionSize(2))
                                    .arg(grid->viewport()->width())
                                    .arg(size.width())
                                    .arg(size.height())));
            QVERIFY(header->sectionSize(0) > 100);
        }
        // A click on a header sorts by that column; the rows keep their
        // files (a click on the first row previews the smallest one).
        auto shown_name = [&](int row) {
            return QFileInfo(grid->model()->index(row, 0).data().toString()).fileName();
        };
        QCOMPARE(shown_name(0), QStringLiteral("small.png"));
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2));
        QCOMPARE(shown_name(0), QStringLiteral("small.png"));
        QCOMPARE(shown_name(1), QStringLiteral("middle.png"));
        QCOMPARE(shown_name(2), QStringLiteral("large.png"));
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2));
        QCOMPARE(shown_name(0), QStringLiteral("large.png"));
        QCOMPARE(window->grid().cell(1, 0), files_->filePath(QStringLiteral("small.png")));
    }

    void window_size_and_columns_are_remembered() {
        {
            auto window = open_window();
            window->resize(1000, 740);
            QTRY_COMPARE(window->size(), QSize(1000, 740));
            window->int_grid_files->setColumnWidth(1, 130);
            window->int_grid_files->setColumnWidth(2, 210);
            window->close();
        }
        const IniFile ini(MainWindow::ini_path());
        QCOMPARE(ini.value(QStringLiteral("Window"), QStringLiteral("Width"), {}), QStringLiteral("1000"));
        auto window = open_window();
        QCOMPARE(window->size(), QSize(1000, 740));
        QCOMPARE(window->int_grid_files->columnWidth(1), 130);
        QCOMPARE(window->int_grid_files->columnWidth(2), 210);
    }

    void files_and_folders_added_from_the_window() {
        const QStringList paths = copy_samples();
        auto window = open_window();
        QVERIFY(window->int_button_add->isVisible());
        // Ctrl+O: the file dialog, several files chosen.
        QVERIFY(activate(*window));
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        auto* dialog = window->findChild<QFileDialog*>(QStringLiteral("add_files_dialog"));
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        emit dialog->filesSelected({paths[0], paths[1]});
        dialog->reject();
        QTRY_VERIFY(window->findChild<QFileDialog*>() == nullptr);
        QCOMPARE(window->row_count(), 3);
        QCOMPARE(window->grid().cell(2, 0), paths[1]);
        QVERIFY(window->int_button_optimize->isEnabled());
        // The button opens the same dialog.
        QTest::mouseClick(window->int_button_add, Qt::LeftButton);
        dialog = window->findChild<QFileDialog*>(QStringLiteral("add_files_dialog"));
        QVERIFY(dialog != nullptr);
        dialog->reject();
        QTRY_VERIFY(window->findChild<QFileDialog*>() == nullptr);
        // The folder entry: a whole folder.
        QVERIFY(activate(*window));
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        dialog = window->findChild<QFileDialog*>(QStringLiteral("add_folder_dialog"));
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        emit dialog->fileSelected(files_->path());
        dialog->reject();
        QCOMPARE(window->row_count(), 3 + paths.size());
        // The settings panel takes no files.
        window->int_button_settings_action();
        QTRY_VERIFY(window->findChild<QFileDialog*>() == nullptr);
        QVERIFY(activate(*window));
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(window->findChild<QFileDialog*>() == nullptr);
    }

    void escape_leaves_the_window_and_its_hint() {
        auto window = open_window();
        QVERIFY(activate(*window));
        QVERIFY(window->int_drag_drop_text->isVisible());
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        QVERIFY(!window->isMinimized());
        QVERIFY(window->int_drag_drop_text->isVisible());
        // Minimized and restored: the empty list still shows its hint.
        window->showMinimized();
        QCoreApplication::processEvents();
        window->showNormal();
        QCoreApplication::processEvents();
        QVERIFY(window->int_drag_drop_text->isVisible());
        window->showMaximized();
        QCoreApplication::processEvents();
        QVERIFY(window->int_drag_drop_text->isVisible());
    }

    void quality_value_beside_the_bars() {
        auto window = open_window();
        QCOMPARE(window->settings_quality_value->text(), QStringLiteral("90"));
        window->settings_quality_bar->setValue(2);
        QCOMPARE(window->settings_quality_value->text(), QStringLiteral("70"));
        window->settings_quality_bar->setValue(8);
        QCOMPARE(window->settings_quality_value->text(), QStringLiteral("100"));
        const QString path =
            copy_of(corpus + QStringLiteral("/pngsuite/basn6a08.png"), QStringLiteral("a.png"));
        window->handle_dropped_files({path});
        window->settings_quality_bar->setValue(3);
        QVERIFY(click_row(*window, 1));
        QVERIFY(window->preview_dialog != nullptr);
        QCOMPARE(window->preview_dialog->preview_quality_value->text(), QStringLiteral("80"));
        window->preview_dialog->preview_quality_bar->setValue(1);
        QCOMPARE(window->preview_dialog->preview_quality_value->text(), QStringLiteral("30"));
        window->preview_dialog->do_close();
        QVERIFY(QTest::qWaitFor([&] { return window->preview_dialog == nullptr; }, 5000));
        QCOMPARE(window->settings_quality_value->text(), QStringLiteral("30"));
    }

    void delete_and_the_row_menu() {
        const QStringList paths = copy_samples();
        auto window = open_window();
        window->handle_dropped_files(paths);
        QVERIFY(activate(*window));
        QTableView* grid = window->int_grid_files;
        // Ctrl+click selects without opening the preview; Delete removes.
        auto row_centre = [&](int row) { return grid->visualRect(grid->model()->index(row, 0)).center(); };
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, row_centre(1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, row_centre(3));
        QVERIFY(!window->preview_request_running());
        QVERIFY(window->preview_dialog == nullptr);
        QCOMPARE(window->selected_rows(), QList<int>({2, 4}));
        QTest::keyClick(window.get(), Qt::Key_Delete);
        QCOMPARE(window->row_count(), paths.size() - 1);
        QCOMPARE(window->grid().cell(1, 0), paths[0]);
        QCOMPARE(window->grid().cell(2, 0), paths[2]);
        QCOMPARE(window->grid().cell(3, 0), paths[4]);

        // The row menu opens the file's folder.
        QList<QUrl> opened;
        window->open_url = [&](const QUrl& url) {
            opened << url;
            return true;
        };
        emit grid->customContextMenuRequested(row_centre(0));
        auto* menu = window->findChild<QMenu*>(QStringLiteral("row_menu"));
        QVERIFY(menu != nullptr);
        QStringList entries;
        for (QAction* action : menu->actions()) entries << action->text();
        QCOMPARE(entries,
                 QStringList({QStringLiteral("打开所在文件夹(&C)"), QStringLiteral("从列表中删除(&R)")}));
        menu->actions().first()->trigger();
        QCOMPARE(opened, QList<QUrl>({QUrl::fromLocalFile(files_->path())}));
        menu->close();

        // After a run started nothing is removed.
        window->int_button_optimize_action();
        grid->selectRow(0);
        QTest::keyClick(window.get(), Qt::Key_Delete);
        QCOMPARE(window->row_count(), paths.size() - 1);

        // Every row removed: the list is as 清除 leaves it.
        window->int_button_clear_action();
        window->handle_dropped_files({paths[0]});
        grid->selectRow(0);
        window->remove_selected_rows();
        QCOMPARE(window->row_count(), 1);
        QVERIFY(window->int_drag_drop_text->isVisible());
        QVERIFY(!window->int_button_optimize->isEnabled());
    }

    void every_button_has_a_key() {
        const QStringList paths = copy_samples();
        auto window = open_window();
        window->handle_dropped_files({paths[0]});
        QVERIFY(activate(*window));
        QSignalSpy starts(window.get(), &MainWindow::engine_started);
        // Ctrl+R optimizes.
        QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
        QVERIFY(window->run_complete);
        QVERIFY(starts.size() >= 2);
        // Ctrl+L clears; Ctrl+, opens and closes the settings.
        QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(window->row_count(), 1);
        QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(window->int_group_settings->isVisible());
        QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(!window->int_group_settings->isVisible());
        // Every entry of the menus has a key of its own: a shortcut or a
        // mnemonic, and the menus themselves are reached with Alt.
        for (QAction* menu_action : window->menu_bar->actions()) {
            QVERIFY(menu_action->text().contains(QLatin1Char('&')));
            for (QAction* action : menu_action->menu()->actions())
                QVERIFY(action->isSeparator() || action->text().contains(QLatin1Char('&')));
        }
    }

    // The settings file and the report keep the bytes main's front-end
    // wrote: a settings file as a user left it is read, the run (on a
    // stand-in engine) saves it back, closing adds the window's state, and
    // the report is compared byte for byte with the fixtures made by the
    // front-end before its model was rewritten (MARVIK_WRITE_FIXTURES=1
    // writes them anew).
    void ini_and_report_stay_as_main_writes_them() {
        const QString fixtures = QStringLiteral(MARVIK_TEST_DIR "/data/");
        QTemporaryDir engine;
        QVERIFY(QFile::copy(QStringLiteral(MARVIK_TEST_DIR "/fake_engine.sh"), engine.filePath(QStringLiteral("core"))));
        QVERIFY(QFile::setPermissions(engine.filePath(QStringLiteral("core")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        write_text(MainWindow::ini_path(), read_all(fixtures + QStringLiteral("marvik-in.ini")));
        const struct {
            const char* name;
            int size;
        } files[] = {{"a-shrink.png", 3000},
                     {"b.jpg", 2000},
                     {"c-bad.png", 1234},
                     {"\xe7\x85\xa7\xe7\x89\x87-shrink.png", 100000},
                     {"d-shrink.jpeg", 1500000}};
        QStringList paths;
        for (const auto& file : files) {
            paths << files_->filePath(QString::fromUtf8(file.name));
            write_text(paths.last(), QByteArray(file.size, 'x'));
        }
        auto window = open_window(engine.path());
        window->handle_dropped_files(paths);
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("int_button_optimize")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QPushButton*>(QStringLiteral("int_button_report"))->isVisible(), 20000);
        window->open_url = [](const QUrl&) { return true; };
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("int_button_report")), Qt::LeftButton);
        window->close();

        const QByteArray ini = read_all(MainWindow::ini_path());
        const QByteArray csv = read_all(MainWindow::report_path());
        // The report with the files' folder as "@DIR@".
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(csv.constData() + 2),
                                          (csv.size() - 2) / 2);
        text.replace(files_->path(), QStringLiteral("@DIR@"));
        auto utf16 = [](const QString& text) {
            QByteArray bytes("\xFF\xFE");
            for (const QChar unit : text) {
                bytes.append(static_cast<char>(unit.unicode() & 0xFF));
                bytes.append(static_cast<char>(unit.unicode() >> 8));
            }
            return bytes;
        };
        QCOMPARE(utf16(text.replace(QStringLiteral("@DIR@"), files_->path())), csv);
        text.replace(files_->path(), QStringLiteral("@DIR@"));
        if (!qgetenv("MARVIK_WRITE_FIXTURES").isEmpty()) {
            write_text(fixtures + QStringLiteral("marvik-out.ini"), ini);
            write_text(fixtures + QStringLiteral("tolvar.csv"), utf16(text));
            return;
        }
        QCOMPARE(ini, read_all(fixtures + QStringLiteral("marvik-out.ini")));
        const QByteArray expected = read_all(fixtures + QStringLiteral("tolvar.csv"));
        QString expected_text = QString::fromUtf16(
            reinterpret_cast<const char16_t*>(expected.constData() + 2), (expected.size() - 2) / 2);
        QCOMPARE(csv, utf16(expected_text.replace(QStringLiteral("@DIR@"), files_->path())));
    }

    void texts_and_sizes() {
        QCOMPARE(MainWindow::format_size(1048575), QStringLiteral("1024.00 KB"));
        QCOMPARE(MainWindow::format_size(1048576), QStringLiteral("1.00 MB"));
        QCOMPARE(MainWindow::format_size(5ull << 30), QStringLiteral("5.00 GB"));
        // The status bar shows "vX.Y" of the project's one version number.
        const QString short_version = QString::fromLatin1(tolvar::short_version);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9]+$")).match(short_version).hasMatch());
        QVERIFY(QString::fromLatin1(tolvar::version).startsWith(short_version + QLatin1Char('.')));
        auto window = open_window();
        QCOMPARE(window->status_text(), QStringLiteral("  v") + short_version + QStringLiteral(" - 就绪 "));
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
        QCOMPARE(window->status_text(), QStringLiteral("  v") + short_version + QStringLiteral(" - 选项 "));
        QVERIFY(window->int_group_settings->isVisible());
        QVERIFY(!window->int_grid_files->isVisible());
        window->int_button_settings_action();
        QVERIFY(!window->int_group_settings->isVisible());
    }
};

QTEST_MAIN(MarvikTest)
#include "marvik_test.moc"
