// The setpoint window: buttons, slider and edit box in percent and in gas units, the values it
// posts to its parent, following the instrument's setpoint, its layout and its position.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QSlider>
#include <cstdio>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/LegacyAppDisplay.h"
#include "app/SetPointEntry.h"
#include "app/WindowUtils.h"
#include "controls/ControlsTestSupport.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/PostedMessageRecorder.h"
#include "platform/TextMetrics.h"
#include "platform/WindowGeometry.h"

namespace {

constexpr int kFixedCharWidth = 7;  // text metrics the layout test gives every character
constexpr const char* kTitle = "Controller On ttyS0";

// Each test starts in percent mode, with message boxes captured and answered IDOK so a refusal
// never waits on a modal box. TearDown undoes every hook a test can set: box handler, window,
// saved position, text-width function and setpoint updater. This keeps a layout or position from
// one test out of the next.
class SetPointWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetAppState();
        ShowFlowDisplayInUnits = 0;
        SetMessageBoxHandler([this](const MessageBoxRequest& request) {
            boxes_.push_back(request);
            return IDOK;
        });
    }
    void TearDown() override {
        SetMessageBoxHandler({});
        CloseSetPointDlg();
        SetSetPointDlgPosition(kNoSavedPosition, kNoSavedPosition);
        SetTextWidthFunction({});
        SetSetPointWindowUpdater({});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void Open(float setpoint = 0.0f) { ShowSetPointDlg(&parent_, setpoint, 100.0f, kTitle); }

    // Units mode for a full scale of 10 SLM: two decimals.
    static void UseUnitsOfTen() {
        // GetFormatInfo reads the full scale passed to it to fill FlowFormatBuff and the decimal
        // count, so the full scale must be set first.
        ShowFlowDisplayInUnits = 1;
        FullScaleFlow = 10.0f;
        GetFormatInfo(FullScaleFlow, 1, FlowFormatBuff, &NumFlowDecimalPlaces);
        std::snprintf(GasUnits, sizeof GasUnits, "SLM");
    }

    // The setpoints posted since the last call, in order.
    std::vector<float> Posted() {
        QCoreApplication::sendPostedEvents(&parent_);
        std::vector<float> values;
        for (const RecordedMessage& message : parent_.Messages) {
            if (message.Message == MSG_SETPOINT_CHANGED) {
                // Each setpoint travels as a float packed in the message's LParam; the record is
                // then cleared, so the next call sees only newer posts.
                values.push_back(LParamToFloat(message.LParam));
            }
        }
        parent_.Messages.clear();
        return values;
    }

    static QSlider* Slider() { return Item<QSlider>(SetPointWin, IDC_SETPOINT_SLIDER); }
    static QPlainTextEdit* EditBox() { return Edit(SetPointWin, IDC_SETPOINT_EDIT); }
    // Button ids are the base plus the percent, so only multiples of 10 from 0 to 100 name a
    // button.
    static QPushButton* Button(int percent) {
        return Item<QPushButton>(SetPointWin, IDC_SETPOINT_PERCENT_BASE + percent);
    }
    // Read top to bottom: the 100 button first, the 0 button last.
    static std::vector<std::string> ButtonTexts() {
        std::vector<std::string> texts;
        for (int percent = 100; percent >= 0; percent -= 10) {
            texts.push_back(Button(percent)->text().toStdString());
        }
        return texts;
    }

    PostedMessageRecorder parent_;
    std::vector<MessageBoxRequest> boxes_;
};

TEST_F(SetPointWindow, OpensTitledWithPercentButtonsAndTheSetpointShown) {
    Open(42.5f);
    ASSERT_NE(SetPointWin, nullptr);
    auto* window = qobject_cast<QWidget*>(SetPointWin);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle().toStdString(), kTitle);
    EXPECT_EQ(ButtonTexts(), (std::vector<std::string>{"100%", "90%", "80%", "70%", "60%", "50%",
                                                       "40%", "30%", "20%", "10%", "0%"}));
    EXPECT_EQ(Item<QLabel>(SetPointWin, IDC_SETPOINT_UNITS)->text(), "%");
    EXPECT_EQ(TextOf(EditBox()), "42.50");
    EXPECT_EQ(Slider()->minimum(), 0);
    EXPECT_EQ(Slider()->maximum(), 1000);
    // The slider runs 0 to 1000 in tenths of a percent, upside down: 42.5% sits at 1000 − 425 =
    // 575.
    EXPECT_EQ(Slider()->value(), 575);
    EXPECT_EQ(window->focusWidget(), Slider());
    Screenshot(window, "setpoint-percent");
}

TEST_F(SetPointWindow, ThirtyPercentButtonPostsThirtyShowsItAndMovesTheSlider) {
    Open();
    Button(30)->click();
    EXPECT_EQ(Posted(), std::vector<float>{30.0f});
    EXPECT_EQ(TextOf(EditBox()), "30.00");
    // 30% sits at 1000 − 300 = 700, and the button sets SetPoint as well as posting.
    EXPECT_EQ(Slider()->value(), 700);
    EXPECT_EQ(SetPoint, 30.0f);
}

TEST_F(SetPointWindow, EveryButtonPostsItsPercent) {
    Open();
    for (int percent = 0; percent <= 100; percent += 10) {
        Button(percent)->click();
        EXPECT_EQ(Posted(), std::vector<float>{static_cast<float>(percent)});
        EXPECT_EQ(Slider()->value(), 1000 - 10 * percent);
    }
}

TEST_F(SetPointWindow, UnitsModeLabelsInUnitsAndTakesTypedUnits) {
    UseUnitsOfTen();
    Open(50.0f);
    EXPECT_EQ(ButtonTexts(),
              (std::vector<std::string>{"10.00", "9.00", "8.00", "7.00", "6.00", "5.00", "4.00",
                                        "3.00", "2.00", "1.00", "0.00"}));
    EXPECT_EQ(Item<QLabel>(SetPointWin, IDC_SETPOINT_UNITS)->text(), "SLM");
    // 50% of a full scale of 10 SLM shows as 5.00.
    EXPECT_EQ(TextOf(EditBox()), "5.00");
    Screenshot(qobject_cast<QWidget*>(SetPointWin), "setpoint-units");

    TypeOver(EditBox(), "2.5");
    EXPECT_TRUE(Posted().empty());  // nothing until Enter
    PressEnter(EditBox());
    // The entry is posted in percent: 2.5 / 10 × 100 = 25.
    EXPECT_EQ(Posted(), std::vector<float>{25.0f});
    EXPECT_EQ(TextOf(EditBox()), "2.50");
    EXPECT_EQ(Slider()->value(), 500);  // follows only the instrument's report
}

// A typed setpoint outside the range is refused with the reason, in a box owned by the window;
// the text stays for correcting and nothing is posted.
TEST_F(SetPointWindow, ATypedSetpointOutsideTheRangeIsRefusedWithItsReason) {
    struct Case {
        bool units;
        const char* typed;
        const char* reason;
    };
    const Case cases[] = {
        {false, "120", "The setpoint must be between 0 and 100 %."},
        {false, "-120", "The setpoint must be between 0 and 100 %."},
        {false, "100.01", "The setpoint must be between 0 and 100 %."},
        {true, "15", "The setpoint must be between 0 and 10.00 SLM."},
        {true, "-0.5", "The setpoint must be between 0 and 10.00 SLM."},
    };
    for (const Case& c : cases) {
        // UseUnitsOfTen leaves units mode on for the rest of the loop, so the percent cases must
        // come before the units ones.
        if (c.units) {
            UseUnitsOfTen();
        }
        Open(20.0f);
        TypeOver(EditBox(), c.typed);
        PressEnter(EditBox());
        EXPECT_TRUE(Posted().empty()) << c.typed;
        EXPECT_EQ(TextOf(EditBox()), c.typed);
        ASSERT_EQ(boxes_.size(), 1u) << c.typed;
        EXPECT_EQ(boxes_[0].Text, c.reason);
        EXPECT_EQ(boxes_[0].Owner, SetPointWin);
        boxes_.clear();
        // Closing before the next case matters, because a second Open on a live window only stores
        // values and keeps the old mode's layout.
        CloseSetPointDlg();
    }
}

TEST_F(SetPointWindow, TheEndsOfTheRangeAreTaken) {
    Open();
    for (const char* typed : {"100", "0"}) {
        TypeOver(EditBox(), typed);
        PressEnter(EditBox());
    }
    // Both ends are inclusive: each posts on its Enter, 100 then 0, and no box is raised.
    EXPECT_EQ(Posted(), (std::vector<float>{100.0f, 0.0f}));
    EXPECT_TRUE(boxes_.empty());
}

// Enter on an empty box (letters are refused as they are typed) sends nothing in either mode and
// shows the setpoint in force: never the last percent taken again as units.
TEST_F(SetPointWindow, EnterWithoutANumberSendsNothingAndShowsTheSetpointInForce) {
    for (const bool units : {false, true}) {
        // Reset first, since the previous pass's UseUnitsOfTen left units mode on.
        ShowFlowDisplayInUnits = 0;
        if (units) {
            UseUnitsOfTen();
        }
        Open();
        Button(30)->click();
        ASSERT_EQ(Posted(), std::vector<float>{30.0f});
        for (const char* typed : {"", "xyz"}) {
            TypeOver(EditBox(), typed);
            PressEnter(EditBox());
            EXPECT_TRUE(Posted().empty()) << typed;
            // The setpoint in force is 30%. It shows as 30.00 in percent, or as 3.00 in SLM of a
            // full scale of 10.
            EXPECT_EQ(TextOf(EditBox()), units ? "3.00" : "30.00") << typed;
        }
        EXPECT_TRUE(boxes_.empty());
        CloseSetPointDlg();
    }
}

// Without a full scale a flow in units has no percent: typed, a button or the slider, nothing is
// sent (a button labelled 0.00 would otherwise send its percent).
TEST_F(SetPointWindow, UnitsWithoutAFullScaleSendNothing) {
    UseUnitsOfTen();
    // Set after UseUnitsOfTen, so the two-decimal format stays but there is no full scale to
    // convert with.
    FullScaleFlow = 0.0f;
    Open(20.0f);
    TypeOver(EditBox(), "2.5");
    PressEnter(EditBox());
    Button(50)->click();
    Slider()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_TRUE(Posted().empty());
    // 800 is 1000 − 10 × 20, the place of the 20% setpoint.
    EXPECT_EQ(Slider()->value(), 800);  // back where the setpoint in force puts it
    // Three attempts give two boxes; the first carries the full-scale reason.
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].Text,
              "The setpoint cannot be taken in SLM: the full scale is not known. Give it in "
              "percent.");
}

TEST_F(SetPointWindow, ReportedSetpointMovesTheSliderTruncatingTowardZero) {
    struct Case {
        float Percent;
        int Position;
        const char* Text;
    };
    Open();
    for (const Case& c :
         {Case{33.33f, 667, "33.33"}, Case{0.0f, 1000, "0.00"}, Case{100.0f, 0, "100.00"},
          Case{99.99f, 1, "99.99"}, Case{150.0f, 0, "150.00"}}) {
        // The position is 1000 minus the tenths truncated. 33.33 is 333.3 tenths, truncated to
        // 333, giving 667, and 99.99 gives 999 and then 1. 150% gives −500, which the slider's
        // range holds at 0, while the text shows 150.00 as reported.
        UpdateSetPointDlg(c.Percent);
        EXPECT_EQ(Slider()->value(), c.Position) << c.Percent;
        EXPECT_EQ(TextOf(EditBox()), c.Text);
    }
    EXPECT_TRUE(Posted().empty());  // following the instrument reports nothing back
}

TEST_F(SetPointWindow, ReportsWhileTypingMoveTheSliderButKeepTheText) {
    Open(10.0f);
    auto* window = qobject_cast<QWidget*>(SetPointWin);
    // Activating the window first lets setFocus take effect, which the ASSERT checks; the kept
    // text depends on the edit box having focus.
    window->activateWindow();
    QApplication::setActiveWindow(window);
    EditBox()->setFocus();
    ASSERT_TRUE(EditBox()->hasFocus());
    TypeOver(EditBox(), "4");
    UpdateSetPointDlg(50.0f);
    EXPECT_EQ(TextOf(EditBox()), "4");
    // 50% moves the thumb to 500 while the typed 4 stays.
    EXPECT_EQ(Slider()->value(), 500);
}

TEST_F(SetPointWindow, MainDisplayReportsThroughTheRegisteredUpdater) {
    Open();
    // Clearing the updater hands back the one the open window registered; calling it stands in for
    // the main display's report.
    SetPointWindowUpdater updater = SetSetPointWindowUpdater({});
    ASSERT_TRUE(updater);
    updater(33.33f);
    EXPECT_EQ(Slider()->value(), 667);
}

TEST_F(SetPointWindow, PageKeyTakesEffectOnlyAtTheEndOfScroll) {
    Open(50.0f);
    QTest::keyPress(Slider(), Qt::Key_PageUp);
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(TextOf(EditBox()), "50.00");
    QTest::keyRelease(Slider(), Qt::Key_PageUp);
    // A page is 200 of the 1000 tenths, so 50% becomes 70%. The press leaves the post list and the
    // text alone; the release posts the value and shows it.
    EXPECT_EQ(Posted(), std::vector<float>{70.0f});
    EXPECT_EQ(TextOf(EditBox()), "70.00");
}

TEST_F(SetPointWindow, LineKeysPostAtOnceAndAgainAtTheEndOfScroll) {
    Open(50.0f);
    QTest::keyPress(Slider(), Qt::Key_Up);
    const std::vector<float> pressed = Posted();
    ASSERT_EQ(pressed.size(), 1u);
    // A line is one tenth, so 50 becomes 50.1; the float comparison allows for 50.1 having no
    // exact float.
    EXPECT_FLOAT_EQ(pressed[0], 50.1f);
    QTest::keyRelease(Slider(), Qt::Key_Up);
    const std::vector<float> released = Posted();
    ASSERT_EQ(released.size(), 1u);
    EXPECT_FLOAT_EQ(released[0], 50.1f);
    EXPECT_EQ(TextOf(EditBox()), "50.10");
}

TEST_F(SetPointWindow, LayoutSizesTheColumnAndEditToTheTextAndFollowsTheMode) {
    // Each character measures kFixedCharWidth, so each expected width below is 7 times the
    // characters, plus 4.
    SetTextWidthFunction(
        [](const QFont&, const QString& text) { return kFixedCharWidth * text.size(); });
    Open();
    auto* window = qobject_cast<QWidget*>(SetPointWin);
    const QPushButton* column = Button(90);
    // Measured once in the first layout; the buttons stay centred on this line through every mode
    // change.
    const int columnCentre = column->x() + column->width() / 2;
    // The border is half the frame's extra width, and the expected edit box and label positions
    // include it.
    const int border = (window->frameGeometry().width() - window->geometry().width()) / 2;
    const int sliderCentre = border + Slider()->x() + Slider()->width() / 2;

    struct Mode {
        bool Units;
        int Width;      // measured sizing text + 4
        int UnitWidth;  // unit text with its terminator + 4
    };
    // Percent: "888.88 "; units: the flow sample of a full scale of 10 ("888888") and "SLM".
    for (const Mode& mode : {Mode{false, 7 * 7 + 4, 7 * 2 + 4}, Mode{true, 7 * 6 + 4, 7 * 4 + 4},
                             Mode{false, 7 * 7 + 4, 7 * 2 + 4}}) {
        // The third pass goes back to percent, checking that the 53 and 18 widths return after
        // units mode's 46 and 32.
        if (mode.Units) {
            UseUnitsOfTen();
        } else {
            ShowFlowDisplayInUnits = 0;
        }
        // Lays the window out again in whichever mode is now set.
        ConfigSetPointDialog();
        for (int percent = 0; percent <= 100; percent += 10) {
            EXPECT_EQ(Button(percent)->width(), mode.Width);
            EXPECT_EQ(Button(percent)->x(), columnCentre - mode.Width / 2);
        }
        EXPECT_EQ(EditBox()->width(), mode.Width);
        EXPECT_EQ(EditBox()->x(), sliderCentre - mode.Width / 2);
        EXPECT_EQ(EditBox()->y(), 10);
        const auto* label = Item<QLabel>(SetPointWin, IDC_SETPOINT_UNITS);
        // The unit label starts where the edit box ends.
        EXPECT_EQ(label->x(), sliderCentre + mode.Width / 2);
        EXPECT_EQ(label->y(), 10);
        EXPECT_EQ(label->width(), mode.UnitWidth);
    }
    // The button labels return to percent with the mode.
    EXPECT_EQ(Button(100)->text(), "100%");
}

TEST_F(SetPointWindow, ModeChangeRelabelsAndReformatsTheShownSetpoint) {
    Open(25.0f);
    EXPECT_EQ(TextOf(EditBox()), "25.00");
    UseUnitsOfTen();
    ConfigSetPointDialog();
    // 25% of 10 SLM shows as 2.50 once the layout is redone in units mode.
    EXPECT_EQ(TextOf(EditBox()), "2.50");
    EXPECT_EQ(Button(100)->text(), "10.00");
}

// Captureless lambdas convert to this function pointer, giving one test per way of closing.
struct CloseWay {
    const char* Name;
    void (*Close)(QWidget* window);
};

class SetPointWindowClose : public SetPointWindow,
                            public ::testing::WithParamInterface<CloseWay> {};

TEST_P(SetPointWindowClose, ByTheUserTellsTheParent) {
    Open();
    GetParam().Close(qobject_cast<QWidget*>(SetPointWin));
    EXPECT_EQ(SetPointWin, nullptr);
    QCoreApplication::sendPostedEvents(&parent_);
    // The close box and Escape each post one close message and no setpoint.
    EXPECT_EQ(parent_.Count(MSG_SETPOINT_WIN_CLOSED), 1);
    EXPECT_EQ(parent_.Count(MSG_SETPOINT_CHANGED), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SetPointWindowClose,
    ::testing::Values(CloseWay{"CloseBox", [](QWidget* window) { window->close(); }},
                      CloseWay{"Escape",
                               [](QWidget* window) { QTest::keyClick(window, Qt::Key_Escape); }}),
    [](const ::testing::TestParamInfo<CloseWay>& info) { return info.param.Name; });

TEST_F(SetPointWindow, ClosedByTheMainWindowTellsNobody) {
    Open();
    CloseSetPointDlg();
    EXPECT_EQ(SetPointWin, nullptr);
    QCoreApplication::sendPostedEvents(&parent_);
    EXPECT_TRUE(parent_.Messages.empty());
    int x = 0;
    int y = 0;
    // The position read back is still kNoSavedPosition after a close by the main window.
    GetSetPointDlgPosition(&x, &y);
    EXPECT_EQ(x, kNoSavedPosition);
    EXPECT_EQ(y, kNoSavedPosition);
}

TEST_F(SetPointWindow, SecondShowOnlyStoresTheValues) {
    Open(10.0f);
    WindowHandle first = SetPointWin;
    // With the window open, this only stores the setpoint; the title and shown text keep the first
    // show's.
    ShowSetPointDlg(&parent_, 80.0f, 100.0f, "Other");
    EXPECT_EQ(SetPointWin, first);
    EXPECT_EQ(qobject_cast<QWidget*>(SetPointWin)->windowTitle().toStdString(), kTitle);
    EXPECT_EQ(TextOf(EditBox()), "10.00");
    ConfigSetPointDialog();  // the stored value shows with the next layout
    EXPECT_EQ(TextOf(EditBox()), "80.00");
}

TEST_F(SetPointWindow, WithoutAWindowTheFunctionsDoNothing) {
    // With no window open, update, layout and close each do nothing, and nothing is posted.
    UpdateSetPointDlg(20.0f);
    ConfigSetPointDialog();
    CloseSetPointDlg();
    EXPECT_EQ(SetPointWin, nullptr);
    QCoreApplication::sendPostedEvents(&parent_);
    EXPECT_TRUE(parent_.Messages.empty());
}

}  // namespace
