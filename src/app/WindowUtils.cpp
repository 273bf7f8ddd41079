#include "app/WindowUtils.h"

#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QWidget>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "app/LegacyAppDisplay.h"
#include "link/SetpointRule.h"
#include "platform/Dialogs.h"

namespace {

// Room for any float with the most decimals GetFormatInfo gives (39 digits, sign, 13 more).
constexpr size_t kNumberTextSize = 64;
constexpr int kShowWinFloatDecimals = 2;

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsDecimalSeparator(char c, bool decimalComma) {
    return c == '.' || (c == ',' && decimalComma);
}

// The characters a number may hold while it is typed.
bool IsNumberChar(char c) {
    return IsDigit(c) || c == '.' || c == '-' || c == kLineFeed;
}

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

// An edit box's text, one byte per UTF-16 unit so that caret positions stay valid; anything
// outside Latin-1 becomes '?', which the filter removes like any other letter.
std::string EditText(const QString& text) {
    return text.toLatin1().toStdString();
}

enum class Parsed { None, Number, TooLarge };

// Reads the leading number of a text into *value (untouched unless a number is read). A number
// below the smallest float is as good as zero; one above the largest cannot be held at all.
Parsed ParseNumber(const std::string& text, float* value) {
    const char* begin = text.c_str();
    const char* last = begin + text.size();
    const auto [end, error] = std::from_chars(begin, last, *value);
    if (end == begin) {
        return Parsed::None;
    }
    if (error == std::errc()) {
        return Parsed::Number;
    }
    // Out of range: too large when its integer part holds a digit other than 0, else too small.
    const char* integerEnd = std::find(begin, end, '.');
    if (std::find_if(begin, integerEnd, [](char c) { return c >= '1' && c <= '9'; }) !=
        integerEnd) {
        return Parsed::TooLarge;
    }
    *value = 0.0f;
    return Parsed::Number;
}

// Reads the text's number into the pass's result.
void ParseInto(const std::string& text, FloatInputResult& result) {
    const Parsed parsed = ParseNumber(text, &result.Value);
    result.HasNumber = parsed == Parsed::Number;
    result.TooLarge = parsed == Parsed::TooLarge;
}

void ReportTooLarge(QWidget* edit) {
    MessageBox(edit->window(), kNumberTooLargeText, kNumberTooLargeCaption,
               MB_OK | MB_ICONEXCLAMATION);
}

void WriteBack(QPlainTextEdit* edit, const std::string& text, int caret) {
    const QSignalBlocker blocker(edit);
    edit->setPlainText(QString::fromLatin1(text));
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(caret);
    edit->setTextCursor(cursor);
}

void WriteBack(QLineEdit* edit, const std::string& text, int caret) {
    const QSignalBlocker blocker(edit);
    edit->setText(QString::fromLatin1(text));
    edit->setCursorPosition(caret);
}

// Filters until the text is clean (every changing pass removes a character, so this ends;
// a change notification per character would recurse once per character of a pasted text)
// and writes the result back. Returns 1 when Enter was seen, else 0.
template <typename Edit>
int RunFloatInput(Edit* edit, std::string text, int caret, float* value, int clearOnEnter,
                  int allowNegative) {
    bool enter = false;
    bool changed = false;
    bool tooLarge = false;
    for (;;) {
        FloatInputResult pass = FilterFloatInput(text, caret, clearOnEnter, allowNegative);
        if (pass.HasNumber && value != nullptr) {
            *value = pass.Value;
        }
        enter = enter || pass.EnterPressed;
        tooLarge = pass.TooLarge;
        if (!pass.TextChanged) {
            break;
        }
        changed = true;
        text = std::move(pass.Text);
        caret = pass.Caret;
    }
    if (changed) {
        WriteBack(edit, text, caret);
    }
    // A number no float can hold is not taken: the user is told and the entry stays open.
    if (enter && tooLarge) {
        ReportTooLarge(edit);
        return 0;
    }
    return enter ? 1 : 0;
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

FloatInputResult FilterFloatInput(const std::string& text, int caret, int clearOnEnter,
                                  int allowNegative) {
    FloatInputResult result;
    result.Text = text;
    result.Caret = std::clamp(caret, 0, static_cast<int>(text.size()));

    // The typed character is the one just before the caret: of two points, it is the one to go.
    const int typed = result.Caret - 1;
    int marked = -1;
    if (typed >= 0 && text[static_cast<size_t>(typed)] == '.' &&
        std::count(text.begin(), text.end(), '.') >= 2) {
        marked = typed;
    }

    // Where the locale writes the decimal point as a comma, a comma is the point while there is
    // none; elsewhere it groups digits ("1,500") and goes like any other character.
    const bool decimalComma = LocaleUsesDecimalComma();
    const bool commaIsPoint = decimalComma && text.find('.') == std::string::npos;
    bool pointSeen = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == kCarriageReturn) {
            // Enter: the number ends here; keep only digits and a first point after it.
            std::string number = text.substr(0, i);
            for (size_t j = i + 1; j < text.size(); ++j) {
                const bool firstPoint = IsDecimalSeparator(text[j], decimalComma) && !pointSeen;
                if (IsDigit(text[j]) || firstPoint) {
                    number += firstPoint ? '.' : text[j];
                    pointSeen = pointSeen || firstPoint;
                }
            }
            result.EnterPressed = true;
            // The value comes from the number even when the box is cleared; a number too large
            // to hold stays in the box for the user to correct.
            ParseInto(number, result);
            result.Text = clearOnEnter && !result.TooLarge ? std::string() : number;
            result.Caret = static_cast<int>(result.Text.size());
            result.TextChanged = true;
            return result;
        }
        if (c == ',' && commaIsPoint) {
            result.Text[i] = '.';
            result.TextChanged = true;
            break;
        }
        // Pasted text, or a caret moved before typing, can also leave a second point or a minus
        // that is not the typed character: neither belongs to a number.
        const bool misplaced = (c == '.' && pointSeen) || (c == '-' && (i != 0 || !allowNegative));
        if (static_cast<int>(i) == marked || !IsNumberChar(c) || misplaced) {
            result.Text.erase(i, 1);
            if (static_cast<int>(i) < result.Caret) {
                --result.Caret;
            }
            result.TextChanged = true;
            break;
        }
        pointSeen = pointSeen || c == '.';
    }

    ParseInto(result.Text, result);
    return result;
}

int CheckFloatInput(QPlainTextEdit* edit) {
    if (edit == nullptr) {
        return 1;
    }
    float ignored = 0.0f;
    if (ParseNumber(EditText(edit->toPlainText()), &ignored) == Parsed::TooLarge) {
        ReportTooLarge(edit);
        return 0;
    }
    return 1;
}

int HandleFloatInput(QPlainTextEdit* edit, float* value, int clearOnEnter, int allowNegative) {
    // A new line in a multi-line box is Enter: hand it to the filter as a carriage return.
    std::string text = EditText(edit->toPlainText());
    std::replace(text.begin(), text.end(), kLineFeed, kCarriageReturn);
    return RunFloatInput(edit, std::move(text), edit->textCursor().position(), value, clearOnEnter,
                         allowNegative);
}

int HandleFloatInput(QLineEdit* edit, float* value, int clearOnEnter, int allowNegative) {
    return RunFloatInput(edit, EditText(edit->text()), edit->cursorPosition(), value, clearOnEnter,
                         allowNegative);
}

void ConnectFloatInput(QPlainTextEdit* edit, float* value, int clearOnEnter, int allowNegative,
                       std::function<void()> onEnter) {
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [=] {
        if (HandleFloatInput(edit, value, clearOnEnter, allowNegative) && onEnter) {
            onEnter();
        }
    });
}

void ConnectFloatInput(QLineEdit* edit, float* value, int clearOnEnter, int allowNegative,
                       std::function<void()> onEnter) {
    QObject::connect(edit, &QLineEdit::textEdited, edit, [=] {
        if (HandleFloatInput(edit, value, clearOnEnter, allowNegative) && onEnter) {
            onEnter();
        }
    });
    // A line edit takes Return without inserting it: filter the text as if it ended in one.
    QObject::connect(edit, &QLineEdit::returnPressed, edit, [=] {
        std::string text = EditText(edit->text()) + kCarriageReturn;
        const int caret = static_cast<int>(text.size());
        if (RunFloatInput(edit, std::move(text), caret, value, clearOnEnter, allowNegative) != 0 &&
            onEnter) {
            onEnter();
        }
    });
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

bool LocaleUsesDecimalComma() {
    return QLocale().decimalPoint() == QStringLiteral(",");
}
