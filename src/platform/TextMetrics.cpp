#include "platform/TextMetrics.h"

#include <QFontMetrics>
#include <algorithm>
#include <utility>

namespace {

constexpr int kMinimumPixelHeight = 1;

TextWidthFunction TextWidthSeam;

}  // namespace

int MeasureTextWidth(const QFont& font, const QString& text) {
    return TextWidthSeam ? TextWidthSeam(font, text) : QFontMetrics(font).horizontalAdvance(text);
}

TextWidthFunction SetTextWidthFunction(TextWidthFunction function) {
    return std::exchange(TextWidthSeam, std::move(function));
}

QFont MakeDisplayFont(int pixelHeight) {
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(std::max(pixelHeight, kMinimumPixelHeight));
    return font;
}
