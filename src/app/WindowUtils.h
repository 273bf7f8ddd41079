#pragma once
// Drawing helpers for numbers and labels, the decimal-places rule for a full scale, and the
// reading of numbers typed into fields. Shared by the main window and the dialogs.

#include <QChar>
#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <cstddef>
#include <optional>
#include <string>

#include "app/AppState.h"
#include "platform/WindowGeometry.h"

class QPixmap;
class QPlainTextEdit;
class QWidget;

// Where drawing goes: a canvas (the window's off-screen picture or a scratch bitmap) and, for a
// window's canvas, the widget that shows it and is repainted where something was drawn.
struct DeviceContext {
    QWidget* Widget = nullptr;  // none for a scratch bitmap
    QPixmap* Canvas = nullptr;
    QFont Font;  // the selected font: the number helpers draw with it
};

// A rectangle given as (left, top, right, bottom), right and bottom exclusive.
QRect ToQRect(const WindowRect& rect);

// The most characters a digit area shows.
constexpr int kMaxDigitChars = 7;

// Number text, at most its first 7 characters, right-aligned and vertically centred on the
// digits' black background, in the context's font.
void ShowWinFloatText(DeviceContext& dc, const WindowRect& rect, QColor textColour,
                      const char* text, int length);
// The value with the given decimal places ("%1.*f").
void ShowWinUnitsFloat(DeviceContext& dc, const WindowRect& rect, QColor textColour, float value,
                       int decimalPlaces);
// The value with two decimals ("%3.2f").
void ShowWinFloat(DeviceContext& dc, const WindowRect& rect, QColor textColour, float value);
// A label, left-aligned and vertically centred. Only the character cells get the background
// colour: the caller paints the rectangle's background beforehand.
void ShowWinText(DeviceContext& dc, const WindowRect& rect, const QFont& font, QColor textColour,
                 QColor backgroundColour, const char* text, int length);

// Formats the value with fixed decimals into out (bounded; "." as the point whatever the
// locale); a value that rounds to zero has no minus sign. Returns the length written.
int FormatFixed(float value, int decimalPlaces, char* out, size_t size);

// Decimal places for a full scale (four significant digits, none once the integer part has
// four) and the sizing sample: as many 8s as the formatted value has characters, plus
// extraChars. The sample is copied bounded into `sample` (sampleSize bytes) and returned.
char* GetFormatInfo(float value, int extraChars, char* sample, int* decimalPlaces,
                    size_t sampleSize = kFormatBuffSize);

// A whole text read as a number in the user's locale, as QLocale reads it: its decimal point,
// its digit-group mark only where it puts one ("1,500" and "1,000,000" in English, "1.500" in
// German; "1,5" in English is no number), an exponent ("1e3"), blanks around it. Nothing for
// any other text, "inf" and "nan" included: no character is ever dropped to make a number. A
// number no double can hold reads as infinite when too large and as 0 when too small.
std::optional<double> ReadLocaleNumber(const QString& text);

// Whether a key typed into a field read by ReadLocaleNumber may stay: a digit, a sign, an
// exponent mark, a point, a comma or the locale's group mark; not a second decimal point of the
// locale. `result` is the field's text as the key leaves it.
bool KeyFitsLocaleNumber(QChar key, const QString& result);

// A number as the user's locale writes it ("1,500.25" in English), for saying what is wanted.
std::string LocaleNumberExample();

// A number written with "." as its point (FormatFixed's) with the locale's decimal point
// instead, so that ReadLocaleNumber reads it back as the same number.
QString InLocaleDecimalPoint(const char* number);
