/*
 * Binds the widgets of the camera-adjust panel, found by object name, to the camera control's five
 * float members and to three buttons. The constructor fills rows_ and buttons_ once. connectTo
 * wires each slider and field to userChose, which calls the matching setter and writes the
 * control's held value back when it differs from the value sent. setSliderValue and setTextValue
 * block the widget's signals while writing, so showing a value never re-enters userChose. Sliders
 * carry a value as a 0-to-1 fraction of their integer range; fields carry the float itself.
 */
#include "app/CameraAdjustPanel.h"

#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

using Control = UVCCameraAdjustPanel::Control;
using Button = UVCCameraAdjustPanel::Button;

// The outlets of each control, in the order of the Control enumeration.
struct ControlOutlets {
    Control control;
    const char* slider;
    const char* field;
    const char* label;
};
// Rows are indexed by the Control value itself, so kControlCount in the header must cover every
// enumerator listed here.
constexpr ControlOutlets kControlOutlets[] = {
    {Control::Brightness, "sliderBrightness", "textBrightness", "labBrightness"},
    {Control::Hub, "sliderHub", "textHub", "labHub"},
    {Control::Saturation, "sliderSaturation", "textSaturation", "labSaturation"},
    {Control::Sharpness, "sliderSharpness", "textSharpness", "labSharpness"},
    {Control::Contrast, "sliderContrast", "textContrast", "labContrast"},
};

struct ButtonOutlet {
    Button button;
    const char* name;
};
constexpr ButtonOutlet kButtonOutlets[] = {
    {Button::Ok, "btnOk"},
    {Button::Cancel, "btnCancel"},
    {Button::SetDefault, "btnSetDefault"},
};

// The control's member: what was read at binding or last sent with success.
float memberOf(const UVCCameraControl& control, Control which) {
    // The Hub row is backed by the control's gain member and setter.
    switch (which) {
        case Control::Brightness: return control.brightness();
        case Control::Hub: return control.gain();
        case Control::Saturation: return control.saturation();
        case Control::Sharpness: return control.sharpness();
        case Control::Contrast: return control.contrast();
    }
    // Only reached for a value outside the listed enumerators; such a row reads as 0.
    return 0.0f;
}

void sendThroughSetter(UVCCameraControl& control, Control which, float value) {
    switch (which) {
        case Control::Brightness: control.setBrightness(value); break;
        case Control::Hub: control.setGain(value); break;
        case Control::Saturation: control.setSaturation(value); break;
        case Control::Sharpness: control.setSharpness(value); break;
        case Control::Contrast: control.setContrast(value); break;
    }
}

}  // namespace

// With a null panel every outlet stays null, and each accessor and setter below then does nothing.
CameraAdjustPanel::CameraAdjustPanel(QWidget* panel) {
    if (!panel) return;
    for (const ControlOutlets& outlets : kControlOutlets) {
        Row& entry = rows_[static_cast<std::size_t>(outlets.control)];
        entry.slider = panel->findChild<QSlider*>(outlets.slider);
        entry.field = panel->findChild<QDoubleSpinBox*>(outlets.field);
        entry.label = panel->findChild<QLabel*>(outlets.label);
        // A field sends its number once the user has finished typing it, not at every key.
        if (entry.field) entry.field->setKeyboardTracking(false);
    }
    for (const ButtonOutlet& outlet : kButtonOutlets) {
        QAbstractButton* found = panel->findChild<QAbstractButton*>(outlet.name);
        // A button not found is stored as null, and setButtonTitle skips it.
        buttons_[static_cast<std::size_t>(outlet.button)] = found;
        // Return in a value field ends the edit and nothing more: no button of the panel stands
        // in as the dialog's default, or Set Default would undo the value just typed.
        if (auto* push = qobject_cast<QPushButton*>(found)) {
            push->setAutoDefault(false);
            push->setDefault(false);
        }
    }
}

// Disconnecting here keeps a queued or late valueChanged from calling a lambda that captured this
// after destruction.
CameraAdjustPanel::~CameraAdjustPanel() { disconnectAll(); }

void CameraAdjustPanel::disconnectAll() {
    for (const QMetaObject::Connection& connection : connections_) QObject::disconnect(connection);
    connections_.clear();
}

// Earlier connections are dropped first, so calling this again never leaves a widget sending to
// two controls.
void CameraAdjustPanel::connectTo(UVCCameraControl* control) {
    disconnectAll();
    control_ = control;
    if (!control_) return;
    for (const ControlOutlets& outlets : kControlOutlets) {
        const Control which = outlets.control;
        const Row& entry = row(which);
        // The slider is the context object, so the connection also ends if the widget is destroyed
        // before the panel.
        if (entry.slider)
            connections_.push_back(QObject::connect(entry.slider, &QSlider::valueChanged, entry.slider,
                                                    [this, which](int) { userChose(which, sliderValue(which)); }));
        if (entry.field)
            connections_.push_back(
                QObject::connect(entry.field, &QDoubleSpinBox::valueChanged, entry.field,
                                 [this, which](double value) { userChose(which, static_cast<float>(value)); }));
    }
}

void CameraAdjustPanel::userChose(Control which, float value) {
    // Without a control, user input changes only the widgets.
    if (!control_) return;
    sendThroughSetter(*control_, which, value);
    // A setter that succeeded has shown the value already; after a refused request the panel
    // goes back to what the camera holds.
    const float held = memberOf(*control_, which);
    // Exact comparison: a setter that stored the value unchanged leaves the widgets untouched. A
    // refused or altered value is written back to both slider and field.
    if (held != value) {
        setSliderValue(which, held);
        setTextValue(which, held);
    }
}

const CameraAdjustPanel::Row& CameraAdjustPanel::row(Control control) const {
    return rows_[static_cast<std::size_t>(control)];
}

QSlider* CameraAdjustPanel::slider(Control control) const { return row(control).slider; }
QDoubleSpinBox* CameraAdjustPanel::field(Control control) const { return row(control).field; }
QLabel* CameraAdjustPanel::label(Control control) const { return row(control).label; }
QAbstractButton* CameraAdjustPanel::button(Button which) const { return buttons_[static_cast<std::size_t>(which)]; }

float CameraAdjustPanel::sliderValue(Control control) const {
    const QSlider* s = slider(control);
    if (!s || s->maximum() <= s->minimum()) return 0.0f;
    // Example: a range of 0 to 100 at 25 gives 0.25; a range of 10 to 20 at 15 gives 0.5.
    return static_cast<float>(s->value() - s->minimum()) / static_cast<float>(s->maximum() - s->minimum());
}

void CameraAdjustPanel::setSliderValue(Control control, float value) {
    QSlider* s = slider(control);
    if (!s) return;
    // A value outside 0 to 1 stands at the nearer end; not a number at the start.
    const double scaled = std::isnan(value) ? 0.0 : std::clamp(static_cast<double>(value), 0.0, 1.0);
    // The blocker keeps this write from emitting valueChanged, which would call userChose and send
    // the value to the camera again.
    const QSignalBlocker quiet(s);
    // Example: a range of 0 to 100 and a value of 0.254 gives lround(25.4) = 25.
    s->setValue(s->minimum() + static_cast<int>(std::lround(scaled * (s->maximum() - s->minimum()))));
}

void CameraAdjustPanel::setTextValue(Control control, float value) {
    QDoubleSpinBox* f = field(control);
    if (!f) return;
    // Blocked for the same reason as the slider; a NaN value is shown as 0.
    const QSignalBlocker quiet(f);
    f->setValue(std::isnan(value) ? 0.0 : static_cast<double>(value));
}

void CameraAdjustPanel::setLabelText(Control control, const std::string& text) {
    if (QLabel* l = label(control)) l->setText(QString::fromStdString(text));
}

void CameraAdjustPanel::setButtonTitle(Button which, const std::string& title) {
    if (QAbstractButton* b = button(which)) b->setText(QString::fromStdString(title));
}
