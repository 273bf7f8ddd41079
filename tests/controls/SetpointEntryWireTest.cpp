// The setpoint field with the application core behind it, on a controller of 2000 SCCM full
// scale: what an entry puts in the instrument's queue, in English and in German, pasted and
// typed, and what is refused, in which box and with which words. An entry is read whole or
// refused: never a number made by dropping characters.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QSlider>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "app/AppState.h"
#include "app/LegacyApp.h"
#include "app/MainWindow.h"
#include "app/SetPointEntry.h"
#include "app/WindowUtils.h"
#include "controls/ControlsTestSupport.h"
#include "controls/EntryLocales.h"
#include "platform/Dialogs.h"
#include "platform/Window.h"
#include "worker/SerialCmdQ.h"

namespace {

// Generous for a busy machine: the queue is watched, not slept on.
constexpr int kSendDeadlineMs = 10000;

constexpr const char* kBoxTitle = "Set Point";
constexpr const char* kOutOfUnits = "The setpoint must be between 0 and 2000 SCCM.";
constexpr const char* kOutOfPercent = "The setpoint must be between 0 and 100 %.";
constexpr const char* kNoNumberEnglish = "The setpoint must be a number, such as 1,500.25.";
constexpr const char* kNoNumberGerman = "The setpoint must be a number, such as 1.500,25.";

// What one entry comes to: the command queued for the instrument, or the box's text; neither
// for an entry that is nothing.
struct Outcome {
    const char* Sent = nullptr;
    const char* Refusal = nullptr;
};

Outcome Sends(const char* command) {
    return Outcome{command, nullptr};
}
Outcome Refuses(const char* reason) {
    return Outcome{nullptr, reason};
}
constexpr Outcome kNothing{};

struct EntryCase {
    const char* Name;
    bool InPercent;
    std::string Text;
    Outcome English;
    Outcome German;
};

void PrintTo(const EntryCase& c, std::ostream* out) {
    *out << c.Name;
}

const EntryCase kEntries[] = {
    // An exponent is read, as the control socket and k740ctl read it.
    {"Exponent", false, "1e3", Sends("V5=50.000000\r"), Sends("V5=50.000000\r")},
    {"ExponentInPercent", true, "1e3", Refuses(kOutOfPercent), Refuses(kOutOfPercent)},
    // A German user writes fifteen hundred as 1.500; to an English one it is one and a half.
    {"PointThenThreeDigits", false, "1.500", Sends("V5=0.075000\r"), Sends("V5=75.000000\r")},
    {"CommaThenThreeDigits", false, "1,500", Sends("V5=75.000000\r"), Sends("V5=0.075000\r")},
    {"GroupMarkAfterTheDecimals", false, "2,5.3", Refuses(kNoNumberEnglish),
     Refuses(kNoNumberGerman)},
    // German groups digits by threes: a point before one digit is in the wrong place.
    {"PointThenOneDigit", false, "1.5", Sends("V5=0.075000\r"), Refuses(kNoNumberGerman)},
    {"CommaThenOneDigit", false, "1,5", Refuses(kNoNumberEnglish), Sends("V5=0.075000\r")},
    {"FiveHundredDigits", false, std::string(500, '9'), Refuses(kOutOfUnits), Refuses(kOutOfUnits)},
    {"Negative", false, "-1", Refuses(kOutOfUnits), Refuses(kOutOfUnits)},
    {"Empty", false, "", kNothing, kNothing},
};

class SetpointEntryOnTheWire
    : public ::testing::TestWithParam<std::tuple<EntryCase, Language, Way>> {
  protected:
    void SetUp() override {
        ResetAppState();
        ClearMsgQueue();
        window_ = std::make_unique<MainWindow>();
        MainWindowHandle = window_.get();
        ThisIsController = 1;
        FullScaleFlow = 2000.0f;
        std::snprintf(GasUnits, sizeof GasUnits, "SCCM");
        GetFormatInfo(FullScaleFlow, 1, FlowFormatBuff, &NumFlowDecimalPlaces);
        SetMessageBoxHandler([this](const MessageBoxRequest& request) {
            boxes_.push_back(request);
            return IDOK;
        });
    }
    void TearDown() override {
        SetMessageBoxHandler({});
        CloseSetPointDlg();
        ClearMsgQueue();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainWindowHandle = nullptr;
        window_.reset();
        QLocale::setDefault(QLocale::c());
    }

    void Open(bool inPercent, float setpoint = 20.0f) {
        ShowFlowDisplayInUnits = inPercent ? 0 : 1;
        SystemState.SetPoint = setpoint;
        ShowSetPointDlg(window_.get(), setpoint, 100.0f, "Controller On ttyS0");
        ASSERT_NE(SetPointWin, nullptr);
    }

    static QPlainTextEdit* Field() { return Edit(SetPointWin, IDC_SETPOINT_EDIT); }

    // The commands queued once the send delay has run out: waits for the first.
    static std::vector<std::string> Sent() {
        std::vector<std::string> commands;
        // Run out of time, the empty list is what the caller finds wrong.
        static_cast<void>(QTest::qWaitFor(
            [&commands] {
                ThreadMsg taken;
                while (DequeueThreadMsg(&taken)) {
                    commands.emplace_back(taken.Command);
                }
                return !commands.empty();
            },
            kSendDeadlineMs));
        return commands;
    }

    // Nothing was posted for sending: the send delay never started and nothing is queued.
    bool NothingOnItsWay() {
        QCoreApplication::sendPostedEvents(window_.get());
        ThreadMsg taken;
        return !IsTimerRunning(window_.get(), TIMER_SEND_SETPOINT) && !DequeueThreadMsg(&taken);
    }

    std::unique_ptr<MainWindow> window_;
    std::vector<MessageBoxRequest> boxes_;
};

TEST_P(SetpointEntryOnTheWire, IsSentAsReadOrRefusedWithTheRulesWords) {
    const auto& [entry, language, way] = GetParam();
    QLocale::setDefault(LocaleOf(language));
    const Outcome& expected = language == Language::English ? entry.English : entry.German;
    Open(entry.InPercent);

    GiveText(Field(), entry.Text, way);
    // Typed, every key here may stand in a number; pasted, the text goes in whole or not at all.
    const std::string shown = TextOf(Field());
    if (way == Way::Type) {
        EXPECT_EQ(shown, entry.Text);
    } else {
        EXPECT_TRUE(shown == entry.Text || shown.empty()) << shown;
    }
    PressEnter(Field());

    if (expected.Sent != nullptr) {
        EXPECT_EQ(Sent(), std::vector<std::string>{expected.Sent});
    } else {
        EXPECT_TRUE(NothingOnItsWay());
    }
    if (expected.Refusal == nullptr) {
        EXPECT_EQ(boxes_.size(), 0u);
        return;
    }
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Caption, kBoxTitle);
    EXPECT_EQ(boxes_[0].Text, expected.Refusal);
    EXPECT_EQ(boxes_[0].Owner, SetPointWin);
}

INSTANTIATE_TEST_SUITE_P(Entries, SetpointEntryOnTheWire,
                         ::testing::Combine(::testing::ValuesIn(kEntries),
                                            ::testing::Values(Language::English, Language::German),
                                            ::testing::Values(Way::Paste, Way::Type)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) +
                                    (std::get<1>(info.param) == Language::English ? "_en" : "_de") +
                                    (std::get<2>(info.param) == Way::Paste ? "_Pasted" : "_Typed");
                         });

class SetpointFieldOnTheWire : public SetpointEntryOnTheWire {};

// The field shows 1.5 SCCM as "2" at this full scale: a second Enter on it must not send 2.
// Edited, even back to the same text, it is an entry again.
TEST_F(SetpointFieldOnTheWire, SecondEnterOnTheShownValueSendsNothingAnEditedOneSends) {
    for (const Language language : {Language::English, Language::German}) {
        QLocale::setDefault(LocaleOf(language));
        Open(false);
        GiveText(Field(), QLocale().toString(1.5).toStdString(), Way::Type);
        PressEnter(Field());
        EXPECT_EQ(Sent(), std::vector<std::string>{"V5=0.075000\r"});
        EXPECT_EQ(TextOf(Field()), "2");

        PressEnter(Field());
        EXPECT_TRUE(NothingOnItsWay());

        QTest::keyClick(Field(), Qt::Key_Backspace);
        QTest::keyClicks(Field(), "2");
        PressEnter(Field());
        EXPECT_EQ(Sent(), std::vector<std::string>{"V5=0.100000\r"});
        EXPECT_TRUE(boxes_.empty());
        CloseSetPointDlg();
    }
}

// The slider steps by 0.1 %; 31.7 % has no exact float, and goes out as the step it is.
TEST_F(SetpointFieldOnTheWire, SliderStepGoesOutOnItsGrid) {
    for (const bool inPercent : {true, false}) {
        Open(inPercent, 31.8f);
        auto* slider = Item<QSlider>(SetPointWin, IDC_SETPOINT_SLIDER);
        ASSERT_EQ(slider->value(), 682);
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // one step down
        EXPECT_EQ(Sent(), std::vector<std::string>{"V5=31.700000\r"}) << inPercent;
        CloseSetPointDlg();
    }
}

// A paste that is no number leaves the field as it was, and the field tells why.
TEST_F(SetpointFieldOnTheWire, ARefusedPasteLeavesTheFieldAsItWas) {
    QLocale::setDefault(LocaleOf(Language::German));
    Open(false);
    GiveText(Field(), "15", Way::Type);
    QGuiApplication::clipboard()->setText("2,5.3");
    QTest::keyClick(Field(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(TextOf(Field()), "15");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].Text, kNoNumberGerman);
    PressEnter(Field());
    EXPECT_EQ(Sent(), std::vector<std::string>{"V5=0.750000\r"});
}

}  // namespace
