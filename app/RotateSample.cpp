/*
 * Drives the rotate and flip popup. RotatePopupButton sizes and paints itself from its placeholder
 * title rather than from the current item. RotateSample fills the popup with localized item names
 * and turns a choice into a call on the AppController: item 0 undoes any rotation, and items 1 to
 * 5 pass their index to rotate. Signals are blocked whenever the code itself changes the popup, so
 * a refill or reset emits none.
 */
#include "app/RotateSample.h"

#include "app/AppController.h"
#include "app/AppInternal.h"

#include <QSignalBlocker>
#include <QStylePainter>

namespace {

struct PopupItem {
    const char* key;
    const char* defaultText;
};

// Items 1 to 5; an item's index is the code handed to AppController::rotate.
constexpr PopupItem kItems[] = {
    {"ui_view_menu_rotate_90_bycw", "Rotate 90 CW"},
    {"ui_view_menu_rotate_90_byccw", "Rotate 90 to CCW"},
    {"ui_view_menu_rotate_180", "Rotate 180"},
    {"ui_view_menu_flip_vertical", "Flip Vertical"},
    {"ui_view_menu_flip_horizontal", "Flip Horizontal"},
};

}  // namespace

QSize RotatePopupButton::sizeHint() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QFontMetrics metrics = fontMetrics();
    const QString title = appinternal::elidedCaption(this, placeholderText());
    // The title's width plus two average characters of room, before the style adds its frame and
    // arrow.
    const QSize text(metrics.horizontalAdvance(title) + metrics.averageCharWidth() * 2, metrics.height());
    return style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, this);
}

void RotatePopupButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect room = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // Always shows the title, elided to the edit field's width, whatever item is selected; the
    // icon is cleared so none is drawn beside it.
    option.currentText = fontMetrics().elidedText(placeholderText(), Qt::ElideRight, room.width());
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void RotateSample::updateUI() { fillPopup(); }

void RotateSample::fillPopup() {
    if (!_pbOfRotateSample || !_appController) return;
    const QSignalBlocker quiet(_pbOfRotateSample);
    // Saved because clear() drops the selection. It is restored only while that index still
    // exists, and -1 (none) stays -1.
    const int selected = _pbOfRotateSample->currentIndex();
    _pbOfRotateSample->clear();
    // Index 0 stands for no rotation, which puts the kItems entries at indices 1 to 5.
    _pbOfRotateSample->addItem("Not Rotate");
    for (const PopupItem& item : kItems)
        _pbOfRotateSample->addItem(QString::fromStdString(_appController->myNSLocationString(item.key, item.defaultText)));
    // The popup shows its title while no item is selected.
    _pbOfRotateSample->setPlaceholderText(
        QString::fromStdString(_appController->myNSLocationString("ui_view_popup_btn_flip", "Flip")));
    _pbOfRotateSample->setCurrentIndex(selected < _pbOfRotateSample->count() ? selected : -1);
}

void RotateSample::rotateBySelectPopupItem(QComboBox* sender) {
    const int index = sender ? sender->currentIndex() : -1;
    // -1 means nothing is selected, as after setNotRotate or a refill.
    if (index < 0) return;
    if (index == 0) {
        setNotRotate();
        // "Not Rotate" also means it: the picture goes back to the camera's own orientation.
        if (_appController) _appController->unturnPreview();
    } else if (_appController)
        _appController->rotate(index);
}

void RotateSample::setNotRotate() {
    if (!_pbOfRotateSample) return;
    const QSignalBlocker quiet(_pbOfRotateSample);
    _pbOfRotateSample->setCurrentIndex(-1);
}
