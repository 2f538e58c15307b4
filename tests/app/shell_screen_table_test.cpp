// The table of screens: a name given twice would let one row silently replace another, and a
// row start-up does not register would leave navigation to it failing.
#include <set>
#include <string>

#include "shell/screen_names.h"
#include "shell/screen_table.h"
#include "shell_fixture.h"

namespace quiz::shelltest {
namespace {

TEST(ScreenTable, GivesEveryScreenOneRowThatStartUpRegistersAndThatBuildsIt) {
    ShellPhone phone;
    phone.startSettled();
    std::set<std::string> seen;
    for (const auto& entry : screenTable()) {
        EXPECT_TRUE(seen.insert(entry.name).second) << entry.name << " has two rows";
        EXPECT_TRUE(phone.device.scenes().isRegistered(entry.name)) << entry.name;
        EXPECT_NE(entry.make(*phone.app), nullptr) << entry.name;
    }
    // The first screen and an overlay are among them, under the names the flows use.
    EXPECT_TRUE(seen.count(screens::kMenu));
    EXPECT_TRUE(seen.count(screens::kRulesOverlay));
}

}  // namespace
}  // namespace quiz::shelltest
