// A text field that acts like a button: a click sends its action instead of selecting text.
#pragma once

#include <QLabel>

#include <functional>

class NSTextFieldClickable : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // The field's action; a field without one ignores clicks.
    void setAction(std::function<void()> action) { action_ = std::move(action); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> action_;
};
