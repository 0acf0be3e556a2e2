// A small INI file: sections of "key=value" lines. Keys and sections that
// the program does not know are kept as they were when the file is written
// back. Writing goes to a temporary file renamed over the old one, so a
// crash never leaves half a file.
#pragma once

#include <QString>
#include <QStringList>

class IniFile {
public:
    // A missing or unreadable file reads as empty.
    explicit IniFile(const QString& path);

    // The value of `key` in `section`, or `missing` when there is none.
    QString value(const QString& section, const QString& key, const QString& missing) const;
    void set_value(const QString& section, const QString& key, const QString& text);
    bool save() const;

    // Reads an integer as the C library does: leading blanks, an optional
    // sign and digits; text without digits reads as 0.
    static long long c_integer(const QString& text);

private:
    int find_section(const QString& section) const;
    int find_key(int section_line, const QString& key) const;
    QString path_;
    QStringList lines_;
};
