// The PID adjust dialog on real widgets: scales, texts, what is posted to the main window, the
// page-key rule, reopening, closing, the menu toggle's reads and the save-to-flash sequence.

#include "windows/PidAdjust.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "platform/Dialogs.h"
#include "sim/SimInstrument.h"
#include "terminal/TerminalTestSupport.h"
#include "worker/SerialCmdQ.h"
#include "worker/WorkerThread.h"

namespace {

// One dequeued request, together with the format and destination of the reply binding its id maps
// to, so a test can check where a reply would be stored.
struct QueuedRequest {
    uint32_t Kind;
    std::string Command;
    uint32_t ReplyMessage;
    uint32_t ReplyFormat;
    void* Destination;
};

// Empties the worker's message queue, taking requests until DequeueThreadMsg returns 0. Each taken
// id must have a reply binding, because the binding is read without a null check.
std::vector<QueuedRequest> DrainQueue() {
    std::vector<QueuedRequest> requests;
    ThreadMsg taken;
    while (DequeueThreadMsg(&taken) != 0) {
        const ReplyBinding* binding = FindReplyBinding(taken.Id);
        requests.push_back(
            {taken.Kind, taken.Command, taken.ReplyMessage, binding->Format, binding->Destination});
    }
    return requests;
}

class PidAdjDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        // Resets the shared application state and empties the message queue, so reads and saves
        // queued by one test are not seen by the next.
        ResetAppState();
        ClearMsgQueue();
        main_ = std::make_unique<MainWindowStandIn>();
        main_->show();
    }
    void TearDown() override {
        ClosePidAdjDlg();
        Pump();
        main_.reset();
        ::unsetenv("K740_FACTORY_CODE");
    }
    // With a maximum of 0, as in most tests, the proportional scale tops out at 30000, as the
    // slider positions below show.
    void Open(float proportional, float integral, float derivative, float maximum,
              uint32_t cracking) {
        ShowPidAdjDlg(main_.get(), proportional, integral, derivative, maximum, cracking);
        ASSERT_NE(GetPidAdjDlg(), nullptr);
    }
    static QSlider* Slider(int id) { return Control<QSlider>(GetPidAdjDlg(), id); }
    static QString Text(int id) { return Control<QLabel>(GetPidAdjDlg(), id)->text(); }
    // A drag of the slider's handle to the position, ended by letting it go.
    static void Drag(int id, int position) {
        QSlider* slider = Slider(id);
        slider->setSliderDown(true);
        SetSliderPositionAsDragged(slider, position);
        slider->setSliderDown(false);
    }
    // Pumps so that posted messages arrive, then returns only those of the one message kind.
    std::vector<PostedToMain> Posted(uint32_t message) {
        Pump();
        return main_->Of(message);
    }

    std::unique_ptr<MainWindowStandIn> main_;
};

TEST_F(PidAdjDialog, OpensWithTheSlidersWhereTheValuesPutThem) {
    // Positions count down from the bottom at 65000. 15000 of 30000 is halfway, position 32500.
    // 2.5 of 10 is a quarter up, 65000 - 16250 = 48750. 0.05 of 0.1 is halfway. Cracking 2097120
    // is a quarter of a scale of 8388480.
    Open(15000.0f, 2.5f, 0.05f, 0.0f, 2097120);
    EXPECT_EQ(TuningSliderPosition(Slider(kPidProportionalSliderId)), 32500);
    EXPECT_EQ(Text(kPidProportionalTextId), "15000");
    EXPECT_EQ(TuningSliderPosition(Slider(kPidIntegralSliderId)), 48750);
    EXPECT_EQ(Text(kPidIntegralTextId), "2.5000");
    EXPECT_EQ(TuningSliderPosition(Slider(kPidDerivativeSliderId)), 32500);
    EXPECT_EQ(Text(kPidDerivativeTextId), "0.0500");
    EXPECT_EQ(TuningSliderPosition(Slider(kPidCrackingSliderId)), 48750);
    EXPECT_EQ(Text(kPidCrackingTextId), "2097120");
    EXPECT_EQ(qobject_cast<QWidget*>(GetPidAdjDlg())->windowTitle(), "PID Adjust");
    EXPECT_TRUE(Posted(MSG_PID_PROPORTIONAL).empty());  // opening posts nothing
    SaveShot(qobject_cast<QWidget*>(GetPidAdjDlg()), "pid-adjust");
}

TEST_F(PidAdjDialog, ValuesBeyondTheirScalesSitAtTheEnds) {
    Open(90000.0f, -1.0f, 0.0f, 0.0f, 0xFFFFFFFF);
    // An over-range proportional sits at 1, the highest position the slider allows. A negative
    // integral and a zero derivative sit at the bottom, kPidSliderSteps. Cracking of 0xFFFFFFFF
    // goes to position 0.
    EXPECT_EQ(TuningSliderPosition(Slider(kPidProportionalSliderId)), 1);
    EXPECT_EQ(TuningSliderPosition(Slider(kPidIntegralSliderId)), kPidSliderSteps);
    EXPECT_EQ(TuningSliderPosition(Slider(kPidDerivativeSliderId)), kPidSliderSteps);
    EXPECT_EQ(TuningSliderPosition(Slider(kPidCrackingSliderId)), 0);
}

TEST_F(PidAdjDialog, ProportionalEnds) {
    Open(15000.0f, 0.0f, 0.0f, 0.0f, 0);
    // At the bottom the proportional would be 0; it is shown and posted as 1, the smallest value
    // it takes.
    Drag(kPidProportionalSliderId, kPidSliderSteps);  // bottom
    EXPECT_EQ(Text(kPidProportionalTextId), "1");
    Drag(kPidProportionalSliderId, 0);  // the slider stops at its top, position 1
    EXPECT_EQ(TuningSliderPosition(Slider(kPidProportionalSliderId)), 1);
    EXPECT_EQ(Text(kPidProportionalTextId), "30000");
    const std::vector<PostedToMain> posted = Posted(MSG_PID_PROPORTIONAL);
    ASSERT_GE(posted.size(), 2u);
    EXPECT_FLOAT_EQ(LParamToFloat(posted.front().LParam), 1.0f);
    // Position 1 gives 64999 / 65000 × 30000 ≈ 29999.54 as the posted value, while the text rounds
    // it to 30000.
    EXPECT_NEAR(LParamToFloat(posted.back().LParam), 29999.54f, 0.005f);
}

TEST_F(PidAdjDialog, IntegralDerivativeAndCrackingScales) {
    Open(100.0f, 0.0f, 0.0f, 0.0f, 0);
    Drag(kPidIntegralSliderId, 0);
    Drag(kPidDerivativeSliderId, 0);
    // Integral and derivative at position 0 reach the tops of their scales, 10 and 0.1. Cracking
    // at 32500 is half of 8388480, which is 4194240.
    Drag(kPidCrackingSliderId, 32500);
    EXPECT_EQ(Text(kPidIntegralTextId), "10.0000");
    EXPECT_EQ(Text(kPidDerivativeTextId), "0.1000");
    EXPECT_EQ(Text(kPidCrackingTextId), "4194240");
    EXPECT_FLOAT_EQ(LParamToFloat(Posted(MSG_PID_INTEGRAL).back().LParam), 10.0f);
    EXPECT_FLOAT_EQ(LParamToFloat(Posted(MSG_PID_DERIVATIVE).back().LParam), 0.1f);
    EXPECT_EQ(Posted(MSG_PID_CRACKING).back().LParam, 4194240);
}

TEST_F(PidAdjDialog, LineStepsFollowTheArrowKeys) {
    Open(0.0f, 5.0f, 0.0f, 0.0f, 0);
    QSlider* integral = Slider(kPidIntegralSliderId);
    // One line step moves the position by 1, from 32500 to 32499. The posted value is recomputed
    // from that position, not from 5 plus a step.
    QTest::keyClick(integral, Qt::Key_Up);  // the handle goes up: a higher value
    EXPECT_EQ(TuningSliderPosition(integral), 32499);
    EXPECT_FLOAT_EQ(LParamToFloat(Posted(MSG_PID_INTEGRAL).back().LParam),
                    (65000 - 32499) / 65000.0f * 10.0f);
}

TEST_F(PidAdjDialog, PageStepsChangeNothingAndPostNothing) {
    Open(15000.0f, 5.0f, 0.05f, 0.0f, 4194240);
    for (int id : {kPidProportionalSliderId, kPidIntegralSliderId, kPidDerivativeSliderId,
                   kPidCrackingSliderId}) {
        QSlider* slider = Slider(id);
        const int before = TuningSliderPosition(slider);
        // Each slider is tried with the page key and a direct page action. Its position must not
        // move, and after the loop nothing may have been posted.
        QTest::keyClick(slider, Qt::Key_PageUp);
        slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
        EXPECT_EQ(TuningSliderPosition(slider), before) << id;
    }
    Pump();
    EXPECT_TRUE(main_->Posted.empty());
    EXPECT_EQ(Text(kPidProportionalTextId), "15000");
}

TEST_F(PidAdjDialog, EveryMovePostsItsValueForTheMainWindowToCoalesce) {
    // The main window's one-shot timer sends only the last of these; each post carries its own.
    Open(15000.0f, 0.0f, 0.0f, 0.0f, 0);
    QSlider* slider = Slider(kPidProportionalSliderId);
    slider->setSliderDown(true);
    // Positions 30000, 20000 and 10000 leave 35000, 45000 and 55000 of 65000 above them, each
    // times 30000. Letting go posts the last value again, so there are four posts in all.
    for (int position : {30000, 20000, 10000}) {
        SetSliderPositionAsDragged(slider, position);
    }
    slider->setSliderDown(false);
    const std::vector<PostedToMain> posted = Posted(MSG_PID_PROPORTIONAL);
    std::vector<float> values;
    for (const PostedToMain& m : posted) {
        values.push_back(LParamToFloat(m.LParam));
    }
    const std::vector<float> expected = {35000 / 65000.0f * 30000, 45000 / 65000.0f * 30000,
                                         55000 / 65000.0f * 30000, 55000 / 65000.0f * 30000};
    EXPECT_EQ(values, expected);  // three drags, then the same value when it is let go
}

TEST_F(PidAdjDialog, ReopeningChangesTheValuesButNotTheSliders) {
    Open(15000.0f, 1.0f, 0.01f, 0.0f, 100);
    // A second Open while the dialog is up keeps the sliders and texts from the first values. It
    // does take the new maximum, so halfway now reads 30000 of 60000.
    Open(3000.0f, 9.0f, 0.09f, 60000.0f, 8000000);
    EXPECT_EQ(TuningSliderPosition(Slider(kPidProportionalSliderId)), 32500);
    EXPECT_EQ(Text(kPidProportionalTextId), "15000");
    EXPECT_EQ(Text(kPidCrackingTextId), "100");
    // The new maximum holds for the next move.
    Drag(kPidProportionalSliderId, 32500);
    EXPECT_EQ(Text(kPidProportionalTextId), "30000");
}

TEST_F(PidAdjDialog, EscClosesAndTellsTheMainWindow) {
    Open(100.0f, 1.0f, 0.01f, 0.0f, 0);
    // Escape closes the dialog at once, before any pump, and exactly one MSG_PID_CLOSED follows.
    QTest::keyClick(qobject_cast<QWidget*>(GetPidAdjDlg()), Qt::Key_Escape);
    EXPECT_EQ(GetPidAdjDlg(), nullptr);
    EXPECT_EQ(Posted(MSG_PID_CLOSED).size(), 1u);
}

TEST_F(PidAdjDialog, TheCloseButtonClosesLikeEsc) {
    Open(100.0f, 1.0f, 0.01f, 0.0f, 0);
    // close() takes the same path as Escape: the dialog is gone immediately and one MSG_PID_CLOSED
    // arrives after pumping.
    qobject_cast<QWidget*>(GetPidAdjDlg())->close();
    EXPECT_EQ(GetPidAdjDlg(), nullptr);
    EXPECT_EQ(Posted(MSG_PID_CLOSED).size(), 1u);
}

TEST_F(PidAdjDialog, ClosingFromTheMainWindowPostsNothing) {
    Open(100.0f, 1.0f, 0.01f, 0.0f, 0);
    // Closing from the main window's side posts no MSG_PID_CLOSED, and nothing else either.
    ClosePidAdjDlg();
    EXPECT_EQ(GetPidAdjDlg(), nullptr);
    Pump();
    EXPECT_TRUE(main_->Posted.empty());
}

TEST_F(PidAdjDialog, SaveToFlashIsPostedByTheButtonOnly) {
    Open(100.0f, 1.0f, 0.01f, 0.0f, 0);
    // Return does not trigger the save button. Only a mouse click posts MSG_PID_SAVE_TO_FLASH,
    // with LParam 0.
    QTest::keyClick(qobject_cast<QWidget*>(GetPidAdjDlg()), Qt::Key_Return);
    EXPECT_TRUE(Posted(MSG_PID_SAVE_TO_FLASH).empty());
    QTest::mouseClick(Control<QPushButton>(GetPidAdjDlg(), kPidSaveButtonId), Qt::LeftButton);
    const std::vector<PostedToMain> posted = Posted(MSG_PID_SAVE_TO_FLASH);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted.front().LParam, 0);
}

TEST_F(PidAdjDialog, TheMenuCommandReadsTheValuesThenTheReplyOpens) {
    // The command queues reads rather than opening the dialog. V24, V25 and V26 are read as floats
    // into Proportional, Derivative and Integral with their replies ignored. V29 is read as a
    // decimal into ValveCracking, with MSG_VALVE_CRACKING_REPLY as its reply.
    OnPidAdjustCommand();
    const std::vector<QueuedRequest> reads = DrainQueue();
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0].Command, "V24\r");
    EXPECT_EQ(reads[0].Destination, &Proportional);
    EXPECT_EQ(reads[1].Command, "V25\r");
    EXPECT_EQ(reads[1].Destination, &Derivative);
    EXPECT_EQ(reads[2].Command, "V26\r");
    EXPECT_EQ(reads[2].Destination, &Integral);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reads[i].ReplyFormat, FMT_FLOAT);
        EXPECT_EQ(reads[i].ReplyMessage, MSG_IGNORED_REPLY);
    }
    EXPECT_EQ(reads[3].Command, "V29\r");
    EXPECT_EQ(reads[3].ReplyFormat, FMT_DECIMAL);
    EXPECT_EQ(reads[3].ReplyMessage, MSG_VALVE_CRACKING_REPLY);
    EXPECT_EQ(reads[3].Destination, &ValveCracking);

    // The globals are set as the replies would set them, and the dialog is then opened from them.
    // 15000 of 30000 and 4194240 of 8388480 are both halfway, position 32500.
    Proportional = 15000.0f;
    ValveCracking = 4194240;
    OnPidValuesRead(main_.get());
    EXPECT_EQ(PidAdjDlgActive, 1);
    EXPECT_EQ(TuningSliderPosition(Slider(kPidProportionalSliderId)), 32500);
    EXPECT_EQ(TuningSliderPosition(Slider(kPidCrackingSliderId)), 32500);

    // With PidAdjDlgActive at 1, the same command closes the dialog instead of queueing reads, and
    // closing this way posts nothing.
    OnPidAdjustCommand();  // toggles it off: closed, nothing queued, nothing posted
    EXPECT_EQ(PidAdjDlgActive, 0);
    EXPECT_EQ(GetPidAdjDlg(), nullptr);
    EXPECT_TRUE(DrainQueue().empty());
    Pump();
    EXPECT_TRUE(main_->Posted.empty());
}

TEST(PidSaveToFlash, QueuesTheSixCommandsInOrder) {
    ResetAppState();
    ClearMsgQueue();
    ::unsetenv("K740_FACTORY_CODE");
    // With no factory-code setting, the save queues six ignored-reply text commands. First comes
    // FLOK with the code, then the values formatted with six decimals, with V25 carrying
    // Derivative and V26 Integral, and last a bare FLOK.
    Proportional = 250.0f;
    Integral = 1.5f;
    Derivative = 0.025f;
    ValveCracking = 4194240;
    // A return of 1 means the whole sequence was queued.
    EXPECT_EQ(QueuePidSaveToFlash(), 1);
    std::vector<std::string> commands;
    for (const QueuedRequest& request : DrainQueue()) {
        EXPECT_EQ(request.Kind, REQ_TEXT_COMMAND);
        EXPECT_EQ(request.ReplyMessage, MSG_IGNORED_REPLY);
        EXPECT_EQ(request.Destination, static_cast<void*>(IgnoreResult));
        commands.push_back(request.Command);
    }
    EXPECT_EQ(commands,
              (std::vector<std::string>{"FLOK=7391\r", "V24=250.000000\r", "V25=0.025000\r",
                                        "V26=1.500000\r", "V29=4194240\r", "FLOK\r"}));
}

TEST(PidSaveToFlash, TheCodeComesFromTheSetting) {
    ClearMsgQueue();
    ::setenv("K740_FACTORY_CODE", "1234", 1);
    // The code is taken from the setting in place of the one used when it is unset.
    EXPECT_EQ(QueuePidSaveToFlash(), 1);
    EXPECT_EQ(DrainQueue().front().Command, "FLOK=1234\r");
    ::unsetenv("K740_FACTORY_CODE");
}

TEST(PidSaveToFlash, ABadCodeSavesNothingAndIsNotShown) {
    ClearMsgQueue();
    ::setenv("K740_FACTORY_CODE", "73a9", 1);
    std::vector<MessageBoxRequest> boxes;
    // The handler records each box and answers IDOK, so nothing waits for a user. The previous
    // handler is put back right after the call, before any assertion runs.
    const MessageBoxHandler previous = SetMessageBoxHandler([&](const MessageBoxRequest& box) {
        boxes.push_back(box);
        return IDOK;
    });
    // A code such as 73a9 makes the save return 0 and queue nothing. It also shows one box whose
    // text leaves the code out.
    EXPECT_EQ(QueuePidSaveToFlash(), 0);
    SetMessageBoxHandler(previous);
    ::unsetenv("K740_FACTORY_CODE");
    EXPECT_TRUE(DrainQueue().empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().Caption, "PID Adjust");
    EXPECT_EQ(boxes.front().Text.find("73a9"), std::string::npos);
}

TEST(PidSaveToFlash, ReachesTheInstrumentInOrder) {
    // The save runs through the real worker thread against the simulated instrument. The test
    // waits for MSG_CONNECTED before clearing what the instrument has received, so only the save's
    // commands are compared.
    sim::SimInstrument instrument;
    ASSERT_TRUE(instrument.Start());
    ResetAppState();
    ClearMsgQueue();
    ::unsetenv("K740_FACTORY_CODE");
    MainWindowStandIn main;
    ThreadParams.MainWindow = &main;
    // snprintf copies the port path, cut off at PortName's size if it is longer.
    std::snprintf(ThreadParams.PortName, sizeof ThreadParams.PortName, "%s",
                  instrument.PortPath().c_str());
    ASSERT_TRUE(StartWorkerThread());
    ASSERT_TRUE(PumpUntil([&] { return !main.Of(MSG_CONNECTED).empty(); }));
    instrument.ClearReceived();

    Proportional = 300.0f;
    Integral = 2.0f;
    Derivative = 0.05f;
    ValveCracking = 1000;
    ASSERT_EQ(QueuePidSaveToFlash(), 1);
    EXPECT_TRUE(instrument.WaitForCommand("FLOK", std::chrono::seconds(5)));
    StopWorkerThread();
    Pump();
    ThreadParams.MainWindow = nullptr;

    std::vector<std::string> received;
    for (const std::string& command : instrument.ReceivedCommands()) {
        // Only FLOK and V2 commands are kept. The received commands are compared without the
        // trailing carriage return the queued ones carry.
        if (command.starts_with("FLOK") || command.starts_with("V2")) {
            received.push_back(command);
        }
    }
    EXPECT_EQ(received, (std::vector<std::string>{"FLOK=7391", "V24=300.000000", "V25=0.050000",
                                                  "V26=2.000000", "V29=1000", "FLOK"}));
    // The instrument keeps the written register, which reads back exactly as sent.
    EXPECT_EQ(instrument.Register("V24"), "300.000000");
}

}  // namespace
