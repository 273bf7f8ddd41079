// Setpoint programs: reading the file (the first bad row named by its line) and the setpoint
// the schedule asks for at each moment, steps and ramps.

#include "ctl/SetpointProgram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(SetpointProgramFile, RowsInUnitsAndPercentWithRampsCommentsAndBlankLines) {
    const SetpointProgram program =
        ParseSetpointProgram("# warm-up\r\n10,2.5\r\n\r\n 30 , 80 % , RAMP \r\n5,0%\n");
    ASSERT_EQ(program.Error, "");
    ASSERT_EQ(program.Rows.size(), 3u);
    EXPECT_EQ(program.Rows[0].Line, 2);
    EXPECT_DOUBLE_EQ(program.Rows[0].Seconds, 10.0);
    EXPECT_DOUBLE_EQ(program.Rows[0].Setpoint.Number, 2.5);
    EXPECT_FALSE(program.Rows[0].Setpoint.Percent);
    EXPECT_FALSE(program.Rows[0].Ramp);
    EXPECT_EQ(program.Rows[1].Line, 4);
    EXPECT_TRUE(program.Rows[1].Setpoint.Percent);
    EXPECT_TRUE(program.Rows[1].Ramp);
    EXPECT_EQ(program.Rows[2].Line, 5);
}

TEST(SetpointProgramFile, TheFirstBadRowIsNamedByItsLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "the program has no rows"},
        {"# only a comment\n", "the program has no rows"},
        {"10,5\n10\n", "line 2: expected SECONDS,SETPOINT[,ramp]"},
        {"10,5,ramp,x\n", "line 1: expected SECONDS,SETPOINT[,ramp]"},
        {"0,5\n", "line 1: SECONDS must be a number of seconds above 0"},
        {"-1,5\n", "line 1: SECONDS must be a number of seconds above 0"},
        {"ten,5\n", "line 1: SECONDS must be a number of seconds above 0"},
        {"nan,5\n", "line 1: SECONDS must be a number of seconds above 0"},
        {"1e9,5\n", "line 1: SECONDS must be a number of seconds above 0"},
        {"1,5\n2,-1\n", "line 2: SETPOINT must be a number from 0, in units or with %"},
        {"1,5 SLM\n", "line 1: SETPOINT must be a number from 0, in units or with %"},
        {"1,inf%\n", "line 1: SETPOINT must be a number from 0, in units or with %"},
        {"1,%\n", "line 1: SETPOINT must be a number from 0, in units or with %"},
        {"1,5,\n", "line 1: the third field may only be \"ramp\""},
        {"\n\n1,5,step\n", "line 3: the third field may only be \"ramp\""},
    };
    for (const Case& c : cases) {
        const SetpointProgram program = ParseSetpointProgram(c.text);
        EXPECT_EQ(program.Error, c.error) << c.text;
    }
}

TEST(SetpointProgramSchedule, StepsHoldAndRampsMoveFromThePreviousSetpoint) {
    // At full scale 10: 2.5 units is 25 %; the first ramp starts at the instrument's 40 %.
    const SetpointProgram program = ParseSetpointProgram("10,60%,ramp\n5,2.5\n10,75%,ramp\n");
    const ProgramSchedule schedule = ScheduleProgram(program, 10.0, 40.0);
    ASSERT_EQ(schedule.Error, "");
    EXPECT_DOUBLE_EQ(ProgramSeconds(schedule), 25.0);
    struct Moment {
        double seconds;
        double percent;
    };
    const Moment moments[] = {{0.0, 40.0},  {5.0, 50.0},  {9.999, 59.998},
                              {10.0, 25.0}, {14.9, 25.0}, {15.0, 25.0},
                              {20.0, 50.0}, {25.0, 75.0}, {99.0, 75.0}};
    for (const Moment& m : moments) {
        EXPECT_NEAR(SetpointAt(schedule, m.seconds), m.percent, 1e-9) << m.seconds;
    }
    EXPECT_EQ(SegmentAt(schedule, 0.0), 0u);
    EXPECT_EQ(SegmentAt(schedule, 10.0), 1u);
    EXPECT_EQ(SegmentAt(schedule, 1000.0), 2u);
}

TEST(SetpointProgramSchedule, ASetpointBeyondFullScaleIsRefusedWithItsLine) {
    const SetpointProgram program = ParseSetpointProgram("1,50%\n\n1,10.5\n");
    EXPECT_EQ(ScheduleProgram(program, 10.0, 0.0).Error.rfind("line 3: the setpoint is 105", 0),
              0u);
    EXPECT_EQ(ScheduleProgram(program, 20.0, 0.0).Error, "");
    EXPECT_NE(ScheduleProgram(ParseSetpointProgram("1,100.5%\n"), 10.0, 0.0).Error, "");
}

TEST(SetpointValueText, UnitsOrPercent) {
    ASSERT_TRUE(ParseSetpointValue("50%"));
    EXPECT_TRUE(ParseSetpointValue("50%")->Percent);
    EXPECT_DOUBLE_EQ(SetpointPercent(*ParseSetpointValue("50%"), 10.0), 50.0);
    EXPECT_DOUBLE_EQ(SetpointPercent(*ParseSetpointValue("2.5"), 10.0), 25.0);
    EXPECT_FALSE(std::signbit(ParseSetpointValue("-0")->Number));
    for (const char* bad : {"", "-1", "5%%", "x", "1e999", "%50"}) {
        EXPECT_FALSE(ParseSetpointValue(bad)) << bad;
    }
}

}  // namespace
