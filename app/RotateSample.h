// The rotation popup's controller: fills the popup and turns the preview by its items.
#pragma once

class AppController;
class QComboBox;

class RotateSample {
public:
    // The rotation popup; set when the interface is loaded.
    QComboBox* _pbOfRotateSample = nullptr;

    void setAppController(AppController* controller) { _appController = controller; }
    // Fills the popup with the texts of the current language, keeping its selection.
    void updateUI();
    // The popup's action.
    void rotateBySelectPopupItem(QComboBox* sender);
    // No item selected.
    void setNotRotate();

private:
    void fillPopup();

    AppController* _appController = nullptr;  // not owned
};
