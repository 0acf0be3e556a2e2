// Controls made under the object name of the member that holds them, so
// that tests and style sheets find every control by its name.
#pragma once

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QString>

inline QPushButton* make_button(const QString& text, const char* name, int min_width, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumWidth(min_width);
    return button;
}

// The status bar `stbMain` with its one bold text panel `*panel`.
inline QStatusBar* make_status_bar(int panel_width, QLabel** panel, QWidget* parent) {
    auto* bar = new QStatusBar(parent);
    bar->setObjectName(QStringLiteral("stbMain"));
    bar->setSizeGripEnabled(false);
    *panel = new QLabel(bar);
    (*panel)->setMinimumWidth(panel_width);
    QFont bold = (*panel)->font();
    bold.setBold(true);
    (*panel)->setFont(bold);
    bar->addWidget(*panel, 1);
    return bar;
}
