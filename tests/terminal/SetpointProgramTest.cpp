// Setpoint programs: reading the file (the first bad row named by its line) and the setpoint
// the schedule asks for at each moment, steps and ramps.

#include "ctl/SetpointProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// These tests check how setpoint program text becomes a timed schedule. Text is parsed by
// ParseSetpointProgram, or ParseMultiProgram when a header row names several instruments.
// ScheduleProgram then checks each row against a SetpointRange and a starting percent, and
// converts every row to percent of full scale. The timing queries SetpointAt, SegmentAt,
// ProgramSeconds and SetpointsForTick all read that schedule. kTenSlm, with a full scale of 10, is
// shared by the schedule and tick tests, so 1 unit equals 10 %.
const SetpointRange kTenSlm{10.0, "SLM", 2};

// Carriage-return and bare newline endings are mixed here. The comment and blank lines yield no
// rows but still count toward Line, which is why the rows are 2, 4 and 5. Spaces around fields and
// an upper-case RAMP are accepted.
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
    // Each case fails on one field, so the message shows which check runs. A non-number, zero, a
    // negative, NaN or hex in SECONDS all give the "above 0" message. 1e999 reads as infinity, yet
    // it gets the limit message. The limit is 366 × 86400 = 31622400 seconds.
    const Case cases[] = {
        {"", "the program has no rows"},
        {"# only a comment\n", "the program has no rows"},
        {"10,5\n10\n", "line 2: expected SECONDS,SETPOINT[,ramp]"},
        {"10,5,ramp,x\n", "line 1: expected SECONDS,SETPOINT[,ramp]"},
        {"0,5\n", "line 1: SECONDS must be a number of seconds above 0"},
        {"-1,5\n", "line 1: SECONDS must be a number of seconds above 0"},
        {"ten,5\n", "line 1: SECONDS must be a number of seconds above 0"},
        {"nan,5\n", "line 1: SECONDS must be a number of seconds above 0"},
        // Too long a row says the limit, not what the number already is.
        {"1e9,5\n", "line 1: SECONDS must be at most 31622400 (366 days) in a row"},
        {"1e30,5\n", "line 1: SECONDS must be at most 31622400 (366 days) in a row"},
        {"86400000,5\n", "line 1: SECONDS must be at most 31622400 (366 days) in a row"},
        {"31622400.001,5\n", "line 1: SECONDS must be at most 31622400 (366 days) in a row"},
        {"1e999,5\n", "line 1: SECONDS must be at most 31622400 (366 days) in a row"},
        {"1,5 SLM\n", "line 1: SETPOINT must be a number, in units or with %"},
        {"1,inf%\n", "line 1: SETPOINT must be a number, in units or with %"},
        {"1,%\n", "line 1: SETPOINT must be a number, in units or with %"},
        {"1,0x10%\n", "line 1: SETPOINT must be a number, in units or with %"},
        {"1,1e\n", "line 1: SETPOINT must be a number, in units or with %"},
        {"0x10,5\n", "line 1: SECONDS must be a number of seconds above 0"},
        {"1,5,\n", "line 1: the third field may only be \"ramp\""},
        {"\n\n1,5,step\n", "line 3: the third field may only be \"ramp\""},
    };
    for (const Case& c : cases) {
        const SetpointProgram program = ParseSetpointProgram(c.text);
        EXPECT_EQ(program.Error, c.error) << c.text;
    }
    // The limit is inclusive: exactly 31622400 is accepted.
    EXPECT_EQ(ParseSetpointProgram("31622400,5\n").Error, "");  // a year and a day, the longest
}

// Several instruments: a first row names them; each column steps or ramps (a trailing ~) on
// the same rows' times. Without that row the one-instrument form is read as before.
TEST(SetpointProgramFile, AProgramForSeveralInstrumentsHasAColumnEach) {
    const MultiProgram multi = ParseMultiProgram(
        "\xEF\xBB\xBF# blend\nSeconds, /dev/ttyUSB0, app:/dev/ttyUSB1\n10,50%,2.5\n"
        "30, 80 %~ ,1\n");
    ASSERT_EQ(multi.Error, "");
    EXPECT_EQ(multi.Targets, (std::vector<std::string>{"/dev/ttyUSB0", "app:/dev/ttyUSB1"}));
    ASSERT_EQ(multi.Columns.size(), 2u);
    const std::vector<ProgramRow>& first = multi.Columns[0].Rows;
    const std::vector<ProgramRow>& second = multi.Columns[1].Rows;
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_TRUE(first[0].Setpoint.Percent);
    EXPECT_FALSE(first[0].Ramp);
    EXPECT_TRUE(first[1].Ramp);
    EXPECT_DOUBLE_EQ(first[1].Setpoint.Number, 80.0);
    EXPECT_EQ(first[1].Line, 4);
    EXPECT_DOUBLE_EQ(second[0].Setpoint.Number, 2.5);
    EXPECT_FALSE(second[0].Setpoint.Percent);
    EXPECT_FALSE(second[1].Ramp);
    EXPECT_DOUBLE_EQ(second[1].Seconds, 30.0);

    // With no header, the text goes through the single-instrument rules. The result has one column
    // and no targets.
    const MultiProgram single = ParseMultiProgram("10,5\n2,1,ramp\n");
    EXPECT_EQ(single.Error, "");
    EXPECT_TRUE(single.Targets.empty());
    ASSERT_EQ(single.Columns.size(), 1u);
    EXPECT_EQ(single.Columns[0].Rows.size(), 2u);

    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"seconds\n1\n", "line 1: name the instruments: seconds,PORT,PORT..."},
        {"seconds,a,a\n1,2,3\n",
         "line 1: columns 1 (a) and 2 (a) are the same instrument: name each once"},
        {"# two\nseconds,a,b,a\n1,2,3,4\n",
         "line 2: columns 1 (a) and 3 (a) are the same instrument: name each once"},
        {"seconds,a,\n1,2,3\n", "line 1: column 2 names no instrument"},
        {"seconds,a,b\n", "the program has no rows"},
        {"seconds,a,b\n1,2\n", "line 2: expected SECONDS and 2 setpoints, one per instrument"},
        {"seconds,a,b\n0,2,3\n", "line 2: SECONDS must be a number of seconds above 0"},
        {"seconds,a,b\n1,2,ramp\n",
         "line 2: the setpoint for b must be a number, in units or with %, and a trailing ~ to "
         "ramp to it"},
        {"seconds,a,b\n1,~,3\n",
         "line 2: the setpoint for a must be a number, in units or with %, and a trailing ~ to "
         "ramp to it"},
        {"10,5\nx\n", "line 2: expected SECONDS,SETPOINT[,ramp]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseMultiProgram(c.text).Error, c.error) << c.text;
    }
}

// Columns are the same instrument when what they lead to is: the later column is named with
// the earlier one it repeats.
TEST(SetpointProgramFile, ColumnsLeadingToOneInstrumentAreNamedTogether) {
    // The resolver passed to SameInstrumentError maps each target to the instrument it leads to.
    // Columns clash when the resolved values match, but the message quotes the names as they were
    // written. With an identity resolver, link and /dev/pts/3 stay distinct and there is no error.
    const MultiProgram program = ParseMultiProgram("seconds,link,/dev/pts/3,other\n1,2,3,4\n");
    ASSERT_EQ(program.Error, "");
    const auto device = [](const std::string& target) {
        return target == "link" ? std::string("/dev/pts/3") : target;
    };
    EXPECT_EQ(
        SameInstrumentError(program, device),
        "line 1: columns 1 (link) and 2 (/dev/pts/3) are the same instrument: name each once");
    EXPECT_EQ(SameInstrumentError(program, [](const std::string& target) { return target; }), "");
}

TEST(SetpointProgramSchedule, StepsHoldAndRampsMoveFromThePreviousSetpoint) {
    // At full scale 10: 2.5 units is 25 %; the first ramp starts at the instrument's 40 %.
    const SetpointProgram program = ParseSetpointProgram("10,60%,ramp\n5,2.5\n10,75%,ramp\n");
    const ProgramSchedule schedule = ScheduleProgram(program, kTenSlm, 40.0);
    ASSERT_EQ(schedule.Error, "");
    EXPECT_DOUBLE_EQ(ProgramSeconds(schedule), 25.0);
    struct Moment {
        double seconds;
        double percent;
    };
    // The first ramp runs from the start value of 40 to 60 over 10 s, so 9.999 s gives 40 + 20 ×
    // 0.9999 = 59.998. At 10 s the step to 2.5 units (25 %) takes over and holds through 15 s. The
    // ramp from 25 to 75 then reaches 50 at 20 s and 75 at 25 s. After the end, the last value
    // holds.
    const Moment moments[] = {{0.0, 40.0},  {5.0, 50.0},  {9.999, 59.998},
                              {10.0, 25.0}, {14.9, 25.0}, {15.0, 25.0},
                              {20.0, 50.0}, {25.0, 75.0}, {99.0, 75.0}};
    for (const Moment& m : moments) {
        EXPECT_NEAR(SetpointAt(schedule, m.seconds), m.percent, 1e-9) << m.seconds;
    }
    // A row's start time belongs to that row, so 10.0 gives index 1. Any time past the end stays
    // on the last row.
    EXPECT_EQ(SegmentAt(schedule, 0.0), 0u);
    EXPECT_EQ(SegmentAt(schedule, 10.0), 1u);
    EXPECT_EQ(SegmentAt(schedule, 1000.0), 2u);
}

TEST(SetpointProgramSchedule, EveryRowIsHeldToTheSetpointRuleAndNamedByItsLine) {
    struct Case {
        const char* text;
        SetpointRange range;
        const char* error;
    };
    // The range's full scale bounds unit setpoints, so 10.5 fails at 10 and passes at 20. Percent
    // is bounded by 0 and 100, both inclusive. A full scale of 0 rejects only rows given in units,
    // and percent rows still schedule.
    const Case cases[] = {
        {"1,50%\n\n1,10.5\n", kTenSlm, "line 3: The setpoint must be between 0 and 10.00 SLM."},
        {"1,50%\n\n1,10.5\n", {20.0, "SLM", 2}, ""},
        {"1,100.5%\n", kTenSlm, "line 1: The setpoint must be between 0 and 100 %."},
        {"1,5\n2,-1\n", kTenSlm, "line 2: The setpoint must be between 0 and 10.00 SLM."},
        {"1,1e999%\n", kTenSlm, "line 1: The setpoint must be between 0 and 100 %."},
        {"1,50%\n1,5\n",
         {0.0, "SLM", 12},
         "line 2: The setpoint cannot be taken in SLM: the full scale is not known. Give it in "
         "percent."},
        {"1,50%\n1,0%\n1,100%\n", {0.0, "SLM", 12}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScheduleProgram(ParseSetpointProgram(c.text), c.range, 0.0).Error, c.error)
            << c.text;
    }
}

TEST(SetpointProgramSchedule, AFirstRampStartsFromTheInstrumentsSetpointBroughtIntoRange) {
    const SetpointProgram program = ParseSetpointProgram("2,0%,ramp\n");
    // An out-of-range or NaN start must still begin the ramp inside 0 to 100.
    for (const double start : {150.0, std::nan(""), -5.0}) {
        const ProgramSchedule schedule = ScheduleProgram(program, kTenSlm, start);
        ASSERT_EQ(schedule.Error, "");
        const double from = SetpointAt(schedule, 0.0);
        EXPECT_GE(from, 0.0) << start;
        EXPECT_LE(from, 100.0) << start;
    }
    // A start of 150 is taken as 100. Ramping to 0 over 2 s then gives 50 at 1 s, which is what
    // this checks.
    EXPECT_DOUBLE_EQ(SetpointAt(ScheduleProgram(program, kTenSlm, 150.0), 1.0), 50.0);
}

// The setpoints each 200 ms tick sends, as the wire would carry them (a repeat is not sent).
std::vector<std::string> TickCommands(const char* text) {
    const ProgramSchedule schedule = ScheduleProgram(ParseSetpointProgram(text), kTenSlm, 0.0);
    std::vector<std::string> sent;
    // Starting at -1 makes the tick at 0 s the first one after previous. The loop keeps going
    // until a tick has reached ProgramSeconds, so the end of the program is always covered.
    double previous = -1.0;
    for (int slot = 0; previous < ProgramSeconds(schedule); ++slot) {
        const double seconds = slot * 0.2;
        // One tick can return more than one setpoint, for example the end of a ramp followed by
        // the next row's value.
        for (const double percent : SetpointsForTick(schedule, previous, seconds)) {
            char command[32];
            std::snprintf(command, sizeof command, "V5=%f", percent);
            // Only a change from the last command sent is kept, so a held value appears once.
            if (sent.empty() || sent.back() != command) {
                sent.emplace_back(command);
            }
        }
        previous = seconds;
    }
    return sent;
}

TEST(SetpointProgramTicks, ARampEndsExactlyOnItsTargetBeforeTheNextRow) {
    // The 1 s hold at 20 % sends 20 once. The 2 s ramp from 20 to 60 rises by 4 every 0.2 s tick.
    // The tick at 3 s passes both the ramp's end and the next row's start, and 60 must come out
    // before 10.
    const std::vector<std::string> ramp = {"V5=20.000000", "V5=24.000000", "V5=28.000000",
                                           "V5=32.000000", "V5=36.000000", "V5=40.000000",
                                           "V5=44.000000", "V5=48.000000", "V5=52.000000",
                                           "V5=56.000000", "V5=60.000000"};
    std::vector<std::string> thenTen = ramp;
    thenTen.emplace_back("V5=10.000000");
    EXPECT_EQ(TickCommands("1,20%\n2,60%,ramp\n1,10%\n"), thenTen);
    // Without a following row, the list ends on the ramp's target.
    EXPECT_EQ(TickCommands("1,20%\n2,60%,ramp\n"), ramp);
    // A ramp between ticks (0.3 s rows) still ends on its target.
    const std::vector<std::string> shortRamp = TickCommands("0.3,0%\n0.3,30%,ramp\n0.3,5%\n");
    ASSERT_GE(shortRamp.size(), 2u);
    // The 0.2 s ticks fall inside the 0.3 s ramp at most twice, so only the guarantee that a ramp
    // ends on its target makes 30 appear. The final row's 5 % is the last value sent.
    EXPECT_NE(std::find(shortRamp.begin(), shortRamp.end(), "V5=30.000000"), shortRamp.end());
    EXPECT_EQ(shortRamp.back(), "V5=5.000000");
}

TEST(SetpointValueText, UnitsOrPercentAsDecimalNumbers) {
    // A trailing % marks percent, and a bare number is in units. A leading % or a doubled % is
    // refused.
    ASSERT_TRUE(ParseSetpointValue("50%"));
    EXPECT_TRUE(ParseSetpointValue("50%")->Percent);
    EXPECT_DOUBLE_EQ(ParseSetpointValue("2.5")->Number, 2.5);
    EXPECT_FALSE(ParseSetpointValue("2.5")->Percent);
    // "-0" gives positive zero.
    EXPECT_FALSE(std::signbit(ParseSetpointValue("-0")->Number));
    // Numbers the rule refuses still read as numbers, so that it can say why.
    EXPECT_DOUBLE_EQ(ParseSetpointValue("-1")->Number, -1.0);
    // 1e309 overflows a double and is returned as infinity, so the range rule can reject it. The
    // spelled-out "inf" and "nan" are refused outright.
    EXPECT_TRUE(std::isinf(ParseSetpointValue("1e309")->Number));
    EXPECT_DOUBLE_EQ(ParseSetpointValue(".5%")->Number, 0.5);
    // Hex, a comma in either role, a lone dot or sign, an exponent with no digits, and inner
    // spaces are all refused. The empty string is refused too.
    for (const char* bad :
         {"", "5%%", "x", "%50", "0x10", "inf", "nan", "1,500", "2,5", "1e", ".", "+", "5 5"}) {
        EXPECT_FALSE(ParseSetpointValue(bad)) << bad;
    }
}

}  // namespace
