#include "marvik/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "marvik/ini_file.h"
#include "marvik/main_window.h"

namespace marvik_language {

namespace {

const QString options_section = QStringLiteral("Options");
const QString language_key = QStringLiteral("Language");
// The embedded translation (qt_add_translations in CMakeLists.txt).
const QString english_translation = QStringLiteral(":/i18n/marvik_en.qm");

QTranslator* own_translator = nullptr;
QTranslator* qt_translator = nullptr;
QString applied = chinese;

void remove(QTranslator*& translator) {
    if (translator == nullptr) return;
    QCoreApplication::removeTranslator(translator);
    delete translator;
    translator = nullptr;
}

}  // namespace

QString stored_setting() {
    const IniFile ini(MainWindow::ini_path());
    const QString value = ini.value(options_section, language_key, automatic).trimmed().toLower();
    return value == chinese || value == english ? value : automatic;
}

void store_setting(const QString& setting) {
    IniFile ini(MainWindow::ini_path());
    ini.set_value(options_section, language_key, setting);
    ini.save();  // a failed write is not reported, as for the other settings
}

QString resolve(const QString& setting, const QLocale& locale) {
    if (setting == chinese || setting == english) return setting;
    return locale.name().startsWith(QStringLiteral("zh")) ? chinese : english;
}

bool apply(const QString& language) {
    remove(own_translator);
    remove(qt_translator);
    applied = language == english ? english : chinese;
    // Qt's own texts (file dialogs, context menus of text fields) in the
    // chosen language when the system's Qt translations are installed;
    // without them they stay English.
    const QString qt_name = applied == english ? QStringLiteral("qtbase_en") : QStringLiteral("qtbase_zh_CN");
    auto* qt_texts = new QTranslator;
    if (qt_texts->load(qt_name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qt_translator = qt_texts;
        QCoreApplication::installTranslator(qt_translator);
    } else {
        delete qt_texts;
    }
    if (applied == chinese) return true;
    auto* own = new QTranslator;
    if (!own->load(english_translation)) {
        delete own;
        return false;
    }
    own_translator = own;
    QCoreApplication::installTranslator(own_translator);
    return true;
}

QString current() {
    return applied;
}

}  // namespace marvik_language
