// One step of a scripted run of the app, the model shared by every driver that scripts it: the
// YAML flows on the headless device (flow_script.h) and the window's --script steps
// (desktop/window_script.h). Each reader fills the fields its language has; each runner runs
// the kinds its device can (a flow has no automatic player, a window no back stack check).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/finder.h"
#include "engine/json.h"

namespace quiz::flow {

/// One step. Which fields are used depends on the kind.
struct Step {
    enum class Kind {
        Wait,
        TapOn,
        TypeText,
        PressReturn,
        PressKey,
        AnswerAlert,
        CloseAlert,
        AssertScene,
        AssertVisible,
        AssertNotVisible,
        AssertAlert,
        AssertBackStack,
        Screenshot,
        GoTo,
        SyncEvent,
        AssertRecognitions,
        // The window's own: waits bounded by `ms`, the automatic player, the end of the app.
        WaitFor,
        WaitScene,
        Autoplay,
        WaitExit,
        Quit,
    };
    Kind kind = Kind::Wait;
    int line = 0;         // 1-based line of the step in the flow file
    std::string summary;  // the step as printed ("tapOn: \"JOUER\""); "" in a window script

    double ms = 0;                         // wait; waitFor, waitScene, autoplay: time-out
    std::string text;                      // tapOn / assert*Visible text, typeText text, names
    bool contains = false;                 // assert*Visible {contains: ...}
    std::optional<std::string> id;         // tapOn {id: ...}
    std::optional<double> x, y;            // tapOn {x: ..., y: ...}
    std::string field;                     // typeText / pressReturn: label or placeholder;
                                           // tapOn, waitFor: a field to find
    std::string title;                     // assertAlert
    std::optional<std::string> alertText;  // assertAlert (optional)
    std::vector<std::string> names;        // assertBackStack
    engine::Json params;                   // goTo: the screen's parameter record
    std::optional<double> timestamp;       // syncEvent: position in ms (none: not recognised)
    std::optional<std::string> timecode;   // syncEvent: position as "HH:MM:SS.FF"
    int count = 0;                         // assertRecognitions

    /// What a tapOn or waitFor looks for on the screen: the field, the id, or the text.
    engine::Target target() const {
        using By = engine::Target::By;
        if (!field.empty()) return {By::Field, field};
        if (id) return {By::Id, *id};
        return {By::Text, text};
    }
};

}  // namespace quiz::flow
