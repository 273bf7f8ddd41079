#include "app/WindowUtils.h"

#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "app/LegacyAppDisplay.h"
#include "link/SetpointRule.h"

namespace {

// Room for any float with the most decimals GetFormatInfo gives (39 digits, sign, 13 more).
constexpr size_t kNumberTextSize = 64;
constexpr int kShowWinFloatDecimals = 2;

// Draws into the canvas and marks the area for repaint.
template <typename Draw>
void DrawClipped(DeviceContext& dc, const WindowRect& rect, Draw draw) {
    if (dc.Canvas == nullptr || dc.Canvas->isNull()) {
        return;
    }
    const QRect area = ToQRect(rect);
    {
        QPainter painter(dc.Canvas);
        painter.setClipRect(area);
        draw(painter, area);
    }
    if (dc.Widget != nullptr) {
        dc.Widget->update(area);
    }
}

// The last drawing of each digit rectangle. Big digits are drawn from their font's outlines,
// which is costly at their size; a number that has not changed (the setpoint, mostly) is copied
// from its last drawing instead. Keyed by the rectangle's place; a few places at most.
struct DigitDrawing {
    QString Text;
    QRgb Colour = 0;
    QString FontKey;
    QSize Size;
    qreal Ratio = 1.0;
    QPixmap Picture;
};
std::map<std::pair<int, int>, DigitDrawing> DigitDrawings;
constexpr size_t kMaxDigitDrawings = 8;

const QPixmap& DrawDigits(const QPoint& place, const QFont& font, QColor colour,
                          const QString& text, QSize size, qreal ratio) {
    if (DigitDrawings.size() >= kMaxDigitDrawings &&
        DigitDrawings.find({place.x(), place.y()}) == DigitDrawings.end()) {
        DigitDrawings.clear();  // a new layout: the old places are gone
    }
    DigitDrawing& drawing = DigitDrawings[{place.x(), place.y()}];
    const QString fontKey = font.key();
    if (drawing.Picture.isNull() || drawing.Text != text || drawing.Colour != colour.rgb() ||
        drawing.FontKey != fontKey || drawing.Size != size || drawing.Ratio != ratio) {
        drawing = DigitDrawing{text, colour.rgb(), fontKey, size, ratio, QPixmap(size * ratio)};
        drawing.Picture.setDevicePixelRatio(ratio);
        QPainter painter(&drawing.Picture);
        const QRect area(QPoint(0, 0), size);
        painter.fillRect(area, QColor(kDigitsBackgroundColour));
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    return drawing.Picture;
}

}  // namespace

QRect ToQRect(const WindowRect& rect) {
    return QRect(rect.Left, rect.Top, rect.Width(), rect.Height());
}

int FormatFixed(float value, int decimalPlaces, char* out, size_t size) {
    if (size == 0) {
        return 0;
    }
    char text[kNumberTextSize];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text - 1, static_cast<double>(value),
                      std::chars_format::fixed, std::max(decimalPlaces, 0));
    size_t length = error == std::errc() ? static_cast<size_t>(end - text) : 0;
    // A value that rounds to zero is zero: a flow of -0.001 shows as 0.00, not -0.00.
    const char* first = text;
    if (length > 0 && text[0] == '-' && std::find_if(text, text + length, [](char c) {
                                            return c >= '1' && c <= '9';
                                        }) == text + length) {
        ++first;
        --length;
    }
    const size_t kept = std::min(length, size - 1);
    std::memcpy(out, first, kept);
    out[kept] = '\0';
    return static_cast<int>(kept);
}

void ShowWinFloatText(DeviceContext& dc, const WindowRect& rect, QColor textColour,
                      const char* text, int length) {
    const int shown =
        std::clamp(std::min(length, static_cast<int>(std::strlen(text))), 0, kMaxDigitChars);
    DrawClipped(dc, rect, [&](QPainter& painter, const QRect& area) {
        painter.drawPixmap(area.topLeft(), DrawDigits(area.topLeft(), dc.Font, textColour,
                                                      QString::fromLatin1(text, shown), area.size(),
                                                      dc.Canvas->devicePixelRatio()));
    });
}

void ShowWinUnitsFloat(DeviceContext& dc, const WindowRect& rect, QColor textColour, float value,
                       int decimalPlaces) {
    char text[kNumberTextSize];
    const int length = FormatFixed(value, decimalPlaces, text, sizeof text);
    ShowWinFloatText(dc, rect, textColour, text, length);
}

void ShowWinFloat(DeviceContext& dc, const WindowRect& rect, QColor textColour, float value) {
    ShowWinUnitsFloat(dc, rect, textColour, value, kShowWinFloatDecimals);
}

void ShowWinText(DeviceContext& dc, const WindowRect& rect, const QFont& font, QColor textColour,
                 QColor backgroundColour, const char* text, int length) {
    const int shown = std::max(std::min(length, static_cast<int>(std::strlen(text))), 0);
    DrawClipped(dc, rect, [&](QPainter& painter, const QRect& area) {
        painter.setFont(font);
        painter.setPen(textColour);
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(backgroundColour);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString::fromLatin1(text, shown));
    });
}

char* GetFormatInfo(float value, int extraChars, char* sample, int* decimalPlaces,
                    size_t sampleSize) {
    const int places = FlowDecimalPlaces(value);
    *decimalPlaces = places;

    char shown[kNumberTextSize];
    const int eights = FormatFixed(value, places, shown, sizeof shown) + extraChars;
    if (sampleSize > 0) {
        const size_t count = std::min(static_cast<size_t>(std::max(eights, 0)), sampleSize - 1);
        std::memset(sample, '8', count);
        sample[count] = '\0';
    }
    return sample;
}

std::optional<double> ReadLocaleNumber(const QString& text) {
    const QLocale locale;
    bool ok = false;
    const double value = locale.toDouble(text, &ok);
    if (ok) {
        // QLocale also reads "inf" and "nan": words, not numbers anyone means as a value.
        return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
    }
    // QLocale refuses a well-written number that no double holds as it refuses a malformed one;
    // the same text with every digit a zero tells them apart, its grouping unchanged.
    QString zeroed = text;
    std::replace_if(
        zeroed.begin(), zeroed.end(), [](QChar c) { return c > u'0' && c <= u'9'; }, u'0');
    bool wellWritten = false;
    locale.toDouble(zeroed, &wellWritten);
    if (!wellWritten) {
        return std::nullopt;
    }
    return std::isinf(value) ? value : 0.0;
}

bool KeyFitsLocaleNumber(QChar key, const QString& result) {
    const QLocale locale;
    const QString decimalPoint = locale.decimalPoint();
    if (QString(key) == decimalPoint) {
        return result.count(decimalPoint) <= 1;
    }
    constexpr QStringView kNumberKeys = u"0123456789+-eE.,";
    return kNumberKeys.contains(key) || QString(key) == locale.groupSeparator();
}

std::string LocaleNumberExample() {
    constexpr double kExample = 1500.25;
    constexpr int kExampleDecimals = 2;
    return QLocale().toString(kExample, 'f', kExampleDecimals).toStdString();
}

QString InLocaleDecimalPoint(const char* number) {
    return QString::fromLatin1(number).replace(u'.', QLocale().decimalPoint());
}
