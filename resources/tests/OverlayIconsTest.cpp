#include "resources/OverlayIcons.h"

#include <gtest/gtest.h>

#include <QColor>

#include <algorithm>
#include <cstdlib>

using namespace kestrune;

namespace {

struct Counts {
    int opaque = 0;
    int red = 0;   // mostly red
    int green = 0; // mostly green
    int left = 0;  // opaque in the left third of the mark's quarter
    int right = 0; // and in its right third
};

// Opaque pixels of the image within [x0, x1) x [y0, y1).
Counts Count(const QImage& image, int x0, int y0, int x1, int y1) {
    Counts c;
    const int third = (x1 - x0) / 3;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const QColor p = image.pixelColor(x, y);
            if (p.alpha() == 0) {
                continue;
            }
            ++c.opaque;
            c.red += p.red() >= 90 && p.red() > 2 * std::max(p.green(), p.blue()) ? 1 : 0;
            c.green += p.green() >= 60 && p.green() > 2 * std::max(p.red(), p.blue()) ? 1 : 0;
            c.left += x < x0 + third ? 1 : 0;
            c.right += x >= x1 - third ? 1 : 0;
        }
    }
    return c;
}

} // namespace

// Every overlay has its icon at every size: a 256-colour image, transparent
// but for its mark in the top-right corner, the mark of its colour and
// direction.
TEST(OverlayIcons, EveryOverlayHasItsIconAtEverySize) {
    for (int id : kOverlayIconIds) {
        for (int size : kOverlayIconSizes) {
            SCOPED_TRACE(std::to_string(id) + " at " + std::to_string(size));
            const QImage image = DrawOverlayIcon(id, size);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), QSize(size, size));
            EXPECT_EQ(image.format(), QImage::Format_Indexed8);
            EXPECT_LE(image.colorCount(), 256);
            const int h = size / 2;
            // Nothing outside the top-right quarter.
            EXPECT_EQ(Count(image, 0, 0, h, size).opaque, 0);
            EXPECT_EQ(Count(image, h, h, size, size).opaque, 0);
            const Counts mark = Count(image, h, 0, size, h);
            EXPECT_GT(mark.opaque, h * h / 8);
            EXPECT_LT(mark.opaque, h * h);
            switch (id) {
            case icons::IDI_OVERLAY_EXCLUDED: // a red cross: both diagonals
                EXPECT_GT(mark.red, mark.opaque / 3);
                EXPECT_NE(image.pixelColor(h + h / 2, h / 2).alpha(), 0);
                EXPECT_NE(image.pixelColor(h + h / 4, h / 4).alpha(), 0);
                EXPECT_NE(image.pixelColor(size - 1 - h / 4, h / 4).alpha(), 0);
                break;
            case icons::IDI_OVERLAY_TO_PHONE: // green, pointing right
                EXPECT_GT(mark.green, mark.opaque / 2);
                EXPECT_GT(mark.left, mark.right);
                break;
            case icons::IDI_OVERLAY_TO_PC: // red, pointing left
                EXPECT_GT(mark.red, mark.opaque / 2);
                EXPECT_GT(mark.right, mark.left);
                break;
            case icons::IDI_OVERLAY_BOTH: // red, two tips meeting in the middle
                EXPECT_GT(mark.red, mark.opaque / 2);
                EXPECT_GT(mark.left, 0);
                EXPECT_GT(mark.right, 0);
                EXPECT_LE(std::abs(mark.left - mark.right), std::max(mark.left, mark.right) / 2);
                break;
            }
        }
    }
    EXPECT_TRUE(DrawOverlayIcon(203, 16).isNull());
    EXPECT_TRUE(DrawOverlayIcon(128, 16).isNull());
}
