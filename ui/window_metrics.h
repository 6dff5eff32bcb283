#pragma once

#include <QFont>
#include <QRect>

class QScreen;

namespace brevlan {

// The window is laid out for a screen of 96 dots per inch, where its font is
// 11 pixels high and a line of it ("0") 13 pixels.
inline constexpr int kDesignDensity = 96;
inline constexpr int kDesignTextHeight = 13;
inline constexpr int kWindowFontPixels = 11;
inline constexpr int kCreditFontPixels = 8;

// value × numerator / denominator, rounded to the nearest whole number, a
// half away from zero.
int MulDiv(int value, int numerator, int denominator);

// The screen's density in dots per inch, as far as Qt leaves it to the
// program: its logical DPI (on X11 the desktop's Xft.dpi). Where Qt itself
// scales the window by a device pixel ratio (Wayland outputs,
// QT_SCALE_FACTOR, or Xft.dpi under Qt's own scaling), that part is already
// taken out of it, so the window is never scaled twice.
int ScreenDensity(const QScreen* screen);

// The window font's height on a screen of `density` dots per inch: 11 pixels
// grown by density / 96.
int WindowFontPixels(int density);

// The window's font, `pixels` high: DejaVu Sans, Debian's sans-serif face,
// semi-condensed, whose widths come close to those the window was laid out
// for. Where DejaVu Sans Condensed is missing, the desktop's sans-serif face
// is narrowed to the same stretch.
QFont WindowFont(int pixels);

// The credit labels' font: the window's face, `pixels` high, italic.
QFont CreditFont(int pixels);

// The height of a line of `font`, measured on "0".
int TextHeight(const QFont& font);

// How the window's layout grows on a screen of another density: every
// position and size by the window font's new text height over 13.
class TScaling {
  public:
    // None: the screen has the density the window was laid out for.
    TScaling() = default;
    // By `text_height` / 13.
    explicit TScaling(int text_height) : text_height_(text_height) {}
    // For a screen of `density` dots per inch: by the text height of the
    // window font grown to WindowFontPixels(density).
    static TScaling ForDensity(int density);

    int operator()(int value) const { return MulDiv(value, text_height_, kDesignTextHeight); }
    QRect operator()(const QRect& rect) const;

  private:
    int text_height_ = kDesignTextHeight;
};

}  // namespace brevlan
