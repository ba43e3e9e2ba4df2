#include "app/NSTextFieldClickable.h"

#include <QMouseEvent>

void NSTextFieldClickable::mousePressEvent(QMouseEvent* event) {
    // The click goes no further, so the text is neither selected nor edited.
    event->accept();
    if (action_) action_();
}
