// The decimal-places rule, the reading of a whole entry as a number in the locale, and the
// digit drawing helpers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "app/LegacyAppDisplay.h"
#include "app/WindowUtils.h"
#include "platform/TextMetrics.h"

namespace {

// One full-scale case: the decimal places GetFormatInfo should pick, and how many '8's its sample
// should hold with each count of extra characters. The sample is the value's width at those places
// plus the extras: 5000 at 0 places is four characters, so five '8's with one extra and eight with
// four.
struct FormatCase {
    float Value;
    int Places;
    int FlowEights;       // extra characters 1
    int TotalizerEights;  // extra characters 4
};

class GetFormatInfoTable : public ::testing::TestWithParam<FormatCase> {};

// Two calls on the same value must agree on the places; only the sample's length changes, by
// exactly the three extra characters.
TEST_P(GetFormatInfoTable, GivesPlacesAndSamples) {
    const FormatCase& c = GetParam();
    char sample[kFormatBuffSize];
    int places = -1;
    // The returned string is checked here and the buffer at the second call, so both must carry
    // the sample.
    EXPECT_STREQ(GetFormatInfo(c.Value, 1, sample, &places),
                 std::string(c.FlowEights, '8').c_str());
    EXPECT_EQ(places, c.Places);
    GetFormatInfo(c.Value, 4, sample, &places);
    EXPECT_EQ(std::string(sample), std::string(c.TotalizerEights, '8'));
    EXPECT_EQ(places, c.Places);
}

INSTANTIATE_TEST_SUITE_P(FullScales, GetFormatInfoTable,
                         ::testing::Values(FormatCase{1.0f, 3, 6, 9},        // 1.000
                                           FormatCase{10.0f, 2, 6, 9},       // 10.00
                                           FormatCase{100.0f, 1, 6, 9},      // 100.0
                                           FormatCase{5000.0f, 0, 5, 8},     // 5000
                                           FormatCase{0.5f, 4, 7, 10},       // 0.5000
                                           FormatCase{0.05f, 5, 8, 11},      // 0.05000
                                           FormatCase{0.0f, 12, 15, 18},     // 0.000000000000
                                           FormatCase{123456.0f, 0, 7, 10},  // 123456
                                           FormatCase{-2.0f, 2, 6, 9}));     // -2.00

// The fifth argument bounds the sample: four bytes hold three '8's and the terminator, however
// wide the value would be.
TEST(GetFormatInfo, SampleIsBoundedByItsBuffer) {
    char sample[4] = {'x', 'x', 'x', 'x'};
    int places = -1;
    GetFormatInfo(1.0e30f, 4, sample, &places, sizeof sample);
    EXPECT_STREQ(sample, "888");
    EXPECT_EQ(places, 0);
}

// Six bytes hold five characters. 1234.5 at 3 places would be eight characters, so it is cut to
// "1234.", and the result counts only what was written.
TEST(FormatFixed, UsesAPointAndIsBounded) {
    char text[6];
    EXPECT_EQ(FormatFixed(12.345f, 2, text, sizeof text), 5);
    EXPECT_STREQ(text, "12.35");
    EXPECT_EQ(FormatFixed(1234.5f, 3, text, sizeof text), 5);
    EXPECT_STREQ(text, "1234.");
}

// Zero has no sign, however it was reached; a value that does not round to zero keeps its sign.
TEST(FormatFixed, ZeroIsShownWithoutASign) {
    // The places decide: -0.4 at 0 places rounds to zero and loses its sign, while -0.006 at 2
    // places rounds to -0.01 and keeps it.
    const struct {
        float Value;
        int Places;
        const char* Expected;
    } cases[] = {{-0.001f, 2, "0.00"}, {-0.0f, 2, "0.00"},      {-0.0f, 0, "0"},
                 {-0.4f, 0, "0"},      {-0.6f, 0, "-1"},        {-0.006f, 2, "-0.01"},
                 {0.0f, 3, "0.000"},   {-0.00049f, 3, "0.000"}, {-10.0f, 1, "-10.0"}};
    for (const auto& c : cases) {
        char text[16];
        const int length = FormatFixed(c.Value, c.Places, text, sizeof text);
        EXPECT_STREQ(text, c.Expected) << c.Value << " with " << c.Places;
        // The returned length must shrink with the dropped sign, not count it.
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.Expected)));
    }
}

// A whole entry is a number as the locale writes it, or none: never digits picked out of it.
TEST(ReadLocaleNumber, ReadsTheWholeTextAsTheLocaleWritesNumbersOrNothing) {
    // Each case gives the expected reading per locale; nullopt means the text is refused as a
    // whole.
    struct Case {
        std::string Text;
        std::optional<double> English;
        std::optional<double> German;
    };
    constexpr double kHuge = std::numeric_limits<double>::infinity();
    // In German this is 10 to the power -401, which underflows to zero; in English the comma is a
    // misplaced group separator, so it is refused.
    const std::string tiny = "0," + std::string(400, '0') + "1";
    const Case cases[] = {
        {"1e3", 1000.0, 1000.0},
        {" 1,500 ", 1500.0, 1.5},
        {"1,000,000", 1e6, std::nullopt},
        {"1.500,25", std::nullopt, 1500.25},
        {"12,34", std::nullopt, 12.34},
        {"1e", std::nullopt, std::nullopt},
        {"1 5", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        // Beyond a double: too large is infinite, too small is zero, when well written.
        {std::string(400, '9'), kHuge, kHuge},
        {"-" + std::string(400, '9'), -kHuge, -kHuge},
        {std::string(400, '9') + ",5", std::nullopt, kHuge},
        {tiny, std::nullopt, 0.0},
    };
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    for (const Case& c : cases) {
        for (const QLocale& locale : {english, german}) {
            // ReadLocaleNumber takes no locale, so the default locale decides. The test sets it
            // for each pass and restores the C locale at the end so later tests are not affected.
            QLocale::setDefault(locale);
            EXPECT_EQ(ReadLocaleNumber(QString::fromStdString(c.Text)),
                      locale == english ? c.English : c.German)
                << c.Text.substr(0, 20) << " in " << locale.name().toStdString();
        }
    }
    QLocale::setDefault(QLocale::c());
}

// The digit helpers draw into a canvas; a reference is drawn directly with QPainter.
class DigitDrawing : public ::testing::Test {
  protected:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 60;
    QPixmap canvas{kWidth, kHeight};
    QFont font = MakeDisplayFont(40);
    DeviceContext dc{nullptr, &canvas, font};
    // The reference fills QRect(10, 5, 280, 50), the same area, so pixel equality holds only if
    // the helpers draw inside exactly this rectangle.
    WindowRect rect{10, 5, kWidth - 10, kHeight - 5};

    // Builds the expected pixels: the rectangle filled black, then the text drawn once,
    // right-aligned, vertically centred and on a single line.
    QImage Reference(const QString& text) const {
        QPixmap reference(kWidth, kHeight);
        reference.fill(Qt::white);
        QPainter painter(&reference);
        painter.fillRect(QRect(10, 5, kWidth - 20, kHeight - 10), Qt::black);
        painter.setFont(font);
        painter.setPen(QColor(255, 0, 0));
        painter.drawText(QRect(10, 5, kWidth - 20, kHeight - 10),
                         Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text);
        return reference.toImage();
    }
    // A white canvas before each test makes anything drawn outside the rectangle show up.
    void SetUp() override { canvas.fill(Qt::white); }
};

// At 3 places the text would be "123456.789"; only its first seven characters are drawn, and the
// second check shows the cut matters.
TEST_F(DigitDrawing, UnitsFloatShowsOnlySevenCharacters) {
    ShowWinUnitsFloat(dc, rect, QColor(255, 0, 0), 123456.789f, 3);
    EXPECT_EQ(canvas.toImage(), Reference("123456."));
    EXPECT_NE(canvas.toImage(), Reference("123456.789"));
}

TEST_F(DigitDrawing, FloatHasTwoDecimals) {
    ShowWinFloat(dc, rect, QColor(255, 0, 0), 42.126f);
    EXPECT_EQ(canvas.toImage(), Reference("42.13"));
}

// The second drawing lands on the first; it matches the reference only because the whole rectangle
// is repainted black first.
TEST_F(DigitDrawing, NoFlowIsShownWithoutAMinusSign) {
    ShowWinFloat(dc, rect, QColor(255, 0, 0), -0.001f);
    EXPECT_EQ(canvas.toImage(), Reference("0.00"));
    ShowWinUnitsFloat(dc, rect, QColor(255, 0, 0), -0.0f, 3);
    EXPECT_EQ(canvas.toImage(), Reference("0.000"));
}

// Rows 4 and 55 lie just outside the rectangle's rows 5 to 54, so seven '8's at size 40 must not
// spill into them.
TEST_F(DigitDrawing, DrawingStaysInsideTheRectangle) {
    ShowWinFloatText(dc, rect, QColor(255, 0, 0), "8888888", 7);
    const QImage image = canvas.toImage();
    for (int x = 0; x < kWidth; ++x) {
        EXPECT_EQ(image.pixelColor(x, 4), QColor(Qt::white)) << x;
        EXPECT_EQ(image.pixelColor(x, kHeight - 5), QColor(Qt::white)) << x;
    }
}

TEST_F(DigitDrawing, TextFillsOnlyCharacterCells) {
    // Unlike the digit helpers, which blacken the whole rectangle, this text helper paints the
    // background only behind its four characters.
    ShowWinText(dc, rect, MakeDisplayFont(20), Qt::black, QColor(kTextBackgroundColour), "Flow", 4);
    const QImage image = canvas.toImage();
    // Left of the rectangle's middle: the text's cells; at the right end: untouched.
    EXPECT_EQ(image.pixelColor(kWidth - 12, kHeight / 2), QColor(Qt::white));
    EXPECT_NE(image.pixelColor(11, kHeight / 2), QColor(Qt::white));
}

}  // namespace
