// A custom gas set up from the menus reaches the instrument and comes back in the main window.

#include <QLabel>

#include "FrontEndFixture.h"
#include "gas/GasTestSupport.h"
#include "gas/SelectCustomGas.h"
#include "gas/SelectGasMain.h"

namespace {

using namespace gastest;

TEST_F(FrontEndTest, ActivatedCustomGasShowsItsFullScaleAndUnitsInTheInformationStrip) {
    StartSim();
    StartFrontEnd();
    ASSERT_TRUE(WaitForConnection());
    EXPECT_EQ(InfoText(), "Range 10.00 SLM of N2 ");  // the digits show 0.00: two decimals

    QObject context;
    QString opened;
    WhenDialogShows(&context, "Select Gas", [&](QDialog* selection) {
        WhenDialogShows(&context, "Custom Gas Setup", [&opened](QDialog* setup) {
            opened = Item<QLabel>(setup, kFullScaleTextId)->text();
            Choose(setup, kGasTypeListId, 4);  // Argon
            Choose(setup, kUnitsListId, 20);   // g/h
            Press(setup, IDOK);                // Activate
        });
        Press(selection, kCustomGasButtonId);
    });
    PostMessage(window_, WM_COMMAND, IDM_GAS_SELECTION, 0);

    EXPECT_TRUE(Received("S6=0", 15000));
    EXPECT_EQ(opened, "FS: 10.00") << "opened on the active gas, 10 SLM of N2";
    EXPECT_TRUE(
        PumpUntil([this] { return InfoText().find("g/h of Argon") != std::string::npos; }, 10000))
        << InfoText();
    EXPECT_EQ(std::string(GasUnits), "g/h");
    EXPECT_NEAR(FullScaleFlow, 1502.16f, 0.01f);
    EXPECT_EQ(NumFlowDecimalPlaces, 0);
}

}  // namespace
