// A headless front end has nobody to answer its boxes: each goes to standard error on one line
// and takes the answer that changes nothing, whatever icon or default button it was given.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/Headless.h"
#include "platform/Dialogs.h"

namespace {

struct BoxCase {
    const char* Name;
    unsigned Flags;
    int Answer;
};

void PrintTo(const BoxCase& box, std::ostream* out) {
    *out << box.Name;
}

class HeadlessBox : public testing::TestWithParam<BoxCase> {
  protected:
    static void SetUpTestSuite() { BeginHeadless(HeadlessOptions{}); }
    static void TearDownTestSuite() { SetMessageBoxHandler({}); }
};

TEST_P(HeadlessBox, IsWrittenOutAndAnsweredWithoutRisk) {
    testing::internal::CaptureStderr();
    const int answer =
        MessageBox(nullptr, "Zero the flow?\rThe valve is open.", "CAPTION", GetParam().Flags);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, GetParam().Answer);
    EXPECT_EQ(written, "k740: CAPTION: Zero the flow? The valve is open.\n");
}

INSTANTIATE_TEST_SUITE_P(
    EveryKindOfBox, HeadlessBox,
    testing::Values(BoxCase{"YesNo", MB_YESNO, IDNO},
                    BoxCase{"YesNoWithIconAndNoTheDefault",
                            MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, IDNO},
                    BoxCase{"YesNoWithYesTheDefault", MB_YESNO | MB_ICONSTOP, IDNO},
                    BoxCase{"OkCancel", MB_OKCANCEL, IDCANCEL},
                    BoxCase{"OkCancelWithIcon", MB_OKCANCEL | MB_ICONINFORMATION, IDCANCEL},
                    BoxCase{"Ok", MB_OK | MB_ICONSTOP, IDOK}),
    [](const testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.Name); });

}  // namespace
