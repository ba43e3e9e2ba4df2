// Small helpers shared by the controller's source files; not part of any interface.
#pragma once

#include "platform/foundation/PropertyList.h"

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <string>

namespace appinternal {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// A field's whole number: its leading decimal number, 0 when it has none or there is no field.
inline std::int32_t fieldInteger(const QLineEdit* field) {
    return field ? platform::leadingInteger32(field->text().toStdString()) : 0;
}

// Shows a panel above the other windows and gives it the keyboard.
inline void bringToFront(QWidget* panel) {
    panel->show();
    panel->raise();
    panel->activateWindow();
}

}  // namespace appinternal
