// The raw-command rule shared by the command window and the control socket: nothing a person or
// a script types may take the link from the front end.

#include <gtest/gtest.h>

#include <string>

#include "link/CommandRule.h"

namespace {

TEST(CommandRefusal, KeepsTheLinkWhateverTheCommandSays) {
    const std::string notAllowed = "Command Not Allowed";
    const std::string control = notAllowed + ": it carries a control character";
    const std::string link = notAllowed + ": it changes the link's rate, line end or replies";
    const std::string binary = notAllowed + ": its answer is binary, not text";
    const struct {
        std::string Command;
        std::string Refusal;  // empty: it goes out
    } cases[] = {
        {"S1", ""},
        {"V13", ""},
        {"V5=50", ""},
        {"S65", ""},    // reading the line end is harmless
        {"~BAUD", ""},  // and so is asking for the rate
        {"S6=1", ""},
        {"G18=Argon", ""},
        {"S65=0x0A", notAllowed},  // the command window's own test
        {"f1", notAllowed},
        {"~BAUD=9600", link},
        {"~baud = 9600", link},
        {"   ~BAUD=9600", link},  // past the positions the window's own test looks at
        {"~SNLC=0x0A", link},
        {"S112=1", link},
        {"s112 =0", link},
        {"\x1b~BAUD=9600", control},
        {std::string("V1\0=5", 5), control},
        {"V13\rS65=0", control},
        {"V13\n", control},
        {"S1\t", control},
        {"S1\x7f", control},
        {"~GLSV", binary},
        {"~glsv", binary},
        {"~GAFV", binary},
        {"~GRF", binary},
        {"~GFF", binary},
        {"~GSV", binary},
        {"~ G L S V", binary},
        {"~GLSV1", binary},
        {"~GL", ""},  // no reading of its own
    };
    for (const auto& c : cases) {
        const auto refusal = CommandRefusal(c.Command);
        EXPECT_EQ(refusal.value_or(""), c.Refusal) << testing::PrintToString(c.Command);
    }
}

TEST(ReadCommandName, NamesTheCommandAsTheInstrumentReadsIt) {
    const CommandName written = ReadCommandName(" v 5 = 12.5");
    EXPECT_EQ(written.Name, "V5");
    EXPECT_TRUE(written.Write);
    EXPECT_EQ(written.Value, " 12.5");
    const CommandName read = ReadCommandName("s65");
    EXPECT_EQ(read.Name, "S65");
    EXPECT_FALSE(read.Write);
}

}  // namespace
