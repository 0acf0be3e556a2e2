// The language of the front-end's texts. The texts are written in Chinese
// in the source; English comes from the translation embedded in the
// program (translations/marvik_en.ts, built to a .qm resource). The choice
// is read once at start, so a change made in the window applies on the
// next start.
#pragma once

#include <QLocale>
#include <QString>

namespace marvik_language {

// The values of the "Language" key of marvik.ini.
inline const QString automatic = QStringLiteral("auto");
inline const QString chinese = QStringLiteral("zh");
inline const QString english = QStringLiteral("en");

// The stored choice: "auto", "zh" or "en"; a missing key or any other
// value reads as "auto".
QString stored_setting();
// Writes the choice into marvik.ini, keeping every other key.
void store_setting(const QString& setting);
// The language to show: "zh" or "en". An explicit setting wins; "auto"
// gives Chinese to a Chinese locale (zh*) and English to every other one.
QString resolve(const QString& setting, const QLocale& locale);
// Makes `language` the language of every text created from now on:
// installs the English translation (and Qt's own texts of the language
// when the system has them), or removes it for Chinese, the source
// language. False when the English translation could not be loaded.
bool apply(const QString& language);
// The language applied last ("zh" before any call).
QString current();

}  // namespace marvik_language
