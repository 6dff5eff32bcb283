/*
 * Turns a screen's density into a layout scale: the density sets a font pixel size, a line of that
 * font is measured, and its height over 13 multiplies coordinates through MulDiv.
 */
#include "ui/window_metrics.h"

#include <cstdint>
#include <cstdlib>

#include <QFontMetrics>
#include <QScreen>
#include <QString>

namespace brevlan {

int MulDiv(int value, int numerator, int denominator) {
    const std::int64_t product = std::int64_t{value} * numerator;
    // Adding half the divisor before the truncating division rounds to nearest: 11 × 120 / 96
    // gives (1320 + 48) / 96 = 14. The denominator must not be zero.
    const std::int64_t half = std::abs(std::int64_t{denominator}) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const std::int64_t magnitude = (std::abs(product) + half) / std::abs(std::int64_t{denominator});
    return static_cast<int>(negative ? -magnitude : magnitude);
}

int ScreenDensity(const QScreen* screen) {
    const int density = screen == nullptr ? 0 : qRound(screen->logicalDotsPerInchY());
    return density > 0 ? density : kDesignDensity;
}

QFont WindowFont(int pixels) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setStretch(QFont::SemiCondensed);
    font.setPixelSize(pixels);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

QFont CreditFont(int pixels) {
    QFont font = WindowFont(pixels);
    font.setItalic(true);
    return font;
}

int TextHeight(const QFont& font) {
    return QFontMetrics(font).size(Qt::TextSingleLine, QStringLiteral("0")).height();
}

int WindowFontPixels(int density) {
    return MulDiv(kWindowFontPixels, density, kDesignDensity);
}

TScaling TScaling::ForDensity(int density) {
    // Skips measuring, so the factor is exactly 1 even if the installed font's line isn't 13
    // pixels high.
    if (density == kDesignDensity) {
        return TScaling();
    }
    return TScaling(TextHeight(WindowFont(WindowFontPixels(density))));
}

QRect TScaling::operator()(const QRect& rect) const {
    // Sizes round separately from positions, so scaled neighbours may overlap or part by a pixel.
    return {(*this)(rect.x()), (*this)(rect.y()), (*this)(rect.width()), (*this)(rect.height())};
}

}  // namespace brevlan
