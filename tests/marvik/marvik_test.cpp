// The front-end driven as a user drives it, on the offscreen platform, with
// the real engine or a stand-in (tests/marvik/fake_engine.sh): drops, the
// settings panel and its option string, the settings file, batches, a real
// run, rows that update as the engine reports each file, pause and resume,
// auto-run, a missing engine, the report's bytes, and the preview dialog.
// The window is reached only through what a user has: its controls, found
// by object name, clicks, keys, drops, and its signals.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <memory>

#include "core/preview/preview_files.h"
#include "marvik/engine_runner.h"
#include "marvik/file_list_model.h"
#include "marvik/ini_file.h"
#include "marvik/language.h"
#include "marvik/main_window.h"
#include "marvik/preview_dialog.h"
#include "marvik/settings_panel.h"
#include "tolvar_version.h"

namespace {

// These three paths are compiled in by the build, so moving the source tree or the engine means
// configuring again. initTestCase checks the corpus files before a case runs.
const QString corpus = QStringLiteral(TOLVAR_CORPUS_DIR);
const QString engine_dir = QStringLiteral(TOLVAR_ENGINE_DIR);
const QString test_dir = QStringLiteral(MARVIK_TEST_DIR);

// Real images that the engine shrinks in every mode.
const char* const sample_pngs[] = {"basn3p08.png", "basn6a16.png", "ct1n0g04.png", "exif2c08.png"};
const char* const sample_jpegs[] = {"Landscape_3.jpg", "Portrait_6.jpg"};

// Opening for writing truncates, so a file can be written twice in one case. The QFile closes as
// it goes out of scope, so the bytes are on disk before an engine is started on them. A failed
// QVERIFY leaves this helper only: the failure is recorded and the calling case goes on.
void write_text(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Each call makes a new QFileInfo, so a size cached before the engine ran cannot be returned. A
// file that does not exist has size 0, which is why checks for a size above 0 also prove that the
// file is there.
qint64 size_of(const QString& path) {
    return QFileInfo(path).size();
}

// With MARVIK_SCREENSHOTS set to a folder, the window is saved there as a
// picture at the moments worth looking at (scripts/make_screenshots.sh).
void screenshot(QWidget& window, const char* name) {
    // Without the variable nothing is drawn or written, so the calls can stay in the cases at no
    // cost. The file is named after the moment, so a name used twice would overwrite the earlier
    // picture.
    const QByteArray dir = qgetenv("MARVIK_SCREENSHOTS");
    if (dir.isEmpty()) return;
    window.grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromLatin1(name) +
                       QStringLiteral(".png"));
}

// A file that cannot be opened reads as empty bytes, the same as an empty file; callers that must
// tell the two apart check for existence as well.
QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bitwise CRC-32 that PNG chunks use, needed because the inserted chunk must carry a valid
// checksum.
quint32 crc32_of(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        // The cast keeps the byte in 0 to 255. Where char is signed, a byte such as 0xE9 would
        // otherwise be extended with one bits and disturb the upper 24 bits of the register.
        crc ^= static_cast<quint8>(byte);
        // 0 - (crc & 1) is all ones when the lowest bit is set and 0 when it is not, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its numbers with the highest byte first. The shifts run 24, 16, 8, 0, so 8 becomes 00
// 00 00 08.
QByteArray big_endian(quint32 value) {
    QByteArray bytes(4, 0);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
}

// A still PNG made animated: an acTL chunk right after IHDR.
QByteArray animated_png(const QByteArray& still) {
    // The eight data bytes are a frame count of 1 and a play count of 0, which means endless. The
    // checksum covers the type and the data but not the length in front of them, so these two are
    // joined first.
    const QByteArray type_and_data = QByteArray("acTL") + big_endian(1) + big_endian(0);
    const QByteArray chunk = big_endian(8) + type_and_data + big_endian(crc32_of(type_and_data));
    // Signature 8, then IHDR's length 4, type 4, data 13 and checksum 4: the new chunk goes in at
    // byte 33. It has to stand before the image data for a reader to take the file as animated.
    const int after_ihdr = 8 + 4 + 4 + 13 + 4;
    return still.left(after_ihdr) + chunk + still.mid(after_ihdr);
}

// A picture with some detail, so that lossy compression has work to do.
void write_picture(const QString& path, int width, int height) {
    // The gradient gives smooth areas and the white lines, one for each 37 columns, give sharp
    // edges across them.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(20, 90, 160));
    gradient.setColorAt(1, QColor(230, 180, 60));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    for (int x = 0; x < width; x += 37) painter.drawLine(x, 0, width - x, height);
    // The painter lets go of the image before it is saved, so that all drawing is finished. The
    // format is given by name and does not depend on the path's extension, which matters when a
    // picture is saved under the preview view's own file name.
    painter.end();
    QVERIFY(image.save(path, "PNG"));
}

// Asks the window's own rule for the place, so the cases look where the front-end writes. The name
// is resolved on each call, after init has pointed the data folder at a temporary one.
QString app_data_file(const char* name) {
    return MainWindow::preview_file(name);
}

// A control of `root` by its object name.
template <class T = QWidget>
T* find(QObject* root, const char* name) {
    // The search goes through all levels of children. A name that is not found gives null, which
    // many callers use at once, so an object renamed in the front-end must be renamed in these
    // cases too.
    return root->findChild<T*>(QString::fromLatin1(name));
}

QPushButton* button(QObject* root, const char* name) {
    return find<QPushButton>(root, name);
}

QTableView* file_list(MainWindow& window) {
    return find<QTableView>(&window, "file_list");
}

// The list as shown (sorted or not).
QAbstractItemModel* shown_rows(MainWindow& window) {
    // This is the model the view itself uses, so row numbers in the helpers below are positions on
    // the screen. After a sort the same number means another file.
    return file_list(window)->model();
}

int row_count(MainWindow& window) {
    return shown_rows(window)->rowCount();
}

// The roles for path, state, sizes and reason are read from column 0. Display texts and tooltips
// differ by column, so those callers name the column.
QVariant row_data(MainWindow& window, int row, int role, int column = 0) {
    return shown_rows(window)->index(row, column).data(role);
}

QString path_at(MainWindow& window, int row) {
    return row_data(window, row, FileListModel::PathRole).toString();
}

FileState state_at(MainWindow& window, int row) {
    return static_cast<FileState>(row_data(window, row, FileListModel::StateRole).toInt());
}

// Paths dropped onto the window as a file manager drops them; waits until
// the walk has listed them.
bool drop(MainWindow& window, const QStringList& paths, int timeout_ms = 20000) {
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    QMimeData mime;
    mime.setUrls(urls);
    // The spy is connected before the events go out. sendEvent runs the handlers before it
    // returns, but the paths are walked on another thread, and the listing is announced later
    // through the event loop that wait() runs.
    QSignalSpy listed(&window, &MainWindow::files_listed);
    // A drag enters first: it makes the window the drop's target.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    QDropEvent event(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
    // False means that no listing was announced in time. A locked window gives that answer on
    // purpose, so the case without an engine passes a short timeout and expects it.
    return listed.wait(timeout_ms);
}

// A click on 优化 (or another button that starts a run); waits for the
// run's end.
bool run(MainWindow& window, const char* start = "optimize_button") {
    // The spy has to exist before the click, because a run may end inside it. wait() sees only
    // signals that come after it is called, so the count is looked at first. A run that was paused
    // or cut short by closing the window ends with the same signal, so true does not mean that
    // each file was processed; callers check the status text for that.
    QSignalSpy finished(&window, &MainWindow::run_finished);
    QTest::mouseClick(button(&window, start), Qt::LeftButton);
    return finished.count() > 0 || finished.wait(120000);
}

// The stand-in engine as "core" in a folder of its own.
std::unique_ptr<QTemporaryDir> fake_engine_dir() {
    // The caller holds the folder through the returned pointer and must keep it for as long as a
    // window may start the engine, since the folder is deleted with the pointer. The owner's
    // execute right is set explicitly, so the copy can be started whatever rights the source file
    // has.
    auto dir = std::make_unique<QTemporaryDir>();
    const QString engine = dir->filePath(QStringLiteral("core"));
    QFile::copy(test_dir + QStringLiteral("/fake_engine.sh"), engine);
    QFile::setPermissions(engine, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir;
}

// One result name for each format and the shared view name. The cases use this to see that a
// closed preview has left nothing behind.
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
    // A lambda has no name it could call itself by, so it is handed to itself as the last
    // argument. That lets it go down through submenus of any depth.
    auto add_actions = [&](const QList<QAction*>& actions, auto& self) -> void {
        for (QAction* action : actions) {
            texts << action->text() << action->toolTip() << action->statusTip();
            if (action->menu() != nullptr) {
                texts << action->menu()->title();
                self(action->menu()->actions(), self);
            }
        }
    };
    // findChildren leaves out the root itself, whose window title and tooltip count as well.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        texts << widget->windowTitle() << widget->toolTip() << widget->statusTip() << widget->whatsThis()
              << widget->accessibleName();
        add_actions(widget->actions(), add_actions);
        if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
        if (auto* box = qobject_cast<QGroupBox*>(widget)) texts << box->title();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) texts << edit->text() << edit->placeholderText();
        if (auto* list = qobject_cast<QComboBox*>(widget))
            for (int i = 0; i < list->count(); ++i) texts << list->itemText(i);
        // A view without a model has no headers or cells to read.
        if (auto* view = qobject_cast<QAbstractItemView*>(widget);
            view != nullptr && view->model() != nullptr) {
            const QAbstractItemModel* model = view->model();
            for (int column = 0; column < model->columnCount(); ++column)
                texts << model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()
                      << model->headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString();
            // The cells' texts and tooltips past the path column (the
            // paths are the files' own names).
            for (int row = 0; row < std::min(model->rowCount(), 50); ++row)
                for (int column = 1; column < model->columnCount(); ++column)
                    texts << model->index(row, column).data(Qt::DisplayRole).toString()
                          << model->index(row, column).data(Qt::ToolTipRole).toString();
        }
        if (auto* bar = qobject_cast<QStatusBar*>(widget)) texts << bar->currentMessage();
    }
    // Unset properties come back as empty strings and would only fill the list.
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
    // The pattern matches characters of the Han script. Full-width punctuation, such as the colon
    // in a failure tooltip, is not part of that script, so a text left with nothing but such signs
    // would pass.
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    QStringList found;
    for (const QString& text : texts)
        if (text.contains(han)) found << text;
    return found;
}

// The English translation for as long as it lives; Chinese again after.
struct EnglishTexts {
    // The translation is applied by the initializer and undone by the destructor. A failed check
    // returns from the case early, and the destructor still runs, so later cases that compare
    // Chinese texts are not upset. The object must be made before a window whose texts are to be
    // English.
    bool loaded = marvik_language::apply(marvik_language::english);
    ~EnglishTexts() { marvik_language::apply(marvik_language::chinese); }
};

}  // namespace

// Each private slot below is one case, apart from initTestCase, which Qt Test runs once at the
// start, and init, which it runs before each case. Cases share no files: init replaces both
// folders, so settings, reports and previews of one case cannot reach the next, and one case can
// be run alone. Windows are made inside the cases and are gone before the next init.
class MarvikTest : public QObject {
    Q_OBJECT

private:
    // Holds the settings file, the report and the preview files of the running case. Assigning a
    // new folder deletes the old one with its contents.
    std::unique_ptr<QTemporaryDir> app_data_;
    // Holds the images of the running case, which the engine rewrites in place.
    std::unique_ptr<QTemporaryDir> files_;

    std::unique_ptr<MainWindow> open_window(const QString& program_dir = engine_dir) {
        auto window = std::make_unique<MainWindow>(program_dir);
        window->show();
        return window;
    }

    // Copies of real images in a fresh folder; returns their paths.
    QStringList copy_samples() {
        // A run rewrites its files, so the engine gets copies and the corpus stays as it was. The
        // order is fixed, four PNGs and then two JPEGs, and cases rely on it: paths[0] is a PNG
        // and paths[4] the first JPEG.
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
        // A copy takes over the rights of its source, and the corpus may be read-only, in which
        // case the engine could not write its result.
        for (const QString& path : paths) QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return paths;
    }

    // Files for the stand-in engine, `size` bytes each.
    QStringList fake_files(const QStringList& names, int size) {
        QStringList paths;
        for (const QString& name : names) {
            paths << files_->filePath(name);
            write_text(paths.last(), QByteArray(size, 'x'));
        }
        return paths;
    }

    // One file in the list, as a drop adds it.
    std::unique_ptr<MainWindow> window_with(const QString& path) {
        // The outcome of the drop is not checked here. If nothing was listed, the first use of row
        // 0 fails in the case itself.
        auto window = open_window();
        drop(*window, {path});
        return window;
    }

    // QFile::copy does not overwrite, so each name can be used once in a case; a second copy under
    // the same name would leave the first file in place.
    QString copy_of(const QString& source, const QString& name) {
        const QString copy = files_->filePath(name);
        QFile::copy(source, copy);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        return copy;
    }

    // A click on the row as a user makes it; waits until the preview
    // request it started (check, engine check, original view) has ended.
    static bool click_row(MainWindow& window, int row) {
        // The click goes to the middle of the path cell, so the row has to be within the visible
        // part of the list. True means that the request ended, not that it succeeded: a refused
        // file and a lossless setting end it too, and the callers then look for the dialog. The
        // lossy view that an opened dialog starts afterwards is waited for with settled().
        QTableView* view = file_list(window);
        const QModelIndex index = view->model()->index(row, 0);
        QSignalSpy ended(&window, &MainWindow::previewRequestEnded);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        return ended.count() > 0 || ended.wait(60000);
    }

    // The dialog is destroyed after it closes, so cases ask for it again after each opening
    // instead of keeping an old pointer. Null means that no preview is open.
    static PreviewDialog* dialog_of(MainWindow& window) {
        return window.findChild<PreviewDialog*>(QStringLiteral("preview_dialog"));
    }

    // Waits until the dialog renders nothing and no render is due.
    static bool settled(MainWindow& window) {
        // Two conditions are needed: the dialog must have no render going or due, and the window
        // no request running. A dialog that has gone counts as settled, so a case that needs it
        // open checks that separately.
        return QTest::qWaitFor(
            [&] {
                PreviewDialog* dialog = dialog_of(window);
                return dialog == nullptr || (!dialog->busy() && !window.preview_request_running());
            },
            60000);
    }

    // Closing and destroying are two steps, the second done by the event loop, so the lookup is
    // repeated for up to five seconds.
    static bool dialog_gone(MainWindow& window) {
        return QTest::qWaitFor([&] { return dialog_of(window) == nullptr; }, 5000);
    }

    static QString text_of(QObject* root, const char* label) { return find<QLabel>(root, label)->text(); }

private slots:
    // Every corpus file the cases copy is there; without them the cases
    // would run on nothing, so the run stops here and says what to bring.
    void initTestCase() {
        // The names are gathered from the same arrays that copy_samples reads, so a sample added
        // there is checked here without further work.
        QStringList needed;
        for (const char* name : sample_pngs)
            needed << QStringLiteral("pngsuite/") + QString::fromLatin1(name);
        for (const char* name : sample_jpegs)
            needed << QStringLiteral("orientation/") + QString::fromLatin1(name);
        // These are the files that single cases name themselves. A case that starts to use another
        // corpus file must add it here, or a missing file would show up as an odd failure in the
        // middle of that case.
        needed << QStringLiteral("pngsuite/basn6a08.png") << QStringLiteral("pngsuite/basn2c08.png")
               << QStringLiteral("orientation/Landscape_1.jpg")
               << QStringLiteral("real/png/sprite_shooter.png");
        for (const QString& name : needed) {
            const QString path = corpus + QLatin1Char('/') + name;
            // The first missing file ends the run. A failure in initTestCase makes Qt Test skip
            // all the cases, so the message is not buried under failures that follow from it.
            if (!QFileInfo(path).isFile())
                QFAIL(qPrintable(
                    QStringLiteral("missing test data: %1. The corpus is the repository's tests/data "
                                   "folder: restore it with `git checkout -- tests/data`, or "
                                   "configure with -DTOLVAR_CORPUS_DIR=<source>/tests/data "
                                   "(cmake -S . -B build -UTOLVAR_CORPUS_DIR resets it) and rebuild")
                        .arg(path)));
        }
    }

    // The variable points the front-end's data folder at the new directory, so a developer's own
    // settings are neither read nor changed. Child processes inherit it, which lets the engine and
    // the window find each other's preview files. The delay is cleared because a case that sets it
    // leaves it set.
    void init() {
        app_data_ = std::make_unique<QTemporaryDir>();
        files_ = std::make_unique<QTemporaryDir>();
        qputenv("LOCALAPPDATA", app_data_->path().toUtf8());
        qunsetenv("MARVIK_FAKE_DELAY");
    }

    void option_string_follows_the_panel() {
        // First start without a settings file and 重置 give the same
        // defaults, the engine's where it has its own: quality 90, the
        // colour profile kept.
        const QString defaults = QStringLiteral("-run -notime -png-s1 -jpg-s0 -rotate -q=90 ");
        // The trailing space is part of the string. The panel is used without a window here, so
        // nothing but its own defaults can shape the result.
        SettingsPanel panel;
        QCOMPARE(panel.option_string(), defaults);
        // Two controls are moved away from their defaults first; otherwise a reset() that did
        // nothing would pass.
        find<QSlider>(&panel, "quality")->setValue(0);
        find<QComboBox>(&panel, "colour_profile")->setCurrentIndex(0);
        panel.reset();
        QCOMPARE(panel.option_string(), defaults);
        // A settings file without the keys reads as the defaults too.
        write_text(MainWindow::ini_path(), "[Options]\nLanguage=auto\n");
        panel.load(MainWindow::ini_path());
        QCOMPARE(panel.option_string(), defaults);

        // Each change is made on a panel that has just been reset, and the whole string is
        // compared. The order of the flags is therefore fixed as well, and so is what a change
        // takes away: keeping the metadata adds "-nostrip" and drops "-rotate", and lossless drops
        // "-q".
        struct Case {
            const char* what;
            std::function<void(SettingsPanel&)> change;
            const char* flags;
        };
        auto list = [](SettingsPanel& p, const char* name) { return find<QComboBox>(&p, name); };
        auto box = [](SettingsPanel& p, const char* name) { return find<QCheckBox>(&p, name); };
        const Case cases[] = {
            {"lossless", [&](SettingsPanel& p) { list(p, "method")->setCurrentIndex(1); },
             "-run -notime -l -png-s1 -jpg-s0 -rotate "},
            {"metadata kept", [&](SettingsPanel& p) { box(p, "keep_metadata")->click(); },
             "-run -notime -png-s1 -jpg-s0 -q=90 -nostrip "},
            {"profile stripped", [&](SettingsPanel& p) { list(p, "colour_profile")->setCurrentIndex(2); },
             "-run -notime -png-s1 -jpg-s0 -rotate -q=90 -strip "},
            {"resources 3", [&](SettingsPanel& p) { list(p, "resources")->setCurrentIndex(3); },
             "-run -notime -process=3 -png-s1 -jpg-s0 -rotate -q=90 "},
            {"background", [&](SettingsPanel& p) { list(p, "resources")->setCurrentIndex(4); },
             "-run -notime -process=4 -png-s1 -jpg-s0 -rotate -q=90 "},
            {"top levels",
             [&](SettingsPanel& p) {
                 // List positions are not the levels themselves. Position 3 gives "-png-s4" but
                 // "-jpg-s3", since the PNG levels start at 1 and the JPEG levels at 0.
                 list(p, "png_level")->setCurrentIndex(3);
                 list(p, "jpeg_level")->setCurrentIndex(3);
             },
             "-run -notime -png-s4 -jpg-s3 -rotate -q=90 "},
            {"resize to 1920", [&](SettingsPanel& p) { box(p, "resize")->click(); },
             "-run -notime -png-s1 -jpg-s0 -rotate -resize=1920 -q=90 "},
            {"lowest quality, 64 pixels",
             [&](SettingsPanel& p) {
                 // The bar's positions are not qualities: position 0 sends "-q=1", not 0. Position
                 // 32 of the resolution list is 64 pixels, and it is the position that a far too
                 // large number in a settings file is brought back to.
                 find<QSlider>(&p, "quality")->setValue(0);
                 box(p, "resize")->click();
                 list(p, "resolution")->setCurrentIndex(32);
             },
             "-run -notime -png-s1 -jpg-s0 -rotate -resize=64 -q=1 "},
            {"lossless keeps hidden colours",
             [&](SettingsPanel& p) {
                 list(p, "method")->setCurrentIndex(1);
                 box(p, "keep_hidden_colours")->click();
             },
             "-run -notime -l -png-s1 -jpg-s0 -rotate -noalpha "},
        };
        for (const Case& c : cases) {
            // Without this reset the changes would pile up, and the second case would still be
            // lossless from the first.
            panel.reset();
            c.change(panel);
            QVERIFY2(panel.option_string() == QString::fromLatin1(c.flags), c.what);
        }
        // Going lossless unchecks the resize box and turns "-srgb" into
        // keeping the profile; going back to lossy clears "-noalpha".
        panel.reset();
        // Both settings are made while the panel is still lossy, because the switch to lossless is
        // what has to undo them.
        list(panel, "colour_profile")->setCurrentIndex(0);
        box(panel, "resize")->click();
        list(panel, "method")->setCurrentIndex(1);
        QVERIFY(!box(panel, "resize")->isChecked());
        QCOMPARE(list(panel, "colour_profile")->currentIndex(), 1);
        box(panel, "keep_hidden_colours")->click();
        list(panel, "method")->setCurrentIndex(0);
        QVERIFY(!box(panel, "keep_hidden_colours")->isChecked());

        // The window sends the panel's options, "-report" and the paths.
        QFile::remove(MainWindow::ini_path());
        // The settings file written above has been removed, so the window starts from the defaults
        // that the expected arguments are built from.
        const auto engine = fake_engine_dir();
        const QStringList paths = fake_files({QStringLiteral("a.png")}, 100);
        auto window = open_window(engine->path());
        QVERIFY(drop(*window, paths));
        QList<QStringList> starts;
        connect(window.get(), &MainWindow::engine_started, this,
                [&](const QStringList& arguments) { starts << arguments; });
        QVERIFY(run(*window));
        // One file makes one batch, so there are two starts: the engine's own check and then the
        // batch. The check comes once and first.
        QCOMPARE(starts.size(), 2);
        QCOMPARE(starts[0], QStringList({QStringLiteral("-check")}));
        // The split drops the empty piece after the trailing space, which would otherwise reach
        // the engine as an empty argument. "-report" stands between the options and the first
        // path.
        QCOMPARE(starts[1], defaults.split(QLatin1Char(' '), Qt::SkipEmptyParts)
                                << QStringLiteral("-report") << paths.first());
    }

    void settings_file_edge_cases() {
        // Each value here is wrong or unusual in its own way. Quality 12 is cut to the last
        // position 8, and -3 to 0. "TRUE" counts in any case, while "yes" is not a known word and
        // reads as off. " 2abc" gives its leading number 2, "abc" gives 0, and the number too long
        // for an integer ends at the last resolution, 32. EnableLossyCompression holds a list
        // position, so 1 selects lossless.
        write_text(
            MainWindow::ini_path(),
            "[Options]\nLossySetQuality=12\nMultithreading=-3\nKeepMeta=TRUE\nKeepColorsAlpha=yes\n"
            "PNGCompressionLevel= 2abc\nJPEGCompressionLevel=abc\nResizeDefinition=99999999999999999999\n"
            "EnableLossyCompression=1\nImageTosRGB=0\n");
        SettingsPanel panel;
        panel.load(MainWindow::ini_path());
        QCOMPARE(find<QSlider>(&panel, "quality")->value(), 8);
        QCOMPARE(find<QComboBox>(&panel, "resources")->currentIndex(), 0);
        QVERIFY(find<QCheckBox>(&panel, "keep_metadata")->isChecked());
        QVERIFY(!find<QCheckBox>(&panel, "keep_hidden_colours")->isChecked());
        QCOMPARE(find<QComboBox>(&panel, "png_level")->currentIndex(), 2);
        QCOMPARE(find<QComboBox>(&panel, "jpeg_level")->currentIndex(), 0);
        QCOMPARE(find<QComboBox>(&panel, "resolution")->currentIndex(), 32);
        // Lossless with a stored "convert to sRGB" never sends "-srgb".
        QVERIFY(!panel.option_string().contains(QStringLiteral("-srgb")));

        // Saving keeps other sections and writes every key.
        write_text(MainWindow::ini_path(), "[Other]\nkeep=me\n");
        panel.save(MainWindow::ini_path());
        // The file is read back from disk by a new object, so what is compared is what was saved
        // and not what the panel still remembers.
        const IniFile saved(MainWindow::ini_path());
        QCOMPARE(saved.value(QStringLiteral("Other"), QStringLiteral("keep"), {}), QStringLiteral("me"));
        QCOMPARE(saved.value(QStringLiteral("Options"), QStringLiteral("KeepMeta"), {}),
                 QStringLiteral("true"));
        // Autorun was not in the file that was loaded and has no control in the panel checks
        // above, yet it is written with its default.
        QCOMPARE(saved.value(QStringLiteral("Options"), QStringLiteral("Autorun"), {}), QStringLiteral("0"));
    }

    void batch_sizes() {
        // The columns are the average file size in bytes, the rows, the PNG and JPEG level
        // positions, and the expected files per batch. The row count is one more than the number
        // of files, so 3 stands for two files and 301 for 300.
        struct Case {
            uint64_t average;
            int rows, png, jpeg, files;
        };
        // Larger files and higher levels mean smaller batches, which lets the pause and the
        // progress react sooner. At 1024 bytes and 300 files, the lowest levels give 128 to a
        // batch, PNG position 1 gives 96 and position 3 gives 16. The exact sizes are fixed, so a
        // change in the formula has to be made here as well.
        const Case cases[] = {
            {1000, 3, 0, 0, 1},      // two files: each gets its own run
            {1024, 301, 0, 0, 128},  // 300 small files: 128, 128, 44
            {3000, 301, 0, 0, 112}, {5000, 301, 0, 0, 96},  {9000, 301, 0, 0, 80},  {20000, 301, 0, 0, 64},
            {24576, 301, 0, 0, 18}, {32768, 301, 0, 0, 24}, {50000, 301, 0, 0, 16}, {1024, 301, 1, 0, 96},
            {1024, 301, 0, 2, 64},  {1024, 301, 3, 0, 16},
        };
        for (const Case& c : cases)
            QCOMPARE(EngineRunner::batch_size(c.average, c.rows, c.png, c.jpeg), c.files);
    }

    void report_lines_are_read_as_the_engine_writes_them() {
        // When is_file is false, the remaining fields are placeholders and are not compared,
        // because the parser is not asked to fill the result for such a line.
        struct Case {
            const char* line;
            bool is_file;
            const char* path;
            EngineFileResult::Outcome outcome;
            const char* reason;
            uint64_t before, after;
        };
        using Outcome = EngineFileResult::Outcome;
        // The lines cover start and end events, a quoted path with escaped quotes, a reason given
        // and a null one, which reads as empty, sizes of 5,000,000,000 that do not fit in 32 bits,
        // a name that is not UTF-8, and a record cut off in the middle, which must be refused and
        // not half read.
        const Case cases[] = {
            {"{\"event\":\"start\",\"files\":3}", false, "", Outcome::unchanged, "", 0, 0},
            {"{\"event\":\"file\",\"path\":\"/p/"
             "a.png\",\"outcome\":\"shrunk\",\"reason\":null,\"before\":20110,\"after\":15007,\"ms\":41}",
             true, "/p/a.png", Outcome::shrunk, "", 20110, 15007},
            {"{\"event\":\"file\",\"path\":\"/p/c "
             "\\\"q\\\".jpg\",\"outcome\":\"failed\",\"reason\":\"damaged\",\"before\":5120,\"after\":5120,"
             "\"ms\":2}",
             true, "/p/c \"q\".jpg", Outcome::failed, "damaged", 5120, 5120},
            {"{\"event\":\"file\",\"path\":\"/p/b.png\",\"outcome\":\"skipped\",\"reason\":\"held by another "
             "engine\",\"before\":9,\"after\":9,\"ms\":0}",
             true, "/p/b.png", Outcome::skipped, "held by another engine", 9, 9},
            {"{\"event\":\"file\",\"path\":\"/p/"
             "\\u00e9.png\",\"path_bytes\":true,\"outcome\":\"unchanged\",\"reason\":null,\"before\":"
             "5000000000,\"after\":5000000000,\"ms\":3}",
             true, "/p/\xc3\xa9.png", Outcome::unchanged, "", 5000000000ull, 5000000000ull},
            {"{\"event\":\"end\",\"exit\":1}", false, "", Outcome::unchanged, "", 0, 0},
            {"{\"event\":\"file\",\"path\":\"/p/half", false, "", Outcome::unchanged, "", 0, 0},
        };
        for (const Case& c : cases) {
            // A new result for each line, so a field left over from the line before cannot make a
            // check pass.
            EngineFileResult result;
            QCOMPARE(EngineRunner::parse_report_line(QByteArray(c.line), &result), c.is_file);
            if (!c.is_file) continue;
            if (c.outcome == Outcome::unchanged && QByteArray(c.line).contains("path_bytes")) {
                // Byte 0xE9 of a name that is not UTF-8, read as the walk
                // of a folder reads the name.
                QCOMPARE(result.path, QFile::decodeName(QByteArray("/p/\xe9.png")));
            } else {
                QCOMPARE(result.path, QString::fromUtf8(c.path));
            }
            QCOMPARE(result.outcome, c.outcome);
            QCOMPARE(result.reason, QString::fromUtf8(c.reason));
            QCOMPARE(result.before, c.before);
            QCOMPARE(result.after, c.after);
        }
    }

    void report_lines_split_across_reads_are_joined() {
        // An engine that writes one record in two parts with a pause
        // between them, then a second record and the end in one piece:
        // each file is announced once, whole, when its line is complete.
        QTemporaryDir dir;
        const QString engine = dir.filePath(QStringLiteral("core"));
        // The first printf ends without a newline, so the runner receives half a record and has to
        // hold it until the rest arrives. The last one sends two complete records in one piece,
        // which have to be taken apart again.
        write_text(engine,
                   "#!/bin/sh\n"
                   "printf '{\"event\":\"file\",\"path\":\"/x/a.png\",'\n"
                   "sleep 0.3\n"
                   "printf '\"outcome\":\"shrunk\",\"reason\":null,\"before\":10,\"after\":5,\"ms\":1}\\n'\n"
                   "printf '{\"event\":\"file\",\"path\":\"/x/b.png\",\"outcome\":\"failed\",\"reason\":"
                   "\"damaged\",\"before\":7,\"after\":7,\"ms\":1}\\n{\"event\":\"end\",\"exit\":1}\\n'\n"
                   "exit 1\n");
        QFile::setPermissions(engine, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EngineRunner runner;
        runner.set_program(engine, dir.path());
        // All three spies are connected before start(), since signals may come from inside that
        // call.
        QSignalSpy files(&runner, &EngineRunner::fileFinished);
        QSignalSpy finished(&runner, &EngineRunner::finished);
        QSignalSpy started(&runner, &EngineRunner::started);
        // The true asks for reporting. The caller leaves "-report" out, and the runner puts it in
        // behind the options and ahead of the first path, as the next comparison shows.
        QVERIFY(runner.start({QStringLiteral("-run"), QStringLiteral("/x/a.png"), QStringLiteral("/x/b.png")},
                             true));
        // The signal is read without waiting, so it has to be sent before start() returns.
        QCOMPARE(started.first().first().toStringList(),
                 QStringList({QStringLiteral("-run"), QStringLiteral("-report"), QStringLiteral("/x/a.png"),
                              QStringLiteral("/x/b.png")}));
        QVERIFY(runner.running());
        // 150 ms lie inside the script's pause of 300 ms. The wait keeps the event loop going, so
        // the first half can be read in this time, and a runner that took any piece of output for
        // a line would show itself here.
        QTest::qWait(150);
        QCOMPARE(files.count(), 0);  // half a line is no file yet
        QVERIFY(finished.wait(10000));
        // The engine's exit code is handed on as it is. Code 1 goes with the failed file and is
        // not taken for a failed start.
        QCOMPARE(finished.first().first().toInt(), 1);
        QCOMPARE(files.count(), 2);
        // The first record came in two parts and the second together with the end event, and both
        // must be whole and in the order they were written.
        const auto first = files[0][0].value<EngineFileResult>();
        const auto second = files[1][0].value<EngineFileResult>();
        QCOMPARE(first.path, QStringLiteral("/x/a.png"));
        QCOMPARE(first.outcome, EngineFileResult::Outcome::shrunk);
        QCOMPARE(first.after, uint64_t{5});
        QCOMPARE(second.path, QStringLiteral("/x/b.png"));
        QCOMPARE(second.reason, QStringLiteral("damaged"));
        QVERIFY(!runner.running());
        // A missing engine: the start fails, and the end still comes.
        EngineRunner missing;
        // start() still returns true for a program that does not exist. The failure is told by
        // failedToStart, once, and finished follows with not_run in place of an exit code, so code
        // that waits for the end of a run does not wait for ever.
        missing.set_program(dir.filePath(QStringLiteral("none")), dir.path());
        QSignalSpy failed(&missing, &EngineRunner::failedToStart);
        QSignalSpy ended(&missing, &EngineRunner::finished);
        QVERIFY(missing.start({QStringLiteral("-check")}));
        // The end may already have been signalled inside start(), and wait() would then miss it.
        QVERIFY(ended.count() > 0 || ended.wait(5000));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(ended.first().first().toInt(), EngineRunner::not_run);
    }

    void drops_list_only_images() {
        auto window = open_window();
        // One byte of content will do, because the extension alone decides, in upper or lower
        // case. Of the four files, a.PNG and sub/c.jpeg count as images, and b.txt and d.webp do
        // not.
        QDir dir(files_->path());
        dir.mkpath(QStringLiteral("sub"));
        write_text(dir.filePath(QStringLiteral("a.PNG")), "x");
        write_text(dir.filePath(QStringLiteral("b.txt")), "x");
        write_text(dir.filePath(QStringLiteral("sub/c.jpeg")), "x");
        write_text(dir.filePath(QStringLiteral("d.webp")), "x");

        // A drop without an image still ends with a listing, so drop() returns true although no
        // row was added.
        QVERIFY(drop(*window, {dir.filePath(QStringLiteral("b.txt"))}));
        QCOMPARE(row_count(*window), 0);
        QVERIFY(find(window.get(), "drop_hint")->isVisible());
        QVERIFY(!button(window.get(), "optimize_button")->isEnabled());

        // The folder is walked with its subfolders, which is how sub/c.jpeg gets into the list.
        QVERIFY(drop(*window, {files_->path()}));
        QCOMPARE(row_count(*window), 2);
        QStringList listed = {path_at(*window, 0), path_at(*window, 1)};
        // The order in which a folder's entries are found is not part of the check.
        listed.sort();
        QCOMPARE(listed, QStringList({dir.filePath(QStringLiteral("a.PNG")),
                                      dir.filePath(QStringLiteral("sub/c.jpeg"))}));
        QVERIFY(!find(window.get(), "drop_hint")->isVisible());
        QVERIFY(button(window.get(), "optimize_button")->isEnabled());
        // Every row waits for the run, its state in a column of its own.
        QCOMPARE(state_at(*window, 0), FileState::waiting);
        QCOMPARE(row_data(*window, 0, Qt::DisplayRole, FileListModel::StateColumn).toString(),
                 QStringLiteral("等待"));
        // The size is taken when the file is listed, before a run: one byte for the "x".
        QCOMPARE(row_data(*window, 0, FileListModel::ListedSizeRole).value<quint64>(), quint64{1});

        // A file already listed is refused, dropped again or in the same
        // drop; relative paths become absolute.
        QDir::setCurrent(files_->path());
        // The drop names a.PNG twice, and a folder whose one image is listed already. All three
        // lead to known absolute paths, so the count stays at 2.
        QVERIFY(drop(*window, {QStringLiteral("a.PNG"), QStringLiteral("a.PNG"), QStringLiteral("sub")}));
        QCOMPARE(row_count(*window), 2);
        write_text(dir.filePath(QStringLiteral("e.jpg")), "x");
        // Here the file is new but named twice in one drop, so the second mention has to be
        // checked against the first and not only against the rows that were there before.
        QVERIFY(drop(*window, {QStringLiteral("e.jpg"), QStringLiteral("e.jpg")}));
        QCOMPARE(row_count(*window), 3);
        QCOMPARE(path_at(*window, 2), dir.filePath(QStringLiteral("e.jpg")));
        QCOMPARE(window->status_text(), QStringLiteral(" 单击文件预览或操作"));

        QTest::mouseClick(button(window.get(), "clear_button"), Qt::LeftButton);
        QCOMPARE(row_count(*window), 0);
        QVERIFY(find(window.get(), "drop_hint")->isVisible());
        // With no rows there is nothing to clear, so the button is disabled again.
        QVERIFY(!button(window.get(), "clear_button")->isEnabled());
    }

    void a_large_folder_is_walked_off_the_gui_thread() {
        // Two folders dropped one right after the other: the second waits
        // for the first, the list fills while the walk goes on, and the
        // event loop never stalls for long.
        constexpr int many = 3000;
        // The numbers are padded to five digits, 00000.png to 02999.png. With the one file in the
        // second folder the list must reach 3001 rows.
        QDir dir(files_->path());
        dir.mkpath(QStringLiteral("many"));
        dir.mkpath(QStringLiteral("few"));
        for (int i = 0; i < many; ++i)
            write_text(dir.filePath(QStringLiteral("many/%1.png").arg(i, 5, 10, QLatin1Char('0'))), "x");
        write_text(dir.filePath(QStringLiteral("few/last.jpg")), "x");
        auto window = open_window();
        // Each insertion records the row count at that moment. One large insertion at the end
        // would leave a single entry, so more than two entries prove that the list fills step by
        // step.
        QList<int> counts;
        connect(shown_rows(*window), &QAbstractItemModel::rowsInserted, this,
                [&] { counts << row_count(*window); });
        QSignalSpy listed(window.get(), &MainWindow::files_listed);
        // add_paths is called directly because drop() would wait for the listing. Both calls have
        // to be made before the event loop runs again, so that the second folder really meets a
        // walk in progress.
        window->add_paths({dir.filePath(QStringLiteral("many"))});
        window->add_paths({dir.filePath(QStringLiteral("few"))});
        // Nothing was listed on the GUI thread while the drops were taken.
        QCOMPARE(row_count(*window), 0);
        QVERIFY(listed.wait(20000));
        // The listing is announced once for both folders. The row count checked next shows that
        // the signal came after the second walk and not between the two.
        QCOMPARE(listed.count(), 1);
        QCOMPARE(row_count(*window), many + 1);
        QVERIFY2(counts.size() > 2, "the list fills in chunks");
        QCOMPARE(path_at(*window, many), dir.filePath(QStringLiteral("few/last.jpg")));
        // The same folder again adds nothing.
        QVERIFY(drop(*window, {dir.filePath(QStringLiteral("many"))}));
        QCOMPARE(row_count(*window), many + 1);
        // 清除 while a walk runs drops the walk.
        window->add_paths({dir.filePath(QStringLiteral("many"))});
        // The click comes before the event loop can deliver the first files of the new walk.
        QTest::mouseClick(button(window.get(), "clear_button"), Qt::LeftButton);
        // Leaves time for results of the dropped walk that were already on their way; if they were
        // still accepted, they would appear as rows now.
        QTest::qWait(300);
        QCOMPARE(row_count(*window), 0);
    }

    void real_run_shrinks_files_and_reports() {
        const QStringList paths = copy_samples();
        // The sizes are added up before the drop, since the run changes the files in place.
        qint64 before = 0;
        for (const QString& path : paths) before += size_of(path);
        auto window = open_window();
        QSignalSpy starts(window.get(), &MainWindow::engine_started);
        QVERIFY(drop(*window, {files_->path()}));
        QCOMPARE(row_count(*window), paths.size());
        // The window while the last batch runs: the rows done so far with
        // their results, the bar with the files done and the bytes saved.
        connect(find<QProgressBar>(window.get(), "progress"), &QProgressBar::valueChanged, this,
                [&](int value) {
                    // With six samples this is the value 4, when two files are still to come.
                    if (value == paths.size() - 2) screenshot(*window, "after-run-zh");
                });
        QVERIFY(run(*window));

        qint64 after = 0;
        for (const QString& path : paths) after += size_of(path);
        QVERIFY2(after < before, "the run must make real files smaller");
        QCOMPARE(starts.first().first().toStringList(), QStringList({QStringLiteral("-check")}));
        for (int row = 0; row < row_count(*window); ++row) {
            // The list was filled by walking the folder, so its order may differ from that of
            // paths. Sizes are looked up by each row's own path for that reason.
            const qint64 now = size_of(path_at(*window, row));
            QCOMPARE(row_data(*window, row, FileListModel::NewSizeRole).value<quint64>(), quint64(now));
            QCOMPARE(row_data(*window, row, Qt::DisplayRole, FileListModel::OptimizedColumn).toString(),
                     MainWindow::format_size(now));
            // The original size is kept in the row beside the new one, and it is the only record
            // of it after the file has been rewritten.
            const quint64 original = row_data(*window, row, FileListModel::OriginalSizeRole).value<quint64>();
            // The state is the engine's word for the file: a smaller file is
            // shrunk, a failed one kept its size and says why.
            const FileState state = state_at(*window, row);
            const QString reason = row_data(*window, row, FileListModel::ReasonRole).toString();
            // The comparison works in both directions: a shrunk file is smaller, and a smaller
            // file is marked as shrunk. The next line ties the reason to failure in the same way.
            QCOMPARE(state == FileState::shrunk, quint64(now) < original);
            QCOMPARE(state == FileState::failed, !reason.isEmpty());
            // After a finished run, no row may be left in one of the two states that belong to a
            // run in progress.
            QVERIFY(state != FileState::waiting && state != FileState::working);
        }
        QVERIFY(window->status_text().startsWith(QStringLiteral("  已完成 -")));
        QVERIFY(window->status_text().contains(QStringLiteral(" 已保存 在 ")));
        QVERIFY(window->status_text().endsWith(QStringLiteral(" 秒")));
        // The time in seconds with one decimal, in the locale's form.
        const QString seconds = window->status_text().section(QStringLiteral(" 在 "), 1).chopped(2);
        bool is_number = false;
        QLocale().toDouble(seconds, &is_number);
        QVERIFY2(is_number, qPrintable(seconds));
        // From the decimal point to the end there must be two characters, the point and one digit.
        // In "1.4" that is 3 - 1 = 2.
        QCOMPARE(seconds.size() - seconds.indexOf(QLocale().decimalPoint()), 2);
        QCOMPARE(window->windowTitle(), QStringLiteral("marvik"));
        QVERIFY(button(window.get(), "report_button")->isVisible());
        QVERIFY(QFile::exists(MainWindow::ini_path()));

        // The window opens files through this replaceable function. The case records the address
        // and answers true, so no other program starts on the machine that runs the tests.
        QList<QUrl> opened;
        window->open_url = [&](const QUrl& url) {
            opened << url;
            return true;
        };
        QTest::mouseClick(button(window.get(), "report_button"), Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>({QUrl::fromLocalFile(MainWindow::report_path())}));
        // The window stays as it was, and the report can be opened again.
        QVERIFY(!window->isMinimized());
        QVERIFY(button(window.get(), "report_button")->isVisible());
        QVERIFY(button(window.get(), "report_button")->isEnabled());
        // The function answered true, so the window takes the report as shown and does not build
        // its own table.
        QVERIFY(find<QDialog>(window.get(), "report_dialog") == nullptr);
        const QByteArray bytes = read_all(MainWindow::report_path());
        // UTF-16LE with its byte-order mark.
        QVERIFY(bytes.startsWith("\xFF\xFE"));
        // The two bytes of the mark are skipped, and the rest is counted in units of two bytes.
        // The units are taken in the machine's own byte order, so this reading expects a
        // little-endian machine.
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                                (bytes.size() - 2) / 2);
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // A header line and a total line around one line per file: eight lines for the six
        // samples.
        QCOMPARE(lines.size(), paths.size() + 2);
        QCOMPARE(lines.first(), QStringLiteral("file,insize,outsize,savings,purcent"));
        QVERIFY(lines.last().startsWith(QStringLiteral("total,")));
        // Percentages are rounded to the nearest whole percent.
        for (int row = 0; row < row_count(*window); ++row) {
            const double in = row_data(*window, row, FileListModel::OriginalSizeRole).toDouble();
            const double out = row_data(*window, row, FileListModel::NewSizeRole).toDouble();
            const QStringList fields = lines[row + 1].split(QLatin1Char(','));
            QCOMPARE(fields.first(), path_at(*window, row));
            // The saving relative to the original size. A file going from 20110 to 15007 bytes
            // saves 5103, which is 25.4 percent and is written as "25%".
            QCOMPARE(fields.last(), QString::number(std::llround((in - out) * 100 / in)) + QLatin1Char('%'));
        }
        const double in = static_cast<double>(before);
        // The total's percentage comes from the summed sizes and is not the average of the rows,
        // so a large file weighs more than a small one.
        QCOMPARE(
            lines.last().section(QLatin1Char(','), -1),
            QString::number(std::llround((in - static_cast<double>(after)) * 100 / in)) + QLatin1Char('%'));

        // Without a program for CSV files the report shows in the window.
        window->open_url = [](const QUrl&) { return false; };
        // A shortcut acts only in the active window, so the key press below would go nowhere
        // without this.
        QVERIFY(activate(*window));
        QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
        auto* report = find<QDialog>(window.get(), "report_dialog");
        QVERIFY(report != nullptr);
        QVERIFY(report->isVisible());
        auto* table = report->findChild<QTableWidget*>();
        QVERIFY(table != nullptr);
        // One row per file and one for the total. The header line of the file is not a table row,
        // which is why the count is one below the number of lines.
        QCOMPARE(table->rowCount(), paths.size() + 1);
        QCOMPARE(table->item(0, 0)->text(), lines[1].section(QLatin1Char(','), 0, 0));
        // Column 4 holds the percentage, the last of the five fields, and the row after the last
        // file is the total.
        QCOMPARE(table->item(paths.size(), 4)->text(), lines.last().section(QLatin1Char(','), -1));
        QVERIFY(!window->isMinimized());
        report->close();
        // The dialog is deleted by the event loop after closing, so the lookup has to be repeated.
        QTRY_VERIFY(find<QDialog>(window.get(), "report_dialog") == nullptr);
    }

    void rows_update_as_the_engine_reports_each_file() {
        // Four files go two to a batch; the stand-in engine takes a while
        // over each, so that the rows, the bar and the status can be
        // watched while a batch runs.
        qputenv("MARVIK_FAKE_DELAY", "0.4");
        // The delay is in the environment before the engine starts, and the script inherits it.
        // With 4000 bytes per file, a "-shrink" file goes to 2000.
        const auto engine = fake_engine_dir();
        const QStringList paths = fake_files({QStringLiteral("1-shrink.png"), QStringLiteral("2-bad.png"),
                                              QStringLiteral("3.jpg"), QStringLiteral("4-shrink.jpg")},
                                             4000);
        auto window = open_window(engine->path());
        QVERIFY(drop(*window, paths));
        auto* bar = find<QProgressBar>(window.get(), "progress");
        // The state is captured inside the signal. Looking at the window after the run would show
        // only how it ended.
        struct Moment {
            int value;
            bool engine_running;
            FileState second_row;
        };
        QList<Moment> moments;
        connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
            moments << Moment{value, window->run_active(), state_at(*window, 1)};
        });
        QList<QStringList> batches;
        connect(window.get(), &MainWindow::engine_started, this, [&](const QStringList& arguments) {
            // The engine's own check also announces a start, but without "-report", so this keeps
            // the two batches alone.
            if (arguments.contains(QStringLiteral("-report"))) batches << arguments;
        });
        QSignalSpy finished(window.get(), &MainWindow::run_finished);
        QTest::mouseClick(button(window.get(), "optimize_button"), Qt::LeftButton);
        // The first file's row shows its result while the second still works.
        QTRY_COMPARE_WITH_TIMEOUT(state_at(*window, 0), FileState::shrunk, 10000);
        QVERIFY(bar->isVisible());
        QCOMPARE(state_at(*window, 1), FileState::working);
        QCOMPARE(state_at(*window, 2), FileState::waiting);
        QCOMPARE(row_data(*window, 0, Qt::DisplayRole, FileListModel::SavedColumn).toString(),
                 QStringLiteral("50%"));
        QCOMPARE(row_data(*window, 0, Qt::DisplayRole, FileListModel::StateColumn).toString(),
                 QStringLiteral("已缩小"));
        // One of four files is done, and the bytes saved so far are 2000, which is 1.95 KB.
        QVERIFY(bar->text().contains(QStringLiteral("1 / 4")));
        QVERIFY(bar->text().contains(QStringLiteral("1.95 KB")));
        QVERIFY(window->status_text().startsWith(QStringLiteral("  处理中 -  1.95 KB 已保存")));
        QVERIFY(finished.wait(20000));
        QCOMPARE(batches.size(), 2);
        // The bar moved file by file, during the batches, not at their ends.
        QList<int> values;
        for (const Moment& moment : moments) values << moment.value;
        // The values 1 and 3 fall in the middle of a batch of two. A bar that moved only when a
        // batch ended would show 2 and 4.
        QVERIFY(values.contains(1) && values.contains(2) && values.contains(3) && values.contains(4));
        for (const Moment& moment : moments)
            if (moment.value == 1) {
                // When the bar reaches 1, the engine must still be at work and the second row must
                // say so. Without this, a run that reported everything at its end would pass the
                // check on the values.
                QVERIFY(moment.engine_running);
                QCOMPARE(moment.second_row, FileState::working);
            }
        // A failed file says why in its tooltip; the others have none.
        QCOMPARE(state_at(*window, 1), FileState::failed);
        QCOMPARE(row_data(*window, 1, Qt::ToolTipRole, FileListModel::StateColumn).toString(),
                 QStringLiteral("失败：damaged"));
        // The role holds the engine's word as it came, and the tooltip puts the translated prefix
        // in front of it.
        QCOMPARE(row_data(*window, 1, FileListModel::ReasonRole).toString(), QStringLiteral("damaged"));
        QCOMPARE(state_at(*window, 2), FileState::unchanged);
        QVERIFY(row_data(*window, 2, Qt::ToolTipRole, FileListModel::StateColumn).isNull());
        QCOMPARE(state_at(*window, 3), FileState::shrunk);
        // The totals by outcome at the end.
        QVERIFY2(window->status_text().startsWith(
                     QStringLiteral("  已完成 - 2 个已缩小，1 个未改变，1 个失败 -  3.91 KB 已保存 在 ")),
                 qPrintable(window->status_text()));
        QVERIFY(!bar->isVisible());
        // Sorting by the share saved uses the numbers.
        file_list(*window)->sortByColumn(FileListModel::SavedColumn, Qt::DescendingOrder);
        // Both shrunk files saved 50 percent and the other two nothing, so descending order brings
        // them to rows 0 and 1, although they were dropped as the first and the last.
        QCOMPARE(state_at(*window, 0), FileState::shrunk);
        QCOMPARE(state_at(*window, 1), FileState::shrunk);
        file_list(*window)->sortByColumn(FileListModel::StateColumn, Qt::AscendingOrder);
        // In ascending order of state the failed file comes last. The four rows hold two shrunk
        // files, one unchanged and one failed.
        QCOMPARE(state_at(*window, 3), FileState::failed);
    }

    void pause_says_it_is_pausing_and_offers_one_way_on() {
        qputenv("MARVIK_FAKE_DELAY", "0.3");
        // The delay of 0.3 seconds per file keeps the first batch of two running while the pause
        // is clicked and the window is looked at.
        const auto engine = fake_engine_dir();
        const QStringList paths = fake_files({QStringLiteral("a-shrink.png"), QStringLiteral("b-shrink.png"),
                                              QStringLiteral("c-shrink.png"), QStringLiteral("d-shrink.png")},
                                             3000);
        auto window = open_window(engine->path());
        QVERIFY(drop(*window, paths));
        // Collects the paths among the arguments of each start. Options begin with a minus sign
        // and absolute paths with a slash, so the engine's own check adds nothing.
        QStringList sent;
        connect(window.get(), &MainWindow::engine_started, this, [&](const QStringList& arguments) {
            for (const QString& argument : arguments)
                if (argument.startsWith(QLatin1Char('/'))) sent << argument;
        });
        QSignalSpy finished(window.get(), &MainWindow::run_finished);
        QTest::mouseClick(button(window.get(), "optimize_button"), Qt::LeftButton);
        // The first path is sent with the first batch, so the click that follows lands while that
        // batch runs and not during the engine's check.
        QTRY_VERIFY(!sent.isEmpty());
        QTest::mouseClick(button(window.get(), "pause_button"), Qt::LeftButton);
        // While the batch ends: the window says so, and nothing offers to
        // go on yet.
        QCOMPARE(window->status_text(), QStringLiteral("  正在暂停 - 当前批次完成后停止 "));
        // A pause lets the running batch end and sends no further one. Until then the button is
        // disabled, so a second click cannot ask again.
        QVERIFY(!button(window.get(), "pause_button")->isEnabled());
        QVERIFY(button(window.get(), "resume_button")->isHidden());
        QVERIFY(button(window.get(), "optimize_button")->isHidden());
        // The run counts as active for as long as the engine works on the batch.
        QVERIFY(window->run_active());
        QVERIFY(finished.wait(20000));
        QCOMPARE(window->status_text(), QStringLiteral("  已暂停 - 单击“继续”处理其余文件 "));
        // One way on: 继续, enabled; 优化 is not there to be clicked.
        QVERIFY(button(window.get(), "resume_button")->isVisible());
        QVERIFY(button(window.get(), "resume_button")->isEnabled());
        // isHidden asks whether the button itself was hidden, whatever its parents do. It is the
        // stricter check for a button that must not be offered.
        QVERIFY(button(window.get(), "optimize_button")->isHidden());
        QVERIFY(button(window.get(), "pause_button")->isHidden());
        const int sent_before_resume = sent.size();
        // Four files make two batches of two, so half of them were sent before the pause.
        QCOMPARE(sent_before_resume, 2);
        QCOMPARE(state_at(*window, 2), FileState::waiting);
        // Resuming goes on with the waiting rows. The final text counts all four files, so the
        // totals from before the pause are kept.
        QVERIFY(run(*window, "resume_button"));
        QVERIFY(window->status_text().startsWith(QStringLiteral("  已完成 - 4 个已缩小")));
        QStringList expected = paths;
        expected.sort();
        sent.sort();
        // Both lists are sorted because only the content matters. A file sent twice would make the
        // list longer, and a forgotten one shorter, so equality shows that each file was sent
        // once.
        QCOMPARE(sent, expected);
    }

    void stop_then_resume_sends_every_file_once() {
        const QStringList paths = copy_samples();
        auto window = open_window();
        QVERIFY(drop(*window, {files_->path()}));
        QStringList sent;
        bool stopped_once = false;
        connect(window.get(), &MainWindow::engine_started, this, [&](const QStringList& arguments) {
            for (const QString& argument : arguments)
                if (argument.startsWith(QLatin1Char('/'))) sent << argument;
            // Pause while the first batch runs.
            if (!stopped_once && !sent.isEmpty()) {
                stopped_once = true;
                // The click is put off until control is back in the event loop. Made at once, it
                // would reach the window while it is still in the middle of starting the engine.
                QTimer::singleShot(0, window.get(), [&] { button(window.get(), "pause_button")->click(); });
            }
        });
        // A pause ends with run_finished too, so this returns with the run halted half way.
        QVERIFY(run(*window));
        QVERIFY(window->status_text().startsWith(QStringLiteral("  已暂停 ")));
        QVERIFY(button(window.get(), "resume_button")->isVisible());
        const int sent_before_resume = sent.size();
        // Both ends matter: something was sent, so the pause came during a batch, and something is
        // left for the resumed run to do.
        QVERIFY(sent_before_resume > 0 && sent_before_resume < paths.size());

        QVERIFY(run(*window, "resume_button"));
        QVERIFY(window->status_text().startsWith(QStringLiteral("  已完成 -")));
        QStringList expected = paths;
        expected.sort();
        sent.sort();
        QCOMPARE(sent, expected);
    }

    void auto_run_optimizes_and_closes() {
        // The value 2 stands for running at once and closing at the end. It is written before the
        // window is made, because the window reads it at the start.
        write_text(MainWindow::ini_path(), "[Options]\nAutorun=2\n");
        const QStringList paths = copy_samples();
        const qint64 before = size_of(paths.first());
        auto window = open_window();
        // Nothing is clicked in this case. The run begins by itself once the drop is listed,
        // possibly before drop() returns, so the spy has to exist by then.
        QSignalSpy finished(window.get(), &MainWindow::run_finished);
        QVERIFY(drop(*window, {paths.first()}));
        QVERIFY(finished.count() > 0 || finished.wait(60000));
        QVERIFY(size_of(paths.first()) < before);
        // The window has closed itself, and the smaller file checked above shows that it did so
        // after the work.
        QVERIFY(!window->isVisible());
    }

    void closing_during_a_run_ends_the_engine() {
        const QStringList paths = copy_samples();
        QList<qint64> sizes;
        // The sizes from before, to show at the end that an engine stopped in the middle of its
        // work has left the files as they were.
        for (const QString& path : paths) sizes << size_of(path);
        auto window = open_window();
        QVERIFY(drop(*window, {files_->path()}));
        int batches = 0;
        connect(window.get(), &MainWindow::engine_started, this, [&](const QStringList& arguments) {
            // The engine's check has a single argument, so more than one means a batch. The window
            // is closed from inside the start signal of the first batch, which is the earliest
            // moment an engine is at work on the files.
            if (arguments.size() > 1 && ++batches == 1) window->close();
        });
        QElapsedTimer timer;
        timer.start();
        // Closing has to end the run with its signal as well. If it did not, this would wait for
        // two minutes and fail.
        QVERIFY(run(*window));
        // One batch started and was ended; nothing more was sent.
        QCOMPARE(batches, 1);
        QVERIFY(!window->isVisible());
        // The engine is ended and not waited for, so the whole takes far less than ten seconds.
        QVERIFY(timer.elapsed() < 10000);
        for (int i = 0; i < paths.size(); ++i) QCOMPARE(size_of(paths[i]), sizes[i]);
    }

    void start_paths_are_added_after_a_second() {
        const QStringList paths = copy_samples();
        // Paths given at the start go through the same walk as a drop. The second one does not
        // exist and must be left out without upsetting the first.
        MainWindow window(engine_dir, {paths.first(), files_->filePath(QStringLiteral("missing.png"))});
        window.show();
        // Right after the window is shown the list is still empty, since the paths are added later
        // by the event loop.
        QCOMPARE(row_count(window), 0);
        QTRY_COMPARE_WITH_TIMEOUT(row_count(window), 1, 5000);
        QCOMPARE(path_at(window, 0), paths.first());
        // The row can appear a moment before the button is enabled, so this is tried repeatedly as
        // well.
        QTRY_VERIFY(button(&window, "optimize_button")->isEnabled());
    }

    void missing_engine_locks_the_window() {
        // An existing but empty folder, so what is missing is the program and not the place.
        QTemporaryDir empty;
        auto window = open_window(empty.path());
        // The message names what is missing and where it was looked for.
        QVERIFY(window->status_text().startsWith(QStringLiteral("  错误")));
        QVERIFY(window->status_text().contains(QStringLiteral("“core”")));
        QVERIFY(window->status_text().contains(QDir::toNativeSeparators(empty.path())));
        QVERIFY(!button(window.get(), "settings_button")->isEnabled());
        // Refusing drops at the window lets a file manager show at once that nothing can be
        // dropped.
        QVERIFY(!window->acceptDrops());
        // The list no longer invites drops: its hint says what is wrong.
        auto* hint = find<QLabel>(window.get(), "drop_hint");
        QVERIFY(hint->isVisible());
        QVERIFY(hint->text().contains(QStringLiteral("“core”")));
        QVERIFY(!button(window.get(), "add_button")->isEnabled());
        // Files given anyway (a drop, the start arguments, Ctrl+O) are refused.
        const QStringList paths = copy_samples();
        // The expected answer is false: no listing is announced within 300 ms, because the locked
        // window starts no walk.
        QVERIFY(!drop(*window, paths, 300));
        QCOMPARE(row_count(*window), 0);
        // With the window active the shortcut would get through, so the missing file dialog shows
        // that the window refused it and not that the key went astray.
        QVERIFY(activate(*window));
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(window->findChild<QFileDialog*>() == nullptr);
    }

    void preview_of_a_still_png() {
        const QString path =
            copy_of(corpus + QStringLiteral("/pngsuite/basn6a08.png"), QStringLiteral("a.png"));
        // Kept for the end of the preview, where the file must still have the same bytes.
        const QByteArray input = read_all(path);
        auto window = window_with(path);
        QList<QStringList> starts;
        connect(window.get(), &MainWindow::engine_started, this,
                [&](const QStringList& arguments) { starts << arguments; });

        QVERIFY(click_row(*window, 0));
        PreviewDialog* dialog = dialog_of(*window);
        QVERIFY(dialog != nullptr);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("预览"));
        // It opens on the original view and renders the lossy one at once.
        QVERIFY(dialog->busy());
        // The request made by the click has ended, but the dialog has already begun another for
        // the lossy view, so the indicator is showing.
        QVERIFY(find(dialog, "busy_indicator")->isVisible());
        QVERIFY(settled(*window));
        QVERIFY(!find(dialog, "busy_indicator")->isVisible());
        // Five engine starts in all: the file's check, the engine's own check, the original view,
        // the engine's check once more, and the lossy view. The number is fixed so that an extra
        // or repeated render is noticed.
        QCOMPARE(starts.size(), 5);
        QCOMPARE(starts.mid(0, 4),
                 QList<QStringList>({{QStringLiteral("-run"), QStringLiteral("-preview-check"), path},
                                     {QStringLiteral("-check")},
                                     {QStringLiteral("-run"), QStringLiteral("-preview-original"), path},
                                     {QStringLiteral("-check")}}));
        // The arguments of the fifth start are searched, not compared whole, because they also
        // carry the panel's options. Quality position 5 gives "-q=90", and the path comes last.
        QVERIFY(starts[4].contains(QStringLiteral("-preview")));
        QVERIFY(starts[4].contains(QStringLiteral("-q=90")));
        QCOMPARE(starts[4].last(), path);
        // Side by side: the original with the file's size, the lossy view
        // with the size of the result file, and the saving in percent.
        auto* original = find<PicturePane>(dialog, "original_view");
        auto* lossy = find<PicturePane>(dialog, "lossy_view");
        QCOMPARE(original->picture().size(), QSize(32, 32));
        QCOMPARE(lossy->picture().size(), QSize(32, 32));
        // A small picture is never blown up beyond its own size.
        QCOMPARE(original->drawn_size(), QSize(32, 32));
        QCOMPARE(text_of(dialog, "original_caption"),
                 QStringLiteral("原始 - ") + MainWindow::format_size(input.size()));
        // The lossy size must be that of the encoded result, not of the view file that the pane
        // draws, so it is read from the result on disk. The window's own number and the caption
        // are then held against it.
        const qint64 result = size_of(app_data_file(tolvar::preview_result_png_name));
        QVERIFY(result > 0);
        QCOMPARE(window->preview_views().lossy_size, static_cast<uint64_t>(result));
        QCOMPARE(text_of(dialog, "lossy_caption"),
                 QStringLiteral("有损 (质量 90) - ") + MainWindow::format_size(result));
        // The same rounding as in the report: bytes saved, times 100, divided by the original
        // size, to the nearest whole number. The locale then sets the form of the number.
        const long long percent = std::llround((input.size() - result) * 100.0 / input.size());
        QCOMPARE(text_of(dialog, "status_text"),
                 QStringLiteral("  节省 %1% ").arg(QLocale().toString(percent)));
        // While a preview is open the list is locked, so a click on another row cannot start a
        // second one.
        QVERIFY(!file_list(*window)->isEnabled());
        auto* quality = find<QSlider>(dialog, "preview_quality");
        QCOMPARE(quality->value(), 5);
        QVERIFY(!dialog->isMaximized());

        // F1 without a move: no engine at all.
        const int engine_starts = window->engine_starts();
        QTest::keyClick(dialog, Qt::Key_F1);
        QVERIFY(settled(*window));
        // The quality shown is already rendered. The counter covers each engine start, so an
        // unchanged number means that the view was reused.
        QCOMPARE(window->engine_starts(), engine_starts);

        // A move of the bar renders the new quality by itself once the bar
        // rests: the size follows without F1.
        starts.clear();
        // Position 2 is quality 70. No key is pressed, so the render has to come from the dialog's
        // own timer once the bar stops moving.
        quality->setValue(2);
        // Two starts, the engine's check and the lossy view. The original does not depend on the
        // quality and is not rendered again.
        QTRY_VERIFY_WITH_TIMEOUT(starts.size() == 2, 5000);
        QVERIFY(settled(*window));
        QCOMPARE(window->engine_starts(), engine_starts + 2);
        QVERIFY(starts[1].contains(QStringLiteral("-q=70")));
        QVERIFY(text_of(dialog, "lossy_caption").startsWith(QStringLiteral("有损 (质量 70) - ")));
        // 1:1 shows both at their own size.
        QTest::mouseClick(button(dialog, "zoom_button"), Qt::LeftButton);
        // The picture is smaller than its pane and was drawn at its own size before, so the button
        // must change nothing here.
        QCOMPARE(lossy->drawn_size(), QSize(32, 32));

        // Escape cancels: the settings keep their quality.
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Closing removes the view and the result files, which the next check relies on, so the
        // dialog has to be gone first.
        QVERIFY(dialog_gone(*window));
        QVERIFY(!any_preview_file());
        // The bar in the dialog stood at 2 when it was cancelled, and the settings still have 5.
        QCOMPARE(window->quality_position(), 5);
        QCOMPARE(window->status_text(), QStringLiteral(" 单击文件预览或操作"));
        QVERIFY(file_list(*window)->isEnabled());
        QCOMPARE(read_all(path), input);  // a preview never touches its input

        // 确定 hands the quality back; the next run sends it.
        QVERIFY(click_row(*window, 0));
        // A new dialog has been made for this click, and the pointer from above belongs to the one
        // that is gone.
        dialog = dialog_of(*window);
        QVERIFY(dialog != nullptr);
        find<QSlider>(dialog, "preview_quality")->setValue(2);
        // The button is pressed right after the bar was moved, before a render at the new quality
        // can have finished. The quality is handed back without waiting for the picture.
        QTest::mouseClick(button(dialog, "ok_button"), Qt::LeftButton);
        QVERIFY(dialog_gone(*window));
        QCOMPARE(window->quality_position(), 2);
        starts.clear();
        QVERIFY(run(*window));
        // A run starts with the engine's check, so the batch with the new quality is the second
        // entry.
        QVERIFY(starts.size() >= 2);
        QVERIFY(starts[1].contains(QStringLiteral("-q=70")));
    }

    void preview_size_is_what_a_run_writes() {
        // The PNG result the preview measures is the file a run writes.
        const QString source = corpus + QStringLiteral("/real/png/sprite_shooter.png");
        // Two copies of one source are needed: the run rewrites its file, and a preview made
        // afterwards would measure an image that is optimized already.
        const QString previewed = copy_of(source, QStringLiteral("preview.png"));
        auto window = window_with(previewed);
        QVERIFY(click_row(*window, 0));
        QVERIFY(dialog_of(*window) != nullptr);
        QVERIFY(settled(*window));
        // Read while the dialog is still open and its render has settled.
        const uint64_t shown = window->preview_views().lossy_size;
        QTest::keyClick(dialog_of(*window), Qt::Key_Escape);
        QVERIFY(dialog_gone(*window));

        const QString run_copy = copy_of(source, QStringLiteral("run.png"));
        // The second window reads the same settings, so preview and run work with the same
        // options.
        auto runner = window_with(run_copy);
        QVERIFY(run(*runner));
        // Proves that the run did something. Were the file left alone, two equal sizes could
        // simply both be the untouched original.
        QVERIFY(size_of(run_copy) < size_of(source));
        QCOMPARE(shown, static_cast<uint64_t>(size_of(run_copy)));
    }

    void preview_of_a_jpeg() {
        const QString path =
            copy_of(corpus + QStringLiteral("/orientation/Landscape_1.jpg"), QStringLiteral("photo.JPG"));
        // Compared at the end of the case, after two renders.
        const QByteArray input = read_all(path);
        // At "-q=90" this photo, saved at a lower quality, takes only the
        // lossless road: no lossy result, and no size to show.
        auto window = window_with(path);
        QVERIFY(click_row(*window, 0));
        PreviewDialog* dialog = dialog_of(*window);
        QVERIFY(dialog != nullptr);
        QVERIFY(settled(*window));
        auto* original = find<PicturePane>(dialog, "original_view");
        // 1800 x 1200 fits the preview box at 850 x 567: maximized.
        QCOMPARE(original->picture().size(), QSize(850, 567));
        // The width was brought down to 850, and 1200 x 850 / 1800 gives 567. A width of 850 is
        // just what opens the dialog maximized.
        QVERIFY(dialog->isMaximized());
        QCOMPARE(text_of(dialog, "original_caption"),
                 QStringLiteral("原始 - ") + MainWindow::format_size(input.size()));
        // A render without a lossy result is told by this flag, and the caption then says so in
        // place of a size. The pane still holds a picture of the right size, as the check after
        // the caption shows.
        QVERIFY(window->preview_views().lossy_failed);
        QCOMPARE(text_of(dialog, "lossy_caption"), QStringLiteral("有损 (质量 90) - 没有结果"));
        QCOMPARE(find<PicturePane>(dialog, "lossy_view")->picture().size(), QSize(850, 567));
        screenshot(*dialog, "dialog-original");

        // At "-q=70" the lossy result is rendered.
        const int before = window->engine_starts();
        // F1 asks for the render at once and does not wait for the bar to rest.
        find<QSlider>(dialog, "preview_quality")->setValue(2);
        QTest::keyClick(dialog, Qt::Key_F1);
        QVERIFY(settled(*window));
        // Two starts for one render. If the bar's timer fired as well after F1, the number would
        // be higher.
        QCOMPARE(window->engine_starts(), before + 2);
        QVERIFY(!window->preview_views().lossy_failed);
        // JPEG results have a file name of their own, apart from the PNG's.
        const qint64 result = size_of(app_data_file(tolvar::preview_result_jpg_name));
        QVERIFY(result > 0);
        QCOMPARE(text_of(dialog, "lossy_caption"),
                 QStringLiteral("有损 (质量 70) - ") + MainWindow::format_size(result));
        QCOMPARE(find<PicturePane>(dialog, "lossy_view")->picture().size(), QSize(850, 567));
        screenshot(*dialog, "dialog-lossy");
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog_gone(*window));
        // Neither of the two renders may write to the photo itself.
        QCOMPARE(read_all(path), input);
    }

    void preview_refusals() {
        // An animated PNG: the engine's check refuses it.
        const QByteArray still = read_all(corpus + QStringLiteral("/pngsuite/basn2c08.png"));
        // A still image made animated by one inserted chunk. Its pixels stay readable, so the
        // refusal can only come from the animation.
        const QString animated = files_->filePath(QStringLiteral("anim.png"));
        write_text(animated, animated_png(still));
        auto window = window_with(animated);
        QVERIFY(click_row(*window, 0));
        // The file's check is the first engine start and here also the last: after a refusal no
        // view is rendered.
        QCOMPARE(window->engine_starts(), 1);
        QVERIFY(dialog_of(*window) == nullptr);
        QCOMPARE(window->status_text(), QStringLiteral("  不能预览这个文件 "));
        QVERIFY(file_list(*window)->isEnabled());

        // Lossless mode: the preview needs lossy mode.
        const QString still_path = files_->filePath(QStringLiteral("still.png"));
        write_text(still_path, still);
        // The second file goes to row 1, behind the animated one.
        QVERIFY(drop(*window, {still_path}));
        QTest::mouseClick(button(window.get(), "settings_button"), Qt::LeftButton);
        // The settings panel is opened by the click before and closed by the one after, since the
        // list that has to be clicked next is hidden while the panel is open.
        find<QComboBox>(window.get(), "method")->setCurrentIndex(1);
        QTest::mouseClick(button(window.get(), "settings_button"), Qt::LeftButton);
        QVERIFY(click_row(*window, 1));
        QVERIFY(dialog_of(*window) == nullptr);
        QCOMPARE(window->status_text(), QStringLiteral(" 在设置中启用有损"));

        // After a completed run the files are optimized already: nothing opens.
        QTest::mouseClick(button(window.get(), "settings_button"), Qt::LeftButton);
        // Back to lossy, so that the refusal after the run cannot come from the lossless setting.
        find<QComboBox>(window.get(), "method")->setCurrentIndex(0);
        QTest::mouseClick(button(window.get(), "settings_button"), Qt::LeftButton);
        QVERIFY(run(*window));
        // The totals of the run must stay in the status bar. The click ends its request without
        // opening a dialog and without writing a message over them.
        const QString after_run = window->status_text();
        QVERIFY(click_row(*window, 1));
        QVERIFY(dialog_of(*window) == nullptr);
        QCOMPARE(window->status_text(), after_run);
    }

    void preview_of_a_file_deleted_meanwhile() {
        const QString path =
            copy_of(corpus + QStringLiteral("/pngsuite/basn2c08.png"), QStringLiteral("gone.png"));
        auto window = window_with(path);
        // Deleted while the engine checks it: an error, no dialog.
        auto deleting =
            connect(window.get(), &MainWindow::engine_started, this, [&](const QStringList& arguments) {
                // The file goes away just as its check starts, after the window has accepted the
                // click.
                if (arguments.contains(QStringLiteral("-preview-check"))) QFile::remove(path);
            });
        QVERIFY(click_row(*window, 0));
        // The second half writes the file again and needs it to live through the check, so the
        // deleting has to stop here.
        disconnect(deleting);
        QVERIFY(dialog_of(*window) == nullptr);
        QCOMPARE(window->status_text(), QStringLiteral("  错误 "));
        // The check alone was started; no view was asked for after it failed.
        QCOMPARE(window->engine_starts(), 1);

        // Deleted while the dialog is open: a new quality cannot be
        // rendered, and the dialog says so.
        write_text(path, read_all(corpus + QStringLiteral("/pngsuite/basn2c08.png")));
        QVERIFY(click_row(*window, 0));
        PreviewDialog* dialog = dialog_of(*window);
        QVERIFY(dialog != nullptr);
        // The first lossy view must be finished, or the deletion would meet a render in progress
        // and not the next one.
        QVERIFY(settled(*window));
        QFile::remove(path);
        const int before = window->engine_starts();
        find<QSlider>(dialog, "preview_quality")->setValue(1);
        QTest::keyClick(dialog, Qt::Key_F1);
        QVERIFY(settled(*window));
        // The counter has not moved: the missing file is noticed before an engine is started.
        QCOMPARE(window->engine_starts(), before);
        QCOMPARE(text_of(dialog, "status_text"), QStringLiteral("  错误 "));
        QCOMPARE(window->status_text(), QStringLiteral("  错误 "));
        // An error must not trap the user, so both ways out of the dialog stay open.
        QVERIFY(button(dialog, "ok_button")->isEnabled());
        QVERIFY(button(dialog, "cancel_button")->isEnabled());
        QTest::mouseClick(button(dialog, "cancel_button"), Qt::LeftButton);
        QVERIFY(dialog_gone(*window));
    }

    void preview_never_shows_a_stale_view() {
        // A view file left by someone else, and a PNG that passes the check
        // but cannot be decoded: the stale picture is never shown.
        write_picture(app_data_file(tolvar::preview_view_name), 900, 400);
        // The first 33 bytes of a PNG are its signature and header. Cutting at 60 keeps them, so
        // the file looks like a still PNG with a valid size, but its picture data is missing.
        QByteArray broken = read_all(corpus + QStringLiteral("/pngsuite/basn2c08.png"));
        broken.truncate(60);
        const QString path = files_->filePath(QStringLiteral("broken.png"));
        write_text(path, broken);
        auto window = window_with(path);
        QVERIFY(click_row(*window, 0));
        // Three starts: the file's check, the engine's own check and the original view, which
        // fails. The lossy view is not tried.
        QCOMPARE(window->engine_starts(), 3);
        QVERIFY(dialog_of(*window) == nullptr);
        QVERIFY(file_list(*window)->isEnabled());
        // The old view file is deleted and not merely ignored, so it cannot be picked up by a
        // later preview either.
        QVERIFY(!QFile::exists(app_data_file(tolvar::preview_view_name)));
    }

    void preview_sizes_and_the_maximize_rule() {
        // One side at its limit is enough, a width of 850 or a height of 540. One pixel below in
        // both directions opens the dialog at its normal size.
        QVERIFY(PreviewDialog::opens_maximized(QSize(850, 10)));
        QVERIFY(PreviewDialog::opens_maximized(QSize(10, 540)));
        QVERIFY(!PreviewDialog::opens_maximized(QSize(849, 539)));
        const QString wide = files_->filePath(QStringLiteral("wide.png"));
        const QString tall = files_->filePath(QStringLiteral("tall.png"));
        // 900 x 400 passes the limit for the width only, and 800 x 500 stays below both, so the
        // two files open in different ways.
        write_picture(wide, 900, 400);
        write_picture(tall, 800, 500);
        auto window = window_with(wide);
        QVERIFY(drop(*window, {tall}));
        QVERIFY(click_row(*window, 0));
        PreviewDialog* dialog = dialog_of(*window);
        QVERIFY(dialog != nullptr);
        auto* original = find<PicturePane>(dialog, "original_view");
        QCOMPARE(original->picture().size(), QSize(900, 400));
        QVERIFY(dialog->isMaximized());
        // The picture is fitted to its pane with its proportions.
        const QSize drawn = original->drawn_size();
        // The proportions are compared without division: for 900 x 400, width times 400 should
        // equal height times 900. Rounding moves the height by up to one pixel, which changes the
        // second product by 900, so that much is allowed.
        QVERIFY(qAbs(drawn.width() * 400 - drawn.height() * 900) <= 900);
        QVERIFY(settled(*window));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog_gone(*window));

        QVERIFY(click_row(*window, 1));
        dialog = dialog_of(*window);
        QVERIFY(dialog != nullptr);
        original = find<PicturePane>(dialog, "original_view");
        QCOMPARE(original->picture().size(), QSize(800, 500));
        // The picture keeps its full 800 x 500 here, and the dialog is not maximized.
        QVERIFY(!dialog->isMaximized());
        // The dialog can be made much smaller than its first size.
        QVERIFY(dialog->minimumSize().width() <= 560 && dialog->minimumSize().height() <= 400);
        // The layout must not ask for more width than the dialog's smallest size offers, or its
        // contents would be squeezed or cut off there.
        QVERIFY2(dialog->layout()->minimumSize().width() <= dialog->minimumSize().width(),
                 qPrintable(QString::number(dialog->layout()->minimumSize().width())));
        // Redrawn when the dialog grows, never beyond the picture's size.
        const int width_before = original->drawn_size().width();
        // Far larger than the picture needs, so that growing has to stop at the picture's own size
        // and not at the window's edge.
        dialog->resize(2400, 1400);
        QVERIFY(QTest::qWaitFor([&] { return original->drawn_size().width() > width_before; }, 5000));
        QCOMPARE(original->drawn_size(), QSize(800, 500));
        // 1:1 at a small size: the picture whole, with scroll bars.
        dialog->resize(dialog->minimumSize());
        // At its own size the picture no longer follows the pane. It is larger than the smallest
        // dialog, so a scroll range above 0 shows that the rest can be reached.
        QTest::mouseClick(button(dialog, "zoom_button"), Qt::LeftButton);
        QTRY_COMPARE(original->drawn_size(), QSize(800, 500));
        QTRY_VERIFY(original->horizontalScrollBar()->maximum() > 0);
        QVERIFY(settled(*window));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog_gone(*window));
    }

    void closing_while_a_view_renders_ends_the_engine() {
        const QString path = files_->filePath(QStringLiteral("big.png"));
        // Large and, with the highest PNG level set below, slow to compress, so that the engine is
        // sure to be busy when the dialog is closed.
        write_picture(path, 1400, 1000);
        const QByteArray input = read_all(path);
        auto window = window_with(path);
        QTest::mouseClick(button(window.get(), "settings_button"), Qt::LeftButton);
        find<QComboBox>(window.get(), "png_level")->setCurrentIndex(3);  // a slow lossy view
        QTest::mouseClick(button(window.get(), "settings_button"), Qt::LeftButton);

        // The dialog closed by its title bar while the lossy view renders
        // (it starts as the dialog opens).
        bool closed_while_rendering = false;
        auto closing =
            connect(window.get(), &MainWindow::engine_started, this, [&](const QStringList& arguments) {
                // The argument is compared whole, so "-preview-check" and "-preview-original" do
                // not match, and only the lossy view sets off the closing.
                if (arguments.contains(QStringLiteral("-preview")))
                    QTimer::singleShot(20, window.get(), [&] {
                        // The flag becomes true only if a request was running at that moment and
                        // the dialog agreed to close. The check further down would otherwise also
                        // pass for a render that had finished in time.
                        closed_while_rendering =
                            window->preview_request_running() && dialog_of(*window)->close();
                    });
            });
        QElapsedTimer timer;
        QVERIFY(click_row(*window, 0));
        // Started after the dialog is open, so the five seconds measure the closing and not the
        // first views.
        timer.start();
        QVERIFY(QTest::qWaitFor([&] { return dialog_of(*window) == nullptr; }, 20000));
        // The dialog is opened once more below, and that time the main window has to do the
        // closing.
        disconnect(closing);
        QVERIFY(closed_while_rendering);
        QVERIFY(timer.elapsed() < 5000);
        // The request must have ended with the dialog, or the window would take the next click for
        // a second request.
        QVERIFY(!window->preview_request_running());
        QVERIFY(file_list(*window)->isEnabled());
        QCOMPARE(read_all(path), input);
        QTest::qWait(300);  // the killed engine has ended by now
        QVERIFY(!any_preview_file());

        // The main window closed while the view renders.
        connect(window.get(), &MainWindow::engine_started, this, [&](const QStringList& arguments) {
            // As before, 20 ms into the lossy view, but now it is the main window that closes,
            // with the dialog still open on top of it. Both have to go.
            if (arguments.contains(QStringLiteral("-preview")))
                QTimer::singleShot(20, window.get(), [&] { window->close(); });
        });
        QVERIFY(click_row(*window, 0));
        QVERIFY(
            QTest::qWaitFor([&] { return !window->isVisible() && dialog_of(*window) == nullptr; }, 20000));
        QVERIFY(!window->preview_request_running());
        // An engine ended in the middle of a preview has not touched the input in either way of
        // closing.
        QCOMPARE(read_all(path), input);
    }

    void english_mode_leaves_no_text_untranslated() {
        const QStringList paths = copy_samples();
        // Made before the window, because a window takes its texts when it is built. Its
        // destructor brings Chinese back even if a check below fails.
        const EnglishTexts english;
        QVERIFY(english.loaded);
        auto window = open_window();
        // Two known English texts are checked first. Without them, a window that showed no texts
        // at all would pass the search for Chinese ones.
        QCOMPARE(button(window.get(), "optimize_button")->text(), QStringLiteral("Optimize"));
        QCOMPARE(shown_rows(*window)->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Optimized"));
        QCOMPARE(chinese_texts(texts_of(window.get())), QStringList());
        // The list, the settings panel, a run and its report.
        QVERIFY(drop(*window, {files_->path()}));
        // The rows bring new texts with them, the states and sizes in the cells, so the search is
        // repeated after the drop.
        QCOMPARE(chinese_texts(texts_of(window.get())), QStringList());
        QTest::mouseClick(button(window.get(), "settings_button"), Qt::LeftButton);
        QCOMPARE(chinese_texts(texts_of(window.get())), QStringList());
        // The longer English texts still fit the smallest window.
        QVERIFY(window->layout()->minimumSize().width() <= window->minimumSize().width());
        QVERIFY(window->layout()->minimumSize().height() <= window->minimumSize().height());
        screenshot(*window, "settings-en");
        QTest::mouseClick(button(window.get(), "settings_button"), Qt::LeftButton);
        // The preview dialog.
        QVERIFY(click_row(*window, 0));
        PreviewDialog* dialog = dialog_of(*window);
        QVERIFY(dialog != nullptr);
        QCOMPARE(chinese_texts(texts_of(dialog)), QStringList());
        // The captions and the status change once the lossy view is there, so the dialog is
        // searched both before and after.
        QVERIFY(settled(*window));
        QCOMPARE(chinese_texts(texts_of(dialog)), QStringList());
        QVERIFY(dialog->layout()->minimumSize().width() <= dialog->minimumSize().width());
        screenshot(*dialog, "dialog-en");
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog_gone(*window));
        // A run: the rows while the engine works on them, and after.
        file_list(*window)->clearSelection();
        // Connected before the click; the run is then followed through the progress bar, while
        // run() would only return at its end.
        QSignalSpy finished(window.get(), &MainWindow::run_finished);
        bool checked_during_run = false;
        connect(find<QProgressBar>(window.get(), "progress"), &QProgressBar::valueChanged, this,
                [&](int value) {
                    if (value == paths.size() - 2) screenshot(*window, "after-run-en");
                    // The first finished file is the moment when waiting, working and finished
                    // rows can stand side by side. The search is made once, because going through
                    // all the widgets takes time.
                    if (value != 1 || checked_during_run) return;
                    checked_during_run = true;
                    QCOMPARE(chinese_texts(texts_of(window.get())), QStringList());
                });
        QTest::mouseClick(button(window.get(), "optimize_button"), Qt::LeftButton);
        QVERIFY(finished.wait(60000));
        // The comparison inside the handler would be skipped without a word if the bar missed the
        // value 1, so this makes sure that it took place.
        QVERIFY(checked_during_run);
        QVERIFY2(window->status_text().startsWith(QStringLiteral("  Done - ")),
                 qPrintable(window->status_text()));
        QVERIFY(window->status_text().endsWith(QStringLiteral(" s")));
        screenshot(*window, "done-en");
        // Answering false stands for a system without a program for the report, so the window has
        // to show its own table, which is then searched too.
        window->open_url = [](const QUrl&) { return false; };
        QTest::mouseClick(button(window.get(), "report_button"), Qt::LeftButton);
        auto* report = find<QDialog>(window.get(), "report_dialog");
        QVERIFY(report != nullptr);
        QCOMPARE(chinese_texts(texts_of(report)), QStringList());
        screenshot(*report, "report-en");
        QCOMPARE(chinese_texts(texts_of(window.get())), QStringList());
        // Every message of the status bar, and every state of a file.
        for (int message = static_cast<int>(Message::none);
             message <= static_cast<int>(Message::language_next_start); ++message)
            QCOMPARE(chinese_texts({window->message_text(static_cast<Message>(message))}), QStringList());
        // The states are listed by hand. A new one has to be added here to be covered.
        for (const FileState state : {FileState::waiting, FileState::working, FileState::shrunk,
                                      FileState::unchanged, FileState::failed})
            QCOMPARE(chinese_texts({FileListModel::state_text(state)}), QStringList());
        // The About box: the version, the engine and the licence.
        find<QAction>(window.get(), "about_action")->trigger();
        // The box is found right after the action, so it is opened without blocking the caller,
        // and the case can read it and close it.
        auto* about = find<QMessageBox>(window.get(), "about_box");
        QVERIFY(about != nullptr);
        QVERIFY(about->text().contains(QString::fromLatin1(tolvar::version)));
        QVERIFY(about->informativeText().contains(QStringLiteral("core")));
        QCOMPARE(chinese_texts(texts_of(about)), QStringList());
        about->close();
        // A window without its engine.
        QTemporaryDir empty;
        // The locked window has an error text and a hint of its own that are not seen elsewhere in
        // this case.
        auto locked = open_window(empty.path());
        QCOMPARE(chinese_texts(texts_of(locked.get())), QStringList());
    }

    void language_follows_the_locale_and_the_setting() {
        using namespace marvik_language;
        // With the automatic setting, both Chinese locales give Chinese, and a German one and the
        // plain C locale give English. A fixed setting wins over the locale in both directions.
        QCOMPARE(resolve(automatic, QLocale(QStringLiteral("zh_CN"))), chinese);
        QCOMPARE(resolve(automatic, QLocale(QStringLiteral("zh_TW"))), chinese);
        QCOMPARE(resolve(automatic, QLocale(QStringLiteral("de_DE"))), english);
        QCOMPARE(resolve(automatic, QLocale::c()), english);
        QCOMPARE(resolve(english, QLocale(QStringLiteral("zh_CN"))), english);
        QCOMPARE(resolve(chinese, QLocale(QStringLiteral("en_US"))), chinese);
        // Without the key, or with a value it does not know: auto.
        QCOMPARE(stored_setting(), automatic);
        // The unknown value is put beside an ordinary key, which serves below to show that storing
        // the language leaves other settings alone.
        write_text(MainWindow::ini_path(), "[Options]\nLanguage=klingon\nKeepMeta=true\n");
        QCOMPARE(stored_setting(), automatic);
        // The menu stores the choice beside the other keys, says when it
        // applies, and the next window shows the choice ticked.
        auto window = open_window();
        // The unknown value counts as automatic in the menu as well.
        QVERIFY(find<QAction>(window.get(), "language_auto_action")->isChecked());
        // The choice goes into the file at once, but the open window keeps its texts. The message
        // checked next is still Chinese for that reason.
        find<QAction>(window.get(), "language_en_action")->trigger();
        QCOMPARE(stored_setting(), english);
        QCOMPARE(window->status_text(), QStringLiteral("  语言将在下次启动时更改 "));
        const IniFile ini(MainWindow::ini_path());
        QCOMPARE(ini.value(QStringLiteral("Options"), QStringLiteral("KeepMeta"), {}),
                 QStringLiteral("true"));
        // A second window, made while the first is open, takes its tick from the file and not from
        // the first window.
        auto next = open_window();
        QVERIFY(find<QAction>(next.get(), "language_en_action")->isChecked());
        // Changing the mind before the next start simply replaces the stored value.
        find<QAction>(window.get(), "language_zh_action")->trigger();
        QCOMPARE(stored_setting(), chinese);
    }

    void window_resizes_and_the_columns_fit() {
        // The sizes 10, 3000 and 700 are chosen for the sorting below. Compared as text, 3000
        // would come before 700.
        write_text(files_->filePath(QStringLiteral("small.png")), QByteArray(10, 'x'));
        write_text(files_->filePath(QStringLiteral("large.png")), QByteArray(3000, 'x'));
        write_text(files_->filePath(QStringLiteral("middle.png")), QByteArray(700, 'x'));
        auto window = open_window();
        // A window of fixed size would have equal limits.
        QVERIFY(window->minimumSize().width() < window->maximumSize().width());
        QVERIFY(window->minimumSize().height() < window->maximumSize().height());
        QVERIFY(window->minimumSize().width() >= 600);
        // Nothing is squeezed at the smallest size: the list, and the
        // settings panel, fit in it.
        QVERIFY(window->layout()->minimumSize().width() <= window->minimumSize().width());
        QVERIFY(window->layout()->minimumSize().height() <= window->minimumSize().height());
        QTest::mouseClick(button(window.get(), "settings_button"), Qt::LeftButton);
        // The panel takes the list's place in the same window and needs more room, so the smallest
        // size is checked again with the panel open.
        QVERIFY(window->layout()->minimumSize().width() <= window->minimumSize().width());
        QVERIFY(window->layout()->minimumSize().height() <= window->minimumSize().height());
        QTest::mouseClick(button(window.get(), "settings_button"), Qt::LeftButton);
        QVERIFY(drop(*window, {files_->filePath(QStringLiteral("small.png")),
                               files_->filePath(QStringLiteral("large.png")),
                               files_->filePath(QStringLiteral("middle.png"))}));
        QTableView* grid = file_list(*window);
        QHeaderView* header = grid->horizontalHeader();
        // Large, then the smallest allowed, then a size between them, so the columns have to
        // follow in both directions.
        for (const QSize size : {QSize(1200, 800), window->minimumSize(), QSize(770, 690)}) {
            window->resize(size);
            // The new size may arrive through the event loop. After it, pending events are handled
            // once more so that the header has laid out its columns before they are measured.
            QTRY_COMPARE(window->size(), size);
            QCoreApplication::processEvents();
            // The result columns lie wholly inside the list.
            for (const int column :
                 {FileListModel::OptimizedColumn, FileListModel::SavedColumn, FileListModel::StateColumn}) {
                QVERIFY(header->sectionViewportPosition(column) >= 0);
                // The right edge of a column is its position plus its width. If it lay beyond the
                // viewport, the result could be seen only by scrolling sideways.
                QVERIFY2(header->sectionViewportPosition(column) + header->sectionSize(column) <=
                             grid->viewport()->width(),
                         qPrintable(QStringLiteral("column %1: %2 + %3 > %4 at %5x%6")
                                        .arg(column)
                                        .arg(header->sectionViewportPosition(column))
                                        .arg(header->sectionSize(column))
                                        .arg(grid->viewport()->width())
                                        .arg(size.width())
                                        .arg(size.height())));
            }
            // The path column takes what the others leave, and it still needs enough width for a
            // name to be read.
            QVERIFY(header->sectionSize(0) > 100);
        }
        // A click on a header sorts by that column by the sizes' numbers;
        // the rows keep their files.
        auto shown_name = [&](int row) { return QFileInfo(path_at(*window, row)).fileName(); };
        // Before a header is clicked, the rows stand in the order in which they were dropped.
        QCOMPARE(shown_name(0), QStringLiteral("small.png"));
        // The click goes to the middle of the header section, away from its edges, where it would
        // be taken for a change of the column's width.
        auto click_header = [&](int column) {
            QTest::mouseClick(
                header->viewport(), Qt::LeftButton, {},
                QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                       header->height() / 2));
        };
        // The first click on a column sorts upwards, here 10, 700, 3000 bytes, and the second
        // click below turns the order round.
        click_header(FileListModel::OriginalColumn);
        QCOMPARE(shown_name(0), QStringLiteral("small.png"));
        QCOMPARE(shown_name(1), QStringLiteral("middle.png"));
        QCOMPARE(shown_name(2), QStringLiteral("large.png"));
        click_header(FileListModel::OriginalColumn);
        QCOMPARE(shown_name(0), QStringLiteral("large.png"));
        click_header(FileListModel::PathColumn);
        // By path the order is large, middle, small. Each name is read through its row, so this
        // also shows that path and row stay together.
        QCOMPARE(shown_name(0), QStringLiteral("large.png"));
        QCOMPARE(shown_name(2), QStringLiteral("small.png"));
    }

    void window_size_and_columns_are_remembered() {
        {
            // The inner block makes sure that the first window is closed and destroyed before the
            // second one is made.
            auto window = open_window();
            window->resize(1000, 740);
            QTRY_COMPARE(window->size(), QSize(1000, 740));
            // Widths that differ from each other, so that two columns mixed up when stored or read
            // would be noticed.
            file_list(*window)->setColumnWidth(FileListModel::OriginalColumn, 130);
            file_list(*window)->setColumnWidth(FileListModel::OptimizedColumn, 210);
            // Size and columns are written when the window closes. Without this call there might
            // be nothing to read back.
            window->close();
        }
        const IniFile ini(MainWindow::ini_path());
        QCOMPARE(ini.value(QStringLiteral("Window"), QStringLiteral("Width"), {}), QStringLiteral("1000"));
        auto window = open_window();
        // The size is there at once, with no waiting, since it is restored while the window is
        // being made.
        QCOMPARE(window->size(), QSize(1000, 740));
        QCOMPARE(file_list(*window)->columnWidth(FileListModel::OriginalColumn), 130);
        QCOMPARE(file_list(*window)->columnWidth(FileListModel::OptimizedColumn), 210);
    }

    void files_and_folders_added_from_the_window() {
        const QStringList paths = copy_samples();
        auto window = open_window();
        QVERIFY(button(window.get(), "add_button")->isVisible());
        // Ctrl+O: the file dialog, several files chosen.
        QVERIFY(activate(*window));
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        // The dialog is found by name straight after the key, so it opens without blocking the
        // case.
        auto* dialog = window->findChild<QFileDialog*>(QStringLiteral("add_files_dialog"));
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        // Kept for both additions in this case: each wait() below waits for one further signal.
        QSignalSpy listed(window.get(), &MainWindow::files_listed);
        // The choice is made by sending the dialog's own signal, as no files can be picked by hand
        // here. reject() then closes the dialog without choosing anything more.
        emit dialog->filesSelected({paths[0], paths[1]});
        dialog->reject();
        QVERIFY(listed.wait(10000));
        QTRY_VERIFY(window->findChild<QFileDialog*>() == nullptr);
        QCOMPARE(row_count(*window), 2);
        // The files keep the order in which the dialog named them.
        QCOMPARE(path_at(*window, 1), paths[1]);
        QVERIFY(button(window.get(), "optimize_button")->isEnabled());
        // The button opens the same dialog.
        QTest::mouseClick(button(window.get(), "add_button"), Qt::LeftButton);
        dialog = window->findChild<QFileDialog*>(QStringLiteral("add_files_dialog"));
        QVERIFY(dialog != nullptr);
        dialog->reject();
        QTRY_VERIFY(window->findChild<QFileDialog*>() == nullptr);
        // The folder entry: a whole folder; the files listed already stay once.
        QVERIFY(activate(*window));
        // With Shift added, the same key asks for a folder. It has a dialog of its own, recognized
        // by its name and its mode.
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        dialog = window->findChild<QFileDialog*>(QStringLiteral("add_folder_dialog"));
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        emit dialog->fileSelected(files_->path());
        dialog->reject();
        QVERIFY(listed.wait(10000));
        // The folder holds all six samples and two of them are listed already, so four rows are
        // added and none twice.
        QCOMPARE(row_count(*window), paths.size());
        // The settings panel takes no files.
        QTest::mouseClick(button(window.get(), "settings_button"), Qt::LeftButton);
        QTRY_VERIFY(window->findChild<QFileDialog*>() == nullptr);
        // The window is made active so that the shortcut could work; what must stop it is the open
        // settings panel.
        QVERIFY(activate(*window));
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(window->findChild<QFileDialog*>() == nullptr);
    }

    void escape_leaves_the_window_and_its_hint() {
        auto window = open_window();
        QVERIFY(activate(*window));
        // The pointer is kept through all the steps below, so it has to be the same hint that
        // survives each change of the window.
        QWidget* hint = find(window.get(), "drop_hint");
        QVERIFY(hint->isVisible());
        QTest::keyClick(window.get(), Qt::Key_Escape);
        // If Escape led to a minimized window, that change might come through the event loop, so
        // pending events are handled before looking.
        QCoreApplication::processEvents();
        QVERIFY(!window->isMinimized());
        QVERIFY(hint->isVisible());
        // Minimized and restored: the empty list still shows its hint.
        window->showMinimized();
        QCoreApplication::processEvents();
        window->showNormal();
        QCoreApplication::processEvents();
        QVERIFY(hint->isVisible());
        // Maximizing lays the window out anew, another moment at which the hint could get lost.
        window->showMaximized();
        QCoreApplication::processEvents();
        QVERIFY(hint->isVisible());
    }

    void quality_value_beside_the_bars() {
        auto window = open_window();
        auto* value = find<QLabel>(window.get(), "quality_value");
        auto* bar = find<QSlider>(window.get(), "quality");
        // The label shows the quality, not the bar's position: position 5 is 90, position 2 is 70
        // and the last position, 8, is 100.
        QCOMPARE(value->text(), QStringLiteral("90"));
        bar->setValue(2);
        QCOMPARE(value->text(), QStringLiteral("70"));
        bar->setValue(8);
        QCOMPARE(value->text(), QStringLiteral("100"));
        const QString path =
            copy_of(corpus + QStringLiteral("/pngsuite/basn6a08.png"), QStringLiteral("a.png"));
        QVERIFY(drop(*window, {path}));
        // The bar is moved after the drop and before the click, and the dialog must open with this
        // position, which is quality 80.
        bar->setValue(3);
        QVERIFY(click_row(*window, 0));
        PreviewDialog* dialog = dialog_of(*window);
        QVERIFY(dialog != nullptr);
        QCOMPARE(text_of(dialog, "preview_quality_value"), QStringLiteral("80"));
        find<QSlider>(dialog, "preview_quality")->setValue(1);
        QCOMPARE(text_of(dialog, "preview_quality_value"), QStringLiteral("30"));
        QTest::mouseClick(button(dialog, "ok_button"), Qt::LeftButton);
        QVERIFY(dialog_gone(*window));
        // Confirming the dialog sets the bar in the settings, and the label beside it follows:
        // position 1 is quality 30.
        QCOMPARE(value->text(), QStringLiteral("30"));
    }

    void delete_and_the_row_menu() {
        const QStringList paths = copy_samples();
        auto window = open_window();
        QVERIFY(drop(*window, paths));
        QVERIFY(activate(*window));
        QTableView* grid = file_list(*window);
        // Ctrl+click selects without opening the preview; Delete removes.
        auto row_centre = [&](int row) { return grid->visualRect(grid->model()->index(row, 0)).center(); };
        // Two rows that are not next to each other, so that removing the first shifts the second
        // while both are being removed.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, row_centre(1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, row_centre(3));
        QVERIFY(!window->preview_request_running());
        QVERIFY(dialog_of(*window) == nullptr);
        QCOMPARE(grid->selectionModel()->selectedRows().size(), 2);
        QTest::keyClick(window.get(), Qt::Key_Delete);
        // Rows 1 and 3 are gone and paths 0, 2, 4 and 5 remain. The checks below would fail if the
        // wrong row had been removed after the shift.
        QCOMPARE(row_count(*window), paths.size() - 2);
        QCOMPARE(path_at(*window, 0), paths[0]);
        QCOMPARE(path_at(*window, 1), paths[2]);
        QCOMPARE(path_at(*window, 2), paths[4]);

        // The row menu opens the file's folder.
        QList<QUrl> opened;
        // Recorded and answered with true, so that no file manager opens during the tests.
        window->open_url = [&](const QUrl& url) {
            opened << url;
            return true;
        };
        // The signal that a right click leads to is sent directly, with a point inside row 0,
        // which tells the window whose menu is wanted.
        emit grid->customContextMenuRequested(row_centre(0));
        auto* menu = window->findChild<QMenu*>(QStringLiteral("row_menu"));
        QVERIFY(menu != nullptr);
        QStringList entries;
        for (QAction* action : menu->actions()) entries << action->text();
        QCOMPARE(entries,
                 QStringList({QStringLiteral("打开所在文件夹(&C)"), QStringLiteral("从列表中删除(&R)")}));
        menu->actions().first()->trigger();
        // The address is the folder and not the file itself.
        QCOMPARE(opened, QList<QUrl>({QUrl::fromLocalFile(files_->path())}));
        menu->close();
        QTRY_VERIFY(window->findChild<QMenu*>(QStringLiteral("row_menu")) == nullptr);
        // The menu had the focus, and the keys further down need the window to have it.
        QVERIFY(activate(*window));

        // After a run started nothing is removed.
        QVERIFY(run(*window));
        // The row is selected, so Delete has something to act on; the unchanged count shows that
        // the window refuses it once a run has taken place.
        grid->selectRow(0);
        QTest::keyClick(window.get(), Qt::Key_Delete);
        QCOMPARE(row_count(*window), paths.size() - 2);

        // Every row removed: the list is as 清除 leaves it.
        QTest::mouseClick(button(window.get(), "clear_button"), Qt::LeftButton);
        // Clearing has ended the finished run, so rows can be added and removed again.
        QVERIFY(drop(*window, {paths[0]}));
        grid->selectRow(0);
        QVERIFY(activate(*window));
        // Removing the last row brings back the hint and disables the start button, as clearing
        // does.
        QTest::keyClick(window.get(), Qt::Key_Delete);
        QCOMPARE(row_count(*window), 0);
        QVERIFY(find(window.get(), "drop_hint")->isVisible());
        QVERIFY(!button(window.get(), "optimize_button")->isEnabled());
    }

    void every_button_has_a_key() {
        const QStringList paths = copy_samples();
        auto window = open_window();
        QVERIFY(drop(*window, {paths[0]}));
        QVERIFY(activate(*window));
        // Both spies are connected before the key is pressed, since the run starts from it.
        QSignalSpy starts(window.get(), &MainWindow::engine_started);
        QSignalSpy finished(window.get(), &MainWindow::run_finished);
        // Ctrl+R optimizes.
        QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
        QVERIFY(finished.wait(60000));
        QVERIFY(button(window.get(), "report_button")->isVisible());
        // The engine's check and at least one batch.
        QVERIFY(starts.size() >= 2);
        // Ctrl+L clears; Ctrl+, opens and closes the settings.
        QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
        // The window has stayed active since the run began, so the next keys arrive without
        // activating it again.
        QCOMPARE(row_count(*window), 0);
        QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(find(window.get(), "settings_panel")->isVisible());
        QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(!find(window.get(), "settings_panel")->isVisible());
        // Every entry of the menus has a key of its own: a shortcut or a
        // mnemonic, and the menus themselves are reached with Alt.
        for (QAction* menu_action : find<QMenuBar>(window.get(), "menu_bar")->actions()) {
            // An ampersand in the text marks the letter that Alt reaches. Menus and entries are
            // gone through without naming them, so a new entry without such a letter fails here.
            QVERIFY(menu_action->text().contains(QLatin1Char('&')));
            for (QAction* action : menu_action->menu()->actions())
                QVERIFY(action->isSeparator() || action->text().contains(QLatin1Char('&')));
        }
    }

    void texts_and_sizes() {
        // The unit is chosen from the exact size and the rounding comes afterwards. One byte below
        // a megabyte therefore stays in KB and is shown as 1024.00, while the next byte gives 1.00
        // MB.
        QCOMPARE(MainWindow::format_size(1048575), QStringLiteral("1024.00 KB"));
        QCOMPARE(MainWindow::format_size(1048576), QStringLiteral("1.00 MB"));
        // The suffix makes the shift a 64-bit one; 5 GB does not fit in 32 bits.
        QCOMPARE(MainWindow::format_size(5ull << 30), QStringLiteral("5.00 GB"));
        // The status bar shows "vX.Y" of the project's one version number.
        const QString short_version = QString::fromLatin1(tolvar::short_version);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9]+$")).match(short_version).hasMatch());
        // The long version begins with the short one and a dot, so both must come from the same
        // number.
        QVERIFY(QString::fromLatin1(tolvar::version).startsWith(short_version + QLatin1Char('.')));
        // The saving at the end: bytes below 1 KB, else a size; none at all.
        const auto engine = fake_engine_dir();
        struct Case {
            const char* name;
            int size;
            const char* status;
        };
        const Case cases[] = {
            {"a-shrink.png", 1024, "  已完成 - 1 个已缩小，0 个未改变，0 个失败 -  512 字节 已保存 在 "},
            {"b.png", 1024, "  已完成 - 0 个已缩小，1 个未改变，0 个失败 - 无节省 在 "},
            {"c-shrink.png", 5242880, "  已完成 - 1 个已缩小，0 个未改变，0 个失败 -  2.50 MB 已保存 在 "},
        };
        for (const Case& c : cases) {
            // A new window for each case, so totals are not carried over and the text at the start
            // can be checked each time.
            auto window = open_window(engine->path());
            QCOMPARE(window->status_text(),
                     QStringLiteral("  v") + short_version + QStringLiteral(" - 就绪 "));
            QVERIFY(drop(*window, fake_files({QString::fromLatin1(c.name)}, c.size)));
            QVERIFY(run(*window));
            QVERIFY2(window->status_text().startsWith(QString::fromUtf8(c.status)),
                     qPrintable(window->status_text()));
            QVERIFY(window->status_text().endsWith(QStringLiteral(" 秒")));
        }
        auto window = open_window();
        screenshot(*window, "empty");
        QTest::mouseClick(button(window.get(), "settings_button"), Qt::LeftButton);
        screenshot(*window, "settings");
        QCOMPARE(window->status_text(), QStringLiteral("  v") + short_version + QStringLiteral(" - 选项 "));
        QVERIFY(find(window.get(), "settings_panel")->isVisible());
        // List and panel share one place in the window, and one of them is shown at a time.
        QVERIFY(!file_list(*window)->isVisible());
        QTest::mouseClick(button(window.get(), "settings_button"), Qt::LeftButton);
        QVERIFY(!find(window.get(), "settings_panel")->isVisible());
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
        QVERIFY(QFile::copy(QStringLiteral(MARVIK_TEST_DIR "/fake_engine.sh"),
                            engine.filePath(QStringLiteral("core"))));
        // The right to execute is needed for the window to be able to start the copy, whatever
        // rights the source has.
        QVERIFY(QFile::setPermissions(engine.filePath(QStringLiteral("core")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        write_text(MainWindow::ini_path(), read_all(fixtures + QStringLiteral("marvik-in.ini")));
        // The set has shrunk, unchanged and failed files, savings from KB up to MB, and a name
        // with two Chinese characters, given as UTF-8 bytes. That name is what shows whether the
        // report's encoding keeps characters beyond ASCII.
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
        QVERIFY(drop(*window, paths));
        QVERIFY(run(*window));
        // The report is written and the answer is true, so the window does not open a table of its
        // own, which would have to be closed first.
        window->open_url = [](const QUrl&) { return true; };
        QTest::mouseClick(button(window.get(), "report_button"), Qt::LeftButton);
        // Closing has to come before the settings file is read, because the window's size and
        // columns are added to it at that point.
        window->close();

        const QByteArray ini = read_all(MainWindow::ini_path());
        const QByteArray csv = read_all(MainWindow::report_path());
        // The report with the files' folder as "@DIR@".
        QString text =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(csv.constData() + 2), (csv.size() - 2) / 2);
        // The temporary folder has another name in each run. Replaced by a fixed word, the text
        // can be kept as a fixture.
        text.replace(files_->path(), QStringLiteral("@DIR@"));
        // Writes the low byte of each unit first, behind the byte-order mark FF FE, and so does
        // not depend on the machine's own byte order.
        auto utf16 = [](const QString& text) {
            QByteArray bytes("\xFF\xFE");
            for (const QChar unit : text) {
                bytes.append(static_cast<char>(unit.unicode() & 0xFF));
                bytes.append(static_cast<char>(unit.unicode() >> 8));
            }
            return bytes;
        };
        // The folder is put back and the text encoded again, which has to give the report's bytes
        // exactly. This shows that the mark, the encoding and the replacement lose nothing, and
        // the fixture made from this text can be trusted to stand for the report. replace()
        // changes the text itself, so the next line brings the fixed word back.
        QCOMPARE(utf16(text.replace(QStringLiteral("@DIR@"), files_->path())), csv);
        text.replace(files_->path(), QStringLiteral("@DIR@"));
        // In this mode the case writes its expected files and ends without comparing them, so a
        // run with the variable set proves nothing about the two formats.
        if (!qgetenv("MARVIK_WRITE_FIXTURES").isEmpty()) {
            write_text(fixtures + QStringLiteral("marvik-out.ini"), ini);
            write_text(fixtures + QStringLiteral("tolvar.csv"), utf16(text));
            return;
        }
        // The settings are compared byte for byte, including the order of sections and keys and
        // the line ends.
        QCOMPARE(ini, read_all(fixtures + QStringLiteral("marvik-out.ini")));
        const QByteArray expected = read_all(fixtures + QStringLiteral("tolvar.csv"));
        QString expected_text = QString::fromUtf16(
            reinterpret_cast<const char16_t*>(expected.constData() + 2), (expected.size() - 2) / 2);
        // The fixed word in the fixture is replaced by this run's folder, and the comparison is
        // made on the encoded bytes.
        QCOMPARE(csv, utf16(expected_text.replace(QStringLiteral("@DIR@"), files_->path())));
    }
};

// Supplies main() with a QApplication, which the widgets need, and runs the private slots. The
// class is declared in a source file, so the generated moc code has to be included after it.
QTEST_MAIN(MarvikTest)
#include "marvik_test.moc"
