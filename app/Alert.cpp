/*
 * Shows a modal warning box with the requested buttons and returns the index of the one chosen, or
 * lets an installed hook answer instead. The hook lives in one function-local static that
 * setAlertHook swaps and runModalAlert checks first.
 */
#include "app/Alert.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <utility>

namespace {

// Created on first use, so setting a hook before any alert is shown works.
AlertHook& alertHook() {
    static AlertHook hook;
    return hook;
}

}  // namespace

// Tries the front modal widget, then the active window, then the first visible main window.
QWidget* alertOwner() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && qobject_cast<QMainWindow*>(window)) return window;
    return nullptr;
}

AlertHook setAlertHook(AlertHook hook) {
    return std::exchange(alertHook(), std::move(hook));
}

int runModalAlert(const AlertRequest& request) {
    if (alertHook()) return alertHook()(request);

    // A child of its window: the desktop keeps it above that window and may attach it there.
    QMessageBox box(alertOwner());
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(request.message));
    std::vector<QPushButton*> buttons;
    for (const std::string& title : request.buttons)
        buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    if (!buttons.empty()) box.setDefaultButton(buttons.front());
    // With buttons {Cancel, Ok} and cancelButton 0, Escape picks index 0; an out-of-range index
    // with one button falls back to that button.
    if (request.cancelButton >= 0 && request.cancelButton < static_cast<int>(buttons.size()))
        box.setEscapeButton(buttons[static_cast<std::size_t>(request.cancelButton)]);
    else if (buttons.size() == 1)
        box.setEscapeButton(buttons.front());
    box.exec();
    // No matching clicked button yields 0.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    return 0;
}
