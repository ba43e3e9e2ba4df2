// The rotation popup's controller: fills the popup and turns the preview by its items.
#pragma once

#include <QComboBox>

class AppController;

// The rotation popup as a pull-down list: it always shows its title, never the item chosen
// last, which names a step and not the state the picture is in after several steps.
class RotatePopupButton : public QComboBox {
    Q_OBJECT
public:
    explicit RotatePopupButton(QWidget* parent = nullptr) : QComboBox(parent) {}

    // Sized for its title (cut short when it is long), not for its longest item.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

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
