// Controls made under the object name of the member that holds them, so
// that tests and style sheets find every control by its name.
#pragma once

#include <QPushButton>
#include <QString>

inline QPushButton* make_button(const QString& text, const char* name, int min_width, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumWidth(min_width);
    return button;
}
