// quizoria-flow: reading flow files strictly, and running steps on a headless phone with the
// app: one line per step, a stop naming the first failing step, taps through the normal
// dispatch, fields found by label or placeholder.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/finder.h"
#include "flow/flow_runner.h"
#include "flow/flow_script.h"
#include "shell_fixture.h"

namespace quiz::shelltest {
namespace {

namespace fs = std::filesystem;

// Parses a script given as text, under a fixed file name. Gives an empty optional when the script
// is refused; the error string, if asked for, is overwritten on either result, so no message from
// an earlier call stays in it.
std::optional<flow::Script> read(const std::string& yaml, std::string* error = nullptr) {
    flow::ScriptError e;
    auto s = flow::parseScript(yaml, "tests/flows/inline.yaml", e);
    if (error) *error = e.message;
    return s;
}

// One script that must be refused. messagePart is only a piece of the expected message, so the
// wording around it can change without breaking the case.
struct BadFlowCase {
    const char* what;
    std::string yaml;
    std::string messagePart;
};

TEST(FlowScript, RefusesUnknownKeysStepsAndValuesNamingTheLine) {
    const std::vector<BadFlowCase> cases = {
        {"unknown top key", "launch: {}\nsteps: []\nextra: 1\n", "unknown key \"extra\""},
        {"unknown launch key", "launch:\n  profil: iphonex\nsteps: []\n",
         "line 2: unknown key \"profil\""},
        {"unknown step", "steps:\n  - wait: 10\n  - tapOnn: JOUER\n", "line 3: unknown step"},
        {"two keys in a step", "steps:\n  - {wait: 10, tapOn: x}\n", "exactly one key"},
        {"unknown nested key", "steps:\n  - tapOn: {idd: back}\n", "unknown key \"idd\""},
        {"wait not a number", "steps:\n  - wait: soon\n", "wait must be a number"},
        {"negative wait", "steps:\n  - wait: -5\n", "0 or more"},
        {"unknown profile", "launch: {profile: nokia}\nsteps: []\n", "unknown profile"},
        {"bad platform", "launch: {platform: windows}\nsteps: []\n", "ios or android"},
        {"typeText without text", "steps:\n  - typeText: {field: Email}\n", "both field and text"},
        {"closeAlert false", "steps:\n  - closeAlert: false\n", "closeAlert takes true"},
        {"screenshot outside", "steps:\n  - screenshot: ../x.png\n", "inside the output folder"},
        {"no steps", "launch: {}\n", "list of steps"},
        {"not yaml", "steps: [\n", "line"},
        {"alert without title", "steps:\n  - assertAlert: {text: x}\n", "needs a title"},
        {"tap with id and point", "steps:\n  - tapOn: {id: a, x: 1, y: 2}\n", "{id: ...} or"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(read(c.yaml, &error)) << c.what;
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << c.what << ": " << error;
    }
}

TEST(FlowScript, ReadsEveryStepOfTheFormat) {
    auto s = read(R"(
launch:
  profile: iphonex
  platform: ios
  environment: simulator
  user: {isConnected: true, id: 7, name: "Ana Lopes", nickname: "ana", code: "007"}
  backend: fixtures/solo.json
  seed: 42
steps:
  - wait: 4200
  - tapOn: "JOUER"
  - tapOn: {id: back}
  - tapOn: {x: 10, y: 20.5}
  - typeText: {field: "Email\u00a0:", text: "ana@example.ch"}
  - pressReturn: "Email\u00a0:"
  - pressKey: back
  - answerAlert: "Oui"
  - closeAlert: true
  - assertScene: scene_game_type
  - assertVisible: "Se connecter"
  - assertVisible: {contains: "Version"}
  - assertNotVisible: "Version 5.8"
  - assertAlert: {title: "Erreur", text: "..."}
  - assertAlert: {title: "Erreur"}
  - assertBackStack: [scene_menu, scene_game_type]
  - screenshot: shots/menu.png
)");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->launch.profile, "iphonex");
    EXPECT_EQ(s->launch.environment, "simulator");
    // The quoted code has to stay text: as a number, "007" would lose its zeros. The unquoted id
    // and isConnected become a number and a boolean.
    EXPECT_EQ(*s->launch.user, (engine::Json{{"isConnected", true},
                                             {"id", 7},
                                             {"name", "Ana Lopes"},
                                             {"nickname", "ana"},
                                             {"code", "007"}}));
    EXPECT_FALSE(s->launch.backendIsUrl());
    EXPECT_EQ(s->launch.seed, 42u);
    ASSERT_EQ(s->steps.size(), 17u);
    using K = flow::Step::Kind;
    EXPECT_EQ(s->steps[0].kind, K::Wait);
    EXPECT_DOUBLE_EQ(s->steps[0].ms, 4200);
    EXPECT_EQ(s->steps[0].line, 10);
    EXPECT_EQ(s->steps[2].id, "back");
    EXPECT_DOUBLE_EQ(*s->steps[3].y, 20.5);
    EXPECT_EQ(s->steps[4].field, "Email\u00a0:");
    EXPECT_TRUE(s->steps[11].contains);
    EXPECT_EQ(s->steps[13].alertText, "...");
    // Without a text the field stays unset, which keeps "no text given" apart from an empty text.
    EXPECT_FALSE(s->steps[14].alertText);
    EXPECT_EQ(s->steps[15].names, (std::vector<std::string>{screens::kMenu, screens::kGameType}));
    EXPECT_EQ(s->steps[1].summary, "tapOn: \"JOUER\"");
}

// Runs whole scripts in a temporary folder that plays the script's own: flow.yaml is only a path
// in it and is never written, fixtures lie beside it, and screenshots go to out. A test calls run,
// then reads what was printed through output or lines.
class FlowRun : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("qz-flow-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "fixtures");
        options.outDir = (dir / "out").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Returns the runner's result code, or -1 when the script does not parse. The EXPECT has then
    // already failed the test; ASSERT cannot be used in a function that returns a value.
    int run(const std::string& yaml) {
        flow::ScriptError e;
        auto s = flow::parseScript(yaml, (dir / "flow.yaml").string(), e);
        EXPECT_TRUE(s) << e.message;
        if (!s) return -1;
        output.str("");
        return flow::runScript(*s, options, output);
    }
    // getline gives no extra entry for the break that ends the last line, so the size is the
    // number of lines printed.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::istringstream in(output.str());
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

    fs::path dir;
    flow::RunOptions options;
    std::ostringstream output;
};

TEST_F(FlowRun, PrintsOneLinePerStepAndPasses) {
    // 4500 ms outlasts the launch animation's 3800 ms (1500 + 2300), so the menu is at rest when
    // it is examined.
    int rc = run(R"(
launch: {profile: iphonex}
steps:
  - wait: 4500
  - assertScene: scene_menu
  - assertVisible: {contains: "Version"}
  - screenshot: menu.png
)");
    EXPECT_EQ(rc, flow::kFlowPassed) << output.str();
    auto l = lines();
    ASSERT_EQ(l.size(), 6u) << output.str();  // the launch, four steps, the summary
    EXPECT_NE(l[1].find("1. wait: 4500 ... ok"), std::string::npos) << l[1];
    EXPECT_EQ(l[5], "passed: 4 steps");
    EXPECT_TRUE(fs::exists(dir / "out" / "menu.png"));
}

TEST_F(FlowRun, StopsAtTheFirstFailingStepAndNamesIt) {
    int rc = run(R"(
steps:
  - wait: 4500
  - assertScene: scene_lobby
  - wait: 100
)");
    EXPECT_EQ(rc, flow::kFlowStepFailed);
    auto l = lines();
    // The launch, two steps and the closing line: the step after the failure is not printed.
    ASSERT_EQ(l.size(), 4u) << output.str();
    EXPECT_NE(l[2].find("2. assertScene: scene_lobby ... FAILED: the current screen is scene_menu"),
              std::string::npos)
        << l[2];
    EXPECT_EQ(l[3], "FAILED at step 2 (line 4): assertScene: scene_lobby");
}

TEST_F(FlowRun, AnUnreadableFixtureMakesTheFlowUnusable) {
    // An empty step list parses, so the missing file comes to light only in the run, which has its
    // own code for it.
    EXPECT_EQ(run("launch: {backend: fixtures/missing.json}\nsteps: []\n"), flow::kFlowUnusable);
}

TEST_F(FlowRun, AFixtureRecordAndAConnectedUserReachTheApp) {
    {
        // The inner block closes the stream, which writes the file out before the run reads it.
        std::ofstream f(dir / "fixtures" / "probe_off.json");
        f << R"({"probe": false})";
    }
    int rc = run(R"(
launch:
  profile: android
  user: {isConnected: true, id: 3, nickname: "zoe"}
  backend: fixtures/probe_off.json
steps:
  - wait: 5500
  - assertVisible: "zoe"
  - assertNotVisible: "Se connecter"
)");
    EXPECT_EQ(rc, flow::kFlowPassed) << output.str();
}

TEST_F(FlowRun, AnAlertInFrontTakesTheTapAndAlertStepsAnswerIt) {
    // Signed out, "JOUER" asks whether to sign in; the alert then blocks the menu's buttons.
    int rc = run(R"(
steps:
  - wait: 4500
  - tapOn: "JOUER"
  - assertAlert: {title: "Jouer"}
  - tapOn: "PROPOSER UNE QUESTION"
  - assertAlert: {title: "Jouer"}
  - assertScene: scene_menu
  - answerAlert: "PEUT-ETRE"
)");
    EXPECT_EQ(rc, flow::kFlowStepFailed) << output.str();
    // The run stops at the first failure, so this message from step 7 also shows that steps 1 to 6
    // passed: the tap on the covered button left the same alert up and the menu current.
    EXPECT_NE(output.str().find("has no button \"PEUT-ETRE\" (buttons: [Oui, Non])"),
              std::string::npos)
        << output.str();
}

TEST_F(FlowRun, StepsAfterTheAppClosedFail) {
    int rc = run(R"(
launch: {profile: android}
steps:
  - wait: 5500
  - pressKey: back
  - assertScene: scene_menu
)");
    EXPECT_EQ(rc, flow::kFlowStepFailed);
    EXPECT_NE(output.str().find("the app asked to close"), std::string::npos) << output.str();
    // Step 2, the back key that makes the app ask to close, passes; the step after it is the one
    // that fails.
    EXPECT_NE(output.str().find("FAILED at step 3"), std::string::npos) << output.str();
}

TEST(FlowFinder, FindsAFieldByTheLabelOfItsFormFieldOrByItsPlaceholder) {
    ShellPhone phone;
    phone.startSettled();
    auto email = phone.app->utils->createTextField("Email\u00a0:", "email", {});
    // With an empty label, only the placeholder is left to find this field by.
    auto code = phone.app->utils->createTextField("", "number", {});
    code->textField->placeholder = "Votre code";
    email->y = 100;
    code->y = 200;
    phone.app->rootLayer->insert(email);
    phone.app->rootLayer->insert(code);
    auto* byLabel = engine::findField(phone.device, "Email\u00a0:");
    auto* byPlaceholder = engine::findField(phone.device, "Votre code");
    EXPECT_EQ(byLabel, email->textField.get());
    EXPECT_EQ(byPlaceholder, code->textField.get());
    EXPECT_EQ(engine::findField(phone.device, "Adresse:"), nullptr);
    // Hides the group and not the field inside it: a hidden parent is enough to keep a field from
    // being found.
    code->isVisible = false;
    EXPECT_EQ(engine::findField(phone.device, "Votre code"), nullptr);
}

TEST(FlowFinder, VisibleMeansShownWithOpacityAndOnTheScreen) {
    ShellPhone phone;
    phone.startSettled();
    auto& display = phone.device.display();
    auto group = display.newGroup(phone.app->rootLayer.get());
    auto t = display.newText(group.get(), "Bonjour", 160, 240);
    // Searches afresh at each call. The last argument false asks for the whole text; true, as in
    // the check with "onjou", accepts a part of it.
    auto count = [&] { return engine::visibleTexts(phone.device, "Bonjour", false).size(); };
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(engine::visibleTexts(phone.device, "onjou", true).size(), 1u);
    // The parent's opacity counts, as the text's own is untouched. Each change is undone before
    // the next, so that each reason for not being visible is tested alone.
    group->alpha = 0;
    EXPECT_EQ(count(), 0u);
    group->alpha = 1;
    t->x = -500;  // off the screen
    EXPECT_EQ(count(), 0u);
    t->x = 160;
    group->isVisible = false;
    EXPECT_EQ(count(), 0u);
}

}  // namespace
}  // namespace quiz::shelltest
