// The reading of a number field's whole text, on arbitrary text in English, German and the C
// locale:
// - it never gives a value that is not a number;
// - it gives nothing for a text holding a character no number of the locale is written with
//   (never a number made by dropping characters), nor for one without a digit;
// - a value it gives, written again by the locale, reads back as the same value.

#include <QLocale>
#include <QString>
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/WindowUtils.h"
#include "fuzz/FuzzSupport.h"

namespace {

QLocale LocaleFor(uint8_t choice) {
    switch (choice % 3) {
        case 0:
            return QLocale(QLocale::English, QLocale::UnitedStates);
        case 1:
            return QLocale(QLocale::German, QLocale::Germany);
        default:
            return QLocale::c();
    }
}

// Digits, signs, exponent marks, the locale's decimal point and group mark, blanks.
bool MayStandInANumber(QChar c, const QLocale& locale) {
    return (c >= u'0' && c <= u'9') || QStringView(u"+-eE").contains(c) || c.isSpace() ||
           QString(c) == locale.decimalPoint() || QString(c) == locale.groupSeparator();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input{{data, size}};
    const QLocale locale = LocaleFor(TakeByte(input));
    QLocale::setDefault(locale);
    const QString text = QString::fromStdString(AsText(TakeRest(input)));

    const std::optional<double> read = ReadLocaleNumber(text);
    if (!read) {
        return 0;
    }
    FUZZ_CHECK(!std::isnan(*read));
    FUZZ_CHECK(std::all_of(text.begin(), text.end(),
                           [&locale](QChar c) { return MayStandInANumber(c, locale); }));
    FUZZ_CHECK(std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }));
    if (std::isfinite(*read)) {
        constexpr int kRoundTripDigits = 17;
        FUZZ_CHECK(ReadLocaleNumber(locale.toString(*read, 'g', kRoundTripDigits)) == *read);
    }
    return 0;
}
