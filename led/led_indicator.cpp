/*
 * Draws the lamp as a filled circle of Diameter inside the fixed Size square, and repaints only
 * when setOn really changes the state.
 */
#include "led/led_indicator.h"

#include <QPainter>

LedIndicator::LedIndicator(QWidget* parent) : QWidget(parent)
{
    setFixedSize(Size, Size);
}

void LedIndicator::setOn(bool on)
{
    // An unchanged state returns early, so a repeated setOn schedules no repaint.
    if (on_ == on)
        return;
    on_ = on;
    update();
}

void LedIndicator::switchLedIndicator()
{
    setOn(!on_);
}

void LedIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(currentColor(), on_ ? onPattern_ : offPattern_));
    painter.drawEllipse(0, 0, Diameter, Diameter);
}
