// Small helpers shared by the controller's source files; not part of any interface.
#pragma once

#include "platform/foundation/PropertyList.h"
#include "settings/CaptureResolution.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <string>

namespace appinternal {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// The location ID while no camera is previewed.
constexpr std::uint32_t kNoCameraLocationID = 0xFFFFFFFFu;

// The movie-size box shows a resolution as "<width>X<height>".
inline QString movieSizeText(const CaptureResolution& resolution) {
    return QString("%1X%2").arg(resolution.nResolutionWidth()).arg(resolution.nResolutionHeight());
}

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

// The widest a caption of the main window may be, in average characters of its font: a longer
// translation is cut short with an ellipsis, so that it can never push the picture out of the
// window.
constexpr int kMaxCaptionCharacters = 28;

inline QString elidedCaption(const QWidget* control, const QString& text) {
    const QFontMetrics metrics = control->fontMetrics();
    return metrics.elidedText(text, Qt::ElideRight, metrics.averageCharWidth() * kMaxCaptionCharacters);
}

// The device, resolution and movie-size boxes are drop-down lists that show a text of their
// own (the camera or resolution in use) as their title while no item is chosen.
inline void showBoxText(QComboBox* box, const QString& text) {
    if (!box) return;
    box->setCurrentIndex(-1);
    box->setPlaceholderText(text);
    // A title emptied while no item is chosen does not have the box drawn again by itself: it
    // would go on showing the old title until something else repaints it.
    box->update();
}

// What such a box shows: its chosen item, else its title.
inline QString boxText(const QComboBox* box) {
    if (!box) return QString();
    return box->currentIndex() >= 0 ? box->currentText() : box->placeholderText();
}

}  // namespace appinternal
