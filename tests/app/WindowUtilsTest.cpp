// The decimal-places rule, the numeric edit-box filter (pure and on real edit boxes) and the
// digit drawing helpers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTest>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "app/LegacyAppDisplay.h"
#include "app/WindowUtils.h"
#include "platform/TextMetrics.h"

namespace {

struct FormatCase {
    float Value;
    int Places;
    int FlowEights;       // extra characters 1
    int TotalizerEights;  // extra characters 4
};

class GetFormatInfoTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(GetFormatInfoTable, GivesPlacesAndSamples) {
    const FormatCase& c = GetParam();
    char sample[kFormatBuffSize];
    int places = -1;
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

TEST(GetFormatInfo, SampleIsBoundedByItsBuffer) {
    char sample[4] = {'x', 'x', 'x', 'x'};
    int places = -1;
    GetFormatInfo(1.0e30f, 4, sample, &places, sizeof sample);
    EXPECT_STREQ(sample, "888");
    EXPECT_EQ(places, 0);
}

TEST(FormatFixed, UsesAPointAndIsBounded) {
    char text[6];
    EXPECT_EQ(FormatFixed(12.345f, 2, text, sizeof text), 5);
    EXPECT_STREQ(text, "12.35");
    EXPECT_EQ(FormatFixed(1234.5f, 3, text, sizeof text), 5);
    EXPECT_STREQ(text, "1234.");
}

// Zero has no sign, however it was reached; a value that does not round to zero keeps its sign.
TEST(FormatFixed, ZeroIsShownWithoutASign) {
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
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.Expected)));
    }
}

struct FilterCase {
    const char* Name;
    std::string Text;
    int Caret;
    int ClearOnEnter;
    int AllowNegative;
    std::string ExpectedText;
    int ExpectedCaret;
    bool Enter;
    bool HasNumber;
    float Value;
    bool TooLarge = false;
};

class FilterFloatInputTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterFloatInputTable, OnePass) {
    const FilterCase& c = GetParam();
    const FloatInputResult r = FilterFloatInput(c.Text, c.Caret, c.ClearOnEnter, c.AllowNegative);
    EXPECT_EQ(r.Text, c.ExpectedText);
    EXPECT_EQ(r.Caret, c.ExpectedCaret);
    EXPECT_EQ(r.TextChanged, c.ExpectedText != c.Text || c.Enter);
    EXPECT_EQ(r.EnterPressed, c.Enter);
    EXPECT_EQ(r.HasNumber, c.HasNumber);
    if (c.HasNumber) {
        EXPECT_FLOAT_EQ(r.Value, c.Value);
    }
    EXPECT_EQ(r.TooLarge, c.TooLarge);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterFloatInputTable,
    ::testing::Values(
        FilterCase{"SecondPointRemoved", "1.5.", 4, 0, 0, "1.5", 3, false, true, 1.5f},
        FilterCase{"MinusAtStartRemoved", "-", 1, 0, 0, "", 0, false, false, 0.0f},
        FilterCase{"MinusAtStartAllowed", "-", 1, 0, 1, "-", 1, false, false, 0.0f},
        FilterCase{"MinusAtStartAllowedNumber", "-2", 1, 0, 1, "-2", 1, false, true, -2.0f},
        FilterCase{"MinusAfterDigitRemoved", "2-", 2, 0, 1, "2", 1, false, true, 2.0f},
        FilterCase{"LetterRemovedCaretKept", "1a2", 2, 0, 0, "12", 1, false, true, 12.0f},
        FilterCase{"LetterAtEndRemoved", "12x", 3, 0, 0, "12", 2, false, true, 12.0f},
        FilterCase{"EnterClears", "12.5\r", 5, 1, 0, "", 0, true, true, 12.5f},
        FilterCase{"EnterKeepsNumber", "12.5\r", 5, 0, 0, "12.5", 4, true, true, 12.5f},
        FilterCase{"EnterInsideKeepsDigitsAfter", "12\r\n.5", 3, 0, 0, "12.5", 4, true, true,
                   12.5f},
        FilterCase{"EnterWithoutNumber", "\r", 1, 1, 0, "", 0, true, false, 0.0f},
        FilterCase{"EmptyText", "", 0, 0, 0, "", 0, false, false, 0.0f},
        FilterCase{"PastedTextCleanedOneAtATime", "a1b", 3, 0, 0, "1b", 2, false, true, 1.0f},
        // Characters other than the typed one: a pasted text, or a caret moved before typing.
        FilterCase{"PastedSecondPointRemoved", "1.2.3", 5, 0, 0, "1.23", 4, false, true, 1.23f},
        FilterCase{"MinusBeforeCaretKeptOnlyAtStart", "2-", 1, 0, 1, "2", 1, false, true, 2.0f},
        FilterCase{"PastedMinusRefused", "-2", 2, 0, 0, "2", 1, false, true, 2.0f},
        FilterCase{"EnterKeepsOnePoint", "1.2\r.3", 4, 0, 0, "1.23", 4, true, true, 1.23f},
        // A number no float holds: Enter keeps it in the box, even one cleared on Enter.
        FilterCase{"TooLargeEnterKeepsTheText", std::string(40, '9') + "\r", 41, 1, 0,
                   std::string(40, '9'), 40, true, false, 0.0f, true},
        FilterCase{"TooLargeWhileTyping", std::string(40, '9'), 40, 0, 0, std::string(40, '9'), 40,
                   false, false, 0.0f, true},
        FilterCase{"TooSmallIsZero", "0." + std::string(50, '0') + "1", 53, 0, 0,
                   "0." + std::string(50, '0') + "1", 53, false, true, 0.0f}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.Name); });

// A comma is the decimal point where the locale writes decimals with a comma (and only while
// the text has no point); elsewhere it groups digits and goes like any other character.
TEST(FilterFloatInputLocale, ACommaIsThePointOnlyWhereTheLocaleWritesDecimalsWithIt) {
    struct Case {
        const char* typed;
        float english;
        float german;
    };
    const Case cases[] = {
        {"2,5", 25.0f, 2.5f},      {"1,500", 1500.0f, 1.5f}, {"2,5.3", 25.3f, 2.53f},
        {"2.5,1", 2.51f, 2.51f},   {"1,2,5", 125.0f, 1.25f}, {",5", 5.0f, 0.5f},
        {"1,000,000", 1e6f, 1.0f},
    };
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale french(QLocale::French, QLocale::France);
    const QLocale german(QLocale::German, QLocale::Germany);
    for (const Case& c : cases) {
        for (const QLocale& locale : {english, german, french}) {
            QLocale::setDefault(locale);
            EXPECT_EQ(LocaleUsesDecimalComma(), locale != english);
            QPlainTextEdit edit;
            float value = -1.0f;
            int enters = 0;
            ConnectFloatInput(&edit, &value, 0, 0, [&] { ++enters; });
            QTest::keyClicks(&edit, c.typed);
            QTest::keyClick(&edit, Qt::Key_Return);
            EXPECT_EQ(enters, 1);
            EXPECT_FLOAT_EQ(value, locale == english ? c.english : c.german)
                << c.typed << " in " << locale.name().toStdString();
        }
    }
    // After Enter too: the digits and a first decimal point that follow it are kept.
    for (const QLocale& locale : {english, german}) {
        QLocale::setDefault(locale);
        const FloatInputResult r = FilterFloatInput("2\r,5", 2, 0, 0);
        EXPECT_EQ(r.Text, locale == english ? "25" : "2.5");
    }
    QLocale::setDefault(QLocale::c());
}

// A whole entry is a number as the locale writes it, or none: never digits picked out of it.
TEST(ReadLocaleNumber, ReadsTheWholeTextAsTheLocaleWritesNumbersOrNothing) {
    struct Case {
        std::string Text;
        std::optional<double> English;
        std::optional<double> German;
    };
    constexpr double kHuge = std::numeric_limits<double>::infinity();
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
            QLocale::setDefault(locale);
            EXPECT_EQ(ReadLocaleNumber(QString::fromStdString(c.Text)),
                      locale == english ? c.English : c.German)
                << c.Text.substr(0, 20) << " in " << locale.name().toStdString();
        }
    }
    QLocale::setDefault(QLocale::c());
}

// Typing into a real multi-line box bound to the filter.
class FloatEditBox : public ::testing::Test {
  protected:
    QPlainTextEdit edit;
    float value = -1.0f;
    int enters = 0;
};

TEST_F(FloatEditBox, SecondPointIsRemovedAtOnce) {
    ConnectFloatInput(&edit, &value, 0, 0, [this] { ++enters; });
    QTest::keyClicks(&edit, "1.5.");
    EXPECT_EQ(edit.toPlainText(), "1.5");
    EXPECT_FLOAT_EQ(value, 1.5f);
    EXPECT_EQ(enters, 0);
}

TEST_F(FloatEditBox, EnterAfterNumberReportsItAndClears) {
    ConnectFloatInput(&edit, &value, 1, 0, [this] { ++enters; });
    QTest::keyClicks(&edit, "12.5");
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(enters, 1);
    EXPECT_FLOAT_EQ(value, 12.5f);
    EXPECT_EQ(edit.toPlainText(), "");
}

TEST_F(FloatEditBox, LetterTypedInsideIsRemovedWithCaretKept) {
    ConnectFloatInput(&edit, &value, 0, 0, {});
    QTest::keyClicks(&edit, "12");
    QTest::keyClick(&edit, Qt::Key_Left);
    QTest::keyClicks(&edit, "z");
    EXPECT_EQ(edit.toPlainText(), "12");
    EXPECT_EQ(edit.textCursor().position(), 1);
    QTest::keyClicks(&edit, "5");
    EXPECT_EQ(edit.toPlainText(), "152");
}

TEST_F(FloatEditBox, PastedGarbageIsCleanedWithoutRecursion) {
    ConnectFloatInput(&edit, &value, 0, 0, {});
    edit.insertPlainText(QString("7") + QString(20000, QChar('x')) + "3");
    EXPECT_EQ(edit.toPlainText(), "73");
    EXPECT_FLOAT_EQ(value, 73.0f);
}

TEST_F(FloatEditBox, EmptyBoxLeavesValueUntouched) {
    float untouched = 42.0f;
    EXPECT_EQ(HandleFloatInput(&edit, &untouched, 1, 0), 0);
    EXPECT_FLOAT_EQ(untouched, 42.0f);
}

TEST(FloatLineEdit, ReturnReportsEnter) {
    QLineEdit edit;
    float value = 0.0f;
    int enters = 0;
    ConnectFloatInput(&edit, &value, 0, 1, [&enters] { ++enters; });
    QTest::keyClicks(&edit, "-3a.25");
    EXPECT_EQ(edit.text(), "-3.25");
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(enters, 1);
    EXPECT_FLOAT_EQ(value, -3.25f);
    EXPECT_EQ(edit.text(), "-3.25");
}

// The digit helpers draw into a canvas; a reference is drawn directly with QPainter.
class DigitDrawing : public ::testing::Test {
  protected:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 60;
    QPixmap canvas{kWidth, kHeight};
    QFont font = MakeDisplayFont(40);
    DeviceContext dc{nullptr, &canvas, font};
    WindowRect rect{10, 5, kWidth - 10, kHeight - 5};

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
    void SetUp() override { canvas.fill(Qt::white); }
};

TEST_F(DigitDrawing, UnitsFloatShowsOnlySevenCharacters) {
    ShowWinUnitsFloat(dc, rect, QColor(255, 0, 0), 123456.789f, 3);
    EXPECT_EQ(canvas.toImage(), Reference("123456."));
    EXPECT_NE(canvas.toImage(), Reference("123456.789"));
}

TEST_F(DigitDrawing, FloatHasTwoDecimals) {
    ShowWinFloat(dc, rect, QColor(255, 0, 0), 42.126f);
    EXPECT_EQ(canvas.toImage(), Reference("42.13"));
}

TEST_F(DigitDrawing, NoFlowIsShownWithoutAMinusSign) {
    ShowWinFloat(dc, rect, QColor(255, 0, 0), -0.001f);
    EXPECT_EQ(canvas.toImage(), Reference("0.00"));
    ShowWinUnitsFloat(dc, rect, QColor(255, 0, 0), -0.0f, 3);
    EXPECT_EQ(canvas.toImage(), Reference("0.000"));
}

TEST_F(DigitDrawing, DrawingStaysInsideTheRectangle) {
    ShowWinFloatText(dc, rect, QColor(255, 0, 0), "8888888", 7);
    const QImage image = canvas.toImage();
    for (int x = 0; x < kWidth; ++x) {
        EXPECT_EQ(image.pixelColor(x, 4), QColor(Qt::white)) << x;
        EXPECT_EQ(image.pixelColor(x, kHeight - 5), QColor(Qt::white)) << x;
    }
}

TEST_F(DigitDrawing, TextFillsOnlyCharacterCells) {
    ShowWinText(dc, rect, MakeDisplayFont(20), Qt::black, QColor(kTextBackgroundColour), "Flow", 4);
    const QImage image = canvas.toImage();
    // Left of the rectangle's middle: the text's cells; at the right end: untouched.
    EXPECT_EQ(image.pixelColor(kWidth - 12, kHeight / 2), QColor(Qt::white));
    EXPECT_NE(image.pixelColor(11, kHeight / 2), QColor(Qt::white));
}

}  // namespace
