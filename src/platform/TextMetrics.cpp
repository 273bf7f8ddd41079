#include "platform/TextMetrics.h"

#include <QFontMetrics>
#include <algorithm>
#include <map>
#include <utility>

namespace {

constexpr int kMinimumPixelHeight = 1;

TextWidthFunction TextWidthSeam;

// Pixel size of the display face for each line height asked for so far: finding it loads the
// face at a few sizes, and the displays ask for the same few heights on every refresh.
std::map<int, int> PixelSizeForLineHeight;

QFont DisplayFace(int pixelSize) {
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

int LineHeight(int pixelSize) {
    return QFontMetrics(DisplayFace(pixelSize)).height();
}

// The largest pixel size whose line is no taller than lineHeight. A face's line is taller than
// its pixel (em) size, by about a sixth for the usual faces: start from that ratio and step.
int FindPixelSize(int lineHeight) {
    int pixels = std::max(lineHeight * lineHeight / std::max(LineHeight(lineHeight), 1),
                          kMinimumPixelHeight);
    while (pixels > kMinimumPixelHeight && LineHeight(pixels) > lineHeight) {
        --pixels;
    }
    while (LineHeight(pixels + 1) <= lineHeight) {
        ++pixels;
    }
    return pixels;
}

}  // namespace

int MeasureTextWidth(const QFont& font, const QString& text) {
    return TextWidthSeam ? TextWidthSeam(font, text) : QFontMetrics(font).horizontalAdvance(text);
}

TextWidthFunction SetTextWidthFunction(TextWidthFunction function) {
    return std::exchange(TextWidthSeam, std::move(function));
}

QFont MakeDisplayFont(int lineHeight) {
    const int height = std::max(lineHeight, kMinimumPixelHeight);
    auto found = PixelSizeForLineHeight.find(height);
    if (found == PixelSizeForLineHeight.end()) {
        found = PixelSizeForLineHeight.emplace(height, FindPixelSize(height)).first;
    }
    return DisplayFace(found->second);
}
