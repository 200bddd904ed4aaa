// The browse commands' dialogs: the title the page sends and the folder they open in.
#include <gtest/gtest.h>

#include "commands/dialogs.hpp"
#include "router_fixture.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace zembrix::desktop {
namespace {

using testing::Json;
using testing::RouterTest;

// Each dialog shows the title the page sends and opens where the field's path lies.
TEST_F(RouterTest, DialogsTakeTheirTitleAndStartFolderFromThePage) {
    zembrix::testing::TempDir home;
    const zembrix::testing::ScopedEnv home_env("HOME", home.path().string());
    zembrix::testing::write_file(home / "fotos" / "old.zorv", "x");
    const std::string fotos = (home / "fotos").string();
    const std::string old = (home / "fotos" / "old.zorv").string();
    EXPECT_TRUE(answer("pick_file", Json{{"zorvOnly", true},
                                         {"title", "Elige el archivo .zorv a extraer"},
                                         {"currentPath", old}}));
    EXPECT_TRUE(answer("pick_folder",
                       Json{{"title", "Choose the destination folder"}, {"currentPath", fotos}}));
    EXPECT_TRUE(answer("save_archive", Json{{"zorvOnly", true}, {"currentPath", old + ".new"}}));
    // What an older page sends, and members of the wrong type: the system's title, home.
    EXPECT_TRUE(answer("pick_folder", "{}"));
    EXPECT_TRUE(answer("pick_file", R"({"zorvOnly":false,"title":7,"currentPath":["/etc"]})"));
    EXPECT_TRUE(answer("save_archive", std::nullopt));
    ASSERT_EQ(dialogs.calls.size(), 6u);
    const std::vector<platform::DialogOptions> expected = {
        {"Elige el archivo .zorv a extraer", home / "fotos"},
        {"Choose the destination folder", home / "fotos"},
        {"", home / "fotos"},
        {"", home.path()},
        {"", home.path()},
        {"", home.path()},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(dialogs.calls[i].options, expected[i]) << i;
    }
    EXPECT_EQ(dialogs.calls[2].default_name, "archive.zorv");
}

TEST(DialogStartFolder, IsTheFieldsFolderOrElseHome) {
    zembrix::testing::TempDir root;
    const zembrix::testing::ScopedEnv home_env("HOME", (root / "home").string());
    zembrix::testing::write_file(root / "a" / "b.zorv", "x");
    struct Case {
        std::string current;
        std::filesystem::path folder;
    };
    const std::vector<Case> cases = {
        {(root / "a" / "b.zorv").string(), root / "a"},           // an existing file
        {(root / "a").string(), root / "a"},                      // an existing folder
        {(root / "a" / "new.zorv").string(), root / "a"},         // a name still to be made
        {(root / "a" / "b.zorv" / "x").string(), root / "home"},  // below a file
        {(root / "gone" / "deeper" / "x.zorv").string(), root / "home"},
        {"", root / "home"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commands::dialog_start_folder(c.current), c.folder) << c.current;
    }
    // A relative path counts from the current folder.
    EXPECT_EQ(commands::dialog_start_folder("no-such-name.zorv"), std::filesystem::current_path());
}

}  // namespace
}  // namespace zembrix::desktop
