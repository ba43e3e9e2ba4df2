// The camera-adjust panel as the USB camera control sees it: its sliders, value fields, labels
// and buttons, found by name in the panel made from AdjustPanel.ui.
//
// A slider moved or a field edited by the user calls the control's setter with its 0-to-1
// value; the setter shows a value it sent back in slider and field, with their signals blocked
// so that showing a value never sends it again. A value the camera refused is not left on
// show: slider and field go back to the control's member.
#pragma once

#include "usbcamera/UVCCameraControl.h"

#include <QMetaObject>

#include <array>
#include <string>
#include <vector>

class QAbstractButton;
class QDoubleSpinBox;
class QLabel;
class QSlider;
class QWidget;

class CameraAdjustPanel : public UVCCameraAdjustPanel {
public:
    // Finds the widgets below panel by their outlet names; a missing one is skipped everywhere.
    explicit CameraAdjustPanel(QWidget* panel);
    ~CameraAdjustPanel() override;
    CameraAdjustPanel(const CameraAdjustPanel&) = delete;
    CameraAdjustPanel& operator=(const CameraAdjustPanel&) = delete;

    // Ties the sliders and fields to the control's setters (null unties them). Main thread.
    void connectTo(UVCCameraControl* control);

    void setSliderValue(Control control, float value) override;
    void setTextValue(Control control, float value) override;
    void setLabelText(Control control, const std::string& text) override;
    void setButtonTitle(Button button, const std::string& title) override;

    QSlider* slider(Control control) const;
    QDoubleSpinBox* field(Control control) const;
    QLabel* label(Control control) const;
    QAbstractButton* button(Button button) const;
    // The 0-to-1 value a slider stands at (0 for none or an empty range).
    float sliderValue(Control control) const;

private:
    struct Row {
        QSlider* slider = nullptr;
        QDoubleSpinBox* field = nullptr;
        QLabel* label = nullptr;
    };
    static constexpr std::size_t kControlCount = 5;
    static constexpr std::size_t kButtonCount = 3;

    const Row& row(Control control) const;
    // The user chose value for control: it goes to the camera through the control's setter.
    void userChose(Control control, float value);
    void disconnectAll();

    std::array<Row, kControlCount> rows_{};
    std::array<QAbstractButton*, kButtonCount> buttons_{};
    UVCCameraControl* control_ = nullptr;
    std::vector<QMetaObject::Connection> connections_;
};
