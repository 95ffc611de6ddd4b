#pragma once
// A small round lamp: green when on, red when off. Toggled by a slot, so a
// timer or a button can blink it.

#include <QColor>
#include <QWidget>

class LedIndicator : public QWidget {
    Q_OBJECT

public:
    explicit LedIndicator(QWidget* parent = nullptr);

    bool isOn() const { return on_; }
    void setOn(bool on);
    QColor currentColor() const { return on_ ? onColor_ : offColor_; }

    static constexpr int Size = 28;
    static constexpr int Diameter = 20;

public slots:
    void switchLedIndicator();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_ = false;
    QColor onColor_{Qt::green};
    QColor offColor_{Qt::red};
    Qt::BrushStyle onPattern_ = Qt::SolidPattern;
    Qt::BrushStyle offPattern_ = Qt::SolidPattern;
};
