// The platform layer on the offscreen Qt platform: posted messages, timers, the dialog seams and
// the real dialogs behind them, text measuring and the display font.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/PostedMessageRecorder.h"
#include "platform/TextMetrics.h"
#include "platform/Window.h"
#include "platform/WindowGeometry.h"

using namespace std::chrono_literals;

namespace {

// Exercises the platform layer: PostMessage delivery and order, packing a float into an lParam,
// SetTimer, KillTimer and IsTimerRunning, the replaceable message box, save-file and text-width
// functions together with the real Qt dialogs behind them, the display font, and the window
// placement helpers PlaceBeside and FitInside. Posted messages and timer callbacks are observed
// through PostedMessageRecorder, whose WaitFor and PumpFor run events on the test thread. Timer
// callbacks are plain functions, so they record into file-wide state that TimerTest resets before
// each test. Real dialogs are modal, so those tests queue a zero-delay single-shot timer that
// finds the active modal widget inside the dialog's own loop and answers it.
constexpr uint32_t kSomeMessage = 0x8000 + 0x42;

TEST(PostMessageTest, ArrivesFromAnotherThreadWithItsThreeValues) {
    PostedMessageRecorder window;
    const uintptr_t wParam = 0xDEADBEEF;
    const intptr_t lParam = -123456789;
    bool posted = false;
    // The post happens on another thread. join makes the write to posted visible before it is
    // checked, and WaitFor then waits for the delivery on this thread.
    std::thread poster([&] { posted = PostMessage(&window, kSomeMessage, wParam, lParam); });
    poster.join();
    ASSERT_TRUE(posted);
    ASSERT_TRUE(window.WaitFor(kSomeMessage));
    // Both values survive unchanged: a wParam with its high bits set and a negative lParam.
    ASSERT_EQ(window.Messages.size(), 1u);
    EXPECT_EQ(window.Messages[0].WParam, wParam);
    EXPECT_EQ(window.Messages[0].LParam, lParam);
}

TEST(PostMessageTest, KeepsTheOrderOfPosting) {
    PostedMessageRecorder window;
    // Five messages with distinct numbers. Waiting only for the last is enough because the loop
    // below then requires all five in posting order.
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(PostMessage(&window, kSomeMessage + i, i, 0));
    }
    ASSERT_TRUE(window.WaitFor(kSomeMessage + 4));
    ASSERT_EQ(window.Messages.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(window.Messages[i].Message, kSomeMessage + i);
    }
}

TEST(PostMessageTest, NullWindowPostsNothing) {
    EXPECT_FALSE(PostMessage(nullptr, kSomeMessage, 1, 2));
}

TEST(FloatLParamTest, CarriesTheBitPattern) {
    // The expected values are the raw 32-bit patterns of the floats. The pattern for -1.0f is
    // converted from unsigned, so a wider lParam holds those bits zero-extended.
    EXPECT_EQ(FloatToLParam(12.5f), 0x41480000);
    EXPECT_EQ(FloatToLParam(-1.0f), static_cast<intptr_t>(0xBF800000u));
    for (float value : {0.0f, -0.0f, 12.5f, -273.15f, 1e-30f, 3.4e38f}) {
        const float back = LParamToFloat(FloatToLParam(value));
        // memcmp instead of == so that -0.0f is told apart from 0.0f.
        EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << value;
    }
}

// What the timer callback saw; the callback is a plain function, so the record is file-wide.
struct TimerFiring {
    WindowHandle Window;
    uint32_t Message;
    uintptr_t Id;
    qint64 ElapsedMs;
};
// Every callback appends here, in the order the timers fired.
std::vector<TimerFiring> Firings;
QElapsedTimer TestClock;
// When set, the callback kills its own timer, turning a periodic timer into a one-shot.
bool KillOnFire = false;

void RecordTimer(WindowHandle window, uint32_t message, uintptr_t id, uint32_t /*time*/) {
    Firings.push_back({window, message, id, TestClock.elapsed()});
    if (KillOnFire) {
        KillTimer(window, id);
    }
}

class TimerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The globals outlive each test, so they are cleared and the clock restarted first.
        Firings.clear();
        KillOnFire = false;
        TestClock.start();
    }
    PostedMessageRecorder window_;
};

constexpr uintptr_t kTimerId = 0x10B;

TEST_F(TimerTest, RestartingPostponesSoABurstFiresOnceAfterTheLastRestart) {
    KillOnFire = true;  // the one-shot pattern of the delayed commands
    qint64 lastRestart = 0;
    // Restarting the same id every 20 ms for 200 ms, with a 100 ms period, keeps pushing the
    // firing back, so nothing fires during the burst. The single firing then comes at least 90 ms
    // after the last restart.
    while (TestClock.elapsed() < 200) {
        lastRestart = TestClock.elapsed();
        SetTimer(&window_, kTimerId, 100, RecordTimer);
        window_.PumpFor(20ms);
    }
    // The callback kills the timer on its first firing, so 500 ms of pumping still gives exactly
    // one record.
    window_.PumpFor(500ms);

    ASSERT_EQ(Firings.size(), 1u);
    EXPECT_GE(Firings[0].ElapsedMs, lastRestart + 90);  // coarse timers may come a little early
    EXPECT_EQ(Firings[0].Window, &window_);
    EXPECT_EQ(Firings[0].Message, WM_TIMER);
    EXPECT_EQ(Firings[0].Id, kTimerId);
    EXPECT_FALSE(IsTimerRunning(&window_, kTimerId));
}

TEST_F(TimerTest, RunsPeriodicallyUntilKilled) {
    // 400 ms at a 30 ms period would give about 13 firings. Only 3 are required, leaving room for
    // a slow machine.
    SetTimer(&window_, kTimerId, 30, RecordTimer);
    EXPECT_TRUE(IsTimerRunning(&window_, kTimerId));
    window_.PumpFor(400ms);
    KillTimer(&window_, kTimerId);
    EXPECT_FALSE(IsTimerRunning(&window_, kTimerId));
    const size_t firedWhileRunning = Firings.size();
    EXPECT_GE(firedWhileRunning, 3u);

    // After KillTimer, 150 ms (five periods) pass without any new firing.
    window_.PumpFor(150ms);
    EXPECT_EQ(Firings.size(), firedWhileRunning);
}

TEST_F(TimerTest, TimersOfOneWindowAreIndependent) {
    SetTimer(&window_, 1, 40, RecordTimer);
    SetTimer(&window_, 2, 40, RecordTimer);
    // Killing id 1 leaves id 2 on the same window running.
    KillTimer(&window_, 1);
    window_.PumpFor(200ms);
    ASSERT_FALSE(Firings.empty());
    for (const TimerFiring& firing : Firings) {
        EXPECT_EQ(firing.Id, 2u);
    }
    KillTimer(&window_, 2);
}

TEST_F(TimerTest, DestroyingTheWindowEndsItsTimers) {
    // Any QObject serves as a window. Destroying it ends its timers, and 100 ms would have allowed
    // five firings.
    auto window = std::make_unique<QObject>();
    QObject* handle = window.get();
    SetTimer(handle, kTimerId, 20, RecordTimer);
    window.reset();
    EXPECT_FALSE(IsTimerRunning(handle, kTimerId));
    window_.PumpFor(100ms);
    EXPECT_TRUE(Firings.empty());
}

TEST_F(TimerTest, NullWindowAndUnknownTimerAreHarmless) {
    // A null window starts nothing, and killing an unknown id does nothing.
    SetTimer(nullptr, kTimerId, 10, RecordTimer);
    EXPECT_FALSE(IsTimerRunning(nullptr, kTimerId));
    KillTimer(&window_, 0x999);
    EXPECT_FALSE(IsTimerRunning(&window_, 0x999));
}

// Restores the real dialogs after each test.
class DialogSeamTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The handlers are global, and an empty function puts the real dialog back.
        SetMessageBoxHandler({});
        SetSaveFileHandler({});
    }
};

TEST_F(DialogSeamTest, MessageBoxHandlerAnswersAndSeesTheRequest) {
    std::vector<MessageBoxRequest> seen;
    // The handler records each request and answers IDYES without showing any box.
    SetMessageBoxHandler([&](const MessageBoxRequest& request) {
        seen.push_back(request);
        return IDYES;
    });
    QObject owner;
    EXPECT_EQ(MessageBox(&owner, "Save changes?\rReally", "Confirm", MB_YESNO | MB_ICONEXCLAMATION),
              IDYES);
    EXPECT_EQ(MessageBox(nullptr, nullptr, nullptr, MB_OK), IDYES);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Owner, &owner);
    // The handler gets the text unchanged, \r included; only the real box converts line breaks.
    EXPECT_EQ(seen[0].Text, "Save changes?\rReally");
    EXPECT_EQ(seen[0].Caption, "Confirm");
    EXPECT_EQ(seen[0].Flags, MB_YESNO | MB_ICONEXCLAMATION);
    EXPECT_EQ(seen[1].Owner, nullptr);
    // A null text and caption reach the handler as empty strings.
    EXPECT_EQ(seen[1].Text, "");
    EXPECT_EQ(seen[1].Caption, "");
}

TEST_F(DialogSeamTest, SettingAHandlerReturnsThePreviousOne) {
    SetMessageBoxHandler([](const MessageBoxRequest&) { return IDNO; });
    MessageBoxHandler previous = SetMessageBoxHandler([](const MessageBoxRequest&) { return 0; });
    ASSERT_TRUE(previous);
    // Calling the returned handler gives IDNO, so it is the one set first.
    EXPECT_EQ(previous(MessageBoxRequest{}), IDNO);
}

TEST_F(DialogSeamTest, SaveFileHandlerAnswersAndSeesTheRequest) {
    SaveFileRequest seen;
    SetSaveFileHandler([&](const SaveFileRequest& request, std::string& path) {
        seen = request;
        path = "/tmp/layout.qsx_k740";
        return true;
    });
    // In order: owner, title, filter, default suffix and initial path.
    const SaveFileRequest request{nullptr, "Save Configuration", "Config Files (*.qsx_k740)",
                                  "qsx_k740", "/tmp/old.qsx_k740"};
    std::string chosen;
    ASSERT_TRUE(GetSaveFileName(request, chosen));
    EXPECT_EQ(chosen, "/tmp/layout.qsx_k740");
    EXPECT_EQ(seen.Title, "Save Configuration");
    EXPECT_EQ(seen.Filter, "Config Files (*.qsx_k740)");
    EXPECT_EQ(seen.DefaultSuffix, "qsx_k740");
    EXPECT_EQ(seen.InitialPath, "/tmp/old.qsx_k740");

    // A handler that returns false acts as a cancelled dialog.
    SetSaveFileHandler([](const SaveFileRequest&, std::string&) { return false; });
    EXPECT_FALSE(GetSaveFileName(request, chosen));
}

// The real dialogs, answered from inside their modal loop.
struct RealBoxCase {
    const char* Name;
    unsigned Flags;
    QMessageBox::StandardButton Press;
    QMessageBox::StandardButtons Offered;
    QMessageBox::Icon Icon;
    int Expected;
};

class RealMessageBoxTest : public ::testing::TestWithParam<RealBoxCase> {};

TEST_P(RealMessageBoxTest, ShowsButtonsIconAndTextAndReturnsThePress) {
    const RealBoxCase& c = GetParam();
    QString shownText;
    QString shownTitle;
    QMessageBox::StandardButtons shownButtons;
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    // The zero-delay timer runs once MessageBox has entered its modal loop. An ASSERT inside the
    // lambda returns only from the lambda.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shownText = box->text();
        shownTitle = box->windowTitle();
        shownButtons = box->standardButtons();
        shownIcon = box->icon();
        box->button(c.Press)->click();
    });
    EXPECT_EQ(MessageBox(nullptr, "first line\rsecond\r\nthird", "THREAD ERROR", c.Flags),
              c.Expected);
    // "\r" and "\r\n" both become "\n", so the box shows three lines.
    EXPECT_EQ(shownText, QStringLiteral("first line\nsecond\nthird"));
    EXPECT_EQ(shownTitle, QStringLiteral("THREAD ERROR"));
    EXPECT_EQ(shownButtons, c.Offered);
    EXPECT_EQ(shownIcon, c.Icon);
}

// Flags map to buttons and icons: MB_ICONEXCLAMATION gives Warning, MB_ICONSTOP Critical,
// MB_ICONINFORMATION Information, and no icon flag NoIcon. The clicked button maps to its ID.
INSTANTIATE_TEST_SUITE_P(
    Flags, RealMessageBoxTest,
    ::testing::Values(
        RealBoxCase{"Ok", MB_OK, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::NoIcon, IDOK},
        RealBoxCase{"Yes", MB_YESNO | MB_ICONEXCLAMATION, QMessageBox::Yes,
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning, IDYES},
        RealBoxCase{"No", MB_YESNO | MB_ICONEXCLAMATION, QMessageBox::No,
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning, IDNO},
        RealBoxCase{"Cancel", MB_OKCANCEL | MB_ICONSTOP, QMessageBox::Cancel,
                    QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Critical, IDCANCEL},
        RealBoxCase{"Information", MB_OK | MB_ICONINFORMATION, QMessageBox::Ok, QMessageBox::Ok,
                    QMessageBox::Information, IDOK}),
    [](const ::testing::TestParamInfo<RealBoxCase>& info) { return info.param.Name; });

// Enter presses the default button and Escape the box's "no"; a question whose Yes takes a risk
// makes No the default.
struct RealBoxKeyCase {
    const char* Name;
    unsigned Flags;
    Qt::Key Key;
    int Expected;
};

class RealMessageBoxKeyTest : public ::testing::TestWithParam<RealBoxKeyCase> {};

TEST_P(RealMessageBoxKeyTest, EnterPressesTheDefaultAndEscapeSaysNo) {
    const RealBoxKeyCase& c = GetParam();
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        QTest::keyClick(box, c.Key);
    });
    EXPECT_EQ(MessageBox(nullptr, "Go on?", "QUESTION", c.Flags), c.Expected);
}

// MB_DEFBUTTON2 makes the second button the default, and Return or keypad Enter presses it. Escape
// gives IDNO whichever button is the default.
INSTANTIATE_TEST_SUITE_P(
    Keys, RealMessageBoxKeyTest,
    ::testing::Values(
        RealBoxKeyCase{"YesIsTheDefault", MB_YESNO, Qt::Key_Return, IDYES},
        RealBoxKeyCase{"NoIsTheDefault", MB_YESNO | MB_ICONSTOP | MB_DEFBUTTON2, Qt::Key_Return,
                       IDNO},
        RealBoxKeyCase{"NoIsTheDefaultOnTheKeypad", MB_YESNO | MB_DEFBUTTON2, Qt::Key_Enter, IDNO},
        RealBoxKeyCase{"EscapeWithNoTheDefault", MB_YESNO | MB_DEFBUTTON2, Qt::Key_Escape, IDNO},
        RealBoxKeyCase{"EscapeWithYesTheDefault", MB_YESNO, Qt::Key_Escape, IDNO},
        RealBoxKeyCase{"CancelIsTheDefault", MB_OKCANCEL | MB_DEFBUTTON2, Qt::Key_Return,
                       IDCANCEL}),
    [](const ::testing::TestParamInfo<RealBoxKeyCase>& info) { return info.param.Name; });

TEST(RealSaveDialogTest, AddsTheDefaultSuffixAndConfirmsOverwrite) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    bool confirmsOverwrite = false;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QStringList filters;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Recorded inside the loop: whether overwriting is confirmed, the accept mode and the
        // filters offered.
        confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        mode = dialog->acceptMode();
        filters = dialog->nameFilters();
        // The file is selected without a suffix. The expected result gains ".qsx_k740" from the
        // request's DefaultSuffix.
        dialog->selectFile(dir.filePath(QStringLiteral("layout")));
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected
    });
    const SaveFileRequest request{nullptr, "Save Configuration", "Config Files (*.qsx_k740)",
                                  "qsx_k740", dir.path().toStdString()};
    std::string chosen;
    ASSERT_TRUE(GetSaveFileName(request, chosen));
    EXPECT_EQ(chosen, dir.filePath(QStringLiteral("layout.qsx_k740")).toStdString());
    EXPECT_TRUE(confirmsOverwrite);
    EXPECT_EQ(mode, QFileDialog::AcceptSave);
    EXPECT_EQ(filters, QStringList{QStringLiteral("Config Files (*.qsx_k740)")});
}

TEST(TextMetricsTest, SeamReplacesAndRestoresMeasurement) {
    const QFont font = MakeDisplayFont(20);
    const int realShort = MeasureTextWidth(font, QStringLiteral("1.0"));
    const int realLong = MeasureTextWidth(font, QStringLiteral("100.000 SLPM"));
    EXPECT_GT(realShort, 0);
    EXPECT_GT(realLong, realShort);

    // A made-up measure of 7 pixels per character, so "12345" measures 35.
    SetTextWidthFunction(
        [](const QFont&, const QString& text) { return static_cast<int>(text.size()) * 7; });
    EXPECT_EQ(MeasureTextWidth(font, QStringLiteral("12345")), 35);
    // Setting an empty function restores real measuring and returns the one it replaces.
    TextWidthFunction previous = SetTextWidthFunction({});
    ASSERT_TRUE(previous);
    EXPECT_EQ(MeasureTextWidth(font, QStringLiteral("1.0")), realShort);
}

TEST(TextMetricsTest, DisplayFontAsksForTahomaWithSansSerifFallback) {
    // Even sizes 0 and -5 give the requested family, with the pixel size raised to 1.
    for (const int requested : {24, 1, 0, -5}) {
        const QFont font = MakeDisplayFont(requested);
        EXPECT_EQ(font.family(), QStringLiteral("Tahoma"));
        EXPECT_EQ(font.styleHint(), QFont::SansSerif);
    }
    EXPECT_EQ(MakeDisplayFont(0).pixelSize(), 1);
    EXPECT_EQ(MakeDisplayFont(-5).pixelSize(), 1);
}

// A display font of height h has a line (ascent plus descent) of h: the largest size whose
// line is no taller, so that text drawn in a rectangle h high stays inside it. The heights are
// those of a controller's window 360 pixels high (information, label, digits) and a few more.
TEST(TextMetricsTest, DisplayFontLineIsAsHighAsAsked) {
    for (const int requested : {36, 28, 132, 14, 47, 200}) {
        const QFont font = MakeDisplayFont(requested);
        // The line fits within the requested height, and one pixel larger would not, so the font
        // uses the largest size that fits.
        EXPECT_LE(QFontMetrics(font).height(), requested) << requested;
        QFont larger = font;
        larger.setPixelSize(font.pixelSize() + 1);
        EXPECT_GT(QFontMetrics(larger).height(), requested) << requested;
    }
}

}  // namespace

namespace {

// Placing a window beside another, within an area of 800 x 600.
struct BesideCase {
    const char* Name;
    QRect Anchor;
    QSize Size;
    QPoint Expected;
};

class PlaceBesideTable : public ::testing::TestWithParam<BesideCase> {};

TEST_P(PlaceBesideTable, StaysInsideTheArea) {
    const QRect area(0, 0, 800, 600);
    const BesideCase& c = GetParam();
    const QRect placed = PlaceBeside(c.Anchor, c.Size, area);
    EXPECT_EQ(placed.topLeft(), c.Expected);
    EXPECT_EQ(placed.size(), c.Size);
}

// Right: 310+170=480 fits within 800. Left: 790+170 overflows, so x=500-170=330. Exactly:
// 630+170=800 still fits. Neither: 700+170>800 and 100-170<0, so the window goes below at y=100.
// Bottom: 500+340>600, so y=600-340=260. Too large: pinned at (0,0).
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceBesideTable,
    ::testing::Values(BesideCase{"RightWhenThereIsRoom", QRect(10, 40, 300, 200), QSize(170, 340),
                                 QPoint(310, 40)},
                      BesideCase{"LeftWhenTheRightIsShort", QRect(500, 40, 290, 200),
                                 QSize(170, 340), QPoint(330, 40)},
                      BesideCase{"ExactlyFillingTheRight", QRect(0, 0, 630, 100), QSize(170, 100),
                                 QPoint(630, 0)},
                      // Neither side has room: below it.
                      BesideCase{"NeitherSideThenBelow", QRect(100, 0, 600, 100), QSize(170, 100),
                                 QPoint(100, 100)},
                      BesideCase{"KeptAboveTheBottom", QRect(10, 500, 300, 90), QSize(170, 340),
                                 QPoint(310, 260)},
                      // Larger than the area: its top-left corner (the title bar) stays reachable.
                      BesideCase{"LargerThanTheArea", QRect(10, 40, 300, 200), QSize(900, 700),
                                 QPoint(0, 0)}),
    [](const auto& info) { return std::string(info.param.Name); });

// Among windows already open (an area of 800 x 600, the main window at (10, 40) 300 x 200):
// the first place beside it, then below it, that hides neither its digits nor another window.
struct FreePlaceCase {
    const char* Name;
    std::vector<QRect> Taken;
    QSize Size;
    QPoint Expected;
};

class PlaceBesideOthersTable : public ::testing::TestWithParam<FreePlaceCase> {};

TEST_P(PlaceBesideOthersTable, HidesNoOtherWindow) {
    const QRect area(0, 0, 800, 600);
    const QRect main(10, 40, 300, 200);
    const FreePlaceCase& c = GetParam();
    // Taken lists the windows already open that the new one must avoid.
    const QRect placed = PlaceBeside(main, c.Size, area, c.Taken);
    EXPECT_EQ(placed.topLeft(), c.Expected);
    EXPECT_TRUE(area.contains(placed));
}

// Beside: (310,40) is taken by a window 340 high, so the new one goes at y=40+340=380. Same size:
// the window sits just below it at y=40+100=140. Right full: the new one goes below the main
// window at (10,240). Below: it goes right of the 150-wide window at x=10+150=160. No free place:
// (310,40).
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceBesideOthersTable,
    ::testing::Values(
        FreePlaceCase{"BelowTheWindowBesideIt",
                      {QRect(310, 40, 170, 340)},
                      QSize(170, 100),
                      QPoint(310, 380)},
        // Exactly the place of a window already there (the setpoint window, say) is not taken.
        FreePlaceCase{"NotOnAWindowOfTheSameSize",
                      {QRect(310, 40, 170, 100)},
                      QSize(170, 100),
                      QPoint(310, 140)},
        FreePlaceCase{"BelowItWhenTheRightIsFull",
                      {QRect(310, 40, 170, 340), QRect(310, 380, 170, 220)},
                      QSize(300, 150),
                      QPoint(10, 240)},
        FreePlaceCase{"RightOfAWindowBelowIt",
                      {QRect(310, 40, 490, 560), QRect(10, 240, 150, 300)},
                      QSize(140, 100),
                      QPoint(160, 240)},
        // No free place: the one that hides none of the main window and least of the others.
        FreePlaceCase{"NoFreePlace",
                      {QRect(310, 0, 490, 600), QRect(0, 240, 310, 360)},
                      QSize(100, 100),
                      QPoint(310, 40)}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(FitInsideTest, MovesOnlyWhatIsOutside) {
    const QRect area(0, 0, 800, 600);
    EXPECT_EQ(FitInside(QRect(100, 100, 200, 100), area).topLeft(), QPoint(100, 100));
    // Only what sticks out moves: x=800-400=400 and y=600-250=350. Negative coordinates are pulled
    // in to 0.
    EXPECT_EQ(FitInside(QRect(2500, 1300, 400, 250), area).topLeft(), QPoint(400, 350));
    EXPECT_EQ(FitInside(QRect(-900, -10, 300, 200), area).topLeft(), QPoint(0, 0));
}

}  // namespace
