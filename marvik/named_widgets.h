// Controls made under an object name, so that tests and style sheets find
// every control by its name.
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

// The status bar "status_bar" with its one bold text panel "status_text".
inline QStatusBar* make_status_bar(int panel_width, QLabel** panel, QWidget* parent) {
    auto* bar = new QStatusBar(parent);
    bar->setObjectName(QStringLiteral("status_bar"));
    bar->setSizeGripEnabled(false);
    *panel = new QLabel(bar);
    (*panel)->setObjectName(QStringLiteral("status_text"));
    (*panel)->setMinimumWidth(panel_width);
    QFont bold = (*panel)->font();
    bold.setBold(true);
    (*panel)->setFont(bold);
    bar->addWidget(*panel, 1);
    return bar;
}
