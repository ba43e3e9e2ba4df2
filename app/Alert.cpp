#include "app/Alert.h"

#include <QPushButton>
#include <QMessageBox>
#include <QString>

#include <utility>

namespace {

AlertHook& alertHook() {
    static AlertHook hook;
    return hook;
}

}  // namespace

AlertHook setAlertHook(AlertHook hook) {
    return std::exchange(alertHook(), std::move(hook));
}

int runModalAlert(const AlertRequest& request) {
    if (alertHook()) return alertHook()(request);

    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(request.message));
    std::vector<QPushButton*> buttons;
    for (const std::string& title : request.buttons)
        buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    if (!buttons.empty()) box.setDefaultButton(buttons.front());
    if (request.cancelButton >= 0 && request.cancelButton < static_cast<int>(buttons.size()))
        box.setEscapeButton(buttons[static_cast<std::size_t>(request.cancelButton)]);
    else if (buttons.size() == 1)
        box.setEscapeButton(buttons.front());
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    return 0;
}
