/*
 * Holds an INI file in memory as a list of lines. Lookups scan the list for the section header and
 * then for the key below it, and set_value changes or adds lines there. Nothing reaches the disk
 * until save writes the whole list back.
 */
#include "marvik/ini_file.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>
#include <cerrno>
#include <cstdlib>

IniFile::IniFile(const QString& path) : path_(path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    QTextStream in(&file);
    while (!in.atEnd()) lines_ << in.readLine();
}

int IniFile::find_section(const QString& section) const {
    const QString header = QLatin1Char('[') + section + QLatin1Char(']');
    for (int i = 0; i < lines_.size(); ++i)
        if (lines_[i].trimmed().compare(header, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

// The line of `key` within the section that starts at `section_line`, or -1.
int IniFile::find_key(int section_line, const QString& key) const {
    for (int i = section_line + 1; i < lines_.size(); ++i) {
        const QString line = lines_[i].trimmed();
        if (line.startsWith(QLatin1Char('['))) break;
        const int equals = line.indexOf(QLatin1Char('='));
        // Lines with no "=" or with nothing before it are passed over. The first match wins, so a
        // repeat of the key further down the section is neither read nor changed.
        if (equals > 0 && line.left(equals).trimmed().compare(key, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

QString IniFile::value(const QString& section, const QString& key, const QString& missing) const {
    const int section_line = find_section(section);
    if (section_line < 0) return missing;
    const int key_line = find_key(section_line, key);
    if (key_line < 0) return missing;
    const QString& line = lines_[key_line];
    // Cut at the first "=", so "a=b=c" gives "b=c". "a=" gives an empty text, not `missing`.
    return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
}

void IniFile::set_value(const QString& section, const QString& key, const QString& text) {
    const QString entry = key + QLatin1Char('=') + text;
    int section_line = find_section(section);
    if (section_line < 0) {
        lines_ << QLatin1Char('[') + section + QLatin1Char(']');
        lines_ << entry;
        return;
    }
    const int key_line = find_key(section_line, key);
    if (key_line >= 0) {
        lines_[key_line] = entry;
        return;
    }
    // After the section's last key.
    int insert_at = section_line + 1;
    // With the header at 0, keys at 1 and 2, a blank line at 3 and the next header at 4, insert_at
    // runs to 4 and steps back to 3, so the blank line still parts the two sections.
    while (insert_at < lines_.size() && !lines_[insert_at].trimmed().startsWith(QLatin1Char('[')))
        ++insert_at;
    while (insert_at > section_line + 1 && lines_[insert_at - 1].trimmed().isEmpty()) --insert_at;
    lines_.insert(insert_at, entry);
}

bool IniFile::save() const {
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    QTextStream out(&file);
    for (const QString& line : lines_) out << line << '\n';
    // The stream buffers its text; without this flush, commit could rename a file that lacks its
    // end.
    out.flush();
    return file.commit();
}

long long IniFile::c_integer(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    errno = 0;
    // strtoll gives the largest or smallest value on overflow, as the wide
    // conversion of the C library does; the caller clamps to its range.
    return std::strtoll(bytes.constData(), nullptr, 10);
}
