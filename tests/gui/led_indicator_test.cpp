/*
 * Renders LedIndicator into an image to check its fixed 28-pixel square and its red disc when off.
 * It also checks that switchLedIndicator toggles between green for on and red for off.
 */
#include "led/led_indicator.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

// Renders the widget alone into a transparent ARGB image and returns one pixel. Because only
// DrawChildren is passed, pixels outside the disc keep alpha 0.
QColor PaintedColourAt(LedIndicator& led, int x, int y)
{
    QImage image(led.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    led.render(&image, QPoint(), QRegion(), QWidget::DrawChildren); // without the window background
    return image.pixelColor(x, y);
}

TEST(LedIndicator, StartsOffAndPaintsARedDiscInItsFixedSquare)
{
    LedIndicator led;
    EXPECT_FALSE(led.isOn());
    EXPECT_EQ(led.size(), QSize(28, 28));
    // Equal minimum and maximum sizes mean no layout can resize the widget.
    EXPECT_EQ(led.minimumSize(), led.maximumSize());
    EXPECT_EQ(PaintedColourAt(led, 10, 10), QColor(Qt::red));
    // Outside the 20-pixel disc the widget stays unpainted.
    EXPECT_EQ(PaintedColourAt(led, 25, 25).alpha(), 0);
}

TEST(LedIndicator, SwitchingTogglesBetweenGreenAndRed)
{
    LedIndicator led;
    led.switchLedIndicator();
    EXPECT_TRUE(led.isOn());
    EXPECT_EQ(PaintedColourAt(led, 10, 10), QColor(Qt::green));
    led.switchLedIndicator();
    EXPECT_FALSE(led.isOn());
    EXPECT_EQ(PaintedColourAt(led, 10, 10), QColor(Qt::red));
}

} // namespace
